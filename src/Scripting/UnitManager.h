// The scripts' entry to the units ("Manager"): creates, clones, finds and deletes units, fans
// settings out to them, keeps the named custom paths and fills node collections of the walk net.
#pragma once

#include <lua.hpp>

#include <map>
#include <string>
#include <vector>

#include "D3DX9/D3DX9Math.h"
#include "Scripting/LuaClassBinding.h"

class CPath;
class CUnit;
class CUnitSurface;
class Object;
class Scene;

class UnitManager {
 public:
  static const char kClassName[];
  static const LuaMethodEntry<UnitManager> kMethods[];
  static UnitManager* Create(lua_State* L) { return new UnitManager(L); }

  explicit UnitManager(lua_State* L);
  ~UnitManager();
  UnitManager(const UnitManager&) = delete;
  UnitManager& operator=(const UnitManager&) = delete;

  int AddUnit(lua_State* L);
  int SetUsageFrustumCulling(lua_State* L);
  int SetBoundingBoxScale(lua_State* L);
  int OutputDebugInfo(lua_State* L);
  int Clone(lua_State* L);
  int GetUnit(lua_State* L);
  int AddCustomPathPoint(lua_State* L);
  int BuildCustomPath(lua_State* L);
  int RebuildCustomPath(lua_State* L);
  int SetPathLoop(lua_State* L);
  int GetCustomPathLength(lua_State* L);
  int AddNodesToCollectionByPosition(lua_State* L);
  int AddNodesToCollectionByBoundingBox(lua_State* L);
  int ReversePathPoints(lua_State* L);
  int SetCloneUnitMeshes(lua_State* L);
  int DeleteUnit(lua_State* L);

  CUnit* FindUnit(const std::string& name) const;
  CUnit* CreateUnit(const std::string& dummy, const std::string& mesh, const std::string& unit,
                    const std::string& function, lua_State* L);
  bool IsPositionOccupied(const D3DXVECTOR3& p, const CUnit* pUnit) const;
  CUnit* CloneUnit(const std::string& name, const std::string& postfix, const std::string& function, lua_State* L);
  void CloneUnitHierarchy(const std::string& name, const std::string& postfix);
  void CloneObjectHierarchy(Object* pRoot, const std::string& postfix);
  void DrawCustomPaths();
  CPath* FindCustomPath(const std::string& name) const;

  void CreateCustomPath(const std::string& name, const std::string& type, bool rebuild, const char* method);
  bool BuildCustomPathPoints(const std::string& name, bool rebuild);
  bool BuildCustomPathPolyline(const std::string& name, bool rebuild);
  bool BuildCustomPathPointsSurface(const std::string& name, bool rebuild);
  bool BuildCustomPathFilletRect(const std::string& name, bool rebuild);

  // The frame's step of every unit, in list order, over a snapshot of the list: units that
  // scripts add during it start next frame, units deleted during it are freed after it.
  void UpdateUnits(lua_State* L);
  // Takes the unit out of the list (the unit's destructor calls it).
  void RemoveUnit(CUnit* pUnit);

  std::vector<CUnit*> m_Units;
  Scene* m_pScene = nullptr;
  CUnitSurface* m_pSurface = nullptr;
  int m_nNextCreationNumber = 1;
  lua_State* m_pLuaState;
  std::map<std::string, CPath*> m_CustomPaths;
  std::vector<D3DXVECTOR3> m_PendingPoints;
  bool m_bDebug = false;
  bool m_bCloneUnitMeshes = true;

 private:
  bool BuildWith(const std::string& name, bool rebuild, const char* failure,
                 bool (*build)(CPath&, const std::vector<D3DXVECTOR3>&, UnitManager&));

  bool m_bUpdating = false;
  std::vector<CUnit*> m_Deferred;
};
