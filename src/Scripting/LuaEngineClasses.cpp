/*
 * Gives scripts references to scene and tuning objects without handing over ownership.
 * RegisterEngineClasses turns each row of kClasses into a metatable, with the set of kinds it may
 * stand for, and a global method table; PushEngineObject wraps a pointer in a userdata with that
 * metatable. The methods get their pointer back through Self and CheckEngineObject, then read the
 * other arguments with the Arg functions, which raise a Lua error on a wrong type. Registration
 * must come before the first push, or the reference has no metatable and is refused. Tuning links
 * go the other way, calling Lua functions under a liveness flag kept in the registry.
 */
#include "Scripting/LuaEngineClasses.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "Effects/CLuaLimits.h"
#include "Scene/GeomObject.h"
#include "Scene/Material.h"
#include "Scene/Scene.h"
#include "Scripting/LuaClassBinding.h"
#include "Utils/CLogFile.h"
#include "Utils/TuningControl.h"

namespace {

// A bare pointer: the metatables built here have no __gc, so collecting a reference leaves the
// engine object alone.
struct EngineRef {
  void* object;
};

const char kAliveKey[] = "hm.alive";

// The prefix keeps these registry keys apart from those of LuaClassBinding, which uses the bare
// class name.
std::string MetaName(const char* className) { return std::string("hm.engine.") + className; }

std::string Address(const void* p) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
  return text;
}

// i is a stack index, and the message shows i - 1 because the object itself sits at 1: a bad value
// at index 2 is reported as argument 1. luaL_error does not return, so the read runs only for a
// real number; the string "5" is refused.
double ArgNumber(lua_State* L, int i, const char* method) {
  if (lua_type(L, i) != LUA_TNUMBER)
    luaL_error(L, "%s: argument %d: number expected, got %s", method, i - 1, luaL_typename(L, i));
  return lua_tonumber(L, i);
}

bool ArgBool(lua_State* L, int i, const char* method) {
  if (lua_type(L, i) != LUA_TBOOLEAN)
    luaL_error(L, "%s: argument %d: boolean expected, got %s", method, i - 1, luaL_typename(L, i));
  return lua_toboolean(L, i) != 0;
}

// Stricter than PopString: a number is an error here, not converted. The length is taken from Lua,
// so text with embedded zeros is copied whole.
std::string ArgString(lua_State* L, int i, const char* method) {
  if (lua_type(L, i) != LUA_TSTRING)
    luaL_error(L, "%s: argument %d: string expected, got %s", method, i - 1, luaL_typename(L, i));
  size_t n = 0;
  const char* p = lua_tolstring(L, i, &n);
  return std::string(p, n);
}

template <class T>
T* Self(lua_State* L, const char* className, const char* method) {
  // A cast from void* applies no pointer adjustment, so the pointer must have been pushed as
  // exactly this T.
  return static_cast<T*>(CheckEngineObject(L, 1, className, method));
}
// Objects and GeomObjects are held as Object pointers.
template <>
GeomObject* Self<GeomObject>(lua_State* L, const char* className, const char* method) {
  // Goes back to Object* first, the type the pointer was stored as, so that the second cast can
  // apply any offset between the two classes. Because of this storage a GeomObject reference also
  // works in the Object methods, through the general Self.
  return static_cast<GeomObject*>(static_cast<Object*>(CheckEngineObject(L, 1, className, method)));
}

// Material
int MaterialToString(lua_State* L) {
  auto* p = Self<Material>(L, "Material", "Material::__tostring");
  lua_pushstring(L, ("Object(" + p->GetName() + ", " + Address(p) + ")").c_str());
  return 1;
}
int MaterialSetEffectNameTemplate(lua_State* L) {
  auto* p = Self<Material>(L, "Material", "Material::SetEffectNameTemplate");
  const std::string text = ArgString(L, 2, "Material::SetEffectNameTemplate");
  p->SetEffectNameTemplate(text.c_str());
  return 0;
}

// Mesh
int MeshToString(lua_State* L) {
  auto* p = Self<Mesh>(L, "Mesh", "Mesh::__tostring");
  lua_pushstring(L, ("Mesh(" + Address(p) + ")").c_str());
  return 1;
}
int MeshGetMaterial(lua_State* L) {
  auto* p = Self<Mesh>(L, "Mesh", "Mesh::GetMaterial");
  PushEngineObject(L, p->GetMaterial(), "Material");
  return 1;
}
int MeshSetEnableHardwareSkinning(lua_State* L) {
  auto* p = Self<Mesh>(L, "Mesh", "Mesh::SetEnableHardwareSkinning");
  p->SetEnableHardwareSkinning(ArgBool(L, 2, "Mesh::SetEnableHardwareSkinning"));
  return 0;
}

