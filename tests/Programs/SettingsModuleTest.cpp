// The settings module as Windows' screensaver host starts it, beside a running renderer that
// shares this test's runtime root.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "Dialogs/Dialogs.h"
#include "Windows/RuntimeRoot.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"
#include "common/XWindowTree.h"

// The opt-out of usage statistics stored (RendererTestSupport.cpp).
namespace renderertest {
void QuietAnalytics();
}
using renderertest::QuietAnalytics;

namespace {

const char* const kModule = HM_SETTINGS;
const char* const kProductKey = "Software\\Orvinde\\Hollowmere 3D Screensaver";

std::string Text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string RendererLog() { return Text(hmtest::Root() + "/state/Hollowmere.log"); }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The module's waits are bound to a minute unless they say otherwise.
bool WaitFor(const std::function<bool()>& condition, int limitMs = 60000) { return hmtest::WaitFor(condition, limitMs); }

bool Ended(const hmtest::Child& child) {
  std::ifstream st("/proc/" + std::to_string(child.Pid()) + "/stat");
  std::string line;
  if (!std::getline(st, line)) return true;
  const size_t close = line.rfind(')');
  return close == std::string::npos || line.compare(close + 2, 1, "Z") == 0;
}

void EndRenderer() {
  HANDLE quit = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Orvinde Screensaver event");
  if (quit) {
    SetEvent(quit);
    CloseHandle(quit);
  }
}

std::string Stored(const char* name) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<missing>";
  char data[256] = {0};
  DWORD size = sizeof(data) - 1, type = 0;
  const LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(data), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS ? std::string(data) : "<missing>";
}

