// Start-up, the per-pass event checks, the crash relaunch and the run's end of the screensaver
// application.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "D3DApplication/CScreensaverApp.h"
#include "D3DApplication/RunApplication.h"
#include "Sound/CMusicPlayer.h"
#include "Telemetry/MiniDump.h"
#include "Telemetry/Telemetry.h"
#include "TestApplication.h"
#include "Utils/CLogFile.h"
#include "Utils/SystemHelpers.h"
#include "Windows/RuntimeRoot.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

namespace {

const char* const kProductKey = "Software\\Orvinde\\Simple 3D Screensaver";

bool PostedClose() {
  MSG m;
  bool closed = false;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
    if (m.message == WM_CLOSE) closed = true;
  return closed;
}

std::string Today() {
  char today[16] = {0};
  GetDateFormatA(0, 0, nullptr, "ddMMyy", today, sizeof(today));
  return today;
}

HM_CHILD(show_no_resources) {
  (void)args;
  // The switch counts anywhere, also inside another argument.
  CTestApplication app("\"/opt/app/renderer.exe\" /x/SHOWNORES/y");
  app.Create(GetModuleHandleA(nullptr));
  return 5;
}

// An earlier renderer of this test process may have left its log and instance record.
void ForgetEarlierRuns() {
  DeleteFileA(GetApplicationLogPath("Simple").c_str());
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Orvinde\\Instances");
}

TEST(Startup, MissingResourcesEndWithCodeZeroBeforeAnythingIsSetUp) {
  ForgetEarlierRuns();
  EXPECT_EQ(hmtest::RunChild("show_no_resources"), 0);
  // Neither the log file nor the instance record was made.
  const std::string log = GetApplicationLogPath("Simple");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(GetFileAttributesA(log.c_str()), INVALID_FILE_ATTRIBUTES) << log;
  HKEY key;
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvinde\\Instances", 0, KEY_QUERY_VALUE, &key),
            ERROR_SUCCESS);
}

// An application that crashes while its scene loads, after the user may have agreed to a report.
class CCrashingApp : public CTestApplication {
 public:
  explicit CCrashingApp(bool agree) : m_bAgree(agree) {}
  HRESULT LoadScene() override {
    if (m_bAgree && g_pfnReportSent) g_pfnReportSent();
    std::raise(SIGSEGV);
    return S_OK;
  }
  bool m_bAgree;
};

HM_CHILD(crash_while_loading) {
  setenv("HM_RELAUNCH_SIGNAL", args[1].c_str(), 1);
  if (args[0] == "yesterday")
    WriteRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "LastErrorReportTime", "010100", true);
  // As the renderer's entry does; a test program or a benchmark does not.
  if (args[2] == "renderer") AllowCrashRelaunch();
  CCrashingApp app(args[0] == "agreed");
  app.Create(GetModuleHandleA(nullptr));
  return 5;  // never reached: the crash ends the process
}

struct CrashCase {
  const char* history;  // "agreed": the user agreed to a report today, before this crash
  bool renderer;        // run as the renderer's entry runs it
  bool relaunched;
};
// A crash of the renderer restarts it whatever the history: the restarted one makes the
// once-a-day check, since the crashed one may only do async-signal-safe work. Any other program
// is ended by its crash: restarted with "/SHOWEXCEPTION" it would take that for a new run.
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.history << (c.renderer ? " renderer" : ""); }

class CrashRelaunchTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashRelaunchTest, EveryCrashRestartsTheRendererForTheReport) {
  hmtest::Signal relaunch;
  const int status = hmtest::RunChild("crash_while_loading",
                                      {GetParam().history, relaunch.Name(), GetParam().renderer ? "renderer" : "test"});
  // Restarted, it ends with 1; else the signal ends it.
  EXPECT_EQ(status, GetParam().relaunched ? 1 : 128 + SIGSEGV);
  // A relaunch is told at once; none is looked for only briefly.
  const std::string args = relaunch.WaitLine(GetParam().relaunched ? 10000 : 1000);
  EXPECT_EQ(args.substr(0, args.find(' ')), GetParam().relaunched ? "/SHOWEXCEPTION" : "");
  // With the crash's own dump and log copy.
  if (GetParam().relaunched) { EXPECT_EQ(CrashReportFiles(args).size(), 2u) << args; }
  std::string stored;
  ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "LastErrorReportTime", stored, true);
  if (std::string(GetParam().history) == "agreed") {
    EXPECT_EQ(stored, Today());
  }
}

INSTANTIATE_TEST_SUITE_P(History, CrashRelaunchTest,
                         ::testing::Values(CrashCase{"none", true, true}, CrashCase{"yesterday", true, true},
                                           CrashCase{"agreed", true, true}, CrashCase{"none", false, false}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) {
                           return std::string(info.param.history) + (info.param.renderer ? "" : "_TestProgram");
                         });

