// Construction, start-up, tear-down and error messages of the frame.
#include "D3DApplication/CD3DApplication.h"

#include <cstdio>
#include <cstring>

#include "D3DApplication/CScreenMessages.h"
#include "Utils/DirectInputMouse.h"
#include "D3DX9/DxErr.h"
#include "Telemetry/Telemetry.h"
#include "Utils/CLogFile.h"
#include "Utils/CMultimediaTimer.h"
#include "Utils/CTimer.h"
#include "Utils/DXUtil.h"
#include "Utils/FormatString.h"

// Set by the constructor and cleared by the destructor; the window procedure reaches the object
// through it.
CD3DApplication* g_pApplication = nullptr;

namespace {

// Ends a start that cannot go on with exitCode; in testing mode, which then writes none of its
// pictures, with 2 and the reason on stderr and in the log, so that a script sees the failure.
[[noreturn]] void EndStart(bool testingMode, UINT exitCode, const std::string& reason) {
  if (testingMode) {
    ReportTestingModeWroteNoPictures(reason);
    // ExitProcess does not unwind the stack, so the log is closed by hand once the reason is in
    // it.
    g_Log.Close();
    ExitProcess(2);
  }
  ExitProcess(exitCode);
}

const char* const kHelpPage = "https://www.orvinde.example/support";
const char* const kSupportAddress = "support@orvinde.example";

}  // namespace

void ReportTestingModeWroteNoPictures(const std::string& reason) {
  const std::string message = "Error: testing mode wrote no pictures: " + reason + "\n";
  std::fputs(message.c_str(), stderr);
  // The text goes through "%s", as a percent sign in the reason would otherwise be read as a
  // format.
  g_Log.Printf("%s", message.c_str());
}

LRESULT CALLBACK D3DApplicationWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Messages can arrive while no application object exists, before construction or after
  // destruction; they get the default handling.
  if (!g_pApplication) return DefWindowProcA(hWnd, uMsg, wParam, lParam);
  return g_pApplication->MsgProc(hWnd, uMsg, wParam, lParam);
}

// Splits by the quoting rules of Windows programs: white space separates, quotes group, and
// backslashes matter only in front of a quote. The line p "a b" c\"d yields two arguments, a b and
// c"d.
std::vector<std::string> CommandLineArguments(const std::string& commandLine) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = commandLine.size();
  while (i < n && (commandLine[i] == ' ' || commandLine[i] == '\t')) ++i;
  // The program name: quoted up to the next quote, else up to white space.
  if (i < n && commandLine[i] == '"') {
    // Backslashes do not escape in the program name. A name whose quote is not closed takes the
    // rest of the line, which leaves no arguments.
    const size_t close = commandLine.find('"', i + 1);
    i = close == std::string::npos ? n : close + 1;
  } else {
    while (i < n && commandLine[i] != ' ' && commandLine[i] != '\t') ++i;
  }
  while (i < n) {
    while (i < n && (commandLine[i] == ' ' || commandLine[i] == '\t')) ++i;
    // White space at the end of the line must not add an empty argument.
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    // White space ends the argument only outside quotes; an unclosed quote runs to the end of the
    // line.
    while (i < n && (quoted || (commandLine[i] != ' ' && commandLine[i] != '\t'))) {
      size_t slashes = 0;
      while (i < n && commandLine[i] == '\\') {
        ++slashes;
        ++i;
      }
      if (i < n && commandLine[i] == '"') {
        // Backslashes before a quote halve. An odd one left over makes the quote literal: three
        // backslashes and a quote give one backslash and a quote character, while two and a quote
        // give one backslash and switch quoting.
        arg.append(slashes / 2, '\\');
        if (slashes % 2) {
          arg += '"';
        } else if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
          // A doubled quote inside quotes stands for one quote character and the quoting goes on:
          // "a""b" gives a"b. The extra step skips the second of the pair.
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        // With no quote after them the backslashes stand for themselves, so a path such as C:\dir
        // keeps its own.
        arg.append(slashes, '\\');
        // The end test is repeated because the run of backslashes may have led up to the white
        // space that ends the argument.
        if (i < n && (quoted || (commandLine[i] != ' ' && commandLine[i] != '\t'))) arg += commandLine[i++];
      }
    }
    // Stored even when empty, so a bare pair of quotes counts as an argument.
    args.push_back(arg);
  }
  return args;
}

bool HasSwitch(const std::string& commandLine, const char* sw) {
  // Whole arguments are compared, with case: a longer argument that merely begins with the switch
  // does not match.
  for (const std::string& a : CommandLineArguments(commandLine))
    if (a == sw) return true;
  return false;
}

