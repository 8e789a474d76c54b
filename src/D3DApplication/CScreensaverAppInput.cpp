// Input, key bindings and the messages of the screensaver application.
#include "D3DApplication/CScreensaverApp.h"
#include "Graphics/CDeviceStateCache.h"
#include "Graphics/Screenshot.h"
#include "Sound/CMusicPlayer.h"
#include "Utils/CLogFile.h"
#include "Utils/CTimer.h"

// Sorts the window's messages and decides what a press or mouse move does to the run. MsgProc
// handles wallpaper commands first, then follows one of three sets of rules (host window,
// stand-alone, embedded), and leaves the rest to the base class. Presses go through OnInputEvent
// to ClassifyPress; PressCloses asks ClassifyPress the same question without running an action.
// Both walk the bindings that AddKeyBinding fills in. A stand-alone run ends by clearing m_bActive
// and posting WM_CLOSE, so the current handler returns before the close is processed.
LRESULT CScreensaverApp::MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (!m_pd3dDevice) return DefWindowProcA(hWnd, uMsg, wParam, lParam);
  const bool wallpaperRunning = m_bWallpaperMode && m_bRenderToDesktop;
  if (wallpaperRunning) {
    if (uMsg == WM_DWMCOMPOSITIONCHANGED) {
      g_Log.Printf("WM_DWMCOMPOSITIONCHANGED\n");
      ShowTrayBalloon("Wallpaper has been stopped.");
      m_bActive = 0;
      ShowWindow(m_hMainWindow, SW_HIDE);
      RefreshDesktop();
    }
    // A high word of 0 marks a menu choice; accelerators carry 1 there. Unknown ids end here too
    // and never reach the base class.
    if (uMsg == WM_COMMAND && HIWORD(wParam) == 0) {
      switch (LOWORD(wParam)) {
        case 1001: RequestClose(); break;
        case 1002: StartWallpaper(); break;
        case 1003: StopWallpaper(); break;
        case 1004: StartSettingsProgram(); break;
        case 1006:
          m_bWriteAutorun = true;
          m_bAutorun = !m_bAutorun;
          WriteAutorun();
          break;
        case 1007: RestartWallpaper(); break;
        case 1008: ToggleSoundsInWallpaper(); break;
        case 1009: ToggleMusicInWallpaper(); break;
        default: break;
      }
      return 0;
    }
    if (OnShellMessage(hWnd, uMsg, wParam, lParam) == 0) return 0;
  }
  if (m_hHostWindow) {
    // The host owns the input and ends the run (a signal); its window gone ends it too (said by
    // the platform's thread at once; during the loading its next step ends the run).
    switch (uMsg) {
      case WM_DESTROY:
        // A destroy that fails this test still goes to the base class. When it passes, the run is
        // torn down here and PostQuitMessage ends the message loop.
        if (hWnd == m_hMainWindow && m_bReady) {
          m_bActive = 0;
          Cleanup3DEnvironment();
          SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
          PostQuitMessage(0);
          return 0;
        }
        break;
      case WM_ACTIVATEAPP:
      case WM_KEYDOWN:
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
      case WM_MBUTTONDOWN:
      case WM_MOUSEMOVE:
        return 0;
      default:
        break;
    }
  } else if (!m_bEmbedded) {
    switch (uMsg) {
      case WM_DESTROY:
        m_bActive = 0;
        PostMessageA(hWnd, WM_CLOSE, 0, 0);
        break;
      case WM_ACTIVATEAPP:
        // Hiding the window during the tear-down deactivates it too: nothing is left to end then.
        if (wParam == FALSE && !wallpaperRunning && m_bReady) {
          // Other programs' window titles are not logged: the log travels with crash reports.
          g_Log.Printf("WM_ACTIVATE received.\n");
          m_bActive = 0;
          PostMessageA(hWnd, WM_CLOSE, 0, 0);
        }
        break;
      case WM_SETCURSOR:
        if (!m_bWallpaperMode && !m_bShowCursorWhenFullscreen && !m_bWindowed) SetCursor(nullptr);
        // TRUE stops the processing here; the default procedure would put the class cursor back
        // over the hidden one.
        return TRUE;
      case WM_KEYDOWN:
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
      case WM_MBUTTONDOWN:
        if (!m_bWallpaperMode) OnInputEvent(hWnd, uMsg, wParam, lParam);
        break;
      case WM_MOUSEMOVE:
        if (!m_bWallpaperMode) OnMouseMove(hWnd, uMsg, wParam, lParam);
        break;
      case WM_SYSCOMMAND:
        // Returning 0 keeps both commands from the default procedure, which would turn SC_CLOSE
        // into WM_CLOSE and start the system's screensaver for SC_SCREENSAVE.
        if (wParam == SC_CLOSE || wParam == SC_SCREENSAVE) return 0;
        break;
      case WM_USER:
        OnMute(hWnd, uMsg, wParam, lParam);
        break;
      default:
        break;
    }
  } else if (uMsg == WM_DESTROY) {
    m_bActive = 0;
    PostMessageA(hWnd, WM_CLOSE, 0, 0);
  }
  // The zero test is needed because WM_NULL is 0 as well and would match an unset id.
  if (m_uReloadMessage && uMsg == m_uReloadMessage) {
    ReloadSettings();
    ReadAutorun();
  }
  return CD3DApplication::MsgProc(hWnd, uMsg, wParam, lParam);
}

