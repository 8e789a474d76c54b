// Windows on a real X server (Xvfb started by the test).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Windows/WinHungInput.h"
#include "Windows/WinX11.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

#define BOOL X11_BOOL
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef BOOL

namespace {

int g_keyDown = 0, g_char = 0, g_closed = 0;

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

// A child of this test program on the given X display.
hmtest::Child SpawnChildOn(const std::string& display, const std::string& name,
                           const std::vector<std::string>& args = {}) {
  setenv("DISPLAY", display.c_str(), 1);
  hmtest::Child child = hmtest::SpawnChild(name, args);
  unsetenv("DISPLAY");
  return child;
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
  hmtest::XServer server;
  if (!server.Running()) GTEST_SKIP() << "Xvfb could not start here";
  auto child = SpawnChildOn(server.Display(), "x_window");
  EXPECT_EQ(child.Wait(), 0) << "20 no display, 21 metrics, 22-24 set-up, 30 nothing arrived, 31 key, 32 char, 33 close";
}

int g_deactivations = 0;

LRESULT CALLBACK ActivationProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_ACTIVATEAPP && !w) ++g_deactivations;
  return DefWindowProcA(h, m, w, l);
}

// Pumps this thread's messages until the condition holds; false after limitMs.
bool PumpUntil(const std::function<bool()>& done, int limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Two windows, the second active; the second hidden (args[0] "hide") or destroyed: the first
// takes the activation and the X focus, and the process is not deactivated.
HM_CHILD(x_active_window_goes) {
  Display* d = static_cast<Display*>(Platform::GetX11Display());
  if (!d) return 20;
  WNDCLASSA wc{};
  wc.lpfnWndProc = ActivationProc;
  wc.lpszClassName = "HmX11Activation";
  RegisterClassA(&wc);
  HWND first = CreateWindowExA(0, "HmX11Activation", "first", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                               nullptr, nullptr);
  if (!first || !PumpUntil([&] { return GetForegroundWindow() == first; }, 10000)) return 21;
  HWND second = CreateWindowExA(0, "HmX11Activation", "second", WS_POPUP | WS_VISIBLE, 300, 0, 200, 100, nullptr,
                                nullptr, nullptr, nullptr);
  if (!second || !PumpUntil([&] { return GetForegroundWindow() == second; }, 10000)) return 22;
  const unsigned long firstX = Platform::GetX11Window(first);
  if (args[0] == "hide")
    ShowWindow(second, SW_HIDE);
  else
    DestroyWindow(second);
  if (GetForegroundWindow() != first) return 30;
  Display* other = XOpenDisplay(nullptr);
  if (!other) return 23;
  const bool focused = PumpUntil([&] {
    Window f = 0;
    int revert = 0;
    XGetInputFocus(other, &f, &revert);
    return f == firstX;
  }, 10000);
  XCloseDisplay(other);
  if (!focused) return 31;
  // The server's focus events of the change come in now; none may deactivate the process.
  PumpUntil([] { return false; }, 300);
  if (GetForegroundWindow() != first) return 32;
  return g_deactivations == 0 ? 0 : 33;
}

TEST(WindowX11, TheActiveWindowHiddenOrDestroyedPassesTheActivationToTheOtherWindow) {
  for (const char* how : {"hide", "destroy"}) {
    hmtest::XServer server;
    if (!server.Running()) GTEST_SKIP() << "Xvfb could not start here";
    auto child = SpawnChildOn(server.Display(), "x_active_window_goes", {how});
    EXPECT_EQ(child.Wait(), 0) << how << ": 20-23 set-up, 30 not active at once, 31 no X focus, 32 not active after "
                                          "the focus events, 33 deactivated";
  }
}

// Opens the display (which starts the event thread) and ends at once.
HM_CHILD(x_open_and_end) { return Platform::GetX11Display() ? 0 : 20; }

// The event thread used to be inside a DPMS query when the extension library unloaded at exit.
// A new server each time: its first answers come slowest, and the race showed there.
TEST(WindowX11, AProgramThatEndsRightAfterOpeningTheDisplayEndsCleanly) {
  int crashed = 0;
  for (int run = 0; run < 24; ++run) {
    hmtest::XServer server;
    if (!server.Running()) GTEST_SKIP() << "Xvfb could not start here";
    setenv("DISPLAY", server.Display().c_str(), 1);
    const int code = hmtest::RunChild("x_open_and_end");
    unsetenv("DISPLAY");
    EXPECT_TRUE(code == 0 || code == 128 + SIGSEGV) << "run " << run << " ended with " << code;
    crashed += code == 128 + SIGSEGV;
  }
  EXPECT_EQ(crashed, 0) << "of 24 runs";
}

// ---- Input that a thread does not take ----

std::atomic<int> g_hungCalls{0};
std::atomic<UINT> g_hungMessages[8];
std::atomic<uint64_t> g_firstHungMs{0};

uint64_t SteadyMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

std::atomic<int> g_hungCtrl[8];

void NoteHungInput(const MSG* m) {
  const int n = g_hungCalls++;
  if (n == 0) g_firstHungMs = SteadyMs();
  if (n < 8) g_hungMessages[n] = m->message;
  if (n < 8) g_hungCtrl[n] = GetHungInputCtrlState(m) ? 1 : 0;
}

// Another client's press on the window: a key ("a"), a button (1) or a pointer move.
void SendInput(Display* other, Window xw, int type) {
  XEvent e{};
  e.type = type;
  e.xany.display = other;
  e.xany.window = xw;
  long mask = KeyPressMask;
  if (type == KeyPress) {
    e.xkey.root = DefaultRootWindow(other);
    e.xkey.keycode = XKeysymToKeycode(other, XK_a);
    e.xkey.same_screen = True;
  } else if (type == ButtonPress) {
    e.xbutton.root = DefaultRootWindow(other);
    e.xbutton.button = 1;
    e.xbutton.same_screen = True;
    mask = ButtonPressMask;
  } else {
    e.xmotion.root = DefaultRootWindow(other);
    e.xmotion.x = 5;
    e.xmotion.same_screen = True;
    mask = PointerMotionMask;
  }
  XSendEvent(other, xw, True, mask, &e);
  XFlush(other);
}

// A window of the platform and another client's connection to press on it; 0 when set, else the
// child's code (20-22).
int OpenHungWindow(HWND* h, Display** other) {
  if (!Platform::GetX11Display()) return 20;
  WNDCLASSA wc{};
  wc.lpfnWndProc = XProc;
  wc.lpszClassName = "HmX11Hung";
  RegisterClassA(&wc);
  *h = CreateWindowExA(0, "HmX11Hung", "", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
  if (!*h) return 21;
  *other = XOpenDisplay(nullptr);
  return *other ? 0 : 22;
}

// Another client's press or release of a key on the window.
void SendKey(Display* other, Window xw, KeySym sym, bool press) {
  XEvent e{};
  e.type = press ? KeyPress : KeyRelease;
  e.xkey.display = other;
  e.xkey.window = xw;
  e.xkey.root = DefaultRootWindow(other);
  e.xkey.keycode = XKeysymToKeycode(other, sym);
  e.xkey.same_screen = True;
  XSendEvent(other, xw, True, press ? KeyPressMask : KeyReleaseMask, &e);
  XFlush(other);
}

HM_CHILD(x_hung_input) {
  (void)args;
  HWND h = nullptr;
  Display* other = nullptr;
  if (const int failed = OpenHungWindow(&h, &other)) return failed;
  SetHungInputHandler(NoteHungInput);
  const Window xw = Platform::GetX11Window(h);
  MSG m;
  auto drain = [&] {
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  };
  // Taken at once, as a thread that serves its queue takes it: nothing waited.
  SendInput(other, xw, KeyPress);
  // It comes through the X server and the event thread: a loaded machine takes seconds.
  for (const DWORD start = GetTickCount();
       GetTickCount() - start < 30000 && !PeekMessageA(&m, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_NOREMOVE);)
    Sleep(10);
  drain();
  // A move, a key and a click left unread: the presses are reported once each, after the delay.
  const uint64_t sent = SteadyMs();
  SendInput(other, xw, MotionNotify);
  SendInput(other, xw, KeyPress);
  SendInput(other, xw, ButtonPress);
  // Reported within the delay and 30 s (a loaded machine's seconds); waited for longer, so that a
  // late report is told from a missing one.
  for (const DWORD start = GetTickCount(); g_hungCalls < 2 && GetTickCount() - start < HUNG_INPUT_DELAY + 40000;)
    Sleep(10);
  Sleep(1000);  // and no more reports after them
  const int calls = g_hungCalls;
  const uint64_t first = g_firstHungMs;
  drain();
  // Ctrl as it was at each press, not when the press is found waiting: Ctrl goes down, "a", Ctrl
  // goes up, "b", all unread (the server's own keyboard never holds Ctrl: only the events say so).
  SendKey(other, xw, XK_Control_L, true);
  SendKey(other, xw, XK_a, true);
  SendKey(other, xw, XK_Control_L, false);
  SendKey(other, xw, XK_b, true);
  for (const DWORD start = GetTickCount(); g_hungCalls < 5 && GetTickCount() - start < HUNG_INPUT_DELAY + 30000;)
    Sleep(10);
  drain();
  SetHungInputHandler(nullptr);
  XCloseDisplay(other);
  if (calls != 2) return 30 + std::min(calls, 9);
  if (g_hungMessages[0] != WM_KEYDOWN || g_hungMessages[1] != WM_LBUTTONDOWN) return 40;
  if (first < sent + HUNG_INPUT_DELAY - 100) return 41;
  if (first > sent + HUNG_INPUT_DELAY + 30000) return 42;
  if (g_hungCalls != 5) return 50;
  if (g_hungCtrl[2] != 1 || g_hungCtrl[3] != 1 || g_hungCtrl[4] != 0 || g_hungCtrl[0] != 0) return 51;
  return 0;
}

TEST(WindowX11, APressLeftUnreadForTheHangDelayGoesToTheHungInputHandlerOnce) {
  hmtest::XServer server;
  if (!server.Running()) GTEST_SKIP() << "Xvfb could not start here";
  auto child = SpawnChildOn(server.Display(), "x_hung_input");
  EXPECT_EQ(child.Wait(), 0) << "20-22 set-up, 30+n n reports instead of the key's and the click's, 40 their "
                                "messages, 41 reported before the delay, 42 after the delay and 30 s, 50 not three reports of the keys pressed "
                                "with Ctrl, 51 Ctrl not as it was at each press";
}

// The handler is running when it is removed: the removal returns only once the handler has, so that
// the program may free what the handler uses (the application a press ends).
hmtest::HeldCall g_heldHungCall;

HM_CHILD(x_hung_input_removal) {
  (void)args;
  HWND h = nullptr;
  Display* other = nullptr;
  if (const int failed = OpenHungWindow(&h, &other)) return failed;
  SetHungInputHandler([](const MSG*) { g_heldHungCall.Hold(); });
  SendInput(other, Platform::GetX11Window(h), KeyPress);
  const std::string r = g_heldHungCall.StepWaits([] { SetHungInputHandler(nullptr); }, HUNG_INPUT_DELAY + 5000);
  XCloseDisplay(other);
  return r == "waited" ? 0 : r == "did not wait" ? 30 : 31;
}

TEST(WindowX11, RemovingTheHungInputHandlerWaitsForItsRunningCall) {
  hmtest::XServer server;
  if (!server.Running()) GTEST_SKIP() << "Xvfb could not start here";
  auto child = SpawnChildOn(server.Display(), "x_hung_input_removal");
  EXPECT_EQ(child.Wait(30000), 0) << "20-22 set-up, 30 the removal returned while the handler ran, 31 no report";
}

// ---- A parent window of another X client ----

HM_CHILD(foreign_parent) {
  (void)args;
  if (!Platform::GetX11Display()) return 20;
  Display* other = XOpenDisplay(nullptr);
  if (!other) return 21;
  const Window host = XCreateSimpleWindow(other, DefaultRootWindow(other), 10, 10, 120, 90, 0, 0, 0);
  XMapWindow(other, host);
  XSync(other, False);
  HWND foreign = reinterpret_cast<HWND>(static_cast<uintptr_t>(host));
  RECT rc{};
  if (!GetClientRect(foreign, &rc) || rc.left != 0 || rc.top != 0 || rc.right != 120 || rc.bottom != 90) return 30;
  WNDCLASSA wc{};
  wc.lpfnWndProc = XProc;
  wc.lpszClassName = "HmX11Foreign";
  RegisterClassA(&wc);
  // A handle that names no window: no size, no child.
  HWND none = reinterpret_cast<HWND>(static_cast<uintptr_t>(12345));
  RECT empty{};
  if (GetClientRect(none, &empty)) return 31;
  if (CreateWindowExA(0, "HmX11Foreign", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, none, nullptr, nullptr, nullptr))
    return 32;
  HWND h = CreateWindowExA(0, "HmX11Foreign", "", WS_CHILD | WS_VISIBLE, 0, 0, rc.right, rc.bottom, foreign, nullptr,
                           nullptr, nullptr);
  if (!h) return 33;
  // Our own X window is no foreign one.
  RECT own{};
  if (GetClientRect(reinterpret_cast<HWND>(static_cast<uintptr_t>(Platform::GetX11Window(h))), &own)) return 34;
  // Another connection sees our window once our requests have reached the server.
  XSync(static_cast<Display*>(Platform::GetX11Display()), False);
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(other, Platform::GetX11Window(h), &root, &parent, &kids, &n)) return 35;
  if (kids) XFree(kids);
  if (parent != host) return 36;
  // The host closes its window: ours goes with it, with WM_DESTROY.
  XDestroyWindow(other, host);
  XSync(other, False);
  SetTimer(nullptr, 0, 10000, nullptr);  // a guard, should nothing arrive
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    if (m.message == WM_TIMER && !m.hwnd) return 37;
    DispatchMessageA(&m);
  }
  XCloseDisplay(other);
  return IsWindow(h) ? 38 : 0;
}

