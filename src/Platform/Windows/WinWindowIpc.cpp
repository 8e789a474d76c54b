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
#include <chrono>
#include <cstddef>
#include <sys/uio.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "Windows/PlatformWarnings.h"
#include "Windows/RuntimeRoot.h"
#include "Windows/WinSystem.h"
#include "Windows/WindowInternal.h"

namespace Platform {
namespace win {

namespace {

// A connection carries one request: a Req header, then size bytes of data. The answer is a 64-bit
// result and, for text read back, a length and the characters. Receive drops a connection whose
// header does not start with this value.
constexpr uint32_t kMagic = 0x484D5747;  // "HMWG"
constexpr uint32_t kPost = 1;
constexpr uint32_t kSend = 2;

// Sent as raw memory, so sender and receiver must agree on the order and width of the fields. They
// fall on their natural alignment without padding: 4+4+8+4+4+8+8 = 40 bytes. A changed layout cuts
// off programs built with the old one.
struct Req {
  uint32_t magic;
  uint32_t kind;
  uint64_t hwnd;
  uint32_t msg;
  uint32_t size;  // bytes of marshalled data after the request
  uint64_t wParam;
  int64_t lParam;
};

// What a message's parameters carry, for delivery to another process. Only values cross: the
// data of the pointer-carrying system messages handled here is copied through the socket and
// handed to the window procedure from the receiver's memory; every other system message that
// carries a pointer or a process-local handle is refused.
enum class Carry { Value, Text, TextOut, WindowPos, PowerSetting, Refused };

// The receiver checks this bound before it allocates for the data. It is also the largest text
// buffer Handle sets up for WM_GETTEXT.
constexpr uint32_t kMaxData = 64 * 1024;
// Checked by the sender in Marshal and again by the receiver in Handle.
constexpr uint32_t kMaxPowerData = 256;
constexpr int kRequestMs = 2000;  // a connection's whole request must arrive within this

// IpcPost and IpcSend classify a message here before sending and Handle does so again on arrival,
// so both ends must agree. A message missing from the switch is refused. Before adding one as
// Value, check that neither parameter is a pointer: the number would arrive unchanged and mean
// nothing there.
Carry CarryOf(UINT msg, WPARAM wp) {
  if (msg >= WM_USER) return Carry::Value;  // private and registered messages: the programs' own values
  // Key and mouse messages pack plain numbers into both parameters, so the whole ranges may pass.
  if ((msg >= WM_KEYFIRST && msg <= WM_KEYLAST) || (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST))
    return Carry::Value;
  switch (msg) {
    case WM_SETTEXT:
    // Its lParam is a string naming what changed, or null; Marshal keeps the two cases apart.
    case WM_SETTINGCHANGE: return Carry::Text;
    case WM_GETTEXT: return Carry::TextOut;
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED: return Carry::WindowPos;
    // Of the power events, this one comes with a structure behind lParam, so the choice depends on
    // wParam as well.
    case WM_POWERBROADCAST: return wp == PBT_POWERSETTINGCHANGE ? Carry::PowerSetting : Carry::Value;
    case WM_NULL:
    case WM_MOVE:
    case WM_SIZE:
    case WM_ACTIVATE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
    case WM_GETTEXTLENGTH:
    case WM_PAINT:
    case WM_CLOSE:
    case WM_QUERYENDSESSION:
    case WM_QUIT:
    case WM_SYSCOLORCHANGE:
    case WM_ENDSESSION:
    case WM_SHOWWINDOW:
    case WM_ACTIVATEAPP:
    case WM_SETCURSOR:
    case WM_MOUSEACTIVATE:
    case WM_DISPLAYCHANGE:
    case WM_NCHITTEST:
    case WM_NCACTIVATE:
    case WM_COMMAND:
    case WM_SYSCOMMAND:
    case WM_ENTERSIZEMOVE:
    case WM_EXITSIZEMOVE:
    case WM_HOTKEY:
    case WM_DWMCOMPOSITIONCHANGED: return Carry::Value;
    default: return Carry::Refused;
  }
}

// Copies n bytes of this process's memory at p without faulting on a bad address.
bool CopyOwn(uintptr_t p, void* out, size_t n) {
  if (n == 0) return true;
  iovec local{out, n}, remote{reinterpret_cast<void*>(p), n};
  // The kernel does the copy, so an unmapped address gives an error or a short count instead of a
  // signal. A short count is a failure too, because part of out would be left unset.
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(n);
}

// The marshalled data of a message to send (false: the parameters cannot be read).
bool Marshal(Carry c, WPARAM wp, LPARAM lp, std::string* data) {
  data->clear();
  const uintptr_t p = static_cast<uintptr_t>(lp);
  switch (c) {
    case Carry::Text: {
      // A null pointer leaves the data empty while an empty string yields one zero byte, so Handle
      // can tell them apart and pass null on as null.
      if (!p) return true;
      // Read up to each 4 KiB boundary: a readable first byte means the rest of its page is.
      for (uintptr_t at = p;;) {
        char chunk[4096];
        // The bytes left up to the boundary: at = 0x1FF0 gives 4096 - 4080 = 16, and later rounds
        // start on a boundary and read 4096. Reading across it could fail on an unmapped page
        // although the string ended before that page.
        const size_t n = sizeof chunk - at % sizeof chunk;
        if (!CopyOwn(at, chunk, n)) return false;
        const char* end = static_cast<const char*>(std::memchr(chunk, 0, n));
        data->append(chunk, end ? static_cast<size_t>(end - chunk) : n);
        if (end) break;
        // No terminator has been found by this point, so an unterminated buffer ends the loop at
        // 64 KiB instead of running on through memory.
        if (data->size() >= kMaxData) return false;
        at += n;
      }
      data->push_back('\0');
      return true;
    }
    // Nothing travels out for WM_GETTEXT, but IpcSend later writes into this buffer and computes
    // wp - 1, so a null pointer or a zero size has to fail here.
    case Carry::TextOut: return p != 0 && wp > 0;
    case Carry::WindowPos: {
      if (!p) return true;
      data->resize(sizeof(WINDOWPOS));
      return CopyOwn(p, data->data(), data->size());
    }
    case Carry::PowerSetting: {
      if (!p) return true;
      POWERBROADCAST_SETTING head;
      const size_t headSize = offsetof(POWERBROADCAST_SETTING, Data);
      // The fixed head is read first because the full length is known only from its DataLength;
      // the second copy then takes head and data together.
      if (!CopyOwn(p, &head, headSize) || head.DataLength > kMaxPowerData) return false;
      data->resize(headSize + head.DataLength);
      return CopyOwn(p, data->data(), data->size());
    }
    default: return true;
  }
}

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
  // The comparison includes equality because sun_path must also hold the terminating zero. With
  // descriptor 7 and pid 1234 the short form is /proc/self/fd/7/1234.sock.
  if (path.size() >= sizeof addr->sun_path) {
    const size_t slash = path.rfind('/');
    *dirFd = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (*dirFd < 0) return false;
    name = "/proc/self/fd/" + std::to_string(*dirFd) + path.substr(slash);
  }
  if (name.size() >= sizeof addr->sun_path) {
    // A failed call leaves nothing open, so callers close dirFd only after a true return.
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
  // The file name is the handle in 16 hex digits, so an entry is found without a search and
  // Cleanup can parse the handle back. Handle 0x1234000005 becomes 0000001234000005.
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
  return WindowDir() + "/" + name;
}

std::string Escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    // Entries hold one field per line, so a raw line break in a title would start a false field.
    // The backslash is doubled so that Unescape can tell a typed backslash and n from an escaped
    // line break.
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
    // A backslash that ends the string stays as it is; before a character other than n or r it
    // yields that character.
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
    // An interrupted write is repeated, while an expired SO_SNDTIMEO comes back as an error and
    // ends the attempt.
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
    // The timeout covers one wait for more bytes and starts afresh after each read, so data that
    // comes in several pieces may take longer in total.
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

// Signal 0 delivers nothing and just tests for the process; EPERM means it exists under another
// user. The pid must be positive because kill takes 0 and negative numbers as process groups.
bool Alive(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

bool ReadEntry(const std::string& path, RemoteWnd* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // Checked through the descriptor, so the file tested is the one read even if the path is
  // replaced meanwhile.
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
    // The first space alone splits the line: "title My app" gives the key title and the value "My
    // app". Lines without a space and unknown keys are skipped, so fields can be added without
    // upsetting older readers.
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
  // The count comes from hwnd, pid and class. The other keys may be absent and then keep their
  // zero or empty defaults.
  if (fields < 3 || !r.h) return false;
  *out = r;
  return true;
}

// Called once Alive has said no. A process that was killed did not run Cleanup, so its entry and
// its socket are removed by whoever comes across them.
void RemoveStale(const std::string& path, int pid) {
  unlink(path.c_str());
  if (pid > 0) unlink(SocketPath(pid).c_str());
}

// Connects to the socket of pid after checking that it belongs to this user.
int ConnectTo(int pid) {
  std::string path = SocketPath(pid);
  struct stat st;
  // lstat looks at the path itself, so a symbolic link fails the socket test. This check concerns
  // the owner of the file; SO_PEERCRED below concerns the process that listens.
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

// Delivers one whole request; the connection's descriptor goes with it (closed, or kept for
// the reply). A request that is malformed or carries what cannot cross is answered with 0.
void Handle(int fd, const Req& rq, std::string data) {
  HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(rq.hwnd));
  const Carry carry = CarryOf(rq.msg, static_cast<WPARAM>(rq.wParam));
  if (rq.kind == kPost) {
    // Posted messages cannot carry data: a pointer parameter must be null.
    const bool value = carry == Carry::Value || (carry != Carry::Refused && carry != Carry::TextOut &&
                                                 rq.lParam == 0 && data.empty());
    if (value) {
      PostToWindow(h, rq.msg, static_cast<WPARAM>(rq.wParam), static_cast<LPARAM>(rq.lParam), false, fd);
    } else {
      IpcReply(fd, 0);
      return;
    }
    close(fd);
    return;
  }
  // The item owns the data, and lParam may point into it, so the pointer holds while the item
  // lives and the string keeps its size. Each case below therefore takes the pointer after its
  // last change to the data.
  auto item = std::make_shared<SentItem>();
  item->hwnd = h;
  item->msg = rq.msg;
  item->wParam = static_cast<WPARAM>(rq.wParam);
  item->lParam = static_cast<LPARAM>(rq.lParam);
  item->data = std::move(data);
  const size_t powerHead = offsetof(POWERBROADCAST_SETTING, Data);
  bool ok = true;
  switch (carry) {
    case Carry::Value: ok = item->data.empty(); break;
    case Carry::Refused: ok = false; break;
    case Carry::Text:
      if (item->data.empty()) {
        item->lParam = 0;
      } else {
        // Marshal sends a terminator already; this one gives the window procedure an end to find
        // whatever arrived.
        item->data.push_back('\0');
        item->lParam = reinterpret_cast<LPARAM>(item->data.data());
      }
      break;
    case Carry::TextOut:
      ok = item->data.empty() && rq.wParam > 0;
      if (ok) {
        // A wParam of 1000000 becomes 65536, and the procedure is told that same size. The buffer
        // starts zeroed, so IpcReply finds an empty string if nothing is written to it.
        item->wParam = static_cast<WPARAM>(std::min<uint64_t>(rq.wParam, kMaxData));
        item->data.assign(item->wParam, '\0');
        item->lParam = reinterpret_cast<LPARAM>(item->data.data());
        item->textOut = true;
      }
      break;
    case Carry::WindowPos:
      ok = item->data.empty() || item->data.size() == sizeof(WINDOWPOS);
      item->lParam = item->data.empty() ? 0 : reinterpret_cast<LPARAM>(item->data.data());
      break;
    case Carry::PowerSetting:
      if (item->data.empty()) {
        item->lParam = 0;
      } else {
        DWORD length = 0;
        // DataLength may be read only when the whole head has arrived, and it must then match what
        // came: a length of 4 needs exactly powerHead + 4 bytes.
        ok = item->data.size() >= powerHead;
        if (ok) std::memcpy(&length, item->data.data() + offsetof(POWERBROADCAST_SETTING, DataLength), sizeof length);
        ok = ok && length <= kMaxPowerData && item->data.size() == powerHead + length;
        // Room for the one-byte Data member the structure declares.
        item->data.resize(std::max(item->data.size(), sizeof(POWERBROADCAST_SETTING)));
        item->lParam = reinterpret_cast<LPARAM>(item->data.data());
      }
      break;
  }
  if (!ok) {
    IpcReply(fd, 0);
    return;
  }
  // Set before the item is queued, because another thread may take it up at once.
  item->replyFd = fd;
  EnqueueSent(item);
}

// A connection whose request is still arriving.
struct Pending {
  int fd;
  DWORD since;
  Req rq;
  // Counts header and data bytes together; Receive works out from it which part comes next.
  size_t got = 0;
  std::string data;
};

// Reads what has arrived: -1 the connection is bad or closed, 0 more to come, 1 complete.
int Receive(Pending& p) {
  for (;;) {
    char* to;
    size_t want;
    if (p.got < sizeof p.rq) {
      to = reinterpret_cast<char*>(&p.rq) + p.got;
      want = sizeof p.rq - p.got;
    } else {
      // With a 40-byte header, got = 45 means 5 data bytes are in, and a size of 10 leaves 5 to
      // read.
      const size_t have = p.got - sizeof p.rq;
      if (have == p.rq.size) return 1;
      to = &p.data[have];
      want = p.rq.size - have;
    }
    const ssize_t r = read(p.fd, to, want);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (r <= 0) return -1;
    p.got += static_cast<size_t>(r);
    // Header reads stop exactly at its end, so this is true once per connection, and size is
    // checked before it is used to allocate. A size of 0 then completes on the next turn without
    // another read.
    if (p.got == sizeof p.rq) {
      if (p.rq.magic != kMagic || (p.rq.kind != kPost && p.rq.kind != kSend) || p.rq.size > kMaxData) return -1;
      p.data.assign(p.rq.size, '\0');
    }
  }
}

bool FromThisUser(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid()) return true;
  std::fprintf(stderr, "window messages: refused a connection from uid %d\n", static_cast<int>(cred.uid));
  return false;
}

// The listener's thread: every connection is read as its bytes arrive, so one that sends
// slowly or nothing holds up no other; each has kRequestMs for its whole request.
void ServeConnections(int listenFd) {
  constexpr size_t kMaxPending = 128;
  std::vector<Pending> pending;
  std::vector<pollfd> fds;
  for (;;) {
    fds.assign(1, pollfd{listenFd, POLLIN, 0});
    DWORD now = NowMs();
    int timeout = -1;
    for (const Pending& p : pending) {
      fds.push_back(pollfd{p.fd, POLLIN, 0});
      // The unsigned difference stays right when the tick count wraps. A connection accepted at
      // 1000 has 1500 ms left at 1500 and, through max, 0 at 3200. The smallest remainder becomes
      // the poll timeout; with no connection it stays -1 and poll waits without limit.
      const int left = std::max(0, kRequestMs - static_cast<int>(now - p.since));
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    const int r = poll(fds.data(), fds.size(), timeout);
    if (r < 0 && errno != EINTR) return;
    now = NowMs();
    // Runs from the back so that erase shifts only entries already visited and pending[i] keeps
    // matching fds[i + 1].
    for (size_t i = pending.size(); i-- > 0;) {
      Pending& p = pending[i];
      // A hangup or error sets revents as well, and the read in Receive turns it into -1.
      // Completion is tested before the time limit, so a request whose last bytes come just in
      // this round is still delivered.
      const int state = fds[i + 1].revents ? Receive(p) : 0;
      if (state == 1) {
        // Replies are written blocking, with a bound, to a peer that stopped reading.
        fcntl(p.fd, F_SETFL, fcntl(p.fd, F_GETFL) & ~O_NONBLOCK);
        timeval tv{1, 0};
        setsockopt(p.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        // Handle takes over the descriptor, so only the list entry is dropped afterwards.
        Handle(p.fd, p.rq, std::move(p.data));
      } else if (state < 0 || now - p.since >= static_cast<DWORD>(kRequestMs)) {
        close(p.fd);
      } else {
        continue;
      }
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (!(fds[0].revents & POLLIN)) continue;
    for (;;) {
      // Accepts until no connection waits, which needs the non-blocking listening socket
      // StartListener sets up. A blocking one would stop here and hold up the pending requests.
      const int c = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: the waiting connection stays queued; try again shortly.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          break;
        }
        return;
      }
      if (!FromThisUser(c)) {
        close(c);
        continue;
      }
      // When the list is full the oldest connection gives way, so 128 idle ones cannot shut out a
      // new one.
      if (pending.size() >= kMaxPending) {
        close(pending.front().fd);
        pending.erase(pending.begin());
      }
      Pending p;
      p.fd = c;
      p.since = now;
      pending.push_back(std::move(p));
    }
  }
}

std::mutex g_listenMu;
// Set only once the thread runs, so a failed start is tried again at the next IpcPublish.
bool g_listening = false;
std::string g_socketPath;

void Cleanup() {
  if (!g_socketPath.empty()) unlink(g_socketPath.c_str());
  // Entries of windows still alive at exit.
  std::string dir = WindowDir();
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      // Parsing stops at a dot, so a leftover .tmp file of this process goes too. The pid lies
      // above the low 24 bits: 0x1234000005 >> 24 is 0x1234, pid 4660.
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
  // A socket file left by an earlier process with the same pid would make bind fail.
  unlink(path.c_str());
  // The socket file must be closed to other users from the moment bind creates it. The umask
  // belongs to the whole process, so it is put back right away.
  mode_t old = umask(0077);
  int b = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old);
  const bool listening = b == 0 && listen(fd, 64) == 0;
  // Kept because close may overwrite errno, which the warning prints.
  const int error = errno;
  if (dirFd >= 0) close(dirFd);
  if (!listening) {
    errno = error;
    refused();
    close(fd);
    return;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  try {
    std::thread(ServeConnections, fd).detach();
  } catch (const std::system_error& e) {
    // No thread to be had (a process short of memory): as without the socket.
    unlink(path.c_str());
    close(fd);
    errno = e.code().value();
    return refused();
  }
  g_socketPath = path;
  g_listening = true;
  // A process ended by a signal skips this handler; RemoveStale in other processes then clears
  // what is left.
  std::atexit(Cleanup);
}

}  // namespace

bool IpcIsLocal(HWND h) { return static_cast<int>(reinterpret_cast<uintptr_t>(h) >> 24) == getpid(); }

void IpcPublish(const Wnd& w) {
  StartListener();
  // Other processes see every published window as a top-level one (the parent field stays 0).
  std::string path = EntryPath(w.h);
  // Written aside and renamed, because rename replaces the entry in one step and a reader sees
  // either the old or the new text. IpcListRemote skips names with a dot, so the temporary file is
  // not taken for a window.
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
  // The file name alone is not enough: the handle stored inside must be the one asked for.
  if (!ReadEntry(path, &r) || r.h != h) return false;
  if (!Alive(r.pid)) {
    RemoveStale(path, r.pid);
    return false;
  }
  *out = r;
  return true;
}

bool IpcPost(const RemoteWnd& target, UINT msg, WPARAM wp, LPARAM lp) {
  const Carry carry = CarryOf(msg, wp);
  // Handle applies the same rule on arrival. A poster may free what lp points to as soon as the
  // call returns, so a message that can carry data is posted only with a null lp.
  if (carry != Carry::Value && (carry == Carry::Refused || carry == Carry::TextOut || lp != 0)) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return false;
  }
  int fd = ConnectTo(target.pid);
  if (fd < 0) return false;
  Req rq{kMagic, kPost, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(target.h)), msg, 0,
         static_cast<uint64_t>(wp), static_cast<int64_t>(lp)};
  int64_t ok = 0;
  // Waits up to five seconds for the other side's answer, so true means it replied with a nonzero
  // value, not merely that the bytes were written.
  bool sent = WriteAll(fd, &rq, sizeof rq) && ReadAll(fd, &ok, sizeof ok, 5000);
  close(fd);
  return sent && ok;
}

bool IpcSend(const RemoteWnd& target, UINT msg, WPARAM wp, LPARAM lp, int timeoutMs, LRESULT* result) {
  *result = 0;
  const Carry carry = CarryOf(msg, wp);
  std::string data;
  if (carry == Carry::Refused) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!Marshal(carry, wp, lp, &data)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  int fd = ConnectTo(target.pid);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  // Pointers mean nothing in the other process: only whether there is data.
  const int64_t wireL = carry == Carry::Value ? static_cast<int64_t>(lp) : (data.empty() ? 0 : 1);
  Req rq{kMagic, kSend, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(target.h)), msg,
         static_cast<uint32_t>(data.size()), static_cast<uint64_t>(wp), wireL};
  if (!WriteAll(fd, &rq, sizeof rq) || !WriteAll(fd, data.data(), data.size())) {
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
      // Drained before serving, so a message queued after the drain sets the descriptor again and
      // wakes the next poll. The loop ends when a read finds nothing, which needs a non-blocking
      // wakeFd.
      while (read(me->wakeFd, &v, sizeof v) == sizeof v) {
      }
      // Other senders must not wait on us while we wait ourselves.
      ServeSentMessages(me);
    }
    // A peer that exits closes the connection, and the hangup lands here too. ReadAll then fails
    // and the call returns false without waiting for the timeout.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      int64_t res = 0;
      bool ok = ReadAll(fd, &res, sizeof res, 1000);
      if (ok && carry == Carry::TextOut) {
        // The text follows the result; the caller's buffer holds wParam bytes.
        uint32_t n = 0;
        std::string text;
        if (res > 0 && ReadAll(fd, &n, sizeof n, 1000) && n <= kMaxData) {
          text.resize(n);
          if (!ReadAll(fd, text.data(), n, 1000)) text.clear();
        }
        // Marshal has ruled out wp = 0, so wp - 1 cannot wrap. With wp = 5 and the title
        // "Settings" at most "Sett" comes back: 4 characters are copied, the zero goes to buf[4]
        // and the result is 4.
        const size_t copied = std::min<size_t>(text.size(), wp - 1);
        char* buf = reinterpret_cast<char*>(lp);
        std::memcpy(buf, text.data(), copied);
        buf[copied] = '\0';
        res = static_cast<int64_t>(copied);
      }
      close(fd);
      if (!ok) return false;
      *result = static_cast<LRESULT>(res);
      return true;
    }
  }
  close(fd);
  return false;
}

