// The water and the pond, and the metal and glass materials.
#include "CHollowmere.h"
#include "LeafGroups.h"
#include "Leaves.h"
#include "LeavesManager.h"
#include "MetalAndGlassMaterials.h"
#include "Graphics/CDeviceStateCache.h"
#include "Scene/Scene.h"
#include "ShallowWater.h"
#include "Utils/CLogFile.h"
#include "WaterSetup.h"

void CHollowmere::InitWater() {
  m_pShallowWater = std::make_shared<ShallowWater>();
  TWaterSetup setup;
  setup.m_pScene = m_pMainScene;
  setup.m_pTuning = &m_Tuning;
  setup.m_pEnvironmentTexture = m_pEnvironmentCube;
  // SetupWater calls this for each list it wants. The filter is set while the list has no
  // patterns, so that build selects nothing, and LoadFromFile then does the one real pass.
  // "UnderwaterObjects.txt" goes to the underwater list and any other name to the abovewater list.
  setup.m_LoadObjectList = [this](const std::string& fileName, const std::function<bool(GeomObject*)>& filter) {
    auto pList = std::make_shared<CObjectList>(m_pMainScene);
    pList->SetFilter(filter);
    pList->LoadFromFile(fileName);
    (fileName == "UnderwaterObjects.txt" ? m_pUnderwaterObjects : m_pAbovewaterObjects) = pList;
  };
  m_pWaterCubeMap = SetupWater(setup, m_pShallowWater.get());
  // The crowns left the scene's map for the leaves pass; the pond mirrors those the list names.
  if (m_pAbovewaterObjects && m_pLeafGroups && m_pLeafGroups->m_pManager)
    for (Leaves* pLeaves : m_pLeafGroups->m_pManager->m_Leaves) m_pAbovewaterObjects->Offer(pLeaves->m_pObject);
}

void CHollowmere::InitEnvSpecObjects() {
  ::InitEnvSpecObjects(m_pMainScene, &m_Tuning, m_pEnvironmentCube, m_pSpecularCube, m_bDepthShadows, &m_ForcedObjects);
}

// Water fog from the frame's fog, then the reflection and refraction targets.
void CHollowmere::RenderWaterPrePass() {
  if (!m_pShallowWater) return;
  ShallowWater& water = *m_pShallowWater;
  water.m_bReflectionFog = true;
  // The colour is packed with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. 0xFF8040
  // becomes 1.0, 0.502 and 0.251. The fog fields are set before RenderTextures so that the targets
  // are drawn with this frame's fog.
  water.m_ReflectionFogColor[0] = float((m_Fog.color >> 16) & 0xFF) / 255.0f;
  water.m_ReflectionFogColor[1] = float((m_Fog.color >> 8) & 0xFF) / 255.0f;
  water.m_ReflectionFogColor[2] = float(m_Fog.color & 0xFF) / 255.0f;
  water.m_fReflectionFogDensity = m_Fog.density;
  water.RenderTextures(GetActiveCamera());
}

void CHollowmere::RenderWater() {
  if (!m_pShallowWater) return;
  CDeviceStateCache* pCache = GetDeviceStateCache();
  // The push and pop keep the fog switch and whatever the water sets through the cache from
  // reaching later draws.
  pCache->PushStates();
  pCache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  m_pShallowWater->Render();
  pCache->PopStates();
}

void CHollowmere::RenderForcedObjects() { ::RenderForcedObjects(GetDeviceStateCache()->GetDevice(), m_ForcedObjects); }