// "/s" runs the renderer from the installation directory and waits for it.
TEST(SettingsModule, TheRunSwitchStartsTheRendererAndReturnsWhenItEnds) {
  QuietAnalytics();
  const std::string cwd = hmtest::MakeTempDir("run");
  hmtest::Child module = hmtest::SpawnProgram(kModule, {"/s"}, cwd, {"HOLLOWMERE_ROOT=" + hmtest::Root(), "DISPLAY=",
                                                                     "HOLLOWMERE_DISPLAY=1280x720"});
  ASSERT_TRUE(WaitFor([] { return RendererLog().find("Total video memory used") != std::string::npos; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(Ended(module)) << "the module waits for the renderer";
  EndRenderer();
  ASSERT_TRUE(WaitFor([&] { return Ended(module); }));
  EXPECT_EQ(module.Wait(), 0);
  EXPECT_NE(RendererLog().find("FinalCleanup"), std::string::npos);
}

// The process the screensaver's mutex records: the renderer that runs.
DWORD RecordedRenderer() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvinde\\Instances", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return 0;
  DWORD pid = 0, type = 0, size = sizeof(pid);
  if (RegQueryValueExA(key, "Orvinde Screensaver mutex", nullptr, &type, reinterpret_cast<BYTE*>(&pid), &size) !=
      ERROR_SUCCESS)
    pid = 0;
  RegCloseKey(key);
  return pid;
}

// An end request to the module that runs "/s" ends the renderer in order, and the module returns
// its exit code; a module killed outright still leaves no renderer behind, ended in order too.
TEST(SettingsModule, EndingTheRunSwitchEndsTheRendererInOrder) {
  QuietAnalytics();
  const struct {
    int signal;
    const char* line;
  } kCases[] = {{SIGTERM, "Ending on a request to close"},
                {SIGINT, "Ending on an interrupt (Ctrl+C)"},
                {SIGHUP, "Ending on a request to close"},
                {SIGKILL, "Ending on a request to close"}};
  for (const auto& c : kCases) {
    unlink((hmtest::Root() + "/state/Hollowmere.log").c_str());
    hmtest::Child module = hmtest::SpawnProgram(kModule, {"/s"}, hmtest::MakeTempDir("end"),
                                                {"HOLLOWMERE_ROOT=" + hmtest::Root(), "DISPLAY=",
                                                 "HOLLOWMERE_DISPLAY=1280x720"});
    ASSERT_TRUE(WaitFor([] { return RendererLog().find("Total video memory used") != std::string::npos; }, 120000))
        << c.signal;
    const DWORD renderer = RecordedRenderer();
    ASSERT_NE(renderer, 0u);
    kill(module.Pid(), c.signal);
    ASSERT_TRUE(WaitFor([&] { return Ended(module); }, 30000)) << c.signal;
    EXPECT_EQ(module.Wait(), c.signal == SIGKILL ? 128 + SIGKILL : 0) << c.signal;
    const std::string proc = "/proc/" + std::to_string(renderer);
    EXPECT_TRUE(WaitFor([&] { return access(proc.c_str(), F_OK) != 0; }, 30000)) << "the renderer still runs";
    EXPECT_NE(RendererLog().find(c.line), std::string::npos) << c.signal;
    EXPECT_NE(RendererLog().find("FinalCleanup"), std::string::npos) << c.signal;
  }
}

// Without a display the module's dialog and "/s" end at once with the reason and a failure code
// (the renderer's own, passed on), where they ran invisibly or ended silently with 0.
TEST(SettingsModule, WithoutADisplayTheDialogAndTheRunSwitchFailWithAReason) {
  QuietAnalytics();
  const struct {
    const char* sw;
    const char* reason;
  } kCases[] = {{"", "no display to show the settings on"},
                {"/c", "no display to show the settings on"},
                {"/s", "no display to show Hollowmere 3D Screensaver on"},
                {"/x", "no display to show Hollowmere 3D Screensaver on"},
                {"--help", "no display to show Hollowmere 3D Screensaver on"}};
  for (const auto& c : kCases) {
    const std::string dir = hmtest::MakeTempDir("nodisplay");
    hmtest::Child module = hmtest::SpawnProgram("/bin/sh", {"-c", "\"$0\" $1 2>err", kModule, c.sw}, dir,
                                                {"HOLLOWMERE_ROOT=" + hmtest::Root(), "DISPLAY=", "HOLLOWMERE_DISPLAY="});
    ASSERT_TRUE(WaitFor([&] { return Ended(module); }, 60000)) << c.sw << " ran on";
    EXPECT_EQ(module.Wait(), 1) << c.sw;
    EXPECT_NE(Text(dir + "/err").find(c.reason), std::string::npos) << c.sw << ": " << Text(dir + "/err");
  }
}

// A module without its renderer beside it says so and never looks in the working directory; the
// message is the report, the exit code that of every end of the module's own (0).
TEST(SettingsModule, WithoutTheRendererBesideItTheRunSwitchReportsIt) {
  const std::string dir = hmtest::MakeTempDir("alone");
  const std::string copy = dir + "/Hollowmere 3D Screensaver.scr";
  {
    std::ifstream in(kModule, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
  }
  ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
  const std::string cwd = hmtest::MakeTempDir("decoy");
  const std::string marker = cwd + "/started";
  hmtest::WriteFile(cwd + "/Hollowmere 3D Screensaver.exe", "#!/bin/sh\ntouch \"" + marker + "\"\n");
  ASSERT_EQ(chmod((cwd + "/Hollowmere 3D Screensaver.exe").c_str(), 0755), 0);
  const std::string err = dir + "/stderr";
  hmtest::Child module = hmtest::SpawnProgram("/bin/sh", {"-c", "\"$0\" /s 2>\"$1\"", copy, err}, cwd,
                                              {"HOLLOWMERE_ROOT=" + hmtest::Root(), "DISPLAY="});
  EXPECT_EQ(module.Wait(), 0);
  EXPECT_NE(Text(err).find("Can't find the main file! Please reinstall screensaver."), std::string::npos) << Text(err);
  struct stat st;
  EXPECT_NE(stat(marker.c_str(), &st), 0) << "the program in the working directory ran";
}

Window FindByName(Display* dpy, Window w, const std::string& name) {
  char* title = nullptr;
  XWindowAttributes a;
  // The shown one: the dialog's own window of the same title stays unmapped.
  if (XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable && XFetchName(dpy, w, &title) && title) {
    const bool match = name == title;
    XFree(title);
    if (match) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) found = FindByName(dpy, children[i], name);
    if (children) XFree(children);
  }
  return found;
}

void Click(Display* dpy, int x, int y) {
  // The pointer enters first: a GTK button takes a click only while the pointer is in it.
  XTestFakeMotionEvent(dpy, -1, x - 2, y - 2, 0);
  XFlush(dpy);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  XTestFakeMotionEvent(dpy, -1, x, y, 0);
  XFlush(dpy);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  XTestFakeButtonEvent(dpy, 1, True, 0);
  XFlush(dpy);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  XTestFakeButtonEvent(dpy, 1, False, 0);
  XFlush(dpy);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// A dialog as its view showed it (the view's HOLLOWMERE_DIALOG_LAYOUT report).
struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  bool Intersects(const Box& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
  bool Inside(const Box& o) const { return x >= o.x && y >= o.y && x + w <= o.x + o.w && y + h <= o.y + o.h; }
};
struct ShownControl {
  int index = 0, id = 0, kind = 0, parent = -1;
  Box templ, at;
  int naturalW = 0, naturalH = 0;
};
struct ShownDialog {
  int id = 0, width = 0, height = 0;
  std::vector<ShownControl> controls;
  const ShownControl* Find(int controlId) const {
    for (const ShownControl& c : controls)
      if (c.id == controlId) return &c;
    return nullptr;
  }
};

std::vector<ShownDialog> ReadLayouts(const std::string& path) {
  std::vector<ShownDialog> out;
  std::ifstream in(path);
  std::vector<ShownDialog> open;
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    std::string word;
    l >> word;
    if (word == "DIALOG") {
      ShownDialog d;
      l >> d.id >> d.width >> d.height;
      open.push_back(d);
    } else if (word == "CONTROL" && !open.empty()) {
      ShownControl c;
      l >> c.index >> c.id >> c.kind >> c.parent >> c.templ.x >> c.templ.y >> c.templ.w >> c.templ.h >> c.at.x >>
          c.at.y >> c.at.w >> c.at.h >> c.naturalW >> c.naturalH;
      open.back().controls.push_back(c);
    } else if (word == "END" && !open.empty()) {
      out.push_back(open.back());
      open.pop_back();
    }
  }
  return out;
}

const ShownDialog* Shown(const std::vector<ShownDialog>& all, int id) {
  for (const ShownDialog& d : all)
    if (d.id == id) return &d;
  return nullptr;
}

// Each control inside its group box and the dialog, at least its natural size, and overlapping
// only what the template has it overlap.
void ExpectSoundLayout(const ShownDialog& d, const std::string& what) {
  using Dialogs::ControlKind;
  const Box dialog{0, 0, d.width, d.height};
  for (const ShownControl& c : d.controls) {
    const std::string name = what + " dialog " + std::to_string(d.id) + " control " + std::to_string(c.index) +
                             " (id " + std::to_string(c.id) + ")";
    EXPECT_TRUE(c.at.Inside(dialog)) << name;
    if (c.parent >= 0) { EXPECT_TRUE(c.at.Inside(d.controls[static_cast<size_t>(c.parent)].at)) << name << " in its group"; }
    const auto kind = static_cast<ControlKind>(c.kind);
    if (kind == ControlKind::Static || kind == ControlKind::CheckBox || kind == ControlKind::Button ||
        kind == ControlKind::DefaultButton || kind == ControlKind::GroupBox) {
      EXPECT_GE(c.at.w, c.naturalW) << name << " narrower than its text";
      EXPECT_GE(c.at.h, c.naturalH) << name << " lower than its text";
    }
    for (const ShownControl& o : d.controls) {
      if (o.index <= c.index || o.parent == c.index || c.parent == o.index) continue;
      if (c.at.Intersects(o.at)) {
        EXPECT_TRUE(c.templ.Intersects(o.templ)) << name << " overlaps control " << o.index << " (id " << o.id << ")";
      }
    }
  }
}

// A viewable window of exactly that size (the dialogs' titles are translated).
Window FindBySize(Display* dpy, Window w, int width, int height, Window except = 0) {
  XWindowAttributes a;
  if (w != except && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable && a.width == width &&
      a.height == height)
    return w;
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
    for (unsigned i = n; i > 0 && !found; --i) found = FindBySize(dpy, children[i - 1], width, height, except);
    if (children) XFree(children);
  }
  return found;
}

// The share of a window's area on the screen (the root's pixels) that is not black.
double ShownShare(Display* dpy, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a)) return 0;
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(a.width),
                          static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!img) return 0;
  size_t lit = 0;
  for (int j = 0; j < a.height; ++j)
    for (int i = 0; i < a.width; ++i) lit += (XGetPixel(img, i, j) & 0xFFFFFF) != 0 ? 1 : 0;
  XDestroyImage(img);
  return static_cast<double>(lit) / (static_cast<double>(a.width) * a.height);
}

