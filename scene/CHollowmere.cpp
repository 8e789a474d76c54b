/*
 * Runs the scene from settings to finished frame. Loading reads the quality settings first, parses
 * the packs to count the loading steps, builds the objects and then sets up the features that rely
 * on them. Each frame FrameUpdate handles fades and sound, while RenderScene moves the camera,
 * units, butterflies and fog before it draws the passes in a fixed order. Tuning values link the
 * parts: changes arrive by name and are passed to the feature concerned. Release drops the
 * features before the scene data they point into.
 */
#include "CHollowmere.h"
#include "Scripting/CUnitLayer.h"

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "Graphics/CDebugInfo.h"
#include "Graphics/CDeviceStateCache.h"
#include "Graphics/PassMarker.h"
#include "LensFlaresSystem.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Scene/Scene.pb.h"
#include "Scene/TangentFile.h"
#include "Scripting/CUnit.h"
#include "Scripting/UnitManager.h"
#include "Scripting/lua_Proxy.h"
#include "Sound/CMusicPlayer.h"
#include "Utils/CLogFile.h"
#include "Utils/CTimer.h"
#include "Utils/DXUtil.h"
#include "Utils/SystemHelpers.h"

namespace {

const char* const kMainPack = "Hollowmere.SSS";
const char* const kUnitsPack = "Units.SSS";
const char* const kRabbitPack = "Rabbit.SSS";
const char* const kButterfliesPack = "Butterflies.SSS";
const char* const kSkyboxPack = "Skybox.sss";

// The geometry objects of a pack whose whole name matches (the pack parsed, not yet built).
DWORD CountPackObjects(Scene* pScene, const std::string& pack, const char* pattern) {
  // The count reads the parsed pack, so ParsePack must have run first; a pack that is absent or
  // null counts as 0.
  auto it = pScene->m_ParsedPacks.find(pack);
  if (it == pScene->m_ParsedPacks.end() || !it->second) return 0;
  const std::regex re(pattern);
  DWORD n = 0;
  for (const ScenePack::GeomObject& g : it->second->geomobject())
    n += std::regex_match(g.object().name(), re) ? 1 : 0;
  return n;
}

}  // namespace

BYTE UnitToByte(float value) {
  const float v = value * 255.0f;
  // Written as a negated test so that NaN also becomes 0. Both limits are handled before the
  // conversion to int, which is undefined for values out of range. For 0.5 the result is 127, from
  // 127.5 truncated.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return BYTE(int(v));
}

D3DCOLOR ColorToD3DColor(const D3DXCOLOR& color) {
  auto channel = [](float c) -> DWORD {
    if (c >= 1.0f) return 255;
    if (!(c > 0.0f)) return 0;
    // Adding 0.5 rounds to the nearest step, so 0.5 becomes 128 here, whereas UnitToByte gives
    // 127.
    return DWORD(c * 255.0f + 0.5f);
  };
  return (channel(color.a) << 24) | (channel(color.r) << 16) | (channel(color.g) << 8) | channel(color.b);
}