TEST(WindowX11, AChildOfAnotherClientsWindowTakesItsSizeAndGoesWithIt) {
  hmtest::XServer server;
  if (!server.Running()) GTEST_SKIP() << "Xvfb could not start here";
  auto child = SpawnChildOn(server.Display(), "foreign_parent");
  EXPECT_EQ(child.Wait(), 0) << "20-21 set-up, 30 size, 31-32 no window, 33 creation, 34 own window, 35-36 X parent, "
                                "37 no WM_DESTROY, 38 still a window";
}

// ---- Message boxes ----

namespace {

// A viewable child of parent named name (WM_NAME), 0 if none.
Window ChildNamed(Display* x, Window parent, const std::string& name) {
  Window root, par, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(x, parent, &root, &par, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    char* got = nullptr;
    if (XFetchName(x, kids[i], &got) && got) {
      XWindowAttributes wa;
      if (name == got && XGetWindowAttributes(x, kids[i], &wa) && wa.map_state == IsViewable) found = kids[i];
      XFree(got);
    }
  }
  if (kids) XFree(kids);
  return found;
}

// Waits for a top-level window titled title to be mapped; 0 after timeoutMs.
Window WaitForTopLevel(Display* x, const std::string& title, int timeoutMs = 10000) {
  Window root = DefaultRootWindow(x);
  XSelectInput(x, root, SubstructureNotifyMask);  // before looking, so no map goes unseen
  XSync(x, False);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    while (XPending(x)) {
      XEvent ev;
      XNextEvent(x, &ev);
    }
    if (Window w = ChildNamed(x, root, title)) return w;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd pf{ConnectionNumber(x), POLLIN, 0};
    poll(&pf, 1, static_cast<int>(left.count()));
  }
}

