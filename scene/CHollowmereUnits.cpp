// The units: the scripts over the main scene, the heads that look about, and their per-frame step.
#include "CHollowmere.h"
#include "Scene/GeomObject.h"
#include "Scene/HeadRotationModifier.h"
#include "Scene/Material.h"
#include "Scene/Scene.h"
#include "Scripting/CUnit.h"
#include "Scripting/CUnitLayer.h"
#include "Scripting/UnitManager.h"
#include "Scripting/lua_Proxy.h"
#include "Utils/CLogFile.h"

namespace {

// One person whose head can turn: the node to rotate, the dummy that gives its viewing direction,
// and whether it is a child that the adults look at.
struct THead {
  const char* head;
  const char* view;
  bool child;
};
const THead kHeads[] = {
    {"Daughter_armature#CC_Base_NeckTwist02", "Daughter_viewdirection_dummy", true},
    {"Son_armature#CC_Base_NeckTwist02", "Son_viewdirection_dummy", true},
    {"Father_hug_armature#Father_sit Head", "Father_hug_viewdirection_dummy", false},
    {"Father_sit_armature#Father_sit Head", "Father_sit_viewdirection_dummy", false},
    {"Mother_hug_armature#Mother_sit Head", "Mother_hug_viewdirection_dummy", false},
    {"Mother_sit_armature#Mother_sit Head", "Mother_sit_viewdirection_dummy", false},
};
const char kDogHead[] = "Dog_sit_armature#Dog_photoHead";
const int kBumpMap = 3;

}  // namespace

void CHollowmere::InitUnits() {
  // The controller is given its layer before Init, since Init loads the script and surface that
  // work on it.
  m_pUnitLayer.reset(new CUnitLayer);
  m_pUnitController.reset(new UnitController);
  m_pUnitController->m_pUnitLayer = m_pUnitLayer.get();
  m_pUnitController->m_bSurfaceEnabled = true;
  m_pUnitController->Init(m_pMainScene, &m_Tuning, "Units.lua", "UnitSurface.bin");
  // A controller that stopped before its manager existed has no units to walk.
  UnitManager* pManager = CUnitLayer::Manager(*m_pUnitController);
  static const std::vector<CUnit*> kNoUnits;
  // Gives the loops below an empty list when there is no manager, so they need no check of their
  // own. The list is static because the lambda returns a reference.
  auto units = [pManager]() -> const std::vector<CUnit*>& { return pManager ? pManager->m_Units : kNoUnits; };

  // A tuning file without the key shows the units (the key is written with 1). The link
  // outlives the controller and its manager.
  m_pUnitsAlive = std::make_shared<bool>(true);
  // The link holds only a weak pointer, so it does not keep the token alive and can tell when the
  // units are gone.
  const std::weak_ptr<bool> alive = m_pUnitsAlive;
  float enable = 1;
  m_Tuning.Get("Units.Enable", enable);
  m_Tuning.AddParameterLink("Units.Enable", [this, alive](float value) {
    if (!alive.expired()) ShowUnits(value > 0);
  });

  if (GeomObject* pSurface = m_pMainScene->GetGeomObject("Walk_surface_01")) pSurface->BuildCollisionTrees();
  for (Object* p : m_pMainScene->FindObjects("Box_navzone.*")) {
    // Type 0 is what makes the cast to GeomObject valid. The zones and their children are hidden,
    // not removed, so they can still be found by name.
    if (p->GetType() != 0) continue;
    static_cast<GeomObject*>(p)->m_bVisible = false;
    for (Object* c : p->m_Children)
      if (c->GetType() == 0) static_cast<GeomObject*>(c)->SetVisible(false, true);
  }

  // With depth shadows off, the units' materials stop using map slot 3. A material is marked dirty
  // only when its slot was really in use, so the others are left alone.
  if (!m_bDepthShadows) {
    for (CUnit* u : units()) {
      if (!u->m_pMesh) continue;
      for (unsigned k = 0; k < u->m_pMesh->GetNumMeshes(); ++k) {
        Material* m = u->m_pMesh->GetMesh(k)->GetMaterial();
        if (!m || !m->m_Effect.IsMapInUse(kBumpMap)) continue;
        m->m_Effect.SetMapInUse(kBumpMap, false);
        m->m_bDirty = true;
      }
    }
  }

  std::vector<Object*> targets, children;
  std::vector<CameraAwareTargetedHeadRotationModifier*> adults;
  for (const THead& h : kHeads) {
    Object* pHead = m_pMainScene->FindObject(h.head);
    if (!pHead) continue;  // a pack without this person
    auto* pModifier = new CameraAwareTargetedHeadRotationModifier(m_pMainScene->FindObject(h.view));
    // The modifier is listed twice: in the head's own list, and in m_HeadModifiers, through which
    // UpdateUnits hands it the camera.
    pHead->m_Modifiers.push_back(pModifier);
    pModifier->BindTuning(&m_Tuning, "HeadRotation");
    m_HeadModifiers.push_back(pModifier);
    targets.push_back(pHead);
    if (h.child)
      children.push_back(pHead);
    else
      adults.push_back(pModifier);
  }
  // Filled after the loop, when all child heads are known, so the order of kHeads does not matter.
  // Only adults get this first group; children have just the fallback group.
  for (CameraAwareTargetedHeadRotationModifier* a : adults)
    for (Object* c : children) a->m_Groups[TargetedHeadRotationModifier::kFirstGroup].Add(c);
  for (CUnit* u : units())
    if (u->m_Name.find("Rabbit") != std::string::npos && u->m_pRootDummy) targets.push_back(u->m_pRootDummy);
  if (Object* pDog = m_pMainScene->FindObject(kDogHead)) targets.push_back(pDog);
  // Runs last because targets must be complete: the heads found, the rabbits' root dummies and the
  // dog's head. A missing one is simply not in the list.
  for (CameraAwareTargetedHeadRotationModifier* m : m_HeadModifiers)
    for (Object* t : targets) m->m_Groups[TargetedHeadRotationModifier::kFallbackGroup].Add(t);
}

// The flag is stored even when there is no manager, and UpdateUnits obeys it. The result is the
// number of units told, 0 without a manager.
size_t CHollowmere::ShowUnits(bool show) {
  m_bShowPeople = show;
  UnitManager* pManager = m_pUnitController ? CUnitLayer::Manager(*m_pUnitController) : nullptr;
  if (!pManager) return 0;
  for (CUnit* p : pManager->m_Units) p->ShowUnit(show);
  return pManager->m_Units.size();
}

// The units' updates, then the scripts' per-frame hook; the heads follow the active camera.
void CHollowmere::UpdateUnits() {
  // Hiding the people also stops their updates and the script hook, so they stand still until
  // shown again.
  if (!m_bShowPeople || !m_pUnitController || !m_pUnitController->m_pLuaState) return;
  CUnitLayer::UpdateUnits(*m_pUnitController);
  Camera* pActive = GetActiveCamera();
  // Set afresh each frame because the active camera can change between shots, and before OnRender
  // so that the script hook runs with the heads already on the new camera.
  for (CameraAwareTargetedHeadRotationModifier* m : m_HeadModifiers) m->m_pCamera = pActive;
  if (m_pUnitController->m_bInitialized) m_pUnitController->GetProxy()->OnRender(m_pUnitController->m_pLuaState);
}