TEST(Startup, TheQuitEventClosesTheWindowAtTheNextCheck) {
  CTestApplication app;
  app.m_hQuitEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  app.m_bActive = 1;
  PostedClose();
  app.CheckEvents();
  EXPECT_TRUE(app.m_bActive);
  EXPECT_FALSE(PostedClose());
  SetEvent(app.m_hQuitEvent);
  app.CheckEvents();
  EXPECT_FALSE(app.m_bActive);
  EXPECT_TRUE(PostedClose());
  CloseHandle(app.m_hQuitEvent);
  app.m_hQuitEvent = nullptr;
}

// The checks of the wallpaper run at most once a second on the multimedia clock.
class WallpaperPauseTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (SoundObject* s : SoundObject::List())
      if (s->m_bMuted) s->ToggleMute();
  }
  static void Advance(LONGLONG ms) {
    s_llOffset += ms;
    Platform::SetTimeOffsetForTests(s_llOffset);
  }
  static LONGLONG s_llOffset;
};
LONGLONG WallpaperPauseTest::s_llOffset = 1;

TEST_F(WallpaperPauseTest, AScreensaverPausesItAndItsEndResumesIt) {
  CTestApplication app("\"/opt/app/renderer.exe\" /w");
  app.ReadSettings();
  app.m_Settings.GetEntry("SoundsInWallpaper") = Node::Entry(1);
  app.m_Settings.GetEntry("MusicInWallpaper") = Node::Entry(0);
  app.m_bSoundsOn = true;
  CMusicPlayer player;
  player.m_Tracks = {new CMusicPlayer::TTrack()};
  app.m_pMusicPlayer = &player;
  SoundObject probe;
  app.m_hPauseEvent = CreateEventA(nullptr, FALSE, FALSE, "Orvinde Animated Wallpaper pause event");
  app.m_bActive = 1;
  app.CheckEvents();  // the first check only takes the time

  // A screensaver starts: it holds its mutex and sets the pause event once.
  HANDLE screensaver = CreateMutexA(nullptr, TRUE, "Orvinde Screensaver mutex");
  HANDLE pause = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Orvinde Animated Wallpaper pause event");
  ASSERT_NE(pause, nullptr);
  SetEvent(pause);
  CloseHandle(pause);
  Advance(500);
  app.CheckEvents();
  EXPECT_TRUE(app.m_bActive) << "checked before a second had passed";
  Advance(600);
  app.CheckEvents();
  EXPECT_FALSE(app.m_bActive);
  EXPECT_TRUE(app.m_bPausedByScreensaver);
  // Only what plays in wallpaper mode is muted.
  EXPECT_TRUE(probe.m_bMuted);
  EXPECT_TRUE(app.m_bSoundsMutedByPause);
  EXPECT_FALSE(player.m_Tracks[0]->m_bMuted);
  EXPECT_FALSE(app.m_bMusicMutedByPause);

  Advance(1100);
  app.CheckEvents();
  EXPECT_FALSE(app.m_bActive) << "the screensaver still runs";

  CloseHandle(screensaver);
  Advance(1100);
  app.CheckEvents();
  EXPECT_TRUE(app.m_bActive);
  EXPECT_FALSE(app.m_bPausedByScreensaver);
  EXPECT_FALSE(probe.m_bMuted);
  EXPECT_FALSE(app.m_bSoundsMutedByPause);

  app.m_pMusicPlayer = nullptr;
  CloseHandle(app.m_hPauseEvent);
  app.m_hPauseEvent = nullptr;
}

TEST(Startup, ASettingsModuleThatCannotStartIsLoggedWithTheSystemError) {
  CTestApplication app;
  app.m_strDisplayName = "Nowhere 3D Screensaver";
  app.OpenSettingsAfterClose();
  char sys[MAX_PATH] = {0};
  GetSystemDirectoryA(sys, MAX_PATH);
  const std::string expected =
      std::string("Opening settings window: ") + sys + "\\Nowhere 3D Screensaver.scr ... failed (2)\n";
  EXPECT_NE(g_Log.GetText().find(expected), std::string::npos) << g_Log.GetText();
}

HM_CHILD(started_by_shell) {
  (void)args;
  return IsStartedByShell() ? 1 : 0;
}

