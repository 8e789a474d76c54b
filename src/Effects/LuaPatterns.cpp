#include "Effects/LuaPatterns.h"

#include "Effects/CLuaLimits.h"

#include <lua.hpp>

#include <cctype>
#include <cstdint>
#include <cstring>

// A pattern is compiled into a list of items, then matched by backtracking over that list
// with an explicit stack of choices: no recursion, and every character looked at counts
// against the call's budget. A fault of the pattern (a missing ']', a bad capture) becomes an
// item that raises its error once the match reaches it, so faults past the point where every
// attempt fails stay unseen, as scripts expect. The functions here may raise Lua errors (a bad
// pattern, a spent limit): all they hold lives in Lua userdata.
namespace {

const int kMaxCaptures = 32;
const long kStepsPerInstruction = 4;
const long kStepsPerLook = 1024;  // matching steps between two looks at the limits
const ptrdiff_t kOpen = -1;       // a capture still open
const ptrdiff_t kPosition = -2;   // a position capture "()"
const char kSpecials[] = "^$*+?.([%-";

enum class Op : uint8_t { kClass, kOpen, kPosition, kClose, kBackReference, kBalance, kFrontier, kAtEnd, kFault, kDone };
// How often a class item repeats: once, '*' (longest), '+' (longest, one at least), '?', '-' (shortest).
enum class Repeat : uint8_t { kOnce, kLongest, kLongestOne, kOptional, kShortest };

struct Item {
  Op op;
  Repeat repeat;
  uint8_t capture;     // kOpen, kPosition, kClose, kBackReference
  char first, second;  // kBalance
  uint32_t begin, end; // the class's text in the pattern (kClass, kFrontier)
  const char* fault;   // kFault
};

struct Choice {
  uint32_t item;   // the repeated class item
  uint32_t trail;  // the capture changes to keep when coming back
  size_t count;    // characters the item takes now
  const char* from;
};

struct CaptureChange {
  uint8_t capture;
  const char* start;
  ptrdiff_t length;
};

struct Compiled {
  uint32_t items;
  int captures;  // every capture the pattern opens, open ones too (they fail once pushed)
  bool anchored;
  Item* item;
  Choice* choices;
  CaptureChange* trail;
};

struct Matcher {
  lua_State* L;
  const char* pattern;
  const char* subject;
  const char* end;
  Compiled* compiled;
  long steps;
  struct {
    const char* start;
    ptrdiff_t length;
  } capture[kMaxCaptures];
};

void Step(Matcher* m, long steps) {
  m->steps += steps;
  if (m->steps < kStepsPerLook) return;
  const long spent = m->steps;
  m->steps = 0;
  CLuaLimits::SpendOrRaise(m->L, spent / kStepsPerInstruction);
}

bool InNamedClass(unsigned char c, unsigned char name) {
  bool in;
  switch (std::tolower(name)) {
    case 'a': in = std::isalpha(c); break;
    case 'c': in = std::iscntrl(c); break;
    case 'd': in = std::isdigit(c); break;
    case 'l': in = std::islower(c); break;
    case 'p': in = std::ispunct(c); break;
    case 's': in = std::isspace(c); break;
    case 'u': in = std::isupper(c); break;
    case 'w': in = std::isalnum(c); break;
    case 'x': in = std::isxdigit(c); break;
    case 'z': in = c == 0; break;
    default: return c == name;  // an escaped character stands for itself
  }
  return std::isupper(name) ? !in : in;
}

// A set "[...]" whose text is [p, e), e at its ']'.
bool InSet(unsigned char c, const char* p, const char* e) {
  bool complement = false;
  if (*++p == '^') {
    complement = true;
    ++p;
  }
  for (; p < e; ++p) {
    if (*p == '%' && p + 1 < e) {
      if (InNamedClass(c, static_cast<unsigned char>(*++p))) return !complement;
    } else if (p + 2 < e && p[1] == '-') {
      if (static_cast<unsigned char>(*p) <= c && c <= static_cast<unsigned char>(p[2])) return !complement;
      p += 2;
    } else if (static_cast<unsigned char>(*p) == c) {
      return !complement;
    }
  }
  return complement;
}

bool InClass(const Matcher* m, const Item& it, unsigned char c) {
  const char* p = m->pattern + it.begin;
  switch (*p) {
    case '.': return true;
    case '%': return InNamedClass(c, static_cast<unsigned char>(p[1]));
    case '[': return InSet(c, p, m->pattern + it.end - 1);
    default: return static_cast<unsigned char>(*p) == c;
  }
}

// The end of the class that starts at i: one character, '%' and one, or a set; 0 with the
// fault when the pattern ends inside it.
size_t ClassEnd(const char* p, size_t n, size_t i, const char** pFault) {
  if (p[i] == '%') {
    if (i + 1 >= n) {
      *pFault = "malformed pattern (ends with '%')";
      return 0;
    }
    return i + 2;
  }
  if (p[i] != '[') return i + 1;
  size_t j = i + 1;
  if (j < n && p[j] == '^') ++j;
  // The first character is the set's even when it is ']'.
  do {
    if (j >= n) {
      *pFault = "malformed pattern (missing ']')";
      return 0;
    }
    if (p[j++] == '%' && j < n) ++j;
  } while (j >= n || p[j] != ']');
  return j + 1;
}

// The pattern's items in a userdata left on the stack. Scripts see patterns up to their first
// zero byte, as the built-in functions do.
Compiled* Compile(Matcher* m, bool anchors) {
  const char* p = m->pattern;
  const size_t n = std::strlen(p);
  Step(m, static_cast<long>(n));
  const size_t most = n + 2;
  const size_t bytes = sizeof(Compiled) + most * (sizeof(Item) + sizeof(Choice) + sizeof(CaptureChange));
  Compiled* c = static_cast<Compiled*>(lua_newuserdata(m->L, bytes));
  c->item = reinterpret_cast<Item*>(c + 1);
  c->choices = reinterpret_cast<Choice*>(c->item + most);
  c->trail = reinterpret_cast<CaptureChange*>(c->choices + most);
  c->anchored = anchors && n > 0 && p[0] == '^';
  c->items = 0;
  bool closed[kMaxCaptures] = {};
  int level = 0;
  auto add = [c](Op op) -> Item& {
    Item& it = c->item[c->items++];
    it = Item{op, Repeat::kOnce, 0, 0, 0, 0, 0, nullptr};
    return it;
  };
  auto fault = [&add](const char* text) { add(Op::kFault).fault = text; };
  for (size_t i = c->anchored ? 1 : 0;;) {
    if (i >= n) {
      add(Op::kDone);
      break;
    }
    const char ch = p[i];
    if (ch == '(') {
      if (level >= kMaxCaptures) {
        fault("too many captures");
        break;
      }
      const bool position = i + 1 < n && p[i + 1] == ')';
      add(position ? Op::kPosition : Op::kOpen).capture = static_cast<uint8_t>(level);
      closed[level++] = position;
      i += position ? 2 : 1;
      continue;
    }
    if (ch == ')') {
      int k = level - 1;
      while (k >= 0 && closed[k]) --k;
      if (k < 0) {
        fault("invalid pattern capture");
        break;
      }
      add(Op::kClose).capture = static_cast<uint8_t>(k);
      closed[k] = true;
      ++i;
      continue;
    }
    if (ch == '$' && i + 1 == n) {
      add(Op::kAtEnd);
      ++i;
      continue;
    }
    if (ch == '%' && i + 1 < n) {
      const char kind = p[i + 1];
      if (kind == 'b') {
        if (i + 3 >= n) {
          fault("unbalanced pattern");
          break;
        }
        Item& it = add(Op::kBalance);
        it.first = p[i + 2];
        it.second = p[i + 3];
        i += 4;
        continue;
      }
      if (kind == 'f') {
        i += 2;
        if (i >= n || p[i] != '[') {
          fault("missing '[' after '%f' in pattern");
          break;
        }
        const char* why = nullptr;
        const size_t e = ClassEnd(p, n, i, &why);
        if (!e) {
          fault(why);
          break;
        }
        Item& it = add(Op::kFrontier);
        it.begin = static_cast<uint32_t>(i);
        it.end = static_cast<uint32_t>(e);
        i = e;
        continue;
      }
      if (std::isdigit(static_cast<unsigned char>(kind))) {
        const int k = kind - '1';
        if (k < 0 || k >= level || !closed[k]) {
          fault("invalid capture index");
          break;
        }
        add(Op::kBackReference).capture = static_cast<uint8_t>(k);
        i += 2;
        continue;
      }
    }
    const char* why = nullptr;
    const size_t e = ClassEnd(p, n, i, &why);
    if (!e) {
      fault(why);
      break;
    }
    Item& it = add(Op::kClass);
    it.begin = static_cast<uint32_t>(i);
    it.end = static_cast<uint32_t>(e);
    i = e;
    if (i < n) {
      switch (p[i]) {
        case '*': it.repeat = Repeat::kLongest; break;
        case '+': it.repeat = Repeat::kLongestOne; break;
        case '?': it.repeat = Repeat::kOptional; break;
        case '-': it.repeat = Repeat::kShortest; break;
        default: continue;
      }
      ++i;
    }
  }
  c->captures = level;
  m->compiled = c;
  return c;
}

void Begin(Matcher* m, lua_State* L, const char* subject, size_t length, const char* pattern) {
  m->L = L;
  m->pattern = pattern;
  m->subject = subject;
  m->end = subject + length;
  m->compiled = nullptr;
  m->steps = 0;
}

// Where a match of the whole pattern that starts at s ends; null when none does.
const char* MatchAt(Matcher* m, const char* s) {
  const Compiled* c = m->compiled;
  const Item* items = c->item;
  Choice* choices = c->choices;
  CaptureChange* trail = c->trail;
  uint32_t nChoices = 0, nTrail = 0, at = 0;
  auto change = [&](int k, const char* start, ptrdiff_t length) {
    trail[nTrail++] = CaptureChange{static_cast<uint8_t>(k), m->capture[k].start, m->capture[k].length};
    m->capture[k].start = start;
    m->capture[k].length = length;
  };
  for (;;) {
    Step(m, 1);
    const Item& it = items[at];
    bool ok = true;
    switch (it.op) {
      case Op::kDone:
        return s;
      case Op::kFault:
        luaL_error(m->L, "%s", it.fault);
        return nullptr;
      case Op::kAtEnd:
        ok = s == m->end;
        break;
      case Op::kOpen:
        change(it.capture, s, kOpen);
        break;
      case Op::kPosition:
        change(it.capture, s, kPosition);
        break;
      case Op::kClose:
        change(it.capture, m->capture[it.capture].start, s - m->capture[it.capture].start);
        break;
      case Op::kBackReference: {
        // A position capture has no text: it matches nowhere.
        const ptrdiff_t length = m->capture[it.capture].length;
        ok = length >= 0 && m->end - s >= length && std::memcmp(m->capture[it.capture].start, s, size_t(length)) == 0;
        if (ok) {
          Step(m, static_cast<long>(length));
          s += length;
        }
        break;
      }
      case Op::kBalance: {
        ok = false;
        if (s < m->end && *s == it.first) {
          int open = 1;
          const char* q = s + 1;
          for (; q < m->end; ++q) {
            if (*q == it.second) {
              if (--open == 0) break;
            } else if (*q == it.first) {
              ++open;
            }
          }
          Step(m, static_cast<long>(q - s));
          if (q < m->end) {
            ok = true;
            s = q + 1;
          }
        }
        break;
      }
      case Op::kFrontier: {
        const char* set = m->pattern + it.begin;
        const char* setEnd = m->pattern + it.end - 1;
        const unsigned char before = s == m->subject ? 0 : static_cast<unsigned char>(s[-1]);
        const unsigned char here = s < m->end ? static_cast<unsigned char>(*s) : 0;
        ok = !InSet(before, set, setEnd) && InSet(here, set, setEnd);
        break;
      }
      case Op::kClass:
        if (it.repeat == Repeat::kOnce) {
          ok = s < m->end && InClass(m, it, static_cast<unsigned char>(*s));
          if (ok) ++s;
        } else if (it.repeat == Repeat::kShortest) {
          choices[nChoices++] = Choice{at, nTrail, 0, s};
        } else {
          const size_t left = size_t(m->end - s);
          const size_t most = it.repeat == Repeat::kOptional && left > 1 ? 1 : left;
          size_t k = 0;
          while (k < most && InClass(m, it, static_cast<unsigned char>(s[k]))) ++k;
          Step(m, static_cast<long>(k));
          const size_t least = it.repeat == Repeat::kLongestOne ? 1 : 0;
          if (k < least) {
            ok = false;
          } else {
            if (k > least) choices[nChoices++] = Choice{at, nTrail, k, s};
            s += k;
          }
        }
        break;
    }
    if (ok) {
      ++at;
      continue;
    }
    // Back to the latest choice that has another way left.
    for (;;) {
      if (nChoices == 0) return nullptr;
      Choice& choice = choices[nChoices - 1];
      while (nTrail > choice.trail) {
        const CaptureChange& undo = trail[--nTrail];
        m->capture[undo.capture].start = undo.start;
        m->capture[undo.capture].length = undo.length;
      }
      const Item& repeated = items[choice.item];
      at = choice.item + 1;
      if (repeated.repeat == Repeat::kShortest) {
        const char* next = choice.from + choice.count;
        if (next < m->end && InClass(m, repeated, static_cast<unsigned char>(*next))) {
          s = choice.from + ++choice.count;
          break;
        }
        --nChoices;
        continue;
      }
      const size_t least = repeated.repeat == Repeat::kLongestOne ? 1 : 0;
      s = choice.from + --choice.count;
      if (choice.count == least) --nChoices;
      break;
    }
  }
}

// Capture i of the last match from s to e; the whole match stands for capture 0 when the
// pattern has none.
void PushCapture(Matcher* m, int i, const char* s, const char* e) {
  if (i >= m->compiled->captures) {
    if (i != 0) luaL_error(m->L, "invalid capture index");
    lua_pushlstring(m->L, s, static_cast<size_t>(e - s));
    return;
  }
  const ptrdiff_t length = m->capture[i].length;
  if (length == kOpen) luaL_error(m->L, "unfinished capture");
  if (length == kPosition)
    lua_pushinteger(m->L, static_cast<lua_Integer>(m->capture[i].start - m->subject + 1));
  else
    lua_pushlstring(m->L, m->capture[i].start, static_cast<size_t>(length));
}

// Every capture, or the whole match when there are none and s is given; their count.
int PushCaptures(Matcher* m, const char* s, const char* e) {
  const int n = m->compiled->captures == 0 && s ? 1 : m->compiled->captures;
  luaL_checkstack(m->L, n, "too many captures");
  for (int i = 0; i < n; ++i) PushCapture(m, i, s, e);
  return n;
}

// The zero-based start of a search from a one-based, possibly negative position, kept within
// the subject.
size_t SearchStart(lua_State* L, size_t length) {
  lua_Integer init = luaL_optinteger(L, 3, 1);
  if (init < 0) init += static_cast<lua_Integer>(length) + 1;
  if (init < 1) init = 1;
  if (init > static_cast<lua_Integer>(length) + 1) init = static_cast<lua_Integer>(length) + 1;
  return static_cast<size_t>(init - 1);
}

int FindOrMatch(lua_State* L, bool find) {
  size_t ls = 0, lp = 0;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  const size_t start = SearchStart(L, ls);
  if (find && (lua_toboolean(L, 4) || !std::strpbrk(p, kSpecials))) {
    // A plain search takes time linear in both lengths whatever they hold.
    const void* found = memmem(s + start, ls - start, p, lp);
    CLuaLimits::SpendOrRaise(L, static_cast<long>((ls - start + lp) / 64));
    if (!found) {
      lua_pushnil(L);
      return 1;
    }
    const ptrdiff_t at = static_cast<const char*>(found) - s;
    lua_pushinteger(L, static_cast<lua_Integer>(at + 1));
    lua_pushinteger(L, static_cast<lua_Integer>(at + ptrdiff_t(lp)));
    return 2;
  }
  Matcher m;
  Begin(&m, L, s, ls, p);
  const Compiled* c = Compile(&m, true);
  const char* from = s + start;
  do {
    const char* e = MatchAt(&m, from);
    if (!e) continue;
    if (!find) return PushCaptures(&m, from, e);
    lua_pushinteger(L, static_cast<lua_Integer>(from - s + 1));
    lua_pushinteger(L, static_cast<lua_Integer>(e - s));
    return PushCaptures(&m, nullptr, nullptr) + 2;
  } while (from++ < m.end && !c->anchored);
  lua_pushnil(L);
  return 1;
}

int Find(lua_State* L) { return FindOrMatch(L, true); }
int MatchFunction(lua_State* L) { return FindOrMatch(L, false); }

int GMatchNext(lua_State* L) {
  size_t ls = 0;
  const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
  Matcher m;
  Begin(&m, L, s, ls, lua_tostring(L, lua_upvalueindex(2)));
  Compile(&m, false);  // "^" is no anchor here
  for (const char* from = s + lua_tointeger(L, lua_upvalueindex(3)); from <= m.end; ++from) {
    const char* e = MatchAt(&m, from);
    if (!e) continue;
    // An empty match moves on by one.
    lua_pushinteger(L, static_cast<lua_Integer>(e - s + (e == from ? 1 : 0)));
    lua_replace(L, lua_upvalueindex(3));
    return PushCaptures(&m, from, e);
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

// The replacement of the match from s to e, added to the buffer.
void AddReplacement(Matcher* m, luaL_Buffer* b, const char* s, const char* e) {
  lua_State* L = m->L;
  const int kind = lua_type(L, 3);
  if (kind == LUA_TNUMBER || kind == LUA_TSTRING) {
    size_t l = 0;
    const char* r = lua_tolstring(L, 3, &l);
    Step(m, static_cast<long>(l));
    for (size_t i = 0; i < l; ++i) {
      if (r[i] != '%') {
        luaL_addchar(b, r[i]);
        continue;
      }
      // '%' and a digit names a capture ("%0" the whole match); before anything else it
      // stands for the character after it (the string's terminating zero at its end).
      const char next = r[++i];
      if (next == '0') {
        luaL_addlstring(b, s, static_cast<size_t>(e - s));
      } else if (std::isdigit(static_cast<unsigned char>(next))) {
        PushCapture(m, next - '1', s, e);
        luaL_addvalue(b);
      } else {
        luaL_addchar(b, next);
      }
    }
    return;
  }
  if (kind == LUA_TFUNCTION) {
    lua_pushvalue(L, 3);
    const int n = PushCaptures(m, s, e);
    lua_call(L, n, 1);
  } else {
    PushCapture(m, 0, s, e);
    lua_gettable(L, 3);
  }
  if (!lua_toboolean(L, -1)) {  // nil or false keeps the matched text
    lua_pop(L, 1);
    lua_pushlstring(L, s, static_cast<size_t>(e - s));
  } else if (!lua_isstring(L, -1)) {
    luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  }
  luaL_addvalue(b);
}

int GSub(lua_State* L) {
  size_t ls = 0;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checkstring(L, 2);
  const int kind = lua_type(L, 3);
  const lua_Integer most = luaL_optinteger(L, 4, static_cast<lua_Integer>(ls) + 1);
  luaL_argcheck(L, kind == LUA_TNUMBER || kind == LUA_TSTRING || kind == LUA_TFUNCTION || kind == LUA_TTABLE, 3,
                "string/function/table expected");
  Matcher m;
  Begin(&m, L, s, ls, p);
  lua_settop(L, 4);
  const Compiled* c = Compile(&m, true);  // at index 5, below the buffer's slots
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  const char* from = s;
  lua_Integer n = 0;
  while (n < most) {
    const char* e = MatchAt(&m, from);
    if (e) {
      ++n;
      AddReplacement(&m, &b, from, e);
    }
    if (e && e > from)
      from = e;
    else if (from < m.end)
      luaL_addchar(&b, *from++);
    else
      break;
    if (c->anchored) break;
  }
  luaL_addlstring(&b, from, static_cast<size_t>(m.end - from));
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