bool CScreensaverApp::FreeCameraActive() const {
  return m_pMainScene && m_pMainScene->GetActiveCameraName() == "ControlledCamera";
}

// The order of the tests is the rule: bindings, then camera keys, then closing. bindingTakes is
// called while deciding, so with OnInputEvent the action has already run when the result comes
// back.
CScreensaverApp::PressEffect CScreensaverApp::ClassifyPress(UINT uMsg, WPARAM wParam, bool ctrlHeld,
                                                           bool firstFrameDrawn, bool freeCamera,
                                                           const std::function<bool(KeyBinding&)>& bindingTakes) {
  // The wallpaper, an embedded window and a host's window take no presses (MsgProc).
  if (!KeysAct()) return PressEffect::Ignored;
  if (uMsg != WM_KEYDOWN && uMsg != WM_LBUTTONDOWN && uMsg != WM_RBUTTONDOWN && uMsg != WM_MBUTTONDOWN)
    return PressEffect::Ignored;
  if (!ctrlHeld) {
    // A match that does not take the press lets the search go on: S runs its action, returns false
    // and ends up at Closes. The message is compared too, since a mouse press carries button flags
    // in wParam, not a key code.
    for (KeyBinding& b : m_KeyBindings)
      if (b.Key == wParam && b.Message == uMsg && bindingTakes(b)) return PressEffect::Acts;
  }
  if (freeCamera && CControlledCamera::GetInstance()->IsControlKey(wParam))
    return PressEffect::Acts;
  // Until the first frame is drawn a press can act but not close.
  if (!firstFrameDrawn) return PressEffect::Ignored;
  if (uMsg == WM_KEYDOWN && wParam == VK_SNAPSHOT) return PressEffect::Ignored;
  return PressEffect::Closes;
}

bool CScreensaverApp::OnInputEvent(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM) {
  // The high bit of GetKeyState means held and bit 0 is the toggle state; the mask drops the
  // toggle.
  const bool ctrl = (GetKeyState(VK_LCONTROL) & 0xF000) || (GetKeyState(VK_RCONTROL) & 0xF000);
  // An empty std::function would throw when called, hence the test before it.
  const PressEffect effect = ClassifyPress(uMsg, wParam, ctrl, m_bFirstFrameDrawn, FreeCameraActive(),
                                           [](KeyBinding& b) { return b.Action && b.Action(&b.Argument); });
  if (effect == PressEffect::Closes) {
    m_bActive = 0;
    PostMessageA(hWnd, WM_CLOSE, 0, 0);
  }
  return effect == PressEffect::Acts || (effect == PressEffect::Ignored && !m_bFirstFrameDrawn);
}

// The lock covers the whole classification because AddKeyBinding may grow the vector. The mutex is
// not recursive, so the predicate must not add bindings.
bool CScreensaverApp::PressCloses(UINT uMsg, WPARAM wParam, bool ctrlHeld) {
  // Every binding acts through OnKeyAction with its key as the argument.
  std::lock_guard<std::mutex> lock(m_KeyBindingsLock);
  // It reads the m_bFreeCameraActive flag instead of the scene, which DeleteDeviceObjects deletes
  // after clearing that flag.
  return ClassifyPress(uMsg, wParam, ctrlHeld, true, m_bFreeCameraActive,
                       [this](KeyBinding& b) { return KeyActionTakes(b.Argument); }) == PressEffect::Closes;
}