CHollowmere::CHollowmere(std::string commandLine)
    : CScreensaverApp(std::move(commandLine)), m_ButterflyTimer(GetGlobalTimer()) {
  EffectManager::GetInstance()->AddObserver(this);
  D3DXMatrixIdentity(&m_SunMatrix);
  m_strName = "Hollowmere";
  m_strDisplayName = m_strName + " 3D Screensaver";
  m_strWallpaperDisplayName = m_strName + " 3D Animated Wallpaper";
  m_strShortName = m_strName;
  // The lambda takes unsigned char because tolower is undefined for negative values other than
  // EOF, which a plain char may hold.
  std::transform(m_strShortName.begin(), m_strShortName.end(), m_strShortName.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  m_strVersion = "1.1";
}

CHollowmere::~CHollowmere() {
  // This runs while the members still exist, so the features are taken down in the chosen order
  // and not in the reverse order of their declaration.
  ReleaseSceneResources();
  // After the clean-up the manager is gone; asking for it would build a new one.
  if (EffectManager::HasInstance()) EffectManager::GetInstance()->RemoveObserver(this);
}

void CHollowmere::SetDefaultSettings() {
  CScreensaverApp::SetDefaultSettings();
  const DWORD memoryMB = GetVideoMemorySize() >> 20;
  const DWORD ps = m_DeviceCaps.PixelShaderVersion;
  // The low two bytes hold the major and minor shader version, folded into one number: 3.0 becomes
  // 30 and 2.0 becomes 20.
  const int version = int((ps >> 8) & 0xFF) * 10 + int(ps & 0xFF);
  const DWORD vendor = m_dwNumAdapters > 0 ? m_Adapters[0].d3dAdapterIdentifier.VendorId : 0;
  const TDefaultSettings d = GuessDefaultSettings(memoryMB, version, vendor);
  const struct {
    const char* name;
    int value;
  } values[] = {{"GraphicsQuality", d.graphicsQuality},
                {"UseDesktopRes", d.useDesktopRes},
                {"ModeWidth", d.modeWidth},
                {"ModeHeight", d.modeHeight},
                {"ModeFormat", d.modeFormat},
                {"MusicVolumePercentage", 70},
                {"SoundsVolumePercentage", 50},
                {"ShowPeople", 1}};
  // These entries are written after the base class has set its own, so they win wherever both use
  // the same name.
  for (const auto& v : values) m_Settings.GetEntry(v.name) = Node::Entry(v.value);
}

std::map<std::string, std::string> CHollowmere::EffectiveSettings(const Node& settings) {
  std::map<std::string, std::string> v = CScreensaverApp::EffectiveSettings(settings);
  // Reduced to 0 or 1, so that stored values such as 1 and 5, which behave alike, also compare
  // alike.
  v["ShowPeople"] = std::to_string(IntSettingOf(settings, "ShowPeople") > 0);
  const int usePlaylist = IntSettingOf(settings, "UsePlaylist");
  v["UsePlaylist"] = std::to_string(usePlaylist);
  // The playlist is listed only while it is in use; editing it while UsePlaylist is 0 leaves the
  // result unchanged.
  if (usePlaylist != 0) {
    const auto it = settings.m_Entries.find("PlayList");
    v["PlayList"] = it != settings.m_Entries.end() ? it->second.m_sValue : std::string();
  }
  return v;
}

int CHollowmere::ReadSettings() {
  CScreensaverApp::ReadSettings();
  // The playlist is a plain text beside the tree's values: kept with the read, as the music's
  // set-up would read it now, so that a reload sees whether it changed.
  std::string playlist;
  // A failed read leaves an empty playlist, whatever the call may have put into the string.
  if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, ProductKey(), "PlayList", playlist, true))) playlist.clear();
  m_ReadSettings.GetEntry("PlayList") = Node::Entry(playlist);
  return 0;
}

bool CHollowmere::ApplySceneSetting(const std::string& name) {
  if (name != "ShowPeople") return CScreensaverApp::ApplySceneSetting(name);
  const bool show = GetIntSetting("ShowPeople") > 0;
  // People the start did not load need their packs and scripts: only a new start has them.
  if (!m_pUnitController) return !show;
  const size_t units = ShowUnits(show);
  // Named, so that what stays (the ducks, the butterflies: scenery of the main pack) is plainly
  // not among them.
  std::string names;
  if (UnitManager* pManager = CUnitLayer::Manager(*m_pUnitController))
    for (const CUnit* pUnit : pManager->m_Units) names += (names.empty() ? ": " : ", ") + pUnit->m_Name;
  g_Log.Printf("%s the people and animals (%u units%s)\n", show ? "Showing" : "Hiding", unsigned(units), names.c_str());
  return true;
}

