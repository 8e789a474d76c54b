/*
 * Sorts scene objects into two crossed shadow groups and renders both each frame. Set-up finds the
 * shadow camera, creates the depth targets, links the projection size to tuning, then fills
 * casters and receivers from the list files and a fixed set of character names; tuning is bound
 * last. A receiver is added to one group with the other group passed along. Without the shadow
 * camera, set-up stops before it touches either group.
 */
#include "DepthShadows.h"

#include <sstream>

#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Material.h"
#include "Scene/Scene.h"
#include "Utils/SystemHelpers.h"
#include "Utils/TuningControl.h"

namespace {

std::vector<GeomObject*> Matching(Scene* pScene, const std::string& expression) {
  std::vector<GeomObject*> found;
  for (Object* pObject : pScene->FindObjects(expression)) {
    // The type test is what makes the downcast valid: an expression can also match objects that
    // are not geometry.
    if (pObject->GetType() == 0) found.push_back(static_cast<GeomObject*>(pObject));
  }
  return found;
}

std::vector<std::string> Lines(const std::string& file) {
  std::vector<std::string> lines;
  LoadStringsFile(file, lines);
  return lines;
}

}  // namespace

bool DepthShadows::InitDepthShadows(Scene* pScene, TuningControl* pTuning, IDirect3DDevice9* pDevice) {
  m_pShadowCamera = pScene->FindCamera("Camera_shadow_global_01");
  if (!m_pShadowCamera) return false;
  m_Units.m_Name = "Units";
  m_Landscape.m_Name = "Landscape";
  // Sizes from 0 (the current render target's) to 65535, truncated; a negative, NaN or huge one
  // makes no target.
  auto size = [pTuning](const char* pName) {
    const float v = *pTuning->Get(pName, 1024);
    // The range test comes before the cast because converting a float outside UINT's range is
    // undefined. NaN fails both comparisons and ends as kNoSize; 1023.9 becomes 1023.
    return v >= 0 && v < 65536 ? UINT(v) : DepthShadowGroup::kNoSize;
  };
  m_Units.Create(pDevice, size("DepthShadows.Units.DepthTexture.Width"), size("DepthShadows.Units.DepthTexture.Height"));
  m_Landscape.Create(pDevice, size("DepthShadows.Landscape.DepthTexture.Width"),
                     size("DepthShadows.Landscape.DepthTexture.Height"));

  Camera* pCamera = m_pShadowCamera;
  // The camera's own width and height are passed as the defaults, so a tuning tree without these
  // keys starts from the scene's values.
  pTuning->Get("DepthShadows.ProjCamera.OrthoWidth", pCamera->m_fOrthoWidth);
  pTuning->Get("DepthShadows.ProjCamera.OrthoHeight", pCamera->m_fOrthoHeight);
  // The link captures a raw this, so it holds a weak pointer too and does nothing once this object
  // is gone.
  const std::weak_ptr<bool> alive = m_pAlive;
  pTuning->AddParameterLink("DepthShadows.ProjCamera.OrthoWidth", "DepthShadows.ProjCamera.OrthoHeight",
                            [this, alive, pCamera](float width, float height) {
                              if (alive.expired()) return;
                              pCamera->m_fOrthoWidth = width;
                              pCamera->m_fOrthoHeight = height;
                              pCamera->UpdateProjection();
                              // The projection is copied into the groups, so UpdateProjection must
                              // run first or they would keep the old size. IsCreated() is read
                              // here as well, which is why the targets are created before the link
                              // is added.
                              for (DepthShadowGroup* pGroup : {&m_Units, &m_Landscape}) {
                                pGroup->m_pShadowCamera = pCamera;
                                pGroup->m_DefaultProjection = pCamera->m_Projection;
                                pGroup->m_bEnabled = pGroup->m_DepthTarget.IsCreated() && pCamera;
                              }
                            });

  for (const std::string& line : Lines("Shadows_ToUnits_Casters.txt"))
    for (GeomObject* pObject : Matching(pScene, line)) m_Units.m_Casters.AddObject(pObject);

  for (const std::string& line : Lines("Shadows_FromUnits_Receivers.txt")) {
    std::istringstream words(line);
    std::string pattern, option;
    // Options are searched as substrings of the second word, so "clone_material,custom_depthbias"
    // switches on both. Words after a further space are ignored.
    words >> pattern >> option;
    if (pattern.empty()) continue;
    for (GeomObject* pObject : Matching(pScene, pattern)) {
      // Cloning comes first, so the receiver and custom set-up below work on the object after its
      // materials were replaced.
      if (option.find("clone_material") != std::string::npos) CloneDepthShadowMaterials(pObject, pScene);
      m_Landscape.AddReceiver(pObject, pScene, &m_Units);
      if (option.find("custom_threshold") != std::string::npos) m_Landscape.AddCustomThreshold(pObject, pScene);
      if (option.find("custom_depthbias") != std::string::npos) m_Landscape.AddCustomDepthBias(pObject, pScene);
    }
  }

  for (GeomObject* pObject : Matching(pScene,
                                      "(Son|Daughter|Rabbit_01|Rabbit_01_[0-9]+|Dog_sit|Dog_eat|Father_sit|"
                                      "Mother_sit|Father_hug|Mother_hug)")) {
    // The characters receive in the units group but cast in both, so they shadow themselves as
    // well as the landscape.
    m_Units.AddReceiver(pObject, pScene, &m_Landscape);
    m_Landscape.m_Casters.AddObject(pObject);
    m_Units.m_Casters.AddObject(pObject);
    for (Mesh* pMesh : pObject->m_Meshes) {
      if (!pMesh->GetMaterial()) continue;
      pMesh->GetMaterial()->SetEffectNameTemplate("ProjectionDepthShadows_DiffuseSkin.*");
      pMesh->GetMaterial()->m_bDirty = true;
    }
  }

  for (const std::string& line : Lines("Shadows_ToUnits_Receivers.txt"))
    for (GeomObject* pObject : Matching(pScene, line)) m_Units.AddReceiver(pObject, pScene, &m_Landscape);
  for (const std::string& line : Lines("Shadows_FromUnits_Casters.txt"))
    for (GeomObject* pObject : Matching(pScene, line)) m_Landscape.m_Casters.AddObject(pObject);

  m_Units.BindTuning(pTuning, "DepthShadows.Units");
  m_Landscape.BindTuning(pTuning, "DepthShadows.Landscape");
  return true;
}

void DepthShadows::RenderDepthShadows(Scene* pScene, TuningControl* pTuning, IDirect3DDevice9* pDevice) {
  Camera* pViewer = pScene->m_pActiveCamera;
  // Read each frame, so a tuning change shows in the next one; values above 0.5 count as on.
  m_Units.Render(pDevice, pViewer, *pTuning->Get("DepthShadows.EnableProjCameraOptimizations", 0.0f) > 0.5f);
  m_Landscape.Render(pDevice, pViewer, *pTuning->Get("DepthShadows.EnableProjCameraOptimizations", 0.0f) > 0.5f);
}
