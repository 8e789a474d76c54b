// string.find, string.match, string.gmatch and string.gsub for a limited Lua state: the same
// patterns and results as the built-in ones, with the matching's backtracking counted against
// the call's budget and time (the built-in matcher runs no instructions, so a pattern such as
// ".-.-.-.-b" could hold one call for minutes).
#pragma once

struct lua_State;

namespace LuaPatterns {

// Replaces the four functions in the state's string table (which strings' methods also use).
void Install(lua_State* L);

}  // namespace LuaPatterns