// A program named "explorer.exe" (a copy of the shell) starts the check, as the logon's Run entry
// would; started by anything else, the renderer is not "started by the shell".
TEST(Startup, OnlyAParentNamedExplorerCountsAsTheShell) {
  EXPECT_EQ(hmtest::RunChild("started_by_shell"), 0);
  const std::string dir = hmtest::MakeTempDir("shell");
  const std::string explorer = dir + "/explorer.exe";
  hmtest::WriteFile(explorer, hmtest::ReadFile("/bin/sh"));
  ASSERT_EQ(chmod(explorer.c_str(), 0755), 0);
  char self[MAX_PATH] = {0};
  ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  // The trailing exit keeps the shell from replacing itself with the child.
  hmtest::Child shell = hmtest::SpawnProgram(
      explorer, {"-c", std::string("\"") + self + "\" --hm-child=started_by_shell; exit $?"}, dir,
      {"HOLLOWMERE_ROOT=" + hmtest::Root()});
  EXPECT_EQ(shell.Wait(), 1);
}

HM_CHILD(hold_screensaver_mutex) {
  // Not a renderer of this program: nothing may end it by force.
  HANDLE mutex = CreateMutexA(nullptr, TRUE, "Orvinde Screensaver mutex");
  if (!mutex) return 3;
  hmtest::Signal::Notify(args[0], "held");
  for (;;) Sleep(1000);
}

TEST(Startup, AnInstanceThatCannotBeDisplacedFailsTheStartQuietly) {
  hmtest::Signal held;
  hmtest::Child holder = hmtest::SpawnChild("hold_screensaver_mutex", {held.Name()});
  ASSERT_EQ(held.WaitLine(), "held");
  ForgetEarlierRuns();
  // A start that could run (a display to show on): only then does it ask the other to quit.
  const char* display = std::getenv("HOLLOWMERE_DISPLAY");
  const std::string earlier = display ? display : "";
  setenv("HOLLOWMERE_DISPLAY", "1280x720", 1);
  CTestApplication app;
  const DWORD start = timeGetTime();
  EXPECT_EQ(app.Create(GetModuleHandleA(nullptr)), E_FAIL);
  if (display)
    setenv("HOLLOWMERE_DISPLAY", earlier.c_str(), 1);
  else
    unsetenv("HOLLOWMERE_DISPLAY");
  // One second for the other to close, then ten tries half a second apart.
  EXPECT_GE(timeGetTime() - start, 5500u);
  EXPECT_EQ(app.m_hMainWindow, nullptr);
  EXPECT_EQ(app.m_hQuitEvent, nullptr);
  EXPECT_EQ(GetFileAttributesA(GetApplicationLogPath("Simple").c_str()), INVALID_FILE_ATTRIBUTES);
  holder.Kill(SIGKILL);
  EXPECT_EQ(holder.Wait(), 128 + SIGKILL) << "the holder was left alone";
}

// A running screensaver that has written its log and closed it again (its lines are all there,
// the file is held by nobody) ends on the quit event of the start that displaces it.
HM_CHILD(first_screensaver) {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, "Orvinde Screensaver mutex");
  HANDLE quit = CreateEventA(nullptr, FALSE, FALSE, "Orvinde Screensaver event");
  if (!mutex || !quit) return 3;
  {
    CLogFile log;
    if (!log.Open(GetApplicationLogPath("Simple"))) return 4;
    log.Printf("first: line 1\n");
    log.Printf("first: line 2\n");
  }
  hmtest::Signal::Notify(args[0], "held");
  return WaitForSingleObject(quit, 60000) == WAIT_OBJECT_0 ? 0 : 5;
}

HM_CHILD(second_screensaver) {
  (void)args;
  setenv("HOLLOWMERE_DISPLAY", "1280x720", 1);
  CTestApplication app;
  const HRESULT hr = app.Create(GetModuleHandleA(nullptr));
  g_Log.Printf("second: started\n");
  ExitProcess(SUCCEEDED(hr) ? 0 : 6);
}

// A start that ended the running screensaver continues its log, also when that one had let go of
// the file before the newcomer opened it (it had ended, or been killed): the first's lines stay, in
// order, before a line that says why.
TEST(Startup, AStartThatEndsTheRunningScreensaverContinuesItsLog) {
  ForgetEarlierRuns();
  hmtest::Signal held;
  hmtest::Child first = hmtest::SpawnChild("first_screensaver", {held.Name()});
  ASSERT_EQ(held.WaitLine(), "held");
  hmtest::Child second = hmtest::SpawnChild("second_screensaver", {});
  EXPECT_EQ(first.Wait(), 0) << "the first was asked to quit";
  EXPECT_EQ(second.Wait(), 0);
  const std::string text = hmtest::ReadFile(Platform::ToNativePath(GetApplicationLogPath("Simple")));
  const size_t line1 = text.find("first: line 1\n"), line2 = text.find("first: line 2\n"),
               joined = text.find(" continues the log of the instance it ended ----\n"),
               started = text.find("second: started\n");
  const size_t lineStart = text.rfind('\n', joined);
  EXPECT_EQ(text.compare(lineStart + 1, 13, "---- Process "), 0) << text;
  EXPECT_EQ(text.find('\n'), line1 + std::strlen("first: line 1")) << "the file begins with the first's lines\n" << text;
  EXPECT_LT(line1, line2) << text;
  EXPECT_LT(line2, joined) << text;
  EXPECT_LT(joined, started) << text;
  EXPECT_NE(started, std::string::npos) << text;
}

