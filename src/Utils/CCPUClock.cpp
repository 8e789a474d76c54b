#include "Utils/CCPUClock.h"

#include <cstdint>
#include <x86intrin.h>

#include "Windows/Windows.h"

namespace {

const int kWaitMs = 50;

// Waits until ms of the performance counter have passed.
void WaitCounter(int ms) {
  LARGE_INTEGER freq, start, now;
  if (!QueryPerformanceFrequency(&freq) || freq.QuadPart <= 0) return;
  LONGLONG ticks = (freq.QuadPart / 1000) * ms;
  QueryPerformanceCounter(&start);
  do {
    QueryPerformanceCounter(&now);
  } while (now.QuadPart - start.QuadPart < ticks);
}

// The same set-up and reads as WaitCounter without the wait, to take its cost out.
void EmptyWait(int ms) {
  LARGE_INTEGER freq, start, now;
  if (!QueryPerformanceFrequency(&freq) || freq.QuadPart <= 0) return;
  LONGLONG ticks = (freq.QuadPart / 1000) * ms;
  QueryPerformanceCounter(&start);
  do {
    QueryPerformanceCounter(&now);
  } while (now.QuadPart - start.QuadPart == ticks);
}

int64_t Measure(void (*wait)(int)) {
  uint64_t a = __rdtsc();
  wait(kWaitMs);
  uint64_t b = __rdtsc();
  return static_cast<int64_t>(b - a);
}

}  // namespace

CCPUClock::CCPUClock() {
  int64_t full = Measure(WaitCounter);
  int64_t empty = Measure(EmptyWait);
  m_nMHz = static_cast<int>((full - empty) / (kWaitMs * 1000));
}
