// The texture mixer on the headless device: technique choice over scripted caps, the mixed
// pixels of every technique, and the scrolling and turning texture coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

#include "Graphics/CDeviceStateCache.h"
#include "Graphics/TextureMixer.h"
#include "common/HeadlessDevice.h"
#include "Utils/CLogFile.h"
#include "Utils/CTimer.h"

namespace {

// Runs a TextureMixer on a device with chosen limits and checks the returned HRESULT, the
// technique number, the log text, the vertices and the texels of its target. The order is device,
// then textures, then mixer, then mode and factors, then Render; tearing down goes the other way,
// since the mixer works with raw texture pointers the fixture owns. Technique choice happens
// inside Render, so GetTechnique is read after a frame. The debug timer fixes the time per frame,
// which lets scroll and rotation results be worked out by hand.
constexpr UINT kSize = 16;

// The search resumes one character after the last hit, so overlapping matches count too.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Mixer : public hmtest::HeadlessDeviceTest {
 protected:
  void SetUp() override {
    // The debug clock: every frame lasts the step, so the scroll per call is known.
    DestroyGlobalTimer();
    // The flag is set between destroying the old timer and the GetGlobalTimer call below, so a
    // timer made from here on sees it.
    g_nUseDebugTimer = 1;
    // A rate of 1 per second therefore moves a coordinate by 0.5 in one Render.
    GetGlobalTimer()->SetSpeed(0.5f);
    HeadlessDeviceTest::SetUp();
  }
  // The mixer goes before the textures it points at, and those before the device. Timer and flag
  // are reset last so that later tests do not inherit the fixed step.
  void TearDown() override {
    m_pMixer.reset();
    ReleaseTextures();
    HeadlessDeviceTest::TearDown();
    DestroyGlobalTimer();
    g_nUseDebugTimer = 0;
  }
  // Nulls what it releases, so Recreate and TearDown can both call it, also when Make never ran or
  // left out the second texture.
  void ReleaseTextures() {
    for (IDirect3DTexture9** pp : {&m_pFirst, &m_pSecond, &m_pTarget})
      if (*pp) (*pp)->Release(), *pp = nullptr;
  }
  // Swaps the device for one with the given limits. The caps are set before CreateDevice so that
  // the new device starts with them, and Make has to follow, because the old mixer and textures
  // are gone.
  void Recreate(DWORD units, HRESULT validate = D3D_OK) {
    m_pMixer.reset();
    ReleaseTextures();
    DestroyDevice();
    Platform::D3D9Test::CapsOverride caps;
    caps.simultaneousTextures = units;
    caps.validateResult = validate;
    Platform::D3D9Test::SetCaps(caps);
    CreateDevice();
  }
  // Overwrites the three pointers without releasing them, so call it once per device. Without a
  // second texture m_pSecond stays null and the mixer is built with that null.
  void Make(DWORD first, DWORD second, bool withSecond = true) {
    m_pFirst = MakeTexture(kSize, kSize, std::vector<DWORD>(kSize * kSize, first));
    if (withSecond) m_pSecond = MakeTexture(kSize, kSize, std::vector<DWORD>(kSize * kSize, second));
    m_pTarget = MakeRenderTarget(kSize, kSize);
    m_pMixer = std::make_unique<TextureMixer>(m_pFirst, m_pSecond, m_pTarget);
  }
  // The scene is closed even when the mixer fails, so a test can call this again after an E_FAIL.
  HRESULT Render() {
    EXPECT_EQ(m_pDevice->BeginScene(), D3D_OK);
    const HRESULT hr = m_pMixer->Render(m_pDevice);
    EXPECT_EQ(m_pDevice->EndScene(), D3D_OK);
    return hr;
  }

  IDirect3DTexture9* m_pFirst = nullptr;
  IDirect3DTexture9* m_pSecond = nullptr;
  IDirect3DTexture9* m_pTarget = nullptr;
  std::unique_ptr<TextureMixer> m_pMixer;
};

