// System parameters, power, version and machine probes.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#include "Windows/HandleTable.h"
#include "Windows/RuntimeRoot.h"
#include "Windows/SystemProbe.h"
#include "Windows/WinSystem.h"
#include "Windows/WindowInternal.h"

const GUID GUID_MONITOR_POWER_ON = {0x02731015, 0x4510, 0x4526, {0x99, 0xE6, 0xE5, 0xA1, 0x7E, 0xBD, 0x1A, 0xEA}};
const GUID GUID_CONSOLE_DISPLAY_STATE = {0x6FE69556, 0x704A, 0x47A0, {0x8F, 0x24, 0xC2, 0x8D, 0x93, 0x6F, 0xDA, 0x47}};

using namespace Platform::win;

namespace {

// Reads at most max bytes and cuts the string to what arrived. Files under /proc and /sys do not
// report a usable size, so the buffer starts at the cap instead of at a queried length. A file
// that cannot be opened gives the same empty string as an empty one.
std::string ReadText(const std::string& path, size_t max = 1 << 20) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return "";
  std::string s;
  s.resize(max);
  f.read(&s[0], static_cast<std::streamsize>(max));
  s.resize(static_cast<size_t>(f.gcount()));
  return s;
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// "key : value" of the first processor in /proc/cpuinfo.
std::string CpuInfoField(const char* key) {
  std::istringstream in(ReadText("/proc/cpuinfo"));
  std::string line;
  while (std::getline(in, line)) {
    size_t c = line.find(':');
    if (c == std::string::npos) continue;
    if (Trim(line.substr(0, c)) == key) return Trim(line.substr(c + 1));
  }
  return "";
}

std::string RunningMarkPath() { return Platform::RuntimeDir() + "/screensaver-running"; }

// The mark file holds the pid of the process that set it, so a mark left by a process that has
// since ended does not count. A missing or unreadable file parses as 0 and means not running.
bool ScreensaverRunning() {
  std::string t = ReadText(RunningMarkPath(), 64);
  int pid = std::atoi(t.c_str());
  if (pid <= 0) return false;
  // Signal 0 only tests for existence. EPERM means the process exists but belongs to another user,
  // which still counts as running.
  return pid == getpid() || kill(pid, 0) == 0 || errno == EPERM;
}

// Guards g_powerRegs, g_nextPower and g_monitorOn. It is not recursive and must be released before
// NotifyMonitor is called, since that function takes it again.
std::mutex g_powerMu;
struct PowerReg {
  HPOWERNOTIFY handle;
  HWND hwnd;
  GUID guid;
};
std::vector<PowerReg> g_powerRegs;
// Handles are successive values of this counter and are looked up by value in g_powerRegs, so they
// must not be dereferenced.
uintptr_t g_nextPower = 0x50570001;
int g_monitorOn = 1;  // virtual monitor power: 1 on, 0 off
// One state for the whole process, whichever thread sets it. It is atomic and so needs no
// g_powerMu.
std::atomic<EXECUTION_STATE> g_execState{ES_CONTINUOUS};

// Sends the new state to each window registered for either of the two display GUIDs; other
// registrations are kept but get nothing from here. Callers invoke it only after g_monitorOn has
// changed.
void NotifyMonitor(int on) {
  std::vector<PowerReg> regs;
  {
    // The list is copied so that no lock is held while messages are sent. A receiver may register
    // or unregister from its handler, which would deadlock on g_powerMu or invalidate the loop's
    // iterator.
    std::lock_guard<std::mutex> lk(g_powerMu);
    regs = g_powerRegs;
  }
  for (auto& r : regs) {
    bool monitor = memcmp(&r.guid, &GUID_MONITOR_POWER_ON, sizeof(GUID)) == 0;
    bool console = memcmp(&r.guid, &GUID_CONSOLE_DISPLAY_STATE, sizeof(GUID)) == 0;
    if (!monitor && !console) continue;
    // The setting structure ends in a one-byte Data array, so the extra bytes make room for the
    // DWORD payload copied in below.
    struct {
      POWERBROADCAST_SETTING s;
      BYTE more[3];
    } b{};
    b.s.PowerSetting = r.guid;
    b.s.DataLength = sizeof(DWORD);
    DWORD v = static_cast<DWORD>(on);
    memcpy(b.s.Data, &v, sizeof v);
    // The setting lives on this stack: the receiver must have it before we return.
    SendMessageTimeoutA(r.hwnd, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(&b.s),
                        SMTO_NORMAL, 5000, nullptr);
  }
}

// The seams of Platform::SystemTest.
struct SystemSeams {
  std::mutex mutex;
  bool versionSet = false;
  Platform::SystemTest::WindowsVersion version;
  // Owns the text that version.servicePack points to, so the caller's string need not outlive
  // SetWindowsVersion.
  std::string servicePack;
  bool cpuidSet = false;
  std::map<unsigned, std::array<unsigned, 4>> cpuid;
  NTSTATUS powerFailure = 0;
};
// The object is created on first use and never deleted, so it stays usable by code that runs
// during static destruction.
SystemSeams& Seams() {
  static SystemSeams* seams = new SystemSeams;
  return *seams;
}

// Fills r in the order EAX, EBX, ECX, EDX. Without an override it runs the instruction on x86 and
// gives zeros on other processors, which callers read as "no such leaf".
void CpuidRaw(unsigned leaf, unsigned sub, unsigned r[4]) {
  {
    SystemSeams& seams = Seams();
    std::lock_guard<std::mutex> lock(seams.mutex);
    if (seams.cpuidSet) {
      auto it = seams.cpuid.find(leaf);
      // An override replaces the processor entirely: a leaf missing from the map reads as zeros
      // rather than falling through to the hardware. The subleaf is ignored here.
      for (int i = 0; i < 4; ++i) r[i] = it == seams.cpuid.end() ? 0 : it->second[i];
      return;
    }
  }
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  __asm__ __volatile__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(sub));
  r[0] = a;
  r[1] = b;
  r[2] = c;
  r[3] = d;
#else
  (void)leaf;
  (void)sub;
  r[0] = r[1] = r[2] = r[3] = 0;
#endif
}

}  // namespace

