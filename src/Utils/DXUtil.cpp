/*
 * A stopwatch driven by commands: it starts, stops and reports the seconds run, leaving out the
 * stopped spans. Its state is one static object, and the time source is picked on the first call
 * and kept.
 */
#include "Utils/DXUtil.h"

#include "Windows/Windows.h"

namespace DXUtil {

namespace {
struct TimerState {
  bool probed = false;
  bool counter = false;
  LONGLONG freq = 0;
  LONGLONG base = 0, stop = 0, lastStart = 0;  // counter variant
  double dBase = 0, dStop = 0, dLastStart = 0; // seconds variant
  bool running = false;
};
TimerState s_timer;
}  // namespace

float Timer(int command) {
  TimerState& t = s_timer;
  if (!t.probed) {
    t.probed = true;
    LARGE_INTEGER f;
    if (QueryPerformanceFrequency(&f) && f.QuadPart > 0) {
      t.counter = true;
      t.freq = f.QuadPart;
    }
  }
  if (command != TIMER_START && command != TIMER_STOP && command != TIMER_GETAPPTIME) return -1.0f;

  if (t.counter) {
    LONGLONG now;
    // While stopped, readings stay frozen at the stop count; a start needs the live count to
    // measure the pause.
    if (t.stop != 0 && command != TIMER_START) {
      now = t.stop;
    } else {
      LARGE_INTEGER c;
      QueryPerformanceCounter(&c);
      now = c.QuadPart;
    }
    switch (command) {
      case TIMER_START:
        // A start while running would add the whole counter reading to the base and send the
        // application time backwards; only a stopped (or never started) clock starts.
        if (t.running) return 0.0f;
        t.lastStart = now;
        // Moves the base on by the length of the pause: with base 100, a stop at 500 and a start
        // at 700 the base becomes 300, so the reading resumes at 400 counts. On the first start
        // both are 0 and the base becomes now.
        t.base += now - t.stop;
        t.stop = 0;
        t.running = true;
        return 0.0f;
      case TIMER_STOP:
        if (t.stop == 0) t.stop = now;
        t.lastStart = now;
        t.running = false;
        return 0.0f;
      default:
        return static_cast<float>(static_cast<double>(now - t.base) / static_cast<double>(t.freq));
    }
  }

  // Without a usable counter the same scheme runs in seconds, where a dStop of 0 likewise means
  // not stopped.
  double now = (t.dStop != 0 && command != TIMER_START) ? t.dStop : timeGetTime() * 0.001;
  switch (command) {
    case TIMER_START:
      if (t.running) return 0.0f;
      t.dLastStart = now;
      t.dBase += now - t.dStop;
      t.dStop = 0;
      t.running = true;
      return 0.0f;
    case TIMER_STOP:
      if (t.dStop == 0) t.dStop = now;
      t.running = false;
      return 0.0f;
    default:
      return static_cast<float>(now - t.dBase);
  }
}

}  // namespace DXUtil
