/*
 * Gives scripts their scenes, tuning values, clock and messages, and in the other direction runs
 * the scripts' own hooks. A scene is wrapped on first request and then held by a registry
 * reference, so later requests get the same instance until that reference is released. The hooks
 * go through RunHook, which resumes a function of the proxy instance as a new coroutine and hands
 * failures back as text to OnInit, OnRender and OnCameraChanged. Names in m_ChangedValues answer
 * ValueChanged until OnRender clears them after its hook. The tuning methods need m_pCtrl to be
 * set first; without it they log and do no work.
 */
#include "Scripting/lua_Proxy.h"

#include <algorithm>

#include "Effects/CLuaLimits.h"
#include "Scripting/lua_Object.h"
#include "Scripting/lua_Scene.h"
#include "Utils/CLogFile.h"
#include "Utils/TuningControl.h"

const char lua_Proxy::kClassName[] = "lua_Proxy";

// The null pair ends the table, so a new method goes above it.
const LuaMethodEntry<lua_Proxy> lua_Proxy::kMethods[] = {
    {"GetScene", &lua_Proxy::GetScene},
    {"RegisterInCtrl", &lua_Proxy::RegisterInCtrl},
    {"GetTime", &lua_Proxy::GetTime},
    {"GetElapsedTime", &lua_Proxy::GetElapsedTime},
    {"GetCtrlValue", &lua_Proxy::GetCtrlValue},
    {"ValueChanged", &lua_Proxy::ValueChanged},
    {"GetSceneByName", &lua_Proxy::GetSceneByName},
    {"SendMessage", &lua_Proxy::SendMessage},
    {nullptr, nullptr}};

namespace {

// Reading also marks the leaf as in use: it clears the deleted flag and binds the first value. The
// leaf must hold at least one value, since front() on an empty container is undefined.
float ReadLeaf(TuningControl* pCtrl, const std::string& name) {
  TuningControl::CLeaf* pLeaf = pCtrl->GetLeaf(name);
  pLeaf->m_Info.m_bDeleted = false;
  TuningControl::CValue& first = pLeaf->m_Values.front();
  first.m_bBound = true;
  return first.m_fCurrent;
}

}  // namespace

// LuaCtrlValue

LuaCtrlValue::LuaCtrlValue(const std::string& globalName, const std::string& tuningName,
                           const std::string& functionName, bool runFunction, TuningControl* pCtrl)
    : m_GlobalName(globalName),
      m_TuningName(tuningName),
      m_FunctionName(functionName),
      m_bRunFunction(runFunction),
      m_pCtrl(pCtrl) {}

// The global is written before the function runs, so the function sees the new value both there
// and as its argument. A failure is logged and the stack goes back to its entry height on every
// path.
void LuaCtrlValue::Update(lua_State* L) {
  const int height = lua_gettop(L);
  const float v = ReadLeaf(m_pCtrl, m_TuningName);
  lua_pushnumber(L, v);
  SetScriptGlobal(L, m_GlobalName, "LuaCtrlValue::Update");
  if (m_bRunFunction) {
    // coroutine.create raises an error when the global is not a function, so it runs under PCall;
    // the value already stored in the global stays.
    PushCoroutineCreate(L);
    lua_getglobal(L, m_FunctionName.c_str());
    if (CLuaLimits::PCall(L, 1, 1) != 0) {
      g_Log.Printf("LUA: %s\n", LuaErrorText(L, -1).c_str());
      lua_settop(L, height);
      CheckStackSize(L, "LuaCtrlValue::Update", height);
      return;
    }
    // Keeping the coroutine in a global lets a script resume it later if the function yields. For
    // "OnSpeed" the global is "OnSpeed_coroutine".
    const std::string coroutineName = m_FunctionName + "_coroutine";
    lua_pushvalue(L, -1);
    SetScriptGlobal(L, coroutineName, "LuaCtrlValue::Update");
    const int h = lua_gettop(L) - 1;  // the coroutine stays below the call
    PushCoroutineResume(L);
    lua_pushvalue(L, -2);
    lua_pushnumber(L, v);
    // An error inside the coroutine does not fail this call: resume returns false and the message
    // instead. With an entry height of 3 the coroutine sits at 4 and h is 3; a failed resume
    // leaves values at 5 and 6, and 6 - 3 - 1 = 2 selects the branch that logs the message.
    if (CLuaLimits::PCall(L, 2, LUA_MULTRET) != 0) {
      g_Log.Printf("LUA: %s\n", LuaErrorText(L, -1).c_str());
    } else if (lua_gettop(L) - h - 1 == 2 && lua_type(L, -2) == LUA_TBOOLEAN && !lua_toboolean(L, -2)) {
      g_Log.Printf("Error while updating ctrl values (coroutine %s).\n", coroutineName.c_str());
      g_Log.Printf("LUA: %s\n", LuaErrorText(L, -1).c_str());
    }
    lua_settop(L, height);
  }
  CheckStackSize(L, "LuaCtrlValue::Update", height);
}

