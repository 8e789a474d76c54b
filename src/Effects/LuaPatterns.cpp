#include "Effects/LuaPatterns.h"

#include "Effects/CLuaLimits.h"

#include <lua.hpp>

#include <algorithm>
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
const size_t kShortNeedle = 16;   // plain searches for longer texts build a table of the text's borders

enum class Op : uint8_t { kClass, kOpen, kPosition, kClose, kBackReference, kBalance, kFrontier, kAtEnd, kFault, kDone };
// How often a class item repeats: once, '*' (longest), '+' (longest, one at least), '?', '-' (shortest).
enum class Repeat : uint8_t { kOnce, kLongest, kLongestOne, kOptional, kShortest };

// The bytes a class item stands for, one bit each.
struct ByteSet {
  uint64_t word[4];
  bool Has(unsigned char c) const { return (word[c >> 6] >> (c & 63)) & 1; }
  void Add(unsigned char c) { word[c >> 6] |= uint64_t(1) << (c & 63); }
  void AddAll(const ByteSet& other) {
    for (int i = 0; i < 4; ++i) word[i] |= other.word[i];
  }
  void Invert() {
    for (uint64_t& w : word) w = ~w;
  }
};

struct Item {
  Op op;
  Repeat repeat;
  uint8_t capture;     // kOpen, kPosition, kClose, kBackReference
  char first, second;  // kBalance
  const char* fault;   // kFault
  ByteSet bytes;       // kClass, kFrontier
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

// The classes "%a", "%d"... by their letter, from the C library's character tests; a capital
// letter takes the complement. A byte not listed stands for itself.
struct NamedClasses {
  ByteSet byLetter[26];
  bool named[26];
  NamedClasses() : byLetter(), named() {
    const struct {
      char letter;
      int (*test)(int);
    } kTests[] = {
        {'a', [](int c) { return std::isalpha(c); }}, {'c', [](int c) { return std::iscntrl(c); }},
        {'d', [](int c) { return std::isdigit(c); }}, {'g', [](int c) { return std::isgraph(c); }},
        {'l', [](int c) { return std::islower(c); }}, {'p', [](int c) { return std::ispunct(c); }},
        {'s', [](int c) { return std::isspace(c); }}, {'u', [](int c) { return std::isupper(c); }},
        {'w', [](int c) { return std::isalnum(c); }}, {'x', [](int c) { return std::isxdigit(c); }},
        {'z', [](int c) { return c == 0 ? 1 : 0; }},
    };
    for (const auto& t : kTests) {
      ByteSet& set = byLetter[t.letter - 'a'];
      for (int c = 0; c < 256; ++c)
        if (t.test(c)) set.Add(static_cast<unsigned char>(c));
      named[t.letter - 'a'] = true;
    }
  }
};

void AddEscaped(ByteSet* set, unsigned char letter) {
  static const NamedClasses kClasses;
  const bool lower = letter >= 'a' && letter <= 'z', upper = letter >= 'A' && letter <= 'Z';
  const int k = lower ? letter - 'a' : upper ? letter - 'A' : -1;
  if (k < 0 || !kClasses.named[k]) {
    set->Add(letter);
  } else if (lower) {
    set->AddAll(kClasses.byLetter[k]);
  } else {
    ByteSet others = kClasses.byLetter[k];
    others.Invert();
    set->AddAll(others);
  }
}

// The bytes of the class whose text is [p + i, p + e): a byte, '.', '%' and a letter or
// byte, or a set "[...]" of bytes, ranges "x-y" and escapes, complemented after "[^".
ByteSet ClassBytes(const char* p, size_t i, size_t e) {
  ByteSet set{};
  const unsigned char first = static_cast<unsigned char>(p[i]);
  if (first == '.') {
    set.Invert();
  } else if (first == '%') {
    AddEscaped(&set, static_cast<unsigned char>(p[i + 1]));
  } else if (first != '[') {
    set.Add(first);
  } else {
    const size_t close = e - 1;
    size_t j = i + 1;
    const bool complement = p[j] == '^';
    if (complement) ++j;
    while (j < close) {
      const unsigned char c = static_cast<unsigned char>(p[j]);
      if (c == '%') {
        AddEscaped(&set, static_cast<unsigned char>(p[j + 1]));
        j += 2;
      } else if (j + 2 < close && p[j + 1] == '-') {
        for (unsigned last = static_cast<unsigned char>(p[j + 2]), k = c; k <= last; ++k)
          set.Add(static_cast<unsigned char>(k));
        j += 3;
      } else {
        set.Add(c);
        ++j;
      }
    }
    if (complement) set.Invert();
  }
  return set;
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
    it = Item{op, Repeat::kOnce, 0, 0, 0, nullptr, ByteSet{}};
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
        add(Op::kFrontier).bytes = ClassBytes(p, i, e);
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
    it.bytes = ClassBytes(p, i, e);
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
        // The subject's ends count as zero bytes.
        const unsigned char before = s == m->subject ? 0 : static_cast<unsigned char>(s[-1]);
        const unsigned char here = s < m->end ? static_cast<unsigned char>(*s) : 0;
        ok = !it.bytes.Has(before) && it.bytes.Has(here);
        break;
      }
      case Op::kClass:
        if (it.repeat == Repeat::kOnce) {
          ok = s < m->end && it.bytes.Has(static_cast<unsigned char>(*s));
          if (ok) ++s;
        } else if (it.repeat == Repeat::kShortest) {
          choices[nChoices++] = Choice{at, nTrail, 0, s};
        } else {
          const size_t left = size_t(m->end - s);
          const size_t most = it.repeat == Repeat::kOptional && left > 1 ? 1 : left;
          size_t k = 0;
          while (k < most && it.bytes.Has(static_cast<unsigned char>(s[k]))) ++k;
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
        if (next < m->end && repeated.bytes.Has(static_cast<unsigned char>(*next))) {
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

// Pushes what capture k of the match [s, e) holds: its text, or for "()" its one-based
// position. A pattern without captures stands as one capture of the whole match.
void PushCaptureValue(Matcher* m, int k, const char* s, const char* e) {
  lua_State* L = m->L;
  if (m->compiled->captures == 0) {
    if (k != 0) luaL_error(L, "invalid capture index");
    lua_pushlstring(L, s, static_cast<size_t>(e - s));
    return;
  }
  if (k < 0 || k >= m->compiled->captures) luaL_error(L, "invalid capture index");
  const auto& capture = m->capture[k];
  switch (capture.length) {
    case kOpen:
      luaL_error(L, "unfinished capture");
      break;
    case kPosition:
      lua_pushinteger(L, static_cast<lua_Integer>(capture.start - m->subject) + 1);
      break;
    default:
      lua_pushlstring(L, capture.start, static_cast<size_t>(capture.length));
  }
}

// Pushes the pattern's captures of the match [s, e) and gives their count; with
// wholeWhenNone, a pattern without captures gives the whole match.
int PushCaptureValues(Matcher* m, const char* s, const char* e, bool wholeWhenNone) {
  int count = m->compiled->captures;
  if (count == 0) {
    if (!wholeWhenNone) return 0;
    count = 1;
  }
  if (!lua_checkstack(m->L, count)) luaL_error(m->L, "no stack room for %d captures", count);
  for (int k = 0; k < count; ++k) PushCaptureValue(m, k, s, e);
  return count;
}

// Whether the pattern's whole text, zero bytes and what follows them included, holds a byte
// that patterns give a meaning to: find searches plainly for a text without one.
bool HasMagic(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    switch (p[i]) {
      case '^': case '$': case '*': case '+': case '?': case '.': case '(': case '[': case '%': case '-':
        return true;
      default:
        break;
    }
  }
  return false;
}

// Where the text [q, q + nq) first occurs in [s, s + ns); null when it does not. The time is
// linear in both lengths whatever they hold: a long text is followed through the table of its
// borders (for each prefix, the length of its longest proper prefix that is also its suffix).
const char* FindText(lua_State* L, const char* s, size_t ns, const char* q, size_t nq) {
  if (nq == 0) return s;
  if (nq > ns) return nullptr;
  const char* const last = s + (ns - nq);
  if (nq <= kShortNeedle) {
    for (const char* at = s; at <= last; ++at) {
      at = static_cast<const char*>(std::memchr(at, q[0], size_t(last - at) + 1));
      if (!at) return nullptr;
      if (std::memcmp(at + 1, q + 1, nq - 1) == 0) return at;
    }
    return nullptr;
  }
  uint32_t* border = static_cast<uint32_t*>(lua_newuserdata(L, nq * sizeof(uint32_t)));
  border[0] = 0;
  for (size_t i = 1; i < nq; ++i) {
    uint32_t k = border[i - 1];
    while (k > 0 && q[i] != q[k]) k = border[k - 1];
    border[i] = q[i] == q[k] ? k + 1 : k;
  }
  const char* found = nullptr;
  size_t matched = 0;  // bytes of q that end at the subject's current byte
  for (size_t i = 0; i < ns && !found; ++i) {
    while (matched > 0 && s[i] != q[matched]) matched = border[matched - 1];
    if (s[i] == q[matched] && ++matched == nq) found = s + i + 1 - nq;
  }
  lua_pop(L, 1);
  return found;
}

// The zero-based offset at which a search starts, from the optional one-based position at
// index 3: a negative one counts from the end; both are kept within [0, length].
size_t StartOffset(lua_State* L, size_t length) {
  const lua_Integer size = static_cast<lua_Integer>(length);
  const lua_Integer from = luaL_optinteger(L, 3, 1);
  const lua_Integer oneBased = from >= 0 ? from : size + 1 + from;
  return static_cast<size_t>(std::min(std::max<lua_Integer>(oneBased, 1), size + 1) - 1);
}

// string.find (positions then captures) and string.match (captures or the whole match).
int Search(lua_State* L, bool positions) {
  size_t subjectLength = 0, patternLength = 0;
  const char* subject = luaL_checklstring(L, 1, &subjectLength);
  const char* pattern = luaL_checklstring(L, 2, &patternLength);
  const size_t start = StartOffset(L, subjectLength);
  if (positions && (lua_toboolean(L, 4) || !HasMagic(pattern, patternLength))) {
    const char* at = FindText(L, subject + start, subjectLength - start, pattern, patternLength);
    CLuaLimits::SpendOrRaise(L, static_cast<long>((subjectLength - start + patternLength) / 64));
    if (!at) {
      lua_pushnil(L);
      return 1;
    }
    const lua_Integer first = static_cast<lua_Integer>(at - subject) + 1;
    lua_pushinteger(L, first);
    lua_pushinteger(L, first + static_cast<lua_Integer>(patternLength) - 1);
    return 2;
  }
  Matcher m;
  Begin(&m, L, subject, subjectLength, pattern);
  const bool anchored = Compile(&m, true)->anchored;
  const size_t lastStart = anchored ? start : subjectLength;
  for (size_t offset = start; offset <= lastStart; ++offset) {
    const char* from = subject + offset;
    const char* to = MatchAt(&m, from);
    if (!to) continue;
    if (!positions) return PushCaptureValues(&m, from, to, true);
    lua_pushinteger(L, static_cast<lua_Integer>(offset) + 1);
    lua_pushinteger(L, static_cast<lua_Integer>(to - subject));
    return 2 + PushCaptureValues(&m, from, to, false);
  }
  lua_pushnil(L);
  return 1;
}

int Find(lua_State* L) { return Search(L, true); }
int MatchFunction(lua_State* L) { return Search(L, false); }

// gmatch's iterator. Upvalues: the subject, the pattern, its compiled items and the offset at
// which the next search starts (past the subject's end once the matches are spent).
int GMatchNext(lua_State* L) {
  size_t subjectLength = 0;
  const char* subject = lua_tolstring(L, lua_upvalueindex(1), &subjectLength);
  Matcher m;
  Begin(&m, L, subject, subjectLength, lua_tostring(L, lua_upvalueindex(2)));
  m.compiled = static_cast<Compiled*>(lua_touserdata(L, lua_upvalueindex(3)));
  for (size_t offset = static_cast<size_t>(lua_tointeger(L, lua_upvalueindex(4))); offset <= subjectLength; ++offset) {
    const char* from = subject + offset;
    const char* to = MatchAt(&m, from);
    if (!to) continue;
    // After an empty match the next search starts one byte on, or it would find it again.
    const size_t next = static_cast<size_t>(to - subject) + (to == from ? 1 : 0);
    lua_pushinteger(L, static_cast<lua_Integer>(next));
    lua_replace(L, lua_upvalueindex(4));
    return PushCaptureValues(&m, from, to, true);
  }
  lua_pushinteger(L, static_cast<lua_Integer>(subjectLength) + 1);
  lua_replace(L, lua_upvalueindex(4));
  return 0;
}

int GMatch(lua_State* L) {
  size_t subjectLength = 0;
  const char* subject = luaL_checklstring(L, 1, &subjectLength);
  const char* pattern = luaL_checkstring(L, 2);
  lua_settop(L, 2);
  Matcher m;
  Begin(&m, L, subject, subjectLength, pattern);
  Compile(&m, false);  // "^" anchors nothing here: it stands for itself
  lua_pushinteger(L, 0);
  lua_pushcclosure(L, GMatchNext, 4);
  return 1;
}

// Adds a replacement text for the match [s, e) to the buffer: its runs of plain bytes as they
// are, "%0" the whole match, "%1" to "%9" a capture, '%' and any other byte that byte (the
// text's terminating zero for a '%' at its end).
void AddReplacementText(Matcher* m, luaL_Buffer* b, const char* text, size_t length, const char* s,
                        const char* e) {
  Step(m, static_cast<long>(length));
  const char* const end = text + length;
  for (const char* at = text; at < end;) {
    const char* escape = static_cast<const char*>(std::memchr(at, '%', size_t(end - at)));
    if (!escape) {
      luaL_addlstring(b, at, size_t(end - at));
      return;
    }
    luaL_addlstring(b, at, size_t(escape - at));
    const unsigned char what = static_cast<unsigned char>(escape[1]);
    if (what == '0') {
      luaL_addlstring(b, s, static_cast<size_t>(e - s));
    } else if (what >= '1' && what <= '9') {
      PushCaptureValue(m, what - '1', s, e);
      luaL_addvalue(b);
    } else {
      luaL_addchar(b, static_cast<char>(what));
    }
    at = escape + 2;
  }
}

// Adds what replaces the match [s, e), from the replacement at index 3.
void AddReplacement(Matcher* m, luaL_Buffer* b, const char* s, const char* e) {
  lua_State* L = m->L;
  switch (lua_type(L, 3)) {
    case LUA_TSTRING:
    case LUA_TNUMBER: {
      size_t length = 0;
      const char* text = lua_tolstring(L, 3, &length);
      AddReplacementText(m, b, text, length, s, e);
      return;
    }
    case LUA_TFUNCTION: {
      lua_pushvalue(L, 3);
      const int arguments = PushCaptureValues(m, s, e, true);
      lua_call(L, arguments, 1);
      break;
    }
    default:  // a table, looked up by the first capture
      PushCaptureValue(m, 0, s, e);
      lua_gettable(L, 3);
  }
  // False or nil leaves the match as it is; a string or a number replaces it.
  if (!lua_toboolean(L, -1)) {
    lua_pop(L, 1);
    luaL_addlstring(b, s, static_cast<size_t>(e - s));
    return;
  }
  if (!lua_isstring(L, -1)) luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  luaL_addvalue(b);
}

int GSub(lua_State* L) {
  size_t subjectLength = 0;
  const char* subject = luaL_checklstring(L, 1, &subjectLength);
  const char* pattern = luaL_checkstring(L, 2);
  const int replacement = lua_type(L, 3);
  luaL_argcheck(L,
                replacement == LUA_TSTRING || replacement == LUA_TNUMBER || replacement == LUA_TFUNCTION ||
                    replacement == LUA_TTABLE,
                3, "string/function/table expected");
  const lua_Integer most = luaL_optinteger(L, 4, static_cast<lua_Integer>(subjectLength) + 1);
  lua_settop(L, 4);
  Matcher m;
  Begin(&m, L, subject, subjectLength, pattern);
  const bool anchored = Compile(&m, true)->anchored;  // at index 5, below the buffer's slots
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  // The subject's bytes before `copied` are in the buffer, each match replaced; the next
  // search starts at `offset`, one byte past an empty match.
  size_t copied = 0, offset = 0;
  lua_Integer replaced = 0;
  while (replaced < most && offset <= subjectLength) {
    const char* from = subject + offset;
    const char* to = MatchAt(&m, from);
    if (to) {
      luaL_addlstring(&b, subject + copied, offset - copied);
      AddReplacement(&m, &b, from, to);
      ++replaced;
      copied = static_cast<size_t>(to - subject);
      offset = to > from ? copied : offset + 1;
    } else {
      ++offset;
    }
    if (anchored) break;
  }
  luaL_addlstring(&b, subject + copied, subjectLength - copied);
  luaL_pushresult(&b);
  lua_pushinteger(L, replaced);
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