namespace Platform {
namespace win {

void SetMonitorPowerLevel(int level) {
  // -1 on, 1 low power (still on), 2 off.
  int on = level == 2 ? 0 : 1;
  // The request goes to the X server even when the recorded state is unchanged, because a move
  // between level 1 and -1 alters the display but not the on/off value.
  X11ForceDpms(level);
  bool changed;
  {
    std::lock_guard<std::mutex> lk(g_powerMu);
    // Comparing and storing under one lock means that of two threads setting the same state only
    // one sees a change and notifies.
    changed = g_monitorOn != on;
    g_monitorOn = on;
  }
  if (changed) NotifyMonitor(on);
}

// Takes in a power state seen from outside. When it matches the recorded one nothing is sent, so a
// change already announced by SetMonitorPowerLevel is not announced twice.
void MonitorPowerObserved(bool on) {
  {
    std::lock_guard<std::mutex> lk(g_powerMu);
    if (g_monitorOn == (on ? 1 : 0)) return;
    g_monitorOn = on ? 1 : 0;
  }
  NotifyMonitor(on ? 1 : 0);
}

}  // namespace win

std::string OsDescription() {
  std::string pretty;
  std::istringstream in(ReadText("/etc/os-release", 65536));
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 12, "PRETTY_NAME=") == 0) {
      pretty = line.substr(12);
      // Drops the surrounding quotes, so "Debian" in quotes becomes plain Debian. The length test
      // keeps size - 2 from wrapping on a lone quote.
      if (pretty.size() >= 2 && (pretty.front() == '"' || pretty.front() == '\'')) pretty = pretty.substr(1, pretty.size() - 2);
    }
  }
  utsname u{};
  uname(&u);
  if (pretty.empty()) pretty = u.sysname;
  return pretty + ", kernel " + u.release;
}

// Prefers the brand string from CPUID and falls back to /proc/cpuinfo when the extended leaves are
// absent or blank, as they are on processors other than x86.
std::string CpuBrand() {
  unsigned r[4];
  CpuidRaw(0x80000000u, 0, r);
  // Leaf 0x80000000 returns the highest extended leaf. The brand text needs 0x80000002 to
  // 0x80000004, so a lower maximum means there is none.
  if (r[0] >= 0x80000004u) {
    // Three leaves of 16 bytes fill 48 characters, and the last byte stays zero to end the string.
    char brand[49] = {};
    for (unsigned i = 0; i < 3; ++i) {
      CpuidRaw(0x80000002u + i, 0, r);
      memcpy(brand + 16 * i, r, 16);
    }
    std::string s = Trim(brand);
    if (!s.empty()) return s;
  }
  return CpuInfoField("model name");
}

}  // namespace Platform

BOOL SystemParametersInfoA(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni) {
  // The getters below share these two helpers, which turn a null output pointer into FALSE instead
  // of a write.
  auto setBool = [&](BOOL v) {
    if (!pvParam) return FALSE;
    *static_cast<BOOL*>(pvParam) = v;
    return TRUE;
  };
  auto setInt = [&](int v) {
    if (!pvParam) return FALSE;
    *static_cast<int*>(pvParam) = v;
    return TRUE;
  };
  BOOL dpmsOn = FALSE;
  int standby = 0, suspend = 0, off = 0, level = 0;
  switch (uiAction) {
    case SPI_GETSCREENSAVEACTIVE: {
      BOOL active = FALSE;
      int timeout = 0;
      X11ScreenSaver(&active, &timeout);
      return setBool(active);
    }
    case SPI_GETSCREENSAVETIMEOUT: {
      BOOL active = FALSE;
      int timeout = 0;
      X11ScreenSaver(&active, &timeout);
      return setInt(timeout);
    }
    case SPI_GETLOWPOWERACTIVE:
      // Without DPMS information the query still succeeds and reports the feature as inactive, or
      // as a zero timeout in the matching timeout cases. A timeout also counts only while DPMS
      // itself is enabled.
      if (!X11Dpms(&dpmsOn, &standby, &suspend, &off, &level)) return setBool(FALSE);
      return setBool(dpmsOn && standby > 0);
    case SPI_GETLOWPOWERTIMEOUT:
      if (!X11Dpms(&dpmsOn, &standby, &suspend, &off, &level)) return setInt(0);
      return setInt(dpmsOn ? standby : 0);
    case SPI_GETPOWEROFFACTIVE:
      if (!X11Dpms(&dpmsOn, &standby, &suspend, &off, &level)) return setBool(FALSE);
      return setBool(dpmsOn && off > 0);
    case SPI_GETPOWEROFFTIMEOUT:
      if (!X11Dpms(&dpmsOn, &standby, &suspend, &off, &level)) return setInt(0);
      return setInt(dpmsOn ? off : 0);
    case SPI_SETSCREENSAVERRUNNING: {
      // Read before the mark changes, because the caller is given the previous state through
      // pvParam.
      BOOL was = ScreensaverRunning();
      std::string path = RunningMarkPath();
      if (uiParam) {
        // The pid is written to a temporary file and renamed over the mark, so a reader in another
        // process finds either the old mark or the complete new one. Any failure returns before
        // the server's saver is touched.
        std::string tmp = path + ".tmp";
        FILE* f = std::fopen(tmp.c_str(), "wbe");
        if (!f) return FALSE;
        std::fprintf(f, "%d\n", static_cast<int>(getpid()));
        bool ok = std::fclose(f) == 0;
        if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) return FALSE;
      } else if (std::atoi(ReadText(path, 64).c_str()) == getpid()) {
        std::remove(path.c_str());
      }
      // While set, the X server's own screen saver stays off (it would cover the screensaver).
      X11SuspendServerSaver(uiParam != 0);
      if (pvParam) *static_cast<BOOL*>(pvParam) = was;
      return TRUE;
    }
    case SPI_GETSCREENSAVERRUNNING:
      return setBool(ScreensaverRunning());
    case SPI_GETWORKAREA: {
      if (!pvParam) return FALSE;
      // The point (0,0) may lie on no monitor in some layouts; the default flag then selects the
      // primary one.
      POINT origin{0, 0};
      MONITORINFO mi{};
      mi.cbSize = sizeof mi;
      if (!GetMonitorInfoA(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY), &mi)) return FALSE;
      *static_cast<RECT*>(pvParam) = mi.rcWork;
      return TRUE;
    }
    case SPI_GETDESKWALLPAPER:
      return Platform::win::GetDesktopWallpaper(static_cast<char*>(pvParam), uiParam);
    case SPI_SETDESKWALLPAPER:
      // Of the fWinIni flags only SPIF_SENDCHANGE is looked at, and it is passed on as a boolean.
      return Platform::win::SetDesktopWallpaper(static_cast<const char*>(pvParam), (fWinIni & SPIF_SENDCHANGE) != 0);
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}

