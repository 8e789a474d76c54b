// A local timer over any source timer; a new speed also applies to the time since the last read.
#pragma once

#include "Utils/CTimer.h"

class CAdjustableLocalTimer : public CTimer {
 public:
  explicit CAdjustableLocalTimer(CTimer* pSource = GetGlobalTimer());
  void SetSpeed(float speed) override;
  double GetSpeed() override;
  double GetTime() override;
  void SetTime(float seconds) override;
  double GetElapsedTime() override;

 private:
  float m_fSpeed = 1.0f;
  double m_dTime = 0.0;
  double m_dLastSourceTime;
  CTimer* m_pSource;
};
