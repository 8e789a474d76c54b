// The wallpaper mode: the desktop window below the others, its tray icon and menu, its restarts
// for new settings and screen modes, other programs' desktops, and the overlay it falls back to.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/NotificationService.h"
#include "common/TestSupport.h"
#include "Windows/Windows.h"
#include "RendererTestSupport.h"

namespace renderertest {
namespace {

bool IsDesktopType(Display* dpy, Window w) {
  Atom type, got;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  bool desktop = false;
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), 0, 1, False, XA_ATOM, &got, &format,
                         &n, &after, &data) == Success && data) {
    type = *reinterpret_cast<Atom*>(data);
    desktop = n == 1 && type == XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    XFree(data);
  }
  return desktop;
}

// The window tree below the root, one line a window: its name, whether it is viewable, and
// whether it is of the desktop type (what a failed wait for a window saw).
std::string WindowTree(Display* dpy) {
  std::string out;
  std::function<void(Window, int)> walk = [&](Window w, int depth) {
    XWindowAttributes a;
    char* name = nullptr;
    const bool named = XFetchName(dpy, w, &name) && name;
    out += std::string(2 * depth, ' ') + std::to_string(w) + " \"" + (named ? name : "") + "\"" +
           (XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable ? " viewable" : " unmapped") +
           (IsDesktopType(dpy, w) ? " desktop" : "") + "\n";
    if (name) XFree(name);
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &kids, &n)) return;
    for (unsigned i = 0; i < n; ++i) walk(kids[i], depth + 1);
    if (kids) XFree(kids);
  };
  walk(DefaultRootWindow(dpy), 0);
  return out;
}

// Processor seconds (user and system) of a /proc stat file: a process's or one of its threads'.
double StatCpuSeconds(const std::string& statFile) {
  std::ifstream st(statFile);
  std::string line;
  std::getline(st, line);
  if (line.rfind(')') == std::string::npos) return 0;
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double CpuSeconds(pid_t pid) { return StatCpuSeconds("/proc/" + std::to_string(pid) + "/stat"); }

// Each thread's processor seconds by "name/id".
std::map<std::string, double> ThreadCpuSeconds(pid_t pid) {
  std::map<std::string, double> threads;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    threads[name + "/" + task.path().filename().string()] = StatCpuSeconds(task.path() / "stat");
  }
  return threads;
}

// The threads that used a hundredth of a second or more between two looks, with their use.
std::string ThreadsThatRan(const std::map<std::string, double>& before, const std::map<std::string, double>& after) {
  std::string text;
  for (const auto& [thread, seconds] : after) {
    const auto earlier = before.find(thread);
    const double used = seconds - (earlier == before.end() ? 0.0 : earlier->second);
    if (used < 0.01) continue;
    char line[64];
    std::snprintf(line, sizeof(line), " %.2f s", used);
    text += " " + thread + line;
  }
  return text;
}

// Where a window is in the window manager's stacking order, bottom first; -1 when not listed.
int StackingIndex(Display* dpy, Window w) {
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  int index = -1;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_CLIENT_LIST_STACKING", False), 0, 1024,
                         False, XA_WINDOW, &type, &format, &n, &after, &data) == Success && data) {
    for (unsigned long i = 0; i < n; ++i)
      if (reinterpret_cast<Window*>(data)[i] == w) index = static_cast<int>(i);
    XFree(data);
  }
  return index;
}

// A tray host along the screen's top right corner.
hmtest::Child SpawnTrayHost(const std::string& display) {
  return hmtest::SpawnProgram(kTrayer, {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "80",
                                        "--height", "24"},
                              "", {"DISPLAY=" + display});
}

// The wallpaper's tray icon once it is docked into the host; 0 when it does not come.
Window DockedTrayIcon(Display* dpy, int limitMs = 180000) {
  Window icon = 0;
  WaitFor([&] {
    icon = FindWindowWhere(dpy, [&](Window w) { return HasName(dpy, w, "Hollowmere 3D Animated Wallpaper"); });
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!icon || !XQueryTree(dpy, icon, &root, &parent, &kids, &n)) return false;
    if (kids) XFree(kids);
    return parent != root;  // docked into the host
  }, limitMs);
  return icon;
}

// The height of a row of the tray menu (the "fixed" font and the item's padding).
int TrayMenuRow(Display* dpy) {
  XFontStruct* font = XLoadQueryFont(dpy, "fixed");
  const int row = (font ? font->ascent + font->descent : 13) + 8;
  if (font) XFreeFont(dpy, font);
  return row;
}

// Right-clicks the tray icon until its menu is there (the host may still be placing the icon when
// the first click comes); the menu, 0 when it does not come.
Window OpenTrayMenu(Display* dpy, Window icon) {
  Window menu = 0;
  for (int attempt = 0; attempt < 5 && !menu; ++attempt) {
    ClickAt(dpy, icon, 5, 5, 3);
    WaitFor([&] { return (menu = FindWindowWhere(dpy, [&](Window w) { return HasName(dpy, w, "menu"); })) != 0; },
            4000);
  }
  return menu;
}

// Opens the tray icon's menu and clicks its item `index` (0 Start, 1 Stop, ...).
bool ChooseTrayItem(Display* dpy, Window icon, int index) {
  const Window menu = OpenTrayMenu(dpy, icon);
  if (!menu) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int row = TrayMenuRow(dpy);
  ClickAt(dpy, menu, 30, 4 + index * row + row / 2, 1);
  return true;
}

// Ends a running wallpaper as another instance of it does; false when none is there.
bool SetWallpaperQuitEvent() {
  HANDLE quit = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Orvinde Animated Wallpaper event");
  if (!quit) return false;
  SetEvent(quit);
  CloseHandle(quit);
  return true;
}

