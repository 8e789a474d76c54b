// The flares' fade by the sun's visibility, their view-angle weakening and their tuning.
#include <gtest/gtest.h>

#include "Graphics/CDeviceStateCache.h"
#include "LensFlaresSystem.h"
#include "Utils/CTimer.h"
#include "Utils/TuningControl.h"

namespace {

// A clock that moves only when a test changes t, so fade levels can be worked out exactly. The
// system under test gets a pointer to it and must not outlive it.
class SetClock : public CTimer {
 public:
  double GetTime() override { return t; }
  double t = 0.0;
};

class LensFlaresFade : public ::testing::Test {
 protected:
  // The hide time is 2 s and the show time 1 s. They differ so that a fade using the wrong one
  // gives a wrong level.
  LensFlaresFade() : flares(nullptr, Identity(), {}, &clock) { flares.SetFadeTimes(2.0f, 1.0f); }
  static D3DXMATRIX Identity() {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
  }
  // Advances the clock and steps the fade.
  float Step(double dt, bool visible) {
    // The clock moves first, so dt is the time that has passed when this step is taken.
    clock.t += dt;
    return flares.StepFade(visible);
  }
  // Declared before the flares: members are built in this order and destroyed in reverse, so the
  // clock exists as long as its user.
  SetClock clock;
  LensFlaresSystem flares;
};

TEST_F(LensFlaresFade, ASunSeenAtFirstShowsAtOnceAndFadesOutWhenCovered) {
  EXPECT_FLOAT_EQ(Step(0, true), 1.0f) << "no fade-in when seen from the first frame";
  EXPECT_FALSE(flares.m_bShowing);
  EXPECT_FLOAT_EQ(Step(0.1, true), 1.0f);
  // Covered: the frame of the change keeps the level, then it falls over the hide time (2 s).
  EXPECT_FLOAT_EQ(Step(0.1, false), 1.0f);
  EXPECT_TRUE(flares.m_bHiding);
  // 0.5 s of the 2 s hide time leaves 1 - 0.25 = 0.75. The next step stands at 1.5 s, which leaves
  // 0.25.
  EXPECT_NEAR(Step(0.5, false), 0.75f, 1e-5);
  EXPECT_NEAR(Step(1.0, false), 0.25f, 1e-5);
  // 2.5 s is past the hide time: the level stops at 0 and the fade is marked as finished.
  EXPECT_FLOAT_EQ(Step(1.0, false), 0.0f);
  EXPECT_FALSE(flares.m_bHiding);
  EXPECT_FLOAT_EQ(Step(5.0, false), 0.0f) << "stays hidden";
}

TEST_F(LensFlaresFade, ASunHiddenAtFirstStartsAtZeroAndFadesInOverTheShowTime) {
  EXPECT_FLOAT_EQ(Step(0, false), 0.0f);
  EXPECT_FLOAT_EQ(Step(0.3, false), 0.0f);
  // The time before this step does not count towards the fade; it starts from the frame in which
  // the sun appears.
  EXPECT_FLOAT_EQ(Step(0.3, true), 0.0f) << "the fade-in starts";
  EXPECT_TRUE(flares.m_bShowing);
  EXPECT_NEAR(Step(0.25, true), 0.25f, 1e-5);
  EXPECT_NEAR(Step(0.5, true), 0.75f, 1e-5);
  // 1.25 s is past the 1 s show time, so the level is held at 1.
  EXPECT_FLOAT_EQ(Step(0.5, true), 1.0f);
  EXPECT_FALSE(flares.m_bShowing);
}

TEST_F(LensFlaresFade, AReversalGoesOnFromTheLevelReached) {
  Step(0, false);
  Step(0.1, true);
  EXPECT_NEAR(Step(0.5, true), 0.5f, 1e-5) << "half-way in (show time 1 s)";
  // Hidden half-way: the fade-out starts from 0.5 (hide time 2 s, so 1 s of it is left).
  EXPECT_NEAR(Step(0.0, false), 0.5f, 1e-5);
  EXPECT_TRUE(flares.m_bHiding);
  // The timer is set to the point where a full fade-out would have the same level: (1 - 0.5) * 2 s
  // = 1 s. Starting it at 0 would make the flares jump to full strength.
  EXPECT_NEAR(flares.m_FadeTimer.GetTime(), 1.0, 1e-5);
  EXPECT_NEAR(Step(0.5, false), 0.25f, 1e-5);
  // Seen again at 0.25: the fade-in goes on from there.
  EXPECT_NEAR(Step(0.0, true), 0.25f, 1e-5);
  EXPECT_TRUE(flares.m_bShowing);
  // The fade-in resumed at 0.25, and 0.25 s of the 1 s show time adds another 0.25.
  EXPECT_NEAR(Step(0.25, true), 0.5f, 1e-5);
}

// A sun behind the eye projects through a negative w to a mirrored point: no flare goes there,
// not even while the flares fade out.
TEST_F(LensFlaresFade, ASunBehindTheEyeDrawsNoFlare) {
  // The fixture's system has no flares, so this one is made with a single flare to watch.
  LensFlaresSystem system(nullptr, Identity(), {"Sun_halo01.dds"}, &clock);
  system.SetFadeTimes(2.0f, 1.0f);
  ASSERT_EQ(system.m_Flares.size(), 1u);
  system.StepFade(true);  // seen at first: fully shown
  D3DXMATRIX view, projection;
  D3DXMatrixIdentity(&view);
  D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.0f, 1.0f, 100.0f);
  GetDeviceStateCache()->SetTransform(D3DTS_VIEW, &view);
  GetDeviceStateCache()->SetTransform(D3DTS_PROJECTION, &projection);
  // With this projection w equals the depth in view space. -10 lies behind the eye, and 0 lies in
  // its plane, where the division by w is not possible.
  for (float w : {-10.0f, 0.0f}) {
    SCOPED_TRACE(w);
    D3DXMatrixTranslation(&system.m_SunMatrix, 3, 2, w);
    BillBoard& bb = *system.m_Flares[0]->m_pBillBoard;
    // Marker values that a placed flare would overwrite, so finding them unchanged shows that
    // Render left the billboard alone.
    bb.m_Placement._41 = bb.m_Placement._42 = 12345.0f;
    bb.m_Alpha = 7;
    clock.t += 0.1;
    system.Render(nullptr);
    EXPECT_EQ(bb.m_Placement._41, 12345.0f) << "no flare placed";
    EXPECT_EQ(bb.m_Alpha, 7);
    EXPECT_TRUE(system.m_bHiding) << "it fades as hidden meanwhile";
  }
}

