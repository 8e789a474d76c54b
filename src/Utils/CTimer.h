// The clock interface, the process-wide clock and the hardware reads behind it.
#pragma once

#include "Windows/Windows.h"

class CTimer {
 public:
  virtual void SetSpeed(float speed);
  virtual double GetSpeed();
  virtual void Update();  // once per frame
  virtual double GetTime() = 0;
  virtual void SetTime(float seconds);
  virtual double GetElapsedTime();
  virtual double GetAverageElapsedTime();
  virtual void SetElapsedTime(float seconds);
  virtual void Pause();
  virtual void Resume();
  // Timers are deleted through this base (the application frees the global clock through it).
  virtual ~CTimer();
};

// 1 selects the testing-mode debug clock; set it before the first GetGlobalTimer.
extern int g_nUseDebugTimer;

// The process-wide clock, created on first use.
CTimer* GetGlobalTimer();
// Frees the process-wide clock; a later GetGlobalTimer builds a new one rather than handing
// out the freed object.
void DestroyGlobalTimer();

// The local time; with the debug clock, 2022-08-01 01:35:25.000 plus the global time.
void GetCurrentLocalTime(SYSTEMTIME* pTime);

namespace TimerSource {
// Hardware reads. With the debug clock they count the global time in whole milliseconds,
// rounded to the nearest one (the single-precision step would otherwise lose a tick).
DWORD ReadMultimedia();
LONGLONG ReadPerformanceCounter();
bool PerformanceFrequency(LONGLONG* pFrequency);
}  // namespace TimerSource
