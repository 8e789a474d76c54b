// The default window procedure, keyboard and mouse state, cursor, screen metrics, monitors and
// message boxes.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Windows/Utf8.h"
#include "Windows/WindowInternal.h"
#include "Windows/WinSystem.h"
#include "Windows/WinX11.h"

using namespace Platform::win;

namespace {

// One entry per virtual key, 0x80 while down and 0 while up. NoteInput writes it, and
// GetAsyncKeyState reads it when X11AsyncKey gives no answer.
std::atomic<BYTE> g_async[256];
std::atomic<DWORD> g_lastInput{0};
// Tells "no input yet" apart from a tick value that happens to be 0. It is set after g_lastInput,
// so a reader that sees true finds a real tick there.
std::atomic<bool> g_lastInputSet{false};
// Held for each write of the cursor, the show count and the headless position.
std::mutex g_cursorMu;
HCURSOR g_cursor = nullptr;
// The cursor counts as shown while this is zero or more; CurrentCursorShape answers 0 below that.
int g_showCount = 0;
// A negative x means not placed yet; HeadlessCursor then puts the pointer at the centre of the
// primary screen.
POINT g_cursorPos{-1, -1};

// The handle is the cursor number plus 0x10000, so 32512 (0x7F00) becomes 0x17F00.
// CurrentCursorShape subtracts the same base to get the number back.
HCURSOR SystemCursor(uintptr_t id) { return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(0x10000) + id); }

// The result holds at least one monitor, which lets callers index v[0] or the primary without a
// check.
std::vector<MonitorRect> Monitors() {
  std::vector<MonitorRect> v = X11Monitors();
  if (!v.empty()) return v;
  // Headless: one virtual monitor of HOLLOWMERE_DISPLAY=WxH.
  int w = 1280, h = 720;
  if (const char* d = std::getenv("HOLLOWMERE_DISPLAY")) {
    int pw = 0, ph = 0;
    char extra = 0;
    // The %c catches trailing text: "1920x1080" converts two fields and is taken, "1920x1080p"
    // converts three and is refused. An empty value keeps the default without a message.
    if (std::sscanf(d, "%dx%d%c", &pw, &ph, &extra) == 2 && pw > 0 && ph > 0 && pw <= 16384 && ph <= 16384) {
      w = pw;
      h = ph;
    } else if (*d) {
      std::fprintf(stderr, "HOLLOWMERE_DISPLAY=\"%s\" is not WIDTHxHEIGHT; using 1280x720\n", d);
    }
  }
  v.push_back({RECT{0, 0, w, h}, true, "\\\\.\\DISPLAY1"});
  return v;
}

// Falls back to the first monitor when none is marked primary, so the index is valid for a list
// that is not empty.
size_t PrimaryIndex(const std::vector<MonitorRect>& v) {
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i].primary) return i;
  return 0;
}

// A handle is a place in the monitor list plus a base, so index 1 gives 0x4D0002. It stays
// meaningful only while the list keeps its order.
HMONITOR MonitorHandle(size_t i) { return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(0x4D0001 + i)); }

bool MonitorIndex(HMONITOR h, const std::vector<MonitorRect>& v, size_t* i) {
  uintptr_t x = reinterpret_cast<uintptr_t>(h);
  // Rejects null, foreign handles and those past the end of the current list; *i is written only
  // on success.
  if (x < 0x4D0001 || x >= 0x4D0001 + v.size()) return false;
  *i = x - 0x4D0001;
  return true;
}

