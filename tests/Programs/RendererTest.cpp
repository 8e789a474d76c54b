// The renderer as a user or the screensaver module meets it: started as a program, in a
// working folder of its own, sharing this test's runtime root.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/scrnsaver.h>
#include <dirent.h>
#include <limits.h>
#include <jpeglib.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <system_error>
#include <thread>

#include "common/FakeXServer.h"
#include "common/TestSupport.h"
#include "common/XRandrMonitors.h"
#include "common/XWindowTree.h"
#include "Windows/RuntimeRoot.h"
#include "Windows/Windows.h"

namespace {

const char* const kRenderer = HM_RENDERER;

struct JpegPicture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

bool ReadJpeg(const std::string& path, JpegPicture* pic) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  pic->width = static_cast<int>(cinfo.output_width);
  pic->height = static_cast<int>(cinfo.output_height);
  pic->rgb.resize(static_cast<size_t>(pic->width) * pic->height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &pic->rgb[static_cast<size_t>(cinfo.output_scanline) * pic->width * 3];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
  return true;
}

std::string LogPath() { return hmtest::Root() + "/state/Hollowmere.log"; }

// The renderer writes each crash's dump into a folder of its own in "Crashes" of the per-user
// state folder, beside the log.
std::string CrashesFolder() { return hmtest::Root() + "/state/Crashes"; }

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
  std::filesystem::remove_all(CrashesFolder(), ignored);
}

// Polls for a condition that another process brings about; false after the limit (a bound
// only: the product scene loads in tens of seconds on a loaded machine).
using hmtest::WaitFor;

bool LogHas(const std::string& text) {
  std::ifstream in(LogPath());
  std::stringstream s;
  s << in.rdbuf();
  return s.str().find(text) != std::string::npos;
}

// Whether our child has ended: it stays a zombie until it is reaped, so its end shows in /proc.
bool HasEnded(pid_t pid) {
  std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(st, line)) return true;
  // The state follows the parenthesised name, which may hold blanks.
  const size_t close = line.rfind(')');
  return close == std::string::npos || line.compare(close + 2, 1, "Z") == 0;
}

// Waits for the child's end; -1 when it does not end in time (it is then killed).
int WaitExit(hmtest::Child& child, int limitMs = 180000) {
  const pid_t pid = child.Pid();
  const bool ended = WaitFor([pid] { return HasEnded(pid); }, limitMs);
  if (!ended) {
    child.Kill(SIGKILL);
    child.Wait();
    return -1;
  }
  return child.Wait();
}

// The log of a run before in this test program (a filter or --gtest_repeat runs several here)
// would answer for the run about to start: its "Total video memory used" let a key be sent
// before the new run's first frame, which ignores it.
void ForgetTheLastLog() { unlink(LogPath().c_str()); }

// Without an X display of the test a virtual one stands in (only the testing mode runs without one).
hmtest::Child StartRenderer(const std::string& dir, const std::vector<std::string>& args,
                            const std::vector<std::string>& env = {}) {
  ForgetTheLastLog();
  std::vector<std::string> e = {"HOLLOWMERE_DISPLAY=1280x720"};
  e.insert(e.end(), env.begin(), env.end());
  e.push_back("HOLLOWMERE_ROOT=" + hmtest::Root());
  return hmtest::SpawnProgram(kRenderer, args, dir, e);
}

// The same with its stderr in dir/err (the shell execs it: the child is the renderer).
hmtest::Child StartRendererKeepingStderr(const std::string& dir, const std::vector<std::string>& args,
                                         const std::vector<std::string>& env = {}) {
  ForgetTheLastLog();
  std::vector<std::string> e = {"HOLLOWMERE_DISPLAY=1280x720"};
  e.insert(e.end(), env.begin(), env.end());
  e.push_back("HOLLOWMERE_ROOT=" + hmtest::Root());
  std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" 2>err", kRenderer};
  shell.insert(shell.end(), args.begin(), args.end());
  return hmtest::SpawnProgram("/bin/sh", shell, dir, e);
}

std::vector<JpegPicture> RunTestingMode(const std::string& tag, const std::vector<std::string>& env = {}) {
  const std::string dir = hmtest::MakeTempDir(tag);
  hmtest::Child r = StartRenderer(dir, {"/TESTINGMODE=3,1,1"}, env);
  EXPECT_EQ(WaitExit(r, 120000), 0);
  std::vector<JpegPicture> pics;
  for (const char* name : {"Hollowmere01.jpg", "Hollowmere02.jpg", "Hollowmere03.jpg"}) {
    JpegPicture p;
    EXPECT_TRUE(ReadJpeg(dir + "/" + name, &p)) << name;
    pics.push_back(p);
  }
  JpegPicture extra;
  EXPECT_FALSE(ReadJpeg(dir + "/Hollowmere04.jpg", &extra)) << "only three pictures";
  return pics;
}

bool Near(const unsigned char* px, int r, int g, int b, int tolerance) {
  return std::abs(px[0] - r) <= tolerance && std::abs(px[1] - g) <= tolerance && std::abs(px[2] - b) <= tolerance;
}

double MeanBrightness(const JpegPicture& p) {
  double sum = 0;
  for (unsigned char c : p.rgb) sum += c;
  return p.rgb.empty() ? 0.0 : sum / double(p.rgb.size());
}

// A pixel of the scene rather than of an empty (black) window: the darkest the scene shows is
// its background colour.
bool ShowsTheScene(const unsigned char* rgb) { return rgb[0] + rgb[1] + rgb[2] >= 60; }

TEST(Renderer, TestingModeWritesNumberedPicturesAndTheLogHeader) {
  const std::vector<JpegPicture> pics = RunTestingMode("testing");
  ASSERT_EQ(pics.size(), 3u);
  ASSERT_EQ(pics[0].width, 1280);
  ASSERT_EQ(pics[0].height, 720);
  // The picture fades in along a sine over the first three seconds: at 1 s it has half its
  // brightness, at 2 s sin(60 degrees), at 3 s all of it.
  const double full = MeanBrightness(pics[2]);
  EXPECT_GT(full, 20.0) << "the scene is drawn";
  EXPECT_NEAR(MeanBrightness(pics[0]) / full, 0.5, 0.08);
  EXPECT_NEAR(MeanBrightness(pics[1]) / full, 0.866, 0.08);

  std::ifstream log(LogPath());
  std::string l1, l2, l3;
  std::getline(log, l1);
  std::getline(log, l2);
  std::getline(log, l3);
  const std::string stamp = "\\d\\d:\\d\\d:\\d\\d:\\d{4} - ";
  EXPECT_TRUE(std::regex_match(l1, std::regex(stamp + "Hollowmere 3D Screensaver 1\\.1 \\([A-Z][a-z]{2} [ 0-9]\\d \\d{4} "
                                                       "\\d\\d:\\d\\d:\\d\\d\\)")))
      << l1;
  EXPECT_TRUE(std::regex_match(l2, std::regex(stamp + "Architecture: x86"))) << l2;
  EXPECT_TRUE(std::regex_match(l3, std::regex(stamp + "Build Hash: hollowmere_1"))) << l3;
}

TEST(Renderer, TwoTestingRunsGiveTheSamePixels) {
  const std::vector<JpegPicture> a = RunTestingMode("first");
  const std::vector<JpegPicture> b = RunTestingMode("second");
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(a[i].rgb == b[i].rgb) << "picture " << i + 1;
}

void StoreSetting(const char* name, const char* text) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvinde\\Hollowmere 3D Screensaver", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(std::strlen(text) + 1));
  RegCloseKey(key);
}

