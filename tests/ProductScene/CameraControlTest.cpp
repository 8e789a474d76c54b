// Camera names, the choice of groups and cameras, the shot timing and the fades.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "CameraControl.h"
#include "Scene/Camera.h"
#include "Utils/TuningControl.h"
#include "Windows/WinCrt.h"

namespace {

// Each row holds a name and what the parser should take from it. The group comes from the digits
// after "Camera", and leading zeros do not count: "01" gives 1. The rows marked false guard the
// edges of the pattern: the case of the first letter, text before it, a missing second part and an
// unknown type letter.
TEST(CameraNames, EveryModeAndTheNamesThatDoNotMatch) {
  struct Case {
    const char* name;
    bool matches;
    int group, mode, length;
  } cases[] = {
      {"Camera01_r_0_01", true, 1, 3, 0},   // reversible, length from the path
      {"Camera3_s_12", true, 3, 1, 12},     // straight
      {"Camera2_5", true, 2, 0, 5},         // plain, 5 s
      {"Camera2_0c12", true, 2, 2, 12},     // continuous: C replaces N
      {"Camera2_7c0", true, 2, 2, 0},       // continuous, length from the path
      {"Camera2_r_0c12", true, 2, 3, 0},    // a type part ignores the suffix
      {"Camera4_s_3c9", true, 4, 1, 3},     // likewise for straight cameras
      {"Camera5_5_tail", true, 5, 0, 5},    // anything may follow
      {"Camera1_5c", true, 1, 0, 5},        // a c without digits is just a tail
      {"Camera0_5", true, 0, 0, 5},         // matches; group 0 is left out when added
      {"Camera2c12", false, 0, 0, 0},       // c straight after the group digits
      {"Camera1_x_5", false, 0, 0, 0},
      {"camera1_5", false, 0, 0, 0},
      {"Camera_1_5", false, 0, 0, 0},
      {"Camera01", false, 0, 0, 0},
      {"XCamera1_5", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    TCameraName parsed;
    ASSERT_EQ(ParseCameraName(c.name, &parsed), c.matches) << c.name;
    // For a name that does not match only the return value is checked, so the zeros in those rows
    // are fillers and not expected output.
    if (!c.matches) continue;
    EXPECT_EQ(parsed.group, c.group) << c.name;
    EXPECT_EQ(parsed.mode, c.mode) << c.name;
    EXPECT_EQ(parsed.length, c.length) << c.name;
  }
  // 99999999999 does not fit a 32-bit int. The name still matches as text, so the result has to
  // show in the group number, which must come out below 1 and not as some positive group that the
  // value wrapped to.
  TCameraName huge;
  ASSERT_TRUE(ParseCameraName("Camera99999999999_5", &huge));
  EXPECT_LT(huge.group, 1) << "a group number beyond the int range is no group";
}

// The duration is path / speed and the playback rate is animation / duration. The second row gives
// 10 / 0.5 = 20 s and 4 / 20 = 0.2. When the path is 0 or the speed is not positive there is
// nothing to divide by, so the shot lasts as long as the animation at rate 1.
TEST(CameraTiming, PathSpeedGivesTheShotAndNoPathOrNoSpeedPlaysTheAnimationAsItIs) {
  struct Case {
    float path, animation, speed, duration, playback;
  } cases[] = {
      {10, 4, 2, 5, 0.8f},                    // 10 units at 2 a second: 5 s, the 4 s animation at 0.8
      {10, 4, 0.5f, 20, 0.2f},
      {0, 4, 1, 4, 1},                        // a camera that does not move
      {10, 4, 0, 4, 1},                       // no speed
      {10, 4, -1, 4, 1},
      {10, 0, 1, kStillShotLength, 1},         // no animation at all
  };
  for (const Case& c : cases) {
    const TShotTiming t = ComputeShotTiming(c.path, c.animation, c.speed);
    EXPECT_FLOAT_EQ(t.duration, c.duration) << c.path << " " << c.speed;
    EXPECT_FLOAT_EQ(t.speed, c.playback) << c.path << " " << c.speed;
  }
  // This stands for a timing already worked out from the path. A cycle time of 12 s replaces its
  // duration, and the 3 s animation is stretched over it: 3 / 12 = 0.25.
  const TShotTiming path = {6, 0.5f};
  EXPECT_FLOAT_EQ(FixedShotTiming(12, 3, path).duration, 12);
  EXPECT_FLOAT_EQ(FixedShotTiming(12, 3, path).speed, 0.25f);
  EXPECT_FLOAT_EQ(FixedShotTiming(0, 3, path).duration, 6) << "a cycle time of 0 keeps the path's";
}

// Cameras with a 1 to 5 s animation of two keyframes, owned here.
class Cameras {
 public:
  // Returns a plain pointer that stays owned by this object, so a Cameras must outlive the
  // controls its cameras are added to. The tests declare it before those controls for that reason.
  Camera* Make(const std::string& name) {
    auto* c = new Camera(name, 1.0f, 1.5f, 1.0f, 100.0f);
    auto keys = std::make_shared<std::vector<D3DXMATRIX>>(2);
    D3DXMatrixIdentity(&(*keys)[0]);
    D3DXMatrixTranslation(&(*keys)[1], 10, 0, 0);
    c->m_pKeyMatrices = keys;
    // The keys are in seconds and the range below in milliseconds, and both describe 1 s to 5 s.
    // The start is not 0 on purpose: code that mixes up a time within the range and an absolute
    // time gives a different answer.
    c->m_pKeyTimes = std::make_shared<std::vector<float>>(std::vector<float>{1.0f, 5.0f});
    c->m_nAnimTimeStart = 1000;
    c->m_nAnimTimeEnd = 5000;
    m_Owned.emplace_back(c);
    return c;
  }
  // Fills the record by hand, so the mode and duration come from the arguments and not from the
  // name. The default of 10 s and the speed of 1 are the base for the numbers the tests expect.
  CameraInfo Info(int group, int mode, float duration = 10.0f) {
    CameraInfo info;
    // The count of owned cameras is read before Make adds one, which gives each camera of this
    // object its own name: Camera1_0, then Camera1_1.
    info.m_pCamera = Make("Camera" + std::to_string(group) + "_" + std::to_string(m_Owned.size()));
    info.m_nGroup = group;
    info.m_nMode = mode;
    info.m_fDuration = duration;
    info.m_fSpeed = 1.0f;
    return info;
  }

 private:
  std::vector<std::unique_ptr<Camera>> m_Owned;
};

// Ends the shot on screen, so that the next Update changes the camera.
Camera* NextShot(CameraControl& control) {
  // A million seconds is far beyond the cycle times used in these tests, which are 10 s or less.
  control.m_ShotTimer.SetTime(1.0e6f);
  return control.Update();
}

// Mode 1 cameras go to list 0 and the other modes to list 1. Both lists have a group 1, so group
// numbers are counted separately in each.
TEST(CameraChoice, TheListsTakeTurnsAndGroupsAndCamerasAreUsedEvenly) {
  crt_srand(11);
  Cameras cameras;
  CameraControl control;
  control.AddCamera(cameras.Info(1, 1));
  control.AddCamera(cameras.Info(1, 1));
  for (int group = 1; group <= 3; ++group)
    for (int k = 0; k < 2; ++k) control.AddCamera(cameras.Info(group, 0));
  control.AddCamera(cameras.Info(0, 0));
  ASSERT_EQ(control.m_AllCameras.size(), 8u) << "group 0 is left out";
  ASSERT_EQ(control.m_GroupSets[0]->GetCount(), 1u);
  ASSERT_EQ(control.m_GroupSets[1]->GetCount(), 3u);
  std::map<Camera*, int> shown;
  // Kept per list because the lists alternate: the shot just before always came from the other
  // list, so a repeat can only be seen against the last pick of the same list.
  TCameraInfoPtr previousInList[2];
  // No list has this number, so the first shot may come from either.
  int previousList = -1;
  for (int shot = 0; shot < 120; ++shot) {
    TCameraInfoPtr info = control.ChooseCamera();
    ASSERT_TRUE(info) << shot;
    const int list = info->m_nMode == 1 ? 0 : 1;
    EXPECT_NE(list, previousList) << "shot " << shot << ": the lists take turns";
    previousList = list;
    // Within its group a camera does not come twice in a row (each group has two).
    if (previousInList[list] && previousInList[list]->m_nGroup == info->m_nGroup) {
      EXPECT_NE(previousInList[list], info) << "shot " << shot;
    }
    previousInList[list] = info;
    ++shown[info->m_pCamera];
  }
  // 60 shots of the straight list over 2 cameras, 60 of the other over 3 groups of 2.
  for (const TCameraInfoPtr& info : control.m_AllCameras) {
    // The control's own play count must agree with what was really handed out, not only with the
    // even split expected below.
    EXPECT_EQ(info->m_nPlayCount, shown[info->m_pCamera]);
    EXPECT_EQ(info->m_nPlayCount, info->m_nMode == 1 ? 30 : 10) << info->m_pCamera->GetName();
  }
  // One entry per group, in group order. 60 shots over 3 groups make 20 for each, and the two
  // cameras of a group share those as 10 and 10.
  EXPECT_EQ(control.m_GroupSets[1]->m_Usage, std::vector<int>({20, 20, 20}));
}

// Groups are stored by number, so a camera of group 4 makes four slots even when 2 and 3 have no
// camera. Picking an empty slot would give no camera, and even use alone would favour those slots
// since their count stays 0.
TEST(CameraChoice, AGroupNumberNoCameraUsesIsNeverChosen) {
  crt_srand(5);
  Cameras cameras;
  CameraControl control;
  control.AddCamera(cameras.Info(1, 3));
  control.AddCamera(cameras.Info(4, 3));
  ASSERT_EQ(control.m_GroupSets[1]->GetCount(), 4u) << "groups 2 and 3 stay empty";
  for (int shot = 0; shot < 50; ++shot) {
    TCameraInfoPtr info = control.ChooseCamera();
    ASSERT_TRUE(info) << "shot " << shot;
    EXPECT_TRUE(info->m_nGroup == 1 || info->m_nGroup == 4);
  }
}

TEST(CameraChoice, NoCameraAtAllGivesNoShotAndNothingToChooseKeepsTheShot) {
  CameraControl empty;
  // With no camera the result is null even though the shot time is over, so callers of Update must
  // be ready for it.
  EXPECT_EQ(NextShot(empty), nullptr);
  Cameras cameras;
  CameraControl control;
  control.AddCamera(cameras.Info(1, 0, 4.0f));
  Camera* first = NextShot(control);
  ASSERT_NE(first, nullptr);
  // The only group may no longer be taken at random and the last pick is forgotten: the shot
  // goes on.
  control.m_NeverRandom[1].push_back(0);
  control.m_GroupSets[1]->Add(std::make_shared<TCameraGroup>());
  EXPECT_EQ(NextShot(control), first);
  // Only the first shot counts as a change. Keeping the same camera because nothing could be
  // chosen does not.
  EXPECT_EQ(control.m_nChangeCount, 1);
  // NextShot had put the timer at a million seconds, so a small value proves that it was reset.
  EXPECT_LT(control.m_ShotTimer.GetTime(), 1.0) << "the shot started another cycle";
}

TEST(CameraChoice, TheInitialGroupComesFirstOnce) {
  crt_srand(2);
  Cameras cameras;
  CameraControl control;
  for (int group = 1; group <= 3; ++group) control.AddCamera(cameras.Info(group, 3));
  TuningControl tuning;
  *tuning.Get("CameraSelector.InitialCameraGroup", 2.0f) = 2.0f;
  // Registered after the cameras are added, when the control has its three groups to hold the
  // number against. The value is put in the tree first, so that registration finds it.
  control.RegisterTuning(&tuning);
  TCameraInfoPtr first = control.ChooseCamera();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->m_nGroup, 2);
  // Index 1 is group 2. The initial group counts as used like any other pick, so it gets no extra
  // turn later.
  EXPECT_EQ(control.m_GroupSets[1]->m_Usage, std::vector<int>({0, 1, 0}));
  EXPECT_TRUE(control.m_InitialGroup.IsEmpty());
  // With three groups the valid numbers are 1 to 3. 0 and 4 are the nearest values outside, and
  // each must leave no initial group set.
  for (int outOfRange : {0, 4, -1}) {
    CameraControl other;
    for (int group = 1; group <= 3; ++group) other.AddCamera(cameras.Info(group, 3));
    TuningControl t;
    *t.Get("CameraSelector.InitialCameraGroup", float(outOfRange)) = float(outOfRange);
    other.RegisterTuning(&t);
    EXPECT_TRUE(other.m_InitialGroup.IsEmpty()) << outOfRange;
  }
}

// Directions of reversible shots over many changes: runs stay within the tuned limits.
TEST(CameraChoice, ReversibleCamerasKeepTheConsecutiveLimits) {
  // The first four numbers are the tuning values and the last four the run lengths to be seen. A
  // minimum of 0 is expected as 1, because a run that exists has at least one shot.
  struct Case {
    float minF, maxF, minB, maxB;
    int expectMinF, expectMaxF, expectMinB, expectMaxB;
  } cases[] = {
      {0, 3, 0, 2, 1, 3, 1, 2},  // the defaults
      {2, 2, 1, 1, 2, 2, 1, 1},  // strict alternation of pairs
      {0, 1, 0, 1, 1, 1, 1, 1},  // strict alternation
      {3, 1, 0, 5, 3, 3, 1, 5},  // a maximum below the minimum becomes the minimum
  };
  for (const Case& c : cases) {
    crt_srand(99);
    Cameras cameras;
    CameraControl control;
    for (int k = 0; k < 3; ++k) control.AddCamera(cameras.Info(1, 3));
    for (int k = 0; k < 2; ++k) control.AddCamera(cameras.Info(2, 3));
    TuningControl tuning;
    *tuning.Get("CameraSelector.MinConsecutiveForwards", 0.0f) = c.minF;
    *tuning.Get("CameraSelector.MaxConsecutiveForwards", 0.0f) = c.maxF;
    *tuning.Get("CameraSelector.MinConsecutiveBackwards", 0.0f) = c.minB;
    *tuning.Get("CameraSelector.MaxConsecutiveBackwards", 0.0f) = c.maxB;
    control.RegisterTuning(&tuning);
    // Checks the corrected limit itself: in the last row the tuned maximum of 1 is raised to the
    // minimum of 3.
    EXPECT_EQ(control.m_nMaxForwards, c.expectMaxF);
    // A sign of 0 means that no run has begun, so the first shot starts one without storing an
    // empty run.
    int run = 0, runSign = 0;
    std::map<int, std::vector<int>> runs;
    for (int shot = 0; shot < 300; ++shot) {
      Camera* camera = NextShot(control);
      ASSERT_NE(camera, nullptr);
      // The direction of a shot is read from the sign of the animation speed, as backward plays
      // run at a negative speed.
      const int sign = camera->m_AnimationTimer.GetSpeed() > 0 ? 1 : -1;
      if (sign == runSign) {
        ++run;
      } else {
        // A run is stored only when the direction turns. The run still going after the last shot
        // is left out, since it may have been cut short and would then break the minimum.
        if (runSign) runs[runSign].push_back(run);
        runSign = sign;
        run = 1;
      }
    }
    // Both directions must have occurred: the minimum and maximum of an empty list would be read
    // past its end.
    ASSERT_FALSE(runs[1].empty());
    ASSERT_FALSE(runs[-1].empty());
    EXPECT_GE(*std::min_element(runs[1].begin(), runs[1].end()), c.expectMinF) << c.minF << "," << c.maxF;
    EXPECT_LE(*std::max_element(runs[1].begin(), runs[1].end()), c.expectMaxF) << c.minF << "," << c.maxF;
    EXPECT_GE(*std::min_element(runs[-1].begin(), runs[-1].end()), c.expectMinB) << c.minB << "," << c.maxB;
    EXPECT_LE(*std::max_element(runs[-1].begin(), runs[-1].end()), c.expectMaxB) << c.minB << "," << c.maxB;
  }
}

// Each block uses a control with one camera, so each shot must come back to that camera and its
// state can be compared between plays.
TEST(CameraShots, EachModeStartsItsAnimationFromTheStartOfTheRange) {
  Cameras cameras;
  // Forward and backward reversible plays, a looping plain camera and a continuous one.
  {
    CameraControl control;
    control.AddCamera(cameras.Info(1, 3, 8.0f));
    // The factor works on both sides: the 8 s duration becomes a 4 s cycle, and the animation
    // speed of 1 becomes 2, so the same part of the path is shown in half the time.
    control.m_fSpeedFactor = 2.0f;
    control.m_pCurrent = nullptr;
    Camera* c = NextShot(control);
    ASSERT_NE(c, nullptr);
    EXPECT_FLOAT_EQ(control.m_fCycleTime, 4.0f) << "duration over the speed factor";
    EXPECT_TRUE(c->m_bAnimationStarted);
    // A reversible shot plays its range once. The plain and continuous cameras below have -1 here,
    // for a loop without end.
    EXPECT_EQ(c->m_nLoopCount, 1);
    EXPECT_FLOAT_EQ(c->m_fStartTime, 1.0f);
    // Either direction is accepted for the first play; only the following play is tied to it.
    const bool forward = c->m_AnimationTimer.GetSpeed() > 0;
    // The clock counts from the range's start: 0 forwards, just before it backwards (the
    // position then wraps to the end of the range).
    EXPECT_NEAR(c->m_AnimationTimer.GetTime(), forward ? 0.0 : -0.0001, 1e-6);
    EXPECT_FLOAT_EQ(std::fabs(float(c->m_AnimationTimer.GetSpeed())), 2.0f);
    Camera* again = NextShot(control);
    EXPECT_EQ(again, c);
    EXPECT_NE(again->m_AnimationTimer.GetSpeed() > 0, forward) << "the next play of the camera turns round";
  }
  {
    CameraControl control;
    control.AddCamera(cameras.Info(1, 0));
    Camera* c = NextShot(control);
    EXPECT_EQ(c->m_nLoopCount, -1);
    EXPECT_NEAR(c->m_AnimationTimer.GetTime(), 0.0, 1e-6);
  }
  {
    crt_srand(4);
    CameraControl control;
    control.AddCamera(cameras.Info(1, 2));
    Camera* c = NextShot(control);
    EXPECT_EQ(c->m_nLoopCount, -1);
    const double offset = c->m_AnimationTimer.GetTime();
    EXPECT_GE(offset, 0.0);
    // The range runs from 1 s to 5 s, so it is 4 s long. An offset taken up to the end time could
    // reach 5 and would fail here.
    EXPECT_LT(offset, 4.0) << "a random place within the 4 s range, not past its start time";
    // Still running at the next shot: only the speed changes.
    control.m_fSpeedFactor = 3.0f;
    NextShot(control);
    // The testing-mode clock stands still between frames, so an untouched timer gives the very
    // same value. A restart at another random place would show as a difference.
    EXPECT_DOUBLE_EQ(c->m_AnimationTimer.GetTime(), offset);
    EXPECT_FLOAT_EQ(float(c->m_AnimationTimer.GetSpeed()), 3.0f);
  }
}

TEST(CameraShots, TheOutgoingCameraIsFrozen) {
  Cameras cameras;
  CameraControl control;
  control.AddCamera(cameras.Info(1, 0));
  control.AddCamera(cameras.Info(2, 0));
  Camera* first = NextShot(control);
  Camera* second = NextShot(control);
  ASSERT_NE(first, second);
  // At this rate 1 s of animation takes 10000 s, so the picture holds still while the speed stays
  // above zero.
  EXPECT_FLOAT_EQ(float(first->m_AnimationTimer.GetSpeed()), 0.0001f);
}

// The fade depends only on the shot time, the cycle time and the black time, so no camera is
// needed. At 1 s half of the 2 s black time has passed, and at 9 s half of it is left; both give
// 0.5. Past the end of the cycle the picture stays black.
TEST(CameraFade, EasesToBlackOverTheBlackTimeAtBothEnds) {
  CameraControl control;
  control.m_fBlackTime = 2.0f;
  control.m_fCycleTime = 10.0f;
  const struct {
    float t, fade;
  } cases[] = {{0, 0}, {1, 0.5f}, {2, 1}, {5, 1}, {8, 1}, {9, 0.5f}, {10, 0}, {11, 0}};
  for (const auto& c : cases) {
    control.m_ShotTimer.SetTime(c.t);
    EXPECT_NEAR(control.GetFadeFactor(), c.fade, 1e-5) << "t " << c.t;
  }
  control.m_fBlackTime = 0.0f;
  // Time 0 is where a fade would be fully black, so a factor of 1 here shows that no fade is
  // applied.
  control.m_ShotTimer.SetTime(0.0f);
  EXPECT_FLOAT_EQ(control.GetFadeFactor(), 1.0f) << "no black time, no fade";
}

// Group 10 is the cycle group. It is kept out of the random choice and appears when the countdown
// of changes reaches 0; then a new countdown starts.
TEST(CameraCycle, TheCycleGroupComesOnlyWhenTheCountdownEnds) {
  crt_srand(21);
  Cameras cameras;
  HollowmereCameraControl control;
  for (int group = 1; group <= 10; ++group) control.AddCamera(cameras.Info(group, 3));
  TuningControl tuning;
  control.RegisterTuning(&tuning);
  // The tree is empty at registration, so these are the defaults. Registration also adds the
  // missing keys to the tree, those of the base control included.
  EXPECT_EQ(control.m_nMinChangesTillCycled, 2);
  EXPECT_EQ(control.m_nMaxChangesTillCycled, 4);
  EXPECT_TRUE(tuning.HasValue("CameraSelector.MinChangesTillCycled"));
  EXPECT_TRUE(tuning.HasValue("CameraSelector.MaxConsecutiveForwards"));
  // -1 until the cycle group has been seen once, so the stretch before its first appearance is not
  // measured.
  int sinceCycle = -1, cycles = 0;
  for (int shot = 0; shot < 200; ++shot) {
    // Read before the choice, because ChooseCamera itself moves the countdown on.
    const int left = control.m_nChangesLeft;
    TCameraInfoPtr info = control.ChooseCamera();
    ASSERT_TRUE(info);
    if (info->m_nGroup == 10) {
      EXPECT_EQ(left, 0) << "shot " << shot << ": the cycle group only at the end of the countdown";
      if (sinceCycle >= 0) {
        EXPECT_GE(sinceCycle, 2);
        EXPECT_LE(sinceCycle, 4);
      }
      sinceCycle = 0;
      ++cycles;
    } else {
      EXPECT_NE(left, 0) << "shot " << shot;
      if (sinceCycle >= 0) ++sinceCycle;
    }
  }
  // The longest round is 4 other shots and the cycle shot, 5 in all, so 200 shots hold at least 40
  // rounds.
  EXPECT_GE(cycles, 200 / 5);
  // Re-registering does not add the group to the never-random list twice.
  control.RegisterTuning(&tuning);
  // The list holds indices counted from 0, so group 10 is entry 9.
  EXPECT_EQ(std::count(control.m_NeverRandom[1].begin(), control.m_NeverRandom[1].end(), 9), 1);
}

// Eight groups leave group 10 without a camera. With both limits at 1 the countdown has no random
// part and runs out again and again, and each time an ordinary camera must still be given.
TEST(CameraCycle, WithoutACycleGroupTheCountdownOnlyRestarts) {
  crt_srand(8);
  Cameras cameras;
  HollowmereCameraControl control;
  for (int group = 1; group <= 8; ++group) control.AddCamera(cameras.Info(group, 3));
  TuningControl tuning;
  *tuning.Get("CameraSelector.MinChangesTillCycled", 1.0f) = 1.0f;
  *tuning.Get("CameraSelector.MaxChangesTillCycled", 1.0f) = 1.0f;
  control.RegisterTuning(&tuning);
  EXPECT_EQ(control.m_nChangesLeft, 1);
  for (int shot = 0; shot < 40; ++shot) ASSERT_TRUE(control.ChooseCamera()) << shot;
  std::vector<int> usage = control.m_GroupSets[1]->m_Usage;
  // 40 shots over 8 groups are 5 for each. A countdown that ended with a wasted or doubled pick
  // would leave the counts uneven.
  EXPECT_EQ(*std::max_element(usage.begin(), usage.end()) - *std::min_element(usage.begin(), usage.end()), 0);
}

}  // namespace
