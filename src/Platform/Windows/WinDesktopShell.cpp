// The desktop's shell windows as the wallpaper finds them, and the system window classes.
//
// With a display, the process has its own "Progman" window ("Program Manager"); message 0x52C to it
// makes the two "WorkerW" windows that lie behind the desktop icons, the newer holding the icons'
// "SHELLDLL_DefView". None of them has an X window or is seen by other processes: a child window
// created under one of them becomes a top-level X window of the EWMH desktop type instead (see
// X11Create), which the window manager keeps below every other window on every workspace.
#include <strings.h>

#include <mutex>

#include "Windows/WinResource.h"
#include "Windows/WinWindows.h"
#include "Windows/WindowInternal.h"

namespace Platform {
namespace win {

namespace {

const UINT kSpawnWorker = 0x52C;
const char kProgman[] = "Progman", kWorker[] = "WorkerW", kView[] = "SHELLDLL_DefView";

LRESULT CALLBACK DesktopShellProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == kSpawnWorker && !FindWindowExA(nullptr, nullptr, kWorker, nullptr)) {
    RECT rc;
    GetWindowRect(hWnd, &rc);
    const int cx = rc.right - rc.left, cy = rc.bottom - rc.top;
    // Behind the icons first, so that the icons' worker is the newer one and is enumerated first.
    CreateWindowExA(0, kWorker, "", WS_POPUP, rc.left, rc.top, cx, cy, nullptr, nullptr, nullptr,
                    nullptr);
    HWND icons = CreateWindowExA(0, kWorker, "", WS_POPUP, rc.left, rc.top, cx, cy, nullptr, nullptr,
                                 nullptr, nullptr);
    if (icons) CreateWindowExA(0, kView, "", WS_CHILD | WS_VISIBLE, 0, 0, cx, cy, icons, nullptr, nullptr, nullptr);
    return 0;
  }
  return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

void Register(const char* name, WNDPROC proc) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  RegisterClassA(&wc);
}

}  // namespace

void EnsureSystemClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    Register("Static", DefWindowProcA);
    Register(kProgman, DesktopShellProc);
    Register(kWorker, DesktopShellProc);
    Register(kView, DesktopShellProc);
  });
}

bool IsDesktopShell(const Wnd& w) { return w.cls && w.cls->wc.lpfnWndProc == DesktopShellProc; }

void EnsureDesktopShell(LPCSTR className) {
  if (!className || IS_INTRESOURCE(className) || strcasecmp(className, kProgman) != 0 || !X11Active()) return;
  EnsureSystemClasses();
  static std::once_flag once;
  std::call_once(once, [] {
    const int x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int cx = GetSystemMetrics(SM_CXVIRTUALSCREEN), cy = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    CreateWindowExA(0, kProgman, "Program Manager", WS_POPUP, x, y, cx, cy, nullptr, nullptr, nullptr,
                    nullptr);
  });
}

}  // namespace win
}  // namespace Platform
