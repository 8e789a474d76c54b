// The Direct3D 9 application frame: main window, Direct3D and its device, adapters and monitors,
// frame timing, power management; it drives everything else through virtual operations.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "D3D9/D3D9.h"
#include "D3DX9/D3DX9Math.h"
#include "Windows/Windows.h"

class CTimer;
class CMultimediaTimer;
class CRenderToTexture;
class GoogleAnalytics4;
class RenderToDesktop;
class CManagedTexture;

// The frame's own failure codes.
#define D3DAPPERR_NODIRECT3D static_cast<HRESULT>(0x82000001u)
#define D3DAPPERR_NOWINDOW static_cast<HRESULT>(0x82000002u)
#define D3DAPPERR_NOCOMPATIBLEDEVICES static_cast<HRESULT>(0x82000003u)
#define D3DAPPERR_NOWINDOWABLEDEVICES static_cast<HRESULT>(0x82000004u)
#define D3DAPPERR_NOHARDWAREDEVICE static_cast<HRESULT>(0x82000005u)
#define D3DAPPERR_HALNOTCOMPATIBLE static_cast<HRESULT>(0x82000006u)
#define D3DAPPERR_NOWINDOWEDHAL static_cast<HRESULT>(0x82000007u)
#define D3DAPPERR_NODESKTOPHAL static_cast<HRESULT>(0x82000008u)
#define D3DAPPERR_NOHALTHISMODE static_cast<HRESULT>(0x82000009u)
#define D3DAPPERR_NONZEROREFCOUNT static_cast<HRESULT>(0x8200000Au)
#define D3DAPPERR_MEDIANOTFOUND static_cast<HRESULT>(0x8200000Bu)
#define D3DAPPERR_RESETFAILED static_cast<HRESULT>(0x8200000Cu)
#define D3DAPPERR_WALLPAPERFAILED static_cast<HRESULT>(0x8200000Du)

struct D3DModeInfo {
  DWORD Width;
  DWORD Height;
  D3DFORMAT Format;
  DWORD dwBehavior;
  D3DFORMAT DepthStencilFormat;
};

struct D3DDeviceInfo {
  D3DDEVTYPE DeviceType;
  D3DCAPS9 d3dCaps;
  const char* strDesc;
  BOOL bCanDoWindowed;
  DWORD dwNumModes;
  D3DModeInfo modes[150];
  DWORD dwCurrentMode;
  BOOL bWindowed;
  D3DMULTISAMPLE_TYPE MultiSampleType;
};

struct D3DAdapterInfo {
  D3DADAPTER_IDENTIFIER9 d3dAdapterIdentifier;
  D3DDISPLAYMODE d3ddmDesktop;
  DWORD dwNumDevices;
  D3DDeviceInfo devices[5];
  DWORD dwCurrentDevice;
  // The Direct3D ordinal of this record: records are compacted, so an adapter that does not
  // qualify leaves its ordinal unused and the record index no longer equals it.
  UINT uOrdinal;
};

struct D3DMonitorInfo {
  char szAdapterDesc[128];
  char szMonitorDesc[128];
  HMONITOR hMonitor;
  RECT rc;
  int nAdapter;  // index of the adapter record, -1 when none
  HWND hWnd;
  DWORD dwRefreshRate;
};

class CD3DApplication {
 public:
  explicit CD3DApplication(std::string commandLine);
  virtual ~CD3DApplication();
  CD3DApplication(const CD3DApplication&) = delete;
  CD3DApplication& operator=(const CD3DApplication&) = delete;

