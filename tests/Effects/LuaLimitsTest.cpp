// The limited Lua state's own parts: its string matching against the built-in one, and its
// memory once closed.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "Effects/CLuaLimits.h"
#include "Effects/LuaPatterns.h"

namespace {

// Every result of the expression (or its error) as one text.
std::string Results(lua_State* L, const std::string& expression) {
  const std::string chunk =
      "local r = {pcall(function() return " + expression +
      " end)}\n"
      "for i = 1, table.maxn(r) do r[i] = type(r[i]) .. ':' .. tostring(r[i]) end\n"
      "return table.concat(r, ' | ')";
  if (luaL_loadstring(L, chunk.c_str()) != 0) return "load error";
  const int status = CLuaLimits::PCall(L, 0, 1);
  std::string text = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
  lua_pop(L, 1);
  return status == 0 ? text : "failed: " + text;
}

TEST(LuaPatterns, MatchAsTheBuiltInFunctionsDo) {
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
  };
  lua_State* pBuiltIn = luaL_newstate();
  lua_State* pBounded = CLuaLimits::NewState(CLuaLimits::kDefaultMemoryCap, CLuaLimits::kDefaultInstructionBudget);
  for (lua_State* L : {pBuiltIn, pBounded}) {
    for (lua_CFunction open : {luaopen_base, luaopen_table, luaopen_string}) {
      lua_pushcfunction(L, open);
      lua_call(L, 0, 0);
    }
  }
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

// The process's resident memory in bytes.
size_t ResidentBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long size = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%lu %lu", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
}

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