void SendKey(Display* x, Window w, KeySym k, unsigned state = 0) {
  XEvent e{};
  e.xkey.type = KeyPress;
  e.xkey.display = x;
  e.xkey.window = w;
  e.xkey.root = DefaultRootWindow(x);
  e.xkey.keycode = XKeysymToKeycode(x, k);
  e.xkey.state = state;
  e.xkey.same_screen = True;
  e.xkey.time = CurrentTime;
  XSendEvent(x, w, False, KeyPressMask, &e);
  XFlush(x);
}

// Press and release of the first mouse button in the middle of w.
void SendClick(Display* x, Window w) {
  XWindowAttributes wa;
  XGetWindowAttributes(x, w, &wa);
  for (int type : {ButtonPress, ButtonRelease}) {
    XEvent e{};
    e.xbutton.type = type;
    e.xbutton.display = x;
    e.xbutton.window = w;
    e.xbutton.root = DefaultRootWindow(x);
    e.xbutton.x = wa.width / 2;
    e.xbutton.y = wa.height / 2;
    e.xbutton.button = Button1;
    e.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
    e.xbutton.same_screen = True;
    XSendEvent(x, w, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
  }
  XFlush(x);
}

void SendClose(Display* x, Window w) {
  XEvent c{};
  c.xclient.type = ClientMessage;
  c.xclient.window = w;
  c.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  c.xclient.format = 32;
  c.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  c.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, w, False, NoEventMask, &c);
  XFlush(x);
}