TEST(LensFlaresAngle, TheFlaresWeakenAsTheViewTurnsToTheSun) {
  SetClock clock;
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  LensFlaresSystem flares(nullptr, m, {}, &clock);
  // The limits are given in degrees, while ViewAngleFactor takes radians. Between them the factor
  // rises evenly: at 6 degrees it is (6 - 2) / (10 - 2) = 0.5.
  flares.SetHideAngles(2.0f, 10.0f);
  const float deg = 0.017453292f;
  EXPECT_FLOAT_EQ(flares.ViewAngleFactor(0.0f), 0.0f);
  EXPECT_FLOAT_EQ(flares.ViewAngleFactor(2 * deg), 0.0f);
  EXPECT_NEAR(flares.ViewAngleFactor(6 * deg), 0.5f, 1e-5);
  EXPECT_FLOAT_EQ(flares.ViewAngleFactor(30 * deg), 1.0f);
  // Equal angles: a switch at the angle instead of a division by zero.
  flares.SetHideAngles(5.0f, 5.0f);
  EXPECT_FLOAT_EQ(flares.ViewAngleFactor(4 * deg), 0.0f);
  EXPECT_FLOAT_EQ(flares.ViewAngleFactor(6 * deg), 1.0f);
}

TEST(LensFlaresTuning, DefaultsOnlyForMissingKeysAndEveryLinkApplies) {
  SetClock clock;
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  LensFlaresSystem flares(nullptr, m, {"Sun_halo01.dds", "Other.dds"}, &clock);
  TuningControl tuning;
  *tuning.Get("LensFlares.Flare00.Size", 8000.0f) = 8000.0f;
  *tuning.Get("LensFlares.HideTime", 0.5f) = 0.5f;
  // A 768-line back buffer: scale 0.53333336.
  flares.BindTuning(0.53333336f, "LensFlares.", &tuning);
  // The value already in the tree is kept, while the missing show time gets its default.
  EXPECT_FLOAT_EQ(flares.m_fHideTime, 0.5f);
  EXPECT_FLOAT_EQ(flares.m_fShowTime, 1.0f);
  EXPECT_NEAR(flares.m_fHideAngleMin, 0.5f * 0.017453292f, 1e-7);
  EXPECT_NEAR(flares.m_fHideAngleMax, 7.0f * 0.017453292f, 1e-7);
  ASSERT_EQ(flares.m_Flares.size(), 2u);
  // 8000 * 0.53333336 is about 4266.67, and the fraction is dropped, not rounded.
  EXPECT_EQ(flares.m_Flares[0]->m_nSize, 4266) << "whole pixels after scaling";
  EXPECT_EQ(flares.m_Flares[0]->m_pBillBoard->m_uSize, 4266u);
  EXPECT_EQ(flares.m_Flares[1]->m_nSize, 106);
  // The default position depends on the flare's index, which spreads untuned flares along the
  // line.
  EXPECT_FLOAT_EQ(flares.m_Flares[0]->m_fPosition, 0.1f);
  EXPECT_FLOAT_EQ(flares.m_Flares[1]->m_fPosition, 0.2f);
  EXPECT_FLOAT_EQ(flares.m_Flares[1]->m_fAlpha, 1.0f);
  EXPECT_TRUE(tuning.HasValue("LensFlares.ShowDebugInfo"));
  EXPECT_FALSE(flares.m_bShowDebugInfo);
  const struct {
    const char* key;
    float value;
  } changes[] = {{"LensFlares.ShowTime", 3.0f},          {"LensFlares.HideAngleMax", 20.0f},
                 {"LensFlares.Flare01.Position", 0.5f},  {"LensFlares.Flare01.Alpha", 0.25f},
                 {"LensFlares.Flare00.Size", 100.0f},    {"LensFlares.ShowDebugInfo", 1.0f}};
  // Binding has created these keys, so each can be set by name. The checks below then read the
  // system's fields with no further call in between.
  for (const auto& c : changes) ASSERT_TRUE(tuning.SetValue(c.key, 0, c.value)) << c.key;
  EXPECT_FLOAT_EQ(flares.m_fShowTime, 3.0f);
  // A later change goes through the same conversion from degrees to radians as the first value.
  EXPECT_NEAR(flares.m_fHideAngleMax, 20.0f * 0.017453292f, 1e-6);
  EXPECT_FLOAT_EQ(flares.m_Flares[1]->m_fPosition, 0.5f);
  EXPECT_FLOAT_EQ(flares.m_Flares[1]->m_fAlpha, 0.25f);
  // The scale given at binding still applies: 100 * 0.53333336 is about 53.3, cut to 53.
  EXPECT_EQ(flares.m_Flares[0]->m_nSize, 53);
  EXPECT_TRUE(flares.m_bShowDebugInfo);
}

}  // namespace
