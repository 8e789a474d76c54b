// A clock over the multimedia timer's millisecond count.
#pragma once

#include <cstdint>

#include "Utils/CTimer.h"

class CMultimediaTimer : public CTimer {
 public:
  CMultimediaTimer();
  void SetSpeed(float speed) override;
  double GetTime() override;
  void SetTime(float seconds) override;

 private:
  DWORD m_dwBaseTime;
  UINT m_uPeriod;
  float m_fOffset = 0.0f;
  float m_fSpeed = 1.0f;
  // The count wraps every 49.7 days; differences are summed in 64 bits so the clock never turns
  // negative or wraps while the program runs for weeks.
  DWORD m_dwLastRead;
  uint64_t m_qwElapsed = 0;
};
