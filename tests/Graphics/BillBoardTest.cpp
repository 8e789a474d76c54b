// Billboards on the headless device: corner placement, additive blending by the alpha, depth
// testing, and the alpha taken from colour for pictures without transparency.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Graphics/BillBoard.h"
#include "Graphics/CDeviceStateCache.h"
#include "common/HeadlessDevice.h"
#include "Utils/CLogFile.h"

namespace {

// Direct3D multiplies row vectors from the left, so the translation sits in the last row.
D3DXMATRIX At(float x, float y) { return D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, 0, 1); }

class BillBoards : public hmtest::HeadlessDeviceTest {
 protected:
  // Clears to the background, renders the billboard inside its own scene and returns the pixels,
  // indexed as y * kWidth + x.
  std::vector<DWORD> Draw(BillBoard& b, D3DCOLOR background) {
    ClearBackBuffer(background);
    EXPECT_EQ(m_pDevice->BeginScene(), D3D_OK);
    b.Render();
    EXPECT_EQ(m_pDevice->EndScene(), D3D_OK);
    return ReadBackBuffer();
  }
  // The texel of the billboard's picture under the back-buffer pixel at its centre.
  DWORD CentreTexel(BillBoard& b) {
    // The picture is stretched over the whole square, so its middle texel lands on the pixel at
    // the billboard's centre, whatever size the picture has.
    const std::vector<DWORD> px = LockTexture(b.GetTexture());
    D3DSURFACE_DESC desc;
    b.GetTexture()->GetLevelDesc(0, &desc);
    return px[(desc.Height / 2) * desc.Width + desc.Width / 2];
  }
};

TEST_F(BillBoards, CornersFollowSizeAngleAndPlacement) {
  const size_t logBefore = g_Log.GetText().size();
  // Size 256 centred on (400, 300) reaches 128 each way, so x runs from 272 to 528 and y from 172
  // to 428. The corners come in the order top left, bottom left, top right, bottom right.
  BillBoard b(m_pDevice, "no-such-halo.dds", 256, At(400, 300), false);
  EXPECT_EQ(b.GetTexture(), nullptr);
  EXPECT_EQ(g_Log.GetText().substr(logBefore), "") << "a missing picture is not an error of the billboard";
  Draw(b, 0xFF000000);  // a picture that failed to load still draws, untextured
  const float expected[4][4] = {{272, 172, 0, 0}, {272, 428, 0, 1}, {528, 172, 1, 0}, {528, 428, 1, 1}};
  for (int i = 0; i < 4; ++i) {
    const BillBoard::Vertex& v = b.GetVertices()[i];
    EXPECT_FLOAT_EQ(v.x, expected[i][0]) << i;
    EXPECT_FLOAT_EQ(v.y, expected[i][1]) << i;
    EXPECT_EQ(v.u, expected[i][2]);
    EXPECT_EQ(v.v, expected[i][3]);
    EXPECT_EQ(v.z, 0.0f);
    EXPECT_EQ(v.rhw, 1.0f);
    EXPECT_EQ(v.diffuse, 0xFFFFFFFFu);
    EXPECT_EQ(v.specular, 0xFF000000u);
  }
  // The angle is in radians and turns the corners about the centre. The new corners are read only
  // after another Draw.
  b.m_fAngle = static_cast<float>(D3DX_PI / 2);
  Draw(b, 0xFF000000);
  // A quarter turn takes (-h, -h) to (h, -h).
  EXPECT_NEAR(b.GetVertices()[0].x, 528, 1e-3);
  EXPECT_NEAR(b.GetVertices()[0].y, 172, 1e-3);
}

TEST_F(BillBoards, TheTextureIsAddedWeightedByItsAlphaAndTheBillboardAlpha) {
  // Size 64 at (64, 48) covers x from 32 to 96 and y from 16 to 80, so pixel (5, 5) lies outside
  // and must keep the background.
  BillBoard b(m_pDevice, "#104", 64, At(64, 48), false);
  ASSERT_NE(b.GetTexture(), nullptr);
  const DWORD texel = CentreTexel(b);
  const D3DCOLOR background = 0xFF102030;
  struct Case {
    BYTE alpha;
    float weight;
  };
  for (const Case& c : {Case{0, 0.0f}, Case{128, 128 / 255.0f}, Case{255, 1.0f}}) {
    b.m_Alpha = c.alpha;
    const std::vector<DWORD> px = Draw(b, background);
    const DWORD centre = px[48 * kWidth + 64];
    // Each channel is the background plus the texel times the alpha weight, capped at 255. A texel
    // red of 200 at alpha 128 gives 16 + 200 * 128 / 255, about 116. The margin of 8 allows for
    // filtering and rounding.
    EXPECT_NEAR(hmtest::Red(centre), std::min(255.0f, 0x10 + hmtest::Red(texel) * c.weight), 8) << int(c.alpha);
    EXPECT_NEAR(hmtest::Green(centre), std::min(255.0f, 0x20 + hmtest::Green(texel) * c.weight), 8) << int(c.alpha);
    EXPECT_NEAR(hmtest::Blue(centre), std::min(255.0f, 0x30 + hmtest::Blue(texel) * c.weight), 8) << int(c.alpha);
    EXPECT_EQ(px[5 * kWidth + 5] & 0xFFFFFF, background & 0xFFFFFF) << "outside the square";
    if (c.alpha == 0) {
      // With alpha 0 nothing may be added, so this check is exact where the others allow a margin.
      EXPECT_EQ(centre & 0xFFFFFF, background & 0xFFFFFF);
    }
  }
  b.m_bVisible = false;
  EXPECT_EQ(Draw(b, background)[48 * kWidth + 64] & 0xFFFFFF, background & 0xFFFFFF);
}

