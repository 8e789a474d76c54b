// Threads: start, exit codes, waits on thread handles, suspend counts, priorities.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "Windows/Windows.h"

namespace {

// What a test and its thread share, passed as the thread's LPVOID argument. It lives on the test's
// stack, so a test must wait for the thread to end before it returns. The plain handles are set
// before the thread is created; the fields changed while it runs are atomic.
struct Shared {
  HANDLE go = nullptr;
  HANDLE ran = nullptr;
  std::atomic<long> counter{0};
  std::atomic<DWORD> seenId{0};
  std::atomic<bool> stop{false};
};

// Stores its id before blocking on go, so the id is there by the time the thread ends. The test
// keeps it alive until it sets the event.
DWORD WINAPI WaitThenReturn(LPVOID p) {
  auto* s = static_cast<Shared*>(p);
  s->seenId = GetCurrentThreadId();
  WaitForSingleObject(s->go, INFINITE);
  return 77;
}

DWORD WINAPI MarkRan(LPVOID p) {
  auto* s = static_cast<Shared*>(p);
  SetEvent(s->ran);
  return 5;
}

// The growing counter shows from outside whether the thread is making progress; setting stop is
// what lets it return.
DWORD WINAPI Spin(LPVOID p) {
  auto* s = static_cast<Shared*>(p);
  while (!s->stop.load()) s->counter.fetch_add(1);
  return 0;
}

// SuspendThread returns the previous count, which must be 0 for a running thread; anything else
// ends it with exit code 1. The event is set only after somebody has resumed it.
DWORD WINAPI SuspendSelfThenMark(LPVOID p) {
  auto* s = static_cast<Shared*>(p);
  if (SuspendThread(GetCurrentThread()) != 0) return 1;
  SetEvent(s->ran);
  return 0;
}

// Has no way out of its own, so only TerminateThread can end it.
DWORD WINAPI SleepForever(LPVOID) {
  for (;;) usleep(1000);
}

// Scheduler state of one of our threads ('R' running, 'S' sleeping, ...).
char TaskState(DWORD tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The stat line reads like "12 (name) S 1", and the name may itself contain parentheses.
  // Searching for the last one finds the end of the name, and the state letter stands two
  // characters further on. An unreadable or cut-off line gives '?'.
  size_t close = all.rfind(')');
  return close == std::string::npos || close + 2 >= all.size() ? '?' : all[close + 2];
}

}  // namespace

TEST(Threads, RunReportStillActiveAndEndWithTheirReturnValue) {
  Shared s;
  // A manual-reset event, created unsignalled: the thread stays blocked until SetEvent, so
  // STILL_ACTIVE and the timeout below don't depend on timing.
  s.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, WaitThenReturn, &s, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
  SetEvent(s.go);
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(s.seenId.load(), id) << "the id given to the creator is the thread's own";
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 77u);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";
  CloseHandle(t);
  CloseHandle(s.go);
}

TEST(Threads, ClosingTheHandleDoesNotStopTheThread) {
  Shared s;
  s.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  s.ran = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Created suspended so that the thread can't have finished before its first handle is closed.
  HANDLE t = CreateThread(nullptr, 64 * 1024, MarkRan, &s, CREATE_SUSPENDED, nullptr);
  HANDLE keep = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), t, GetCurrentProcess(), &keep, 0, FALSE, DUPLICATE_SAME_ACCESS));
  CloseHandle(t);
  // A previous count of 1 shows that closing t left the thread in place and still suspended; keep
  // refers to the same thread.
  EXPECT_EQ(ResumeThread(keep), 1u);
  EXPECT_EQ(WaitForSingleObject(s.ran, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(keep, 10000), WAIT_OBJECT_0);
  CloseHandle(keep);
  CloseHandle(s.ran);
  CloseHandle(s.go);
}