// A viewable window of that size once the X server shows it painted (a share over 0.9 not black;
// a dialog reports its layout before it is mapped and drawn), within a bound; 0 when none is
// viewable, and the last share seen.
Window WaitForPainted(Display* dpy, int width, int height, double* share, Window except = 0) {
  Window w = 0;
  *share = 0;
  WaitFor(
      [&] {
        w = FindBySize(dpy, DefaultRootWindow(dpy), width, height, except);
        return w && (*share = ShownShare(dpy, w)) > 0.9;
      },
      30000);
  return w;
}

// A click in the middle of a control of a shown dialog.
void ClickControl(Display* dpy, Window dialog, const ShownControl& c) {
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(dpy, dialog, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
  Click(dpy, x + c.at.x + c.at.w / 2, y + c.at.y + c.at.h / 2);
}

void PressKey(Display* dpy, KeySym key) {
  XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, key), True, 0);
  XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, key), False, 0);
  XFlush(dpy);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// A newly shown window that takes no part in window management: an open combo box's list.
Window FindPopup(Display* dpy, Window except) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) {
    for (unsigned i = n; i > 0 && !found; --i) {
      XWindowAttributes a;
      if (children[i - 1] != except && XGetWindowAttributes(dpy, children[i - 1], &a) && a.map_state == IsViewable &&
          a.override_redirect && a.width > 20 && a.height > 10)
        found = children[i - 1];
    }
    if (children) XFree(children);
  }
  return found;
}

