// A timer of its own speed over the global clock; it stands still while the clock is paused.
#pragma once

#include "Utils/CTimer.h"

class CLocalTimer : public CTimer {
 public:
  explicit CLocalTimer(CTimer* pGlobal = GetGlobalTimer());
  void SetSpeed(float speed) override;
  double GetSpeed() override;
  double GetTime() override;  // reading advances it
  void SetTime(float seconds) override;
  double GetElapsedTime() override;
  double GetAverageElapsedTime() override;

 private:
  float m_fSpeed = 1.0f;
  double m_dTime = 0.0;
  double m_dLastGlobalTime;
  CTimer* m_pGlobal;
};
