// X11 back end of windows: one X window per window, X events turned into window messages by an
// event thread. Without $DISPLAY (or an X server) every function here does nothing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <poll.h>
#include <setjmp.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Windows/Utf8.h"
#include "Windows/ConsoleControl.h"
#include "Windows/PlatformWarnings.h"
#include "Windows/WinHungInput.h"
#include "Windows/WinX11.h"
#include "Windows/WinWindowGone.h"
#include "Windows/WinX11Lock.h"
#include "Windows/WindowInternal.h"

// Xmd.h (under dpms.h) has its own BOOL; keep ours.
#define BOOL X11_BOOL
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/shape.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>
#include <X11/XF86keysym.h>

#undef BOOL

namespace Platform {
namespace win {

namespace {

Display* g_dpy = nullptr;
int g_screen = -1;
std::once_flag g_once;
std::mutex g_xmu;  // guards g_map, g_scanChar, g_modal, g_dialogs, g_desktopClicks, g_mapAsks; taken after Mu()
std::map<Window, HWND> g_map;
// Windows shown whose MapNotify has not come yet. A window manager in the middle of its own start
// drops the map requests it is sent (openbox, for the first tenth of a second or so), and a window
// mapped then stays unmapped: each is asked again every kMapAskMs until it is mapped, for a while.
struct MapAsk {
  DWORD since = 0;
  int asks = 0;
  bool desktop = false;
};
std::map<Window, MapAsk> g_mapAsks;
constexpr DWORD kMapAskMs = 1000;
constexpr int kMaxMapAsks = 30;
std::map<DWORD, int> g_modal;  // threads inside a message box, with the nesting depth
std::map<Window, int> g_dialogs;  // their dialog windows (on the dialogs' own connections)
// Modal-end handshake: the event thread reports the last sync number it has read.
std::mutex g_syncMu;
std::condition_variable g_syncCv;
long g_syncSent = 0, g_syncSeen = 0;
Window g_syncWin = 0;
WCHAR g_scanChar[256][2];
// Button events of desktop-type windows not yet handled by their window procedures, oldest first:
// the default window procedure passes them on to the window manager (X11ForwardDesktopClick).
std::map<Window, std::deque<XButtonEvent>> g_desktopClicks;
Atom a_protocols, a_delete, a_netName, a_utf8, a_netState, a_fullscreen, a_above, a_motif, a_opacity, a_pid, a_sync;
Cursor g_blank = 0, g_arrow = 0;

// Set by a thread that holds the display's lock and looks at the errors of its own requests.
thread_local int* t_errorTrap = nullptr;

int IgnoreErrors(Display*, XErrorEvent* e) {
  if (t_errorTrap) {
    *t_errorTrap = e->error_code;
    return 0;
  }
  // Focus requests may race with unmapping; nothing here is worth ending the process for.
  if (e->error_code != BadMatch && e->error_code != BadWindow) {
    char text[128];
    XGetErrorText(g_dpy, e->error_code, text, sizeof text);
    std::fprintf(stderr, "X11: %s (request %d)\n", text, e->request_code);
  }
  return 0;
}

// A lost connection (the X server ended, as at logout) is an orderly end of the run: Xlib's
// default would exit() from whichever thread met it, with the main thread still drawing.
std::atomic<bool> g_connectionLost{false};

// The opening of a connection on this thread: a loss inside XOpenDisplay's own round trips
// comes before its exit handler can be set, and Xlib's default one would exit().
thread_local sigjmp_buf* t_opening = nullptr;
// A toolkit's turn on this thread (RunUntilX11Loss): a loss inside it returns from the turn at once,
// since the toolkit would go on reading what the dead connection did not give.
thread_local sigjmp_buf* t_turn = nullptr;

int QuietIOError(Display* dpy) {
  if (sigjmp_buf* opening = t_opening) {
    t_opening = nullptr;
    XUnlockDisplay(dpy);  // Xlib holds the user lock for the exit it would make
    siglongjmp(*opening, 1);
  }
  return 0;
}

// Every window of the process went with its display: each is destroyed on its own thread.
void WindowsGone() {
  std::vector<HWND> windows;
  {
    std::lock_guard<std::mutex> lk(g_xmu);
    for (const auto& kv : g_map) windows.push_back(kv.second);
    g_map.clear();
  }
  for (HWND h : windows) {
    {
      std::lock_guard<std::mutex> lk(Mu());
      auto w = FindLocked(h);
      if (w) w->xwin = 0;
    }
    PostToWindow(h, kForeignParentGone, 0, 0, false);
  }
}

// Xlib calls it after the I/O error handler instead of exit(); the calls that follow on the
// connection return at once. Xlib (1.8) comes here holding one more level of the display's user
// lock, taken for exit(), and without the display's own lock, which it gave up for the handlers;
// when this returns, the Xlib call it came from goes on as if it held that lock and gives it up
// again. Both are put back as that call had them: a level kept would hold every other thread's
// Xlib call for ever once this thread ends, and the second release would take the lock from
// whichever thread holds it then (the two then count the user lock's levels over each other).
void ConnectionLost(Display* dpy, void*) {
  g_connectionLost = true;
  // The release can meet the loss again inside it (a sync Xlib makes on taking the lock): that
  // inner call keeps its level, rather than recursing without end.
  static thread_local bool releasing = false;
  const bool outermost = !releasing;
  if (outermost) {
    releasing = true;
    XUnlockDisplay(dpy);
    releasing = false;
  }
  RaiseDisplayLost(WindowsGone);
  if (sigjmp_buf* turn = t_turn) {
    t_turn = nullptr;
    siglongjmp(*turn, 1);  // out of the toolkit's turn: its display is never used again
  }
  if (outermost) TakeDisplayLock(dpy);
}

void EventThread();
void StopEventThread();
int g_rrEventBase = -1;
// The default screen's size last told to the windows (event thread).
int g_displayWidth = 0, g_displayHeight = 0;
// The monitors' rectangles as last told: a monitor added, removed or moved is a display change
// too. XRandR sends no event for monitors set by `xrandr --setmonitor`, so the event thread also
// looks at the list once a second.
std::vector<RECT> g_monitorLayout;
std::vector<RECT> MonitorLayout() {
  std::vector<RECT> v;
  for (const MonitorRect& m : X11Monitors()) v.push_back(m.rc);
  return v;
}
bool SameLayout(const std::vector<RECT>& a, const std::vector<RECT>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const RECT& x, const RECT& y) {
           return x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom;
         });
}
// The event thread's end at process exit.
std::atomic<bool> g_eventsStop{false};
std::mutex g_eventsEndMu;
std::condition_variable g_eventsEndCv;
bool g_eventsEnded = false;
std::thread::id g_eventsThread;

void Open() {
  const char* d = std::getenv("DISPLAY");
  if (!d || !*d) return;
  XInitThreads();
  Display* dpy = static_cast<Display*>(OpenX11Connection(nullptr));
  if (!dpy) {
    if (!g_connectionLost) Platform::Warn(std::string("X11: cannot open display \"") + d + "\"; windows are virtual");
    return;
  }
  XSetErrorHandler(IgnoreErrors);
  a_protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
  a_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  a_netName = XInternAtom(dpy, "_NET_WM_NAME", False);
  a_utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  a_netState = XInternAtom(dpy, "_NET_WM_STATE", False);
  a_fullscreen = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
  a_above = XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False);
  a_motif = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
  a_opacity = XInternAtom(dpy, "_NET_WM_WINDOW_OPACITY", False);
  a_pid = XInternAtom(dpy, "_NET_WM_PID", False);
  a_sync = XInternAtom(dpy, "_HOLLOWMERE_MODAL_SYNC", False);
  g_screen = DefaultScreen(dpy);
  // Never mapped: the target of the modal-end handshake, so its client message comes to this connection.
  XSetWindowAttributes sa{};
  g_syncWin = XCreateWindow(dpy, RootWindow(dpy, g_screen), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &sa);
  static char none[1] = {0};
  Pixmap pm = XCreateBitmapFromData(dpy, RootWindow(dpy, g_screen), none, 1, 1);
  XColor black{};
  g_blank = XCreatePixmapCursor(dpy, pm, pm, &black, &black, 0, 0);
  XFreePixmap(dpy, pm);
  g_arrow = XCreateFontCursor(dpy, XC_left_ptr);
  // A new resolution (RandR) is told to the windows as WM_DISPLAYCHANGE.
  int rrError = 0;
  if (XRRQueryExtension(dpy, &g_rrEventBase, &rrError)) {
    XRRSelectInput(dpy, RootWindow(dpy, g_screen), RRScreenChangeNotifyMask);
  } else {
    g_rrEventBase = -1;
  }
  g_displayWidth = DisplayWidth(dpy, g_screen);
  g_displayHeight = DisplayHeight(dpy, g_screen);
  g_dpy = dpy;
  std::thread events(EventThread);
  g_eventsThread = events.get_id();
  events.detach();
  // The event thread must be out of Xlib and its extensions before their libraries unload at
  // exit (a program that ends at once met it inside a DPMS query).
  std::atexit(StopEventThread);
}

