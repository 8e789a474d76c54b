/*
 * Starts, signals and reaps the helper processes of the tests, and passes lines and results
 * between processes and threads under time limits. A child is this same executable run again:
 * Spawn forks and executes it with a switch that names the function, which RunRegisteredChild
 * looks up in the table filled before main. Child and XServer own a process id, where a value of 0
 * or less means nothing to stop, and Reap bounds their waits. Folders and pipes are made under
 * g_root, so main must set that before any of them is used.
 */
#include "common/TestSupport.h"

#include <cctype>
#include <climits>
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace hmtest {

bool WaitFor(const std::function<bool()>& condition, int limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Catches a condition that came true during the last sleep; with a limit of 0 this is the one
  // look taken.
  return condition();
}

std::vector<Descriptor> OpenDescriptors(pid_t pid) {
  const std::string dir = pid > 0 ? "/proc/" + std::to_string(pid) + "/fd" : "/proc/self/fd";
  std::vector<Descriptor> out;
  DIR* d = opendir(dir.c_str());
  // A process that has ended or may not be inspected gives an empty list, not an error.
  if (!d) return out;
  const int own = dirfd(d);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    // Listing this process opens a descriptor of its own, which would otherwise show up as a leak
    // in a before-and-after comparison.
    if (pid <= 0 && fd == own) continue;
    char target[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof(target) - 1);
    out.push_back({fd, n > 0 ? std::string(target, static_cast<size_t>(n)) : "?"});
  }
  closedir(d);
  std::sort(out.begin(), out.end(), [](const Descriptor& a, const Descriptor& b) { return a.fd < b.fd; });
  return out;
}

// Each run of other characters becomes one underscore, and a trailing run adds nothing: index 3
// with "C(1e)" gives "3_C_1e". The leading index keeps names apart even when the text is cut at
// about 60 characters.
std::string CaseNameOf(size_t index, const std::string& printed) {
  std::string name = std::to_string(index);
  bool gap = true;
  for (char c : printed) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      if (gap) name += '_';
      name += c;
      gap = false;
    } else {
      gap = true;
    }
    if (name.size() >= 60) break;
  }
  return name;
}

namespace fs = std::filesystem;

std::map<std::string, ChildMain>& Children() {
  // Created on first use, because HM_CHILD registers from static initialisers whose order across
  // source files is not fixed.
  static std::map<std::string, ChildMain> children;
  return children;
}

bool RegisterChild(const char* name, ChildMain fn) {
  // A second child of the same name replaces the first. The result only gives HM_CHILD a value to
  // initialise its static with.
  Children()[name] = fn;
  return true;
}

int RunRegisteredChild(const std::string& name, const std::vector<std::string>& args) {
  auto it = Children().find(name);
  // 125 marks an unknown name, apart from Spawn's 126 (folder) and 127 (execution).
  if (it == Children().end()) return 125;
  return it->second(args);
}

std::string g_root;

const std::string& Root() { return g_root; }

std::string MakeTempDir(const std::string& tag) {
  std::string templ = g_root + "/" + tag + "-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return "";
  return buf.data();
}

std::string WriteFile(const std::string& path, const std::string& bytes) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string ReadFile(const std::string& path) {
  // A file that can't be opened reads as "", just like an empty one.
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    if (m_pid > 0) Kill(SIGKILL);
    m_pid = o.m_pid;
    m_status = o.m_status;
    // The source lets go of the process, or its destructor would kill the child that has just been
    // moved.
    o.m_pid = -1;
  }
  return *this;
}

Child::~Child() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    // Reaps the killed child so that no zombie stays behind when a test leaves early.
    Wait();
  }
}

// Reaps pid; one that has not ended within limitMs is killed first, so that no test waits for
// ever on a child that hangs. The status as waitpid gives it.
static int Reap(pid_t pid, int limitMs, const char* what) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  int st = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return st;
    // The limit counts only while the child still runs, so one that has already ended keeps its
    // own status even when the limit is 0.
    if (r == 0 && std::chrono::steady_clock::now() >= end) break;
    usleep(10000);
  }
  std::fprintf(stderr, "hmtest: %s %d did not end within %d ms; killed\n", what, static_cast<int>(pid), limitMs);
  kill(pid, SIGKILL);
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return st;
}

constexpr int kServerLimitMs = 30000;

int Child::Wait(int limitMs) {
  // A repeated Wait returns the stored status; the id is forgotten after the first, as the system
  // may give it to another process.
  if (m_pid <= 0) return m_status;
  const int st = Reap(m_pid, limitMs, "child");
  m_pid = -1;
  // Exit code 3 gives 3, and a child ended by SIGKILL (9) gives 137.
  m_status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
  return m_status;
}

void Child::Kill(int sig) {
  // Only sends the signal: the id is kept, and Wait must still collect the child.
  if (m_pid > 0) kill(m_pid, sig);
}

static pid_t Spawn(const std::string& path, const std::vector<std::string>& argvIn,
                   const std::string& cwd, const std::vector<std::string>& env) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  for (const auto& kv : env) {
    std::string key = kv.substr(0, kv.find('='));
    // Drops inherited entries of the same name so that the new value is the only one. Comparing
    // with the "=" means that "A=1" removes "A=0" but leaves "AB=0".
    for (auto it = envs.begin(); it != envs.end();) {
      if (it->compare(0, key.size() + 1, key + "=") == 0) it = envs.erase(it); else ++it;
    }
    envs.push_back(kv);
  }
  // Pointers into argvIn and envs, which must not change from here on. They are built before the
  // fork because the child of a threaded process should not allocate memory.
  std::vector<char*> argv, envp;
  for (const auto& a : argvIn) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(path.c_str(), argv.data(), envp.data());
    // _exit skips the exit handlers and buffered output that the child has copied from the test
    // process.
    _exit(127);
  }
  return pid;
}

