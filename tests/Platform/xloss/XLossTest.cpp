// The X server ends while threads are inside Xlib calls on the process's display. Xlib hands the
// loss to the platform's exit handler and then goes on with the call: the display's locks must
// be as each call had them, or a later call of another thread waits for ever (or two threads hold
// the lock at once). Every mutex release of the process is checked against the mutex's owner,
// which is why this is a program of its own.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Windows/WinX11.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

#define BOOL X11_BOOL
#include <X11/Xlib.h>
#undef BOOL

namespace {

std::atomic<bool> g_checking{false};
std::atomic<int> g_foreignReleases{0};

using UnlockFn = int (*)(pthread_mutex_t*);

UnlockFn RealUnlock() {
  static const UnlockFn real = reinterpret_cast<UnlockFn>(dlsym(RTLD_NEXT, "pthread_mutex_unlock"));
  return real;
}

}  // namespace

// glibc records the owner of every kind of mutex; a release by another thread (or of a mutex no
// thread holds) is the fault looked for.
extern "C" int pthread_mutex_unlock(pthread_mutex_t* m) noexcept {
  if (g_checking.load(std::memory_order_relaxed) && m->__data.__owner != static_cast<int>(gettid()))
    g_foreignReleases.fetch_add(1);
  return RealUnlock()(m);
}

namespace {

// The system call a thread of this process is blocked in, -1 when it runs.
long BlockedIn(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string first;
  if (!(in >> first) || first == "running") return -1;
  return std::strtol(first.c_str(), nullptr, 10);
}

bool Waits(pid_t tid) {
  const long call = BlockedIn(tid);
#ifdef SYS_poll
  if (call == SYS_poll) return true;
#endif
  return call == SYS_ppoll || call == SYS_futex;
}

bool WaitUntil(const std::function<bool()>& done, int limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A thread that makes one Xlib call, and says when it has returned.
struct Caller {
  std::atomic<pid_t> tid{0};
  std::atomic<bool> returned{false};
  std::thread thread;
  template <class F>
  void Start(F call) {
    thread = std::thread([this, call] {
      tid = gettid();
      call();
      returned = true;
    });
    WaitUntil([this] { return tid != 0; }, 30000);
  }
};

BOOL CALLBACK CountMonitor(HMONITOR, HDC, LPRECT, LPARAM n) {
  ++*reinterpret_cast<int*>(n);
  return TRUE;
}

}  // namespace

// args: the server's pid, and who is inside a call when it ends: "plain" (a thread in the
// monitors' query, as the renderer's start makes it), or "user lock" (a thread in a round trip
// under XLockDisplay, as a frame's presentation makes it, with a second thread waiting for that
// lock inside the monitors' query).
HM_CHILD(x_lost_inside_calls) {
  const pid_t server = static_cast<pid_t>(std::stol(args[0]));
  const bool userLock = args[1] == "user lock";
  Display* d = static_cast<Display*>(Platform::GetX11Display());
  if (!d) return 20;
  // A call that never returns is a fault too: the child ends with 40 rather than the test's limit.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::fprintf(stderr, "an Xlib call did not return after the loss\n");
    std::_Exit(40);
  }).detach();
  g_checking = true;
  if (kill(server, SIGSTOP) != 0) return 21;
  std::vector<Caller> callers(userLock ? 2 : 1);
  if (userLock) {
    callers[1].Start([d] {
      XLockDisplay(d);
      XWindowAttributes a;
      XGetWindowAttributes(d, DefaultRootWindow(d), &a);
      XUnlockDisplay(d);
    });
    if (!WaitUntil([&] { return Waits(callers[1].tid); }, 30000)) return 22;
  }
  int monitors = 0;
  callers[0].Start([&monitors] { EnumDisplayMonitors(nullptr, nullptr, CountMonitor, reinterpret_cast<LPARAM>(&monitors)); });
  for (Caller& c : callers)
    if (!WaitUntil([&] { return Waits(c.tid) && !c.returned; }, 30000)) return 23;
  kill(server, SIGKILL);
  for (Caller& c : callers) c.thread.join();
  if (!Platform::X11ConnectionLost()) return 24;
  // Later calls of two threads at once, on the display they still have: each returns at once.
  std::vector<std::thread> later;
  for (int t = 0; t < 2; ++t)
    later.emplace_back([d] {
      for (int i = 0; i < 50; ++i) {
        XLockDisplay(d);
        XPending(d);
        XUnlockDisplay(d);
        XSync(d, False);
      }
    });
  for (std::thread& t : later) t.join();
  g_checking = false;
  if (g_foreignReleases != 0) {
    std::fprintf(stderr, "%d mutex releases by a thread that did not hold the mutex\n", g_foreignReleases.load());
    return 30;
  }
  return 0;
}

TEST(X11Loss, AServerThatEndsDuringXlibCallsLeavesTheDisplaysLocksAsTheCallsHadThem) {
  for (const char* mode : {"plain", "user lock"}) {
    hmtest::XServer x;
    if (!x.Running()) GTEST_SKIP() << "Xvfb could not start here";
    setenv("DISPLAY", x.Display().c_str(), 1);
    const int code = hmtest::RunChild("x_lost_inside_calls", {std::to_string(x.Pid()), mode});
    unsetenv("DISPLAY");
    EXPECT_EQ(code, 0) << mode << ": 20 no display, 21-23 set-up, 24 the loss not seen, 30 a lock released by "
                       << "another thread, 40 a call that did not return";
  }
}