// Validation answers for what is drawn: technique 1 needs two stages, the two-pass techniques
// one; a device that refuses everything leaves every choice failing.
TEST_F(Mixer, TechniqueChoiceFollowsModeFlagAndValidation) {
  struct Case {
    DWORD units;
    HRESULT validate;
    DWORD mode;
    bool useAlpha;
    std::optional<DWORD> technique;  // none: Render fails
    const char* logged;              // a refusal the log must name, or null
  };
  // With one texture unit, mode 0 falls from technique 1 to 2, but with texture alpha technique 3
  // has no fallback and the draw fails. Modes 1 and 2 pass on one unit, as they ask for one stage
  // at a time.
  const Case cases[] = {
      {8, D3D_OK, 0, false, 1, nullptr},
      {8, D3D_OK, 0, true, 3, nullptr},
      {8, D3D_OK, 1, false, 4, nullptr},
      {8, D3D_OK, 1, true, 4, nullptr},
      {8, D3D_OK, 2, true, 5, nullptr},
      {1, D3D_OK, 0, false, 2, "ValidateDevice on tech 1 failed"},
      {1, D3D_OK, 0, true, std::nullopt, "ValidateDevice on tech 3 failed"},
      {1, D3D_OK, 1, false, 4, nullptr},
      {1, D3D_OK, 2, false, 5, nullptr},
      {8, D3DERR_UNSUPPORTEDCOLOROPERATION, 0, false, std::nullopt, "doesn't support mix two textures in two stages"},
      {8, D3DERR_UNSUPPORTEDCOLOROPERATION, 1, false, std::nullopt, "ValidateDevice on tech 4 failed(Error: "},
      {8, D3DERR_UNSUPPORTEDCOLOROPERATION, 2, false, std::nullopt, "ValidateDevice on tech 5 failed(Error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.units << " units, validate 0x" << std::hex << c.validate << std::dec
                                    << ", mode " << c.mode << ", alpha " << c.useAlpha);
    Recreate(c.units, c.validate);
    Make(0xFF808080, 0xFF404040);
    m_pMixer->m_bUseTextureAlpha = c.useAlpha;
    m_pMixer->SetMode(c.mode);
    // The log grows across cases, so remembering its length keeps a message of an earlier case
    // from satisfying this one.
    const size_t before = g_Log.GetText().size();
    const HRESULT hr = Render();
    if (c.technique) {
      EXPECT_EQ(hr, D3D_OK);
      EXPECT_EQ(m_pMixer->GetTechnique(), *c.technique);
      EXPECT_FALSE(m_pMixer->NeedsChoice());
    } else {
      EXPECT_EQ(hr, E_FAIL);
      // After a failure the choice stays open, which makes the next Render try again.
      EXPECT_TRUE(m_pMixer->NeedsChoice());
    }
    if (c.logged) {
      EXPECT_NE(g_Log.GetText().find(c.logged, before), std::string::npos) << g_Log.GetText().substr(before);
    }
  }
}

// The device refuses validation here, yet all three modes succeed, so the refusal must not count
// when there is no second texture to mix.
TEST_F(Mixer, WithoutASecondTextureEveryTechniqueValidatesAtOnce) {
  Recreate(8, D3DERR_UNSUPPORTEDCOLOROPERATION);
  Make(0xFF808080, 0, false);
  for (DWORD mode : {0u, 1u, 2u}) {
    m_pMixer->SetMode(mode);
    EXPECT_EQ(Render(), D3D_OK) << mode;
  }
  // The loop ended on mode 2, hence technique 5.
  EXPECT_EQ(m_pMixer->GetTechnique(), 5u);
  IDirect3DBaseTexture9* pBound = nullptr;
  m_pMixer->SetMode(0);
  EXPECT_EQ(Render(), D3D_OK);
  EXPECT_EQ(m_pMixer->GetTechnique(), 1u);
  // Stage 1 must be left empty, or a texture from an earlier draw could still be sampled there.
  ASSERT_EQ(m_pDevice->GetTexture(1, &pBound), D3D_OK);
  EXPECT_EQ(pBound, nullptr);
  // Set 1 does not turn without a second texture, even while set 0 does.
  m_pMixer->m_fRotation0 = 1;
  // If set 1 did turn, 0.5 rad about this centre would take tu1 of vertex 2 from 1 to about 0.70,
  // so the equality checks below would notice.
  m_pMixer->m_fRotation1 = 1;
  m_pMixer->m_RotationCentre1 = D3DXVECTOR2(0.5f, 0.5f);
  // A copy, because Render changes the vertices in place; a reference would compare the new values
  // with themselves.
  const TextureMixer::MixVertex before = m_pMixer->GetVertices()[2];
  EXPECT_EQ(Render(), D3D_OK);
  const TextureMixer::MixVertex& after = m_pMixer->GetVertices()[2];
  EXPECT_GT(std::fabs(after.tu0 - before.tu0), 0.1f) << "set 0 turned";
  EXPECT_EQ(after.tu1, before.tu1);
  EXPECT_EQ(after.tv1, before.tv1);
}