// Stores the graphics quality the running renderer does not use and presses the settings module's
// OK, which finds the renderer's window and tells it; the log line the new quality gives.
// The log of the newest run: a wallpaper's own restart continues the file after a line saying so.
std::string NewestRunLog() {
  const std::string text = LogText();
  const size_t at = text.rfind("---- Process ");
  return at == std::string::npos ? text : text.substr(at);
}

bool NewestRunLogHas(const std::string& text) { return NewestRunLog().find(text) != std::string::npos; }

std::string StoreTheOtherQualityAndPressOK() {
  const std::string run = NewestRunLog();
  const size_t high4 = run.rfind("Setting graphics quality: 4\n"), low0 = run.rfind("Setting graphics quality: 0\n");
  const bool high = high4 != std::string::npos && (low0 == std::string::npos || high4 > low0);
  StoreSetting("GraphicsQuality", high ? "2: 0" : "2: 4");
  hmtest::Child module = hmtest::SpawnProgram(
      HM_SETTINGS, {}, hmtest::MakeTempDir("module"),
      {"DISPLAY=", "HOLLOWMERE_DISPLAY=1280x720", "HOLLOWMERE_ROOT=" + hmtest::Root(), "HOLLOWMERE_DIALOG_PRESS=2003:1"});
  EXPECT_EQ(WaitExit(module), 0);
  return std::string("Setting graphics quality: ") + (high ? "0" : "4") + "\n";
}

bool IsMapped(Display* dpy, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
}

// Waits for the wallpaper's desktop window, its first frame and its docked tray icon, then stops it
// from the tray menu; false when one of them does not come.
bool StopFromTheTray(Display* dpy, Window* desktop, Window* icon) {
  if (!WaitFor([&] { return (*desktop = FindWindowWhere(dpy, [&](Window w) { return IsDesktopType(dpy, w); })); }) ||
      !WaitFor([] { return LogHas("Total video memory used"); }, 60000) || !(*icon = DockedTrayIcon(dpy)) ||
      !ChooseTrayItem(dpy, *icon, 1))
    return false;
  return WaitFor([&] { return !IsMapped(dpy, *desktop); });
}

// Another desktop picture, as the programs that set one announce it.
void SetNewRootPicture(Display* dpy) {
  Pixmap picture = XCreatePixmap(dpy, DefaultRootWindow(dpy), 8, 8, DefaultDepth(dpy, DefaultScreen(dpy)));
  XChangeProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_XROOTPMAP_ID", False), XA_PIXMAP, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&picture), 1);
}

// Waits until the window manager started on the display manages a window mapped now (frames it):
// a client started after this meets a running manager, not one in the middle of its own start
// (a window mapped then was seen left unmapped, outside any frame). False after the bound.
bool WaitForWindowManager(Display* dpy) {
  const Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(dpy, probe);
  XFlush(dpy);
  const bool framed = WaitFor(
      [&] {
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy, probe, &root, &parent, &kids, &n)) return false;
        if (kids) XFree(kids);
        return parent != root;
      },
      60000);
  XDestroyWindow(dpy, probe);
  XSync(dpy, False);
  return framed;
}

// Under a window manager that follows EWMH the wallpaper stays below a normal window, whether that
// window is raised or lowered.
TEST_F(XvfbTest, TheWallpaperStaysBelowANormalWindow) {
  const char* const wm = "/usr/bin/openbox";
  if (access(wm, X_OK) != 0) GTEST_SKIP() << "no window manager (openbox) here";
  hmtest::Child manager = hmtest::SpawnProgram(wm, {}, "", {"DISPLAY=" + display});
  ASSERT_TRUE(WaitForWindowManager(dpy)) << "the window manager runs";
  const std::string dir = hmtest::MakeTempDir("wallpaperwm");
  hmtest::Child r = StartRenderer(dir, {"/w"}, {"DISPLAY=" + display});
  Window desktop = 0;
  ASSERT_TRUE(WaitFor([&] { return (desktop = FindWindowWhere(dpy, [&](Window w) { return IsDesktopType(dpy, w); })); }))
      << WindowTree(dpy);
  Window normal = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 100, 100, 300, 200, 0, 0, 0xFFFFFF);
  XMapWindow(dpy, normal);
  XFlush(dpy);
  ASSERT_TRUE(WaitFor([&] { return StackingIndex(dpy, normal) >= 0 && StackingIndex(dpy, desktop) >= 0; }))
      << "both are managed";
  EXPECT_LT(StackingIndex(dpy, desktop), StackingIndex(dpy, normal));
  for (bool raise : {true, false}) {
    if (raise)
      XRaiseWindow(dpy, normal);
    else
      XLowerWindow(dpy, normal);
    XSync(dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(StackingIndex(dpy, desktop), StackingIndex(dpy, normal)) << (raise ? "raised" : "lowered");
  }
  ASSERT_TRUE(SetWallpaperQuitEvent());
  EXPECT_EQ(WaitExit(r), 0);
  XDestroyWindow(dpy, normal);
  manager.Kill(SIGTERM);
  manager.Wait();
}