  // Virtual operations, in the frame's slot order.
  virtual HRESULT PreCreateDevice() { return S_OK; }
  virtual HRESULT ConfirmDevice(D3DCAPS9*, DWORD, D3DFORMAT) { return S_OK; }
  virtual HRESULT InitApplication() { return S_OK; }
  virtual HRESULT InitDeviceObjects() { return S_OK; }
  virtual HRESULT RestoreDeviceObjects() { return S_OK; }
  virtual HRESULT FrameUpdate() { return S_OK; }
  virtual HRESULT Render() { return S_OK; }
  virtual HRESULT InvalidateDeviceObjects() { return S_OK; }
  virtual HRESULT DeleteDeviceObjects() { return S_OK; }
  virtual HRESULT FinalCleanup() { return S_OK; }
  virtual bool IsFrameDue();
  virtual bool CanRender();
  virtual void CheckMonitorPower();
  virtual void CheckEvents() {}
  virtual void SelectDisplayMode(DWORD) {}
  virtual HRESULT Create(HINSTANCE hInstance);
  virtual int Run();
  virtual int RunTestingMode();
  virtual LRESULT MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  virtual std::string Translate(const std::string& text) { return text; }
  virtual void OnMonitorPower(bool) {}
  virtual void OnResumeSuspend() {}
  virtual std::string GetName() { return "Undefined"; }
  virtual std::string GetShortName() { return "Undefined"; }
  virtual std::string GetVersion() { return "0.0.0"; }
  virtual std::string GetLanguage() { return "en"; }
  virtual std::string GetBuildHash() { return std::string(); }

  HRESULT Cleanup3DEnvironment();
  HRESULT ShowErrorMessage(HRESULT code);
  // The message-box text for a frame failure code, translated where the users read it.
  std::string ErrorMessageText(HRESULT code);

  // Main loop and frame.
  HRESULT Render3DEnvironment();
  // The window in a host's window keeps the host's size, the back buffer with it.
  void FollowHostWindow();
  // The host's window no longer exists (seen when its size is read).
  virtual void OnHostWindowGone() {}
  HRESULT Present();
  HRESULT CopyToOtherMonitors();