// A refusing device is asked again on every call, but the log says so once per SetMode.
TEST_F(Mixer, ARefusedTechniqueIsRetriedAndLoggedOnce) {
  Recreate(8, D3DERR_UNSUPPORTEDCOLOROPERATION);
  Make(0xFF808080, 0xFF404040);
  m_pMixer->SetMode(2);
  const size_t before = g_Log.GetText().size();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Render(), E_FAIL);
  EXPECT_EQ(Count(g_Log.GetText().substr(before), "ValidateDevice on tech 5 failed"), 1u);
  EXPECT_EQ(Count(g_Log.GetText().substr(before), "tech 4"), 0u) << "mode 2 never falls back";
  // Setting the same mode again is enough to let the refusal be logged once more; the count below
  // is 2 because it still starts from the first offset.
  m_pMixer->SetMode(2);
  EXPECT_EQ(Render(), E_FAIL);
  EXPECT_EQ(Count(g_Log.GetText().substr(before), "ValidateDevice on tech 5 failed"), 2u);
}

// Colours follow from the formulas beside the cases. For technique 2, red is 255 x 0.251 + 128 x
// 0.749 = 160 and green is 128 x 0.251 + 255 x 0.749 = 223. Technique 5 swaps the weights, giving
// 223 and 160.
TEST_F(Mixer, EachTechniqueMixesAsSpecified) {
  struct Case {
    DWORD units, mode;
    bool useAlpha;
    DWORD first;
    DWORD technique;
    int r, g, b;
  };
  // First (128, 255, 64), second (255, 128, 128), mix alpha 64 (a = 0.251).
  const Case cases[] = {
      {8, 0, false, 0xFF80FF40, 1, 128, 128, 32},   // first x second
      {1, 0, false, 0xFF80FF40, 2, 160, 223, 80},   // second x a + first x (1 - a)
      {8, 1, false, 0xFF80FF40, 4, 160, 223, 80},
      {8, 2, false, 0xFF80FF40, 5, 223, 160, 112},  // second x (1 - a) + first x a
      {8, 0, true, 0x4080FF40, 3, 160, 223, 80},    // by the first texture's alpha 64
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "technique " << c.technique);
    Recreate(c.units);
    Make(c.first, 0xFFFF8080);
    m_pMixer->m_MixAlpha = 64;
    m_pMixer->m_bUseTextureAlpha = c.useAlpha;
    m_pMixer->SetMode(c.mode);
    CDeviceStateCache* pCache = GetDeviceStateCache();
    // States the mixer may change while drawing. They are compared through the cache, so a caller
    // that relies on cached values finds them as it left them.
    const D3DRENDERSTATETYPE kept[] = {D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_CULLMODE,
                                       D3DRS_ZENABLE, D3DRS_TEXTUREFACTOR};
    std::vector<DWORD> before;
    for (D3DRENDERSTATETYPE state : kept) before.push_back(pCache->GetRenderState(state));
    ASSERT_EQ(Render(), D3D_OK);
    ASSERT_EQ(m_pMixer->GetTechnique(), c.technique);
    for (size_t i = 0; i < before.size(); ++i)
      EXPECT_EQ(pCache->GetRenderState(kept[i]), before[i]) << "render state " << kept[i] << " not restored";
    const std::vector<DWORD> px = ReadTexture(m_pTarget);
    // First texel, row 8 column 3, and last texel. Both textures are one colour, so the three must
    // agree; a quad that missed a corner of the target would show here.
    for (size_t i : {size_t{0}, size_t{kSize * kSize / 2 + 3}, px.size() - 1}) {
      EXPECT_NEAR(hmtest::Red(px[i]), c.r, 3) << i;
      EXPECT_NEAR(hmtest::Green(px[i]), c.g, 3) << i;
      EXPECT_NEAR(hmtest::Blue(px[i]), c.b, 3) << i;
    }
    if (c.technique == 1) {
      // Both textures have alpha 255, so a 64 in the target can come from m_MixAlpha but not from
      // a texel.
      EXPECT_NEAR(hmtest::Alpha(px[0]), 64, 1);
    }
  }
}

