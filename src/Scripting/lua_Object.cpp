/*
 * Gives Lua scripts handles to scene objects, through which they move, link, clone, animate,
 * measure and log them, and for mesh objects also set visibility and materials. A script call
 * arrives through one of the two method tables; the method takes its arguments off the Lua stack
 * from last to first, works on the attached Object and returns the number of results it pushed.
 * Attach has to come first, since a handle without an Object logs a message and does nothing. A
 * handle owns its AnimationController but merely borrows the Object and the Scene. lua_GeomObject
 * keeps the same state and treats the Object pointer as a GeomObject.
 */
#include "Scripting/lua_Object.h"

#include <cmath>
#include <functional>

#include "Graphics/CDebugInfo.h"
#include "Graphics/CDeviceStateCache.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Material.h"
#include "Scene/Scene.h"
#include "Scripting/AnimationController.h"
#include "Utils/CLogFile.h"

// LinkOrUnlink and SetMatrixFrom also hand this string to luaL_checkudata, so it has to stay equal
// to the metatable name the class is registered under.
const char lua_Object::kClassName[] = "lua_Object";
const char lua_GeomObject::kClassName[] = "lua_GeomObject";

// Hook that writes a unit's position to pOut and returns whether it could. While it is null,
// GetDistanceToUnit answers 0.
bool (*g_pfnUnitPosition)(void* pUnit, D3DXVECTOR3* pOut) = nullptr;

// Script names on the left need not match the methods: StartUnblockedAnimation runs the same code
// as StartAnimation. The null pair marks the end and must stay last.
const LuaMethodEntry<lua_Object> lua_Object::kMethods[] = {
    {"GetPosition", &lua_Object::GetPosition},
    {"SetPosition", &lua_Object::SetPosition},
    {"AddAnimation", &lua_Object::AddAnimation},
    {"StartAnimation", &lua_Object::StartAnimation},
    {"StopAnimation", &lua_Object::StopAnimation},
    {"Link", &lua_Object::Link},
    {"Unlink", &lua_Object::Unlink},
    {"Clone", &lua_Object::Clone},
    {"GetName", &lua_Object::GetName},
    {"IsAnimationStarted", &lua_Object::IsAnimationStarted},
    {"StartUnblockedAnimation", &lua_Object::StartAnimation},
    {"OutputDebugInfo", &lua_Object::OutputDebugInfo},
    {"SetBoundingBoxSize", &lua_Object::SetBoundingBoxSize},
    {"SetStartAnimationFromParent", &lua_Object::SetStartAnimationFromParent},
    {"GetDistanceToUnit", &lua_Object::GetDistanceToUnit},
    {"GetDistanceToCamera", &lua_Object::GetDistanceToCamera},
    {"SetAnimationSpeed", &lua_Object::SetAnimationSpeed},
    {"PrintHierarchyToLog", &lua_Object::PrintHierarchyToLog},
    {"SetMatrixFromObject", &lua_Object::SetMatrixFromObject},
    {"SetMatrixFromObjectAbs", &lua_Object::SetMatrixFromObjectAbs},
    {"RotateX", &lua_Object::RotateX},
    {"RotateY", &lua_Object::RotateY},
    {"RotateZ", &lua_Object::RotateZ},
    {"RotateParentZ", &lua_Object::RotateParentZ},
    {"SetScale", &lua_Object::SetScale},
    {"GetEulerAngles", &lua_Object::GetEulerAngles},
    {"GetParentName", &lua_Object::GetParentName},
    {nullptr, nullptr}};

// Base methods are listed again because this table stands by itself; one left out here, such as
// RotateX or SetScale, is not offered by this table. Clone leads to CloneGeom instead of the base
// Clone.
const LuaMethodEntry<lua_GeomObject> lua_GeomObject::kMethods[] = {
    {"GetPosition", &lua_Object::GetPosition},
    {"SetPosition", &lua_Object::SetPosition},
    {"AddAnimation", &lua_Object::AddAnimation},
    {"StartAnimation", &lua_Object::StartAnimation},
    {"StopAnimation", &lua_Object::StopAnimation},
    {"Link", &lua_Object::Link},
    {"Unlink", &lua_Object::Unlink},
    {"Clone", &lua_GeomObject::CloneGeom},
    {"IsVisible", &lua_GeomObject::IsVisible},
    {"SetVisible", &lua_GeomObject::SetVisible},
    {"AddMeshAnimation", &lua_GeomObject::AddMeshAnimation},
    {"AddSkeletalAnimation", &lua_GeomObject::AddSkeletalAnimation},
    {"GetName", &lua_Object::GetName},
    {"IsAnimationStarted", &lua_Object::IsAnimationStarted},
    {"StartUnblockedAnimation", &lua_Object::StartAnimation},
    {"SetStartAnimationFromParent", &lua_Object::SetStartAnimationFromParent},
    {"SetMaterial", &lua_GeomObject::SetMaterial},
    {"GetMaterialName", &lua_GeomObject::GetMaterialName},
    {"GetDistanceToUnit", &lua_Object::GetDistanceToUnit},
    {"GetEulerAngles", &lua_Object::GetEulerAngles},
    {"GetParentName", &lua_Object::GetParentName},
    {nullptr, nullptr}};

