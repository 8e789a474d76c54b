// System parameters, power, version, processor and machine probes.
#pragma once

#include <array>
#include <map>

#include "Windows/WinTypes.h"

typedef GUID* LPGUID;
typedef const GUID* LPCGUID;
typedef LONG NTSTATUS;
typedef DWORD EXECUTION_STATE;
typedef PVOID HPOWERNOTIFY;
typedef PVOID PSID;
typedef BYTE BOOLEAN;

// ---- SystemParametersInfo ----
#define SPI_GETSCREENSAVETIMEOUT 0x000E
#define SPI_SETSCREENSAVETIMEOUT 0x000F
#define SPI_GETSCREENSAVEACTIVE 0x0010
#define SPI_SETSCREENSAVEACTIVE 0x0011
#define SPI_SETDESKWALLPAPER 0x0014
#define SPI_GETWORKAREA 0x0030
#define SPI_GETLOWPOWERTIMEOUT 0x004F
#define SPI_GETPOWEROFFTIMEOUT 0x0050
#define SPI_GETLOWPOWERACTIVE 0x0053
#define SPI_GETPOWEROFFACTIVE 0x0054
#define SPI_SETSCREENSAVERRUNNING 0x0061
#define SPI_SCREENSAVERRUNNING SPI_SETSCREENSAVERRUNNING
#define SPI_GETSCREENSAVERRUNNING 0x0072
#define SPI_GETDESKWALLPAPER 0x0073
#define SPIF_UPDATEINIFILE 0x0001
#define SPIF_SENDCHANGE 0x0002

// Reads the X screen saver (XGetScreenSaver) and DPMS timeouts with a display; headless the
// screen saver and power saving are off (FALSE / 0). SPI_GETDESKWALLPAPER gives the HKCU
// "Control Panel\Desktop" value "WallPaper" (uiParam characters at most). SPI_SETDESKWALLPAPER
// (pvParam the text) puts it on the root window's background: an uncompressed 24/32-bit BMP file
// stretched over the screen (whatever the "WallpaperStyle"), "x11-root-pixmap:0x<id>" (a picture
// another program put there, as the desktop watch names it) again, or "" the desktop colour alone;
// the root's _XROOTPMAP_ID follows. A file it cannot read changes nothing (FALSE). Headless only
// the value is written, whatever it names. SPIF_SENDCHANGE posts WM_SETTINGCHANGE to this process's top-level windows. SPI_SETSCREENSAVERRUNNING marks this
// process as the running screensaver for every process of this user (a file in the runtime
// root); SPI_GETSCREENSAVERRUNNING reads that mark. Unknown actions fail (ERROR_INVALID_PARAMETER).
BOOL SystemParametersInfoA(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);

#define COLOR_BACKGROUND 1
// COLOR_BACKGROUND, the desktop colour: the HKCU "Control Panel\Colors" value "Background"
// ("r g b", black when missing); 0 for the other elements.
DWORD GetSysColor(int nIndex);
// COLOR_BACKGROUND writes that value and, when the desktop shows no picture (empty "WallPaper"),
// paints the root window's background with it; other elements are ignored. Reaches every process
// of the user, as on Windows.
BOOL SetSysColors(int cElements, const INT* lpaElements, const COLORREF* lpaRgbValues);

// ---- power ----
#define PBT_APMQUERYSUSPEND 0x0000
#define PBT_APMSUSPEND 0x0004
#define PBT_APMRESUMESUSPEND 0x0007
#define PBT_APMPOWERSTATUSCHANGE 0x000A
#define PBT_APMRESUMEAUTOMATIC 0x0012
#define PBT_POWERSETTINGCHANGE 0x8013
#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000
#define DEVICE_NOTIFY_SERVICE_HANDLE 0x00000001

typedef struct {
  GUID PowerSetting;
  DWORD DataLength;
  UCHAR Data[1];
} POWERBROADCAST_SETTING, *PPOWERBROADCAST_SETTING;

// {02731015-4510-4526-99E6-E5A17EBD1AEA}: 0 monitor off, 1 on.
extern const GUID GUID_MONITOR_POWER_ON;
// {6FE69556-704A-47A0-8F24-C28D936FDA47}: 0 off, 1 on, 2 dimmed.
extern const GUID GUID_CONSOLE_DISPLAY_STATE;

