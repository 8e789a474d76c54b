/*
 * Checks the noise function first and then the generator that samples it. The function is tested
 * for zeros at integer points, a period of 256, a reference value and its spread. The generator
 * tests freeze the clocks, set them by hand and compare each axis with a direct call of
 * PerlinNoise, so they rely on the function tests above them.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "Scene/CNoiseCoord.h"
#include "Scene/PerlinNoise.h"

namespace {

TEST(PerlinNoise, ZeroOnTheLatticeAndPeriodic) {
  const float lattice[][3] = {{0, 0, 0}, {1, 2, 3}, {-1, -7, 255}, {256, -256, 12}, {-300, 5, -1}};
  for (const auto& p : lattice) EXPECT_EQ(PerlinNoise(p[0], p[1], p[2]), 0.0f) << p[0] << " " << p[1] << " " << p[2];
  // Period 256 per axis, and the cell below a negative coordinate.
  EXPECT_FLOAT_EQ(PerlinNoise(-0.5f, 2.25f, 7.75f), PerlinNoise(255.5f, 2.25f, 7.75f));
  // -3.25 + 256 = 252.75, and quarters are exact in float, so both calls see the same fraction
  // within the cell.
  EXPECT_FLOAT_EQ(PerlinNoise(1.5f, -3.25f, 0.75f), PerlinNoise(1.5f, 252.75f, 0.75f));
  EXPECT_NEAR(PerlinNoise(0.3f, 0.6f, -10.1f), PerlinNoise(0.3f, 0.6f, 245.9f), 1e-5f);  // fractions differ in float
  // Guards against mirroring or truncating toward zero, which would put -0.5 in the wrong cell.
  EXPECT_NE(PerlinNoise(-0.5f, 2.25f, 7.75f), PerlinNoise(0.5f, 2.25f, 7.75f));
  EXPECT_EQ(PerlinNoise(NAN, 0.5f, 0.5f), 0.0f);
}

TEST(PerlinNoise, ReferenceValuesAndRange) {
  // The published reference of the improved noise gives 0.136919958784 at (3.14, 42, 7).
  EXPECT_NEAR(PerlinNoise(3.14f, 42.0f, 7.0f), 0.13691996f, 2e-5f);
  float lo = 0, hi = 0;
  for (int i = 0; i < 4000; ++i) {
    // The unequal steps make the samples cross cells at changing fractions. x runs to about 548,
    // past two periods, and y starts at -20, so wrapping and negative cells are covered too.
    const float v = PerlinNoise(i * 0.137f, i * 0.071f - 20.0f, i * 0.0113f);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_GE(lo, -1.05f);
  EXPECT_LE(hi, 1.05f);
  EXPECT_LT(lo, -0.3f) << "the noise spreads over its range";
  EXPECT_GT(hi, 0.3f);
}

// A generator whose clocks stand still at the given times.
void Freeze(CNoiseCoord* c, float t) {
  // The speed stays zero afterwards, so a test can move one clock with SetTime and it holds there
  // as well.
  for (CLocalTimer* clock : {&c->m_XClock, &c->m_YClock, &c->m_ZClock, &c->m_FadeClock}) {
    clock->SetSpeed(0.0f);
    clock->SetTime(t);
  }
}

TEST(NoiseCoord, DisabledAxesSignedAndUnsigned) {
  CNoiseCoord c;
  Freeze(&c, 0.3f);
  D3DXVECTOR3 v = c.GetValue();
  EXPECT_EQ(v, D3DXVECTOR3(0, 0, 0));
  c.m_bSigned = false;
  c.m_fFactor = 2.0f;
  v = c.GetValue();
  // Unsigned mode maps noise 0 to (0 + 1) * 0.5 = 0.5, and the factor 2 then makes it 1.
  EXPECT_EQ(v, D3DXVECTOR3(1, 1, 1));
}

TEST(NoiseCoord, EachAxisSamplesItsOwnTimeLine) {
  CNoiseCoord c;
  Freeze(&c, 0.0f);
  for (bool& e : c.m_bEnabled) e = true;
  for (float& a : c.m_Amplitude) a = 3.0f;
  EXPECT_EQ(c.GetValue(), D3DXVECTOR3(0, 0, 0)) << "zero phases, times and positions sit on the lattice";
  c.m_XClock.SetTime(0.25f);
  c.m_YClock.SetTime(0.5f);
  c.m_ZClock.SetTime(0.75f);
  c.m_Position[0] = 10.0f;
  c.m_Position[1] = 20.0f;
  c.m_Position[2] = 30.0f;
  for (float& s : c.m_PositionScale) s = 0.1f;
  const D3DXVECTOR3 v = c.GetValue();
  // The scaled positions are 1, 2 and 3. Each axis takes the positions of the other two and puts
  // its own clock in the remaining argument: third for x, second for y, first for z.
  EXPECT_FLOAT_EQ(v.x, 3.0f * PerlinNoise(2.0f, 3.0f, 0.25f));
  EXPECT_FLOAT_EQ(v.y, 3.0f * PerlinNoise(1.0f, 0.5f, 3.0f));
  EXPECT_FLOAT_EQ(v.z, 3.0f * PerlinNoise(0.75f, 1.0f, 2.0f));
}

TEST(NoiseCoord, PhaseIsLatchedOnceAndRangeModeMaps) {
  CNoiseCoord c;
  Freeze(&c, 0.0f);
  c.m_bEnabled[1] = true;
  c.m_Amplitude[1] = 1.0f;
  for (float& s : c.m_PhaseSeed) s = 0.4f;
  const float first = c.GetValue().y;
  // The clock stands at 0, so the seed 0.4 alone gives the sampling point.
  EXPECT_FLOAT_EQ(first, PerlinNoise(0, 0.4f, 0));
  for (float& s : c.m_PhaseSeed) s = 0.9f;
  EXPECT_FLOAT_EQ(c.GetValue().y, first) << "a later seed does not move the phase";
  c.m_bRangeMode = true;
  c.m_bSigned = false;
  c.m_RangeMin[1] = 10.0f;
  c.m_Amplitude[1] = 20.0f;
  // With minimum 10 and amplitude 20 the result runs from 10 to 20; noise 0 would give 15.
  EXPECT_FLOAT_EQ(c.GetValue().y, 10.0f * (first + 1.0f) * 0.5f + 10.0f);
  EXPECT_FLOAT_EQ(c.GetValue().x, 0.5f) << "a disabled axis is mapped to [0, 1] but not ranged";
}

TEST(NoiseCoord, FadeRunsOverOneSecondThenStops) {
  CNoiseCoord c;
  Freeze(&c, 0.0f);
  c.m_bSigned = false;  // components 0.5
  c.m_bFading = true;
  c.m_fFadeStart = 1.0f;
  c.m_fFadeEnd = 3.0f;
  c.m_FadeClock.SetTime(0.25f);
  // A quarter of the way from 1 to 3 the factor is 1 + 2 * 0.25 = 1.5.
  EXPECT_FLOAT_EQ(c.GetValue().x, 0.5f * 1.5f);
  c.m_FadeClock.SetTime(1.0f);
  EXPECT_FLOAT_EQ(c.GetValue().x, 0.5f * 3.0f);
  EXPECT_FALSE(c.m_bFading);
  // Were the fade still running, time 0 would bring the factor back to 1 and the result to 0.5.
  c.m_FadeClock.SetTime(0.0f);
  EXPECT_FLOAT_EQ(c.GetValue().x, 1.5f) << "a finished fade keeps its end factor";
}

}  // namespace