Display* Dpy() {
  std::call_once(g_once, Open);
  // A lost connection is never used again (a call could wait for ever on Xlib's state of the
  // thread that met the loss): from then on windows are virtual, as headless.
  return g_connectionLost ? nullptr : g_dpy;
}

HWND HwndOf(Window xw) {
  std::lock_guard<std::mutex> lk(g_xmu);
  auto it = g_map.find(xw);
  return it == g_map.end() ? nullptr : it->second;
}

// A window of this process: one behind an HWND, or an open message box.
bool OwnWindow(Window xw) {
  std::lock_guard<std::mutex> lk(g_xmu);
  return g_map.count(xw) || g_dialogs.count(xw);
}

// Input for a window whose thread is inside a message box is dropped, as for a disabled window.
bool InputBlocked(HWND h) {
  DWORD tid = 0;
  {
    std::lock_guard<std::mutex> lk(Mu());
    auto w = FindLocked(h);
    if (w) tid = w->tid;
  }
  std::lock_guard<std::mutex> lk(g_xmu);
  return tid && g_modal.count(tid);
}

int VkOfKeysym(KeySym k) {
  if (k >= XK_a && k <= XK_z) return static_cast<int>(k - XK_a) + 'A';
  if (k >= XK_A && k <= XK_Z) return static_cast<int>(k - XK_A) + 'A';
  if (k >= XK_0 && k <= XK_9) return static_cast<int>(k - XK_0) + '0';
  if (k >= XK_F1 && k <= XK_F24) return static_cast<int>(k - XK_F1) + VK_F1;
  if (k >= XK_KP_0 && k <= XK_KP_9) return static_cast<int>(k - XK_KP_0) + VK_NUMPAD0;
  switch (k) {
    case XK_BackSpace: return VK_BACK;
    case XK_Tab: case XK_ISO_Left_Tab: return VK_TAB;
    case XK_Clear: return VK_CLEAR;
    case XK_Return: case XK_KP_Enter: return VK_RETURN;
    case XK_Shift_L: return VK_LSHIFT;
    case XK_Shift_R: return VK_RSHIFT;
    case XK_Control_L: return VK_LCONTROL;
    case XK_Control_R: return VK_RCONTROL;
    case XK_Alt_L: case XK_Meta_L: return VK_LMENU;
    case XK_Alt_R: case XK_Meta_R: case XK_ISO_Level3_Shift: return VK_RMENU;
    case XK_Pause: return VK_PAUSE;
    case XK_Caps_Lock: return VK_CAPITAL;
    case XK_Escape: return VK_ESCAPE;
    case XK_space: return VK_SPACE;
    case XK_Prior: case XK_KP_Prior: return VK_PRIOR;
    case XK_Next: case XK_KP_Next: return VK_NEXT;
    case XK_End: case XK_KP_End: return VK_END;
    case XK_Home: case XK_KP_Home: return VK_HOME;
    case XK_Left: case XK_KP_Left: return VK_LEFT;
    case XK_Up: case XK_KP_Up: return VK_UP;
    case XK_Right: case XK_KP_Right: return VK_RIGHT;
    case XK_Down: case XK_KP_Down: return VK_DOWN;
    case XK_Select: return VK_SELECT;
    case XK_Print: return VK_SNAPSHOT;
    case XK_Execute: return VK_EXECUTE;
    case XK_Insert: case XK_KP_Insert: return VK_INSERT;
    case XK_Delete: case XK_KP_Delete: return VK_DELETE;
    case XK_Help: return VK_HELP;
    case XK_Super_L: return VK_LWIN;
    case XK_Super_R: return VK_RWIN;
    case XK_Menu: return VK_APPS;
    case XK_KP_Multiply: return VK_MULTIPLY;
    case XK_KP_Add: return VK_ADD;
    case XK_KP_Separator: return VK_SEPARATOR;
    case XK_KP_Subtract: return VK_SUBTRACT;
    case XK_KP_Decimal: return VK_DECIMAL;
    case XK_KP_Divide: return VK_DIVIDE;
    case XK_Num_Lock: return VK_NUMLOCK;
    case XK_Scroll_Lock: return VK_SCROLL;
    case XK_semicolon: return VK_OEM_1;
    case XK_equal: case XK_plus: return VK_OEM_PLUS;
    case XK_comma: return VK_OEM_COMMA;
    case XK_minus: return VK_OEM_MINUS;
    case XK_period: return VK_OEM_PERIOD;
    case XK_slash: return VK_OEM_2;
    case XK_grave: return VK_OEM_3;
    case XK_bracketleft: return VK_OEM_4;
    case XK_backslash: return VK_OEM_5;
    case XK_bracketright: return VK_OEM_6;
    case XK_apostrophe: return VK_OEM_7;
    case XK_less: return VK_OEM_102;
    case XF86XK_AudioMute: return VK_VOLUME_MUTE;
    case XF86XK_AudioLowerVolume: return VK_VOLUME_DOWN;
    case XF86XK_AudioRaiseVolume: return VK_VOLUME_UP;
    case XF86XK_AudioNext: return VK_MEDIA_NEXT_TRACK;
    case XF86XK_AudioPrev: return VK_MEDIA_PREV_TRACK;
    case XF86XK_AudioStop: return VK_MEDIA_STOP;
    case XF86XK_AudioPlay: return VK_MEDIA_PLAY_PAUSE;
    case XF86XK_Sleep: return VK_SLEEP;
    default: return 0;
  }
}

KeySym KeysymOfVk(int vk) {
  for (KeySym k : {XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R}) {
    int v = VkOfKeysym(k);
    if (v == vk) return k;
  }
  if (vk == VK_SHIFT) return XK_Shift_L;
  if (vk == VK_CONTROL) return XK_Control_L;
  if (vk == VK_MENU) return XK_Alt_L;
  if (vk >= 'A' && vk <= 'Z') return XK_a + static_cast<KeySym>(vk - 'A');
  for (KeySym k = 0x20; k < 0x100; ++k)
    if (VkOfKeysym(k) == vk) return k;
  for (KeySym k = 0xFF00; k <= 0xFFFF; ++k)
    if (VkOfKeysym(k) == vk) return k;
  return NoSymbol;
}

bool Extended(KeySym k) {
  switch (k) {
    case XK_Control_R: case XK_Alt_R: case XK_ISO_Level3_Shift: case XK_Insert: case XK_Delete:
    case XK_Home: case XK_End: case XK_Prior: case XK_Next: case XK_Left: case XK_Right: case XK_Up:
    case XK_Down: case XK_KP_Enter: case XK_KP_Divide: case XK_Num_Lock: case XK_Print:
    case XK_Super_L: case XK_Super_R: case XK_Menu:
      return true;
    default:
      return false;
  }
}

