// The script class "lua_Proxy": the scripts' scenes, tuning values and clock, and the hooks the
// engine runs as coroutines (start, every frame, camera change).
#pragma once

#include <lua.hpp>

#include <string>
#include <vector>

#include "Scripting/LuaClassBinding.h"
#include "Utils/CLocalTimer.h"

class Scene;
class TuningControl;
class lua_Scene;

// One tuning value under "LuaVariables." copied into a script global, optionally handed to a
// script function run as a coroutine.
class LuaCtrlValue {
 public:
  LuaCtrlValue(const std::string& globalName, const std::string& tuningName, const std::string& functionName,
               bool runFunction, TuningControl* pCtrl);
  void Update(lua_State* L);

  std::string m_GlobalName;
  std::string m_TuningName;
  std::string m_FunctionName;
  bool m_bRunFunction;
  TuningControl* m_pCtrl;
};

class lua_Proxy {
 public:
  static const char kClassName[];
  static const LuaMethodEntry<lua_Proxy> kMethods[];
  static lua_Proxy* Create(lua_State* L);

  class CMessageListener {
   public:
    virtual ~CMessageListener() = default;
    virtual void OnMessage(const std::string& text) = 0;
  };

  struct TSceneEntry {
    Scene* scene = nullptr;
    ScriptInstance* wrapper = nullptr;  // held through wrapperRef
    int wrapperRef = LUA_NOREF;
    std::string name;
  };

  explicit lua_Proxy(lua_State* L);
  ~lua_Proxy();

  int GetScene(lua_State* L);
  int RegisterInCtrl(lua_State* L);
  int GetTime(lua_State* L);
  int GetElapsedTime(lua_State* L);
  int GetCtrlValue(lua_State* L);
  int ValueChanged(lua_State* L);
  int GetSceneByName(lua_State* L);
  int SendMessage(lua_State* L);

  bool OnInit();
  void OnRender(lua_State* L);
  void OnCameraChanged(lua_State* L);
  void DeleteScene();
  // The main scene's lua_Scene while it lives, else null.
  lua_Scene* GetMainSceneWrapper() const;
  // The proxy's own instance, pushed from the registry reference the controller gives it.
  void SetSelfReference(int ref) { m_nSelfRef = ref; }

  Scene* m_pScene = nullptr;
  std::string m_MainSceneName = "MainScene";
  bool m_bMainSceneWrapped = false;
  std::vector<LuaCtrlValue*> m_TuningValues;
  TuningControl* m_pCtrl = nullptr;
  ScriptInstance* m_pMainScene = nullptr;  // held through m_nMainSceneRef
  int m_nMainSceneRef = LUA_NOREF;
  lua_State* m_pState;
  CLocalTimer m_Clock;
  int m_nLastStackHeight = 2147483647;
  std::vector<std::string> m_ChangedValues;
  std::vector<TSceneEntry*> m_Scenes;
  std::vector<CMessageListener*> m_MessageListeners;

 private:
  enum THookResult { kHookOk, kCreateFailed, kResumeFailed, kHookFailed };
  // Runs the hook as a new coroutine; *pMessage receives the failure text.
  THookResult RunHook(lua_State* L, const char* hook, std::string* pMessage);
  void PushSelf(lua_State* L);
  ScriptInstance* PushNewScene(lua_State* L, Scene* pScene, const std::string& globalName, int* pRef);

  int m_nSelfRef = LUA_NOREF;
  LuaFailureOnce m_RenderFailure;
  LuaFailureOnce m_CameraFailure;
};