std::string HostWindowArgument(const std::string& commandLine, const std::string& environment, bool* pGiven) {
  const std::vector<std::string> args = CommandLineArguments(commandLine);
  for (size_t i = 0; i < args.size(); ++i)
    // The host's own programs take "--window-id" as well; its settings' preview passes that.
    if (args[i] == "-window-id" || args[i] == "--window-id") {
      *pGiven = true;
      // A switch with nothing after it still counts as given, with an empty name; the environment
      // is then not consulted.
      return i + 1 < args.size() ? args[i + 1] : std::string();
    }
  *pGiven = !environment.empty();
  return environment;
}

// The first "/TESTINGMODE=" followed by three comma-separated numbers, read by a scan: a
// command line may hold 128 KB in one argument.
bool ParseTestingMode(const std::string& commandLine, int* pPictures, int* pFirst, int* pInterval) {
  static const std::string kSwitch = "/TESTINGMODE=";
  // The search resumes one character on, so an incomplete switch does not hide a later one:
  // "/TESTINGMODE=1,2 /TESTINGMODE=3,10,5" yields 3, 10 and 5.
  for (size_t at = commandLine.find(kSwitch); at != std::string::npos; at = commandLine.find(kSwitch, at + 1)) {
    size_t i = at + kSwitch.size();
    size_t begin[3], length[3];
    int numbers = 0;
    for (; numbers < 3; ++numbers) {
      if (numbers > 0) {
        if (i >= commandLine.size() || commandLine[i] != ',') break;
        ++i;
      }
      begin[numbers] = i;
      while (i < commandLine.size() && commandLine[i] >= '0' && commandLine[i] <= '9') ++i;
      length[numbers] = i - begin[numbers];
      // A missing number leaves the count below 3, as a missing comma does, and this occurrence is
      // passed over. Text after the third number is not looked at.
      if (length[numbers] == 0) break;
    }
    if (numbers < 3) continue;
    // Numbers beyond the 32-bit range are refused rather than wrapped.
    long long v[3];
    for (int k = 0; k < 3; ++k) {
      // Nine digits reach 999999999, which fits an int. Ten are refused even where the value would
      // fit, leading zeros included, and no later occurrence is tried. The outputs are still
      // untouched at this point.
      if (length[k] > 9) return false;
      v[k] = std::stoll(commandLine.substr(begin[k], length[k]));
    }
    *pPictures = static_cast<int>(v[0]);
    *pFirst = static_cast<int>(v[1]);
    *pInterval = static_cast<int>(v[2]);
    return true;
  }
  return false;
}

bool HasMalformedTestingMode(const std::string& commandLine) {
  int p, f, i;
  // Searched without the equals sign, so that a bare "/TESTINGMODE" is caught as well as one with
  // too few or too long numbers.
  return commandLine.find("/TESTINGMODE") != std::string::npos && !ParseTestingMode(commandLine, &p, &f, &i);
}

CD3DApplication::CD3DApplication(std::string commandLine) : m_strCommandLine(std::move(commandLine)) {
  // These arrays and Direct3D structures have no initialisers in the class, so they would
  // otherwise start with indeterminate contents.
  std::memset(m_Adapters, 0, sizeof(m_Adapters));
  std::memset(m_Monitors, 0, sizeof(m_Monitors));
  std::memset(&m_PresentParams, 0, sizeof(m_PresentParams));
  std::memset(&m_DeviceCaps, 0, sizeof(m_DeviceCaps));
  std::memset(&m_BackBufferDesc, 0, sizeof(m_BackBufferDesc));
  std::memset(m_pSwapChains, 0, sizeof(m_pSwapChains));
  std::memset(m_szDeviceStats, 0, sizeof(m_szDeviceStats));
  std::strcpy(m_szWindowTitleDefault, "D3D9 Application");
  // Must point at the member buffer itself: OwnsWindowTitle compares the two addresses to tell
  // whether the title was allocated.
  m_szWindowTitle = m_szWindowTitleDefault;
  // Starts at the built-in structure; the destructor frees the pointer as an array only when it
  // has been moved elsewhere.
  m_pPresentParams = &m_PresentParams;
  m_FadeColor = D3DXCOLOR(0.0f, 0.0f, 0.0f, 1.0f);
  // Set before any window is made here, so that the window procedure can forward messages from the
  // first one on.
  g_pApplication = this;

  if (ParseTestingMode(m_strCommandLine, &m_nTestPictures, &m_nTestFirstSeconds, &m_nTestIntervalSeconds)) {
    m_bTestingMode = 1;
    // Set ahead of the timers obtained below, so that neither is requested before the flag has its
    // value.
    g_nUseDebugTimer = 1;
  } else if (HasMalformedTestingMode(m_strCommandLine)) {
    m_bTestingModeMalformed = 1;
  }
  m_pGlobalTimer = GetGlobalTimer();
  m_pAppTimer = new CMultimediaTimer();

  // OpenEvent finds existing events and creates none, so the handle is null when no process has
  // made the event. The three timer events are opened with the right to signal them.
  m_hMonitorPowerTimerStopEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Orvinde screensaver manager event stop timer");
  m_hMonitorPowerTimerStartEvent =
      OpenEventA(EVENT_MODIFY_STATE, FALSE, "Orvinde screensaver manager event start timer");
  m_hMonitorPowerTimerRestartEvent =
      OpenEventA(EVENT_MODIFY_STATE, FALSE, "Orvinde screensaver manager event restart timer");
  // Opened for waiting only, unlike the three above, which this process may set.
  m_hMonitorPowerOffEvent = OpenEventA(SYNCHRONIZE, FALSE, "Orvinde screensaver manager event monitor power off");
}

