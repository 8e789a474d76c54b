// A fake X server for the tests of a display lost at the worst moment (real servers are Xvfb,
// XServer in TestSupport.h).
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace hmtest {

// An X server that answers each connection's set-up with a valid screen and then ends it, as a
// server killed in the first milliseconds of a client: the client meets the loss inside
// XOpenDisplay's own round trips.
class XServerEndingAfterTheSetup {
 public:
  XServerEndingAfterTheSetup() {
    mkdir("/tmp/.X11-unix", 01777);
    for (int n = 90000 + getpid() % 5000; n < 99999 && m_fd < 0; ++n) {
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
      if (access(path.c_str(), F_OK) == 0) continue;
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && listen(fd, 8) == 0) {
        m_fd = fd;
        m_path = path;
        m_display = ":" + std::to_string(n);
      } else {
        close(fd);
      }
    }
    if (m_fd >= 0) m_thread = std::thread([this] { Serve(); });
  }
  ~XServerEndingAfterTheSetup() {
    m_stop = true;
    shutdown(m_fd, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    close(m_fd);
    unlink(m_path.c_str());
  }
  const std::string& Display() const { return m_display; }
  int Connections() const { return m_connections; }

 private:
  static void Put(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  static bool Read(int fd, char* p, size_t n) {
    while (n > 0) {
      const ssize_t r = read(fd, p, n);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  void Serve() {
    while (!m_stop) {
      const int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      ++m_connections;
      char head[12];
      if (Read(c, head, sizeof(head)) && head[0] == 'l') {
        const size_t name = static_cast<unsigned char>(head[6]) | (static_cast<unsigned char>(head[7]) << 8);
        const size_t data = static_cast<unsigned char>(head[8]) | (static_cast<unsigned char>(head[9]) << 8);
        std::vector<char> auth(((name + 3) & ~size_t(3)) + ((data + 3) & ~size_t(3)));
        if (auth.empty() || Read(c, auth.data(), auth.size())) {
          std::string r;
          Put(r, 1, 1); Put(r, 0, 1); Put(r, 11, 2); Put(r, 0, 2); Put(r, (32 + 4 + 8 + 72) / 4, 2);
          Put(r, 1, 4); Put(r, 0x200000, 4); Put(r, 0x1FFFFF, 4); Put(r, 0, 4);
          Put(r, 4, 2); Put(r, 65535, 2); Put(r, 1, 1); Put(r, 1, 1);
          Put(r, 0, 1); Put(r, 0, 1); Put(r, 32, 1); Put(r, 32, 1); Put(r, 8, 1); Put(r, 255, 1); Put(r, 0, 4);
          r += "fake";
          Put(r, 24, 1); Put(r, 32, 1); Put(r, 32, 1); Put(r, 0, 4); Put(r, 0, 1);  // the pixmap format
          Put(r, 0x100, 4); Put(r, 0x20, 4); Put(r, 0xFFFFFF, 4); Put(r, 0, 4); Put(r, 0, 4);  // the screen
          Put(r, 1280, 2); Put(r, 720, 2); Put(r, 340, 2); Put(r, 190, 2); Put(r, 1, 2); Put(r, 1, 2);
          Put(r, 0x21, 4); Put(r, 0, 1); Put(r, 0, 1); Put(r, 24, 1); Put(r, 1, 1);
          Put(r, 24, 1); Put(r, 0, 1); Put(r, 1, 2); Put(r, 0, 4);  // its depth
          Put(r, 0x21, 4); Put(r, 4, 1); Put(r, 8, 1); Put(r, 256, 2);  // its TrueColor visual
          Put(r, 0xFF0000, 4); Put(r, 0xFF00, 4); Put(r, 0xFF, 4); Put(r, 0, 4);
          if (write(c, r.data(), r.size()) < 0) {
          }
        }
      }
      close(c);
    }
  }

  int m_fd = -1;
  std::string m_path, m_display;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::thread m_thread;
};

}  // namespace hmtest