// The settings dialog shown on the display: its window and its layout (written to `layout`).
bool WaitForSettingsDialog(Display* dpy, const std::string& layout, Window* dialog, std::vector<ShownDialog>* layouts,
                           const ShownDialog** shown) {
  return WaitFor([&] {
           return (*dialog = FindByName(dpy, DefaultRootWindow(dpy), "Hollowmere 3D Screensaver 1.1 Configuration")) != 0;
         }) &&
         WaitFor([&] { return (*shown = Shown(*layouts = ReadLayouts(layout), 2003)) != nullptr; });
}

// The real dialog on an X server: a click on a check box and on OK reach a running renderer.
TEST(SettingsModule, TheDialogsOkMakesARunningRendererReload) {
  hmtest::XServer x({"1280x720x24"});
  if (!x.Running()) GTEST_SKIP() << "no Xvfb";
  Display* dpy = XOpenDisplay(x.Display().c_str());
  ASSERT_NE(dpy, nullptr);
  QuietAnalytics();
  const std::string rendererDir = hmtest::MakeTempDir("renderer");
  hmtest::Child renderer = hmtest::SpawnProgram(HM_RENDERER, {}, rendererDir,
                                                {"HOLLOWMERE_ROOT=" + hmtest::Root(), "DISPLAY=", "HOLLOWMERE_DISPLAY=1280x720"});
  ASSERT_TRUE(WaitFor([] { return RendererLog().find("Total video memory used") != std::string::npos; }));
  const size_t readsBefore = Count(RendererLog(), "Reading m_Settings");

  const std::string layout = hmtest::MakeTempDir("layout") + "/shown.txt";
  hmtest::Child module =
      hmtest::SpawnProgram(kModule, {}, hmtest::MakeTempDir("module"),
                           {"HOLLOWMERE_ROOT=" + hmtest::Root(), "DISPLAY=" + x.Display(), "HOLLOWMERE_DIALOG_LAYOUT=" + layout});
  Window dialog = 0;
  std::vector<ShownDialog> layouts;
  const ShownDialog* shown = nullptr;
  ASSERT_TRUE(WaitForSettingsDialog(dpy, layout, &dialog, &layouts, &shown));
  ASSERT_NE(shown->Find(1023), nullptr);
  ClickControl(dpy, dialog, *shown->Find(1023));  // "Exit on mouse move"
  ClickControl(dpy, dialog, *shown->Find(1));
  const bool ended = WaitFor([&] { return Ended(module); }, 30000);
  if (!ended) {
    module.Kill(SIGKILL);
    EndRenderer();
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(module.Wait(), 0);
  EXPECT_EQ(Stored("DisableOnMouseActivate"), "2: 0");
  EXPECT_TRUE(WaitFor([&] { return Count(RendererLog(), "Reading m_Settings") > readsBefore; }, 30000))
      << RendererLog();
  EndRenderer();
  EXPECT_TRUE(WaitFor([&] { return Ended(renderer); }));
  renderer.Wait();
  XCloseDisplay(dpy);
}

void StoreText(const char* name, const char* text) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(std::strlen(text) + 1));
  RegCloseKey(key);
}