namespace {

// Pi / 180, so 90 degrees become about 1.5708 radians.
const float kDegreesToRadians = 0.017453294f;

// A missing parent counts as the identity matrix, so callers can multiply by the result without a
// special case for objects at the top.
D3DXMATRIX WorldOf(const Object* p) {
  if (p) return p->m_WorldMatrix;
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

// Called after code here has written m_LocalMatrix directly, so that a static object does not stay
// static once it has been moved.
void MakeDynamicIfStatic(Object* p) {
  if (p->m_bStatic) p->MakeDynamic();
}

// Climbs the parent pointers from pCandidate. The candidate itself is tested first, so an object
// counts as its own descendant; a null candidate gives false.
bool IsSelfOrDescendant(const Object* pCandidate, const Object* pRoot) {
  for (const Object* p = pCandidate; p; p = p->m_pParent) {
    if (p == pRoot) return true;
  }
  return false;
}

}  // namespace

// Accepts a handle of either class and returns null for other values, without raising a Lua error
// as luaL_checkudata would.
lua_Object* ToLuaObject(lua_State* L, int index) {
  ScriptInstance* p = LuaClassBinding<lua_Object>::TestInstance(L, index);
  if (!p) p = LuaClassBinding<lua_GeomObject>::TestInstance(L, index);
  return p ? static_cast<lua_Object*>(p->object) : nullptr;
}

lua_Object* lua_Object::Create(lua_State*) { return new lua_Object; }

lua_Object::lua_Object() : m_pAnimation(new AnimationController) {}

// Frees the controller but not the Object. With debug output on, the name is read through
// m_pObject, so the Object must still exist when its handle is destroyed.
lua_Object::~lua_Object() {
  if (m_bDebug && m_pObject)
    g_Log.Printf(m_nKind == 1 ? "\tLuaObject \"%s\" deleted.\n" : "\t\tLuaObject \"%s\" deleted.\n", ObjectName());
  delete m_pAnimation;
}

// Stores both pointers without taking ownership.
void lua_Object::Attach(Object* pObject, Scene* pScene) {
  m_pObject = pObject;
  m_pScene = pScene;
}

const char* lua_Object::ObjectName() const { return m_pObject ? m_pObject->GetName().c_str() : ""; }

void lua_Object::LogObjectName() const { g_Log.Printf("\tObject name: \"%s\"\n", ObjectName()); }

// Guard at the start of most script methods. On false the caller returns 0, so the script gets no
// value back. The logged class name follows m_nKind, as the method may have been called through
// either table.
bool lua_Object::HasObject(lua_State*, const char* method) {
  if (m_pObject) return true;
  const char* cls = m_nKind == 2 ? lua_GeomObject::kClassName : kClassName;
  g_Log.Printf("%s::%s %s does not have attached Object\n", cls, method, cls);
  return false;
}

// Leaves exactly one new value on the stack: an array table with x, y, z at 1, 2, 3. Each
// lua_rawseti pops the number just pushed, which puts the table back on top for the next one.
void lua_Object::PushVector(lua_State* L, float x, float y, float z) {
  lua_createtable(L, 3, 0);
  lua_pushnumber(L, x);
  lua_rawseti(L, -2, 1);
  lua_pushnumber(L, y);
  lua_rawseti(L, -2, 2);
  lua_pushnumber(L, z);
  lua_rawseti(L, -2, 3);
  // The global Vector table becomes the metatable if the scripts have defined it. Otherwise the
  // value found is popped and the result stays a plain table, so the stack height is the same both
  // ways.
  lua_getglobal(L, "Vector");
  if (lua_istable(L, -1))
    lua_setmetatable(L, -2);
  else
    lua_pop(L, 1);
}

int lua_Object::GetPosition(lua_State* L) {
  if (!HasObject(L, "GetPosition")) return 0;
  const D3DXVECTOR3* p = m_pObject->GetPosition();
  PushVector(L, p->x, p->y, p->z);
  return 1;
}

int lua_Object::SetPosition(lua_State* L) {
  if (!HasObject(L, "SetPosition")) return 0;
  float x = 0, y = 0, z = 0;
  // The last argument is on top of the stack, so SetPosition(1, 2, 3) yields z = 3 first, then y =
  // 2 and x = 1.
  if (!PopNumber(L, &z) || !PopNumber(L, &y) || !PopNumber(L, &x)) {
    g_Log.Printf("Object Error: bad parameters at function Object::SetPosition\n");
    LogObjectName();
    return 0;
  }
  // The new local matrix is a pure translation, so rotation or scale held in the old one is not
  // carried over.
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  m_pObject->SetLocalMatrix(m);
  // The position is relative to the parent, so Update needs the parent's world matrix to work
  // from.
  m_pObject->Update(WorldOf(m_pObject->m_pParent));
  return 0;
}

int lua_Object::AddAnimation(lua_State* L) {
  if (!HasObject(L, "AddAnimation")) return 0;
  m_pAnimation->AddAnimation(L, m_pObject);
  return 0;
}

int lua_Object::StartAnimation(lua_State* L) {
  if (!HasObject(L, "StartAnimation")) return 0;
  m_pAnimation->StartFromLua(L);
  return 0;
}

int lua_Object::StopAnimation(lua_State* L) {
  if (!HasObject(L, "StopAnimation")) return 0;
  // The height the stack should have once both arguments are taken off; it is compared after Stop
  // to catch a call that leaves it unbalanced.
  const int expected = lua_gettop(L) - 2;
  bool flag = false;
  std::string name;
  if (!PopBoolean(L, &flag) || !PopString(L, -1, &name)) {
    g_Log.Printf("Units Error: bad parameters at function AnimationController::Stop\n");
    return 0;
  }
  m_pAnimation->Stop(name);
  if (lua_gettop(L) != expected) {
    g_Log.Printf("ERROR: Function AnimationController:Stop stack size error. \n");
    g_Log.Printf("       Stack size before %d after %d\n", expected, lua_gettop(L));
  }
  return 0;
}

// Moves the child to another parent while keeping its place in the world. Matrices here apply left
// to right, so world = local * parentWorld and the new local is the old world times the inverse of
// the new parent's world.
int lua_Object::LinkOrUnlink(lua_State* L, bool link) {
  const char* method = link ? "Link" : "Unlink";
  // An argument without the lua_Object metatable raises a Lua error here and does not return; the
  // checks below deal with handles that have the right type but nothing attached.
  auto* pInstance = static_cast<ScriptInstance*>(luaL_checkudata(L, -1, kClassName));
  auto* pChild = static_cast<lua_Object*>(pInstance->object);
  lua_pop(L, 1);
  if (!pChild) {
    g_Log.Printf("lua_Object::%s wrong argument passed\n", method);
    return 0;
  }
  if (!pChild->m_pObject || !m_pObject) {
    g_Log.Printf("lua_Object::%s lua_Object does not have attached Object\n", method);
    return 0;
  }
  Object* C = pChild->m_pObject;
  Object* T = m_pObject;
  D3DXMATRIX inverse;
  if (link) {
    // A parent below its own child would make the hierarchy a cycle.
    if (IsSelfOrDescendant(T, C)) {
      g_Log.Printf("lua_Object::Link \"%s\" cannot be linked below itself or its descendant \"%s\"\n",
                   C->GetName().c_str(), T->GetName().c_str());
      return 0;
    }
    Object* P = C->m_pParent;
    D3DXMATRIX targetWorld = T->m_WorldMatrix;
    D3DXMatrixInverse(&inverse, nullptr, &targetWorld);
    D3DXMATRIX parentWorld = WorldOf(P);
    // With the old parent at x = 10, the child at local x = 2 and the target at x = 5, the child
    // stands at 12 and its new local x is 7. The old parent's matrix must be read before the child
    // is detached.
    C->m_LocalMatrix = C->m_LocalMatrix * parentWorld * inverse;
    MakeDynamicIfStatic(C);
    if (P) P->RemoveChild(C);
    T->AddChild(C);
  } else {
    // Just a direct child can be unlinked; a grandchild is refused, since the matrix of T would
    // not be its parent matrix.
    if (C->m_pParent != T) {
      g_Log.Printf("lua_Object::Unlink \"%s\" is not a child of \"%s\"\n", C->GetName().c_str(), T->GetName().c_str());
      return 0;
    }
    // An unlinked child goes below the scene root rather than being left without a parent, so
    // without a scene or root nothing is changed.
    Object* R = m_pScene ? m_pScene->m_pRoot : nullptr;
    if (!R) return 0;
    // The root's local matrix stands in for its world matrix, which holds as long as the root has
    // no transformed parent of its own.
    D3DXMatrixInverse(&inverse, nullptr, &R->m_LocalMatrix);
    C->m_LocalMatrix = C->m_LocalMatrix * T->m_WorldMatrix * inverse;
    MakeDynamicIfStatic(C);
    T->RemoveChild(C);
    R->AddChild(C);
  }
  return 0;
}

int lua_Object::Link(lua_State* L) { return LinkOrUnlink(L, true); }
int lua_Object::Unlink(lua_State* L) { return LinkOrUnlink(L, false); }

int lua_Object::Clone(lua_State* L) {
  if (!HasObject(L, "Clone")) return 0;
  std::string postfix;
  if (!PopString(L, -1, &postfix)) {
    g_Log.Printf("Object Error: bad parameters at function lua_Object::Clone\n");
    LogObjectName();
    return 0;
  }
  Object* pCopy = new Object(*m_pObject, m_pObject->GetName() + postfix);
  // On success the copy is left to the scene. If there is no scene, or it refuses the object,
  // nobody else holds the copy and it is freed here.
  if (!m_pScene || !m_pScene->AddObject(pCopy)) delete pCopy;
  return 0;
}

int lua_Object::GetName(lua_State* L) {
  if (!HasObject(L, "GetName")) return 0;
  lua_pushstring(L, m_pObject->GetName().c_str());
  return 1;
}

int lua_Object::IsAnimationStarted(lua_State* L) {
  if (!HasObject(L, "IsAnimationStarted")) return 0;
  std::string name;
  if (!PopString(L, -1, &name)) {
    g_Log.Printf("Object Error: bad parameter(1) at function lua_Object::IsAnimationStarted. expected string\n");
    LogObjectName();
    // A bad argument still yields false, so a script that tests the result always gets a boolean.
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, m_pAnimation->IsAnimationStarted(name));
  return 1;
}

int lua_Object::OutputDebugInfo(lua_State* L) {
  if (!HasObject(L, "OutputDebugInfo")) return 0;
  const int expected = lua_gettop(L) - 1;
  // The value goes straight into m_bDebug, which switches both the drawing in DrawDebugInfo and
  // the log line on destruction.
  if (!PopBoolean(L, &m_bDebug)) {
    g_Log.Printf("Object Error: bad parameters at function lua_Object::OutputDebugInfo\n");
    LogObjectName();
    return 0;
  }
  CheckStackSize(L, "lua_Object::OutputDebugInfo", expected);
  return 0;
}

int lua_Object::SetBoundingBoxSize(lua_State* L) {
  if (!HasObject(L, "SetBoundingBoxSize")) return 0;
  const int expected = lua_gettop(L) - 1;
  // This is the full edge length; DrawDebugInfo halves it to reach the corners on both sides of
  // the position.
  if (!PopNumber(L, &m_fBoundingBoxSize)) {
    g_Log.Printf("Object Error: bad parameters at function lua_Object::SetBoundingBoxSize\n");
    LogObjectName();
    return 0;
  }
  CheckStackSize(L, "lua_Object::SetBoundingBoxSize", expected);
  return 0;
}

int lua_Object::SetStartAnimationFromParent(lua_State* L) {
  if (!HasObject(L, "SetStartAnimationFromParent")) return 0;
  const int expected = lua_gettop(L) - 2;
  bool flag = false, recursive = false;
  // The second argument is on top and is read first, which is why the message about parameter 2
  // comes before the one about parameter 1.
  if (!PopBoolean(L, &recursive)) {
    g_Log.Printf("Error at function lua_Object::SetStartAnimationFromParent bad parameter 2 expected boolean.\n");
    LogObjectName();
    return 0;
  }
  if (!PopBoolean(L, &flag)) {
    g_Log.Printf("Error at function lua_Object::SetStartAnimationFromParent bad parameter 1 expected boolean.\n");
    LogObjectName();
    return 0;
  }
  m_pObject->SetStartAnimationFromParent(flag, recursive);
  CheckStackSize(L, "lua_Object::SetStartAnimationFromParent", expected);
  return 0;
}

int lua_Object::GetDistanceToUnit(lua_State* L) {
  if (!HasObject(L, "GetDistanceToUnit")) return 0;
  // One argument is popped and one number pushed, so the height at the end should equal the height
  // now.
  const int expected = lua_gettop(L);
  // The height is tested first because index -1 refers to nothing on an empty stack. A value that
  // is no userdata is logged and answered with 0, while userdata of another type raises a Lua
  // error at luaL_checkudata.
  if (lua_gettop(L) == 0 || !lua_isuserdata(L, -1)) {
    g_Log.Printf("Error at function lua_Object::GetDistanceToUnit bad parameter 1, expected unit.\n");
    LogObjectName();
    lua_pushnumber(L, 0);
    return 1;
  }
  auto* pInstance = static_cast<ScriptInstance*>(luaL_checkudata(L, -1, "Unit"));
  lua_pop(L, 1);
  // Stays 0 when the handle has no unit, the hook is not set or the hook returns false, so a
  // script cannot tell these cases from a distance of zero.
  float distance = 0;
  D3DXVECTOR3 unit;
  if (pInstance->object && g_pfnUnitPosition && g_pfnUnitPosition(pInstance->object, &unit)) {
    const D3DXVECTOR3 d = unit - *m_pObject->GetPosition();
    distance = D3DXVec3Length(&d);
  }
  lua_pushnumber(L, distance);
  CheckStackSize(L, "lua_Object::GetDistanceToUnit", expected);
  return 1;
}

int lua_Object::GetDistanceToCamera(lua_State* L) {
  if (!HasObject(L, "GetDistanceToCamera")) return 0;
  Camera* pCamera = m_pScene ? m_pScene->m_pActiveCamera : nullptr;
  if (!pCamera) {
    g_Log.Printf("Error at function lua_Object::GetDistanceToCamera the scene has no active camera.\n");
    LogObjectName();
    lua_pushnumber(L, 0);
    return 1;
  }
  const D3DXVECTOR3 d = *pCamera->GetPosition() - *m_pObject->GetPosition();
  lua_pushnumber(L, D3DXVec3Length(&d));
  return 1;
}

int lua_Object::SetAnimationSpeed(lua_State* L) {
  if (!HasObject(L, "SetAnimationSpeed")) return 0;
  float speed = 0;
  std::string name;
  if (!PopNumber(L, &speed)) {
    g_Log.Printf("Error: bad parameter(2) at function lua_Object::SetAnimationSpeeed. expected number\n");
    LogObjectName();
    return 0;
  }
  if (!PopString(L, -1, &name)) {
    g_Log.Printf("Error: bad parameter(1) at function lua_Object::SetAnimationSpeeed. expected string\n");
    LogObjectName();
    return 0;
  }
  m_pAnimation->SetAnimationSpeed(speed, name);
  return 0;
}

int lua_Object::PrintHierarchyToLog(lua_State* L) {
  if (!HasObject(L, "PrintHierarchyToLog")) return 0;
  g_Log.Printf("Hierarchy.\n");
  // A std::function is used because the lambda has to call itself. Depth sets the number of
  // leading dashes: none for the starting object, one for its children, two for theirs.
  std::function<void(Object*, int)> print = [&](Object* p, int depth) {
    g_Log.Printf("%s\"%s\"\n", std::string(size_t(depth), '-').c_str(), p->GetName().c_str());
    for (Object* c : p->m_Children) print(c, depth + 1);
  };
  print(m_pObject, 0);
  return 0;
}

// Copies the other object's local or world matrix into this object's local matrix. In the world
// case the two coincide only if this object's parent has an identity world matrix. Unlike
// SetPosition, it does not call Update itself.
int lua_Object::SetMatrixFrom(lua_State* L, bool world) {
  const char* name = world ? "lua_Object::SetMatrixFromObjectAbs" : "lua_Object::SetMatrixFromObject";
  const int expected = lua_gettop(L) - 1;
  auto* pInstance = static_cast<ScriptInstance*>(luaL_checkudata(L, -1, kClassName));
  auto* pOther = static_cast<lua_Object*>(pInstance->object);
  // The argument is popped before the attachment check, so the stack is the same whichever way
  // that check goes.
  lua_pop(L, 1);
  if (!HasObject(L, world ? "SetMatrixFromObjectAbs" : "SetMatrixFromObject")) return 0;
  if (!pOther || !pOther->m_pObject) {
    g_Log.Printf("%s lua_Object does not have attached Object\n", name);
    return 0;
  }
  m_pObject->m_LocalMatrix = world ? pOther->m_pObject->m_WorldMatrix : pOther->m_pObject->m_LocalMatrix;
  MakeDynamicIfStatic(m_pObject);
  CheckStackSize(L, name, expected);
  return 0;
}

int lua_Object::SetMatrixFromObject(lua_State* L) { return SetMatrixFrom(L, false); }
int lua_Object::SetMatrixFromObjectAbs(lua_State* L) { return SetMatrixFrom(L, true); }

// Shared by the rotations and SetScale: axis 0, 1 and 2 turn about x, y and z by a value in
// degrees, and axis 3 scales evenly by the value. The result is multiplied onto the current
// matrix, so calls add up: SetScale(2) twice gives a factor of 4.
int lua_Object::Rotate(lua_State* L, const char* method, int axis, bool parentAxis) {
  if (!HasObject(L, method)) return 0;
  const int expected = lua_gettop(L) - 1;
  float value = 0;
  if (!PopNumber(L, &value)) {
    g_Log.Printf("Object Error: bad parameter (1) at function lua_Object::%s expected number\n", method);
    LogObjectName();
    return 0;
  }
  D3DXMATRIX m;
  if (axis == 0) D3DXMatrixRotationX(&m, value * kDegreesToRadians);
  if (axis == 1) D3DXMatrixRotationY(&m, value * kDegreesToRadians);
  if (axis == 2) D3DXMatrixRotationZ(&m, value * kDegreesToRadians);
  if (axis == 3) D3DXMatrixScaling(&m, value, value, value);
  // With m on the left the change happens in the object's own space and its position stays. With m
  // on the right it happens in the parent's space, so the position swings too: an object at (1, 0,
  // 0) turned 90 degrees by RotateParentZ ends at (0, 1, 0).
  m_pObject->m_LocalMatrix = parentAxis ? m_pObject->m_LocalMatrix * m : m * m_pObject->m_LocalMatrix;
  MakeDynamicIfStatic(m_pObject);
  CheckStackSize(L, (std::string("lua_Object::") + method).c_str(), expected);
  return 0;
}

int lua_Object::RotateX(lua_State* L) { return Rotate(L, "RotateX", 0, false); }
int lua_Object::RotateY(lua_State* L) { return Rotate(L, "RotateY", 1, false); }
int lua_Object::RotateZ(lua_State* L) { return Rotate(L, "RotateZ", 2, false); }
int lua_Object::RotateParentZ(lua_State* L) { return Rotate(L, "RotateParentZ", 2, true); }
int lua_Object::SetScale(lua_State* L) { return Rotate(L, "SetScale", 3, false); }

// Reads two angles in radians from the world matrix, while the Rotate methods take degrees; the
// third is fixed at 0. For a pure 30 degree turn about z, _21 is -0.5 and _22 is 0.866, so atan2
// gives -0.5236, the sign is flipped and the result is {0, 0.5236, 0}.
std::vector<float> lua_Object::GetEulerAnglesVector() {
  if (!m_pObject) return {0, 0, 0};
  const D3DXMATRIX& M = m_pObject->m_WorldMatrix;
  // Rounding can push _13 slightly past 1 or -1, where asin would return NaN, hence the clamp.
  const float a = std::asin(std::max(-1.0f, std::min(1.0f, M._13)));
  float b = std::atan2(M._21, M._22);
  // The limit is pi / 2 as a float, the largest value asin returns, so b keeps its sign only where
  // _13 reaches 1.
  if (a < 1.5707964f) b = -b;
  return {a, b, 0};
}

int lua_Object::GetEulerAngles(lua_State* L) {
  if (!HasObject(L, "GetEulerAngles")) return 0;
  const int expected = lua_gettop(L) + 1;
  const std::vector<float> v = GetEulerAnglesVector();
  PushVector(L, v[0], v[1], v[2]);
  CheckStackSize(L, "lua_Object::GetEulerAngles", expected);
  return 1;
}

int lua_Object::GetParentName(lua_State* L) {
  if (!HasObject(L, "GetParentName")) return 0;
  // The name comes from the stored m_ParentName, not from following m_pParent.
  lua_pushstring(L, m_pObject->m_ParentName.c_str());
  return 1;
}

// With debug output on, writes the object's name at its place on the screen and draws a box around
// its position. The label needs a device for the projection; the box lines are added without one.
void lua_Object::DrawDebugInfo() {
  if (!m_bDebug || !m_pObject) return;
  const D3DXVECTOR3 p = *m_pObject->GetPosition();
  CDeviceStateCache* pCache = GetDeviceStateCache();
  if (pCache && pCache->GetDevice()) {
    D3DXVECTOR3 v, c;
    D3DXVec3TransformCoord(&v, &p, pCache->GetTransform(D3DTS_VIEW));
    D3DXVec3TransformCoord(&c, &v, pCache->GetTransform(D3DTS_PROJECTION));
    D3DVIEWPORT9 vp = {};
    pCache->GetDevice()->GetViewport(&vp);
    // After the perspective divide, a point behind the camera can also land between -1 and 1, so
    // the depth in view space is tested as well.
    if (c.x > -1 && c.x < 1 && c.y > -1 && c.y < 1 && v.z > 0) {
      const float x = float(vp.X) + (c.x + 1) * float(vp.Width) / 2;
      // Screen y grows downwards while projected y grows upwards, hence the subtraction. In an 800
      // by 600 viewport at the origin, c = (0.5, 0.5) maps to x = 600 and y = 600 - 450 = 150.
      const float y = float(vp.Y) + float(vp.Height) - (c.y + 1) * float(vp.Height) / 2;
      GetDebugInfo()->AddText(UINT(x), UINT(y), m_pObject->GetName().c_str(), D3DXCOLOR(255, 255, 255, 255));
    }
  }
  const float h = m_fBoundingBoxSize / 2;
  D3DXVECTOR3 corner[8];
  // Bits 1, 2 and 4 of the index choose the positive side in x, y and z; corner 5, for example, is
  // +x, -y, +z.
  for (int i = 0; i < 8; ++i)
    corner[i] = D3DXVECTOR3(p.x + ((i & 1) ? h : -h), p.y + ((i & 2) ? h : -h), p.z + ((i & 4) ? h : -h));
  for (int i = 0; i < 8; ++i) {
    for (int bit = 1; bit < 8; bit <<= 1) {
      // Corners joined by an edge differ in one bit. Drawing just from the corner where that bit
      // is clear gives each edge once: 4 corners for each of 3 bits, 12 lines.
      if (!(i & bit)) GetDebugInfo()->AddLine(corner[i], corner[i | bit], D3DXCOLOR(255, 255, 255, 255));
    }
  }
}

// lua_GeomObject

lua_GeomObject* lua_GeomObject::Create(lua_State*) { return new lua_GeomObject; }

// The kind selects the class name in HasObject and the log format in the base destructor.
lua_GeomObject::lua_GeomObject() { m_nKind = 2; }

// The base destructor runs after this one and logs under the same condition, so a mesh handle in
// debug mode leaves two lines.
lua_GeomObject::~lua_GeomObject() {
  if (m_bDebug && m_pObject) g_Log.Printf("\tLuaGeomObject \"%s\" deleted.\n", ObjectName());
}

// The cast is unchecked: a handle of this class must have been attached to a GeomObject.
GeomObject* lua_GeomObject::Geom() const { return static_cast<GeomObject*>(m_pObject); }

int lua_GeomObject::CloneGeom(lua_State* L) {
  if (!HasObject(L, "Clone")) return 0;
  std::string parentName, postfix;
  if (!PopString(L, -1, &parentName) || !PopString(L, -1, &postfix)) {
    g_Log.Printf("Object Error: bad parameters at function lua_GeomObject::Clone\n");
    LogObjectName();
    return 0;
  }
  if (!m_pScene) return 0;
  // The clone's name is the object's name plus the postfix; if the scene already has an object of
  // that name, nothing is cloned.
  if (m_pScene->FindObject(m_pObject->GetName() + postfix)) {
    g_Log.Printf("Error at function lua_GeomObject::Clone an object named \"%s\" exists.\n",
                 (m_pObject->GetName() + postfix).c_str());
    return 0;
  }
  Geom()->Clone(postfix, m_pScene, m_pScene->FindObject(parentName), true, true, true);
  return 0;
}

int lua_GeomObject::IsVisible(lua_State* L) {
  if (!HasObject(L, "IsVisible")) return 0;
  lua_pushboolean(L, m_pObject->IsVisible());
  return 1;
}

int lua_GeomObject::SetVisible(lua_State* L) {
  if (!HasObject(L, "SetVisible")) return 0;
  bool visible = false;
  if (!PopBoolean(L, &visible)) {
    g_Log.Printf("Object Error: bad parameters at function lua_GeomObject::SetVisible\n");
    LogObjectName();
    return 0;
  }
  Geom()->m_bVisible = visible;
  // The object's own flag is set directly, then passed on to children of type 0, the ones that may
  // be cast to GeomObject. A child of another type is skipped, and this loop does not look below
  // it.
  for (Object* c : m_pObject->m_Children) {
    if (c->GetType() == 0) static_cast<GeomObject*>(c)->SetVisible(visible, true);
  }
  return 0;
}

int lua_GeomObject::AddMeshAnimation(lua_State* L) {
  if (!HasObject(L, "AddMeshAnimation")) return 0;
  const int expected = lua_gettop(L) - 3;
  int end = 0, start = 0;
  std::string name;
  if (!PopInteger(L, &end) || !PopInteger(L, &start) || !PopString(L, -1, &name)) {
    g_Log.Printf("\tlua_GeomObject name: \"%s\"\n", ObjectName());
    return 0;
  }
  m_pAnimation->AddMeshAnimation(name, Geom(), start, end);
  CheckStackSize(L, "lua_GeomObject::AddMeshAnimation", expected);
  return 0;
}

int lua_GeomObject::AddSkeletalAnimation(lua_State* L) {
  if (!HasObject(L, "AddSkeletalAnimation")) return 0;
  const int expected = lua_gettop(L) - 4;
  int end = 0, start = 0;
  std::string bone, name;
  // Scripts pass name, bone, start, end; they come off the stack in reverse.
  if (!PopInteger(L, &end) || !PopInteger(L, &start) || !PopString(L, -1, &bone) || !PopString(L, -1, &name)) {
    g_Log.Printf("\tlua_GeomObject name: \"%s\"\n", ObjectName());
    return 0;
  }
  m_pAnimation->AddSkeletalAnimation(name, start, end, m_pScene, bone, m_pObject->GetName());
  CheckStackSize(L, "lua_GeomObject::AddSkeletalAnimation", expected);
  return 0;
}

int lua_GeomObject::SetMaterial(lua_State* L) {
  if (!HasObject(L, "SetMaterial")) return 0;
  const int expected = lua_gettop(L) - 2;
  float number = 0;
  std::string name;
  const char* failure = nullptr;
  // The else keeps the name from being popped after the number has failed, so one message at most
  // is chosen.
  if (!PopNumber(L, &number))
    failure = "lua_GeomObject Error: bad parameter 2 at function lua_GeomObject::SetMaterial expected number.\n";
  else if (!PopString(L, -1, &name))
    failure = "lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::SetMaterial expected string.\n";
  if (failure) {
    g_Log.Printf("%s", failure);
    g_Log.Printf("\tlua_GeomObject name: \"%s\"\n", ObjectName());
    return 0;
  }
  Material* pMaterial = m_pScene ? m_pScene->FindMaterial(name) : nullptr;
  const int meshes = int(Geom()->GetNumMeshes());
  // The range is checked on the number: a huge one has no int.
  const bool inRange = number > -1.0f && number < float(meshes);
  // The conversion cuts off the fraction: with 3 meshes, 2.9 selects mesh 2, while 3 is out of
  // range.
  const int index = inRange ? int(number) : -1;
  // The material is checked first, so if both arguments are wrong just the material is reported.
  // Both error branches then fall through to the line that logs the object's name.
  if (!pMaterial) {
    g_Log.Printf("Error at function lua_GeomObject::SetMaterial, no material with name %s.\n", name.c_str());
  } else if (!inRange) {
    g_Log.Printf("Error at function lua_GeomObject::SetMaterial, mesh number must be in range [%d, %d].\n", 0,
                 meshes - 1);
  } else {
    Geom()->GetMesh(unsigned(index))->SetMaterial(pMaterial);
    CheckStackSize(L, "lua_GeomObject::SetMaterial", expected);
    return 0;
  }
  g_Log.Printf("\tlua_GeomObject name: \"%s\"\n", ObjectName());
  return 0;
}

int lua_GeomObject::GetMaterialName(lua_State* L) {
  if (!HasObject(L, "GetMaterialName")) return 0;
  const int expected = lua_gettop(L);
  float number = 0;
  if (!PopNumber(L, &number)) {
    g_Log.Printf("lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::GetMaterialName expected number.\n");
    g_Log.Printf("\tlua_GeomObject name: \"%s\"\n", ObjectName());
    return 0;
  }
  const int meshes = int(Geom()->GetNumMeshes());
  Mesh* pMesh = number > -1.0f && number < float(meshes) ? Geom()->GetMesh(unsigned(number)) : nullptr;
  if (!pMesh) {
    g_Log.Printf("Error at function lua_GeomObject::GetMaterialName, mesh number must be in range [%d, %d].\n", 0,
                 meshes - 1);
    g_Log.Printf("\tlua_GeomObject name: \"%s\"\n", ObjectName());
    // An empty string keeps the one result the script expects and the stack height checked below.
    // A mesh without a material gives the same answer, so the log is what tells the two apart.
    lua_pushstring(L, "");
  } else {
    Material* pMaterial = pMesh->GetMaterial();
    lua_pushstring(L, pMaterial ? pMaterial->GetName().c_str() : "");
  }
  CheckStackSize(L, "lua_GeomObject::GetMaterialName", expected);
  return 1;
}
