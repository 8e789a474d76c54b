// Construction of the screensaver application and its one-time device set-up.
#include "D3DApplication/CScreensaverApp.h"
#include "D3DApplication/RenderToDesktop.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "D3DApplication/CScreenMessages.h"
#include "Graphics/CDebugInfo.h"
#include "Effects/EffectManager.h"
#include "Graphics/CDeviceStateCache.h"
#include "Graphics/RenderToTexture.h"
#include "Sound/CMusicPlayer.h"
#include "Utils/CLogFile.h"
#include "Utils/DXUtil.h"
#include "Utils/SystemHelpers.h"

namespace {

const char* const kMakerKey = "Software\\Orvinde";

bool ReadSwitch(const char* name, std::string& value) {
  return SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, name, value, true));
}

}  // namespace

bool ParseFrameRateLimit(const std::string& text, int* pValue) {
  const char* s = text.c_str();
  while (*s == ' ' || *s == '\t') ++s;
  const char* digits = s;
  if (*digits == '+' || *digits == '-') ++digits;
  if (*digits < '0' || *digits > '9') return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s, &end, 10);
  if (errno == ERANGE || v > INT_MAX || v < INT_MIN) return false;
  *pValue = static_cast<int>(v);
  return true;
}

CScreensaverApp::CScreensaverApp(std::string commandLine)
    : CD3DApplication(std::move(commandLine)), m_Timer(GetGlobalTimer()) {
  m_TextColor = D3DXCOLOR(110 / 255.0f, 110 / 255.0f, 110 / 255.0f, 1.0f);
  m_Settings.m_b64Bit = IsWow64();

  // Switches are whole arguments: the program's own path may hold "/w" or "/a".
  m_bWallpaperMode = HasSwitch(CommandLine(), "/w") ? 1 : 0;
  const bool autorunSwitch = HasSwitch(CommandLine(), "/a");

  m_dwCreationWidth = static_cast<DWORD>(GetSystemMetrics(SM_CXSCREEN));
  m_dwCreationHeight = static_cast<DWORD>(GetSystemMetrics(SM_CYSCREEN));
  if (m_bWallpaperMode) m_fFrameRateLimit = 25.0f;

  m_strName = "Simple";
  m_strDisplayName = m_strName + " 3D Screensaver";
  m_strShortName = "simple";

  if (!m_bWallpaperMode) {
    std::string value;
    m_bFPSLocked = !(ReadSwitch("EnableShowFPS", value) && value == "1");
  } else {
    m_bFPSLocked = true;
  }
  std::string vsync;
  if (ReadSwitch("EnableVSync", vsync)) m_bVSync = vsync == "1" ? 1 : 0;

  m_bMuteLocked = false;
  m_ptLastMouse.x = -1;
  m_ptLastMouse.y = -1;

  const std::string path = OwnModuleFileName();
  if (!path.empty()) {
    DWORD handle = 0;
    // Without a version resource the version keeps its initial text and the start-up goes on.
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (size != 0) {
      std::vector<char> block(size + 1, 0);
      VS_FIXEDFILEINFO* info = nullptr;
      UINT len = 0;
      if (GetFileVersionInfoA(path.c_str(), handle, size, block.data()) &&
          VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&info), &len) && info)
        m_strVersion =
            std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS));
    }
  }

  if (m_bWallpaperMode && autorunSwitch) {
    m_bAutorun = m_bWriteAutorun = true;
    WriteAutorun();
    m_bAutorun = m_bWriteAutorun = false;
  }
}

CScreensaverApp::~CScreensaverApp() {
  ReleaseConsoleControl(this);
  ForgetKeyHelp();
}

void CScreensaverApp::ModifyTextureSize(const std::string&, UINT* pWidth, UINT* pHeight) {
  if (m_bHighQualityTextures) return;
  if (pWidth) *pWidth /= 2;
  if (pHeight) *pHeight /= 2;
}

int CScreensaverApp::GetIntSetting(const std::string& name) {
  if (!m_Settings.Exists(name, Node::TYPE_INT)) return 0;
  return m_Settings.GetEntry(name).m_iValue;
}

void CScreensaverApp::ApplyGammaSetting(bool restoreNeutral) {
  const int g = GetIntSetting("GammaControl");
  m_fGamma = GammaOfSetting(g);
  if (g != 50)
    DXUtil::SetGammaRamp(m_pd3dDevice, m_fGamma <= 1.0f ? DXUtil::LinearGammaCurve : DXUtil::PowerGammaCurve,
                         m_fGamma);
  else if (restoreNeutral)
    DXUtil::RestoreGammaRamp(m_pd3dDevice);
}

float CScreensaverApp::GetMonitorAspectRatio() {
  switch (GetIntSetting("MonitorAspectRatio")) {
    case 0:
      return 1.25f;
    case 1:
      return 4.0f / 3.0f;
    case 2:
      return 16.0f / 9.0f;
    case 3:
      return 1.6f;
    case 4: {
      if (m_dwNumAdapters == 0) return m_fMonitorAspect;
      const D3DDISPLAYMODE& m = m_Adapters[m_dwCurMonitor < m_dwNumAdapters ? m_dwCurMonitor : 0].d3ddmDesktop;
      return m.Height ? static_cast<float>(m.Width) / static_cast<float>(m.Height) : m_fMonitorAspect;
    }
    case 5:
      return 7.0f / 3.0f;
    default:
      return m_fMonitorAspect;
  }
}

float GammaOfSetting(int setting) {
  // The dialog's range (0.5 to 1.5): beyond it the curves give an all-white or all-black ramp.
  return std::max(0, std::min(100, setting)) * 0.01f + 0.5f;
}

