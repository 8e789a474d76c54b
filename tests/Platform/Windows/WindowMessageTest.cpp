/*
 * GoogleTest cases that pin down how the Win32 window and message calls behave without a display:
 * class registration, geometry, queue order and filters, sends between threads, timers, painting,
 * activation and message boxes. Windows of the shared test class run one logging procedure, which
 * writes to whatever vector g_log points at and answers a few WM_USER messages with values the
 * tests can predict. A test sets g_log around the calls it watches and must clear it before its
 * vector dies. Queue, activation and broadcast state belongs to the thread or process and outlives
 * a test, so a test drains its messages and destroys its windows before it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sys/syscall.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "Windows/Windows.h"
#include "common/TestSupport.h"

// The window procedure reports the calling thread through a message; kept here so the test
// does not depend on the kernel-object stand-in.
static DWORD GetCurrentThreadIdForTest() { return static_cast<DWORD>(syscall(SYS_gettid)); }

namespace {

// Records every message a test window receives, in order.
std::vector<UINT>* g_log = nullptr;
// Not reset between tests, so compare it with a value read just before the action.
std::atomic<int> g_destroyCount{0};

// Logs before it handles, so a nested message stands after the one that caused it. The three
// WM_USER probes return before DefWindowProcA; their results show the argument passed on, the
// nesting and the thread that ran the procedure.
LRESULT CALLBACK LoggingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (g_log) g_log->push_back(m);
  if (m == WM_DESTROY) g_destroyCount++;
  if (m == WM_USER + 1) {
    // Re-entrant: a send inside a sent message runs at once, on this thread.
    return SendMessageA(h, WM_USER + 2, w + 1, 0) * 10;
  }
  if (m == WM_USER + 2) return static_cast<LRESULT>(w);
  if (m == WM_USER + 3) return static_cast<LRESULT>(GetCurrentThreadIdForTest());
  return DefWindowProcA(h, m, w, l);
}

// Registers once per process, because a second registration of the same name fails. Returning the
// name lets callers use the call directly as the class argument, so a test also works when run
// alone.
const char* RegisterTestClass() {
  static bool done = false;
  if (!done) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = LoggingProc;
    wc.lpszClassName = "HmTestWindow";
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    EXPECT_NE(RegisterClassA(&wc), 0);
    done = true;
  }
  return "HmTestWindow";
}

// Without WS_VISIBLE the window stays hidden and does not take the activation.
// GeometryTextAndLongs relies on the position 10, 20 and the size 300 by 200.
HWND MakeWindow(const char* title = "test", DWORD style = WS_POPUP) {
  return CreateWindowExA(0, RegisterTestClass(), title, style, 10, 20, 300, 200, nullptr, nullptr, nullptr, nullptr);
}

// Keeps order and repeats, so tests can compare sequences without fixing which other messages
// arrive. A value listed twice in keep would be copied twice.
std::vector<UINT> Only(const std::vector<UINT>& all, std::initializer_list<UINT> keep) {
  std::vector<UINT> out;
  for (UINT m : all)
    for (UINT k : keep)
      if (m == k) out.push_back(m);
  return out;
}

}  // namespace

TEST(WindowClass, DuplicateAndUnknownClassesFail) {
  RegisterTestClass();
  WNDCLASSA wc{};
  // A valid procedure leaves the name as the one reason for the registration to fail.
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "hmtestwindow";  // class names ignore case
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(Window, CreationSendsCreateMessagesInOrder) {
  std::vector<UINT> log;
  g_log = &log;
  HWND h = MakeWindow("t", WS_POPUP | WS_VISIBLE);
  // Cleared before the ASSERT, which may leave the test while log is going out of scope.
  g_log = nullptr;
  ASSERT_NE(h, nullptr);
  // These are sent during CreateWindowExA itself, so no message loop is needed to collect them.
  std::vector<UINT> want = {WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW};
  EXPECT_EQ(Only(log, {WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW}), want);
  EXPECT_TRUE(IsWindowVisible(h));
  EXPECT_EQ(GetForegroundWindow(), h);  // headless: showing activates
  DestroyWindow(h);
}

TEST(Window, GeometryTextAndLongs) {
  HWND h = MakeWindow("first", WS_OVERLAPPEDWINDOW);
  ASSERT_NE(h, nullptr);
  RECT wr, cr;
  ASSERT_TRUE(GetWindowRect(h, &wr));
  // A client rectangle starts at 0, 0, so its right and bottom are the client size. Adding the
  // frame to it must give back the 300 by 200 passed at creation.
  ASSERT_TRUE(GetClientRect(h, &cr));
  EXPECT_EQ(wr.left, 10);
  EXPECT_EQ(wr.top, 20);
  EXPECT_EQ(wr.right - wr.left, 300);
  // The frame of an overlapped window is what AdjustWindowRect adds.
  RECT adj{0, 0, cr.right, cr.bottom};
  AdjustWindowRect(&adj, WS_OVERLAPPEDWINDOW, FALSE);
  EXPECT_EQ(adj.right - adj.left, 300);
  EXPECT_EQ(adj.bottom - adj.top, 200);

  EXPECT_TRUE(SetWindowPos(h, nullptr, 5, 6, 640, 480, SWP_NOZORDER));
  GetWindowRect(h, &wr);
  EXPECT_EQ(wr.left, 5);
  EXPECT_EQ(wr.bottom - wr.top, 480);
  EXPECT_TRUE(MoveWindow(h, 1, 2, 100, 90, TRUE));
  GetWindowRect(h, &wr);
  // MoveWindow takes a width, not a right edge: 1 + 100 = 101.
  EXPECT_EQ((RECT{1, 2, 101, 92}.right), wr.right);

  char buf[8];
  EXPECT_TRUE(SetWindowTextA(h, "a longer title"));
  // Eight bytes hold seven characters and the terminator; the length call below still reports the
  // full 14.
  EXPECT_EQ(GetWindowTextA(h, buf, sizeof buf), 7);  // cut to the buffer
  EXPECT_STREQ(buf, "a longe");
  EXPECT_EQ(GetWindowTextLengthA(h), 14);

  // The return value is the previous one, 0 for a new window.
  EXPECT_EQ(SetWindowLongPtrA(h, GWLP_USERDATA, 1234), 0);
  EXPECT_EQ(GetWindowLongPtrA(h, GWLP_USERDATA), 1234);
  EXPECT_EQ(GetWindowLongPtrA(h, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&LoggingProc));
  EXPECT_TRUE(GetWindowLongA(h, GWL_STYLE) & WS_CAPTION);
  SetWindowLongPtrA(h, GWL_EXSTYLE, WS_EX_TOPMOST);
  EXPECT_EQ(GetWindowLongA(h, GWL_EXSTYLE), static_cast<LONG>(WS_EX_TOPMOST));
  DestroyWindow(h);
  EXPECT_FALSE(IsWindow(h));
  // 0 is also a legal stored value, so the last error is what tells a dead handle from an empty
  // slot.
  EXPECT_EQ(GetWindowLongPtrA(h, GWLP_USERDATA), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(Messages, PostedMessagesComeInOrderAndQuitLast) {
  HWND h = MakeWindow();
  PostMessageA(h, WM_USER + 10, 1, 0);
  // Posted between the others on purpose: WM_QUIT is held back until the posted messages are gone,
  // so the two posted after it still come first.
  PostQuitMessage(7);
  PostMessageA(h, WM_USER + 11, 2, 0);
  PostThreadMessageA(GetCurrentThreadIdForTest(), WM_USER + 12, 3, 0);
  MSG m;
  // PM_NOREMOVE leaves the message where it is.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 10));
  std::vector<UINT> got;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) got.push_back(m.message);
  // GetMessageA returns 0 for WM_QUIT, which ends the loop but still fills m.
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 10, WM_USER + 11, WM_USER + 12}));
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(h);
}

TEST(Messages, FilterSelectsByRangeAndWindowButQuitAlwaysComes) {
  HWND a = MakeWindow("a"), b = MakeWindow("b");
  PostMessageA(a, WM_USER + 1 + 100, 0, 0);
  PostMessageA(b, WM_USER + 200, 0, 0);
  MSG m;
  // The message for a is older, but the window filter passes over it and leaves it queued.
  ASSERT_TRUE(PeekMessageA(&m, b, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, b);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_USER + 300, WM_USER + 400, PM_REMOVE));
  PostQuitMessage(0);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_USER + 300, WM_USER + 400, PM_REMOVE)) << "WM_QUIT ignores the filter";
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  // The message for a has outlived the filtered peeks and the quit.
  ASSERT_TRUE(PeekMessageA(&m, a, 0, 0, PM_REMOVE));
  // A bad window handle gives -1, not 0, which is why the loops here test for > 0.
  EXPECT_EQ(GetMessageA(&m, reinterpret_cast<HWND>(static_cast<uintptr_t>(0x123)), 0, 0), -1);
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST(Messages, SendOnOwnerThreadIsDirectAndReentrant) {
  HWND h = MakeWindow();
  // The procedure gets 4 and sends itself 5; the inner call returns 5, and times ten that is 50.
  EXPECT_EQ(SendMessageA(h, WM_USER + 1, 4, 0), 50);
  EXPECT_EQ(SendMessageA(h, WM_USER + 3, 0, 0), static_cast<LRESULT>(GetCurrentThreadIdForTest()));
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) << "sent messages are not queued";
  DestroyWindow(h);
}

TEST(Messages, SendFromAnotherThreadRunsOnTheOwner) {
  HWND h = MakeWindow();
  LRESULT result = 0;
  std::atomic<bool> done{false};
  std::thread t([&] {
    result = SendMessageA(h, WM_USER + 3, 0, 0);
    // Set before the post: if WM_NULL came first, the owner could find done still false and block
    // in GetMessageA with nothing left to wake it. GetMessageA runs the sent message inside itself
    // without returning.
    done = true;
    PostMessageA(h, WM_NULL, 0, 0);  // wake the owner's loop
  });
  MSG m;
  while (!done && GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  t.join();
  EXPECT_EQ(result, static_cast<LRESULT>(GetCurrentThreadIdForTest()));
  // A sender that gives up returns FALSE with a timeout.
  std::thread t2([&] {
    DWORD_PTR r = 0;
    EXPECT_FALSE(SendMessageTimeoutA(h, WM_USER + 3, 0, 0, SMTO_NORMAL, 50, &r));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  });
  // The owner waits here without pumping messages, so the send cannot be answered and its 50 ms
  // run out.
  t2.join();
  PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);  // serves the abandoned send harmlessly
  DestroyWindow(h);
}

TEST(Messages, PostFromAnotherThreadWakesGetMessage) {
  HWND h = MakeWindow();
  hmtest::Signal ready;
  std::thread t([&] { PostMessageA(h, WM_USER + 42, 9, 0); });
  MSG m;
  // Holds whether the post lands before this call or while it is waiting.
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 42));
  EXPECT_EQ(m.wParam, 9u);
  t.join();
  DestroyWindow(h);
}

TEST(Messages, PostThreadMessageNeedsAQueue) {
  DWORD tid = 0;
  std::atomic<bool> ok{false};
  // 0 means the thread is not ready yet; the main thread spins until it changes.
  std::atomic<DWORD> readyTid{0};
  std::thread t([&] {
    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);  // makes this thread's queue
    // Published after the peek, so whoever sees the id can rely on the queue being there.
    readyTid = GetCurrentThreadIdForTest();
    // A message posted to a thread has no window, hence the null hwnd.
    if (GetMessageA(&m, nullptr, 0, 0) > 0 && m.message == WM_APP && !m.hwnd) ok = true;
  });
  while (!(tid = readyTid.load())) std::this_thread::yield();
  EXPECT_TRUE(PostThreadMessageA(tid, WM_APP, 0, 0));
  t.join();
  EXPECT_TRUE(ok);
  EXPECT_FALSE(PostThreadMessageA(tid, WM_APP, 0, 0)) << "the thread and its queue are gone";
}

TEST(Messages, TranslateMakesCharactersFromKeys) {
  HWND h = MakeWindow();
  struct Case {
    WPARAM vk;
    bool shift;
    WPARAM ch;
  } cases[] = {{'A', false, 'a'}, {'A', true, 'A'}, {'1', true, '!'}, {VK_SPACE, false, ' '}, {VK_RETURN, false, '\r'}};
  for (const Case& c : cases) {
    // Shift goes down first, so it already counts as held when the key is translated.
    if (c.shift) PostMessageA(h, WM_KEYDOWN, VK_SHIFT, 0x002A0001);
    PostMessageA(h, WM_KEYDOWN, c.vk, 1);
    MSG m;
    std::vector<MSG> seen;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      seen.push_back(m);
      // Queues the WM_CHAR behind the key message, so this same loop picks it up and it ends as
      // seen.back().
      TranslateMessage(&m);
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().message, static_cast<UINT>(WM_CHAR)) << c.vk;
    EXPECT_EQ(seen.back().wParam, c.ch) << c.vk;
    // Key state lasts beyond one case; without the release, the later unshifted keys would be
    // translated with Shift held.
    if (c.shift) {
      PostMessageA(h, WM_KEYUP, VK_SHIFT, static_cast<LPARAM>(0xC02A0001u));
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      }
    }
  }
  DestroyWindow(h);
}

TEST(Messages, KeyStateFollowsRetrievedKeyMessages) {
  HWND h = MakeWindow();
  PostMessageA(h, WM_KEYDOWN, VK_CONTROL, 0x001D0001);
  EXPECT_EQ(GetKeyState(VK_LCONTROL) & 0x8000, 0) << "not yet retrieved";
  MSG m;
  // Removing the message is what updates the key state; no dispatch is needed.
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_NE(GetKeyState(VK_CONTROL) & 0xF000, 0);
  // The generic VK_CONTROL is resolved to a side through lParam: its extended-key bit is clear, so
  // the left key goes down and the right one stays up.
  EXPECT_NE(GetKeyState(VK_LCONTROL) & 0xF000, 0);
  EXPECT_EQ(GetKeyState(VK_RCONTROL) & 0xF000, 0);
  PostMessageA(h, WM_KEYUP, VK_CONTROL, static_cast<LPARAM>(0xC01D0001u));
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_EQ(GetKeyState(VK_LCONTROL) & 0xF000, 0);
  DestroyWindow(h);
}

TEST(DefWindowProc, CloseDestroysAndDestroyComesOnce) {
  std::vector<UINT> log;
  g_log = &log;
  HWND parent = MakeWindow("parent");
  HWND child = CreateWindowExA(0, RegisterTestClass(), "child", WS_CHILD, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  // Drops the creation messages, so the log starts at the close.
  log.clear();
  int before = g_destroyCount;
  PostMessageA(parent, WM_CLOSE, 0, 0);
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  g_log = nullptr;
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_EQ(g_destroyCount - before, 2);
  auto order = Only(log, {WM_CLOSE, WM_DESTROY, WM_NCDESTROY});
  // Both windows get WM_DESTROY before either gets WM_NCDESTROY. The log holds no handles, so it
  // does not show which window came first.
  EXPECT_EQ(order, (std::vector<UINT>{WM_CLOSE, WM_DESTROY, WM_DESTROY, WM_NCDESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(PostMessageA(parent, WM_USER, 0, 0));
}

TEST(DefWindowProc, DestroyDropsQueuedMessagesAndTimers) {
  HWND h = MakeWindow();
  PostMessageA(h, WM_USER, 0, 0);
  EXPECT_EQ(SetTimer(h, 5, 10, nullptr), 5u);
  DestroyWindow(h);
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST(Messages, TimerComesWhenDueAndStopsWhenKilled) {
  HWND h = MakeWindow();
  ASSERT_EQ(SetTimer(h, 3, 20, nullptr), 3u);
  MSG m;
  // The window is hidden and nothing is posted, so this blocks until the 20 ms timer is due.
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_TRUE(KillTimer(h, 3));
  EXPECT_FALSE(KillTimer(h, 3));
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  DestroyWindow(h);
}

TEST(Messages, PaintIsMadeWhileInvalidAndStopsAfterValidation) {
  HWND h = MakeWindow("p", WS_POPUP | WS_VISIBLE);
  MSG m;
  // Nothing is dispatched here, so the loop ends only if the new window is not already invalid; an
  // unanswered WM_PAINT would keep coming back.
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
  InvalidateRect(h, nullptr, FALSE);
  // Posted after the invalidation, yet retrieved first, because WM_PAINT is made when no posted
  // message is waiting.
  PostMessageA(h, WM_USER, 0, 0);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER)) << "posted messages come before WM_PAINT";
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_PAINT));
  DispatchMessageA(&m);  // DefWindowProc validates
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(h);
}

TEST(Activation, HidingTheActiveWindowDeactivatesTheApplication) {
  std::vector<UINT> log;
  HWND a = MakeWindow("a", WS_POPUP | WS_VISIBLE);
  HWND b = MakeWindow("b", WS_POPUP | WS_VISIBLE);
  EXPECT_EQ(GetForegroundWindow(), b);
  // Set after both windows are up, so the log holds only what hiding them causes.
  g_log = &log;
  ShowWindow(b, SW_HIDE);  // activation returns to a: no WM_ACTIVATEAPP
  EXPECT_EQ(GetForegroundWindow(), a);
  EXPECT_TRUE(Only(log, {WM_ACTIVATEAPP}).empty());
  ShowWindow(a, SW_HIDE);
  g_log = nullptr;
  // Needs every other window of the process to be hidden or gone; one left visible by another test
  // could take the activation.
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_FALSE(Only(log, {WM_ACTIVATEAPP}).empty());
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST(Messages, BroadcastReachesEveryTopLevelWindowOfTheProcess) {
  HWND a = MakeWindow("a"), b = MakeWindow("b");
  HWND child = CreateWindowExA(0, RegisterTestClass(), "c", WS_CHILD, 0, 0, 1, 1, a, nullptr, nullptr, nullptr);
  UINT msg = RegisterWindowMessageA("HmTestBroadcast");
  ASSERT_TRUE(PostMessageA(HWND_BROADCAST, msg, 1, 2));
  MSG m;
  std::vector<HWND> got;
  while (PeekMessageA(&m, nullptr, msg, msg, PM_REMOVE)) got.push_back(m.hwnd);
  // One copy for each top-level window, hidden ones included, and none for the child. A window
  // leaked by another test would raise the count.
  EXPECT_EQ(got.size(), 2u);
  EXPECT_NE(std::find(got.begin(), got.end(), a), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), b), got.end());
  EXPECT_EQ(std::find(got.begin(), got.end(), child), got.end());
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST(MessageBox, HeadlessLogsAndGivesTheDefaultAnswer) {
  struct Case {
    UINT type;
    int answer;
  } cases[] = {{MB_OK, IDOK},
               {MB_OKCANCEL, IDOK},
               {MB_YESNO | MB_ICONQUESTION, IDYES},
               {MB_YESNO | MB_DEFBUTTON2, IDNO},
               {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
               {MB_RETRYCANCEL | MB_DEFBUTTON4, IDRETRY},  // out of range: the first button
               {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY}};
  // The default button picks the answer by position: the second of Yes and No is IDNO, the second
  // of Abort, Retry and Ignore is IDRETRY.
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    int r = MessageBoxA(nullptr, "line one\nline two", "Caption", c.type);
    // Ends the capture; GoogleTest allows one stderr capture at a time, so this must happen before
    // the next case starts its own.
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, c.answer) << c.type;
    EXPECT_NE(err.find("Caption"), std::string::npos);
    EXPECT_NE(err.find("line one line two"), std::string::npos);
    // The line break inside the text became a space, so the one newline left is the end of the log
    // line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}
