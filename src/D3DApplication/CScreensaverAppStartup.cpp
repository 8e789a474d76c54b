// Start-up of the screensaver application: switches, one instance per mode, log, settings;
// the run and the per-pass event checks.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "D3DApplication/CScreensaverApp.h"
#include "D3DApplication/EndRequests.h"
#include "D3DApplication/RenderToDesktop.h"
#include "Sound/CMusicPlayer.h"
#include "Telemetry/Telemetry.h"
#include "Utils/CLanguageTable.h"
#include "Utils/CLogFile.h"
#include "Utils/CTimer.h"
#include "Utils/FormatString.h"
#include "Utils/SystemHelpers.h"
#include "Utils/WindowId.h"
#include "Windows/WinCrt.h"
#include "Windows/WinHungInput.h"
#include "Windows/WinWindowGone.h"

namespace {

const char* const kInstancesKey = "Software\\Orvinde\\Instances";
std::string s_strCrashDisplayName;
std::atomic<CScreensaverApp*> s_pControlled{nullptr};  // the application the console control events end
bool s_bEndTaken = false;  // the end request was passed to the main window as its close
std::atomic<bool> s_bHostWindowGone{false}, s_bHostWindowGoneSeen{false};

// Runs on a thread of its own: a signal or the end of the session (the display went away) ends
// the run the way the quit event does, with the whole clean-up; the loop takes it at its next
// idle step, after the loading when it comes during the loading.
BOOL EndOnConsoleEvent(DWORD type) {
  CScreensaverApp* app = s_pControlled;
  if (!app) return FALSE;
  const char* why = type == CTRL_C_EVENT        ? "an interrupt (Ctrl+C)"
                    : type == CTRL_LOGOFF_EVENT ? "the end of the session"
                                                : "a request to close";
  g_Log.Printf("Ending on %s\n", why);
  app->RequestEnd();
  return TRUE;
}

// Runs on a platform thread: a key or a click that the run has not taken for a while (a loading
// step that blocks) ends the screensaver as the press would, within the end request's bound; the
// user could not leave the full-screen window otherwise.
void EndOnHungInput(const MSG* msg) {
  CScreensaverApp* app = s_pControlled;
  // Ctrl as it was at the press, not seconds later when the press is found waiting.
  if (!app || !app->PressCloses(msg->message, msg->wParam, GetHungInputCtrlState(msg) != FALSE)) return;
  g_Log.Printf("Ending on %s that the run did not take within %d seconds\n",
               msg->message == WM_KEYDOWN ? "a key press" : "a mouse click", HUNG_INPUT_DELAY / 1000);
  app->RequestEnd();
}

// Runs on a platform thread: the window the host gave is gone, and the run's own with it. An end
// request: the loading takes it at its next step, a step that blocks is ended by the bound.
void EndOnHostWindowGone(HWND hWnd) {
  CScreensaverApp* app = s_pControlled;
  if (!app || hWnd != app->m_hMainWindow || s_bHostWindowGoneSeen.exchange(true)) return;
  // Said before the loading can see it and end the run, which closes the log.
  g_Log.Printf("The host's window is gone\n");
  s_bHostWindowGone = true;
  app->RequestEnd();
}

void LogPlatformWarning(const char* line) { g_Log.Printf("%s\n", line); }

bool EqualsIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    const char x = (*a >= 'A' && *a <= 'Z') ? *a + 32 : *a;
    const char y = (*b >= 'A' && *b <= 'Z') ? *b + 32 : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

const char* MutexName(bool wallpaper) {
  return wallpaper ? "Orvinde Animated Wallpaper mutex" : "Orvinde Screensaver mutex";
}
const char* QuitEventName(bool wallpaper) {
  return wallpaper ? "Orvinde Animated Wallpaper event" : "Orvinde Screensaver event";
}

std::string OwnExecutableName() {
  const std::string path = OwnModuleFileName();
  return path.substr(path.find_last_of("/\\") + 1);
}

// The process that holds a mode's mutex records itself, so that a newcomer that has to end it
// by force ends that process and no other.
void RecordInstance(bool wallpaper) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kInstancesKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  const DWORD pid = GetCurrentProcessId();
  RegSetValueExA(key, MutexName(wallpaper), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&pid), sizeof(pid));
  RegCloseKey(key);
}

