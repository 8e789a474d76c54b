// Wallpaper mode: stop, start and restart, the shell's notifications, the tray icon, its balloon and
// its menu, the autorun entry, and the sound switches of the mode.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "D3DApplication/CScreensaverApp.h"
#include "D3DApplication/RenderToDesktop.h"
#include "Sound/CMusicPlayer.h"
#include "Utils/CLogFile.h"
#include "Utils/CTimer.h"
#include "Utils/FormatString.h"
#include "Utils/SystemHelpers.h"
#include "Windows/WinForeignDesktop.h"

namespace {

const UINT kTrayCallbackMessage = WM_USER + 1000;
const UINT kTrayIconId = 7;
const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kAutorunValue[] = "OrvindeAnimatedWallpaper";
const char kCoveredNotice[] = "Another program's desktop covers the wallpaper: it has been stopped.";
const char kCoveredAtStart[] =
    "Another program's desktop covers the wallpaper: it starts when that desktop ends.";

// Another program's desktop window covers the wallpaper's (the platform tells the window); the
// wallpaper stopped for it and starts again when it is gone. One application per process.
UINT g_uForeignDesktopMessage = 0;
bool g_bForeignDesktop = false, g_bStoppedForForeignDesktop = false;
// A new renderer has been started for this one, which is ending: a later request (another
// reload or mode change before the end) starts no other.
bool g_bRestartBegun = false;

// What the tray menu shows, taken on the main thread when the icon is clicked: the menu thread
// reads only this copy, never the flags and settings the main thread goes on writing.
struct TrayMenuRequest {
  HWND owner;
  bool active, autorun, soundsItem, musicItem, soundsOn, musicOn;
  std::string start, stop, restart, sounds, music, settings, autorunText, exit;
};

DWORD WINAPI TrayMenuThread(LPVOID param) {
  std::unique_ptr<TrayMenuRequest> r(static_cast<TrayMenuRequest*>(param));
  HWND window = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
  HMENU menu = CreatePopupMenu();
  if (!menu) {
    if (window) DestroyWindow(window);
    return 0;
  }
  const UINT greyed = MF_GRAYED | MF_DISABLED;
  AppendMenuA(menu, r->active ? greyed : MF_STRING, 1002, r->start.c_str());
  AppendMenuA(menu, r->active ? MF_STRING : greyed, 1003, r->stop.c_str());
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING, 1007, r->restart.c_str());
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  if (r->soundsItem) AppendMenuA(menu, r->soundsOn ? MF_CHECKED : MF_STRING, 1008, r->sounds.c_str());
  if (r->musicItem) AppendMenuA(menu, r->musicOn ? MF_CHECKED : MF_STRING, 1009, r->music.c_str());
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING, 1004, r->settings.c_str());
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, r->autorun ? MF_CHECKED : MF_STRING, 1006, r->autorunText.c_str());
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING, 1001, r->exit.c_str());
  POINT pt;
  if (window && GetCursorPos(&pt) && SetForegroundWindow(window)) {
    const BOOL id = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTALIGN, pt.x, pt.y, 0, window, nullptr);
    PostMessageA(window, WM_NULL, 0, 0);
    PostMessageA(r->owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0), 0);
  }
  DestroyMenu(menu);
  if (window) DestroyWindow(window);
  return 0;
}

void CopyText(char* to, size_t size, const std::string& text) {
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(to, text.data(), n);
  to[n] = 0;
}

