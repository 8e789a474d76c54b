// The process's error mode and the unhandled-exception filter over fatal signals.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "Windows/WinSystem.h"

namespace {

std::atomic<UINT> s_uErrorMode{0};
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> s_pFilter{nullptr};
// SIGABRT too: abort() and an uncaught exception are crashes as much as a fault is.
const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

DWORD ExceptionCode(int sig) {
  switch (sig) {
    case SIGILL: return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE: return EXCEPTION_INT_DIVIDE_BY_ZERO;
    case SIGBUS: return EXCEPTION_IN_PAGE_ERROR;
    case SIGABRT: return STATUS_FATAL_APP_EXIT;
    default: return EXCEPTION_ACCESS_VIOLATION;
  }
}

// The address space the process has mapped at this moment (VmSize), in bytes; 0 when unknown.
// Read with async-signal-safe calls only.
unsigned long long AddressSpaceNow() {
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[4096];
  size_t size = 0;
  for (ssize_t n; size < sizeof(text) - 1 && (n = read(fd, text + size, sizeof(text) - 1 - size)) > 0;)
    size += static_cast<size_t>(n);
  close(fd);
  text[size] = 0;
  const char* at = std::strstr(text, "VmSize:");
  if (!at) return 0;
  at += 7;
  while (*at == ' ' || *at == '\t') ++at;
  unsigned long long kb = 0;
  for (; *at >= '0' && *at <= '9'; ++at) kb = kb * 10 + static_cast<unsigned long long>(*at - '0');
  return kb * 1024;
}

// Whether the address space is within a few allocations of its limit at the fault: a fault then is
// memory the system refused (a library that does not check its allocations, a stack that cannot
// grow). The size at the fault, not the largest the run had: a crash long after a peak near the
// limit is the crash it is.
bool AddressSpaceExhausted() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  const unsigned long long kMargin = 64ull << 20;
  return AddressSpaceNow() + kMargin >= limit.rlim_cur;
}

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
  // A fault inside the filter ends the process at once.
  signal(sig, SIG_DFL);
  const bool noMemory = AddressSpaceExhausted();
  if (LPTOP_LEVEL_EXCEPTION_FILTER filter = s_pFilter.exchange(nullptr)) {
    EXCEPTION_RECORD record;
    std::memset(&record, 0, sizeof(record));
    record.ExceptionCode = noMemory ? STATUS_NO_MEMORY : ExceptionCode(sig);
    record.ExceptionAddress = info ? info->si_addr : nullptr;
    EXCEPTION_POINTERS pointers = {&record, context};
    filter(&pointers);
  }
  if (noMemory) _exit(1);
  raise(sig);
}

void InstallHandlers() {
  static bool s_bInstalled = false;
  if (s_bInstalled) return;
  s_bInstalled = true;
  static char* s_pAltStack = new char[1 << 16];
  stack_t ss;
  std::memset(&ss, 0, sizeof(ss));
  ss.ss_sp = s_pAltStack;
  ss.ss_size = 1 << 16;
  sigaltstack(&ss, nullptr);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_sigaction = OnFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

}  // namespace

UINT SetErrorMode(UINT uMode) { return s_uErrorMode.exchange(uMode); }

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER lpTopLevelExceptionFilter) {
  const LPTOP_LEVEL_EXCEPTION_FILTER previous = s_pFilter.exchange(lpTopLevelExceptionFilter);
  if (lpTopLevelExceptionFilter) InstallHandlers();
  return previous;
}
