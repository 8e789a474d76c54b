/*
 * Converts scene records into Direct3D lights, keeps them placed by their world matrices and
 * uploads the enabled ones for a render. Light::Update must run before LightSystem::Update for a
 * moved light to reach the device with its new direction. The state cache mirrors the device
 * slots, and its entries change only after the device call has succeeded.
 */
#include "Scene/Light.h"

#include <algorithm>
#include <cstring>

#include "Graphics/CDeviceStateCache.h"
#include "Scene/Scene.pb.h"

namespace {

D3DCOLORVALUE ToColorValue(const ScenePack::Color& c) { return D3DCOLORVALUE{c.r(), c.g(), c.b(), c.a()}; }

}  // namespace

Light::Light(const ScenePack::Light& record)
    : Object(record.object()), m_pStateCache(GetDeviceStateCache()) {
  // Fields that the light's type does not set below stay zero.
  std::memset(&m_Light, 0, sizeof(m_Light));
  m_Light.Ambient = ToColorValue(record.ambient());
  m_Light.Diffuse = ToColorValue(record.diffuse());
  m_Light.Specular = ToColorValue(record.specular());
  switch (record.type()) {
    case ScenePack::Light::SPOT:
      m_Light.Type = D3DLIGHT_SPOT;
      m_Light.Falloff = record.falloff();
      m_Light.Theta = record.theta();
      m_Light.Phi = record.phi();
      [[fallthrough]];
    case ScenePack::Light::POINT:
      // Spot lights fall through to share attenuation and range, and this test keeps their type
      // from being overwritten.
      if (record.type() == ScenePack::Light::POINT) m_Light.Type = D3DLIGHT_POINT;
      m_Light.Attenuation0 = record.attenconst();
      m_Light.Attenuation1 = record.attenlinear();
      m_Light.Attenuation2 = record.attenquad();
      m_Light.Range = record.range();
      m_fRange = record.range();
      break;
    case ScenePack::Light::DIRECTIONAL:
      m_Light.Type = D3DLIGHT_DIRECTIONAL;
      break;
  }
  m_nLightIndex = 0;
  m_ExcludedObjects.assign(record.excludedobject().begin(), record.excludedobject().end());
}

void Light::Update(const D3DXMATRIX& parentWorld) {
  // A disabled light keeps its last matrix, position and direction.
  if (!m_bEnabled) return;
  Object::Update(parentWorld);
  m_Light.Position = D3DVECTOR{m_WorldMatrix._41, m_WorldMatrix._42, m_WorldMatrix._43};
  // The light shines along its negative z axis: an identity matrix gives (0, 0, -1).
  m_Light.Direction = D3DVECTOR{-m_WorldMatrix._31, -m_WorldMatrix._32, -m_WorldMatrix._33};
}

LightSystem::LightSystem(CDeviceStateCache* pStateCache) : m_pStateCache(pStateCache) {}

void LightSystem::Update() {
  CDeviceStateCache* cache = m_pStateCache;
  IDirect3DDevice9* device = cache->GetDevice();
  cache->m_pCurrentLightSystem = this;
  for (DWORD i = 0; i < kMaxLights; ++i) {
    if (cache->m_Lights[i].m_dwEnabled && device && SUCCEEDED(device->LightEnable(i, FALSE))) {
      cache->m_Lights[i].m_dwEnabled = 0;
      --cache->m_dwNumEnabledLights;
    }
  }
  m_ActiveLights.clear();
  // Cleared for all lights beforehand, because the next loop can stop early and would leave old
  // marks on the rest.
  for (Light* pLight : m_Lights) pLight->m_bInUse = false;
  int n = 0;
  for (Light* pLight : m_Lights) {
    // With ten enabled lights, the first eight in list order get slots 0 to 7; the other two keep
    // their earlier index and stay unused.
    if (n == kMaxLights) break;
    if (!pLight->m_bEnabled) continue;
    pLight->m_nLightIndex = n;
    const D3DXVECTOR3* p = pLight->GetPosition();
    pLight->m_Light.Position = D3DVECTOR{p->x, p->y, p->z};
    if (device && SUCCEEDED(device->SetLight(n, &pLight->m_Light))) cache->m_Lights[n].m_Light = pLight->m_Light;
    if (!cache->m_Lights[n].m_dwEnabled && device && SUCCEEDED(device->LightEnable(n, TRUE))) {
      cache->m_Lights[n].m_dwEnabled = 1;
      ++cache->m_dwNumEnabledLights;
    }
    pLight->m_bInUse = true;
    m_ActiveLights.push_back(pLight);
    ++n;
  }
}

void LightSystem::RenumberLights() {
  int n = 0;
  // Enabled, disabled, enabled gives 0, -1, 1. The count does not stop at kMaxLights, so an index
  // may be 8 or more.
  for (Light* pLight : m_Lights) pLight->m_nLightIndex = pLight->m_bEnabled ? n++ : -1;
}

void LightSystem::AddLight(Light* pLight) {
  m_Lights.push_back(pLight);
  RenumberLights();
}

void LightSystem::RemoveLight(Light* pLight) {
  // Both lists hold plain pointers; the light itself is not deleted here.
  m_Lights.erase(std::remove(m_Lights.begin(), m_Lights.end(), pLight), m_Lights.end());
  m_ActiveLights.erase(std::remove(m_ActiveLights.begin(), m_ActiveLights.end(), pLight), m_ActiveLights.end());
  RenumberLights();
}
