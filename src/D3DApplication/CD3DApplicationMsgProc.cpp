// The window procedure of the frame, power handling and the desktop parent.
#include <cstring>

#include "D3DApplication/CD3DApplication.h"
#include "Utils/CLogFile.h"
#include "Utils/CTimer.h"
#include "Utils/DXUtil.h"

// Keeps the window, its Direct3D device and its timers in step with user input, display mode
// changes and monitor power. MsgProc is the hub: input messages reload the two countdowns through
// UserActivity, and a mode change resizes the window first and then the back buffer, because the
// buffer's size is taken from the window's. Monitor power arrives as a broadcast message or, when
// no notification is registered, from polling in CheckMonitorPower; both paths guard on
// m_bMonitorPowerOn so that timers are stopped and resumed in pairs. FindDesktopParent stands
// apart and picks the desktop window that m_hDesktopParent holds.
void CD3DApplication::UserActivity(HWND hWnd) {
  m_fSleepCountdown = static_cast<float>(m_nSleepTimeout);
  m_fMonitorOffCountdown = static_cast<float>(m_nMonitorPowerOffTimeout);
  if (m_bMonitorOff) {
    g_Log.Printf("PM: monitor power on\n");
    m_bActive = 1;
    m_bMonitorOff = 0;
    SendMessageA(hWnd, WM_USER, 0, 0);
    DXUtil::Timer(DXUtil::TIMER_START);
    m_pGlobalTimer->Resume();
    // The start event is signalled only on the way back from monitor-off; activity while the
    // monitor is on signals the restart event instead. Either handle may be null and is then
    // skipped.
    if (m_hMonitorPowerTimerStartEvent) SetEvent(m_hMonitorPowerTimerStartEvent);
  } else if (m_hMonitorPowerTimerRestartEvent) {
    SetEvent(m_hMonitorPowerTimerRestartEvent);
  }
}

namespace {

// The device's back buffer reset to a new size (the window's parameters); false when it has it.
bool ResizeBackBuffer(CD3DApplication* app, UINT bw, UINT bh) {
  D3DPRESENT_PARAMETERS& pp = app->m_PresentParams;
  // A missing device or a zero side also gives false, so a minimised window never leads to a
  // device reset with an empty size.
  if (!app->m_pd3dDevice || !bw || !bh || (bw == pp.BackBufferWidth && bh == pp.BackBufferHeight)) return false;
  // The new size must be in m_PresentParams before RestoreDeviceObjects runs, as no size is passed
  // to it.
  pp.BackBufferWidth = bw;
  pp.BackBufferHeight = bh;
  app->RestoreDeviceObjects();
  IDirect3DSurface9* pBack = nullptr;
  // The description is read back from the device instead of copied from the request. GetBackBuffer
  // adds a reference, which has to be released or a later device reset would fail.
  if (SUCCEEDED(app->m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack)) && pBack) {
    pBack->GetDesc(&app->m_BackBufferDesc);
    pBack->Release();
  }
  // Scales are relative to a 1024x768 layout: a 1920x1080 back buffer gives 1.875 and 1.40625.
  app->m_fScaleX = app->m_BackBufferDesc.Width / 1024.0f;
  app->m_fScaleY = app->m_BackBufferDesc.Height / 768.0f;
  return true;
}

