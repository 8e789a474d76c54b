// The process, child processes, the command line and process snapshots.
#include "Windows/ProcessObject.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Windows/ChildDescriptors.h"
#include "Windows/CommandLine.h"
#include "Windows/RuntimeRoot.h"
#include "Windows/WinFiles.h"
#include "Windows/WinProcess.h"
#include "Windows/WinSystem.h"
#include "Windows/WindowInternal.h"

// Handed to execve as the child's environment when CreateProcessA gets no environment block.
extern char** environ;

namespace Platform {

// Another process is held by a pidfd, which keeps naming the same process even after the kernel
// gives its pid to a new one. When pidfd_open fails, m_pidfd is negative: Poll then reports "still
// running", and SendSignal and Terminate refuse.
ProcessObject::ProcessObject(int pid, bool ownChild)
    : m_pid(pid), m_self(pid == getpid()), m_ownChild(ownChild) {
  if (!m_self) m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// A child that has already ended is reaped by Poll(0). For one still running, the detached thread
// takes over the wait; it captures only the pid because this object is gone by then.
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

// timeoutMs is as for poll(2): 0 only looks, -1 waits without limit. The first call that sees the
// end records the exit code for all later ones. m_lock is not held during the wait, so other
// threads can still query or terminate the process meanwhile.
bool ProcessObject::Poll(int timeoutMs) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_exited) return true;
  }
  if (m_self || m_pidfd < 0) return false;
  // A pidfd becomes readable when its process ends.
  pollfd p{m_pidfd, POLLIN, 0};
  int r;
  while ((r = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
  }
  if (r <= 0) return false;
  std::lock_guard<std::mutex> g(m_lock);
  // Another thread may have recorded the end while this one was in poll; its exit code stands and
  // the child is not reaped twice.
  if (m_exited) return true;
  m_exited = true;
  siginfo_t info{};
  // WNOWAIT leaves the status for other waiters of the child (e.g. the code that forked it).
  if (waitid(P_PIDFD, static_cast<id_t>(m_pidfd), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
    // A child that called exit(3) gives 3; one killed by SIGKILL (9) gives 128 + 9 = 137.
    m_exitCode = info.si_code == CLD_EXITED ? static_cast<DWORD>(info.si_status) & 0xFF
                                            : 128u + static_cast<DWORD>(info.si_status);
    if (m_ownChild) {
      // The same call without WNOWAIT takes the status and frees the zombie. m_reaped then tells
      // the destructor that no wait is left to do.
      waitid(P_PIDFD, static_cast<id_t>(m_pidfd), &info, WEXITED | WNOHANG);
      m_reaped = true;
    }
  } else {
    m_exitCode = 0;  // not our child: how it ended is not ours to know
  }
  // The SIGKILL sent by Terminate would read as 137; the code its caller asked for replaces it.
  if (m_terminated) m_exitCode = m_terminateCode;
  return true;
}

DWORD ProcessObject::TryAcquire() { return Poll(0) ? WAIT_OBJECT_0 : WAIT_TIMEOUT; }

// A process cannot see its own end, so for itself the predicate stays false: a finite wait lasts
// the whole time and times out, and INFINITE does not return. The condition variable releases
// m_lock while it waits.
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
  // poll takes a signed int and reads a negative value as "no limit", so longer times are cut to
  // INT_MAX milliseconds (about 24.8 days).
  return Poll(ms > static_cast<DWORD>(INT_MAX) ? INT_MAX : static_cast<int>(ms)) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

// Poll(0) first brings the state up to date. For the current process it answers false, so its own
// code is always "still active".
DWORD ProcessObject::ExitCode() {
  if (!Poll(0)) return STILL_ACTIVE_CODE;
  std::lock_guard<std::mutex> g(m_lock);
  return m_exitCode;
}

// Other processes are signalled through the pidfd, so a reused pid cannot receive the signal. One
// that has ended gives false.
bool ProcessObject::SendSignal(int sig) {
  if (m_self) return raise(sig) == 0;
  if (Poll(0) || m_pidfd < 0) return false;
  return syscall(SYS_pidfd_send_signal, m_pidfd, sig, nullptr, 0) == 0;
}

// Returns the count before the call, or (DWORD)-1 on failure. Only the step from 0 to 1 sends
// SIGSTOP; further calls just count, so two Suspends need two Resumes before the process runs
// again.
DWORD ProcessMainThread::Suspend() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_process->TryAcquire() == WAIT_OBJECT_0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return static_cast<DWORD>(-1);
  }
  if (m_suspend >= MAXIMUM_SUSPEND_COUNT) {
    SetLastError(ERROR_SIGNAL_REFCOUNT_EXCEEDED);
    return static_cast<DWORD>(-1);
  }
  if (m_suspend == 0) m_process->SendSignal(SIGSTOP);
  return static_cast<DWORD>(m_suspend++);
}

