// The sun's lens flare as the product scene makes it, in its shot towards the sun: one flare, the
// halo on the sun, with the tuning file's size, and nothing elsewhere. With HM_PICTURES_DIR set the
// picture is written.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "AssetsTestSupport.h"
#include "Engine/EffectManager.h"
#include "common/HeadlessDevice.h"
#include "LensFlaresSystem.h"
#include "ProductSceneView.h"
#include "TestSeams.h"
#include "Utils/TuningControl.h"

namespace {

const UINT kPictureWidth = 640, kPictureHeight = 360;

float Luminance(DWORD c) { return 0.299f * hmtest::Red(c) + 0.587f * hmtest::Green(c) + 0.114f * hmtest::Blue(c); }

class SceneFlares : public hmtest::HeadlessDeviceTest {
 protected:
  void SetUp() override { CreateDevice(kPictureWidth, kPictureHeight); }
  void TearDown() override {
    EffectManager::DeleteInstance();
    hmtest::HeadlessDeviceTest::TearDown();
  }
};

TEST_F(SceneFlares, TheOneFlareIsTheHaloOnTheSunInTheShotTowardsIt) {
  ASSERT_EQ(m_pDevice->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_XRGB(107, 112, 128)), D3D_OK);
  TuningControl tuning;
  ASSERT_TRUE(tuning.LoadControlFile());
  sceneassets::ProductSceneView view(m_pDevice);
  view.scene.m_pRoot->UpdateHierarchy();
  Camera* pShot = view.scene.FindCamera("Camera04_r_0_02");
  ASSERT_NE(pShot, nullptr);
  view.Look(pShot, static_cast<float>(kPictureWidth) / kPictureHeight);
  Object* pDummy = view.scene.FindObject("Dummy_sun01");
  ASSERT_NE(pDummy, nullptr);
  ASSERT_EQ(SunFlareTextures(), std::vector<std::string>{"Sun_halo01.dds"});
  LensFlaresSystem flares(m_pDevice, pDummy->m_WorldMatrix, SunFlareTextures());
  // The renderer's scale for this picture height.
  const float sizeScale = kPictureHeight / 768.0f * 0.53333336f;
  flares.BindTuning(sizeScale, "LensFlares.", &tuning);
  ASSERT_EQ(flares.m_Flares.size(), 1u);
  EXPECT_EQ(flares.m_Flares[0]->m_nSize, static_cast<int>(8000 * sizeScale)) << "the tuning file's size";
  EXPECT_FLOAT_EQ(flares.m_Flares[0]->m_fPosition, 0.0f) << "on the sun";
  EXPECT_FLOAT_EQ(flares.m_Flares[0]->m_fAlpha, 0.2f);
  EXPECT_FALSE(tuning.HasValue("LensFlares.Flare01.Size")) << "no second flare";
  auto frame = [&](bool withFlares) {
    EXPECT_EQ(m_pDevice->BeginScene(), D3D_OK);
    ClearBackBuffer(0xFF000000);
    view.Draw();
    if (withFlares) flares.Render(view.scene.m_pActiveCamera);
    EXPECT_EQ(m_pDevice->EndScene(), D3D_OK);
    return ReadBackBuffer();
  };
  const std::vector<DWORD> plain = frame(false);
  const std::vector<DWORD> all = frame(true);
  assetstest::SavePicture(all, kPictureWidth, kPictureHeight, "flares-sun-shot");