// One thing the user does to the box: a key, a click on the button of that label, or the close button.
struct Act {
  enum Kind { Key, Click, Close } kind;
  KeySym key = 0;
  unsigned state = 0;
  const char* label = nullptr;
};
Act K(KeySym k, unsigned state = 0) { return {Act::Key, k, state, nullptr}; }
Act Click(const char* label) { return {Act::Click, 0, 0, label}; }
Act CloseBox() { return {Act::Close, 0, 0, nullptr}; }

struct BoxCase {
  const char* name;
  UINT type;
  std::vector<Act> acts;
  int answer;
};

class MessageBoxX11 : public testing::TestWithParam<BoxCase> {
 protected:
  void SetUp() override {
    if (!m_Server.Running()) GTEST_SKIP() << "Xvfb could not start here";
    m_display = m_Server.Display();
  }
  hmtest::XServer m_Server;
  std::string m_display;
};

const char kBoxCaption[] = "Box under test";

}  // namespace

// Opens a message box of the type in args[0] and exits with its answer (90: the log line is wrong).
HM_CHILD(message_box) {
  if (!Platform::GetX11Display()) return 20;
  UINT type = static_cast<UINT>(std::stoul(args.at(0)));
  testing::internal::CaptureStderr();
  int r = MessageBoxA(nullptr, "The first line.\nA second line, long enough that it has to be wrapped over "
                      "more than one line of the dialog by the layout code.", kBoxCaption, type);
  std::string err = testing::internal::GetCapturedStderr();
  std::string want = std::string("MessageBox [") + kBoxCaption + "]: The first line. A second line";
  if (err.rfind(want, 0) != 0 || std::count(err.begin(), err.end(), '\n') != 1) {
    std::fprintf(stderr, "%s", err.c_str());
    return 90;
  }
  return r;
}

