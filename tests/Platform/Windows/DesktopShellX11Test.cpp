// The desktop's shell windows, tray icons and popup menus on a real X server (Xvfb started by the test).
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Windows/WinX11.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

// Windows.h already has a BOOL and the X headers may declare another; the macro renames theirs
// while they are read, and the #undef gives the name back to the Windows type.
#define BOOL X11_BOOL
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#undef BOOL

namespace {

const char kTrayer[] = "/usr/bin/trayer";

// Gives the names of a property's atoms, at most 32, joined by single spaces, or an empty string
// when the property is absent or not of type ATOM. Xlib hands back 32-bit items as longs, so data
// can be read as Atom.
std::string AtomProperty(Display* d, Window w, const char* name) {
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 32, False, XA_ATOM, &type, &format, &n, &after,
                         &data) == Success && data) {
    for (unsigned long i = 0; i < n; ++i) {
      char* s = XGetAtomName(d, reinterpret_cast<Atom*>(data)[i]);
      out += std::string(out.empty() ? "" : " ") + s;
      XFree(s);
    }
    XFree(data);
  }
  return out;
}

// The bound of a wait for what another process does (the tray host, the X server): seconds on a
// loaded machine, so the bound only ends a wait that would never end.
constexpr DWORD kStateLimitMs = 30000;

// Serves messages until done() holds, for at most limitMs (false then); counts those equal to msg.
bool PumpUntil(const std::function<bool()>& done, DWORD limitMs = kStateLimitMs, UINT msg = 0, int* seen = nullptr,
               LPARAM* lastL = nullptr) {
  const DWORD start = GetTickCount();
  MSG m;
  for (;;) {
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (msg && m.message == msg) {
        if (seen) ++*seen;
        if (lastL) *lastL = m.lParam;
      }
      DispatchMessageA(&m);
    }
    // done() is asked only once the queue is empty, and at least once even with a limit of 0, so
    // it sees the effect of the messages just dispatched.
    if (done()) return true;
    if (GetTickCount() - start >= limitMs) return false;
    Sleep(10);
  }
}

// Serves messages for ms milliseconds; counts those equal to msg.
int Pump(DWORD ms, UINT msg, LPARAM* lastL = nullptr) {
  int seen = 0;
  // A condition that never holds makes the wait last the full ms, so late or repeated messages are
  // counted too.
  PumpUntil([] { return false; }, ms, msg, &seen, lastL);
  return seen;
}

void Click(Display* d, int x, int y, unsigned button) {
  // The pointer moves first, since the button events act wherever it stands; x and y are root
  // coordinates, and -1 keeps the current screen.
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, button, True, CurrentTime);
  XTestFakeButtonEvent(d, button, False, CurrentTime);
  XFlush(d);
}

// Runs a child of this test program on an X server of its own; -1 when no server can start here.
int RunOnXServer(const char* child) {
  hmtest::XServer server;
  if (!server.Running()) return -1;
  setenv("DISPLAY", server.Display().c_str(), 1);
  auto c = hmtest::SpawnChild(child);
  unsetenv("DISPLAY");
  return c.Wait();
}

// The first viewable window named name anywhere below the root, 0 if none.
Window FindNamed(Display* d, const std::string& name) {
  std::vector<Window> todo = {DefaultRootWindow(d)};
  // Depth first from a stack: XQueryTree lists children from the bottom of the stacking order up,
  // so the topmost child, pushed last, is looked at first.
  while (!todo.empty()) {
    Window w = todo.back();
    todo.pop_back();
    char* got = nullptr;
    XWindowAttributes wa;
    if (XFetchName(d, w, &got) && got) {
      const bool match = name == got && XGetWindowAttributes(d, w, &wa) && wa.map_state == IsViewable;
      XFree(got);
      if (match) return w;
    }
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, w, &root, &parent, &kids, &n)) {
      for (unsigned i = 0; i < n; ++i) todo.push_back(kids[i]);
      if (kids) XFree(kids);
    }
  }
  return 0;
}

}  // namespace

