#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <unistd.h>

#include "D3DApplication/CScreensaverApp.h"
#include "common/TestSupport.h"
#include "Windows/Windows.h"

namespace {

void RecordPid(const char* mode, DWORD pid) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvinde\\Instances", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, mode, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&pid), sizeof(pid));
  RegCloseKey(key);
}

// A child forked for another program runs this executable until its exec: wait for the exec.
bool WaitUntilExecuted(pid_t pid, const std::string& program) {
  char link[4096];
  for (int i = 0; i < 500; ++i) {
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), link, sizeof(link) - 1);
    if (n > 0 && std::string(link, static_cast<size_t>(n)).find(program) != std::string::npos) return true;
    usleep(10000);
  }
  return false;
}

HM_CHILD(wait_for_kill) {
  hmtest::Signal::Notify(args.at(0), "ready");
  pause();
  return 0;
}

TEST(TerminateRendererProcesses, EndsTheRecordedInstanceOfThisProgramOnly) {
  hmtest::Signal ready;
  hmtest::Child same = hmtest::SpawnChild("wait_for_kill", {ready.Name()});
  ASSERT_EQ(ready.WaitLine(), "ready");
  hmtest::Child other = hmtest::SpawnProgram("/bin/sleep", {"30"});
  ASSERT_TRUE(WaitUntilExecuted(other.Pid(), "sleep"));

  // Another program recorded for this mode is left alone.
  RecordPid("Orvinde Screensaver mutex", static_cast<DWORD>(other.Pid()));
  EXPECT_EQ(TerminateRendererProcesses(false), 0);
  // The other mode's record does not count.
  RecordPid("Orvinde Animated Wallpaper mutex", static_cast<DWORD>(same.Pid()));
  RecordPid("Orvinde Screensaver mutex", 0);
  EXPECT_EQ(TerminateRendererProcesses(false), 0);
  // This program's own executable recorded for this mode is ended with code 9.
  RecordPid("Orvinde Screensaver mutex", static_cast<DWORD>(same.Pid()));
  EXPECT_EQ(TerminateRendererProcesses(false), 1);
  EXPECT_EQ(same.Wait(), 128 + SIGKILL);  // TerminateProcess kills; its code 9 is what Windows callers see
  other.Kill(SIGKILL);
  other.Wait();
}

}  // namespace