// A setting that only a start makes (the quality and its textures) changed while the wallpaper
// runs: the wallpaper starts anew with it, as its tray menu's Restart does.
TEST_F(XvfbTest, TheWallpaperStartsAnewForASettingOnlyAStartApplies) {
  const char* const wm = "/usr/bin/openbox";
  if (access(wm, X_OK) != 0) GTEST_SKIP() << "no window manager (openbox) here";
  hmtest::Child manager = hmtest::SpawnProgram(wm, {}, "", {"DISPLAY=" + display});
  ASSERT_TRUE(WaitForWindowManager(dpy)) << "the window manager runs";
  const std::string dir = hmtest::MakeTempDir("wallpaperreload");
  hmtest::Child r = StartRenderer(dir, {"/w"}, {"DISPLAY=" + display});
  ASSERT_TRUE(WaitFor([] { return LogHas("Total video memory used"); }));
  const std::string wanted = StoreTheOtherQualityAndPressOK();
  const int firstEnd = WaitExit(r);
  EXPECT_TRUE(firstEnd == 0 || firstEnd == 128 + SIGKILL) << "the first wallpaper ended with " << firstEnd;
  // The new wallpaper continues the first one's log, after the line that says why it started.
  EXPECT_TRUE(WaitFor([&] { return NewestRunLogHas(wanted) && NewestRunLogHas("Total video memory used"); }))
      << LogText();
  const std::string text = LogText();
  const size_t restarting = text.find("Restarting "), continued = text.find(" continues the log of the run that started it");
  EXPECT_TRUE(restarting != std::string::npos && continued != std::string::npos && restarting < continued) << text;
  ASSERT_TRUE(SetWallpaperQuitEvent());
  EXPECT_TRUE(WaitFor([] { return LogHas("FinalCleanup"); }));
  manager.Kill(SIGTERM);
  manager.Wait();
}

// The same setting changed while the user has stopped the wallpaper from its tray menu: it stays
// stopped (no new renderer starts and shows itself), and its Start makes the new one, with the
// setting.
TEST_F(XvfbTest, AStoppedWallpaperStaysStoppedAndItsStartTakesASettingOnlyAStartApplies) {
  if (access(kTrayer, X_OK) != 0) GTEST_SKIP() << "no tray host (trayer) here";
  hmtest::Child host = SpawnTrayHost(display);
  const std::string dir = hmtest::MakeTempDir("wallpaperstopped");
  hmtest::Child r = StartRenderer(dir, {"/w"}, {"DISPLAY=" + display});
  Window desktop = 0, icon = 0;
  ASSERT_TRUE(StopFromTheTray(dpy, &desktop, &icon));

  const std::string wanted = StoreTheOtherQualityAndPressOK();
  ASSERT_TRUE(WaitFor([] { return LogHas("Settings that apply when the wallpaper starts again: GraphicsQuality"); }))
      << LogText();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_FALSE(LogHas("Restarting ")) << "no new renderer while stopped";
  EXPECT_TRUE(StillRunning(r.Pid())) << "the stopped wallpaper goes on waiting in the tray";
  EXPECT_FALSE(IsMapped(dpy, desktop));

  ASSERT_TRUE(ChooseTrayItem(dpy, icon, 0)) << "Start";
  const int firstEnd = WaitExit(r);
  EXPECT_TRUE(firstEnd == 0 || firstEnd == 128 + SIGKILL) << "the stopped wallpaper ended with " << firstEnd;
  EXPECT_TRUE(WaitFor([&] { return NewestRunLogHas(wanted) && NewestRunLogHas("Total video memory used"); }))
      << LogText();
  ASSERT_TRUE(SetWallpaperQuitEvent());
  EXPECT_TRUE(WaitFor([] { return LogHas("FinalCleanup"); }));
  host.Kill(SIGTERM);
  host.Wait();
}

// The renderers running in dir, without their helpers (forked, so in the same folder).
std::vector<pid_t> RenderersIn(const std::string& dir) {
  const std::vector<pid_t> all = ProcessesIn(dir);
  std::vector<pid_t> renderers;
  for (pid_t pid : all) {
    std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(st, line);
    const size_t paren = line.rfind(')');
    const pid_t parent = paren == std::string::npos ? 0 : std::atoi(line.c_str() + paren + 4);
    if (std::find(all.begin(), all.end(), parent) == all.end()) renderers.push_back(pid);
  }
  return renderers;
}

// Where the open descriptors of pid lead.
std::vector<std::string> DescriptorsOf(pid_t pid) {
  std::vector<std::string> to;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = opendir(fds.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') to.push_back(LinkTarget(fds + "/" + e->d_name));
    closedir(d);
  }
  return to;
}

// The descriptors pid holds at one look, but the GL driver's program cache files: the driver opens
// one for a moment whenever a state combination met for the first time (a new shot) has been
// compiled.
std::vector<std::string> HeldDescriptorsOf(pid_t pid) {
  std::vector<std::string> held = DescriptorsOf(pid);
  held.erase(std::remove_if(held.begin(), held.end(),
                            [](const std::string& to) { return to.find("/shader-cache/") != std::string::npos; }),
             held.end());
  return held;
}

std::string Lines(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += "  " + s + "\n";
  return out;
}

