// The screensaver's window on an X server of the test's own: drawn, ended by a key, following a
// resolution change, on a second screen after a lost device, and on two monitors of one screen.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "common/XRandrMonitors.h"
#include "common/XWindowTree.h"
#include "Windows/Windows.h"
#include "RendererTestSupport.h"

namespace renderertest {
namespace {

TEST_F(XvfbTest, TheRendererOpensItsWindowDrawsAndEndsOnAKey) {
  const std::string dir = hmtest::MakeTempDir("xvfb");
  hmtest::Child r = StartRenderer(dir, {}, {"DISPLAY=" + display});
  ASSERT_TRUE(WaitFor([&] { return HasMappedRendererWindow(dpy); })) << "a full-screen window of the class";
  ASSERT_TRUE(WaitFor([] { return LogHas("Total video memory used"); })) << "the first frame was drawn";
  ASSERT_EQ(kill(r.Pid(), 0), 0);
  {
    std::ifstream st("/proc/" + std::to_string(r.Pid()) + "/stat");
    std::string line;
    std::getline(st, line);
    ASSERT_NE(line.compare(line.rfind(')') + 2, 1, "Z"), 0) << "still running before the key";
  }
  XTestFakeMotionEvent(dpy, 0, 640, 360, 0);
  const KeyCode q = XKeysymToKeycode(dpy, XStringToKeysym("q"));
  XTestFakeKeyEvent(dpy, q, True, 0);
  XTestFakeKeyEvent(dpy, q, False, 0);
  XFlush(dpy);
  EXPECT_EQ(WaitExit(r), 0);
  EXPECT_TRUE(LogHas("FinalCleanup"));
}

// Presented frames reach the X11 window.
TEST_F(XvfbTest, TheWindowShowsTheRenderedFrame) {
  const std::string dir = hmtest::MakeTempDir("xvfbpixels");
  hmtest::Child r = StartRenderer(dir, {}, {"DISPLAY=" + display});
  ASSERT_TRUE(WaitFor([] { return LogHas("Total video memory used"); }));
  EXPECT_TRUE(WaitFor([&] { return CentreShowsTheScene(); })) << "centre pixel " << std::hex << lastPixel;
  HANDLE quit = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Orvinde Screensaver event");
  ASSERT_NE(quit, nullptr);
  SetEvent(quit);
  CloseHandle(quit);
  EXPECT_EQ(WaitExit(r), 0);
}

unsigned long CentrePixel(Display* dpy, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a)) return 0;
  XImage* img = XGetImage(dpy, w, a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap);
  if (!img) return 0;
  const unsigned long px = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  return px & 0xFFFFFF;
}

bool IsScene(unsigned long px) {
  const unsigned char rgb[3] = {static_cast<unsigned char>(px >> 16), static_cast<unsigned char>(px >> 8),
                                static_cast<unsigned char>(px)};
  return ShowsTheScene(rgb);
}

// Sets the screensaver's quit event; true when the renderer then ends with 0.
bool EndThroughTheQuitEvent(hmtest::Child& r) {
  HANDLE quit = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Orvinde Screensaver event");
  if (!quit) return false;
  SetEvent(quit);
  CloseHandle(quit);
  return WaitExit(r) == 0;
}

// The screensaver's window after a resolution change (xrandr -s): it covers the screen at the new
// size, larger and smaller, and the device draws the scene into all of it.
TEST(RendererOnAResizedScreen, TheWindowAndTheDeviceFollowTheNewMode) {
  const std::string dir = hmtest::MakeTempDir("resize");
  ResizableXServer server(dir);
  if (!server.Running()) GTEST_SKIP() << "no X server with a resizable screen here (Xorg's dummy driver, as root)";
  Display* dpy = OpenTestDisplay(server.Display());
  ASSERT_NE(dpy, nullptr);
  hmtest::Child r = StartRenderer(dir, {}, {"DISPLAY=" + server.Display()});
  ASSERT_TRUE(WaitFor([] { return LogHas("Total video memory used"); })) << "the first frame was drawn";
  Window w = 0;
  ASSERT_TRUE(WaitFor([&] { return (w = RendererWindowOn(dpy, 0)) != 0; }));
  auto size = [&] {
    XWindowAttributes a{};
    XGetWindowAttributes(dpy, w, &a);
    return std::to_string(a.width) + "x" + std::to_string(a.height);
  };
  EXPECT_EQ(size(), "1280x720");
  for (const std::string mode : {"1920x1080", "1024x768"}) {
    ASSERT_TRUE(server.SetSize(mode)) << mode;
    EXPECT_TRUE(WaitFor([&] { return size() == mode; }, 60000)) << mode << ": the window is " << size();
    EXPECT_TRUE(WaitFor([&] { return LogHas("Device follows the display: back buffer " + mode + "\n"); }, 60000))
        << mode;
    EXPECT_TRUE(LogHas("Display mode changed: " + mode + "\n")) << mode;
    // The far corner of the screen shows the scene, not what is behind the window.
    const int width = std::stoi(mode), height = std::stoi(mode.substr(mode.find('x') + 1));
    unsigned long px = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
          XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), width - 8, height - 8, 1, 1, AllPlanes, ZPixmap);
          if (!img) return false;
          px = XGetPixel(img, 0, 0);
          XDestroyImage(img);
          const unsigned char rgb[3] = {static_cast<unsigned char>(px >> 16), static_cast<unsigned char>(px >> 8),
                                        static_cast<unsigned char>(px)};
          return ShowsTheScene(rgb);
        },
        60000))
        << mode << ": corner pixel " << std::hex << px;
  }
  EXPECT_TRUE(EndThroughTheQuitEvent(r));
  XCloseDisplay(dpy);
}

