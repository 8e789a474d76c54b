// The script class "lua_Scene": wrappers of one scene's objects, object names by regular
// expression, existence tests and clones of unit hierarchies.
#pragma once

#include <lua.hpp>

#include <string>
#include <vector>

#include "Scripting/LuaClassBinding.h"

class Object;
class Scene;
class lua_Object;

class lua_Scene {
 public:
  static const char kClassName[];
  static const LuaMethodEntry<lua_Scene> kMethods[];
  static lua_Scene* Create(lua_State* L);

  // A wrapper this scene made: its instance is held through a registry reference, so Lua keeps
  // it until the scene lets it go, whatever the scripts do with its global.
  struct TWrapper {
    ScriptInstance* instance;
    int ref;
    std::string name;
  };

  explicit lua_Scene(lua_State* L);
  ~lua_Scene();

  int GetObject(lua_State* L);
  int GetGeomObject(lua_State* L);
  int FillTableWithObjectNames(lua_State* L);
  int FillTableWithGeomObjectNames(lua_State* L);
  int CloneUnitObject(lua_State* L);
  int HasObject(lua_State* L);

  // Frees one wrapper's engine side: its instance stays with Lua and reports itself deleted.
  void DeleteLuaObject(lua_State* L, TWrapper& wrapper);
  void DeleteLuaObjects(lua_State* L);
  // The live wrappers, in order of creation.
  std::vector<lua_Object*> GetWrappers() const;
  static Object* CloneHierarchy(Object* pRoot, Object* pTarget, const std::string& postfix, Scene* pScene,
                                bool cloneMeshes);

  Scene* m_pScene = nullptr;
  std::vector<TWrapper> m_Wrappers;

 private:
  int Wrap(lua_State* L, bool geom);
  int FillTable(lua_State* L, bool geom);
  lua_State* m_pState;
};