CD3DApplication::~CD3DApplication() {
  HANDLE* events[] = {&m_hMonitorPowerTimerStopEvent, &m_hMonitorPowerTimerStartEvent,
                      &m_hMonitorPowerTimerRestartEvent, &m_hMonitorPowerOffEvent};
  for (HANDLE* h : events)
    if (*h) {
      CloseHandle(*h);
      *h = nullptr;
    }
  if (m_hPowerNotify) UnregisterPowerSettingNotification(m_hPowerNotify);
  // A failed CreateFile gives INVALID_HANDLE_VALUE, not null, hence a different test from that of
  // the events.
  if (m_hMonitorDevice != INVALID_HANDLE_VALUE) CloseHandle(m_hMonitorDevice);
  m_pAnalytics.reset();
  delete m_pAppTimer;
  delete m_pLimiterClock;
  delete m_pFrameRateClock;
  if (m_pPresentParams != &m_PresentParams) delete[] m_pPresentParams;
  // The global timer is freed through its owner so that a later GetGlobalTimer builds a new one;
  // the screen messages read it and go first.
  DestroyScreenMessages();
  m_pGlobalTimer = nullptr;
  DestroyGlobalTimer();
  // Cleared only if it still names this object; an application constructed later keeps receiving
  // its messages.
  if (g_pApplication == this) g_pApplication = nullptr;
}

UINT CD3DApplication::AdapterOrdinal(DWORD record) const {
  // If Direct3D adapter 1 does not qualify, adapters 0 and 2 become records 0 and 1, and record 1
  // gives ordinal 2. An index past the records is returned unchanged.
  return record < m_dwNumAdapters ? m_Adapters[record].uOrdinal : record;
}

double CD3DApplication::AppTime() { return m_pAppTimer ? m_pAppTimer->GetTime() : 0.0; }

