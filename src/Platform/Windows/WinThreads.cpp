// Threads: CreateThread on pthreads with Windows suspend counts and waitable thread handles.
//
// A thread's suspend count is an atomic word; a thread parks on it with a futex while it is
// above zero. A thread created suspended parks before its start routine. SuspendThread of
// another thread sends it kSuspendSignal, whose handler parks it wherever it runs (as on
// Windows, suspending a thread that holds a lock others need blocks them until it resumes).
#include "Windows/WinKernel.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <linux/futex.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Windows/HandleTable.h"
#include "Windows/ProcessObject.h"

namespace {

void FutexWait(std::atomic<int>* word, int expected) {
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWakeAll(std::atomic<int>* word) {
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

int SuspendSignal() { return SIGRTMIN + 4; }

class ThreadObject : public Platform::Waitable {
 public:
  DWORD TryAcquire() override {
    std::lock_guard<std::mutex> g(m_lock);
    return m_exited ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }

  DWORD Acquire(DWORD ms) override {
    std::unique_lock<std::mutex> g(m_lock);
    if (ms == INFINITE) {
      m_cv.wait(g, [&] { return m_exited; });
      return WAIT_OBJECT_0;
    }
    return m_cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return m_exited; }) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }

  // Parks the calling thread (which must be this one) while the suspend count is above zero.
  // Async-signal-safe: it only reads an atomic and calls futex.
  void Park() {
    for (int c = m_suspend.load(); c > 0; c = m_suspend.load()) FutexWait(&m_suspend, c);
  }

  void MarkExited(DWORD code) {
    // No suspension may land while the exit is recorded under the lock.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SuspendSignal());
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::lock_guard<std::mutex> g(m_lock);
    if (m_exited) return;
    m_exited = true;
    m_exitCode = code;
    m_cv.notify_all();
  }

  bool Exited() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_exited;
  }

  DWORD ExitCode() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_exited ? m_exitCode : STILL_ACTIVE;
  }

  DWORD Suspend();
  DWORD Resume();

  std::atomic<int> m_suspend{0};
  DWORD m_tid = 0;
  pthread_t m_pthread{};
  std::atomic<int> m_priority{THREAD_PRIORITY_NORMAL};
  LPTHREAD_START_ROUTINE m_start = nullptr;
  LPVOID m_param = nullptr;
  std::atomic<int> m_tidReady{0};
  DWORD m_terminateCode = 0;
  std::atomic<bool> m_terminating{false};

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_exited = false;
  DWORD m_exitCode = STILL_ACTIVE;
};

// The calling thread's object: set at start for our threads, made on first use for others.
thread_local ThreadObject* t_selfRaw = nullptr;

struct SelfHolder {
  std::shared_ptr<ThreadObject> obj;
  ~SelfHolder() {
    if (obj) obj->MarkExited(0);  // a thread not started by CreateThread ends with code 0
  }
};
thread_local SelfHolder t_self;

void OnSuspendSignal(int) {
  int saved = errno;
  if (ThreadObject* self = t_selfRaw) self->Park();
  errno = saved;
}

void InstallSuspendHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = OnSuspendSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SuspendSignal(), &sa, nullptr);
  });
}

DWORD ThreadObject::Suspend() {
  InstallSuspendHandler();
  std::lock_guard<std::mutex> g(m_lock);  // the thread cannot finish exiting meanwhile
  if (m_exited) {
    SetLastError(ERROR_ACCESS_DENIED);
    return static_cast<DWORD>(-1);
  }
  int prev = m_suspend.load();
  do {
    if (prev >= MAXIMUM_SUSPEND_COUNT) {
      SetLastError(ERROR_SIGNAL_REFCOUNT_EXCEEDED);
      return static_cast<DWORD>(-1);
    }
  } while (!m_suspend.compare_exchange_weak(prev, prev + 1));
  if (prev == 0 && m_tidReady.load()) {
    if (m_tid == Platform::KernelThreadId()) {
      // Suspending oneself parks here, outside the lock.
      m_lock.unlock();
      Park();
      m_lock.lock();
    } else {
      syscall(SYS_tgkill, getpid(), m_tid, SuspendSignal());
    }
  }
  return static_cast<DWORD>(prev);
}

DWORD ThreadObject::Resume() {
  int prev = m_suspend.load();
  do {
    if (prev == 0) return 0;
  } while (!m_suspend.compare_exchange_weak(prev, prev - 1));
  if (prev == 1) FutexWakeAll(&m_suspend);
  return static_cast<DWORD>(prev);
}