// Puts a wallpaper window under the second WorkerW, then checks its X properties from a second
// connection and clicks on it. The steps build on each other, so the first that fails returns its
// own code.
HM_CHILD(desktop_window) {
  (void)args;
  Display* d = static_cast<Display*>(Platform::GetX11Display());
  if (!d) return 20;
  BOOL composition = FALSE;
  if (FAILED(DwmIsCompositionEnabled(&composition)) || !composition) return 21;
  HWND progman = FindWindowA("Progman", "Program Manager");
  if (!progman) return 22;
  SendMessageA(progman, 0x52C, 13, 1);
  // The WorkerW found first must hold SHELLDLL_DefView; the search then goes on after it in the
  // window order, and the WorkerW found there becomes the parent of the test's window.
  HWND icons = FindWindowExA(nullptr, nullptr, "WorkerW", nullptr);
  if (!icons || !FindWindowExA(icons, nullptr, "SHELLDLL_DefView", nullptr)) return 23;
  HWND behind = FindWindowExA(nullptr, icons, "WorkerW", nullptr);
  if (!behind) return 24;
  if (Platform::GetX11Window(progman) || Platform::GetX11Window(behind)) return 25;  // virtual
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "HmDesktopTest";
  RegisterClassA(&wc);
  HWND h = CreateWindowExA(0, "HmDesktopTest", "wall", WS_CHILD | WS_VISIBLE, 0, 0, 800, 600, behind, nullptr,
                           nullptr, nullptr);
  const Window xw = Platform::GetX11Window(h);
  if (!xw) return 26;
  Display* other = XOpenDisplay(nullptr);
  if (!other) return 27;
  // The requests of d must have reached the server before other asks about the window, as the
  // server keeps no order between two connections.
  XSync(d, False);
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  XQueryTree(other, xw, &root, &parent, &kids, &n);
  if (kids) XFree(kids);
  if (parent != root) return 28;  // a top-level window of its own, not inside another
  if (AtomProperty(other, xw, "_NET_WM_WINDOW_TYPE") != "_NET_WM_WINDOW_TYPE_DESKTOP") return 29;
  const std::string state = AtomProperty(other, xw, "_NET_WM_STATE");
  for (const char* s : {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR"})
    if (state.find(s) == std::string::npos) return 30;
  // A window with an empty input shape gives 0 rectangles and lets clicks pass to what lies below;
  // one without a shape of its own gives a single rectangle, its whole area.
  int count = -1, ordering = 0;
  XRectangle* r = XShapeGetRectangles(other, xw, ShapeInput, &count, &ordering);
  if (r) XFree(r);
  if (count < 1) return 31;  // it takes the clicks on the desktop
  XWindowAttributes wa;
  if (!XGetWindowAttributes(other, xw, &wa) || wa.map_state != IsViewable) return 32;
  // The clicks its window procedure leaves to the default one reach the root window, where a window
  // manager hears them; here the test listens there in its place.
  XSelectInput(other, root, ButtonPressMask | ButtonReleaseMask);
  XSync(other, False);
  Click(other, 300, 200, 3);
  bool press = false, release = false;
  // The window belongs to this thread, so the click gets to its procedure only while messages are
  // served; done() meanwhile reads the root's events on the other connection. send_event tells an
  // event passed on by a client from one the server delivered itself.
  PumpUntil([&] {
    while (XPending(other)) {
      XEvent e;
      XNextEvent(other, &e);
      if ((e.type != ButtonPress && e.type != ButtonRelease) || !e.xbutton.send_event || e.xbutton.window != root ||
          e.xbutton.button != 3 || e.xbutton.x_root != 300 || e.xbutton.y_root != 200)
        continue;
      (e.type == ButtonPress ? press : release) = true;
    }
    return press && release;
  });
  if (!press || !release) return 33;
  XCloseDisplay(other);
  return 0;
}

TEST(DesktopShellX11, AWindowUnderTheWorkerIsADesktopWindow) {
  const int rc = RunOnXServer("desktop_window");
  if (rc < 0) GTEST_SKIP() << "Xvfb could not start here";
  EXPECT_EQ(rc, 0) << "20 display, 21 composition, 22-25 shell windows, 26-28 X window, 29 type, "
                                "30 state, 31 input shape, 32 mapped, 33 click not passed to the root";
}

// Follows one icon through its life: refused without a host, added once the host has announced
// itself, docked, clicked, given a balloon and deleted. The host is started only after the first
// NIM_ADD, as that one must fail.
HM_CHILD(tray_icon) {
  (void)args;
  Display* d = static_cast<Display*>(Platform::GetX11Display());
  if (!d) return 20;
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "HmTrayTest";
  RegisterClassA(&wc);
  HWND h = CreateWindowExA(0, "HmTrayTest", "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  NOTIFYICONDATAA icon{};
  icon.cbSize = sizeof(icon);
  icon.hWnd = h;
  icon.uID = 7;
  icon.uFlags = NIF_MESSAGE | NIF_TIP;
  icon.uCallbackMessage = WM_USER + 1000;
  std::strcpy(icon.szTip, "Tray test");
  // No tray host yet: the icon cannot be added.
  if (Shell_NotifyIconA(NIM_ADD, &icon)) return 21;
  // A host that appears late makes the windows hear "TaskbarCreated".
  hmtest::Child host = hmtest::SpawnProgram(kTrayer, {"--edge", "top", "--align", "left", "--widthtype", "pixel",
                                                      "--width", "60", "--height", "24"});
  const UINT created = RegisterWindowMessageA("TaskbarCreated");
  int heard = 0;
  if (!PumpUntil([&] { return heard > 0; }, kStateLimitMs, created, &heard)) return 22;
  if (!Shell_NotifyIconA(NIM_ADD, &icon)) return 23;
  if (!PumpUntil([] {
        auto icons = Platform::TrayIcons();
        return icons.size() == 1 && icons[0].docked;
      }))
    return 24;
  // A right click on the icon comes back as the callback message.
  Display* input = XOpenDisplay(nullptr);
  if (!input) return 25;
  // Docked first, then mapped by the host.
  Window iconWindow = 0;
  // The icon's X window is found by its tip, and FindNamed passes over windows that are not
  // viewable, so this also waits for the mapping.
  if (!PumpUntil([&] { return (iconWindow = FindNamed(input, "Tray test")) != 0; })) return 26;
  int x = 0, y = 0;
  Window unused;
  XTranslateCoordinates(input, iconWindow, DefaultRootWindow(input), 5, 5, &x, &y, &unused);
  Click(input, x, y, 3);
  LPARAM last = 0;
  int callbacks = 0;
  // The callback's lParam carries the mouse message. Waiting for WM_RBUTTONUP as the last one and
  // asking for at least two callbacks makes sure that something came before the release.
  if (!PumpUntil([&] { return last == WM_RBUTTONUP; }, kStateLimitMs, WM_USER + 1000, &callbacks, &last) ||
      callbacks < 2)
    return 27;
  // The balloon goes to the host as tray messages; the icon keeps it.
  std::strcpy(icon.szInfo, "Wallpaper has been stopped.");
  std::strcpy(icon.szInfoTitle, "Tray test");
  icon.uFlags = NIF_INFO;
  icon.uTimeout = 3000;
  if (!Shell_NotifyIconA(NIM_MODIFY, &icon) || Platform::TrayIcons()[0].balloons != 1) return 28;
  if (!Shell_NotifyIconA(NIM_DELETE, &icon) || !Platform::TrayIcons().empty()) return 29;
  XCloseDisplay(input);
  host.Kill(SIGTERM);
  host.Wait();
  return 0;
}

TEST(DesktopShellX11, TheIconDocksWithATrayHostThatAppearsLate) {
  if (access(kTrayer, X_OK) != 0) GTEST_SKIP() << "no tray host (trayer) here";
  const int rc = RunOnXServer("tray_icon");
  if (rc < 0) GTEST_SKIP() << "Xvfb could not start here";
  EXPECT_EQ(rc, 0) << "21 added without a host, 22 no TaskbarCreated, 23-24 not docked, 25-27 click, "
                                "28 balloon, 29 delete";
}

// TrackPopupMenu does not return until the menu closes, so a second thread with its own X
// connection plays the user. Each case gets a new menu and its own code, 30 plus its index: a
// wrong result for "second" returns 31.
HM_CHILD(popup_menu) {
  (void)args;
  Display* d = static_cast<Display*>(Platform::GetX11Display());
  if (!d) return 20;
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "HmMenuTest";
  RegisterClassA(&wc);
  HWND h = CreateWindowExA(0, "HmMenuTest", "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  struct Case {
    const char* action;  // what the user does once the menu is open
    UINT_PTR expected;
  } cases[] = {{"first", 0}, {"second", 1003}, {"escape", 0}, {"outside", 0}};
  for (const Case& c : cases) {
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_GRAYED | MF_DISABLED, 1002, "Start");
    AppendMenuA(menu, MF_STRING, 1003, "Stop");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_CHECKED, 1006, "Run at startup");
    const std::string action = c.action;
    std::thread user([action] {
      Display* u = XOpenDisplay(nullptr);
      // Waits for the menu window to be mapped, then acts on it.
      Window menuWindow = 0;
      for (int i = 0; i < 300 && !menuWindow; ++i) {
        usleep(10000);
        menuWindow = FindNamed(u, "menu");
      }
      usleep(100000);  // the grab is in place
      int x = 0, y = 0;
      Window unused;
      XTranslateCoordinates(u, menuWindow, DefaultRootWindow(u), 0, 0, &x, &y, &unused);
      XFontStruct* f = XLoadQueryFont(u, "fixed");
      // A row is the font's height plus 8, and the first starts 4 pixels down. With the fallback
      // of 13 a row is 21, so the first row's middle is at y + 14 and the second's at y + 35. A
      // change in the menu's layout must be followed here.
      const int row = (f ? f->ascent + f->descent : 13) + 8;
      if (action == "first") Click(u, x + 30, y + 4 + row / 2, 1);  // greyed: stays open, then Escape
      if (action == "second") Click(u, x + 30, y + 4 + row + row / 2, 1);
      if (action == "first" || action == "escape") {
        usleep(100000);
        const KeyCode esc = XKeysymToKeycode(u, 0xff1b);
        XTestFakeKeyEvent(u, esc, True, CurrentTime);
        XTestFakeKeyEvent(u, esc, False, CurrentTime);
        XFlush(u);
      }
      // The menu opens with its right edge at x 400 and its top at y 100, so this point lies to
      // its left and far below its four entries.
      if (action == "outside") Click(u, 2, 590, 1);
      if (f) XFreeFont(u, f);
      XCloseDisplay(u);
    });
    const BOOL got = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTALIGN, 400, 100, 0, h, nullptr);
    // The user's thread must be done before the next menu opens, or its late input could reach
    // that one.
    user.join();
    DestroyMenu(menu);
    if (static_cast<UINT_PTR>(got) != c.expected) return 30 + static_cast<int>(&c - cases);
  }
  return 0;
}

