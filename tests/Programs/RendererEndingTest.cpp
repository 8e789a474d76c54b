// How a run ends: without a display, during a loading step that blocks, on signals, on a crash,
// when the X display goes, and with faults of the store, the runtime folder and stderr.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/FakeXServer.h"
#include "common/TestSupport.h"
#include "Windows/Windows.h"
#include "RendererTestSupport.h"

namespace renderertest {
namespace {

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
  Picture p;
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

// Waits until the run is at the moment named: loading (the window is up, the scene is not) or
// the scene (its first frame was drawn).
bool ReachMoment(const std::string& moment) {
  if (moment == "loading")
    return WaitFor([] { return LogHas("Monitor 0 found"); }) && !LogHas("Total video memory used");
  return WaitFor([] { return LogHas("Total video memory used"); });
}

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
  // The program chooses its GL program cache by the runtime folder only when no other is named.
  unsetenv("MESA_SHADER_CACHE_DIR");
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
  Picture p;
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
  Picture p;
  EXPECT_TRUE(ReadJpeg(dir + "/Hollowmere01.jpg", &p)) << "the run went on";
}

}  // namespace
}  // namespace renderertest