// lua_Proxy

lua_Proxy* lua_Proxy::Create(lua_State* L) { return new lua_Proxy(L); }

// The destructor and DeleteScene need a state long after this call, and L may be a coroutine that
// is collected before then, so MainState(L) is kept instead.
lua_Proxy::lua_Proxy(lua_State* L) : m_pState(MainState(L)) { m_Clock.SetTime(0); }

// The Lua state must still be open here, because references are released through it. The proxy
// owns its scene entries and tuning values, but neither the scenes they point to nor the message
// listeners.
lua_Proxy::~lua_Proxy() {
  DeleteScene();
  for (TSceneEntry* e : m_Scenes) {
    // For an entry that was never wrapped the reference is still LUA_NOREF, which luaL_unref
    // ignores.
    luaL_unref(m_pState, LUA_REGISTRYINDEX, e->wrapperRef);
    delete e;
  }
  for (LuaCtrlValue* v : m_TuningValues) delete v;
  g_Log.Printf("Lua proxy deleted.\n");
}

// Null also when the instance is still referenced but its object pointer has been cleared.
lua_Scene* lua_Proxy::GetMainSceneWrapper() const {
  return m_pMainScene ? static_cast<lua_Scene*>(m_pMainScene->object) : nullptr;
}

// The object wrappers go first, while the reference still keeps the scene's instance alive. A
// second call returns at once, which lets the destructor call this after an earlier explicit call.
// A later GetScene makes a fresh wrapper.
void lua_Proxy::DeleteScene() {
  if (!m_pMainScene) return;
  const int height = lua_gettop(m_pState);
  if (lua_Scene* pScene = GetMainSceneWrapper()) pScene->DeleteLuaObjects(m_pState);
  // The lua_Scene itself goes with its instance: its collection frees it once.
  luaL_unref(m_pState, LUA_REGISTRYINDEX, m_nMainSceneRef);
  m_nMainSceneRef = LUA_NOREF;
  m_pMainScene = nullptr;
  CheckStackSize(m_pState, "lua_Proxy::DeleteScene", height);
}

// Before SetSelfReference has been called, the global "Proxy" stands in for the reference.
void lua_Proxy::PushSelf(lua_State* L) {
  if (m_nSelfRef != LUA_NOREF)
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_nSelfRef);
  else
    lua_getglobal(L, "Proxy");
}

// Leaves the new instance on the stack as the caller's result; one copy goes to the registry and
// one to the global. The returned pointer stays valid only while *pRef is held, since userdata
// without a reference can be collected.
ScriptInstance* lua_Proxy::PushNewScene(lua_State* L, Scene* pScene, const std::string& globalName, int* pRef) {
  lua_Scene* pWrapper = LuaClassBinding<lua_Scene>::PushNew(L);
  pWrapper->m_pScene = pScene;
  lua_pushvalue(L, -1);
  *pRef = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_pushvalue(L, -1);
  if (globalName == m_MainSceneName)
    lua_setglobal(L, globalName.c_str());
  else
    SetScriptGlobal(L, globalName, "lua_Proxy::GetSceneByName");
  return static_cast<ScriptInstance*>(lua_touserdata(L, -1));
}

int lua_Proxy::GetScene(lua_State* L) {
  if (m_pMainScene) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_nMainSceneRef);
    return 1;
  }
  m_pMainScene = PushNewScene(L, m_pScene, m_MainSceneName, &m_nMainSceneRef);
  m_bMainSceneWrapped = true;
  return 1;
}

