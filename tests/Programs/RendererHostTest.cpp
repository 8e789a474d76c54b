// The renderer drawing into a screensaver host's window: the host's naming of it, the mutex, the
// host's window going or resized, a window that is none, and a host's window on the second screen.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/TestSupport.h"
#include "common/XWindowTree.h"
#include "Windows/Windows.h"
#include "RendererTestSupport.h"

namespace renderertest {
namespace {

// A screensaver host's window, as a host makes it: a black window of its own on the screen.
Window MakeHostWindow(Display* dpy, int x, int y, int width, int height) {
  const Window host = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, width, height, 0, 0, 0);
  XMapWindow(dpy, host);
  XSync(dpy, False);
  return host;
}

// The state of the X server's own screen saver: ScreenSaverOn once it has started.
int ServerSaverState(Display* dpy) {
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  int state = -1;
  if (info && XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info)) state = info->state;
  if (info) XFree(info);
  return state;
}

// How a screensaver host names its window: $XSCREENSAVER_WINDOW (hexadecimal; with -root or
// alone), -window-id in hexadecimal or decimal.
enum class HostNaming { Variable, VariableAndRoot, HexSwitch, DecimalSwitch };

class HostWindowTest : public XvfbTest, public testing::WithParamInterface<HostNaming> {};

// The renderer draws into the host's window, filling it, opens no screen of its own, keeps the
// server's screen saver off, takes no input, and ends in order on the host's SIGTERM.
TEST_P(HostWindowTest, TheSceneFillsTheHostsWindowUntilTheHostEndsIt) {
  const int kWidth = 480, kHeight = 270;
  // The server's saver would start after one idle second.
  XSetScreenSaver(dpy, 1, 0, DontPreferBlanking, AllowExposures);
  const Window host = MakeHostWindow(dpy, 200, 150, kWidth, kHeight);
  char hex[32], dec[32];
  std::snprintf(hex, sizeof(hex), "0x%lx", host);
  std::snprintf(dec, sizeof(dec), "%lu", host);
  std::vector<std::string> args, env = {"DISPLAY=" + display};
  switch (GetParam()) {
    case HostNaming::Variable: env.push_back(std::string("XSCREENSAVER_WINDOW=") + hex); break;
    case HostNaming::VariableAndRoot:
      env.push_back(std::string("XSCREENSAVER_WINDOW=") + hex);
      args = {"-root"};
      break;
    case HostNaming::HexSwitch: args = {"-window-id", hex}; break;
    case HostNaming::DecimalSwitch: args = {"-window-id", dec}; break;
  }
  const std::string dir = hmtest::MakeTempDir("hosted");
  hmtest::Child r = StartRenderer(dir, args, env);
  ASSERT_TRUE(WaitFor([&] { return hmtest::ChildWindows(dpy, host).size() == 1; })) << "no window in the host's";
  XWindowAttributes child;
  ASSERT_TRUE(XGetWindowAttributes(dpy, hmtest::ChildWindows(dpy, host)[0], &child));
  EXPECT_EQ(child.x, 0);
  EXPECT_EQ(child.y, 0);
  EXPECT_EQ(child.width, kWidth);
  EXPECT_EQ(child.height, kHeight);
  ASSERT_TRUE(WaitFor([] { return LogHas("Total video memory used"); })) << "the first frame was drawn";
  EXPECT_TRUE(WaitFor([&] { return WindowShowsAPicture(dpy, host, kWidth, kHeight); }, 60000))
      << "the host's window shows no scene";
  EXPECT_FALSE(HasMappedRendererWindow(dpy)) << "a full-screen window of its own";
  // Idle for longer than the server saver's second; a key and a click go to the host, not to the
  // renderer, which a key ends when it runs on its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_NE(ServerSaverState(dpy), ScreenSaverOn) << "the X server's screen saver started";
  XTestFakeMotionEvent(dpy, 0, 300, 200, 0);
  XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XStringToKeysym("q")), True, 0);
  XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XStringToKeysym("q")), False, 0);
  XTestFakeButtonEvent(dpy, 1, True, 0);
  XTestFakeButtonEvent(dpy, 1, False, 0);
  XFlush(dpy);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(StillRunning(r.Pid())) << "the host's input ended it";
  kill(r.Pid(), SIGTERM);
  EXPECT_EQ(WaitExit(r, 60000), 0);
  EXPECT_TRUE(LogHas("Ending on a request to close"));
  EXPECT_TRUE(LogHas("FinalCleanup"));
  XDestroyWindow(dpy, host);
}

