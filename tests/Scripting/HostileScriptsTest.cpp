// Unit scripts written to hang, grow, crash or escape the units' Lua state: each ends with its
// limit or refusal logged, the state stays within its cap, and the frames go on.
#include "ScriptFixture.h"

#include "Effects/CLuaLimits.h"

namespace hmtest {
namespace {

// These texts are searched for in the log, so they must match the messages word for word. The
// memory text is Lua's own message for a failed allocation.
const char kTooLong[] = "the script runs too long";
const char kNoMemory[] = "not enough memory";
const char kTooDeep[] = "the script nests too deep";

// The script's hooks and manager, after which a case adds its own lines.
std::string Units(const std::string& extra) { return std::string(MinimalUnits()) + extra; }

// Each case starts a fresh controller on a script text, lets it fail, and then reads the log, the
// controller's state and the Lua globals.
class HostileScripts : public ScriptTest {
 protected:
  // A full collection runs first, so garbage left by the failed script does not count and the
  // comparison covers what is still reachable. The ASSERT leaves this helper only, and the calling
  // test goes on with its next case.
  void ExpectWithinCap() {
    CLuaLimits* pLimits = CLuaLimits::Of(L());
    ASSERT_NE(pLimits, nullptr);
    lua_gc(L(), LUA_GCCOLLECT, 0);
    EXPECT_LT(pLimits->GetMemoryUsed(), pLimits->GetMemoryCap());
  }
};

TEST_F(HostileScripts, StartUpEndsWithTheLimitOrRefusal) {
  // Errors from running the file are logged with "[Units.lua] ", those from hooks called by the
  // engine with "LUA: ". A refused inclusion or an oversized walk net (4096 * 4096 is 16 times the
  // 1048576 allowed) is logged but start-up still succeeds, hence initialized is true there. A
  // limit that the script caught with pcall still fails the start. Messages with "Units.lua:5"
  // count on MinimalUnits filling four lines, so that the added text begins on the fifth.
  struct Case {
    const char* what;
    std::string script;
    bool initialized;
    std::string expected;
  } cases[] = {
      {"endless main chunk", "while true do end", false, std::string("[Units.lua] ") + kTooLong},
      {"endless loop of pcalls", "while true do pcall(function() while true do end end) end", false,
       std::string("[Units.lua] ") + kTooLong},
      {"errors caught in a loop", "while true do pcall(error, 'again') end", false,
       std::string("[Units.lua] ") + kTooLong},
      {"caught once, then returns", Units("pcall(function() while true do end end)\n"), false,
       std::string("[Units.lua] ") + kTooLong},
      {"endless coroutine", "local co = coroutine.create(function() while true do end end)\n"
                            "while true do coroutine.resume(co) end",
       false, std::string("[Units.lua] ") + kTooLong},
      {"__tostring of itself", "tostring(setmetatable({}, {__tostring = function(s) return tostring(s) end}))",
       false, std::string("[Units.lua] ") + kTooLong},
      {"endless Proxy:Init", "function lua_Proxy:Init() while true do end end\n", false,
       std::string("LUA: ") + kTooLong},
      {"endless UnitManager:Init",
       "function lua_Proxy:Init() end\nfunction UnitManager:Init() while true do end end\n", false,
       std::string("LUA: ") + kTooLong},
      {"string doubling", "local s = 'x' while true do s = s .. s end", false,
       std::string("[Units.lua] ") + kNoMemory},
      {"a gigabyte at once", "local s = string.rep('x', 2^30)", false, std::string("[Units.lua] ") + kNoMemory},
      {"refusals caught", "while true do pcall(string.rep, 'x', 2^30) end", false,
       std::string("[Units.lua] ") + kNoMemory},
      {"self-inclusion", Units("dofileFromStorage('Units.lua')\n"), true,
       "Error at UnitController::RunLuaFiles file 'Units.lua' is already running.\n"},
      {"inclusion around a loop", Units("dofileFromStorage('Other.lua')\n"), true,
       "Error at UnitController::RunLuaFiles file 'Units.lua' is already running.\n"},
      {"inclusion too deep", Units("dofileFromStorage('Chain1.lua')\n"), true,
       "Error at UnitController::RunLuaFiles file 'Chain16.lua' is included too deep (16 files).\n"},
      {"text cut at a zero byte", Units(std::string(1, '\0') + "error('after the zero')\n"), false,
       "[Units.lua] Units.lua:5: unexpected symbol"},
      {"a finalizer of its own", "local p = newproxy(true)\ngetmetatable(p).__gc = function() error('gc') end\n",
       false, "[Units.lua] Units.lua:1: attempt to call global 'newproxy' (a nil value)"},
      // Each level of a coroutine (or of a library call that calls back) nests C calls.
      {"nested coroutines", "local function f() coroutine.wrap(f)() end f()", false,
       std::string("[Units.lua] ") + kTooDeep},
      {"nested resumes", "local function f() coroutine.resume(coroutine.create(f)) end f()", false,
       std::string("[Units.lua] ") + kTooDeep},
      {"nested gsub calls", "local function f() return (string.gsub('a', 'a', f)) end f()", false,
       std::string("[Units.lua] ") + kTooDeep},
      {"nested sorts", "local function f() table.sort({1, 2}, function() f() return false end) end f()", false,
       std::string("[Units.lua] ") + kTooDeep},
      // Matching runs no instructions: its backtracking counts instead.
      {"backtracking find", "string.find(string.rep('a', 240), '.-.-.-.-b')", false,
       std::string("[Units.lua] ") + kTooLong},
      {"backtracking method calls caught",
       "while true do pcall(string.match, ('a'):rep(240), '.-.-.-.-b') end", false,
       std::string("[Units.lua] ") + kTooLong},
      {"backtracking gsub", "local s = ('a'):rep(240) s:gsub('.-.-.-.-b', '')", false,
       std::string("[Units.lua] ") + kTooLong},
      {"backtracking gmatch", "for m in ('a'):rep(240):gmatch('a*a*a*a*b') do end", false,
       std::string("[Units.lua] ") + kTooLong},
      {"a walk net of the scene's memory", Units("WidthCells = 4096 HeightCells = 4096\n"), true,
       "Error while initializing units. A walk net of 4096 x 4096 cells is larger than 1048576 cells.\n"},
      // The engine reads globals and class tables between calls: no script metamethod may run there.
      {"metamethods on the globals",
       Units("setmetatable(_G, {__index = function(t, k) error('trap ' .. k) end})\n"), false,
       "[Units.lua] Units.lua:5: cannot change a protected metatable"},
      {"metamethods on a class table",
       Units("setmetatable(lua_Proxy, {__index = function() while true do end end})\n"), false,
       "[Units.lua] Units.lua:5: cannot change a protected metatable"},
  };
  // Closes the loop from Units.lua to Other.lua and back, which is refused because Units.lua is
  // still running.
  Write("Other.lua", "dofileFromStorage('Units.lua')\n");
  // Each file includes the next. Units.lua is the first of the 16 files allowed, so Chain15.lua is
  // the sixteenth and Chain16.lua is refused. Twenty files carry the chain past that point, and
  // the missing Chain21.lua is never asked for.
  for (int i = 1; i <= 20; ++i) Write("Chain" + std::to_string(i) + ".lua", "dofileFromStorage('Chain" + std::to_string(i + 1) + ".lua')\n");
  for (const Case& c : cases) {
    Start(c.script);
    EXPECT_EQ(m_Controller->m_bInitialized, c.initialized) << c.what << "\n" << Log();
    // Exactly one message is expected, even from scripts that catch errors in an endless loop: the
    // limit has to end the whole run instead of being reported once per turn.
    EXPECT_EQ(Count(c.expected), 1) << c.what << "\n--- log:\n" << Log();
    ExpectWithinCap();
  }
}

TEST_F(HostileScripts, PrecompiledScriptsAreRefused) {
  // Bytecode of a valid script, as string.dump makes it.
  lua_State* pOther = luaL_newstate();
  // Loading compiles the chunk without running it, so the names it uses need not exist in this
  // state. It is loaded before the libraries are opened and thus sits at stack index 1, from where
  // it is pushed below as the argument of dump.
  ASSERT_EQ(luaL_loadstring(pOther, Units("Precompiled = true\n").c_str()), 0);
  luaL_openlibs(pOther);
  lua_getglobal(pOther, "string");
  lua_getfield(pOther, -1, "dump");
  lua_pushvalue(pOther, 1);
  ASSERT_EQ(lua_pcall(pOther, 1, 1, 0), 0);
  size_t length = 0;
  const char* p = lua_tolstring(pOther, -1, &length);
  // The copy is made before lua_close, which frees the memory p points to. The explicit length is
  // needed because bytecode can contain zero bytes.
  const std::string bytecode(p, length);
  lua_close(pOther);
  Start(bytecode);
  EXPECT_FALSE(m_Controller->m_bInitialized);
  // The refusal comes at loading, so nothing of the chunk runs and the global it would set stays
  // nil.
  EXPECT_EQ(Count("[Units.lua] attempt to load chunk with wrong mode"), 1) << Log();
  EXPECT_EQ(GlobalString("Precompiled"), "<nil>");
}

// A hook that hangs, grows or escapes at some frame ends that frame's step only.
TEST_F(HostileScripts, HooksEndWithTheLimitAndTheFramesGoOn) {
  // The first frame passes and the later ones run the body. In the backtracking case the text has
  // no b, so the four lazy items can split it in about 144 million ways from the first position
  // alone. In the last case the two strings of 2^27 bytes and their joined copy of 2^28 would need
  // 512 MB at once.
  struct Case {
    const char* what;
    const char* body;  // of lua_Proxy:Render, from its second frame on
    const char* expected;
  } cases[] = {
      {"endless loop", "while true do end", kTooLong},
      {"endless loop of pcalls", "while true do pcall(function() while true do end end) end", kTooLong},
      {"caught once", "pcall(function() while true do end end)", kTooLong},
      {"endless coroutine", "coroutine.wrap(function() while true do end end)()", kTooLong},
      {"string doubling", "local s = 'x' while true do s = s .. s end", kNoMemory},
      {"nested coroutines", "local function f() coroutine.wrap(f)() end f()", kTooDeep},
      {"backtracking find", "string.find(string.rep('a', 240), '.-.-.-.-b')", kTooLong},
      {"a quarter gigabyte", "Kept = string.rep('x', 2^27) .. string.rep('y', 2^27)", kNoMemory},
  };
  for (const Case& c : cases) {
    // The counter is raised before the body runs, so it counts the calls of Render, including
    // those that end in an error.
    Start(std::string("function lua_Proxy:Init() self:GetScene() end\n"
                      "Frames = 0\n"
                      "function lua_Proxy:Render() Frames = Frames + 1; if Frames > 1 then ") +
          c.body + " end end\nfunction UnitManager:Init() end\n");
    // The hook must be installed and running before its frames mean anything; a failure here ends
    // the test, leaving out the remaining cases.
    ASSERT_TRUE(m_Controller->m_bInitialized) << c.what << "\n" << Log();
    Frames(4);
    EXPECT_EQ(GlobalString("Frames"), "4") << c.what << "\n--- log:\n" << Log();
    // Frames 2, 3 and 4 all run into the limit, yet the message is logged once, so a hook that
    // keeps failing does not fill the log.
    EXPECT_EQ(Count(std::string("LUA: ") + c.expected + "\n"), 1) << c.what << "\n--- log:\n" << Log();
    ExpectWithinCap();
    // The next call has its whole budget again.
    EXPECT_EQ(Exec("function lua_Proxy:Render() Fine = (Fine or 0) + 1 end"), "");
    Frames(1);
    // One frame with the replaced hook gives exactly 1, which shows that the state is still usable
    // after the failures.
    EXPECT_EQ(GlobalString("Fine"), "1") << c.what << "\n" << Log();
  }
}

}  // namespace
}  // namespace hmtest
