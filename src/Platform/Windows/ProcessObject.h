// The kernel object behind a process handle. Platform-internal.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "Windows/HandleTable.h"

namespace Platform {

// A process watched through a pidfd: signalled when it has ended. The exit code is known for
// children of this process (read without reaping them, so other waiters still can) and for
// processes this process terminated; otherwise an ended process reports 0.
class ProcessObject : public Waitable {
 public:
  // ownChild: started by CreateProcessA, so this object reaps it.
  ProcessObject(int pid, bool ownChild);
  ~ProcessObject() override;
  ProcessObject(const ProcessObject&) = delete;
  ProcessObject& operator=(const ProcessObject&) = delete;

  DWORD TryAcquire() override;
  DWORD Acquire(DWORD ms) override;

  int Pid() const { return m_pid; }
  bool Valid() const { return m_self || m_pidfd >= 0; }
  // STILL_ACTIVE while it runs.
  DWORD ExitCode();
  // SIGKILL; the exit code reported afterwards is the one given here.
  bool Terminate(DWORD code);
  // Sends a signal while the process runs (pidfd_send_signal, so never to a reused pid).
  bool SendSignal(int sig);

 private:
  bool Poll(int timeoutMs);  // true when it has ended (and records how)
  int m_pid;
  bool m_self;
  bool m_ownChild;
  int m_pidfd = -1;
  std::mutex m_lock;
  std::condition_variable m_never;  // the own process never ends while it waits on itself
  bool m_exited = false;
  bool m_reaped = false;
  DWORD m_exitCode = STILL_ACTIVE_CODE;
  bool m_terminated = false;
  DWORD m_terminateCode = 0;

  static constexpr DWORD STILL_ACTIVE_CODE = 259;
};

// The main thread of a child from CreateProcessA (its hThread): waits for the process, and
// suspends and resumes the whole child with SIGSTOP/SIGCONT by a Windows suspend count.
class ProcessMainThread : public Waitable {
 public:
  ProcessMainThread(std::shared_ptr<ProcessObject> process, int suspendCount)
      : m_process(std::move(process)), m_suspend(suspendCount) {}
  DWORD TryAcquire() override { return m_process->TryAcquire(); }
  DWORD Acquire(DWORD ms) override { return m_process->Acquire(ms); }
  DWORD ExitCode() { return m_process->ExitCode(); }
  DWORD Pid() const { return static_cast<DWORD>(m_process->Pid()); }
  DWORD Suspend();  // previous count, (DWORD)-1 when the process has ended
  DWORD Resume();   // previous count

 private:
  std::shared_ptr<ProcessObject> m_process;
  std::mutex m_lock;
  int m_suspend;
};

}  // namespace Platform