// Brings the program up in dependent steps: Direct3D, adapters, monitors, the choice of monitor,
// the window, InitApplication, the device, then analytics and power handling. A failure either
// returns E_FAIL or goes through EndStart, which ends the process and does not come back.
HRESULT CD3DApplication::Create(HINSTANCE hInstance) {
  m_hInstance = hInstance;
  SetDirectInputInstance(hInstance);

  float idle = 0.0f;
  // The call requires the structure's size in its first member.
  LASTINPUTINFO lii = {sizeof(LASTINPUTINFO), 0};
  if (GetLastInputInfo(&lii)) {
    // Unsigned subtraction stays right when the tick count wraps: a count of 5 and a last input at
    // 0xFFFFFFFB give 10 ms. The result is in seconds and goes to PowerSetup at the end.
    idle = static_cast<float>(GetTickCount() - lii.dwTime) * 0.001f;
  } else {
    g_Log.Printf("PM: GetLastInputInfo call failed! Error code: %u\n", GetLastError());
  }

  TIMECAPS tc;
  // 0 stands for an unknown resolution; TimerSleep then uses 1 ms.
  m_dwTimerResolution = timeGetDevCaps(&tc, sizeof(tc)) == TIMERR_NOERROR ? tc.wPeriodMin : 0;
  g_Log.Printf("Multimedia timer resolution: %u\n", m_dwTimerResolution);

  LogSystemReport();

  m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  if (!m_pD3D) {
    ShowErrorMessage(D3DAPPERR_NODIRECT3D);
    return E_FAIL;
  }

  HRESULT hr = EnumerateAdapters();
  if (hr == D3DAPPERR_NOCOMPATIBLEDEVICES) {
    g_Log.Printf("\nNo hardware-accelerated Direct3D devices");
    const UINT count = m_pD3D->GetAdapterCount();
    for (UINT a = 0; a < count; ++a) {
      D3DADAPTER_IDENTIFIER9 id;
      // Cleared on each turn, so that a failed query logs empty fields rather than those of the
      // adapter before.
      std::memset(&id, 0, sizeof(id));
      m_pD3D->GetAdapterIdentifier(a, 0, &id);
      g_Log.Printf("\n");
      g_Log.Printf("\nDevice %u:", a);
      g_Log.Printf("\n");
      LogAdapterIdentifier(id);
    }
    m_pD3D->Release();
    m_pD3D = nullptr;
    ShowErrorMessage(D3DAPPERR_NOHARDWAREDEVICE);
    EndStart(m_bTestingMode, 0, "no hardware-accelerated Direct3D device");
  } else if (FAILED(hr)) {
    g_Log.Printf("Error in %s, line %u\n", __FILE__, __LINE__);
    // If there is no hook, or it returns, the start goes on. Later steps therefore test
    // m_dwNumAdapters, and the check after InitApplication ends the start when it is 0.
    if (g_pfnCrashRelaunch) g_pfnCrashRelaunch();
  }

  // Comes after the adapters, since a monitor refers to its adapter by record index.
  EnumerateMonitors();
  if (m_dwNumAdapters > 0) m_DeviceCaps = m_Adapters[0].devices[0].d3dCaps;

  if (m_bWallpaperMode) {
    OSVERSIONINFOA vi;
    std::memset(&vi, 0, sizeof(vi));
    vi.dwOSVersionInfoSize = sizeof(vi);
    BOOL composition = FALSE;
    // Major times 100 plus minor: Windows 7 is version 6.1, so 601.
    const bool win7 = GetVersionExA(&vi) && vi.dwPlatformId == VER_PLATFORM_WIN32_NT &&
                      vi.dwMajorVersion * 100 + vi.dwMinorVersion >= 601;
    if (win7 && SUCCEEDED(DwmIsCompositionEnabled(&composition)) && composition) {
      // Drawing inside the desktop needs composition switched on; without it wallpaper mode goes
      // on unembedded, on the first monitor.
      m_bEmbedded = 1;
    } else {
      m_bEmbedded = 0;
      m_dwCurMonitor = 0;
    }
    m_bMultiMonitor = 0;
    m_bShowBlackScreens = 0;
  }
  if (m_hHostWindow) {
    // The host covers the other monitors itself; the monitor is the one under the host's window.
    m_bMultiMonitor = 0;
    m_bShowBlackScreens = 0;
    RECT host;
    if (GetWindowRect(m_hHostWindow, &host)) {
      // The centre decides, so a host window that spans two monitors is given to the one under its
      // middle.
      const POINT centre = {(host.left + host.right) / 2, (host.top + host.bottom) / 2};
      for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
        const RECT& rc = m_Monitors[i].rc;
        // Right and bottom edges are exclusive: with monitors at 0 to 1920 and 1920 to 3840, a
        // centre at x = 1920 belongs to the second alone. Monitors without an adapter record are
        // passed over, as -1 would become a huge index in the cast below.
        if (m_Monitors[i].nAdapter >= 0 && centre.x >= rc.left && centre.x < rc.right && centre.y >= rc.top &&
            centre.y < rc.bottom) {
          m_dwCurMonitor = static_cast<DWORD>(m_Monitors[i].nAdapter);
          break;
        }
      }
    }
    g_Log.Printf("The host's window lies on monitor %u\n", m_dwCurMonitor);
  }

  // The selected monitor must also name an adapter record, or its records would be read past
  // their end.
  if (m_dwCurMonitor >= m_dwNumMonitors || m_dwCurMonitor >= m_dwNumAdapters) {
    if (m_dwNumAdapters > 0)
      g_Log.Printf("Warning: Setting \"CurMonitor\" (%u) names no monitor of this machine; using the first.\n",
                   m_dwCurMonitor);
    // Record 0 is the fallback even with no adapters, so the code below still tests
    // m_dwNumAdapters before it reads a record.
    m_dwCurMonitor = 0;
  }
  if (m_dwNumAdapters > 0) {
    const D3DAdapterInfo& a = m_Adapters[m_dwCurMonitor];
    // Multi-monitor mode needs an adapter with at least two heads in its group, as reported by the
    // current device of the selected record.
    if (a.devices[a.dwCurrentDevice].d3dCaps.NumberOfAdaptersInGroup <= 1) m_bMultiMonitor = 0;
  } else {
    m_bMultiMonitor = 0;
  }

  if (!m_hMainWindow) {
    // CreateWindows writes the result only on failure, so it has to start as success. A window
    // that simply was not created shows up as a null m_hMainWindow further down.
    HRESULT windowResult = S_OK;
    CreateWindows(hInstance, &windowResult);
    if (FAILED(windowResult)) return E_FAIL;
  }

  if (m_pD3D && m_dwNumAdapters > 0) {
    g_Log.Printf("\n");
    LogAdapterIdentifier(m_Adapters[0].d3dAdapterIdentifier);
    g_Log.Printf("\n");
    LogDeviceCaps();
    g_Log.Printf("\n");
  }

  if (!m_hFocusWindow) m_hFocusWindow = m_hMainWindow;
  if (!m_hMainWindow) {
    g_Log.Printf("Failed to create window.\n");
    EndStart(m_bTestingMode, 0, "the window could not be created");
  }
  // Style and rectangles are recorded before CreateDevice runs, while the window is still as it
  // was created.
  m_dwWindowStyle = static_cast<DWORD>(GetWindowLongA(m_hMainWindow, GWL_STYLE));
  GetWindowRect(m_hMainWindow, &m_rcWindowBounds);
  GetClientRect(m_hMainWindow, &m_rcWindowClient);

  if (FAILED(InitApplication())) {
    // Device creation must not run on a released Direct3D object: the failure ends the start.
    if (m_pD3D) m_pD3D->Release();
    m_pD3D = nullptr;
    g_Log.Printf("Error in %s, line %u\n", __FILE__, __LINE__);
    if (g_pfnCrashRelaunch) g_pfnCrashRelaunch();
    return E_FAIL;
  }

  if (m_dwNumAdapters == 0) {
    // Enumeration failed for another reason than a missing adapter: there is nothing to create.
    ShowErrorMessage(D3DAPPERR_NOCOMPATIBLEDEVICES);
    EndStart(m_bTestingMode, 0, "no compatible Direct3D device");
  }

  hr = CreateDevice();
  if (FAILED(hr)) {
    // Set before the reset, so that a device which does exist leaves exclusive full-screen mode
    // before a message box comes up.
    m_PresentParams.Windowed = TRUE;
    if (m_pd3dDevice) m_pd3dDevice->Reset(DevicePresentParams());  // one set per head of a group device
    // CloseWindow minimises the window and does not destroy it.
    CloseWindow(m_hMainWindow);
    if (hr == D3DERR_OUTOFVIDEOMEMORY || hr == E_OUTOFMEMORY) {
      ShowErrorMessage(hr);
    } else if (hr != D3DERR_DEVICELOST) {
      g_Log.Printf("Error in %s, line %u\n", __FILE__, __LINE__);
      if (g_pfnCrashRelaunch) g_pfnCrashRelaunch();
    }
    // Ends the start for every failure, a lost device included, which gets neither message box nor
    // relaunch. The text of the result code is seen in testing mode.
    EndStart(m_bTestingMode, 0, FormatString("the Direct3D device could not be created (%s)", DXGetErrorStringA(hr)));
  }

  if (!IsAnalyticsDisabled()) StartAnalytics();

  // The idle time was measured at the top of Create, so the time spent on starting up is not part
  // of it.
  PowerSetup(idle);

  DXUtil::Timer(DXUtil::TIMER_START);
  // Set last, when the window and the device both exist; Cleanup3DEnvironment clears it again.
  m_bReady = 1;
  return S_OK;
}