// Closes fd whatever happens, so the caller must not use it afterwards. The length and text are
// added only for a positive result, the same condition under which IpcSend reads them.
void IpcReply(int fd, LRESULT result, const SentItem* item) {
  int64_t r = static_cast<int64_t>(result);
  std::string reply(reinterpret_cast<const char*>(&r), sizeof r);
  if (item && item->textOut && result > 0) {
    // The procedure may have filled the buffer without a terminator. The search stops one byte
    // before the end, so at most wParam - 1 characters go out.
    const uint32_t n = static_cast<uint32_t>(strnlen(item->data.data(), item->data.size() - 1));
    reply.append(reinterpret_cast<const char*>(&n), sizeof n);
    reply.append(item->data.data(), n);
  }
  WriteAll(fd, reply.data(), reply.size());
  close(fd);
}

}  // namespace win
}  // namespace Platform

// ---- registered messages ----

namespace {

// Guards the cache between threads and is held through the whole registration; the file lock does
// the same job between processes.
std::mutex g_regMu;
std::map<std::string, UINT> g_regCache;

// Folds A to Z alone, so the result does not depend on the locale. "MyMsg" and "MYMSG" share one
// id.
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
  // The lock has its own file because the table is replaced by rename: a lock on the old table
  // would not keep out a process that opens the new one.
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
  // Starts one below the range, so an empty or missing table gives the first name 0xC000.
  UINT found = 0, maxId = 0xBFFF;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) break;  // a torn last line is ignored
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    // The shortest valid line is four digits, a space and one character, six in all.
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
    // Every valid line is cached, so later calls for these names need no file access.
    g_regCache[Lower(name.c_str())] = static_cast<UINT>(id);
    if (Lower(name.c_str()) == key) found = static_cast<UINT>(id);
  }
  if (!found) {
    // New ids follow the highest one in the table. Gaps are not refilled, and once 0xFFFF is taken
    // no new name can be added.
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
    // pos still marks the start of a torn last line, if there was one, so the copy leaves it out
    // and the new line starts on its own.
    std::string all = text.substr(0, pos) + idText + esc + "\n";
    std::string tmp = path + ".tmp";
    bool ok = false;
    if (FILE* f = std::fopen(tmp.c_str(), "wbe")) {
      ok = std::fwrite(all.data(), 1, all.size(), f) == all.size();
      // fclose writes out what is still buffered, so a full disk may show up only here and both
      // results must count.
      ok = (std::fclose(f) == 0) && ok;
    }
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
      std::remove(tmp.c_str());
      flock(lock, LOCK_UN);
      close(lock);
      SetLastError(ERROR_CANTWRITE);
      return 0;
    }
    // Cached only after the rename, so an id that did not reach the table is not handed out by a
    // later call.
    g_regCache[key] = found;
  }
  flock(lock, LOCK_UN);
  close(lock);
  return found;
}