namespace {
// When nonzero, every registration fails with this error; setting it back to 0 restores normal
// behaviour.
std::atomic<DWORD> g_powerRegistrationFailure{0};

// Has no state of its own. Its type is what lets GetDevicePowerState tell a display handle from
// any other kernel object in the handle table.
class DisplayPowerDevice : public Platform::KernelObject {};
}  // namespace

namespace Platform {
namespace win {
HANDLE OpenDisplayPowerDevice() { return AllocHandle(std::make_shared<DisplayPowerDevice>()); }
}  // namespace win
namespace PowerTest {
void FailPowerSettingRegistration(DWORD error) { g_powerRegistrationFailure = error; }
}  // namespace PowerTest
}  // namespace Platform

// Accepts only window recipients, and the window must exist at the time of the call. The GUID is
// copied, so the caller's may go away. Registering the same window and GUID twice gives two
// entries with separate handles, and therefore two messages per change until one is removed.
HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE hRecipient, LPCGUID PowerSettingGuid, DWORD Flags) {
  if (const DWORD failure = g_powerRegistrationFailure.load()) {
    SetLastError(failure);
    return nullptr;
  }
  if (!hRecipient || !PowerSettingGuid || Flags != DEVICE_NOTIFY_WINDOW_HANDLE ||
      !IsWindow(static_cast<HWND>(hRecipient))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> lk(g_powerMu);
  HPOWERNOTIFY h = reinterpret_cast<HPOWERNOTIFY>(g_nextPower++);
  g_powerRegs.push_back({h, static_cast<HWND>(hRecipient), *PowerSettingGuid});
  return h;
}

BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY Handle) {
  std::lock_guard<std::mutex> lk(g_powerMu);
  auto it = std::find_if(g_powerRegs.begin(), g_powerRegs.end(), [&](const PowerReg& r) { return r.handle == Handle; });
  if (it == g_powerRegs.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  g_powerRegs.erase(it);
  return TRUE;
}

// Answers only for handles from OpenDisplayPowerDevice. A null or invalid value is a parameter
// error, while a handle of another kind is a handle error.
BOOL GetDevicePowerState(HANDLE hDevice, BOOL* pfOn) {
  if (!hDevice || hDevice == INVALID_HANDLE_VALUE || !pfOn) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!Platform::FindHandleAs<DisplayPowerDevice>(hDevice)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  BOOL enabled;
  int standby, suspend, off, level;
  // The X server's live level is preferred; the recorded g_monitorOn is used only when DPMS cannot
  // be queried. Standby and suspend levels therefore read as off here, although
  // SetMonitorPowerLevel records low power as on.
  if (X11Dpms(&enabled, &standby, &suspend, &off, &level)) {
    *pfOn = level == 0 ? TRUE : FALSE;  // DPMSModeOn
    return TRUE;
  }
  std::lock_guard<std::mutex> lk(g_powerMu);
  *pfOn = g_monitorOn ? TRUE : FALSE;
  return TRUE;
}

namespace Platform {
namespace win {
// Both bits must be set: a display request without ES_CONTINUOUS is a one-time reset and leaves no
// lasting state.
bool DisplayRequired() { return (g_execState.load() & (ES_CONTINUOUS | ES_DISPLAY_REQUIRED)) == (ES_CONTINUOUS | ES_DISPLAY_REQUIRED); }
}  // namespace win
}  // namespace Platform

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE esFlags) {
  const EXECUTION_STATE known = ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED | ES_USER_PRESENT | ES_AWAYMODE_REQUIRED | ES_CONTINUOUS;
  // One unknown bit rejects the whole call, and 0 is the failure value. The stored state is left
  // as it was.
  if (esFlags & ~known) return 0;
  EXECUTION_STATE prev = g_execState.load();
  // Only a continuous request replaces the stored flags, and it replaces all of them.
  // ES_CONTINUOUS alone therefore clears an earlier display request.
  if (esFlags & ES_CONTINUOUS) g_execState = esFlags;
  if (esFlags & ES_DISPLAY_REQUIRED) X11ResetScreenSaver();
  return prev;
}