WPARAM MouseKeys(unsigned state) {
  WPARAM k = 0;
  if (state & Button1Mask) k |= MK_LBUTTON;
  if (state & Button2Mask) k |= MK_MBUTTON;
  if (state & Button3Mask) k |= MK_RBUTTON;
  if (state & ShiftMask) k |= MK_SHIFT;
  if (state & ControlMask) k |= MK_CONTROL;
  return k;
}

struct Out {
  enum Kind { Input, Notify, Paint, Activate, Deactivate, Configure, Map, Gone } kind;
  HWND h;
  UINT msg;
  WPARAM wp;
  LPARAM lp;
  int rx = 0, ry = 0, cw = 0, ch = 0;
};

// Geometry the X server reports becomes the window's rect, with WM_MOVE and WM_SIZE.
void ApplyConfigure(const Out& o) {
  bool moved = false, sized = false;
  {
    std::lock_guard<std::mutex> lk(Mu());
    auto w = FindLocked(o.h);
    if (!w) return;
    RECT in;
    FrameInsets(w->style, w->exStyle, &in);
    int nx = o.rx - in.left, ny = o.ry - in.top;
    int ncx = o.cw + in.left + in.right, ncy = o.ch + in.top + in.bottom;
    if (!(w->style & WS_CHILD) && (nx != w->x || ny != w->y)) {
      w->x = nx;
      w->y = ny;
      moved = true;
    }
    if (ncx != w->cx || ncy != w->cy) {
      w->cx = ncx;
      w->cy = ncy;
      sized = true;
    }
  }
  if (moved) SendNotifyMessageA(o.h, WM_MOVE, 0, MAKELPARAM(o.rx, o.ry));
  if (sized) SendNotifyMessageA(o.h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(o.cw, o.ch));
}

void Translate(XEvent& ev, std::vector<Out>& out, BYTE* repeatState) {
  HWND h = HwndOf(ev.xany.window);
  if (!h) return;
  switch (ev.type) {
    case KeyPress:
    case KeyRelease: {
      XKeyEvent& k = ev.xkey;
      KeySym base = XLookupKeysym(&k, 0);
      int vk = VkOfKeysym(base);
      BYTE scan = static_cast<BYTE>(k.keycode >= 8 ? k.keycode - 8 : 0);
      bool down = ev.type == KeyPress;
      if (down) {
        char buf[8];
        KeySym sym;
        int n = XLookupString(&k, buf, sizeof buf, &sym, nullptr);
        std::lock_guard<std::mutex> lk(g_xmu);
        g_scanChar[scan][(k.state & ShiftMask) ? 1 : 0] = n == 1 ? static_cast<WCHAR>(static_cast<unsigned char>(buf[0])) : 0;
      }
      if (!vk) break;
      // Windows reports the generic modifier key in wParam; the side lives in the extended bit.
      int wvk = vk == VK_LSHIFT || vk == VK_RSHIFT ? VK_SHIFT
                : vk == VK_LCONTROL || vk == VK_RCONTROL ? VK_CONTROL
                : vk == VK_LMENU || vk == VK_RMENU ? VK_MENU
                : vk;
      bool alt = (k.state & Mod1Mask) || (down && wvk == VK_MENU);
      if (!down && wvk == VK_MENU) alt = true;
      bool wasDown = repeatState[wvk] != 0;
      repeatState[wvk] = down ? 1 : 0;
      LPARAM lp = 1 | (static_cast<LPARAM>(scan) << 16);
      if (Extended(base)) lp |= 1 << 24;
      if (alt) lp |= 1 << 29;
      if (!down || wasDown) lp |= 1 << 30;
      if (!down) lp |= static_cast<LPARAM>(1u << 31);
      bool sys = alt || wvk == VK_F10;
      if ((k.state & ControlMask) && wvk != VK_MENU) sys = wvk == VK_F10;
      UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
      out.push_back({Out::Input, h, msg, static_cast<WPARAM>(wvk), lp});
      break;
    }
    case ButtonPress:
    case ButtonRelease: {
      XButtonEvent& b = ev.xbutton;
      bool down = ev.type == ButtonPress;
      {
        std::lock_guard<std::mutex> lk(Mu());
        auto w = FindLocked(h);
        if (w && w->xdesktop) {
          std::lock_guard<std::mutex> xl(g_xmu);
          auto& clicks = g_desktopClicks[b.window];
          clicks.push_back(b);
          while (clicks.size() > 16) clicks.pop_front();  // those its window procedure used
        }
      }
      LPARAM lp = MAKELPARAM(b.x, b.y);
      WPARAM keys = MouseKeys(b.state);
      UINT msg = 0;
      switch (b.button) {
        case 1: msg = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; keys = down ? keys | MK_LBUTTON : keys & ~static_cast<WPARAM>(MK_LBUTTON); break;
        case 2: msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; keys = down ? keys | MK_MBUTTON : keys & ~static_cast<WPARAM>(MK_MBUTTON); break;
        case 3: msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; keys = down ? keys | MK_RBUTTON : keys & ~static_cast<WPARAM>(MK_RBUTTON); break;
        case 4:
        case 5:
        case 6:
        case 7:
          if (!down) return;
          msg = b.button <= 5 ? WM_MOUSEWHEEL : WM_MOUSEHWHEEL;
          keys |= static_cast<WPARAM>(static_cast<WORD>((b.button == 4 || b.button == 7) ? WHEEL_DELTA : -WHEEL_DELTA)) << 16;
          lp = MAKELPARAM(b.x_root, b.y_root);  // wheel messages carry screen coordinates
          break;
        case 8:
        case 9:
          msg = down ? WM_XBUTTONDOWN : WM_XBUTTONUP;
          keys |= static_cast<WPARAM>(b.button == 8 ? XBUTTON1 : XBUTTON2) << 16;
          break;
        default:
          return;
      }
      out.push_back({Out::Notify, h, WM_SETCURSOR, reinterpret_cast<WPARAM>(h), MAKELPARAM(HTCLIENT, msg)});
      out.push_back({Out::Input, h, msg, keys, lp});
      break;
    }
    case MotionNotify: {
      XMotionEvent& m = ev.xmotion;
      out.push_back({Out::Notify, h, WM_SETCURSOR, reinterpret_cast<WPARAM>(h), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)});
      out.push_back({Out::Input, h, WM_MOUSEMOVE, MouseKeys(m.state), MAKELPARAM(m.x, m.y)});
      break;
    }
    case FocusIn:
      if (ev.xfocus.mode == NotifyGrab || ev.xfocus.mode == NotifyUngrab || ev.xfocus.detail == NotifyPointer) break;
      out.push_back({Out::Activate, h, 0, 0, 0});
      break;
    case FocusOut: {
      if (ev.xfocus.mode == NotifyGrab || ev.xfocus.mode == NotifyUngrab || ev.xfocus.detail == NotifyInferior ||
          ev.xfocus.detail == NotifyPointer)
        break;
      // The server already knows where the focus went: staying inside this process is no deactivation.
      Window f = 0;
      int revert;
      XGetInputFocus(g_dpy, &f, &revert);
      if (f && OwnWindow(f)) break;
      out.push_back({Out::Deactivate, h, 0, 0, 0});
      break;
    }
    case Expose:
      if (ev.xexpose.count == 0) out.push_back({Out::Paint, h, 0, 0, 0});
      break;
    case ConfigureNotify: {
      Window child;
      int rx = 0, ry = 0;
      int screen = g_screen, ox = 0, oy = 0;
      {
        std::lock_guard<std::mutex> lk(Mu());
        auto w = FindLocked(h);
        if (w && w->xscreen >= 0) {
          screen = w->xscreen;
          ox = w->xox;
          oy = w->xoy;
        }
      }
      XTranslateCoordinates(g_dpy, ev.xconfigure.window, RootWindow(g_dpy, screen), 0, 0, &rx, &ry, &child);
      rx += ox;
      ry += oy;
      Out o{Out::Configure, h, 0, 0, 0};
      o.rx = rx;
      o.ry = ry;
      o.cw = ev.xconfigure.width;
      o.ch = ev.xconfigure.height;
      out.push_back(o);
      break;
    }
    case MapNotify:
      if (ev.xmap.window == ev.xany.window) {
        std::lock_guard<std::mutex> lk(g_xmu);
        g_mapAsks.erase(ev.xmap.window);
      }
      out.push_back({Out::Map, h, 0, 0, 0});
      break;
    case DestroyNotify:
      // Our windows leave the map before we destroy them: only an ancestor destroyed by its client gets here.
      if (ev.xdestroywindow.window == ev.xany.window) {
        {
          std::lock_guard<std::mutex> lk(g_xmu);
          g_map.erase(ev.xany.window);
        }
        out.push_back({Out::Gone, h, 0, 0, 0});
      }
      break;
    case ClientMessage:
      if (ev.xclient.message_type == a_protocols && static_cast<Atom>(ev.xclient.data.l[0]) == a_delete)
        out.push_back({Out::Input, h, WM_CLOSE, 0, 0});  // in order with the input before it
      break;
    default:
      break;
  }
}

