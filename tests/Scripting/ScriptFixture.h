// Scripting tests: a small scene without a device, the unit scripts written to a folder of
// their own, a units layer with a bare "UnitManager" class, and the log read back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "PackBuilder.h"
#include "Scene/GeomObject.h"
#include "Scene/Material.h"
#include "Scene/Scene.h"
#include "Scene/Scene.pb.h"
#include "Scripting/LuaClassBinding.h"
#include "Scripting/UnitController.h"
#include "Scripting/lua_Object.h"
#include "Scripting/lua_Proxy.h"
#include "Storage/CDiskStorage.h"
#include "Storage/CResourceStorage.h"
#include "Storage/IStorageFile.h"
#include "Utils/CLogFile.h"
#include "Utils/TuningControl.h"
#include "common/TestSupport.h"

namespace hmtest {

// A manager that counts its lives: each is freed exactly once.
class TestManager {
 public:
  // Only declared here, as is s_nLive below: one source file of the tests must define them, or the
  // link fails.
  static const char kClassName[];
  static const LuaMethodEntry<TestManager> kMethods[];
  static TestManager* Create(lua_State*) { return new TestManager; }
  TestManager() { ++s_nLive; }
  ~TestManager() { --s_nLive; }
  // Pushes this manager's own call count, so the first call answers 1 and the second 2. The
  // returned 1 is the number of results left on the Lua stack.
  int Count(lua_State* L) {
    lua_pushnumber(L, ++m_nCalls);
    return 1;
  }
  int m_nCalls = 0;
  static int s_nLive;
};

// A unit that only has a place.
class TestUnit {
 public:
  static const char kClassName[];
  static const LuaMethodEntry<TestUnit> kMethods[];
  static TestUnit* Create(lua_State*) { return new TestUnit; }
  // Reads x, y and z from stack slots 1 to 3, so the arguments must start at slot 1 with no object
  // below them. lua_tonumber gives 0 for what is not a number, so a missing coordinate becomes 0.
  int SetPosition(lua_State* L) {
    m_Position = D3DXVECTOR3(float(lua_tonumber(L, 1)), float(lua_tonumber(L, 2)), float(lua_tonumber(L, 3)));
    return 0;
  }
  // The cast holds only if pUnit was a TestUnit* when it became a void*.
  static bool Position(void* pUnit, D3DXVECTOR3* pOut) {
    *pOut = static_cast<TestUnit*>(pUnit)->m_Position;
    return true;
  }
  D3DXVECTOR3 m_Position{0, 0, 0};
};

// Takes the place of the real walk net: loading is refused, and a request to generate only records
// its arguments. Counts of -1 and a null surface therefore mean that GenerateSurface was not
// called.
class TestUnitLayer : public IUnitLayer {
 public:
  void RegisterClasses(lua_State* L) override {
    LuaClassBinding<TestUnit>::Register(L);
    LuaClassBinding<TestManager>::Register(L);
  }
  void PushNewManager(lua_State* L, Scene*) override { LuaClassBinding<TestManager>::PushNew(L); }
  bool LoadSurface(const std::string&, GeomObject*) override { return false; }
  bool GenerateSurface(GeomObject* pSurface, int width, int height) override {
    m_pSurface = pSurface;
    m_nWidth = width;
    m_nHeight = height;
    return true;
  }
  GeomObject* m_pSurface = nullptr;
  int m_nWidth = -1, m_nHeight = -1;
};

inline D3DXMATRIX Translated(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Folder = MakeTempDir("scripts");
    m_Disk.SetPath(m_Folder);
    m_Scene.reset(new Scene(nullptr));
    // Man_Dummy01 { Man_Body { Man_Bip01 } }, Box01, Vector, Walk_surface_01, Anim01 (keys at
    // x = 0, 10, 20, 30 at 0, 1, 2, 3 s), Lamp01 (a dummy).
    Object* dummy = Add(new Object("Man_Dummy01"), nullptr);
    GeomObject* body = Add(new GeomObject("Man_Body"), dummy);
    Add(new GeomObject("Man_Bip01"), body);
    for (const char* name : {"Stone", "Wood"}) {
      auto* m = new Material();
      m->m_Name = name;
      m_Scene->m_Materials[name] = m;
    }
    ScenePack::Scene pack;
    const ScenePack::GeomObject* box = AddQuadObject(&pack, "Box01", "", "Stone", Translated(5, 0, 0));
    Add(new GeomObject(*box, m_Scene.get()), nullptr);
    Add(new GeomObject("Vector"), nullptr);
    Add(new GeomObject("Walk_surface_01"), nullptr);
    Add(new Object("Lamp01"), nullptr)->SetLocalMatrix(Translated(0, 3, 4));
    ScenePack::ObjectProperties p;
    p.set_name("Anim01");
    // Key times are in milliseconds: i = 2 gives 2000 with x = 20, and the last key falls on the
    // end time of 3000.
    for (int i = 0; i < 4; ++i) AddKey(&p, 1000 * i, Translated(10.0f * i, 0, 0));
    p.set_animtimestart(0);
    p.set_animtimeend(3000);
    Add(new Object(p), nullptr);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    for (Object* c : m_Scene->m_pRoot->m_Children) c->Update(identity);
    Storage::CResourceStorage resources;
    // Start makes m_Disk the script storage, so the shared script must lie in that folder beside
    // Units.lua. If it cannot be opened, the fatal assertion keeps the test body from running,
    // while TearDown still runs.
    Storage::IStorageFile* f = resources.Open("UnitUtil.lua");
    ASSERT_NE(f, nullptr);
    std::string text(size_t(f->GetSize()), '\0');
    f->Read(&text[0], f->GetSize());
    resources.Close(f);
    Write("UnitUtil.lua", text);
  }
  // The order matters: ending the controller frees what its Lua state owns, so the manager count
  // can be checked only afterwards. The scene goes last because the controller was given a bare
  // pointer to it.
  void TearDown() override {
    m_Controller.reset();
    EXPECT_EQ(TestManager::s_nLive, 0);
    m_Scene.reset();
  }