TEST_F(Mixer, ItDrawsIntoTheTargetAndPutsTheCallersTargetBack) {
  Make(0xFF808080, 0xFF808080);
  IDirect3DSurface9* pBefore = nullptr;
  ASSERT_EQ(m_pDevice->GetRenderTarget(0, &pBefore), D3D_OK);
  // Differs from the 16 x 16 target in origin and size, so a viewport left over from the mixer's
  // own draw is noticed.
  const D3DVIEWPORT9 viewport = {1, 2, 60, 50, 0, 1};
  ASSERT_EQ(m_pDevice->SetViewport(&viewport), D3D_OK);
  ClearBackBuffer(0xFF000000);
  ASSERT_EQ(Render(), D3D_OK);
  IDirect3DSurface9* pAfter = nullptr;
  ASSERT_EQ(m_pDevice->GetRenderTarget(0, &pAfter), D3D_OK);
  EXPECT_EQ(pAfter, pBefore);
  D3DVIEWPORT9 after;
  ASSERT_EQ(m_pDevice->GetViewport(&after), D3D_OK);
  EXPECT_EQ(after.X, 1u);
  EXPECT_EQ(after.Width, 60u);
  // Pixel (10, 10) lies within the first 16 x 16 pixels, where a mix drawn to the wrong surface
  // would land.
  EXPECT_EQ(ReadBackBuffer()[10 * kWidth + 10] & 0xFFFFFF, 0u) << "the mix reached the back buffer";
  pBefore->Release();
  pAfter->Release();
}

// A caller drawing without a depth surface is no device failure: the mix is drawn and no
// depth surface is bound afterwards.
TEST_F(Mixer, ACallerWithoutDepthSurfaceIsServed) {
  Make(0xFF80FF40, 0xFFFF8080);
  IDirect3DSurface9* pDepth = nullptr;
  // The reference taken here keeps the surface alive while it is unbound, so it can be bound again
  // at the end.
  ASSERT_EQ(m_pDevice->GetDepthStencilSurface(&pDepth), D3D_OK);
  ASSERT_EQ(m_pDevice->SetDepthStencilSurface(nullptr), D3D_OK);
  const size_t before = g_Log.GetText().size();
  EXPECT_EQ(Render(), D3D_OK);
  EXPECT_EQ(g_Log.GetText().find("line 776", before), std::string::npos);
  // Red is 128 x 255 / 255 = 128, the product of the two textures.
  EXPECT_NEAR(hmtest::Red(ReadTexture(m_pTarget)[0]), 128, 3);
  IDirect3DSurface9* pAfter = nullptr;
  EXPECT_EQ(m_pDevice->GetDepthStencilSurface(&pAfter), D3DERR_NOTFOUND);
  if (pAfter) pAfter->Release();
  ASSERT_EQ(m_pDevice->SetDepthStencilSurface(pDepth), D3D_OK);
  pDepth->Release();
}