// Returns the count before the call. From 2 it only counts down; from 1 it sends SIGCONT; at 0 it
// does nothing. A child made with CREATE_SUSPENDED starts at 1, so its first Resume lets it go on
// to execve.
DWORD ProcessMainThread::Resume() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_suspend == 0) return 0;
  if (m_suspend == 1) m_process->SendSignal(SIGCONT);
  return static_cast<DWORD>(m_suspend--);
}

// For the current process this does not return: stdio is flushed by hand because _exit skips it,
// and only the low 8 bits of the code survive (0x101 becomes 1).
bool ProcessObject::Terminate(DWORD code) {
  if (m_self) {
    fflush(nullptr);
    _exit(static_cast<int>(code & 0xFF));
  }
  if (Poll(0)) return false;
  {
    // The code is stored before the signal goes out. Otherwise a Poll in another thread could see
    // the end first and record 137 for good.
    std::lock_guard<std::mutex> g(m_lock);
    m_terminated = true;
    m_terminateCode = code;
  }
  if (m_pidfd < 0 || syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0) != 0) {
    std::lock_guard<std::mutex> g(m_lock);
    // No signal was sent, so the process's real exit status must count again when it ends.
    m_terminated = false;
    return false;
  }
  return true;
}

// One shared object serves the whole process. The pid is compared on each call because a forked
// child inherits these statics, and its copy would still describe the parent.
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

// Directories in $PATH order, with empty parts dropped: "/bin::/usr/bin:" gives "/bin" and
// "/usr/bin". An unset PATH gives an empty list.
std::vector<std::string> PathDirectories() {
  std::vector<std::string> dirs;
  const char* path = std::getenv("PATH");
  if (!path) return dirs;
  const std::string all = path;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    if (end > start) dirs.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return dirs;
}

}  // namespace Platform

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

HANDLE GetCurrentProcess() { return Platform::CurrentProcessPseudoHandle(); }

// ---- command lines --------------------------------------------------------------------------

namespace Platform {

static bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits a command line into the program name and its arguments. Blank input gives an empty list,
// so callers must check before they use element 0.
std::vector<std::string> SplitCommandLine(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0, n = s.size();
  while (i < n && IsBlank(s[i])) ++i;
  if (i == n) return out;
  // The program name: no escapes, a quote runs to the next quote.
  std::string prog;
  // Backslashes are plain characters here, as Windows paths need. A missing closing quote takes
  // the rest of the line. Text right after the closing quote starts the next argument: "a b"c d
  // gives a b, then c, then d.
  if (s[i] == '"') {
    size_t close = s.find('"', i + 1);
    if (close == std::string::npos) close = n;
    prog = s.substr(i + 1, close - i - 1);
    i = close < n ? close + 1 : n;  // the name ends at its closing quote
  } else {
    while (i < n && !IsBlank(s[i])) prog += s[i++];
  }
  out.push_back(prog);
  for (;;) {
    while (i < n && IsBlank(s[i])) ++i;
    if (i == n) break;
    std::string arg;
    bool inQuotes = false;
    while (i < n && (inQuotes || !IsBlank(s[i]))) {
      char c = s[i];
      // A run of k backslashes is special only before a quote. Two and a quote give one backslash
      // and a delimiter; three and a quote give one backslash and a literal quote. Before anything
      // else all k are kept, so C:\\dir keeps both.
      if (c == '\\') {
        size_t k = 0;
        while (i + k < n && s[i + k] == '\\') ++k;
        if (i + k < n && s[i + k] == '"') {
          arg.append(k / 2, '\\');
          if (k % 2 == 1) {
            arg += '"';
            i += k + 1;
          } else {
            i += k;  // the quote is a delimiter, handled next
          }
        } else {
          arg.append(k, '\\');
          i += k;
        }
      } else if (c == '"') {
        // A doubled quote inside quotes is one literal quote and the quoting goes on: "a""b c" is
        // the single argument a"b c. Outside quotes, "" opens and closes at once, which is how an
        // empty argument is written.
        if (inQuotes && i + 1 < n && s[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          inQuotes = !inQuotes;
          ++i;
        }
      } else {
        arg += c;
        ++i;
      }
    }
    out.push_back(arg);
  }
  return out;
}

std::string QuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  // Backslashes are held back until the next character shows whether they must be doubled.
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each backslash is doubled and one more escapes the quote: one backslash and a quote become
      // three backslashes and a quote, which SplitCommandLine reads back as the original.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');  // they precede the closing quote
  out += '"';
  return out;
}

// The program name is quoted without escapes because SplitCommandLine reads it without them.
std::string JoinCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string out = "\"" + program + "\"";
  for (const std::string& a : args) out += " " + QuoteArgument(a);
  return out;
}

}  // namespace Platform