std::string LogText() {
  std::ifstream in(LogPath());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The log lines that tell the mode, the quality and the texture sizes a start chose.
std::vector<std::string> ChoiceLines(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    for (const char* what : {"Setting video mode", "Setting desktop resolution", "Setting graphics quality",
                             "Autodetected graphics quality", "created textures"})
      if (line.find(what) != std::string::npos) out.push_back(line.substr(line.find(" - ") + 3));
  return out;
}

// On a fresh root the settings dialog confirmed untouched used to store 800 by 600 and the normal
// quality, which the renderer then drew in a corner with half-size textures.
TEST(Renderer, TheSettingsDialogConfirmedUntouchedLeavesTheNextStartAsItWas) {
  const std::vector<std::string> env = {"DISPLAY=", "HOLLOWMERE_DISPLAY=1280x720"};
  const std::vector<JpegPicture> before = RunTestingMode("before", env);
  const std::vector<std::string> chosen = ChoiceLines(LogText());
  ASSERT_FALSE(chosen.empty()) << LogText();

  std::vector<std::string> moduleEnv = env;
  moduleEnv.push_back("HOLLOWMERE_ROOT=" + hmtest::Root());
  moduleEnv.push_back("HOLLOWMERE_DIALOG_PRESS=2003:1");
  hmtest::Child module = hmtest::SpawnProgram(HM_SETTINGS, {}, hmtest::MakeTempDir("module"), moduleEnv);
  EXPECT_EQ(WaitExit(module), 0);
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvinde\\Hollowmere 3D Screensaver", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "GraphicsQuality", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS)
      << "OK stores the settings";
  RegCloseKey(key);

  const std::vector<JpegPicture> after = RunTestingMode("after", env);
  EXPECT_EQ(ChoiceLines(LogText()), chosen);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].width, before[i].width);
    EXPECT_EQ(after[i].height, before[i].height);
    EXPECT_TRUE(after[i].rgb == before[i].rgb) << "picture " << i + 1;
  }
}

// A stored mode other than the desktop's: the picture is the mode's, the scene fills all of it.
TEST(Renderer, AStoredModeOtherThanTheDesktopsFillsThePicture) {
  StoreSetting("UseDesktopRes", "2: 0");
  StoreSetting("ModeWidth", "2: 800");
  StoreSetting("ModeHeight", "2: 600");
  const std::vector<JpegPicture> pics = RunTestingMode("mode", {"DISPLAY=", "HOLLOWMERE_DISPLAY=1280x720"});
  ASSERT_EQ(pics.size(), 3u);
  const JpegPicture& p = pics[2];
  ASSERT_GT(p.width, 0);
  EXPECT_NE(LogText().find("Setting video mode: " + std::to_string(p.width) + "x" + std::to_string(p.height)),
            std::string::npos)
      << p.width << "x" << p.height << "\n" << LogText();
  // Every corner of the picture shows the scene, not the black of a larger, unused picture.
  int shown = 0;
  for (int y : {4, p.height / 2, p.height - 5})
    for (int x : {4, p.width / 2, p.width - 5}) shown += ShowsTheScene(p.At(x, y)) ? 1 : 0;
  EXPECT_GE(shown, 8) << p.width << "x" << p.height;
}

// A stored mode that no adapter offers falls back to the desktop's, and the log says why.
TEST(Renderer, AStoredModeTheAdapterDoesNotOfferIsLogged) {
  StoreSetting("UseDesktopRes", "2: 0");
  StoreSetting("ModeWidth", "2: 100000");
  StoreSetting("ModeHeight", "2: 600");
  hmtest::Child r = StartRenderer(hmtest::MakeTempDir("nomode"), {"/TESTINGMODE=1,0,0"},
                                  {"DISPLAY=", "HOLLOWMERE_DISPLAY=1280x720"});
  EXPECT_TRUE(WaitFor([] { return LogHas("Setting video mode: "); }, 60000));
  r.Kill(SIGKILL);
  r.Wait();
  EXPECT_TRUE(LogHas("Warning: Settings \"ModeWidth\", \"ModeHeight\" and \"ModeFormat\" of monitor 0 (100000x600x"))
      << LogText();
  EXPECT_TRUE(LogHas("using the desktop's mode.\n"));
  EXPECT_TRUE(LogHas("Setting video mode: 1280x720x"));
}

TEST(Renderer, ALostDeviceIsResetAndTheSceneTimesStay) {
  const std::vector<JpegPicture> normal = RunTestingMode("normal");
  const std::vector<JpegPicture> lost = RunTestingMode("lost", {"HOLLOWMERE_LOSE_DEVICE=10,40"});
  ASSERT_EQ(lost.size(), 3u);
  for (size_t i = 0; i < lost.size(); ++i) EXPECT_TRUE(normal[i].rgb == lost[i].rgb) << "picture " << i + 1;
}

// Sets a string value under HKLM; the maker's key holds the switches, the product key the settings.
void SetMachineString(const char* keyName, const char* name, const char* value) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), static_cast<DWORD>(strlen(value) + 1));
  RegCloseKey(key);
}

TEST(Renderer, TheFrameRateLineIsDrawnInTheTopLeftCorner) {
  const std::vector<JpegPicture> plain = RunTestingMode("nofps");
  SetMachineString("Software\\Orvinde", "EnableShowFPS", "1");
  SetMachineString("Software\\Orvinde\\Hollowmere 3D Screensaver", "ShowFPS", "2: 1");
  const std::vector<JpegPicture> shown = RunTestingMode("fps");
  ASSERT_EQ(plain.size(), shown.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    const JpegPicture& a = plain[i];
    const JpegPicture& b = shown[i];
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    // The line sits at (8, 8) in 1024x768 units, inside the top-left strip.
    const int textW = a.width / 4, textH = a.height / 12;
    int changedInText = 0, brighterInText = 0, changedBelow = 0;
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) {
        const bool inText = x < textW && y < textH;
        const bool changed = !Near(a.At(x, y), b.At(x, y)[0], b.At(x, y)[1], b.At(x, y)[2], 48);
        if (inText) {
          changedInText += changed;
          // The line's colour is a warm red: its strokes turn the scene (a blue sky up there) red.
          const int warmthBefore = a.At(x, y)[0] - a.At(x, y)[2], warmthAfter = b.At(x, y)[0] - b.At(x, y)[2];
          brighterInText += b.At(x, y)[0] >= 140 && warmthAfter >= warmthBefore + 60;
        } else if (y > a.height / 4) {
          changedBelow += changed;
        }
      }
    // "FPS: 25.0" is some 60 by 10 pixels at this size; thin strokes blur in the jpeg.
    EXPECT_GT(changedInText, 40) << "picture " << i + 1;
    // The first picture is taken while the screen still fades in from black.
    if (i > 0) {
      EXPECT_GT(brighterInText, 50) << "picture " << i + 1;
    }
    // Away from the corner the pictures are the same scene (jpeg noise aside).
    EXPECT_LT(changedBelow, a.width * a.height / 1000) << "picture " << i + 1;
  }
}

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A typo in a script's switch ends the run at once with a reason, instead of starting the
// full-screen screensaver that nothing ends headless.
TEST(Renderer, AMalformedTestingModeSwitchIsRefused) {
  // The longest argument a program can be given (128 KB with its zero) is read without a pattern.
  const std::string kLongest = "/TESTINGMODE=" + std::string(131071 - 17, '7') + ",1,1";
  for (const std::string& sw : {std::string("/TESTINGMODE=1,1"), std::string("/TESTINGMODE=-1,1,1"),
                                std::string("/TESTINGMODE=a,b,c"), std::string("/TESTINGMODE=1,9999999999,1"),
                                kLongest}) {
    SCOPED_TRACE(sw.substr(0, 40));
    const std::string dir = hmtest::MakeTempDir("malformed");
    hmtest::Child r = hmtest::SpawnProgram("/bin/sh", {"-c", "\"$0\" \"$1\" 2>err", kRenderer, sw}, dir,
                                           {"HOLLOWMERE_ROOT=" + hmtest::Root(), "DISPLAY="});
    EXPECT_EQ(WaitExit(r, 20000), 2);
    EXPECT_NE(FileText(dir + "/err").find("malformed /TESTINGMODE"), std::string::npos);
    EXPECT_TRUE(LogHas("Error: malformed /TESTINGMODE"));
    EXPECT_FALSE(LogHas("Installation directory")) << "refused before the settings are read";
  }
}

// Without a graphics driver (no EGL vendor) the testing mode writes nothing: the run must not
// look like a success to the script or CI that started it.
TEST(Renderer, ATestingModeWithoutDirect3DEndsWithTheReason) {
  const std::string dir = hmtest::MakeTempDir("nodevice");
  hmtest::Child r = StartRendererKeepingStderr(
      dir, {"/TESTINGMODE=1,0,0"},
      {"DISPLAY=", "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent/vendor.json", "__EGL_VENDOR_LIBRARY_DIRS=/nonexistent"});
  EXPECT_EQ(WaitExit(r, 60000), 2);
  EXPECT_NE(FileText(dir + "/err").find("Error: testing mode wrote no pictures: "), std::string::npos)
      << FileText(dir + "/err");
  EXPECT_TRUE(LogHas("Error: testing mode wrote no pictures: "));
  EXPECT_NE(access((dir + "/Hollowmere01.jpg").c_str(), F_OK), 0);
}