// The desktop's mode changed (a new resolution): a window that covered the selected monitor covers
// it again at its new size, and the device's back buffer follows the window. Logged.
void FollowDisplayChange(CD3DApplication* app, UINT width, UINT height) {
  g_Log.Printf("Display mode changed: %ux%u\n", width, height);
  if (app->m_dwCurMonitor >= app->m_dwNumMonitors) return;
  D3DMonitorInfo& monitor = app->m_Monitors[app->m_dwCurMonitor];
  MONITORINFO mi;
  std::memset(&mi, 0, sizeof(mi));
  mi.cbSize = sizeof(mi);
  if (!monitor.hMonitor || !GetMonitorInfoA(monitor.hMonitor, &mi)) return;
  // The old rectangle is kept before monitor.rc is overwritten, since the coverage test, the
  // offset and the back buffer test below all compare against it.
  const RECT before = monitor.rc, now = mi.rcMonitor;
  monitor.rc = now;
  RECT window;
  if (!GetWindowRect(app->m_hMainWindow, &window)) return;
  // Only the sizes are compared, not the positions, so a window as large as the old monitor counts
  // as covering it.
  const bool covered = window.right - window.left == before.right - before.left &&
                       window.bottom - window.top == before.bottom - before.top;
  const LONG w = now.right - now.left, h = now.bottom - now.top;
  if (covered && (window.right - window.left != w || window.bottom - window.top != h)) {
    // The same offset from the monitor as before: an embedded window's is the virtual desktop's.
    RECT placed = app->m_rcWindow;
    // Example: a second monitor at left 1920 moves to left 1280 when the first one shrinks, so a
    // window stored at left 1920 is shifted by -640 to 1280.
    placed.left = app->m_rcWindow.left + (now.left - before.left);
    placed.top = app->m_rcWindow.top + (now.top - before.top);
    placed.right = placed.left + w;
    placed.bottom = placed.top + h;
    SetWindowPos(app->m_hMainWindow, nullptr, placed.left, placed.top, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    app->m_rcWindow = placed;
    g_Log.Printf("Window follows the display: %ldx%ld at %ld,%ld\n", static_cast<long>(w), static_cast<long>(h),
                 static_cast<long>(placed.left), static_cast<long>(placed.top));
  }
  // Refreshed even when the window was not moved; the windowed back buffer size below is computed
  // from m_rcWindowClient.
  GetWindowRect(app->m_hMainWindow, &app->m_rcWindowBounds);
  GetClientRect(app->m_hMainWindow, &app->m_rcWindowClient);
  // A back buffer of the desktop's old size follows; one of a mode the user chose stays.
  D3DPRESENT_PARAMETERS& pp = app->m_PresentParams;
  if (!app->m_pd3dDevice || app->m_bMultiMonitor) return;
  // Example: on a desktop going from 1920x1080 to 1280x720, a 1920x1080 back buffer goes on to be
  // resized, while one of 1024x768 returns here.
  if (pp.BackBufferWidth != static_cast<UINT>(before.right - before.left) ||
      pp.BackBufferHeight != static_cast<UINT>(before.bottom - before.top))
    return;
  // A windowed device draws into the client area, which borders can make smaller than the monitor;
  // a fullscreen one takes the monitor's full size.
  const UINT bw = pp.Windowed ? static_cast<UINT>(app->m_rcWindowClient.right - app->m_rcWindowClient.left)
                              : static_cast<UINT>(w);
  const UINT bh = pp.Windowed ? static_cast<UINT>(app->m_rcWindowClient.bottom - app->m_rcWindowClient.top)
                              : static_cast<UINT>(h);
  if (ResizeBackBuffer(app, bw, bh))
    g_Log.Printf("Device follows the display: back buffer %ux%u\n", app->m_BackBufferDesc.Width,
                 app->m_BackBufferDesc.Height);
}

}  // namespace

