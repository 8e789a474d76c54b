/*
 * Turns the foliage list into named groups, wraps their objects as Leaves and draws them sorted.
 * InitLeaves parses the list, hands each object to the LeavesManager, links it to its group's
 * tuning branch and switches its materials to a leaves effect. RenderLeavesSorted then draws the
 * manager's list, and does nothing until InitLeaves has made the manager.
 */
#include "LeafGroups.h"

#include <algorithm>
#include <array>
#include <regex>

#include "Graphics/CDeviceStateCache.h"
#include "Scene/GeomObject.h"
#include "Scene/Material.h"
#include "Scene/Scene.h"
#include "Utils/CLogFile.h"
#include "Utils/SystemHelpers.h"
#include "Utils/TuningControl.h"

TQualityFlags ReadQualitySettings(int graphicsQuality, int showPeople, TuningControl* pTuning) {
  TQualityFlags flags;
  flags.m_bTextureSize = flags.m_bLeafQuality = graphicsQuality >= 2;
  flags.m_bShowPeople = showPeople > 0;
  // Depth shadows need people shown and a quality of 4 or more; at quality 3 the flag stays false
  // and the tuning key is not even looked up.
  if (flags.m_bShowPeople && graphicsQuality > 3 && pTuning)
    flags.m_bDepthShadows = *pTuning->Get("DepthShadows.Enable", 1.0f) > 0.5f;
  return flags;
}

std::vector<TLeafGroup> LeafGroups::ParseLeafList(const std::vector<std::string>& lines, Scene* pScene) {
  std::vector<TLeafGroup> groups;
  // Expressions before the first header collect in a group with an empty name.
  TLeafGroup current;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    if (line[0] == '[') {
      // A header such as "[]" is skipped without closing the open group, so the lines after it
      // still add to that group.
      if (line.size() < 3) continue;
      if (!current.m_Objects.empty()) groups.push_back(current);
      // The first and last characters are cut off without checking the last: "[Grass]" gives
      // "Grass".
      current.m_Name = line.substr(1, line.size() - 2);
      current.m_Objects.clear();
      continue;
    }
    for (Object* pObject : pScene->FindObjects(line)) {
      if (pObject->GetType() == 0) current.m_Objects.push_back(static_cast<GeomObject*>(pObject));
    }
  }
  // No header follows the last group, so it is stored here.
  if (!current.m_Objects.empty()) groups.push_back(current);
  return groups;
}

void LeafGroups::InitLeaves(Scene* pScene, TuningControl* pTuning, bool leafQuality, const std::string& listFile) {
  m_pManager = std::make_unique<LeavesManager>(pScene, true, true);
  std::vector<std::string> lines;
  LoadStringsFile(listFile, lines);
  // The whole list is matched before the first AddLeaves call, because that call takes objects out
  // of the scene's name map.
  m_Groups = ParseLeafList(lines, pScene);
  for (const TLeafGroup& group : m_Groups) {
    for (GeomObject* pObject : group.m_Objects) {
      // Enables the override with the value false, which turns alpha blending off for the object
      // at either quality.
      pObject->m_AlphaBlend.m_bEnabled = true;
      pObject->m_AlphaBlend.m_Value = false;
      if (!leafQuality) continue;
      // An object that an earlier line already took has left the scene: nothing is made.
      Leaves* pLeaves = m_pManager->AddLeaves(pObject->Object::GetName());
      if (!pLeaves) continue;
      BindLeavesTuning(pTuning, pLeaves, group.m_Name);
      for (Mesh* pMesh : pObject->m_Meshes) {
        Material* pMaterial = pMesh->GetMaterial();
        if (!pMaterial) continue;
        // The choice depends on the template the material has at this moment, so a depth shadow
        // template must be set before this call to get the shadowed leaves effect.
        const bool shadowed = pMaterial->m_Effect.m_NameTemplate.find("ProjectionDepthShadows") != std::string::npos;
        pMaterial->SetEffectNameTemplate(shadowed ? "ProjectionDepthShadows_Leaves.*" : "Leaves.*");
        pMaterial->m_bDirty = true;
      }
    }
  }
}

void LeafGroups::BindLeavesTuning(TuningControl* pTuning, Leaves* pLeaves, const std::string& group) {
  if (!pTuning || !pLeaves) return;
  const std::string prefix = "Leaves." + group;
  // The links keep a raw Leaves pointer. The manager deletes its leaves when it goes, so its token
  // tells whether the pointer may still be used.
  const std::weak_ptr<bool> alive = pLeaves->m_pOwner->m_pAlive;
  static const char* const kVectors[8] = {".WaveDistortX", ".WaveDistortY", ".WaveDistortZ",      ".WaveDirX",
                                          ".WaveDirY",     ".WaveSpeed",    ".LightingWaveScale", ".LightingScaleBias"};
  // The index also selects the field in LeavesWaveParams, so the key order here must match the
  // field order there: 5 is ".WaveSpeed" and m_WaveSpeed.
  for (int i = 0; i < 8; ++i) {
    const std::string key = prefix + kVectors[i];
    pTuning->AddParameterLink(key + ".X", key + ".Y", key + ".Z", key + ".W",
                              [alive, pLeaves, i](float x, float y, float z, float w) {
                                if (!alive.expired()) pLeaves->m_WaveParams[i] = D3DXVECTOR4(x, y, z, w);
                              });
  }
  pTuning->AddParameterLink(prefix + ".WaveFrequency", [alive, pLeaves](float v) {
    if (!alive.expired()) pLeaves->m_fWaveFrequency = v;
  });
  pTuning->AddParameterLink(prefix + ".Wind.MinScale", prefix + ".Wind.MaxScale", prefix + ".Wind.ChangeFrequency",
                            [alive, pLeaves](float minimum, float maximum, float frequency) {
                              if (alive.expired()) return;
                              pLeaves->m_fWindMinScale = minimum;
                              pLeaves->m_fWindMaxScale = maximum;
                              pLeaves->m_fWindChangeFrequency = frequency;
                            });
  pTuning->AddParameterLink(prefix + ".EdgeOn.Facing", prefix + ".EdgeOn.FadeWidth",
                            [alive, pLeaves](float facing, float width) {
                              if (alive.expired()) return;
                              pLeaves->m_fEdgeOnFacing = facing;
                              pLeaves->m_fEdgeOnFadeWidth = width;
                            });
  pTuning->AddParameterLink(prefix + ".EnableLighting", [alive, pLeaves](float v) {
    if (alive.expired()) return;
    pLeaves->m_bLighting = v != 0;
    // The next Render sees this flag and makes the object active.
    pLeaves->m_bChanged = true;
  });
}

void LeafGroups::RenderLeavesSorted() {
  if (!m_pManager) return;
  CDeviceStateCache* pCache = GetDeviceStateCache();
  // Saves the states so that the blend and test settings below end with PopStates and don't reach
  // later passes.
  pCache->PushStates();
  pCache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  pCache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  pCache->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  std::vector<Leaves*>& leaves = m_pManager->m_Leaves;
  // Keys are negative distances, so ascending order draws far before near: 30 units away gives -30
  // and comes before -5. Blending over what is already drawn needs that order. All keys are
  // refreshed before the sort, which reorders the manager's own list.
  for (Leaves* pLeaves : leaves) pLeaves->UpdateSortKey();
  std::sort(leaves.begin(), leaves.end(),
            [](const Leaves* a, const Leaves* b) { return a->m_fSortKey < b->m_fSortKey; });
  for (Leaves* pLeaves : leaves) pLeaves->Render();
  pCache->PopStates();
}
