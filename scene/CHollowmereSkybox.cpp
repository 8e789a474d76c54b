// The sky: its own scene and queue, drawn with every vertex at the far end of the depth and no
// depth writes, so that it fills exactly the pixels nothing nearer has covered.
#include "CHollowmere.h"
#include "Graphics/CDeviceStateCache.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Material.h"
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
  // The sky blends over the cleared target as at the start of a frame, whatever the opaque
  // parts drawn before it left.
  pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  pCache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  pCache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  pCache->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  pCache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  Camera* pCamera = GetActiveCamera();
  if (pCamera) pCamera->Apply();
  const D3DXMATRIX kept = *pCache->GetTransform(D3DTS_PROJECTION);
  D3DXMATRIX sky = pCamera ? pCamera->m_Projection : kept;
  // Clip-space z = depth x w, so every vertex lands at that depth after the divide: the sky lies
  // behind all the scene has drawn, and the depth test leaves it only the uncovered pixels.
  sky._13 = kSkyDepth * sky._14;
  sky._23 = kSkyDepth * sky._24;
  sky._33 = kSkyDepth * sky._34;
  sky._43 = kSkyDepth * sky._44;
  pCache->SetTransform(D3DTS_PROJECTION, &sky);
  m_SkyboxQueue.Render();
  if (m_pSun) m_pSun->RenderMesh(m_pd3dDevice, 0);
  pCache->SetTransform(D3DTS_PROJECTION, &kept);
  pCache->PopStates();
}
