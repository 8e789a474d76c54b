/*
 * Samples gradient noise once per enabled axis, with that axis's clock plus its phase as one
 * argument and the scaled position as the other two, then scales each component and multiplies all
 * three by a fading factor.
 */
#include "Scene/CNoiseCoord.h"

#include "Scene/PerlinNoise.h"

CNoiseCoord::CNoiseCoord() = default;

D3DXVECTOR3 CNoiseCoord::GetValue() {
  // Only X is tested: the three phases are latched together on the first call.
  if (m_Phase[0] == FLT_MIN)
    for (int i = 0; i < 3; ++i) m_Phase[i] = m_PhaseSeed[i];
  const float tX = static_cast<float>(m_XClock.GetTime());
  const float tY = static_cast<float>(m_YClock.GetTime());
  const float tZ = static_cast<float>(m_ZClock.GetTime());
  const float px = m_Position[0] * m_PositionScale[0];
  const float py = m_Position[1] * m_PositionScale[1];
  const float pz = m_Position[2] * m_PositionScale[2];
  float c[3] = {0, 0, 0};
  if (m_bEnabled[0]) c[0] = PerlinNoise(py, pz, tX + m_Phase[0]);
  if (m_bEnabled[1]) c[1] = PerlinNoise(px, tY + m_Phase[1], pz);
  if (m_bEnabled[2]) c[2] = PerlinNoise(tZ + m_Phase[2], px, py);
  if (!m_bSigned)
    for (float& v : c) v = (v + 1.0f) * 0.5f;
  for (int i = 0; i < 3; ++i) {
    if (!m_bEnabled[i]) continue;
    // Range mode makes the amplitude the upper end: minimum 2 and amplitude 6 take 0.25 to 4 *
    // 0.25 + 2 = 3.
    if (m_bRangeMode)
      c[i] = (m_Amplitude[i] - m_RangeMin[i]) * c[i] + m_RangeMin[i];
    else
      c[i] *= m_Amplitude[i];
  }
  if (m_bFading) {
    const double t = m_FadeClock.GetTime();
    if (t < 1.0) {
      m_fFactor = static_cast<float>(m_fFadeStart + (static_cast<double>(m_fFadeEnd) - m_fFadeStart) * t);
    } else {
      // The end value is latched, so later calls no longer read the fade clock.
      m_bFading = false;
      m_fFactor = m_fFadeEnd;
    }
  }
  return D3DXVECTOR3(c[0] * m_fFactor, c[1] * m_fFactor, c[2] * m_fFactor);
}