// Object
int ObjectToString(lua_State* L) {
  auto* p = Self<Object>(L, "Object", "Object::__tostring");
  lua_pushstring(L, ("Object(" + p->GetName() + ", " + Address(p) + ")").c_str());
  return 1;
}
int ObjectGetName(lua_State* L) {
  auto* p = Self<Object>(L, "Object", "Object::GetName");
  lua_pushstring(L, p->GetName().c_str());
  return 1;
}
// Clamps to the unsigned range before converting, as an out-of-range cast is undefined: -5 and NaN
// give 0, 12.7 gives 12 and 5000000000 gives 4294967295.
unsigned Milliseconds(double v) { return v > 0 ? (v < 4294967295.0 ? unsigned(v) : 4294967295u) : 0u; }
int ObjectStartMatrixAnimation(lua_State* L) {
  static const char kName[] = "Object::StartMatrixAnimation";
  auto* p = Self<Object>(L, "Object", kName);
  int cycles = 0;
  // Stack index 6 is the script's argument 5. It is converted ahead of the call so that a value
  // with no int becomes a script error.
  if (!NumberToInt(ArgNumber(L, 6, kName), &cycles)) luaL_error(L, "%s: argument 5: the cycle count has no int", kName);
  p->StartMatrixAnimation(Milliseconds(ArgNumber(L, 2, kName)), Milliseconds(ArgNumber(L, 3, kName)),
                          float(ArgNumber(L, 4, kName)), float(ArgNumber(L, 5, kName)), cycles,
                          ArgBool(L, 7, kName), ArgBool(L, 8, kName));
  return 0;
}

// GeomObject
int GeomObjectToString(lua_State* L) {
  auto* p = Self<GeomObject>(L, "GeomObject", "GeomObject::__tostring");
  lua_pushstring(L, ("GeomObject(" + p->Object::GetName() + ", " + Address(static_cast<Object*>(p)) + ")").c_str());
  return 1;
}
int GeomObjectGetNumMeshes(lua_State* L) {
  lua_pushnumber(L, Self<GeomObject>(L, "GeomObject", "GeomObject::GetNumMeshes")->GetNumMeshes());
  return 1;
}
int GeomObjectGetMesh(lua_State* L) {
  auto* p = Self<GeomObject>(L, "GeomObject", "GeomObject::GetMesh");
  // Kept as a double until the range is checked, then truncated; indices start at 0. With 3
  // meshes, 2.9 picks mesh 2, while 3, -1 and NaN give nil.
  const double index = ArgNumber(L, 2, "GeomObject::GetMesh");
  // Outside the meshes there is no mesh: nil, as for any null pointer.
  PushEngineObject(L, index >= 0 && index < double(p->GetNumMeshes()) ? p->GetMesh(unsigned(index)) : nullptr,
                   "Mesh");
  return 1;
}
int GeomObjectSetEnableHardwareSkinning(lua_State* L) {
  auto* p = Self<GeomObject>(L, "GeomObject", "GeomObject::SetEnableHardwareSkinning");
  p->SetEnableHardwareSkinning(ArgBool(L, 2, "GeomObject::SetEnableHardwareSkinning"));
  return 0;
}
int GeomObjectSetVisible(lua_State* L) {
  auto* p = Self<GeomObject>(L, "GeomObject", "GeomObject::SetVisible");
  p->SetVisible(ArgBool(L, 2, "GeomObject::SetVisible"), ArgBool(L, 3, "GeomObject::SetVisible"));
  return 0;
}
int GeomObjectEnableAmbient(lua_State* L) {
  auto* p = Self<GeomObject>(L, "GeomObject", "GeomObject::EnableAmbient");
  p->EnableAmbient(ArgBool(L, 2, "GeomObject::EnableAmbient"), ArgBool(L, 3, "GeomObject::EnableAmbient"));
  return 0;
}

// Scene
int SceneToString(lua_State* L) {
  auto* p = Self<Scene>(L, "Scene", "Scene::__tostring");
  lua_pushstring(L, ("Scene(" + Address(p) + ")").c_str());
  return 1;
}
int SceneGetGeomObject(lua_State* L) {
  auto* p = Self<Scene>(L, "Scene", "Scene::GetGeomObject");
  GeomObject* g = p->GetGeomObject(ArgString(L, 2, "Scene::GetGeomObject"));
  // Converted to Object* before it becomes void*, because the GeomObject form of Self expects that
  // type. Any other push under the "GeomObject" name needs the same cast.
  PushEngineObject(L, g ? static_cast<Object*>(g) : nullptr, "GeomObject");
  return 1;
}