// Makes the window for the selected monitor; the other monitors get none here. It has three forms:
// a child of the host's window, a child of the desktop, or a top-level popup.
void CD3DApplication::CreateWindows(HINSTANCE hInstance, HRESULT* pResult) {
  WNDCLASSA wc;
  std::memset(&wc, 0, sizeof(wc));
  wc.style = 0;
  wc.lpfnWndProc = D3DApplicationWndProc;
  wc.hInstance = hInstance;
  wc.hIcon = LoadIconA(hInstance, MAKEINTRESOURCEA(100));
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  // The black class brush keeps the window black when its background is erased before a frame is
  // drawn.
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = "Direct3D Window";
  RegisterClassA(&wc);

  // In wallpaper mode without embedding the window is created hidden.
  DWORD style = (m_bWallpaperMode && !m_bEmbedded) ? WS_POPUP : (WS_POPUP | WS_VISIBLE);
  RECT adjusted = {0, 0, static_cast<LONG>(m_dwCreationWidth), static_cast<LONG>(m_dwCreationHeight)};
  AdjustWindowRect(&adjusted, style, FALSE);

  // Finds the top left corner of the whole desktop. It starts at 0, as the primary monitor lies at
  // the origin and others may have negative coordinates.
  LONG originX = 0, originY = 0;
  if (m_bEmbedded) {
    for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
      if (!m_Monitors[i].hMonitor) continue;
      if (m_Monitors[i].rc.left < originX) originX = m_Monitors[i].rc.left;
      if (m_Monitors[i].rc.top < originY) originY = m_Monitors[i].rc.top;
    }
  }

  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    D3DMonitorInfo& mon = m_Monitors[i];
    if (!mon.hMonitor || mon.nAdapter != static_cast<int>(m_dwCurMonitor)) continue;
    RECT rc = mon.rc;
    // The creation size applies only to a windowed run on adapter 0; otherwise the window takes
    // the monitor's full rectangle.
    if (mon.nAdapter == 0 && m_bWindowed && !m_bWallpaperMode) {
      rc.right = rc.left + (adjusted.right - adjusted.left);
      rc.bottom = rc.top + (adjusted.bottom - adjusted.top);
    }
    // Refresh rates that 25 divides, such as 50, 75 or 100, get a limit of 25 frames; others, such
    // as 60, get 30. An unknown rate of 0 also gives 25.
    m_fFrameRateLimit = (mon.dwRefreshRate % 25 == 0) ? 25.0f : 30.0f;
    m_fRefreshRate = static_cast<float>(mon.dwRefreshRate);

    DWORD exStyle = m_bWindowed ? 0 : WS_EX_TOPMOST;
    DWORD winStyle = style;
    HWND parent = nullptr;
    if (m_hHostWindow) {
      parent = m_hHostWindow;
      winStyle = WS_CHILD | WS_VISIBLE;
      exStyle = 0;
      // The host is tested before embedding and so wins over it. A client rectangle starts at 0,
      // 0, which is what a child window's position is measured from.
      GetClientRect(m_hHostWindow, &rc);
    } else if (m_bEmbedded) {
      FindDesktopParent(false);
      if (!m_hDesktopParent) {
        // Without a desktop window to draw in there is no parent, so the failure is passed back
        // through pResult and Create returns E_FAIL.
        ShowErrorMessage(D3DAPPERR_WALLPAPERFAILED);
        *pResult = E_FAIL;
        return;
      }
      parent = m_hDesktopParent;
      winStyle = WS_CHILD | WS_VISIBLE;
      exStyle = m_bLayeredWindow ? WS_EX_LAYERED : 0;
      // Child positions count from the parent's corner. With a monitor to the left at -1920,
      // originX is -1920 and the primary's left edge moves from 0 to 1920.
      rc.left -= originX;
      rc.right -= originX;
      rc.top -= originY;
      rc.bottom -= originY;
    }
    HWND hWnd = CreateWindowExA(exStyle, "Direct3D Window", m_szWindowTitle, winStyle, rc.left, rc.top,
                                rc.right - rc.left, rc.bottom - rc.top, parent, nullptr, hInstance, nullptr);
    mon.hWnd = hWnd;
    // A null handle is stored as well; Create tests it and ends the start.
    m_hMainWindow = hWnd;
    m_rcWindow = rc;
    if (hWnd && m_bLayeredWindow) {
      // A layered window is not displayed until its attributes are set; 255 makes it fully opaque.
      SetLayeredWindowAttributes(hWnd, 0, 255, LWA_ALPHA);
      HWND view = FindWindowExA(m_hDesktopParent, nullptr, "SHELLDLL_DefView", nullptr);
      // Placed directly behind the view that holds the desktop icons, so that they stay in front
      // of the picture.
      SetWindowPos(hWnd, view, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
      // A null window means the whole desktop is repainted, at once.
      RedrawWindow(nullptr, nullptr, nullptr,
                   RDW_INVALIDATE | RDW_INTERNALPAINT | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
    }
    if (hWnd) SendMessageA(hWnd, WM_SETICON, 1 /* ICON_BIG */, reinterpret_cast<LPARAM>(wc.hIcon));
    GetVideoMemoryViaWMI(mon.hMonitor, &m_dwVideoMemory);
  }
}