// The testing mode under address-space limits (ulimit -v) from too small for the device to a little
// short of the whole run: wherever the memory runs out (ours, the GL driver's, its compiler's, a
// stack that cannot grow), the run ends with its reason and a non-zero code, never as a crash.
TEST(Renderer, TheTestingModeShortOfAddressSpaceEndsWithTheReasonAndNoCrashReport) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under an address-space limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under an address-space limit";
#endif
#endif
  for (const int mb : {256, 512, 768, 1024, 1250, 1450, 1550}) {
    const std::string dir = hmtest::MakeTempDir("addressspace");
    ForgetTheLastLog();
    ForgetTheCrashes();
    hmtest::Child r = hmtest::SpawnProgram(
        "/bin/sh", {"-c", "ulimit -v " + std::to_string(mb * 1024) + " && exec \"$0\" /TESTINGMODE=2,1,1 2>err", kRenderer},
        dir, {"DISPLAY=", "HOLLOWMERE_ROOT=" + hmtest::Root()});
    const int code = WaitExit(r, 120000);
    const std::string err = FileText(dir + "/err");
    const bool pictures = access((dir + "/Hollowmere02.jpg").c_str(), F_OK) == 0;
    if (code == 0) {
      EXPECT_TRUE(pictures) << mb << " MB";
    } else {
      EXPECT_TRUE(code == 1 || code == 2) << mb << " MB: exit code " << code << "\n" << err;
      // Memory, or a thread the system could not start for want of it.
      const size_t refused = err.find("Error: the system refused ");
      EXPECT_TRUE((refused != std::string::npos && err.find("; the run ends\n", refused) != std::string::npos) ||
                  err.find("Error: testing mode wrote no pictures: ") != std::string::npos)
          << mb << " MB: " << err;
    }
    EXPECT_EQ(err.find("Error: the program crashed"), std::string::npos) << mb << " MB: " << err;
    EXPECT_FALSE(MiniDumpWritten()) << mb << " MB: a crash dump";
  }
}

// Where a link of /proc leads, "" when it cannot be read (a process gone, a zombie).
std::string LinkTarget(const std::string& path) {
  char to[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), to, sizeof(to) - 1);
  return n > 0 ? std::string(to, static_cast<size_t>(n)) : "";
}

// The live processes whose working folder is dir (the programs a renderer started there).
std::vector<pid_t> ProcessesIn(const std::string& dir) {
  std::vector<pid_t> found;
  char want[PATH_MAX];
  if (!realpath(dir.c_str(), want)) return found;
  DIR* d = opendir("/proc");
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid > 0 && LinkTarget("/proc/" + std::to_string(pid) + "/cwd") == want) found.push_back(pid);
  }
  closedir(d);
  return found;
}

// Ends the processes whose working folder is dir (the report dialog a crash starts there).
void KillProcessesIn(const std::string& dir) {
  for (pid_t pid : ProcessesIn(dir)) kill(pid, SIGKILL);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A log that cannot be kept is said once on stderr with its reason (a refused switch ends the run
// right after the log is opened).
TEST(Renderer, ALostLogIsSaidOnStderrWithItsReason) {
  const std::string base = hmtest::MakeTempDir("lostlog");
  std::string deep = base + "/deep";
  while (deep.size() < 300) deep += "/folder-of-a-long-root";
  const struct {
    const char* fault;
    std::string root;  // HOLLOWMERE_ROOT ("" for none: the XDG folders)
    std::string said;
  } kCases[] = {
      {"state folder a file", base + "/a", "per-user folder \"" + base + "/a/state\" cannot be made (Not a directory)"},
      {"log not creatable", base + "/b", "Can't create the log file \"" + base + "/b/state/Hollowmere.log\" (Is a directory)"},
      {"full disk", base + "/c", "Can't write the log file \"" + base + "/c/state/Hollowmere.log\" (No space left on device)"},
      {"XDG_STATE_HOME a file", "", "per-user folder \"" + base + "/d/file/hollowmere\" cannot be made (Not a directory)"},
      {"long root", deep, "per-user folder \"" + deep + "/state\" is " + std::to_string(deep.size() + 6) +
                              " characters long; Windows programs take such a folder only within MAX_PATH"},
  };
  hmtest::WriteFile(base + "/a/state", "a file");
  ASSERT_TRUE(Platform::EnsureDir(base + "/b/state/Hollowmere.log"));
  ASSERT_TRUE(Platform::EnsureDir(base + "/c/state"));
  ASSERT_EQ(symlink("/dev/full", (base + "/c/state/Hollowmere.log").c_str()), 0);
  hmtest::WriteFile(base + "/d/file", "a file");
  ASSERT_TRUE(Platform::EnsureDir(deep));
  for (const auto& c : kCases) {
    const std::string dir = hmtest::MakeTempDir("lostlogrun");
    std::vector<std::string> env = {"HOLLOWMERE_ROOT=" + c.root, "DISPLAY="};
    if (c.root.empty())
      env.insert(env.end(), {"HOME=" + base + "/d", "XDG_STATE_HOME=" + base + "/d/file",
                             "XDG_CONFIG_HOME=" + base + "/d/config", "XDG_RUNTIME_DIR=" + base + "/d/run"});
    hmtest::Child r =
        hmtest::SpawnProgram("/bin/sh", {"-c", "\"$0\" /TESTINGMODE=x 2>err", kRenderer}, dir, env);
    EXPECT_EQ(WaitExit(r, 20000), 2) << c.fault;
    const std::string err = FileText(dir + "/err");
    EXPECT_EQ(Count(err, c.said), 1u) << c.fault << ": " << err;
    if (std::string(c.fault) != "full disk" && std::string(c.fault) != "log not creatable") {
      EXPECT_EQ(Count(err, "No folder for the log file; the log is kept in memory only."), 1u) << c.fault << ": " << err;
    }
  }
}

// A program installed deeper than MAX_PATH finds its folder and the files in it.
TEST(Renderer, AnInstallationPathLongerThanMaxPathIsFound) {
  std::string install = hmtest::MakeTempDir("longinstall");
  while (install.size() < 300) install += "/folder-of-a-long-installation-path";
  ASSERT_TRUE(Platform::EnsureDir(install));
  const std::string bin = std::string(kRenderer).substr(0, std::string(kRenderer).rfind('/') + 1);
  const std::string program = install + "/Hollowmere 3D Screensaver.exe";
  for (const char* name : {"Hollowmere 3D Screensaver.exe", "SmallFont.fnt"})
    ASSERT_EQ(link((bin + name).c_str(), (install + "/" + name).c_str()), 0) << name;
  unlink(LogPath().c_str());
  const std::string dir = hmtest::MakeTempDir("longinstallrun");
  hmtest::Child r = hmtest::SpawnProgram(program, {"/TESTINGMODE=1,0,0"}, dir,
                                         {"HOLLOWMERE_ROOT=" + hmtest::Root(), "DISPLAY="});
  EXPECT_EQ(WaitExit(r, 120000), 0);
  EXPECT_TRUE(LogHas("Installation directory: " + install + "/\n")) << FileText(LogPath()).substr(0, 2000);
  EXPECT_TRUE(LogHas("Total video memory used"));
  EXPECT_FALSE(LogHas("FAILED to find any fonts"));

  // The settings module there finds the renderer beside it and starts it.
  const std::string module = install + "/Hollowmere 3D Screensaver.scr";
  ASSERT_EQ(link(HM_SETTINGS, module.c_str()), 0);
  unlink(LogPath().c_str());
  hmtest::Child s = hmtest::SpawnProgram(module, {"/s"}, dir,
                                         {"HOLLOWMERE_ROOT=" + hmtest::Root(), "DISPLAY=", "HOLLOWMERE_DISPLAY=1280x720"});
  EXPECT_TRUE(WaitFor([&] { return LogHas("Installation directory: " + install + "/\n"); }, 60000))
      << "the renderer did not start";
  KillProcessesIn(install);
  s.Kill(SIGKILL);
  s.Wait();
}

// 171798692 s of 25 frames is 2^32 + 4 frames: counted in 32 bits the picture came after four.
TEST(Renderer, ATestingModeBeyondTwoToTheThirtyTwoFramesIsNotCutShort) {
  const std::string dir = hmtest::MakeTempDir("long");
  hmtest::Child r = StartRenderer(dir, {"/TESTINGMODE=1,171798692,1"}, {"DISPLAY="});
  ASSERT_TRUE(WaitFor([] { return LogHas("Total video memory used"); }));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  struct stat st;
  EXPECT_NE(stat((dir + "/Hollowmere01.jpg").c_str(), &st), 0) << "the picture came after a few frames";
  r.Kill(SIGKILL);
  r.Wait();
}

TEST(Renderer, TheQuitEventEndsARunningRenderer) {
  const std::string dir = hmtest::MakeTempDir("quit");
  hmtest::Child r = StartRenderer(dir, {});
  ASSERT_TRUE(WaitFor([] { return LogHas("Total video memory used"); }));
  HANDLE quit = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Orvinde Screensaver event");
  ASSERT_NE(quit, nullptr);
  SetEvent(quit);
  CloseHandle(quit);
  EXPECT_EQ(WaitExit(r), 0);
  EXPECT_TRUE(LogHas("FinalCleanup"));
}

TEST(Renderer, ASecondRendererOfTheSameModeEndsTheFirst) {
  const std::string dir = hmtest::MakeTempDir("second");
  hmtest::Child first = StartRenderer(dir, {});
  ASSERT_TRUE(WaitFor([] { return LogHas("Total video memory used"); }));
  hmtest::Child second = StartRenderer(dir, {"/TESTINGMODE=1,0,0"});
  // It closes itself on the quit event; the newcomer ends it after a second's grace when it is
  // still closing (a loaded machine), which is a kill, not a crash.
  const int firstEnd = WaitExit(first);
  EXPECT_TRUE(firstEnd == 0 || firstEnd == 128 + SIGKILL) << "the first renderer ended with " << firstEnd;
  EXPECT_EQ(WaitExit(second, 120000), 0);
  JpegPicture p;
  EXPECT_TRUE(ReadJpeg(dir + "/Hollowmere01.jpg", &p));
}

TEST(Renderer, TheReloadMessageMakesItReadChangedSettings) {
  const std::string dir = hmtest::MakeTempDir("reload");
  hmtest::Child r = StartRenderer(dir, {});
  ASSERT_TRUE(WaitFor([] { return LogHas("Total video memory used"); }));
  HWND hWnd = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (hWnd = FindWindowA("Direct3D Window", nullptr)) != nullptr; }));

  // By default mouse movement does not end the screensaver; the settings module turns that on.
  StoreSetting("DisableOnMouseActivate", "2: 0");

  ASSERT_TRUE(PostMessageA(hWnd, RegisterWindowMessageA("OrvindeReloadRegInfoMessage"), 0, 0));
  ASSERT_TRUE(PostMessageA(hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10)));
  ASSERT_TRUE(PostMessageA(hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(60, 40)));
  EXPECT_EQ(WaitExit(r), 0);
}

