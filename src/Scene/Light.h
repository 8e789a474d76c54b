// Lights of a scene and the light system that hands up to eight of them to the device.
#pragma once

#include <string>
#include <vector>

#include "D3D9/D3D9.h"
#include "Scene/Object.h"

namespace ScenePack {
class Light;
}
class CDeviceStateCache;

class Light : public Object {
 public:
  explicit Light(const ScenePack::Light& record);

  int GetType() override { return 1; }
  void Update(const D3DXMATRIX& parentWorld) override;

  D3DLIGHT9 m_Light;
  bool m_bEnabled = false;
  // Device slot while enabled; -1 when disabled at the last renumbering.
  int m_nLightIndex = 0;
  // Set by the light system for the frame: the light was handed to the device.
  bool m_bInUse = false;
  std::vector<std::string> m_ExcludedObjects;
  CDeviceStateCache* m_pStateCache;
  float m_fShaderAttenuationSmooth = 0;
  // Reach used for culling and shader parameters; the Direct3D range keeps the record's value.
  float m_fRange = 0;
  IDirect3DDevice9* m_pDevice = nullptr;
};

class LightSystem {
 public:
  static const int kMaxLights = 8;

  explicit LightSystem(CDeviceStateCache* pStateCache);

  // Per scene render: switches every device light off, then sets up to eight enabled lights.
  void Update();
  void Apply() { Update(); }
  // Enabled lights get their running count as device index, disabled ones -1.
  void RenumberLights();
  void AddLight(Light* pLight);
  // Forgets a light (the scene removes a light object).
  void RemoveLight(Light* pLight);

  std::vector<Light*> m_Lights;
  std::vector<Light*> m_ActiveLights;
  CDeviceStateCache* m_pStateCache;
};
