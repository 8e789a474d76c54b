// The helpers the renderer's end-to-end tests share (RendererTestSupport.h).
#include "RendererTestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <limits.h>
#include <jpeglib.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/TestSupport.h"
#include "Windows/Windows.h"

namespace renderertest {

// Decodes the whole file into pic->rgb as packed rows of three bytes per pixel, top row first. It
// returns false only when the file cannot be opened, and pic is untouched then.
bool ReadJpeg(const std::string& path, Picture* pic) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  // This has to sit between reading the header, which sets a default colour space, and starting
  // the decompressor, which fixes the output format. The three bytes per pixel in the buffer size
  // and row offsets rest on it.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  pic->width = static_cast<int>(cinfo.output_width);
  pic->height = static_cast<int>(cinfo.output_height);
  pic->rgb.resize(static_cast<size_t>(pic->width) * pic->height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    // output_scanline counts the rows already delivered and is moved on by jpeg_read_scanlines, so
    // it gives both the loop's end and the place to write. With a width of 4, row 2 starts at byte
    // 2 * 4 * 3 = 24.
    JSAMPROW row = &pic->rgb[static_cast<size_t>(cinfo.output_scanline) * pic->width * 3];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
  return true;
}

std::string LogPath() { return hmtest::Root() + "/state/Hollowmere.log"; }

namespace {

// The renderer writes each crash's dump into a folder of its own in "Crashes" of the per-user
// state folder, beside the log.
std::string CrashesFolder() { return hmtest::Root() + "/state/Crashes"; }

}  // namespace

// True once at least one folder inside the crashes folder holds a minidump.dmp. A missing crashes
// folder counts as no crash. Names starting with a dot are passed over, which also keeps "." and
// ".." from being taken for a crash's folder.
bool MiniDumpWritten() {
  DIR* d = opendir(CrashesFolder().c_str());
  if (!d) return false;
  bool found = false;
  struct stat st;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.' && stat((CrashesFolder() + "/" + e->d_name + "/minidump.dmp").c_str(), &st) == 0) found = true;
  closedir(d);
  return found;
}

void ForgetTheCrashes() {
  std::error_code ignored;
  // The error_code overload reports failure through its argument instead of throwing, so a folder
  // that cannot be removed does not stop the test here.
  std::filesystem::remove_all(CrashesFolder(), ignored);
}

// Reads the log afresh on each call, so it can be polled while the renderer is still writing. A
// log that does not exist yet reads as empty text.
bool LogHas(const std::string& text) {
  std::ifstream in(LogPath());
  std::stringstream s;
  s << in.rdbuf();
  return s.str().find(text) != std::string::npos;
}

// A zombie counts as ended: a child that has exited keeps its /proc entry until its parent reaps
// it, and WaitExit reaps only after this has returned true. A stat file that cannot be read means
// the process is gone.
bool HasEnded(pid_t pid) {
  std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(st, line)) return true;
  // The state follows the parenthesised name, which may hold blanks.
  const size_t close = line.rfind(')');
  return close == std::string::npos || line.compare(close + 2, 1, "Z") == 0;
}

// Returns what child.Wait() gives if the program ends within limitMs, and -1 if it had to be
// killed. Either way the child has been waited for on return.
int WaitExit(hmtest::Child& child, int limitMs) {
  const pid_t pid = child.Pid();
  const bool ended = WaitFor([pid] { return HasEnded(pid); }, limitMs);
  if (!ended) {
    // Where each of its threads waits, for the failure's report.
    std::printf("---- the program %d has not ended: its threads ----\n", static_cast<int>(pid));
    // The debugger started below writes straight to the same output, so the buffered heading must
    // go out first to stand above the stacks.
    std::fflush(stdout);
    if (access("/usr/bin/gdb", X_OK) == 0) {
      const std::string command = "timeout 60 /usr/bin/gdb -p " + std::to_string(pid) +
                                  " -batch -ex 'thread apply all bt 30' 2>&1 | grep -E '^(Thread|#)' | head -400";
      if (std::system(command.c_str()) != 0) std::printf("(no stacks)\n");
    }
    child.Kill(SIGKILL);
    child.Wait();
    return -1;
  }
  return child.Wait();
}