// TuningControl: links call back into Lua only while the state lives.
struct LuaLink {
  lua_State* L;
  int ref;
  std::shared_ptr<bool> alive;
  // Shared so that copies of a link count as one for logging: a repeated failure is not logged
  // again by another copy.
  std::shared_ptr<LuaFailureOnce> failure;
  void operator()(float value) const {
    // Must come before any use of L, which is no longer valid once the state has been closed. The
    // flag outlives the state because each link holds a share of it.
    if (!*alive) return;
    const int height = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    lua_pushnumber(L, value);
    if (CLuaLimits::PCall(L, 1, 0) != 0) {
      const std::string text = LuaErrorText(L, -1);
      if (failure->ShouldLog(text)) g_Log.Printf("LUA: %s\n", text.c_str());
    } else {
      failure->Succeeded();
    }
    // Restores the height found on entry, which also drops the error value after a failed call.
    lua_settop(L, height);
  }
};

// Runs when the state collects the flag's userdata, at the latest when it closes. It clears the
// flag for the links that share it, then frees only the state's own share; the null makes a second
// run harmless.
int AliveCollect(lua_State* L) {
  auto** pp = static_cast<std::shared_ptr<bool>**>(lua_touserdata(L, 1));
  if (pp && *pp) {
    ***pp = false;
    delete *pp;
    *pp = nullptr;
  }
  return 0;
}

// Returns the state's one flag, creating it on first use. The userdata holds a pointer to a heap
// shared_ptr because Lua frees its memory without running C++ destructors; AliveCollect does the
// delete. The registry entry keeps the userdata from being collected while the state is open.
std::shared_ptr<bool> StateAlive(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kAliveKey);
  auto** pp = static_cast<std::shared_ptr<bool>**>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  if (pp && *pp) return **pp;
  pp = static_cast<std::shared_ptr<bool>**>(lua_newuserdata(L, sizeof(std::shared_ptr<bool>*)));
  *pp = new std::shared_ptr<bool>(std::make_shared<bool>(true));
  lua_newtable(L);
  lua_pushcfunction(L, AliveCollect);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  lua_setfield(L, LUA_REGISTRYINDEX, kAliveKey);
  return **pp;
}

int TuningAddParameterLink(lua_State* L) {
  static const char kName[] = "TuningControl::AddParameterLink";
  auto* p = Self<TuningControl>(L, "TuningControl", kName);
  const std::string name = ArgString(L, 2, kName);
  if (lua_type(L, 3) != LUA_TFUNCTION)
    return luaL_error(L, "%s: argument 2: function expected, got %s", kName, luaL_typename(L, 3));
  lua_pushvalue(L, 3);
  // Braces evaluate left to right, so luaL_ref pops the function copy before StateAlive touches
  // the stack. The registry is shared by all threads of a state, so a reference made on a
  // coroutine's thread also works on the main one.
  LuaLink link{MainState(L), luaL_ref(L, LUA_REGISTRYINDEX), StateAlive(L), std::make_shared<LuaFailureOnce>()};
  p->AddParameterLink(name, link);
  return 0;
}
int TuningGet(lua_State* L) {
  static const char kName[] = "TuningControl::Get";
  auto* p = Self<TuningControl>(L, "TuningControl", kName);
  const std::string name = ArgString(L, 2, kName);
  // The value is read through the pointer at once, so the script gets a plain number that does not
  // follow later changes.
  lua_pushnumber(L, *p->Get(name, float(ArgNumber(L, 3, kName))));
  return 1;
}

// A null base means no inheritance, and a null toString leaves Lua's default text. The methods
// list ends at a null name.
struct ClassDef {
  const char* name;
  const char* base;
  lua_CFunction toString;
  const luaL_Reg* methods;
};

const luaL_Reg kMaterialMethods[] = {{"SetEffectNameTemplate", MaterialSetEffectNameTemplate}, {nullptr, nullptr}};
const luaL_Reg kMeshMethods[] = {{"GetMaterial", MeshGetMaterial},
                                 {"SetEnableHardwareSkinning", MeshSetEnableHardwareSkinning},
                                 {nullptr, nullptr}};
const luaL_Reg kObjectMethods[] = {{"GetName", ObjectGetName},
                                   {"StartMatrixAnimation", ObjectStartMatrixAnimation},
                                   {nullptr, nullptr}};
const luaL_Reg kGeomObjectMethods[] = {{"GetNumMeshes", GeomObjectGetNumMeshes},
                                       {"GetMesh", GeomObjectGetMesh},
                                       {"SetEnableHardwareSkinning", GeomObjectSetEnableHardwareSkinning},
                                       {"SetVisible", GeomObjectSetVisible},
                                       {"EnableAmbient", GeomObjectEnableAmbient},
                                       {nullptr, nullptr}};
