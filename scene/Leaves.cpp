/*
 * Draws one foliage object with its wave constants scaled by the current wind. Render takes the
 * wind factor from the object's clock, writes the constants into each mesh's selected technique
 * and then draws the meshes. LeafGroups calls UpdateSortKey on all leaves before it draws them.
 */
#include "Leaves.h"

#include <cmath>

#include "EffectVariableWrites.h"
#include "Graphics/CDeviceStateCache.h"
#include "LeavesManager.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Material.h"
#include "Scene/PerlinNoise.h"
#include "Scene/Scene.h"

Leaves::Leaves(LeavesManager* pOwner) : m_pOwner(pOwner) {
  m_Clock.SetSpeed(1.0f);
  m_Clock.SetTime(0);
  for (D3DXVECTOR4& v : m_ScaledDistort) v = D3DXVECTOR4(0, 0, 0, 0);
}

void Leaves::UpdateSortKey() {
  if (!m_pScene || !m_pScene->m_pActiveCamera || !m_pObject) return;
  const D3DXVECTOR3 d = *m_pScene->m_pActiveCamera->GetPosition() - *m_pObject->GetPosition();
  m_fSortKey = -D3DXVec3Length(&d);
}

float Leaves::WindFactor() {
  const float x = float(m_Clock.GetTime() * double(m_fWindChangeFrequency));
  // One coordinate serves all three axes, so the noise is sampled along a diagonal. A noise value
  // of 0.25 with scales 1 and 3 gives 1.5; equal scales give a constant factor.
  const float n = PerlinNoise(x, x, x);
  return n * (m_fWindMaxScale - m_fWindMinScale) + m_fWindMinScale;
}

void Leaves::Render() {
  if (!m_pObject) return;
  // The world transform is set before the enabled test, so it runs for disabled leaves too.
  if (!m_pObject->SetWorldTransform() || !m_bEnabled) return;
  if (m_bChanged) {
    m_bActive = true;
    m_bChanged = false;
  }
  if (!m_bActive) return;

  const float wind = WindFactor();
  m_ScaledDistort[0] = m_WaveParams.m_WaveDistortX * wind;
  m_ScaledDistort[1] = m_WaveParams.m_WaveDistortY * wind;
  m_ScaledDistort[2] = m_WaveParams.m_WaveDistortZ * wind;

  for (Mesh* pMesh : m_pObject->m_Meshes) {
    Material* pMaterial = pMesh->GetMaterial();
    if (!pMaterial) continue;
    // A dirty material is updated first, since the technique fetched next depends on its effect.
    if (pMaterial->m_bDirty) pMaterial->UpdateEffect();
    Technique* pTechnique = pMaterial->m_Effect.GetSelectedTechnique();
    if (!pMaterial->m_Effect.IsTechniqueValid() || !pTechnique) continue;
    // Materials without the wave variables are passed over here, which keeps them out of the
    // missing-variable log; their meshes are still drawn below.
    if (!pTechnique->GetVariables().count("waveDistortx")) continue;
    SetTechniqueVector(*pTechnique, "waveDistortx", m_ScaledDistort[0], m_pOwner->m_MissingVariables);
    SetTechniqueVector(*pTechnique, "waveDistorty", m_ScaledDistort[1], m_pOwner->m_MissingVariables);
    SetTechniqueVector(*pTechnique, "waveDistortz", m_ScaledDistort[2], m_pOwner->m_MissingVariables);
    SetTechniqueVector(*pTechnique, "waveDirx", m_WaveParams.m_WaveDirX * m_fWaveFrequency,
                       m_pOwner->m_MissingVariables);
    SetTechniqueVector(*pTechnique, "waveDiry", m_WaveParams.m_WaveDirY * m_fWaveFrequency,
                       m_pOwner->m_MissingVariables);
    SetTechniqueVector(*pTechnique, "waveSpeed", m_WaveParams.m_WaveSpeed, m_pOwner->m_MissingVariables);
    // This variable is optional, so its absence is not logged.
    if (pTechnique->GetVariables().count("edgeOnFade"))
      SetTechniqueVector(*pTechnique, "edgeOnFade", D3DXVECTOR4(m_fEdgeOnFacing, m_fEdgeOnFadeWidth, 0, 0),
                         m_pOwner->m_MissingVariables);
  }
  IDirect3DDevice9* pDevice = GetDeviceStateCache()->GetDevice();
  for (unsigned i = 0; i < m_pObject->GetNumMeshes(); ++i) m_pObject->RenderMesh(pDevice, i);
}