bool CompositionEnabled() {
  BOOL on = FALSE;
  return SUCCEEDED(DwmIsCompositionEnabled(&on)) && on;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

void CScreensaverApp::ToggleSoundsInWallpaper() {
  const bool on = !IsSoundsInWallpaperOn();
  TakeTraySetting("SoundsInWallpaper", on);
  SwitchSoundsInWallpaper(on);
}

void CScreensaverApp::ToggleMusicInWallpaper() {
  if (!m_pMusicPlayer) return;
  const bool on = !IsMusicInWallpaperOn();
  TakeTraySetting("MusicInWallpaper", on);
  SwitchMusicInWallpaper(on);
}

void CScreensaverApp::TakeTraySetting(const char* name, bool on) {
  // The copy the reload compares with takes it too: the next OK in the settings, which stores
  // the same value, is then no change.
  m_Settings.GetEntry(name) = Node::Entry(on ? 1 : 0);
  m_ReadSettings.GetEntry(name) = Node::Entry(on ? 1 : 0);
  WriteRegistryString(HKEY_LOCAL_MACHINE, ProductKey(), name, FormatString("2: %u", on ? 1u : 0u), true);
}

void CScreensaverApp::SwitchSoundsInWallpaper(bool on) {
  // While stopped or paused the sounds are muted already: the flag says whether the resume
  // unmutes them.
  if (m_bActive)
    SoundObject::SetMuteAll(!on);
  else
    m_bSoundsMutedByPause = on;
}

void CScreensaverApp::SwitchMusicInWallpaper(bool on) {
  if (!m_pMusicPlayer) return;
  if (m_bActive) {
    for (CMusicPlayer::TTrack* t : m_pMusicPlayer->m_Tracks) t->SetMute(!on);
  } else {
    m_bMusicMutedByPause = on;
  }
}

void CScreensaverApp::StopWallpaper() {
  m_bActive = 0;
  m_bWallpaperStopped = true;
  if (m_pRenderToDesktop && m_pRenderToDesktop->m_bInitialized) {
    m_pRenderToDesktop->RestoreDesktopSettings();
    if (!CompositionEnabled()) SwitchDesktopComposition(true);
  } else if (m_bEmbedded) {
    ShowWindow(m_hMainWindow, SW_HIDE);
    RefreshDesktop();
  }
  if (m_bSoundsOn && IsSoundsInWallpaperOn()) {
    SoundObject::ToggleMuteAll();
    m_bSoundsMutedByPause = true;
  }
  if (m_pMusicPlayer && IsMusicInWallpaperOn()) {
    for (CMusicPlayer::TTrack* t : m_pMusicPlayer->m_Tracks) t->ToggleMute();
    m_bMusicMutedByPause = true;
  }
}

void CScreensaverApp::StartWallpaper() {
  const bool composition = CompositionEnabled();
  g_Log.Printf("Start wallpaper: composition %s\n", composition ? "Enabled" : "Disabled");
  if (g_bForeignDesktop) {
    // It would run unseen under the other desktop: it starts once that desktop is gone.
    g_bStoppedForForeignDesktop = true;
    g_Log.Printf("%s\n", kCoveredAtStart);
    ShowTrayBalloon(kCoveredAtStart);
    return;
  }
  m_bWallpaperStopped = false;
  g_bStoppedForForeignDesktop = false;
  // A picture the user chose while it was stopped is the one a later change is measured from:
  // it is no new choice made while the wallpaper runs.
  HasDesktopWallpaperChanged();
  // Settings that changed while it was stopped and only a start applies.
  bool restart = m_bRestartAtStart || (m_bEmbedded && !composition);
  D3DDISPLAYMODE mode;
  if (m_pD3D && m_dwCurMonitor < m_dwNumAdapters && SUCCEEDED(m_pD3D->GetAdapterDisplayMode(m_dwCurMonitor, &mode))) {
    const D3DDISPLAYMODE& known = m_Adapters[m_dwCurMonitor].d3ddmDesktop;
    if (mode.Width != known.Width || mode.Height != known.Height) restart = true;
  }
  if (restart) {
    // The window no longer fits the desktop: a new renderer takes over.
    RestartWallpaper();
  } else {
    // The stopped interval does not advance the scene.
    m_pGlobalTimer->SetTime(static_cast<float>(m_pGlobalTimer->GetTime()));
    m_bActive = 1;
    if (m_pRenderToDesktop && m_pRenderToDesktop->m_bInitialized) {
      // The desktop was given back at the stop: saved again before it is changed again.
      m_pRenderToDesktop->SaveDesktopSettings();
      m_pRenderToDesktop->ApplyDesktopWallpaper();
      m_pRenderToDesktop->ShowOverlay();
      if (CompositionEnabled()) SwitchDesktopComposition(false);
    } else if (m_bEmbedded) {
      ShowWindow(m_hMainWindow, SW_SHOWNA);
      RefreshDesktop();
    }
  }
  if (m_bSoundsOn && IsSoundsInWallpaperOn() && m_bSoundsMutedByPause) {
    SoundObject::ToggleMuteAll();
    m_bSoundsMutedByPause = false;
  }
  if (m_pMusicPlayer && IsMusicInWallpaperOn() && m_bMusicMutedByPause) {
    for (CMusicPlayer::TTrack* t : m_pMusicPlayer->m_Tracks) t->ToggleMute();
    m_bMusicMutedByPause = false;
  }
}

void CScreensaverApp::RestartWallpaper() {
  if (g_bRestartBegun) return;
  g_bRestartBegun = true;
  const std::string cmd = GetWallpaperCommandLine();
  g_Log.Printf("Restarting %s ... ", cmd.c_str());
  // The new process appends to this log, which holds why it restarted.
  const std::string continued = cmd + " " + kContinueLogSwitch;
  std::vector<char> line(continued.begin(), continued.end());
  line.push_back(0);
  STARTUPINFOA si;
  std::memset(&si, 0, sizeof(si));
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION pi;
  std::memset(&pi, 0, sizeof(pi));
  const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  if (started) {
    g_Log.Printf("succeeded\n");
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  } else {
    g_Log.Printf("failed (%u)\n", GetLastError());
    // The shell opens a program file with its switches apart, not the whole command line as a name.
    ShellExecuteA(GetDesktopWindow(), "open", ProgramFileName().c_str(), (std::string("/w ") + kContinueLogSwitch).c_str(),
                  nullptr, SW_SHOWNORMAL);
  }
  g_Log.Close();
  m_bActive = 0;
  PostMessageA(m_hMainWindow, WM_CLOSE, 0, 0);
}

LRESULT CScreensaverApp::OnShellMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_SETTINGCHANGE && wParam == SPI_SETDESKWALLPAPER) {
    if (m_bActive && HasDesktopWallpaperChanged()) {
      // The user chose another desktop picture: it is shown instead.
      g_Log.Printf("The desktop picture changed: wallpaper stopped.\n");
      StopWallpaper();
      ShowTrayBalloon("Wallpaper has been stopped.");
    }
    return 0;
  }
  if (g_uForeignDesktopMessage && uMsg == g_uForeignDesktopMessage) {
    // Told by the platform, by AddTrayIcon, and by each frame drawn while covered (the first
    // notice may come while the scene still loads, before the wallpaper runs).
    const bool covered = wParam != 0, news = covered != g_bForeignDesktop;
    g_bForeignDesktop = covered;
    if (covered) {
      if (m_bActive) {
        StopWallpaper();
        g_bStoppedForForeignDesktop = true;
      }
      if (news) {
        g_Log.Printf("%s\n", kCoveredNotice);
        ShowTrayBalloon(kCoveredNotice);
      }
    } else if (news) {
      g_Log.Printf("No other desktop window covers the wallpaper any more.\n");
      if (g_bStoppedForForeignDesktop) StartWallpaper();
    }
    return 0;
  }
  if (uMsg == WM_DISPLAYCHANGE) {
    // The desktop renderer and the wallpaper's targets have the old mode's size: a run for the
    // new mode takes over, as when the wallpaper is started again after a change; so also while
    // it still loads. One the user stopped compares the mode at its Start.
    if (m_bWallpaperStopped || (!m_bActive && m_bFirstFrameDrawn)) return -1;
    g_Log.Printf("Display mode changed: %ux%u; the wallpaper starts anew for it\n", LOWORD(lParam), HIWORD(lParam));
    RestartWallpaper();
    return 0;
  }
  if (uMsg == kTrayCallbackMessage) {
    if (static_cast<UINT>(lParam) != WM_RBUTTONUP) return 0;
    m_hTrayMenuOwner = hWnd;
    TrayMenuRequest* r = new TrayMenuRequest();
    r->owner = hWnd;
    r->active = m_bActive != 0;
    r->autorun = m_bAutorun;
    r->soundsItem = m_bTraySoundsItem;
    r->musicItem = m_bTrayMusicItem;
    r->soundsOn = IsSoundsInWallpaperOn();
    r->musicOn = IsMusicInWallpaperOn();
    r->start = Translate("Start");
    r->stop = Translate("Stop");
    r->restart = Translate("Restart");
    r->sounds = Translate("Enable sounds");
    r->music = Translate("Enable music");
    r->settings = Translate("Settings...");
    // The Run value becomes the desktop session's autostart entry: the text names what it does.
    r->autorunText = Translate("Start at login (XDG autostart)");
    r->exit = Translate("Exit");
    HANDLE thread = CreateThread(nullptr, 0, TrayMenuThread, r, 0, nullptr);
    if (thread)
      CloseHandle(thread);
    else
      delete r;
    return 0;
  }
  if (m_uTaskbarCreatedMessage && uMsg == m_uTaskbarCreatedMessage) {
    if (!Shell_NotifyIconA(NIM_MODIFY, &m_TrayIcon)) Shell_NotifyIconA(NIM_ADD, &m_TrayIcon);
    return -1;
  }
  return -1;
}

