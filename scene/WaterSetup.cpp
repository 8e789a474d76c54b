/*
 * Takes the water object out of the scene's own drawing, points the pond effect at its textures,
 * and sorts scene objects into the refracted and reflected ones. Order matters: the water object
 * and its material are checked before the scene is touched, the mode and the object are set before
 * the clip planes and Init, and the other objects are registered last. The mode is read again
 * after Init and after the underwater objects, so that a water turned off by then gets no further
 * objects.
 */
#include "WaterSetup.h"

#include "CWaterfallPond.h"
#include "Scene/GeomObject.h"
#include "Scene/Material.h"
#include "Scene/Scene.h"
#include "ShallowWater.h"
#include "Utils/CLogFile.h"

namespace {

const char* const kWaterObject = "Water01";
const char* const kLandSight = "Underwater_Land_sight01_01";

// The type is checked first because the static_cast does no check of its own; null entries are
// dropped too.
std::vector<GeomObject*> GeomObjectsMatching(Scene* pScene, const std::string& expression) {
  std::vector<GeomObject*> found;
  for (Object* pObject : pScene->FindObjects(expression))
    if (pObject && pObject->GetType() == 0) found.push_back(static_cast<GeomObject*>(pObject));
  return found;
}

void PrepareCubemapObject(Scene* pScene, GeomObject* pCubemap, TuningControl* pTuning) {
  // Leaves the queue before the material is looked for, so a cube-map object without one is not
  // queued either.
  pScene->m_RenderQueue.RemoveObject(pCubemap);
  Mesh* pMesh = pCubemap->GetMesh(0);
  Material* pMaterial = pMesh ? pMesh->GetMaterial() : nullptr;
  if (!pMaterial) return;
  pMaterial->SetEffectNameTemplate("WaterCubemap");
  pMaterial->m_bDirty = true;
  pMaterial->UpdateEffect();
  // Binding needs a technique that is both valid and selected, so it comes after UpdateEffect.
  if (pMaterial->m_Effect.IsTechniqueValid() && pMaterial->m_Effect.GetSelectedTechnique() && pTuning)
    pMaterial->m_Effect.GetSelectedTechnique()->BindTuning(pMaterial, pTuning, "Water.CubemapColor.");
}

}  // namespace

// A null result does not mean that the water is off: it also comes when there is no cube-map
// object. The water's m_nMode tells.
GeomObject* SetupWater(const TWaterSetup& setup, ShallowWater* pWater) {
  Scene* pScene = setup.m_pScene;
  GeomObject* pWaterObject = pScene->GetGeomObject(kWaterObject);
  if (!pWaterObject) {
    g_Log.Printf("FAILED to find water object: %s\n", kWaterObject);
    pWater->m_nMode = ShallowWater::kModeOff;
    return nullptr;
  }
  // The bump map comes from the water's own material: without one there is nothing to draw.
  Mesh* pWaterMesh = pWaterObject->GetMesh(0);
  Material* pWaterMaterial = pWaterMesh ? pWaterMesh->GetMaterial() : nullptr;
  if (!pWaterMaterial) {
    g_Log.Printf("FAILED to find the material of water object %s: the water is off\n", kWaterObject);
    pWater->m_nMode = ShallowWater::kModeOff;
    return nullptr;
  }
  // Out of the name map and the queue; the scene still deletes it with the rest.
  pScene->RemoveObject(pWaterObject);
  pScene->m_RefusedObjects.push_back(pWaterObject);

  GeomObject* pCubemap = pScene->GetGeomObject("Water_cubemap");
  if (pCubemap) PrepareCubemapObject(pScene, pCubemap, setup.m_pTuning);

  pWater->m_nMode = ShallowWater::kModeOn;
  pWater->m_pWaterObject = pWaterObject;
  pWater->UpdateClipPlanes();
  CWaterfallPond& pond = pWater->m_WaterEffect;
  pWater->m_pEnvironmentTexture = setup.m_pEnvironmentTexture;
  pond.SetTexture(CWaterfallPond::kTextureEnvironment, setup.m_pEnvironmentTexture);
  const std::vector<IDirect3DTexture9*>& bump = pWaterMaterial->m_Effect.m_BumpMap.m_Textures;
  // Only the first bump texture is used; null is passed on when there is none.
  pWater->m_pBumpTextures[0] = bump.empty() ? nullptr : bump.front();
  pond.SetTexture(CWaterfallPond::kTextureBump, pWater->m_pBumpTextures[0]);
  pond.m_pLightSystem = pScene->m_pLightSystem;
  pond.m_EffectFileName = "JapaneseWater.fx";
  pond.m_bSpecularLightSource = true;
  pond.m_bRebuild = true;
  pWater->Init(setup.m_pTuning);
  if (pWater->m_nMode == ShallowWater::kModeOff) return pCubemap;

  if (setup.m_LoadObjectList)
    setup.m_LoadObjectList("UnderwaterObjects.txt",
                           [pWater](GeomObject* pObject) { return pWater->AcceptRefractedObject(pObject); });
  for (GeomObject* pObject : GeomObjectsMatching(pScene, "Underwater_.*")) {
    pWater->AddRefractedObject(pObject, pObject->GetName() == kLandSight);
    // The refraction pass draws it from now on, mesh by mesh, so the queue must not draw it too.
    pScene->m_RenderQueue.RemoveObject(pObject);
  }
  if (pWater->m_nMode == ShallowWater::kModeOff) return pCubemap;

  if (setup.m_LoadObjectList)
    setup.m_LoadObjectList("AbovewaterObjects.txt",
                           [pWater](GeomObject* pObject) { return pWater->AcceptReflectedObject(pObject); });
  for (GeomObject* pObject : GeomObjectsMatching(pScene, "Abovewater_.*")) {
    pWater->AddReflectedObject(pObject);
    pScene->m_RenderQueue.RemoveObject(pObject);
  }
  // The birds are drawn both on the pond and in it.
  for (GeomObject* pObject : GeomObjectsMatching(pScene, "(Duck|Swan|Bird)[0-9]*")) pWater->AddReflectedObject(pObject);
  return pCubemap;
}