// The settings module confirmed with OK while a renderer runs in testing mode: after its first
// picture the store is changed, then the module saves and sends its reload message.
TEST(Renderer, ARunningRendererAppliesAtTheReloadOnlyWhatReallyChanged) {
  const struct Case {
    const char* tag;
    const char* showPeople;  // stored before OK, null for nothing
    std::vector<std::string> logged;
  } cases[] = {
      // A fresh root: the module's first save writes keys the renderer ran on as defaults.
      {"defaults", nullptr, {"Settings reloaded: nothing changed\n"}},
      {"characters", "2: 0", {"Settings reloaded: ShowPeople 1 -> 0\n", "Hiding the people and animals ("}},
  };
  const std::vector<std::string> env = {"DISPLAY=", "HOLLOWMERE_DISPLAY=1280x720"};
  // The settings of an earlier test of this process would differ from the defaults the module saves.
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Orvinde\\Hollowmere 3D Screensaver");
  for (const Case& c : cases) {
    const std::string dir = hmtest::MakeTempDir(c.tag);
    hmtest::Child r = StartRenderer(dir, {"/TESTINGMODE=3,1,4"}, env);
    struct stat st;
    ASSERT_TRUE(WaitFor([&] { return stat((dir + "/Hollowmere01.jpg").c_str(), &st) == 0; })) << c.tag;
    if (c.showPeople) StoreSetting("ShowPeople", c.showPeople);
    std::vector<std::string> moduleEnv = env;
    moduleEnv.push_back("HOLLOWMERE_ROOT=" + hmtest::Root());
    moduleEnv.push_back("HOLLOWMERE_DIALOG_PRESS=2003:1");
    hmtest::Child module = hmtest::SpawnProgram(HM_SETTINGS, {}, hmtest::MakeTempDir("module"), moduleEnv);
    EXPECT_EQ(WaitExit(module), 0) << c.tag;
    EXPECT_EQ(WaitExit(r), 0) << c.tag;

    const std::string log = LogText();
    for (const std::string& line : c.logged) EXPECT_NE(log.find(line), std::string::npos) << c.tag << ": " << line;
    const size_t hiding = log.find("Hiding the people and animals (");
    if (c.showPeople) {
      ASSERT_NE(hiding, std::string::npos) << c.tag;
      EXPECT_GT(std::atoi(log.c_str() + hiding + std::strlen("Hiding the people and animals (")), 0)
          << "units were hidden";
      // The line names what it hides: the units, not the ducks that swim on.
      const std::string line = log.substr(hiding, log.find('\n', hiding) - hiding);
      for (const char* unit : {"Son", "Daughter", "Dog_sit", "Rabbit_01"})
        EXPECT_NE(line.find(unit), std::string::npos) << line;
      EXPECT_EQ(line.find("Duck"), std::string::npos) << line;
    }
    // Applied in the running scene: no new start, nothing left for one, every picture written.
    for (const char* line : {"Settings that", "Restarting"})
      EXPECT_EQ(log.find(line), std::string::npos) << c.tag << ": " << line;
    EXPECT_EQ(log.find("Build Hash:"), log.rfind("Build Hash:")) << c.tag << ": one start";
    JpegPicture p;
    EXPECT_TRUE(ReadJpeg(dir + "/Hollowmere03.jpg", &p)) << c.tag;
  }
}

// The S key: the screensaver ends and then starts the settings module beside it, with no switch.
// The renderer runs from a folder of its own, so the module there can be a probe.
TEST(Renderer, TheSKeyEndsItAndThenStartsTheSettingsModule) {
  const std::string dir = hmtest::MakeTempDir("settings");
  const std::string renderer = dir + "/Hollowmere 3D Screensaver.exe";
  {
    std::ifstream in(kRenderer, std::ios::binary);
    std::ofstream out(renderer, std::ios::binary);
    out << in.rdbuf();
  }
  ASSERT_EQ(chmod(renderer.c_str(), 0755), 0);
  const std::string marker = dir + "/module-started";
  const std::string module = dir + "/Hollowmere 3D Screensaver.scr";
  hmtest::WriteFile(module, "#!/bin/sh\necho \"args:$*\" > \"" + marker + "\"\n");
  ASSERT_EQ(chmod(module.c_str(), 0755), 0);

  ForgetTheLastLog();
  hmtest::Child r =
      hmtest::SpawnProgram(renderer, {}, dir, {"HOLLOWMERE_DISPLAY=1280x720", "HOLLOWMERE_ROOT=" + hmtest::Root()});
  ASSERT_TRUE(WaitFor([] { return LogHas("Total video memory used"); }));
  HWND hWnd = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (hWnd = FindWindowA("Direct3D Window", nullptr)) != nullptr; }));
  ASSERT_TRUE(PostMessageA(hWnd, WM_KEYDOWN, 'S', 0));
  EXPECT_EQ(WaitExit(r), 0);

  EXPECT_EQ(hmtest::ReadFile(marker), "args:\n");
  std::ifstream in(LogPath());
  std::stringstream log;
  log << in.rdbuf();
  const std::string text = log.str();
  const size_t opening = text.find("Opening settings window: " + dir + "\\Hollowmere 3D Screensaver.scr ... succeeded\n");
  EXPECT_NE(opening, std::string::npos) << text;
  // The window and the scene are gone before the module starts.
  const size_t cleanup = text.find("Deleting resources completed");
  ASSERT_NE(cleanup, std::string::npos);
  EXPECT_LT(cleanup, opening);
}

// The renderer's windows come and go while the tests look at them: an error about a window that
// has just gone fails that one request (its status says so) instead of ending the test program.
Display* OpenTestDisplay(const std::string& name) {
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  return XOpenDisplay(name.c_str());
}