void CScreensaverApp::AddTrayIcon() {
  std::memset(&m_TrayIcon, 0, sizeof(m_TrayIcon));
  m_TrayIcon.cbSize = sizeof(m_TrayIcon);
  m_TrayIcon.hWnd = m_hMainWindow;
  m_TrayIcon.uID = kTrayIconId;
  m_TrayIcon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  m_TrayIcon.uCallbackMessage = kTrayCallbackMessage;
  m_TrayIcon.hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100));
  CopyText(m_TrayIcon.szTip, sizeof(m_TrayIcon.szTip), m_strWallpaperDisplayName);
  m_TrayIcon.uVersion = 3;
  Shell_NotifyIconA(NIM_ADD, &m_TrayIcon);
  m_uTaskbarCreatedMessage = RegisterWindowMessageA("TaskbarCreated");
  g_uForeignDesktopMessage = RegisterWindowMessageA(Platform::kForeignDesktopMessage);
  // The platform may have told the window before it listened.
  if (Platform::ForeignDesktopShown()) PostMessageA(m_hMainWindow, g_uForeignDesktopMessage, 1, 0);
}

void CScreensaverApp::ShowTrayBalloon(const std::string& text) {
  NOTIFYICONDATAA data = m_TrayIcon;
  data.uFlags = NIF_INFO;
  CopyText(data.szInfoTitle, sizeof(data.szInfoTitle), m_strWallpaperDisplayName);
  CopyText(data.szInfo, sizeof(data.szInfo), Translate(text));
  data.uTimeout = 3000;
  data.dwInfoFlags = NIIF_INFO;
  Shell_NotifyIconA(NIM_MODIFY, &data);
}