std::atomic<HUNGINPUTPROC> g_hungInput{nullptr};
thread_local const StalePress* t_hungPress = nullptr;  // the press the running handler was given
std::atomic<WINDOWGONEPROC> g_windowGone{nullptr};
// Held while the handler runs, taken before Mu(): SetHungInputHandler waits for a running call, so
// its caller may free what the handler uses once it returns. Recursive: the handler may replace itself.
std::recursive_mutex g_hungInputCallMu;

// Presses the user made while their window's thread takes no messages: the handler may end the
// program, which the user could not otherwise leave (a full-screen window stays above everything).
void ReportHungInput(DWORD since, DWORD now) {
  std::lock_guard<std::recursive_mutex> calling(g_hungInputCallMu);
  HUNGINPUTPROC handler = g_hungInput;
  if (!handler) return;
  std::vector<StalePress> stale;
  {
    std::lock_guard<std::mutex> lk(Mu());
    stale = StaleInputLocked(since, now, HUNG_INPUT_DELAY);
  }
  for (const StalePress& press : stale) {
    t_hungPress = &press;
    handler(&press.msg);
    t_hungPress = nullptr;
  }
}

void StopEventThread() {
  g_eventsStop = true;
  if (std::this_thread::get_id() == g_eventsThread) return;  // the process ends from this thread
  std::unique_lock<std::mutex> lk(g_eventsEndMu);
  g_eventsEndCv.wait_for(lk, std::chrono::seconds(2), [] { return g_eventsEnded; });
}

// Asks again for the windows shown kMapAskMs ago or more that are still unmapped (event thread).
void AskAgainForMaps(DWORD now) {
  std::vector<std::pair<Window, MapAsk>> due;
  {
    std::lock_guard<std::mutex> lk(g_xmu);
    for (auto it = g_mapAsks.begin(); it != g_mapAsks.end();) {
      if (now - it->second.since < kMapAskMs) {
        ++it;
      } else if (it->second.asks >= kMaxMapAsks) {
        it = g_mapAsks.erase(it);  // the manager keeps it unmapped: its choice
      } else {
        it->second.since = now;
        ++it->second.asks;
        due.push_back(*it);
        ++it;
      }
    }
  }
  for (const auto& [xw, ask] : due) {
    XWindowAttributes a;
    XLockDisplay(g_dpy);
    const bool unmapped = XGetWindowAttributes(g_dpy, xw, &a) && a.map_state == IsUnmapped;
    if (unmapped) {
      XMapWindow(g_dpy, xw);
      if (ask.desktop) XLowerWindow(g_dpy, xw);
      XFlush(g_dpy);
    }
    XUnlockDisplay(g_dpy);
    if (!unmapped) {
      std::lock_guard<std::mutex> lk(g_xmu);
      g_mapAsks.erase(xw);
    }
  }
}

void EventThread() {
  BYTE repeat[256] = {};
  int fd = ConnectionNumber(g_dpy);
  DWORD lastCheck = 0, lastReset = 0, lastHungCheck = 0;
  int lastOn = -1;
  g_monitorLayout = MonitorLayout();
  for (;;) {
    if (g_eventsStop || g_connectionLost) {
      std::lock_guard<std::mutex> lk(g_eventsEndMu);
      g_eventsEnded = true;
      g_eventsEndCv.notify_all();
      return;
    }
    std::vector<Out> out;
    long sync = 0;  // the newest modal-end handshake read; answered once what came before is handled
    bool displayChanged = false;
    XLockDisplay(g_dpy);
    while (XPending(g_dpy)) {
      XEvent ev;
      XNextEvent(g_dpy, &ev);
      if (ev.type == ClientMessage && ev.xclient.window == g_syncWin && ev.xclient.message_type == a_sync) {
        sync = std::max(sync, static_cast<long>(ev.xclient.data.l[0]));
        continue;
      }
      if (g_rrEventBase >= 0 && ev.type == g_rrEventBase + RRScreenChangeNotify) {
        XRRUpdateConfiguration(&ev);  // Xlib's screen sizes follow
        displayChanged = true;
        continue;
      }
      // Auto-repeat arrives as release+press with one time stamp: report it as a repeated press.
      if (ev.type == KeyRelease && XEventsQueued(g_dpy, QueuedAfterReading)) {
        XEvent next;
        XPeekEvent(g_dpy, &next);
        if (next.type == KeyPress && next.xkey.time == ev.xkey.time && next.xkey.keycode == ev.xkey.keycode) continue;
      }
      Translate(ev, out, repeat);
    }
    XUnlockDisplay(g_dpy);
    for (Out& o : out) {
      switch (o.kind) {
        case Out::Input:
          NoteInput(o.msg, o.wp);
          if (!InputBlocked(o.h)) PostToWindow(o.h, o.msg, o.wp, o.lp, true);
          break;
        case Out::Notify:
          if (!InputBlocked(o.h)) SendNotifyMessageA(o.h, o.msg, o.wp, o.lp);
          break;
        case Out::Paint: InvalidateRect(o.h, nullptr, FALSE); break;
        case Out::Activate: SetActive(o.h, true); break;
        case Out::Deactivate:
          if (ActiveWindow() == o.h) SetActive(nullptr, true);
          break;
        case Out::Configure: ApplyConfigure(o); break;
        case Out::Gone: {
          {
            std::lock_guard<std::mutex> lk(Mu());
            auto w = FindLocked(o.h);
            if (w) w->xwin = 0;  // the server destroyed it with its ancestor
          }
          PostToWindow(o.h, kForeignParentGone, 0, 0, false);
          std::lock_guard<std::recursive_mutex> calling(g_hungInputCallMu);
          if (WINDOWGONEPROC gone = g_windowGone) gone(o.h);
          break;
        }
        case Out::Map: {
          Window xw = 0;
          {
            std::lock_guard<std::mutex> lk(Mu());
            auto w = FindLocked(o.h);
            if (w && w->wantFocus) {
              w->wantFocus = false;
              xw = w->xwin;
            }
          }
          if (xw) {
            XSetInputFocus(g_dpy, xw, RevertToParent, CurrentTime);
            XFlush(g_dpy);
          }
          break;
        }
      }
    }
    DWORD now = NowMs();
    if (displayChanged || now - lastCheck >= 1000) {
      // The root's size as the server has it now: Xlib's screen size follows only once the RandR
      // event is read, and the monitors (asked of the server) may tell of the change first.
      XLockDisplay(g_dpy);
      int w = DisplayWidth(g_dpy, g_screen), h = DisplayHeight(g_dpy, g_screen);
      Window root;
      int gx, gy;
      unsigned gw, gh, border, depth;
      if (!g_connectionLost && XGetGeometry(g_dpy, RootWindow(g_dpy, g_screen), &root, &gx, &gy, &gw, &gh, &border, &depth)) {
        w = static_cast<int>(gw);
        h = static_cast<int>(gh);
      }
      XUnlockDisplay(g_dpy);
      std::vector<RECT> layout = MonitorLayout();
      // As Windows does: every top-level window hears of the new mode (bits per pixel, size).
      if (!g_connectionLost &&
          (w != g_displayWidth || h != g_displayHeight || !SameLayout(layout, g_monitorLayout))) {
        g_displayWidth = w;
        g_displayHeight = h;
        g_monitorLayout = std::move(layout);
        for (HWND t : ShellNotified()) PostToWindow(t, WM_DISPLAYCHANGE, 32, MAKELPARAM(w, h), false);
      }
    }
    if (sync) {
      std::lock_guard<std::mutex> lk(g_syncMu);
      g_syncSeen = std::max(g_syncSeen, sync);
      g_syncCv.notify_all();
    }
    if (now - lastHungCheck >= 100) {
      ReportHungInput(lastHungCheck, now);
      AskAgainForMaps(now);
      lastHungCheck = now;
    }
    // Once a second: DPMS changes become power notifications; a held display keeps the saver off.
    if (now - lastCheck >= 1000) {
      lastCheck = now;
      BOOL enabled;
      int st, su, of, level;
      if (X11Dpms(&enabled, &st, &su, &of, &level)) {
        int on = level == DPMSModeOn ? 1 : 0;
        if (lastOn >= 0 && on != lastOn) MonitorPowerObserved(on != 0);
        lastOn = on;
      }
      if (DisplayRequired() && now - lastReset >= 20000) {
        lastReset = now;
        X11ResetScreenSaver();
      }
    }
    // Another thread's request may have read events into Xlib's queue: look again soon.
    pollfd pf{fd, POLLIN, 0};
    poll(&pf, 1, 20);
  }
}