void CHollowmere::ReadQualitySettings() {
  const int quality = GetIntSetting("GraphicsQuality");
  m_bHighQualityTextures = quality >= 2 ? 1 : 0;
  // Levels 2 and up get the finer textures and leaves. Depth shadows need more: a level above 3
  // and the people shown.
  m_bLeafQuality = quality >= 2;
  m_bShowPeople = GetIntSetting("ShowPeople") > 0;
  m_bDepthShadows = false;
  if (m_bShowPeople && quality > 3) {
    // The default of 1 is written only when the tuning has no value yet, so a value of 0 set
    // beforehand keeps the shadows off.
    if (!m_Tuning.HasValue("DepthShadows.Enable")) *m_Tuning.Get("DepthShadows.Enable", 1.0f) = 1.0f;
    m_bDepthShadows = *m_Tuning.Get("DepthShadows.Enable") > 0.5f;
  }
}

HRESULT CHollowmere::LoadScene() {
  // This comes first because m_bShowPeople decides which packs are parsed and loaded, and
  // m_bDepthShadows whether the shadow set-up runs.
  ReadQualitySettings();
  g_bUsePrecomputedTangents = false;

  m_pMainScene = new Scene(m_pd3dDevice);
  Scene* pSkybox = new Scene(m_pd3dDevice);
  if (m_pSkyboxScene && m_pSkyboxScene != pSkybox) delete m_pSkyboxScene;
  m_pSkyboxScene = pSkybox;

  g_Log.Printf("Loading scene...\n");
  // Every pack is parsed before the first one is loaded, so the total number of steps is known
  // before loading begins.
  m_nLoadingSteps += DWORD(m_pMainScene->ParsePack(kMainPack));
  if (m_bShowPeople) {
    m_nLoadingSteps += DWORD(m_pMainScene->ParsePack(kUnitsPack));
    m_nLoadingSteps += DWORD(m_pMainScene->ParsePack(kRabbitPack));
  }
  m_nLoadingSteps += DWORD(m_pMainScene->ParsePack(kButterfliesPack));
  m_nLoadingSteps += DWORD(m_pSkyboxScene->ParsePack(kSkyboxPack));
  m_nSoundSteps = 0;
  // The sound steps depend on how many river objects the main pack holds, which is taken from the
  // parsed pack before its objects are built. They are also kept separately, so that InitSounds
  // can take them back.
  if (GetIntSetting("DisableSound") == 0)
    m_nSoundSteps = CAmbientSounds::CountLoadingSteps(CountPackObjects(m_pMainScene, kMainPack, CAmbientSounds::kRiverPattern));
  m_nLoadingSteps += m_nSoundSteps;

  m_pMainScene->Load(kMainPack, this);
  if (m_bShowPeople) {
    m_pMainScene->Load(kUnitsPack, this);
    m_pMainScene->Load(kRabbitPack, this);
  }
  m_pMainScene->m_pRoot->UpdateHierarchy();

  g_Log.Printf("Init cameras\n");
  InitCameras();
  g_Log.Printf("Init skybox\n");
  InitSkybox();
  BindBackgroundColor();
  m_pMainScene->BindTuning(&m_Tuning, "Scene.");
  ApplyDisableLists();
  m_pEnvironmentCube = DXUtil::CreateCubeTextureFromStorage("Environment.dds");
  m_pSpecularCube = DXUtil::CreateCubeTextureFromStorage("Specular.dds");
  if (m_bShowPeople) {
    g_Log.Printf("Init units\n");
    InitUnits();
  } else {
    RemoveWalkSurface();
  }
  g_Log.Printf("Init boat\n");
  InitBoat();
  g_Log.Printf("Init sun\n");
  InitSun();
  g_Log.Printf("Init fog controller\n");
  m_FogController.RegisterTuning(&m_Tuning, "Fog.Controller");
  g_Log.Printf("Init butterflies\n");
  InitButterflies();
  if (m_bDepthShadows) {
    g_Log.Printf("Init depth shadows\n");
    InitDepthShadows();
  }
  g_Log.Printf("Init envspec objects\n");
  InitEnvSpecObjects();
  g_Log.Printf("Init leaves\n");
  InitLeaves();
  g_Log.Printf("Init water\n");
  InitWater();
  g_Log.Printf("Init sounds\n");
  InitSounds();
  return S_OK;
}

