/*
 * Checks how a text is cut into plain pieces and Lua blocks, how the blocks run with the caller's
 * variables, and how what they print takes their place. Evaluations go through one helper of the
 * fixture, which sets the Lua state and the source, splits, updates and returns the joined text.
 * The storage, the manager that lends the state and the text object belong to a single test, while
 * the log is global, so log checks look only past a length noted earlier. Blocks that fail, hit a
 * limit or load modules are judged by the returned text and that new part of the log together.
 */
#include <gtest/gtest.h>

#include "Engine/CLuaMetaText.h"
#include "Engine/EffectManager.h"
#include "MemoryStorage.h"
#include "Utils/CLogFile.h"

namespace {

class LuaBlocks : public ::testing::Test {
 protected:
  // The blocks run in the state of a manager, which registers the blocks' functions.
  LuaBlocks() : m_Manager(&m_Storage) {}

  // The order matters: Split works on the source just set, and Update runs the blocks that Split
  // found. Update returns the variable names that were read but are not in the table; they replace
  // the contents of pMissing, so a set used again holds the last run only.
  std::string Run(const std::string& source, const TLuaVariableTable& variables = {},
                  std::set<std::string>* pMissing = nullptr) {
    m_Text.SetLuaState(m_Manager.GetLuaState());
    m_Text.SetSource(source);
    m_Text.Split();
    std::set<std::string> missing = m_Text.Update(variables);
    if (pMissing) *pMissing = missing;
    return m_Text.GetResultText();
  }

  // What the log gained since the test began.
  std::string NewLog() const { return g_Log.GetText().substr(m_nLogStart); }

  // The manager is given the address of the storage and the text uses the manager's Lua state.
  // Members are destroyed in reverse order, so this order lets each one go before what it depends
  // on.
  effecttest::MemoryStorage m_Storage;
  EffectManager m_Manager;
  CLuaMetaText m_Text;
  // Set after the manager has been constructed, so anything logged while it was made does not
  // count as new.
  size_t m_nLogStart = g_Log.GetText().size();
};

}  // namespace

TEST_F(LuaBlocks, SplitFindsEveryBlockAndKeepsTheTextAroundIt) {
  // Adjacent blocks have no empty piece between them, so the order string is needed to tell "PBBP"
  // from "PBPB". An opening tag without its end stays plain text, as does a stray closing tag, and
  // tags in capitals are not recognized. Line ends inside a block are kept as they are.
  struct Case {
    const char* source;
    std::vector<std::string> pieces, blocks;
    std::string order;  // P piece, B block
  } cases[] = {
      {"", {}, {}, ""},
      {"plain <Name>x</Name>", {"plain <Name>x</Name>"}, {}, "P"},
      {"<lua>print(1)</lua>", {}, {"print(1)"}, "B"},
      {"a<lua>x</lua><lua>y</lua>b", {"a", "b"}, {"x", "y"}, "PBBP"},
      {"<lua>\nfirst\r\nsecond\n</lua>", {}, {"\nfirst\r\nsecond\n"}, "B"},
      {"<lua>a</lua>b</lua>", {"b</lua>"}, {"a"}, "BP"},
      {"x<lua>unclosed", {"x<lua>unclosed"}, {}, "P"},
      {"<LUA>upper</LUA>", {"<LUA>upper</LUA>"}, {}, "P"},
  };
  for (const Case& c : cases) {
    m_Text.SetSource(c.source);
    m_Text.Split();
    EXPECT_EQ(m_Text.GetTextPieces(), c.pieces) << c.source;
    std::vector<std::string> blocks;
    for (const auto& b : m_Text.GetBlocks()) blocks.push_back(b.m_Code);
    EXPECT_EQ(blocks, c.blocks) << c.source;
    std::string order;
    for (const auto& item : m_Text.GetItems()) order += item.m_bBlock ? 'B' : 'P';
    EXPECT_EQ(order, c.order) << c.source;
    // Splitting alone leaves the result out of date; it becomes current only with Update, which
    // this test does not call.
    EXPECT_FALSE(m_Text.IsUpToDate());
  }
}