void SetState(Window xw, Atom state, bool on) {
  // Before mapping the property is read by the WM; after, the request goes by client message.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = xw;
  e.xclient.message_type = a_netState;
  e.xclient.format = 32;
  e.xclient.data.l[0] = on ? 1 : 0;
  e.xclient.data.l[1] = static_cast<long>(state);
  e.xclient.data.l[3] = 1;
  XSendEvent(g_dpy, RootWindow(g_dpy, g_screen), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

void ClientGeometry(const Wnd& w, int* x, int* y, unsigned* cw, unsigned* ch) {
  RECT in;
  FrameInsets(w.style, w.exStyle, &in);
  *x = w.x + in.left - w.xox;
  *y = w.y + in.top - w.xoy;
  int cx = w.cx - in.left - in.right, cy = w.cy - in.top - in.bottom;
  *cw = static_cast<unsigned>(cx > 0 ? cx : 1);
  *ch = static_cast<unsigned>(cy > 0 ? cy : 1);
}

// The EWMH desktop type, on all workspaces. It takes the clicks on the desktop: those its window
// procedure leaves to the default one go on to the root window, where the window manager hears
// them as clicks on the desktop (its root menu); a window manager frames such a window too, and
// its frame would take a click that passes through.
void MakeDesktopWindow(Display* d, Window xw) {
  Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  XChangeProperty(d, xw, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&type), 1);
  long all = 0xFFFFFFFFl;
  XChangeProperty(d, xw, XInternAtom(d, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&all), 1);
}

bool CoversMonitor(DWORD style, const RECT& r) {
  if (style & (WS_CAPTION | WS_THICKFRAME | WS_CHILD)) return false;
  for (auto& m : X11Monitors())
    if (r.left <= m.rc.left && r.top <= m.rc.top && r.right >= m.rc.right && r.bottom >= m.rc.bottom) return true;
  return false;
}

}  // namespace

bool X11Active() { return Dpy() != nullptr; }

void X11ModalBegin(DWORD tid) {
  std::lock_guard<std::mutex> lk(g_xmu);
  g_modal[tid]++;
}

void X11ModalDialog(unsigned long dialog, bool open) {
  std::lock_guard<std::mutex> lk(g_xmu);
  if (open) g_dialogs[dialog]++;
  else if (--g_dialogs[dialog] <= 0) g_dialogs.erase(dialog);
}

void X11ModalEnd(DWORD tid) {
  // Input the server sent while the box was up may still be unread: drop it too. A client message
  // sent now arrives behind it; once the event thread has read it, the earlier input is handled.
  Display* d = Dpy();
  if (d) {
    long n;
    {
      std::lock_guard<std::mutex> lk(g_syncMu);
      n = ++g_syncSent;
    }
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = g_syncWin;
    e.xclient.message_type = a_sync;
    e.xclient.format = 32;
    e.xclient.data.l[0] = n;
    XSendEvent(d, g_syncWin, False, NoEventMask, &e);
    XFlush(d);
    std::unique_lock<std::mutex> lk(g_syncMu);
    // Bounded: the event thread never waits on this one, but a dead connection must not hang the caller.
    if (!g_syncCv.wait_for(lk, std::chrono::seconds(2), [n] { return g_syncSeen >= n; }))
      std::fprintf(stderr, "X11: input sent during a message box may reach its owner's windows\n");
  }
  std::lock_guard<std::mutex> lk(g_xmu);
  if (--g_modal[tid] <= 0) g_modal.erase(tid);
}

bool X11IsOwnWindow(unsigned long xwin) { return Dpy() && OwnWindow(xwin); }

}  // namespace win

void TrapX11Errors(int* code) { win::t_errorTrap = code; }