void CHollowmere::BindBackgroundColor() {
  m_Tuning.AddParameterLink("BackgroundColor.R", "BackgroundColor.G", "BackgroundColor.B",
                            [this](float r, float g, float b) { ApplyBackgroundColor(r, g, b); });
}

void CHollowmere::ApplyBackgroundColor(float r, float g, float b) {
  // Alpha is fixed at 255; only the three tuned channels vary.
  m_ClearColor = D3DCOLOR_ARGB(255, UnitToByte(r), UnitToByte(g), UnitToByte(b));
}

// Objects listed in "alphablend_disable.txt" draw without blending, those in "fog_disable.txt"
// without fog.
void CHollowmere::ApplyDisableLists() {
  const struct {
    const char* file;
    bool fog;
  } lists[] = {{"alphablend_disable.txt", false}, {"fog_disable.txt", true}};
  for (const auto& list : lists) {
    std::vector<std::string> lines;
    LoadStringsFile(list.file, lines);
    for (const std::string& line : lines) {
      for (Object* pObject : m_pMainScene->FindObjects(line)) {
        // Only objects of type 0 are geometry objects; the cast below would be wrong for any other
        // type a matching name may bring.
        if (pObject->GetType() != 0) continue;
        GeomObject* pGeom = static_cast<GeomObject*>(pObject);
        if (list.fog) {
          pGeom->m_bFogEnableOverride = true;
          pGeom->m_bFogEnable = false;
        } else {
          // Here m_bEnabled puts the override in force, and m_Value holds the state it imposes: no
          // blending.
          pGeom->m_AlphaBlend.m_bEnabled = true;
          pGeom->m_AlphaBlend.m_Value = false;
        }
      }
    }
  }
}

HRESULT CHollowmere::InitSounds() {
  CScreensaverApp::InitSounds();
  // Without a sound device the sounds report no loading steps.
  if (!m_bSoundsOn) m_nLoadingSteps -= std::min(m_nLoadingSteps, m_nSoundSteps);
  m_nSoundSteps = 0;
  if (m_bSoundsOn) m_AmbientSounds.Load(this, m_pMainScene, &m_Tuning);
  if (m_bMusicOn) {
    // The playlist as the settings' read kept it.
    const int usePlaylist = GetIntSetting("UsePlaylist");
    const std::string playlist = usePlaylist != 0 ? m_ReadSettings.GetEntry("PlayList").m_sValue : std::string();
    m_bMusicLoops = CAmbientSounds::SetUpMusic(m_pMusicPlayer, usePlaylist, playlist);
  }
  return S_OK;
}

void CHollowmere::ApplySoundSettings() { m_AmbientSounds.ApplySoundSettings(); }

void CHollowmere::UpdateAmbientSounds() {
  if (m_bSoundsOn) m_AmbientSounds.Update();
}

void CHollowmere::RemoveWalkSurface() {
  // Out of the name map and the queue; the scene still owns it and deletes it with the rest.
  for (Object* pObject : m_pMainScene->FindObjects("Walk_surface_01")) {
    if (pObject->GetType() != 0) continue;
    m_pMainScene->RemoveObject(pObject);
    m_pMainScene->m_RefusedObjects.push_back(pObject);
  }
}

