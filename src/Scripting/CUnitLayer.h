// The units layer of the unit controller: the classes "Unit" and "UnitManager", the manager
// instance and the walk surface it owns.
#pragma once

#include "Scripting/CUnitSurface.h"
#include "Scripting/UnitController.h"

class UnitManager;

class CUnitLayer : public IUnitLayer {
 public:
  CUnitLayer();
  void RegisterClasses(lua_State* L) override;
  void PushNewManager(lua_State* L, Scene* pMainScene) override;
  bool LoadSurface(const std::string& fileName, GeomObject* pSurface) override;
  bool GenerateSurface(GeomObject* pSurface, int width, int height) override;

  // The manager of the controller's state (null before its start or without units).
  static UnitManager* Manager(const UnitController& controller);
  // The frame's step of every unit, while the controller runs.
  static void UpdateUnits(UnitController& controller);

  CUnitSurface m_Surface;
};