// A host's window of another size (xscreensaver's after a mode change, a preview pane resized):
// the window inside it takes the host's client area and the back buffer follows, as a window
// that follows the display does.
void CD3DApplication::FollowHostWindow() {
  RECT host, own;
  if (!m_hHostWindow) return;
  // GetLastError has to be read straight after the failed call, before another API call can
  // replace the code.
  if (!GetClientRect(m_hHostWindow, &host)) {
    // Destroyed, perhaps before the window inside it was made (then no notice of it comes).
    if (GetLastError() == ERROR_INVALID_WINDOW_HANDLE) OnHostWindowGone();
    return;
  }
  if (!GetClientRect(m_hMainWindow, &own)) return;
  const LONG w = host.right - host.left, h = host.bottom - host.top;
  // An empty host area is ignored and so is an unchanged size, which makes the method cheap to
  // call repeatedly.
  if (w <= 0 || h <= 0 || (w == own.right - own.left && h == own.bottom - own.top)) return;
  SetWindowPos(m_hMainWindow, nullptr, 0, 0, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  GetWindowRect(m_hMainWindow, &m_rcWindowBounds);
  GetClientRect(m_hMainWindow, &m_rcWindowClient);
  if (ResizeBackBuffer(this, static_cast<UINT>(w), static_cast<UINT>(h)))
    g_Log.Printf("Device follows the host's window: back buffer %ux%u\n", m_BackBufferDesc.Width,
                 m_BackBufferDesc.Height);
}

// Close and display changes are handled first because they apply to embedded windows too. The
// embedded switch then returns on each path, so the input, cursor and power cases below it run
// only for a window that is not embedded. Cases that break out, rather than return, still reach
// DefWindowProcA.
LRESULT CD3DApplication::MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_CLOSE) {
    // The 3D environment is torn down while its window still exists; DestroyWindow comes after it,
    // and the quit message last ends the message loop.
    Cleanup3DEnvironment();
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
    DestroyWindow(hWnd);
    PostQuitMessage(0);
    return 0;
  }

  if (uMsg == WM_DISPLAYCHANGE && hWnd == m_hMainWindow) {
    // The low word of lParam is the width and the high word the height: 0x04380780 is 1920x1080.
    // There is no return here, so the message continues to the default handling.
    FollowDisplayChange(this, LOWORD(lParam), HIWORD(lParam));
    FollowMonitorChange();
  }

  if (m_bEmbedded) {
    switch (uMsg) {
      case WM_ACTIVATE:
      case WM_SETFOCUS:
      case WM_NCPAINT:
        return 0;
      case WM_PAINT:
        // Without validating, the update region would stay and Windows would keep generating
        // WM_PAINT.
        ValidateRect(hWnd, nullptr);
        return 0;
      case WM_ERASEBKGND:
        // Nonzero says the background is already erased, which keeps GDI from filling over the
        // rendered picture.
        return 1;
      case WM_MOUSEACTIVATE:
        return MA_NOACTIVATEANDEAT;
      case WM_WINDOWPOSCHANGING:
        // Editing the flags in place stops whoever moves the window from also changing its z-order
        // or activating it.
        if (lParam) reinterpret_cast<WINDOWPOS*>(lParam)->flags |= SWP_NOZORDER | SWP_NOACTIVATE;
        return 0;
      case WM_NCHITTEST:
        return HTTRANSPARENT;
      default:
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);
    }
  }

  switch (uMsg) {
    case WM_SETCURSOR:
      if (m_bActive && m_bReady && !m_bWindowed) {
        // TRUE ends the cursor handling without touching the cursor, so in wallpaper mode the
        // desktop's cursor stays as it is.
        if (m_bWallpaperMode) return TRUE;
        if (!m_bShowCursorWhenFullscreen) SetCursor(nullptr);
        return TRUE;
      }
      break;
    case WM_NCHITTEST:
      // Calling the whole fullscreen window client area leaves no caption or border to drag.
      if (!m_bWindowed) return HTCLIENT;
      break;
    case WM_SYSCOMMAND:
      if (wParam == SC_SIZE || wParam == SC_MOVE || wParam == SC_KEYMENU) {
        if (!m_bWindowed) return TRUE;
      } else if (wParam == SC_MONITORPOWER) {
        g_Log.Printf("SC_MONITORPOWER received.\n");
        // Only a request to switch the monitor off starts the switch-off; "on" (-1) and
        // "low power" (1) must not.
        if (lParam == 2) m_fMonitorOffCountdown = -1.0f;
      }
      break;
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      UserActivity(hWnd);
      break;
    case WM_MOUSEMOVE: {
      const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
      // Windows can send WM_MOUSEMOVE without real movement, for instance when a window appears
      // under the pointer. The first position therefore only sets the baseline, and a repeated
      // position is not activity.
      if (!m_bMouseSeen) {
        m_bMouseSeen = true;
        m_nLastMouseX = x;
        m_nLastMouseY = y;
      } else if (x != m_nLastMouseX || y != m_nLastMouseY) {
        m_nLastMouseX = x;
        m_nLastMouseY = y;
        UserActivity(hWnd);
      }
      break;
    }
    case WM_POWERBROADCAST:
      if (wParam == PBT_APMQUERYSUSPEND) return TRUE;
      if (wParam == PBT_APMRESUMESUSPEND) {
        OnResumeSuspend();
        return TRUE;
      }
      if (wParam == PBT_POWERSETTINGCHANGE && lParam) {
        const POWERBROADCAST_SETTING* s = reinterpret_cast<const POWERBROADCAST_SETTING*>(lParam);
        // The GUID and the length are checked before Data[0] is read, as other power settings
        // arrive through the same message with other payloads.
        if (std::memcmp(&s->PowerSetting, &GUID_MONITOR_POWER_ON, sizeof(GUID)) == 0 && s->DataLength >= 1) {
          const UCHAR data = s->Data[0];
          // Acting only on a change of state matters because Windows also reports the current
          // state right after registration; a repeated "off" would pause the timers twice.
          if (data == 0 && m_bMonitorPowerOn) {
            g_Log.Printf("PBT_POWERSETTINGCHANGE received: Monitor Off\n");
            m_bMonitorPowerOn = 0;
            DXUtil::Timer(DXUtil::TIMER_STOP);
            m_pGlobalTimer->Pause();
            m_bActive = 0;
            OnMonitorPower(false);
          } else if (data == 1 && !m_bMonitorPowerOn) {
            g_Log.Printf("PBT_POWERSETTINGCHANGE received: Monitor On\n");
            m_bMonitorPowerOn = 1;
            DXUtil::Timer(DXUtil::TIMER_START);
            m_pGlobalTimer->Resume();
            m_bActive = 1;
            OnMonitorPower(true);
          }
        }
      }
      break;
    default:
      break;
  }
  return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

