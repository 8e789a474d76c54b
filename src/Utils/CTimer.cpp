/*
 * Creates and frees the process-wide clock and supplies the time reads that other clocks build on.
 * With g_nUseDebugTimer at 1 those reads and the local time are derived from the global clock, so
 * they follow its time instead of the machine's.
 */
#include "Utils/CTimer.h"

#include <cmath>

#include "Utils/CGlobalDebugTimer.h"
#include "Utils/CGlobalRealTimer.h"
#include "Utils/CMultimediaTimer.h"
#include "Utils/CQueryPerformanceTimer.h"

// Defaults for clocks without the feature: setters do nothing and getters give 0, so a concrete
// clock must supply only GetTime.
void CTimer::SetSpeed(float) {}
double CTimer::GetSpeed() { return 0.0; }
void CTimer::Update() {}
void CTimer::SetTime(float) {}
double CTimer::GetElapsedTime() { return 0.0; }
double CTimer::GetAverageElapsedTime() { return 0.0; }
void CTimer::SetElapsedTime(float) {}
void CTimer::Pause() {}
void CTimer::Resume() {}
CTimer::~CTimer() = default;

int g_nUseDebugTimer = 0;

namespace {
CTimer* s_pGlobalTimer = nullptr;
}

CTimer* GetGlobalTimer() {
  if (!s_pGlobalTimer) {
    LONGLONG freq = 0;
    // The choice holds until DestroyGlobalTimer: a later change of g_nUseDebugTimer switches the
    // reads below but not this object.
    if (g_nUseDebugTimer == 1)
      s_pGlobalTimer = new CGlobalDebugTimer();
    else if (TimerSource::PerformanceFrequency(&freq) && freq > 0)
      s_pGlobalTimer = new CGlobalRealTimer<CQueryPerformanceTimer>();
    else
      s_pGlobalTimer = new CGlobalRealTimer<CMultimediaTimer>();
  }
  return s_pGlobalTimer;
}

void DestroyGlobalTimer() {
  CTimer* p = s_pGlobalTimer;
  // Cleared before the delete, so the pointer never refers to a clock that is being destroyed.
  s_pGlobalTimer = nullptr;
  delete p;
}

void GetCurrentLocalTime(SYSTEMTIME* pTime) {
  if (g_nUseDebugTimer != 1) {
    GetLocalTime(pTime);
    return;
  }
  SYSTEMTIME start = {};
  start.wYear = 2022;
  start.wMonth = 8;
  start.wDay = 1;
  start.wHour = 1;
  start.wMinute = 35;
  start.wSecond = 25;
  FILETIME ft;
  SystemTimeToFileTime(&start, &ft);
  ULARGE_INTEGER t;
  t.u.LowPart = ft.dwLowDateTime;
  t.u.HighPart = ft.dwHighDateTime;
  // FILETIME counts units of 100 ns: a global time of 1.5 s adds 15000000 and gives 01:35:26.500.
  t.QuadPart += static_cast<ULONGLONG>(std::llround(GetGlobalTimer()->GetTime() * 10000000.0));
  ft.dwLowDateTime = t.u.LowPart;
  ft.dwHighDateTime = t.u.HighPart;
  FileTimeToSystemTime(&ft, pTime);
}

namespace TimerSource {

static LONGLONG DebugMilliseconds() { return std::llround(GetGlobalTimer()->GetTime() * 1000.0); }

DWORD ReadMultimedia() {
  if (g_nUseDebugTimer == 1) return static_cast<DWORD>(DebugMilliseconds());
  TIMECAPS caps = {1, 1000};
  timeGetDevCaps(&caps, sizeof(caps));
  // The finer resolution is requested only around the read, and each timeBeginPeriod needs a
  // timeEndPeriod with the same value.
  timeBeginPeriod(caps.wPeriodMin);
  DWORD t = timeGetTime();
  timeEndPeriod(caps.wPeriodMin);
  return t;
}

LONGLONG ReadPerformanceCounter() {
  // Counted in milliseconds to match the frequency of 1000 that PerformanceFrequency reports in
  // this mode.
  if (g_nUseDebugTimer == 1) return DebugMilliseconds();
  LARGE_INTEGER c;
  if (!QueryPerformanceCounter(&c)) return 0;
  return c.QuadPart;
}

bool PerformanceFrequency(LONGLONG* pFrequency) {
  if (g_nUseDebugTimer == 1) {
    *pFrequency = 1000;
    return true;
  }
  LARGE_INTEGER f;
  if (!QueryPerformanceFrequency(&f)) return false;
  *pFrequency = f.QuadPart;
  return f.QuadPart > 0;
}

}  // namespace TimerSource
