// The file chooser on a small screen without a window manager: nothing else would keep it, its
// filter, Cancel and Open on the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "Dialogs/DialogModel.h"
#include "common/TestSupport.h"

#include <X11/Xlib.h>

namespace {

HM_CHILD(file_chooser) {
  setenv("DISPLAY", args[0].c_str(), 1);
  std::vector<std::string> paths;
  return Dialogs::RunFileChooser(nullptr, "Pick the music", {{"Music", "*.ogg;*.wav"}}, 1, true, &paths) ? 0 : 1;
}

// The viewable top-level window of that title: its place and size on the root window.
bool FindWindow(Display* dpy, const char* title, XWindowAttributes* found) {
  Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return false;
  bool ok = false;
  for (unsigned int i = 0; i < n && !ok; ++i) {
    char* name = nullptr;
    XWindowAttributes a;
    if (XFetchName(dpy, children[i], &name) && name && std::string(name) == title &&
        XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable) {
      *found = a;
      ok = true;
    }
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return ok;
}

TEST(FileChooser, FitsASmallScreenWithoutAWindowManager) {
  hmtest::XServer x({"960x720x24"});
  if (!x.Running()) GTEST_SKIP() << "no Xvfb";
  Display* dpy = XOpenDisplay(x.Display().c_str());
  ASSERT_NE(dpy, nullptr);
  hmtest::Child chooser = hmtest::SpawnChild("file_chooser", {x.Display()});
  XWindowAttributes a = {};
  bool shown = false;
  for (int i = 0; i < 300 && !shown; ++i) {
    shown = FindWindow(dpy, "Pick the music", &a);
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The chooser may size itself again after it first maps.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  if (shown) FindWindow(dpy, "Pick the music", &a);
  chooser.Kill(SIGTERM);
  chooser.Wait();
  XCloseDisplay(dpy);
  ASSERT_TRUE(shown) << "the chooser never showed";
  EXPECT_GE(a.x, 0);
  EXPECT_GE(a.y, 0);
  EXPECT_LE(a.x + a.width, 960) << a.width << "x" << a.height << " at " << a.x << "," << a.y;
  EXPECT_LE(a.y + a.height, 720) << a.width << "x" << a.height << " at " << a.x << "," << a.y;
  EXPECT_GT(a.width, 300) << "still a usable chooser";
  EXPECT_GT(a.height, 200);
}

}  // namespace
