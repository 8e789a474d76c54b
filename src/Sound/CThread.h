// The worker-thread base of the sound streams. The thread is created suspended and resumed by
// the owner once its members are ready; it parks on a wake-up event at the top of its loop and
// leaves the loop when its owner ends it, never by being suspended or killed from outside.
#pragma once

#include <atomic>

#include "Windows/Windows.h"

template <int t_bManaged>
class CThreadT {
 public:
  virtual ~CThreadT() {
    if (m_hThread) CloseHandle(m_hThread);
  }
  virtual HANDLE GetThreadHandle() { return m_hThread; }

 protected:
  HANDLE m_hThread = nullptr;
  DWORD m_dwThreadId = 0;
};

template <class T, class TBase = CThreadT<1>>
class CThreadImpl : public TBase {
 public:
  CThreadImpl() {
    m_hWake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    this->m_hThread = CreateThread(nullptr, 0, &CThreadImpl::ThreadProc, this, CREATE_SUSPENDED, &this->m_dwThreadId);
  }
  ~CThreadImpl() override {
    EndThread();
    if (m_hWake) CloseHandle(m_hWake);
  }

 protected:
  // Lets the (suspended) thread run; the derived class calls it at the end of its constructor.
  void StartThread() {
    if (this->m_hThread) ResumeThread(this->m_hThread);
  }
  // A wake-up given before the thread parks is kept (auto-reset event), so none is lost.
  void Wake() { SetEvent(m_hWake); }
  // Waits for a wake-up (or the end), at most ms milliseconds.
  void Park(DWORD ms = INFINITE) {
    if (!m_bQuit) WaitForSingleObject(m_hWake, ms);
  }
  bool Quitting() const { return m_bQuit; }
  // Asks the loop to end, wakes it and waits for it; the derived class calls it first thing in
  // its destructor, before the objects the thread uses go.
  void EndThread() {
    if (!this->m_hThread || m_bEnded) return;
    m_bQuit = true;
    SetEvent(m_hWake);
    ResumeThread(this->m_hThread);  // a thread that was never started ends at once
    WaitForSingleObject(this->m_hThread, INFINITE);
    m_bEnded = true;
  }

 private:
  static DWORD WINAPI ThreadProc(LPVOID p) {
    auto* self = static_cast<CThreadImpl*>(p);
    return static_cast<T*>(self)->Run();
  }
  HANDLE m_hWake = nullptr;
  std::atomic<bool> m_bQuit{false};
  bool m_bEnded = false;
};