std::shared_ptr<ThreadObject> Self() {
  if (!t_self.obj) {
    auto obj = std::make_shared<ThreadObject>();
    obj->m_tid = Platform::KernelThreadId();
    obj->m_pthread = pthread_self();
    obj->m_tidReady = 1;
    t_self.obj = obj;
    t_selfRaw = obj.get();
  }
  return t_self.obj;
}

struct ExitGuard {
  ThreadObject* obj;
  DWORD code;
  ~ExitGuard() { obj->MarkExited(obj->m_terminating.load() ? obj->m_terminateCode : code); }
};

void* ThreadMain(void* arg) {
  // The creator's reference, handed over; the thread keeps its object alive until it ends.
  std::shared_ptr<ThreadObject> obj(*static_cast<std::shared_ptr<ThreadObject>*>(arg));
  delete static_cast<std::shared_ptr<ThreadObject>*>(arg);
  t_self.obj = obj;
  t_selfRaw = obj.get();
  obj->m_tid = Platform::KernelThreadId();
  obj->m_tidReady = 1;
  FutexWakeAll(&obj->m_tidReady);
  ExitGuard guard{obj.get(), 0};
  obj->Park();  // created suspended: wait for ResumeThread
  if (!obj->m_terminating.load()) guard.code = obj->m_start(obj->m_param);
  return nullptr;
}

std::shared_ptr<ThreadObject> FindThread(HANDLE h) {
  auto t = Platform::FindHandleAs<ThreadObject>(h);
  if (!t) SetLastError(ERROR_INVALID_HANDLE);
  return t;
}

}  // namespace

namespace Platform {
std::shared_ptr<KernelObject> CurrentThreadObject() { return Self(); }
}  // namespace Platform

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  InstallSuspendHandler();
  auto obj = std::make_shared<ThreadObject>();
  obj->m_start = lpStartAddress;
  obj->m_param = lpParameter;
  if (dwCreationFlags & CREATE_SUSPENDED) obj->m_suspend = 1;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (dwStackSize > 0) {
    size_t size = dwStackSize < static_cast<SIZE_T>(PTHREAD_STACK_MIN) ? PTHREAD_STACK_MIN : dwStackSize;
    size = (size + 65535) & ~static_cast<size_t>(65535);
    pthread_attr_setstacksize(&attr, size);
  }
  auto* handOver = new std::shared_ptr<ThreadObject>(obj);
  pthread_t pt;
  int r = pthread_create(&pt, &attr, ThreadMain, handOver);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    delete handOver;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  obj->m_pthread = pt;
  while (obj->m_tidReady.load() == 0) FutexWait(&obj->m_tidReady, 0);
  if (lpThreadId) *lpThreadId = obj->m_tid;
  return Platform::AllocHandle(obj);
}

DWORD ResumeThread(HANDLE hThread) {
  if (auto child = Platform::FindHandleAs<Platform::ProcessMainThread>(hThread)) return child->Resume();
  auto t = FindThread(hThread);
  return t ? t->Resume() : static_cast<DWORD>(-1);
}

DWORD SuspendThread(HANDLE hThread) {
  if (auto child = Platform::FindHandleAs<Platform::ProcessMainThread>(hThread)) return child->Suspend();
  auto t = FindThread(hThread);
  return t ? t->Suspend() : static_cast<DWORD>(-1);
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto child = Platform::FindHandleAs<Platform::ProcessMainThread>(hThread);
  auto t = child ? nullptr : FindThread(hThread);
  if (!child && !t) return FALSE;
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpExitCode = child ? child->ExitCode() : t->ExitCode();
  return TRUE;
}

BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode) {
  auto t = FindThread(hThread);
  if (!t) return FALSE;
  if (t->Exited()) return TRUE;
  t->m_terminateCode = dwExitCode;
  t->m_terminating = true;
  if (t->m_tid == Platform::KernelThreadId()) {
    pthread_exit(nullptr);  // unwinds this thread; the exit guard records the code
  }
  if (!t->m_start) {
    SetLastError(ERROR_ACCESS_DENIED);  // a thread this layer did not start cannot be ended here
    t->m_terminating = false;
    return FALSE;
  }
  pthread_cancel(t->m_pthread);
  t->Resume();  // a suspended thread must run to reach its end
  return TRUE;
}

DWORD GetCurrentThreadId() { return Platform::KernelThreadId(); }

HANDLE GetCurrentThread() { return Platform::CurrentThreadPseudoHandle(); }

BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
  auto t = FindThread(hThread);
  if (!t) return FALSE;
  switch (nPriority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
      t->m_priority = nPriority;
      return TRUE;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}

int GetThreadPriority(HANDLE hThread) {
  auto t = FindThread(hThread);
  return t ? t->m_priority.load() : THREAD_PRIORITY_ERROR_RETURN;
}
