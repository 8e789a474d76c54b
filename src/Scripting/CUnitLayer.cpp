/*
 * Connects units to a unit controller: it registers their Lua classes, creates the manager with
 * the main scene and the layer's walk surface, and loads or generates that surface. Each update
 * looks the manager up again and steps the units only when the controller is initialized and has
 * both a manager and a Lua state.
 */
#include "Scripting/CUnitLayer.h"

#include "Scripting/CUnit.h"
#include "Scripting/UnitManager.h"
#include "Scripting/lua_Object.h"

namespace {

bool UnitPosition(void* pUnit, D3DXVECTOR3* pOut) {
  *pOut = static_cast<CUnit*>(pUnit)->m_Position;
  return true;
}

}  // namespace

CUnitLayer::CUnitLayer() { g_pfnUnitPosition = UnitPosition; }

void CUnitLayer::RegisterClasses(lua_State* L) {
  LuaClassBinding<CUnit>::Register(L);
  LuaClassBinding<UnitManager>::Register(L);
}

void CUnitLayer::PushNewManager(lua_State* L, Scene* pMainScene) {
  UnitManager* p = LuaClassBinding<UnitManager>::PushNew(L);
  p->m_pScene = pMainScene;
  // The manager only borrows this pointer, so the layer must outlive it.
  p->m_pSurface = &m_Surface;
}

bool CUnitLayer::LoadSurface(const std::string& fileName, GeomObject* pSurface) {
  return m_Surface.LoadForObject(fileName, pSurface);
}

bool CUnitLayer::GenerateSurface(GeomObject* pSurface, int width, int height) {
  return m_Surface.Generate(pSurface, width, height);
}

UnitManager* CUnitLayer::Manager(const UnitController& controller) {
  return static_cast<UnitManager*>(controller.GetManager());
}

void CUnitLayer::UpdateUnits(UnitController& controller) {
  UnitManager* p = Manager(controller);
  if (controller.m_bInitialized && p && controller.m_pLuaState) p->UpdateUnits(controller.m_pLuaState);
}
