#include "D3DShader/ShaderIsolation.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace d3dshader {

namespace {

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The child's side: the messages and the program, as "<message bytes> <program words>" with
// both counts in front.
[[noreturn]] void RunChild(const std::function<CompileResult()>& compile, int fd) {
  CompileResult r = compile();
  std::vector<uint32_t> blob;
  if (r.program) blob = SerializeProgram(*r.program);
  const uint32_t header[2] = {static_cast<uint32_t>(r.messages.size()), static_cast<uint32_t>(blob.size())};
  bool ok = WriteAll(fd, header, sizeof header) && WriteAll(fd, r.messages.data(), r.messages.size()) &&
            WriteAll(fd, blob.data(), blob.size() * 4);
  _exit(ok ? 0 : 3);  // no atexit handlers, no stdio flush of the parent's buffers
}

// Everything the child writes, until it closes the pipe or the time is up.
bool ReadUntilClosed(int fd, std::string* out) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCompileTimeoutMs);
  char buf[65536];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

CompileResult CompileInChild(const std::function<CompileResult()>& compile, const std::string& fileName) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return compile();
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return compile();
  }
  if (pid == 0) {
    close(fds[0]);
    RunChild(compile, fds[1]);
  }
  close(fds[1]);
  std::string data;
  const bool complete = ReadUntilClosed(fds[0], &data);
  close(fds[0]);
  if (!complete) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  CompileResult result;
  uint32_t header[2] = {0, 0};
  if (complete && WIFEXITED(status) && WEXITSTATUS(status) == 0 && data.size() >= sizeof header) {
    std::memcpy(header, data.data(), sizeof header);
    if (data.size() == sizeof header + header[0] + static_cast<size_t>(header[1]) * 4) {
      result.messages = data.substr(sizeof header, header[0]);
      if (header[1] == 0) return result;
      std::vector<uint32_t> blob(header[1]);
      std::memcpy(blob.data(), data.data() + sizeof header + header[0], blob.size() * 4);
      result.program = DeserializeProgram(blob.data(), blob.size());
      if (result.program) return result;
    }
  }
  std::string why = !complete                ? "it did not finish in time"
                    : WIFSIGNALED(status)    ? "signal " + std::to_string(WTERMSIG(status))
                    : WIFEXITED(status) && WEXITSTATUS(status) != 0
                        ? "exit code " + std::to_string(WEXITSTATUS(status))
                        : "its result was damaged";
  result.program = nullptr;
  result.messages = fileName + "(1,1): error X3000: the shader compiler stopped on this program (" + why + ")\n";
  return result;
}

}  // namespace d3dshader