bool CScreensaverApp::OnMouseMove(HWND hWnd, UINT, WPARAM, LPARAM lParam) {
  // Moves before the first frame are not recorded, so they cannot become the reference position.
  if (!m_bFirstFrameDrawn) return true;
  if (GetIntSetting("DisableOnMouseActivate") != 0 || (m_bWallpaperMode && m_bRenderToDesktop)) return false;
  const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
  // -1 means no position yet. The first move, say to (400, 300), becomes the reference and closes
  // nothing; a later one to (401, 300) differs and ends the run.
  if (m_ptLastMouse.x == -1) m_ptLastMouse.x = x;
  if (m_ptLastMouse.y == -1) m_ptLastMouse.y = y;
  if (x != m_ptLastMouse.x || y != m_ptLastMouse.y) {
    m_bActive = 0;
    PostMessageA(hWnd, WM_CLOSE, 0, 0);
  } else {
    m_ptLastMouse.x = x;
    m_ptLastMouse.y = y;
  }
  return false;
}

// A nonzero wParam silences both. Zero brings the sounds back to a fixed 100 but the music to its
// configured volume.
bool CScreensaverApp::OnMute(HWND, UINT, WPARAM wParam, LPARAM) {
  if (wParam) {
    SetSoundsVolume(0, false);
    if (m_pMusicPlayer) m_pMusicPlayer->SetVolume(0);
  } else {
    SetSoundsVolume(100, false);
    if (m_pMusicPlayer) m_pMusicPlayer->SetVolume(GetIntSetting("MusicVolumePercentage"));
  }
  return false;
}

// OnKeyAction and PressCloses share this answer, so it must stay free of side effects. A locked F
// or M is not taken and therefore closes like an unbound key.
bool CScreensaverApp::KeyActionTakes(UINT_PTR key) const {
  switch (key) {
    case VK_F1:
    case 'P':
    case VK_F9:
      return true;
    case 'F':
      return !m_bFPSLocked;
    case 'M':
      return !m_bMuteLocked;
    default:
      return false;  // 'S' included: the key ends the screensaver after its action
  }
}

bool CScreensaverApp::OnKeyAction(void* pArgument) {
  // A null argument becomes key 0, which matches no case and returns false.
  const UINT_PTR key = pArgument ? *static_cast<UINT_PTR*>(pArgument) : 0;
  const bool takes = KeyActionTakes(key);
  switch (key) {
    case VK_F1:
      DrawLogoOverlay();
      break;
    case 'F':
      if (!takes) break;
      m_bShowFPS = m_bShowFPS ? 0 : 1;
      // DeleteDeviceObjects writes the choice to the registry only when this is set.
      m_bShowFPSChanged = true;
      break;
    case 'M':
      if (!takes) break;
      SoundObject::ToggleMuteAll();
      if (m_pMusicPlayer) m_pMusicPlayer->ToggleMute();
      break;
    case 'P':
      // The global clock stands still while the picture is taken; Pause and Resume need the same
      // condition to stay paired.
      if (!m_bDebugClock) m_pGlobalTimer->Pause();
      Screenshot(AdapterOrdinal(m_dwCurMonitor), m_bMultiMonitor != 0, m_pd3dDevice, m_strName, nullptr);
      if (!m_bDebugClock) m_pGlobalTimer->Resume();
      break;
    case 'S':
      // Only flags are raised here; the false result is what closes the run.
      m_bResetBeforeRelease = 1;
      m_bStartSettings = true;
      break;
    default:
      break;
  }
  return takes;
}

// A binding with an empty name or description still works but is left out of the key help.
void CScreensaverApp::AddKeyBinding(DWORD key, DWORD, DWORD message, const std::string& name,
                                    const std::string& description, std::function<bool(void*)> action,
                                    UINT_PTR argument) {
  KeyBinding b;
  b.Key = key;
  b.Message = message;
  b.Action = std::move(action);
  b.Name = name;
  b.Description = description;
  b.Argument = argument;
  std::lock_guard<std::mutex> lock(m_KeyBindingsLock);
  m_KeyBindings.push_back(std::move(b));
}

HRESULT CScreensaverApp::RestoreDeviceObjects() {
  // The clock resumes only on a nonzero result, while the texture settings are applied in either
  // case.
  if (GetDeviceStateCache()->ResetDevice(DevicePresentParams())) m_pGlobalTimer->Resume();
  ApplyTextureSettings();
  return 0;
}