// The settings confirmed again and again with a setting only a start applies: each new wallpaper
// holds as many descriptors as the one before, and one of its log (each start inherited every
// descriptor of the renderer that started it, its log among them).
TEST_F(XvfbTest, TheWallpaperStartedAnewHoldsNoDescriptorsOfTheOneBefore) {
  const char* const wm = "/usr/bin/openbox";
  if (access(wm, X_OK) != 0) GTEST_SKIP() << "no window manager (openbox) here";
  hmtest::Child manager = hmtest::SpawnProgram(wm, {}, "", {"DISPLAY=" + display});
  ASSERT_TRUE(WaitForWindowManager(dpy)) << "the window manager runs";
  // No usage requests: a request's name look-up holds a socket for a moment.
  QuietAnalytics();
  const std::string dir = hmtest::MakeTempDir("wallpapersoak");
  struct EndLeftRenderers {
    std::string dir;
    ~EndLeftRenderers() { KillProcessesIn(dir); }
  } endLeft{dir};
  hmtest::Child first = StartRenderer(dir, {"/w"}, {"DISPLAY=" + display});
  ASSERT_TRUE(WaitFor([] { return LogHas("Total video memory used"); }));
  char log[PATH_MAX];
  ASSERT_NE(realpath(LogPath().c_str(), log), nullptr);
  std::vector<std::vector<std::string>> kept;
  pid_t running = first.Pid();
  for (int restart = 0;; ++restart) {
    const std::vector<std::string> held = HeldDescriptorsOf(running);
    kept.push_back(held);
    EXPECT_EQ(std::count(held.begin(), held.end(), std::string(log)), 1) << "descriptors of the log, start " << restart;
    if (restart == 3) break;
    const std::string wanted = StoreTheOtherQualityAndPressOK();
    if (restart == 0) {
      const int firstEnd = WaitExit(first);
      EXPECT_TRUE(firstEnd == 0 || firstEnd == 128 + SIGKILL) << "the first wallpaper ended with " << firstEnd;
    }
    std::vector<pid_t> now;
    ASSERT_TRUE(WaitFor([&] {
      return NewestRunLogHas(wanted) && NewestRunLogHas("Total video memory used") &&
             (now = RenderersIn(dir)).size() == 1 &&
             now[0] != running;
    })) << "restart " << restart << "\n" << LogText();
    running = now[0];
  }
  // The first was started by this test, with whatever this test holds open: the later ones count.
  for (size_t i = 2; i < kept.size(); ++i)
    EXPECT_LE(kept[i].size(), kept[1].size()) << "start " << i << " holds\n" << Lines(kept[i]) << "start 1 held\n"
                                               << Lines(kept[1]);
  ASSERT_TRUE(SetWallpaperQuitEvent());
  EXPECT_TRUE(WaitFor([] { return LogHas("FinalCleanup"); }));
  manager.Kill(SIGTERM);
  manager.Wait();
}

// The size of a window as the X server has it ("WxH"), "" when there is none.
std::string WindowSize(Display* dpy, Window w) {
  XWindowAttributes a{};
  if (!w || !XGetWindowAttributes(dpy, w, &a)) return "";
  return std::to_string(a.width) + "x" + std::to_string(a.height);
}

// Whether the root window's pixel near the far corner of a screen of that size shows the scene.
bool FarCornerShowsTheScene(Display* dpy, const std::string& size, unsigned long* px) {
  const int width = std::stoi(size), height = std::stoi(size.substr(size.find('x') + 1));
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), width - 8, height - 8, 1, 1, AllPlanes, ZPixmap);
  if (!img) return false;
  *px = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  const unsigned char rgb[3] = {static_cast<unsigned char>(*px >> 16), static_cast<unsigned char>(*px >> 8),
                                static_cast<unsigned char>(*px)};
  return ShowsTheScene(rgb);
}

// The wallpaper after each resolution change (xrandr -s), larger and smaller, while it loads and
// while it runs: it starts anew for the new mode, and the new run's desktop window has the new
// size and shows the scene to its far corner; one wallpaper runs at a time.
TEST(WallpaperOnAResizedScreen, ItStartsAnewForEachNewModeAndCoversTheScreen) {
  const std::string dir = hmtest::MakeTempDir("wallpaperresize");
  ResizableXServer server(dir);
  if (!server.Running()) GTEST_SKIP() << "no X server with a resizable screen here (Xorg's dummy driver, as root)";
  Display* dpy = OpenTestDisplay(server.Display());
  ASSERT_NE(dpy, nullptr);
  struct EndLeftRenderers {
    std::string dir;
    ~EndLeftRenderers() { KillProcessesIn(dir); }
  } endLeft{dir};
  hmtest::Child first = StartRenderer(dir, {"/w"}, {"DISPLAY=" + server.Display()});
  auto desktopSize = [&] { return WindowSize(dpy, FindWindowWhere(dpy, [&](Window w) { return IsDesktopType(dpy, w); })); };
  // The first change comes while the scene loads (most times: the loading may be over first), the
  // second while the new wallpaper runs.
  ASSERT_TRUE(WaitFor([&] { return LogHas("Loading scene") && desktopSize() == "1280x720"; }))
      << desktopSize() << "\n" << LogText();
  pid_t running = first.Pid();
  for (const std::string mode : {"1920x1080", "1024x768"}) {
    if (running != first.Pid()) {
      ASSERT_TRUE(WaitFor([] { return NewestRunLogHas("Total video memory used"); }));
    }
    ASSERT_TRUE(server.SetSize(mode)) << mode;
    std::vector<pid_t> now;
    unsigned long px = 0;
    EXPECT_TRUE(WaitFor([&] {
      return (now = RenderersIn(dir)).size() == 1 && now[0] != running &&
             NewestRunLogHas("---- Process " + std::to_string(now[0]) + " ") &&
             NewestRunLogHas("Total video memory used") && desktopSize() == mode &&
             FarCornerShowsTheScene(dpy, mode, &px);
    })) << mode << ": the desktop window is " << desktopSize() << ", its far corner " << std::hex << px << std::dec
        << ", renderers " << now.size() << "\n" << LogText();
    EXPECT_TRUE(LogHas("Display mode changed: " + mode + "; the wallpaper starts anew for it\n")) << mode;
    if (running == first.Pid()) {
      const int firstEnd = WaitExit(first);
      // 3: ended while it loaded.
      EXPECT_TRUE(firstEnd == 0 || firstEnd == 3 || firstEnd == 128 + SIGKILL)
          << "the first wallpaper ended with " << firstEnd;
    }
    if (now.size() != 1) break;
    running = now[0];
  }
  ASSERT_TRUE(SetWallpaperQuitEvent());
  EXPECT_TRUE(WaitFor([&] { return NewestRunLogHas("FinalCleanup") && RenderersIn(dir).empty(); }));
  XCloseDisplay(dpy);
}