TEST_P(MessageBoxX11, AnswersWhatTheUserChose) {
  const BoxCase& c = GetParam();
  Display* x = XOpenDisplay(m_display.c_str());
  ASSERT_NE(x, nullptr);
  auto child = SpawnChildOn(m_display, "message_box", {std::to_string(c.type)});
  Window box = WaitForTopLevel(x, kBoxCaption);
  EXPECT_NE(box, 0u) << "no dialog appeared";
  if (!box) child.Kill(SIGKILL);
  for (const Act& a : c.acts) {
    if (!box) break;
    switch (a.kind) {
      case Act::Key: SendKey(x, box, a.key, a.state); break;
      case Act::Close: SendClose(x, box); break;
      case Act::Click: {
        Window b = ChildNamed(x, box, a.label);
        EXPECT_NE(b, 0u) << "no button " << a.label;
        if (b) SendClick(x, b);
        break;
      }
    }
  }
  EXPECT_EQ(child.Wait(), c.answer) << "20 no display, 90 wrong log line, else the answer";
  XCloseDisplay(x);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageBoxX11,
    testing::Values(
        BoxCase{"EnterTakesTheDefaultButton", MB_YESNO | MB_DEFBUTTON2, {K(XK_Return)}, IDNO},
        BoxCase{"TabMovesTheFocusBeforeEnter", MB_YESNO | MB_DEFBUTTON2, {K(XK_Tab), K(XK_Return)}, IDYES},
        BoxCase{"ShiftTabMovesBack", MB_YESNOCANCEL, {K(XK_Tab, ShiftMask), K(XK_Return)}, IDCANCEL},
        BoxCase{"ArrowsMoveTheFocus", MB_YESNOCANCEL | MB_DEFBUTTON3, {K(XK_Left), K(XK_space)}, IDNO},
        BoxCase{"ClickOnTheFirstButton", MB_YESNO | MB_DEFBUTTON2, {Click("Yes")}, IDYES},
        BoxCase{"ClickOnTheLastButton", MB_ABORTRETRYIGNORE, {Click("Ignore")}, IDIGNORE},
        BoxCase{"EscapeCancels", MB_OKCANCEL, {K(XK_Escape)}, IDCANCEL},
        BoxCase{"EscapeWithoutCancelDoesNothing", MB_YESNO | MB_DEFBUTTON2, {K(XK_Escape), K(XK_Return)}, IDNO},
        BoxCase{"EscapeOnAnOkBoxIsOk", MB_OK | MB_ICONERROR, {K(XK_Escape)}, IDOK},
        BoxCase{"CloseButtonCancels", MB_RETRYCANCEL | MB_TOPMOST, {CloseBox()}, IDCANCEL},
        BoxCase{"CloseButtonOnAnOkBoxIsOk", MB_OK | MB_SETFOREGROUND, {CloseBox()}, IDOK},
        BoxCase{"CloseButtonWithoutCancelDoesNothing", MB_ABORTRETRYIGNORE, {CloseBox(), K(XK_Return)}, IDABORT},
        BoxCase{"UnderlinedLetterChooses", MB_ABORTRETRYIGNORE, {K(XK_r)}, IDRETRY},
        BoxCase{"OutOfRangeDefaultIsTheFirst", MB_RETRYCANCEL | MB_DEFBUTTON3, {K(XK_Return)}, IDRETRY}),
    [](const testing::TestParamInfo<BoxCase>& i) { return std::string(i.param.name); });

