// The sun's lens flares as the product scene makes them, in its shot towards the sun: beside the
// halo on the sun, the lens's ghosts show along the line from the sun through the picture's
// centre, each where its tuned position puts it, and nowhere off that line. With HM_PICTURES_DIR
// set the picture is written.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "AssetsTestSupport.h"
#include "Engine/EffectManager.h"
#include "common/HeadlessDevice.h"
#include "LensFlaresSystem.h"
#include "ProductSceneView.h"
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

TEST_F(SceneFlares, TheLensGhostsLieAlongTheLineThroughTheCentreInTheShotTowardsTheSun) {
  ASSERT_EQ(m_pDevice->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_XRGB(107, 112, 128)), D3D_OK);
  TuningControl tuning;
  ASSERT_TRUE(tuning.LoadControlFile());
  {
    sceneassets::ProductSceneView view(m_pDevice);
    view.scene.m_pRoot->UpdateHierarchy();
    Camera* pShot = view.scene.FindCamera("Camera04_r_0_02");
    ASSERT_NE(pShot, nullptr);
    view.Look(pShot, static_cast<float>(kPictureWidth) / kPictureHeight);
    Object* pDummy = view.scene.FindObject("Dummy_sun01");
    ASSERT_NE(pDummy, nullptr);
    const std::vector<std::string> textures = SunFlareTextures();
    ASSERT_GE(textures.size(), 4u) << "the halo and ghosts";
    LensFlaresSystem flares(m_pDevice, pDummy->m_WorldMatrix, textures);
    // The renderer's scale for this picture height.
    const float sizeScale = kPictureHeight / 768.0f * 0.53333336f;
    flares.BindTuning(sizeScale, "LensFlares.", &tuning);
    auto frame = [&]() {
      EXPECT_EQ(m_pDevice->BeginScene(), D3D_OK);
      ClearBackBuffer(0xFF000000);
      view.Draw();
      flares.Render(view.scene.m_pActiveCamera);
      EXPECT_EQ(m_pDevice->EndScene(), D3D_OK);
      return ReadBackBuffer();
    };
    const std::vector<DWORD> all = frame();
    assetstest::SavePicture(all, kPictureWidth, kPictureHeight, "flares-sun-shot");
    // The same frame with the halo alone: what the ghosts add.
    auto key = [](size_t i, const char* name) {
      return std::string(i < 10 ? "LensFlares.Flare0" : "LensFlares.Flare") + std::to_string(i) + "." + name;
    };
    for (size_t i = 1; i < textures.size(); ++i) *tuning.Get(key(i, "Alpha")) = 0;
    tuning.UpdateAllParameterLinks();
    const std::vector<DWORD> halo = frame();

    // The sun's point and the line's mirrored end, as the flares place them.
    const Camera* c = view.scene.m_pActiveCamera;
    const D3DXMATRIX viewProjection = c->m_View * c->m_Projection;
    D3DXVECTOR4 h;
    const D3DXVECTOR3 sunWorld(pDummy->m_WorldMatrix._41, pDummy->m_WorldMatrix._42, pDummy->m_WorldMatrix._43);
    D3DXVec3Transform(&h, &sunWorld, &viewProjection);
    ASSERT_GT(h.w, 0.0f);
    const float sx = (h.x / h.w + 1) / 2 * kPictureWidth, sy = (1 - h.y / h.w) / 2 * kPictureHeight;
    const float mx = kPictureWidth - sx, my = kPictureHeight - sy;
    auto added = [&](size_t i) { return Luminance(all[i]) - Luminance(halo[i]); };
    for (size_t f = 1; f < textures.size(); ++f) {
      const float t = *tuning.Get(key(f, "Position"));
      const float px = (1 - t) * sx + t * mx, py = (1 - t) * sy + t * my;
      SCOPED_TRACE("ghost " + std::to_string(f) + " at (" + std::to_string(px) + ", " + std::to_string(py) + ")");
      ASSERT_GT(px, 2);
      ASSERT_LT(px, kPictureWidth - 3.0f);
      ASSERT_GT(py, 2);
      ASSERT_LT(py, kPictureHeight - 3.0f);
      // Within a few pixels of its centre; a ring sprite is bright on its rim, not in its middle:
      // the brightest gain along a short cross through the centre, both arms a sprite's radius.
      const float radius = 0.5f * *tuning.Get(key(f, "Size")) * sizeScale;
      float best = 0;
      for (int r = 0; r <= static_cast<int>(radius); ++r)
        for (int dir = 0; dir < 4; ++dir) {
          const int x = static_cast<int>(px) + (dir == 0 ? r : dir == 1 ? -r : 0);
          const int y = static_cast<int>(py) + (dir == 2 ? r : dir == 3 ? -r : 0);
          if (x < 0 || y < 0 || x >= static_cast<int>(kPictureWidth) || y >= static_cast<int>(kPictureHeight)) continue;
          best = std::max(best, added(static_cast<size_t>(y) * kPictureWidth + static_cast<size_t>(x)));
        }
      EXPECT_GT(best, 12.0f) << "the ghost shows";
    }
    // Off the line by more than the largest ghost's radius, nothing is added.
    const float lx = mx - sx, ly = my - sy, length = std::sqrt(lx * lx + ly * ly);
    ASSERT_GT(length, 20.0f);
    double off = 0;
    int offCount = 0;
    for (UINT i = 0; i < all.size(); ++i) {
      const float x = float(i % kPictureWidth) - sx, y = float(i / kPictureWidth) - sy;
      if (std::fabs(x * ly - y * lx) / length < 110) continue;
      off += std::fabs(added(i));
      ++offCount;
    }
    ASSERT_GT(offCount, 10000);
    EXPECT_LT(off / offCount, 0.5) << "nothing added off the flare line";
  }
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
  flares.m_bDeferQuery = false;
  flares.QueryPoint(hidden, &queried);
  EXPECT_EQ(flares.m_pPendingQuery, nullptr);
  EXPECT_FALSE(flares.QueryPoint(hidden, &queried));
  EXPECT_TRUE(flares.QueryPoint(seen, &queried));
  EXPECT_FALSE(flares.QueryPoint(hidden, &queried));
  EXPECT_EQ(flares.m_pPendingQuery, nullptr);
  EXPECT_EQ(m_pDevice->EndScene(), D3D_OK);
}

}  // namespace