// "/w" under a tray host: the scene is drawn as the desktop, the icon docks, its menu stops the
// wallpaper (which then uses next to no processor time) and starts it again, a new desktop picture
// stops it, and the menu ends it.
TEST_F(XvfbTest, TheWallpaperRunsAsTheDesktopAndItsTrayMenuStopsStartsAndEndsIt) {
  if (access(kTrayer, X_OK) != 0) GTEST_SKIP() << "no tray host (trayer) here";
  hmtest::Child host = SpawnTrayHost(display);
  const std::string dir = hmtest::MakeTempDir("wallpaper");
  hmtest::Child r = StartRenderer(dir, {"/w"}, {"DISPLAY=" + display});
  Window desktop = 0;
  ASSERT_TRUE(WaitFor([&] { return (desktop = FindWindowWhere(dpy, [&](Window w) { return IsDesktopType(dpy, w); })); }))
      << "a desktop window\n" << WindowTree(dpy);
  // The scene runs (the loading screen is over), then its frames reach the desktop.
  ASSERT_TRUE(WaitFor([] { return LogHas("Total video memory used"); }, 60000));
  EXPECT_TRUE(WaitFor([&] { return CentreShowsTheScene(); })) << "centre pixel " << std::hex << lastPixel;
  EXPECT_FALSE(LogHas("Failed to setup wallpaper"));
  const Window icon = DockedTrayIcon(dpy);
  ASSERT_NE(icon, 0u) << "the tray icon";
  const int row = TrayMenuRow(dpy);
  auto choose = [&](int index) { return ChooseTrayItem(dpy, icon, index); };
  auto mapped = [&] { return IsMapped(dpy, desktop); };
  ASSERT_TRUE(choose(1)) << "Stop";
  ASSERT_TRUE(WaitFor([&] { return !mapped(); })) << "stopped: the window is hidden";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // A tenth of a processor at most over one span. Stopped, the sounds are muted, not ended: the
  // mixer and the music stream go on (about 0.15 s of the 3 s), the main loop polls.
  const double before = CpuSeconds(r.Pid());
  const auto threadsBefore = ThreadCpuSeconds(r.Pid());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double used = CpuSeconds(r.Pid()) - before;
  const std::string ran = ThreadsThatRan(threadsBefore, ThreadCpuSeconds(r.Pid()));
  EXPECT_LT(used, 0.3) << "processor seconds used over 3 s while stopped, by" << ran;
  std::printf("stopped: %.2f processor seconds over 3 s:%s\n", used, ran.c_str());

  ASSERT_TRUE(choose(0)) << "Start";
  EXPECT_TRUE(WaitFor([&] { return mapped(); })) << "started again";
  EXPECT_TRUE(WaitFor([] { return LogHas("Start wallpaper: composition Enabled"); }));
  // The user sets another desktop background: the wallpaper stops.
  SetNewRootPicture(dpy);
  XFlush(dpy);
  EXPECT_TRUE(WaitFor([&] { return !mapped(); }, 10000)) << "a new desktop picture stops the wallpaper";
  // "Exit" is the last of the items: 8 rows and 5 separators down.
  const Window menu = OpenTrayMenu(dpy, icon);
  ASSERT_NE(menu, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  XWindowAttributes ma;
  ASSERT_TRUE(XGetWindowAttributes(dpy, menu, &ma));
  ClickAt(dpy, menu, 30, ma.height - 4 - row / 2, 1);
  EXPECT_EQ(WaitExit(r), 0);
  host.Kill(SIGTERM);
  host.Wait();
}

// A tray host of the test's own: it takes the screen's tray selection, announces itself as a new
// tray does, and records the icons that ask to dock and the balloon texts they send.
class StandInTray {
 public:
  explicit StandInTray(const std::string& display) : d_(OpenTestDisplay(display)) {
    if (!d_) return;
    opcode_ = XInternAtom(d_, "_NET_SYSTEM_TRAY_OPCODE", False);
    data_ = XInternAtom(d_, "_NET_SYSTEM_TRAY_MESSAGE_DATA", False);
    const Atom selection = XInternAtom(d_, "_NET_SYSTEM_TRAY_S0", False);
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d_, w_, StructureNotifyMask);
    XSetSelectionOwner(d_, selection, w_, CurrentTime);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = DefaultRootWindow(d_);
    e.xclient.message_type = XInternAtom(d_, "MANAGER", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = static_cast<long>(selection);
    e.xclient.data.l[2] = static_cast<long>(w_);
    XSendEvent(d_, DefaultRootWindow(d_), False, StructureNotifyMask, &e);
    XSync(d_, False);
  }
  ~StandInTray() {
    if (!d_) return;
    XDestroyWindow(d_, w_);
    XCloseDisplay(d_);
  }
  // Reads what came; the number of dock requests so far.
  size_t Docks() {
    Read();
    return docks_;
  }
  std::vector<std::string> Balloons() {
    Read();
    return balloons_;
  }

 private:
  void Read() {
    if (!d_) return;
    while (XPending(d_)) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type != ClientMessage) continue;
      if (e.xclient.message_type == opcode_ && e.xclient.data.l[1] == 0) ++docks_;
      if (e.xclient.message_type == opcode_ && e.xclient.data.l[1] == 1) {
        pending_ = static_cast<size_t>(e.xclient.data.l[3]);
        text_.clear();
      }
      if (e.xclient.message_type == data_ && pending_ > 0) {
        const size_t n = std::min<size_t>(20, pending_);
        text_.append(e.xclient.data.b, n);
        pending_ -= n;
        if (pending_ == 0) balloons_.push_back(text_);
      }
    }
  }
  Display* d_;
  Window w_ = 0;
  Atom opcode_ = 0, data_ = 0;
  size_t docks_ = 0, pending_ = 0;
  std::string text_;
  std::vector<std::string> balloons_;
};

