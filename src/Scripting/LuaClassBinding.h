// The program's own script classes in a Lua state: a global method table per class, instances
// as full userdata owning their engine object, a private field table per instance; and the
// argument readers and checks that every script-facing method uses.
#pragma once

#include <lua.hpp>

#include <cstdio>
#include <exception>
#include <string>

#include "Utils/CLogFile.h"

struct ScriptInstance {
  void* object;    // owned; null once collected or deleted by its owner
  int fieldTable;  // registry reference
};

template <class T>
struct LuaMethodEntry {
  const char* name;  // null ends a list
  int (T::*member)(lua_State*);
};

// Removes the string (or number) at the index into *pOut; false leaves the stack as it is.
bool PopString(lua_State* L, int index, std::string* pOut);
// Removes the number at the top into *pOut; false leaves the stack as it is.
bool PopNumber(lua_State* L, float* pOut);
// The number truncated towards zero into *pOut when it is finite and within int; false when
// converting it would be undefined.
bool NumberToInt(double value, int* pOut);
// Removes the number at the top into *pOut as NumberToInt converts it; false (the stack as it
// is) when it is no number or does not fit.
bool PopInteger(lua_State* L, int* pOut);
// Removes the boolean at the top into *pOut; false leaves the stack as it is.
bool PopBoolean(lua_State* L, bool* pOut);
// Logs the two stack-size lines when the height is not the expected one.
void CheckStackSize(lua_State* L, const char* function, int expected);
// The text of an error value: strings as they are, anything else described by its type.
std::string LuaErrorText(lua_State* L, int index);

// The state's main thread (methods may run on a coroutine's thread, which can be collected
// before the objects it made): objects that keep a state keep this one.
void SetMainState(lua_State* L);
lua_State* MainState(lua_State* L);

// Names the engine and the libraries own in a state: scripts' names never replace them.
void ReserveGlobalNames(lua_State* L);  // snapshots the current globals
void ReserveGlobalName(lua_State* L, const char* name);
bool IsReservedGlobal(lua_State* L, const std::string& name);
// Global name := the value at the top (popped). A reserved name logs a line naming the caller
// and leaves the global alone; false then.
bool SetScriptGlobal(lua_State* L, const std::string& name, const char* caller);

// coroutine.create and coroutine.resume as the state had them at start: scripts that replace
// the global "coroutine" do not change how the engine runs its hooks.
void KeepCoroutineFunctions(lua_State* L);
void PushCoroutineCreate(lua_State* L);
void PushCoroutineResume(lua_State* L);

// Logs a failure once until it differs or the next success (a failing hook runs every frame).
class LuaFailureOnce {
 public:
  bool ShouldLog(const std::string& text) {
    if (m_bFailed && text == m_Last) return false;
    m_bFailed = true;
    m_Last = text;
    return true;
  }
  void Succeeded() { m_bFailed = false; }

 private:
  bool m_bFailed = false;
  std::string m_Last;
};

namespace LuaBindingDetail {
int Index(lua_State* L);
int NewIndex(lua_State* L);
void PushMethodTable(lua_State* L, int instanceIndex);
}  // namespace LuaBindingDetail

