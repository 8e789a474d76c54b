// The random blur on the headless device: strength levels, ping-pong targets, the averaging of
// samples on single- and multi-texture devices, and the clean-up of a failed pass.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Graphics/BlurRender.h"
#include "Graphics/CDeviceStateCache.h"
#include "common/HeadlessDevice.h"
#include "Utils/CLogFile.h"
#include "Windows/WinCrt.h"

namespace {

// Source and default target are both 32 x 32, which puts the black and white edge between columns
// 15 and 16.
constexpr UINT kSize = 32;

// Owns the source texture and the blur under test. Most tests call MakeSource, then MakeBlur, then
// Blurred, because the blur takes the source in its constructor.
class RandomBlur : public hmtest::HeadlessDeviceTest {
 protected:
  void TearDown() override {
    // Blur, source and device go in this order, since the first two hold resources of the device.
    m_pBlur.reset();
    if (m_pSource) m_pSource->Release();
    m_pSource = nullptr;
    HeadlessDeviceTest::TearDown();
  }
  // Replaces the device by one that reports the given number of texture units. The override is set
  // while no device exists, so that the new one starts with it, and source and blur must be made
  // again afterwards.
  void Recreate(DWORD textureUnits) {
    m_pBlur.reset();
    if (m_pSource) m_pSource->Release();
    m_pSource = nullptr;
    DestroyDevice();
    Platform::D3D9Test::CapsOverride caps;
    caps.simultaneousTextures = textureUnits;
    Platform::D3D9Test::SetCaps(caps);
    CreateDevice();
  }
  // Left half white, right half black, or one colour everywhere.
  void MakeSource(bool edge, DWORD colour = 0xFFFFFFFF) {
    std::vector<DWORD> px(kSize * kSize);
    for (UINT y = 0; y < kSize; ++y)
      for (UINT x = 0; x < kSize; ++x) px[y * kSize + x] = !edge || x < kSize / 2 ? colour : 0xFF000000;
    m_pSource = MakeTexture(kSize, kSize, px);
  }
  void MakeBlur(bool weightFlag = false) {
    // A fixed seed gives each blur the same offset table, so pictures from different devices can
    // be compared.
    crt_srand(7);
    m_pBlur = std::make_unique<CRandomBlur>(m_pDevice, m_pSource, 0, 0, 0, weightFlag);
  }
  // Expects a blur that really runs: the parameters must not be ones for which Render hands back
  // the source. The checks are EXPECT because gtest's ASSERT macros cannot be used in a function
  // that returns a value.
  std::vector<DWORD> Blurred(int passes, int samples, float spread) {
    m_pBlur->SetParameters(passes, samples, spread);
    EXPECT_EQ(m_pDevice->BeginScene(), D3D_OK);
    IDirect3DTexture9* pResult = m_pBlur->Render();
    EXPECT_EQ(m_pDevice->EndScene(), D3D_OK);
    EXPECT_NE(pResult, nullptr);
    EXPECT_NE(pResult, m_pSource);
    return pResult ? ReadTexture(pResult) : std::vector<DWORD>();
  }