namespace {
std::atomic<bool> g_inBox{false}, g_servedInBox{false};

LRESULT CALLBACK OwnerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER + 2) {
    g_servedInBox = g_inBox.load();
    return 42;
  }
  return DefWindowProcA(h, m, w, l);
}
}  // namespace

// The owner's thread is inside a box: another thread's SendMessage is served, a posted message
// stays queued, and a key pressed on the owner window is dropped; after the box, keys arrive again.
HM_CHILD(message_box_modal) {
  (void)args;
  if (!Platform::GetX11Display()) return 20;
  WNDCLASSA wc{};
  wc.lpfnWndProc = OwnerProc;
  wc.lpszClassName = "HmBoxOwner";
  RegisterClassA(&wc);
  HWND h = CreateWindowExA(0, "HmBoxOwner", "box owner", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                           nullptr, nullptr);
  unsigned long ownerX = Platform::GetX11Window(h);
  if (!h || !ownerX) return 21;
  PostMessageA(h, WM_USER + 1, 0, 0);
  std::atomic<int> sendResult{-1};
  std::atomic<bool> found{false};
  std::thread user([&] {
    DWORD_PTR r = 0;
    sendResult = SendMessageTimeoutA(h, WM_USER + 2, 0, 0, SMTO_NORMAL, 5000, &r) ? static_cast<int>(r) : 0;
    Display* x = XOpenDisplay(nullptr);
    if (!x) return;
    Window box = WaitForTopLevel(x, "modal box");
    found = box != 0;
    SendKey(x, ownerX, XK_a);
    XSync(x, False);  // the key is on its way to the owner before the box is answered
    if (box) SendKey(x, box, XK_Return);
    XCloseDisplay(x);
  });
  g_inBox = true;
  int r = MessageBoxA(h, "Modal?", "modal box", MB_OKCANCEL);
  g_inBox = false;
  user.join();
  if (!found) return 30;
  if (r != IDOK) return 31;
  if (sendResult != 42) return 32;
  if (!g_servedInBox) return 33;
  // What the owner's queue holds now: the posted message, and not the key pressed during the box.
  bool posted = false;
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_USER + 1) posted = true;
    if (m.message == WM_KEYDOWN) return 34;
    DispatchMessageA(&m);  // paints, so the queue empties
  }
  if (!posted) return 35;
  Display* x = XOpenDisplay(nullptr);
  if (!x) return 22;
  SendKey(x, ownerX, XK_b);
  SetTimer(nullptr, 0, 10000, nullptr);  // a guard, should nothing arrive
  int got = 0;
  while (!got && GetMessageA(&m, nullptr, 0, 0) > 0) {
    if (m.message == WM_TIMER && !m.hwnd) got = -1;
    if (m.message == WM_KEYDOWN) got = static_cast<int>(m.wParam);
  }
  XCloseDisplay(x);
  return got == 'B' ? 0 : 36;
}