// The window gets WM_POWERBROADCAST / PBT_POWERSETTINGCHANGE when the monitor's power state changes
// (SC_MONITORPOWER through DefWindowProc, or DPMS with a display); none at registration.
HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE hRecipient, LPCGUID PowerSettingGuid, DWORD Flags);
BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY Handle);
// TRUE = on: DPMS "on" with a display; headless the virtual monitor's state (on until
// SC_MONITORPOWER turns it off). Only the display device of CreateFileA("\\\\.\\LCD") can be
// asked; any other handle is ERROR_INVALID_HANDLE.
BOOL GetDevicePowerState(HANDLE hDevice, BOOL* pfOn);
namespace Platform {
namespace PowerTest {
// Test seam: while non-zero, RegisterPowerSettingNotification fails with this Win32 error.
void FailPowerSettingRegistration(DWORD error);
}  // namespace PowerTest
}  // namespace Platform

#define ES_SYSTEM_REQUIRED 0x00000001u
#define ES_DISPLAY_REQUIRED 0x00000002u
#define ES_USER_PRESENT 0x00000004u
#define ES_AWAYMODE_REQUIRED 0x00000040u
#define ES_CONTINUOUS 0x80000000u
// Previous state. ES_DISPLAY_REQUIRED resets the X screen saver (once, or continually while
// ES_CONTINUOUS holds it); headless the state is only remembered.
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE esFlags);

typedef struct _SYSTEM_POWER_STATUS {
  BYTE ACLineStatus;  // 0 offline, 1 online, 255 unknown
  BYTE BatteryFlag;   // 128 no battery, 255 unknown
  BYTE BatteryLifePercent;
  BYTE SystemStatusFlag;
  DWORD BatteryLifeTime;
  DWORD BatteryFullLifeTime;
} SYSTEM_POWER_STATUS, *LPSYSTEM_POWER_STATUS;
// From /sys/class/power_supply; a machine without supplies reports mains power and no battery.
BOOL GetSystemPowerStatus(LPSYSTEM_POWER_STATUS lpSystemPowerStatus);

typedef enum {
  PowerActionNone = 0,
  PowerActionReserved,
  PowerActionSleep,
  PowerActionHibernate,
  PowerActionShutdown,
  PowerActionShutdownReset,
  PowerActionShutdownOff,
  PowerActionWarmEject
} POWER_ACTION;
typedef enum {
  PowerSystemUnspecified = 0,
  PowerSystemWorking,
  PowerSystemSleeping1,
  PowerSystemSleeping2,
  PowerSystemSleeping3,
  PowerSystemHibernate,
  PowerSystemShutdown,
  PowerSystemMaximum
} SYSTEM_POWER_STATE;
typedef struct {
  POWER_ACTION Action;
  DWORD Flags;
  DWORD EventCode;
} POWER_ACTION_POLICY;
typedef struct _USER_POWER_POLICY {
  ULONG Revision;
  POWER_ACTION_POLICY IdleAc;
  POWER_ACTION_POLICY IdleDc;
  ULONG IdleTimeoutAc;
  ULONG IdleTimeoutDc;
  UCHAR IdleSensitivityAc;
  UCHAR IdleSensitivityDc;
  UCHAR ThrottlePolicyAc;
  UCHAR ThrottlePolicyDc;
  SYSTEM_POWER_STATE MaxSleepAc;
  SYSTEM_POWER_STATE MaxSleepDc;
  ULONG Reserved[2];
  ULONG VideoTimeoutAc;
  ULONG VideoTimeoutDc;
  ULONG SpindownTimeoutAc;
  ULONG SpindownTimeoutDc;
  BOOLEAN OptimizeForPowerAc;
  BOOLEAN OptimizeForPowerDc;
  UCHAR FanThrottleToleranceAc;
  UCHAR FanThrottleToleranceDc;
  UCHAR ForcedThrottleAc;
  UCHAR ForcedThrottleDc;
} USER_POWER_POLICY;
typedef struct _MACHINE_POWER_POLICY {
  ULONG Revision;
  SYSTEM_POWER_STATE MinSleepAc;
  SYSTEM_POWER_STATE MinSleepDc;
  SYSTEM_POWER_STATE ReducedLatencySleepAc;
  SYSTEM_POWER_STATE ReducedLatencySleepDc;
  ULONG DozeTimeoutAc;
  ULONG DozeTimeoutDc;
  ULONG DozeS4TimeoutAc;
  ULONG DozeS4TimeoutDc;
  UCHAR MinThrottleAc;
  UCHAR MinThrottleDc;
  UCHAR pad1[2];
  POWER_ACTION_POLICY OverThrottledAc;
  POWER_ACTION_POLICY OverThrottledDc;
} MACHINE_POWER_POLICY;
typedef struct _POWER_POLICY {
  USER_POWER_POLICY user;
  MACHINE_POWER_POLICY mach;
} POWER_POLICY, *PPOWER_POLICY;
typedef struct _GLOBAL_POWER_POLICY {
  ULONG UserRevision;
  ULONG MachineRevision;
  DWORD Reserved[64];
} GLOBAL_POWER_POLICY, *PGLOBAL_POWER_POLICY;
// The monitor-off timeout (VideoTimeout*) is the DPMS off timeout with a display; idle sleep is
// never configured here (IdleTimeout* 0, action none): this layer does not suspend the machine.
BOOL GetCurrentPowerPolicies(PGLOBAL_POWER_POLICY pGlobalPowerPolicy, PPOWER_POLICY pPowerPolicy);

