#include "Effects/LuaPatterns.h"

#include "Effects/CLuaLimits.h"

#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>

// The matcher follows Lua 5.1's pattern rules. Its functions may raise Lua errors (a bad
// pattern, a spent limit), so they hold nothing that needs destroying.
namespace {

const int kMaxCaptures = 32;
const int kMaxDepth = 200;       // recursion of one match, as the built-in matcher allows
const long kStepsPerLook = 1024;  // matching steps between two looks at the limits
const long kStepsPerInstruction = 4;
const int kUnfinished = -1;
const int kPosition = -2;
const char kEscape = '%';
const char kSpecials[] = "^$*+?.([%-";

struct MatchState {
  const char* init;  // the subject
  const char* end;
  lua_State* L;
  int level;  // captures open or closed
  int depth;
  long steps;
  struct {
    const char* init;
    ptrdiff_t len;
  } capture[kMaxCaptures];
};

void Step(MatchState* ms, long steps) {
  ms->steps += steps;
  if (ms->steps < kStepsPerLook) return;
  const long spent = ms->steps;
  ms->steps = 0;
  CLuaLimits::SpendOrRaise(ms->L, spent / kStepsPerInstruction);
}

int CheckCapture(MatchState* ms, int l) {
  l -= '1';
  if (l < 0 || l >= ms->level || ms->capture[l].len == kUnfinished) return luaL_error(ms->L, "invalid capture index");
  return l;
}

int CaptureToClose(MatchState* ms) {
  int level = ms->level;
  for (level--; level >= 0; level--)
    if (ms->capture[level].len == kUnfinished) return level;
  return luaL_error(ms->L, "invalid pattern capture");
}

const char* ClassEnd(MatchState* ms, const char* p) {
  switch (*p++) {
    case kEscape:
      if (*p == '\0') luaL_error(ms->L, "malformed pattern (ends with '%%')");
      return p + 1;
    case '[':
      if (*p == '^') p++;
      do {  // look for a ']'
        if (*p == '\0') luaL_error(ms->L, "malformed pattern (missing ']')");
        if (*(p++) == kEscape && *p != '\0') p++;  // skip escapes (e.g. '%]')
      } while (*p != ']');
      return p + 1;
    default:
      return p;
  }
}

bool MatchClass(int c, int cl) {
  bool res;
  switch (std::tolower(cl)) {
    case 'a': res = std::isalpha(c); break;
    case 'c': res = std::iscntrl(c); break;
    case 'd': res = std::isdigit(c); break;
    case 'l': res = std::islower(c); break;
    case 'p': res = std::ispunct(c); break;
    case 's': res = std::isspace(c); break;
    case 'u': res = std::isupper(c); break;
    case 'w': res = std::isalnum(c); break;
    case 'x': res = std::isxdigit(c); break;
    case 'z': res = (c == 0); break;
    default: return cl == c;
  }
  return std::islower(cl) ? res : !res;
}

// p at the '[', ec at the closing ']'.
bool MatchBracketClass(int c, const char* p, const char* ec) {
  bool sig = true;
  if (*(p + 1) == '^') {
    sig = false;
    p++;
  }
  while (++p < ec) {
    if (*p == kEscape) {
      p++;
      if (MatchClass(c, static_cast<unsigned char>(*p))) return sig;
    } else if (*(p + 1) == '-' && p + 2 < ec) {
      p += 2;
      if (static_cast<unsigned char>(*(p - 2)) <= c && c <= static_cast<unsigned char>(*p)) return sig;
    } else if (static_cast<unsigned char>(*p) == c) {
      return sig;
    }
  }
  return !sig;
}

bool SingleMatch(int c, const char* p, const char* ep) {
  switch (*p) {
    case '.': return true;
    case kEscape: return MatchClass(c, static_cast<unsigned char>(*(p + 1)));
    case '[': return MatchBracketClass(c, p, ep - 1);
    default: return static_cast<unsigned char>(*p) == c;
  }
}

const char* Match(MatchState* ms, const char* s, const char* p);

const char* MatchBalance(MatchState* ms, const char* s, const char* p) {
  if (*p == 0 || *(p + 1) == 0) luaL_error(ms->L, "unbalanced pattern");
  if (s >= ms->end || *s != *p) return nullptr;
  const char b = *p;
  const char e = *(p + 1);
  int cont = 1;
  const char* const start = s;
  while (++s < ms->end) {
    if (*s == e) {
      if (--cont == 0) {
        Step(ms, s - start);
        return s + 1;
      }
    } else if (*s == b) {
      cont++;
    }
  }
  Step(ms, s - start);
  return nullptr;
}

const char* MaxExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
  ptrdiff_t i = 0;
  while (s + i < ms->end && SingleMatch(static_cast<unsigned char>(*(s + i)), p, ep)) i++;
  Step(ms, i);
  // Tries the longest repetition first, then one fewer.
  while (i >= 0) {
    const char* res = Match(ms, s + i, ep + 1);
    if (res) return res;
    i--;
  }
  return nullptr;
}