void CD3DApplication::PowerSetup(float idle) {
  // Wallpaper mode just watches the monitor's power state and returns; the screensaver flag and
  // the countdown below belong to the other modes.
  if (m_bWallpaperMode) {
    m_hPowerNotify = RegisterPowerSettingNotification(m_hMainWindow, &GUID_MONITOR_POWER_ON,
                                                      DEVICE_NOTIFY_WINDOW_HANDLE);
    g_Log.Printf(m_hPowerNotify ? "Register power setting notifications SUCCESSFUL\n"
                                : "Register power setting notifications FAILED\n");
    if (!m_hPowerNotify) {
      // The fallback when notifications cannot be registered: a handle to the display device is
      // kept instead, and the destructor closes it.
      m_hMonitorDevice =
          CreateFileA("\\\\.\\LCD", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      g_Log.Printf(m_hMonitorDevice == INVALID_HANDLE_VALUE ? "Get monitor device handle FAILED\n"
                                                            : "Get monitor device handle SUCCESSFUL\n");
    }
    return;
  }

  SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0);
  UINT timeout = 0;
  if (!SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &timeout, 0)) timeout = 0;
  m_nMonitorPowerOffTimeout = static_cast<int>(timeout);
  m_fMonitorOffCountdown = static_cast<float>(m_nMonitorPowerOffTimeout);
  // Time already spent idle counts: a timeout of 600 s after 120 s without input leaves 480 s. A
  // timeout of 0 means none is set, and subtracting would make the countdown negative.
  if (m_nMonitorPowerOffTimeout != 0) m_fMonitorOffCountdown -= idle;
  g_Log.Printf("PM: current idle timeout: %f\n", idle);
  g_Log.Printf("PM: MonitorPowerOffTimeOut: %i\n", m_nMonitorPowerOffTimeout);
  if (m_hMonitorPowerTimerStopEvent) g_Log.Printf("PM: Found m_hMonitorPowerTimerStopEvent\n");
  if (m_hMonitorPowerTimerStartEvent) g_Log.Printf("PM: Found m_hMonitorPowerTimerStartEvent\n");
  if (m_hMonitorPowerTimerRestartEvent) g_Log.Printf("PM: Found m_hMonitorPowerTimerRestartEvent\n");
  if (m_hMonitorPowerOffEvent) g_Log.Printf("PM: Found m_hMonitorPowerOffEvent\n");

  GLOBAL_POWER_POLICY global;
  POWER_POLICY policy;
  std::memset(&global, 0, sizeof(global));
  std::memset(&policy, 0, sizeof(policy));
  // When the power policies can be read, their video timeout replaces the one taken above;
  // otherwise the earlier value stands.
  if (GetCurrentPowerPolicies(&global, &policy)) {
    const USER_POWER_POLICY& u = policy.user;
    g_Log.Printf("PM: IdleAc.Action: %u\n", static_cast<unsigned>(u.IdleAc.Action));
    g_Log.Printf("PM: IdleDc.Action: %u\n", static_cast<unsigned>(u.IdleDc.Action));
    g_Log.Printf("PM: IdleAc.Flags: %u\n", u.IdleAc.Flags);
    g_Log.Printf("PM: IdleDc.Flags: %u\n", u.IdleDc.Flags);
    g_Log.Printf("PM: IdleAc.EventCode: %u\n", u.IdleAc.EventCode);
    g_Log.Printf("PM: IdleDc.EventCode: %u\n", u.IdleDc.EventCode);
    g_Log.Printf("PM: IdleTimeoutAc: %u\n", u.IdleTimeoutAc);
    g_Log.Printf("PM: IdleTimeoutDc: %u\n", u.IdleTimeoutDc);
    g_Log.Printf("PM: VideoTimeoutAc: %u\n", u.VideoTimeoutAc);
    g_Log.Printf("PM: VideoTimeoutDc: %u\n", u.VideoTimeoutDc);
    ULONG video = u.VideoTimeoutAc;
    SYSTEM_POWER_STATUS status;
    if (GetSystemPowerStatus(&status)) {
      g_Log.Printf("PM: ACLineStatus: %u\n", status.ACLineStatus);
      // A line status of 0 means battery power. An unknown status, like a failed query, keeps the
      // mains value.
      if (status.ACLineStatus == 0) video = u.VideoTimeoutDc;
    } else {
      g_Log.Printf("PM: GetSystemPowerStatus call failed! Error code: %u\n", GetLastError());
    }
    m_nMonitorPowerOffTimeout = static_cast<int>(video);
    // The renderer never suspends the machine here: the idle-sleep timeout is left at 0.
    m_nSleepTimeout = 0;
    m_fMonitorOffCountdown = static_cast<float>(m_nMonitorPowerOffTimeout);
    if (m_nMonitorPowerOffTimeout != 0) m_fMonitorOffCountdown -= idle;
    m_fSleepCountdown = 0.0f;
  } else {
    g_Log.Printf("PM: GetCurrentPowerPolicies call failed! Error code: %u\n", GetLastError());
  }

  // Comes last, so that it overrides the timeout from either source.
  if (m_bDisableMonitorSleep) {
    m_fMonitorOffCountdown = 0.0f;
    m_nMonitorPowerOffTimeout = 0;
    g_Log.Printf("PM: Disabling monitor sleep mode\n");
  }
}

