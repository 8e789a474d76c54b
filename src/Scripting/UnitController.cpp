/*
 * Builds the Lua state in which the unit scripts run and brings it to the point where the unit
 * manager has started. Init creates a limited state, registers the script classes, publishes the
 * engine objects as globals, runs UnitUtil.lua and then the named unit script, and goes on to the
 * proxy's start hook, the walk net and the manager's coroutine. That order matters, because the
 * net is configured through globals which the scripts set while they run. Script files are loaded
 * through RunLuaFiles, both from Init and from a script's own dofileFromStorage, and the list of
 * running files is shared between these nested calls.
 */
#include "Scripting/UnitController.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <climits>
#include <cstring>

#include "Effects/CLuaLimits.h"
#include "Effects/LuaPatterns.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Scripting/LuaClassBinding.h"
#include "Scripting/LuaEngineClasses.h"
#include "Scripting/lua_Object.h"
#include "Scripting/lua_Proxy.h"
#include "Scripting/lua_Scene.h"
#include "Storage/IStorageFile.h"
#include "Utils/CLogFile.h"
#include "Utils/FormatString.h"
#include "Utils/TuningControl.h"
#include "Windows/WinCrt.h"

namespace {

// Engine globals that scripts never replace through names they choose.
const char* const kEngineGlobals[] = {"Proxy", "Manager", "MainScene", "UnitScene", "Ctrl", "Vector",
                                      "Proxy_Coroutine", "Manager_Coroutine", "_G", "_VERSION"};


// Takes the value on top of the stack, so with several arguments the last one is logged. Numbers
// pass too, since lua_isstring accepts whatever converts to a string.
int ToLog(lua_State* L) {
  if (lua_gettop(L) == 0 || !lua_isstring(L, -1)) {
    g_Log.Printf("Error at function _ToLog bad parameter 1, expected string.\n");
    return 0;
  }
  g_Log.Printf("%s\n", lua_tostring(L, -1));
  lua_pop(L, 1);
  return 0;
}

int DebugBreak(lua_State*) { return 0; }

// Unlike ToLog this checks the exact type, so a number is not taken as a file name. The work is
// done by RunLuaFiles on the calling state, which lets an included file set globals for the file
// that includes it.
int DofileFromStorage(lua_State* L) {
  if (lua_gettop(L) == 0 || lua_type(L, -1) != LUA_TSTRING) {
    g_Log.Printf("Error at function dofileFromStorage bad parameter 1, expected string.\n");
    return 0;
  }
  const std::string name = lua_tostring(L, -1);
  // Scripts name files of the program's storage, never paths.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find("..") != std::string::npos) {
    g_Log.Printf("Error at function dofileFromStorage refused file name '%s'.\n", name.c_str());
    lua_pop(L, 1);
    return 0;
  }
  // A plain C function has no object of its own, so the controller is fetched from the registry
  // entry that Init writes before a script runs.
  lua_getfield(L, LUA_REGISTRYINDEX, "hm.controller");
  auto* pController = static_cast<UnitController*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  if (pController) pController->RunLuaFiles(L, name.c_str(), nullptr);
  // RunLuaFiles leaves the chunk's results or its error message on the stack. They are dropped
  // here, so the script gets no return value and learns of a failure only from the log.
  lua_settop(L, 0);
  return 0;
}

void OpenLibrary(lua_State* L, const char* name, lua_CFunction open) {
  lua_pushcfunction(L, open);
  lua_pushstring(L, name);
  lua_call(L, 1, 0);
}

}  // namespace

