// The sun: its billboard drawn with the sky, brighter and larger by tuning, and its lens flares.
#include "CHollowmere.h"
#include "LensFlaresSystem.h"
#include "Scene/GeomObject.h"
#include "Scene/Material.h"
#include "Scene/Mesh.h"

void CHollowmere::InitSun() {
  m_pSun = m_pMainScene->GetGeomObject("Sun_billboard_01");
  if (m_pSun) {
    // The sun adds its colour, weighted by alpha, to what is already drawn. It writes no depth and
    // ignores fog, so it cannot hide later geometry or fade with distance.
    m_pSun->m_dwZWrite = FALSE;
    m_pSun->m_AlphaBlend = {true, true};
    m_pSun->m_SrcBlend = {true, D3DBLEND_SRCALPHA};
    m_pSun->m_DestBlend = {true, D3DBLEND_ONE};
    m_pSun->m_bFogEnableOverride = true;
    m_pSun->m_bFogEnable = false;
    for (Mesh* pMesh : m_pSun->m_Meshes)
      if (pMesh) pMesh->m_bFrustumCulling = false;
    if (!m_Tuning.HasValue("SunAlpha")) *m_Tuning.Get("SunAlpha", 0.3f) = 0.3f;
    m_Tuning.AddParameterLink("SunAlpha", [this](float v) {
      Mesh* pMesh = m_pSun ? m_pSun->GetMesh(0) : nullptr;
      if (pMesh && pMesh->GetMaterial()) pMesh->GetMaterial()->m_Effect.m_DiffuseMap.SetFactor(UnitToByte(v));
    });
    // The untouched matrix is kept because each scale is applied to it, not to the last result:
    // setting 2 and then 3 gives 3, not 6.
    m_SunMatrix = m_pSun->m_LocalMatrix;
    if (!m_Tuning.HasValue("SunScale")) *m_Tuning.Get("SunScale", 1.0f) = 1.0f;
    m_Tuning.AddParameterLink("SunScale", [this](float s) {
      if (!m_pSun) return;
      D3DXMATRIX scale, local;
      D3DXMatrixScaling(&scale, s, s, 1.0f);
      D3DXMatrixMultiply(&local, &scale, &m_SunMatrix);
      m_pSun->SetLocalMatrix(local);
    });
    // RenderSkybox draws the sun itself; left in this queue, it would be drawn a second time with
    // the scene.
    m_pMainScene->m_RenderQueue.RemoveObject(m_pSun);
  }
  Object* pDummy = m_pMainScene->FindObject("Dummy_sun01");
  // Without the dummy there is no place for the flares, but the billboard set up above still
  // works.
  if (!pDummy) return;
  m_pLensFlares.reset(new LensFlaresSystem(m_pd3dDevice, pDummy->m_WorldMatrix, SunFlareTextures()));
  m_pLensFlares->BindTuning(m_fScaleY * 0.53333336f, "LensFlares.", &m_Tuning);
}
