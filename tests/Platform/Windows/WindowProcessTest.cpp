// Windows and messages across processes of the same user.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Windows/RuntimeRoot.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

namespace {

constexpr UINT kPing = WM_APP + 5;
constexpr UINT kDouble = WM_APP + 6;
constexpr UINT kStop = WM_APP + 7;

LRESULT CALLBACK RemoteProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == kDouble) return static_cast<LRESULT>(w * 2);
  return DefWindowProcA(h, m, w, l);
}

}  // namespace

HM_CHILD(register_message) {
  UINT id = RegisterWindowMessageA(args.at(1).c_str());
  hmtest::Signal::Notify(args.at(0), std::to_string(id));
  return 0;
}

// Opens a window, reports "ready", then serves messages: exits 0 after kPing with wParam 77 and
// lParam -3 (or the broadcast message named in args[2]) arrives, 3 on kStop.
HM_CHILD(remote_window) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = RemoteProc;
  wc.lpszClassName = "HmRemote";
  if (!RegisterClassA(&wc)) return 10;
  HWND h = CreateWindowExA(0, "HmRemote", args.at(1).c_str(), WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr,
                           nullptr);
  if (!h) return 11;
  UINT broadcast = args.size() > 2 ? RegisterWindowMessageA(args[2].c_str()) : 0;
  hmtest::Signal::Notify(args.at(0), "ready");
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    if (m.message == kPing) return m.wParam == 77 && m.lParam == -3 ? 0 : 12;
    if (broadcast && m.message == broadcast) return m.hwnd == h && m.wParam == 5 ? 0 : 13;
    if (m.message == kStop) return 3;
    DispatchMessageA(&m);
  }
  return 14;
}

TEST(WindowProcess, RegisteredMessageIsTheSameInEveryProcess) {
  UINT mine = RegisterWindowMessageA("HmTest.SharedName");
  ASSERT_GE(mine, 0xC000u);
  ASSERT_LE(mine, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessageA("hmtest.sharedname"), mine) << "names ignore case";
  hmtest::Signal s;
  auto child = hmtest::SpawnChild("register_message", {s.Name(), "HMTEST.SHAREDNAME"});
  EXPECT_EQ(s.WaitLine(), std::to_string(mine));
  EXPECT_EQ(child.Wait(), 0);
  // A name first registered by another process gets a new number that this process then shares.
  hmtest::Signal s2;
  auto child2 = hmtest::SpawnChild("register_message", {s2.Name(), "HmTest.OtherName"});
  std::string theirs = s2.WaitLine();
  EXPECT_EQ(child2.Wait(), 0);
  UINT other = RegisterWindowMessageA("HmTest.OtherName");
  EXPECT_EQ(std::to_string(other), theirs);
  EXPECT_NE(other, mine);
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);
}