  IDirect3DTexture9* m_pSource = nullptr;
  std::unique_ptr<CRandomBlur> m_pBlur;
};

TEST_F(RandomBlur, LevelsMapToPassesSamplesAndSpread) {
  MakeSource(false);
  MakeBlur();
  struct Case {
    int level, passes, samples;
    float spread;
  };
  // Below level 5 the passes equal the level and the samples are one fewer, so level 3 gives 3 and
  // 2. From level 5 on they stay at 5 and 4 and only the spread grows, by 0.0001 a level: level 15
  // gives 0.000001 + 10 * 0.0001 = 0.001001. Zero and negative levels switch everything off.
  const Case cases[] = {{-3, 0, 0, 0},       {0, 0, 0, 0},       {1, 1, 0, 0.000001f}, {3, 3, 2, 0.000001f},
                        {4, 4, 3, 0.000001f}, {5, 5, 4, 0.000001f}, {15, 5, 4, 0.001001f}};
  for (const Case& c : cases) {
    m_pBlur->SetLevel(c.level);
    EXPECT_EQ(m_pBlur->GetPasses(), c.passes) << c.level;
    EXPECT_EQ(m_pBlur->GetSamples(), c.samples) << c.level;
    EXPECT_FLOAT_EQ(m_pBlur->GetSpread(), c.spread) << c.level;
  }
  EXPECT_EQ(g_RandomBlurOffsets.size(), size_t{CRandomBlur::kOffsetCount});
  EXPECT_EQ(m_pBlur->GetWidth(), kSize);
  EXPECT_EQ(m_pBlur->GetHeight(), kSize);
}

// Every constructor refills the shared table with 10000 pairs of unit normal samples, built
// from four C-library values each: the x from the second pair, the y from the first.
TEST_F(RandomBlur, TheOffsetTableHoldsUnitNormalSamples) {
  MakeSource(false);
  // Spoils the shared table and the level settings first, so the checks below can pass only if the
  // constructor resets both.
  g_RandomBlurOffsets.assign(3, D3DXVECTOR2(9, 9));
  g_RandomBlurLevelSettings = {1, 2, 3, 4.0f};
  MakeBlur();  // seeds with 7
  ASSERT_EQ(g_RandomBlurOffsets.size(), size_t{CRandomBlur::kOffsetCount});
  EXPECT_EQ(g_RandomBlurLevelSettings.m_nLevelThreshold, 5);
  EXPECT_EQ(g_RandomBlurLevelSettings.m_nFullPasses, 5);
  EXPECT_EQ(g_RandomBlurLevelSettings.m_nFullSamples, 4);
  EXPECT_FLOAT_EQ(g_RandomBlurLevelSettings.m_fSpreadStep, 0.0001f);

  // The same seed replays the numbers the constructor drew, so its first four values must have
  // gone into the first table entry. Any extra draw before the table would break this.
  crt_srand(7);
  int r[4];
  for (int& v : r) v = crt_rand();
  auto normal = [](int v, int a) {
    // This is the Box-Muller formula. The added 0.0001 keeps the logarithm away from zero, and for
    // v up to 32767 its argument stays below 1, so the root is real.
    return std::sqrt(-2.0 * std::log(v * 0.000030512405 + 0.0001)) * std::cos(a * 2.0 * D3DX_PI / 32767.0);
  };
  EXPECT_NEAR(g_RandomBlurOffsets[0].x, normal(r[2], r[3]), 1e-4);
  EXPECT_NEAR(g_RandomBlurOffsets[0].y, normal(r[0], r[1]), 1e-4);

  double sum[2] = {0, 0}, squares[2] = {0, 0};
  // The largest magnitude comes from v = 0: the root of -2 * ln(0.0001) is about 4.292, plus a
  // little room for float rounding.
  const double bound = std::sqrt(-2.0 * std::log(0.0001)) + 1e-3;
  for (const D3DXVECTOR2& o : g_RandomBlurOffsets) {
    ASSERT_LE(std::fabs(o.x), bound);
    ASSERT_LE(std::fabs(o.y), bound);
    sum[0] += o.x, sum[1] += o.y;
    squares[0] += double(o.x) * o.x, squares[1] += double(o.y) * o.y;
  }
  for (int i = 0; i < 2; ++i) {
    const double mean = sum[i] / CRandomBlur::kOffsetCount;
    EXPECT_NEAR(mean, 0.0, 0.05) << i;
    // The variance is the mean of the squares less the square of the mean. With 10000 samples,
    // chance moves the mean by about 0.01 and the variance by about 0.014, well inside both
    // tolerances.
    EXPECT_NEAR(squares[i] / CRandomBlur::kOffsetCount - mean * mean, 1.0, 0.1) << i;
  }
}

// The first size is the targets' height, the second their width; both must be given (their
// magnitudes count), else the source's size is used.
TEST_F(RandomBlur, TargetSizesComeFromTheArgumentsOrTheSource) {
  MakeSource(false);
  struct Case {
    int height, width;
    UINT expectedWidth, expectedHeight;
  };
  for (const Case& c : {Case{0, 0, kSize, kSize}, Case{8, 16, 16, 8}, Case{-8, -16, 16, 8}, Case{8, 0, kSize, kSize},
                        Case{0, 16, kSize, kSize}}) {
    SCOPED_TRACE(testing::Message() << c.height << " x " << c.width);
    CRandomBlur blur(m_pDevice, m_pSource, c.height, c.width, 0, false);
    EXPECT_EQ(blur.GetWidth(), c.expectedWidth);
    EXPECT_EQ(blur.GetHeight(), c.expectedHeight);
    // Both targets are checked, because a pass reads one while drawing to the other and they must
    // match in size.
    for (int i = 0; i < 2; ++i) {
      IDirect3DTexture9* pTarget = blur.GetTarget(i);
      ASSERT_NE(pTarget, nullptr);
      D3DSURFACE_DESC desc;
      ASSERT_EQ(pTarget->GetLevelDesc(0, &desc), D3D_OK);
      EXPECT_EQ(desc.Width, c.expectedWidth);
      EXPECT_EQ(desc.Height, c.expectedHeight);
      EXPECT_EQ(desc.Usage, static_cast<DWORD>(D3DUSAGE_RENDERTARGET));
    }
  }
}

TEST_F(RandomBlur, ParametersAreClampedAndChangesInvalidateTheResult) {
  MakeSource(false);
  MakeBlur();
  m_pBlur->SetParameters(-2, -1, 0.5f);
  EXPECT_EQ(m_pBlur->GetPasses(), 0);
  EXPECT_EQ(m_pBlur->GetSamples(), 0);
  Blurred(1, 2, 0.01f);
  EXPECT_TRUE(m_pBlur->IsResultValid());
  // Setting the same values again keeps the finished picture, so repeating a setting costs no new
  // passes; one more sample makes it stale.
  m_pBlur->SetParameters(1, 2, 0.01f);
  EXPECT_TRUE(m_pBlur->IsResultValid());
  m_pBlur->SetParameters(1, 3, 0.01f);
  EXPECT_FALSE(m_pBlur->IsResultValid());
}

TEST_F(RandomBlur, AnOffBlurHandsBackTheSource) {
  MakeSource(false);
  MakeBlur();
  struct Case {
    int passes, samples;
    float spread;
  };
  // Any one of passes, samples or spread at zero turns the blur off, and a spread as small as
  // 0.00000009 counts as zero. Render then needs no scene and returns the source pointer itself.
  for (const Case& c : {Case{0, 4, 0.01f}, Case{2, 0, 0.01f}, Case{2, 4, 0.00000009f}, Case{2, 4, 0}}) {
    m_pBlur->SetParameters(c.passes, c.samples, c.spread);
    EXPECT_EQ(m_pBlur->Render(), m_pSource) << c.passes << " " << c.samples << " " << c.spread;
  }
  m_pBlur->SetLevel(0);
  EXPECT_EQ(m_pBlur->Render(), m_pSource);
}

TEST_F(RandomBlur, PassesPingPongBetweenTheTargets) {
  MakeSource(false);
  MakeBlur();
  CDeviceStateCache* pCache = GetDeviceStateCache();
  // States the caller may rely on; each must read the same in the cache after Render as before it.
  const D3DRENDERSTATETYPE kept[] = {D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_ZENABLE,
                                     D3DRS_ZWRITEENABLE, D3DRS_TEXTUREFACTOR, D3DRS_ALPHATESTENABLE};
  std::vector<DWORD> before;
  for (D3DRENDERSTATETYPE state : kept) before.push_back(pCache->GetRenderState(state));
  for (int passes = 1; passes <= 4; ++passes) {
    // The pass count differs on each turn, which makes the earlier result stale and forces a new
    // render.
    m_pBlur->SetParameters(passes, 2, 0.01f);
    ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
    IDirect3DTexture9* pResult = m_pBlur->Render();
    ASSERT_EQ(m_pDevice->EndScene(), D3D_OK);
    // The first pass draws to target 0 and the next ones alternate, so 1 and 3 passes end in
    // target 0, while 2 and 4 end in target 1.
    EXPECT_EQ(pResult, m_pBlur->GetTarget((passes - 1) % 2)) << passes;
    for (size_t i = 0; i < before.size(); ++i)
      EXPECT_EQ(pCache->GetRenderState(kept[i]), before[i]) << "render state " << kept[i] << " not restored";
  }
}

// The sample weights add up to one: a flat picture comes out as it went in, on devices with
// one, two and eight texture units, which draw one, some or all samples per call.
TEST_F(RandomBlur, FlatPicturesKeepTheirColourOnEveryDevice) {
  struct Case {
    DWORD units;
    int samples;
    int drawsPerPass;
  };
  // Draws per pass are the samples divided by the units, rounded up: 4 samples on one unit take 4
  // draws, 3 on two units take 2, and up to 8 fit in one draw on eight units.
  for (const Case& c : {Case{1, 4, 4}, Case{2, 3, 2}, Case{8, 4, 1}, Case{8, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << c.units << " units, " << c.samples << " samples");
    Recreate(c.units);
    MakeSource(false, 0xFF806040);
    MakeBlur();
    EXPECT_EQ(m_pBlur->GetTextureUnits(), static_cast<int>(c.units));
    const std::vector<DWORD> px = Blurred(2, c.samples, 0.02f);
    EXPECT_EQ(m_pBlur->GetLastPassDrawCount(), c.drawsPerPass);
    ASSERT_EQ(px.size(), size_t{kSize * kSize});
    // A step of 37 is five more than a row, so the checked pixels wander across the columns
    // instead of staying in one.
    for (UINT i = 0; i < px.size(); i += 37) {
      EXPECT_NEAR(hmtest::Red(px[i]), 0x80, 4) << i;
      EXPECT_NEAR(hmtest::Green(px[i]), 0x60, 4) << i;
      EXPECT_NEAR(hmtest::Blue(px[i]), 0x40, 4) << i;
    }
  }
}

TEST_F(RandomBlur, AnEdgeIsSmoothedAlikeWithOneOrEightUnits) {
  std::vector<DWORD> results[2];
  const DWORD units[2] = {1, 8};
  for (int i = 0; i < 2; ++i) {
    Recreate(units[i]);
    MakeSource(true);
    MakeBlur();
    results[i] = Blurred(3, 4, 0.08f);
  }
  const std::vector<DWORD>& px = results[1];
  const int row = 16 * kSize;
  // Far from the edge the picture stays; at the edge it is grey, falling from left to right.
  EXPECT_GT(hmtest::Red(px[row + 2]), 200);
  EXPECT_LT(hmtest::Red(px[row + 29]), 60);
  // Columns 15 and 16 lie on either side of the edge, where the blur must mix both halves.
  const int left = hmtest::Red(px[row + 15]), right = hmtest::Red(px[row + 16]);
  EXPECT_GT(left, 40);
  EXPECT_LT(left, 250);
  EXPECT_GT(right, 5);
  EXPECT_LT(right, 215);
  EXPECT_GE(left, right);
  // The two devices split the samples over a different number of draws, so small rounding
  // differences are allowed. Red alone is enough because the source is black and white.
  for (UINT i = 0; i < px.size(); ++i) EXPECT_NEAR(hmtest::Red(results[0][i]), hmtest::Red(px[i]), 6) << i;
}

TEST_F(RandomBlur, TheWeightFactorScalesEverySample) {
  MakeSource(false, 0xFFFFFFFF);
  MakeBlur(true);
  // The weights normally add up to one, so halving each sample turns white into 255 * 0.5 = 127.5,
  // about 128.
  m_pBlur->m_fWeightFactor = 0.5f;
  const std::vector<DWORD> px = Blurred(1, 4, 0.01f);
  ASSERT_FALSE(px.empty());
  EXPECT_NEAR(hmtest::Red(px[5 * kSize + 5]), 128, 4);
}

// A pass that cannot run (here: the target cannot take the source's format) gives up with the
// caller's render target, depth surface and viewport back in place.
TEST_F(RandomBlur, AFailedPassPutsTheCallersTargetBack) {
  IDirect3DTexture9* pDxt = nullptr;
  ASSERT_EQ(m_pDevice->CreateTexture(kSize, kSize, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &pDxt, nullptr), D3D_OK);
  // Handing the texture to the fixture lets TearDown release it.
  m_pSource = pDxt;
  MakeBlur();
  IDirect3DSurface9* pTargetBefore = nullptr;
  IDirect3DSurface9* pDepthBefore = nullptr;
  ASSERT_EQ(m_pDevice->GetRenderTarget(0, &pTargetBefore), D3D_OK);
  ASSERT_EQ(m_pDevice->GetDepthStencilSurface(&pDepthBefore), D3D_OK);
  // Unusual values on purpose: a viewport merely reset to the full target would not match them.
  const D3DVIEWPORT9 viewport = {3, 4, 50, 40, 0.25f, 0.75f};
  ASSERT_EQ(m_pDevice->SetViewport(&viewport), D3D_OK);

  const size_t logBefore = g_Log.GetText().size();
  m_pBlur->SetParameters(2, 2, 0.01f);
  EXPECT_EQ(m_pBlur->Render(), nullptr);
  EXPECT_FALSE(m_pBlur->IsValid());
  // The log text is part of what is tested, so changing the position written in that message means
  // changing this string too.
  EXPECT_NE(g_Log.GetText().find("line 1097", logBefore), std::string::npos);
  EXPECT_EQ(m_pBlur->Render(), nullptr) << "an invalid blur stays invalid";

  IDirect3DSurface9* pTargetAfter = nullptr;
  IDirect3DSurface9* pDepthAfter = nullptr;
  ASSERT_EQ(m_pDevice->GetRenderTarget(0, &pTargetAfter), D3D_OK);
  ASSERT_EQ(m_pDevice->GetDepthStencilSurface(&pDepthAfter), D3D_OK);
  EXPECT_EQ(pTargetAfter, pTargetBefore);
  EXPECT_EQ(pDepthAfter, pDepthBefore);
  D3DVIEWPORT9 after;
  ASSERT_EQ(m_pDevice->GetViewport(&after), D3D_OK);
  EXPECT_EQ(after.X, viewport.X);
  EXPECT_EQ(after.Width, viewport.Width);
  EXPECT_EQ(after.MaxZ, viewport.MaxZ);
  // The device's getters add a reference to each surface they return, so all four have to be
  // released here, even where two pointers are the same surface.
  for (IDirect3DSurface9* p : {pTargetBefore, pDepthBefore, pTargetAfter, pDepthAfter}) p->Release();
}

// A caller drawing without a depth surface is no device failure: the blur works and leaves
// no depth surface bound.
TEST_F(RandomBlur, ACallerWithoutDepthSurfaceIsServed) {
  // Keeps a reference to the depth surface while it is unbound, so that it can be bound again at
  // the end and then released.
  IDirect3DSurface9* pDepth = nullptr;
  ASSERT_EQ(m_pDevice->GetDepthStencilSurface(&pDepth), D3D_OK);
  ASSERT_EQ(m_pDevice->SetDepthStencilSurface(nullptr), D3D_OK);
  MakeSource(false, 0xFF806040);
  MakeBlur();
  EXPECT_TRUE(m_pBlur->IsValid());
  const std::vector<DWORD> px = Blurred(2, 2, 0.01f);
  EXPECT_TRUE(m_pBlur->IsValid());
  ASSERT_FALSE(px.empty());
  EXPECT_NEAR(hmtest::Red(px[0]), 0x80, 4);
  IDirect3DSurface9* pAfter = nullptr;
  // Direct3D 9 reports a missing depth surface with D3DERR_NOTFOUND, so this shows that the blur
  // did not leave one of its own behind.
  EXPECT_EQ(m_pDevice->GetDepthStencilSurface(&pAfter), D3DERR_NOTFOUND);
  if (pAfter) pAfter->Release();
  ASSERT_EQ(m_pDevice->SetDepthStencilSurface(pDepth), D3D_OK);
  pDepth->Release();
}

TEST_F(RandomBlur, ASourceOfSizeZeroIsLogged) {
  const size_t logBefore = g_Log.GetText().size();
  // With no source and no sizes given there is nothing to take a size from, so both come out as 0.
  // Render must return null even though the parameters ask for an active blur.
  CRandomBlur blur(m_pDevice, nullptr, 0, 0, 0, false);
  EXPECT_NE(g_Log.GetText().find("CRandomBlur constructor. Width: 0; Height: 0\n", logBefore), std::string::npos);
  blur.SetParameters(1, 1, 0.01f);
  EXPECT_EQ(blur.Render(), nullptr);
}

TEST(RandomBlurWithoutDevice, IsInvalidAndTouchesNothing) {
  CRandomBlur blur(nullptr, nullptr, 8, 8, 0, false);
  EXPECT_FALSE(blur.IsValid());
  EXPECT_EQ(blur.GetTextureUnits(), 1);
  // Level 5 would normally turn the blur on, so the null result comes from the missing device and
  // not from an inactive setting.
  blur.SetLevel(5);
  EXPECT_EQ(blur.Render(), nullptr);
  EXPECT_FALSE(blur.RestoreRenderTarget());
}

TEST(RandomBlurFvf, OneToEightTextureSets) {
  // The format keeps its texture set count from bit 8 up: one set gives 0x104 together with the
  // position flag and eight give 0x804. Nine is over the limit, so only the position flag remains
  // and the count is logged.
  EXPECT_EQ(CRandomBlur::GetTextureFVF(1), static_cast<DWORD>(D3DFVF_XYZRHW | D3DFVF_TEX1));
  EXPECT_EQ(CRandomBlur::GetTextureFVF(8), static_cast<DWORD>(D3DFVF_XYZRHW | D3DFVF_TEX8));
  const size_t logBefore = g_Log.GetText().size();
  EXPECT_EQ(CRandomBlur::GetTextureFVF(9), static_cast<DWORD>(D3DFVF_XYZRHW));
  EXPECT_NE(g_Log.GetText().find("CRandomBlur::GetTextureFVF bad texture count 9.\n", logBefore), std::string::npos);
}

}  // namespace