namespace win {

// Whether another client (a window manager binding the desktop's clicks, as openbox's "Desktop"
// context does) holds a passive grab of a press's button and modifiers on the window: it had the
// press before us. Our own grab of the same combination is refused then (BadAccess).
static bool WindowManagerTakes(Display* d, Window xwin, const XButtonEvent& b) {
  const unsigned modifiers = b.state & (ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask |
                                        Mod4Mask | Mod5Mask);
  int error = Success;
  XLockDisplay(d);
  t_errorTrap = &error;
  XGrabButton(d, b.button, modifiers, xwin, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None);
  XSync(d, False);
  if (error == Success) XUngrabButton(d, b.button, modifiers, xwin);
  XSync(d, False);
  t_errorTrap = nullptr;
  XUnlockDisplay(d);
  return error == BadAccess;
}

bool X11ForwardDesktopClick(const Wnd& w, UINT msg) {
  Display* d = Dpy();
  unsigned long xwin;
  {
    std::lock_guard<std::mutex> lk(Mu());
    if (!w.xdesktop) return false;
    xwin = w.xwin;
  }
  if (!d || !xwin) return false;
  bool press = true;
  unsigned button = 0;
  switch (msg) {
    case WM_LBUTTONDOWN: button = 1; break;
    case WM_MBUTTONDOWN: button = 2; break;
    case WM_RBUTTONDOWN: button = 3; break;
    case WM_LBUTTONUP: button = 1; press = false; break;
    case WM_MBUTTONUP: button = 2; press = false; break;
    case WM_RBUTTONUP: button = 3; press = false; break;
    case WM_MOUSEWHEEL: case WM_MOUSEHWHEEL: break;  // a press of buttons 4 to 7
    default: return false;
  }
  XButtonEvent b{};
  bool found = false;
  {
    std::lock_guard<std::mutex> lk(g_xmu);
    auto it = g_desktopClicks.find(xwin);
    if (it == g_desktopClicks.end()) return false;
    auto& clicks = it->second;
    while (!clicks.empty() && !found) {
      b = clicks.front();
      clicks.pop_front();
      const bool wheel = b.button >= 4 && b.button <= 7;
      if (!button) found = wheel && b.type == ButtonPress;
      else found = b.button == button && (b.type == ButtonPress) == press;
    }
    if (clicks.empty()) g_desktopClicks.erase(it);
  }
  if (!found) return false;
  // A wheel step the window manager binds on the desktop window (openbox's "Desktop" context: the
  // next desktop) it has acted on already; on the root it would act again. Presses go on to the
  // root whatever the manager bound on the desktop window (openbox raises it on a right press,
  // and opens its root menu only for the root's).
  if (!button && WindowManagerTakes(d, xwin, b)) return false;
  const Window root = b.root;
  // The click's own grab ends here, so that the window manager can take the pointer for its menu.
  if (b.type == ButtonPress) XUngrabPointer(d, b.time);
  b.window = root;
  b.subwindow = None;
  b.x = b.x_root;
  b.y = b.y_root;
  b.send_event = True;
  XEvent e{};
  e.xbutton = b;
  XSendEvent(d, root, False, ButtonPressMask | ButtonReleaseMask, &e);
  if (!button) {  // a wheel step is a press and its release
    e.xbutton.type = ButtonRelease;
    if (b.button <= 5) e.xbutton.state |= Button1Mask << (b.button - 1);
    XSendEvent(d, root, False, ButtonPressMask | ButtonReleaseMask, &e);
  }
  XFlush(d);
  return true;
}

bool X11PutPixels(unsigned long xwin, int x, int y, int w, int h, const uint32_t* rgb) {
  Display* d = Dpy();
  if (!d || !xwin || w <= 0 || h <= 0) return false;
  const int depth = DefaultDepth(d, g_screen);
  XImage* img = XCreateImage(d, DefaultVisual(d, g_screen), static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                             static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
  if (!img) return false;
  img->data = static_cast<char*>(std::malloc(static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(h)));
  if (!img->data) {
    XDestroyImage(img);
    return false;
  }
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) {
      const uint32_t c = rgb[static_cast<size_t>(row) * static_cast<size_t>(w) + static_cast<size_t>(col)];
      XPutPixel(img, col, row, GetX11Pixel(RGB(c >> 16, (c >> 8) & 0xFF, c & 0xFF)));
    }
  GC gc = XCreateGC(d, static_cast<Window>(xwin), 0, nullptr);
  XPutImage(d, static_cast<Window>(xwin), gc, img, 0, 0, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XFreeGC(d, gc);
  XDestroyImage(img);
  XFlush(d);
  return true;
}

bool X11ForeignSize(unsigned long xwin, int* cx, int* cy) {
  Display* d = Dpy();
  // Ids above 29 bits are no X resource ids; XGetWindowAttributes would refuse them anyway.
  if (!d || !xwin || (xwin >> 29) != 0 || OwnWindow(xwin)) return false;
  XWindowAttributes a;
  // Under the display's lock: the window may be gone (a host's, destroyed when its blank ends), and
  // Xlib hands the error of a request made outside the lock to its handler only once the lock is
  // free, while the event thread, holding it, waits for a reply that this thread was to read.
  XLockDisplay(d);
  const Status known = XGetWindowAttributes(d, static_cast<Window>(xwin), &a);
  XUnlockDisplay(d);
  if (!known) return false;  // BadWindow: no such window
  *cx = a.width;
  *cy = a.height;
  return true;
}

bool X11ForeignRect(unsigned long xwin, RECT* rc) {
  Display* d = Dpy();
  if (!d || !xwin || (xwin >> 29) != 0 || OwnWindow(xwin)) return false;
  XWindowAttributes a;
  int x = 0, y = 0;
  Window child;
  XLockDisplay(d);  // as in X11ForeignSize
  const bool known = XGetWindowAttributes(d, static_cast<Window>(xwin), &a) &&
                     XTranslateCoordinates(d, static_cast<Window>(xwin), a.root, 0, 0, &x, &y, &child);
  XUnlockDisplay(d);
  if (!known) return false;
  // On the desktop's coordinates: the X screen's monitors carry its place among the screens.
  const int screen = XScreenNumberOfScreen(a.screen);
  for (const MonitorRect& m : X11Monitors())
    if (m.screen == screen) {
      x += m.ox;
      y += m.oy;
      break;
    }
  *rc = RECT{x, y, x + a.width, y + a.height};
  return true;
}

void X11Create(Wnd& w) {
  Display* d = Dpy();
  if (!d || IsDesktopShell(w)) return;
  int screen = g_screen;
  Window parentX = 0;
  bool desktop = false;
  if ((w.style & WS_CHILD) && w.foreignParent) {
    XWindowAttributes pa;
    const Window foreign = static_cast<Window>(reinterpret_cast<uintptr_t>(w.parent));
    if (!XGetWindowAttributes(d, foreign, &pa)) return;
    parentX = foreign;
    screen = XScreenNumberOfScreen(pa.screen);
  } else if ((w.style & WS_CHILD) && w.parent) {
    std::lock_guard<std::mutex> lk(Mu());
    auto p = FindLocked(w.parent);
    if (p && p->xwin) parentX = p->xwin;
    if (p && p->xscreen >= 0) screen = p->xscreen;
    desktop = p && IsDesktopShell(*p);
  }
  if (!parentX) {
    // A top-level window goes to the X screen of the monitor it covers most.
    RECT r;
    {
      std::lock_guard<std::mutex> lk(Mu());
      r = RECT{w.x, w.y, w.x + w.cx, w.y + w.cy};
    }
    const MonitorRect* best = nullptr;
    long long bestArea = -1;
    std::vector<MonitorRect> monitors = X11Monitors();
    for (const MonitorRect& m : monitors) {
      const long long iw = std::min(r.right, m.rc.right) - std::max(r.left, m.rc.left);
      const long long ih = std::min(r.bottom, m.rc.bottom) - std::max(r.top, m.rc.top);
      const long long area = iw > 0 && ih > 0 ? iw * ih : 0;
      if (area > bestArea) {
        bestArea = area;
        best = &m;
      }
    }
    std::lock_guard<std::mutex> lk(Mu());
    if (best && best->screen >= 0 && bestArea > 0) {
      screen = best->screen;
      w.xox = best->ox;
      w.xoy = best->oy;
    }
    w.xscreen = screen;
    parentX = RootWindow(d, screen);
  }
  int x, y;
  unsigned cw, ch;
  {
    std::lock_guard<std::mutex> lk(Mu());
    ClientGeometry(w, &x, &y, &cw, &ch);
  }
  XSetWindowAttributes a{};
  a.background_pixel = BlackPixel(d, screen);
  a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                 FocusChangeMask | StructureNotifyMask | ExposureMask | EnterWindowMask;
  Window xw = XCreateWindow(d, parentX, x, y, cw, ch, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWBackPixel | CWEventMask, &a);
  XSetWMProtocols(d, xw, &a_delete, 1);
  long pid = getpid();
  XChangeProperty(d, xw, a_pid, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
  XClassHint hint;
  std::string cls = w.cls->name;
  hint.res_name = cls.data();
  hint.res_class = cls.data();
  XSetClassHint(d, xw, &hint);
  XSizeHints sh{};
  sh.flags = USPosition | USSize | PPosition | PSize;
  sh.x = x;
  sh.y = y;
  sh.width = static_cast<int>(cw);
  sh.height = static_cast<int>(ch);
  XSetWMNormalHints(d, xw, &sh);
  if (!(w.style & WS_CAPTION) && !(w.style & WS_CHILD)) {
    // Popup windows have no frame: ask the window manager for none.
    long hints[5] = {2, 0, 0, 0, 0};
    XChangeProperty(d, xw, a_motif, a_motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 5);
  }
  if (desktop) MakeDesktopWindow(d, xw);
  {
    std::lock_guard<std::mutex> lk(g_xmu);
    g_map[xw] = w.h;
  }
  {
    std::lock_guard<std::mutex> lk(Mu());
    w.xwin = xw;
    w.xdesktop = desktop;
  }
  X11SetTitle(w);
  X11ApplyCursor();
  XFlush(d);
  if (desktop) WatchForeignDesktops(w.h);
}

void X11Destroy(unsigned long xwin) {
  Display* d = Dpy();
  if (!d || !xwin) return;
  {
    std::lock_guard<std::mutex> lk(g_xmu);
    g_map.erase(xwin);
    g_desktopClicks.erase(xwin);
    g_mapAsks.erase(xwin);
  }
  XDestroyWindow(d, xwin);
  XFlush(d);
}

void X11Show(const Wnd& w, bool show, bool activate) {
  Display* d = Dpy();
  if (!d || !w.xwin) return;
  if (!show) {
    {
      std::lock_guard<std::mutex> lk(g_xmu);
      g_mapAsks.erase(w.xwin);
    }
    XUnmapWindow(d, w.xwin);
    XFlush(d);
    return;
  }
  std::vector<Atom> states;
  bool top;
  DWORD style;
  RECT r;
  {
    std::lock_guard<std::mutex> lk(Mu());
    style = w.style;
    r = RECT{w.x, w.y, w.x + w.cx, w.y + w.cy};
    top = (w.exStyle & WS_EX_TOPMOST) != 0;
    const_cast<Wnd&>(w).wantFocus = activate;
  }
  bool full = CoversMonitor(style, r);
  if (full) states.push_back(a_fullscreen);
  if (top) states.push_back(a_above);
  if (w.xdesktop) {
    // Below everything, on every workspace, in no task bar or pager; never raised over windows.
    for (const char* name : {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                             "_NET_WM_STATE_SKIP_PAGER"})
      states.push_back(XInternAtom(d, name, False));
  }
  if (!states.empty())
    XChangeProperty(d, w.xwin, a_netState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states.data()), static_cast<int>(states.size()));
  if (style & WS_MINIMIZE) {
    XIconifyWindow(d, w.xwin, w.xscreen >= 0 ? w.xscreen : g_screen);
  } else {
    {
      std::lock_guard<std::mutex> lk(g_xmu);
      g_mapAsks[w.xwin] = MapAsk{NowMs(), 0, w.xdesktop};
    }
    if (w.xdesktop) {
      XMapWindow(d, w.xwin);
      XLowerWindow(d, w.xwin);
    } else {
      XMapRaised(d, w.xwin);
    }
  }
  XFlush(d);
}

void X11Configure(const Wnd& w) {
  Display* d = Dpy();
  if (!d || !w.xwin) return;
  int x, y;
  unsigned cw, ch;
  bool top;
  {
    std::lock_guard<std::mutex> lk(Mu());
    ClientGeometry(w, &x, &y, &cw, &ch);
    top = (w.exStyle & WS_EX_TOPMOST) != 0;
  }
  XMoveResizeWindow(d, w.xwin, x, y, cw, ch);
  SetState(w.xwin, a_above, top);
  if (top) XRaiseWindow(d, w.xwin);
  XFlush(d);
}

void X11SetTitle(const Wnd& w) {
  Display* d = Dpy();
  if (!d || !w.xwin) return;
  std::string t;
  {
    std::lock_guard<std::mutex> lk(Mu());
    t = w.title;
  }
  XStoreName(d, w.xwin, t.c_str());
  t = Platform::AnsiToUtf8(t);
  XChangeProperty(d, w.xwin, a_netName, a_utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
  XFlush(d);
}

void X11SetOpacity(const Wnd& w) {
  Display* d = Dpy();
  if (!d || !w.xwin) return;
  unsigned long v = static_cast<unsigned long>(w.alpha) * 0x01010101ul;
  XChangeProperty(d, w.xwin, a_opacity, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&v), 1);
  XFlush(d);
}

void X11Focus(const Wnd& w) {
  Display* d = Dpy();
  if (!d || !w.xwin) return;
  XRaiseWindow(d, w.xwin);
  XSetInputFocus(d, w.xwin, RevertToParent, CurrentTime);
  XFlush(d);
}

void X11FocusViewable(const Wnd& w) {
  Display* d = Dpy();
  if (!d || !w.xwin) return;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w.xwin, &a) || a.map_state != IsViewable) return;
  XSetInputFocus(d, w.xwin, RevertToParent, CurrentTime);
  XFlush(d);
}