TEST(WindowProcess, FindWindowAndPostReachAnotherProcess) {
  hmtest::Signal s;
  auto child = hmtest::SpawnChild("remote_window", {s.Name(), "Remote Title"});
  ASSERT_EQ(s.WaitLine(), "ready");
  HWND h = FindWindowA("hmremote", nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(FindWindowA(nullptr, "Remote Title"), h);
  EXPECT_EQ(FindWindowA("HmRemote", "Other Title"), nullptr);
  EXPECT_EQ(FindWindowExA(nullptr, h, "HmRemote", nullptr), nullptr);
  EXPECT_TRUE(IsWindow(h));
  char title[64];
  EXPECT_EQ(GetWindowTextA(h, title, sizeof title), 12);
  EXPECT_STREQ(title, "Remote Title");
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  EXPECT_EQ(pid, static_cast<DWORD>(child.Pid()));
  // A sent message waits for the other process's answer.
  EXPECT_EQ(SendMessageA(h, kDouble, 21, 0), 42);
  ASSERT_TRUE(PostMessageA(h, kPing, 77, -3));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(FindWindowA("HmRemote", nullptr), nullptr);
  EXPECT_FALSE(PostMessageA(h, kPing, 77, -3));
}

TEST(WindowProcess, BroadcastReachesAnotherProcess) {
  hmtest::Signal s;
  auto child = hmtest::SpawnChild("remote_window", {s.Name(), "Broadcast Target", "HmTest.Broadcast"});
  ASSERT_EQ(s.WaitLine(), "ready");
  UINT msg = RegisterWindowMessageA("HmTest.Broadcast");
  ASSERT_TRUE(PostMessageA(HWND_BROADCAST, msg, 5, 0));
  EXPECT_EQ(child.Wait(), 0);
}

// With its runtime folder at args[0] (deeper than a socket address can name): a window of another
// process there is found and answers a sent message.
HM_CHILD(messages_under_root) {
  setenv("HOLLOWMERE_ROOT", args.at(0).c_str(), 1);
  hmtest::Signal s;
  auto child = hmtest::SpawnChild("remote_window", {s.Name(), "Deep Window"});
  if (s.WaitLine() != "ready") return 20;
  HWND h = FindWindowA("HmRemote", "Deep Window");
  if (!h) return 21;
  if (SendMessageA(h, kDouble, 4, 0) != 8) return 22;
  if (!PostMessageA(h, kPing, 77, -3)) return 23;
  return child.Wait();
}

// Writes what opening a window says on stderr to args[0], with the runtime root args[1].
HM_CHILD(window_stderr) {
  setenv("HOLLOWMERE_ROOT", args.at(1).c_str(), 1);
  if (!std::freopen(args.at(0).c_str(), "w", stderr)) return 30;
  WNDCLASSA wc{};
  wc.lpfnWndProc = RemoteProc;
  wc.lpszClassName = "HmStderr";
  RegisterClassA(&wc);
  for (int i = 0; i < 2; ++i)
    CreateWindowExA(0, "HmStderr", "w", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
  std::fflush(stderr);
  return 0;
}

// A root deeper than the 108 bytes of a socket address is no limit of ours; a message folder
// that cannot hold the socket is said once, with its reason and what it costs.
TEST(WindowProcess, MessagesReachWindowsUnderADeepRootAndAFailureIsSaid) {
  std::string deep = hmtest::MakeTempDir("deep");
  while (deep.size() < 180) deep += "/folder-of-a-deep-runtime-root";
  ASSERT_TRUE(Platform::EnsureDir(deep));
  EXPECT_EQ(hmtest::RunChild("messages_under_root", {deep}), 0);

  const std::string broken = hmtest::MakeTempDir("nomsg");
  hmtest::WriteFile(broken + "/runtime/msg", "a file where the socket folder goes");
  const std::string err = hmtest::Root() + "/window-stderr.txt";
  ASSERT_EQ(hmtest::RunChild("window_stderr", {err, broken}), 0);
  const std::string text = hmtest::ReadFile(err);
  const std::string line = "window messages: cannot listen on \"" + broken + "/runtime/msg/";
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_NE(text.find("(Not a directory); messages from other programs (as the settings' reload) cannot arrive"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << "said once: " << text;
}

TEST(WindowProcess, KilledProcessLeavesNoFindableWindow) {
  hmtest::Signal s;
  auto child = hmtest::SpawnChild("remote_window", {s.Name(), "Doomed"});
  ASSERT_EQ(s.WaitLine(), "ready");
  HWND h = FindWindowA("HmRemote", "Doomed");
  ASSERT_NE(h, nullptr);
  child.Kill(SIGKILL);
  child.Wait();
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(FindWindowA("HmRemote", "Doomed"), nullptr);
  EXPECT_FALSE(PostMessageA(h, kPing, 0, 0));
}

TEST(WindowProcess, EntriesOfAnotherUserAreIgnored) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to make a file owned by another user";
  hmtest::Signal s;
  auto child = hmtest::SpawnChild("remote_window", {s.Name(), "Foreign"});
  ASSERT_EQ(s.WaitLine(), "ready");
  HWND h = FindWindowA("HmRemote", "Foreign");
  ASSERT_NE(h, nullptr);
  // The same entry, owned by someone else, is not believed.
  std::string dir = Platform::RuntimeDir() + "/windows";
  int changed = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string p = dir + "/" + e->d_name;
      if (chown(p.c_str(), 65534, 65534) == 0) changed++;
    }
    closedir(d);
  }
  ASSERT_GT(changed, 0);
  EXPECT_EQ(FindWindowA("HmRemote", "Foreign"), nullptr);
  EXPECT_FALSE(IsWindow(h));
  child.Kill(SIGKILL);
  child.Wait();
}

namespace {

std::string s_strGuardedSignal;
UINT s_uReload = 0, s_uTaskbar = 0;

// Handles its messages as the renderer's window does: the power setting and the window position
// are read through lParam, everything else goes to DefWindowProcA.
LRESULT CALLBACK GuardedProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == kDouble) return static_cast<LRESULT>(w * 2);
  if (m == WM_POWERBROADCAST && w == PBT_POWERSETTINGCHANGE && l) {
    const POWERBROADCAST_SETTING* s = reinterpret_cast<const POWERBROADCAST_SETTING*>(l);
    if (std::memcmp(&s->PowerSetting, &GUID_MONITOR_POWER_ON, sizeof(GUID)) == 0 && s->DataLength >= 1)
      hmtest::Signal::Notify(s_strGuardedSignal, "power " + std::to_string(s->Data[0]));
    return TRUE;
  }
  if (m == WM_WINDOWPOSCHANGING && l) reinterpret_cast<WINDOWPOS*>(l)->flags |= SWP_NOZORDER | SWP_NOACTIVATE;
  if (m == WM_WINDOWPOSCHANGED && l && reinterpret_cast<WINDOWPOS*>(l)->x == 37)
    hmtest::Signal::Notify(s_strGuardedSignal, "moved 37");
  if (m == s_uReload || m == s_uTaskbar) {
    hmtest::Signal::Notify(s_strGuardedSignal, m == s_uReload ? "reload" : "taskbar");
    return 0;
  }
  return DefWindowProcA(h, m, w, l);
}