// Starts from "on mains, no battery, everything else unknown" and refines that with what sysfs
// shows. A machine without any supply entries keeps those defaults and the call still succeeds.
BOOL GetSystemPowerStatus(LPSYSTEM_POWER_STATUS s) {
  if (!s) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *s = SYSTEM_POWER_STATUS{};
  s->ACLineStatus = 1;
  // 128 means no system battery, 255 an unknown percentage, and all ones an unknown lifetime. The
  // two lifetimes are not refined later.
  s->BatteryFlag = 128;
  s->BatteryLifePercent = 255;
  s->BatteryLifeTime = 0xFFFFFFFFu;
  s->BatteryFullLifeTime = 0xFFFFFFFFu;
  bool sawMains = false, mainsOnline = false, sawBattery = false;
  for (int i = 0; i < 16; ++i) {
    for (const char* kind : {"AC", "ADP", "ACAD", "BAT"}) {
      // Round 0 tries the bare name and round i the suffix i - 1, giving AC, then AC0 up to AC14.
      // Names that do not exist read as empty and are skipped.
      std::string base = std::string("/sys/class/power_supply/") + kind + (i ? std::to_string(i - 1) : "");
      std::string type = Trim(ReadText(base + "/type", 64));
      if (type.empty()) continue;
      if (type == "Mains") {
        sawMains = true;
        // Any one mains supply that is online is enough, so a second unplugged adapter does not
        // undo it.
        mainsOnline = mainsOnline || Trim(ReadText(base + "/online", 16)) == "1";
      } else if (type == "Battery" && !sawBattery) {
        sawBattery = true;
        std::string cap = Trim(ReadText(base + "/capacity", 16));
        if (!cap.empty()) {
          int c = std::clamp(std::atoi(cap.c_str()), 0, 100);
          s->BatteryLifePercent = static_cast<BYTE>(c);
          // The flag is 1 for high, 2 for low and 4 for critical: 80 percent gives 1, 50 gives 0,
          // 20 gives 2 and 3 gives 4. The test for critical comes before the one for low because
          // values under 5 satisfy both.
          s->BatteryFlag = c > 66 ? 1 : c < 5 ? 4 : c < 33 ? 2 : 0;
        } else {
          s->BatteryFlag = 255;
        }
        // Charging is a separate bit, so 80 percent while charging gives 9. An unknown flag of 255
        // already contains the bit and does not change.
        if (Trim(ReadText(base + "/status", 32)) == "Charging") s->BatteryFlag |= 8;
      }
    }
  }
  // Without a mains entry, a battery makes the line state unknown (255), since the default of
  // "online" would be a guess.
  if (sawMains) s->ACLineStatus = mainsOnline ? 1 : 0;
  else if (sawBattery) s->ACLineStatus = 255;
  return TRUE;
}

// Either pointer may be null, but not both. The policies are zeroed and then given a revision; the
// display timeout is the one value taken from the running system.
BOOL GetCurrentPowerPolicies(PGLOBAL_POWER_POLICY g, PPOWER_POLICY p) {
  if (!g && !p) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (g) {
    *g = GLOBAL_POWER_POLICY{};
    g->UserRevision = 1;
    g->MachineRevision = 1;
  }
  if (p) {
    *p = POWER_POLICY{};
    p->user.Revision = 1;
    p->mach.Revision = 1;
    p->user.IdleAc.Action = PowerActionNone;
    p->user.IdleDc.Action = PowerActionNone;
    p->user.MaxSleepAc = p->user.MaxSleepDc = PowerSystemWorking;
    BOOL enabled;
    int standby, suspend, off, level;
    // With DPMS missing or disabled the video timeouts stay 0 from the initialisation above.
    if (X11Dpms(&enabled, &standby, &suspend, &off, &level) && enabled) {
      p->user.VideoTimeoutAc = p->user.VideoTimeoutDc = static_cast<ULONG>(off);
    }
  }
  return TRUE;
}

// Converts a cpufreq value, so "3600000" gives 3600. Anything under 1000 kHz rounds to 0 and is
// reported as a failure, as is a missing file.
static bool ReadMhz(const std::string& path, ULONG* mhz) {
  std::string t = Trim(ReadText(path, 64));
  if (t.empty()) return false;
  *mhz = static_cast<ULONG>(std::strtoull(t.c_str(), nullptr, 10) / 1000);  // kHz
  return *mhz > 0;
}