DWORD RecordedInstance(bool wallpaper) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kInstancesKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
  DWORD pid = 0, type = 0, size = sizeof(pid);
  if (RegQueryValueExA(key, MutexName(wallpaper), nullptr, &type, reinterpret_cast<BYTE*>(&pid), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(pid))
    pid = 0;
  RegCloseKey(key);
  return pid;
}

}  // namespace

void CScreensaverApp::OnHostWindowGone() { EndOnHostWindowGone(m_hMainWindow); }

bool HostWindowGone() { return s_bHostWindowGone; }

std::string MakeWindowTitle(const std::string& displayName, WORD year) {
  return displayName + FormatString(" - Copyright (c) %u Orvinde", year);
}

int TerminateRendererProcesses(bool bWallpaperMode) {
  const std::string own = OwnExecutableName();
  const DWORD target = RecordedInstance(bWallpaperMode);
  if (own.empty() || target == 0 || target == GetCurrentProcessId()) return 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  int ended = 0;
  PROCESSENTRY32 pe;
  std::memset(&pe, 0, sizeof(pe));
  pe.dwSize = sizeof(pe);
  for (BOOL ok = Process32First(snap, &pe); ok; ok = Process32Next(snap, &pe)) {
    if (pe.th32ProcessID != target || own != pe.szExeFile) continue;
    // OpenProcess reaches only this user's processes.
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pe.th32ProcessID);
    if (h) {
      if (TerminateProcess(h, 9)) ++ended;
      CloseHandle(h);
    }
  }
  CloseHandle(snap);
  return ended;
}

bool IsStartedByShell() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0, before = 0, after = 0;
  bool selfSeen = false;
  PROCESSENTRY32 pe;
  std::memset(&pe, 0, sizeof(pe));
  pe.dwSize = sizeof(pe);
  for (BOOL ok = Process32First(snap, &pe); ok; ok = Process32Next(snap, &pe)) {
    if (pe.th32ProcessID == self) {
      parent = pe.th32ParentProcessID;
      selfSeen = true;
      continue;
    }
    if (EqualsIgnoringCase(pe.szExeFile, "explorer.exe")) {
      if (!selfSeen)
        before = pe.th32ProcessID;
      else if (!after)
        after = pe.th32ProcessID;
    }
  }
  CloseHandle(snap);
  if (!selfSeen) return false;
  const DWORD shell = before ? before : after;
  return shell != 0 && parent == shell;
}

// Whether the user already sent a report today ("LastErrorReportTime" is today's "ddMMyy").
bool ReportedToday(const std::string& productKey) {
  std::string last;
  ReadRegistryString(HKEY_LOCAL_MACHINE, productKey, "LastErrorReportTime", last, true);
  char today[16] = {0};
  GetDateFormatA(0, 0, nullptr, "ddMMyy", today, sizeof(today));
  return last == today;
}

// The report's dialog, its mail when the user agrees; its files go once it is answered.
[[noreturn]] static void ShowCrashReport(const std::vector<std::string>& files) {
  RunCrashReport(files, TelemetrySettings::Read(), nullptr);
  DiscardCrashReport(files);
  ExitProcess(1);
}