void ForgetTheLastLog() { unlink(LogPath().c_str()); }

hmtest::Child StartRenderer(const std::string& dir, const std::vector<std::string>& args,
                            const std::vector<std::string>& env) {
  // Removing the old log before the start keeps LogHas and LogText from finding lines of an
  // earlier run.
  ForgetTheLastLog();
  std::vector<std::string> e = {"HOLLOWMERE_DISPLAY=1280x720"};
  e.insert(e.end(), env.begin(), env.end());
  e.push_back("HOLLOWMERE_ROOT=" + hmtest::Root());
  return hmtest::SpawnProgram(kRenderer, args, dir, e);
}

// Does the same as StartRenderer, but goes through a shell so that the program's stderr lands in a
// file named err in the shell's working directory.
hmtest::Child StartRendererKeepingStderr(const std::string& dir, const std::vector<std::string>& args,
                                         const std::vector<std::string>& env) {
  ForgetTheLastLog();
  std::vector<std::string> e = {"HOLLOWMERE_DISPLAY=1280x720"};
  e.insert(e.end(), env.begin(), env.end());
  e.push_back("HOLLOWMERE_ROOT=" + hmtest::Root());
  // After -c and the script, the next word becomes $0, here the renderer, and the rest become $@,
  // so quoted arguments with blanks stay whole. The exec replaces the shell, so the process id,
  // signals and exit status of the returned child are the renderer's own.
  std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" 2>err", kRenderer};
  shell.insert(shell.end(), args.begin(), args.end());
  return hmtest::SpawnProgram("/bin/sh", shell, dir, e);
}

// Tells a drawn pixel from a near-black one by the sum of its three channels: 20, 20, 20 just
// passes with 60, while 19, 20, 20 does not.
bool ShowsTheScene(const unsigned char* rgb) { return rgb[0] + rgb[1] + rgb[2] >= 60; }

void StoreSetting(const char* name, const char* text) {
  HKEY key;
  // A failed ASSERT_EQ records a fatal failure and returns from this function only; the calling
  // test goes on unless it checks for that.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvinde\\Hollowmere 3D Screensaver", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size of a REG_SZ value includes the closing null, so "12" is stored as 3 bytes.
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(std::strlen(text) + 1));
  RegCloseKey(key);
}

void QuietAnalytics() {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvinde", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  // The 2 bytes are the character 1 and its closing null.
  RegSetValueExA(key, "DisableAnalytics", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2);
  RegCloseKey(key);
}

std::string LogText() {
  std::ifstream in(LogPath());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string LinkTarget(const std::string& path) {
  char to[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), to, sizeof(to) - 1);
  // readlink does not end its result with a null, so the length it returns bounds the string. A
  // link that cannot be read gives an empty string.
  return n > 0 ? std::string(to, static_cast<size_t>(n)) : "";
}

// Finds processes by their working directory. Only an exact match counts; a process in a subfolder
// of dir is not listed.
std::vector<pid_t> ProcessesIn(const std::string& dir) {
  std::vector<pid_t> found;
  char want[PATH_MAX];
  // The cwd links in /proc hold resolved absolute paths, so dir must be resolved too, or a
  // relative path or one through a symbolic link would match nothing.
  if (!realpath(dir.c_str(), want)) return found;
  DIR* d = opendir("/proc");
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    // Entries that are not processes, such as "self", turn into 0 and are dropped by the test for
    // pid > 0.
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid > 0 && LinkTarget("/proc/" + std::to_string(pid) + "/cwd") == want) found.push_back(pid);
  }
  closedir(d);
  return found;
}

// The caller must not itself be working in dir, or it would be killed with the others. The signal
// is sent without waiting for the processes to end.
void KillProcessesIn(const std::string& dir) {
  for (pid_t pid : ProcessesIn(dir)) kill(pid, SIGKILL);
}

Display* OpenTestDisplay(const std::string& name) {
  // Xlib's default handler ends the program on a protocol error. Windows can vanish between being
  // listed and being asked about, so errors are swallowed and the calls report failure by their
  // return values. The handler holds for the whole process, not just this connection.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  return XOpenDisplay(name.c_str());
}

