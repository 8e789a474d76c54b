// Console control handlers over signals and the lost X display; the platform's warnings kept for
// the log's sink.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

#include "Windows/RuntimeRoot.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

namespace {

std::string s_strSeen;
std::string s_strLine;
volatile DWORD s_dwLastType = 0xFFFF;

BOOL Takes(DWORD type) {
  hmtest::Signal::Notify(s_strSeen, std::to_string(type));
  s_dwLastType = type;
  return TRUE;
}
BOOL Declines(DWORD) { return FALSE; }

// Raises each signal in turn at itself; the handler reports the event's type and the process goes
// on; a declined one ends the process as the signal does by default.
HM_CHILD(console_signals) {
  s_strSeen = args[0];
  if (!SetConsoleCtrlHandler(Takes, TRUE) || !SetConsoleCtrlHandler(Declines, TRUE)) return 3;
  for (size_t i = 1; i < args.size(); ++i) {
    const int sig = std::atoi(args[i].c_str());
    if (sig == 0) {
      if (!SetConsoleCtrlHandler(Takes, FALSE)) return 4;
      continue;
    }
    s_dwLastType = 0xFFFF;
    kill(getpid(), sig);
    for (int n = 0; n < 500 && s_dwLastType == 0xFFFF; ++n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (s_dwLastType == 0xFFFF) return 5;
  }
  return 0;
}

TEST(ConsoleControl, SignalsBecomeEventsForTheHandlersAndADeclinedOneEndsTheProcess) {
  hmtest::Signal seen;
  const int code = hmtest::RunChild("console_signals", {seen.Name(), std::to_string(SIGINT), std::to_string(SIGTERM),
                                                        std::to_string(SIGHUP), std::to_string(SIGQUIT), "0",
                                                        std::to_string(SIGTERM)});
  EXPECT_EQ(seen.WaitLine(), std::to_string(CTRL_C_EVENT));
  EXPECT_EQ(seen.WaitLine(), std::to_string(CTRL_CLOSE_EVENT));
  EXPECT_EQ(seen.WaitLine(), std::to_string(CTRL_CLOSE_EVENT));
  EXPECT_EQ(seen.WaitLine(), std::to_string(CTRL_CLOSE_EVENT)) << "SIGQUIT is an end request as SIGTERM";
  // Only the declining handler is left: SIGTERM ends the process as without any.
  EXPECT_EQ(code, 128 + SIGTERM);
}

std::atomic<int> s_nEvents{0};
BOOL Counts(DWORD type) {
  s_nEvents++;
  s_dwLastType = type;
  return TRUE;
}

// Started with SIGHUP ignored (as under nohup): raises SIGHUP, SIGUSR1, SIGUSR2 and SIGALRM,
// then SIGQUIT; only the last reaches the handler, and the process lives on to say how many did.
HM_CHILD(console_ignored_signals) {
  struct sigaction old {};
  sigaction(SIGHUP, nullptr, &old);
  if (old.sa_handler != SIG_IGN) return 3;
  if (!SetConsoleCtrlHandler(Counts, TRUE)) return 4;
  for (int sig : {SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGQUIT}) kill(getpid(), sig);
  for (int n = 0; n < 500 && s_dwLastType == 0xFFFF; ++n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Signals reach the handlers in the order they came: had SIGHUP been taken it was counted first.
  sigaction(SIGHUP, nullptr, &old);
  if (old.sa_handler != SIG_IGN) return 5;
  return s_dwLastType == CTRL_CLOSE_EVENT ? 10 + s_nEvents.load() : 6;
}

TEST(ConsoleControl, ASignalIgnoredAtTheStartStaysIgnoredAndUserSignalsEndNothing) {
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGHUP, &ignore, &saved), 0);
  hmtest::Child child = hmtest::SpawnChild("console_ignored_signals");
  sigaction(SIGHUP, &saved, nullptr);
  EXPECT_EQ(child.Wait(20000), 11) << "only SIGQUIT is an event; 128 + n: signal n ended the process";
}

// A handler that is running when it is removed: the removal returns only once the handler has,
// so that the program may free what the handler uses (the application the handler ends).
hmtest::HeldCall s_HeldHandler;
BOOL HoldsTheCall(DWORD) {
  s_HeldHandler.Hold();
  return TRUE;
}

HM_CHILD(console_removal_waits) {
  s_strSeen = args[0];
  if (!SetConsoleCtrlHandler(HoldsTheCall, TRUE)) return 3;
  kill(getpid(), SIGTERM);
  hmtest::Signal::Notify(s_strSeen, s_HeldHandler.StepWaits([] { SetConsoleCtrlHandler(HoldsTheCall, FALSE); }));
  return 0;
}

TEST(ConsoleControl, RemovingAHandlerWaitsForItsRunningCall) {
  hmtest::Signal seen;
  auto child = hmtest::SpawnChild("console_removal_waits", {seen.Name()});
  EXPECT_EQ(seen.WaitLine(), "waited");
  EXPECT_EQ(child.Wait(10000), 0);
}

// A window is open on an X server that goes away: without a handler the window is destroyed on
// its thread (its loop ends); with one, the handler is told of the end of the session. Either
// way the process ends normally and says why.
HM_CHILD(console_display_lost) {
  s_strSeen = args[0];
  const bool withHandler = args[1] == "handler";
  if (withHandler) SetConsoleCtrlHandler(Takes, TRUE);
  WNDCLASSA wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_DESTROY) PostQuitMessage(7);
    return DefWindowProcA(h, m, w, l);
  };
  wc.lpszClassName = "LostDisplay";
  RegisterClassA(&wc);
  HWND h = CreateWindowExA(0, "LostDisplay", "lost", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                           nullptr, nullptr, nullptr);
  if (!h) return 3;
  hmtest::Signal::Notify(s_strSeen, "up");
  MSG msg;
  const DWORD start = GetTickCount();
  for (;;) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT && args[1] == "late") {
        // A handler set after the loss (a program still starting) is told of it all the same.
        SetConsoleCtrlHandler(Takes, TRUE);
        for (int i = 0; i < 500 && s_dwLastType != CTRL_LOGOFF_EVENT; ++i) Sleep(10);
        return s_dwLastType == CTRL_LOGOFF_EVENT ? 0 : 6;
      }
      if (msg.message == WM_QUIT) return withHandler ? 4 : static_cast<int>(msg.wParam);
      DispatchMessageA(&msg);
    }
    if (withHandler && s_dwLastType == CTRL_LOGOFF_EVENT) {
      DestroyWindow(h);
      return 0;
    }
    if (GetTickCount() - start > 20000) return 5;
    Sleep(10);
  }
}