// Two X screens are two monitors; in multi-monitor mode the second shows the main one's frames,
// and goes on showing them after a lost device has been reset.
TEST(RendererOnTwoScreens, TheSecondMonitorStillReceivesFramesAfterTheDeviceWasReset) {
  hmtest::XServer server({"640x480x24", "640x480x24"});
  if (!server.Running()) GTEST_SKIP() << "Xvfb could not start here";
  Display* dpy = OpenTestDisplay(server.Display());
  ASSERT_NE(dpy, nullptr);
  ASSERT_EQ(ScreenCount(dpy), 2);
  const std::string dir = hmtest::MakeTempDir("twoscreens");
  const std::string errors = dir + "/stderr.txt";
  // The device is lost once the fade-in is over (the main and the other monitor each count a
  // present per frame).
  hmtest::Child r = hmtest::SpawnProgram(
      "/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", kRenderer, errors}, dir,
      {"HOLLOWMERE_ROOT=" + hmtest::Root(), "DISPLAY=" + server.Display(), "HOLLOWMERE_LOSE_DEVICE=170"});
  Window second = 0;
  ASSERT_TRUE(WaitFor([&] { return (second = RendererWindowOn(dpy, 1)) != 0; })) << "a window on the second screen";
  unsigned long px = 0;
  EXPECT_TRUE(WaitFor([&] { return IsScene(px = CentrePixel(dpy, second)); }, 240000))
      << "the second monitor shows the scene: " << std::hex << px;
  ASSERT_TRUE(WaitFor([&] { return hmtest::ReadFile(errors).find("device lost at frame") != std::string::npos; },
                      240000))
      << hmtest::ReadFile(errors);
  // Whatever the window shows now is wiped; only frames presented from here on bring the scene
  // back (one may already have come between the wipe and the first look).
  GC gc = XCreateGC(dpy, second, 0, nullptr);
  XSetForeground(dpy, gc, BlackPixel(dpy, 1));
  XFillRectangle(dpy, second, gc, 0, 0, 640, 480);
  XFreeGC(dpy, gc);
  XSync(dpy, False);
  EXPECT_TRUE(WaitFor([&] { return IsScene(px = CentrePixel(dpy, second)); }, 240000))
      << "frames reach the second monitor after the reset: " << std::hex << px;
  EXPECT_FALSE(LogHas("Multi-monitor mode is off"));

  EXPECT_TRUE(EndThroughTheQuitEvent(r));
  XCloseDisplay(dpy);
}

// What the root window shows in a rectangle is black throughout.
bool AllBlack(Display* dpy, int left, int top, int width, int height) {
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), left, top, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!img) return false;
  bool black = true;
  for (int y = 0; y < height && black; ++y)
    for (int x = 0; x < width && black; ++x) black = (XGetPixel(img, x, y) & 0xFFFFFF) == 0;
  XDestroyImage(img);
  return black;
}