namespace {

char* g_commandLine = nullptr;  // plain storage: set by a constructor that may run before C++ statics

// Windows has no SIGPIPE: a write to a closed pipe or socket fails (EPIPE) and the program goes on.
// Programs started from here get the default back (an ignored signal stays ignored across exec).
__attribute__((constructor)) void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

// Under an address-space limit (ulimit -v) glibc's malloc arenas would take most of it: each thread
// that meets a busy arena may open another, and each reserves 64 MB, up to eight a processor. The
// renderer's threads (the GL driver's among them) then had 9 of them, 576 MB of a 1 GB limit, and
// the next thread could not start. Within a limit, the arenas together reserve at most an eighth of
// it (two for 1 GB); without one, malloc keeps its own choice.
__attribute__((constructor)) void FitMallocArenasToTheAddressLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  const unsigned long long kArenaReserve = 64ull << 20;
  // For 1 GB this is 1024 / 8 / 64 = 2 arenas. A 256 MB limit gives 0, which is raised to 1 below;
  // limits above 32 GB stay at 64.
  const unsigned long long arenas = limit.rlim_cur / 8 / kArenaReserve;
  mallopt(M_ARENA_MAX, static_cast<int>(arenas < 1 ? 1 : arenas > 64 ? 64 : arenas));
}

// /proc/self/cmdline holds each argument followed by a NUL. If it cannot be read, the line is just
// the quoted path of the executable.
__attribute__((constructor)) void CaptureCommandLine() {
  std::vector<std::string> args;
  FILE* f = std::fopen("/proc/self/cmdline", "re");
  if (f) {
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) all.append(buf, n);
    std::fclose(f);
    size_t start = 0;
    // Two NULs in a row give an empty argument, which is kept. The final NUL ends the last
    // argument and adds none after it.
    while (start < all.size()) {
      size_t end = all.find('\0', start);
      if (end == std::string::npos) end = all.size();
      args.push_back(all.substr(start, end - start));
      start = end + 1;
    }
  }
  // The launcher's argv[0] can be any text; the real path of the executable takes its place.
  if (!args.empty()) args.erase(args.begin());
  std::string line = Platform::JoinCommandLine(Platform::ExecutablePath(), args);
  // GetCommandLineA hands out this block itself, so it must stay allocated as long as the process
  // runs.
  g_commandLine = strdup(line.c_str());
}

