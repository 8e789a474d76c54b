// Windows and messages across processes of the same user.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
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