std::atomic<unsigned> CD3DApplication::s_nMainThreadPasses{0};
std::atomic<bool> CD3DApplication::s_bCleanupBegun{false};

HRESULT CD3DApplication::Cleanup3DEnvironment() {
  // Set before the slow releases begin, so that a watching thread sees the clean-up from its
  // start.
  s_bCleanupBegun = true;
  g_Log.SetMaxLines(-1);
  m_bActive = 0;
  m_bReady = 0;
  if (m_pd3dDevice) {
    // Resources go before the device they were made on, and before the optional reset, which
    // Direct3D refuses while default-pool resources remain.
    InvalidateDeviceObjects();
    DeleteDeviceObjects();
    ReleaseMultiMonitorResources();
    ReleaseDesktopTextures();
    // The pointer is tested again because virtual operations have run since the first test.
    if (m_pd3dDevice && m_bResetBeforeRelease) m_pd3dDevice->Reset(DevicePresentParams());
    ShowWindow(m_hMainWindow, SW_HIDE);
    UpdateWindow(m_hMainWindow);
    g_Log.Printf("Release m_pd3dDevice\n");
    m_pd3dDevice->Release();
    m_pd3dDevice = nullptr;
    g_Log.Printf("Release m_pD3D\n");
    if (m_pD3D) m_pD3D->Release();
    m_pD3D = nullptr;
  }
  g_Log.Printf("FinalCleanup\n");
  // Runs whether or not there was a device, and its result is the result of the whole clean-up.
  return FinalCleanup();
}