// The crash hook outside a signal handler (a failed start step); a crash itself restarts the
// renderer from the dump writer, and the restarted renderer makes the once-a-day check.
void RelaunchAfterCrash() {
  if (ReportedToday("Software\\Orvinde\\" + s_strCrashDisplayName)) ExitProcess(1);
  const std::string path = OwnModuleFileName();
  if (path.empty()) ExitProcess(1);
  // No dump: the report is the log as it is now, in this run's crash folder.
  const std::string copy = CrashLogCopyPath(g_Log.GetFileName());
  if (copy.empty() || !CopyLogForCrashReport()) ExitProcess(1);
  std::string cmd = "\"" + path + "\" /SHOWEXCEPTION \"" + copy + "\"";
  g_Log.Close();
  STARTUPINFOA si;
  std::memset(&si, 0, sizeof(si));
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi;
  std::memset(&pi, 0, sizeof(pi));
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back(0);
  if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    ExitProcess(1);
  }
  ShowCrashReport({copy});
}

void StoreErrorReportDate() {
  char today[16] = {0};
  GetDateFormatA(0, 0, nullptr, "ddMMyy", today, sizeof(today));
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, ("Software\\Orvinde\\" + s_strCrashDisplayName).c_str(), 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExA(key, "LastErrorReportTime", 0, REG_SZ, reinterpret_cast<const BYTE*>(today),
                 static_cast<DWORD>(std::strlen(today) + 1));
  RegFlushKey(key);
  RegCloseKey(key);
}

bool CScreensaverApp::SingleInstanceHandshake() {
  const bool wp = m_bWallpaperMode != 0;
  m_hMutex = CreateMutexA(nullptr, TRUE, MutexName(wp));
  if (GetLastError() != ERROR_ALREADY_EXISTS) return true;
  // The running instance is ended below: this run's log continues after its lines.
  m_bEndsAnInstance = true;

  HANDLE quit = OpenEventA(EVENT_MODIFY_STATE, FALSE, QuitEventName(wp));
  if (quit) {
    SetEvent(quit);
    CloseHandle(quit);
  }
  if (m_hMutex) {
    WaitForSingleObject(m_hMutex, 1000);
    CloseHandle(m_hMutex);
  }
  m_hMutex = CreateMutexA(nullptr, TRUE, MutexName(wp));
  if (GetLastError() != ERROR_ALREADY_EXISTS) return true;

  if (m_hMutex) CloseHandle(m_hMutex);
  m_hMutex = nullptr;
  TerminateRendererProcesses(wp);
  for (int i = 0; i < 10; ++i) {
    m_hMutex = CreateMutexA(nullptr, TRUE, MutexName(wp));
    if (m_hMutex && GetLastError() != ERROR_ALREADY_EXISTS) return true;
    if (m_hMutex) CloseHandle(m_hMutex);
    m_hMutex = nullptr;
    TimerSleep(500);
  }
  return false;
}

LogContinuation CScreensaverApp::LogContinuationOfThisStart() {
  if (HasSwitch(CommandLine(), kContinueLogSwitch)) return LogContinuation::RunThatStartedIt;
  return m_bEndsAnInstance ? LogContinuation::InstanceItEnded : LogContinuation::None;
}

void CScreensaverApp::FindHostWindow() {
  if (m_bWallpaperMode || m_bTestingMode || m_bTestingModeMalformed) return;
  char value[64] = {0};
  const DWORD n = GetEnvironmentVariableA("XSCREENSAVER_WINDOW", value, sizeof(value));
  // A value too long for the buffer is no window id either: it is kept as a text to refuse.
  const std::string environment = n == 0 ? std::string() : n < sizeof(value) ? std::string(value) : std::string(n, '?');
  m_strHostWindow = HostWindowArgument(CommandLine(), environment, &m_bHostWindowNamed);
}