// Takes (global name, tuning name, function name, run flag) in the order global, tuning, run,
// function, and reads them from the last to the first because each read pops the top of the stack.
// The failure texts therefore count down from parameter 4.
int lua_Proxy::RegisterInCtrl(lua_State* L) {
  const int expected = lua_gettop(L) - 4;
  std::string functionName, tuningName, globalName;
  bool run = false;
  const char* failure = nullptr;
  if (!PopString(L, -1, &functionName))
    failure = "Error: Bad parameter(4) at function lua_Proxy::RegisterInCtrl expected string\n";
  else if (!PopBoolean(L, &run))
    failure = "Error: Bad parameter(3) at function lua_Proxy::RegisterInCtrl expected boolean\n";
  else if (!PopString(L, -1, &tuningName))
    failure = "Error: Bad parameter(2) at function lua_Proxy::RegisterInCtrl expected string\n";
  else if (!PopString(L, -1, &globalName))
    failure = "Error: Bad parameter(1) at function lua_Proxy::RegisterInCtrl expected string\n";
  if (failure) {
    g_Log.Printf("%s", failure);
    lua_settop(L, 0);
    return 0;
  }
  if (!m_pCtrl) {
    g_Log.Printf("Error at function lua_Proxy::RegisterInCtrl TunningControl is not set.\n");
    return 0;
  }
  // The coroutine's global is checked only when the function is to run, as Update writes it in no
  // other case.
  if (IsReservedGlobal(L, globalName) || (run && IsReservedGlobal(L, functionName + "_coroutine"))) {
    g_Log.Printf("Error at function lua_Proxy::RegisterInCtrl the name \"%s\" is reserved.\n",
                 IsReservedGlobal(L, globalName) ? globalName.c_str() : (functionName + "_coroutine").c_str());
    return 0;
  }
  // A script that passes "speed" gets the leaf "LuaVariables.speed". Registering the same name
  // again adds a second entry.
  auto* pValue = new LuaCtrlValue(globalName, "LuaVariables." + tuningName, functionName, run, m_pCtrl);
  m_TuningValues.push_back(pValue);
  // The first update happens at once, so the global exists when the call returns. With the run
  // flag set, the function is also called now and must already be defined.
  pValue->Update(L);
  CheckStackSize(L, "lua_Proxy::RegisterInCtrl", expected);
  return 0;
}

int lua_Proxy::GetTime(lua_State* L) {
  const int expected = lua_gettop(L) + 1;
  lua_pushnumber(L, m_Clock.GetTime());
  CheckStackSize(L, "lua_Proxy::GetTime", expected);
  return 1;
}

int lua_Proxy::GetElapsedTime(lua_State* L) {
  const int expected = lua_gettop(L) + 1;
  lua_pushnumber(L, m_Clock.GetElapsedTime());
  CheckStackSize(L, "lua_Proxy::GetElapsedTime", expected);
  return 1;
}

// The name is used as given, without the "LuaVariables." prefix that RegisterInCtrl adds: a value
// registered as "speed" is read here as "LuaVariables.speed".
int lua_Proxy::GetCtrlValue(lua_State* L) {
  const int expected = lua_gettop(L);
  std::string name;
  if (!PopString(L, -1, &name)) {
    g_Log.Printf("Error: Bad parameter(1) at function lua_Proxy::GetLuaString expected string.\n");
    lua_pushnil(L);
    return 1;
  }
  if (!m_pCtrl) {
    g_Log.Printf("Error at function lua_Proxy::GetCtrlValue TunningControl is not set.\n");
    lua_pushnil(L);
    return 1;
  }
  lua_pushnumber(L, ReadLeaf(m_pCtrl, name));
  CheckStackSize(L, "lua_Proxy::GetCtrlValue", expected);
  return 1;
}

// Compares whole names exactly and adds no prefix. An unknown name gives false, while a bad
// argument or a missing m_pCtrl gives nil.
int lua_Proxy::ValueChanged(lua_State* L) {
  const int expected = lua_gettop(L);
  std::string name;
  if (!PopString(L, -1, &name)) {
    g_Log.Printf("Error: Bad parameter(1) at function lua_Proxy::ValueChanged expected string.\n");
    lua_pushnil(L);
    return 1;
  }
  if (!m_pCtrl) {
    g_Log.Printf("Error at function lua_Proxy::ValueChanged TunningControl is not set.\n");
    lua_pushnil(L);
    return 1;
  }
  lua_pushboolean(L, std::find(m_ChangedValues.begin(), m_ChangedValues.end(), name) != m_ChangedValues.end());
  CheckStackSize(L, "lua_Proxy::ValueChanged", expected);
  return 1;
}

// An entry is wrapped the first time its name is asked for; after that its registry reference is
// pushed. An unknown name gives nil without a log line.
int lua_Proxy::GetSceneByName(lua_State* L) {
  const int expected = lua_gettop(L);
  std::string name;
  if (!PopString(L, -1, &name)) {
    g_Log.Printf("Error: Bad parameter(1) at function lua_Proxy::GetSceneByName expected string.\n");
    lua_pushnil(L);
    return 1;
  }
  // The first entry of the name answers: one result, whatever the list holds.
  for (TSceneEntry* e : m_Scenes) {
    if (e->name != name) continue;
    if (e->wrapper)
      lua_rawgeti(L, LUA_REGISTRYINDEX, e->wrapperRef);
    else
      e->wrapper = PushNewScene(L, e->scene, name, &e->wrapperRef);
    CheckStackSize(L, "lua_Proxy::GetSceneByName", expected);
    return 1;
  }
  lua_pushnil(L);
  CheckStackSize(L, "lua_Proxy::GetSceneByName", expected);
  return 1;
}