namespace Platform {
namespace SystemTest {

// Passing null removes the override and restores the built-in version.
void SetWindowsVersion(const WindowsVersion* version) {
  SystemSeams& seams = Seams();
  std::lock_guard<std::mutex> lock(seams.mutex);
  seams.versionSet = version != nullptr;
  if (!version) return;
  seams.version = *version;
  seams.servicePack = version->servicePack ? version->servicePack : "";
  // The copied structure still points at the caller's text, so it is redirected to the string held
  // here.
  seams.version.servicePack = seams.servicePack.c_str();
}

// Tells whether an override is active and fills out only if so. The servicePack pointer in the
// copy refers to the seam's own string, which the next SetWindowsVersion with a version rewrites.
bool WindowsVersionSet(WindowsVersion* out) {
  SystemSeams& seams = Seams();
  std::lock_guard<std::mutex> lock(seams.mutex);
  if (seams.versionSet && out) *out = seams.version;
  return seams.versionSet;
}

void SetCpuid(const std::map<unsigned, std::array<unsigned, 4>>* leaves) {
  SystemSeams& seams = Seams();
  std::lock_guard<std::mutex> lock(seams.mutex);
  seams.cpuidSet = leaves != nullptr;
  seams.cpuid = leaves ? *leaves : std::map<unsigned, std::array<unsigned, 4>>();
}

void FailPowerInformation(NTSTATUS status) {
  SystemSeams& seams = Seams();
  std::lock_guard<std::mutex> lock(seams.mutex);
  seams.powerFailure = status;
}

}  // namespace SystemTest
}  // namespace Platform

// Fills one record per online processor, preferring cpufreq and falling back to /proc/cpuinfo for
// the current speed. A set failure status is returned before any argument is checked.
NTSTATUS CallNtPowerInformation(POWER_INFORMATION_LEVEL level, PVOID, ULONG, PVOID out, ULONG outLen) {
  {
    SystemSeams& seams = Seams();
    std::lock_guard<std::mutex> lock(seams.mutex);
    if (seams.powerFailure) return seams.powerFailure;
  }
  if (level != ProcessorInformation) return STATUS_INVALID_PARAMETER;
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  ULONG n = si.dwNumberOfProcessors;
  // The buffer must hold all processors, as no partial result is written: with 8 processors it
  // needs eight records.
  if (!out || outLen < n * sizeof(PROCESSOR_POWER_INFORMATION)) return STATUS_BUFFER_TOO_SMALL;
  auto* rec = static_cast<PPROCESSOR_POWER_INFORMATION>(out);
  // Read once for all processors, so in the fallback each record gets the speed of the first one.
  double cpuinfoMhz = std::atof(CpuInfoField("cpu MHz").c_str());
  bool any = false;
  for (ULONG i = 0; i < n; ++i) {
    std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(i) + "/cpufreq/";
    PROCESSOR_POWER_INFORMATION r{};
    r.Number = i;
    bool cur = ReadMhz(base + "scaling_cur_freq", &r.CurrentMhz);
    bool max = ReadMhz(base + "cpuinfo_max_freq", &r.MaxMhz);
    if (!cur && cpuinfoMhz > 0) {
      r.CurrentMhz = static_cast<ULONG>(cpuinfoMhz);
      cur = true;
    }
    // A missing maximum takes the current speed, and a missing limit then takes the maximum, so a
    // record with any known current speed has no zero fields among the three.
    if (!max && cur) r.MaxMhz = r.CurrentMhz;
    ULONG limit;
    r.MhzLimit = ReadMhz(base + "scaling_max_freq", &limit) ? limit : r.MaxMhz;
    any = any || cur;
    rec[i] = r;
  }
  // The records are written in any case, but without a current speed for at least one processor
  // the call reports failure.
  return any ? STATUS_SUCCESS : STATUS_NOT_IMPLEMENTED;
}

// ---- version ----

static const DWORD kMajor = 10, kMinor = 0, kBuild = 19045;

// The size field chosen by the caller selects the short or the extended form, and any other size
// is refused. The other version functions here draw on this one, so an override set through
// SetWindowsVersion reaches them too.
BOOL GetVersionExA(LPOSVERSIONINFOA v) {
  if (!v || (v->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) && v->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  DWORD size = v->dwOSVersionInfoSize;
  Platform::SystemTest::WindowsVersion seam;
  const bool seamed = Platform::SystemTest::WindowsVersionSet(&seam);
  v->dwMajorVersion = seamed ? seam.major : kMajor;
  v->dwMinorVersion = seamed ? seam.minor : kMinor;
  v->dwBuildNumber = seamed ? seam.build : kBuild;
  v->dwPlatformId = seamed ? seam.platformId : VER_PLATFORM_WIN32_NT;
  if (seamed)
    std::snprintf(v->szCSDVersion, sizeof v->szCSDVersion, "%s", seam.servicePack);
  else
    std::snprintf(v->szCSDVersion, sizeof v->szCSDVersion, "Linux: %s", Platform::OsDescription().c_str());
  // The extra fields exist only in the longer structure; writing them for a caller who passed the
  // short one would run past its memory.
  if (size == sizeof(OSVERSIONINFOEXA)) {
    auto* ex = reinterpret_cast<LPOSVERSIONINFOEXA>(v);
    ex->wServicePackMajor = 0;
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = seamed ? seam.suiteMask : 0x0100;  // VER_SUITE_SINGLEUSERTS, as a desktop system reports
    ex->wProductType = seamed ? seam.productType : VER_NT_WORKSTATION;
    ex->wReserved = 0;
  }
  return TRUE;
}

// Widens the result of GetVersionExA, so both calls report the same version. It signals a bad size
// through its status and does not set the last error.
NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW v) {
  if (!v || (v->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) && v->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW)))
    return STATUS_INVALID_PARAMETER;
  OSVERSIONINFOEXA a{};
  a.dwOSVersionInfoSize = sizeof a;
  GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&a));
  v->dwMajorVersion = a.dwMajorVersion;
  v->dwMinorVersion = a.dwMinorVersion;
  v->dwBuildNumber = a.dwBuildNumber;
  v->dwPlatformId = a.dwPlatformId;
  size_t i = 0;
  // Stops at 127 characters to leave room for the terminator. The cast to unsigned char keeps
  // bytes above 0x7F from being sign-extended into wrong wide characters.
  for (; i < 127 && a.szCSDVersion[i]; ++i) v->szCSDVersion[i] = static_cast<unsigned char>(a.szCSDVersion[i]);
  v->szCSDVersion[i] = 0;
  if (v->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
    auto* ex = reinterpret_cast<PRTL_OSVERSIONINFOEXW>(v);
    ex->wServicePackMajor = a.wServicePackMajor;
    ex->wServicePackMinor = a.wServicePackMinor;
    ex->wSuiteMask = a.wSuiteMask;
    ex->wProductType = a.wProductType;
    ex->wReserved = 0;
  }
  return STATUS_SUCCESS;
}