void CD3DApplication::CheckMonitorPower() {
  // Polling is the fallback: with a registered notification, the message path already tracks the
  // state. The flag, timers and m_bActive change here just as they do there.
  if (m_hPowerNotify || m_hMonitorDevice == INVALID_HANDLE_VALUE) return;
  BOOL on = TRUE;
  if (!GetDevicePowerState(m_hMonitorDevice, &on)) return;
  if (!on && m_bMonitorPowerOn) {
    m_bMonitorPowerOn = 0;
    DXUtil::Timer(DXUtil::TIMER_STOP);
    m_pGlobalTimer->Pause();
    m_bActive = 0;
    g_Log.Printf("GetDevicePowerState: Monitor Off\n");
  } else if (on && !m_bMonitorPowerOn) {
    m_bMonitorPowerOn = 1;
    DXUtil::Timer(DXUtil::TIMER_START);
    m_pGlobalTimer->Resume();
    m_bActive = 1;
    g_Log.Printf("GetDevicePowerState: Monitor On\n");
  }
}

void CD3DApplication::RefreshDesktop() {
  HWND progman = FindWindowA("Progman", "Program Manager");
  // SendMessageA waits without a time limit until the shell has handled the message, unlike the
  // timed sends in FindDesktopParent.
  if (progman) SendMessageA(progman, 0x52C, 13, 1);
}

// Chooses between Progman itself (layered mode) and a WorkerW window found by scanning. Forcing
// Progman also switches m_bLayeredWindow on for good, and without a Progman window
// m_hDesktopParent is left untouched.
void CD3DApplication::FindDesktopParent(bool bForceProgman) {
  m_bLayeredWindow = m_bLayeredWindow || bForceProgman;
  HWND progman = FindWindowA("Progman", "Program Manager");
  if (!progman) return;
  DWORD_PTR result = 0;
  // The limit of 1000 ms on each send keeps a hung shell from blocking start-up.
  SendMessageTimeoutA(progman, 0x52C, 13, 0, SMTO_NORMAL, 1000, &result);
  SendMessageTimeoutA(progman, 0x52C, 13, 1, SMTO_NORMAL, 1000, &result);
  if (m_bLayeredWindow) {
    m_hDesktopParent = progman;
    return;
  }
  HWND found = nullptr;
  HWND w = nullptr;
  bool viewSeen = false;
  const DWORD start = GetTickCount();
  // Unsigned subtraction survives the wrap of the tick count: from 0xFFFFFF00 to 0x00000100 is
  // still 512 ms.
  while (GetTickCount() - start < 5000) {
    TimerSleep(10);
    // Each search continues after the previous WorkerW. At the end of the list w becomes null, so
    // the next pass starts from the top again and sees windows the shell has created meanwhile.
    w = FindWindowExA(nullptr, w, "WorkerW", nullptr);
    if (!w) continue;
    found = w;
    if (FindWindowExA(w, nullptr, "SHELLDLL_DefView", nullptr)) {
      viewSeen = true;
      // The wanted window is the WorkerW that follows the one holding the icon view; finding it
      // ends the wait early.
      HWND next = FindWindowExA(nullptr, w, "WorkerW", nullptr);
      if (next) {
        found = next;
        break;
      }
    }
  }
  if (viewSeen && found) {
    OSVERSIONINFOEXW vi;
    std::memset(&vi, 0, sizeof(vi));
    vi.dwOSVersionInfoSize = sizeof(vi);
    vi.dwMajorVersion = 6;
    vi.dwMinorVersion = 2;
    ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    // From version 6.2 on, the found WorkerW becomes the parent. On older systems it is hidden,
    // because it would cover Progman, which is used instead.
    if (VerifyVersionInfoW(&vi, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask)) {
      m_hDesktopParent = found;
    } else {
      ShowWindow(found, SW_HIDE);
      m_hDesktopParent = progman;
    }
  }
  // The recursion is at most one level deep: the forced call sets m_bLayeredWindow, so this
  // condition is false for it.
  if (!m_hDesktopParent && !m_bLayeredWindow) FindDesktopParent(true);
}
