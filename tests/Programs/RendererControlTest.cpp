// A running renderer told what to do by the other programs: the quit event, a second renderer,
// the settings module's reload message, and the S key that hands over to the settings module.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "Windows/Windows.h"
#include "RendererTestSupport.h"

namespace renderertest {
namespace {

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
  Picture p;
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
    Picture p;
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

}  // namespace
}  // namespace renderertest