// OK into a settings folder that cannot be written: the dialog keeps its message, adds the folder
// and the reason, and the module exits 1.
TEST(SettingsModule, OkIntoAReadOnlySettingsFolderSaysWhyAndExitsOne) {
  hmtest::XServer x({"1280x720x24"});
  if (!x.Running()) GTEST_SKIP() << "no Xvfb";
  Display* dpy = XOpenDisplay(x.Display().c_str());
  ASSERT_NE(dpy, nullptr);
  QuietAnalytics();
  StoreText("GammaControl", "2: 50");
  const std::string exitOnMouse = Stored("DisableOnMouseActivate");
  // Read-only even to root: an immutable folder.
  const std::string config = hmtest::Root() + "/config";
  const int dfd = open(config.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dfd, 0);
  int flags = 0;
  if (ioctl(dfd, FS_IOC_GETFLAGS, &flags) != 0) {
    close(dfd);
    GTEST_SKIP() << "file system without attribute flags";
  }
  int immutable = flags | FS_IMMUTABLE_FL;
  if (ioctl(dfd, FS_IOC_SETFLAGS, &immutable) != 0) {
    close(dfd);
    GTEST_SKIP() << "cannot make the folder immutable here";
  }
  struct Restore {
    int fd, flags;
    ~Restore() {
      ioctl(fd, FS_IOC_SETFLAGS, &flags);
      close(fd);
    }
  } restore{dfd, flags};

  const std::string layout = hmtest::MakeTempDir("layout") + "/shown.txt";
  const std::string err = hmtest::MakeTempDir("moduleerr") + "/stderr.txt";
  hmtest::Child module = hmtest::SpawnProgram(
      "/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", kModule, err}, hmtest::MakeTempDir("module"),
      {"HOLLOWMERE_ROOT=" + hmtest::Root(), "DISPLAY=" + x.Display(), "HOLLOWMERE_DIALOG_LAYOUT=" + layout});
  Window dialog = 0;
  std::vector<ShownDialog> layouts;
  const ShownDialog* shown = nullptr;
  ASSERT_TRUE(WaitForSettingsDialog(dpy, layout, &dialog, &layouts, &shown));
  ClickControl(dpy, dialog, *shown->Find(1023));  // "Exit on mouse move": a change to store
  ClickControl(dpy, dialog, *shown->Find(1));
  Window box = 0;
  const bool boxShown = WaitFor([&] { return (box = FindByName(dpy, DefaultRootWindow(dpy), "Error!")) != 0; }, 30000);
  if (boxShown) {
    XSetInputFocus(dpy, box, RevertToParent, CurrentTime);
    PressKey(dpy, XK_Escape);
  }
  const bool ended = WaitFor([&] { return Ended(module); }, 30000);
  if (!ended) module.Kill(SIGKILL);
  EXPECT_TRUE(boxShown);
  ASSERT_TRUE(ended);
  EXPECT_EQ(module.Wait(), 1);
  const std::string said = Text(err);
  EXPECT_NE(said.find("MessageBox [Error!]: Error writing to the system registry: you may not write to the "
                      "settings folder.  " +
                      config + ": Operation not permitted (owned by "),
            std::string::npos)
      << said;
  EXPECT_EQ(Stored("DisableOnMouseActivate"), exitOnMouse) << "nothing stored";
  XCloseDisplay(dpy);
}

