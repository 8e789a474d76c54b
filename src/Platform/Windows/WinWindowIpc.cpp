// Windows of other processes: the window directory, per-process message sockets, and the
// registered-message table, all in the runtime root and limited to processes of this user.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "Windows/PlatformWarnings.h"
#include "Windows/RuntimeRoot.h"
#include "Windows/WindowInternal.h"

namespace Platform {
namespace win {

namespace {

constexpr uint32_t kMagic = 0x484D5747;  // "HMWG"
constexpr uint32_t kPost = 1;
constexpr uint32_t kSend = 2;

struct Req {
  uint32_t magic;
  uint32_t kind;
  uint64_t hwnd;
  uint32_t msg;
  uint32_t pad;
  uint64_t wParam;
  int64_t lParam;
};

std::string WindowDir() {
  std::string d = RuntimeDir() + "/windows";
  EnsureDir(d);
  return d;
}

std::string SocketDir() {
  std::string d = RuntimeDir() + "/msg";
  EnsureDir(d);
  return d;
}

std::string SocketPath(int pid) { return SocketDir() + "/" + std::to_string(pid) + ".sock"; }

// The address of a socket file. A path too long for sun_path (a deep runtime folder) is reached
// through a descriptor of its folder, which *dirFd holds until the bind or connect is done.
bool SocketAddress(const std::string& path, sockaddr_un* addr, int* dirFd) {
  *addr = sockaddr_un{};
  addr->sun_family = AF_UNIX;
  *dirFd = -1;
  std::string name = path;
  if (path.size() >= sizeof addr->sun_path) {
    const size_t slash = path.rfind('/');
    *dirFd = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (*dirFd < 0) return false;
    name = "/proc/self/fd/" + std::to_string(*dirFd) + path.substr(slash);
  }
  if (name.size() >= sizeof addr->sun_path) {
    if (*dirFd >= 0) close(*dirFd);
    *dirFd = -1;
    errno = ENAMETOOLONG;
    return false;
  }
  memcpy(addr->sun_path, name.c_str(), name.size() + 1);
  return true;
}

std::string EntryPath(HWND h) {
  char name[32];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
  return WindowDir() + "/" + name;
}

std::string Escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '\\') o += "\\\\";
    else if (c == '\n') o += "\\n";
    else if (c == '\r') o += "\\r";
    else o += c;
  }
  return o;
}

std::string Unescape(const std::string& s) {
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      o += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else {
      o += s[i];
    }
  }
  return o;
}

bool WriteAll(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n) {
    ssize_t r = write(fd, c, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Reads exactly n bytes within timeoutMs (-1 forever); false on EOF, error or timeout.
bool ReadAll(int fd, void* p, size_t n, int timeoutMs) {
  char* c = static_cast<char*>(p);
  while (n) {
    pollfd pf{fd, POLLIN, 0};
    int pr = poll(&pf, 1, timeoutMs);
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) return false;
    ssize_t r = read(fd, c, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool Alive(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

bool ReadEntry(const std::string& path, RemoteWnd* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  // Entries of other users are never believed.
  if (fstat(fd, &st) != 0 || st.st_uid != getuid() || !S_ISREG(st.st_mode) || st.st_size > 65536) {
    close(fd);
    return false;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  bool ok = ReadAll(fd, text.data(), text.size(), 0) || text.empty();
  close(fd);
  if (!ok) return false;
  RemoteWnd r{};
  int fields = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    std::string key = line.substr(0, sp), val = line.substr(sp + 1);
    if (key == "hwnd") r.h = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(val.c_str(), nullptr, 16))), fields++;
    else if (key == "pid") r.pid = std::atoi(val.c_str()), fields++;
    else if (key == "parent") r.parent = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(val.c_str(), nullptr, 16)));
    else if (key == "visible") r.visible = val == "1";
    else if (key == "created") r.created = std::strtoull(val.c_str(), nullptr, 10);
    else if (key == "class") r.cls = Unescape(val), fields++;
    else if (key == "title") r.title = Unescape(val);
  }
  if (fields < 3 || !r.h) return false;
  *out = r;
  return true;
}

void RemoveStale(const std::string& path, int pid) {
  unlink(path.c_str());
  if (pid > 0) unlink(SocketPath(pid).c_str());
}

// Connects to the socket of pid after checking that it belongs to this user.
int ConnectTo(int pid) {
  std::string path = SocketPath(pid);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != getuid()) return -1;
  sockaddr_un addr;
  int dirFd = -1;
  if (!SocketAddress(path, &addr, &dirFd)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (dirFd >= 0) close(dirFd);
  if (!connected) {
    if (fd >= 0) close(fd);
    return -1;
  }
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
    close(fd);
    return -1;
  }
  return fd;
}

