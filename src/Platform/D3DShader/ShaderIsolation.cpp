#include "D3DShader/ShaderIsolation.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "Windows/ChildDescriptors.h"

// Present only in a sanitized build: its death callback is the parent's (a fuzzer's saves the
// parent's input as a crash), so the helper drops it and dies alone.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace d3dshader {

namespace {

bool SendAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);  // a dead peer is an error, not SIGPIPE
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly `size` bytes; with a deadline, gives up when it passes.
bool ReceiveAll(int fd, void* data, size_t size, const std::chrono::steady_clock::time_point* deadline) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd pfd{fd, POLLIN, 0};
      int rc = poll(&pfd, 1, static_cast<int>(left));
      if (rc < 0 && errno == EINTR) continue;
      if (rc <= 0) return false;
    }
    ssize_t n = recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SendStrings(int fd, const std::vector<std::string>& strings) {
  const uint32_t count = static_cast<uint32_t>(strings.size());
  if (!SendAll(fd, &count, sizeof count)) return false;
  for (const std::string& s : strings) {
    const uint32_t size = static_cast<uint32_t>(s.size());
    if (!SendAll(fd, &size, sizeof size) || !SendAll(fd, s.data(), s.size())) return false;
  }
  return true;
}

bool ReceiveStrings(int fd, std::vector<std::string>* strings, const std::chrono::steady_clock::time_point* deadline) {
  uint32_t count = 0;
  if (!ReceiveAll(fd, &count, sizeof count, deadline)) return false;
  strings->assign(count, std::string());
  for (std::string& s : *strings) {
    uint32_t size = 0;
    if (!ReceiveAll(fd, &size, sizeof size, deadline)) return false;
    s.resize(size);
    if (size && !ReceiveAll(fd, &s[0], size, deadline)) return false;
  }
  return true;
}

// The helper: one request at a time until the renderer closes its end. A result travels as
// two strings, the messages and the serialised program (empty when there is none).
[[noreturn]] void ServeRequests(IsolatedCompile compile, int fd) {
  std::vector<std::string> request;
  while (ReceiveStrings(fd, &request, nullptr)) {
    CompileResult r = compile(request);
    std::string program;
    if (r.program) {
      std::vector<uint32_t> blob = SerializeProgram(*r.program);
      program.assign(reinterpret_cast<const char*>(blob.data()), blob.size() * 4);
    }
    if (!SendStrings(fd, {r.messages, program})) break;
  }
  _exit(0);  // no atexit handlers, no flush of the renderer's stdio buffers
}

struct Helper {
  pid_t pid = -1;
  int fd = -1;
  IsolatedCompile compile = nullptr;
};

Helper& TheHelper() {
  static Helper helper;
  return helper;
}

// Ends the helper; returns how it ended ("" when it was still running and was killed).
std::string EndHelper(Helper& h, bool kill) {
  if (h.fd >= 0) close(h.fd);
  if (kill) ::kill(h.pid, SIGKILL);
  int status = 0;
  while (waitpid(h.pid, &status, 0) < 0 && errno == EINTR) {
  }
  h = Helper();
  if (kill) return "";
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  return "it ended";
}

bool StartHelper(Helper& h, IsolatedCompile compile) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    // The compiler works in memory: the renderer's log, X connection, sockets and driver files
    // are not the helper's to hold open.
    Platform::CloseAboveStandardStreamsBut(fds[1]);
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(nullptr);
    ServeRequests(compile, fds[1]);
  }
  close(fds[1]);
  h.pid = pid;
  h.fd = fds[0];
  h.compile = compile;
  return true;
}

}  // namespace

int HelperProcessId() { return TheHelper().pid; }

CompileResult CompileInChild(IsolatedCompile compile, const std::vector<std::string>& request,
                             const std::string& fileName) {
  Helper& h = TheHelper();
  if (h.pid > 0 && h.compile != compile) EndHelper(h, true);
  if (h.pid < 0 && !StartHelper(h, compile)) return compile(request);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCompileTimeoutMs);
  std::vector<std::string> reply;
  CompileResult result;
  if (SendStrings(h.fd, request) && ReceiveStrings(h.fd, &reply, &deadline) && reply.size() == 2 &&
      reply[1].size() % 4 == 0) {
    result.messages = reply[0];
    if (reply[1].empty()) return result;
    std::vector<uint32_t> blob(reply[1].size() / 4);
    std::memcpy(blob.data(), reply[1].data(), reply[1].size());
    result.program = DeserializeProgram(blob.data(), blob.size());
    if (result.program) return result;
  }
  const bool stalled = std::chrono::steady_clock::now() >= deadline;
  std::string why = EndHelper(h, stalled);
  if (stalled) why = "it did not finish in time";
  result.program = nullptr;
  result.messages = fileName + "(1,1): error X3000: the shader compiler stopped on this program (" + why + ")\n";
  return result;
}

}  // namespace d3dshader