const char* MinExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
  for (;;) {
    const char* res = Match(ms, s, ep + 1);
    if (res) return res;
    if (s < ms->end && SingleMatch(static_cast<unsigned char>(*s), p, ep))
      s++;
    else
      return nullptr;
  }
}

const char* StartCapture(MatchState* ms, const char* s, const char* p, int what) {
  if (ms->level >= kMaxCaptures) luaL_error(ms->L, "too many captures");
  ms->capture[ms->level].init = s;
  ms->capture[ms->level].len = what;
  ms->level++;
  const char* res = Match(ms, s, p);
  if (!res) ms->level--;  // undo the capture
  return res;
}

const char* EndCapture(MatchState* ms, const char* s, const char* p) {
  const int l = CaptureToClose(ms);
  ms->capture[l].len = s - ms->capture[l].init;
  const char* res = Match(ms, s, p);
  if (!res) ms->capture[l].len = kUnfinished;
  return res;
}

const char* MatchCapture(MatchState* ms, const char* s, int l) {
  l = CheckCapture(ms, l);
  const size_t len = static_cast<size_t>(ms->capture[l].len);
  Step(ms, static_cast<long>(len));
  if (static_cast<size_t>(ms->end - s) >= len && std::memcmp(ms->capture[l].init, s, len) == 0) return s + len;
  return nullptr;
}

const char* Match(MatchState* ms, const char* s, const char* p) {
  if (++ms->depth > kMaxDepth) luaL_error(ms->L, "pattern too complex");
  for (;;) {
    Step(ms, 1);
    switch (*p) {
      case '(':
        s = *(p + 1) == ')' ? StartCapture(ms, s, p + 2, kPosition) : StartCapture(ms, s, p + 1, kUnfinished);
        break;
      case ')':
        s = EndCapture(ms, s, p + 1);
        break;
      case kEscape:
        if (*(p + 1) == 'b') {
          s = MatchBalance(ms, s, p + 2);
          if (s) {
            p += 4;
            continue;
          }
          break;
        }
        if (*(p + 1) == 'f') {
          p += 2;
          if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
          const char* ep = ClassEnd(ms, p);
          const int previous = s == ms->init ? '\0' : static_cast<unsigned char>(*(s - 1));
          const int current = s < ms->end ? static_cast<unsigned char>(*s) : '\0';
          if (MatchBracketClass(previous, p, ep - 1) || !MatchBracketClass(current, p, ep - 1)) {
            s = nullptr;
            break;
          }
          p = ep;
          continue;
        }
        if (std::isdigit(static_cast<unsigned char>(*(p + 1)))) {
          s = MatchCapture(ms, s, static_cast<unsigned char>(*(p + 1)));
          if (!s) break;
          p += 2;
          continue;
        }
        goto single;
      case '\0':  // end of the pattern
        break;
      case '$':
        if (*(p + 1) == '\0') {
          if (s != ms->end) s = nullptr;
          break;
        }
        goto single;
      default:
      single: {
        const char* ep = ClassEnd(ms, p);
        const bool m = s < ms->end && SingleMatch(static_cast<unsigned char>(*s), p, ep);
        switch (*ep) {
          case '?': {
            const char* res = m ? Match(ms, s + 1, ep + 1) : nullptr;
            if (res) {
              s = res;
              break;
            }
            p = ep + 1;
            continue;
          }
          case '*':
            s = MaxExpand(ms, s, p, ep);
            break;
          case '+':
            s = m ? MaxExpand(ms, s + 1, p, ep) : nullptr;
            break;
          case '-':
            s = MinExpand(ms, s, p, ep);
            break;
          default:
            if (!m) {
              s = nullptr;
              break;
            }
            s++;
            p = ep;
            continue;
        }
        break;
      }
    }
    break;
  }
  ms->depth--;
  return s;
}