// A folder also passes access(X_OK), hence the test for a regular file.
bool IsExecutableFile(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

// The dot must come after the last slash: "/opt/v1.2/tool" has no extension.
bool HasExtension(const std::string& p) {
  size_t slash = p.rfind('/');
  size_t dot = p.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

// Where CreateProcessA finds a program; "" when it does not exist.
std::string ResolveProgram(const std::string& windowsPath) {
  std::string p = Platform::ToNativePath(windowsPath);
  if (p.empty()) return "";
  std::vector<std::string> names{p};
  if (!HasExtension(p)) names.push_back(p + ".exe");
  // A name with a folder is tried in that place only; the search list is for bare names.
  if (p.find('/') != std::string::npos) {
    for (const auto& n : names) {
      if (IsExecutableFile(n)) return n;
    }
    return "";
  }
  std::vector<std::string> dirs;
  std::string exe = Platform::ExecutablePath();
  if (!exe.empty()) dirs.push_back(exe.substr(0, exe.rfind('/')));
  dirs.push_back(".");
  for (std::string& d : Platform::PathDirectories()) dirs.push_back(std::move(d));
  // The folder order outranks the name order: "tool.exe" beside the executable wins over "tool" on
  // $PATH. Within one folder the name as given comes first.
  for (const auto& d : dirs) {
    for (const auto& n : names) {
      std::string full = d + "/" + n;
      if (IsExecutableFile(full)) return full;
    }
  }
  return "";
}

// Turns the errno that a failed child sent through the pipe into the error CreateProcessA reports.
DWORD ExecError(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_FUNCTION;
  }
}

// The entries are filled once, when the snapshot is made. The cursor belongs to the snapshot, so
// every user of the handle moves the same one.
class SnapshotObject : public Platform::KernelObject {
 public:
  std::vector<PROCESSENTRY32> entries;
  size_t next = 0;
};

// Reads at most the first 1024 bytes and drops the rest. An empty file still counts as success.
bool ReadSmallFile(const std::string& path, std::string* out) {
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return false;
  char buf[1024];
  size_t n = std::fread(buf, 1, sizeof(buf), f);
  std::fclose(f);
  out->assign(buf, n);
  return true;
}

// False when the process has gone since its folder was listed; the caller then leaves it out.
bool FillEntry(int pid, PROCESSENTRY32* e) {
  std::string stat;
  if (!ReadSmallFile("/proc/" + std::to_string(pid) + "/stat", &stat)) return false;
  // The name stands in parentheses and may itself hold blanks or ')', so the fields are counted
  // from the last ')'.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::memset(e, 0, sizeof(*e));
  e->dwSize = sizeof(*e);
  e->th32ProcessID = static_cast<DWORD>(pid);
  e->pcPriClassBase = 8;  // normal priority class
  // Fields after the name: state(3) ppid(4) ... num_threads(20).
  std::vector<std::string> fields;
  // Skips the ')' and the blank after it. Field n of the stat line is then fields[n - 3]: the
  // parent pid (4) is fields[1], the thread count (20) is fields[17].
  size_t i = close + 2;
  while (i < stat.size()) {
    size_t end = stat.find(' ', i);
    if (end == std::string::npos) end = stat.size();
    fields.push_back(stat.substr(i, end - i));
    i = end + 1;
  }
  if (fields.size() > 17) {
    e->th32ParentProcessID = static_cast<DWORD>(std::strtoul(fields[1].c_str(), nullptr, 10));
    e->cntThreads = static_cast<DWORD>(std::strtoul(fields[17].c_str(), nullptr, 10));
  }
  std::string name;
  char link[PATH_MAX];
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), link, sizeof(link) - 1);
  if (n > 0) {
    name.assign(link, static_cast<size_t>(n));
    // The kernel adds this to the link when the executable was removed or replaced while it ran;
    // it is not part of the name.
    const std::string deleted = " (deleted)";
    if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0) {
      name.resize(name.size() - deleted.size());
    }
    name = name.substr(name.rfind('/') + 1);
  } else {
    size_t open = stat.find('(');
    name = open != std::string::npos && close > open ? stat.substr(open + 1, close - open - 1) : "";
  }
  // The memset above left the array zeroed and the last byte is not written, so a longer name is
  // cut but still terminated.
  std::strncpy(e->szExeFile, name.c_str(), MAX_PATH - 1);
  return true;
}

}  // namespace

// Another library's constructor may ask before CaptureCommandLine has run, so the line is then
// built on demand.
LPSTR GetCommandLineA() {
  if (!g_commandLine) CaptureCommandLine();
  return g_commandLine;
}

void ExitProcess(UINT uExitCode) {
  // A notification said why the process ends: it goes out first.
  Platform::win::WaitDesktopNotifications(2000);
  std::fflush(nullptr);
  _exit(static_cast<int>(uExitCode & 0xFF));
}

