#include "Effects/CLuaLimits.h"

#include <lua.hpp>

#include <algorithm>
#include <unordered_set>

namespace {

// Instructions between two looks at the budget.
const int kHookInterval = 1000;

// The live limits. The state keeps its pointer in memory that leak checkers do not read (its
// own allocator's pages): this list says the limits are in use.
std::unordered_set<CLuaLimits*>& LiveLimits() {
  static auto* p = new std::unordered_set<CLuaLimits*>;
  return *p;
}

}  // namespace

lua_State* CLuaLimits::NewState(size_t memoryCap, long instructionBudget) {
  lua_State* L = luaL_newstate();
  if (!L) return nullptr;
  auto* pLimits = new CLuaLimits(memoryCap, instructionBudget);
  LiveLimits().insert(pLimits);
  // Forwarding to the state's own allocator keeps its address rules; only the count is ours.
  pLimits->m_pfnBase = lua_getallocf(L, &pLimits->m_pBaseData);
  pLimits->m_nUsed = size_t(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + size_t(lua_gc(L, LUA_GCCOUNTB, 0));
  lua_setallocf(L, Allocate, pLimits);
  luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
  lua_sethook(L, CountHook, LUA_MASKCOUNT, kHookInterval);
  return L;
}

void CLuaLimits::Close(lua_State* L) {
  if (!L) return;
  CLuaLimits* pLimits = Of(L);
  // The state's own allocator back first: LuaJIT releases its arena at the close only when the
  // allocator is still the one it made.
  if (pLimits) lua_setallocf(L, pLimits->m_pfnBase, pLimits->m_pBaseData);
  lua_close(L);
  LiveLimits().erase(pLimits);
  delete pLimits;
}

CLuaLimits* CLuaLimits::Of(lua_State* L) {
  void* ud = nullptr;
  if (!L || lua_getallocf(L, &ud) != Allocate) return nullptr;
  return static_cast<CLuaLimits*>(ud);
}

int CLuaLimits::PCall(lua_State* L, int nargs, int nresults) {
  const int base = lua_gettop(L) - nargs - 1;
  int status = 0;
  std::string limit;
  {
    CCall call(L);
    status = lua_pcall(L, nargs, nresults, 0);
    limit = call.Reason();
  }
  if (limit.empty()) return status;
  // Pushed once the outermost call is over, when nothing caps the state any more.
  lua_settop(L, base);
  lua_pushlstring(L, limit.data(), limit.size());
  return kLimitStatus;
}

void* CLuaLimits::Allocate(void* ud, void* ptr, size_t osize, size_t nsize) {
  auto* p = static_cast<CLuaLimits*>(ud);
  const size_t others = p->m_nUsed > osize ? p->m_nUsed - osize : 0;
  // Only calls are capped: the engine's own pushes between calls have no protected call to
  // catch a refusal, and shrinking or freeing never fails.
  if (nsize > osize && p->m_nDepth > 0 && (p->m_bOutOfMemory || nsize > p->m_nCap - std::min(others, p->m_nCap))) {
    p->m_bOutOfMemory = true;
    return nullptr;
  }
  void* result = p->m_pfnBase(p->m_pBaseData, ptr, osize, nsize);
  if (result || nsize == 0) p->m_nUsed = others + nsize;
  return result;
}

void CLuaLimits::CountHook(lua_State* L, lua_Debug*) {
  CLuaLimits* p = Of(L);
  if (!p || p->m_nDepth == 0) return;
  p->m_nInstructions += p->m_bEveryInstruction ? 1 : kHookInterval;
  if (const char* reason = p->Check(L, __builtin_frame_address(0))) luaL_error(L, "%s", reason);
}

bool CLuaLimits::Spend(lua_State* L, long instructions) {
  CLuaLimits* p = Of(L);
  if (!p || p->m_nDepth == 0) return true;
  p->m_nInstructions += instructions;
  return !p->Check(L, __builtin_frame_address(0));
}

void CLuaLimits::SpendOrRaise(lua_State* L, long instructions) {
  if (!Spend(L, instructions)) luaL_error(L, "%s", Of(L)->Spent());
}

const char* CLuaLimits::Check(lua_State* L, const void* pStack) {
  const char* here = static_cast<const char*>(pStack);
  const size_t stack = size_t(here < m_pCallStack ? m_pCallStack - here : here - m_pCallStack);
  if (m_nInstructions > m_nBudget ||
      std::chrono::duration<double>(std::chrono::steady_clock::now() - m_CallStart).count() > kMaxCallSeconds)
    m_bOutOfTime = true;
  if (stack > kMaxCallStack) m_bTooDeep = true;
  const char* reason = Spent();
  // A spent limit raises again at every instruction, whoever caught the last error: a script
  // that loops around a pcall gets the error where nothing catches it.
  if (reason && !m_bEveryInstruction) {
    m_bEveryInstruction = true;
    lua_sethook(L, CountHook, LUA_MASKCOUNT, 1);
  }
  return reason;
}

const char* CLuaLimits::Spent() const {
  if (m_bOutOfTime) return "the script runs too long";
  if (m_bTooDeep) return "the script nests too deep";
  if (m_bOutOfMemory) return "not enough memory";
  return nullptr;
}

CLuaLimits::CCall::CCall(lua_State* L) : m_pLimits(Of(L)) {
  if (!m_pLimits || m_pLimits->m_nDepth++ > 0) return;
  if (m_pLimits->m_bEveryInstruction) {
    m_pLimits->m_bEveryInstruction = false;
    lua_sethook(L, CountHook, LUA_MASKCOUNT, kHookInterval);
  }
  m_pLimits->m_nInstructions = 0;
  m_pLimits->m_CallStart = std::chrono::steady_clock::now();
  m_pLimits->m_pCallStack = static_cast<const char*>(__builtin_frame_address(0));
  m_pLimits->m_bOutOfTime = false;
  m_pLimits->m_bTooDeep = false;
  m_pLimits->m_bOutOfMemory = false;
}

CLuaLimits::CCall::~CCall() {
  if (m_pLimits) --m_pLimits->m_nDepth;
}

bool CLuaLimits::CCall::Exceeded() const {
  return m_pLimits && m_pLimits->Spent();
}

std::string CLuaLimits::CCall::Reason() const {
  const char* reason = m_pLimits ? m_pLimits->Spent() : nullptr;
  return reason ? reason : std::string();
}