// Turns a single VER_ type bit into its position, which picks the 3-bit slot in a condition mask.
// A value with several bits set gives -1, so callers must pass one bit at a time.
static int TypeIndex(DWORD type) {
  for (int i = 0; i < 8; ++i)
    if (type == (1u << i)) return i;
  return -1;
}

// Each type bit owns three bits of the mask. VER_MAJORVERSION is 2, position 1, so
// VER_GREATER_EQUAL (3) lands in bits 3 to 5 as 0x18. If type has several bits, each gets the same
// condition.
ULONGLONG VerSetConditionMask(ULONGLONG mask, DWORD type, BYTE cond) {
  for (int i = 0; i < 8; ++i) {
    if (!(type & (1u << i))) continue;
    // The slot is cleared first, so setting a type again replaces its condition instead of mixing
    // the bits of both.
    mask &= ~(7ull << (3 * i));
    mask |= static_cast<ULONGLONG>(cond & 7) << (3 * i);
  }
  return mask;
}

static bool Compare(ULONGLONG have, ULONGLONG want, int cond) {
  switch (cond) {
    case VER_EQUAL: return have == want;
    case VER_GREATER: return have > want;
    case VER_GREATER_EQUAL: return have >= want;
    case VER_LESS: return have < want;
    case VER_LESS_EQUAL: return have <= want;
    // An unset slot reads as condition 0 and fails the comparison.
    default: return false;
  }
}

// Shared by the wide and narrow entry points, which differ only in their structure. The running
// version is always the left operand, so VER_GREATER_EQUAL asks whether the system is at least the
// given version.
static BOOL Verify(DWORD major, DWORD minor, DWORD build, DWORD platform, WORD spMajor, WORD spMinor, WORD suite,
                   BYTE product, DWORD type, ULONGLONG mask) {
  if (!type || !mask) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto cond = [&](DWORD t) { return static_cast<int>((mask >> (3 * TypeIndex(t))) & 7); };
  OSVERSIONINFOEXA me{};
  me.dwOSVersionInfoSize = sizeof me;
  GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&me));
  // Major, minor and service pack compare as one version, with the condition of the highest given.
  DWORD hier = type & (VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR | VER_SERVICEPACKMINOR);
  if (hier) {
    int c = (type & VER_MAJORVERSION) ? cond(VER_MAJORVERSION)
            : (type & VER_MINORVERSION) ? cond(VER_MINORVERSION)
            : (type & VER_SERVICEPACKMAJOR) ? cond(VER_SERVICEPACKMAJOR) : cond(VER_SERVICEPACKMINOR);
    // Packs the requested parts into one number, 16 bits each, most significant first. For at
    // least 6.1 on version 10.0 it compares 655360 with 393217 and passes, although minor 0 is
    // below 1 taken alone. Parts not requested are left out on both sides, and all four just fill
    // the 64 bits.
    auto pack = [&](DWORD ma, DWORD mi, DWORD sa, DWORD si) {
      ULONGLONG v = 0;
      if (hier & VER_MAJORVERSION) v = (v << 16) | (ma & 0xFFFF);
      if (hier & VER_MINORVERSION) v = (v << 16) | (mi & 0xFFFF);
      if (hier & VER_SERVICEPACKMAJOR) v = (v << 16) | (sa & 0xFFFF);
      if (hier & VER_SERVICEPACKMINOR) v = (v << 16) | (si & 0xFFFF);
      return v;
    };
    if (!Compare(pack(me.dwMajorVersion, me.dwMinorVersion, me.wServicePackMajor, me.wServicePackMinor),
                 pack(major, minor, spMajor, spMinor), c)) {
      SetLastError(ERROR_OLD_WIN_VERSION);
      return FALSE;
    }
  }
  bool ok = true;
  if (type & VER_BUILDNUMBER) ok = ok && Compare(me.dwBuildNumber, build, cond(VER_BUILDNUMBER));
  if (type & VER_PLATFORMID) ok = ok && Compare(me.dwPlatformId, platform, cond(VER_PLATFORMID));
  if (type & VER_PRODUCT_TYPE) ok = ok && Compare(me.wProductType, product, cond(VER_PRODUCT_TYPE));
  if (type & VER_SUITENAME) {
    int c = cond(VER_SUITENAME);
    // VER_OR needs one of the wanted suite bits; every other condition is treated as needing all
    // of them.
    ok = ok && (c == VER_OR ? (me.wSuiteMask & suite) != 0 : (me.wSuiteMask & suite) == suite);
  }
  if (!ok) {
    SetLastError(ERROR_OLD_WIN_VERSION);
    return FALSE;
  }
  return TRUE;
}

BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW v, DWORD type, ULONGLONG mask) {
  if (!v) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Verify(v->dwMajorVersion, v->dwMinorVersion, v->dwBuildNumber, v->dwPlatformId, v->wServicePackMajor,
                v->wServicePackMinor, v->wSuiteMask, v->wProductType, type, mask);
}