  const Camera* c = view.scene.m_pActiveCamera;
  const D3DXMATRIX viewProjection = c->m_View * c->m_Projection;
  D3DXVECTOR4 h;
  const D3DXVECTOR3 sunWorld(pDummy->m_WorldMatrix._41, pDummy->m_WorldMatrix._42, pDummy->m_WorldMatrix._43);
  D3DXVec3Transform(&h, &sunWorld, &viewProjection);
  ASSERT_GT(h.w, 0.0f);
  const float sx = (h.x / h.w + 1) / 2 * kPictureWidth, sy = (1 - h.y / h.w) / 2 * kPictureHeight;
  ASSERT_GT(sx, 100);
  ASSERT_LT(sx, kPictureWidth - 100.0f);
  ASSERT_GT(sy, 60);
  ASSERT_LT(sy, kPictureHeight - 60.0f);
  // What the flare adds: its weighted centre is the sun's point and it falls off with the distance
  // from it; far from the sun, the rest of the line through the centre included, nothing is added.
  double sum = 0, cx = 0, cy = 0, near = 0, mid = 0, far = 0;
  int nearCount = 0, midCount = 0, farCount = 0;
  for (UINT i = 0; i < all.size(); ++i) {
    const float x = float(i % kPictureWidth), y = float(i / kPictureWidth);
    const float added = Luminance(all[i]) - Luminance(plain[i]);
    const float r = std::hypot(x - sx, y - sy);
    sum += std::max(0.0f, added);
    cx += std::max(0.0f, added) * x;
    cy += std::max(0.0f, added) * y;
    if (r > 15 && r < 40) {
      near += added;
      ++nearCount;
    } else if (r > 60 && r < 90) {
      mid += added;
      ++midCount;
    } else if (r > 200) {
      far += std::fabs(added);
      ++farCount;
    }
  }
  ASSERT_GT(sum, 1000.0);
  EXPECT_NEAR(cx / sum, sx, 6.0) << "the flare is centred on the sun";
  EXPECT_NEAR(cy / sum, sy, 6.0);
  ASSERT_GT(nearCount, 100);
  ASSERT_GT(midCount, 100);
  ASSERT_GT(farCount, 10000);
  EXPECT_GT(near / nearCount, 10.0) << "the halo about the sun";
  EXPECT_GT(near / nearCount, 2 * mid / midCount) << "fading outwards";
  EXPECT_LT(far / farCount, 0.5) << "nothing far from the sun";
}

// The sun's visibility comes from an occlusion query read a frame later: only the first answer is
// waited for; after it a frame gets the answer of the frame before and leaves its own query in
// flight. Without the deferral each frame waits for its own.
TEST_F(SceneFlares, TheSunsVisibilityIsReadAFrameLaterWithoutWaitingInTheFrame) {
  sceneassets::ProductSceneView view(m_pDevice);
  view.scene.m_pRoot->UpdateHierarchy();
  Camera* pShot = view.scene.FindCamera("Camera01_r_0_01");
  ASSERT_NE(pShot, nullptr);
  view.Look(pShot, static_cast<float>(kPictureWidth) / kPictureHeight);
  D3DXMATRIX sun;
  D3DXMatrixIdentity(&sun);
  LensFlaresSystem flares(m_pDevice, sun, {});
  // A point in front of everything, and one at the far plane over the ground at the bottom.
  FlarePoint seen, hidden;
  seen.x = 20, seen.y = 20, seen.z = 0;
  hidden.x = kPictureWidth / 2.0f, hidden.y = kPictureHeight - 10.0f, hidden.z = 1.0f;
  ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
  ClearBackBuffer(0xFF000000);
  view.Draw();
  bool queried = false;
  EXPECT_TRUE(flares.QueryPoint(seen, &queried)) << "the first answer, waited for";
  EXPECT_TRUE(queried);
  EXPECT_EQ(flares.m_pPendingQuery, nullptr);
  EXPECT_TRUE(flares.QueryPoint(hidden, &queried)) << "still the answer before";
  EXPECT_NE(flares.m_pPendingQuery, nullptr) << "the hidden point's query left in flight";
  // The next frames get the hidden point's answer as soon as it has come (bounded wait).
  bool answer = true;
  for (int i = 0; i < 200 && answer; ++i) {
    answer = flares.QueryPoint(seen, &queried);
    if (answer) Sleep(10);
  }
  EXPECT_FALSE(answer) << "the hidden point's answer, a frame late";
  // Waiting in the frame (once the query still in flight is done with): the answer of this very
  // query, and nothing left in flight.
  const auto waited = [&](const FlarePoint& point) {
    TestSeams::WaitForTheNextFlareAnswer(flares);
    return flares.QueryPoint(point, &queried);
  };
  waited(hidden);
  EXPECT_EQ(flares.m_pPendingQuery, nullptr);
  EXPECT_FALSE(waited(hidden));
  EXPECT_TRUE(waited(seen));
  EXPECT_FALSE(waited(hidden));
  EXPECT_EQ(flares.m_pPendingQuery, nullptr);
  EXPECT_EQ(m_pDevice->EndScene(), D3D_OK);
}

}  // namespace
