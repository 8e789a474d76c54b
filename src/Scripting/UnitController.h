// The units' Lua state: its libraries, script classes and globals, the two unit scripts, the
// scripts' start hook, the walk-surface set-up and the manager's start.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "Storage/CResourceStorage.h"

class GeomObject;
class Scene;
class TuningControl;
class lua_Proxy;

namespace Storage {
class IStorage;
}

// What the units layer adds to the state: the classes "Unit" and "UnitManager", the manager
// instance and the walk net.
class IUnitLayer {
 public:
  virtual ~IUnitLayer() = default;
  // Registers "Unit", then "UnitManager".
  virtual void RegisterClasses(lua_State* L) = 0;
  // Pushes a new manager instance for the main scene and the controller's walk net.
  virtual void PushNewManager(lua_State* L, Scene* pMainScene) = 0;
  virtual bool LoadSurface(const std::string& fileName, GeomObject* pSurface) = 0;
  virtual bool GenerateSurface(GeomObject* pSurface, int width, int height) = 0;
};

class UnitController {
 public:
  struct TNamedScene {
    std::string name;
    Scene* scene;
  };

  UnitController();
  // Closing the state frees every script instance once.
  ~UnitController();
  UnitController(const UnitController&) = delete;
  UnitController& operator=(const UnitController&) = delete;

  void Init(Scene* pScene, TuningControl* pCtrl, const std::string& scriptName, const std::string& surfaceFileName);
  bool RunLuaFiles(lua_State* L, const char* fileName, std::vector<char>* pSource);
  static void ReportLuaError(const std::string& scriptName, const char* source, const std::string& message);
  bool InitRegularNet(lua_State* L);
  bool InitManager();

  // The state's own instances (held by registry references, whatever the globals say).
  lua_Proxy* GetProxy() const;
  void* GetManager() const;
  // Where the scripts come from: the program's own resources unless a test says otherwise.
  void SetScriptStorage(Storage::IStorage* pStorage) { m_pStorage = pStorage; }

  Scene* m_pScene = nullptr;
  Scene* m_pMainScene = nullptr;
  IUnitLayer* m_pUnitLayer = nullptr;  // not owned; without it the state has no units
  lua_State* m_pLuaState = nullptr;
  void* m_pManager = nullptr;
  lua_Proxy* m_pProxy = nullptr;
  bool m_bInitialized = false;
  std::vector<char> m_ScriptSource;
  std::string m_ScriptName;
  std::string m_SurfaceFileName;
  GeomObject* m_pSurfaceObject = nullptr;
  std::vector<TNamedScene> m_NamedScenes;
  bool m_bSurfaceEnabled = true;

 private:
  static const size_t kMaxFileDepth = 16;  // files running inside one another
  // Cells of the regular walk net that the script's counts may ask for (the scene's net has 40,000).
  static const int64_t kMaxNetCells = int64_t(1) << 20;

  int m_nProxyRef = LUA_NOREF;
  int m_nManagerRef = LUA_NOREF;
  Storage::CResourceStorage m_Resources;
  Storage::IStorage* m_pStorage;
  std::vector<std::string> m_RunningFiles;
};

// A state with the unit scripts' libraries (base without file and chunk loading or finalizers,
// table, string, math, coroutine, bit), a seeded math.random and the limits of every call into
// it (CLuaLimits); null when no state can be made.
lua_State* InitLuaState();