  // Display enumeration and device creation.
  HRESULT EnumerateAdapters();
  bool FindDepthStencilFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat, D3DFORMAT* pFormat);
  void EnumerateMonitors();
  // The monitors added, removed or moved while the screensaver runs: each monitor but the selected
  // one gets a window at its place again, black or showing the scene. False when none changed.
  bool FollowMonitorChange();
  DWORD FindModeIndex(DWORD adapterRecord, DWORD width, DWORD height, D3DFORMAT format);
  HRESULT CreateDevice();

  // The desktop renderer of wallpaper mode without embedding.
  HRESULT SetupWallpaper();
  HRESULT PresentToDesktop();
  // Restores the desktop, lets the overlay go and switches desktop composition back on.
  void ReleaseDesktopRenderer();
  // The desktop renderer's textures and shader, before the device goes.
  void ReleaseDesktopTextures();

  // Window procedure services.
  void FindDesktopParent(bool bForceProgman);
  void RefreshDesktop();
  void TimerSleep(DWORD ms);

  // Start-up report and probes.
  void LogSystemReport();
  void LogAdapterIdentifier(D3DADAPTER_IDENTIFIER9 identifier);
  void LogDeviceCaps();
  int LogTextureFormats(DWORD usage, D3DFORMAT displayFormat);
  int LogDepthFormats(D3DFORMAT displayFormat);
  DWORD GetVideoMemorySize();

  // The application clock that the main loop's heartbeat reads; wraps m_pAppTimer.
  double AppTime();
  void StartAnalytics();
  // A keep-alive every 300 s of scene time, a new screen view after more than 1800 s.
  void AnalyticsHeartbeat();

  // The Direct3D ordinal of adapter record i (records are compacted).
  UINT AdapterOrdinal(DWORD record) const;
  // Whether the last Render3DEnvironment drew a frame (not lost, not failed).
  bool LastFrameRendered() const { return m_bLastFrameRendered; }
  // A copy of back buffer 0 in system memory, null when it cannot be made.
  IDirect3DSurface9* CopyBackBuffer();

  const std::string& CommandLine() const { return m_strCommandLine; }
  // Whether m_szWindowTitle was allocated (not the frame's built-in default).
  bool OwnsWindowTitle() const { return m_szWindowTitle != m_szWindowTitleDefault; }

 protected:
  void CreateWindows(HINSTANCE hInstance, HRESULT* pResult);
  void PowerSetup(float idleSeconds);
  void UserActivity(HWND hWnd);
  void MonitorOffCountdown();
  // The phases of CreateDevice.
  struct DeviceCreation;
  void FillPresentParams(const DeviceCreation& c);
  void FillMultiSampling(const DeviceCreation& c);
  void ChooseCreationTarget(DeviceCreation* c);
  void PrepareAdapterGroup(DeviceCreation* c);
  HRESULT CreateWindowedMultiMonitor(DeviceCreation* c);
  HRESULT CreateDeviceWithFallbacks(DeviceCreation* c);
  void LogDeviceStats(const DeviceCreation& c);
  void SetUpCreatedDevice(const DeviceCreation& c);
  void StartWallpaperOnDevice();
  void ReleaseMultiMonitorResources();
  // After a successful reset: the other monitors' swap chains and the shared depth surface as
  // device creation made them; a failure is logged and ends multi-monitor mode.
  void RestoreMultiMonitorResources();
  HRESULT CreateAdditionalSwapChains();
  // After a monitor change: a windowed swap chain on each other monitor's window, at its size.
  HRESULT CreateMonitorSwapChains();
  HWND CreateMonitorWindow(const RECT& rc);
  // The swap chain whose back buffer the scene is drawn into.
  UINT MainChainIndex() const { return m_bUsesAdditionalSwapChains ? 0 : m_dwCurMonitor; }
  HRESULT CreateMultiMonitorDepth();
  void SetMainRenderTarget();

 public:
  // The parameters the device was created with, for its resets: with additional swap chains the
  // device has its own, the other monitors' entries belong to their chains.
  D3DPRESENT_PARAMETERS* DevicePresentParams() {
    return m_bUsesAdditionalSwapChains ? &m_PresentParams : m_pPresentParams;
  }

 public:
  // Mode and wallpaper flags.
  BYTE m_bWallpaperErrorLogged = 0;
  BYTE m_bWallpaperMode = 0;
  BYTE m_bRenderToDesktop = 0;
  BYTE m_bEmbedded = 0;
  BYTE m_bLayeredWindow = 0;
  // Desktop-renderer members: the scene's render target, the system-memory copy of the frame, the
  // shown flag, the desktop record, the target of the GPU's colour conversion and its shader.
  CManagedTexture* m_pWallpaperTarget = nullptr;
  IDirect3DTexture9* m_pWallpaperLockable = nullptr;
  BYTE m_bWallpaperShown = 0;
  RenderToDesktop* m_pRenderToDesktop = nullptr;
  CManagedTexture* m_pOverlayTarget = nullptr;
  IDirect3DPixelShader9* m_pOverlayShader = nullptr;
  // The first presentation to the desktop only clears this; the overlay shows from the second on.
  BYTE m_bFirstDesktopFrame = 1;
  HWND m_hDesktopParent = nullptr;
  DWORD m_dwFrameCounter = 0;
  // The window a screensaver host gave to draw in (its size, its monitor): the main window is a
  // child of it, input belongs to the host, and the run ends when the host ends it.
  HWND m_hHostWindow = nullptr;

  // Frame timing.
  float m_fRefreshRate = 30.0f;
  float m_fFrameRateLimit = 100000.0f;
  BYTE m_bVSync = 1;
  DWORD m_dwMinPixelShaderVersion = 0;
  int m_nAntialiasingMode = 0;
  int m_nAntialiasingLevel = 0;
  CTimer* m_pGlobalTimer = nullptr;
  CMultimediaTimer* m_pAppTimer = nullptr;

  // Display.
  D3DAdapterInfo m_Adapters[10];
  DWORD m_dwNumAdapters = 0;
  BOOL m_bActive = 0;
  BOOL m_bReady = 0;
  BOOL m_bWindowed = 0;
  D3DMonitorInfo m_Monitors[9];
  DWORD m_dwNumMonitors = 0;
  DWORD m_dwCurMonitor = 0;
  BOOL m_bShowBlackScreens = 1;
  BOOL m_bMultiMonitor = 0;
  DWORD m_dwVideoMemory = 0xFFFFFFFFu;

  // Power management.
  int m_nMonitorPowerOffTimeout = 0;
  float m_fMonitorOffCountdown = 0.0f;
  BOOL m_bMonitorOff = 0;
  HANDLE m_hMonitorPowerTimerStopEvent = nullptr;
  HANDLE m_hMonitorPowerTimerStartEvent = nullptr;
  HANDLE m_hMonitorPowerTimerRestartEvent = nullptr;
  HANDLE m_hMonitorPowerOffEvent = nullptr;
  HPOWERNOTIFY m_hPowerNotify = nullptr;
  HANDLE m_hMonitorDevice = INVALID_HANDLE_VALUE;
  BYTE m_bMonitorPowerOn = 1;
  // The machine is never suspended on this platform: the sleep timeout stays 0, so the
  // countdown of the original never runs.
  int m_nSleepTimeout = 0;
  float m_fSleepCountdown = 0.0f;
  BYTE m_bResetBeforeRelease = 0;

  // Window and device.
  RECT m_rcWindow = {0, 0, 0, 0};
  DWORD m_dwTimerResolution = 0;
  BYTE m_bTestingMode = 0;
  BYTE m_bTestingModeMalformed = 0;
  std::atomic<bool> m_bEndRequested{false};  // set by another thread: the testing mode closes
  // Whether an end is requested within the time: a step that failed because the session ended
  // (the display went) leaves the run to that orderly end.
  bool EndRequestedWithin(DWORD ms) const;
  // Turns of the main thread (loop passes, loading steps) and whether the clean-up has begun,
  // watched by the bound of an end request; static, as that watch may outlive the object.
  static std::atomic<unsigned> s_nMainThreadPasses;
  static std::atomic<bool> s_bCleanupBegun;
  int m_nTestPictures = 0;
  int m_nTestFirstSeconds = 0;
  int m_nTestIntervalSeconds = 0;
  D3DPRESENT_PARAMETERS m_PresentParams;
  D3DPRESENT_PARAMETERS* m_pPresentParams;
  HWND m_hMainWindow = nullptr;
  HWND m_hFocusWindow = nullptr;
  IDirect3D9* m_pD3D = nullptr;
  IDirect3DDevice9* m_pd3dDevice = nullptr;
  D3DCAPS9 m_DeviceCaps;
  D3DSURFACE_DESC m_BackBufferDesc;
  DWORD m_dwBehaviorFlags = 0;
  DWORD m_dwWindowStyle = 0;
  RECT m_rcWindowBounds = {0, 0, 0, 0};
  RECT m_rcWindowClient = {0, 0, 0, 0};
  WORD m_nSwapChains = 0;
  IDirect3DSwapChain9* m_pSwapChains[10];
  // Multi-monitor mode runs one device with a swap chain per other monitor (not an adapter-group
  // device); the group's size as creation saw it.
  BYTE m_bUsesAdditionalSwapChains = 0;
  // The other monitors were re-made after a monitor change: their swap chains are one per window
  // (m_pSwapChains), an adapter-group device's own other heads show on hidden windows.
  BYTE m_bMonitorsFollowed = 0;
  UINT m_uAdapterGroupSize = 1;
  // The multi-monitor depth surface: released before a reset and at the end.
  IDirect3DSurface9* m_pMultiMonitorDepth = nullptr;
  float m_fFPS = 0.0f;
  // Device type, vertex processing and the adapter description (up to 511 characters).
  char m_szDeviceStats[600];
  float m_fScaleX = 1.0f;
  float m_fScaleY = 1.0f;
  DWORD m_dwCreationWidth = 400;
  DWORD m_dwCreationHeight = 300;
  char* m_szWindowTitle = nullptr;
  BOOL m_bUseDepthBuffer = 1;
  DWORD m_dwMinDepthBits = 16;
  DWORD m_dwMinStencilBits = 0;
  BOOL m_bShowCursorWhenFullscreen = 0;
  BOOL m_bHwVertexProcessingNeedsShaders = 1;
  BOOL m_bDisableMonitorSleep = 0;
  CRenderToTexture* m_pSplash = nullptr;
  // The splash holds a captured loading frame (a target never drawn into, or one whose picture
  // went with a lost device, is not shown).
  bool m_bSplashCaptured = false;
  // A managed copy of the captured picture: it outlives a device reset, the target does not.
  IDirect3DTexture9* m_pSplashPicture = nullptr;
  D3DXCOLOR m_FadeColor;
  float m_fFadeLevel = 1.0f;
  std::shared_ptr<GoogleAnalytics4> m_pAnalytics;
  float m_fLastHeartbeat = 0.0f;
  std::string m_strScreenName;

 private:
  std::string m_strCommandLine;
  HINSTANCE m_hInstance = nullptr;
  bool m_bLastFrameRendered = false;
  HRESULT m_hrLastPresent = S_OK;  // the device's answer to the last Present
  // Loop state that persists across the run.
  bool m_bPresented = true;
  bool m_bResumeAfterFirstFrame = true;
  CMultimediaTimer* m_pLimiterClock = nullptr;
  CMultimediaTimer* m_pFrameRateClock = nullptr;
  DWORD m_dwFramesSinceMeasure = 0;
  double m_dLastMeasure = 0.0;
  bool m_bMonitorStopwatchStarted = false;
  float m_fMonitorStopwatchLast = 0.0f;
  int m_nLastMouseX = -1;
  int m_nLastMouseY = -1;
  bool m_bMouseSeen = false;
  char m_szWindowTitleDefault[32];
};