// The module's short name (blanks as underscores) is taken only on an NTFS C: volume, and only
// when that file exists beside the renderer.
TEST(Startup, TheSettingsModulesShortNameOnlyOnNtfs) {
  CTestApplication app;
  app.m_strDisplayName = "Probe " + std::to_string(GetCurrentProcessId()) + " 3D Screensaver";
  char sys[MAX_PATH] = {0};
  ASSERT_GT(GetSystemDirectoryA(sys, MAX_PATH), 0u);
  const std::string full = std::string(sys) + "\\" + app.m_strDisplayName + ".scr";
  EXPECT_EQ(app.SettingsProgramPath(), full);

  std::string alternative = app.m_strDisplayName + ".scr";
  for (char& c : alternative)
    if (c == ' ') c = '_';
  const std::string native = std::string(sys) + "/" + alternative;
  hmtest::WriteFile(native, "");
  char fileSystem[MAX_PATH] = {0};
  ASSERT_TRUE(GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, fileSystem, sizeof(fileSystem)));
  const bool ntfs = std::string(fileSystem) == "NTFS";
  EXPECT_EQ(app.SettingsProgramPath(), ntfs ? std::string(sys) + "\\" + alternative : full) << fileSystem;
  std::remove(native.c_str());
}

}  // namespace

namespace {

// The address space this process has mapped now, in bytes.
rlim_t MappedBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 7, "VmSize:") == 0) return static_cast<rlim_t>(std::atoll(line.c_str() + 7)) * 1024;
  return 0;
}

}  // namespace

// An end request when no thread can be started (an address-space limit leaves no room for a
// stack): the run goes on to its end without the bound, saying so; no crash.
HM_CHILD(end_without_a_thread) {
  (void)args;
  CTestApplication app;
  const std::string before = g_Log.GetText();
  rlimit limit{MappedBytes() + (2u << 20), RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 3;
  app.RequestEnd();
  limit.rlim_cur = RLIM_INFINITY;
  setrlimit(RLIMIT_AS, &limit);
  if (!app.m_bEndRequested) return 4;
  const bool said = g_Log.GetText().find("Warning: the end of the run is not bounded: no thread to watch it") !=
                    std::string::npos;
  return said ? 0 : 5;
}

TEST(Startup, AnEndRequestWithoutAThreadToBoundItIsSaidAndGoesOn) {
  EXPECT_EQ(hmtest::RunChild("end_without_a_thread"), 0) << "134: the refused thread ended it in a crash";
}

// Memory or a thread the system refuses, anywhere in the run: the run ends with the reason and
// exit code 1 instead of a crash; another uncaught exception is still the crash it is.
HM_CHILD(refused_in_run) {
  if (!std::freopen(args.at(1).c_str(), "w", stderr)) return 30;
  const std::string what = args.at(0);
  return RunApplication(GetModuleHandleA(nullptr), "\"/opt/app/renderer.exe\"",
                        [&what](const std::string&) -> std::unique_ptr<CScreensaverApp> {
                          if (what == "memory") throw std::bad_alloc();
                          if (what == "logic") throw std::logic_error("a fault of the program");
                          // A thread that cannot be started, on another thread than the main one.
                          std::thread([] {
                            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                                    "thread constructor failed");
                          }).join();
                          return nullptr;
                        });
}

TEST(Startup, MemoryOrAThreadTheSystemRefusesEndsTheRunWithItsReason) {
  struct Case {
    const char* what;
    int code;
    const char* said;
  } const cases[] = {{"memory", 1, "Error: the system refused memory; the run ends\n"},
                     {"thread", 1, "Error: the system refused a thread or resource (thread constructor failed: "},
                     {"logic", 128 + SIGABRT, ""}};
  for (const Case& c : cases) {
    const std::string err = hmtest::Root() + "/refused-" + c.what + ".txt";
    EXPECT_EQ(hmtest::RunChild("refused_in_run", {c.what, err}), c.code) << c.what;
    const std::string text = hmtest::ReadFile(err);
    if (*c.said) { EXPECT_NE(text.find(c.said), std::string::npos) << c.what << ": " << text; }
    else EXPECT_EQ(text.find("Error: the system refused"), std::string::npos) << text;
  }
}