// T provides kClassName, kMethods (ended by a null name) and static T* Create(lua_State*).
template <class T>
class LuaClassBinding {
 public:
  static void Register(lua_State* L) {
    lua_newtable(L);  // the method table
    const int methods = lua_gettop(L);
    luaL_newmetatable(L, T::kClassName);
    const int meta = lua_gettop(L);
    lua_pushvalue(L, methods);
    lua_setglobal(L, T::kClassName);
    lua_pushvalue(L, methods);
    lua_setfield(L, meta, "__metatable");
    lua_pushcfunction(L, LuaBindingDetail::Index);
    lua_setfield(L, meta, "__index");
    lua_pushcfunction(L, LuaBindingDetail::NewIndex);
    lua_setfield(L, meta, "__newindex");
    lua_pushcfunction(L, ToString);
    lua_setfield(L, meta, "__tostring");
    lua_pushcfunction(L, Collect);
    lua_setfield(L, meta, "__gc");
    // The engine looks methods up between calls, where a script's metamethod would run
    // unprotected: the class table's own metatable is locked too.
    lua_newtable(L);
    lua_pushcfunction(L, New);
    lua_setfield(L, -2, "__call");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_pushcfunction(L, New);
    lua_setfield(L, methods, "new");
    lua_setmetatable(L, methods);
    for (const LuaMethodEntry<T>* e = T::kMethods; e->name; ++e) {
      lua_pushlightuserdata(L, const_cast<LuaMethodEntry<T>*>(e));
      lua_pushcclosure(L, Dispatch, 1);
      lua_setfield(L, methods, e->name);
    }
    lua_pop(L, 2);
    ReserveGlobalName(L, T::kClassName);
  }

  // A new instance at the top of the stack; its object, or null when the class has none.
  static T* PushNew(lua_State* L) {
    lua_pushcfunction(L, New);
    lua_call(L, 0, 1);
    return static_cast<T*>(static_cast<ScriptInstance*>(lua_touserdata(L, -1))->object);
  }
  // The instance at the index when it is one of this class, else null (no error).
  static ScriptInstance* TestInstance(lua_State* L, int index) {
    void* p = lua_touserdata(L, index);
    if (!p || !lua_getmetatable(L, index)) return nullptr;
    luaL_getmetatable(L, T::kClassName);
    const bool same = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    return same ? static_cast<ScriptInstance*>(p) : nullptr;
  }

  static int New(lua_State* L) {
    if (lua_gettop(L) > 0) lua_remove(L, 1);
    T* pObject = T::Create(L);
    auto* pInstance = static_cast<ScriptInstance*>(lua_newuserdata(L, sizeof(ScriptInstance)));
    pInstance->object = pObject;
    pInstance->fieldTable = LUA_NOREF;
    luaL_getmetatable(L, T::kClassName);
    lua_setmetatable(L, -2);
    lua_newtable(L);
    pInstance->fieldTable = luaL_ref(L, LUA_REGISTRYINDEX);
    return 1;
  }

 private:
  static int Dispatch(lua_State* L) {
    auto* pInstance = static_cast<ScriptInstance*>(luaL_checkudata(L, 1, T::kClassName));
    auto* pEntry = static_cast<const LuaMethodEntry<T>*>(lua_touserdata(L, lua_upvalueindex(1)));
    if (!pInstance->object)
      return luaL_error(L, "%s::%s called on a deleted %s", T::kClassName, pEntry->name, T::kClassName);
    lua_remove(L, 1);
    char what[256];
    try {
      return (static_cast<T*>(pInstance->object)->*(pEntry->member))(L);
    } catch (const std::exception& e) {
      std::snprintf(what, sizeof(what), "%s", e.what());
    }
    return luaL_error(L, "%s::%s: %s", T::kClassName, pEntry->name, what);
  }
  static int ToString(lua_State* L) {
    auto* pInstance = static_cast<ScriptInstance*>(luaL_checkudata(L, 1, T::kClassName));
    char address[32];
    std::snprintf(address, sizeof(address), "%p", pInstance->object);
    lua_pushfstring(L, "%s (%s)", T::kClassName, address);
    return 1;
  }
  static int Collect(lua_State* L) {
    auto* pInstance = static_cast<ScriptInstance*>(lua_touserdata(L, 1));
    if (!pInstance) return 0;
    luaL_unref(L, LUA_REGISTRYINDEX, pInstance->fieldTable);
    pInstance->fieldTable = LUA_NOREF;
    T* pObject = static_cast<T*>(pInstance->object);
    pInstance->object = nullptr;
    delete pObject;
    return 0;
  }
};