const luaL_Reg kSceneMethods[] = {{"GetGeomObject", SceneGetGeomObject}, {nullptr, nullptr}};
const luaL_Reg kTuningMethods[] = {{"AddParameterLink", TuningAddParameterLink}, {"Get", TuningGet}, {nullptr, nullptr}};

// A base has to stand above the classes that name it, as Object does above GeomObject:
// registration reads the base's finished metatable.
const ClassDef kClasses[] = {
    {"Material", nullptr, MaterialToString, kMaterialMethods},
    {"Mesh", nullptr, MeshToString, kMeshMethods},
    {"Object", nullptr, ObjectToString, kObjectMethods},
    {"GeomObject", "Object", GeomObjectToString, kGeomObjectMethods},
    {"Scene", nullptr, SceneToString, kSceneMethods},
    {"TuningControl", nullptr, nullptr, kTuningMethods},
};

}  // namespace

void RegisterEngineClasses(lua_State* L) {
  StateAlive(L);
  for (const ClassDef& c : kClasses) {
    luaL_newmetatable(L, MetaName(c.name).c_str());
    const int meta = lua_gettop(L);
    // The kinds a reference of this class may stand for: itself and its bases.
    lua_newtable(L);
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, c.name);
    // Only the direct base is added. If a base had a base of its own, that name would not be in
    // the kinds, although its methods would still be found through the __index chain.
    if (c.base) {
      lua_pushboolean(L, 1);
      lua_setfield(L, -2, c.base);
    }
    lua_setfield(L, meta, "hm.kinds");
    lua_newtable(L);  // methods
    for (const luaL_Reg* r = c.methods; r->name; ++r) {
      lua_pushcfunction(L, r->func);
      lua_setfield(L, -2, r->name);
    }
    if (c.base) {
      // Gives the method table a metatable whose __index is the base's method table. GetName on a
      // GeomObject is missing from its own methods and so is found in Object's.
      lua_newtable(L);
      luaL_getmetatable(L, MetaName(c.base).c_str());
      lua_getfield(L, -1, "__index");
      lua_remove(L, -2);
      lua_setfield(L, -2, "__index");
      lua_setmetatable(L, -2);
    }
    // The same table serves as __index and as the global, so a function that a script adds to the
    // global class table can be called on the references too.
    lua_pushvalue(L, -1);
    lua_setfield(L, meta, "__index");
    lua_setglobal(L, c.name);
    if (c.toString) {
      lua_pushcfunction(L, c.toString);
      lua_setfield(L, meta, "__tostring");
    }
    // Makes a script's getmetatable return false instead of the real table, which keeps the kinds
    // set out of its reach. lua_getmetatable in C ignores this field, so CheckEngineObject still
    // sees it.
    lua_pushboolean(L, 0);
    lua_setfield(L, meta, "__metatable");
    lua_pop(L, 1);
    ReserveGlobalName(L, c.name);
  }
}

void PushEngineObject(lua_State* L, void* pObject, const char* className) {
  if (!pObject) {
    lua_pushnil(L);
    return;
  }
  // Each push makes a new userdata and no __eq is set, so two references to the same object
  // compare unequal in a script.
  auto* ref = static_cast<EngineRef*>(lua_newuserdata(L, sizeof(EngineRef)));
  ref->object = pObject;
  // An unregistered name gives nil here; the userdata then stays without a metatable and
  // CheckEngineObject refuses it.
  luaL_getmetatable(L, MetaName(className).c_str());
  lua_setmetatable(L, -2);
}

void* CheckEngineObject(lua_State* L, int index, const char* className, const char* method) {
  auto* ref = static_cast<EngineRef*>(lua_touserdata(L, index));
  bool ok = false;
  // The kinds set is what identifies a reference. Userdata of other origin, such as a
  // ScriptInstance, has no "hm.kinds" in its metatable and leaves ok false. A GeomObject passes
  // for both "GeomObject" and "Object", a plain Object only for "Object".
  if (ref && lua_getmetatable(L, index)) {
    lua_getfield(L, -1, "hm.kinds");
    if (lua_istable(L, -1)) {
      lua_getfield(L, -1, className);
      ok = lua_toboolean(L, -1) != 0;
      lua_pop(L, 1);
    }
    lua_pop(L, 2);
  }
  // Raised only after the stack is back at its entry height, so a negative index still names the
  // same value. As luaL_error does not return, ref is not null below.
  if (!ok) luaL_error(L, "%s: %s expected, got %s", method, className, luaL_typename(L, index));
  return ref->object;
}
