// The product's scene application: its names and defaults, the loading of the scene packs and
// of every scene feature in a fixed order, and each frame's update and drawing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CAmbientSounds.h"
#include "CObjectList.h"
#include "CameraControl.h"
#include "D3DApplication/CScreensaverApp.h"
#include "Utils/DefaultSettings.h"
#include "Engine/EffectManager.h"
#include "FogController.h"
#include "FogDescription.h"
#include "Graphics/RenderQueue.h"
#include "Scripting/UnitController.h"
#include "Boats.h"
#include "Butterflies.h"
#include "DepthShadows.h"
#include "LeafGroups.h"
#include "ShallowWater.h"

class Camera;
class GeomObject;
class LensFlaresSystem;
class CUnitLayer;

// Draws the whole scene once more from the current viewpoint, without fog.
class CDynamicEnvironmentRenderer {
 public:
  virtual ~CDynamicEnvironmentRenderer() = default;
  virtual void RenderEnvironment(void* pArgument) = 0;
};

// D3DXCOLOR to D3DCOLOR with each channel saturated to 0..255 (rounded).
D3DCOLOR ColorToD3DColor(const D3DXCOLOR& color);
// A tuning value 0..1 as a colour byte: truncated, values outside saturate.
BYTE UnitToByte(float value);

class CHollowmere : public CScreensaverApp, public EffectUpdateObserver, public CDynamicEnvironmentRenderer {
 public:
  explicit CHollowmere(std::string commandLine);
  ~CHollowmere() override;

  HRESULT FrameUpdate() override;
  void UpdateAmbientSounds() override;
  HRESULT LoadScene() override;
  HRESULT InitSounds() override;
  void SetDefaultSettings() override;
  int ReadSettings() override;
  std::map<std::string, std::string> EffectiveSettings(const Node& settings) override;
  bool ApplySceneSetting(const std::string& name) override;
  HRESULT ReleaseSceneResources() override;
  HRESULT RenderScene() override;
  void OnValueChanged(const std::string& name, float& value) override;
  void OnEffectUpdate(const std::weak_ptr<Effect>& effect) override;
  void RenderEnvironment(void* pArgument) override;

  // Loading steps, in their order.
  void ReadQualitySettings();
  void InitCameras();
  void RegisterCameraTuning();
  void InitSkybox();
  void BindBackgroundColor();
  void ApplyBackgroundColor(float r, float g, float b);
  void ApplyDisableLists();
  void InitUnits();
  // The people and animals shown or hidden; hidden ones stand still.
  // Shows or hides every unit; how many there are.
  size_t ShowUnits(bool show);
  // Without people nothing walks: the walk surface leaves the scene's map.
  void RemoveWalkSurface();
  void InitBoat();
  void InitSun();
  void InitButterflies();
  void InitDepthShadows();
  void InitEnvSpecObjects();
  void InitLeaves();
  void InitWater();
  void ApplySoundSettings();
  void ApplyButterflySettings();

  // Frame steps, in their order.
  void UpdateCamera();
  void UpdateUnits();
  void UpdateButterflies();
  void UpdateFog();
  void RenderWaterPrePass();
  void RenderSkybox();
  void RenderDepthShadows();
  void RenderWater();
  void SetLeavesFog(const FogDescription& fog);
  void RenderLeavesSorted();
  void RenderForcedObjects();

  // The camera's shot timing from its path and the tuned speed.
  void LinkCameraTiming(const TCameraInfoPtr& info, float pathLength, float animationLength);
  // The active camera, falling back to the scene's first when there is none.
  Camera* GetActiveCamera() const;

  // Members, in declaration order.
  HollowmereCameraControl m_CameraControl;
  Scene* m_pSkyboxScene = nullptr;
  RenderQueue m_SkyboxQueue;
  // Leaves (filled by the leaves set-up).
  bool m_bLeafQuality = true;
  // Sounds.
  CAmbientSounds m_AmbientSounds;
  bool m_bMusicLoops = true;
  bool m_bMusicStarted = false;
  // Water (filled by the water set-up): the cube-map object drawn by the environment render and
  // the object lists.
  GeomObject* m_pWaterCubeMap = nullptr;
  std::shared_ptr<CObjectList> m_pUnderwaterObjects;
  std::shared_ptr<CObjectList> m_pAbovewaterObjects;
  FogController m_FogController;
  GeomObject* m_pSun = nullptr;
  D3DXMATRIX m_SunMatrix;
  std::unique_ptr<LensFlaresSystem> m_pLensFlares;
  bool m_bShowPeople = true;
  // The layer outlives the controller and its units.
  std::unique_ptr<CUnitLayer> m_pUnitLayer;
  std::unique_ptr<UnitController> m_pUnitController;
  // Expires with the controller: the "Units.Enable" link must not reach its units.
  std::shared_ptr<bool> m_pUnitsAlive;
  bool m_bDepthShadows = true;
  IDirect3DCubeTexture9* m_pEnvironmentCube = nullptr;
  IDirect3DCubeTexture9* m_pSpecularCube = nullptr;
  std::vector<GeomObject*> m_ForcedObjects;
  CLocalTimer m_ButterflyTimer;
  // The scene features.
  std::shared_ptr<ShallowWater> m_pShallowWater;
  std::unique_ptr<LeafGroups> m_pLeafGroups;
  std::unique_ptr<Butterflies> m_pButterflies;
  std::unique_ptr<Boats> m_pBoats;
  std::unique_ptr<DepthShadows> m_pDepthShadows;
  // The heads that look at the butterflies (filled by the units set-up).
  std::vector<CameraAwareTargetedHeadRotationModifier*> m_HeadModifiers;

  // The frame's fog (after UpdateFog).
  FogDescription m_Fog;
  // The camera last announced to the scripts.
  Camera* m_pLastCamera = nullptr;
  Camera* m_pLoggedShot = nullptr;  // testing mode: the shot whose start was logged last
  // Tuning values read once, on the first frame.
  bool m_bFrameConstantsRead = false;
  float m_fMipMapLODBias = 0.0f;
  D3DXCOLOR m_Ambient = D3DXCOLOR(0, 0, 0, 1);
  int m_nFogMode = 0;
  float m_fFogStart = 0.0f, m_fFogEnd = 0.0f;
  // Set once the loading steps are counted: what the sound loading will report.
  DWORD m_nSoundSteps = 0;
};