// Every dialog of both programs in every language, shown on a plain X server with a window manager
// and no compositor: each paints on the screen (the drop-down lists too) and lays its controls out
// whole, inside their groups, overlapping only where the template has them overlap.
TEST(SettingsModule, EveryDialogPaintsAndFitsItsTextsInEveryLanguage) {
  const char* const wm = "/usr/bin/openbox";
  if (access(wm, X_OK) != 0) GTEST_SKIP() << "no window manager (openbox) here";
  hmtest::XServer x({"1280x720x24"});
  if (!x.Running()) GTEST_SKIP() << "no Xvfb";
  Display* dpy = XOpenDisplay(x.Display().c_str());
  ASSERT_NE(dpy, nullptr);
  hmtest::Child manager = hmtest::SpawnProgram(wm, {}, "", {"DISPLAY=" + x.Display()});
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  QuietAnalytics();
  StoreText("UsePlaylist", "2: 1");
  StoreText("UseDesktopRes", "2: 0");
  for (const char* language : {"3: en", "3: de", "3: fr", "3: ru"}) {
    StoreText("Language", language);
    const std::string layout = hmtest::MakeTempDir("layout") + "/shown.txt";
    const std::vector<std::string> env = {"HOLLOWMERE_ROOT=" + hmtest::Root(), "DISPLAY=" + x.Display(),
                                          "HOLLOWMERE_DIALOG_LAYOUT=" + layout};
    hmtest::Child module = hmtest::SpawnProgram(kModule, {}, hmtest::MakeTempDir("module"), env);
    const ShownDialog* main = nullptr;
    std::vector<ShownDialog> shown;
    ASSERT_TRUE(WaitFor([&] { return (main = Shown(shown = ReadLayouts(layout), 2003)) != nullptr; })) << language;
    ExpectSoundLayout(*main, language);
    double share = 0;
    const Window dialog = WaitForPainted(dpy, main->width, main->height, &share);
    ASSERT_NE(dialog, 0u) << language;
    EXPECT_GT(share, 0.9) << language << ": the dialog is black on the screen";

    // The display-mode list drops down and paints.
    ClickControl(dpy, dialog, *main->Find(1001));
    Window popup = 0;
    EXPECT_TRUE(WaitFor([&] { return (popup = FindPopup(dpy, dialog)) != 0; }, 5000)) << language;
    if (popup) {
      EXPECT_TRUE(WaitFor([&] { return (share = ShownShare(dpy, popup)) > 0.9; }, 30000))
          << language << ": the drop-down list is black (" << share << ")";
    }
    PressKey(dpy, XK_Escape);

    ClickControl(dpy, dialog, *main->Find(4));  // "Edit Playlist..."
    const ShownDialog* playlist = nullptr;
    EXPECT_TRUE(WaitFor([&] { return (playlist = Shown(shown = ReadLayouts(layout), 162)) != nullptr; }, 10000))
        << language;
    if (playlist) {
      ExpectSoundLayout(*playlist, language);
      const Window w = WaitForPainted(dpy, playlist->width, playlist->height, &share, dialog);
      EXPECT_NE(w, 0u);
      if (w) { EXPECT_GT(share, 0.9) << language << ": the playlist dialog is black"; }
      PressKey(dpy, XK_Escape);
    }
    PressKey(dpy, XK_Escape);
    if (!WaitFor([&] { return Ended(module); }, 10000)) module.Kill(SIGKILL);
    module.Wait();

    // The crash dialog the renderer shows after a crash, with the crash's dump.
    char state[MAX_PATH] = {0};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, state)));
    const std::string dump = std::string(state) + "\\Crashes\\20260101-000000-1\\minidump.dmp";
    hmtest::WriteFile(Platform::ToNativePath(dump), "MDMP");
    hmtest::Child renderer =
        hmtest::SpawnProgram(HM_RENDERER, {"/SHOWEXCEPTION", dump}, hmtest::MakeTempDir("crash"), env);
    const ShownDialog* crash = nullptr;
    EXPECT_TRUE(WaitFor([&] { return (crash = Shown(shown = ReadLayouts(layout), 199)) != nullptr; }, 60000))
        << language;
    if (crash) {
      ExpectSoundLayout(*crash, language);
      const Window w = WaitForPainted(dpy, crash->width, crash->height, &share);
      EXPECT_NE(w, 0u);
      if (w) { EXPECT_GT(share, 0.9) << language << ": the crash dialog is black"; }
      PressKey(dpy, XK_Escape);
    }
    if (!WaitFor([&] { return Ended(renderer); }, 20000)) renderer.Kill(SIGKILL);
    renderer.Wait();
  }
  manager.Kill(SIGTERM);
  manager.Wait();
  XCloseDisplay(dpy);
}

}  // namespace