HMONITOR Fallback(const std::vector<MonitorRect>& v, DWORD flags, LONG px, LONG py) {
  if (flags == MONITOR_DEFAULTTOPRIMARY) return MonitorHandle(PrimaryIndex(v));
  if (flags == MONITOR_DEFAULTTONEAREST) {
    long long best = LLONG_MAX;
    size_t bi = 0;
    for (size_t i = 0; i < v.size(); ++i) {
      // The right and bottom edges lie outside the rectangle, hence the + 1. For a monitor
      // spanning 0 to 1280, x = 1280 is 1 away, x = -5 is 5 away and x = 1279 is inside, at 0.
      long long dx = px < v[i].rc.left ? v[i].rc.left - px : px >= v[i].rc.right ? px - v[i].rc.right + 1 : 0;
      long long dy = py < v[i].rc.top ? v[i].rc.top - py : py >= v[i].rc.bottom ? py - v[i].rc.bottom + 1 : 0;
      long long d = dx * dx + dy * dy;
      // Squared distances are enough for comparing, and the strict test keeps the earlier monitor
      // on a tie.
      if (d < best) {
        best = d;
        bi = i;
      }
    }
    return MonitorHandle(bi);
  }
  // MONITOR_DEFAULTTONULL ends here, as does a flag value not handled above.
  return nullptr;
}

}  // namespace

namespace Platform {
namespace win {

void NoteInput(UINT msg, WPARAM wp) {
  // Each message passed in counts as input for the idle time, even one that changes no key below.
  g_lastInput = NowMs();
  g_lastInputSet = true;
  int vk = -1;
  bool down = false;
  switch (msg) {
    // The mask keeps the index within the 256 entries of g_async.
    case WM_KEYDOWN: case WM_SYSKEYDOWN: vk = static_cast<int>(wp & 0xFF); down = true; break;
    case WM_KEYUP: case WM_SYSKEYUP: vk = static_cast<int>(wp & 0xFF); break;
    case WM_LBUTTONDOWN: vk = VK_LBUTTON; down = true; break;
    case WM_LBUTTONUP: vk = VK_LBUTTON; break;
    case WM_RBUTTONDOWN: vk = VK_RBUTTON; down = true; break;
    case WM_RBUTTONUP: vk = VK_RBUTTON; break;
    case WM_MBUTTONDOWN: vk = VK_MBUTTON; down = true; break;
    case WM_MBUTTONUP: vk = VK_MBUTTON; break;
    default: break;
  }
  if (vk >= 0) g_async[vk] = down ? 0x80 : 0;
}

}  // namespace win
}  // namespace Platform

LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  switch (Msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      // Closing destroys the window only by default; a window procedure that handles WM_CLOSE
      // itself can keep it open.
      DestroyWindow(hWnd);
      return 0;
    case WM_SETTEXT: {
      std::shared_ptr<Wnd> w;
      {
        std::lock_guard<std::mutex> lk(Mu());
        w = FindLocked(hWnd);
        if (!w) return FALSE;
        // Null text clears the title. The change and its republishing share one lock, while the
        // X11 call below comes after it is released.
        w->title = lParam ? reinterpret_cast<const char*>(lParam) : "";
        Republish(*w);
      }
      X11SetTitle(*w);
      return TRUE;
    }
    case WM_GETTEXT: {
      std::lock_guard<std::mutex> lk(Mu());
      auto w = FindLocked(hWnd);
      char* buf = reinterpret_cast<char*>(lParam);
      // A zero wParam must be refused here, because wParam - 1 would wrap to a huge size.
      if (!w || !buf || wParam == 0) return 0;
      // wParam counts the terminator: with room for 4, the title "Hello" is cut to "Hel" plus the
      // null, and 3 is returned.
      size_t n = std::min<size_t>(w->title.size(), wParam - 1);
      memcpy(buf, w->title.data(), n);
      buf[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> lk(Mu());
      auto w = FindLocked(hWnd);
      return w ? static_cast<LRESULT>(w->title.size()) : 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hWnd, &ps);
      EndPaint(hWnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      std::lock_guard<std::mutex> lk(Mu());
      auto w = FindLocked(hWnd);
      // Nothing is painted here; the answer only says whether the class has a background brush.
      return w && w->cls->wc.hbrBackground ? 1 : 0;
    }
    case WM_SYSCOMMAND:
      // Win32 keeps the low four bits of wParam for its own use, so 0xF063 must still compare
      // equal to SC_CLOSE, 0xF060.
      switch (wParam & 0xFFF0) {
        // Sent as WM_CLOSE rather than destroying directly, so that the window procedure has its
        // say.
        case SC_CLOSE: SendMessageA(hWnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hWnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hWnd, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(hWnd, SW_RESTORE); break;
        case SC_MONITORPOWER: SetMonitorPowerLevel(static_cast<int>(lParam)); break;
        default: break;  // SC_SCREENSAVE, SC_KEYMENU, SC_MOVE, SC_SIZE: nothing to do here
      }
      return 0;
    case WM_SYSKEYDOWN:
      // Bit 29 of lParam is set while Alt is held. Alt+F4 thus runs through SC_CLOSE and WM_CLOSE
      // to DestroyWindow, and the window procedure can stop it at each message.
      if ((wParam & 0xFF) == VK_F4 && ((lParam >> 29) & 1)) SendMessageA(hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SYSKEYUP:
      if ((wParam & 0xFF) == VK_MENU || (wParam & 0xFF) == VK_F10) SendMessageA(hWnd, WM_SYSCOMMAND, SC_KEYMENU, 0);
      return 0;
    case WM_SETCURSOR: {
      HCURSOR c = nullptr;
      {
        std::lock_guard<std::mutex> lk(Mu());
        auto w = FindLocked(hWnd);
        if (w) c = w->cls->wc.hCursor;
      }
      // The low word is the hit-test code; the class cursor applies only over the client area.
      // SetCursor is called with Mu already released.
      if (LOWORD(lParam) == HTCLIENT && c) {
        SetCursor(c);
        return TRUE;
      }
      return FALSE;
    }
    case WM_NCHITTEST: {
      RECT rc;
      if (!GetWindowRect(hWnd, &rc)) return HTNOWHERE;
      // These macros keep the sign, which matters for monitors left of or above the primary, where
      // coordinates are negative.
      int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
      return x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom ? HTCLIENT : HTNOWHERE;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
      // A click the desktop's window leaves is the window manager's (its root menu).
      std::shared_ptr<Wnd> w;
      {
        std::lock_guard<std::mutex> lk(Mu());
        w = FindLocked(hWnd);
      }
      if (w) X11ForwardDesktopClick(*w, Msg);
      return 0;
    }
    case WM_MOUSEACTIVATE:
      return MA_ACTIVATE;
    case WM_ACTIVATE:
      // The low word is the activation state. A window procedure that keeps WM_ACTIVATE to itself
      // must set the focus on its own.
      if (LOWORD(wParam) != WA_INACTIVE) SetFocus(hWnd);
      return 0;
    case WM_NCACTIVATE:
    case WM_QUERYENDSESSION:
    case WM_POWERBROADCAST:
      return TRUE;
    case WM_WINDOWPOSCHANGED: {
      // WM_MOVE and WM_SIZE are derived here, so a window procedure that does not pass
      // WM_WINDOWPOSCHANGED on does not get them from this path.
      const WINDOWPOS* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!wp) return 0;
      if (!(wp->flags & SWP_NOMOVE)) {
        POINT o{0, 0};
        // WM_MOVE carries the client area's origin in screen coordinates, not the window's outer
        // corner.
        ClientToScreen(hWnd, &o);
        SendMessageA(hWnd, WM_MOVE, 0, MAKELPARAM(o.x, o.y));
      }
      if (!(wp->flags & SWP_NOSIZE)) {
        RECT rc;
        GetClientRect(hWnd, &rc);
        // Minimized is tested first, so it wins if both states hold.
        WPARAM kind = IsIconic(hWnd) ? SIZE_MINIMIZED : IsZoomed(hWnd) ? SIZE_MAXIMIZED : SIZE_RESTORED;
        SendMessageA(hWnd, WM_SIZE, kind, MAKELPARAM(rc.right, rc.bottom));
      }
      return 0;
    }
    default:
      return 0;
  }
}

SHORT GetKeyState(int nVirtKey) {
  if (nVirtKey < 0 || nVirtKey > 255) return 0;
  Queue* q = MyQueue();
  std::lock_guard<std::mutex> lk(Mu());
  BYTE k = q->keys[nVirtKey];
  // Down sets the high bits so that the SHORT is negative, and bit 0 is the toggle state. A stored
  // 0x81 becomes 0xFF81, which is -127.
  return static_cast<SHORT>(((k & 0x80) ? 0xFF80 : 0) | (k & 0x01));
}

SHORT GetAsyncKeyState(int vKey) {
  if (vKey < 0 || vKey > 255) return 0;
  bool down = false;
  // The X11 answer comes first; the state noted from messages serves when there is none. Only the
  // top bit is reported, not "pressed since the last call".
  if (!X11AsyncKey(vKey, &down)) down = (g_async[vKey].load() & 0x80) != 0;
  return down ? static_cast<SHORT>(0x8000) : 0;
}

BOOL GetLastInputInfo(PLASTINPUTINFO plii) {
  if (!plii || plii->cbSize != sizeof(LASTINPUTINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD idle;
  if (X11IdleMs(&idle)) {
    // Turns an idle span into a tick: at 10000 with 2500 ms idle the last input was at 7500.
    plii->dwTime = NowMs() - idle;
    return TRUE;
  }
  // Fixed the first time control gets here, so until input arrives the reported time stays put and
  // the idle time grows.
  static const DWORD start = NowMs();
  plii->dwTime = g_lastInputSet ? g_lastInput.load() : start;
  return TRUE;
}

HCURSOR SetCursor(HCURSOR hCursor) {
  HCURSOR old;
  {
    std::lock_guard<std::mutex> lk(g_cursorMu);
    old = g_cursor;
    g_cursor = hCursor;
  }
  // Called after g_cursorMu is released, because CurrentCursorShape takes that lock too and it is
  // not recursive.
  if (old != hCursor) X11ApplyCursor();
  return old;
}

HCURSOR GetCursor() {
  std::lock_guard<std::mutex> lk(g_cursorMu);
  return g_cursor;
}

int ShowCursor(BOOL bShow) {
  int n;
  {
    std::lock_guard<std::mutex> lk(g_cursorMu);
    // Calls nest: hiding twice from 0 gives -2, and two shows are needed before the cursor is
    // back.
    n = bShow ? ++g_showCount : --g_showCount;
  }
  X11ApplyCursor();
  return n;
}

namespace Platform {
namespace win {
// What the X11 back end shows: 0 none, else the system cursor number.
int CurrentCursorShape() {
  std::lock_guard<std::mutex> lk(g_cursorMu);
  if (g_showCount < 0 || !g_cursor) return 0;
  uintptr_t v = reinterpret_cast<uintptr_t>(g_cursor);
  // Handles outside the range SystemCursor builds have no shape of their own here and show as
  // 32512.
  return v > 0x10000 && v < 0x20000 ? static_cast<int>(v - 0x10000) : 32512;
}
}  // namespace win
}  // namespace Platform

HCURSOR LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName) {
  uintptr_t id = reinterpret_cast<uintptr_t>(lpCursorName);
  // The name is really a number in the pointer. Only system cursors, asked for without a module,
  // can be loaded.
  if (!hInstance && id >= 32512 && id <= 32651) return SystemCursor(id);
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HICON LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) {
  // Numeric names stay in the handle: 5 gives 0x20005 without a module and 0x30005 with one.
  // String names lie at 0x10000 or above and all become 1.
  uintptr_t id = reinterpret_cast<uintptr_t>(lpIconName);
  if (!lpIconName) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // Icons carry no image here; the handle only names the icon.
  return reinterpret_cast<HICON>(static_cast<uintptr_t>(hInstance ? 0x30000 : 0x20000) + (id < 0x10000 ? id : 1));
}

static POINT& HeadlessCursor() {
  std::lock_guard<std::mutex> lk(g_cursorMu);
  if (g_cursorPos.x < 0) {
    // With the default 1280x720 this is 640,360. GetSystemMetrics runs while g_cursorMu is held,
    // so nothing it calls may take that lock.
    g_cursorPos = POINT{GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2};
  }
  return g_cursorPos;
}

BOOL GetCursorPos(LPPOINT lpPoint) {
  if (!lpPoint) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The real pointer is preferred; the stored position serves only when X11 gives none.
  if (X11PointerPos(lpPoint)) return TRUE;
  POINT p = HeadlessCursor();
  *lpPoint = p;
  return TRUE;
}

BOOL SetCursorPos(int X, int Y) {
  if (X11WarpPointer(X, Y)) return TRUE;
  HeadlessCursor();
  int w = GetSystemMetrics(SM_CXVIRTUALSCREEN), h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  int x0 = GetSystemMetrics(SM_XVIRTUALSCREEN), y0 = GetSystemMetrics(SM_YVIRTUALSCREEN);
  std::lock_guard<std::mutex> lk(g_cursorMu);
  // The last valid pixel is one short of the size: on a 1280 wide screen starting at 0, x = 5000
  // becomes 1279.
  g_cursorPos = POINT{std::clamp(X, x0, x0 + w - 1), std::clamp(Y, y0, y0 + h - 1)};
  return TRUE;
}

// Reports success without confining the pointer.
BOOL ClipCursor(const RECT*) { return TRUE; }

int GetSystemMetrics(int nIndex) {
  switch (nIndex) {
    case SM_CXSCREEN:
    case SM_CYSCREEN:
    case SM_CXFULLSCREEN:
    case SM_CYFULLSCREEN:
    case SM_CXMAXIMIZED:
    case SM_CYMAXIMIZED: {
      auto v = Monitors();
      const RECT& rc = v[PrimaryIndex(v)].rc;
      int w = rc.right - rc.left, h = rc.bottom - rc.top;
      switch (nIndex) {
        case SM_CXSCREEN: return w;
        case SM_CYSCREEN: return h;
        case SM_CXFULLSCREEN: return w;
        // Takes off the same 23 that SM_CYCAPTION reports, so a 720 high screen gives 697.
        case SM_CYFULLSCREEN: return h - 23;
        case SM_CXMAXIMIZED: return w + 16;
        default: return h + 16;
      }
    }
    case SM_XVIRTUALSCREEN:
    case SM_YVIRTUALSCREEN:
    case SM_CXVIRTUALSCREEN:
    case SM_CYVIRTUALSCREEN: {
      auto v = Monitors();
      // Grows from the first monitor to the box around all of them. Monitors spanning -1920 to 0
      // and 0 to 1280 give a left edge of -1920 and a width of 3200.
      RECT u = v[0].rc;
      for (auto& m : v) {
        u.left = std::min(u.left, m.rc.left);
        u.top = std::min(u.top, m.rc.top);
        u.right = std::max(u.right, m.rc.right);
        u.bottom = std::max(u.bottom, m.rc.bottom);
      }
      switch (nIndex) {
        case SM_XVIRTUALSCREEN: return u.left;
        case SM_YVIRTUALSCREEN: return u.top;
        case SM_CXVIRTUALSCREEN: return u.right - u.left;
        default: return u.bottom - u.top;
      }
    }
    case SM_CMONITORS: return static_cast<int>(Monitors().size());
    case SM_SAMEDISPLAYFORMAT: return 1;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return 17;
    case SM_CYCAPTION: return 23;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXFIXEDFRAME:
    case SM_CYFIXEDFRAME: return 3;
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CXPADDEDBORDER: return 4;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CYMENU: return 20;
    case SM_MOUSEPRESENT: return 1;
    case SM_CMOUSEBUTTONS: return 3;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return 4;
    case SM_SWAPBUTTON:
    case SM_TABLETPC:
    case SM_SERVERR2: {
      Platform::SystemTest::WindowsVersion seam;
      return Platform::SystemTest::WindowsVersionSet(&seam) && seam.serverR2 ? 1 : 0;
    }
    case SM_MEDIACENTER:
    case SM_STARTER:
    case SM_REMOTESESSION: return 0;
    default: return 0;
  }
}

BOOL EnumDisplayMonitors(HDC hdc, LPCRECT lprcClip, MONITORENUMPROC lpfnEnum, LPARAM dwData) {
  if (!lpfnEnum) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto v = Monitors();
  for (size_t i = 0; i < v.size(); ++i) {
    RECT rc = v[i].rc;
    if (lprcClip) {
      // The callback gets only the part inside the clip: a monitor from 0 to 1280 clipped to 1000
      // to 1500 is passed as 1000 to 1280. Monitors with no overlap are skipped.
      RECT c{std::max(rc.left, lprcClip->left), std::max(rc.top, lprcClip->top),
             std::min(rc.right, lprcClip->right), std::min(rc.bottom, lprcClip->bottom)};
      if (c.left >= c.right || c.top >= c.bottom) continue;
      rc = c;
    }
    if (!lpfnEnum(MonitorHandle(i), hdc, &rc, dwData)) break;
  }
  return TRUE;
}

HMONITOR MonitorFromPoint(POINT pt, DWORD dwFlags) {
  auto v = Monitors();
  for (size_t i = 0; i < v.size(); ++i) {
    const RECT& r = v[i].rc;
    // Right and bottom are exclusive, so a point on the edge between two adjoining monitors
    // belongs to just one.
    if (pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom) return MonitorHandle(i);
  }
  return Fallback(v, dwFlags, pt.x, pt.y);
}

HMONITOR MonitorFromRect(LPCRECT lprc, DWORD dwFlags) {
  auto v = Monitors();
  if (!lprc) return Fallback(v, dwFlags, 0, 0);
  long long best = 0;
  HMONITOR found = nullptr;
  for (size_t i = 0; i < v.size(); ++i) {
    const RECT& r = v[i].rc;
    long long w = std::min(r.right, lprc->right) - std::max(r.left, lprc->left);
    long long h = std::min(r.bottom, lprc->bottom) - std::max(r.top, lprc->top);
    // Both sides must be positive on their own, since two negative ones would multiply to a false
    // overlap. On equal areas the earlier monitor stays.
    if (w > 0 && h > 0 && w * h > best) {
      best = w * h;
      found = MonitorHandle(i);
    }
  }
  if (found) return found;
  // With no overlap, the nearest monitor is judged from the centre of the rectangle.
  return Fallback(v, dwFlags, (lprc->left + lprc->right) / 2, (lprc->top + lprc->bottom) / 2);
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD dwFlags) {
  RECT rc;
  if (!GetWindowRect(hwnd, &rc)) return Fallback(Monitors(), dwFlags, 0, 0);
  if (rc.right <= rc.left || rc.bottom <= rc.top) {
    POINT p{rc.left, rc.top};
    // An empty rectangle overlaps nothing, so its corner is looked up as a point. Replacing the
    // null flag by nearest gives such a window a monitor in any case.
    return MonitorFromPoint(p, dwFlags == MONITOR_DEFAULTTONULL ? MONITOR_DEFAULTTONEAREST : dwFlags);
  }
  return MonitorFromRect(&rc, dwFlags);
}

BOOL GetMonitorInfoA(HMONITOR hMonitor, LPMONITORINFO lpmi) {
  // The caller's cbSize tells which structure it passed; the device name is written only when the
  // larger one was.
  if (!lpmi || (lpmi->cbSize != sizeof(MONITORINFO) && lpmi->cbSize != sizeof(MONITORINFOEXA))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto v = Monitors();
  size_t i;
  if (!MonitorIndex(hMonitor, v, &i)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  lpmi->rcMonitor = v[i].rc;
  // The work area is the whole monitor; no room is taken off for panels.
  lpmi->rcWork = v[i].rc;
  lpmi->dwFlags = v[i].primary ? MONITORINFOF_PRIMARY : 0;
  if (lpmi->cbSize == sizeof(MONITORINFOEXA)) {
    auto* ex = reinterpret_cast<LPMONITORINFOEXA>(lpmi);
    // Names count from 1, so index 0 is DISPLAY1, matching the headless monitor's name.
    std::snprintf(ex->szDevice, sizeof ex->szDevice, "\\\\.\\DISPLAY%u", static_cast<unsigned>(i + 1));
  }
  return TRUE;
}

namespace Platform {

HMONITOR GetX11ScreenMonitor(int screen) {
  std::vector<MonitorRect> v = X11Monitors();
  HMONITOR first = nullptr;
  for (size_t i = 0; i < v.size(); ++i) {
    // A negative screen matches nothing, even monitors that carry a negative number themselves.
    if (v[i].screen != screen || screen < 0) continue;
    // Monitors() returns this same X11 list whenever it is not empty, so the index gives a handle
    // GetMonitorInfoA understands.
    if (v[i].primary) return MonitorHandle(i);
    if (!first) first = MonitorHandle(i);
  }
  return first;
}

std::vector<X11MonitorInfo> GetX11Monitors() {
  // Asks X11 directly, so without a display the result is empty and the virtual monitor does not
  // appear.
  std::vector<MonitorRect> v = X11Monitors();
  std::vector<X11MonitorInfo> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    out[i].monitor = MonitorHandle(i);
    out[i].rc = v[i].rc;
    out[i].primary = v[i].primary;
    out[i].screen = v[i].screen;
    out[i].output = v[i].output;
  }
  return out;
}

namespace win {
int MessageBoxButtons(UINT uType, int ids[3], int* def) {
  static const int kButtons[][3] = {
      {IDOK, 0, 0},          {IDOK, IDCANCEL, 0},       {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL},
      {IDYES, IDNO, 0},      {IDRETRY, IDCANCEL, 0},    {IDCANCEL, IDTRYAGAIN, IDCONTINUE},
  };
  UINT type = uType & MB_TYPEMASK;
  // The table has rows 0 to 6; other types fall back to a single OK button.
  if (type > 6) type = 0;
  int n = 0;
  for (int i = 0; i < 3; ++i) {
    ids[i] = kButtons[type][i];
    // Buttons fill each row from the left, so the last id that is not zero gives the count.
    if (ids[i]) n = i + 1;
  }
  // MB_DEFBUTTON2 is 0x100 and gives index 1. A default beyond the row, such as the third button
  // of a Yes/No box, falls back to the first.
  UINT d = (uType & MB_DEFMASK) >> 8;
  *def = d < static_cast<UINT>(n) ? static_cast<int>(d) : 0;
  return n;
}
}  // namespace win
}  // namespace Platform

static const char* AnswerName(int id) {
  switch (id) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
    case IDTRYAGAIN: return "Try Again";
    case IDCONTINUE: return "Continue";
    default: return "?";
  }
}

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  int ids[3], def;
  MessageBoxButtons(uType, ids, &def);
  // Without a box on screen the default button is the answer: MB_YESNO with MB_DEFBUTTON2 returns
  // IDNO at once.
  int answer = ids[def];
  const char* caption = lpCaption ? lpCaption : "Error";
  if (X11Active()) {
    int chosen = 0;
    // The choice counts only when the box reports success; otherwise the default answer stands.
    if (X11MessageBox(hWnd, lpText ? lpText : "", caption, uType, &chosen)) answer = chosen;
  }
  // One line, whatever the text holds, so logs stay line-oriented.
  std::string text = Platform::AnsiToUtf8(lpText ? lpText : "");
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  // Logged whether or not a box was shown, together with the answer the caller receives.
  std::fprintf(stderr, "MessageBox [%s]: %s -> %s\n", Platform::AnsiToUtf8(caption).c_str(), text.c_str(),
               AnswerName(answer));
  std::fflush(stderr);
  return answer;
}

BOOL MessageBeep(UINT) { return TRUE; }