std::string CD3DApplication::ErrorMessageText(HRESULT code) {
  switch (code) {
    case D3DAPPERR_NODIRECT3D:
      return "Could not initialize Direct3D. You may\nwant to check that the latest version of\nDirectX is correctly "
             "installed on your\nsystem";
    case D3DAPPERR_NOCOMPATIBLEDEVICES:
      return Translate("Could not find any compatible Direct3D devices.\nPlease refer to ") + kHelpPage;
    case D3DAPPERR_NOWINDOWABLEDEVICES:
      return "This sample cannot run in a desktop\nwindow with the current display settings.\nPlease change your "
             "desktop settings to a\n16- or 32-bit display mode and re-run this\nsample.";
    case D3DAPPERR_NOHARDWAREDEVICE:
      return Translate("No hardware-accelerated Direct3D devices were found.\nPlease refer to ") + kHelpPage;
    case D3DAPPERR_HALNOTCOMPATIBLE:
      return "This program requires functionality that is\nnot available on your Direct3D hardware\naccelerator.";
    case D3DAPPERR_NOWINDOWEDHAL:
      return "Your Direct3D hardware accelerator cannot\nrender into a window.\n";
    case D3DAPPERR_NODESKTOPHAL:
      return "Your Direct3D hardware accelerator cannot\nrender into a window with the current\ndesktop display "
             "settings.\n";
    case D3DAPPERR_NOHALTHISMODE:
      return "This sample requires functionality that is\nnot available on your Direct3D hardware\naccelerator with "
             "the current desktop display\nsettings.\n";
    case D3DAPPERR_NONZEROREFCOUNT:
      return "A D3D object has a non-zero reference\ncount (meaning things were not properly\ncleaned up).";
    case D3DAPPERR_MEDIANOTFOUND:
      return "Could not load required media.";
    case D3DAPPERR_RESETFAILED:
      return "Could not reset the Direct3D device.";
    case D3DAPPERR_WALLPAPERFAILED:
      return Translate("Could not initialize wallpaper mode. Please write us at ") + kSupportAddress;
    case E_OUTOFMEMORY:
      return Translate("Not enough memory.");
    case D3DERR_OUTOFVIDEOMEMORY:
      return Translate("Not enough video memory for selected mode.");
    // Codes without a case of their own end here, D3DAPPERR_NOWINDOW among them.
    default:
      return "Generic application error. Enable\ndebug output for detailed information.";
  }
}

HRESULT CD3DApplication::ShowErrorMessage(HRESULT code) {
  const std::string text = ErrorMessageText(code) + "\n\n" + Translate("This screensaver will now exit.");
  // Blocks until the user closes the box; the request to close the window is made after that.
  MessageBoxA(nullptr, text.c_str(), m_szWindowTitle, MB_ICONHAND);
  if (m_hMainWindow) {
    m_bActive = 0;
    // Posted rather than sent: the message waits for the message loop, and the caller gets the
    // code back first, ready to return as its own result.
    PostMessageA(m_hMainWindow, WM_CLOSE, 0, 0);
  }
  return code;
}

void CD3DApplication::TimerSleep(DWORD ms) {
  // Raises the system timer's resolution for the length of the sleep, as Sleep is otherwise as
  // coarse as the current tick. The matching timeEndPeriod must be given the same value, hence the
  // repeated expression.
  timeBeginPeriod(m_dwTimerResolution ? m_dwTimerResolution : 1);
  Sleep(ms);
  timeEndPeriod(m_dwTimerResolution ? m_dwTimerResolution : 1);
}
