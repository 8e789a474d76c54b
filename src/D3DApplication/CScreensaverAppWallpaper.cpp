// Wallpaper mode as the rest of the application reaches it: its sound switches, the watch on the
// user's desktop picture, and the tray, desktop renderer and autorun entry. The tray icon, the
// desktop renderer and the autorun entry are not built yet: their operations keep the running
// state, the clock and the sounds in step and leave the desktop alone.
#include <cstring>

#include "D3DApplication/CScreensaverApp.h"
#include "Sound/CMusicPlayer.h"
#include "Utils/CLogFile.h"
#include "Utils/CTimer.h"
#include "Utils/FormatString.h"
#include "Utils/SystemHelpers.h"

namespace {

const UINT kTrayCallbackMessage = WM_USER + 1000;

}  // namespace

void CScreensaverApp::ToggleSoundsInWallpaper() {
  const bool on = IsSoundsInWallpaperOn();
  m_Settings.GetEntry("SoundsInWallpaper") = Node::Entry(on ? 0 : 1);
  // While stopped or paused the sounds are muted already: the flag owes the resume its toggle.
  if (m_bActive)
    SoundObject::ToggleMuteAll();
  else
    m_bSoundsMutedByPause = !on;
  WriteRegistryString(HKEY_LOCAL_MACHINE, ProductKey(), "SoundsInWallpaper", FormatString("2: %u", on ? 0u : 1u),
                      true);
}

void CScreensaverApp::ToggleMusicInWallpaper() {
  if (!m_pMusicPlayer) return;
  const bool on = IsMusicInWallpaperOn();
  m_Settings.GetEntry("MusicInWallpaper") = Node::Entry(on ? 0 : 1);
  if (m_bActive) {
    for (CMusicPlayer::TTrack* t : m_pMusicPlayer->m_Tracks) t->ToggleMute();
  } else {
    m_bMusicMutedByPause = !on;
  }
  WriteRegistryString(HKEY_LOCAL_MACHINE, ProductKey(), "MusicInWallpaper", FormatString("2: %u", on ? 0u : 1u),
                      true);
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

void CScreensaverApp::StopWallpaper() {
  m_bActive = 0;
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
  BOOL composition = FALSE;
  if (FAILED(DwmIsCompositionEnabled(&composition))) composition = FALSE;
  g_Log.Printf("Start wallpaper: composition %s\n", composition ? "Enabled" : "Disabled");
  // The stopped interval does not advance the scene.
  m_pGlobalTimer->SetTime(static_cast<float>(m_pGlobalTimer->GetTime()));
  m_bActive = 1;
  if (m_bSoundsOn && IsSoundsInWallpaperOn() && m_bSoundsMutedByPause) {
    SoundObject::ToggleMuteAll();
    m_bSoundsMutedByPause = false;
  }
  if (m_pMusicPlayer && IsMusicInWallpaperOn() && m_bMusicMutedByPause) {
    for (CMusicPlayer::TTrack* t : m_pMusicPlayer->m_Tracks) t->ToggleMute();
    m_bMusicMutedByPause = false;
  }
}

void CScreensaverApp::RestartWallpaper() {}

void CScreensaverApp::ShowTrayBalloon(const std::string&) {}

LRESULT CScreensaverApp::OnShellMessage(HWND, UINT uMsg, WPARAM wParam, LPARAM) {
  if (uMsg == WM_SETTINGCHANGE && wParam == SPI_SETDESKWALLPAPER) {
    if (m_bActive && HasDesktopWallpaperChanged()) {
      StopWallpaper();
      ShowTrayBalloon("Wallpaper has been stopped.");
    }
    return 0;
  }
  if (uMsg == kTrayCallbackMessage) return 0;
  return -1;
}

void CScreensaverApp::ReadAutorun() {}

void CScreensaverApp::WriteAutorun() {}

void CScreensaverApp::RemoveWallpaperFromDesktop() {}