typedef enum { ProcessorInformation = 11 } POWER_INFORMATION_LEVEL;
typedef struct _PROCESSOR_POWER_INFORMATION {
  ULONG Number;
  ULONG MaxMhz;
  ULONG CurrentMhz;
  ULONG MhzLimit;
  ULONG MaxIdleState;
  ULONG CurrentIdleState;
} PROCESSOR_POWER_INFORMATION, *PPROCESSOR_POWER_INFORMATION;
#define STATUS_SUCCESS static_cast<NTSTATUS>(0)
#define STATUS_NOT_IMPLEMENTED static_cast<NTSTATUS>(0xC0000002u)
#define STATUS_INVALID_PARAMETER static_cast<NTSTATUS>(0xC000000Du)
#define STATUS_BUFFER_TOO_SMALL static_cast<NTSTATUS>(0xC0000023u)
// ProcessorInformation only: one record per online processor from cpufreq in sysfs (or the
// "cpu MHz" of /proc/cpuinfo); STATUS_NOT_IMPLEMENTED where the machine tells no clock.
NTSTATUS CallNtPowerInformation(POWER_INFORMATION_LEVEL InformationLevel, PVOID InputBuffer,
                                ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength);

// ---- version ----
#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 0x0000001
#define VER_NT_DOMAIN_CONTROLLER 0x0000002
#define VER_NT_SERVER 0x0000003
#define VER_SUITE_ENTERPRISE 0x00000002
#define VER_SUITE_DATACENTER 0x00000080
#define VER_SUITE_PERSONAL 0x00000200
#define VER_SUITE_BLADE 0x00000400
#define VER_SUITE_STORAGE_SERVER 0x00002000
#define VER_SUITE_COMPUTE_SERVER 0x00004000
#define VER_SUITE_WH_SERVER 0x00008000
#define VER_MINORVERSION 0x0000001
#define VER_MAJORVERSION 0x0000002
#define VER_BUILDNUMBER 0x0000004
#define VER_PLATFORMID 0x0000008
#define VER_SERVICEPACKMINOR 0x0000010
#define VER_SERVICEPACKMAJOR 0x0000020
#define VER_SUITENAME 0x0000040
#define VER_PRODUCT_TYPE 0x0000080
#define VER_EQUAL 1
#define VER_GREATER 2
#define VER_GREATER_EQUAL 3
#define VER_LESS 4
#define VER_LESS_EQUAL 5
#define VER_AND 6
#define VER_OR 7
#define ERROR_OLD_WIN_VERSION 1150L
#define PRODUCT_UNDEFINED 0x00000000

typedef struct _OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
} OSVERSIONINFOA, *LPOSVERSIONINFOA;
typedef struct _OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
} OSVERSIONINFOEXA, *LPOSVERSIONINFOEXA;
typedef struct _OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
} OSVERSIONINFOEXW, *LPOSVERSIONINFOEXW, RTL_OSVERSIONINFOEXW, *PRTL_OSVERSIONINFOEXW;
typedef struct _OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, RTL_OSVERSIONINFOW, *PRTL_OSVERSIONINFOW;