BOOL VerifyVersionInfoA(LPOSVERSIONINFOEXA v, DWORD type, ULONGLONG mask) {
  if (!v) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Verify(v->dwMajorVersion, v->dwMinorVersion, v->dwBuildNumber, v->dwPlatformId, v->wServicePackMajor,
                v->wServicePackMinor, v->wSuiteMask, v->wProductType, type, mask);
}

BOOL GetProductInfo(DWORD, DWORD, DWORD, DWORD, PDWORD type) {
  if (!type) return FALSE;
  Platform::SystemTest::WindowsVersion seam;
  *type = Platform::SystemTest::WindowsVersionSet(&seam) ? seam.productInfo : PRODUCT_UNDEFINED;
  return TRUE;
}

// ---- processor and memory ----

void GetSystemInfo(LPSYSTEM_INFO si) {
  if (!si) return;
  *si = SYSTEM_INFO{};
#if defined(__x86_64__)
  si->u.s.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  si->dwProcessorType = PROCESSOR_AMD_X8664;
#elif defined(__i386__)
  si->u.s.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
  si->dwProcessorType = PROCESSOR_INTEL_PENTIUM;
#elif defined(__aarch64__)
  si->u.s.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#else
  si->u.s.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
  long page = sysconf(_SC_PAGESIZE);
  si->dwPageSize = static_cast<DWORD>(page > 0 ? page : 4096);
  si->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x10000));
  si->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(sizeof(void*) == 8 ? 0x7FFFFFFEFFFFull : 0x7FFEFFFFull));
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  si->dwNumberOfProcessors = static_cast<DWORD>(n > 0 ? n : 1);
  // One bit per processor, so 8 processors give 0xFF. When the count reaches the width of the mask
  // a shift would be undefined, so all ones is used directly.
  si->dwActiveProcessorMask = si->dwNumberOfProcessors >= sizeof(DWORD_PTR) * 8
                                  ? ~static_cast<DWORD_PTR>(0)
                                  : (static_cast<DWORD_PTR>(1) << si->dwNumberOfProcessors) - 1;
  si->dwAllocationGranularity = 65536;
  unsigned r[4];
  CpuidRaw(0, 0, r);
  // Leaf 0 returns the highest basic leaf. Where CPUID is unavailable it is 0, and level and
  // revision stay 0.
  if (r[0] >= 1) {
    CpuidRaw(1, 0, r);
    // For a signature of 0x906EA the family is 6, the model 0xE and the stepping 0xA. The extended
    // model 9 makes the model 0x9E, so the level is 6 and the revision 0x9E0A.
    unsigned family = (r[0] >> 8) & 0xF, model = (r[0] >> 4) & 0xF, stepping = r[0] & 0xF;
    // The extended family is added only when the base family is 0xF. This must come before the
    // model test, which uses the combined value.
    if (family == 0xF) family += (r[0] >> 20) & 0xFF;
    if (family == 0x6 || family >= 0xF) model |= ((r[0] >> 16) & 0xF) << 4;
    si->wProcessorLevel = static_cast<WORD>(family);
    si->wProcessorRevision = static_cast<WORD>((model << 8) | stepping);
  }
}

void GetNativeSystemInfo(LPSYSTEM_INFO si) {
  GetSystemInfo(si);
  Platform::SystemTest::WindowsVersion seam;
  // Only the architecture can differ from GetSystemInfo, and only under an override. The null
  // check is needed because GetSystemInfo returns quietly on null.
  if (si && Platform::SystemTest::WindowsVersionSet(&seam)) si->u.s.wProcessorArchitecture = seam.architecture;
}

// The address space the process has mapped (VmSize), in bytes; 0 when unknown.
static unsigned long long MappedAddressSpace() {
  std::istringstream in(ReadText("/proc/self/status", 65536));
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, 7, "VmSize:") == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
  return 0;
}

// Takes its figures from /proc/meminfo, where values are in kB. Without a MemTotal line the call
// fails before it writes to m.
BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX m) {
  if (!m || m->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONGLONG total = 0, avail = 0, swapTotal = 0, swapFree = 0, memFree = 0;
  bool haveAvail = false;
  std::istringstream in(ReadText("/proc/meminfo", 65536));
  std::string key;
  ULONGLONG kb;
  std::string unit;
  while (in >> key >> kb) {
    // Consumes the rest of the line, so the unit, or its absence on plain counts, does not upset
    // the next key.
    std::getline(in, unit);
    if (key == "MemTotal:") total = kb * 1024;
    else if (key == "MemAvailable:") avail = kb * 1024, haveAvail = true;
    else if (key == "MemFree:") memFree = kb * 1024;
    else if (key == "SwapTotal:") swapTotal = kb * 1024;
    else if (key == "SwapFree:") swapFree = kb * 1024;
  }
  if (!total) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // Kernels that do not report MemAvailable get MemFree instead, which leaves out reclaimable
  // cache and so shows less memory as available.
  if (!haveAvail) avail = memFree;
  m->ullTotalPhys = total;
  m->ullAvailPhys = avail;
  // The percentage in use: 16 GB in total with 4 GB available gives 75. Capping the available
  // amount at the total keeps the unsigned subtraction from wrapping.
  m->dwMemoryLoad = static_cast<DWORD>(total ? (100 * (total - std::min(avail, total))) / total : 0);
  m->ullTotalPageFile = total + swapTotal;
  m->ullAvailPageFile = avail + swapFree;
  // The process's address space: its limit (ulimit -v) where one is set, less what is mapped.
  m->ullTotalVirtual = sizeof(void*) == 8 ? 0x7FFFFFFE0000ull : 0x7FFE0000ull;
  m->ullAvailVirtual = m->ullTotalVirtual;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < m->ullTotalVirtual) {
    m->ullTotalVirtual = limit.rlim_cur;
    const unsigned long long mapped = MappedAddressSpace();
    // Mapped space at or above the limit gives 0 rather than an unsigned wrap. An unknown size of
    // 0 leaves the whole limit as available.
    m->ullAvailVirtual = mapped < limit.rlim_cur ? limit.rlim_cur - mapped : 0;
  }
  m->ullAvailExtendedVirtual = 0;
  return TRUE;
}