HRESULT CScreensaverApp::InitDeviceObjects() {
  m_Tuning.AddParameterLink("Debug.Console.x", "Debug.Console.y", "Debug.Console.LineHeight",
                            [](float x, float y, float lineHeight) {
                              GetDebugInfo()->SetConsoleLayout(static_cast<int>(x), static_cast<int>(y),
                                                               static_cast<int>(lineHeight));
                            });
  m_Tuning.AddParameterLink("Debug.VectorsLength", [](float v) { g_fDebugVectorsLength = v; });
  m_Tuning.AddParameterLink("Debug.TimerSpeed", [this](float v) {
    if (m_bDebugClock) m_pGlobalTimer->SetSpeed(v);
  });
  m_Tuning.Get("MultipassDepthBias", -0.00001f);
  m_Tuning.AddParameterLink("MultipassDepthBias", [](float v) { g_fMultipassDepthBias = v; });

  g_pSoundLoadingHandler = this;
  g_fCameraReferenceAspect = 32.0f / 9.0f;
  m_fMonitorAspect = GetMonitorAspectRatio();
  InitFont();
  m_pStateCache = GetDeviceStateCache();

  ApplyGammaSetting(false);

  if (m_Settings.Exists("GraphicsQuality", Node::TYPE_INT))
    m_bHighQualityTextures = GetIntSetting("GraphicsQuality") >= 2 ? 1 : 0;
  else
    m_bHighQualityTextures = GetIntSetting("HighQualityTextures");
  g_pTextureSizeModifier = this;

  if (!m_bWallpaperMode && !m_bWindowed && !m_bShowCursorWhenFullscreen) SetCursor(nullptr);
  ApplyTextureSettings();

  auto action = [this](void* p) { return OnKeyAction(p); };
  AddKeyBinding(VK_F1, 0, WM_KEYDOWN, "F1", Translate("- Help"), action, VK_F1);
  if (!m_bFPSLocked) AddKeyBinding('F', 0, WM_KEYDOWN, "F", Translate("- Show FPS"), action, 'F');
  if (!m_bMuteLocked) AddKeyBinding('M', 0, WM_KEYDOWN, "M", Translate("- Mute"), action, 'M');
  AddKeyBinding('P', 0, WM_KEYDOWN, "P", Translate("- Take a screenshot to My Pictures"), action, 'P');
  if (!m_bWallpaperMode) AddKeyBinding('S', 0, WM_KEYDOWN, "S", Translate("- Open settings"), action, 'S');
  std::string video;
  if (ReadSwitch("EnableVideoRecording", video) && video == "1")
    AddKeyBinding(VK_F9, 0, WM_KEYDOWN, "F9", Translate("- Start/stop video recording"), action, VK_F9);

  if (!m_bWallpaperMode) {
    std::string limit;
    if (ReadSwitch("CustomFPSLimit", limit)) {
      int n = 0;
      if (ParseFrameRateLimit(limit, &n)) m_fFrameRateLimit = n > 0 ? static_cast<float>(n) : m_fRefreshRate;
    }
  }

  m_hDesktopChangeEvent = nullptr;
  m_hDesktopKey = nullptr;
  if (m_bWallpaperMode && m_bRenderToDesktop) {
    if (m_pRenderToDesktop && m_pRenderToDesktop->m_bInitialized) m_pRenderToDesktop->ApplyDesktopWallpaper();
    ReadAutorun();
    AddTrayIcon();
    if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallPaper", m_strDesktopWallpaper,
                                  false)))
      m_strDesktopWallpaper.clear();
    m_hDesktopChangeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0, KEY_NOTIFY, nullptr,
                        &m_hDesktopKey, nullptr) != ERROR_SUCCESS)
      m_hDesktopKey = nullptr;
    if (m_hDesktopKey && m_hDesktopChangeEvent)
      RegNotifyChangeKeyValue(m_hDesktopKey, FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_hDesktopChangeEvent, TRUE);
  }

  // The last loading frame is captured here and faded out over the first scene frames.
  m_pSplash = new CRenderToTexture();
  if (FAILED(m_pSplash->Create(m_pd3dDevice, false, m_BackBufferDesc.Width, m_BackBufferDesc.Height, D3DFMT_UNKNOWN,
                               nullptr))) {
    g_Log.Printf("The splash picture could not be created\n");
    delete m_pSplash;
    m_pSplash = nullptr;
  }
  m_bSplashCaptured = false;

  LoadScene();

  if (m_bSoundsRequested || m_bMusicRequested) {
    g_Log.Printf("Sound initialization...\n");
    InitSounds();
    g_Log.Printf("Sound initialization completed\n");
  }
  if (m_bWallpaperMode) {
    if (m_bSoundsOn && GetIntSetting("SoundsInWallpaper") <= 0) SoundObject::ToggleMuteAll();
    if (m_bMusicOn && GetIntSetting("MusicInWallpaper") <= 0 && m_pMusicPlayer) m_pMusicPlayer->ToggleMute();
  }
  if (!m_bFPSLocked) m_bShowFPS = GetIntSetting("ShowFPS") != 0 ? 1 : 0;
  if (m_nLoadingStep != m_nLoadingSteps)
    g_Log.Printf("Loading index: %u of %u (diff. %i)\n", m_nLoadingStep, m_nLoadingSteps,
                 static_cast<int>(m_nLoadingStep - m_nLoadingSteps));
  DrawLoadingScreen(100000);
  return S_OK;
}