Child SpawnChild(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/proc/self/exe", "--hm-child=" + name};
  argv.insert(argv.end(), args.begin(), args.end());
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  self[n > 0 ? n : 0] = '\0';
  argv[0] = self;
  // A child runs the windowed modes on the virtual windows: no X display is needed for them.
  return Child(Spawn(self, argv, "", {"HOLLOWMERE_HEADLESS_DESKTOP=1"}));
}

int RunChild(const std::string& name, const std::vector<std::string>& args) {
  return SpawnChild(name, args).Wait();
}

Child SpawnProgram(const std::string& path, const std::vector<std::string>& args,
                   const std::string& cwd, const std::vector<std::string>& env) {
  // The path doubles as argv[0]. execve does not search PATH, so a bare program name is not found
  // there.
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  return Child(Spawn(path, argv, cwd, env));
}

Signal::Signal() {
  static int counter = 0;
  // The process id and counter keep names apart among processes that share one root.
  m_path = g_root + "/signal-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  mkfifo(m_path.c_str(), 0600);
  // Without O_NONBLOCK this would wait for a writer. Holding the read end open also lets Notify
  // open the pipe without blocking.
  m_fd = open(m_path.c_str(), O_RDONLY | O_NONBLOCK);
}

Signal::~Signal() {
  if (m_fd >= 0) close(m_fd);
  unlink(m_path.c_str());
}

std::string Signal::WaitLine(int timeoutMs) {
  std::string line;
  // Timed by the clock: once a writer has closed the pipe and none is left, poll answers at once.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pollfd p{m_fd, POLLIN, 0};
    const int r = poll(&p, 1, 50);
    if (r > 0 && (p.revents & POLLIN)) {
      char c;
      // Reads byte by byte to stop at the newline, so a second line stays in the pipe for the next
      // call. A partial line is kept across polls and returned if time runs out.
      while (read(m_fd, &c, 1) == 1) {
        if (c == '\n') return line;
        line += c;
      }
    } else if (r > 0) {
      usleep(10000);
    }
    if (std::chrono::steady_clock::now() >= end) return line;
  }
}

void Signal::Notify(const std::string& name, const std::string& text) {
  int fd = open(name.c_str(), O_WRONLY);
  if (fd < 0) return;
  std::string s = text + "\n";
  ssize_t w = write(fd, s.data(), s.size());
  (void)w;
  close(fd);
}

XServer::XServer(const std::vector<std::string>& screens) {
  int fds[2];
  if (pipe(fds) != 0) return;
  std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1])};
  for (size_t i = 0; i < screens.size(); ++i) {
    args.push_back("-screen");
    args.push_back(std::to_string(i));
    args.push_back(screens[i]);
  }
  args.push_back("-nolisten");
  args.push_back("tcp");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  // The parent's write end must go, or the pipe would never report an end of file when Xvfb fails.
  close(fds[1]);
  // Xvfb writes its display number once it accepts clients; an end of file means it failed, and
  // so does a server that has not answered in time.
  std::string num;
  char c = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerLimitMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    pollfd p{fds[0], POLLIN, 0};
    // The time left is worked out anew for each byte, so slow output can't extend the limit. A
    // failed fork takes the same path as no answer.
    const int r = pid > 0 && left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) num.clear();  // no answer in time
    if (r <= 0 || read(fds[0], &c, 1) != 1 || c == '\n') break;
    num += c;
  }
  close(fds[0]);
  if (pid > 0 && num.empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return;
  }
  m_pid = pid;
  m_display = ":" + num;
}

XServer::~XServer() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGTERM);
  Reap(m_pid, kServerLimitMs, "Xvfb");
}

void XServer::Kill() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGKILL);
  waitpid(m_pid, nullptr, 0);
  // Makes Running() false and the destructor do nothing; Display() still returns the old name.
  m_pid = -1;
}

void HeldCall::Hold() {
  std::unique_lock<std::mutex> lk(m_mu);
  m_held = true;
  m_cv.notify_all();
  // The wait gives up the mutex, which lets StepWaits go on. m_released stays true, so an object
  // serves one held call and later ones pass straight through.
  m_cv.wait(lk, [this] { return m_released; });
  m_returned = true;
}

std::string HeldCall::StepWaits(const std::function<void()>& step, int limitMs) {
  std::unique_lock<std::mutex> lk(m_mu);
  if (!m_cv.wait_for(lk, std::chrono::milliseconds(limitMs), [this] { return m_held; })) return "no call";
  bool afterTheCall = false;
  std::thread stepper([&] {
    // Runs without the mutex: a step that waits for the call would otherwise block Hold from
    // returning.
    step();
    std::lock_guard<std::mutex> done(m_mu);
    m_stepDone = true;
    afterTheCall = m_returned;
    m_cv.notify_all();
  });
  // A step that does not wait has to finish within these 300 ms, while m_returned is still false,
  // to be reported as such.
  m_cv.wait_for(lk, std::chrono::milliseconds(300), [this] { return m_stepDone; });
  m_released = true;
  m_cv.notify_all();
  // The stepper needs the mutex to record its end, so joining with it held would deadlock.
  lk.unlock();
  stepper.join();
  return afterTheCall ? "waited" : "did not wait";
}

}  // namespace hmtest
