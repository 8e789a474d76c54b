// Limits of a Lua state that runs outside text: a cap on the memory the state allocates, an
// instruction budget for each call the engine makes into it and a bound on the C stack the call
// uses (nested coroutines and library calls that call back recurse in C). Each ends the call
// with a Lua error; once a limit is hit it stays hit until the outermost call returns, so a script that
// catches the error (pcall, coroutine.resume) cannot carry on, and the call's result counts
// as failed.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

struct lua_State;

class CLuaLimits {
 public:
  // Real scripts stay far below these.
  static const size_t kDefaultMemoryCap = size_t(256) << 20;
  static const long kDefaultInstructionBudget = 20000000;
  // Instructions that each raise an error (a loop around pcall(error)) cost far more than they
  // count: a call also ends after this much time.
  static constexpr double kMaxCallSeconds = 1.0;
  // The C stack a call may use beyond where it began: thousands of nested coroutines, far more
  // than scripts use, and far less than a thread's stack holds (the limit is looked at every
  // thousand instructions). Each level that an error passes through also lengthens its message,
  // so memory grows with the square of the depth: the bound keeps that under the cap too.
  static const size_t kMaxCallStack = size_t(128) << 10;

  // A new state with the limits in force and the JIT compiler off (compiled code runs no
  // hooks); null when no state can be made. Close it with Close.
  static lua_State* NewState(size_t memoryCap, long instructionBudget);
  // Closes a state made by NewState (finalizers run under the cap of no call: unlimited).
  static void Close(lua_State* L);
  // The limits of a state made by NewState, else null.
  static CLuaLimits* Of(lua_State* L);

  // The status of a call that hit a limit (beside lua_pcall's own).
  static const int kLimitStatus = 16;
  // lua_pcall (no message handler) as one call under the state's limits. A call that hit a
  // limit gives kLimitStatus with the limit's text as its one error value, whatever the
  // script made of the error or returned.
  static int PCall(lua_State* L, int nargs, int nresults);

  size_t GetMemoryUsed() const { return m_nUsed; }
  size_t GetMemoryCap() const { return m_nCap; }
  void SetMemoryCap(size_t cap) { m_nCap = cap; }
  void SetInstructionBudget(long budget) { m_nBudget = budget; }

  // Work of a library or engine function that runs no instructions (matching, listing): it
  // counts as that many instructions. False once the call's budget, time or stack is spent: the
  // function is to stop, and the next instruction raises the limit's error. Always true outside
  // a call of a limited state.
  static bool Spend(lua_State* L, long instructions);
  // Spend, raising the spent limit's error at once (from functions holding nothing to destroy).
  static void SpendOrRaise(lua_State* L, long instructions);

  // One call from the engine into the state. Calls nest (a script calls the engine, which
  // calls the script again): the budget is the outermost call's. Without limits (a state not
  // made by NewState) it checks nothing.
  class CCall {
   public:
    explicit CCall(lua_State* L);
    ~CCall();
    CCall(const CCall&) = delete;
    CCall& operator=(const CCall&) = delete;
    // True when a limit was hit during the call: whatever it returned is to be discarded.
    bool Exceeded() const;
    // "the script runs too long", "the script nests too deep" or "not enough memory" once
    // Exceeded, else empty.
    std::string Reason() const;

   private:
    CLuaLimits* m_pLimits;
  };

 private:
  CLuaLimits(size_t memoryCap, long instructionBudget) : m_nCap(memoryCap), m_nBudget(instructionBudget) {}
  static void* Allocate(void* ud, void* ptr, size_t osize, size_t nsize);
  static void CountHook(lua_State* L, struct lua_Debug* ar);
  // Marks the limits spent when the budget, the time or the stack is; the spent limit's error,
  // else null.
  const char* Check(lua_State* L, const void* pStack);
  const char* Spent() const;

  void* (*m_pfnBase)(void*, void*, size_t, size_t) = nullptr;
  void* m_pBaseData = nullptr;
  size_t m_nUsed = 0;
  size_t m_nCap;
  long m_nBudget;
  long m_nInstructions = 0;
  std::chrono::steady_clock::time_point m_CallStart;
  const char* m_pCallStack = nullptr;  // the C stack where the outermost call began
  int m_nDepth = 0;
  bool m_bOutOfTime = false;
  bool m_bOutOfMemory = false;
  bool m_bTooDeep = false;
  bool m_bEveryInstruction = false;  // the hook's interval once a limit is spent
};