void CHollowmere::OnValueChanged(const std::string& name, float&) {
  // Names are matched by prefix, and each length must equal that of its literal. "Butterflies."
  // includes the dot, so a name that merely starts with the same word does not match.
  if (name.compare(0, 5, "Debug") == 0) {
    const bool labels = *m_Tuning.Get("Debug.DrawLabels") > 0.0f;
    // Tuning values can change while there is no scene; the labels then have nothing to act on.
    if (!m_pMainScene) return;
    for (Object* pObject : m_pMainScene->FindObjects(".*")) {
      if (pObject->GetType() != 0) continue;
      GeomObject* pGeom = static_cast<GeomObject*>(pObject);
      if (labels)
        pGeom->m_dwDebugDraw |= 1u | 8u;
      else
        pGeom->m_dwDebugDraw &= ~(1u | 8u);
    }
  } else if (name.compare(0, 14, "CameraSelector") == 0) {
    RegisterCameraTuning();
  } else if (name.compare(0, 6, "Sounds") == 0) {
    ApplySoundSettings();
  } else if (name.compare(0, 12, "Butterflies.") == 0) {
    ApplyButterflySettings();
  }
}

HRESULT CHollowmere::ReleaseSceneResources() {
  // Device objects of the features go before the cubes and the scene they use.
  m_pDepthShadows.reset();
  m_pShallowWater.reset();
  m_pButterflies.reset();
  m_pLeafGroups.reset();
  m_pBoats.reset();
  // The list holds plain pointers that it does not own, so clearing it deletes nothing.
  m_ForcedObjects.clear();
  if (m_pEnvironmentCube) {
    m_pEnvironmentCube->Release();
    m_pEnvironmentCube = nullptr;
  }
  if (m_pSpecularCube) {
    m_pSpecularCube->Release();
    m_pSpecularCube = nullptr;
  }
  m_pLensFlares.reset();
  // The token goes before the controller, so the "Units.Enable" link already finds it expired when
  // the units are destroyed. The layer follows last because the controller and its units use it.
  m_pUnitsAlive.reset();
  m_pUnitController.reset();
  m_pUnitLayer.reset();
  m_HeadModifiers.clear();
  // These pointers refer to objects owned elsewhere and are only forgotten. Nulling them, like the
  // released cubes, lets the destructor run this function again after an earlier release.
  m_pSun = nullptr;
  m_pWaterCubeMap = nullptr;
  m_FogController.m_pCamera = nullptr;
  m_pLastCamera = nullptr;
  // The queue is emptied before the sky box scene is deleted, so it keeps no entries for that
  // scene's objects.
  m_SkyboxQueue = RenderQueue();
  delete m_pSkyboxScene;
  m_pSkyboxScene = nullptr;
  return S_OK;
}

HRESULT CHollowmere::FrameUpdate() {
  // Static, so the music is started once per process and not once per scene.
  static bool s_bMusicStarted = false;
  const double t = m_pGlobalTimer->GetTime();
  if (t < 3.0) {
    // Over the first three seconds the sounds rise linearly and the picture and music along a
    // sine. At 1.5 s the sounds are at 50, the fade level is about 0.71, and a music setting of 70
    // gives 49.
    const float f = float(t / 3.0);
    m_fFadeLevel = std::sin(f * D3DX_PI / 2);
    if (m_bSoundsOn) SetSoundsVolume(int(f * 100.0f), false);
    if (m_bMusicOn && m_pMusicPlayer) {
      const int v = int(float(GetIntSetting("MusicVolumePercentage")) * m_fFadeLevel);
      m_pMusicPlayer->SetVolume(v);
      if (!s_bMusicStarted) {
        s_bMusicStarted = true;
        m_bMusicStarted = true;
        // The volume set just above is replaced by 0 before playing starts, so the first moment is
        // silent; the next frame raises it.
        m_pMusicPlayer->SetVolume(0);
        m_pMusicPlayer->Play(m_bMusicLoops && GetIntSetting("UsePlaylist") == 0);
      }
    }
  } else if (*m_Tuning.Get("ControlledCamera.Enable") <= 0.0f && *m_Tuning.Get("CameraSelector.Enable") > 0.5f) {
    SetSoundsVolume(int(m_CameraControl.GetFadeFactor() * 100.0f), false);
  } else {
    SetSoundsVolume(100, false);
  }
  UpdateAmbientSounds();
  if (m_pMusicPlayer) m_pMusicPlayer->Update();
  return S_OK;
}