void X11ApplyCursor() {
  Display* d = Dpy();
  if (!d) return;
  int shape = CurrentCursorShape();
  std::vector<Window> wins;
  {
    std::lock_guard<std::mutex> lk(g_xmu);
    for (auto& kv : g_map) wins.push_back(kv.first);
  }
  for (Window xw : wins) XDefineCursor(d, xw, shape ? g_arrow : g_blank);
  XFlush(d);
}

bool X11PointerPos(POINT* pt) {
  Display* d = Dpy();
  if (!d) return false;
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask;
  if (!XQueryPointer(d, RootWindow(d, g_screen), &root, &child, &rx, &ry, &wx, &wy, &mask)) return false;
  pt->x = rx;
  pt->y = ry;
  return true;
}

bool X11WarpPointer(int x, int y) {
  Display* d = Dpy();
  if (!d) return false;
  XWarpPointer(d, None, RootWindow(d, g_screen), 0, 0, 0, 0, x, y);
  XFlush(d);
  return true;
}

bool X11AsyncKey(int vk, bool* down) {
  Display* d = Dpy();
  if (!d) return false;
  if (vk == VK_LBUTTON || vk == VK_RBUTTON || vk == VK_MBUTTON) {
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(d, RootWindow(d, g_screen), &root, &child, &rx, &ry, &wx, &wy, &mask);
    *down = (mask & (vk == VK_LBUTTON ? Button1Mask : vk == VK_RBUTTON ? Button3Mask : Button2Mask)) != 0;
    return true;
  }
  KeySym ks = KeysymOfVk(vk);
  if (ks == NoSymbol) {
    *down = false;
    return true;
  }
  char keys[32];
  XQueryKeymap(d, keys);
  KeyCode kc = XKeysymToKeycode(d, ks);
  *down = kc && (keys[kc / 8] & (1 << (kc % 8)));
  if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) {
    KeyCode r = XKeysymToKeycode(d, vk == VK_SHIFT ? XK_Shift_R : vk == VK_CONTROL ? XK_Control_R : XK_Alt_R);
    if (r && (keys[r / 8] & (1 << (r % 8)))) *down = true;
  }
  return true;
}

bool X11IdleMs(DWORD* idle) {
  Display* d = Dpy();
  if (!d) return false;
  int ev, err;
  if (!XScreenSaverQueryExtension(d, &ev, &err)) return false;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return false;
  bool ok = XScreenSaverQueryInfo(d, RootWindow(d, g_screen), info) != 0;
  if (ok) *idle = static_cast<DWORD>(info->idle);
  XFree(info);
  return ok;
}

bool X11SuspendServerSaver(bool suspend) {
  Display* d = Dpy();
  if (!d) return false;
  int ev, err;
  if (!XScreenSaverQueryExtension(d, &ev, &err)) return false;
  // The server lifts the suspension itself when this connection closes (a killed process).
  if (suspend) XResetScreenSaver(d);
  XScreenSaverSuspend(d, suspend ? True : False);
  XFlush(d);
  return true;
}