// The work runs in a fixed order: check the parameters, find the program, build argv and the
// environment, fork, then learn from a pipe whether execve worked. The two handles are made only
// after that, so a failed start leaves the caller none to close.
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA,
                    LPPROCESS_INFORMATION lpProcessInformation) {
  std::string cmd = lpCommandLine ? lpCommandLine : "";
  if ((!lpApplicationName || !*lpApplicationName) && cmd.find_first_not_of(" \t") == std::string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The Unicode flag matters only with an environment block; without one it is accepted.
  if (!lpProcessInformation || (lpEnvironment && (dwCreationFlags & CREATE_UNICODE_ENVIRONMENT))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::string> argv = Platform::SplitCommandLine(cmd);
  std::string program;
  if (lpApplicationName && *lpApplicationName) {
    program = ResolveProgram(lpApplicationName);
    // With an application name and no command line, the name itself becomes argv[0].
    if (argv.empty()) argv.push_back(lpApplicationName);
  } else {
    program = ResolveProgram(argv[0]);
    size_t start = cmd.find_first_not_of(" \t");
    // For C:\my tools\run.exe /s the lookup of C:\my has failed, so C:\my tools\run.exe is tried
    // next; once found, /s is the only argument. A quoted name is taken as final.
    if (program.empty() && cmd[start] != '"') {
      // An unquoted path with spaces: try "a", "a b", "a b c", ... as Windows does.
      size_t end = cmd.find_first_of(" \t", start);
      while (program.empty() && end != std::string::npos) {
        size_t next = cmd.find_first_of(" \t", cmd.find_first_not_of(" \t", end));
        std::string candidate = cmd.substr(start, next == std::string::npos ? std::string::npos : next - start);
        program = ResolveProgram(candidate);
        if (!program.empty()) {
          // The remainder has no program name of its own: split it as arguments.
          argv = Platform::SplitCommandLine("x " + (next == std::string::npos ? std::string() : cmd.substr(next)));
          // The "x" only filled the program's place, because SplitCommandLine reads its first
          // token by other rules than the arguments.
          argv[0] = candidate;
        }
        end = next;
      }
    }
  }
  if (program.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  argv[0] = Platform::ToNativePath(argv[0]);
  std::string cwd;
  if (lpCurrentDirectory && *lpCurrentDirectory) {
    cwd = Platform::ToNativePath(lpCurrentDirectory);
    struct stat st;
    // Checked before the fork so that a bad folder is reported as ERROR_DIRECTORY and no child is
    // started.
    if (stat(cwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
  }
  std::vector<std::string> envStrings;
  if (lpEnvironment) {
    // The block is a run of NUL-terminated strings closed by an empty one: A=1, NUL, B=2, NUL, NUL
    // gives two entries.
    for (const char* e = static_cast<const char*>(lpEnvironment); *e; e += std::strlen(e) + 1) envStrings.emplace_back(e);
  }
  // Everything the child needs is built before fork: after it only async-signal-safe calls.
  std::vector<char*> cargv, cenv;
  // These pointers lead into the strings of argv and envStrings, which must not change before
  // execve.
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (auto& e : envStrings) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  char* const* envp = lpEnvironment ? cenv.data() : environ;
  bool suspended = (dwCreationFlags & CREATE_SUSPENDED) != 0;
  const bool group = (dwCreationFlags & CREATE_NEW_PROCESS_GROUP) != 0;
  const pid_t parent = getpid();

  // Both ends close on exec. A successful execve therefore shows the parent end-of-file, while a
  // failure sends the errno as one int.
  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  pid_t pid = fork();
  if (pid < 0) {
    close(errPipe[0]);
    close(errPipe[1]);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    // The signal mask survives execve; without this the program would start with whatever the
    // calling thread had blocked.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    Platform::CloseOnExecAboveStandardStreams();
    signal(SIGPIPE, SIG_DFL);
    int e = 0;
    if (group) {
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGHUP);
      if (getppid() != parent) raise(SIGHUP);  // the parent went before the request was made
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) e = errno;
    if (e == 0) {
      // The child waits here, before its program is loaded, until Resume sends SIGCONT.
      if (suspended) raise(SIGSTOP);
      execve(program.c_str(), cargv.data(), envp);
      e = errno;
    }
    ssize_t w = write(errPipe[1], &e, sizeof(e));
    (void)w;
    // _exit keeps the child from running the parent's exit handlers or writing out its copied
    // stdio buffers a second time.
    _exit(127);
  }
  // While the parent held its own write end open, the read below would not see end-of-file after a
  // successful execve.
  close(errPipe[1]);
  auto process = std::make_shared<Platform::ProcessObject>(pid, true);
  bool stopped = false;
  if (suspended) {
    // Wait until the child has stopped itself (or failed before), so the suspend count tells the truth.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    stopped = info.si_code == CLD_STOPPED;
  }
  int childErr = 0;
  ssize_t r = -1;
  // A stopped child has not reached execve and still holds the write end, so a read would block
  // until someone resumed it.
  if (!stopped) {
    while ((r = read(errPipe[0], &childErr, sizeof(childErr))) < 0 && errno == EINTR) {
    }
  }
  close(errPipe[0]);
  // A whole int means chdir or execve failed; 0 bytes means the pipe closed without an error.
  if (r == static_cast<ssize_t>(sizeof(childErr))) {
    process->Acquire(INFINITE);  // it ends at once; this reaps it
    SetLastError(ExecError(childErr));
    return FALSE;
  }
  auto thread = std::make_shared<Platform::ProcessMainThread>(process, suspended ? 1 : 0);
  lpProcessInformation->hProcess = Platform::AllocHandle(process);
  lpProcessInformation->hThread = Platform::AllocHandle(thread);
  lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
  lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

// Ids above INT_MAX turn negative and are refused together with 0.
HANDLE OpenProcess(DWORD, BOOL, DWORD dwProcessId) {
  int pid = static_cast<int>(dwProcessId);
  struct stat st;
  if (pid <= 0 || stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (st.st_uid != geteuid()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // The process can end between the stat and the opening of its pidfd, so the object is checked
  // before a handle is given out.
  auto process = std::make_shared<Platform::ProcessObject>(pid, false);
  if (!process->Valid()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Platform::AllocHandle(process);
}

BOOL GenerateConsoleCtrlEvent(DWORD dwCtrlEvent, DWORD dwProcessGroupId) {
  int sig = 0;
  if (dwCtrlEvent == CTRL_C_EVENT) sig = SIGINT;
  if (dwCtrlEvent == CTRL_BREAK_EVENT) sig = SIGTERM;
  // An unknown event must stop here: kill with signal 0 only tests that the group exists and would
  // look like success.
  if (!sig) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A negative pid addresses the whole process group; 0 stays 0, which kill takes as the caller's
  // own group.
  if (kill(-static_cast<pid_t>(dwProcessGroupId), sig) != 0) {
    SetLastError(errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  auto process = Platform::FindHandleAs<Platform::ProcessObject>(hProcess);
  if (!process) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!process->Terminate(uExitCode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  auto process = Platform::FindHandleAs<Platform::ProcessObject>(hProcess);
  if (!process) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpExitCode = process->ExitCode();
  return TRUE;
}

// Without TH32CS_SNAPPROCESS the result is a valid but empty snapshot, and Process32First then
// reports ERROR_NO_MORE_FILES.
HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD) {
  auto snap = std::make_shared<SnapshotObject>();
  if (dwFlags & TH32CS_SNAPPROCESS) {
    DIR* d = opendir("/proc");
    if (!d) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    while (dirent* e = readdir(d)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      // Only folders whose whole name is a positive number are processes; "self" or "meminfo"
      // leave text behind the number and are skipped.
      if (!end || *end || pid <= 0) continue;
      PROCESSENTRY32 entry;
      if (FillEntry(static_cast<int>(pid), &entry)) snap->entries.push_back(entry);
    }
    closedir(d);
  }
  return Platform::AllocHandle(snap);
}

// Shared by First and Next. At the end the cursor stays where it is, so further Next calls keep
// failing until First rewinds it. Each stored entry carries its dwSize, so the caller can pass the
// same structure again without setting it anew.
static BOOL SnapshotEntry(HANDLE hSnapshot, LPPROCESSENTRY32 lppe, bool first) {
  auto snap = Platform::FindHandleAs<SnapshotObject>(hSnapshot);
  if (!snap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!lppe || lppe->dwSize != sizeof(PROCESSENTRY32)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  if (first) snap->next = 0;
  if (snap->next >= snap->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *lppe = snap->entries[snap->next++];
  return TRUE;
}

BOOL Process32First(HANDLE hSnapshot, LPPROCESSENTRY32 lppe) { return SnapshotEntry(hSnapshot, lppe, true); }
// The cursor starts at 0, so a Next without a First before it also gives the first entry.
BOOL Process32Next(HANDLE hSnapshot, LPPROCESSENTRY32 lppe) { return SnapshotEntry(hSnapshot, lppe, false); }