// The pixels of a window (its children's included), 0x00RRGGBB; empty when it cannot be read.
std::vector<unsigned long> WindowPixels(Display* dpy, Window w, int width, int height) {
  std::vector<unsigned long> pixels;
  XImage* img = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!img) return pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels.push_back(XGetPixel(img, x, y) & 0xFFFFFF);
  XDestroyImage(img);
  return pixels;
}

// "/p <X window id>", as a screensaver host starts it (the id in decimal, or in hexadecimal as
// X tools print it): the picture fills a child of that window, and the module ends with it.
class PreviewSwitch : public testing::TestWithParam<bool> {};

TEST_P(PreviewSwitch, PaintsThePictureIntoTheHostsWindowUntilItGoes) {
  hmtest::XServer x({"640x480x24"});
  if (!x.Running()) GTEST_SKIP() << "no Xvfb";
  Display* dpy = XOpenDisplay(x.Display().c_str());
  ASSERT_NE(dpy, nullptr);
  const unsigned long kBackground = 0xFF00FF;
  const int kWidth = 152, kHeight = 112;
  const Window host = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 40, 30, kWidth, kHeight, 0, 0, kBackground);
  XMapWindow(dpy, host);
  XSync(dpy, False);
  char id[32];
  std::snprintf(id, sizeof(id), GetParam() ? "0x%lx" : "%lu", host);
  hmtest::Child module = hmtest::SpawnProgram(kModule, {"/p", id}, "",
                                              {"HOLLOWMERE_ROOT=" + hmtest::Root(), "DISPLAY=" + x.Display()});
  ASSERT_TRUE(WaitFor([&] { return hmtest::ChildWindows(dpy, host).size() == 1; }, 20000)) << "no preview window";
  XWindowAttributes child;
  ASSERT_TRUE(XGetWindowAttributes(dpy, hmtest::ChildWindows(dpy, host)[0], &child));
  EXPECT_EQ(child.x, 0);
  EXPECT_EQ(child.y, 0);
  EXPECT_EQ(child.width, kWidth);
  EXPECT_EQ(child.height, kHeight);
  // Painted: neither the host's colour nor the child's black background shows, and it is a picture
  // (many colours), not a fill.
  std::vector<unsigned long> pixels;
  auto painted = [&] {
    pixels = WindowPixels(dpy, host, kWidth, kHeight);
    size_t plain = 0;
    for (unsigned long p : pixels) plain += p == kBackground || p == 0;
    return !pixels.empty() && plain < pixels.size() / 10;
  };
  EXPECT_TRUE(WaitFor(painted, 20000)) << "the preview shows no picture";
  std::vector<unsigned long> colours(pixels);
  std::sort(colours.begin(), colours.end());
  EXPECT_GT(std::unique(colours.begin(), colours.end()) - colours.begin(), 50);
  EXPECT_FALSE(Ended(module));
  XDestroyWindow(dpy, host);
  XSync(dpy, False);
  EXPECT_TRUE(WaitFor([&] { return Ended(module); }, 20000)) << "the module outlived its window";
  EXPECT_EQ(module.Wait(), 0);
  XCloseDisplay(dpy);
}

std::string IdWritten(const testing::TestParamInfo<bool>& i) { return i.param ? "Hexadecimal" : "Decimal"; }