extern CD3DApplication* g_pApplication;
// The desktop window manager's composition switch (dwmapi.dll's ordinal 102).
void SwitchDesktopComposition(bool on);
// The forwarding window procedure of the "Direct3D Window" class.
LRESULT CALLBACK D3DApplicationWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
// Draws the colour over the whole target.
void DrawFadeQuad(IDirect3DDevice9* pDevice, const D3DXCOLOR& colour, float width, float height);
// "Microsoft Windows 10 ... (build n), 64-bit" and so on.
std::string GetWindowsVersionText();
// The cursor's image (a monochrome one from the two halves of its mask) as the device cursor
// with the cursor's hot spot.
HRESULT SetDeviceCursorFromIcon(IDirect3DDevice9* pDevice, HCURSOR hCursor);

// The testing-mode switch of a command line: true with the three numbers when it holds
// "/TESTINGMODE=N,F,I" anywhere.
bool ParseTestingMode(const std::string& commandLine, int* pPictures, int* pFirst, int* pInterval);
// Says on stderr and in the log that a testing-mode run wrote no pictures, and why.
void ReportTestingModeWroteNoPictures(const std::string& reason);
// Whether the command line names "/TESTINGMODE" without three numbers ParseTestingMode takes:
// such a run is refused rather than started as the full-screen screensaver.
bool HasMalformedTestingMode(const std::string& commandLine);
// The arguments of a Windows command line, the program name left out.
std::vector<std::string> CommandLineArguments(const std::string& commandLine);
// Whether one argument of the command line (the program name left out) is exactly the switch.
bool HasSwitch(const std::string& commandLine, const char* sw);
// The window a screensaver host names, as written: the argument after "-window-id", else the
// host's variable (XSCREENSAVER_WINDOW, given in `environment`; "-root" means that window too).
// *pGiven tells whether one is named at all: false leaves the whole screen to the screensaver.
std::string HostWindowArgument(const std::string& commandLine, const std::string& environment, bool* pGiven);