// The default screen's monitors first, at the desktop's origin; every other X screen's follow,
// placed to the right of all before them (X screens share no coordinates).
std::vector<MonitorRect> X11Monitors() {
  std::vector<MonitorRect> v;
  Display* d = Dpy();
  if (!d) return v;
  int ev, err;
  const bool randr = XRRQueryExtension(d, &ev, &err);
  const int count = ScreenCount(d);
  LONG right = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (int s = 0; s < count; ++s) {
      if ((pass == 0) != (s == g_screen)) continue;
      if (g_connectionLost) return {};  // as headless, with no more calls on the dead connection
      const int ox = pass == 0 ? 0 : right, oy = 0;
      const size_t first = v.size();
      int n = 0;
      XRRMonitorInfo* m = randr ? XRRGetMonitors(d, RootWindow(d, s), True, &n) : nullptr;
      for (int i = 0; m && i < n; ++i) {
        MonitorRect r;
        r.rc = RECT{ox + m[i].x, oy + m[i].y, ox + m[i].x + m[i].width, oy + m[i].y + m[i].height};
        r.primary = s == g_screen && m[i].primary != 0;
        char* name = m[i].name ? XGetAtomName(d, m[i].name) : nullptr;
        r.name = name ? name : "";
        if (name) XFree(name);
        r.screen = s;
        r.ox = ox;
        r.oy = oy;
        r.output = m[i].noutput > 0 && m[i].outputs ? m[i].outputs[0] : 0;
        v.push_back(r);
      }
      if (m) XRRFreeMonitors(m);
      if (v.size() == first) {
        MonitorRect r;
        r.rc = RECT{ox, oy, ox + DisplayWidth(d, s), oy + DisplayHeight(d, s)};
        r.primary = false;
        r.name = "screen";
        r.screen = s;
        r.ox = ox;
        r.oy = oy;
        v.push_back(r);
      }
      for (size_t i = first; i < v.size(); ++i) right = std::max(right, v[i].rc.right);
    }
  bool anyPrimary = false;
  for (auto& m : v) anyPrimary = anyPrimary || m.primary;
  if (!anyPrimary) v[0].primary = true;
  return v;
}

bool X11OutputEdid(unsigned long output, std::vector<unsigned char>* edid) {
  Display* d = Dpy();
  if (!d || !output || !edid) return false;
  const Atom name = XInternAtom(d, "EDID", True);
  if (name == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // An EDID is at most 256 blocks of 128 bytes; lengths are in 32-bit units.
  const int status = XRRGetOutputProperty(d, output, name, 0, 256 * 128 / 4, False, False, AnyPropertyType, &type,
                                          &format, &count, &after, &data);
  const bool ok = status == Success && data && format == 8 && type == XA_INTEGER && count > 0;
  if (ok) edid->assign(data, data + count);
  if (data) XFree(data);
  return ok;
}

WCHAR X11CharForScan(BYTE scan, bool shift) {
  if (!g_dpy) return 0;
  std::lock_guard<std::mutex> lk(g_xmu);
  return g_scanChar[scan][shift ? 1 : 0];
}

bool X11ScreenSaver(BOOL* active, int* timeout) {
  Display* d = Dpy();
  if (!d) return false;
  int t, interval, blank, exposures;
  XGetScreenSaver(d, &t, &interval, &blank, &exposures);
  *active = t > 0;
  *timeout = t;
  return true;
}

bool X11Dpms(BOOL* enabled, int* standby, int* suspend, int* off, int* level) {
  Display* d = Dpy();
  if (!d) return false;
  int ev, err;
  if (!DPMSQueryExtension(d, &ev, &err) || !DPMSCapable(d)) return false;
  CARD16 st = 0, su = 0, of = 0, pl = 0;
  X11_BOOL on = 0;
  DPMSGetTimeouts(d, &st, &su, &of);
  DPMSInfo(d, &pl, &on);
  *enabled = on;
  *standby = st;
  *suspend = su;
  *off = of;
  *level = pl;
  return true;
}

bool X11ForceDpms(int level) {
  Display* d = Dpy();
  if (!d) return false;
  int ev, err;
  if (!DPMSQueryExtension(d, &ev, &err) || !DPMSCapable(d)) return false;
  CARD16 pl = level == 2 ? DPMSModeOff : level == 1 ? DPMSModeStandby : DPMSModeOn;
  X11_BOOL on = 0;
  CARD16 cur = 0;
  DPMSInfo(d, &cur, &on);
  if (!on) DPMSEnable(d);
  DPMSForceLevel(d, pl);
  XFlush(d);
  return true;
}

void X11ResetScreenSaver() {
  Display* d = Dpy();
  if (!d) return;
  XResetScreenSaver(d);
  XFlush(d);
}

}  // namespace win

void* GetX11Display() { return win::Dpy(); }

void WatchX11Connection(void* display) {
  // Again each time: a toolkit that opened its own connection (GDK) set a handler that exits.
  XSetIOErrorHandler(win::QuietIOError);
  if (display) XSetIOErrorExitHandler(static_cast<Display*>(display), win::ConnectionLost, nullptr);
}

void* OpenX11Connection(const char* name) {
  WatchX11Connection(nullptr);
  sigjmp_buf opening;
  Display* volatile dpy = nullptr;
  if (sigsetjmp(opening, 0) == 0) {
    win::t_opening = &opening;
    dpy = XOpenDisplay(name);
    win::t_opening = nullptr;
  } else {
    // The half-open display is left as it is: nothing may use it again.
    win::g_connectionLost = true;
    RaiseDisplayLost(win::WindowsGone);
    return nullptr;
  }
  if (dpy) WatchX11Connection(dpy);
  return dpy;
}

bool RunUntilX11Loss(void (*turn)(void*), void* arg) {
  if (win::g_connectionLost) return false;
  sigjmp_buf lost;
  if (sigsetjmp(lost, 0) != 0) return false;
  win::t_turn = &lost;
  turn(arg);
  win::t_turn = nullptr;
  return true;
}

bool X11ConnectionLost() { return win::g_connectionLost; }

int GetX11Screen() { return win::Dpy() ? win::g_screen : -1; }

unsigned long GetX11Window(HWND hWnd) {
  std::lock_guard<std::mutex> lk(win::Mu());
  auto w = win::FindLocked(hWnd);
  return w ? w->xwin : 0;
}

}  // namespace Platform

HDESK OpenInputDesktop(DWORD, BOOL, DWORD) {
  // Seams: HOLLOWMERE_DISPLAY stands in for a display of its size; HOLLOWMERE_HEADLESS_DESKTOP=1 lets
  // the virtual windows count as one (tests of the windowed modes run their frames without X).
  const char* seam = std::getenv("HOLLOWMERE_DISPLAY");
  const char* headless = std::getenv("HOLLOWMERE_HEADLESS_DESKTOP");
  if (Platform::win::Dpy() || Platform::win::g_connectionLost || (seam && *seam) ||
      (headless && std::strcmp(headless, "1") == 0))
    return reinterpret_cast<HDESK>(static_cast<uintptr_t>(0x10020));
  const char* d = std::getenv("DISPLAY");
  if (!d || !*d) {
    static std::once_flag once;
    std::call_once(once, [] { Platform::Warn("X11: no display: $DISPLAY is not set"); });
  }
  SetLastError(ERROR_NOT_READY);
  return nullptr;
}

BOOL CloseDesktop(HDESK hDesktop) { return hDesktop ? TRUE : FALSE; }

void SetHungInputHandler(HUNGINPUTPROC lpfnHandler) {
  std::lock_guard<std::recursive_mutex> calling(Platform::win::g_hungInputCallMu);
  Platform::win::g_hungInput = lpfnHandler;
}

BOOL GetHungInputCtrlState(const MSG* lpMsg) {
  const Platform::win::StalePress* press = Platform::win::t_hungPress;
  return press && lpMsg == &press->msg && press->ctrlDown ? TRUE : FALSE;
}

void SetWindowGoneHandler(WINDOWGONEPROC lpfnHandler) {
  std::lock_guard<std::recursive_mutex> calling(Platform::win::g_hungInputCallMu);
  Platform::win::g_windowGone = lpfnHandler;
}