// A target that cannot be rendered to fails the draw with the caller's target and viewport
// still in place.
TEST_F(Mixer, ATargetThatIsNoRenderTargetFailsAndKeepsTheCallersState) {
  Make(0xFF808080, 0xFF808080);
  IDirect3DTexture9* pPlain = MakeTexture(kSize, kSize, std::vector<DWORD>(kSize * kSize, 0xFF000000));
  ASSERT_EQ(m_pMixer->SetTexture(pPlain), 4);
  IDirect3DSurface9* pBefore = nullptr;
  ASSERT_EQ(m_pDevice->GetRenderTarget(0, &pBefore), D3D_OK);
  // The depth range is not the usual 0 to 1, so a viewport reset to defaults instead of restored
  // would fail the MinZ check.
  const D3DVIEWPORT9 viewport = {1, 2, 60, 50, 0.25f, 0.75f};
  ASSERT_EQ(m_pDevice->SetViewport(&viewport), D3D_OK);
  const size_t before = g_Log.GetText().size();
  EXPECT_EQ(Render(), E_FAIL);
  // File name, number and line end are all part of the search, so a failure reported from another
  // place does not count.
  EXPECT_NE(g_Log.GetText().find("TextureMixer.cpp, line 789\n", before), std::string::npos)
      << g_Log.GetText().substr(before);
  IDirect3DSurface9* pAfter = nullptr;
  ASSERT_EQ(m_pDevice->GetRenderTarget(0, &pAfter), D3D_OK);
  EXPECT_EQ(pAfter, pBefore);
  D3DVIEWPORT9 after;
  ASSERT_EQ(m_pDevice->GetViewport(&after), D3D_OK);
  EXPECT_EQ(after.X, 1u);
  EXPECT_EQ(after.Y, 2u);
  EXPECT_EQ(after.Width, 60u);
  EXPECT_EQ(after.Height, 50u);
  EXPECT_EQ(after.MinZ, 0.25f);
  pBefore->Release();
  pAfter->Release();
  // The mixer gets its real target back before pPlain is released, so it is not left pointing at a
  // texture this test has given up.
  m_pMixer->SetTexture(m_pTarget);
  pPlain->Release();
}

TEST_F(Mixer, WithoutATargetItFailsUntilGivenOne) {
  Make(0xFF808080, 0xFF808080);
  // A local mixer, destroyed when the test body ends and so before TearDown releases the textures
  // it uses. The fixture's Render drives m_pMixer, which is why the scene is opened by hand below.
  TextureMixer mixer(m_pFirst, m_pSecond, nullptr);
  EXPECT_TRUE(mixer.GetVertices().empty());
  EXPECT_EQ(mixer.Render(m_pDevice), E_FAIL);
  EXPECT_EQ(mixer.SetTexture(m_pTarget), 4);
  ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
  EXPECT_EQ(mixer.Render(m_pDevice), D3D_OK);
  ASSERT_EQ(m_pDevice->EndScene(), D3D_OK);
}

TEST_F(Mixer, VerticesFollowTheTargetSizeAndRepeatFactors) {
  Make(0xFF808080, 0xFF808080);
  m_pMixer->m_fRepeat0 = 2;
  m_pMixer->m_fRepeat1 = 3;
  m_pMixer->m_fScrollU0 = 1;
  ASSERT_EQ(Render(), D3D_OK);
  // Same size: the scrolled coordinates stay.
  EXPECT_EQ(m_pMixer->SetTexture(m_pTarget), 4);
  // One frame at 1 unit per second adds 0.5; setting a target of the same size must not throw that
  // away.
  EXPECT_FLOAT_EQ(m_pMixer->GetVertices()[0].tu0, 0.5f);
  // Another size: rebuilt from the table with the current repeat factors.
  IDirect3DTexture9* pOther = MakeRenderTarget(32, 8);
  m_pMixer->SetTexture(pOther);
  const std::vector<TextureMixer::MixVertex>& v = m_pMixer->GetVertices();
  ASSERT_EQ(v.size(), 4u);
  // Columns are x, y, tu0, tv0, tu1, tv1. The 2 and 3 are the repeat factors, and vertex 0 is back
  // at 0 because the rebuild drops the scroll of 0.5.
  const float expected[4][8] = {{0, 0, 0, 0, 0, 0},
                                {32, 0, 2, 0, 3, 0},
                                {32, 8, 2, 2, 3, 3},
                                {0, 8, 0, 2, 0, 3}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v[i].x, expected[i][0]);
    EXPECT_EQ(v[i].y, expected[i][1]);
    EXPECT_EQ(v[i].tu0, expected[i][2]);
    EXPECT_EQ(v[i].tv0, expected[i][3]);
    EXPECT_EQ(v[i].tu1, expected[i][4]);
    EXPECT_EQ(v[i].tv1, expected[i][5]);
    EXPECT_EQ(v[i].rhw, 1.0f);
    EXPECT_EQ(v[i].diffuse, 0xFFFFFFFFu);
    EXPECT_EQ(v[i].specular, 0u);
  }
  EXPECT_EQ(m_pMixer->GetViewport().Width, 32u);
  EXPECT_EQ(m_pMixer->GetViewport().Height, 8u);
  m_pMixer->SetTexture(m_pTarget);
  pOther->Release();
}

