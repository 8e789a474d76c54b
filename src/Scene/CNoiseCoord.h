// Three smooth random components, each sampled from gradient noise along its own time line.
#pragma once

#include <cfloat>

#include "D3DX9/D3DX9Math.h"
#include "Utils/CLocalTimer.h"

class CNoiseCoord {
 public:
  CNoiseCoord();

  // The current disturbance; it changes because the clocks run, nothing is advanced here.
  D3DXVECTOR3 GetValue();

  // Users write these directly; the clocks' speeds are the axes' frequencies.
  CLocalTimer m_XClock, m_YClock, m_ZClock;
  float m_Phase[3] = {FLT_MIN, FLT_MIN, FLT_MIN};  // FLT_MIN: not taken from the seed yet
  float m_Position[3] = {0, 0, 0};
  float m_PositionScale[3] = {0, 0, 0};
  float m_PhaseSeed[3] = {0, 0, 0};
  float m_Amplitude[3] = {0, 0, 0};
  float m_RangeMin[3] = {0, 0, 0};
  bool m_bSigned = true;
  bool m_bRangeMode = false;
  bool m_bEnabled[3] = {false, false, false};
  float m_fFactor = 1.0f;
  bool m_bFading = false;
  CLocalTimer m_FadeClock;
  float m_fFadeStart = 0.0f, m_fFadeEnd = 0.0f;
};