std::string HostNamingName(const testing::TestParamInfo<HostNaming>& i) {
  static const char* const kNames[] = {"Variable", "VariableAndRoot", "HexSwitch", "DecimalSwitch"};
  return kNames[static_cast<int>(i.param)];
}

INSTANTIATE_TEST_SUITE_P(Renderer, HostWindowTest,
                         testing::Values(HostNaming::Variable, HostNaming::VariableAndRoot, HostNaming::HexSwitch,
                                         HostNaming::DecimalSwitch),
                         HostNamingName);

// A hosted renderer owns the screensaver's mutex while it runs (another start's wait on it times
// out); the host destroys its window (a preview pane closed): the renderer ends with it, in order.
TEST_F(XvfbTest, TheHostedSceneOwnsTheMutexAndEndsWhenTheHostsWindowGoes) {
  const Window host = MakeHostWindow(dpy, 0, 0, 320, 240);
  char hex[32];
  std::snprintf(hex, sizeof(hex), "0x%lx", host);
  const std::string dir = hmtest::MakeTempDir("hostgone");
  hmtest::Child r = StartRenderer(dir, {}, {"DISPLAY=" + display, std::string("XSCREENSAVER_WINDOW=") + hex});
  ASSERT_TRUE(WaitFor([] { return LogHas("Total video memory used"); })) << "the first frame was drawn";
  HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, "Orvinde Screensaver mutex");
  ASSERT_NE(mutex, nullptr) << "the hosted renderer holds the screensaver's mutex";
  const DWORD waited = WaitForSingleObject(mutex, 200);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(mutex);
  CloseHandle(mutex);
  EXPECT_EQ(waited, static_cast<DWORD>(WAIT_TIMEOUT)) << "another start's wait took the hosted renderer's mutex";
  XDestroyWindow(dpy, host);
  XSync(dpy, False);
  EXPECT_EQ(WaitExit(r, 60000), 0);
  EXPECT_TRUE(LogHas("The host's window is gone"));
  EXPECT_TRUE(LogHas("FinalCleanup"));
}

// The host destroys its window while the scene loads (a blank ended at once): the run ends with
// it, at the loading's next step, or within the end request's bound where a step blocks (a sound
// system that never answers).
TEST_F(XvfbTest, TheHostedRunEndsWhenTheHostsWindowGoesDuringTheLoading) {
  const struct {
    bool blocked;
    int code;
    const char* line;
  } kCases[] = {{false, 0, "The run ends during the loading: its window is gone"},
                {true, 1, "Ending without the clean-up: the run did not end within 5 seconds of the request"}};
  for (const auto& c : kCases) {
    const Window host = MakeHostWindow(dpy, 0, 0, 320, 240);
    char hex[32];
    std::snprintf(hex, sizeof(hex), "0x%lx", host);
    const std::string dir = hmtest::MakeTempDir("hostgoneloading");
    std::vector<std::string> env = {"DISPLAY=" + display, std::string("XSCREENSAVER_WINDOW=") + hex};
    if (c.blocked) env.push_back("HOLLOWMERE_DSOUND_HANG=1");
    hmtest::Child r = StartRenderer(dir, {}, env);
    ASSERT_TRUE(WaitFor([&] { return LogHas(c.blocked ? "Init sounds\n" : "Monitor 0 found"); })) << c.line;
    XDestroyWindow(dpy, host);
    XSync(dpy, False);
    const auto gone = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitExit(r, 60000), c.code) << c.line;
    EXPECT_LT(std::chrono::steady_clock::now() - gone, std::chrono::seconds(15)) << c.line;
    EXPECT_TRUE(LogHas("The host's window is gone")) << c.line;
    EXPECT_FALSE(LogHas("Total video memory used")) << c.line << ": the host went during the loading";
    EXPECT_TRUE(LogHas(c.line));
  }
}