// The renderer's viewable windows, as "WxH+X+Y", in stacking order.
std::vector<std::string> RendererWindowPlaces(Display* dpy) {
  std::vector<std::string> places;
  for (Window w : hmtest::ChildWindows(dpy, DefaultRootWindow(dpy))) {
    XWindowAttributes a;
    XClassHint hint = {nullptr, nullptr};
    if (XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable && XGetClassHint(dpy, w, &hint) &&
        hint.res_class && std::string(hint.res_class) == "Direct3D Window")
      places.push_back(std::to_string(a.width) + "x" + std::to_string(a.height) + "+" + std::to_string(a.x) + "+" +
                       std::to_string(a.y));
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  std::sort(places.begin(), places.end());
  return places;
}

// Two RandR monitors of one X screen, 640x480 each side by side. In multi-monitor mode both show
// the scene; with it off the second shows a black window over exactly that monitor. Either way,
// the second monitor removed while the screensaver runs loses its window, and added again it is
// covered again as at the start.
TEST(RendererOnTwoMonitors, TheSecondMonitorShowsTheSceneOrBlackAndIsFollowedWhenRemovedAndAdded) {
  const struct {
    const char* multiMonitor;
    bool scene;
  } kCases[] = {{"1", true}, {"0", false}};
  for (const auto& c : kCases) {
    const std::string label = std::string("multi-monitor mode ") + c.multiMonitor;
    hmtest::XServer server({"1280x480x24"});
    if (!server.Running()) GTEST_SKIP() << "Xvfb could not start here";
    Display* dpy = OpenTestDisplay(server.Display());
    ASSERT_NE(dpy, nullptr);
    // As `xrandr --setmonitor Left 640/169x480/127+0+0 screen` and `... Right ...+640+0 none`.
    ASSERT_TRUE(hmtest::SetRandrMonitor(dpy, "Left", 0, 640, 480, true));
    hmtest::SetRandrMonitor(dpy, "Right", 640, 640, 480, false);
    StoreSetting("EnableMultiMonitorMode", (std::string("2: ") + c.multiMonitor).c_str());
    ForgetTheLastLog();
    const std::string dir = hmtest::MakeTempDir("twomonitors");
    hmtest::Child r = StartRenderer(dir, {}, {"DISPLAY=" + server.Display()});
    ASSERT_TRUE(WaitFor([] { return LogHas("Total video memory used"); })) << label;
    EXPECT_TRUE(LogHas("Monitor 1 found. l: 640 r: 1280 t: 0 b: 480")) << label;
    EXPECT_TRUE(LogHas("NumberOfAdaptersInGroup = 2\n")) << label << ": the monitors are one adapter group";
    const std::vector<std::string> both = {"640x480+0+0", "640x480+640+0"};
    auto secondAsAtTheStart = [&](const std::string& when) {
      EXPECT_TRUE(WaitFor([&] { return RendererWindowPlaces(dpy) == both; }, 60000)) << label << when;
      EXPECT_TRUE(WaitFor([&] { return WindowShowsAPicture(dpy, DefaultRootWindow(dpy), 640, 480); }, 60000))
          << label << when << ": the first monitor";
      if (c.scene)
        EXPECT_TRUE(WaitFor([&] { return WindowShowsAPicture(dpy, DefaultRootWindow(dpy), 640, 480, 640, 0); }, 60000))
            << label << when << ": the second monitor shows no scene";
      else
        EXPECT_TRUE(WaitFor([&] { return AllBlack(dpy, 640, 0, 640, 480); }, 10000))
            << label << when << ": the second monitor is not black";
    };
    secondAsAtTheStart(" at the start");

    hmtest::DeleteRandrMonitor(dpy, "Right");
    EXPECT_TRUE(WaitFor([&] { return RendererWindowPlaces(dpy) == std::vector<std::string>{"640x480+0+0"}; }, 60000))
        << label << ": a window stays where the second monitor was";
    // Logged once the windows are placed: waited for, not looked at once.
    EXPECT_TRUE(WaitFor([] { return LogHas("Monitor 0 now. l: 0 r: 640 t: 0 b: 480 (selected)"); }, 20000)) << label;
    EXPECT_TRUE(WaitFor([&] { return WindowShowsAPicture(dpy, DefaultRootWindow(dpy), 640, 480); }, 60000))
        << label << ": the first monitor after the second went";
    EXPECT_TRUE(StillRunning(r.Pid())) << label << ": the screensaver ended with the monitor's window";

    hmtest::SetRandrMonitor(dpy, "Right", 640, 640, 480, false);
    EXPECT_TRUE(WaitFor([] { return LogHas("Monitor 1 now. l: 640 r: 1280 t: 0 b: 480\n"); }, 60000)) << label;
    secondAsAtTheStart(" after the monitor came again");
    EXPECT_FALSE(LogHas("Multi-monitor mode is off")) << label;

    EXPECT_FALSE(LogHas("WM_ACTIVATE received.")) << label << ": the windows' changes deactivated the screensaver";
    EXPECT_TRUE(EndThroughTheQuitEvent(r)) << label;
    XCloseDisplay(dpy);
  }
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvinde\\Hollowmere 3D Screensaver", 0, KEY_ALL_ACCESS, &key) ==
      ERROR_SUCCESS) {
    RegDeleteValueA(key, "EnableMultiMonitorMode");
    RegCloseKey(key);
  }
}

}  // namespace
}  // namespace renderertest