// The program runs as on Windows 10 (10.0, build 19045, workstation, no service pack); the
// service-pack text names the Linux system instead ("Linux: <PRETTY_NAME>, kernel <release>").
// The size field must be that of OSVERSIONINFOA or OSVERSIONINFOEXA.
BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation);   // same values, wide text
ULONGLONG VerSetConditionMask(ULONGLONG ConditionMask, DWORD TypeMask, BYTE Condition);
BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW lpVersionInformation, DWORD dwTypeMask, ULONGLONG dwlConditionMask);
BOOL VerifyVersionInfoA(LPOSVERSIONINFOEXA lpVersionInformation, DWORD dwTypeMask, ULONGLONG dwlConditionMask);
// PRODUCT_UNDEFINED: no Windows edition applies.
BOOL GetProductInfo(DWORD dwOSMajorVersion, DWORD dwOSMinorVersion, DWORD dwSpMajorVersion,
                    DWORD dwSpMinorVersion, PDWORD pdwReturnedProductType);

// ---- processor and memory ----
#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_ARM 5
#define PROCESSOR_ARCHITECTURE_IA64 6
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_ARM64 12
#define PROCESSOR_ARCHITECTURE_UNKNOWN 0xFFFF
#define PROCESSOR_INTEL_386 386
#define PROCESSOR_INTEL_486 486
#define PROCESSOR_INTEL_PENTIUM 586
#define PROCESSOR_AMD_X8664 8664

typedef struct _SYSTEM_INFO {
  union {
    DWORD dwOemId;
    struct {
      WORD wProcessorArchitecture;
      WORD wReserved;
    } s;
  } u;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;
// Online processors (sysconf), page size, the CPU family/model as level/revision.
void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo);
void GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo);

namespace Platform {
namespace SystemTest {
// Test seam: the Windows the version probes describe (GetVersionExA, RtlGetVersion,
// GetProductInfo, GetSystemMetrics(SM_SERVERR2), the architecture of GetNativeSystemInfo).
struct WindowsVersion {
  DWORD major = 10, minor = 0, build = 19045;
  DWORD platformId = VER_PLATFORM_WIN32_NT;
  BYTE productType = VER_NT_WORKSTATION;
  WORD suiteMask = 0;
  const char* servicePack = "";
  DWORD productInfo = 0;  // PRODUCT_UNDEFINED
  bool serverR2 = false;
  WORD architecture = PROCESSOR_ARCHITECTURE_AMD64;
};
// Null: the built-in description of the running system. The record is copied.
void SetWindowsVersion(const WindowsVersion* version);
bool WindowsVersionSet(WindowsVersion* out);
// Test seam: CPUID answers by leaf (sub-leaf 0), EAX EBX ECX EDX; a leaf not listed answers 0.
// Null: the processor's own.
void SetCpuid(const std::map<unsigned, std::array<unsigned, 4>>* leaves);
// Test seam: while non-zero, CallNtPowerInformation fails with this status.
void FailPowerInformation(NTSTATUS status);
}  // namespace SystemTest
}  // namespace Platform

typedef struct _MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  ULONGLONG ullTotalPhys;
  ULONGLONG ullAvailPhys;
  ULONGLONG ullTotalPageFile;
  ULONGLONG ullAvailPageFile;
  ULONGLONG ullTotalVirtual;
  ULONGLONG ullAvailVirtual;
  ULONGLONG ullAvailExtendedVirtual;
} MEMORYSTATUSEX, *LPMEMORYSTATUSEX;
// /proc/meminfo (MemAvailable); the page file is RAM plus swap, as Windows counts it.
BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer);

BOOL IsWow64Process(HANDLE hProcess, PBOOL Wow64Process);   // always FALSE: native 64-bit

#define MAX_COMPUTERNAME_LENGTH 15
#define ERROR_BUFFER_OVERFLOW 111L
#define UNLEN 256
// The host name, upper-cased and cut to 15 characters as a NetBIOS name.
BOOL GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize);
// The login name of the real user id (getpwuid).
BOOL GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer);

// The processor identification instruction (MSVC intrinsic); zeros on processors without it.
void __cpuid(int cpuInfo[4], int function_id);
void __cpuidex(int cpuInfo[4], int function_id, int subfunction_id);