// Xvfb on a display of its own; skipped where it cannot start.
class XvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<hmtest::XServer>(std::vector<std::string>{"1280x720x24"});
    if (!server->Running()) GTEST_SKIP() << "Xvfb could not start here";
    display = server->Display();
    if (!(dpy = OpenTestDisplay(display))) GTEST_SKIP() << "Xvfb could not be reached on " << display;
  }
  void TearDown() override {
    // The renderer's own account is what tells why a state did not come.
    if (HasFailure()) std::printf("---- The renderer's log ----\n%s\n----\n", LogText().c_str());
    if (dpy) XCloseDisplay(dpy);
    server.reset();
  }
  bool CentreShowsTheScene() {
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), 640, 360, 1, 1, AllPlanes, ZPixmap);
    if (!img) return false;
    const unsigned long px = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    lastPixel = px;
    const unsigned char rgb[3] = {static_cast<unsigned char>(px >> 16), static_cast<unsigned char>(px >> 8),
                                  static_cast<unsigned char>(px)};
    return ShowsTheScene(rgb);
  }
  std::string display;
  std::unique_ptr<hmtest::XServer> server;
  Display* dpy = nullptr;
  unsigned long lastPixel = 0;
};

bool HasMappedRendererWindow(Display* dpy) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return false;
  bool found = false;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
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

// The renderer's window on an X screen, 0 when none is mapped there.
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

// An X server whose screen can change its size (Xorg's dummy driver; Xvfb keeps the size it
// started with), started with -displayfd; Running() is false where it cannot start (no Xorg,
// not root: a server of another configuration needs it).
class ResizableXServer {
 public:
  explicit ResizableXServer(const std::string& dir) {
    if (access("/usr/lib/xorg/modules/drivers/dummy_drv.so", R_OK) != 0 || getuid() != 0) return;
    const char* xorg = access("/usr/lib/xorg/Xorg", X_OK) == 0 ? "/usr/lib/xorg/Xorg" : "/usr/bin/Xorg";
    if (access(xorg, X_OK) != 0) return;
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
      const std::string fd = std::to_string(fds[1]);
      const std::string log = dir + "/xorg.log";
      if (!std::freopen("/dev/null", "w", stderr)) _exit(126);
      execl(xorg, xorg, "-config", config.c_str(), "-br", "-noreset", "-nolisten", "tcp", "-logfile", log.c_str(),
            "-displayfd", fd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      return;
    }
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
    m_display = ":" + number;
  }
  ~ResizableXServer() { Stop(); }
  bool Running() const { return !m_display.empty(); }
  const std::string& Display() const { return m_display; }
  // xrandr -s WxH on it; true when it succeeded.
  bool SetSize(const std::string& size) {
    return system(("DISPLAY=" + m_display + " xrandr -s " + size + " >/dev/null 2>&1").c_str()) == 0;
  }

 private:
  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300 && waitpid(m_pid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    m_display.clear();
  }
  pid_t m_pid = -1;
  std::string m_display;
};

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

}  // namespace

// ---- wallpaper mode ----