TEST(ConsoleControl, TheLossOfTheXDisplayEndsTheProcessInOrder) {
  for (const char* mode : {"plain", "handler", "late"}) {
    hmtest::XServer x({"320x240x24"});
    if (!x.Running()) GTEST_SKIP() << "Xvfb could not start here";
    hmtest::Signal seen;
    setenv("DISPLAY", x.Display().c_str(), 1);
    hmtest::Child child = hmtest::SpawnChild("console_display_lost", {seen.Name(), mode});
    unsetenv("DISPLAY");
    ASSERT_EQ(seen.WaitLine(20000), "up") << mode;
    x.Kill();
    if (std::string(mode) != "plain") { EXPECT_EQ(seen.WaitLine(20000), std::to_string(CTRL_LOGOFF_EVENT)) << mode; }
    EXPECT_EQ(child.Wait(), std::string(mode) == "plain" ? 7 : 0) << mode;
  }
}

// Warnings given before a sink exists reach it, in order, once it is set.
HM_CHILD(warnings_held) {
  s_strSeen = args[0];
  // A corrupt store is met before any sink.
  HKEY k = nullptr;
  RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\HmHeld", 0, KEY_READ, &k);
  if (k) RegCloseKey(k);
  SetPlatformWarningSink([](const char* line) { hmtest::Signal::Notify(s_strSeen, line); });
  return 0;
}

TEST(PlatformWarnings, ThoseGivenBeforeTheSinkReachItWhenItIsSet) {
  hmtest::WriteFile(Platform::ConfigDir() + "/registry.dat", "HOLLOWMERE-REGISTRY 1\ngarbage\n");
  hmtest::Signal seen;
  EXPECT_EQ(hmtest::RunChild("warnings_held", {seen.Name()}), 0);
  const std::string line = seen.WaitLine();
  EXPECT_EQ(line.rfind("Warning: registry store", 0), 0u) << line;
  EXPECT_NE(line.find("registry.corrupt-"), std::string::npos) << line;
}

// A write the disk refuses names its reason, so that a program can tell it from missing rights.
TEST(RegistryWrite, AFullDiskIsReportedAsSuch) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\HmFull", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  const std::string tmp = Platform::ConfigDir() + "/registry.dat.tmp";
  unlink(tmp.c_str());
  ASSERT_EQ(symlink("/dev/full", tmp.c_str()), 0);
  SetPlatformWarningSink([](const char*) {});
  const DWORD v = 1;
  EXPECT_EQ(RegSetValueExA(k, "V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v)), ERROR_DISK_FULL);
  SetPlatformWarningSink(nullptr);
  unlink(tmp.c_str());
  EXPECT_EQ(RegSetValueExA(k, "V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v)), ERROR_SUCCESS);
  RegCloseKey(k);
}

}  // namespace
