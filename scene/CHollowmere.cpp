#include "CHollowmere.h"

#include <string>
#include <vector>

#include "Scene/Scene.h"
#include "Scripting/lua_Proxy.h"
#include "Sound/CMusicPlayer.h"
#include "Utils/CLogFile.h"
#include "Utils/SystemHelpers.h"
#include "Utils/CTimer.h"

namespace {

// The packs of the main scene in load order. The product scene names them; none exist yet.
const std::vector<std::string>& MainScenePacks() {
  static const std::vector<std::string> packs;
  return packs;
}

}  // namespace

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

// The scene fades in over its first two seconds; sounds and music rise over the first three.
HRESULT CHollowmere::FrameUpdate() {
  const float t = static_cast<float>(m_pGlobalTimer->GetTime());
  m_fFadeLevel = t <= 0.0f ? 0.0f : (t >= 2.0f ? 1.0f : t / 2.0f);
  if (t < 3.0f) {
    const float f = t / 3.0f;
    if (m_bSoundsOn) SetSoundsVolume(static_cast<int>(f * 100.0f), false);
    if (m_bMusicOn && m_pMusicPlayer) {
      m_pMusicPlayer->SetVolume(static_cast<int>(static_cast<float>(GetIntSetting("MusicVolumePercentage")) * f));
      if (!m_bMusicStarted) {
        m_bMusicStarted = true;
        m_pMusicPlayer->SetVolume(0);
        m_pMusicPlayer->Play(m_bMusicLoops);
      }
    }
  } else {
    SetSoundsVolume(100, false);
  }
  UpdateAmbientSounds();
  if (m_pMusicPlayer) m_pMusicPlayer->Update();
  return S_OK;
}

// Every pack is parsed first so that the loading screen knows all its steps; a pack that is
// missing is logged by the scene and leaves it as it is.
HRESULT CHollowmere::LoadScene() {
  m_pMainScene = new Scene(m_pd3dDevice);
  for (const std::string& pack : MainScenePacks()) m_nLoadingSteps += DWORD(m_pMainScene->ParsePack(pack));
  for (const std::string& pack : MainScenePacks()) m_pMainScene->Load(pack, this);
  InitUnits();
  return S_OK;
}

HRESULT CHollowmere::InitSounds() {
  CScreensaverApp::InitSounds();
  if (m_bSoundsOn) m_AmbientSounds.Load(this, m_pMainScene, &m_Tuning);
  if (m_bMusicOn) {
    const int usePlaylist = GetIntSetting("UsePlaylist");
    std::string playlist;
    if (usePlaylist != 0 && FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, ProductKey(), "PlayList", playlist, true)))
      playlist.clear();
    m_bMusicLoops = CAmbientSounds::SetUpMusic(m_pMusicPlayer, usePlaylist, playlist);
  }
  return S_OK;
}

void CHollowmere::OnValueChanged(const std::string& name, float&) {
  if (name.compare(0, 6, "Sounds") == 0) m_AmbientSounds.ApplySoundSettings();
}

// The unit scripts run while "ShowPeople" is on; they have no unit classes yet, so only their
// proxy hooks run.
void CHollowmere::InitUnits() {
  if (GetIntSetting("ShowPeople") == 0) return;
  m_pUnitController.reset(new UnitController);
  m_pUnitController->Init(m_pMainScene, &m_Tuning, "Units.lua", "UnitSurface.bin");
}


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

HRESULT CHollowmere::ReleaseSceneResources() {
  m_pUnitController.reset();
  return S_OK;
}

HRESULT CHollowmere::RenderScene() {
  if (m_pUnitController && m_pUnitController->m_pLuaState && m_pMainScene) {
    lua_State* L = m_pUnitController->m_pLuaState;
    if (m_pMainScene->m_pActiveCamera != m_pLastCamera) {
      m_pLastCamera = m_pMainScene->m_pActiveCamera;
      m_pUnitController->GetProxy()->OnCameraChanged(L);
    }
    if (m_pUnitController->m_bInitialized) m_pUnitController->GetProxy()->OnRender(L);
  }
  if (m_pMainScene) m_pMainScene->Render();
  return S_OK;
}

void CHollowmere::UpdateAmbientSounds() {
  if (m_bSoundsOn) m_AmbientSounds.Update();
}