// A file manager's desktop as such programs make it: a window of the desktop type over the screen.
Window MapForeignDesktop(Display* dpy) {
  Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1280, 720, 0, 0, 0x3A6EA5);
  const Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&type), 1);
  XStoreName(dpy, w, "stand-in desktop");
  XMapWindow(dpy, w);
  XSync(dpy, False);
  return w;
}

const char kCoveredNotice[] = "Another program's desktop covers the wallpaper: it has been stopped.";

// No tray host runs when the wallpaper starts (the session's programs start in any order): the icon
// docks with the one that starts later, and again with a host that starts anew.
TEST_F(XvfbTest, TheTrayIconComesToATrayHostThatStartsAfterTheWallpaperAndToItsNextStart) {
  if (access(kTrayer, X_OK) != 0) GTEST_SKIP() << "no tray host (trayer) here";
  const std::string dir = hmtest::MakeTempDir("wallpaperlatetray");
  hmtest::Child r = StartRenderer(dir, {"/w"}, {"DISPLAY=" + display});
  ASSERT_TRUE(WaitFor([] { return LogHas("Total video memory used"); }, 60000));
  for (int start = 0; start < 2; ++start) {
    hmtest::Child host = SpawnTrayHost(display);
    const Window icon = DockedTrayIcon(dpy, 20000);
    EXPECT_NE(icon, 0u) << "docked within 20 s, host start " << start;
    if (icon) { EXPECT_NE(OpenTrayMenu(dpy, icon), 0u) << "its menu, host start " << start; }
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XStringToKeysym("Escape")), True, 0);
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XStringToKeysym("Escape")), False, 0);
    XFlush(dpy);
    host.Kill(SIGTERM);
    host.Wait();
  }
  ASSERT_TRUE(SetWallpaperQuitEvent());
  EXPECT_EQ(WaitExit(r), 0);
}

// Another program's desktop window (a file manager's, with its icons) over the wallpaper's, whether
// it comes before or after the wallpaper: the wallpaper does not run unseen under it nor over its
// icons, says so once in the log, in a balloon and in a desktop notification, and comes back when
// that desktop is gone.
TEST_F(XvfbTest, AnotherProgramsDesktopWindowStopsTheWallpaperWithANoticeUntilItIsGone) {
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before ? "the other desktop first" : "the wallpaper first");
    StandInTray tray(display);
    hmtest::PrivateBus bus;
    if (!bus.Running()) GTEST_SKIP() << "no dbus-daemon here";
    hmtest::StandInNotifications notifications(bus.Address());
    ASSERT_TRUE(notifications.Owned());
    const std::string dir = hmtest::MakeTempDir("wallpapercovered");
    Window other = before ? MapForeignDesktop(dpy) : 0;
    hmtest::Child r =
        StartRenderer(dir, {"/w"}, {"DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=" + bus.Address()});
    auto ours = [&] {
      return FindWindowWhere(dpy, [&](Window w) { return IsDesktopType(dpy, w) && w != other; });
    };
    ASSERT_TRUE(WaitFor([] { return LogHas("Total video memory used"); }, 60000));
    ASSERT_TRUE(WaitFor([&] { return tray.Docks() >= 1; }, 20000)) << "the icon";
    if (!before) {
      ASSERT_TRUE(WaitFor([&] { return ours() != 0; })) << "the wallpaper runs";
      other = MapForeignDesktop(dpy);
    }
    EXPECT_TRUE(WaitFor([] { return LogHas(kCoveredNotice); }, 20000)) << LogText();
    EXPECT_TRUE(WaitFor([&] { return ours() == 0; }, 20000)) << "the wallpaper's window is hidden";
    EXPECT_TRUE(WaitFor([&] {
      const auto b = tray.Balloons();
      return b.size() == 1 && b[0].find(kCoveredNotice) != std::string::npos;
    }, 20000)) << "the balloon";
    // Trays that show no balloons: the desktop's notification service says it.
    const auto notes = notifications.Wait(1, 20000);
    ASSERT_FALSE(notes.empty()) << "no desktop notification";
    EXPECT_NE(notes[0].body.find("covers the wallpaper: it has been stopped."), std::string::npos) << notes[0].body;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(tray.Balloons().size(), 1u) << "said once";
    EXPECT_EQ(notifications.Wait(2, 0).size(), 1u) << "notified once";
    XDestroyWindow(dpy, other);
    XSync(dpy, False);
    EXPECT_TRUE(WaitFor([&] { return ours() != 0; }, 20000)) << "the wallpaper is back once that desktop is gone";
    EXPECT_TRUE(WaitFor([] { return LogHas("Start wallpaper: composition Enabled"); }, 20000));
    ASSERT_TRUE(SetWallpaperQuitEvent());
    EXPECT_EQ(WaitExit(r), 0);
  }
}