TEST_F(LuaBlocks, BlocksAreReplacedByWhatTheyPrint) {
  int seven = 7;
  // X points to an int, while Unset is present with a null pointer. Both Unset and a name that is
  // not in the table read as 0, but only the latter is reported as missing.
  TLuaVariableTable variables = {{"X", &seven}, {"Unset", nullptr}};
  // Arguments of print are joined with nothing between them. A lone \n comes out as \r\n, and an
  // \r\n that is already there is not doubled. Blocks of one text share their globals, as the last
  // case shows.
  struct Case {
    const char* source;
    const char* result;
    std::set<std::string> missing;
  } cases[] = {
      {"<lua>print('only')</lua>", "only", {}},
      {"A<lua></lua>B", "AB", {}},
      {"<lua>print('a\\nb')</lua>", "a\r\nb", {}},
      {"<lua>print('a\\r\\nb', '\\n')</lua>", "a\r\nb\r\n", {}},
      {"<lua>print(1, 'x', 2.5)</lua>", "1x2.5", {}},
      {"<Name>v<lua>print(Variable.X)</lua></Name>", "<Name>v7</Name>", {}},
      {"<lua>print(Variable.Unset)</lua>", "0", {}},
      {"<lua>print(Variable.MatDiffMixType, Variable.Other)</lua>", "00", {"MatDiffMixType", "Other"}},
      {"<lua>Shared = 'kept'</lua>-<lua>print(Shared)</lua>", "-kept", {}},
  };
  for (const Case& c : cases) {
    std::set<std::string> missing;
    EXPECT_EQ(Run(c.source, variables, &missing), c.result) << c.source;
    EXPECT_EQ(missing, c.missing) << c.source;
    EXPECT_TRUE(m_Text.IsUpToDate());
  }
  // Reading an unknown variable is no error: the missing set tells of it and the log stays quiet.
  EXPECT_EQ(NewLog().find("Error"), std::string::npos) << NewLog();
}

TEST_F(LuaBlocks, EveryEvaluationStartsFromAFreshState) {
  // The global is set in one evaluation and read in the next. tostring is needed because print
  // refuses a plain nil.
  Run("<lua>Leftover = 1</lua>");
  EXPECT_EQ(Run("<lua>print(tostring(Leftover))</lua>"), "nil");
}

