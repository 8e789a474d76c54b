/*
 * Gives named materials the environment and specular cubes with a metal or glass effect, and takes
 * objects wearing lamp glass out of normal drawing. InitEnvSpecObjects runs PrepareMaterial on the
 * names, then hides the glass objects it finds and appends them to the caller's list.
 * RenderForcedObjects later walks that list and shows an object just long enough to draw it. The
 * list holds plain pointers, so the objects must outlive it.
 */
#include "MetalAndGlassMaterials.h"

#include <string>

#include "Scene/GeomObject.h"
#include "Scene/Material.h"
#include "Scene/Scene.h"
#include "Utils/TuningControl.h"

namespace {

void TakeCube(EnvironmentMap& map, IDirect3DCubeTexture9* pCube) {
  // The new reference is taken before the old one is dropped, so passing the cube already held
  // cannot destroy it in between.
  if (pCube) pCube->AddRef();
  if (map.m_pCubeTexture) map.m_pCubeTexture->Release();
  map.m_pCubeTexture = pCube;
  map.m_bCubeDone = true;
}

void SetChildrenVisible(GeomObject* pObject, bool visible) {
  for (Object* pChild : pObject->m_Children)
    if (pChild->GetType() == 0) static_cast<GeomObject*>(pChild)->SetVisible(visible, true);
}

// Template, effect update and tuning links of one material; false when the scene lacks it.
Material* PrepareMaterial(Scene* pScene, TuningControl* pTuning, const char* pName, IDirect3DCubeTexture9* pEnvironment,
                          IDirect3DCubeTexture9* pSpecular, const char* pTemplate, const char* pPrefix) {
  Material* pMaterial = pScene->FindMaterial(pName);
  if (!pMaterial) return nullptr;
  // Cubes, template and dirty flag are in place before UpdateEffect, so it works from the new
  // settings.
  SetEnvironmentCubes(pMaterial, pEnvironment, pSpecular);
  pMaterial->SetEffectNameTemplate(pTemplate);
  pMaterial->m_bDirty = true;
  pMaterial->UpdateEffect();
  // Tuning is bound to the technique that the update selected; without a valid one the material is
  // still returned, just unbound.
  if (pMaterial->m_Effect.IsTechniqueValid() && pMaterial->m_Effect.GetSelectedTechnique() && pTuning)
    pMaterial->m_Effect.GetSelectedTechnique()->BindTuning(pMaterial, pTuning, pPrefix);
  return pMaterial;
}

}  // namespace

void SetEnvironmentCubes(Material* pMaterial, IDirect3DCubeTexture9* pEnvironment, IDirect3DCubeTexture9* pSpecular) {
  TakeCube(pMaterial->m_Effect.m_EnvironmentMap, pEnvironment);
  pMaterial->m_Effect.SetMapInUse(kMapEnvironment, true);
  TakeCube(pMaterial->m_Effect.m_SpecularMap, pSpecular);
  pMaterial->m_Effect.SetMapInUse(kMapSpecular, true);
}

void InitEnvSpecObjects(Scene* pScene, TuningControl* pTuning, IDirect3DCubeTexture9* pEnvironment,
                        IDirect3DCubeTexture9* pSpecular, bool depthShadows, std::vector<GeomObject*>* pForcedObjects) {
  if (pTuning) {
    pTuning->Get("Metal.FresnelPow", 3.0f);
    pTuning->Get("Metal.MinReflect", 0.5f);
    pTuning->Get("Metal.ReflectFactor", 0.9f);
  }
  const char* const metals[][2] = {
      {"Bump_Doors_01", "Windows."}, {"Bump_Windows_01", "Windows."}, {"Bump_pickup_01", "Metal."}};
  for (const auto& metal : metals) {
    // The tuning prefix doubles as the kind of material: "Windows." entries keep the plain metal
    // template even with depth shadows on.
    const bool shadowed = depthShadows && std::string(metal[1]) != "Windows.";
    PrepareMaterial(pScene, pTuning, metal[0], pEnvironment, pSpecular,
                    shadowed ? "ProjectionDepthShadows_Metal2\\.0" : "Metal2\\.0", metal[1]);
  }
  if (pTuning) {
    pTuning->Get("LampGlass.FresnelPow", 3.0f);
    pTuning->Get("LampGlass.MinReflect", 0.5f);
    pTuning->Get("LampGlass.ReflectFactor", 0.9f);
  }
  for (const char* pGlass : {"Glass_lamp 01", "Glass_lamp 02", "Glass_lamp 03"}) {
    Material* pMaterial = PrepareMaterial(pScene, pTuning, pGlass, pEnvironment, pSpecular, "Glass2\\.0", "LampGlass.");
    if (!pMaterial) continue;
    for (Object* pObject : pScene->FindObjects(".*")) {
      if (!pObject || pObject->GetType() != 0) continue;
      GeomObject* pGeom = static_cast<GeomObject*>(pObject);
      bool matched = false;
      // Mesh i and part i belong together, so the part settings reach just the meshes with this
      // glass.
      for (unsigned i = 0; i < pGeom->GetNumMeshes(); ++i) {
        if (pGeom->GetMesh(i)->GetMaterial() != pMaterial) continue;
        GeomObjectPart* pPart = static_cast<GeomObjectPart*>(pGeom->GetPart(i));
        pPart->m_nPriority = 200100;
        pPart->m_bKeyFixed = true;
        pPart->m_bTransparent = true;
        matched = true;
      }
      // One matching mesh is enough to take the whole object out of the scene pass;
      // RenderForcedObjects then draws its other meshes as well.
      if (!matched) continue;
      pForcedObjects->push_back(pGeom);
      pGeom->m_bVisible = false;
      SetChildrenVisible(pGeom, false);
    }
  }
}

void RenderForcedObjects(IDirect3DDevice9* pDevice, const std::vector<GeomObject*>& objects) {
  for (GeomObject* pObject : objects) {
    // For objects hidden by InitEnvSpecObjects this flag is false, so they and their geometry
    // children end up hidden again after the draw.
    const bool visible = pObject->m_bVisible;
    pObject->m_bVisible = true;
    SetChildrenVisible(pObject, true);
    for (unsigned i = 0; i < pObject->GetNumMeshes(); ++i) pObject->RenderMesh(pDevice, i);
    pObject->m_bVisible = visible;
    SetChildrenVisible(pObject, visible);
  }
}
