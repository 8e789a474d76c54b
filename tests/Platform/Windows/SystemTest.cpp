/*
 * Checks the system queries of the Windows layer: screen and monitors, screen saver and power
 * state, version, and machine facts. The display tests set HOLLOWMERE_DISPLAY through a scoped
 * helper and compare what several calls report for it. The power test collects monitor
 * notifications through a window procedure into a shared list, and the screen saver test starts
 * child processes to see the flag from outside. Many calls are also made with a wrong size or a
 * null pointer, which must fail.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "Windows/SystemProbe.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

namespace {

// Sets the variable for one scope, or removes it when given null. The destructor unsets it rather
// than restoring an earlier value, so the next scope starts without one.
struct DisplayEnv {
  explicit DisplayEnv(const char* v) {
    if (v) setenv("HOLLOWMERE_DISPLAY", v, 1);
    else unsetenv("HOLLOWMERE_DISPLAY");
  }
  ~DisplayEnv() { unsetenv("HOLLOWMERE_DISPLAY"); }
};

// Monitor states in the order PowerProc received them. It is never cleared, so the power test
// relies on it being empty at the start.
std::vector<LONG> g_power;
// Records only monitor power changes and passes messages other than power setting changes to
// DefWindowProcA. That default path also matters for the test, which sends its SC_MONITORPOWER
// commands to this very window.
LRESULT CALLBACK PowerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_POWERBROADCAST && w == PBT_POWERSETTINGCHANGE) {
    auto* s = reinterpret_cast<const POWERBROADCAST_SETTING*>(l);
    if (!memcmp(&s->PowerSetting, &GUID_MONITOR_POWER_ON, sizeof(GUID))) {
      DWORD v;
      // Data is a byte array inside the setting, so the DWORD is copied out rather than read
      // through a cast pointer.
      memcpy(&v, s->Data, sizeof v);
      g_power.push_back(static_cast<LONG>(v));
    }
    return TRUE;
  }
  return DefWindowProcA(h, m, w, l);
}

}  // namespace

// Exit codes: 0 for not running, 1 for running, 2 when the query itself fails. The parent test
// compares against 0 and 1, so a failed query can't pass for either state.
HM_CHILD(screensaver_running) {
  (void)args;
  BOOL running = -1;
  if (!SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0)) return 2;
  return running ? 1 : 0;
}

TEST(SystemMetrics, HeadlessScreenFollowsHollowmereDisplay) {
  // Text that is not a size, and a size with a zero side such as 0x100, both fall back to
  // 1280x720, the same as an unset variable.
  struct Case {
    const char* env;
    int w, h;
  } cases[] = {{nullptr, 1280, 720}, {"1920x1080", 1920, 1080}, {"800x600", 800, 600}, {"garbage", 1280, 720},
               {"0x100", 1280, 720}};
  for (const Case& c : cases) {
    DisplayEnv env(c.env);
    // Captures stderr during the calls and drops it below, so that anything printed about a bad
    // value stays out of the test output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), c.w) << (c.env ? c.env : "unset");
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), c.h);
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), c.w);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
    testing::internal::GetCapturedStderr();
  }
}

TEST(Monitors, OneVirtualMonitorHeadless) {
  DisplayEnv env("1024x768");
  int count = 0;
  HMONITOR seen = nullptr;
  // The callback is a plain function pointer and can't capture, so both result addresses travel in
  // one pair through the single LPARAM.
  std::pair<int*, HMONITOR*> state(&count, &seen);
  EnumDisplayMonitors(nullptr, nullptr,
                      [](HMONITOR m, HDC, LPRECT rc, LPARAM p) -> BOOL {
                        auto* st = reinterpret_cast<std::pair<int*, HMONITOR*>*>(p);
                        (*st->first)++;
                        *st->second = m;
                        EXPECT_EQ(rc->right, 1024);
                        return TRUE;
                      },
                      reinterpret_cast<LPARAM>(&state));
  EXPECT_EQ(count, 1);
  MONITORINFOEXA mi{};
  mi.cbSize = sizeof mi;
  // MONITORINFOEXA begins with the fields of MONITORINFO. The cbSize set above tells the call that
  // the longer form, with szDevice, is there to be filled.
  ASSERT_TRUE(GetMonitorInfoA(seen, reinterpret_cast<LPMONITORINFO>(&mi)));
  EXPECT_EQ(mi.rcMonitor.bottom, 768);
  EXPECT_EQ(mi.dwFlags, static_cast<DWORD>(MONITORINFOF_PRIMARY));
  EXPECT_STREQ(mi.szDevice, "\\\\.\\DISPLAY1");
  // The point 5000,5000 lies outside the 1024x768 monitor, so the flag decides between null and
  // the nearest monitor. For 10,10, which is inside, the flag plays no part.
  EXPECT_EQ(MonitorFromPoint(POINT{5000, 5000}, MONITOR_DEFAULTTONULL), nullptr);
  EXPECT_EQ(MonitorFromPoint(POINT{5000, 5000}, MONITOR_DEFAULTTONEAREST), seen);
  EXPECT_EQ(MonitorFromPoint(POINT{10, 10}, MONITOR_DEFAULTTONULL), seen);
  // A size that fits neither form of the structure must be refused.
  mi.cbSize = 3;
  EXPECT_FALSE(GetMonitorInfoA(seen, reinterpret_cast<LPMONITORINFO>(&mi)));
}

TEST(SystemParameters, HeadlessScreenSaverAndPowerSavingAreOff) {
  struct Case {
    UINT action;
  } cases[] = {{SPI_GETSCREENSAVEACTIVE}, {SPI_GETSCREENSAVETIMEOUT}, {SPI_GETLOWPOWERACTIVE},
               {SPI_GETLOWPOWERTIMEOUT},  {SPI_GETPOWEROFFACTIVE},    {SPI_GETPOWEROFFTIMEOUT}};
  for (const Case& c : cases) {
    // A value no case expects, so a call that reports success without writing anything is caught.
    int v = 12345;
    EXPECT_TRUE(SystemParametersInfoA(c.action, 0, &v, 0)) << c.action;
    EXPECT_EQ(v, 0) << c.action;
    EXPECT_FALSE(SystemParametersInfoA(c.action, 0, nullptr, 0)) << c.action;
  }
  EXPECT_FALSE(SystemParametersInfoA(0x7777, 0, nullptr, 0));
}

TEST(SystemParameters, ScreensaverRunningIsSeenByOtherProcesses) {
  EXPECT_EQ(hmtest::RunChild("screensaver_running"), 0);
  BOOL was = -1;
  // The set call hands back the previous state through its pointer argument: FALSE here, then TRUE
  // when the flag is cleared. The child runs in between show that the flag reaches beyond this
  // process.
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, &was, 0));
  EXPECT_FALSE(was);
  EXPECT_EQ(hmtest::RunChild("screensaver_running"), 1);
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, &was, 0));
  EXPECT_TRUE(was);
  EXPECT_EQ(hmtest::RunChild("screensaver_running"), 0);
}

TEST(Power, MonitorPowerCommandNotifiesRegisteredWindowsOnChangeOnly) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = PowerProc;
  wc.lpszClassName = "HmPowerTest";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND h = CreateWindowExA(0, "HmPowerTest", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  HPOWERNOTIFY n = RegisterPowerSettingNotification(h, &GUID_MONITOR_POWER_ON, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(n, nullptr);
  EXPECT_TRUE(g_power.empty()) << "nothing at registration";
  HANDLE dev = CreateFileA("\\\\.\\LCD", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(dev, INVALID_HANDLE_VALUE);
  BOOL on = FALSE;
  ASSERT_TRUE(GetDevicePowerState(dev, &on));
  EXPECT_TRUE(on);
  // The command's LPARAM is 2 for off and -1 for on. Of the three commands sent here only the
  // first and last change the state, so g_power ends as 0, 1.
  SendMessageA(h, WM_SYSCOMMAND, SC_MONITORPOWER, 2);  // off
  SendMessageA(h, WM_SYSCOMMAND, SC_MONITORPOWER, 2);  // no change
  GetDevicePowerState(dev, &on);
  EXPECT_FALSE(on);
  SendMessageA(h, WM_SYSCOMMAND, SC_MONITORPOWER, static_cast<LPARAM>(-1));  // on
  EXPECT_EQ(g_power, (std::vector<LONG>{0, 1}));
  EXPECT_TRUE(UnregisterPowerSettingNotification(n));
  // The first call has already ended this registration, so the same handle is refused.
  EXPECT_FALSE(UnregisterPowerSettingNotification(n));
  // Off and on again with no registration: the list must stay at two entries, and the monitor is
  // left on for whatever runs next.
  SendMessageA(h, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
  SendMessageA(h, WM_SYSCOMMAND, SC_MONITORPOWER, static_cast<LPARAM>(-1));
  EXPECT_EQ(g_power.size(), 2u);
  EXPECT_FALSE(GetDevicePowerState(nullptr, &on));
  EXPECT_TRUE(CloseHandle(dev));
  EXPECT_FALSE(GetDevicePowerState(dev, &on)) << "a closed device";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Each call returns the state that the one before it set, so the second result proves that
  // ES_DISPLAY_REQUIRED was stored by the first.
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED), ES_CONTINUOUS);
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
  DestroyWindow(h);
}

TEST(Version, ReportsWindows10WithTheLinuxSystemInTheServicePackText) {
  OSVERSIONINFOEXA v{};
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&v)));
  EXPECT_EQ(v.dwMajorVersion, 10u);
  EXPECT_EQ(v.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(v.wProductType, VER_NT_WORKSTATION);
  // rfind with position 0 can match only at the start, so this asks whether the text begins with
  // the prefix.
  EXPECT_EQ(std::string(v.szCSDVersion).rfind("Linux: ", 0), 0u) << v.szCSDVersion;
  EXPECT_NE(std::string(v.szCSDVersion).find("kernel"), std::string::npos);
  v.dwOSVersionInfoSize = 12;
  EXPECT_FALSE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&v)));

  // The reported system is compared with the version in the row, major number first. For 6.2 with
  // VER_GREATER_EQUAL, 10 is above 6 and decides the result although minor 0 is below 2. For 10.1
  // the majors are equal, so minor 0 against 1 makes it false.
  struct Case {
    DWORD major, minor;
    BYTE cond;
    BOOL result;
  } cases[] = {{6, 2, VER_GREATER_EQUAL, TRUE}, {10, 0, VER_GREATER_EQUAL, TRUE}, {10, 1, VER_GREATER_EQUAL, FALSE},
               {11, 0, VER_LESS, TRUE},         {10, 0, VER_EQUAL, TRUE},         {6, 3, VER_EQUAL, FALSE}};
  for (const Case& c : cases) {
    OSVERSIONINFOEXW w{};
    w.dwOSVersionInfoSize = sizeof w;
    w.dwMajorVersion = c.major;
    w.dwMinorVersion = c.minor;
    ULONGLONG mask = 0;
    // Each call adds the condition for one field to the mask it is given, so the result has to be
    // fed into the next call.
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, c.cond);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, c.cond);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, c.cond);
    EXPECT_EQ(VerifyVersionInfoW(&w, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask), c.result)
        << c.major << "." << c.minor << " cond " << int(c.cond);
  }
  DWORD product = 99;
  EXPECT_TRUE(GetProductInfo(10, 0, 0, 0, &product));
  EXPECT_EQ(product, static_cast<DWORD>(PRODUCT_UNDEFINED));
  // Starts as TRUE so that the expected FALSE must have been written by the call.
  BOOL wow = TRUE;
  EXPECT_TRUE(IsWow64Process(nullptr, &wow));
  EXPECT_FALSE(wow);
}

TEST(Machine, ProcessorMemoryAndNames) {
  SYSTEM_INFO si;
  GetNativeSystemInfo(&si);
  EXPECT_GE(si.dwNumberOfProcessors, 1u);
  EXPECT_GT(si.dwPageSize, 0u);
  MEMORYSTATUSEX m{};
  m.dwLength = sizeof m;
  ASSERT_TRUE(GlobalMemoryStatusEx(&m));
  EXPECT_GT(m.ullTotalPhys, 0u);
  EXPECT_LE(m.ullAvailPhys, m.ullTotalPhys);
  EXPECT_LE(m.dwMemoryLoad, 100u);
  m.dwLength = 4;
  EXPECT_FALSE(GlobalMemoryStatusEx(&m));

  char small[2];
  DWORD n = sizeof small;
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  // A name of two characters needs three bytes with its terminator and can't fit in small. A
  // one-character host name would fit, so the overflow check is skipped for it.
  if (std::strlen(host) >= 2) {
    EXPECT_FALSE(GetComputerNameA(small, &n));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    EXPECT_GT(n, sizeof small);
  }
  char name[MAX_COMPUTERNAME_LENGTH + 1];
  // n is both input and output, and the failed call above may have changed it, so the capacity is
  // set again before each use.
  n = sizeof name;
  ASSERT_TRUE(GetComputerNameA(name, &n));
  EXPECT_EQ(n, std::strlen(name));
  // The computer name must hold no lower-case ASCII letters, whatever the host name looks like.
  for (char* c = name; *c; ++c) EXPECT_FALSE(*c >= 'a' && *c <= 'z');
  char user[UNLEN + 1];
  n = sizeof user;
  ASSERT_TRUE(GetUserNameA(user, &n));
  EXPECT_EQ(n, std::strlen(user) + 1) << "the size counts the terminator";

  int info[4];
  __cpuid(info, 0);
  char vendor[13] = {};
  // Leaf 0 returns the vendor text in EBX, EDX, ECX order, while info is stored as EAX, EBX, ECX,
  // EDX. That is why the indexes run 1, 3, 2. The thirteenth byte of vendor stays zero and ends
  // the string.
  std::memcpy(vendor, &info[1], 4);
  std::memcpy(vendor + 4, &info[3], 4);
  std::memcpy(vendor + 8, &info[2], 4);
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string all((std::istreambuf_iterator<char>(cpuinfo)), std::istreambuf_iterator<char>());
  // Not every /proc/cpuinfo has a vendor_id line, and without one there is nothing to compare
  // with.
  if (all.find("vendor_id") != std::string::npos) {
    EXPECT_NE(all.find(vendor), std::string::npos) << vendor;
  }
  std::string brand = Platform::CpuBrand();
  EXPECT_FALSE(brand.empty());
  EXPECT_NE(brand.back(), ' ');
}

TEST(Machine, AdministratorsMembershipFollowsTheUser) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  // The count of 2 means that only the first two sub-authorities are used; the remaining zeros
  // just fill the fixed parameter list.
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                       0, &admins));
  BOOL member = -1;
  ASSERT_TRUE(CheckTokenMembership(nullptr, admins, &member));
  // Only root has a fixed answer here. For other users the test asks only that the call succeeds.
  if (geteuid() == 0) {
    EXPECT_TRUE(member);
  }
  FreeSid(admins);
  EXPECT_FALSE(CheckTokenMembership(nullptr, nullptr, &member));
}

TEST(Machine, ProcessorClockIsReportedPerProcessorOrNotAtAll) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  std::vector<PROCESSOR_POWER_INFORMATION> recs(si.dwNumberOfProcessors);
  // Four bytes can't hold even one record, and this must be reported whether or not clock speeds
  // are available.
  EXPECT_EQ(CallNtPowerInformation(ProcessorInformation, nullptr, 0, recs.data(), 4), STATUS_BUFFER_TOO_SMALL);
  NTSTATUS st = CallNtPowerInformation(ProcessorInformation, nullptr, 0, recs.data(),
                                       static_cast<ULONG>(recs.size() * sizeof recs[0]));
  // Two outcomes are accepted: a full set of records, numbered from 0 and each with a non-zero
  // speed, or STATUS_NOT_IMPLEMENTED. Records with a speed of zero would fail.
  if (st == STATUS_SUCCESS) {
    for (size_t i = 0; i < recs.size(); ++i) {
      EXPECT_EQ(recs[i].Number, i);
      EXPECT_GT(recs[i].CurrentMhz, 0u);
    }
  } else {
    EXPECT_EQ(st, STATUS_NOT_IMPLEMENTED);
  }
}
