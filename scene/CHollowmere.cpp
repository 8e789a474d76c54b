#include "CHollowmere.h"

#include "Utils/CTimer.h"

CHollowmere::CHollowmere(std::string commandLine) : CScreensaverApp(std::move(commandLine)) {
  m_strName = "Hollowmere";
  m_strDisplayName = m_strName + " 3D Screensaver";
  m_strWallpaperDisplayName = m_strName + " 3D Animated Wallpaper";
  m_strShortName = "hollowmere";
  m_strVersion = "1.1";
  // An evening sky until the scene draws one.
  m_ClearColor = 0xFF4A6A8Au;
  m_fFadeLevel = 0.0f;
}

CHollowmere::~CHollowmere() = default;

// The scene fades in over its first two seconds.
HRESULT CHollowmere::FrameUpdate() {
  const float t = static_cast<float>(m_pGlobalTimer->GetTime());
  m_fFadeLevel = t <= 0.0f ? 0.0f : (t >= 2.0f ? 1.0f : t / 2.0f);
  UpdateAmbientSounds();
  return S_OK;
}

HRESULT CHollowmere::LoadScene() { return S_OK; }

HRESULT CHollowmere::InitSounds() { return CScreensaverApp::InitSounds(); }

void CHollowmere::SetDefaultSettings() {
  CScreensaverApp::SetDefaultSettings();
  static const struct {
    const char* name;
    int value;
  } kDefaults[] = {{"GraphicsQuality", 2},          {"UseDesktopRes", 1},         {"ModeWidth", 1280},
                   {"ModeHeight", 720},             {"ModeFormat", 22},           {"SoundsVolumePercentage", 50},
                   {"MusicVolumePercentage", 70},   {"ShowPeople", 1}};
  for (const auto& d : kDefaults) m_Settings.GetEntry(d.name) = Node::Entry(d.value);
}

HRESULT CHollowmere::ReleaseSceneResources() { return S_OK; }

HRESULT CHollowmere::RenderScene() { return S_OK; }

void CHollowmere::UpdateAmbientSounds() {}