void XvfbTest::SetUp() {
  // CentreShowsTheScene relies on this size and depth: it reads the pixel at 640, 360 and takes it
  // apart as 8 bits per channel.
  server = std::make_unique<hmtest::XServer>(std::vector<std::string>{"1280x720x24"});
  if (!server->Running()) GTEST_SKIP() << "Xvfb could not start here";
  display = server->Display();
  if (!(dpy = OpenTestDisplay(display))) GTEST_SKIP() << "Xvfb could not be reached on " << display;
}

void XvfbTest::TearDown() {
  // The renderer's own account is what tells why a state did not come.
  if (HasFailure()) std::printf("---- The renderer's log ----\n%s\n----\n", LogText().c_str());
  // The connection is closed while the server still runs, hence before server.reset().
  if (dpy) XCloseDisplay(dpy);
  server.reset();
}

bool XvfbTest::CentreShowsTheScene() {
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), 640, 360, 1, 1, AllPlanes, ZPixmap);
  if (!img) return false;
  const unsigned long px = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  lastPixel = px;
  // The pixel is split as red, green, blue from the high byte down: 0x102030 gives 16, 32 and 48,
  // whose sum of 96 counts as the scene.
  const unsigned char rgb[3] = {static_cast<unsigned char>(px >> 16), static_cast<unsigned char>(px >> 8),
                                static_cast<unsigned char>(px)};
  return ShowsTheScene(rgb);
}

// Judges a region by sampling every second pixel in both directions: under a tenth may be pure
// black and more than 50 different colours must appear. A 1280x720 region gives 230400 samples, so
// fewer than 23040 may be black. A plain fill fails on the colour count.
bool WindowShowsAPicture(Display* dpy, Window w, int width, int height, int left, int top) {
  XImage* img =
      XGetImage(dpy, w, left, top, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!img) return false;
  std::vector<unsigned long> pixels;
  size_t black = 0;
  for (int y = 0; y < height; y += 2)
    for (int x = 0; x < width; x += 2) {
      pixels.push_back(XGetPixel(img, x, y) & 0xFFFFFF);
      black += pixels.back() == 0;
    }
  XDestroyImage(img);
  std::sort(pixels.begin(), pixels.end());
  // std::unique only drops equal neighbours, so the count of distinct colours needs the sort
  // before it.
  const size_t colours = std::unique(pixels.begin(), pixels.end()) - pixels.begin();
  return black < pixels.size() / 10 && colours > 50;
}

bool HasMappedRendererWindow(Display* dpy) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return false;
  bool found = false;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    // Reset for each window, so that the frees below see null unless this window's class hint was
    // fetched.
    XClassHint hint = {nullptr, nullptr};
    if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable && a.width == 1280 &&
        XGetClassHint(dpy, children[i], &hint))
      found = hint.res_class && std::string(hint.res_class) == "Direct3D Window";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  if (children) XFree(children);
  return found;
}

// Looks only at direct children of the given screen's root and, unlike HasMappedRendererWindow,
// accepts any width, so it also serves after a change of size. Returns 0 if there is none.
Window RendererWindowOn(Display* dpy, int screen) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, RootWindow(dpy, screen), &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    XClassHint hint = {nullptr, nullptr};
    if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable &&
        XGetClassHint(dpy, children[i], &hint) && hint.res_class && std::string(hint.res_class) == "Direct3D Window")
      found = children[i];
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  if (children) XFree(children);
  return found;
}