BOOL IsWow64Process(HANDLE, PBOOL p) {
  if (!p) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *p = FALSE;
  return TRUE;
}

// Gives the host name up to its first dot, in capitals and cut to MAX_COMPUTERNAME_LENGTH:
// "mill.lan" becomes "MILL".
BOOL GetComputerNameA(LPSTR buf, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "LOCALHOST");
  std::string name(host);
  size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  if (name.size() > MAX_COMPUTERNAME_LENGTH) name.resize(MAX_COMPUTERNAME_LENGTH);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // On failure size includes the terminator, and on success it does not: MILL needs 5 and then
  // reports 4. A null buffer serves as a query for the needed size.
  if (!buf || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  memcpy(buf, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return TRUE;
}

BOOL GetUserNameA(LPSTR buf, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string name;
  std::vector<char> tmp(16384);
  passwd pw{}, *res = nullptr;
  // The account database is asked first, then USER, then the numeric id is used, so the name is
  // not empty.
  if (getpwuid_r(getuid(), &pw, tmp.data(), tmp.size(), &res) == 0 && res && res->pw_name) name = res->pw_name;
  if (name.empty()) {
    const char* u = std::getenv("USER");
    name = u && *u ? u : std::to_string(getuid());
  }
  if (!buf || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(buf, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size() + 1);
  return TRUE;
}

void __cpuid(int info[4], int leaf) { __cpuidex(info, leaf, 0); }

void __cpuidex(int info[4], int leaf, int sub) {
  unsigned r[4];
  CpuidRaw(static_cast<unsigned>(leaf), static_cast<unsigned>(sub), r);
  // MSVC order: EAX, EBX, ECX, EDX.
  info[0] = static_cast<int>(r[0]);
  info[1] = static_cast<int>(r[1]);
  info[2] = static_cast<int>(r[2]);
  info[3] = static_cast<int>(r[3]);
}

// ---- security identifiers ----

namespace {
// A private layout that differs from the Windows SID, so CheckTokenMembership can read only what
// AllocateAndInitializeSid built.
struct Sid {
  BYTE authority[6];
  BYTE count;
  DWORD sub[8];
};
}  // namespace

// Ownership of the new object passes to the caller, who must give it back through FreeSid. All
// eight values are stored, but only the first n count.
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY auth, BYTE n, DWORD s0, DWORD s1, DWORD s2, DWORD s3,
                              DWORD s4, DWORD s5, DWORD s6, DWORD s7, PSID* out) {
  if (!auth || !out || n == 0 || n > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Sid* sid = new Sid{};
  memcpy(sid->authority, auth->Value, 6);
  sid->count = n;
  DWORD subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  memcpy(sid->sub, subs, sizeof subs);
  *out = sid;
  return TRUE;
}

PVOID FreeSid(PSID p) {
  delete static_cast<Sid*>(p);
  return nullptr;
}

// Decides by effective root or by membership of a group named sudo, wheel or admin. The first
// getgroups call asks only for the count, and a failing second one gives -1, so the loop does not
// run and the answer is false.
static bool InAdminGroup() {
  if (geteuid() == 0) return true;
  int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  n = getgroups(n, groups.data());
  for (int i = 0; i < n; ++i) {
    group gr{}, *res = nullptr;
    std::vector<char> tmp(16384);
    if (getgrgid_r(groups[static_cast<size_t>(i)], &gr, tmp.data(), tmp.size(), &res) == 0 && res && res->gr_name) {
      std::string g = res->gr_name;
      if (g == "sudo" || g == "wheel" || g == "admin") return true;
    }
  }
  return false;
}

// Supports only the current caller, so a non-null token is refused. It recognises the world SID
// and the built-in users and administrators groups. Any other SID succeeds with FALSE in member,
// so callers must check the return value and the result separately.
BOOL CheckTokenMembership(HANDLE token, PSID p, PBOOL member) {
  if (!p || !member || token) {
    SetLastError(token ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const Sid* sid = static_cast<const Sid*>(p);
  static const BYTE nt[6] = {0, 0, 0, 0, 0, 5}, world[6] = {0, 0, 0, 0, 0, 1};
  *member = FALSE;
  if (!memcmp(sid->authority, world, 6) && sid->count == 1 && sid->sub[0] == SECURITY_WORLD_RID) *member = TRUE;
  // The built-in groups have two parts, the domain and then the alias. Everyone counts as a user,
  // while administrators depend on InAdminGroup.
  if (!memcmp(sid->authority, nt, 6) && sid->count == 2 && sid->sub[0] == SECURITY_BUILTIN_DOMAIN_RID) {
    if (sid->sub[1] == DOMAIN_ALIAS_RID_USERS) *member = TRUE;
    if (sid->sub[1] == DOMAIN_ALIAS_RID_ADMINS) *member = InAdminGroup() ? TRUE : FALSE;
  }
  return TRUE;
}
