// The walking children as the renderer moves and animates them (testing mode's clock and seeds,
// every pass drawn): a foot on the ground stays where it is while the body walks on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CHollowmere.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scripting/CUnit.h"
#include "Scripting/CUnitLayer.h"
#include "Scripting/UnitManager.h"

namespace {

struct Sample {
  D3DXVECTOR3 body;      // the unit's position
  float yaw = 0;         // its heading
  D3DXVECTOR3 ankle[2];  // left and right, in the world
  float height[2] = {};  // the ankles' height in the unit's own frame
};

// The world position of the end of a calf: as far below the calf's joint as the joint is below
// the thigh's (the shin is as long as the thigh), carried by the calf's world matrix.
D3DXVECTOR3 Ankle(Object* pCalf) {
  const D3DXVECTOR3 below(0, 0, pCalf->GetLocalPosition()->z);
  D3DXVECTOR3 end;
  D3DXVec3TransformCoord(&end, &below, &pCalf->m_WorldMatrix);
  return end;
}

class WalkingFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::PrepareRendererProcess();
    app_ = std::make_unique<CHollowmere>("\"Hollowmere 3D Screensaver.exe\" /TESTINGMODE=1,0,0");
    ASSERT_TRUE(SUCCEEDED(app_->Create(GetModuleHandleA(nullptr))) && app_->m_pd3dDevice);
    app_->m_pGlobalTimer->SetSpeed(kFrame);  // testing mode's 25 frames a scene second
  }
  void TearDown() override {
    if (app_) app_->Cleanup3DEnvironment();
    app_.reset();
  }
  bool Frame() { return SUCCEEDED(app_->Render3DEnvironment()) && app_->LastFrameRendered(); }

  static constexpr float kFrame = 0.04f;
  std::unique_ptr<CHollowmere> app_;
};

// The frames of a walker's samples at which it walks straight on at its full speed (moved at
// least 90% of that speed's distance to the next frame, turned less than a degree) and has done so
// for the eight frames before, so that the blend from standing is over.
std::vector<size_t> SteadyFrames(const std::vector<Sample>& v, float full) {
  auto walks = [&](size_t i) {
    const D3DXVECTOR3 step = v[i + 1].body - v[i].body;
    const float turned = std::fabs(std::remainder(v[i + 1].yaw - v[i].yaw, 2 * float(M_PI)));
    return std::hypot(step.x, step.y) > 0.9f * full && turned < float(M_PI) / 180;
  };
  std::vector<size_t> steady;
  for (size_t i = 8; i + 1 < v.size(); ++i) {
    bool all = true;
    for (size_t k = i - 8; k <= i && all; ++k) all = walks(k);
    if (all) steady.push_back(i);
  }
  return steady;
}

// Frame by frame, for each walker while it walks steadily (above): the lower of its ankles (in
// its own frame) is the planted foot, and from that frame to the next it moves over the ground, in
// any direction, by at most 5% of the distance the body moves (a walk cycle whose stride disagrees
// with the walking speed slipped its planted foot back by up to 27% of the body's step; a turn of
// under a degree a frame about the unit's root carried it sideways by up to 7.7%).
TEST_F(WalkingFrames, APlantedFootStaysWhereItIsWhileTheBodyWalksOn) {
  UnitManager* pManager = CUnitLayer::Manager(*app_->m_pUnitController);
  ASSERT_NE(pManager, nullptr);
  const char* kWalkers[] = {"Son", "Daughter"};
  std::map<std::string, CUnit*> units;
  for (CUnit* pUnit : pManager->m_Units) units[pUnit->m_Name] = pUnit;
  for (const char* name : kWalkers) ASSERT_TRUE(units.count(name)) << name;
  Scene& scene = *app_->m_pMainScene;
  app_->m_pGlobalTimer->SetTime(50.0f);
  std::map<std::string, std::vector<Sample>> samples;
  // Frames until each walker has walked steadily for six seconds, long enough to take in its gentle
  // turns (a walker may stand a while).
  for (int frame = 0; frame < 1500; ++frame) {
    ASSERT_TRUE(Frame());
    bool enough = true;
    for (const char* name : kWalkers) {
      CUnit* pUnit = units[name];
      Object* pRoot = scene.FindObject(name);
      ASSERT_NE(pRoot, nullptr);
      Sample s;
      s.body = pUnit->m_Position;
      s.yaw = pUnit->m_fYaw;
      // The ankles in the unit's own frame (as the hierarchy last placed the bones under it),
      // then in the world through the transform the unit writes for this frame.
      D3DXMATRIX toUnit;
      D3DXMatrixInverse(&toUnit, nullptr, &pRoot->m_WorldMatrix);
      for (int side = 0; side < 2; ++side) {
        Object* pCalf = scene.FindObject(std::string(name) + "_armature#CC_Base_" + (side ? "R" : "L") + "_Calf");
        ASSERT_NE(pCalf, nullptr);
        const D3DXVECTOR3 ankle = Ankle(pCalf);
        D3DXVECTOR3 local;
        D3DXVec3TransformCoord(&local, &ankle, &toUnit);
        s.height[side] = local.z;
        D3DXVec3TransformCoord(&s.ankle[side], &local, &pRoot->m_LocalMatrix);
      }
      samples[name].push_back(s);
      enough = enough && SteadyFrames(samples[name], pUnit->m_fSpeed * kFrame).size() >= 150;
    }
    if (enough) break;
  }
  for (const char* name : kWalkers) {
    SCOPED_TRACE(name);
    const CUnit* pUnit = units[name];
    const std::vector<Sample>& v = samples[name];
    const std::vector<size_t> steady = SteadyFrames(v, pUnit->m_fSpeed * kFrame);
    float worst = 0, sum = 0, worstAlong = 0, worstAcross = 0;
    for (size_t i : steady) {
      const int planted = v[i].height[0] <= v[i].height[1] ? 0 : 1;
      const D3DXVECTOR3 slip = v[i + 1].ankle[planted] - v[i].ankle[planted];
      const D3DXVECTOR3 step = v[i + 1].body - v[i].body;
      const float step2 = step.x * step.x + step.y * step.y;
      const float ratio = std::hypot(slip.x, slip.y) / std::sqrt(step2);
      worst = std::max(worst, ratio);
      worstAlong = std::max(worstAlong, std::fabs(slip.x * step.x + slip.y * step.y) / step2);
      worstAcross = std::max(worstAcross, std::fabs(slip.x * step.y - slip.y * step.x) / step2);
      sum += ratio;
    }
    const size_t frames = steady.size();
    std::printf("%s: %zu frames walking at %.2f m/s, the planted foot moves %.1f%% of the body's step on "
                "average, %.1f%% at most (along its way %.1f%%, across it %.1f%%)\n",
                name, frames, double(pUnit->m_fSpeed), frames ? 100.0 * sum / double(frames) : 0.0, 100.0 * worst,
                100.0 * worstAlong, 100.0 * worstAcross);
    EXPECT_GE(frames, 150u) << "the walker walks steadily for six seconds";
    EXPECT_LE(worst, 0.05f) << "the planted foot slips";
  }
}

}  // namespace
