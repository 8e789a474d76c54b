// Activation, focus and mouse capture.
#include "Windows/WindowCoreInternal.h"

using namespace Platform::win;

// ---- activation and focus ----

HWND GetForegroundWindow() { return ActiveWindow(); }

BOOL SetForegroundWindow(HWND hWnd) {
  std::shared_ptr<Wnd> w;
  {
    std::lock_guard<std::mutex> lk(Mu());
    w = FindLocked(hWnd);
    // A child window cannot come to the foreground.
    if (!w || (w->style & WS_CHILD)) return FALSE;
  }
  if (X11Active()) {
    X11Focus(*w);
    return TRUE;
  }
  SetActive(hWnd, false);
  return TRUE;
}

HWND GetActiveWindow() {
  HWND a = ActiveWindow();
  std::lock_guard<std::mutex> lk(Mu());
  auto w = FindLocked(a);
  // The active window is reported only to the thread that owns it; other threads get null.
  return w && w->tid == CurrentTid() ? a : nullptr;
}

HWND SetActiveWindow(HWND hWnd) {
  // Read before the switch, because afterwards it would name the new window.
  HWND old = GetActiveWindow();
  if (!SetForegroundWindow(hWnd)) return nullptr;
  return old;
}

HWND GetFocus() {
  std::lock_guard<std::mutex> lk(Mu());
  auto w = FindLocked(S().focus);
  return w && w->tid == CurrentTid() ? S().focus : nullptr;
}

HWND SetFocus(HWND hWnd) {
  HWND old;
  {
    std::lock_guard<std::mutex> lk(Mu());
    // Null is let through and clears the focus.
    if (hWnd && !FindLocked(hWnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    old = S().focus;
    if (old == hWnd) return old;
    S().focus = hWnd;
  }
  // The focus has already moved and Mu is released, so a handler may call GetFocus or SetFocus
  // without deadlock. Each message carries the other window's handle.
  if (old) Deliver(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
  if (hWnd) Deliver(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND SetCapture(HWND hWnd) {
  std::lock_guard<std::mutex> lk(Mu());
  HWND old = S().capture;
  // An unknown or null handle drops the capture.
  S().capture = FindLocked(hWnd) ? hWnd : nullptr;
  return old;
}

BOOL ReleaseCapture() {
  std::lock_guard<std::mutex> lk(Mu());
  S().capture = nullptr;
  return TRUE;
}