// The result is null without a main scene or an active camera in it, so a caller that needs a
// camera has to check.
Camera* CHollowmere::GetActiveCamera() const { return m_pMainScene ? m_pMainScene->m_pActiveCamera : nullptr; }

void CHollowmere::UpdateCamera() {
  m_CameraControl.m_fBlackTime = *m_Tuning.Get("CameraSelector.BlackTime");
  Camera* pCamera = m_CameraControl.Update();
  // Until three seconds have passed, the fade level belongs to the fade-in in FrameUpdate and must
  // not be overwritten here.
  if (m_pGlobalTimer->GetTime() > 3.0) m_fFadeLevel = m_CameraControl.GetFadeFactor();
  // A null result from the camera control keeps the camera that was active before.
  if (pCamera) m_pMainScene->m_pActiveCamera = pCamera;
  Camera* pActive = m_pMainScene->m_pActiveCamera;
  if (pActive) pActive->Apply();
  // Which shot each testing-mode picture shows depends on every random number drawn before it.
  if (m_bTestingMode && pActive && pActive != m_pLoggedShot) {
    const D3DXMATRIX& m = pActive->m_WorldMatrix;
    g_Log.Printf("Shot: %s from %.2f s at (%.1f, %.1f, %.1f)\n", pActive->GetName().c_str(), m_pGlobalTimer->GetTime(),
                 m._41, m._42, m._43);
    m_pLoggedShot = pActive;
  }
  // The head-rotation modifiers of the people look at pActive (set by the units set-up).
  if (m_bShowPeople && pActive != m_pLastCamera) {
    if (m_pUnitController && m_pUnitController->m_pLuaState)
      m_pUnitController->GetProxy()->OnCameraChanged(m_pUnitController->m_pLuaState);
    m_pLastCamera = pActive;
  }
}

void CHollowmere::UpdateFog() {
  // The controller derives heading and pitch from this camera, so it must be set before the angles
  // are read. UpdateCamera has to run earlier in the frame, or the fog would follow the previous
  // shot.
  m_FogController.m_pCamera = GetActiveCamera();
  float heading = 0.0f, pitch = 0.0f;
  m_FogController.GetCameraAngles(&heading, &pitch);
  m_FogController.Update(heading, pitch);
  m_Fog.color = ColorToD3DColor(m_FogController.m_Color);
  m_Fog.mode = m_nFogMode;
  m_Fog.reserved = 0;
  m_Fog.density = m_FogController.m_fDensity;
  m_Fog.start = m_fFogStart;
  m_Fog.end = m_fFogEnd;
}

