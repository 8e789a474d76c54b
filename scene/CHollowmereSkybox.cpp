// The sky: its own scene and queue, drawn first with every vertex at the far end of the depth.
#include "CHollowmere.h"
#include "Engine/Material.h"
#include "Graphics/CDeviceStateCache.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Utils/CLogFile.h"

namespace {
// Bits 0x3F7FFFEF: just below 1.
const float kSkyDepth = 0.99999899f;
}  // namespace

void CHollowmere::InitSkybox() {
  const int mips = g_MipLevelCounts[Map::kMipsDiffuse];
  g_MipLevelCounts[Map::kMipsDiffuse] = 1;
  g_pTextureSizeModifier = nullptr;
  m_pSkyboxScene->Load("Skybox.sss", this);
  g_Log.Printf("Loading Skybox.sss\n");
  g_MipLevelCounts[Map::kMipsDiffuse] = mips;
  g_pTextureSizeModifier = this;
  for (Object* pObject : m_pSkyboxScene->FindObjects("Skybox.*")) {
    if (pObject->GetType() != 0) continue;
    GeomObject* pGeom = static_cast<GeomObject*>(pObject);
    m_SkyboxQueue.AddObject(pGeom);
    m_pSkyboxScene->m_RenderQueue.RemoveObject(pGeom);
    pGeom->m_dwZWrite = FALSE;
    for (Mesh* pMesh : pGeom->m_Meshes) {
      Material* pMaterial = pMesh ? pMesh->GetMaterial() : nullptr;
      if (!pMaterial) continue;
      DiffuseMap& map = pMaterial->m_Effect.m_DiffuseMap;
      map.m_AddressU = D3DTADDRESS_CLAMP;
      map.m_AddressV = D3DTADDRESS_CLAMP;
      map.m_bChanged = true;
    }
  }
}

void CHollowmere::RenderSkybox() {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  pCache->PushStates();
  pCache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  Camera* pCamera = GetActiveCamera();
  if (pCamera) pCamera->Apply();
  const D3DXMATRIX kept = *pCache->GetTransform(D3DTS_PROJECTION);
  D3DXMATRIX sky = pCamera ? pCamera->m_Projection : kept;
  sky._33 = 0.0f;
  sky._43 = kSkyDepth;
  pCache->SetTransform(D3DTS_PROJECTION, &sky);
  m_SkyboxQueue.Render();
  if (m_pSun) m_pSun->RenderMesh(m_pd3dDevice, 0);
  pCache->SetTransform(D3DTS_PROJECTION, &kept);
  pCache->PopStates();
}
