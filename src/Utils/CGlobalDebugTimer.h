// The testing mode's clock: a fixed step per tick, whatever the real speed.
#pragma once

#include "Utils/CTimer.h"

class CGlobalDebugTimer : public CTimer {
 public:
  void SetSpeed(float step) override;  // the step per tick
  void Update() override;
  double GetTime() override;
  void SetTime(float seconds) override;
  double GetElapsedTime() override;

 private:
  double m_dStep = 0.01f;
  double m_dTime = 0.0;
};
