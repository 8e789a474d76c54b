// The limited Lua state's own parts: its string matching against the built-in one, and its
// memory once closed.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>

#include "Effects/CLuaLimits.h"
#include "Effects/LuaPatterns.h"

namespace {

// Every result of the expression (or its error) as one text.
std::string Results(lua_State* L, const std::string& expression) {
  // The inner pcall turns an ordinary Lua error into a compared result, "boolean:false" and its
  // message. Types are written too, so the number 1 and the string '1' differ. table.maxn stops at
  // the last value that is not nil: a search that finds nothing returns a single nil and reads as
  // "boolean:true" alone. A nil between other values becomes "nil:nil", without which table.concat
  // would raise an error.
  const std::string chunk =
      "local r = {pcall(function() return " + expression +
      " end)}\n"
      "for i = 1, table.maxn(r) do r[i] = type(r[i]) .. ':' .. tostring(r[i]) end\n"
      "return table.concat(r, ' | ')";
  if (luaL_loadstring(L, chunk.c_str()) != 0) return "load error";
  // A limit that is hit ends the whole chunk, past the pcall inside it, and shows up here as a
  // status other than 0. The "failed: " prefix below keeps such an end apart from an error that
  // the expression itself raised.
  const int status = CLuaLimits::PCall(L, 0, 1);
  size_t length = 0;
  // The length is taken along because results can hold zero bytes, as when gsub puts in 'x\0y'.
  // The copy has to be made before lua_pop, after which Lua may free the string.
  const char* result = lua_tolstring(L, -1, &length);
  std::string text = result ? std::string(result, length) : "?";
  lua_pop(L, 1);
  return status == 0 ? text : "failed: " + text;
}

TEST(LuaPatterns, MatchAsTheBuiltInFunctionsDo) {
  // Backslashes are doubled for C++, so '\\0' reaches Lua as '\0' and becomes a zero byte only
  // there. Faulty patterns belong in the list as well: their error messages have to agree too.
  const char* const kExpressions[] = {
      "string.find('hello world', 'o w')",
      "string.find('hello', 'l+')",
      "string.find('a.b', '.', 1, true)",
      "string.find('a.b', '.', 2)",
      "string.find('abc', 'b', -1)",
      "string.find('abc', 'c', -1)",
      "string.find('abc', 'a', -10)",
      "string.find('abc', '', 10)",
      "string.find('abc', '', 4)",
      "string.find('abc', '')",
      "string.find('abc', 'x')",
      "string.find('a+b', '+', 1, true)",
      "string.find('abcabc', 'bc', 3)",
      "string.find('x = 12', '(%w+) = (%d+)')",
      "string.find('abc', '^b')",
      "string.find('abc', '^a')",
      "string.find('abc', 'c$')",
      "string.find('a$c', '$c')",
      "string.match('key = value', '(%w+)%s*=%s*(%w+)')",
      "string.match('  x', '()x()')",
      "string.match('f[[x]]y', '%b[]')",
      "string.match('((a)', '%b()')",
      "string.match('abc', '.-b')",
      "string.match('aaab', 'a-b')",
      "string.match('abc', 'a?b?c?d?')",
      "string.match('x-y', '[a%-]+')",
      "string.match('a-z', '[%a-]+')",
      "string.match('hello', '[^aeiou]+')",
      "string.match('A1_b', '[%u%d_]+')",
      "string.match('A1_b', '%W')",
      "string.match('\\0x', '%z')",
      "string.match('2024-01-02', '(%d+)-(%d+)-(%d+)')",
      "string.match('abab', '(ab)%1')",
      "string.match('THE (quick) fox', '%f[%a]%a+', 5)",
      "string.match('hello', '(h)(e)(l)(l)(o)')",
      "string.match('a.b', '%.')",
      "string.match('abc', '[]')",
      "string.match('abc', '%')",
      "string.match('abc', '(()')",
      "string.match('abc', 'a)')",
      "string.match('abc', '%1')",
      "string.match('abc', '%f')",
      "string.match('abc', '%b')",
      "string.match(42, '%d')",
      "string.match('abc')",
      "string.gsub('hello world', '(%w+)', '<%1>')",
      "string.gsub('abc', '', '-')",
      "string.gsub('hello', 'l', {l = 'L'})",
      "string.gsub('hello', 'l', {l = false})",
      "string.gsub('hello', 'l', {l = {}})",
      "string.gsub('abc', '%w', function(c) return c:upper() .. '.' end)",
      "string.gsub('abc', '%w', function(c) if c == 'b' then return nil end return 1 end)",
      "string.gsub('abc', 'b', '%%%0%')",
      "string.gsub('abc', 'b', '%2')",
      "string.gsub('THE (quick) fox', '%f[%a]%a+', 'X')",
      "string.gsub('abc', '^a', 'x')",
      "string.gsub('aaa', '^a', 'x')",
      "string.gsub('aaa', 'a', 'b', 2)",
      "string.gsub('aaa', 'a', 'b', 0)",
      "string.gsub('a b', '()', '%1')",
      "string.gsub('abc', 'b', true)",
      "('x'):rep(3):gsub('x', 'y')",
      "(function() local t = {} for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do t[#t + 1] = k .. v end "
      "return table.concat(t, ',') end)()",
      "(function() local t = {} for w in ('one two  three'):gmatch('%a*') do t[#t + 1] = '[' .. w .. ']' end "
      "return table.concat(t) end)()",
      "(function() local t = {} for p in ('abc'):gmatch('()') do t[#t + 1] = p end return table.concat(t, ',') end)()",
      "(function() local t = {} for w in ('^a^a'):gmatch('^a') do t[#t + 1] = w end return #t end)()",
      // Zero bytes: a text without pattern bytes, whatever follows a zero, is searched for
      // plainly; a pattern is read up to its first zero.
      "string.find('xa\\0bc', 'a\\0.')",
      "string.find('xa\\0bc', 'a\\0b')",
      "string.find('xa\\0bc', 'a\\0c')",
      "string.find('xa\\0bc', '^\\0')",
      "string.match('xa\\0bc', '\\0a')",
      "string.gsub('xa\\0bc', 'a\\0.', 'Q')",
      "string.gsub('xa\\0bc', '\\0a', '-')",
      "string.gsub('abc', 'b', 'x\\0y')",
      "string.gsub('abc', 'b', '%\\0')",
      "string.find('x[a\\0]', '[a\\0]')",
      "string.find('xa\\0bc', '(\\0)')",
      "(function() local t = {} for w in ('a\\0b a\\0c'):gmatch('a\\0.') do t[#t + 1] = #w end "
      "return table.concat(t, ',') end)()",
      "string.match('y=2', '(%g)=(%w)')",
      "string.match(' \\t\\127x~', '%g+')",
      "string.match('ab c', '%G')",
      "string.match('a\\0b', '[^%z]+')",
      "string.find('\\0x', '%f[%z]')",
      "string.find(string.rep('ab', 40) .. 'abc', string.rep('ab', 20) .. 'c', 1, true)",
      "string.find(string.rep('aab', 30), 'aabaabaabaabaabaabaaba', 1, true)",
      "string.find('abc', 'abcd', 1, true)",
  };
  lua_State* pBuiltIn = luaL_newstate();
  lua_State* pBounded = CLuaLimits::NewState(CLuaLimits::kDefaultMemoryCap, CLuaLimits::kDefaultInstructionBudget);
  for (lua_State* L : {pBuiltIn, pBounded}) {
    for (lua_CFunction open : {luaopen_base, luaopen_table, luaopen_string}) {
      lua_pushcfunction(L, open);
      lua_call(L, 0, 0);
    }
  }
  // The pattern functions go into the bounded state alone, once its string library is open; the
  // other state keeps the built-in ones as the reference for the expected results.
  LuaPatterns::Install(pBounded);
  for (const char* expression : kExpressions)
    EXPECT_EQ(Results(pBounded, expression), Results(pBuiltIn, expression)) << expression;
  // A backtracking search that the built-in matcher would hold for minutes.
  EXPECT_EQ(Results(pBounded, "string.find(string.rep('a', 240), '.-.-.-.-b')"),
            "failed: the script runs too long");
  // Within the budget, long subjects are matched whole.
  EXPECT_EQ(Results(pBounded, "#string.gsub(string.rep('ab', 100000), 'b', 'cc')"), "boolean:true | number:300000");
  lua_close(pBuiltIn);
  CLuaLimits::Close(pBounded);
}

// A state of each kind with the libraries that matter here.
lua_State* NewPatternState(bool bounded, long budget = CLuaLimits::kDefaultInstructionBudget) {
  // The flag picks the kind of state and also whether the pattern functions are installed; the
  // budget has a meaning for a bounded state only. The caller owns the result and must end a
  // bounded state with CLuaLimits::Close and a plain one with lua_close.
  lua_State* L = bounded ? CLuaLimits::NewState(CLuaLimits::kDefaultMemoryCap, budget) : luaL_newstate();
  for (lua_CFunction open : {luaopen_base, luaopen_table, luaopen_string}) {
    lua_pushcfunction(L, open);
    lua_call(L, 0, 0);
  }
  if (bounded) LuaPatterns::Install(L);
  return L;
}

// A text of the characters as a Lua string literal.
std::string Quoted(const std::string& text) {
  // Each byte becomes a backslash and exactly three digits, so a digit that follows cannot be read
  // as part of the escape: "a1" gives \097\049. The unsigned char keeps the value within 0 to 255,
  // so four characters and the terminator fit in code. A zero byte becomes \000 and survives the
  // way through a C string.
  std::string q = "\"";
  char code[8];
  for (unsigned char c : text) {
    std::snprintf(code, sizeof code, "\\%03u", c);
    q += code;
  }
  return q + "\"";
}

// Patterns built at random from every kind of item (faulty ones too), over short subjects:
// every call and its error as the built-in functions give them.
TEST(LuaPatterns, RandomPatternsMatchAsTheBuiltInFunctionsDo) {
  // A # stands for a zero byte, which these C strings could not carry; it is replaced once the
  // pattern has been put together.
  const char* const kItems[] = {"a", "b", ".", "%a", "%d", "%A", "[ab]", "[^a]", "[a-c]", "[%d_]", "[]a]", "[^]]",
                                "%%", "%.", "(", ")", "()", "%1", "%2", "%b()", "%bab", "%f[%a]", "%f[^a]", "^",
                                "$", "%z", "[%a-]", "-", "*", "+", "?", "%", "[", "%b", "%f", "%x", "%S", "%w+",
                                "a-b", "[a-]", "%q", "%g", "%G", "#", "a#.", "[#a]"};
  // This is an array and not a pointer so that sizeof counts past the zero byte in the middle. The
  // pick below takes one off for the terminator, which leaves the embedded zero among the
  // characters that can be drawn.
  const char kSubject[] = "abc12() _-^$%\0A.";
  const char* const kReplacements[] = {"x", "%0", "%1", "%2", "<%1%2>", "%%", "%", "%a"};
  lua_State* pBuiltIn = NewPatternState(false);
  lua_State* pBounded = NewPatternState(true);
  // The fixed seed makes each run build the same cases, so a mismatch can be repeated. Adding,
  // removing or reordering a pick, or an entry in the tables above, changes the cases that follow.
  std::mt19937 random(55);
  auto pick = [&random](size_t n) { return size_t(random() % n); };
  for (int i = 0; i < 6000; ++i) {
    std::string pattern, subject;
    // A pattern gets 0 to 6 items and a subject 0 to 10 characters, so empty ones occur on both
    // sides.
    for (size_t k = pick(7); k > 0; --k) pattern += kItems[pick(sizeof kItems / sizeof *kItems)];
    std::replace(pattern.begin(), pattern.end(), '#', '\0');
    for (size_t k = pick(11); k > 0; --k) subject += kSubject[pick(sizeof kSubject - 1)];
    const std::string s = Quoted(subject), p = Quoted(pattern);
    std::string expression;
    switch (i % 6) {
      case 0: expression = "string.find(" + s + ", " + p + ")"; break;
      // The start runs from -12 to 12, beyond both ends of the longest subject, which has 10
      // characters.
      case 1: expression = "string.find(" + s + ", " + p + ", " + std::to_string(int(pick(25)) - 12) + ")"; break;
      case 2: expression = "string.match(" + s + ", " + p + ")"; break;
      case 3:
        // The 8 is the number of entries in kReplacements and has to change with it.
        expression = "string.gsub(" + s + ", " + p + ", " + Quoted(kReplacements[pick(8)]) + ")";
        break;
      case 4:
        // The replacement shows how many captures the function was given and what they were: 'a'
        // and 'b' give "2a,b". The last argument limits the replacements to 0 to 4, so gsub also
        // gets asked for none.
        expression = "string.gsub(" + s + ", " + p +
                     ", function(...) return select('#', ...) .. table.concat({...}, ',') end, " +
                     std::to_string(pick(5)) + ")";
        break;
      default:
        // Two loop variables are taken whatever the pattern captures; where there is no second
        // capture the pair ends in "/nil".
        expression = "(function() local t = {} for a, b in string.gmatch(" + s + ", " + p +
                     ") do t[#t + 1] = tostring(a) .. '/' .. tostring(b) end return table.concat(t, ';') end)()";
    }
    ASSERT_EQ(Results(pBounded, expression), Results(pBuiltIn, expression)) << expression;
  }
  lua_close(pBuiltIn);
  CLuaLimits::Close(pBounded);
}

// Searches that the limits once missed end within them: a position capture taken as a
// back-reference (it matches nowhere) still counts its work, and a plain search takes time
// linear in the subject whatever the needle.
TEST(LuaPatterns, SearchesEndWithinTheLimits) {
  lua_State* L = NewPatternState(true);
  // This is the text of two arguments, a subject of four million a's and a needle of two million
  // a's and a b, which the subject lacks. Comparing the needle afresh at each start would take
  // about two million steps for each of two million starts. One case cuts off the last three
  // characters, the quoted b, to put 'ab' in its place.
  const std::string kLong = "string.rep('a', 4000000), string.rep('a', 2000000) .. 'b'";
  // With 40000 opening brackets, '%b()' reads to the end of the subject from each start, some 800
  // million steps in all, and so must fail. In the last case the only match ends at the final b,
  // position 4000001, and the needle is 2000001 long, so it begins at 2000001.
  struct Case {
    std::string expression;
    std::string expected;
  } cases[] = {
      {"string.find(string.rep('a', 240), '.-.-.-.-()%1')", "failed: the script runs too long"},
      {"string.find('abc', '()%1')", "boolean:true"},
      {"string.find('abc', '(a)()%2')", "boolean:true"},
      {"string.find(string.rep('(', 40000), '%b()')", "failed: the script runs too long"},
      {"string.find(" + kLong + ", 1, true)", "boolean:true"},
      {"string.find(" + kLong + ")", "boolean:true"},
      {"string.find(" + kLong.substr(0, kLong.size() - 3) + "'ab', 1, true)", "boolean:true"},
      {"string.find(string.rep('a', 4000000) .. 'b', string.rep('a', 2000000) .. 'b', 1, true)",
       "boolean:true | number:2000001 | number:4000001"},
  };
  // The cases share one state, so those after a search that was cut off also show that the state
  // still works and that the budget starts again with each call.
  for (const Case& c : cases) EXPECT_EQ(Results(L, c.expression), c.expected) << c.expression;
  CLuaLimits::Close(L);
  // A search for a position capture's text fails at every start, and each start counts.
  lua_State* pSmall = NewPatternState(true, 100000);
  // Two million starts go beyond this state's budget of 100000, while the two thousand of the next
  // search stay within it and end in an ordinary "not found".
  EXPECT_EQ(Results(pSmall, "string.find(string.rep('a', 2000000), '()%1')"), "failed: the script runs too long");
  EXPECT_EQ(Results(pSmall, "string.find(string.rep('a', 2000), '()%1')"), "boolean:true");
  CLuaLimits::Close(pSmall);
}

// The process's resident memory in bytes.
size_t ResidentBytes() {
  // The first two fields of statm are the total and the resident size, both counted in pages,
  // hence the factor at the end. If the file cannot be opened or read, the result is 0.
  FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long size = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%lu %lu", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
}

// A thousand states keeping about 50 kilobytes each would add some 50 megabytes. The bound of 16
// megabytes lies well below that and still leaves room for what the process's own allocator holds
// on to.
TEST(LuaLimits, ClosedStatesGiveTheirMemoryBack) {
  const size_t before = ResidentBytes();
  for (int i = 0; i < 1000; ++i) {
    lua_State* L = CLuaLimits::NewState(CLuaLimits::kDefaultMemoryCap, CLuaLimits::kDefaultInstructionBudget);
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    CLuaLimits::Close(L);
  }
  // Each state that kept its arena would add about fifty kilobytes.
  EXPECT_LT(ResidentBytes(), before + (size_t(16) << 20)) << "from " << before;
}

}  // namespace