void Serve(int fd) {
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
    std::fprintf(stderr, "window messages: refused a connection from uid %d\n", static_cast<int>(cred.uid));
    close(fd);
    return;
  }
  Req rq;
  if (!ReadAll(fd, &rq, sizeof rq, 2000) || rq.magic != kMagic || (rq.kind != kPost && rq.kind != kSend)) {
    close(fd);
    return;
  }
  HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(rq.hwnd));
  if (rq.kind == kPost) {
    PostToWindow(h, rq.msg, static_cast<WPARAM>(rq.wParam), static_cast<LPARAM>(rq.lParam), false, fd);
    close(fd);
    return;
  }
  auto item = std::make_shared<SentItem>();
  item->hwnd = h;
  item->msg = rq.msg;
  item->wParam = static_cast<WPARAM>(rq.wParam);
  item->lParam = static_cast<LPARAM>(rq.lParam);
  item->replyFd = fd;
  EnqueueSent(item);
}

std::mutex g_listenMu;
bool g_listening = false;
std::string g_socketPath;

void Cleanup() {
  if (!g_socketPath.empty()) unlink(g_socketPath.c_str());
  // Entries of windows still alive at exit.
  std::string dir = WindowDir();
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      uintptr_t v = static_cast<uintptr_t>(std::strtoull(e->d_name, nullptr, 16));
      if (static_cast<int>(v >> 24) == getpid()) unlink((dir + "/" + e->d_name).c_str());
    }
    closedir(d);
  }
}

void StartListener() {
  std::lock_guard<std::mutex> lk(g_listenMu);
  if (g_listening) return;
  std::string path = SocketPath(getpid());
  // Without the socket no other program's message reaches our windows (the settings' reload
  // among them): the user hears of it.
  auto refused = [&path] {
    WarnUser("Warning: window messages: cannot listen on \"" + path + "\" (" + strerror(errno) +
             "); messages from other programs (as the settings' reload) cannot arrive");
  };
  sockaddr_un addr;
  int dirFd = -1;
  if (!SocketAddress(path, &addr, &dirFd)) return refused();
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (dirFd >= 0) close(dirFd);
    return refused();
  }
  unlink(path.c_str());
  mode_t old = umask(0077);
  int b = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old);
  const bool listening = b == 0 && listen(fd, 64) == 0;
  const int error = errno;
  if (dirFd >= 0) close(dirFd);
  if (!listening) {
    errno = error;
    refused();
    close(fd);
    return;
  }
  g_socketPath = path;
  g_listening = true;
  std::atexit(Cleanup);
  std::thread([fd] {
    for (;;) {
      int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      Serve(c);
    }
  }).detach();
}

}  // namespace

bool IpcIsLocal(HWND h) { return static_cast<int>(reinterpret_cast<uintptr_t>(h) >> 24) == getpid(); }

void IpcPublish(const Wnd& w) {
  StartListener();
  // Other processes see every published window as a top-level one (the parent field stays 0).
  std::string path = EntryPath(w.h);
  std::string tmp = path + ".tmp";
  char head[256];
  std::snprintf(head, sizeof head, "hwnd %llx\npid %d\nparent %llx\nvisible %d\ncreated %llu\n",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(w.h)), static_cast<int>(getpid()),
                0ull, w.visible ? 1 : 0,
                static_cast<unsigned long long>(w.created));
  std::string text = std::string(head) + "class " + Escape(w.cls->name) + "\ntitle " + Escape(w.title) + "\n";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool ok = WriteAll(fd, text.data(), text.size());
  close(fd);
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) unlink(tmp.c_str());
}

void IpcUnpublish(HWND h) { unlink(EntryPath(h).c_str()); }

std::vector<RemoteWnd> IpcListRemote() {
  std::vector<RemoteWnd> out;
  std::string dir = WindowDir();
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' || std::strchr(e->d_name, '.')) continue;
    std::string path = dir + "/" + e->d_name;
    RemoteWnd r;
    if (!ReadEntry(path, &r)) continue;
    if (r.pid == getpid()) continue;
    if (!Alive(r.pid)) {
      RemoveStale(path, r.pid);
      continue;
    }
    out.push_back(r);
  }
  closedir(d);
  std::sort(out.begin(), out.end(), [](const RemoteWnd& a, const RemoteWnd& b) { return a.created > b.created; });
  return out;
}

bool IpcFindRemote(HWND h, RemoteWnd* out) {
  if (!h || IpcIsLocal(h)) return false;
  std::string path = EntryPath(h);
  RemoteWnd r;
  if (!ReadEntry(path, &r) || r.h != h) return false;
  if (!Alive(r.pid)) {
    RemoveStale(path, r.pid);
    return false;
  }
  *out = r;
  return true;
}