TEST_F(BillBoards, TheDepthTestFlagComparesWithTheDepthBuffer) {
  BillBoard b(m_pDevice, "#104", 64, At(64, 48), false);
  // The billboard's vertices have z 0 and the depth buffer is cleared to 0 below. LESS therefore
  // rejects every pixel when the test is on, and the flag alone decides whether the picture
  // appears.
  GetDeviceStateCache()->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  for (DWORD flag : {0u, 1u}) {
    b.m_dwDepthTest = flag;
    ASSERT_EQ(m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 0.0f, 0), D3D_OK);
    ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
    b.Render();
    ASSERT_EQ(m_pDevice->EndScene(), D3D_OK);
    const DWORD centre = ReadBackBuffer()[48 * kWidth + 64] & 0xFFFFFF;
    if (flag)
      EXPECT_EQ(centre, 0u) << "z 0 is not less than a depth of 0";
    else
      EXPECT_NE(centre, 0u);
  }
  EXPECT_EQ(GetDeviceStateCache()->GetRenderState(D3DRS_ZENABLE), static_cast<DWORD>(D3DZB_TRUE))
      << "the state bracket restores the depth test";
}

// The billboard sets every state it depends on: under any culling, alpha test or blend the
// caller left, both of its triangles add the same picture, and the caller's states come back.
TEST_F(BillBoards, ItDrawsAlikeWhateverStatesTheCallerLeft) {
  BillBoard b(m_pDevice, "#104", 64, At(64, 48), false);
  ASSERT_NE(b.GetTexture(), nullptr);
  const D3DCOLOR background = 0xFF101010;
  // Drawn before any state is changed; every case below must reproduce these pixels exactly.
  const std::vector<DWORD> reference = Draw(b, background);
  // Both triangles of the square add something: the upper-left one (0-1-2) and the other.
  int upper = 0, lower = 0;
  // The outermost pixels of the square are skipped, so edge rules do not affect the counts. The
  // diagonal is where the offsets from the corner (32, 16) add up to 64: pixel (40, 20) gives 8 +
  // 4 = 12 and counts as upper, (90, 70) gives 58 + 54 = 112 and counts as lower.
  for (int y = 17; y < 79; ++y)
    for (int x = 33; x < 95; ++x)
      if ((reference[y * kWidth + x] & 0xFFFFFF) != (background & 0xFFFFFF)) ++((x - 32) + (y - 16) < 64 ? upper : lower);
  ASSERT_GT(upper, 0);
  ASSERT_GT(lower, 0);

  // The states a caller might leave behind, each of which would hide or change the picture if it
  // were still in force while the billboard draws.
  struct Case {
    const char* name;
    std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> states;
  };
  const Case cases[] = {
      {"clockwise culling", {{D3DRS_CULLMODE, D3DCULL_CW}}},
      {"counter-clockwise culling", {{D3DRS_CULLMODE, D3DCULL_CCW}}},
      {"alpha test that never passes", {{D3DRS_ALPHATESTENABLE, TRUE}, {D3DRS_ALPHAFUNC, D3DCMP_NEVER}}},
      {"blending that keeps the picture", {{D3DRS_SRCBLEND, D3DBLEND_ZERO}, {D3DRS_DESTBLEND, D3DBLEND_ZERO}}},
      {"depth test that never passes", {{D3DRS_ZENABLE, D3DZB_TRUE}, {D3DRS_ZFUNC, D3DCMP_NEVER}}},
  };
  CDeviceStateCache* pCache = GetDeviceStateCache();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The push must come before the states are set, so that the matching pop removes them and no
    // case leaks into the next.
    pCache->PushStates();
    for (const auto& state : c.states) pCache->SetRenderState(state.first, state.second);
    EXPECT_TRUE(Draw(b, background) == reference);
    // Checked before the pop, so it shows that Render itself put the caller's values back.
    for (const auto& state : c.states) EXPECT_EQ(pCache->GetRenderState(state.first), state.second) << state.first;
    pCache->PopStates();
  }
}

TEST_F(BillBoards, PicturesWithoutTransparencyTakeAlphaFromColour) {
  struct Case {
    const char* name;
    bool convert;
    bool expectConverted;
  };
  // Conversion needs both the flag and a .jpg name, in either case. The .dds file and the "#104"
  // picture keep their alpha even when conversion is asked for.
  for (const Case& c : {Case{"halo.jpg", true, true}, Case{"HALO.JPG", true, true}, Case{"halo.dds", true, false},
                        Case{"halo.jpg", false, false}, Case{"#104", true, false}}) {
    SCOPED_TRACE(testing::Message() << c.name << " convert " << c.convert);
    BillBoard b(m_pDevice, c.name, 64, At(0, 0), c.convert);
    ASSERT_NE(b.GetTexture(), nullptr);
    // Alpha made from colour is low where the picture is dark, so this texel tells the two
    // outcomes apart: below 128 when converted, 255 when not.
    const DWORD corner = LockTexture(b.GetTexture())[0];  // the dark sky of the picture
    if (c.expectConverted)
      EXPECT_LT(hmtest::Alpha(corner), 128);
    else
      EXPECT_EQ(hmtest::Alpha(corner), 255);
  }
}

}  // namespace
