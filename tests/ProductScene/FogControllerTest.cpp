// The fog's colour and density by heading and pitch, from the tuning tree.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "FogController.h"
#include "Scene/Camera.h"
#include "Utils/TuningControl.h"

namespace {

const float kDeg = 0.017453292f;

struct Rgb {
  float r, g, b;
};

// The tuning file's points (R, G, B), densities made distinct so that blends show in them.
const Rgb kShipped[8] = {{0.9362745285f, 0.6168937683f, 0.1009707451f}, {0.6235294342f, 0.4823529720f, 0.4039216042f},
                         {0.3333333433f, 0.3803921938f, 0.4705882668f}, {0.3333333433f, 0.3803921938f, 0.4705882668f},
                         {0.3333333433f, 0.3803921938f, 0.4705882072f}, {0.3333333433f, 0.3803921938f, 0.4705882668f},
                         {0.6225489974f, 0.4823497832f, 0.4058775008f}, {0.9372549653f, 0.6156862974f, 0.1019607931f}};

class FogControllerTest : public ::testing::Test {
 protected:
  void Set(const std::string& key, float v) { *tuning.Get("Fog.Controller." + key, v) = v; }
  void Configure(float startAngle) {
    Set("StartAngle", startAngle);
    for (int i = 0; i < 8; ++i) {
      const std::string p = "Points." + std::to_string(i * 45) + ".";
      Set(p + "R", kShipped[i].r);
      Set(p + "G", kShipped[i].g);
      Set(p + "B", kShipped[i].b);
      Set(p + "Density", 0.001f * float(i + 1));
    }
    Set("HorizHiAngle.Color.R", 0.47f);
    Set("HorizHiAngle.Color.G", 0.21f);
    Set("HorizHiAngle.Color.B", 0.28f);
    Set("HorizHiAngle.MaxAngle", 132);
    Set("HorizHiAngle.MinAngle", 130);
    Set("HorizHiAngle.Density", 0.5f);
    Set("HorizLowAngle.Color.R", 0);
    Set("HorizLowAngle.Color.G", 0.21f);
    Set("HorizLowAngle.Color.B", 1.28f);
    Set("HorizLowAngle.MaxAngle", 200);
    Set("HorizLowAngle.MinAngle", 200);
    Set("HorizLowAngle.Density", 0.25f);
    fog.RegisterTuning(&tuning, "Fog.Controller");
  }
  // The blend of points a and b at t (colour and density).
  void ExpectBlend(int a, int b, float t, const char* what) {
    EXPECT_NEAR(fog.m_Color.r, (1 - t) * kShipped[a].r + t * kShipped[b].r, 1e-5) << what;
    EXPECT_NEAR(fog.m_Color.g, (1 - t) * kShipped[a].g + t * kShipped[b].g, 1e-5) << what;
    EXPECT_NEAR(fog.m_Color.b, (1 - t) * kShipped[a].b + t * kShipped[b].b, 1e-5) << what;
    EXPECT_NEAR(fog.m_fDensity, 0.001f * ((1 - t) * float(a + 1) + t * float(b + 1)), 1e-6) << what;
    EXPECT_FLOAT_EQ(fog.m_Color.a, 1.0f) << what;
  }
  TuningControl tuning;
  FogController fog;
};

TEST_F(FogControllerTest, TheHeadingBlendsTheTwoPointsAroundIt) {
  Configure(0.0f);
  const struct {
    float heading;
    int a, b;
    float t;
  } cases[] = {
      {22.5f, 0, 1, 0.5f},                    // the mean of points 0 and 45
      {0.0f, 0, 1, 0.0f},
      {90.0f, 1, 2, 1.0f},                    // the first segment that holds the heading wins
      {100.0f, 2, 3, 10.0f / 45},
      {359.9f, 7, 0, (359.9f - 315) / 45},    // from the last point back to the first
  };
  for (const auto& c : cases) {
    fog.Update(c.heading * kDeg, 0.0f);
    ExpectBlend(c.a, c.b, c.t, std::to_string(c.heading).c_str());
  }
}

TEST_F(FogControllerTest, TheStartAngleTurnsThePointsAsAWhole) {
  Configure(150.0f);
  EXPECT_NEAR(fog.m_Points[0].m_fAngle, 150 * kDeg, 1e-5);
  EXPECT_NEAR(fog.m_Points[5].m_fAngle, 15 * kDeg, 1e-5);
  EXPECT_NEAR(fog.m_Points[7].m_fAngle, 105 * kDeg, 1e-5);
  const struct {
    float heading;
    int a, b;
    float t;
  } cases[] = {
      {0.0f, 4, 5, 30.0f / 45},     // point 180 at 330 degrees to point 225 at 15: across 0
      {10.0f, 4, 5, 40.0f / 45},
      {120.0f, 7, 0, 15.0f / 45},   // point 315 at 105 degrees back to point 0 at 150
      {160.0f, 0, 1, 10.0f / 45},
  };
  for (const auto& c : cases) {
    fog.Update(c.heading * kDeg, 0.0f);
    ExpectBlend(c.a, c.b, c.t, std::to_string(c.heading).c_str());
  }
}

TEST_F(FogControllerTest, ThePitchFadesTowardsTheHighAndLowColours) {
  Configure(0.0f);
  // The shipped angles (130 and 200 degrees) are never reached: no blend at any pitch.
  for (float pitch : {-89.0f, 0.0f, 89.0f}) {
    fog.Update(0.0f, pitch * kDeg);
    ExpectBlend(0, 1, 0.0f, "shipped angles");
  }
  Set("HorizHiAngle.MinAngle", 10);
  Set("HorizHiAngle.MaxAngle", 50);
  Set("HorizLowAngle.MinAngle", 30);
  Set("HorizLowAngle.MaxAngle", 30);
  fog.RegisterTuning(&tuning, "Fog.Controller");
  const struct {
    float pitch, t;
    bool high;
  } cases[] = {
      {-30, 0.5f, true},   // half-way between 10 and 50 degrees upwards
      {-50, 1.0f, true},
      {-80, 1.0f, true},   // at most the high colour
      {-10, 0.0f, true},   // the minimum itself does not blend
      {29, 0.0f, false},
      {31, 1.0f, false},   // equal angles: the whole blend once past the minimum
  };
  const Rgb horizon = kShipped[0];
  for (const auto& c : cases) {
    fog.Update(0.0f, c.pitch * kDeg);
    const Rgb target = c.high ? Rgb{0.47f, 0.21f, 0.28f} : Rgb{0, 0.21f, 1.28f};
    const float density = c.high ? 0.5f : 0.25f;
    EXPECT_NEAR(fog.m_Color.r, (1 - c.t) * horizon.r + c.t * target.r, 1e-5) << c.pitch;
    EXPECT_NEAR(fog.m_Color.b, (1 - c.t) * horizon.b + c.t * target.b, 1e-5) << c.pitch;
    EXPECT_NEAR(fog.m_fDensity, (1 - c.t) * 0.001f + c.t * density, 1e-6) << c.pitch;
  }
}

TEST_F(FogControllerTest, ATuningChangeAppliesAtOnce) {
  Configure(0.0f);
  ASSERT_TRUE(tuning.SetValue("Fog.Controller.Points.45.R", 0, 0.2f));
  EXPECT_FLOAT_EQ(fog.m_Points[1].m_Color.r, 0.2f);
  ASSERT_TRUE(tuning.SetValue("Fog.Controller.HorizHiAngle.Density", 0, 0.75f));
  EXPECT_FLOAT_EQ(fog.m_fHighDensity, 0.75f);
  ASSERT_TRUE(tuning.SetValue("Fog.Controller.StartAngle", 0, 90.0f));
  EXPECT_NEAR(fog.m_Points[0].m_fAngle, 90 * kDeg, 1e-5);
  EXPECT_NEAR(fog.m_Points[7].m_fAngle, 45 * kDeg, 1e-5);
}

TEST(FogControllerCamera, TheAnglesComeFromTheViewDirection) {
  FogController fog;
  float heading = -1, pitch = -1;
  fog.GetCameraAngles(&heading, &pitch);
  EXPECT_EQ(heading, 0.0f) << "no camera";
  CSimpleCamera camera("view");
  fog.m_pCamera = &camera;
  const struct {
    D3DXVECTOR3 direction;
    float heading, pitch;
  } cases[] = {
      {{1, 0, 0}, 0, 0},
      {{0, 1, 0}, 270, 0},    // the heading turns against the direction's angle
      {{0, -1, 0}, 90, 0},
      {{-1, 0, 0}, 180, 0},
      {{0.70710678f, 0, -0.70710678f}, 0, 45},  // looking down is a positive pitch
  };
  for (const auto& c : cases) {
    D3DXMatrixIdentity(&camera.m_OwnView);
    camera.m_OwnView._13 = c.direction.x;
    camera.m_OwnView._23 = c.direction.y;
    camera.m_OwnView._33 = c.direction.z;
    fog.GetCameraAngles(&heading, &pitch);
    EXPECT_NEAR(heading, FogController::Wrap(c.heading * kDeg), 1e-4) << c.heading;
    EXPECT_NEAR(pitch, c.pitch * kDeg, 1e-4) << c.heading;
  }
}

}  // namespace
