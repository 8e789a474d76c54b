// The renderer started as a program: the testing mode's pictures and log header, the stored modes
// and settings a start takes, the frame-rate line, refused switches, a run short of a device or of
// memory, a log that cannot be kept, and the installation folder it finds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/TestSupport.h"
#include "Windows/RuntimeRoot.h"
#include "Windows/Windows.h"
#include "RendererTestSupport.h"

namespace renderertest {
namespace {

std::vector<Picture> RunTestingMode(const std::string& tag, const std::vector<std::string>& env = {}) {
  const std::string dir = hmtest::MakeTempDir(tag);
  hmtest::Child r = StartRenderer(dir, {"/TESTINGMODE=3,1,1"}, env);
  EXPECT_EQ(WaitExit(r, 120000), 0);
  std::vector<Picture> pics;
  for (const char* name : {"Hollowmere01.jpg", "Hollowmere02.jpg", "Hollowmere03.jpg"}) {
    Picture p;
    EXPECT_TRUE(ReadJpeg(dir + "/" + name, &p)) << name;
    pics.push_back(p);
  }
  Picture extra;
  EXPECT_FALSE(ReadJpeg(dir + "/Hollowmere04.jpg", &extra)) << "only three pictures";
  return pics;
}

bool Near(const unsigned char* px, int r, int g, int b, int tolerance) {
  return std::abs(px[0] - r) <= tolerance && std::abs(px[1] - g) <= tolerance && std::abs(px[2] - b) <= tolerance;
}

double MeanBrightness(const Picture& p) {
  double sum = 0;
  for (unsigned char c : p.rgb) sum += c;
  return p.rgb.empty() ? 0.0 : sum / double(p.rgb.size());
}

TEST(Renderer, TestingModeWritesNumberedPicturesAndTheLogHeader) {
  const std::vector<Picture> pics = RunTestingMode("testing");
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
  const std::vector<Picture> a = RunTestingMode("first");
  const std::vector<Picture> b = RunTestingMode("second");
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(a[i].rgb == b[i].rgb) << "picture " << i + 1;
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
  const std::vector<Picture> before = RunTestingMode("before", env);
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

  const std::vector<Picture> after = RunTestingMode("after", env);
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
  const std::vector<Picture> pics = RunTestingMode("mode", {"DISPLAY=", "HOLLOWMERE_DISPLAY=1280x720"});
  ASSERT_EQ(pics.size(), 3u);
  const Picture& p = pics[2];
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
  const std::vector<Picture> normal = RunTestingMode("normal");
  const std::vector<Picture> lost = RunTestingMode("lost", {"HOLLOWMERE_LOSE_DEVICE=10,40"});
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
  const std::vector<Picture> plain = RunTestingMode("nofps");
  SetMachineString("Software\\Orvinde", "EnableShowFPS", "1");
  SetMachineString("Software\\Orvinde\\Hollowmere 3D Screensaver", "ShowFPS", "2: 1");
  const std::vector<Picture> shown = RunTestingMode("fps");
  ASSERT_EQ(plain.size(), shown.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    const Picture& a = plain[i];
    const Picture& b = shown[i];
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

}  // namespace
}  // namespace renderertest