bool CScreensaverApp::HasDesktopWallpaperChanged() {
  if (!m_hDesktopChangeEvent || WaitForSingleObject(m_hDesktopChangeEvent, 0) != WAIT_OBJECT_0) return false;
  RegNotifyChangeKeyValue(m_hDesktopKey, FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_hDesktopChangeEvent, TRUE);
  std::string wallpaper;
  if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallPaper", wallpaper, false)))
    wallpaper.clear();
  const bool changed = wallpaper != m_strDesktopWallpaper;
  m_strDesktopWallpaper = wallpaper;
  return changed;
}

std::string CScreensaverApp::ProgramFileName() { return OwnModuleFileName(); }

std::string CScreensaverApp::GetWallpaperCommandLine() { return FormatString("\"%s\" /w", ProgramFileName().c_str()); }

void CScreensaverApp::ReadAutorun() {
  std::string value;
  if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, kRunKey, kAutorunValue, value, true))) return;
  m_bAutorun = !value.empty() && Lower(value) == Lower(GetWallpaperCommandLine());
}

void CScreensaverApp::WriteAutorun() {
  if (!m_bWriteAutorun) return;
  // Written once per change: a later call (the end of the run) would otherwise put back a flag
  // that the settings module may have changed since.
  m_bWriteAutorun = false;
  const std::string text = m_bAutorun ? GetWallpaperCommandLine() : std::string();
  HKEY key = nullptr;
  LONG result = RegCreateKeyExA(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                                &key, nullptr);
  if (result == ERROR_SUCCESS) {
    result = RegSetValueExA(key, kAutorunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>(text.size() + 1));
    RegFlushKey(key);
    RegCloseKey(key);
  }
  if (result == ERROR_SUCCESS) return;
  // The tick shows what the system will do at the next login: the entry as it still is.
  const bool wanted = m_bAutorun != 0;
  std::string value;
  m_bAutorun = SUCCEEDED(ReadRegistryString(HKEY_CURRENT_USER, kRunKey, kAutorunValue, value, true)) &&
               !value.empty() && Lower(value) == Lower(GetWallpaperCommandLine());
  g_Log.Printf("Error: \"Start at login\" could not be switched %s (error %ld)\n", wanted ? "on" : "off",
               static_cast<long>(result));
  ShowTrayBalloon(wanted ? "Start at login could not be switched on." : "Start at login could not be switched off.");
}

void CScreensaverApp::RemoveWallpaperFromDesktop() { Shell_NotifyIconA(NIM_DELETE, &m_TrayIcon); }
