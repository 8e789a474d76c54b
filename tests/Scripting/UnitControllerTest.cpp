// The units' Lua state: libraries, start-up, error reports, hooks and the ownership of what
// scripts can reach.
#include "ScriptFixture.h"

#include "Scripting/lua_Scene.h"
#include "Storage/CMainStorage.h"

namespace hmtest {
namespace {

TEST_F(ScriptTest, StateOffersOnlyTheSafeLibraries) {
  Start(MinimalUnits());
  ASSERT_TRUE(m_Controller->m_bInitialized) << Log();
  // A global that does not exist reads "<nil>", so these names must be absent from the state
  // rather than merely fail when called.
  for (const char* name : {"io", "os", "package", "debug", "ffi", "jit", "dofile", "loadfile", "load", "loadstring",
                           "require", "module", "newproxy"})
    EXPECT_EQ(GlobalString(name), "<nil>") << name;
  for (const char* name : {"table", "string", "math", "coroutine", "bit"})
    EXPECT_EQ(GlobalString(name), "<table>") << name;
  // 6 is 110 and 3 is 011 in binary, so their common bit gives 2. pcall shows that the rest of the
  // base library stays although its loading functions are gone.
  EXPECT_EQ(Exec("assert(bit.band(6, 3) == 2); assert(type(pcall) == 'function')"), "");
}

TEST_F(ScriptTest, StartUpFailuresStopWithTheirReport) {
  struct Case {
    const char* script;
    const char* expected;
  } cases[] = {
      {"error('first')\nlocal a = 1\nlocal b = 2\nlocal c = 3\n",
       "[Units.lua] Units.lua:1: first\n1: error('first') <<<--- first\n2: local a = 1\n3: local b = 2\n"},
      {"local a = 1\r\nlocal b = 2\r\nlocal c = 3\r\nerror('crlf')\r\nlocal d\r\nlocal e\r\nlocal f\r\n",
       "[Units.lua] Units.lua:4: crlf\n2: local b = 2\n3: local c = 3\n4: error('crlf') <<<--- crlf\n"
       "5: local d\n6: local e\n"},
      {"error('no line number', 0)\n", "[Units.lua] no line number\n"},
      {"error({})\n", "[Units.lua] (error value of type table)\n"},
      {"local x = = 1\n", "[Units.lua] Units.lua:1: unexpected symbol near '='\n1: local x = = 1 <<<--- "},
      {"error('far', 0)\n -- :99999999999999999999: overflows\n", "[Units.lua] far\n"},
      {"function lua_Proxy:Init() error('init failed') end\n", "LUA: Units.lua:1: init failed\n"},
      {"function lua_Proxy:Init() end\n", "LUA: "},  // UnitManager:Init missing
      {"function lua_Proxy:Init() end\nfunction UnitManager:Init() local t = nil; t.x = 1 end\n",
       "Error in UnitManager:Init()\n[Units.lua] Units.lua:2: attempt to index local 't' (a nil value)\n"},
  };
  for (const Case& c : cases) {
    Start(c.script);
    EXPECT_FALSE(m_Controller->m_bInitialized) << c.script;
    EXPECT_EQ(Count(c.expected), 1) << c.script << "\n--- log:\n" << Log();
  }
  // Only SetUp writes UnitUtil.lua, so this new folder gets Units.lua from Start and nothing else.
  m_Folder = MakeTempDir("empty");
  m_Disk.SetPath(m_Folder);
  Start(MinimalUnits());
  // The disk now points away from m_Folder, where Start still writes Units.lua. The count below
  // covers this second start alone.
  m_Disk.SetPath(MakeTempDir("none"));
  Start(MinimalUnits());
  EXPECT_EQ(Count("Error at UnitController::RunLuaFiles failed to open file 'UnitUtil.lua'\n"), 1);
}

TEST_F(ScriptTest, ShippedScriptsComeFromTheProgramsResourcesOnly) {
  // A folder mounted on the main storage offers a different unit script: it is never run.
  Write("Units.lua", "Hijacked = true\n");
  Storage::GetMainStorage()->AddStorage(&m_Disk);
  // The steps of Start are repeated by hand because SetScriptStorage must not be called here: the
  // controller has to find its scripts by its default route.
  m_Mark = g_Log.GetText().size();
  m_Controller.reset(new UnitController);
  m_Controller->m_pUnitLayer = &m_Layer;
  m_Controller->Init(m_Scene.get(), &m_Tuning, "Units.lua", "UnitSurface.bin");
  // The main storage outlives this test while m_Disk is a member of the fixture, so it is taken
  // out before any check can end the test.
  Storage::GetMainStorage()->RemoveStorage(&m_Disk);
  EXPECT_TRUE(m_Controller->m_bInitialized) << Log();
  EXPECT_EQ(GlobalString("Hijacked"), "<nil>");
  EXPECT_EQ(GlobalString("UnitSurface"), "Walk_surface_01");
  // The recorded width starts at -1, so 200 also proves that the layer was asked to generate the
  // surface.
  EXPECT_EQ(m_Layer.m_nWidth, 200);
  EXPECT_EQ(m_Layer.m_pSurface, Find("Walk_surface_01"));
  EXPECT_FALSE(Find("Walk_surface_01")->IsVisible());
  EXPECT_EQ(Count("Generating surface UnitSurface.bin at UnitController::InitRegularNet.\n"), 1);
  // The length is the root of 1 + 4 + 4, which is 3, and the sum doubles each part to (2, 4, 4).
  EXPECT_EQ(Exec("local v = Vector(1, 2, 2); assert(v:Length() == 3); assert(tostring(v + v) == '(2, 4, 4)')"), "");
}

TEST_F(ScriptTest, BuiltInFunctionsCheckTheirArguments) {
  // The script counts its own runs, so the final value of 1 shows that the refused paths to
  // Extra.lua did not run it.
  Write("Extra.lua", "ExtraRan = (ExtraRan or 0) + 1\n");
  Start(MinimalUnits());
  ASSERT_TRUE(m_Controller->m_bInitialized) << Log();
  struct Case {
    const char* code;
    const char* expected;
  } cases[] = {
      {"_ToLog('100% sure')", "100% sure\n"},
      {"_ToLog(nil)", "Error at function _ToLog bad parameter 1, expected string.\n"},
      {"dofileFromStorage(123)", "Error at function dofileFromStorage bad parameter 1, expected string.\n"},
      {"dofileFromStorage('../Extra.lua')", "Error at function dofileFromStorage refused file name '../Extra.lua'.\n"},
      {"dofileFromStorage('a/Extra.lua')", "Error at function dofileFromStorage refused file name 'a/Extra.lua'.\n"},
      {"dofileFromStorage('a\\\\Extra.lua')", "Error at function dofileFromStorage refused file name 'a\\Extra.lua'.\n"},
      {"dofileFromStorage('Missing.lua')", "Error at UnitController::RunLuaFiles failed to open file 'Missing.lua'\n"},
      {"_DebugBreak()", ""},
  };
  for (const Case& c : cases) {
    m_Mark = g_Log.GetText().size();
    // An empty result means that a bad argument is logged and the script goes on, with no Lua
    // error raised. The text with a percent sign must come out unchanged, so it cannot be used as
    // a format.
    EXPECT_EQ(Exec(c.code), "") << c.code;
    // _DebugBreak expects no message, and Count would find an empty text at every position, so
    // that case is skipped.
    if (*c.expected) { EXPECT_EQ(Count(c.expected), 1) << c.code << "\n" << Log(); }
  }
  EXPECT_EQ(Exec("dofileFromStorage('Extra.lua')"), "");
  EXPECT_EQ(GlobalString("ExtraRan"), "1");
}

TEST_F(ScriptTest, SurfaceCountsFollowTheScriptsGlobals) {
  struct Case {
    const char* globals;
    int width, height;
    bool generated;
  } cases[] = {
      {"WidthCells = 200 HeightCells = 200 CellSize = 1", 200, 200, true},
      {"WidthCells = 200 CellSize = 0", 200, 0, true},  // no box to divide: the counts as read
      {"UnitSurface = nil", -1, -1, false},
  };
  for (const Case& c : cases) {
    // Puts the counts back to -1, so the case without a surface cannot pass or fail on values from
    // the case before. Assignment keeps the layer's address, which the previous controller still
    // holds.
    m_Layer = TestUnitLayer();
    Start(std::string(MinimalUnits()) + c.globals + "\n");
    EXPECT_TRUE(m_Controller->m_bInitialized) << Log();
    EXPECT_EQ(m_Layer.m_nWidth, c.width) << c.globals;
    EXPECT_EQ(m_Layer.m_nHeight, c.height) << c.globals;
    if (!c.generated) { EXPECT_EQ(Count("Error while initializing units. \"UnitSurface\" was not set.\n"), 1); }
    // All cases share one scene, and starting the units hides the walk surface, so its state is
    // put back for the next case.
    Find("Walk_surface_01")->SetDrawDebugInfo(false);
    static_cast<GeomObject*>(Find("Walk_surface_01"))->m_bVisible = true;
  }
}

TEST_F(ScriptTest, FailingHooksAreLoggedOnceAndNeverStopTheFrame) {
  Start("function lua_Proxy:Init() self:GetScene() end\n"
        "Frames = 0\n"
        "function lua_Proxy:Render() Frames = Frames + 1; if Frames > 1 then error(Mode) end end\n"
        "function lua_Proxy:CameraChanged() coroutine.yield(); error('never') end\n"
        "function UnitManager:Init() end\n"
        "Mode = 'broken frame'\n");
  ASSERT_TRUE(m_Controller->m_bInitialized) << Log();
  // The first call succeeds and the other four raise the same error. The script's counter reaches
  // 5, so each frame still ran, yet only one report is allowed.
  Frames(5);
  EXPECT_EQ(GlobalString("Frames"), "5");
  EXPECT_EQ(Count("Proxy:Render() failed : Units.lua:3: broken frame\n"), 1) << Log();
  // A different error must be reported in its turn, again once over three frames. The value is a
  // table, so the report names its type.
  ASSERT_EQ(Exec("Mode = {}"), "");
  Frames(3);
  EXPECT_EQ(Count("Proxy:Render() failed : (error value of type table)\n"), 1) << Log();
  ASSERT_EQ(Exec("function lua_Proxy:Render() local co = coroutine.wrap(function() error('inner') end); co() end"),
            "");
  Frames(3);
  // The message may name the chunk in either form, so the two counts are added and exactly one
  // report must exist.
  EXPECT_EQ(Count("Proxy:Render() failed : Units.lua:1: inner\n") + Count("Proxy:Render() failed : [string"), 1)
      << Log();
  // The stack must be as high after the yielding hook as before it, or each camera change would
  // leave something behind. The error after the yield is not reached because nothing resumes that
  // call here.
  const int height = lua_gettop(L());
  m_Controller->GetProxy()->OnCameraChanged(L());  // yields: suspended, no error
  EXPECT_EQ(lua_gettop(L()), height);
  EXPECT_EQ(Count("never"), 0);
  EXPECT_EQ(Count("ERROR stack size is changing."), 0);
  // The hook is optional: without it the call must pass silently, and no "LUA: " line may have
  // appeared since the start.
  ASSERT_EQ(Exec("lua_Proxy.CameraChanged = nil"), "");
  m_Controller->GetProxy()->OnCameraChanged(L());
  EXPECT_EQ(Count("LUA: "), 0) << Log();
}

// Scripts overwrite every global the engine made; frames, collections and the close still
// reach only live objects, and everything is freed once (run under AddressSanitizer too).
TEST_F(ScriptTest, OverwrittenGlobalsNeverFreeWhatTheEngineUses) {
  // Each frame fetches the wrappers, clears the globals and collects at once, so anything held
  // only by a global would be gone before the next frame.
  Start("function lua_Proxy:Init() self:GetScene() end\n"
        "function lua_Proxy:Render()\n"
        "  local s = self:GetScene()\n"
        "  local o = s:GetObject('Lamp01'); o:OutputDebugInfo(true); o:SetBoundingBoxSize(2)\n"
        "  s:GetGeomObject('Box01')\n"
        "  Lamp01 = nil; Box01 = nil; Manager = nil; Proxy = nil; MainScene = nil; lua_Object = nil\n"
        "  collectgarbage('collect')\n"
        "  Rendered = (Rendered or 0) + 1\n"
        "end\n"
        "function UnitManager:Init() end\n");
  ASSERT_TRUE(m_Controller->m_bInitialized) << Log();
  Frames(4);
  EXPECT_EQ(GlobalString("Rendered"), "4") << Log();
  lua_gc(L(), LUA_GCCOLLECT, 0);
  // The script has cleared Manager and a full collection has run, so a count of 1 shows that
  // something other than that global keeps the manager alive.
  EXPECT_EQ(TestManager::s_nLive, 1);
  lua_Scene* pScene = m_Controller->GetProxy()->GetMainSceneWrapper();
  ASSERT_NE(pScene, nullptr);
  // One wrapper for Lamp01 and one for Box01: four frames of asking again must reuse them, not add
  // more.
  EXPECT_EQ(pScene->GetWrappers().size(), 2u);
  // A script-made scene and wrappers without objects die with their last reference.
  EXPECT_EQ(Exec("local s = lua_Scene(); local p = lua_Proxy(); local o = lua_GeomObject.new(lua_GeomObject)"), "");
  // Collects the chunk's locals before the mark is moved, so that the counts below hear only what
  // the closing controller reports.
  lua_gc(L(), LUA_GCCOLLECT, 0);
  m_Mark = g_Log.GetText().size();
  m_Controller.reset();
  EXPECT_EQ(Count("Lua proxy deleted.\n"), 1);
  // Only the lua_Object wrapper shows its debug output: it alone reports its end.
  EXPECT_EQ(Count("\tLuaObject \"Lamp01\" deleted.\n"), 1);
  EXPECT_EQ(Count("\t\tLuaObject"), 0);
  EXPECT_EQ(TestManager::s_nLive, 0);
}

TEST_F(ScriptTest, ReservedNamesKeepTheirGlobals) {
  Start(MinimalUnits());
  ASSERT_TRUE(m_Controller->m_bInitialized) << Log();
  // Both calls return the same object although no global holds it, and Vector must still be the
  // class that positions have as their metatable.
  EXPECT_EQ(Exec("local o = MainScene:GetGeomObject('Vector'); assert(o:GetName() == 'Vector')\n"
                 "assert(MainScene:GetGeomObject('Vector') == o)\n"
                 "local p = MainScene:GetObject('Box01'):GetPosition(); assert(getmetatable(p) == Vector)"),
            "");
  // The name was asked for twice, but the refusal is logged once.
  EXPECT_EQ(Count("Error at function Scene:GetGeomObject the name \"Vector\" is reserved, the global is not set.\n"), 1);
  EXPECT_EQ(GlobalString("Box01"), "<userdata>");
  EXPECT_EQ(Exec("Proxy:RegisterInCtrl('math', 'X', false, 'f')"), "");
  EXPECT_EQ(Count("Error at function lua_Proxy::RegisterInCtrl the name \"math\" is reserved.\n"), 1);
  // The callback name Proxy is itself a global of the engine, but the name built from it,
  // Proxy_coroutine, is not reserved, so no refusal may be logged.
  EXPECT_EQ(Exec("Proxy:RegisterInCtrl('Speed', 'X', true, 'Proxy')"), "");
  EXPECT_EQ(Count("Error at function lua_Proxy::RegisterInCtrl the name \"Proxy_coroutine\" is reserved.\n"), 0);
  EXPECT_EQ(GlobalString("math"), "<table>");
}

}  // namespace
}  // namespace hmtest