void CScreensaverApp::TakeHostWindow() {
  if (!m_bHostWindowNamed) return;
  const unsigned long id = ParseWindowId(m_strHostWindow);
  const HWND host = reinterpret_cast<HWND>(static_cast<uintptr_t>(id));
  RECT rc;
  std::string message;
  if (!id)
    message = m_strHostWindow.empty() ? "Error: -window-id needs the id of the window to draw in\n"
                                      : FormatString("Error: window id \"%s\": not a number (decimal, or hexadecimal after 0x)\n",
                                                     m_strHostWindow.c_str());
  else if (!GetClientRect(host, &rc))
    message = FormatString("Error: window %s: no such window on the display\n", m_strHostWindow.c_str());
  if (!message.empty()) {
    std::fputs(message.c_str(), stderr);
    g_Log.Printf("%s", message.c_str());
    g_Log.Close();
    ExitProcess(1);
  }
  m_hHostWindow = host;
  g_Log.Printf("Drawing into the host's window %s (%d x %d)\n", m_strHostWindow.c_str(), static_cast<int>(rc.right),
               static_cast<int>(rc.bottom));
}

void CScreensaverApp::CopySettingsToFrame() {
  m_dwCurMonitor = static_cast<DWORD>(GetIntSetting("CurMonitor"));
  m_bMultiMonitor = GetIntSetting("EnableMultiMonitorMode");
  m_bShowBlackScreens = GetIntSetting("ShowBlackScreens");
  if (m_Settings.Exists("AntialisingLevel", Node::TYPE_INT)) {
    m_nAntialiasingMode = 2;
    m_nAntialiasingLevel = GetIntSetting("AntialisingLevel");
  } else {
    if (GetIntSetting("EnableAntialiasing") != 0) m_nAntialiasingMode = 1;
    m_nAntialiasingLevel = GetIntSetting("AntialiasingQualityLevel");
  }
}