namespace {

// The first viewable window below the root that matches, 0 if none.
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

bool HasName(Display* dpy, Window w, const std::string& name) {
  char* got = nullptr;
  if (!XFetchName(dpy, w, &got) || !got) return false;
  const bool same = name == got;
  XFree(got);
  return same;
}

double CpuSeconds(pid_t pid) {
  std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(st, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void ClickAt(Display* dpy, Window w, int x, int y, unsigned button) {
  int rx = 0, ry = 0;
  Window unused;
  XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), x, y, &rx, &ry, &unused);
  XTestFakeMotionEvent(dpy, -1, rx, ry, CurrentTime);
  XTestFakeButtonEvent(dpy, button, True, CurrentTime);
  XTestFakeButtonEvent(dpy, button, False, CurrentTime);
  XFlush(dpy);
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

const char* const kTrayer = "/usr/bin/trayer";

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

// Neither ended nor a zombie (the child is not reaped here).
bool StillRunning(pid_t pid) {
  std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(st, line);
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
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

}  // namespace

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

namespace {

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

// The descriptors pid keeps over a second: the fewest of ten looks, so that one open for a moment
// (a usage event's socket, a file being read) does not count.
std::vector<std::string> KeptDescriptorsOf(pid_t pid) {
  std::vector<std::string> fewest = DescriptorsOf(pid);
  for (int look = 1; look < 10; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::string> now = DescriptorsOf(pid);
    if (now.size() < fewest.size()) fewest = std::move(now);
  }
  return fewest;
}

std::string Lines(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += "  " + s + "\n";
  return out;
}

}  // namespace

// The settings confirmed again and again with a setting only a start applies: each new wallpaper
// holds as many descriptors as the one before, and one of its log (each start inherited every
// descriptor of the renderer that started it, its log among them).
TEST_F(XvfbTest, TheWallpaperStartedAnewHoldsNoDescriptorsOfTheOneBefore) {
  const char* const wm = "/usr/bin/openbox";
  if (access(wm, X_OK) != 0) GTEST_SKIP() << "no window manager (openbox) here";
  hmtest::Child manager = hmtest::SpawnProgram(wm, {}, "", {"DISPLAY=" + display});
  ASSERT_TRUE(WaitForWindowManager(dpy)) << "the window manager runs";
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
    const std::vector<std::string> held = KeptDescriptorsOf(running);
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

namespace {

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

}  // namespace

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
  // A tenth of a processor at most: the least of three 2 s spans, so that a moment of a loaded
  // machine (one span measured 0.30 s over 3 s, where others measure 0.14-0.17) does not count.
  double used = 1e9;
  for (int span = 0; span < 3; ++span) {
    const double before = CpuSeconds(r.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    used = std::min(used, CpuSeconds(r.Pid()) - before);
  }
  EXPECT_LT(used, 0.2) << "processor seconds used over the least of three 2 s spans while stopped";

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

namespace {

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

}  // namespace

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
// icons, says so once in the log and in a balloon, and comes back when that desktop is gone.
TEST_F(XvfbTest, AnotherProgramsDesktopWindowStopsTheWallpaperWithANoticeUntilItIsGone) {
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before ? "the other desktop first" : "the wallpaper first");
    StandInTray tray(display);
    const std::string dir = hmtest::MakeTempDir("wallpapercovered");
    Window other = before ? MapForeignDesktop(dpy) : 0;
    hmtest::Child r = StartRenderer(dir, {"/w"}, {"DISPLAY=" + display});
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
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(tray.Balloons().size(), 1u) << "said once";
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

namespace {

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

}  // namespace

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

// Only the testing mode runs without a display: the screensaver, the wallpaper and every unknown
// or mistyped switch (which start the screensaver) end at once with the reason in the log and on
// stderr and a failure code, where they ran invisibly for ever.
TEST(Renderer, WithoutADisplayOnlyTheTestingModeRuns) {
  const struct {
    const char* sw;
    const char* display;
    const char* platformReason;
  } kCases[] = {{nullptr, "", "$DISPLAY is not set"},
                {nullptr, ":97531", "X11: cannot open display \":97531\""},
                {"/w", "", "$DISPLAY is not set"},
                {"/x", "", "$DISPLAY is not set"},
                {"--help", ":97531", "X11: cannot open display \":97531\""},
                {"/testingmode=1,0,0", "", "$DISPLAY is not set"}};
  for (const auto& c : kCases) {
    const std::string what = std::string(c.sw ? c.sw : "no switch") + " with DISPLAY=" + c.display;
    unlink(LogPath().c_str());
    const std::string dir = hmtest::MakeTempDir("nodisplay");
    std::vector<std::string> args;
    if (c.sw) args.push_back(c.sw);
    hmtest::Child r = StartRendererKeepingStderr(dir, args, {std::string("DISPLAY=") + c.display, "HOLLOWMERE_DISPLAY="});
    EXPECT_EQ(WaitExit(r, 60000), 1) << what;
    const std::string err = FileText(dir + "/err");
    EXPECT_NE(err.find("Error: no display to show"), std::string::npos) << what << ": " << err;
    EXPECT_NE(err.find(c.platformReason), std::string::npos) << what << ": " << err;
    EXPECT_TRUE(LogHas("Error: no display to show")) << what;
    EXPECT_TRUE(LogHas(c.platformReason)) << what;
  }
  const std::string dir = hmtest::MakeTempDir("nodisplaytesting");
  hmtest::Child r = StartRenderer(dir, {"/TESTINGMODE=1,0,0"}, {"DISPLAY=", "HOLLOWMERE_DISPLAY="});
  EXPECT_EQ(WaitExit(r, 120000), 0);
  JpegPicture p;
  EXPECT_TRUE(ReadJpeg(dir + "/Hollowmere01.jpg", &p)) << "the testing mode runs headless";
}

// A start that cannot run ends nothing that runs: without a display the newcomer says why and
// ends, while the running screensaver goes on, its log its own, until its quit event.
TEST(Renderer, AStartWithoutADisplayEndsNothingThatRuns) {
  const std::string dir = hmtest::MakeTempDir("keeprunning");
  hmtest::Child first = StartRenderer(dir, {});
  ASSERT_TRUE(WaitFor([] { return LogHas("Total video memory used"); }));
  const std::string other = hmtest::MakeTempDir("keeprunningnodisplay");
  hmtest::Child second =
      hmtest::SpawnProgram("/bin/sh", {"-c", "exec \"$0\" 2>err", kRenderer}, other,
                           {"DISPLAY=", "HOLLOWMERE_DISPLAY=", "HOLLOWMERE_ROOT=" + hmtest::Root()});
  EXPECT_EQ(WaitExit(second, 60000), 1);
  EXPECT_NE(FileText(other + "/err").find("Error: no display to show"), std::string::npos) << FileText(other + "/err");
  // The newcomer of old asked it to quit and killed it after a second's grace.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(StillRunning(first.Pid()));
  EXPECT_TRUE(LogHas("Total video memory used"));
  EXPECT_FALSE(LogHas("Error: no display to show"));
  HANDLE quit = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Orvinde Screensaver event");
  ASSERT_NE(quit, nullptr);
  SetEvent(quit);
  CloseHandle(quit);
  EXPECT_EQ(WaitExit(first), 0);
}

// A loading step that never returns (the sound device's opening blocks) cannot take the end
// request: within its bound the process ends without the clean-up and says so.
TEST(Renderer, AnEndRequestDuringALoadingStepThatBlocksEndsTheRunWithinItsBound) {
  unlink(LogPath().c_str());
  const std::string dir = hmtest::MakeTempDir("blocked");
  hmtest::Child r = StartRendererKeepingStderr(dir, {}, {"DISPLAY=", "HOLLOWMERE_DSOUND_HANG=1"});
  ASSERT_TRUE(WaitFor([] { return LogHas("Init sounds\n"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(r.Pid(), SIGTERM);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitExit(r, 20000), 1) << "it ended within its bound";
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(15));
  EXPECT_TRUE(LogHas("Ending on a request to close"));
  EXPECT_TRUE(LogHas("Ending without the clean-up: the run did not end within 5 seconds of the request"));
  EXPECT_NE(FileText(dir + "/err").find("Ending without the clean-up"), std::string::npos);
  EXPECT_FALSE(LogHas("FinalCleanup"));
}

// The same step with the screensaver on a display: a key or a click waits unread for the blocked
// main thread, so the user could not leave the full-screen window; once it has waited a while it
// ends the run as the end request does, within the bound.
TEST(Renderer, AKeyOrAClickDuringALoadingStepThatBlocksEndsTheScreensaverWithinItsBound) {
  const struct {
    bool key;
    const char* line;
  } kCases[] = {{true, "Ending on a key press that the run did not take within 3 seconds"},
                {false, "Ending on a mouse click that the run did not take within 3 seconds"}};
  for (const auto& c : kCases) {
    hmtest::XServer x({"1280x720x24"});
    if (!x.Running()) GTEST_SKIP() << "Xvfb could not start here";
    Display* dpy = OpenTestDisplay(x.Display());
    ASSERT_NE(dpy, nullptr);
    unlink(LogPath().c_str());
    const std::string dir = hmtest::MakeTempDir("blockedpress");
    hmtest::Child r = StartRenderer(dir, {}, {"DISPLAY=" + x.Display(), "HOLLOWMERE_DSOUND_HANG=1"});
    ASSERT_TRUE(WaitFor([] { return LogHas("Init sounds\n"); })) << c.line;
    ASSERT_TRUE(WaitFor([&] { return HasMappedRendererWindow(dpy); }, 30000)) << c.line;
    XTestFakeMotionEvent(dpy, 0, 640, 360, CurrentTime);
    if (c.key) {
      const KeyCode q = XKeysymToKeycode(dpy, XStringToKeysym("q"));
      XTestFakeKeyEvent(dpy, q, True, CurrentTime);
      XTestFakeKeyEvent(dpy, q, False, CurrentTime);
    } else {
      XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
      XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    }
    XFlush(dpy);
    const auto pressed = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitExit(r, 30000), 1) << c.line;
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(15)) << c.line;
    EXPECT_TRUE(LogHas(c.line));
    EXPECT_TRUE(LogHas("Ending without the clean-up: the run did not end within 5 seconds of the request")) << c.line;
    XCloseDisplay(dpy);
  }
}

namespace {



// Waits until the run is at the moment named: loading (the window is up, the scene is not) or
// the scene (its first frame was drawn).
bool ReachMoment(const std::string& moment) {
  if (moment == "loading")
    return WaitFor([] { return LogHas("Monitor 0 found"); }) && !LogHas("Total video memory used");
  return WaitFor([] { return LogHas("Total video memory used"); });
}

}  // namespace

// A desktop ends its programs with SIGTERM at logout, a terminal with Ctrl+C: the run ends as
// the quit event ends it, with the whole clean-up; during the loading, once the scene is loaded.
TEST(Renderer, SigtermAndSigintEndTheRunWithItsCleanUp) {
  const struct {
    int signal;
    const char* moment;
    const char* line;
  } kCases[] = {{SIGTERM, "scene", "Ending on a request to close"},
                {SIGINT, "scene", "Ending on an interrupt (Ctrl+C)"},
                {SIGTERM, "loading", "Ending on a request to close"},
                {SIGINT, "loading", "Ending on an interrupt (Ctrl+C)"}};
  for (const auto& c : kCases) {
    unlink(LogPath().c_str());  // the moments are read from this run's log
    const std::string dir = hmtest::MakeTempDir("signal");
    hmtest::Child r = StartRenderer(dir, {}, {"DISPLAY="});
    ASSERT_TRUE(ReachMoment(c.moment)) << c.moment;
    kill(r.Pid(), c.signal);
    EXPECT_EQ(WaitExit(r, 120000), 0) << c.line << " at " << c.moment;
    EXPECT_TRUE(LogHas(c.line)) << c.moment;
    EXPECT_TRUE(LogHas("FinalCleanup")) << c.line << " at " << c.moment;
  }
}

// The "no crash dump" checks mean something only if a crash does leave one where they look. The
// crash is said on stderr and is the log's last line, where the log once ended mid-start.
TEST(Renderer, ACrashWritesTheDumpTheChecksLookFor) {
  unlink(LogPath().c_str());
  ForgetTheCrashes();
  const std::string dir = hmtest::MakeTempDir("crash");
  hmtest::Child r = StartRendererKeepingStderr(dir, {"/TESTINGMODE=1,0,0"}, {"DISPLAY="});
  ASSERT_TRUE(WaitFor([] { return LogHas("Monitor 0 found"); }));
  kill(r.Pid(), SIGSEGV);
  EXPECT_NE(WaitExit(r, 60000), 0);
  EXPECT_TRUE(MiniDumpWritten());
  const std::string kSaid = "Error: the program crashed (exception 0xC0000005)\n";
  EXPECT_NE(FileText(dir + "/err").find(kSaid), std::string::npos) << FileText(dir + "/err");
  const std::string log = FileText(LogPath());
  EXPECT_TRUE(log.size() >= kSaid.size() && log.compare(log.size() - kSaid.size(), kSaid.size(), kSaid) == 0) << log;
  KillProcessesIn(dir);
  ForgetTheCrashes();
}

// The testing mode runs unattended (a script, CI under a virtual display): a crash is said on
// stderr and in the log, and no report dialog is left waiting, nor any process of it.
TEST(Renderer, ATestingModeCrashWithADisplayShowsNoDialogAndLeavesNoProcess) {
  hmtest::XServer x({"1280x720x24"});
  if (!x.Running()) GTEST_SKIP() << "Xvfb could not start here";
  ForgetTheCrashes();
  const std::string dir = hmtest::MakeTempDir("crashshown");
  hmtest::Child r = StartRendererKeepingStderr(dir, {"/TESTINGMODE=1,0,0"}, {"DISPLAY=" + x.Display()});
  ASSERT_TRUE(WaitFor([] { return LogHas("Monitor 0 found"); }));
  kill(r.Pid(), SIGSEGV);
  const int code = WaitExit(r, 60000);
  EXPECT_TRUE(code != 0 && code != -1) << code;
  EXPECT_NE(FileText(dir + "/err").find("Error: the program crashed (exception 0xC0000005)\n"), std::string::npos)
      << FileText(dir + "/err");
  EXPECT_TRUE(LogHas("Error: the program crashed (exception 0xC0000005)\n"));
  EXPECT_TRUE(MiniDumpWritten());
  // A report's process is started by the crashed one before it ends, in its folder.
  EXPECT_TRUE(ProcessesIn(dir).empty()) << "a process of the crash is left";
  KillProcessesIn(dir);
  ForgetTheCrashes();
}

// The X server ends under the renderer, as at every logout: whichever thread meets the lost
// connection first (the window's event thread, the tray's, the drawing thread), the run ends in
// order with its clean-up and an ordinary exit code, and no crash dump.
TEST(Renderer, TheLossOfTheXDisplayEndsTheRunInOrder) {
  const struct {
    bool wallpaper;
    const char* moment;  // "loading", "scene" or "tray menu"
  } kCases[] = {{false, "loading"}, {false, "scene"}, {true, "loading"}, {true, "scene"}, {true, "tray menu"}};
  const bool trayHost = access(kTrayer, X_OK) == 0;
  for (const auto& c : kCases) {
    const std::string what = std::string(c.wallpaper ? "/w" : "window") + " at " + c.moment;
    if (std::string(c.moment) == "tray menu" && !trayHost) continue;
    hmtest::XServer x({"1280x720x24"});
    if (!x.Running()) GTEST_SKIP() << "Xvfb could not start here";
    hmtest::Child host;
    if (std::string(c.moment) == "tray menu")
      host = hmtest::SpawnProgram(kTrayer, {"--edge", "top", "--width", "80", "--widthtype", "pixel"}, "",
                                  {"DISPLAY=" + x.Display()});
    unlink(LogPath().c_str());
    ForgetTheCrashes();
    const std::string dir = hmtest::MakeTempDir("xlost");
    std::vector<std::string> args;
    if (c.wallpaper) args.push_back("/w");
    hmtest::Child r = StartRenderer(dir, args, {"DISPLAY=" + x.Display()});
    if (std::string(c.moment) == "tray menu") {
      ASSERT_TRUE(ReachMoment("scene"));
      Display* dpy = OpenTestDisplay(x.Display());
      ASSERT_NE(dpy, nullptr);
      Window icon = 0, menu = 0;
      ASSERT_TRUE(WaitFor([&] {
        return (icon = FindWindowWhere(dpy, [&](Window w) { return HasName(dpy, w, "Hollowmere 3D Animated Wallpaper"); }));
      }, 30000)) << "the tray icon";
      ASSERT_TRUE(WaitFor([&] {
        ClickAt(dpy, icon, 5, 5, 3);
        return WaitFor([&] { return (menu = FindWindowWhere(dpy, [&](Window w) { return HasName(dpy, w, "menu"); })); },
                       3000);
      }, 30000)) << "the tray menu";
      XCloseDisplay(dpy);
    } else {
      ASSERT_TRUE(ReachMoment(c.moment)) << what;
    }
    x.Kill();
    EXPECT_EQ(WaitExit(r, 120000), 0) << what << "\n" << FileText(LogPath());
    EXPECT_TRUE(LogHas("Warning: the X display connection was lost")) << what;
    EXPECT_TRUE(LogHas("Ending on the end of the session")) << what;
    EXPECT_TRUE(LogHas("FinalCleanup")) << what;
    EXPECT_FALSE(MiniDumpWritten()) << what;
    if (host.Pid() > 0) {
      host.Kill(SIGKILL);
      host.Wait();
    }
  }
}

// The server ends while the first connection is being opened: the same orderly end as a loss
// later, not Xlib's exit from inside the opening.
TEST(Renderer, ADisplayLostWhileTheConnectionOpensEndsTheRunInOrder) {
  hmtest::XServerEndingAfterTheSetup server;
  ASSERT_FALSE(server.Display().empty());
  unlink(LogPath().c_str());
  const std::string dir = hmtest::MakeTempDir("lostatopen");
  hmtest::Child r = StartRendererKeepingStderr(dir, {}, {"DISPLAY=" + server.Display(), "HOLLOWMERE_DISPLAY="});
  EXPECT_EQ(WaitExit(r, 120000), 0) << FileText(dir + "/err");
  EXPECT_GE(server.Connections(), 1);
  EXPECT_TRUE(LogHas("Warning: the X display connection was lost"));
  EXPECT_TRUE(LogHas("Ending on the end of the session"));
  EXPECT_TRUE(LogHas("FinalCleanup"));
  EXPECT_EQ(FileText(dir + "/err").find("X connection to"), std::string::npos) << FileText(dir + "/err");
}

// Store faults reach the log that a desktop user and the crash report see, also those met before
// the log was open: a corrupt store names the copy kept aside, a full disk its reason.
TEST(Renderer, StoreFaultsAreInTheLog) {
  const std::string config = hmtest::Root() + "/config";
  mkdir(config.c_str(), 0700);
  for (const char* fault : {"corrupt", "full"}) {
    if (std::string(fault) == "corrupt") {
      hmtest::WriteFile(config + "/registry.dat", "HOLLOWMERE-REGISTRY 1\nnot a record\n");
    } else {
      unlink((config + "/registry.dat.tmp").c_str());
      ASSERT_EQ(symlink("/dev/full", (config + "/registry.dat.tmp").c_str()), 0);
    }
    const std::string dir = hmtest::MakeTempDir("store");
    hmtest::Child r = StartRenderer(dir, {"/TESTINGMODE=0,0,0"}, {"DISPLAY="});
    EXPECT_EQ(WaitExit(r, 120000), 0) << fault;
    const std::string log = FileText(LogPath());
    if (std::string(fault) == "corrupt") {
      EXPECT_NE(log.find("Warning: registry store"), std::string::npos) << log;
      EXPECT_NE(log.find("registry.corrupt-"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("Warning: cannot write registry store"), std::string::npos) << log;
      EXPECT_NE(log.find(std::strerror(ENOSPC)), std::string::npos) << log;
      unlink((config + "/registry.dat.tmp").c_str());
    }
  }
}

namespace {

// A small tmpfs over root/runtime, as a desktop's $XDG_RUNTIME_DIR can be: "full" is filled to
// the last block, "unwritable" mounted read-only. The mount lives in a mount namespace of this
// process's own (a user namespace too where that is needed and allowed); false when neither can
// be made here.
bool MountRuntimeFolder(const std::string& root, const std::string& kind) {
  const std::string objects = root + "/runtime";
  mkdir(objects.c_str(), 0700);
  if (unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    hmtest::WriteFile("/proc/self/setgroups", "deny");
    hmtest::WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    hmtest::WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
  }
  const unsigned long flags = kind == "unwritable" ? MS_RDONLY : 0;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("hollowmere-runtime", objects.c_str(), "tmpfs", flags, "size=64k,mode=0700") != 0)
    return false;
  if (kind != "full") return true;
  FILE* fill = std::fopen((objects + "/fill").c_str(), "w");
  if (!fill) return false;
  const std::string block(4096, 'x');
  while (std::fwrite(block.data(), 1, block.size(), fill) == block.size() && std::fflush(fill) == 0) {
  }
  std::fclose(fill);
  return true;
}

// A program (args[4], its arguments after the display args[5]) with such a runtime folder
// (args[3]), the test's root, its stderr in a file; 77 when no folder can be mounted. Without a
// display a virtual one stands in.
HM_CHILD(program_with_runtime_folder) {
  if (args.size() < 6 || !MountRuntimeFolder(args[0], args[3])) return 77;
  setenv("HOLLOWMERE_ROOT", args[0].c_str(), 1);
  setenv("DISPLAY", args[5].c_str(), 1);
  if (args[5].empty()) setenv("HOLLOWMERE_DISPLAY", "1280x720", 1);
  signal(SIGPIPE, SIG_DFL);
  if (!freopen(args[2].c_str(), "w", stderr)) return 78;
  if (chdir(args[1].c_str()) != 0) return 78;
  std::vector<char*> argv = {const_cast<char*>(args[4].c_str())};
  for (size_t i = 6; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  return 79;
}

}  // namespace

// A full runtime folder refuses the named objects with a reason, said on stderr and in the log,
// instead of a SIGBUS at the first touch of a mapped page it cannot back; the run goes on.
TEST(Renderer, AFullRuntimeFolderRefusesTheNamedObjectsWithAReason) {
  ForgetTheCrashes();
  const std::string dir = hmtest::MakeTempDir("fullfolder");
  const int code = hmtest::RunChild("program_with_runtime_folder",
                                    {hmtest::Root(), dir, dir + "/err", "full", kRenderer, "", "/TESTINGMODE=1,0,0"});
  if (code == 77) GTEST_SKIP() << "no mount namespace for a tmpfs here";
  EXPECT_EQ(code, 0);
  const std::string err = FileText(dir + "/err");
  EXPECT_NE(err.find("Warning: cannot make the named object \"Orvinde Screensaver mutex\""), std::string::npos) << err;
  EXPECT_NE(err.find(std::strerror(ENOSPC)), std::string::npos) << err;
  EXPECT_TRUE(LogHas("Warning: cannot make the named object \"Orvinde Screensaver mutex\"")) << FileText(LogPath());
  EXPECT_TRUE(LogHas("Warning: the GL program cache is off")) << "the driver maps its index there";
  EXPECT_FALSE(MiniDumpWritten());
  JpegPicture p;
  EXPECT_TRUE(ReadJpeg(dir + "/Hollowmere01.jpg", &p));
}

// Where the runtime folder holds no named objects (no quit event could be made), a signal still
// ends the screensaver, the wallpaper and the module's "/s" in order, and the wallpaper leaves no
// record of a desktop to give back.
TEST(Renderer, SignalsEndTheRunInOrderWhereTheRuntimeFolderHoldsNoNamedObjects) {
  const struct {
    const char* program;  // "screensaver", "wallpaper" or "module"
    const char* folder;   // "full" or "unwritable"
    int signal;
    const char* line;
  } kCases[] = {{"screensaver", "full", SIGTERM, "Ending on a request to close"},
                {"screensaver", "unwritable", SIGHUP, "Ending on a request to close"},
                {"wallpaper", "full", SIGINT, "Ending on an interrupt (Ctrl+C)"},
                {"wallpaper", "unwritable", SIGTERM, "Ending on a request to close"},
                {"module", "full", SIGHUP, "Ending on a request to close"},
                {"module", "unwritable", SIGINT, "Ending on an interrupt (Ctrl+C)"}};
  for (const auto& c : kCases) {
    const std::string what = std::string(c.program) + " in a " + c.folder + " folder, signal " + std::to_string(c.signal);
    std::unique_ptr<hmtest::XServer> x;
    const bool wallpaper = std::string(c.program) == "wallpaper";
    if (wallpaper) {
      x = std::make_unique<hmtest::XServer>(std::vector<std::string>{"1280x720x24"});
      if (!x->Running()) GTEST_SKIP() << "Xvfb could not start here";
    }
    unlink(LogPath().c_str());
    const std::string dir = hmtest::MakeTempDir("noobjects");
    std::vector<std::string> args = {hmtest::Root(), dir, dir + "/err", c.folder};
    if (std::string(c.program) == "module") {
      args.insert(args.end(), {HM_SETTINGS, "", "/s"});
    } else {
      args.insert(args.end(), {kRenderer, wallpaper ? x->Display() : ""});
      if (wallpaper) args.push_back("/w");
    }
    hmtest::Child p = hmtest::SpawnChild("program_with_runtime_folder", args);
    const pid_t pid = p.Pid();
    WaitFor([&] { return LogHas("Total video memory used") || HasEnded(pid); });
    if (!LogHas("Total video memory used")) {
      const int code = WaitExit(p, 10000);
      if (code == 77) GTEST_SKIP() << "no mount namespace for a tmpfs here";
      FAIL() << what << ": no first frame (exit " << code << ")\n" << FileText(dir + "/err");
    }
    EXPECT_TRUE(LogHas(std::string("Warning: cannot make the named object \"Orvinde ") +
                       (wallpaper ? "Animated Wallpaper event\"" : "Screensaver event\"")))
        << what << "\n" << FileText(LogPath());
    kill(p.Pid(), c.signal);
    EXPECT_EQ(WaitExit(p, 30000), 0) << what << "\n" << FileText(LogPath());
    EXPECT_TRUE(LogHas(c.line)) << what;
    EXPECT_TRUE(LogHas("FinalCleanup")) << what;
    EXPECT_FALSE(LogHas("Ending without the clean-up")) << what;
    HKEY saved = nullptr;
    EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Orvinde\\Saved Desktop", 0, KEY_QUERY_VALUE, &saved),
              ERROR_SUCCESS)
        << what << ": the desktop was not given back";
    if (saved) RegCloseKey(saved);
    KillProcessesIn(dir);
  }
}

// The renderer's stderr a pipe nobody reads any more, as after the terminal or the desktop's
// log reader went: SIGPIPE at its default (this test process ignores it, and exec keeps that).
HM_CHILD(renderer_with_closed_stderr) {
  int p[2];
  if (pipe(p) != 0) return 78;
  close(p[0]);
  dup2(p[1], 2);
  close(p[1]);
  signal(SIGPIPE, SIG_DFL);
  setenv("HOLLOWMERE_ROOT", args[1].c_str(), 1);  // the test's, not this re-run's own
  setenv("DISPLAY", ":97531", 1);  // no server: said on stderr at once
  if (chdir(args[0].c_str()) != 0) return 78;
  execl(kRenderer, kRenderer, "/TESTINGMODE=1,0,0", static_cast<char*>(nullptr));
  return 79;
}

// A write to the closed stderr fails (EPIPE) instead of ending the run: it still writes its picture.
TEST(Renderer, AClosedStderrPipeDoesNotEndTheRun) {
  const std::string dir = hmtest::MakeTempDir("closedpipe");
  EXPECT_EQ(hmtest::RunChild("renderer_with_closed_stderr", {dir, hmtest::Root()}), 0);
  JpegPicture p;
  EXPECT_TRUE(ReadJpeg(dir + "/Hollowmere01.jpg", &p)) << "the run went on";
}

// Without a stored installation directory the renderer's own folder is it: started from another
// folder, it still finds the debug overlay's font beside it.
TEST(Renderer, WithoutAStoredInstallationDirectoryItsOwnFolderIsUsed) {
  const std::string dir = hmtest::MakeTempDir("elsewhere");
  hmtest::Child r = StartRenderer(dir, {"/TESTINGMODE=1,0,0"}, {"DISPLAY="});
  EXPECT_EQ(WaitExit(r, 120000), 0);
  std::string folder = kRenderer;
  folder = folder.substr(0, folder.rfind('/') + 1);
  EXPECT_TRUE(LogHas("Installation directory: " + folder + "\n")) << FileText(LogPath());
  EXPECT_FALSE(LogHas("CDebugInfo: FAILED to find any fonts"));
}

// A screensaver host's window, as a host makes it: a black window of its own on the screen.
Window MakeHostWindow(Display* dpy, int x, int y, int width, int height) {
  const Window host = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, width, height, 0, 0, 0);
  XMapWindow(dpy, host);
  XSync(dpy, False);
  return host;
}

// The scene drawn into the window: hardly any black (the host's and the child's background) and
// many colours, as a picture has.
bool WindowShowsAPicture(Display* dpy, Window w, int width, int height, int left = 0, int top = 0) {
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
  const size_t colours = std::unique(pixels.begin(), pixels.end()) - pixels.begin();
  return black < pixels.size() / 10 && colours > 50;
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

namespace {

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
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvinde\\Hollowmere 3D Screensaver", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD multi = c.multiMonitor[0] == '1' ? 1 : 0;
    RegSetValueExA(key, "EnableMultiMonitorMode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&multi), sizeof multi);
    ForgetTheLastLog();
    const std::string dir = hmtest::MakeTempDir("twomonitors");
    hmtest::Child r = StartRenderer(dir, {}, {"DISPLAY=" + server.Display()});
    ASSERT_TRUE(WaitFor([] { return LogHas("Total video memory used"); })) << label;
    EXPECT_TRUE(LogHas("Monitor 1 found. l: 640 r: 1280 t: 0 b: 480")) << label;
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
    EXPECT_TRUE(LogHas("Monitor 0 now. l: 0 r: 640 t: 0 b: 480 (selected)")) << label;

    hmtest::SetRandrMonitor(dpy, "Right", 640, 640, 480, false);
    EXPECT_TRUE(WaitFor([] { return LogHas("Monitor 1 now. l: 640 r: 1280 t: 0 b: 480\n"); }, 60000)) << label;
    secondAsAtTheStart(" after the monitor came again");
    EXPECT_FALSE(LogHas("Multi-monitor mode is off")) << label;

    EXPECT_TRUE(EndThroughTheQuitEvent(r)) << label;
    RegDeleteValueA(key, "EnableMultiMonitorMode");
    RegCloseKey(key);
    XCloseDisplay(dpy);
  }
}

}  // namespace