TEST(Threads, CreatedSuspendedRunsOnlyWhenTheCountReachesZero) {
  Shared s;
  s.ran = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, MarkRan, &s, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WaitForSingleObject(s.ran, 30), WAIT_TIMEOUT);
  // The count starts at 1 from CREATE_SUSPENDED. This call returns 1 and makes it 2, the next
  // returns 2 and makes it 1, and the last resume returns 1 and makes it 0, which lets the thread
  // run.
  EXPECT_EQ(SuspendThread(t), 1u);  // previous counts
  EXPECT_EQ(ResumeThread(t), 2u);
  EXPECT_EQ(WaitForSingleObject(s.ran, 30), WAIT_TIMEOUT) << "count 1: still suspended";
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(s.ran, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 5u);
  EXPECT_EQ(ResumeThread(t), 0u) << "resuming a thread that is not suspended";
  SetLastError(0);
  // The all-ones DWORD is the failure value, since a suspend count has no other way to report an
  // error.
  EXPECT_EQ(SuspendThread(t), static_cast<DWORD>(-1)) << "it has ended";
  CloseHandle(t);
  CloseHandle(s.ran);
}

TEST(Threads, SuspendStopsARunningThreadUntilResumed) {
  Shared s;
  DWORD tid = 0;
  HANDLE t = CreateThread(nullptr, 0, Spin, &s, 0, &tid);
  ASSERT_NE(t, nullptr);
  while (s.counter.load() == 0) std::this_thread::yield();
  EXPECT_EQ(SuspendThread(t), 0u);
  // Wait until the thread has parked (asleep in the kernel) rather than guessing a delay.
  auto t0 = std::chrono::steady_clock::now();
  // SuspendThread may return before the thread has stopped. The ten-second limit turns a thread
  // that never parks into a failed assertion instead of a hang.
  while (TaskState(tid) != 'S' && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) {
    std::this_thread::yield();
  }
  ASSERT_EQ(TaskState(tid), 'S');
  // Read only after the thread is asleep; an earlier sample could still be overtaken by a last
  // increment.
  long parked = s.counter.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a window in which nothing may happen
  EXPECT_EQ(s.counter.load(), parked);
  EXPECT_EQ(ResumeThread(t), 1u);
  while (s.counter.load() == parked) std::this_thread::yield();
  // The loop in Spin ends only through this flag, so it has to be set before the wait.
  s.stop = true;
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  CloseHandle(t);
}

TEST(Threads, ThreadCanSuspendItself) {
  Shared s;
  s.ran = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, SuspendSelfThenMark, &s, 0, nullptr);
  // ResumeThread reports 0 until the thread has suspended itself; then it wakes it.
  DWORD prev;
  while ((prev = ResumeThread(t)) == 0) std::this_thread::yield();
  EXPECT_EQ(prev, 1u);
  EXPECT_EQ(WaitForSingleObject(s.ran, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  // Starts at 9 so that the expected 0 must come from the thread, and not from an untouched
  // variable.
  DWORD code = 9;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(t);
  CloseHandle(s.ran);
}

TEST(Threads, TerminateEndsWithTheGivenCode) {
  HANDLE t = CreateThread(nullptr, 0, SleepForever, nullptr, 0, nullptr);
  // The call may arrive before the thread enters its loop or during it; the exit code must be 42
  // in both cases.
  ASSERT_TRUE(TerminateThread(t, 42));
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 42u);
  CloseHandle(t);

  Shared s;
  s.ran = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE never = CreateThread(nullptr, 0, MarkRan, &s, CREATE_SUSPENDED, nullptr);
  // The thread is still suspended, so MarkRan has not begun. It must end with code 3 and not the 5
  // that MarkRan returns, and ran must stay unset.
  ASSERT_TRUE(TerminateThread(never, 3));
  EXPECT_EQ(WaitForSingleObject(never, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s.ran, 0), WAIT_TIMEOUT) << "a thread ended before it started never runs";
  GetExitCodeThread(never, &code);
  EXPECT_EQ(code, 3u);
  CloseHandle(never);
  CloseHandle(s.ran);
}

TEST(Threads, PriorityIsAcceptedAndBadArgumentsFail) {
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_ABOVE_NORMAL);
  // Puts the test thread back to normal priority for the tests that follow.
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
  SetLastError(0);
  // A refused priority level must also leave an error code, hence the reset just before.
  EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 7));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  DWORD code;
  EXPECT_FALSE(GetExitCodeThread(nullptr, &code));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(ResumeThread(nullptr), static_cast<DWORD>(-1));
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetExitCodeThread(GetCurrentThread(), &code), TRUE);
  EXPECT_EQ(code, STILL_ACTIVE);
  // A thread waiting on itself can't be signalled while it runs. The zero timeout is needed,
  // because a longer one would simply stall.
  EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), WAIT_TIMEOUT);
}