void PushOneCapture(MatchState* ms, int i, const char* s, const char* e) {
  if (i >= ms->level) {
    if (i != 0) luaL_error(ms->L, "invalid capture index");
    lua_pushlstring(ms->L, s, static_cast<size_t>(e - s));  // the whole match
    return;
  }
  const ptrdiff_t l = ms->capture[i].len;
  if (l == kUnfinished) luaL_error(ms->L, "unfinished capture");
  if (l == kPosition)
    lua_pushinteger(ms->L, ms->capture[i].init - ms->init + 1);
  else
    lua_pushlstring(ms->L, ms->capture[i].init, static_cast<size_t>(l));
}

int PushCaptures(MatchState* ms, const char* s, const char* e) {
  const int n = (ms->level == 0 && s) ? 1 : ms->level;
  luaL_checkstack(ms->L, n, "too many captures");
  for (int i = 0; i < n; i++) PushOneCapture(ms, i, s, e);
  return n;
}

void Begin(MatchState* ms, lua_State* L, const char* s, size_t length) {
  ms->init = s;
  ms->end = s + length;
  ms->L = L;
  ms->level = 0;
  ms->depth = 0;
  ms->steps = 0;
}

const char* MatchAt(MatchState* ms, const char* s, const char* p) {
  ms->level = 0;
  ms->depth = 0;
  return Match(ms, s, p);
}

// Where a search starts: the 1-based, possibly negative, position made a 0-based offset within
// the subject.
ptrdiff_t StartOffset(lua_State* L, int arg, size_t length) {
  ptrdiff_t init = static_cast<ptrdiff_t>(luaL_optinteger(L, arg, 1));
  if (init < 0) init += static_cast<ptrdiff_t>(length) + 1;
  init = init > 0 ? init - 1 : 0;
  return std::min(init, static_cast<ptrdiff_t>(length));
}

int FindOrMatch(lua_State* L, bool find) {
  size_t ls = 0;
  size_t lp = 0;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  const ptrdiff_t init = StartOffset(L, 3, ls);
  if (find && (lua_toboolean(L, 4) || !std::strpbrk(p, kSpecials))) {
    // A plain search (as fast as copying: its length counts for little).
    const char* found = nullptr;
    const char* const end = s + ls;
    if (lp == 0) {
      found = s + init;
    } else {
      for (const char* q = s + init; q + lp <= end; ++q) {
        q = static_cast<const char*>(std::memchr(q, p[0], static_cast<size_t>(end - q)));
        if (!q || q + lp > end) break;
        if (std::memcmp(q, p, lp) == 0) {
          found = q;
          break;
        }
      }
    }
    CLuaLimits::SpendOrRaise(L, static_cast<long>(ls / 64));
    if (found) {
      lua_pushinteger(L, found - s + 1);
      lua_pushinteger(L, static_cast<lua_Integer>(found - s + lp));
      return 2;
    }
    lua_pushnil(L);
    return 1;
  }
  MatchState ms;
  Begin(&ms, L, s, ls);
  const bool anchor = *p == '^';
  if (anchor) p++;
  const char* s1 = s + init;
  do {
    const char* res = MatchAt(&ms, s1, p);
    if (res) {
      if (!find) return PushCaptures(&ms, s1, res);
      lua_pushinteger(L, s1 - s + 1);
      lua_pushinteger(L, res - s);
      return PushCaptures(&ms, nullptr, nullptr) + 2;
    }
  } while (s1++ < ms.end && !anchor);
  lua_pushnil(L);
  return 1;
}