INSTANTIATE_TEST_SUITE_P(SettingsModule, PreviewSwitch, testing::Values(false, true), IdWritten);

// The X server ends under the preview (a logout): the module ends as when its window goes.
TEST(SettingsModule, ThePreviewEndsInOrderWhenTheXServerGoes) {
  hmtest::XServer x({"640x480x24"});
  if (!x.Running()) GTEST_SKIP() << "no Xvfb";
  Display* dpy = XOpenDisplay(x.Display().c_str());
  ASSERT_NE(dpy, nullptr);
  const Window host = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 152, 112, 0, 0, 0);
  XMapWindow(dpy, host);
  XSync(dpy, False);
  hmtest::Child module = hmtest::SpawnProgram(kModule, {"/p", std::to_string(host)}, "",
                                              {"HOLLOWMERE_ROOT=" + hmtest::Root(), "DISPLAY=" + x.Display()});
  ASSERT_TRUE(WaitFor([&] { return hmtest::ChildWindows(dpy, host).size() == 1; }, 20000)) << "no preview window";
  XCloseDisplay(dpy);
  x.Kill();
  EXPECT_TRUE(WaitFor([&] { return Ended(module); }, 20000)) << "the module outlived its display";
  EXPECT_EQ(module.Wait(), 0);
}

// The X server ends under the settings dialog (a logout): cancelled, the module ends in order
// (GDK's own handler ended it with 1).
TEST(SettingsModule, TheDialogEndsInOrderWhenTheXServerGoes) {
  hmtest::XServer x({"1280x720x24"});
  if (!x.Running()) GTEST_SKIP() << "no Xvfb";
  QuietAnalytics();
  const std::string layout = hmtest::MakeTempDir("layout") + "/shown.txt";
  const std::string dir = hmtest::MakeTempDir("dialoglost");
  hmtest::Child module = hmtest::SpawnProgram("/bin/sh", {"-c", "exec \"$0\" 2>err", kModule}, dir,
                                              {"HOLLOWMERE_ROOT=" + hmtest::Root(), "DISPLAY=" + x.Display(),
                                               "HOLLOWMERE_DIALOG_LAYOUT=" + layout});
  ASSERT_TRUE(WaitFor([&] { return Text(layout).find("END") != std::string::npos; }, 60000)) << "no dialog";
  x.Kill();
  EXPECT_TRUE(WaitFor([&] { return Ended(module); }, 20000)) << "the module outlived its display";
  EXPECT_EQ(module.Wait(), 0) << Text(dir + "/err");
}

// A handle that names no window (or no display to find it on), one that is no number, or none:
// nothing to paint into, said on stderr, and the module ends at once with a failure.
TEST(SettingsModule, ThePreviewSwitchWithoutAWindowFailsWithAReason) {
  hmtest::XServer x({"640x480x24"});
  const std::string dir = hmtest::MakeTempDir("nopreview");
  std::vector<std::string> displays{""};
  if (x.Running()) displays.push_back(x.Display());
  const struct {
    std::vector<std::string> args;
    const char* said;
  } kCases[] = {
      {{"/p", "12345"}, "no such window"},      {{"/p", "0x1e00007"}, "no such window"},
      {{"/p", "0"}, "not a window id"},         {{"/p", "abc"}, "not a window id"},
      {{"/p", "0x20000000"}, "not a window id"}, {{"/p"}, "needs the id"},
  };
  for (const std::string& display : displays)
    for (const auto& c : kCases) {
      std::vector<std::string> args{"-c", "exec \"$0\" \"$@\" 2>err", kModule};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const std::string what = c.args.back() + " on \"" + display + "\"";
      hmtest::Child module = hmtest::SpawnProgram("/bin/sh", args, dir,
                                                  {"HOLLOWMERE_ROOT=" + hmtest::Root(), "DISPLAY=" + display});
      EXPECT_TRUE(WaitFor([&] { return Ended(module); }, 20000)) << what;
      EXPECT_NE(module.Wait(), 0) << what;
      const std::string err = Text(dir + "/err");
      EXPECT_NE(err.find(display.empty() ? "no display" : c.said), std::string::npos) << what << ": " << err;
    }
}