HRESULT CScreensaverApp::Create(HINSTANCE hInstance) {
  s_strCrashDisplayName = m_strDisplayName;
  g_pfnReportSent = StoreErrorReportDate;

  const std::string& commandLine = CommandLine();
  if (commandLine.find("/SHOWNORES") != std::string::npos) {
    MessageBoxA(nullptr, Translate("Can't find the resource file! Please reinstall screensaver.").c_str(),
                Translate("Error!").c_str(), MB_ICONERROR);
    ExitProcess(0);
  }
  if (commandLine.find("/SHOWEXCEPTION") != std::string::npos) {
    // At most one report a day, of the files the crashed run named: its own dump and log copy.
    const std::vector<std::string> files = CrashReportFiles(commandLine);
    if (ReportedToday(ProductKey()) || !CrashReportWritten(files)) {
      DiscardCrashReport(files);
      ExitProcess(1);
    }
    ReadSettings();
    ShowCrashReport(files);
  }

  // Only the testing mode has anything to do without a display: any other run would draw into
  // nothing for ever. Looked at before the handshake, so that a start that cannot run ends
  // nothing that runs, and while the platform's reason still goes to stderr too. A running
  // instance of the mode keeps its log.
  if (!m_bTestingMode && !m_bTestingModeMalformed) {
    HDESK desktop = OpenInputDesktop(0, FALSE, 0);
    if (!desktop) {
      const std::string message =
          FormatString("Error: no display to show %s on; only the testing mode (/TESTINGMODE=N,F,I) runs without one\n",
                       ModeDisplayName().c_str());
      std::fputs(message.c_str(), stderr);
      HANDLE running = OpenEventA(EVENT_MODIFY_STATE, FALSE, QuitEventName(m_bWallpaperMode != 0));
      if (running) {
        CloseHandle(running);
      } else {
        OpenApplicationLog(m_strName, LogContinuationOfThisStart());
        SetPlatformWarningSink(LogPlatformWarning);
        g_Log.Printf("%s", message.c_str());
        g_Log.Close();
      }
      ExitProcess(1);
    }
    CloseDesktop(desktop);
  }

  FindHostWindow();
  if (m_bHostWindowNamed) {
    // One renderer per host window (a host runs one for each monitor, and one in its preview):
    // none displaces another, and each has its own quit event. The mutex is still asked for
    // owned, as every start asks for it (the first of them owns it), so that a wallpaper stays
    // paused while any runs and a start's one-second wait on it does not take it.
    m_hMutex = CreateMutexA(nullptr, TRUE, MutexName(false));
    m_hQuitEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  } else {
    if (!SingleInstanceHandshake()) return E_FAIL;
    RecordInstance(m_bWallpaperMode != 0);
    m_hQuitEvent = CreateEventA(nullptr, FALSE, FALSE, QuitEventName(m_bWallpaperMode != 0));
  }
  if (m_bWallpaperMode) {
    m_hPauseEvent = CreateEventA(nullptr, FALSE, FALSE, "Orvinde Animated Wallpaper pause event");
  } else {
    HANDLE pause = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Orvinde Animated Wallpaper pause event");
    if (pause) {
      SetEvent(pause);
      CloseHandle(pause);
    }
  }

  if (!m_bTestingMode) {
    SYSTEMTIME now;
    GetSystemTime(&now);
    FILETIME ft;
    SystemTimeToFileTime(&now, &ft);
    const ULONGLONG t = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    crt_srand(static_cast<unsigned>(t / 10000000ull - 11644473600ull));
  }

  SYSTEMTIME utc;
  GetSystemTime(&utc);
  m_strTitle = MakeWindowTitle(ModeDisplayName(), utc.wYear);
  m_szWindowTitle = new char[m_strTitle.size() + 1];
  std::memcpy(m_szWindowTitle, m_strTitle.c_str(), m_strTitle.size() + 1);

  // The log goes to LogsRootDir, else to the user's own state folder (the system directory of
  // the original is not writable for a standard user); "DisableLogging" = "1" keeps it in memory.
  OpenApplicationLog(m_strName, LogContinuationOfThisStart());
  g_Log.Printf("%s %s (%s %s)\n", ModeDisplayName().c_str(), m_strVersion.c_str(), __DATE__, __TIME__);
  g_Log.Printf("Architecture: x86\n");
  g_Log.Printf("Build Hash: %s\n", GetBuildHash().c_str());
  // The platform's warnings (a registry store's faults, also those met before the log was open;
  // a lost display) go to the log: the user may see it and the crash report sends it, while
  // stderr goes nowhere on a desktop.
  SetPlatformWarningSink(LogPlatformWarning);

  // A script's typo would otherwise start the full-screen screensaver, which nothing ends headless.
  if (m_bTestingModeMalformed) {
    const char* const kMessage =
        "Error: malformed /TESTINGMODE switch: it takes three whole numbers of at most nine digits "
        "(pictures, seconds before the first, seconds between them), as /TESTINGMODE=3,10,5\n";
    std::fputs(kMessage, stderr);
    g_Log.Printf("%s", kMessage);
    g_Log.Close();
    ExitProcess(2);
  }

  TakeHostWindow();

  s_bEndTaken = false;
  s_bHostWindowGone = false;
  s_bHostWindowGoneSeen = false;
  s_pControlled = this;
  SetConsoleCtrlHandler(EndOnConsoleEvent, TRUE);
  SetHungInputHandler(EndOnHungInput);
  if (m_hHostWindow) SetWindowGoneHandler(EndOnHostWindowGone);

  SetErrorMode(SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(WriteMiniDump);
  if (CrashRelaunchAllowed()) g_pfnCrashRelaunch = RelaunchAfterCrash;
  PrepareCrashReport(g_Log.GetFileName());

  m_Tuning.LoadControlFile();

  // Not stored (no installer ran): the folder of this program, as the settings module finds it.
  std::string appPath;
  ReadRegistryString(HKEY_LOCAL_MACHINE, ProductKey(), "AppPath", appPath, true);
  SetInstallationDirectory(InstallationDirectoryOf(appPath, OwnModuleFileName()));
  g_Log.Printf("Installation directory: %s\n", InstallationDirectory().c_str());

  ReadSettings();

  // The only wallpaper now: a desktop that an earlier one changed and never gave back is restored.
  if (m_bWallpaperMode) RenderToDesktop::RestoreUnfinishedRun();

  CopySettingsToFrame();
  m_uReloadMessage = RegisterWindowMessageA("OrvindeReloadRegInfoMessage");
  if (GetIntSetting("DisableMonitorSleep") != 0) m_bDisableMonitorSleep = 1;

  if (m_bWallpaperMode && IsStartedByShell()) {
    g_Log.Printf("Autorun\n");
    TimerSleep(5000);
  }

  const HRESULT hr = CD3DApplication::Create(hInstance);
  return SUCCEEDED(hr) ? S_OK : hr;
}

std::string CScreensaverApp::SettingsProgramPath() {
  char sys[MAX_PATH] = {0};
  GetSystemDirectoryA(sys, MAX_PATH);
  const std::string file = m_strDisplayName + ".scr";
  std::string alternative = file;
  for (char& c : alternative)
    if (c == ' ') c = '_';
  char fileSystem[MAX_PATH] = {0};
  bool ntfs = false;
  if (GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, fileSystem, sizeof(fileSystem))) {
    for (char* c = fileSystem; *c; ++c)
      if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 32);
    ntfs = std::strcmp(fileSystem, "NTFS") == 0;
  }
  const std::string alternativePath = std::string(sys) + "\\" + alternative;
  if (ntfs && GetFileAttributesA(alternativePath.c_str()) != INVALID_FILE_ATTRIBUTES) return alternativePath;
  return std::string(sys) + "\\" + file;
}