// Opens the libraries first and takes functions away afterwards, since luaopen_base would put the
// removed loaders back. A null return means that no state was made and there is nothing to close.
lua_State* InitLuaState() {
  lua_State* L = CLuaLimits::NewState(CLuaLimits::kDefaultMemoryCap, CLuaLimits::kDefaultInstructionBudget);
  if (!L) return nullptr;
  SetMainState(L);
  const int height = lua_gettop(L);
  OpenLibrary(L, "", luaopen_base);
  OpenLibrary(L, LUA_TABLIBNAME, luaopen_table);
  OpenLibrary(L, LUA_STRLIBNAME, luaopen_string);
  OpenLibrary(L, LUA_MATHLIBNAME, luaopen_math);
  OpenLibrary(L, LUA_BITLIBNAME, luaopen_bit);
  LuaPatterns::Install(L);
  // Scripts load code only through dofileFromStorage, from the program's own storage, and
  // make no finalizers of their own: the collector runs them without the budget, at whatever
  // allocation of the engine's it happens to step in.
  for (const char* name : {"dofile", "loadfile", "load", "loadstring", "newproxy"}) {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
  // The engine reads and writes globals between calls, where nothing catches an error: the
  // globals table keeps a locked metatable without metamethods.
  lua_newtable(L);
  // A __metatable field makes Lua's setmetatable raise an error for this table and getmetatable
  // return the field, here false, so scripts cannot hang an __index or __newindex on the globals.
  lua_pushboolean(L, 0);
  lua_setfield(L, -2, "__metatable");
  lua_setmetatable(L, LUA_GLOBALSINDEX);
  lua_getglobal(L, "math");
  lua_getfield(L, -1, "randomseed");
  lua_remove(L, -2);
  // Spreads the random draw over the float range: a draw of 0 gives -FLT_MIN, and one of 16384
  // gives about half of FLT_MAX.
  const float r = float(crt_rand()) * (FLT_MAX / 32767.0f) - FLT_MIN;
  lua_pushnumber(L, double(r));
  // With no results requested, success leaves the stack as it was and failure leaves just the
  // message to pop. A failed seeding does not stop the state from being made.
  if (lua_pcall(L, 1, 0, 0) != 0) lua_pop(L, 1);
  KeepCoroutineFunctions(L);
  if (lua_gettop(L) != height) {
    g_Log.Printf("Error: Stack size error at function \"%s\".\n", "InitLuaState");
    g_Log.Printf("       Correct stack size: %d, current size: %d.\n", height, lua_gettop(L));
  }
  return L;
}

UnitController::UnitController() : m_pStorage(&m_Resources) {}

UnitController::~UnitController() { CLuaLimits::Close(m_pLuaState); }

lua_Proxy* UnitController::GetProxy() const { return m_pProxy; }
void* UnitController::GetManager() const { return m_pManager; }

// Starts or restarts the scripts. m_bInitialized is cleared first and becomes true only at the
// last step, so after an early return it tells the caller that the start did not complete.
void UnitController::Init(Scene* pScene, TuningControl* pCtrl, const std::string& scriptName,
                          const std::string& surfaceFileName) {
  m_pScene = pScene;
  // The main scene is kept once it is set. A later Init with another scene changes m_pScene and
  // the proxy's scene, while UnitScene and the manager still get the main one.
  if (!m_pMainScene) m_pMainScene = pScene;
  m_ScriptName = scriptName;
  m_SurfaceFileName = surfaceFileName;
  m_bInitialized = false;

  // The new state is made before the old one is closed, so when creation fails the previous state
  // and the pointers into it stay valid.
  lua_State* L = InitLuaState();
  if (!L) return;
  CLuaLimits::Close(m_pLuaState);  // a second start replaces the first state whole
  m_pLuaState = L;
  lua_pushlightuserdata(L, this);
  lua_setfield(L, LUA_REGISTRYINDEX, "hm.controller");

  LuaClassBinding<lua_Proxy>::Register(L);
  m_pProxy = LuaClassBinding<lua_Proxy>::PushNew(L);
  // luaL_ref takes the copy and lua_setglobal the original. The registry reference keeps the proxy
  // alive for m_pProxy even when a script assigns something else to the global.
  lua_pushvalue(L, -1);
  m_nProxyRef = luaL_ref(L, LUA_REGISTRYINDEX);
  m_pProxy->SetSelfReference(m_nProxyRef);
  lua_setglobal(L, "Proxy");

  LuaClassBinding<lua_Scene>::Register(L);
  LuaClassBinding<lua_Object>::Register(L);
  LuaClassBinding<lua_GeomObject>::Register(L);
  m_pProxy->m_pScene = pScene;
  m_pProxy->m_pCtrl = pCtrl;

  RegisterEngineClasses(L);
  PushEngineObject(L, m_pMainScene, "Scene");
  lua_setglobal(L, "UnitScene");
  PushEngineObject(L, pCtrl, "TuningControl");
  lua_setglobal(L, "Ctrl");

  // The names are copied into the new proxy at this point, so scenes must be in m_NamedScenes
  // before Init is called for the scripts to find them.
  for (const TNamedScene& s : m_NamedScenes) {
    auto* e = new lua_Proxy::TSceneEntry;
    e->scene = s.scene;
    e->name = s.name;
    m_pProxy->m_Scenes.push_back(e);
  }

  // The classes have to be registered before an instance can be made. PushNewManager must leave
  // the manager's userdata on top, because the next lines read it as a ScriptInstance and take a
  // reference to it.
  if (m_pUnitLayer) {
    m_pUnitLayer->RegisterClasses(L);
    m_pUnitLayer->PushNewManager(L, m_pMainScene);
    m_pManager = static_cast<ScriptInstance*>(lua_touserdata(L, -1))->object;
    lua_pushvalue(L, -1);
    m_nManagerRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_setglobal(L, "Manager");
  }

  lua_pushcfunction(L, ToLog);
  lua_setglobal(L, "_ToLog");
  lua_pushcfunction(L, DebugBreak);
  lua_setglobal(L, "_DebugBreak");
  lua_pushcfunction(L, DofileFromStorage);
  lua_setglobal(L, "dofileFromStorage");
  // Names are reserved before the scripts run, since a unit's name becomes a global and
  // UnitManager refuses the reserved ones. The explicit list also covers names with no value yet,
  // such as Manager_Coroutine, which InitManager sets later.
  ReserveGlobalNames(L);
  for (const char* name : kEngineGlobals) ReserveGlobalName(L, name);

  const int height = lua_gettop(L);
  // The utility file runs first so that the unit script can use what it defines, and its failure
  // skips the unit script. Only the unit script's text is kept, for error reports from
  // InitManager.
  const bool ran = RunLuaFiles(L, "UnitUtil.lua", nullptr) && RunLuaFiles(L, m_ScriptName.c_str(), &m_ScriptSource);
  lua_settop(L, height);
  if (!ran) return;
  if (!m_pProxy->OnInit()) return;
  if (m_bSurfaceEnabled) InitRegularNet(L);
  m_bInitialized = InitManager();
}

// On success the chunk's results stay on the stack. A load or run error leaves its message there,
// while the earlier refusals push nothing, so callers restore the stack height themselves.
bool UnitController::RunLuaFiles(lua_State* L, const char* fileName, std::vector<char>* pSource) {
  // A file that includes itself, directly or around a loop, would run until the stack ends.
  if (std::find(m_RunningFiles.begin(), m_RunningFiles.end(), fileName) != m_RunningFiles.end()) {
    g_Log.Printf("Error at UnitController::RunLuaFiles file '%s' is already running.\n", fileName);
    return false;
  }
  // Only files that are still executing are in the list. Including twenty files one after another
  // is therefore fine, while a chain of sixteen open files refuses the next one.
  if (m_RunningFiles.size() >= kMaxFileDepth) {
    g_Log.Printf("Error at UnitController::RunLuaFiles file '%s' is included too deep (%zu files).\n", fileName,
                 m_RunningFiles.size());
    return false;
  }
  Storage::IStorageFile* pFile = m_pStorage ? m_pStorage->Open(fileName) : nullptr;
  if (!pFile) {
    g_Log.Printf("Error at UnitController::RunLuaFiles failed to open file '%s'\n", fileName);
    return false;
  }
  const int size = pFile->GetSize();
  // The extra zero byte ends the text for ReportLuaError and is left out of the chunk: a file of
  // 10 bytes gets a buffer of 11, of which 10 are loaded. An empty file loads as an empty chunk.
  std::vector<char> buffer(size_t(size > 0 ? size : 0) + 1, '\0');
  const bool read = size <= 0 || pFile->Read(buffer.data(), size);
  // Closed before the read result is looked at, so that a failed read closes the file as well.
  m_pStorage->Close(pFile);
  if (!read) {
    g_Log.Printf("Error at UnitController::RunLuaFiles failed to read file '%s'\n", fileName);
    return false;
  }
  if (pSource) *pSource = buffer;
  // The chunk is named after its file, so that messages say where the error stands. Text only,
  // all of it: a precompiled chunk is trusted by the interpreter, and a zero byte ends nothing.
  const std::string chunkName = std::string("=") + fileName;
  // The leading "=" makes Lua use the rest of the name as it stands, which gives messages such as
  // "UnitUtil.lua:12: ..." that ReportLuaError can take apart.
  int status = luaL_loadbufferx(L, buffer.data(), buffer.size() - 1, chunkName.c_str(), "t");
  if (status == 0) {
    m_RunningFiles.push_back(fileName);
    struct TPop {
      std::vector<std::string>& files;
      ~TPop() { files.pop_back(); }  // also when an error unwinds an inclusion
    } pop{m_RunningFiles};
    status = CLuaLimits::PCall(L, 0, LUA_MULTRET);
  }
  if (status != 0) {
    ReportLuaError(fileName, buffer.data(), LuaErrorText(L, -1));
    return false;
  }
  return true;
}

void UnitController::ReportLuaError(const std::string& scriptName, const char* source, const std::string& message) {
  g_Log.Printf("[%s] %s\n", scriptName.c_str(), message.c_str());
  // The line of the message's last ":<digits>:" on its first line, read without overflow.
  const std::string first = message.substr(0, message.find_first_of("\r\n"));
  long long line = -1;
  // Searching from the end picks the innermost place: "a.lua:3: b.lua:7: x" gives 7. A colon
  // without digits and a second colon behind it is passed over, so "a.lua:3: 'x:y'" still gives 3.
  for (size_t i = first.size(); i-- > 0;) {
    if (first[i] != ':') continue;
    size_t j = i + 1;
    long long value = 0;
    while (j < first.size() && first[j] >= '0' && first[j] <= '9') {
      value = value * 10 + (first[j] - '0');
      // Holding the value just above INT_MAX keeps the next multiplication within long long and
      // still marks the number as too large for the check after the loop.
      if (value > INT_MAX) value = INT_MAX + 1LL;
      ++j;
    }
    if (j > i + 1 && j < first.size() && first[j] == ':') {
      line = value;
      break;
    }
  }
  if (line < 0 || line > INT_MAX) return;
  const std::string tail = message.substr(message.rfind(':') + 1);
  const std::string marker = FormatString(" <<<---%s", tail.c_str());
  std::vector<std::string> lines;
  const char* p = source ? source : "";
  while (true) {
    const char* end = std::strchr(p, '\n');
    std::string text = end ? std::string(p, end) : std::string(p);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    lines.push_back(text);
    if (!end) break;
    p = end + 1;
  }
  for (long long n = line - 2; n <= line + 2; ++n) {
    if (n < 1) continue;
    const char* text = size_t(n) <= lines.size() ? lines[size_t(n) - 1].c_str() : "";
    g_Log.Printf("%u: %s%s\n", unsigned(n), text, n == line ? marker.c_str() : "");
  }
}

// Finds the surface object, then tries to load a stored net if the script asks for that, and
// otherwise generates one from cell counts. Init goes on to the manager whatever this returns.
bool UnitController::InitRegularNet(lua_State* L) {
  // An object set from C++ takes precedence and its name is written to the global for the scripts.
  // Otherwise the script's UnitSurface string is looked up in the scene.
  if (m_pSurfaceObject) {
    lua_pushstring(L, m_pSurfaceObject->GetName().c_str());
    lua_setglobal(L, "UnitSurface");
  } else {
    lua_getglobal(L, "UnitSurface");
    if (lua_type(L, -1) == LUA_TSTRING && m_pScene) m_pSurfaceObject = m_pScene->GetGeomObject(lua_tostring(L, -1));
    lua_pop(L, 1);
  }
  if (m_pSurfaceObject) m_pSurfaceObject->m_bVisible = false;
  lua_getglobal(L, "LoadSurface");
  const bool load = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
  lua_pop(L, 1);
  // LoadSurface has to be the boolean true, so a number such as 1 does not ask for loading. When
  // loading fails, control falls through to generating the net.
  if (load && m_pSurfaceObject && m_pUnitLayer && m_pUnitLayer->LoadSurface(m_SurfaceFileName, m_pSurfaceObject))
    return true;
  // Reads a global and restores the stack. The type check is exact, so the string "20" counts as
  // missing and gives 0.
  auto number = [L](const char* name, bool* pIs) {
    lua_getglobal(L, name);
    *pIs = lua_type(L, -1) == LUA_TNUMBER;
    const double v = *pIs ? lua_tonumber(L, -1) : 0;
    lua_pop(L, 1);
    return v;
  };
  bool is = false;
  // A count that fits no int counts as missing.
  int width = 0, height = 0;
  if (!NumberToInt(number("WidthCells", &is), &width)) width = 0;
  if (!NumberToInt(number("HeightCells", &is), &height)) height = 0;
  if (!m_pSurfaceObject) {
    g_Log.Printf("Error while initializing units. \"UnitSurface\" was not set.\n");
    g_Log.Printf("\tSet value like UnitSurface = \"Plane01\";.\n");
    return false;
  }
  // If either count is missing, both come from the bounding box: a surface of 200 by 150 with a
  // cell size of 10 gives 20 by 15 cells. A lone WidthCells is then replaced as well.
  if (width <= 0 || height <= 0) {
    float cellSize = float(number("CellSize", &is));
    if (!is) cellSize = 10.0f;
    D3DXVECTOR3 mn, mx;
    m_pSurfaceObject->GetBoundingBoxMin(&mn, false);
    m_pSurfaceObject->GetBoundingBoxMax(&mx, false);
    // An empty or unbounded surface gives no cells rather than a count past int.
    const float w = (mx.x - mn.x) / cellSize, h = (mx.y - mn.y) / cellSize;
    // NaN and infinity, which a zero cell size can produce, are ruled out before the conversion to
    // int. When the test fails, width and height keep the values read above.
    if (cellSize > 0 && std::isfinite(w) && std::isfinite(h) && w >= 0 && h >= 0 && w <= 4096 && h <= 4096) {
      width = int(w);
      height = int(h);
    }
  }
  // The net's nodes are the engine's memory, outside the script's cap: a net larger than any
  // walk surface needs is refused.
  if (width > 0 && height > 0 && int64_t(width) * height > kMaxNetCells) {
    // The product is taken in 64 bits so that it cannot overflow. 1024 x 1024 cells just fit, 1024
    // x 1025 do not, and a box giving 4096 x 4096 is refused here too.
    g_Log.Printf("Error while initializing units. A walk net of %d x %d cells is larger than %d cells.\n", width,
                 height, int(kMaxNetCells));
    return false;
  }
  g_Log.Printf("Generating surface %s at UnitController::InitRegularNet.\n", m_SurfaceFileName.c_str());
  return m_pUnitLayer && m_pUnitLayer->GenerateSurface(m_pSurfaceObject, width, height);
}

// Does what coroutine.create(Manager.Init) followed by coroutine.resume(co, Manager) would do in a
// script, but with the kept functions and the registry reference, so replaced globals do not
// matter.
bool UnitController::InitManager() {
  lua_State* L = m_pLuaState;
  if (m_nManagerRef == LUA_NOREF) return true;  // no units layer: nothing to start
  const int base = lua_gettop(L);
  PushCoroutineCreate(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, m_nManagerRef);
  lua_getfield(L, -1, "Init");
  // Removing the manager leaves the create function with Init as its one argument. If Init is not
  // a function, create raises an error that the protected call catches.
  lua_remove(L, -2);
  if (CLuaLimits::PCall(L, 1, 1) != 0) {
    g_Log.Printf("LUA: %s\n", LuaErrorText(L, -1).c_str());
    lua_settop(L, base);
    return false;
  }
  lua_pushvalue(L, -1);
  lua_setglobal(L, "Manager_Coroutine");
  // h is the coroutine's stack index. The values above it after the call are resume's results,
  // which is how they are counted below.
  const int h = lua_gettop(L);
  PushCoroutineResume(L);
  lua_pushvalue(L, h);
  lua_rawgeti(L, LUA_REGISTRYINDEX, m_nManagerRef);
  bool ok = true;
  // An error inside the coroutine does not fail this call: resume returns false and the message,
  // which the second branch handles. An Init that yields returns true and counts as started.
  if (CLuaLimits::PCall(L, 2, LUA_MULTRET) != 0) {
    g_Log.Printf("LUA: %s\n", LuaErrorText(L, -1).c_str());
    ok = false;
  } else if (lua_gettop(L) - h == 2 && lua_type(L, -2) == LUA_TBOOLEAN && !lua_toboolean(L, -2)) {
    g_Log.Printf("Error in UnitManager:Init()\n");
    ReportLuaError(m_ScriptName, m_ScriptSource.empty() ? "" : m_ScriptSource.data(), LuaErrorText(L, -1));
    ok = false;
  }
  lua_settop(L, base);
  return ok;
}
