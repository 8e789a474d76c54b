// A clock over the performance counter.
#pragma once

#include "Utils/CTimer.h"

// SetSpeed is inherited and does nothing, and GetSpeed gives 0: this clock runs at the counter's
// rate.
class CQueryPerformanceTimer : public CTimer {
 public:
  CQueryPerformanceTimer();
  double GetTime() override;
  void SetTime(float seconds) override;

 private:
  LONGLONG m_llBaseCount;
  LONGLONG m_llFrequency = 0;
  double m_dReciprocal = 0.0;
  float m_fOffset = 0.0f;
};