// At 1 unit a second and half a second a frame, vertex 1's tu0 climbs past 5 and the whole
// quad steps back by 5 in one frame.
TEST_F(Mixer, ScrollingWrapsByFive) {
  Make(0xFF808080, 0xFF808080);
  m_pMixer->m_fScrollU0 = 1;
  m_pMixer->m_fScrollV1 = -1;
  // Nine frames add 4.5, so vertex 1 goes from 1 to 5.5. It stood at exactly 5 after frame 8,
  // which is not past the limit, so no step back has happened yet.
  for (int frame = 1; frame <= 9; ++frame) ASSERT_EQ(Render(), D3D_OK);
  EXPECT_FLOAT_EQ(m_pMixer->GetVertices()[1].tu0, 5.5f);
  EXPECT_FLOAT_EQ(m_pMixer->GetVertices()[0].tu0, 4.5f);
  ASSERT_EQ(Render(), D3D_OK);
  // Frame 10 gives 5.5 + 0.5 - 5 = 1. Vertex 0 takes the same step, 4.5 + 0.5 - 5 = 0, so the quad
  // keeps its width of 1.
  EXPECT_FLOAT_EQ(m_pMixer->GetVertices()[1].tu0, 1.0f);
  EXPECT_FLOAT_EQ(m_pMixer->GetVertices()[0].tu0, 0.0f);
  // Set 1 runs downwards: vertex 0's tv1 passes -5 and the quad steps up by 5.
  for (int frame = 0; frame < 2; ++frame) ASSERT_EQ(Render(), D3D_OK);
  // Twelve frames of -0.5 make -6, and one step of +5 leaves -1. Vertex 3 started at 1 and ends at
  // 0.
  EXPECT_FLOAT_EQ(m_pMixer->GetVertices()[0].tv1, -1.0f);
  EXPECT_FLOAT_EQ(m_pMixer->GetVertices()[3].tv1, 0.0f);
}

TEST_F(Mixer, RotationTurnsAboutTheCentresOnlyWithSetZeroTurning) {
  Make(0xFF808080, 0xFF808080);
  m_pMixer->m_fRotation1 = 1;
  m_pMixer->m_RotationCentre1 = D3DXVECTOR2(0.5f, 0.5f);
  ASSERT_EQ(Render(), D3D_OK);
  // Vertex 2 starts at (1, 1), off the centre, so any turn of set 1 would have moved it.
  EXPECT_FLOAT_EQ(m_pMixer->GetVertices()[2].tu1, 1.0f) << "set 1 turned while set 0 stood";
  m_pMixer->m_fRotation0 = static_cast<float>(D3DX_PI);  // half a turn a frame of 0.5 s: a quarter
  m_pMixer->m_RotationCentre0 = D3DXVECTOR2(0.5f, 0.5f);
  ASSERT_EQ(Render(), D3D_OK);
  const std::vector<TextureMixer::MixVertex>& v = m_pMixer->GetVertices();
  // A quarter turn about (0.5, 0.5) takes (0, 0) to (1, 0) and (1, 0) to (1, 1).
  EXPECT_NEAR(v[0].tu0, 1.0f, 1e-5f);
  EXPECT_NEAR(v[0].tv0, 0.0f, 1e-5f);
  EXPECT_NEAR(v[1].tu0, 1.0f, 1e-5f);
  EXPECT_NEAR(v[1].tv0, 1.0f, 1e-5f);
  // Set 1 turned by 0.5 rad about its centre.
  const float c = std::cos(0.5f), s = std::sin(0.5f);
  // Vertex 0 lies at (-0.5, -0.5) from the centre and turns as (x c - y s, x s + y c), which gives
  // about (0.30, -0.18). Set 1 has turned for one frame, not two, since the first frame left it
  // still.
  EXPECT_NEAR(v[0].tu1, 0.5f + (-0.5f * c + 0.5f * s), 1e-5f);
  EXPECT_NEAR(v[0].tv1, 0.5f + (-0.5f * s - 0.5f * c), 1e-5f);
}

}  // namespace
