// The script classes "lua_Object" and "lua_GeomObject": one scene object each, with its named
// animations, transforms, parenting, cloning, visibility, materials and a debug overlay.
#pragma once

#include <lua.hpp>

#include <string>
#include <vector>

#include "D3DX9/D3DX9Math.h"
#include "Scripting/LuaClassBinding.h"

class AnimationController;
class GeomObject;
class Object;
class Scene;

class lua_Object {
 public:
  static const char kClassName[];
  static const LuaMethodEntry<lua_Object> kMethods[];
  static lua_Object* Create(lua_State* L);

  lua_Object();
  virtual ~lua_Object();
  virtual void DrawDebugInfo();

  void Attach(Object* pObject, Scene* pScene);
  std::vector<float> GetEulerAnglesVector();
  // Pushes {x, y, z} with the global "Vector" as its metatable.
  static void PushVector(lua_State* L, float x, float y, float z);

  int GetPosition(lua_State* L);
  int SetPosition(lua_State* L);
  int AddAnimation(lua_State* L);
  int StartAnimation(lua_State* L);
  int StopAnimation(lua_State* L);
  int Link(lua_State* L);
  int Unlink(lua_State* L);
  int Clone(lua_State* L);
  int GetName(lua_State* L);
  int IsAnimationStarted(lua_State* L);
  int OutputDebugInfo(lua_State* L);
  int SetBoundingBoxSize(lua_State* L);
  int SetStartAnimationFromParent(lua_State* L);
  int GetDistanceToUnit(lua_State* L);
  int GetDistanceToCamera(lua_State* L);
  int SetAnimationSpeed(lua_State* L);
  int PrintHierarchyToLog(lua_State* L);
  int SetMatrixFromObject(lua_State* L);
  int SetMatrixFromObjectAbs(lua_State* L);
  int RotateX(lua_State* L);
  int RotateY(lua_State* L);
  int RotateZ(lua_State* L);
  int RotateParentZ(lua_State* L);
  int SetScale(lua_State* L);
  int GetEulerAngles(lua_State* L);
  int GetParentName(lua_State* L);

  bool m_bDebug = false;
  float m_fBoundingBoxSize = 50.0f;
  Object* m_pObject = nullptr;
  Scene* m_pScene = nullptr;
  AnimationController* m_pAnimation;
  int m_nKind = 1;

 protected:
  // False (with a log line) for a wrapper that a script made itself: it has no object.
  bool HasObject(lua_State* L, const char* method);
  const char* ObjectName() const;
  void LogObjectName() const;

 private:
  int Rotate(lua_State* L, const char* method, int axis, bool parentAxis);
  int LinkOrUnlink(lua_State* L, bool link);
  int SetMatrixFrom(lua_State* L, bool world);
};

class lua_GeomObject : public lua_Object {
 public:
  static const char kClassName[];
  static const LuaMethodEntry<lua_GeomObject> kMethods[];
  static lua_GeomObject* Create(lua_State* L);

  lua_GeomObject();
  ~lua_GeomObject() override;

  GeomObject* Geom() const;

  int CloneGeom(lua_State* L);
  int IsVisible(lua_State* L);
  int SetVisible(lua_State* L);
  int AddMeshAnimation(lua_State* L);
  int AddSkeletalAnimation(lua_State* L);
  int SetMaterial(lua_State* L);
  int GetMaterialName(lua_State* L);
};

// The world position of a "Unit" instance's object, given by the units layer (null until then).
extern bool (*g_pfnUnitPosition)(void* pUnit, D3DXVECTOR3* pOut);

// The wrapper of either class at the index, or null when the value is neither.
lua_Object* ToLuaObject(lua_State* L, int index);
