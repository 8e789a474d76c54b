// Console control handlers over SIGINT, SIGTERM, SIGHUP and SIGQUIT (SIGQUIT an end request as
// SIGTERM: CTRL_CLOSE_EVENT), and the lost X display. A signal ignored when the first handler is
// added (nohup's SIGHUP) stays ignored; SIGUSR1, SIGUSR2 and SIGALRM are ignored from then on.
#include <fcntl.h>
#include <cerrno>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Windows/ConsoleControl.h"
#include "Windows/PlatformWarnings.h"
#include "Windows/WinSystem.h"

namespace {

// What the pipe carries besides signal numbers.
const unsigned char kDisplayLost = 0xFF;
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Signals whose default would end the program without its clean-up, and that mean nothing to it.
const int kIgnoredSignals[] = {SIGUSR1, SIGUSR2, SIGALRM};

std::mutex g_mu;  // guards the handler list and the ignore flag
// Held while handlers run, taken before g_mu: a removal waits for a call that is running, so the
// caller may free what the handler uses once it returns. Recursive: a handler may remove itself.
std::recursive_mutex g_callMu;
std::vector<PHANDLER_ROUTINE> g_handlers;
bool g_ignoreCtrlC = false;
int g_pipe[2] = {-1, -1};
std::atomic<bool> g_displayLost{false};
bool g_displayLostPending = false;  // guarded by g_mu: lost before any handler could take it
std::atomic<void (*)()> g_unhandledDisplayLost{nullptr};

DWORD CtrlTypeOf(int sig) { return sig == SIGINT ? CTRL_C_EVENT : CTRL_CLOSE_EVENT; }

bool Deliver(DWORD type) {
  std::lock_guard<std::recursive_mutex> calling(g_callMu);
  std::vector<PHANDLER_ROUTINE> handlers;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (type == CTRL_C_EVENT && g_ignoreCtrlC) return true;
    handlers = g_handlers;
  }
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
    if ((*it)(type)) return true;
  return false;
}

void Watch() {
  for (;;) {
    unsigned char what = 0;
    const ssize_t n = read(g_pipe[0], &what, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return;
    if (what == kDisplayLost) {
      if (!g_displayLostPending) Platform::Warn("Warning: the X display connection was lost");
      if (Deliver(CTRL_LOGOFF_EVENT)) {
        std::lock_guard<std::mutex> lk(g_mu);
        g_displayLostPending = false;
        continue;
      }
      bool first = false;
      {
        // Lost during the start, before the program set its handler: the handler added next gets it.
        std::lock_guard<std::mutex> lk(g_mu);
        first = !g_displayLostPending;
        g_displayLostPending = true;
      }
      if (first)
        if (void (*unhandled)() = g_unhandledDisplayLost.load()) unhandled();
      continue;
    }
    if (Deliver(CtrlTypeOf(what))) continue;
    // Nobody took it: the signal's own default, as if no handler had been installed.
    signal(what, SIG_DFL);
    raise(what);
  }
}

void Ignore(int) {}

void OnSignal(int sig) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  if (write(g_pipe[1], &b, 1) < 0) {
  }
  errno = saved;
}

void Start(bool withSignals) {
  static std::once_flag pipeOnce, signalsOnce;
  std::call_once(pipeOnce, [] {
    if (pipe2(g_pipe, O_CLOEXEC) != 0) return;
    try {
      std::thread(Watch).detach();
    } catch (const std::system_error& e) {
      // No thread to deliver events (a process short of memory): the signals keep their defaults.
      Platform::Warn(std::string("Warning: console control: no thread for the handlers (") + e.what() + ")");
      close(g_pipe[0]);
      close(g_pipe[1]);
      g_pipe[0] = g_pipe[1] = -1;
    }
  });
  if (!withSignals || g_pipe[1] < 0) return;
  std::call_once(signalsOnce, [] {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : kSignals) {
      // A signal ignored when the program started (nohup's SIGHUP) stays ignored.
      struct sigaction old {};
      if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      sigaction(sig, &sa, nullptr);
    }
    // A handler that does nothing rather than SIG_IGN: programs started from here get the default.
    sa.sa_handler = Ignore;
    for (int sig : kIgnoredSignals) sigaction(sig, &sa, nullptr);
  });
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add) {
  bool redeliver = false;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    redeliver = g_displayLostPending && HandlerRoutine && Add;
    if (!HandlerRoutine) {
      g_ignoreCtrlC = Add != FALSE;
    } else if (Add) {
      g_handlers.push_back(HandlerRoutine);
    } else {
      auto it = std::find(g_handlers.rbegin(), g_handlers.rend(), HandlerRoutine);
      if (it == g_handlers.rend()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      g_handlers.erase(std::next(it).base());
    }
  }
  if (HandlerRoutine && !Add) {
    // A delivery that copied the list before the removal has returned once this is taken.
    std::lock_guard<std::recursive_mutex> calling(g_callMu);
  }
  Start(true);
  if (redeliver) {
    const unsigned char b = kDisplayLost;
    if (write(g_pipe[1], &b, 1) < 0) {
    }
  }
  return TRUE;
}

namespace Platform {

void RaiseDisplayLost(void (*unhandled)()) {
  if (g_displayLost.exchange(true)) return;
  g_unhandledDisplayLost.store(unhandled);
  Start(false);
  const unsigned char b = kDisplayLost;
  if (g_pipe[1] < 0 || write(g_pipe[1], &b, 1) != 1) {
    if (unhandled) unhandled();
  }
}

}  // namespace Platform
