// The desktop's shell windows as the wallpaper finds them, and the system window classes.
//
// With a display, the process has its own "Progman" window ("Program Manager"); message 0x52C to it
// makes the two "WorkerW" windows that lie behind the desktop icons, the newer holding the icons'
// "SHELLDLL_DefView". None of them has an X window or is seen by other processes: a child window
// created under one of them becomes a top-level X window of the EWMH desktop type instead (see
// X11Create), which the window manager keeps below every other window on every workspace.
//
// Another program may draw the desktop too (a file manager's desktop with its icons): from the
// first desktop window on, the screens are watched for such a window, and the process's desktop
// windows hear when one covers the screen and when none does any more (kForeignDesktopMessage).
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "Windows/WinResource.h"
#include "Windows/WinForeignDesktop.h"
#include "Windows/WinWindows.h"
#include "Windows/WinX11.h"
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

// ---- other programs' desktop windows ----

std::mutex g_watchMu;
std::set<HWND>& DesktopWindows() {
  static auto* s = new std::set<HWND>();
  return *s;
}
int g_covered = -1;  // -1 not yet looked

bool IsDesktopType(Display* d, Window w, Atom typeAtom, Atom desktopAtom) {
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  bool desktop = false;
  if (XGetWindowProperty(d, w, typeAtom, 0, 8, False, XA_ATOM, &type, &format, &n, &after, &data) == Success && data) {
    for (unsigned long i = 0; i < n && !desktop; ++i) desktop = reinterpret_cast<Atom*>(data)[i] == desktopAtom;
  }
  if (data) XFree(data);
  return desktop;
}

// A viewable window of the desktop type that is not this process's own and covers at least half of
// its screen: a top-level one, or one a window manager has framed.
bool ForeignDesktopShown(Display* d, Atom typeAtom, Atom desktopAtom) {
  for (int screen = 0; screen < ScreenCount(d); ++screen) {
    const Window root = RootWindow(d, screen);
    const long screenArea = static_cast<long>(DisplayWidth(d, screen)) * DisplayHeight(d, screen);
    Window r, parent, *tops = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, root, &r, &parent, &tops, &n)) continue;
    bool found = false;
    for (unsigned i = 0; i < n && !found; ++i) {
      XWindowAttributes top;
      if (!XGetWindowAttributes(d, tops[i], &top) || top.map_state != IsViewable ||
          static_cast<long>(top.width) * top.height * 2 < screenArea)
        continue;
      // The window itself, or the client inside a window manager's frame (two levels at most).
      std::vector<Window> candidates = {tops[i]};
      for (size_t level = 0, from = 0; level < 2; ++level) {
        const size_t to = candidates.size();
        for (size_t j = from; j < to; ++j) {
          Window* kids = nullptr;
          unsigned k = 0;
          if (XQueryTree(d, candidates[j], &r, &parent, &kids, &k)) {
            candidates.insert(candidates.end(), kids, kids + k);
            if (kids) XFree(kids);
          }
        }
        from = to;
      }
      for (Window c : candidates) {
        XWindowAttributes a;
        if (c == tops[i] ? false : (!XGetWindowAttributes(d, c, &a) || a.map_state != IsViewable ||
                                    static_cast<long>(a.width) * a.height * 2 < screenArea))
          continue;
        if (IsDesktopType(d, c, typeAtom, desktopAtom) && !X11IsOwnWindow(c)) {
          found = true;
          break;
        }
      }
    }
    if (tops) XFree(tops);
    if (found) return true;
  }
  return false;
}

void TellDesktopWindows(bool covered) {
  const UINT msg = RegisterWindowMessageA(kForeignDesktopMessage);
  std::vector<HWND> windows;
  {
    std::lock_guard<std::mutex> lk(g_watchMu);
    windows.assign(DesktopWindows().begin(), DesktopWindows().end());
  }
  for (HWND h : windows) {
    if (!IsWindow(h)) {
      std::lock_guard<std::mutex> lk(g_watchMu);
      DesktopWindows().erase(h);
      continue;
    }
    PostToWindow(h, msg, covered ? 1 : 0, 0, false);
  }
}

void WatchThread(Display* d) {
  const Atom typeAtom = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  const Atom desktopAtom = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  bool look = true;
  while (!X11ConnectionLost()) {
    if (look) {
      // A window that goes away between the look at the tree and at itself is no error worth a word.
      XSync(d, False);
      const bool covered = ForeignDesktopShown(d, typeAtom, desktopAtom);
      bool changed;
      {
        std::lock_guard<std::mutex> lk(g_watchMu);
        changed = g_covered != (covered ? 1 : 0) && !(g_covered == -1 && !covered);
        g_covered = covered ? 1 : 0;
      }
      if (changed) TellDesktopWindows(covered);
      look = false;
    }
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      // Windows that come, go, move or are framed, and properties of the screens' windows.
      if (e.type == MapNotify || e.type == UnmapNotify || e.type == DestroyNotify || e.type == ReparentNotify ||
          e.type == ConfigureNotify || e.type == PropertyNotify)
        look = true;
    }
    if (look) {
      // Events come in bursts (a window manager framing a window): one look after them.
      usleep(50000);
      continue;
    }
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, 200);
  }
}

}  // namespace

void WatchForeignDesktops(HWND desktopWindow) {
  {
    std::lock_guard<std::mutex> lk(g_watchMu);
    DesktopWindows().insert(desktopWindow);
    // A window that comes after the first look hears how things stand.
    if (g_covered == 1) PostToWindow(desktopWindow, RegisterWindowMessageA(kForeignDesktopMessage), 1, 0, false);
  }
  static std::once_flag once;
  std::call_once(once, [] {
    Display* main = static_cast<Display*>(GetX11Display());
    if (!main) return;
    Display* d = static_cast<Display*>(OpenX11Connection(DisplayString(main)));
    if (!d) return;
    for (int screen = 0; screen < ScreenCount(d); ++screen)
      XSelectInput(d, RootWindow(d, screen), SubstructureNotifyMask | PropertyChangeMask);
    XFlush(d);
    std::thread(WatchThread, d).detach();
  });
}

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

bool ForeignDesktopShown() {
  std::lock_guard<std::mutex> lk(win::g_watchMu);
  return win::g_covered == 1;
}

}  // namespace Platform