bool IpcPost(const RemoteWnd& target, UINT msg, WPARAM wp, LPARAM lp) {
  int fd = ConnectTo(target.pid);
  if (fd < 0) return false;
  Req rq{kMagic, kPost, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(target.h)), msg, 0,
         static_cast<uint64_t>(wp), static_cast<int64_t>(lp)};
  int64_t ok = 0;
  bool sent = WriteAll(fd, &rq, sizeof rq) && ReadAll(fd, &ok, sizeof ok, 5000);
  close(fd);
  return sent && ok;
}

bool IpcSend(const RemoteWnd& target, UINT msg, WPARAM wp, LPARAM lp, int timeoutMs, LRESULT* result) {
  *result = 0;
  int fd = ConnectTo(target.pid);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  Req rq{kMagic, kSend, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(target.h)), msg, 0,
         static_cast<uint64_t>(wp), static_cast<int64_t>(lp)};
  if (!WriteAll(fd, &rq, sizeof rq)) {
    close(fd);
    return false;
  }
  Queue* me = MyQueue();
  DWORD start = NowMs();
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      DWORD spent = NowMs() - start;
      if (spent >= static_cast<DWORD>(timeoutMs)) {
        close(fd);
        SetLastError(ERROR_TIMEOUT);
        return false;
      }
      wait = static_cast<int>(static_cast<DWORD>(timeoutMs) - spent);
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {me->wakeFd, POLLIN, 0}};
    int r = poll(fds, 2, wait);
    if (r < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      uint64_t v;
      while (read(me->wakeFd, &v, sizeof v) == sizeof v) {
      }
      // Other senders must not wait on us while we wait ourselves.
      ServeSentMessages(me);
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      int64_t res = 0;
      bool ok = ReadAll(fd, &res, sizeof res, 1000);
      close(fd);
      if (!ok) return false;
      *result = static_cast<LRESULT>(res);
      return true;
    }
  }
  close(fd);
  return false;
}

void IpcReply(int fd, LRESULT result) {
  int64_t r = static_cast<int64_t>(result);
  WriteAll(fd, &r, sizeof r);
  close(fd);
}

}  // namespace win
}  // namespace Platform

// ---- registered messages ----

namespace {

std::mutex g_regMu;
std::map<std::string, UINT> g_regCache;

std::string Lower(const char* s) {
  std::string o(s);
  for (char& c : o)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return o;
}

}  // namespace

UINT RegisterWindowMessageA(LPCSTR lpString) {
  using namespace Platform;
  if (!lpString || !*lpString || std::strlen(lpString) > 255) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string key = Lower(lpString);
  std::lock_guard<std::mutex> lk(g_regMu);
  auto it = g_regCache.find(key);
  if (it != g_regCache.end()) return it->second;
  std::string dir = RuntimeDir();
  std::string path = dir + "/messages";
  int lock = open((dir + "/messages.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) close(lock);
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  // Lines "C000 name"; the name escaped like window titles.
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rbe")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  UINT found = 0, maxId = 0xBFFF;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) break;  // a torn last line is ignored
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.size() < 6 || line[4] != ' ') continue;
    const std::string hex = line.substr(0, 4);
    char* end = nullptr;
    unsigned long id = std::strtoul(hex.c_str(), &end, 16);
    if (!end || *end || id < 0xC000 || id > 0xFFFF) continue;
    std::string name;
    for (size_t i = 5; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        char c = line[++i];
        name += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
      } else {
        name += line[i];
      }
    }
    maxId = std::max<UINT>(maxId, static_cast<UINT>(id));
    g_regCache[Lower(name.c_str())] = static_cast<UINT>(id);
    if (Lower(name.c_str()) == key) found = static_cast<UINT>(id);
  }
  if (!found) {
    if (maxId >= 0xFFFF) {
      flock(lock, LOCK_UN);
      close(lock);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    found = maxId + 1;
    std::string esc;
    for (const char* c = lpString; *c; ++c) {
      if (*c == '\\') esc += "\\\\";
      else if (*c == '\n') esc += "\\n";
      else if (*c == '\r') esc += "\\r";
      else esc += *c;
    }
    char idText[8];
    std::snprintf(idText, sizeof idText, "%04X ", found);
    std::string all = text.substr(0, pos) + idText + esc + "\n";
    std::string tmp = path + ".tmp";
    bool ok = false;
    if (FILE* f = std::fopen(tmp.c_str(), "wbe")) {
      ok = std::fwrite(all.data(), 1, all.size(), f) == all.size();
      ok = (std::fclose(f) == 0) && ok;
    }
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
      std::remove(tmp.c_str());
      flock(lock, LOCK_UN);
      close(lock);
      SetLastError(ERROR_CANTWRITE);
      return 0;
    }
    g_regCache[key] = found;
  }
  flock(lock, LOCK_UN);
  close(lock);
  return found;
}