// Start from the tray under another program's desktop says why nothing shows, and the wallpaper
// then starts by itself once that desktop is gone.
TEST_F(XvfbTest, AStartUnderAnotherProgramsDesktopSaysWhyAndTheWallpaperStartsWhenThatDesktopGoes) {
  if (access(kTrayer, X_OK) != 0) GTEST_SKIP() << "no tray host (trayer) here";
  hmtest::Child host = SpawnTrayHost(display);
  const std::string dir = hmtest::MakeTempDir("wallpapercoveredstart");
  hmtest::Child r = StartRenderer(dir, {"/w"}, {"DISPLAY=" + display});
  Window desktop = 0, icon = 0;
  ASSERT_TRUE(StopFromTheTray(dpy, &desktop, &icon));
  const Window other = MapForeignDesktop(dpy);
  // Below the tray's panel, as a window manager keeps a desktop window (it is clicked next).
  XLowerWindow(dpy, other);
  XSync(dpy, False);
  ASSERT_TRUE(WaitFor([] { return LogHas(kCoveredNotice); }, 20000)) << LogText();
  ASSERT_TRUE(ChooseTrayItem(dpy, icon, 0)) << "Start";
  EXPECT_TRUE(WaitFor([] { return LogHas("covers the wallpaper: it starts when that desktop ends."); }, 20000))
      << LogText();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(IsMapped(dpy, desktop)) << "not run unseen under the other desktop";
  XDestroyWindow(dpy, other);
  XSync(dpy, False);
  EXPECT_TRUE(WaitFor([&] { return IsMapped(dpy, desktop); }, 20000)) << "started once that desktop is gone";
  ASSERT_TRUE(SetWallpaperQuitEvent());
  EXPECT_EQ(WaitExit(r), 0);
  host.Kill(SIGTERM);
  host.Wait();
}

// Under a window manager that frames the desktop window, a right click on the wallpaper is a click on
// the desktop for the window manager: its root menu opens there.
TEST_F(XvfbTest, ARightClickOnTheWallpaperOpensTheWindowManagersRootMenu) {
  const char* const wm = "/usr/bin/openbox";
  if (access(wm, X_OK) != 0) GTEST_SKIP() << "no window manager (openbox) here";
  hmtest::Child manager = hmtest::SpawnProgram(wm, {}, "", {"DISPLAY=" + display});
  ASSERT_TRUE(WaitForWindowManager(dpy)) << "the window manager runs";
  const std::string dir = hmtest::MakeTempDir("wallpaperrootmenu");
  hmtest::Child r = StartRenderer(dir, {"/w"}, {"DISPLAY=" + display});
  Window desktop = 0;
  ASSERT_TRUE(WaitFor([&] { return (desktop = FindWindowWhere(dpy, [&](Window w) { return IsDesktopType(dpy, w); })); }));
  ASSERT_TRUE(WaitFor([] { return LogHas("Total video memory used"); }, 60000));
  ASSERT_TRUE(WaitFor([&] { return StackingIndex(dpy, desktop) >= 0; })) << "managed";
  // The root menu: a window the manager maps over the place of the click (smaller than the screen,
  // unlike the desktop window and its frame).
  auto menuAt = [&](int x, int y) {
    return FindWindowWhere(dpy, [&](Window w) {
      XWindowAttributes a;
      return XGetWindowAttributes(dpy, w, &a) && a.width > 20 && a.height > 20 &&
             a.width < 1280 && a.x <= x + 2 && x <= a.x + a.width && a.y <= y + 2 && y <= a.y + a.height;
    });
  };
  ASSERT_EQ(menuAt(600, 400), 0u) << "no menu before the click";
  // One click: each click is forwarded, none is lost.
  ClickAt(dpy, DefaultRootWindow(dpy), 600, 400, 3);
  Window menu = 0;
  EXPECT_TRUE(WaitFor([&] { return (menu = menuAt(600, 400)) != 0; }, 15000)) << "the window manager's menu";
  XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XStringToKeysym("Escape")), True, 0);
  XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XStringToKeysym("Escape")), False, 0);
  XFlush(dpy);
  EXPECT_TRUE(IsMapped(dpy, desktop)) << "the wallpaper goes on";
  ASSERT_TRUE(SetWallpaperQuitEvent());
  EXPECT_EQ(WaitExit(r), 0);
  manager.Kill(SIGTERM);
  manager.Wait();
}

// Under openbox, whose own bindings of the desktop window turn the wheel into the next desktop, one
// wheel step over the wallpaper moves one desktop: the step is not sent on to the root as well.
TEST_F(XvfbTest, AWheelStepOverTheWallpaperMovesOneDesktopUnderOpenbox) {
  const char* const wm = "/usr/bin/openbox";
  if (access(wm, X_OK) != 0) GTEST_SKIP() << "no window manager (openbox) here";
  const std::string home = hmtest::MakeTempDir("openboxhome");  // openbox's own defaults: 4 desktops
  hmtest::Child manager = hmtest::SpawnProgram(wm, {}, "", {"DISPLAY=" + display, "HOME=" + home,
                                                            "XDG_CONFIG_HOME=" + home + "/config"});
  ASSERT_TRUE(WaitForWindowManager(dpy)) << "the window manager runs";
  const std::string dir = hmtest::MakeTempDir("wallpaperwheel");
  hmtest::Child r = StartRenderer(dir, {"/w"}, {"DISPLAY=" + display});
  Window desktop = 0;
  ASSERT_TRUE(WaitFor([&] { return (desktop = FindWindowWhere(dpy, [&](Window w) { return IsDesktopType(dpy, w); })); }));
  ASSERT_TRUE(WaitFor([] { return LogHas("Total video memory used"); }, 60000));
  ASSERT_TRUE(WaitFor([&] { return StackingIndex(dpy, desktop) >= 0; })) << "managed";
  const Atom current = XInternAtom(dpy, "_NET_CURRENT_DESKTOP", False);
  auto currentDesktop = [&] {
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), current, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                           &data) == Success && data && n == 1)
      value = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return value;
  };
  ASSERT_EQ(currentDesktop(), 0);
  std::vector<long> seen;
  for (int step = 1; step <= 3; ++step) {
    ClickAt(dpy, DefaultRootWindow(dpy), 640, 300, 5);
    WaitFor([&] { return currentDesktop() == step; }, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a second move would come by now
    seen.push_back(currentDesktop());
  }
  EXPECT_EQ(seen, (std::vector<long>{1, 2, 3})) << "one desktop a step";
  ASSERT_TRUE(SetWallpaperQuitEvent());
  EXPECT_EQ(WaitExit(r), 0);
  manager.Kill(SIGTERM);
  manager.Wait();
}

