/*
 * Moves named scene objects into Leaves objects that it owns, and copies the frame's fog onto
 * them. AddLeaves does the checks, the wrapping and the hand-over from the scene; SetFog then
 * works through the resulting list.
 */
#include "LeavesManager.h"

#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Utils/CLogFile.h"

LeavesManager::LeavesManager(Scene* pScene, bool lighting, bool effect)
    : m_pScene(pScene), m_bLighting(lighting), m_bEffect(effect) {}

LeavesManager::~LeavesManager() {
  for (Leaves* pLeaves : m_Leaves) delete pLeaves;
}

Leaves* LeavesManager::AddLeaves(const std::string& name) {
  GeomObject* pObject = m_pScene->GetGeomObject(name);
  if (!pObject) {
    g_Log.Printf("Error while adding leaves. No object with name \"%s\"\n", name.c_str());
    return nullptr;
  }
  // Both failures return before the scene is changed, so a rejected object stays where it was.
  if (pObject->GetNumMeshes() == 0) {
    g_Log.Printf("Error while initializing leaves. Leaves object contain 0 meshes. \n");
    g_Log.Printf("Error while adding leaves. Failed to init leaves based on object \"%s\"\n", name.c_str());
    return nullptr;
  }
  Leaves* pLeaves = new Leaves(this);
  pLeaves->m_pScene = m_pScene;
  pLeaves->m_pObject = pObject;
  pLeaves->m_Name = name;
  pLeaves->m_bEnabled = true;
  pLeaves->m_bActive = true;
  // Out of the name map and the render queue, still in the hierarchy (its matrices follow its
  // parent); the scene keeps owning it through its list of objects outside the map.
  m_pScene->RemoveObject(pObject);
  m_pScene->m_RefusedObjects.push_back(pObject);
  m_Leaves.push_back(pLeaves);
  // The manager's flags are copied at creation; a later change to them does not reach existing
  // leaves.
  pLeaves->m_bLighting = m_bLighting;
  pLeaves->m_bEffect = m_bEffect;
  pLeaves->m_bChanged = true;
  return pLeaves;
}

void LeavesManager::SetFog(const TLeavesFog& fog) {
  m_Fog = fog;
  for (Leaves* pLeaves : m_Leaves) {
    if (!pLeaves->m_bEffect || !pLeaves->m_pObject) continue;
    GeomObject* pObject = pLeaves->m_pObject;
    pObject->m_bFogEnableOverride = true;
    // Mode 0 switches fog off explicitly. Start and end are kept in m_Fog but not passed to the
    // object.
    pObject->m_bFogEnable = fog.m_nMode != 0;
    pObject->m_FogDensity.m_bEnabled = true;
    pObject->m_FogDensity.m_Value = fog.m_fDensity;
    pObject->m_FogColor.m_bEnabled = true;
    pObject->m_FogColor.m_Value = fog.m_Color;
  }
}
