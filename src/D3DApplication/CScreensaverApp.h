// The screensaver application: settings, tuning, product names, key bindings, overlays,
// single instance, sounds and music; the base of the product scene class.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "D3DApplication/CD3DApplication.h"
#include "D3DApplication/KeyBinding.h"
#include "Graphics/CachedText.h"
#include "Graphics/Font.h"
#include "Scene/Scene.h"
#include "Sound/SoundObject.h"
#include "Utils/CLocalTimer.h"
#include "Utils/CLogFile.h"  // LogContinuation
#include "Utils/Node.h"
#include "Utils/TuningControl.h"

class CDeviceStateCache;
class CMusicPlayer;

class CScreensaverApp : public CD3DApplication,
                        public TuningControl::CChangeHandler,
                        public Scene::CLoadingProgressHandler,
                        public SoundObject::CLoadingProgressHandler,
                        public Map::CTextureSizeModifier {
 public:
  explicit CScreensaverApp(std::string commandLine);
  ~CScreensaverApp() override;

  // Overrides of the frame.
  HRESULT InitApplication() override;
  HRESULT InitDeviceObjects() override;
  HRESULT RestoreDeviceObjects() override;
  HRESULT Render() override;
  HRESULT DeleteDeviceObjects() override;
  void CheckEvents() override;
  HRESULT Create(HINSTANCE hInstance) override;
  int Run() override;
  void SelectDisplayMode(DWORD monitor) override;
  LRESULT MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  std::string Translate(const std::string& text) override;
  std::string GetName() override { return m_strName; }
  std::string GetShortName() override { return m_strShortName; }
  std::string GetVersion() override { return m_strVersion; }
  std::string GetLanguage() override;
  std::string GetBuildHash() override;

  // Operations this class adds, in slot order.
  virtual void UpdateAmbientSounds() {}
  virtual void DrawLoadingScreen(DWORD steps);
  // The help lines of the key bindings into m_Text; x, y and the line height are in 1024 x 768 units.
  virtual void BuildKeyHelpText(D3DCOLOR colour, UINT x, UINT y, UINT lineHeight);
  void OnHostWindowGone() override;
  // Whether key bindings act: not in the wallpaper, an embedded preview or a host's window, where
  // the desktop or the host owns the input (a host's blank ends at any key).
  bool KeysAct() const { return !m_bWallpaperMode && !m_bEmbedded && !m_hHostWindow; }
  virtual void OnDrawLoadingScreen() {}
  virtual void DrawLogoOverlay();
  virtual bool OnInputEvent(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  // What a key or button press does: a key binding or the free camera takes it, it ends the
  // screensaver, or nothing happens (the wallpaper, a host's window, Print Screen, before the
  // first frame). `bindingTakes` answers for each binding of the press, in order, whether it
  // takes it. OnInputEvent acts on the answer; PressCloses asks it for a press that waits unread.
  enum class PressEffect { Acts, Closes, Ignored };
  PressEffect ClassifyPress(UINT uMsg, WPARAM wParam, bool ctrlHeld, bool firstFrameDrawn, bool freeCamera,
                            const std::function<bool(KeyBinding&)>& bindingTakes);
  // Whether the free camera is the scene's camera (main thread only).
  bool FreeCameraActive() const;
  // Whether a key or button press that the blocked main thread has not taken would end the
  // screensaver once taken after the first frame; runs no action, safe on any thread.
  bool PressCloses(UINT uMsg, WPARAM wParam, bool ctrlHeld);
  virtual bool OnMouseMove(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  virtual bool OnMute(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  virtual HRESULT LoadScene() = 0;
  virtual HRESULT InitSounds();
  virtual int ReadSettings();
  virtual void SetDefaultSettings();
  // Every sound (only those with a 3D buffer when asked) to percent of the sounds' volume setting.
  virtual void SetSoundsVolume(int percent, bool only3D);
  virtual void DeleteSounds();
  virtual HRESULT ReleaseSceneResources() = 0;
  virtual void UpdateSoundListener();
  virtual HRESULT RenderScene() = 0;
  virtual void ApplyTextureSettings();
  virtual bool OnKeyAction(void* pArgument);
  // What OnKeyAction returns for a key, without its action.
  bool KeyActionTakes(UINT_PTR key) const;
  virtual void AddKeyBinding(DWORD key, DWORD modifier, DWORD message, const std::string& name,
                             const std::string& description, std::function<bool(void*)> action, UINT_PTR argument);
  // Every setting this run uses, as it uses it: defaults included, after the range check, and
  // only where this machine and mode let it make a difference. The reload compares these, so a
  // store that merely gained the defaults changes nothing.
  virtual std::map<std::string, std::string> EffectiveSettings(const Node& settings);
  // A changed setting put into the running scene; false when only a new start can apply it.
  virtual bool ApplySceneSetting(const std::string&) { return false; }

  // Interface bases.
  void OnValueChanged(const std::string&, float&) override {}
  void OnLoadingProgress(int, int) override;
  void ModifyTextureSize(const std::string& textureName, UINT* pWidth, UINT* pHeight) override;

  // Other operations.
  void RequestClose();
  // Another thread's request to end the run (a signal, the end of the session, a closing press
  // the blocked main thread did not take): the quit event,
  // which the loop takes at its next idle step, and the testing mode's own check; bounded by
  // BoundTheEnd.
  void RequestEnd();
  // Ends the process without the clean-up when the main thread makes no turn for 5 s and has not
  // begun the clean-up, after giving back the desktop the wallpaper changed. Once per process.
  static void BoundTheEnd(bool wallpaper);
  // The monitor, multi-monitor, black-screen and antialiasing settings into the frame's members.
  void CopySettingsToFrame();
  // The settings module beside the renderer: its name with '_' for every blank on an NTFS C:
  // volume when that file exists, else its own name.
  std::string SettingsProgramPath();
  // The settings module started after the window closed (the S key): waited for up to a minute;
  // when it cannot start, the product's help page is opened instead.
  void OpenSettingsAfterClose();

  // A sound of m_Sounds (never null; silent without a buffer when sounds are off or it cannot
  // be read): the WAVE reader for names ending in ".wav" or ".WAV", else Ogg Vorbis.
  SoundObject* LoadSound(const char* name, bool is3D, bool frequencyControl);
  SoundObject* LoadSound(const std::string& name, bool is3D, bool frequencyControl) {
    return LoadSound(name.c_str(), is3D, frequencyControl);
  }

  // Sound hook-ups of wallpaper mode.
  bool IsSoundsInWallpaperOn() { return GetIntSetting("SoundsInWallpaper") > 0; }
  bool IsMusicInWallpaperOn() { return GetIntSetting("MusicInWallpaper") > 0; }
  void ToggleSoundsInWallpaper();
  void ToggleMusicInWallpaper();
  // A tray switch's new value, in use, in the copy the reload compares with, and stored.
  void TakeTraySetting(const char* name, bool on);
  // The wallpaper's sounds or music on or off as the setting now says (the store is not written):
  // the mute is set, never flipped, at once or when the stopped wallpaper starts again.
  void SwitchSoundsInWallpaper(bool on);
  void SwitchMusicInWallpaper(bool on);

  // Wallpaper mode: its tray, desktop renderer and autorun entry.
  void StartWallpaper();
  void StopWallpaper();
  void RestartWallpaper();
  void StartSettingsProgram();
  void ShowTrayBalloon(const std::string& text);
  bool HasDesktopWallpaperChanged();
  // 0 = handled, -1 = the window procedure goes on.
  LRESULT OnShellMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  void ReadAutorun();
  // Writes the autorun entry when the menu changed it since the last write.
  void WriteAutorun();
  // "\"<program file>\" /w".
  std::string GetWallpaperCommandLine();
  // The switch a wallpaper's restart adds for its new process: that run continues the log.
  static constexpr const char* kContinueLogSwitch = "/continuelog";
  std::string ProgramFileName();
  // Fills m_TrayIcon, adds it and registers the taskbar's re-creation message.
  void AddTrayIcon();
  // The end of a wallpaper run: the tray icon goes and the user's desktop comes back.
  void RemoveWallpaperFromDesktop();
  void InitFont();
  float GetMonitorAspectRatio();
  // The overlay scale factor of a back-buffer width.
  float TextScaleForWidth(UINT width) const;
  // The tuning panel's style from the current tuning values.
  TuningPanelStyle BuildTuningPanelStyle();
  // An integer entry of m_Settings; 0 when missing or of another type.
  int GetIntSetting(const std::string& name);
  // m_fGamma and the device's ramp from "GammaControl"; the neutral setting restores the ramp
  // the run found when restoreNeutral (a change at the reload), else leaves it.
  void ApplyGammaSetting(bool restoreNeutral);
  // The same of any settings tree.
  static int IntSettingOf(const Node& settings, const std::string& name);
  // The reload message: the store read again and every setting whose effective value changed
  // applied, at once where the run allows it, else by a new start of the wallpaper. Returns the
  // settings that changed ("name old -> new") and those only a new start applies.
  struct SettingsReload {
    std::vector<std::string> changed, pending;
  };
  SettingsReload ReloadSettings();
  // The product's registry key under the maker's key.
  std::string ProductKey() const { return "Software\\Orvinde\\" + m_strDisplayName; }
  // The mode's display name.
  const std::string& ModeDisplayName() const { return m_bWallpaperMode ? m_strWallpaperDisplayName : m_strDisplayName; }

  // Members, in declaration order.
  std::string m_strName = "Simple";
  std::string m_strDisplayName;
  std::string m_strWallpaperDisplayName;
  std::string m_strShortName = "simple";
  std::string m_strVersion = "1";
  std::string m_strBuildHash;
  HANDLE m_hMutex = nullptr;
  bool m_bEndsAnInstance = false;  // the single-instance handshake found one running
  BOOL m_bPausedByScreensaver = 0;
  HANDLE m_hQuitEvent = nullptr;
  HANDLE m_hPauseEvent = nullptr;
  Font m_Font;
  CachedText m_Text;
  D3DXCOLOR m_TextColor;
  float m_fTextScale = 1.0f;
  Scene* m_pMainScene = nullptr;
  CMusicPlayer* m_pMusicPlayer = nullptr;
  std::vector<SoundObject*> m_Sounds;
  bool m_bMusicRequested = true, m_bMusicOn = false;
  bool m_bSoundsRequested = true, m_bSoundsOn = false;
  bool m_bAmbienceStarted = false;
  bool m_bSoundsMutedByPause = false, m_bMusicMutedByPause = false;
  // Stopped from the tray (or by a new desktop picture) and not started since; a reload while
  // stopped leaves the settings that need a new renderer to the next start.
  bool m_bWallpaperStopped = false, m_bRestartAtStart = false;
  bool m_bTraySoundsItem = true, m_bTrayMusicItem = true;
  Node m_Settings;
  float m_fGamma = 1.0f;
  BOOL m_bShowFPS = 0;
  bool m_bShowFPSChanged = false;
  CDeviceStateCache* m_pStateCache = nullptr;
  CLocalTimer m_Timer;
  bool m_bFPSLocked = true;
  bool m_bMuteLocked = false;
  DWORD m_nLoadingStep = 0, m_nLoadingSteps = 0;
  float m_fMonitorAspect = 4.0f / 3.0f;
  float m_TextScaleByWidth[4] = {1.5f, 1.35f, 1.2f, 1.1f};
  D3DCOLOR m_ClearColor = 0xFF000000u;
  BOOL m_bDebugMarker = 0, m_bDebugClock = 0;
  bool m_bFirstFrameDrawn = false;
  // FreeCameraActive() as of the last frame, for PressCloses on other threads (the scene is the
  // main thread's, and may be going away while a press waits).
  std::atomic<bool> m_bFreeCameraActive{false};
  BOOL m_bHighQualityTextures = 1;
  bool m_bStartSettings = false;
  UINT m_uReloadMessage = 0;
  TuningControl m_Tuning;
  POINT m_ptLastMouse = {-1, -1};
  std::vector<KeyBinding> m_KeyBindings;
  mutable std::mutex m_KeyBindingsLock;  // added to on the main thread, read on others under it
  int m_nFPSFrames = 0;
  float m_fLowestFPS = 0.0f, m_fHighestFPS = 0.0f, m_fFPSStatsStart = 0.0f;
  HWND m_hTrayMenuOwner = nullptr;
  NOTIFYICONDATAA m_TrayIcon = {};
  UINT m_uTaskbarCreatedMessage = 0;
  bool m_bAutorun = false, m_bWriteAutorun = false;
  std::string m_strDesktopWallpaper;
  HANDLE m_hDesktopChangeEvent = nullptr;
  HKEY m_hDesktopKey = nullptr;

  // How many times the settings were read (start-up, InitApplication, each reload message).
  int m_nSettingsReads = 0;
  // m_Settings as the last read left it, before the run changed any entry of its own.
  Node m_ReadSettings;

 private:
  bool SingleInstanceHandshake();
  // Whether this start keeps the log file's lines: a restart's new process, or a start that
  // ended the running instance of its mode.
  LogContinuation LogContinuationOfThisStart();
  // The window a screensaver host named (HostWindowArgument); checked once the log is open.
  void FindHostWindow();
  void TakeHostWindow();
  std::string m_strHostWindow;
  bool m_bHostWindowNamed = false;
  // Calls line for each binding shown in the key help, with the positions of its name and its
  // description: columns from x, rows from y line height apart, all in 1024 x 768 units.
  void ForEachKeyHelpLine(UINT x, UINT y, UINT lineHeight,
                          const std::function<void(const KeyBinding&, const D3DXVECTOR2&, const D3DXVECTOR2&)>& line);
  bool StartSettingsProcess(const std::string& path, const char* switches, PROCESS_INFORMATION* pInfo);
  std::string m_strTitle;
  bool m_bLanguageSelected = false;
  bool m_bFirstFrame = true;
  bool m_bFirstFPSSample = true;
};

// Ends the other renderer processes of this mode: the running program's own executable, of this
// user, that holds this mode's instance record. Returns how many were ended.
int TerminateRendererProcesses(bool bWallpaperMode);
// Whether the parent of this process is "explorer.exe".
bool IsStartedByShell();
// "Hollowmere 3D Screensaver" etc.: the title with the maker's notice.
std::string MakeWindowTitle(const std::string& displayName, WORD year);
// A decimal integer as the frame-rate switch reads it: leading blanks and a sign, trailing text
// ignored; false when no digit starts it or it leaves the 32-bit range.
bool ParseFrameRateLimit(const std::string& text, int* pValue);
// The loading screen's progress after a step: the percentage to show, or, once a full bar was
// already shown and the steps overrun the total, that the screen is done (the logo can go and
// nothing more is drawn). Steps past the total show 100; no total (0 steps) shows 0 until a step
// is made, then 100, instead of dividing by zero.
struct LoadingProgress {
  int nPercent;
  bool bDone;
};
LoadingProgress ComputeLoadingProgress(DWORD step, DWORD steps, int lastPercent);
// Where the loading screen draws a picture of the given size: scaled to the back buffer's height
// on a wide monitor (to its width otherwise) against a 1920 x 1080 design, centred, and lifted
// so that its bottom stays at or above maxBottom.
RECT ComputeLogoRect(UINT pictureWidth, UINT pictureHeight, UINT backBufferWidth, UINT backBufferHeight,
                     float monitorAspect, float maxBottom);
// The crash hooks.
void RelaunchAfterCrash();
void StoreErrorReportDate();

// The gamma of the setting "GammaControl" (0 to 100), 0.5 to 1.5.
float GammaOfSetting(int setting);
// Stops ending this application on console control events (before it is destroyed).
void ReleaseConsoleControl(CScreensaverApp* app);
// Lets the key help's timer go (the application's end): a later help starts afresh on the clock then.
void ForgetKeyHelp();