ResizableXServer::ResizableXServer(const std::string& dir) {
  // Without the dummy driver or root rights no server is started and m_display is not assigned.
  if (access("/usr/lib/xorg/modules/drivers/dummy_drv.so", R_OK) != 0 || getuid() != 0) return;
  const char* xorg = access("/usr/lib/xorg/Xorg", X_OK) == 0 ? "/usr/lib/xorg/Xorg" : "/usr/bin/Xorg";
  if (access(xorg, X_OK) != 0) return;
  // The virtual screen is as large as the biggest mode, which leaves room for SetSize to switch up
  // to 1920x1080 as well as down.
  const std::string config = hmtest::WriteFile(dir + "/dummy.conf", R"(Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 64000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
  Modeline "1280x720" 74.25 1280 1390 1430 1650 720 725 730 750 +hsync +vsync
  Modeline "1024x768" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1280x720" "1920x1080" "1024x768"
    Virtual 1920 1080
  EndSubSection
EndSection
)");
  int fds[2];
  if (pipe(fds) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The server inherits the pipe's write end across execl and, through -displayfd, writes there
    // the number of the display it picked once it is ready.
    const std::string fd = std::to_string(fds[1]);
    const std::string log = dir + "/xorg.log";
    if (!std::freopen("/dev/null", "w", stderr)) _exit(126);
    execl(xorg, xorg, "-config", config.c_str(), "-br", "-noreset", "-nolisten", "tcp", "-logfile", log.c_str(),
          "-displayfd", fd.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves the copied test process without running its exit
    // handlers or flushing its buffers a second time.
    _exit(127);
  }
  // The parent must drop its copy of the write end; otherwise a server that dies early would give
  // no end of file, and the read below would wait out its time limit.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return;
  }
  // Set before the wait for the display number, because Stop needs it to end a server that never
  // reports one.
  m_pid = pid;
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  while (poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    Stop();
    return;
  }
  // The bytes "9", "9" and a newline on the pipe give ":99".
  m_display = ":" + number;
}

// Goes by xrandr's exit status; its output is thrown away.
bool ResizableXServer::SetSize(const std::string& size) {
  return system(("DISPLAY=" + m_display + " xrandr -s " + size + " >/dev/null 2>&1").c_str()) == 0;
}

void ResizableXServer::Stop() {
  // Besides making a repeated call harmless, this keeps 0 and -1 away from kill, where they would
  // mean the caller's process group and every process it may signal.
  if (m_pid <= 0) return;
  kill(m_pid, SIGTERM);
  int status = 0;
  // Gives the server up to 300 * 100 ms, about 30 seconds, to shut down in its own time.
  for (int i = 0; i < 300 && waitpid(m_pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(m_pid, SIGKILL);
  waitpid(m_pid, &status, 0);
  m_pid = -1;
  m_display.clear();
}

// Searches the whole window tree with a stack, not just the root's children, and returns the first
// viewable window that match accepts, or 0. The root itself is never offered to match. XQueryTree
// lists children bottom to top, so taking from the back tries the topmost sibling first.
Window FindWindowWhere(Display* dpy, const std::function<bool(Window)>& match) {
  std::vector<Window> todo = {DefaultRootWindow(dpy)};
  while (!todo.empty()) {
    Window w = todo.back();
    todo.pop_back();
    XWindowAttributes a;
    if (w != DefaultRootWindow(dpy) && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable && match(w))
      return w;
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy, w, &root, &parent, &kids, &n)) {
      for (unsigned i = 0; i < n; ++i) todo.push_back(kids[i]);
      if (kids) XFree(kids);
    }
  }
  return 0;
}

bool HasName(Display* dpy, Window w, const std::string& name) {
  char* got = nullptr;
  if (!XFetchName(dpy, w, &got) || !got) return false;
  const bool same = name == got;
  XFree(got);
  return same;
}

void ClickAt(Display* dpy, Window w, int x, int y, unsigned button) {
  int rx = 0, ry = 0;
  Window unused;
  // x and y are relative to w, but the fake motion takes positions on the screen, so they are
  // translated to the root window first.
  XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), x, y, &rx, &ry, &unused);
  XTestFakeMotionEvent(dpy, -1, rx, ry, CurrentTime);
  XTestFakeButtonEvent(dpy, button, True, CurrentTime);
  XTestFakeButtonEvent(dpy, button, False, CurrentTime);
  // Sends the queued events without waiting for the server to handle them, so callers have to wait
  // for the effect of the click.
  XFlush(dpy);
}

bool StillRunning(pid_t pid) {
  std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(st, line);
  const size_t paren = line.rfind(')');
  // In "1234 (my prog) S 1" the state is two places after the last parenthesis. A missing process
  // leaves the line empty and gives false, as does a zombie.
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

}  // namespace renderertest