int Find(lua_State* L) { return FindOrMatch(L, true); }
int MatchFunction(lua_State* L) { return FindOrMatch(L, false); }

int GMatchNext(lua_State* L) {
  size_t ls = 0;
  const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
  const char* p = lua_tostring(L, lua_upvalueindex(2));
  MatchState ms;
  Begin(&ms, L, s, ls);
  for (const char* src = s + lua_tointeger(L, lua_upvalueindex(3)); src <= ms.end; src++) {
    const char* e = MatchAt(&ms, src, p);
    if (!e) continue;
    lua_Integer next = e - s;
    if (e == src) next++;  // an empty match moves on by one
    lua_pushinteger(L, next);
    lua_replace(L, lua_upvalueindex(3));
    return PushCaptures(&ms, src, e);
  }
  return 0;
}

int GMatch(lua_State* L) {
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  lua_settop(L, 2);
  lua_pushinteger(L, 0);
  lua_pushcclosure(L, GMatchNext, 3);
  return 1;
}

void AddString(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
  size_t l = 0;
  const char* news = lua_tolstring(ms->L, 3, &l);
  for (size_t i = 0; i < l; i++) {
    if (news[i] != kEscape) {
      luaL_addchar(b, news[i]);
      continue;
    }
    i++;  // skip the escape
    if (!std::isdigit(static_cast<unsigned char>(news[i]))) {
      luaL_addchar(b, news[i]);
    } else if (news[i] == '0') {
      luaL_addlstring(b, s, static_cast<size_t>(e - s));
    } else {
      PushOneCapture(ms, news[i] - '1', s, e);
      luaL_addvalue(b);
    }
  }
}

void AddValue(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
  lua_State* L = ms->L;
  switch (lua_type(L, 3)) {
    case LUA_TNUMBER:
    case LUA_TSTRING:
      AddString(ms, b, s, e);
      return;
    case LUA_TFUNCTION: {
      lua_pushvalue(L, 3);
      const int n = PushCaptures(ms, s, e);
      lua_call(L, n, 1);
      break;
    }
    case LUA_TTABLE:
      PushOneCapture(ms, 0, s, e);
      lua_gettable(L, 3);
      break;
  }
  if (!lua_toboolean(L, -1)) {  // nil or false keeps the original text
    lua_pop(L, 1);
    lua_pushlstring(L, s, static_cast<size_t>(e - s));
  } else if (!lua_isstring(L, -1)) {
    luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  }
  luaL_addvalue(b);
}

int GSub(lua_State* L) {
  size_t srcl = 0;
  const char* src = luaL_checklstring(L, 1, &srcl);
  const char* p = luaL_checkstring(L, 2);
  const int tr = lua_type(L, 3);
  const lua_Integer maxN = luaL_optinteger(L, 4, static_cast<lua_Integer>(srcl) + 1);
  luaL_argcheck(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                "string/function/table expected");
  const bool anchor = *p == '^';
  if (anchor) p++;
  lua_Integer n = 0;
  MatchState ms;
  Begin(&ms, L, src, srcl);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  while (n < maxN) {
    const char* e = MatchAt(&ms, src, p);
    if (e) {
      n++;
      AddValue(&ms, &b, src, e);
    }
    if (e && e > src)
      src = e;
    else if (src < ms.end)
      luaL_addchar(&b, *src++);
    else
      break;
    if (anchor) break;
  }
  luaL_addlstring(&b, src, static_cast<size_t>(ms.end - src));
  luaL_pushresult(&b);
  lua_pushinteger(L, n);
  return 2;
}

}  // namespace

namespace LuaPatterns {

void Install(lua_State* L) {
  lua_getglobal(L, "string");
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  const luaL_Reg functions[] = {{"find", Find}, {"match", MatchFunction}, {"gmatch", GMatch}, {"gsub", GSub}};
  for (const luaL_Reg& f : functions) {
    lua_pushcfunction(L, f.func);
    lua_setfield(L, -2, f.name);
  }
  lua_pop(L, 1);
}

}  // namespace LuaPatterns
