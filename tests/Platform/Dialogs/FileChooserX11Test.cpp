// The file chooser on a small screen without a window manager: nothing else would keep it, its
// filter, Cancel and Open on the screen; and GTK's own texts in it in the program's language.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "Dialogs/DialogModel.h"
#include "Dialogs/Dialogs.h"
#include "common/TestSupport.h"

#include <X11/Xlib.h>

namespace {

// args: the display, the toolkit's language, the title ("" for none).
HM_CHILD(file_chooser) {
  setenv("DISPLAY", args[0].c_str(), 1);
  Dialogs::SetToolkitLanguage(args[1]);
  std::vector<std::string> paths;
  return Dialogs::RunFileChooser(nullptr, args[2], {{"Music", "*.ogg;*.wav"}}, 1, true, &paths) ? 0 : 1;
}

// A top-level window's UTF-8 title (_NET_WM_NAME), "" without one.
std::string WindowTitle(Display* dpy, Window w) {
  const Atom name = XInternAtom(dpy, "_NET_WM_NAME", False), utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(dpy, w, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success && data &&
      type == utf8 && format == 8)
    title.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return title;
}

// The viewable top-level window of that title: its place and size on the root window.
bool FindWindow(Display* dpy, const std::string& title, XWindowAttributes* found) {
  Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return false;
  bool ok = false;
  for (unsigned int i = 0; i < n && !ok; ++i) {
    XWindowAttributes a;
    if (WindowTitle(dpy, children[i]) == title && XGetWindowAttributes(dpy, children[i], &a) &&
        a.map_state == IsViewable) {
      *found = a;
      ok = true;
    }
  }
  if (children) XFree(children);
  return ok;
}

// Shows the chooser in a child until a window of that title is viewable; false when none showed.
bool ChooserShows(const std::string& display, const std::string& language, const std::string& title,
                  const std::string& expected, Display* dpy, XWindowAttributes* a, int settleMs = 0) {
  hmtest::Child chooser = hmtest::SpawnChild("file_chooser", {display, language, title});
  bool shown = false;
  for (int i = 0; i < 300 && !shown; ++i) {
    shown = FindWindow(dpy, expected, a);
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The chooser may size itself again after it first maps.
  std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
  if (shown && settleMs) FindWindow(dpy, expected, a);
  chooser.Kill(SIGTERM);
  chooser.Wait();
  return shown;
}

TEST(FileChooser, FitsASmallScreenWithoutAWindowManager) {
  hmtest::XServer x({"960x720x24"});
  if (!x.Running()) GTEST_SKIP() << "no Xvfb";
  Display* dpy = XOpenDisplay(x.Display().c_str());
  ASSERT_NE(dpy, nullptr);
  XWindowAttributes a = {};
  const bool shown = ChooserShows(x.Display(), "en", "Pick the music", "Pick the music", dpy, &a, 1500);
  XCloseDisplay(dpy);
  ASSERT_TRUE(shown) << "the chooser never showed";
  EXPECT_GE(a.x, 0);
  EXPECT_GE(a.y, 0);
  EXPECT_LE(a.x + a.width, 960) << a.width << "x" << a.height << " at " << a.x << "," << a.y;
  EXPECT_LE(a.y + a.height, 720) << a.width << "x" << a.height << " at " << a.x << "," << a.y;
  EXPECT_GT(a.width, 300) << "still a usable chooser";
  EXPECT_GT(a.height, 200);
}

// GTK's own texts take the language the program chose, not the process's locale (C here): the
// chooser without a title of its own is called as its Open button is, in that language.
TEST(FileChooser, TheToolkitsOwnTextsAreInTheChosenLanguage) {
  hmtest::XServer x({"960x720x24"});
  if (!x.Running()) GTEST_SKIP() << "no Xvfb";
  Display* dpy = XOpenDisplay(x.Display().c_str());
  ASSERT_NE(dpy, nullptr);
  const struct {
    const char* language;
    const char* title;
  } kCases[] = {{"en", "Open"}, {"", "Open"}, {"de", "\xC3\x96" "ffnen"}, {"fr", "Ouvrir"},
                {"ru", "\xD0\x9E\xD1\x82\xD0\xBA\xD1\x80\xD1\x8B\xD1\x82\xD1\x8C"}};
  for (const auto& c : kCases) {
    const std::string catalog = std::string("/usr/share/locale/") + c.language + "/LC_MESSAGES/gtk30.mo";
    if (*c.language && std::string(c.language) != "en" && access(catalog.c_str(), R_OK) != 0) {
      ADD_FAILURE() << "GTK's translations are not installed: " << catalog;
      continue;
    }
    XWindowAttributes a = {};
    EXPECT_TRUE(ChooserShows(x.Display(), c.language, "", c.title, dpy, &a)) << c.language << ": no chooser called " << c.title;
  }
  XCloseDisplay(dpy);
}

}  // namespace