HRESULT CHollowmere::RenderScene() {
  if (!m_pMainScene) return S_OK;
  // These values are read on the first frame and kept; changing them in the tuning later has no
  // effect on this object.
  if (!m_bFrameConstantsRead) {
    m_bFrameConstantsRead = true;
    m_fMipMapLODBias = *m_Tuning.Get("MipMapLODBias");
    m_Ambient = D3DXCOLOR(*m_Tuning.Get("Ambient.r"), *m_Tuning.Get("Ambient.g"), *m_Tuning.Get("Ambient.b"), 1.0f);
    m_nFogMode = int(*m_Tuning.Get("Fog.Mode"));
    m_fFogStart = *m_Tuning.Get("Fog.LinearStart");
    m_fFogEnd = *m_Tuning.Get("Fog.LinearEnd");
  }
  CDeviceStateCache* pCache = GetDeviceStateCache();
  GetDebugInfo()->ClearFrame();
  DWORD bias;
  // The device takes a DWORD but expects the bits of the float, so they are copied and not
  // converted: -1.0f must arrive as 0xBF800000. The fog range and density below are passed in the
  // same way.
  std::memcpy(&bias, &m_fMipMapLODBias, sizeof(bias));
  pCache->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, bias);
  pCache->SetSamplerState(1, D3DSAMP_MIPMAPLODBIAS, bias);
  pCache->SetRenderState(D3DRS_AMBIENT, ColorToD3DColor(m_Ambient));
  UpdateCamera();
  // Receivers drawn or set up before the shadow pass need the depth textures of this device.
  if (m_pDepthShadows) m_pDepthShadows->HandOutTextures();
  UpdateUnits();
  // The units have just moved, so the hierarchy is brought up to date before the butterflies, the
  // shadow pass and the drawing use it.
  m_pMainScene->m_pRoot->UpdateHierarchy();
  UpdateButterflies();
  UpdateFog();
  // The fog states come before the water's passes: the reflection draws with the frame's fog
  // mode and range (after a device reset the states hold their defaults, not last frame's).
  pCache->SetRenderState(D3DRS_FOGENABLE, m_Fog.mode != 0);
  pCache->SetRenderState(D3DRS_FOGCOLOR, m_Fog.color);
  pCache->SetRenderState(D3DRS_FOGVERTEXMODE, DWORD(m_Fog.mode));
  // Linear fog is defined by a start and an end, the exponential modes by a density, so only the
  // states the mode uses are set.
  if (m_Fog.mode == D3DFOG_LINEAR) {
    DWORD start, end;
    std::memcpy(&start, &m_Fog.start, sizeof(start));
    std::memcpy(&end, &m_Fog.end, sizeof(end));
    pCache->SetRenderState(D3DRS_FOGSTART, start);
    pCache->SetRenderState(D3DRS_FOGEND, end);
  } else {
    DWORD density;
    std::memcpy(&density, &m_Fog.density, sizeof(density));
    pCache->SetRenderState(D3DRS_FOGDENSITY, density);
  }
  // The shadow pass comes before the water's: the reflected and refracted receivers sample
  // this frame's depth textures (not last frame's, nor fresh ones after a device reset).
  MarkPassEnd("update");
  if (m_bDepthShadows) RenderDepthShadows();
  MarkPassEnd("depth shadows");
  RenderWaterPrePass();
  // The sky goes after the opaque parts and before the transparent ones: it lies behind
  // everything, so only the pixels that the opaque scene left are shaded, and what blends over
  // it still finds it there.
  m_pMainScene->Render([this] {
    MarkPassEnd("scene and units");
    RenderSkybox();
    MarkPassEnd("sky box");
  });
  MarkPassEnd("scene and units");
  // The water is drawn with the device's fog off; the state is restored after it for the leaves
  // and forced objects.
  pCache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  RenderWater();
  MarkPassEnd("water");
  // Without fog the later passes keep it off too.
  pCache->SetRenderState(D3DRS_FOGENABLE, m_Fog.mode != 0);
  SetLeavesFog(m_Fog);
  RenderLeavesSorted();
  MarkPassEnd("leaves");
  RenderForcedObjects();
  MarkPassEnd("forced objects");
  // The flares are drawn last and without fog, and only when there is an active camera to draw
  // them for.
  pCache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  if (m_pLensFlares && GetActiveCamera()) m_pLensFlares->Render(GetActiveCamera());
  MarkPassEnd("flares");
  return S_OK;
}

void CHollowmere::OnEffectUpdate(const std::weak_ptr<Effect>& effect) {
  // The effect may have been destroyed before the notice arrives, and lock then yields null. For
  // this one effect all links run again, so that the tuned values are handed out anew after its
  // update.
  std::shared_ptr<Effect> updated = effect.lock();
  if (updated && updated->GetName() == "BasicDiffuseBumpLightEnvironment2.0") m_Tuning.UpdateAllParameterLinks();
}
