// Window and thread timers.
#include <algorithm>

#include "Windows/WindowCoreInternal.h"

using namespace Platform::win;

// ---- timers ----

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  Queue* q = MyQueue();
  std::lock_guard<std::mutex> lk(Mu());
  if (hWnd) {
    auto w = FindLocked(hWnd);
    // The timer goes into the calling thread's queue, so a window owned by another thread is
    // refused.
    if (!w || w->tid != CurrentTid()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  // Windows clamps the period to 10 ms .. 0x7FFFFFFF.
  uElapse = std::max<UINT>(10, std::min<UINT>(uElapse, 0x7FFFFFFF));
  // A period of 0 has become 10 by now, so such a timer is first due 10 ms from this call.
  uint64_t due = MonoMs() + uElapse;
  if (hWnd) {
    // Setting the same window and id again restarts that timer in place, so KillTimer has one
    // entry to erase.
    for (auto& t : q->timers) {
      if (t.hwnd == hWnd && t.id == nIDEvent) {
        t.elapse = uElapse;
        t.proc = lpTimerFunc;
        t.dueMs = due;
        WakeLocked(q);
        return nIDEvent ? nIDEvent : 1;
      }
    }
    q->timers.push_back({hWnd, nIDEvent, uElapse, lpTimerFunc, due});
    WakeLocked(q);
    // Id 0 is stored as 0 but reported as 1, because a result of 0 means failure.
    return nIDEvent ? nIDEvent : 1;
  }
  // Thread timers get a fresh identifier unless an existing one is renewed.
  if (nIDEvent) {
    for (auto& t : q->timers) {
      if (!t.hwnd && t.id == nIDEvent) {
        t.elapse = uElapse;
        t.proc = lpTimerFunc;
        t.dueMs = due;
        WakeLocked(q);
        return nIDEvent;
      }
    }
  }
  // Shared by all threads under Mu(); the first id handed out is 0x7F01, whatever unmatched id was
  // asked for.
  static UINT_PTR nextId = 0x7F00;
  UINT_PTR id = ++nextId;
  q->timers.push_back({nullptr, id, uElapse, lpTimerFunc, due});
  WakeLocked(q);
  return id;
}

// Searches the caller's queue alone, so another thread's timer counts as not found.
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  Queue* q = MyQueue();
  std::lock_guard<std::mutex> lk(Mu());
  auto it = std::find_if(q->timers.begin(), q->timers.end(),
                         [&](const Timer& t) { return t.hwnd == hWnd && t.id == uIDEvent; });
  if (it == q->timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  q->timers.erase(it);
  return TRUE;
}