TEST(DesktopShellX11, APopupMenuReturnsTheClickedItem) {
  const int rc = RunOnXServer("popup_menu");
  if (rc < 0) GTEST_SKIP() << "Xvfb could not start here";
  EXPECT_EQ(rc, 0) << "30 greyed item chosen, 31 item not chosen, 32 Escape, 33 click outside";
}

// Plays a program that sets the root background and checks the registry value and the
// WM_SETTINGCHANGE that follow. The first picture is set before the watch starts, so it must be
// found without a change being seen.
HM_CHILD(desktop_picture) {
  (void)args;
  Display* d = static_cast<Display*>(Platform::GetX11Display());
  if (!d) return 20;
  Display* other = XOpenDisplay(nullptr);
  if (!other) return 21;
  const Window root = DefaultRootWindow(other);
  const Atom prop = XInternAtom(other, "_XROOTPMAP_ID", False);
  // A pixmap id is an unsigned long, which is the form Xlib takes 32-bit property data in; XSync
  // makes sure the server has the change before the test goes on.
  auto setPicture = [&](Pixmap p) {
    XChangeProperty(other, root, prop, XA_PIXMAP, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&p), 1);
    XSync(other, False);
  };
  const Pixmap first = XCreatePixmap(other, root, 8, 8, DefaultDepth(other, DefaultScreen(other)));
  const Pixmap second = XCreatePixmap(other, root, 8, 8, DefaultDepth(other, DefaultScreen(other)));
  setPicture(first);
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "HmPictureTest";
  RegisterClassA(&wc);
  HWND h = CreateWindowExA(0, "HmPictureTest", "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  NOTIFYICONDATAA icon{};
  icon.cbSize = sizeof(icon);
  icon.hWnd = h;
  Shell_NotifyIconA(NIM_ADD, &icon);  // starts the watch (no tray host here)
  // Reads the value back through the registry, and gives an empty string if the key cannot be
  // opened. text starts as zeros, so the result is also empty when the value is missing.
  auto wallpaper = [] {
    char text[128] = {0};
    DWORD size = sizeof(text);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
      return std::string();
    RegQueryValueExA(key, "WallPaper", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return std::string(text);
  };
  char expected[64];
  std::snprintf(expected, sizeof expected, "x11-root-pixmap:0x%lx", first);
  if (wallpaper() != expected) return 22;
  // Another property of the root changes: no notification.
  XChangeProperty(other, root, XInternAtom(other, "_HM_OTHER", False), XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>("x"), 1);
  XSync(other, False);
  LPARAM unused = 0;
  // That nothing comes can only be shown by waiting: half a second of served messages must hold no
  // WM_SETTINGCHANGE.
  if (Pump(500, WM_SETTINGCHANGE, &unused) != 0) return 23;
  setPicture(second);
  int notified = 0;
  PumpUntil([&] { return notified > 0; }, kStateLimitMs, WM_SETTINGCHANGE, &notified, &unused);
  // The further half second adds repeats to the count, so 1 passes while 2, or 0 after the 30
  // second limit, returns 24.
  notified += Pump(500, WM_SETTINGCHANGE, &unused);  // and only once
  if (notified != 1) return 24;
  std::snprintf(expected, sizeof expected, "x11-root-pixmap:0x%lx", second);
  if (wallpaper() != expected) return 25;
  XCloseDisplay(other);
  return 0;
}

TEST(DesktopShellX11, ANewRootBackgroundIsANewDesktopWallpaper) {
  const int rc = RunOnXServer("desktop_picture");
  if (rc < 0) GTEST_SKIP() << "Xvfb could not start here";
  EXPECT_EQ(rc, 0) << "22 picture at start, 23 another property notified, 24 no notification, 25 new value";
}
