// Head turning: first choice, rest without targets, limits, camera tracking, the tuning binding,
// and a turn that follows time rather than the frame rate.
#include <gtest/gtest.h>

#include <cmath>

#include "Scene/HeadRotationModifier.h"
#include "Utils/CTimer.h"
#include "Utils/TuningControl.h"

namespace {

// Checks how head-turning modifiers choose a look point or target and turn an object towards it.
// Most tests build a bare object, run Frame to advance the shared global timer and apply the
// modifier, then read the world matrix or the modifier's members. Others call TargetRotation or
// ChooseLookTarget directly to see one step alone. The global timer carries over from test to
// test, so checks use differences and remaining look time, not absolute times.
typedef D3DXVECTOR3 V;

// A stand-alone object with no parent: Place writes the local and world matrices together, so the
// position counts before any hierarchy update. Visibility is a plain flag that a test can switch.
class Figure : public Object {
 public:
  explicit Figure(const std::string& name, const V& at = V(0, 0, 0)) : Object(name) { Place(at); }
  bool IsVisible() override { return m_bVisible; }
  void Place(const V& at) {
    D3DXMatrixTranslation(&m_LocalMatrix, at.x, at.y, at.z);
    m_WorldMatrix = m_LocalMatrix;
  }
  bool m_bVisible = true;
};

void Advance(double seconds) { GetGlobalTimer()->SetTime(float(GetGlobalTimer()->GetTime() + seconds)); }

// The turned forward axis of the figure after the modifier ran.
V Forward(const Object& o) {
  // In D3DX's row-vector convention the first matrix row is where local +x ends up. Normalising
  // removes any scale.
  V f(o.m_WorldMatrix._11, o.m_WorldMatrix._12, o.m_WorldMatrix._13);
  D3DXVec3Normalize(&f, &f);
  return f;
}

// One frame as the hierarchy runs it: the figure's own update, then its modifier.
void Frame(Figure& o, ObjectModifier& m, double seconds) {
  Advance(seconds);
  // The world matrix starts from the local one each frame; otherwise a turn would be added on top
  // of the last frame's turn.
  o.m_WorldMatrix = o.m_LocalMatrix;
  m.Apply(o);
}

TEST(HeadRotationModifier, TheFirstFrameChoosesALookPointAhead) {
  // With a head object the first turning axis is the head's z: the horizontal turn.
  Figure o("Head", V(3, 4, 5));
  HeadRotationModifier m(&o);
  Frame(o, m, 0.0);
  V d = m.m_LookPoint - V(3, 4, 5);
  EXPECT_NEAR(D3DXVec3Length(&d), 100, 1e-3f);
  // Once d has length 1 its parts compare directly with the limits: x is at least cos 80 * cos 60,
  // about 0.087, and z is at most sin 60, about 0.866.
  D3DXVec3Normalize(&d, &d);
  // Within the limits: at most 80 degrees aside and 60 up or down from +x.
  EXPECT_GE(d.x, std::cos(80 * 0.017453292f) * std::cos(60 * 0.017453292f) - 1e-4f);
  EXPECT_LE(std::fabs(d.z), std::sin(60 * 0.017453292f) + 1e-4f) << "at most 60 degrees up or down";
  const double look = m.m_LookTimer.GetTime();
  EXPECT_GE(look, 3.0);
  EXPECT_LE(look, 5.0);
  // Apply is not called here, so the timer must follow the global clock by itself.
  Advance(1.0);
  EXPECT_NEAR(m.m_LookTimer.GetTime(), look - 1.0, 1e-4) << "the look time counts down";
}

TEST(HeadRotationModifier, WithoutTargetsTheHeadReturnsToRestAndChoosesEveryFrame) {
  Figure o("Head");
  TargetedHeadRotationModifier m(nullptr);
  const V up(0, 0, 1);
  // The head starts one radian off rest; 400 frames of 0.04 s give it 16 seconds to come back to
  // the identity rotation, whose w is 1.
  D3DXQuaternionRotationAxis(&m.m_CurrentRotation, &up, 1.0f);
  for (int frame = 0; frame < 400; ++frame) Frame(o, m, 0.04);
  EXPECT_LE(m.m_LookTimer.GetTime(), 0.0) << "no look time without a target";
  EXPECT_NEAR(m.m_CurrentRotation.w, 1, 1e-4f);
  EXPECT_TRUE(Forward(o).x > 0.9999f);
}

TEST(HeadRotationModifier, ATargetAtTheHeadGivesNoTurn) {
  Figure o("Head", V(2, 2, 2)), target("Target", V(2, 2, 2));
  TargetedHeadRotationModifier m(nullptr);
  m.m_pTarget = &target;
  // Starting from true shows that the call itself clears the flag. The direction to the target has
  // zero length here, so no angle can be taken from it.
  bool beyond = true;
  const D3DXQUATERNION q = m.TargetRotation(&o, &beyond);
  EXPECT_FALSE(beyond);
  EXPECT_NEAR(q.w, 1, 1e-6f);
}

TEST(HeadRotationModifier, ATargetAtTheWorldOriginIsLookedAt) {
  // An all-zero position must not be taken for a missing target. The direction is (10, -10, 0), 45
  // degrees aside, which is within both the 80 and the 60 degree limit.
  Figure o("Head", V(-10, 10, 0)), target("Origin", V(0, 0, 0));
  TargetedHeadRotationModifier m(nullptr);
  m.m_pTarget = &target;
  bool beyond = true;
  const D3DXQUATERNION q = m.TargetRotation(&o, &beyond);
  EXPECT_FALSE(beyond);
  D3DXMATRIX r;
  D3DXMatrixRotationQuaternion(&r, &q);
  V f;
  const V x(1, 0, 0);
  D3DXVec3TransformNormal(&f, &x, &r);
  EXPECT_NEAR(f.x, 0.70710677f, 1e-4f);
  EXPECT_NEAR(f.y, -0.70710677f, 1e-4f);
}

struct LimitCase {
  const char* what;
  bool head;  // with a head object the horizontal turn is about its z axis, else about its y axis
  V target;
  bool beyond;
};

TEST(HeadRotationModifier, AngleLimits) {
  const float deg = 0.017453292f;
  // 70 degrees lies between the vertical limit of 60 and the horizontal limit of 80, so the same
  // angle passes about one axis and fails about the other.
  const float c70 = 10 * std::cos(70 * deg), s70 = 10 * std::sin(70 * deg);
  const LimitCase cases[] = {
      {"ahead", true, V(10, 0, 0), false},
      {"70 degrees aside", true, V(c70, s70, 0), false},
      {"100 degrees aside", true, V(10 * std::cos(100 * deg), 10 * std::sin(100 * deg), 0), true},
      {"50 degrees up", true, V(10 * std::cos(50 * deg), 0, 10 * std::sin(50 * deg)), false},
      {"70 degrees down", true, V(c70, 0, -s70), true},
      {"no head: 70 degrees about y is horizontal", false, V(c70, 0, s70), false},
      {"no head: 70 degrees about z is vertical", false, V(c70, s70, 0), true},
  };
  for (const LimitCase& c : cases) {
    Figure o("Head"), target("Target", c.target);
    TargetedHeadRotationModifier m(c.head ? &o : nullptr);
    m.m_pTarget = &target;
    // The flag starts as the opposite of the expected result, so a call that leaves it unwritten
    // fails.
    bool beyond = !c.beyond;
    m.TargetRotation(&o, &beyond);
    EXPECT_EQ(beyond, c.beyond) << c.what;
  }
}

TEST(HeadRotationModifier, BeyondTheLimitTheHeadStillTurnsAndChoosesAnew) {
  const float deg = 0.017453292f;
  Figure o("Head"), target("Target", V(10 * std::cos(100 * deg), 10 * std::sin(100 * deg), 0));
  TargetedHeadRotationModifier m(&o);
  m.m_Groups[0].Add(&target);
  m.m_pTarget = &target;
  // With 4 seconds of look time left and only 0.04 passing, the new choice can come only from the
  // exceeded limit, not from an expired timer.
  m.m_LookTimer.SetTime(4.0f);
  Frame(o, m, 0.04);
  EXPECT_GT(Forward(o).y, 0.001f) << "turned towards the target this frame";
  EXPECT_EQ(m.m_pTarget, nullptr) << "the only candidate lies outside the target cone";
}

TEST(HeadRotationModifier, PicksTargetsByDistanceConeAndVisibility) {
  // Each unwanted figure breaks one rule: one unit is too close, one is invisible, one is at the
  // back. The good one is about 6.1 units away and 9.5 degrees aside.
  Figure o("Head"), near("Near", V(1, 0, 0)), hidden("Hidden", V(5, 0, 0)), behind("Behind", V(-5, 0, 0)),
      good("Good", V(6, 1, 0));
  hidden.m_bVisible = false;
  TargetedHeadRotationModifier m(nullptr);
  for (Object* p : {static_cast<Object*>(&near), static_cast<Object*>(&hidden), static_cast<Object*>(&behind)})
    m.m_Groups[0].Add(p);
  m.m_Groups[1].Add(&good);
  for (int i = 0; i < 20; ++i) {
    m.ChooseLookTarget(&o);
    EXPECT_EQ(m.m_pTarget, &good);
  }
}

struct TrackingCase {
  const char* what;
  float probability;
  V camera;
  bool tracked;
};

TEST(HeadRotationModifier, CameraTracking) {
  // Each untracked case changes one thing from the tracked one, which has probability 1 and a
  // camera 10 units straight ahead. The camera at (0, 10, 0) is 90 degrees aside.
  const TrackingCase cases[] = {
      {"never with probability 0", 0.0f, V(10, 0, 0), false},
      {"always with probability 1 in range and cone", 1.0f, V(10, 0, 0), true},
      {"too close", 1.0f, V(0.5f, 0, 0), false},
      {"too far", 1.0f, V(30, 0, 0), false},
      {"outside the cone", 1.0f, V(0, 10, 0), false},
  };
  for (const TrackingCase& c : cases) {
    Figure o("Head"), camera("Camera", c.camera);
    CameraAwareTargetedHeadRotationModifier m(nullptr);
    m.m_pCamera = &camera;
    m.m_fCameraTrackingProbability = c.probability;
    // Probabilities 0 and 1 leave nothing to chance, so every one of the repeated choices must
    // agree.
    for (int i = 0; i < 30; ++i) {
      m.ChooseLookTarget(&o);
      EXPECT_EQ(m.m_bTrackingCamera, c.tracked) << c.what;
    }
    V look;
    EXPECT_EQ(m.GetLookTarget(&look), c.tracked) << c.what;
    if (c.tracked) { EXPECT_EQ(look, c.camera); }
  }
}

TEST(HeadRotationModifier, TuningSeedsMissingKeysAndFollowsChanges) {
  TuningControl tuning;
  *tuning.Get("HeadRotation.RotationSpeedFactor", 0.011f) = 0.011f;
  CameraAwareTargetedHeadRotationModifier m(nullptr);
  // Binding works both ways: a key that exists overwrites the member, and a missing key is created
  // from the member's value.
  m.BindTuning(&tuning, "HeadRotation");
  EXPECT_FLOAT_EQ(m.m_fRotationSpeedFactor, 0.011f) << "an existing key wins";
  EXPECT_FLOAT_EQ(*tuning.Get("HeadRotation.MinLookTime"), 3.0f);
  EXPECT_FLOAT_EQ(*tuning.Get("HeadRotation.HorizAngleLimit"), 80.0f);
  EXPECT_FLOAT_EQ(*tuning.Get("HeadRotation.LowPriorityGroupProbability"), 0.3f);
  EXPECT_FLOAT_EQ(*tuning.Get("HeadRotation.CameraMinDistance"), 1.0f);
  EXPECT_FLOAT_EQ(*tuning.Get("HeadRotation.CameraTrackingProbability"), 0.2f);
  // The key holds the low-priority share and the member its complement: 1 - 0.3 = 0.7, and after
  // the change below 1 - 0.6 = 0.4.
  EXPECT_FLOAT_EQ(m.m_fHighPriorityProbability, 0.7f);
  TuningControl::CLeaf* pLeaf = tuning.GetLeaf("HeadRotation.LowPriorityGroupProbability");
  ASSERT_NE(pLeaf, nullptr);
  pLeaf->GetValue(0)->Set(0.6f);
  tuning.UpdateParameterLinks("HeadRotation.LowPriorityGroupProbability");
  EXPECT_FLOAT_EQ(m.m_fHighPriorityProbability, 0.4f);
}

// The angle turned towards a target 40 degrees aside after one second at a frame rate.
float TurnAfterOneSecond(int framesPerSecond) {
  const float deg = 0.017453292f;
  Figure o("Head"), target("Target", V(10 * std::cos(40 * deg), 10 * std::sin(40 * deg), 0));
  TargetedHeadRotationModifier m(nullptr);
  m.m_Groups[0].Add(&target);
  // The loop runs one frame more than a second holds, 21 at 20 frames per second and 101 at 100.
  // No target is set beforehand, so a frame must first choose it from the group.
  for (int frame = 0; frame <= framesPerSecond; ++frame) Frame(o, m, 1.0 / framesPerSecond);
  const V f = Forward(o);
  return std::atan2(f.y, f.x) / deg;
}

TEST(HeadRotationModifier, TheHeadTurnsAsFastAtAnyFrameRate) {
  const float slow = TurnAfterOneSecond(20), fast = TurnAfterOneSecond(100);
  // The turn must be under way but short of the 40 degree target; two heads at rest or already
  // arrived would agree at any speed.
  EXPECT_GT(slow, 5.0f);
  EXPECT_LT(slow, 39.0f);
  EXPECT_NEAR(fast, slow, 0.5f);
}

TEST(HeadRotationModifier, AnInvisibleObjectIsNotTurned) {
  Figure o("Head");
  o.m_bVisible = false;
  HeadRotationModifier m(nullptr);
  Frame(o, m, 0.04);
  EXPECT_GT(m.m_LookTimer.GetTime(), -1.0);
  // A visible object would have had a look point 100 units ahead after its first frame.
  EXPECT_EQ(m.m_LookPoint, V(0, 0, 0)) << "nothing chosen";
}

}  // namespace