// Listeners are called directly, in list order, before the script continues. A listener must not
// add to or remove from m_MessageListeners in OnMessage, as that would invalidate this loop's
// iterators.
int lua_Proxy::SendMessage(lua_State* L) {
  const int expected = lua_gettop(L) - 1;
  std::string text;
  if (!PopString(L, -1, &text)) {
    g_Log.Printf("Error: Bad parameter(1) at function lua_Proxy::SendMessage expected string.\n");
    return 0;
  }
  CheckStackSize(L, "lua_Proxy::SendMessage", expected);
  for (CMessageListener* p : m_MessageListeners) p->OnMessage(text);
  return 0;
}

lua_Proxy::THookResult lua_Proxy::RunHook(lua_State* L, const char* hook, std::string* pMessage) {
  const int height = lua_gettop(L);
  PushCoroutineCreate(L);
  PushSelf(L);
  lua_getfield(L, -1, hook);
  lua_remove(L, -2);
  if (CLuaLimits::PCall(L, 1, 1) != 0) {
    *pMessage = LuaErrorText(L, -1);
    lua_settop(L, height);
    return kCreateFailed;
  }
  // Each hook overwrites this global, so it names the coroutine started last; the copy at h is the
  // one resumed below.
  lua_pushvalue(L, -1);
  lua_setglobal(L, "Proxy_Coroutine");
  const int h = lua_gettop(L);
  PushCoroutineResume(L);
  lua_pushvalue(L, h);
  PushSelf(L);
  THookResult result = kHookOk;
  // With the coroutine at h = 1, a failed resume leaves false and the message at 2 and 3, so 3 - 1
  // = 2 gives kHookFailed. A hook that itself returns false yields true, false and counts as
  // success, and so does one that yields.
  if (CLuaLimits::PCall(L, 2, LUA_MULTRET) != 0) {
    *pMessage = LuaErrorText(L, -1);
    result = kResumeFailed;
  } else if (lua_gettop(L) - h == 2 && lua_type(L, -2) == LUA_TBOOLEAN && !lua_toboolean(L, -2)) {
    *pMessage = LuaErrorText(L, -1);
    result = kHookFailed;
  }
  lua_settop(L, height);
  return result;
}

bool lua_Proxy::OnInit() {
  std::string message;
  if (RunHook(m_pState, "Init", &message) != kHookOk) {
    g_Log.Printf("LUA: %s\n", message.c_str());
    return false;
  }
  return true;
}

// Debug overlays of the main scene's wrappers are drawn before the hook, so what the hook changes
// shows in them on the next call.
void lua_Proxy::OnRender(lua_State* L) {
  if (lua_Scene* pScene = GetMainSceneWrapper()) {
    for (lua_Object* p : pScene->GetWrappers()) p->DrawDebugInfo();
  }
  const int height = lua_gettop(L);
  // The starting value 2147483647 means no earlier height is known, so the first call compares
  // nothing. Later a differing height shows that something between two calls left or removed stack
  // values.
  if (m_nLastStackHeight != 2147483647 && m_nLastStackHeight != height) g_Log.Printf("ERROR stack size is changing.");
  m_nLastStackHeight = height;
  std::string message;
  const THookResult result = RunHook(L, "Render", &message);
  if (result == kHookOk) {
    m_RenderFailure.Succeeded();
  } else if (m_RenderFailure.ShouldLog(message)) {
    if (result == kHookFailed)
      g_Log.Printf("Proxy:Render() failed : %s\n", message.c_str());
    else
      g_Log.Printf("LUA: %s\n", message.c_str());
  }
  // Must follow the hook, or ValueChanged would answer false throughout Render. It runs after a
  // failed hook too, so names do not pile up.
  m_ChangedValues.clear();
}

// This hook is optional: it is looked up first, because RunHook would report a missing one as a
// failure.
void lua_Proxy::OnCameraChanged(lua_State* L) {
  const int height = lua_gettop(L);
  PushSelf(L);
  lua_getfield(L, -1, "CameraChanged");
  const bool absent = lua_isnil(L, -1);
  lua_settop(L, height);
  if (absent) return;
  std::string message;
  if (RunHook(L, "CameraChanged", &message) == kHookOk)
    m_CameraFailure.Succeeded();
  else if (m_CameraFailure.ShouldLog(message))
    g_Log.Printf("LUA: %s\n", message.c_str());
  CheckStackSize(L, "lua_Proxy::OnCameraChanged", height);
}