// The host's window resized (xscreensaver's after a mode change, a preview pane): the window in it
// and the device's back buffer follow, larger and smaller, and the scene fills it with no band.
TEST_F(XvfbTest, TheHostedSceneFollowsTheHostsWindowsSize) {
  const Window host = MakeHostWindow(dpy, 0, 0, 480, 270);
  char hex[32];
  std::snprintf(hex, sizeof(hex), "0x%lx", host);
  const std::string dir = hmtest::MakeTempDir("hostresized");
  hmtest::Child r = StartRenderer(dir, {}, {"DISPLAY=" + display, std::string("XSCREENSAVER_WINDOW=") + hex});
  ASSERT_TRUE(WaitFor([] { return LogHas("Total video memory used"); })) << "the first frame was drawn";
  ASSERT_EQ(hmtest::ChildWindows(dpy, host).size(), 1u);
  const Window child = hmtest::ChildWindows(dpy, host)[0];
  for (const auto& size : {std::make_pair(640, 360), std::make_pair(320, 180)}) {
    const std::string text = std::to_string(size.first) + "x" + std::to_string(size.second);
    XResizeWindow(dpy, host, static_cast<unsigned>(size.first), static_cast<unsigned>(size.second));
    XSync(dpy, False);
    EXPECT_TRUE(WaitFor([&] {
      XWindowAttributes a{};
      return XGetWindowAttributes(dpy, child, &a) && a.width == size.first && a.height == size.second;
    }, 30000)) << text << ": the window in the host's";
    EXPECT_TRUE(WaitFor([&] { return LogHas("Device follows the host's window: back buffer " + text + "\n"); }, 30000))
        << text;
    EXPECT_TRUE(WaitFor([&] { return WindowShowsAPicture(dpy, host, size.first, size.second); }, 60000))
        << text << ": a band or a cut";
  }
  kill(r.Pid(), SIGTERM);
  EXPECT_EQ(WaitExit(r, 60000), 0);
  XDestroyWindow(dpy, host);
}

// A host window that is no number, names no window, or is missing after its switch: said on
// stderr with a failure, where the screensaver ran unseen.
TEST_F(XvfbTest, AHostWindowThatIsNoWindowIsRefusedWithAReason) {
  const struct {
    std::vector<std::string> args;
    const char* variable;
    const char* said;
  } kCases[] = {{{"-window-id", "0x1e00007"}, nullptr, "no such window"},
                {{"-window-id", "abc"}, nullptr, "not a number"},
                {{"--root", "--window-id", "0x1e00007"}, nullptr, "no such window"},
                {{"-window-id"}, nullptr, "needs the id"},
                {{"-root"}, "12ab", "not a number"},
                {{}, "0x1e00007", "no such window"}};
  for (const auto& c : kCases) {
    const std::string dir = hmtest::MakeTempDir("nohost");
    std::vector<std::string> env = {"DISPLAY=" + display};
    if (c.variable) env.push_back(std::string("XSCREENSAVER_WINDOW=") + c.variable);
    const std::string what = (c.args.empty() ? std::string() : c.args.back()) + (c.variable ? c.variable : "");
    hmtest::Child r = StartRendererKeepingStderr(dir, c.args, env);
    EXPECT_EQ(WaitExit(r, 60000), 1) << what;
    const std::string err = FileText(dir + "/err");
    EXPECT_NE(err.find(c.said), std::string::npos) << what << ": " << err;
    EXPECT_FALSE(HasMappedRendererWindow(dpy)) << what;
  }
}

// A host's window on the second of two X screens (monitors): the scene is drawn there, on that
// monitor, and nothing covers the first.
TEST(RendererOnTwoScreens, AHostsWindowOnTheSecondScreenShowsTheSceneOnThatMonitor) {
  hmtest::XServer server({"640x480x24", "640x480x24"});
  if (!server.Running()) GTEST_SKIP() << "Xvfb could not start here";
  Display* dpy = OpenTestDisplay(server.Display());
  ASSERT_NE(dpy, nullptr);
  const int kWidth = 320, kHeight = 240;
  const Window host = XCreateSimpleWindow(dpy, RootWindow(dpy, 1), 100, 80, kWidth, kHeight, 0, 0, 0);
  XMapWindow(dpy, host);
  XSync(dpy, False);
  char hex[32];
  std::snprintf(hex, sizeof(hex), "0x%lx", host);
  const std::string dir = hmtest::MakeTempDir("hostsecond");
  hmtest::Child r = StartRenderer(dir, {"-root"}, {"DISPLAY=" + server.Display(), std::string("XSCREENSAVER_WINDOW=") + hex});
  ASSERT_TRUE(WaitFor([&] { return hmtest::ChildWindows(dpy, host).size() == 1; })) << "no window in the host's";
  ASSERT_TRUE(WaitFor([] { return LogHas("Total video memory used"); })) << "the first frame was drawn";
  EXPECT_TRUE(LogHas("The host's window lies on monitor 1\n"));
  EXPECT_TRUE(WaitFor([&] { return WindowShowsAPicture(dpy, host, kWidth, kHeight); }, 60000))
      << "the host's window shows no scene";
  EXPECT_EQ(RendererWindowOn(dpy, 0), 0u) << "a window on the first screen";
  kill(r.Pid(), SIGTERM);
  EXPECT_EQ(WaitExit(r, 60000), 0);
  XCloseDisplay(dpy);
}

}  // namespace
}  // namespace renderertest