// ---- security identifiers (the administrator check) ----
typedef struct _SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;
#define SECURITY_NT_AUTHORITY {{0, 0, 0, 0, 0, 5}}
#define SECURITY_WORLD_SID_AUTHORITY {{0, 0, 0, 0, 0, 1}}
#define SECURITY_BUILTIN_DOMAIN_RID 0x00000020L
#define DOMAIN_ALIAS_RID_ADMINS 0x00000220L
#define DOMAIN_ALIAS_RID_USERS 0x00000221L
#define SECURITY_WORLD_RID 0x00000000L
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                              DWORD nSubAuthority0, DWORD nSubAuthority1, DWORD nSubAuthority2,
                              DWORD nSubAuthority3, DWORD nSubAuthority4, DWORD nSubAuthority5,
                              DWORD nSubAuthority6, DWORD nSubAuthority7, PSID* pSid);
PVOID FreeSid(PSID pSid);
// Token NULL = the caller. Administrators (S-1-5-32-544): root, or a member of sudo/wheel/admin.
// Users (S-1-5-32-545) and Everyone (S-1-1-0): always. Other SIDs: not a member.
BOOL CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember);

// ---- error mode and the unhandled-exception filter ----
#define SEM_FAILCRITICALERRORS 0x0001u
#define SEM_NOGPFAULTERRORBOX 0x0002u
#define SEM_NOOPENFILEERRORBOX 0x8000u
// Keeps the process's error mode and returns the previous one; Linux shows no fault dialog anyway.
UINT SetErrorMode(UINT uMode);

#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define EXCEPTION_IN_PAGE_ERROR 0xC0000006u
#define STATUS_FATAL_APP_EXIT 0x40000015u  // abort()
#define STATUS_NO_MEMORY 0xC0000017u
#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
typedef struct _EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  struct _EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[15];
} EXCEPTION_RECORD, *PEXCEPTION_RECORD;
typedef struct _EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PVOID ContextRecord;  // the signal's ucontext_t
} EXCEPTION_POINTERS, *PEXCEPTION_POINTERS;
typedef LONG (*LPTOP_LEVEL_EXCEPTION_FILTER)(struct _EXCEPTION_POINTERS* ExceptionInfo);
// A filter called from a handler of SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT (on an alternate stack, so
// a stack overflow reaches it too), with the code of the matching exception. Whatever it returns,
// the process then dies of the signal (Windows ends it with the exception code); null removes it.
// A signal that comes while the address space has reached its limit (RLIMIT_AS: a library, or a
// stack that could not grow, met memory the system refused) is STATUS_NO_MEMORY, and the process
// then ends with _exit(1) instead.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER lpTopLevelExceptionFilter);

// ---- Console control (wincon.h) ----
#define CTRL_C_EVENT 0
#define CTRL_BREAK_EVENT 1
#define CTRL_CLOSE_EVENT 2
#define CTRL_LOGOFF_EVENT 5
#define CTRL_SHUTDOWN_EVENT 6
typedef BOOL (*PHANDLER_ROUTINE)(DWORD dwCtrlType);
// Handlers run on a thread of their own, the last added first, until one returns TRUE. The events:
// SIGINT is CTRL_C_EVENT, SIGTERM and SIGHUP are CTRL_CLOSE_EVENT, and the loss of the X display
// connection (the session's end) is CTRL_LOGOFF_EVENT. Differs: a handler that returns TRUE ends
// the event for every type (Windows ends the process after a close, logoff or shutdown handler);
// the program ends itself. Without one taking it, a signal ends the process as it would by default
// and a lost display destroys the process's windows on their threads, as their display is gone;
// the next handler added then still receives that CTRL_LOGOFF_EVENT (a loss during the start).
// A NULL routine with Add TRUE ignores CTRL_C_EVENT, as on Windows. Removing a handler waits until
// a delivery that is running has returned (unless removed from a handler), so that what the handler
// uses may be freed when the removal returns.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add);

// No Win32 counterpart: where the stand-ins' own warnings go (a registry store set aside as
// unreadable, one that cannot be written or locked; the loss of the X display connection). Until
// a sink is set they go to stderr and are kept (a bounded number); the sink receives the kept ones
// first, in order. It is called from any thread; NULL restores stderr.
void SetPlatformWarningSink(void (*sink)(const char* line));