// The request a client writes on a window's message socket, as any process of the user may.
struct RawRequest {
  uint32_t magic = 0x484D5747;
  uint32_t kind;  // 1 post, 2 send
  uint64_t hwnd;
  uint32_t msg;
  uint32_t size = 0;
  uint64_t wParam;
  int64_t lParam;
};

int ConnectRaw(pid_t pid) {
  const std::string path = Platform::RuntimeDir() + "/msg/" + std::to_string(pid) + ".sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Writes the bytes and waits (within 5 s) for the answer or the end of the connection.
void SendRaw(pid_t pid, const std::string& bytes) {
  const int fd = ConnectRaw(pid);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  shutdown(fd, SHUT_WR);
  pollfd p{fd, POLLIN, 0};
  char buf[256];
  while (poll(&p, 1, 5000) > 0 && read(fd, buf, sizeof buf) > 0) {
  }
  close(fd);
}

// Not ended (a crashed child stays a zombie until it is reaped).
bool Running(pid_t pid) {
  std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(st, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && line.compare(close + 2, 1, "Z") != 0;
}

std::string Bytes(const RawRequest& rq, const std::string& data = "") {
  return std::string(reinterpret_cast<const char*>(&rq), sizeof rq) + data;
}

}  // namespace

// A window like the renderer's; reports "ready", then what arrives; exits 0 on kStop.
HM_CHILD(guarded_window) {
  s_strGuardedSignal = args.at(0);
  s_uReload = RegisterWindowMessageA("OrvindeReloadRegInfoMessage");
  s_uTaskbar = RegisterWindowMessageA("TaskbarCreated");
  WNDCLASSA wc{};
  wc.lpfnWndProc = GuardedProc;
  wc.lpszClassName = "HmGuarded";
  if (!RegisterClassA(&wc)) return 10;
  HWND h = CreateWindowExA(0, "HmGuarded", "Guarded", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  if (!h) return 11;
  hmtest::Signal::Notify(args.at(0), "ready");
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    if (m.message == kStop) return 0;
    DispatchMessageA(&m);
  }
  return 14;
}

// The guarded window's process, once its window is up (*h null when it did not come).
hmtest::Child StartGuarded(hmtest::Signal& s, HWND* h) {
  auto child = hmtest::SpawnChild("guarded_window", {s.Name()});
  *h = s.WaitLine() == "ready" ? FindWindowA("HmGuarded", nullptr) : nullptr;
  return child;
}

// Another process can name any address in a message: the system messages that carry pointers
// arrive with their data copied, or not at all, and the window keeps running; the messages the
// programs exchange still arrive.
TEST(WindowProcess, PointerMessagesFromAnotherProcessCarryOnlyCopiedData) {
  hmtest::Signal s;
  HWND h = nullptr;
  auto child = StartGuarded(s, &h);
  ASSERT_NE(h, nullptr);
  const pid_t pid = child.Pid();
  const uint64_t hwnd = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));

  struct Hostile {
    UINT msg;
    uint64_t wParam;
  };
  const Hostile kHostile[] = {
      {WM_SETTEXT, 0},           {WM_GETTEXT, 64},         {WM_GETTEXT, ~0ull},         {WM_WINDOWPOSCHANGING, 0},
      {WM_WINDOWPOSCHANGED, 0},  {WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE},           {WM_SETTINGCHANGE, 0},
      {WM_COPYDATA, 0},          {WM_CREATE, 0},           {WM_NCCREATE, 0},            {WM_GETMINMAXINFO, 0},
      {WM_NCCALCSIZE, 1},        {WM_SETICON, 1},          {WM_TIMER, 1},               {WM_ERASEBKGND, 0x10},
      {0x0398, 0},
  };
  const int64_t kAddresses[] = {0x10, -1, 0x7fff00001000};
  for (const Hostile& m : kHostile)
    for (uint32_t kind : {1u, 2u})
      for (int64_t l : kAddresses) {
        RawRequest rq;
        rq.kind = kind;
        rq.hwnd = hwnd;
        rq.msg = m.msg;
        rq.wParam = m.wParam;
        rq.lParam = l;
        SendRaw(pid, Bytes(rq));
        ASSERT_TRUE(Running(pid)) << "message " << m.msg << " kind " << kind << " lParam " << l;
      }

  // Malformed requests cost only themselves.
  RawRequest rq;
  rq.kind = 2;
  rq.hwnd = hwnd;
  rq.msg = WM_WINDOWPOSCHANGED;
  rq.wParam = 0;
  rq.lParam = 1;
  rq.size = 3;
  SendRaw(pid, Bytes(rq, "abc"));  // shorter than a WINDOWPOS
  rq.msg = WM_POWERBROADCAST;
  rq.wParam = PBT_POWERSETTINGCHANGE;
  std::string power(sizeof(GUID) + sizeof(DWORD), '\0');
  std::memcpy(&power[0], &GUID_MONITOR_POWER_ON, sizeof(GUID));
  const DWORD huge = 0x7fffffff;
  std::memcpy(&power[sizeof(GUID)], &huge, sizeof huge);
  rq.size = static_cast<uint32_t>(power.size());
  SendRaw(pid, Bytes(rq, power));  // a data length far beyond what came
  rq.size = 0xFFFFFFFF;
  SendRaw(pid, Bytes(rq));         // more data announced than any message carries
  rq.size = 100;
  SendRaw(pid, Bytes(rq, "short"));  // announced, then the connection ends
  RawRequest bad = rq;
  bad.magic = 0;
  SendRaw(pid, Bytes(bad));
  SendRaw(pid, Bytes(rq).substr(0, 7));
  ASSERT_TRUE(Running(pid));

  // The same from the message functions: posting a pointer is refused, a bad pointer of the
  // sender's own is not followed, and sent data is copied both ways.
  EXPECT_FALSE(PostMessageA(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("posted")));
  EXPECT_EQ(GetLastError(), 1159u) << "ERROR_MESSAGE_SYNC_ONLY";
  EXPECT_EQ(SendMessageA(h, WM_SETTEXT, 0, 0x10), 0);
  EXPECT_EQ(SendMessageA(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("Copied Title")), TRUE);
  char title[64] = "unchanged";
  EXPECT_EQ(SendMessageA(h, WM_GETTEXT, sizeof title, reinterpret_cast<LPARAM>(title)), 12);
  EXPECT_STREQ(title, "Copied Title");
  char small[5] = "xxxx";
  EXPECT_EQ(SendMessageA(h, WM_GETTEXT, sizeof small, reinterpret_cast<LPARAM>(small)), 4);
  EXPECT_STREQ(small, "Copi");
  struct {
    POWERBROADCAST_SETTING s;
    BYTE more[3];
  } setting{};
  setting.s.PowerSetting = GUID_MONITOR_POWER_ON;
  setting.s.DataLength = sizeof(DWORD);
  setting.s.Data[0] = 1;
  SendMessageA(h, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(&setting.s));
  EXPECT_EQ(s.WaitLine(), "power 1");
  WINDOWPOS pos{h, nullptr, 37, 0, 50, 50, 0};
  SendMessageA(h, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  EXPECT_EQ(s.WaitLine(), "moved 37");

  EXPECT_TRUE(PostMessageA(h, RegisterWindowMessageA("OrvindeReloadRegInfoMessage"), 0, 0));
  EXPECT_EQ(s.WaitLine(), "reload");
  EXPECT_TRUE(PostMessageA(HWND_BROADCAST, RegisterWindowMessageA("TaskbarCreated"), 0, 0));
  EXPECT_EQ(s.WaitLine(), "taskbar");
  EXPECT_EQ(SendMessageA(h, kDouble, 21, 0), 42);
  ASSERT_TRUE(PostMessageA(h, kStop, 0, 0));
  EXPECT_EQ(child.Wait(), 0);
}

// Clients that connect and send nothing (or half a request) hold up no other: a message sent
// meanwhile is answered long before the first of them is given up.
TEST(WindowProcess, AnIdleConnectionDelaysNoOther) {
  hmtest::Signal s;
  HWND h = nullptr;
  auto child = StartGuarded(s, &h);
  ASSERT_NE(h, nullptr);
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) {
    const int fd = ConnectRaw(child.Pid());
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  ASSERT_EQ(write(idle[2], "HMWG", 4), 4);
  DWORD_PTR result = 0;
  // Each idle connection was given 2 s: served one after the other they took 6.
  EXPECT_TRUE(SendMessageTimeoutA(h, kDouble, 21, 0, SMTO_NORMAL, 3000, &result));
  EXPECT_EQ(result, 42u);
  EXPECT_TRUE(PostMessageA(h, RegisterWindowMessageA("OrvindeReloadRegInfoMessage"), 0, 0));
  EXPECT_EQ(s.WaitLine(2500), "reload");
  for (int fd : idle) close(fd);
  ASSERT_TRUE(PostMessageA(h, kStop, 0, 0));
  EXPECT_EQ(child.Wait(), 0);
}