TEST(WindowX11, MessageBoxIsModalForItsThreadAndKeepsItsQueue) {
  hmtest::XServer server;
  if (!server.Running()) GTEST_SKIP() << "Xvfb could not start here";
  auto child = SpawnChildOn(server.Display(), "message_box_modal");
  EXPECT_EQ(child.Wait(), 0) << "20-22 set-up, 30 no dialog, 31 answer, 32 send failed, 33 send not served during "
                                "the box, 34 key reached the owner, 35 posted message lost, 36 no key after the box";
}

// Shows a window and takes its messages until it is closed or 20 s have gone by.
HM_CHILD(x_window_shown) {
  (void)args;
  if (!Platform::GetX11Display()) return 20;
  WNDCLASSA wc{};
  wc.lpfnWndProc = XProc;
  wc.lpszClassName = "HmX11Shown";
  RegisterClassA(&wc);
  HWND h = CreateWindowExA(0, "HmX11Shown", "shown", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100, nullptr,
                           nullptr, nullptr, nullptr);
  if (!h) return 22;
  SetTimer(nullptr, 0, 20000, nullptr);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    if (m.message == WM_TIMER && !m.hwnd) return 30;
    DispatchMessageA(&m);
  }
  return 0;
}

// A window manager in the middle of its own start drops the map requests it is sent (openbox
// does, for about a tenth of a second): a window shown then is asked for again until it is mapped.
// Here the manager drops the first request and maps the window at the next.
TEST(WindowX11, AWindowWhoseMapRequestTheWindowManagerDroppedIsAskedForAgain) {
  hmtest::XServer server;
  if (!server.Running()) GTEST_SKIP() << "Xvfb could not start here";
  Display* wm = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(wm, nullptr);
  XSelectInput(wm, DefaultRootWindow(wm), SubstructureRedirectMask);
  XSync(wm, False);
  auto child = SpawnChildOn(server.Display(), "x_window_shown");
  int requests = 0;
  Window asked = 0;
  bool viewable = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!viewable && std::chrono::steady_clock::now() < end) {
    while (XPending(wm)) {
      XEvent ev;
      XNextEvent(wm, &ev);
      if (ev.type != MapRequest) continue;
      asked = ev.xmaprequest.window;
      if (++requests > 1) XMapWindow(wm, asked);
    }
    XWindowAttributes a;
    viewable = asked && XGetWindowAttributes(wm, asked, &a) && a.map_state == IsViewable;
    pollfd pf{ConnectionNumber(wm), POLLIN, 0};
    poll(&pf, 1, 50);
  }
  EXPECT_GE(requests, 2) << "the window was asked for once";
  EXPECT_TRUE(viewable) << "the window stayed unmapped";
  if (asked) SendClose(wm, asked);
  EXPECT_EQ(child.Wait(30000), 0) << "20 no display, 22 no window, 30 not closed";
  XCloseDisplay(wm);
}
