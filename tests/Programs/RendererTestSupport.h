// What the renderer's end-to-end tests share: the renderer started in a folder of its own with this
// test's runtime root, its log and pictures read back, its processes and windows found, and the X
// servers the tests start.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/TestSupport.h"

namespace renderertest {

const char* const kRenderer = HM_RENDERER;

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

bool ReadJpeg(const std::string& path, Picture* pic);

std::string LogPath();

bool MiniDumpWritten();

void ForgetTheCrashes();

// Polls for a condition that another process brings about; false after the limit (a bound
// only: the product scene loads in tens of seconds on a loaded machine).
using hmtest::WaitFor;

bool LogHas(const std::string& text);

// Whether our child has ended: it stays a zombie until it is reaped, so its end shows in /proc.
bool HasEnded(pid_t pid);

// Waits for the child's end; -1 when it does not end in time (it is then killed).
int WaitExit(hmtest::Child& child, int limitMs = 180000);

// The log of a run before in this test program (a filter or --gtest_repeat runs several here)
// would answer for the run about to start: its "Total video memory used" let a key be sent
// before the new run's first frame, which ignores it.
void ForgetTheLastLog();

// Without an X display of the test a virtual one stands in (only the testing mode runs without one).
hmtest::Child StartRenderer(const std::string& dir, const std::vector<std::string>& args,
                            const std::vector<std::string>& env = {});

// The same with its stderr in dir/err (the shell execs it: the child is the renderer).
hmtest::Child StartRendererKeepingStderr(const std::string& dir, const std::vector<std::string>& args,
                                         const std::vector<std::string>& env = {});

// A pixel of the scene rather than of an empty (black) window: the darkest the scene shows is
// its background colour.
bool ShowsTheScene(const unsigned char* rgb);

void StoreSetting(const char* name, const char* text);
// The opt-out of usage statistics stored: the programs send no usage requests.
void QuietAnalytics();

std::string LogText();

std::string FileText(const std::string& path);

// Where a link of /proc leads, "" when it cannot be read (a process gone, a zombie).
std::string LinkTarget(const std::string& path);

// The live processes whose working folder is dir (the programs a renderer started there).
std::vector<pid_t> ProcessesIn(const std::string& dir);

// Ends the processes whose working folder is dir (the report dialog a crash starts there).
void KillProcessesIn(const std::string& dir);

// The renderer's windows come and go while the tests look at them: an error about a window that
// has just gone fails that one request (its status says so) instead of ending the test program.
Display* OpenTestDisplay(const std::string& name);

// Xvfb on a display of its own; skipped where it cannot start.
class XvfbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  bool CentreShowsTheScene();
  std::string display;
  std::unique_ptr<hmtest::XServer> server;
  Display* dpy = nullptr;
  unsigned long lastPixel = 0;
};

// The scene drawn into the window's rectangle at (left, top): hardly any black (the host's and the
// child's background) and many colours, as a picture has.
bool WindowShowsAPicture(Display* dpy, Window w, int width, int height, int left = 0, int top = 0);

bool HasMappedRendererWindow(Display* dpy);

// The renderer's window on an X screen, 0 when none is mapped there.
Window RendererWindowOn(Display* dpy, int screen);

// An X server whose screen can change its size (Xorg's dummy driver; Xvfb keeps the size it
// started with), started with -displayfd; Running() is false where it cannot start (no Xorg,
// not root: a server of another configuration needs it).
class ResizableXServer {
 public:
  explicit ResizableXServer(const std::string& dir);
  ~ResizableXServer() { Stop(); }
  bool Running() const { return !m_display.empty(); }
  const std::string& Display() const { return m_display; }
  // xrandr -s WxH on it; true when it succeeded.
  bool SetSize(const std::string& size);

 private:
  void Stop();
  pid_t m_pid = -1;
  std::string m_display;
};

// The first viewable window below the root that matches, 0 if none.
Window FindWindowWhere(Display* dpy, const std::function<bool(Window)>& match);

bool HasName(Display* dpy, Window w, const std::string& name);

void ClickAt(Display* dpy, Window w, int x, int y, unsigned button);

const char* const kTrayer = "/usr/bin/trayer";

// Neither ended nor a zombie (the child is not reaped here).
bool StillRunning(pid_t pid);

}  // namespace renderertest
