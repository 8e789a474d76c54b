// Windows on a real X server (Xvfb started by the test).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "Windows/WinX11.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

// While the X headers are read, BOOL becomes X11_BOOL, so that a BOOL declared there cannot clash
// with the Windows type.
#define BOOL X11_BOOL
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef BOOL

namespace {

// XProc counts here and x_window compares after its message loop. Each count must be exactly 1, so
// a message delivered twice fails as well.
int g_keyDown = 0, g_char = 0, g_closed = 0;

// The key arrives as the virtual key 'A' and the character as 'a'. WM_CLOSE is counted and still
// passed on, because the default handling destroys the window; the WM_DESTROY that follows posts
// the quit message that ends the loop in x_window.
LRESULT CALLBACK XProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_KEYDOWN:
      if (w == 'A') g_keyDown++;
      return 0;
    case WM_CHAR:
      if (w == 'a') g_char++;
      return 0;
    case WM_CLOSE:
      g_closed++;
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcA(h, m, w, l);
}

// Starts Xvfb on a free display; it writes the display number to the pipe once it accepts clients.
pid_t StartXvfb(std::string* display) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp", nullptr);
    // Reached only if Xvfb could not be run. Leaving closes the pipe's last write end, and the
    // parent then reads end of file instead of a number.
    _exit(127);
  }
  // The parent must give up its own write end, or the read loop below would wait forever when Xvfb
  // ends without writing.
  close(fds[1]);
  std::string num;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') num += c;
  close(fds[0]);
  if (num.empty()) {
    // After a failed fork pid is -1, and kill(-1) would signal every process this user may signal.
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return -1;
  }
  *display = ":" + num;
  return pid;
}

}  // namespace

HM_CHILD(x_window) {
  (void)args;
  Display* probe = static_cast<Display*>(Platform::GetX11Display());
  if (!probe) return 20;
  if (GetSystemMetrics(SM_CXSCREEN) != 800 || GetSystemMetrics(SM_CYSCREEN) != 600) return 21;
  WNDCLASSA wc{};
  wc.lpfnWndProc = XProc;
  wc.lpszClassName = "HmX11Test";
  RegisterClassA(&wc);
  HWND h = CreateWindowExA(0, "HmX11Test", "x test", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                           nullptr, nullptr);
  if (!h) return 22;
  unsigned long xw = Platform::GetX11Window(h);
  if (!xw) return 23;
  // Another client presses "a" on the window, then asks it to close.
  Display* other = XOpenDisplay(nullptr);
  if (!other) return 24;
  XEvent e{};
  e.xkey.type = KeyPress;
  e.xkey.display = other;
  e.xkey.window = xw;
  e.xkey.root = DefaultRootWindow(other);
  e.xkey.keycode = XKeysymToKeycode(other, XK_a);
  e.xkey.same_screen = True;
  e.xkey.time = CurrentTime;
  XSendEvent(other, xw, True, KeyPressMask, &e);
  XEvent c{};
  c.xclient.type = ClientMessage;
  c.xclient.window = xw;
  c.xclient.message_type = XInternAtom(other, "WM_PROTOCOLS", False);
  c.xclient.format = 32;
  c.xclient.data.l[0] = static_cast<long>(XInternAtom(other, "WM_DELETE_WINDOW", False));
  c.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the X server sends the event to the client that created the window,
  // as a window manager's close request is sent.
  XSendEvent(other, xw, False, NoEventMask, &c);
  XFlush(other);
  SetTimer(nullptr, 0, 10000, nullptr);  // a guard, should nothing arrive
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    if (m.message == WM_TIMER && !m.hwnd) return 30;
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  XCloseDisplay(other);
  if (g_keyDown != 1) return 31;
  if (g_char != 1) return 32;
  if (g_closed != 1) return 33;
  return IsWindow(h) ? 34 : 0;
}

TEST(WindowX11, KeyPressAndCloseFromTheXServerBecomeMessages) {
  std::string display;
  pid_t xvfb = StartXvfb(&display);
  if (xvfb < 0) GTEST_SKIP() << "Xvfb could not start here";
  // DISPLAY is set only around the spawn: the child inherits it, while later tests in this process
  // do not see it.
  setenv("DISPLAY", display.c_str(), 1);
  auto child = hmtest::SpawnChild("x_window");
  unsetenv("DISPLAY");
  EXPECT_EQ(child.Wait(), 0) << "20 no display, 21 metrics, 22-24 set-up, 30 nothing arrived, 31 key, 32 char, 33 close";
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
}