// A new desktop picture while the wallpaper is stopped is the user's own business: the next Start
// runs the wallpaper and it stays (it stopped again a frame later, as if the picture were new).
TEST_F(XvfbTest, AStartAfterTheDesktopPictureChangedWhileStoppedKeepsTheWallpaperRunning) {
  if (access(kTrayer, X_OK) != 0) GTEST_SKIP() << "no tray host (trayer) here";
  hmtest::Child host = SpawnTrayHost(display);
  const std::string dir = hmtest::MakeTempDir("wallpaperpicturestopped");
  hmtest::Child r = StartRenderer(dir, {"/w"}, {"DISPLAY=" + display});
  Window desktop = 0, icon = 0;
  ASSERT_TRUE(StopFromTheTray(dpy, &desktop, &icon));
  SetNewRootPicture(dpy);
  XSync(dpy, False);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the picture is recorded as the desktop's
  ASSERT_TRUE(ChooseTrayItem(dpy, icon, 0)) << "Start";
  EXPECT_TRUE(WaitFor([&] { return IsMapped(dpy, desktop); })) << "started";
  ASSERT_TRUE(WaitFor([] { return LogHas("Start wallpaper: composition Enabled"); }));
  // A stop would come with the first frames; several seconds of them pass.
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(IsMapped(dpy, desktop)) << "stopped again after " << (i + 1) * 100 << " ms";
  }
  EXPECT_FALSE(LogHas("The desktop picture changed: wallpaper stopped."));
  // A picture chosen while it runs still stops it, and the log says why.
  SetNewRootPicture(dpy);
  XSync(dpy, False);
  EXPECT_TRUE(WaitFor([&] { return !IsMapped(dpy, desktop); }, 10000)) << "a new picture while it runs stops it";
  EXPECT_TRUE(WaitFor([] { return LogHas("The desktop picture changed: wallpaper stopped."); }, 10000));
  ASSERT_TRUE(SetWallpaperQuitEvent());
  EXPECT_EQ(WaitExit(r), 0);
  host.Kill(SIGTERM);
  host.Wait();
}

// The overlay's refusal, line by line in this order.
bool LogHasOverlayRefused() {
  std::ifstream in(LogPath());
  std::stringstream s;
  s << in.rdbuf();
  size_t at = 0;
  for (const char* line : {"Bad overlay caps.\n", "Overlay.Enabled (false).\n", "Overlay.Stretch(false).\n",
                           "Overlay.DestCKey(false).\n", "Failed to initialize RenderToDesktop object: E_FAIL\n"})
    if ((at = s.str().find(line, at)) == std::string::npos) return false;
  return true;
}

// Nothing of the user's desktop was changed or left to restore.
void ExpectDesktopUntouched() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
    DWORD size = 0;
    EXPECT_NE(RegQueryValueExA(key, "WallpaperStyle", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  key = nullptr;
  EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Orvinde\\Saved Desktop", 0, KEY_QUERY_VALUE, &key),
            ERROR_SUCCESS);
  if (key) RegCloseKey(key);
}

// Headless no window can be embedded and no video adaptor exists: the overlay is refused with its
// reasons and "/w" ends as the frame says.
TEST(Renderer, AWallpaperWithoutEmbeddingOrOverlayEndsWithTheOverlaysReasons) {
  const std::string dir = hmtest::MakeTempDir("overlayheadless");
  hmtest::Child r = StartRendererKeepingStderr(dir, {"/w"});
  EXPECT_EQ(WaitExit(r, 120000), 1);
  EXPECT_TRUE(LogHasOverlayRefused());
  const std::string err = FileText(dir + "/err");
  EXPECT_NE(err.find("Failed to setup wallpaper: no window can be embedded and the video overlay was refused "
                     "(Bad overlay caps.)"),
            std::string::npos)
      << err;
  ExpectDesktopUntouched();
}

// Xvfb has the XVideo extension but no adaptor: with embedding ruled out, the overlay finds nothing
// to show on, and the wallpaper ends with 1 and its reasons on stderr, waiting on no message box
// (at login nobody is there to answer one).
TEST_F(XvfbTest, WithoutAVideoAdaptorTheOverlayWallpaperEndsWithItsReasons) {
  const std::string dir = hmtest::MakeTempDir("overlayxvfb");
  hmtest::Child r = StartRendererKeepingStderr(dir, {"/w"}, {"DISPLAY=" + display, "HOLLOWMERE_COMPOSITION=off"});
  EXPECT_EQ(WaitExit(r, 120000), 1);
  EXPECT_TRUE(LogHasOverlayRefused());
  EXPECT_NE(FileText(dir + "/err").find("Failed to setup wallpaper: no window can be embedded"), std::string::npos)
      << FileText(dir + "/err");
  EXPECT_EQ(FindWindowWhere(dpy, [&](Window w) { return HasName(dpy, w, "Error"); }), 0u) << "no message box";
  ExpectDesktopUntouched();
}

}  // namespace
}  // namespace renderertest