  template <class T>
  T* Add(T* p, Object* parent) {
    if (parent) parent->AddChild(p);
    m_Scene->AddObject(p);
    return p;
  }
  void Write(const std::string& name, const std::string& text) { WriteFile(m_Folder + "/" + name, text); }

  // Starts a controller over the scene with the given unit script; the log is read from here on.
  void Start(const std::string& units) {
    Write("Units.lua", units);
    // Taken before the controller exists, so its start-up messages count. On a second Start the
    // old controller is destroyed only after the new one is built, so its closing messages also
    // fall after this mark.
    m_Mark = g_Log.GetText().size();
    m_Controller.reset(new UnitController);
    // The storage and the layer must be set before Init, which runs the scripts and asks for the
    // surface.
    m_Controller->SetScriptStorage(&m_Disk);
    m_Controller->m_pUnitLayer = &m_Layer;
    m_Controller->Init(m_Scene.get(), &m_Tuning, "Units.lua", "UnitSurface.bin");
  }
  lua_State* L() { return m_Controller->m_pLuaState; }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) m_Controller->GetProxy()->OnRender(L());
  }
  // The log since the mark, without the time stamps that begin its lines.
  std::string Log() const {
    // Multiline lets the pattern match at each line start: "12:34:56:0789 - first" becomes
    // "first".
    static const std::regex kStamp("^\\d\\d:\\d\\d:\\d\\d:\\d{4} - ", std::regex::multiline);
    return std::regex_replace(g_Log.GetText().substr(m_Mark), kStamp, "");
  }
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa". An empty text would match at every position.
  int Count(const std::string& text) const {
    const std::string log = Log();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // Runs a chunk in the state; its error, if any.
  std::string Exec(const std::string& code) {
    // A failed load and a failed call both leave one error value on the stack, so one branch
    // handles both. A value that is neither string nor number, such as a table, gives "?"; it is
    // copied before the pop, which ends the pointer's validity.
    if (luaL_loadstring(L(), code.c_str()) || lua_pcall(L(), 0, 0, 0)) {
      std::string e = lua_tostring(L(), -1) ? lua_tostring(L(), -1) : "?";
      lua_pop(L(), 1);
      return e;
    }
    return "";
  }
  std::string GlobalString(const char* name) {
    lua_getglobal(L(), name);
    // lua_isstring also accepts numbers, so a global 5 reads "5", while nil reads "<nil>" and a
    // table "<table>".
    std::string s = lua_isstring(L(), -1) ? lua_tostring(L(), -1) : "<" + std::string(luaL_typename(L(), -1)) + ">";
    lua_pop(L(), 1);
    return s;
  }
  Object* Find(const std::string& name) { return m_Scene->FindObject(name); }

  std::string m_Folder;
  Storage::CDiskStorage m_Disk;
  std::unique_ptr<Scene> m_Scene;
  TuningControl m_Tuning;
  TestUnitLayer m_Layer;
  // Declared after the disk, scene, tuning and layer whose addresses it receives, so it is also
  // destroyed before them.
  std::unique_ptr<UnitController> m_Controller;
  size_t m_Mark = 0;
};

// A script that starts and hands out MainScene.
inline const char* MinimalUnits() {
  return "UnitSurface = 'Walk_surface_01'\n"
         "function lua_Proxy:Init() self:GetScene() end\n"
         "function lua_Proxy:Render() end\n"
         "function UnitManager:Init() end\n";
}

}  // namespace hmtest
