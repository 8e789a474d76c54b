// The process, child processes, the command line and process snapshots.
#include "Windows/ProcessObject.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Windows/WinFiles.h"

namespace Platform {

ProcessObject::ProcessObject(int pid, bool ownChild)
    : m_pid(pid), m_self(pid == getpid()), m_ownChild(ownChild) {
  if (!m_self) m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

ProcessObject::~ProcessObject() {
  if (m_ownChild && !m_reaped) {
    Poll(0);
    if (!m_reaped) {
      // Nobody waits for it any more: reap it when it ends so it leaves no zombie.
      int pid = m_pid;
      std::thread([pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
  }
  if (m_pidfd >= 0) close(m_pidfd);
}

bool ProcessObject::Poll(int timeoutMs) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_exited) return true;
  }
  if (m_self || m_pidfd < 0) return false;
  pollfd p{m_pidfd, POLLIN, 0};
  int r;
  while ((r = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
  }
  if (r <= 0) return false;
  std::lock_guard<std::mutex> g(m_lock);
  if (m_exited) return true;
  m_exited = true;
  siginfo_t info{};
  // WNOWAIT leaves the status for other waiters of the child (e.g. the code that forked it).
  if (waitid(P_PIDFD, static_cast<id_t>(m_pidfd), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
    m_exitCode = info.si_code == CLD_EXITED ? static_cast<DWORD>(info.si_status) & 0xFF
                                            : 128u + static_cast<DWORD>(info.si_status);
    if (m_ownChild) {
      waitid(P_PIDFD, static_cast<id_t>(m_pidfd), &info, WEXITED | WNOHANG);
      m_reaped = true;
    }
  } else {
    m_exitCode = 0;  // not our child: how it ended is not ours to know
  }
  if (m_terminated) m_exitCode = m_terminateCode;
  return true;
}

DWORD ProcessObject::TryAcquire() { return Poll(0) ? WAIT_OBJECT_0 : WAIT_TIMEOUT; }

DWORD ProcessObject::Acquire(DWORD ms) {
  if (m_self) {
    std::unique_lock<std::mutex> g(m_lock);
    if (ms == INFINITE) {
      m_never.wait(g, [] { return false; });
    } else {
      m_never.wait_for(g, std::chrono::milliseconds(ms), [] { return false; });
    }
    return WAIT_TIMEOUT;
  }
  if (ms == INFINITE) {
    while (!Poll(-1)) {
    }
    return WAIT_OBJECT_0;
  }
  return Poll(ms > static_cast<DWORD>(INT_MAX) ? INT_MAX : static_cast<int>(ms)) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

DWORD ProcessObject::ExitCode() {
  if (!Poll(0)) return STILL_ACTIVE_CODE;
  std::lock_guard<std::mutex> g(m_lock);
  return m_exitCode;
}

bool ProcessObject::Terminate(DWORD code) {
  if (m_self) {
    fflush(nullptr);
    _exit(static_cast<int>(code & 0xFF));
  }
  if (Poll(0)) return false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_terminated = true;
    m_terminateCode = code;
  }
  if (m_pidfd < 0 || syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0) != 0) {
    std::lock_guard<std::mutex> g(m_lock);
    m_terminated = false;
    return false;
  }
  return true;
}

std::shared_ptr<KernelObject> CurrentProcessObject() {
  static std::shared_ptr<ProcessObject> self;
  static int selfPid = 0;
  static std::mutex lock;
  std::lock_guard<std::mutex> g(lock);
  if (!self || selfPid != getpid()) {
    self = std::make_shared<ProcessObject>(getpid(), false);
    selfPid = getpid();
  }
  return self;
}

}  // namespace Platform

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

HANDLE GetCurrentProcess() { return Platform::CurrentProcessPseudoHandle(); }
