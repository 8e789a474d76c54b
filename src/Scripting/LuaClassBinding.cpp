/*
 * Keeps the per-state data that script classes and hooks share, all of it in the Lua registry: the
 * main thread, the set of reserved global names and the first coroutine functions. SetMainState
 * and KeepCoroutineFunctions have to run before their entries are wanted, while the reserved set
 * is made on first use. The Pop readers take arguments off the stack one by one and leave a
 * refused value in place. Index and NewIndex serve the instances of LuaClassBinding, with the
 * class's methods looked up before the instance's own fields.
 */
#include "Scripting/LuaClassBinding.h"

namespace {

const char kReservedKey[] = "hm.reserved";
const char kCreateKey[] = "hm.coroutine.create";
const char kResumeKey[] = "hm.coroutine.resume";

// Leaves the table on the stack for the caller to pop. A new table is duplicated first because
// lua_setfield consumes the copy it stores.
void PushReservedTable(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kReservedKey);
  if (lua_istable(L, -1)) return;
  lua_pop(L, 1);
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, kReservedKey);
}

}  // namespace

void SetMainState(lua_State* L) {
  lua_pushlightuserdata(L, L);
  lua_setfield(L, LUA_REGISTRYINDEX, "hm.mainstate");
}

lua_State* MainState(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, "hm.mainstate");
  auto* pMain = static_cast<lua_State*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return pMain ? pMain : L;
}

bool PopString(lua_State* L, int index, std::string* pOut) {
  // lua_isstring accepts numbers as well, so a script's 12 is read as the text "12".
  if (lua_gettop(L) == 0 || !lua_isstring(L, index)) return false;
  size_t length = 0;
  const char* p = lua_tolstring(L, index, &length);
  // Copied before lua_remove, since Lua guarantees the pointer only while the value is on the
  // stack.
  pOut->assign(p, length);
  lua_remove(L, index);
  return true;
}

bool PopNumber(lua_State* L, float* pOut) {
  if (lua_gettop(L) == 0 || lua_type(L, -1) != LUA_TNUMBER) return false;
  *pOut = static_cast<float>(lua_tonumber(L, -1));
  lua_pop(L, 1);
  return true;
}

bool NumberToInt(double value, int* pOut) {
  // The bounds lie one past int on both sides because the cast drops the fraction: 2147483647.9
  // gives 2147483647, but 2147483648.0 is refused.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return false;  // NaN fails too
  *pOut = static_cast<int>(value);
  return true;
}

bool PopInteger(lua_State* L, int* pOut) {
  if (lua_gettop(L) == 0 || lua_type(L, -1) != LUA_TNUMBER || !NumberToInt(lua_tonumber(L, -1), pOut)) return false;
  lua_pop(L, 1);
  return true;
}

bool PopBoolean(lua_State* L, bool* pOut) {
  if (lua_gettop(L) == 0 || lua_type(L, -1) != LUA_TBOOLEAN) return false;
  *pOut = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return true;
}

void CheckStackSize(lua_State* L, const char* function, int expected) {
  const int height = lua_gettop(L);
  if (height == expected) return;
  g_Log.Printf("Error: Stack size error at function \"%s\".\n", function);
  g_Log.Printf("       Correct stack size: %d, current size: %d.\n", expected, height);
}

std::string LuaErrorText(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TSTRING) {
    size_t length = 0;
    const char* p = lua_tolstring(L, index, &length);
    return std::string(p, length);
  }
  return std::string("(error value of type ") + luaL_typename(L, index) + ")";
}

void ReserveGlobalNames(lua_State* L) {
  PushReservedTable(L);
  lua_pushnil(L);
  while (lua_next(L, LUA_GLOBALSINDEX)) {
    lua_pop(L, 1);
    if (lua_type(L, -1) == LUA_TSTRING) {
      // lua_rawset consumes a key and lua_next needs the current one to go on, so a copy is
      // stored. Index -4 is then the reserved table, below the key, its copy and the boolean.
      lua_pushvalue(L, -1);
      lua_pushboolean(L, 1);
      lua_rawset(L, -4);
    }
  }
  lua_pop(L, 1);
}

void ReserveGlobalName(lua_State* L, const char* name) {
  PushReservedTable(L);
  lua_pushboolean(L, 1);
  lua_setfield(L, -2, name);
  lua_pop(L, 1);
}

bool IsReservedGlobal(lua_State* L, const std::string& name) {
  PushReservedTable(L);
  lua_pushlstring(L, name.data(), name.size());
  lua_rawget(L, -2);
  const bool reserved = lua_toboolean(L, -1) != 0;
  lua_pop(L, 2);
  return reserved;
}

bool SetScriptGlobal(lua_State* L, const std::string& name, const char* caller) {
  if (IsReservedGlobal(L, name)) {
    g_Log.Printf("Error at function %s the name \"%s\" is reserved, the global is not set.\n", caller, name.c_str());
    lua_pop(L, 1);
    return false;
  }
  lua_pushlstring(L, name.data(), name.size());
  // lua_settable wants the key below the value, and the value was already on the stack.
  lua_insert(L, -2);
  lua_settable(L, LUA_GLOBALSINDEX);
  return true;
}

void KeepCoroutineFunctions(lua_State* L) {
  lua_getglobal(L, "coroutine");
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "create");
    lua_setfield(L, LUA_REGISTRYINDEX, kCreateKey);
    lua_getfield(L, -1, "resume");
    lua_setfield(L, LUA_REGISTRYINDEX, kResumeKey);
  }
  lua_pop(L, 1);
}

void PushCoroutineCreate(lua_State* L) { lua_getfield(L, LUA_REGISTRYINDEX, kCreateKey); }
void PushCoroutineResume(lua_State* L) { lua_getfield(L, LUA_REGISTRYINDEX, kResumeKey); }

namespace LuaBindingDetail {

// Pushes exactly one value, nil without a metatable. Register stores the method table under
// "__metatable", which is also what a script's getmetatable returns.
void PushMethodTable(lua_State* L, int instanceIndex) {
  if (!lua_getmetatable(L, instanceIndex)) {
    lua_pushnil(L);
    return;
  }
  lua_pushliteral(L, "__metatable");
  lua_rawget(L, -2);
  lua_remove(L, -2);
}

// A method hides a field of the same name: NewIndex still stores the field, but reading it yields
// the method.
int Index(lua_State* L) {
  PushMethodTable(L, 1);
  if (lua_istable(L, -1)) {
    lua_pushvalue(L, 2);
    lua_gettable(L, -2);
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  auto* pInstance = static_cast<ScriptInstance*>(lua_touserdata(L, 1));
  if (!pInstance) return 0;
  lua_rawgeti(L, LUA_REGISTRYINDEX, pInstance->fieldTable);
  // A collected instance has LUA_NOREF here, which reads as nil, so its fields read as nil too.
  if (!lua_istable(L, -1)) {
    lua_pushnil(L);
    return 1;
  }
  lua_pushvalue(L, 2);
  lua_rawget(L, -2);
  return 1;
}

int NewIndex(lua_State* L) {
  auto* pInstance = static_cast<ScriptInstance*>(lua_touserdata(L, 1));
  if (pInstance) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, pInstance->fieldTable);
    if (lua_istable(L, -1)) {
      lua_pushvalue(L, 2);
      lua_pushvalue(L, 3);
      lua_rawset(L, -3);
    }
  }
  lua_settop(L, 0);
  return 0;
}

}  // namespace LuaBindingDetail