bool CScreensaverApp::StartSettingsProcess(const std::string& path, const char* switches,
                                           PROCESS_INFORMATION* pInfo) {
  g_Log.Printf("Opening settings window: %s ... ", path.c_str());
  std::string cmd = "\"" + path + "\"" + switches;
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back(0);
  STARTUPINFOA si;
  std::memset(&si, 0, sizeof(si));
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWNORMAL;
  std::memset(pInfo, 0, sizeof(*pInfo));
  if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, pInfo)) {
    g_Log.Printf("succeeded\n");
    return true;
  }
  g_Log.Printf("failed (%u)\n", GetLastError());
  return false;
}

void CScreensaverApp::OpenSettingsAfterClose() {
  PROCESS_INFORMATION pi;
  if (!StartSettingsProcess(SettingsProgramPath(), "", &pi)) {
    // Without the module the product's help page says how to reinstall it.
    char windows[MAX_PATH] = {0};
    GetWindowsDirectoryA(windows, MAX_PATH);
    const std::string page = std::string(windows) + "\\" + m_strDisplayName + ".html";
    ShellExecuteA(GetDesktopWindow(), "open", page.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return;
  }
  WaitForSingleObject(pi.hThread, 60000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

void CScreensaverApp::StartSettingsProgram() {
  PROCESS_INFORMATION pi;
  if (!StartSettingsProcess(SettingsProgramPath(), " /c", &pi)) return;
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

int CScreensaverApp::Run() {
  const int result = CD3DApplication::Run();
  if (m_bWallpaperMode && m_bRenderToDesktop) {
    WriteAutorun();
    RemoveWallpaperFromDesktop();
    ReleaseDesktopRenderer();
  }
  if (m_bStartSettings) OpenSettingsAfterClose();
  return result;
}

void CScreensaverApp::CheckEvents() {
  // The request itself is read too: without a quit event (the runtime folder could not hold it)
  // a signal or a hung press would end nothing.
  const bool quit = m_hQuitEvent && WaitForSingleObject(m_hQuitEvent, 0) == WAIT_OBJECT_0;
  if (quit || (m_bEndRequested && !s_bEndTaken)) {
    s_bEndTaken = true;
    m_bActive = 0;
    PostMessageA(m_hMainWindow, WM_CLOSE, 0, 0);
  }
  if (!m_bWallpaperMode) return;
  static DWORD s_dwLastCheck = timeGetTime();
  if (timeGetTime() - s_dwLastCheck < 1000) return;
  if (m_bPausedByScreensaver && !m_bActive) {
    HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, "Orvinde Screensaver mutex");
    if (h) {
      CloseHandle(h);
    } else {
      m_pGlobalTimer->SetTime(static_cast<float>(m_pGlobalTimer->GetTime()));
      m_bActive = 1;
      if (m_bSoundsOn && GetIntSetting("SoundsInWallpaper") > 0 && m_bSoundsMutedByPause) {
        SoundObject::ToggleMuteAll();
        m_bSoundsMutedByPause = false;
      }
      if (m_pMusicPlayer && GetIntSetting("MusicInWallpaper") > 0 && m_bMusicMutedByPause) {
        m_pMusicPlayer->ToggleMute();
        m_bMusicMutedByPause = false;
      }
      m_bPausedByScreensaver = 0;
    }
  }
  if (m_hPauseEvent && WaitForSingleObject(m_hPauseEvent, 0) == WAIT_OBJECT_0 && m_bActive) {
    m_bActive = 0;
    if (m_bSoundsOn && GetIntSetting("SoundsInWallpaper") > 0) {
      SoundObject::ToggleMuteAll();
      m_bSoundsMutedByPause = true;
    }
    if (m_pMusicPlayer && GetIntSetting("MusicInWallpaper") > 0) {
      m_pMusicPlayer->ToggleMute();
      m_bMusicMutedByPause = true;
    }
    m_bPausedByScreensaver = 1;
  }
  s_dwLastCheck = timeGetTime();
}

void CScreensaverApp::RequestEnd() {
  if (m_hQuitEvent) SetEvent(m_hQuitEvent);
  m_bEndRequested = true;
  BoundTheEnd(m_bWallpaperMode != 0);
}

// A desktop ends its programs at logout whatever they are doing: when the main thread has made
// no turn for a while after an end request and has not begun the clean-up (a loading step that
// blocks), the process ends without it, after giving back the desktop the wallpaper changed.
void CScreensaverApp::BoundTheEnd(bool wallpaper) {
  static std::atomic<bool> s_bBound{false};
  if (s_bBound.exchange(true)) return;
  // Short of memory or threads the end goes on unbounded: said, never a crash.
  try {
    std::thread([wallpaper] {
      const DWORD kStillMs = 5000;
      unsigned seen = s_nMainThreadPasses;
      DWORD since = timeGetTime();
      while (!s_bCleanupBegun) {
        Sleep(100);
        const unsigned now = s_nMainThreadPasses;
        if (now != seen) {
          seen = now;
          since = timeGetTime();
        } else if (timeGetTime() - since >= kStillMs) {
          const char* const kMessage = "Ending without the clean-up: the run did not end within 5 seconds of the request\n";
          g_Log.Printf("%s", kMessage);
          std::fputs(kMessage, stderr);
          if (wallpaper) RenderToDesktop::RestoreUnfinishedRun();
          g_Log.Close();
          ExitProcess(1);
        }
      }
    }).detach();
  } catch (const std::system_error& error) {
    g_Log.Printf("Warning: the end of the run is not bounded: no thread to watch it (%s)\n", error.what());
  }
}

// Before the application goes: each removal returns once a handler call that is running (which may
// hold the application) has returned, and no later call finds the handlers.
void ReleaseConsoleControl(CScreensaverApp* app) {
  if (s_pControlled != app) return;
  SetConsoleCtrlHandler(EndOnConsoleEvent, FALSE);
  SetHungInputHandler(nullptr);
  SetWindowGoneHandler(nullptr);
  s_pControlled = nullptr;
}

void CScreensaverApp::RequestClose() {
  m_bActive = 0;
  PostMessageA(m_hMainWindow, WM_CLOSE, 0, 0);
}