TEST_F(LuaBlocks, AFailingBlockIsLoggedAndTheOthersStillRun) {
  struct Case {
    const char* code;
    const char* error;
  } cases[] = {
      {"print('before') print(nil)", "incorrect argument"},
      {"print({})", "incorrect argument"},
      {"PrintToLog(print)", "incorrect argument"},
      {"error({})", "Error message: (error object is a table value)\n"},
      {"error(42, 0)", "Error message: 42\n"},
      {"this is not Lua", "Error message: "},
      {"while true do end", "the script runs too long"},
      {"local s = 'xxxxxxxxxxxxxxxx' for i = 1, 40 do print(s) s = s .. s end", "the block prints too much"},
      {"require(string.rep('m', 200000))", "module name longer than 200 characters"},
  };
  for (const Case& c : cases) {
    size_t start = g_Log.GetText().size();
    std::string source = std::string("<lua>") + c.code + "</lua>|<lua>print('next')</lua>";
    std::string result = Run(source);
    std::string log = g_Log.GetText().substr(start);
    EXPECT_NE(log.find(std::string("Error CLuaMetaText::Update in block:\n") + c.code + "\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find(c.error), std::string::npos) << c.code << "\n" << log;
    // Only the last five characters are compared, since a block that fails this way may have
    // printed something first and that output is kept. The line after the loop checks this with
    // 'before'.
    EXPECT_EQ(result.substr(result.size() - 5), "|next") << c.code;
  }
  EXPECT_EQ(Run("<lua>print('before') print(nil)</lua>"), "before");
}

TEST_F(LuaBlocks, BlocksReachNoFilesProcessesOrNativeCode) {
  const char* const absent[] = {"os",      "io",       "package", "debug",      "ffi", "jit",
                                "dofile",  "loadfile", "load",    "loadstring", "module", "newproxy"};
  for (const char* name : absent)
    EXPECT_EQ(Run(std::string("<lua>print(type(") + name + "))</lua>"), "nil") << name;
  // These names must be present; without this counterpart the loop above would also pass if type
  // gave "nil" for everything.
  for (const char* name : {"string", "table", "math", "require", "PrintToLog", "pairs", "tostring"})
    EXPECT_NE(Run(std::string("<lua>print(type(") + name + "))</lua>"), "nil") << name;
  // A precompiled chunk is refused by the loader.
  std::string result = Run(std::string("<lua>\x1bLJ\x02\x0a</lua>"));
  EXPECT_EQ(result, "");
  EXPECT_NE(NewLog().find("Error CLuaMetaText::Update in block:"), std::string::npos);
}

// Blocks that would run or grow without end: the block stops with its limit logged, nothing it
// printed is kept (it may have caught the error and carried on), and the next block runs.
TEST_F(LuaBlocks, LimitsAreFinalAndDiscardTheBlock) {
  const char* const kTime = "Error message: the script runs too long\n";
  const char* const kMemory = "Error message: not enough memory\n";
  // Several blocks catch the error with pcall or inside a coroutine and go on, which must not save
  // them from the limit. The last two read 2000 different names, more than one block may.
  struct Case {
    const char* code;
    const char* error;
  } cases[] = {
      {"while true do pcall(function() while true do end end) end", kTime},
      {"pcall(function() while true do end end) print('caught')", kTime},
      {"while true do pcall(error, 'again') end", kTime},
      {"local co = coroutine.create(function() while true do end end)\n"
       "while true do coroutine.resume(co) end",
       kTime},
      {"print(coroutine.resume(coroutine.create(function() while true do end end))) print('resumed')", kTime},
      {"local t = setmetatable({}, {__tostring = function(s) return tostring(s) end}) print(tostring(t))", kTime},
      {"local s = 'x' while true do s = s .. s end", kMemory},
      {"print(#string.rep('x', 2^30))", kMemory},
      {"while true do pcall(string.rep, 'x', 2^30) end", kMemory},
      {"local function f() coroutine.wrap(f)() end f()", "Error message: the script nests too deep\n"},
      {"print(string.find(string.rep('a', 240), '.-.-.-.-b'))", kTime},
      {"print(string.gsub(string.rep('a', 240), '.-.-.-.-b', ''))", kTime},
      {"local t = {} for i = 1, 1e9 do t[i] = {i, i, i, i} end", nullptr},  // whichever comes first
      {"for i = 1, 2000 do local v = Variable['N' .. i] end", "the block reads too many variables\n"},
      {"for i = 1, 2000 do pcall(function() return Variable['N' .. i] end) end", "the block reads too many variables\n"},
  };
  for (const Case& c : cases) {
    size_t start = g_Log.GetText().size();
    std::string result = Run(std::string("<lua>print('partial') ") + c.code + "</lua>|<lua>print('next')</lua>");
    std::string log = g_Log.GetText().substr(start);
    // The whole result is compared here: 'partial' was printed before the limit was hit and has to
    // be gone, unlike the output before an ordinary error.
    EXPECT_EQ(result, "|next") << c.code << "\n" << log;
    if (c.error) {
      EXPECT_NE(log.find(c.error), std::string::npos) << c.code << "\n" << log;
    } else {
      EXPECT_TRUE(log.find(kTime) != std::string::npos || log.find(kMemory) != std::string::npos) << log;
    }
  }
  // Nor do the names such a block read count as missing: a material would run it again for each.
  std::set<std::string> missing;
  // The first block ends normally, so its Before is reported, while the many names read by the
  // second are dropped when the time limit ends it.
  Run("<lua>print(Variable.Before)</lua><lua>local i = 0 while true do i = i + 1 local v = Variable['N' .. i] end</lua>",
      {}, &missing);
  EXPECT_EQ(missing, std::set<std::string>{"Before"});
}

// The key of "Variable" is the last argument of its reader; a call without one is refused.
TEST_F(LuaBlocks, VariableReaderTakesItsKeyArgument) {
  int two = 2;
  std::set<std::string> missing;
  // The 2 of Two and the 0 of the unknown None are printed side by side, which gives "20".
  EXPECT_EQ(Run("<lua>print(Variable.Two, Variable.None)</lua>", {{"Two", &two}}, &missing), "20");
  EXPECT_EQ(missing, std::set<std::string>{"None"});
  EXPECT_EQ(Run("<lua>print(__variable_index(Variable, 'Two'))</lua>", {{"Two", &two}}), "2");
  size_t start = g_Log.GetText().size();
  // The local sits in the block's own frame and holds a valid name. The reader must not pick it up
  // as its key when it is called with no argument.
  EXPECT_EQ(Run("<lua>local leftover = 'Two' print(__variable_index())</lua>", {{"Two", &two}}, &missing), "");
  EXPECT_TRUE(missing.empty());
  EXPECT_NE(g_Log.GetText().substr(start).find("key expected"), std::string::npos) << g_Log.GetText().substr(start);
}

TEST_F(LuaBlocks, PrintToLogNamesTheFileAndTheBlock) {
  ::LuaMetaText::SetCurrentFileName("SHINY.XML");
  // Blocks are counted from 0 and the empty one counts as well, so the second is (1). Each
  // argument gets a log line of its own.
  Run("<lua></lua><lua>PrintToLog('hello', 3)</lua>");
  EXPECT_NE(NewLog().find("SHINY.XML(1) - hello \n"), std::string::npos) << NewLog();
  EXPECT_NE(NewLog().find("SHINY.XML(1) - 3 \n"), std::string::npos) << NewLog();
}

TEST_F(LuaBlocks, RequireRunsModulesOfTheStorageOncePerEvaluation) {
  // Loads counts how often the module's code runs. Two blocks that require it in one text still
  // see 1, and a later evaluation sees 1 again because its globals start afresh.
  m_Storage.Set("BUMPVS.LUA", "Loads = (Loads or 0) + 1\nfunction BumpVS(n) return 'vs' .. n end\n");
  m_Storage.Set("PHOTOSHOPMATHFP.LUA", "function Blend() return 'blend' end\n");
  m_Storage.Set("BAD.LUA", "this does not parse");
  // This module would print if a pattern given to require were to match its name, and the result
  // would then not be just "done".
  m_Storage.Set("EVERYTHING.LUA", "print('should not run')");
  EXPECT_EQ(Run("<lua>require('BumpVS') print(BumpVS(1))</lua>|<lua>require('BumpVS') print(Loads)</lua>"),
            "vs1|1");
  EXPECT_EQ(Run("<lua>require('BumpVS') print(Loads)</lua>"), "1");
  {
    // Another manager, made and gone, leaves this one's modules where they were.
    effecttest::MemoryStorage other;
    EffectManager second(&other);
  }
  EXPECT_EQ(Run("<lua>require('BumpVS') print(BumpVS(2))</lua>"), "vs2");
  EXPECT_EQ(Run("<lua>require('PhotoshopMathFP.lua') print(Blend())</lua>"), "blend");
  // Names are compared literally: a pattern finds nothing.
  EXPECT_EQ(Run("<lua>require('.*', 'EVERY.*', '[A-Z]+') print('done')</lua>"), "done");
  size_t start = g_Log.GetText().size();
  EXPECT_EQ(Run("<lua>require('Bad') print('after')</lua>"), "after");
  EXPECT_NE(g_Log.GetText().substr(start).find("Error LoadLuaLibraries in file 'BAD.LUA' = 1 \n"), std::string::npos);
  // Checked after the module that does not parse, so a failed load must have closed its file too.
  EXPECT_EQ(m_Storage.m_nOpen, 0);
  // A module that is not there fails only when its function is called.
  start = g_Log.GetText().size();
  EXPECT_EQ(Run("<lua>require('Missing')</lua>"), "");
  EXPECT_EQ(g_Log.GetText().substr(start), "");
}
