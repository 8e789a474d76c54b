// Test support: a private runtime root per test process, and child processes that
// re-run the test executable to exercise cross-process behaviour.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include <sys/types.h>

#include <gtest/gtest.h>

namespace hmtest {

// The test name of a parameterised case from its position and its printed value (its PrintTo):
// "3_C_1e". Readable, unique in its suite, and the same in every build; a case type needs a
// PrintTo, or gtest prints its raw bytes.
std::string CaseNameOf(size_t index, const std::string& printed);
struct CaseName {
  template <class P>
  std::string operator()(const testing::TestParamInfo<P>& info) const {
    return CaseNameOf(info.index, testing::PrintToString(info.param));
  }
};

// The HOLLOWMERE_ROOT of this test process: a fresh temporary folder, removed at exit.
const std::string& Root();

// A new empty folder under Root().
std::string MakeTempDir(const std::string& tag);

// The open descriptors of a process (0: this one), each with what it leads to ("/path",
// "socket:[n]", "pipe:[n]", "?" when unreadable), in descriptor order.
struct Descriptor {
  int fd;
  std::string target;
};
std::vector<Descriptor> OpenDescriptors(pid_t pid = 0);

// Looks at condition every 20 ms until it holds (true) or limitMs passed; then one last look.
bool WaitFor(const std::function<bool()>& condition, int limitMs = 180000);

// Writes bytes to a file, creating folders on the way; returns the path.
std::string WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

using ChildMain = int (*)(const std::vector<std::string>& args);
bool RegisterChild(const char* name, ChildMain fn);

// Defines a child entry point; the test starts it with SpawnChild("name", ...).
#define HM_CHILD(name)                                                              \
  static int hm_child_##name(const std::vector<std::string>& args);                \
  static const bool hm_child_reg_##name = ::hmtest::RegisterChild(#name, hm_child_##name); \
  static int hm_child_##name([[maybe_unused]] const std::vector<std::string>& args)

class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid) : m_pid(pid) {}
  Child(Child&& o) noexcept : m_pid(o.m_pid), m_status(o.m_status) { o.m_pid = -1; }
  Child& operator=(Child&& o) noexcept;
  ~Child();
  pid_t Pid() const { return m_pid; }
  // Exit code, or 128 + signal number when the child was killed; a child that has not ended
  // within limitMs (ten minutes unless told) is killed: a test never waits for ever.
  int Wait(int limitMs = 600000);
  void Kill(int sig);

 private:
  pid_t m_pid = -1;
  int m_status = -1;
};

// Runs a registered child in a new process of the same executable, same environment.
Child SpawnChild(const std::string& name, const std::vector<std::string>& args = {});
int RunChild(const std::string& name, const std::vector<std::string>& args = {});

// Runs any program; env entries are "NAME=value" added to the current environment.
Child SpawnProgram(const std::string& path, const std::vector<std::string>& args,
                   const std::string& cwd = "", const std::vector<std::string>& env = {});

// An X server of its own (Xvfb) with the given screens ("640x480x24" each) on a free display,
// started and accepting clients when the constructor returns; Running() is false when it could
// not start (no Xvfb here, or no answer within 30 s). Stopped by the destructor (killed when it
// has not ended 30 s after the request).
class XServer {
 public:
  explicit XServer(const std::vector<std::string>& screens = {"800x600x24"});
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  bool Running() const { return m_pid > 0; }
  const std::string& Display() const { return m_display; }  // ":N"
  pid_t Pid() const { return m_pid; }
  // Ends the server at once (SIGKILL), as a session's end does to its clients.
  void Kill();

 private:
  pid_t m_pid = -1;
  std::string m_display;
};

// A one-way pipe both sides of a fork can use to hand over a line of text ("ready").
class Signal {
 public:
  Signal();
  ~Signal();
  // Name to pass to a child; the child opens it with Signal::Notify(name, text).
  const std::string& Name() const { return m_path; }
  // Blocks until the child writes a line or timeoutMs passes; returns the line or "".
  std::string WaitLine(int timeoutMs = 10000);
  static void Notify(const std::string& name, const std::string& text);

 private:
  std::string m_path;
  int m_fd = -1;
};

// A call (a handler) that blocks until let go, to show that a step another thread takes (its
// removal) waits until the call has returned.
class HeldCall {
 public:
  // Inside the call: blocks until StepWaits lets it go.
  void Hold();
  // Once a call is held (within limitMs): runs step on another thread and lets the call go when
  // the step returned or 300 ms later. "waited" when the step returned only after the call did,
  // "did not wait" when it returned first, "no call" when none came.
  std::string StepWaits(const std::function<void()>& step, int limitMs = 5000);

 private:
  std::mutex m_mu;
  std::condition_variable m_cv;
  bool m_held = false, m_released = false, m_returned = false, m_stepDone = false;
};

}  // namespace hmtest
