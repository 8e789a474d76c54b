// Mutexes, events, handles and waits, within a process and across real child processes.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <unistd.h>

#include "Windows/HandleTable.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

namespace {

// A name no other test (nor an earlier run of this test) uses.
std::string UniqueName(const char* tag) {
  // The counter separates names within one process and the pid separates processes, so a first
  // call with "mutex" in process 4242 gives "hm test mutex 4242-1". A child that called this
  // itself would build a different name, so the parent makes the name and passes it on as an
  // argument.
  static int n = 0;
  return std::string("hm test ") + tag + " " + std::to_string(getpid()) + "-" + std::to_string(++n);
}

// The steady clock keeps a wall-clock change from disturbing the timing checks. The cast
// truncates, so 59.9 ms counts as 59.
long long MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

// ---- handles --------------------------------------------------------------------------------

TEST(Handles, InvalidHandlesFailWithErrorInvalidHandle) {
  HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7fff1230));
  // Null and a made-up non-null value must be refused in the same way by closing, waiting, setting
  // and releasing.
  for (HANDLE h : {static_cast<HANDLE>(nullptr), bogus}) {
    // Clearing the error first means the code read below was written by this call; otherwise the
    // value left by an earlier iteration would satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    // A bad handle must give WAIT_FAILED even with a zero timeout, so that a caller can tell it
    // from an object that is merely not signalled.
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetEvent(h));
    EXPECT_FALSE(ReleaseMutex(h));
  }
}

TEST(Handles, ClosedHandleIsDeadAndKindsAreNotInterchangeable) {
  HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE mu = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(ev, nullptr);
  ASSERT_NE(mu, nullptr);
  SetLastError(0);
  // Both handles are live here, so it is the kind of object that makes the call fail. The error is
  // the same one a dead handle gives.
  EXPECT_FALSE(SetEvent(mu));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(ReleaseMutex(ev));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(CloseHandle(ev));
  // Nothing is created between the two closes, so the value cannot have been handed out again and
  // the second close meets a dead handle.
  EXPECT_FALSE(CloseHandle(ev));
  EXPECT_FALSE(SetEvent(ev));
  EXPECT_TRUE(CloseHandle(mu));
}

TEST(Handles, AreValidInEveryThreadAndCloseDoesNotLeak) {
  // Taken before the first create, so the comparison at the end covers both handles: the event and
  // its duplicate add two, and the two closes must take both away.
  size_t before = Platform::HandleCount();
  HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  BOOL setOk = FALSE, closeOk = FALSE;
  std::thread([&] {
    setOk = SetEvent(ev);
  }).join();
  EXPECT_TRUE(setOk);
  // The event is manual-reset, so this wait leaves it set. The later wait through the duplicate
  // depends on that.
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  HANDLE dup = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), ev, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS));
  // The handle is closed by a thread that did not create it, which must work because handles
  // belong to the process and not to a thread.
  std::thread([&] { closeOk = CloseHandle(ev); }).join();
  EXPECT_TRUE(closeOk);
  EXPECT_EQ(WaitForSingleObject(dup, 0), WAIT_OBJECT_0) << "the duplicate keeps the object alive";
  EXPECT_TRUE(CloseHandle(dup));
  EXPECT_EQ(Platform::HandleCount(), before);
}

// ---- events ---------------------------------------------------------------------------------

struct EventCase {
  const char* what;
  // TRUE leaves the event set after a satisfied wait until ResetEvent; FALSE lets a satisfied wait
  // clear it.
  BOOL manual;
  BOOL initial;
  const char* ops;       // S = SetEvent, R = ResetEvent, W = wait 0 ms (result appended)
  const char* expected;  // per W: 'o' WAIT_OBJECT_0, 't' WAIT_TIMEOUT
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it the
// struct would be shown as raw bytes.
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.what; }

// The bool in the tuple selects an unnamed or a named event, so each script must give the same
// result for both sorts: 6 cases times 2 is 12 tests.
class EventTable : public testing::TestWithParam<std::tuple<EventCase, bool>> {};

TEST_P(EventTable, ResetModesBehaveAsDocumented) {
  const EventCase& c = std::get<0>(GetParam());
  bool named = std::get<1>(GetParam());
  std::string name = UniqueName("event table");
  HANDLE ev = CreateEventA(nullptr, c.manual, c.initial, named ? name.c_str() : nullptr);
  ASSERT_NE(ev, nullptr);
  std::string got;
  // Runs the script one letter at a time. For "WSWWRW" on a clear manual-reset event the waits
  // give t, then o and o after the set, then t after the reset, which makes "toot".
  for (const char* op = c.ops; *op; ++op) {
    if (*op == 'S') {
      ASSERT_TRUE(SetEvent(ev));
    }
    if (*op == 'R') {
      ASSERT_TRUE(ResetEvent(ev));
    }
    if (*op == 'W') {
      // With a zero timeout this is a poll, but a successful one still consumes an auto-reset
      // signal. That is why "SSWW" gives "ot": the second set finds the event already set and adds
      // nothing.
      DWORD r = WaitForSingleObject(ev, 0);
      // A '?' stands in no expected string, so a failed wait shows up as a mismatch instead of
      // passing for a timeout.
      got += r == WAIT_OBJECT_0 ? 'o' : r == WAIT_TIMEOUT ? 't' : '?';
    }
  }
  EXPECT_EQ(got, c.expected) << c.what << (named ? " (named)" : "");
  CloseHandle(ev);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, EventTable,
    testing::Combine(testing::Values(EventCase{"manual, initially set", TRUE, TRUE, "WWW", "ooo"},
                                     EventCase{"auto, initially set", FALSE, TRUE, "WW", "ot"},
                                     EventCase{"manual, initially clear", TRUE, FALSE, "WSWWRW", "toot"},
                                     EventCase{"auto, set twice is one signal", FALSE, FALSE, "SSWW", "ot"},
                                     EventCase{"auto, reset before wait", FALSE, FALSE, "SRW", "t"},
                                     EventCase{"manual, set after reset", TRUE, TRUE, "RWSW", "to"}),
                     testing::Bool()),
                         hmtest::CaseName());

TEST(Events, TimedWaitTimesOutAfterItsTime) {
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  // Nothing sets this event, so only the timeout can end the wait.
  EXPECT_EQ(WaitForSingleObject(ev, 60), WAIT_TIMEOUT);
  long long took = MsSince(t0);
  // The lower bound allows 5 ms for clock granularity and for the truncation in MsSince. The upper
  // bound is wide so that a loaded machine does not fail the test.
  EXPECT_GE(took, 55);
  EXPECT_LT(took, 2000);
  CloseHandle(ev);
}

TEST(Events, SetFromAnotherThreadWakesAnInfiniteWait) {
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread t([&] {
    WaitForSingleObject(started, INFINITE);
    SetEvent(ev);
  });
  // The set of the other event may come before or after the wait below begins. Both orders must
  // pass, because an auto-reset event stays set until a wait takes it.
  SetEvent(started);
  EXPECT_EQ(WaitForSingleObject(ev, INFINITE), WAIT_OBJECT_0);
  t.join();
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT) << "auto-reset: the wait consumed it";
  CloseHandle(ev);
  CloseHandle(started);
}

TEST(Events, AutoResetReleasesOneWaiterPerSet) {
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      // Only a satisfied wait is counted. The limit of ten seconds keeps a waiter that never gets
      // a signal from blocking forever.
      if (WaitForSingleObject(ev, 10000) == WAIT_OBJECT_0) ++woken;
    });
  }
  // The next set has to wait until the last one was consumed. Three sets in quick succession could
  // merge into one signal and leave waiters behind.
  for (int i = 0; i < 3; ++i) {
    SetEvent(ev);
    // Each set lets exactly one waiter through; wait until it has.
    while (woken.load() < i + 1) std::this_thread::yield();
    EXPECT_EQ(woken.load(), i + 1);
  }
  for (auto& t : waiters) t.join();
  CloseHandle(ev);
}

// ---- mutexes --------------------------------------------------------------------------------

TEST(Mutexes, OwnershipIsRecursivePerThread) {
  // Initial ownership counts as the first level, so together with the wait below this thread owes
  // two releases.
  HANDLE mu = CreateMutexA(nullptr, TRUE, nullptr);
  ASSERT_NE(mu, nullptr);
  EXPECT_EQ(WaitForSingleObject(mu, 0), WAIT_OBJECT_0);  // second level
  DWORD other = 0;
  BOOL otherRelease = TRUE;
  // A second thread is needed to see the exclusion, since a wait from the owner would just add
  // another level. Joining at once makes its results readable here.
  std::thread([&] {
    other = WaitForSingleObject(mu, 20);
    otherRelease = ReleaseMutex(mu);
  }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  EXPECT_FALSE(otherRelease) << "a thread that does not own it cannot release it";
  EXPECT_TRUE(ReleaseMutex(mu));
  // After one of two releases the count is still 1, so another thread must keep timing out.
  std::thread([&] { other = WaitForSingleObject(mu, 0); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT) << "still held once";
  EXPECT_TRUE(ReleaseMutex(mu));
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(mu));
  // The handle is valid and the mutex free, so the error is about ownership and not
  // ERROR_INVALID_HANDLE.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  CloseHandle(mu);
}

TEST(Mutexes, ThreadEndingWhileOwningAbandonsIt) {
  HANDLE mu = CreateMutexA(nullptr, FALSE, nullptr);
  // The thread ends without a release, and the join makes sure it has ended before this thread
  // waits.
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(mu, 0), WAIT_OBJECT_0); }).join();
  EXPECT_EQ(WaitForSingleObject(mu, 1000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mu)) << "an abandoned wait still gives ownership";
  // Abandonment belongs to one wait only: once the new owner has released the mutex, the next wait
  // is an ordinary success.
  EXPECT_EQ(WaitForSingleObject(mu, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mu));
  CloseHandle(mu);
}

TEST(Mutexes, BlockedWaiterGetsItWhenReleased) {
  HANDLE mu = CreateMutexA(nullptr, TRUE, nullptr);
  HANDLE waiting = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD got = 0;
  std::thread t([&] {
    // This only says that the thread is about to wait. The release may still come before the wait
    // starts, and the result must be WAIT_OBJECT_0 either way.
    SetEvent(waiting);
    got = WaitForSingleObject(mu, INFINITE);
    // Released inside the thread, because ending while still owning would abandon the mutex.
    ReleaseMutex(mu);
  });
  WaitForSingleObject(waiting, INFINITE);
  ReleaseMutex(mu);
  t.join();
  EXPECT_EQ(got, WAIT_OBJECT_0);
  CloseHandle(mu);
  CloseHandle(waiting);
}

// ---- names in one process -------------------------------------------------------------------

TEST(NamedObjects, CreateReportsExistenceAndOpenFindsOnlyLiveNames) {
  std::string name = UniqueName("mutex");
  // A stale error is planted so that ERROR_SUCCESS below can only have been written by the create
  // call itself.
  SetLastError(ERROR_ACCESS_DENIED);
  HANDLE a = CreateMutexA(nullptr, TRUE, name.c_str());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "a new object clears the last error";
  HANDLE b = CreateMutexA(nullptr, TRUE, name.c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // The owner count goes from 1, given by the first create, to 2. The two releases that follow
  // bring it to 0, and the third must fail; had the second create taken ownership too, the third
  // would succeed.
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0) << "same thread: recursive through either handle";
  EXPECT_TRUE(ReleaseMutex(b));
  EXPECT_TRUE(ReleaseMutex(a));
  EXPECT_FALSE(ReleaseMutex(a)) << "the second create did not take ownership";
  HANDLE c = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
  EXPECT_NE(c, nullptr);
  // Three handles keep the object alive, so all of them must be closed before the name can be
  // expected to be gone.
  CloseHandle(a);
  CloseHandle(b);
  CloseHandle(c);
  SetLastError(0);
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()), nullptr) << "gone with its last handle";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  SetLastError(0);
  EXPECT_EQ(OpenEventA(EVENT_MODIFY_STATE, FALSE, UniqueName("never").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(NamedObjects, NameOfAnotherKindIsRefused) {
  std::string name = UniqueName("clash");
  HANDLE mu = CreateMutexA(nullptr, FALSE, name.c_str());
  ASSERT_NE(mu, nullptr);
  SetLastError(0);
  // Mutexes and events share one set of names. A clash of kinds is reported as
  // ERROR_INVALID_HANDLE by create and open alike, neither as an existing object nor as a missing
  // one.
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(mu);
}

TEST(NamedObjects, ExistingEventKeepsItsModeAndState) {
  std::string name = UniqueName("event");
  HANDLE a = CreateEventA(nullptr, TRUE, TRUE, name.c_str());
  // Asks for auto-reset and clear while the object is manual-reset and set. Both arguments must be
  // ignored for an existing name.
  HANDLE b = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  // An auto-reset event would have been cleared by the wait before, so a second success proves the
  // mode as well as the state.
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0) << "still manual-reset and set";
  // Reset through one handle and observed through the other, which shows that both refer to the
  // same object.
  ResetEvent(b);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(NamedObjects, NamesWithAnyCharactersAndNamespacePrefixes) {
  // These characters are separators or wildcards in file names, yet an object name containing them
  // must still be created and found again.
  std::string base = UniqueName("odd/..\\*?:");
  HANDLE a = CreateEventA(nullptr, TRUE, FALSE, ("Global\\" + base).c_str());
  ASSERT_NE(a, nullptr);
  // Opening under "Local\" finds what was created under "Global\", so the two prefixes lead to the
  // same object. The set below, seen through the first handle, confirms it.
  HANDLE b = OpenEventA(EVENT_ALL_ACCESS, FALSE, ("Local\\" + base).c_str());
  ASSERT_NE(b, nullptr);
  SetEvent(b);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  // 300 characters must be refused and 250 accepted; the exact limit between them is left open.
  std::string longName(300, 'x');
  SetLastError(0);
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, longName.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  HANDLE c = CreateEventA(nullptr, TRUE, FALSE, std::string(250, 'y').c_str());
  EXPECT_NE(c, nullptr);
  CloseHandle(a);
  CloseHandle(b);
  CloseHandle(c);
}

// ---- across processes -----------------------------------------------------------------------

// args: mutex name, ready signal, release event name
HM_CHILD(hold_mutex_until_event) {
  HANDLE mu = CreateMutexA(nullptr, TRUE, args[0].c_str());
  // If the name already existed, the child would not own the mutex and the parent's checks would
  // mean nothing. Exit codes 3, 4 and 5 tell which step failed.
  if (!mu || GetLastError() == ERROR_ALREADY_EXISTS) return 3;
  // The event has to exist before "ready" is sent, because the parent opens it by name as soon as
  // it has read that line.
  HANDLE go = CreateEventA(nullptr, FALSE, FALSE, args[2].c_str());
  hmtest::Signal::Notify(args[1], "ready");
  // The limit lets the child end by itself if the parent never sets the event.
  if (WaitForSingleObject(go, 30000) != WAIT_OBJECT_0) return 4;
  if (!ReleaseMutex(mu)) return 5;
  hmtest::Signal::Notify(args[1], "released");
  CloseHandle(go);
  CloseHandle(mu);
  return 0;
}

TEST(CrossProcess, MutexHeldByChildBlocksUntilReleased) {
  std::string mname = UniqueName("held"), ename = UniqueName("go");
  hmtest::Signal sig;
  hmtest::Child child = hmtest::SpawnChild("hold_mutex_until_event", {mname, sig.Name(), ename});
  ASSERT_EQ(sig.WaitLine(), "ready");
  // Asking for initial ownership gives none when the mutex exists, so the two waits below, a poll
  // and a short block, must time out against the child's ownership.
  HANDLE mu = CreateMutexA(nullptr, TRUE, mname.c_str());
  ASSERT_NE(mu, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(mu, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(mu, 30), WAIT_TIMEOUT);
  HANDLE go = OpenEventA(EVENT_MODIFY_STATE, FALSE, ename.c_str());
  ASSERT_NE(go, nullptr);
  ASSERT_TRUE(SetEvent(go));
  // The child must wake, release and so hand the mutex over to this process, all within the time
  // limit.
  EXPECT_EQ(WaitForSingleObject(mu, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(ReleaseMutex(mu));
  CloseHandle(go);
  CloseHandle(mu);
}

// args: mutex name, ready signal
HM_CHILD(hold_mutex_forever) {
  HANDLE mu = CreateMutexA(nullptr, TRUE, args[0].c_str());
  if (!mu) return 3;
  hmtest::Signal::Notify(args[1], "ready");
  // A handled signal makes pause return, hence the loop. The child keeps the mutex until it is
  // killed.
  for (;;) pause();
}

TEST(CrossProcess, KilledOwnerAbandonsTheMutex) {
  std::string mname = UniqueName("abandoned");
  hmtest::Signal sig;
  hmtest::Child child = hmtest::SpawnChild("hold_mutex_forever", {mname, sig.Name()});
  ASSERT_EQ(sig.WaitLine(), "ready");
  // This handle is opened before the kill so that the object outlives its owner. Without it the
  // mutex would vanish with the child's last handle and there would be no abandonment to report.
  HANDLE mu = OpenMutexA(SYNCHRONIZE, FALSE, mname.c_str());
  ASSERT_NE(mu, nullptr);
  EXPECT_EQ(WaitForSingleObject(mu, 0), WAIT_TIMEOUT);
  DWORD got = 0;
  // The waiter releases before it ends. Otherwise its own exit would abandon the mutex again and
  // the wait further down would not return WAIT_OBJECT_0.
  std::thread waiter([&] { got = WaitForSingleObject(mu, 20000); ReleaseMutex(mu); });
  // SIGKILL cannot be caught, so no code in the child gets to release the mutex or close its
  // handle.
  child.Kill(SIGKILL);
  child.Wait();
  waiter.join();
  EXPECT_EQ(got, WAIT_ABANDONED) << "a blocked waiter learns of the owner's death";
  EXPECT_EQ(WaitForSingleObject(mu, 0), WAIT_OBJECT_0) << "abandonment is reported once";
  EXPECT_TRUE(ReleaseMutex(mu));
  CloseHandle(mu);
}

// args: event name, ready signal
HM_CHILD(set_event) {
  HANDLE ev = OpenEventA(EVENT_MODIFY_STATE, FALSE, args[0].c_str());
  if (!ev) return 3;
  hmtest::Signal::Notify(args[1], "opened");
  return SetEvent(ev) ? 0 : 4;
}

TEST(CrossProcess, EventSetByChildWakesParent) {
  std::string ename = UniqueName("wake");
  // Created before the child starts, because the child only opens the event and exits with 3 if
  // the name is unknown.
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, ename.c_str());
  ASSERT_NE(ev, nullptr);
  hmtest::Signal sig;
  hmtest::Child child = hmtest::SpawnChild("set_event", {ename, sig.Name()});
  auto t0 = std::chrono::steady_clock::now();
  // The child may set the event before this wait begins; the signal is kept until the wait takes
  // it, and the later poll shows that it was taken.
  EXPECT_EQ(WaitForSingleObject(ev, 20000), WAIT_OBJECT_0);
  EXPECT_LT(MsSince(t0), 20000);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  CloseHandle(ev);
}

// args: mutex name. Exit code: 0 name exists, 1 it was new, 2 failed.
HM_CHILD(probe_mutex) {
  HANDLE mu = CreateMutexA(nullptr, FALSE, args[0].c_str());
  if (!mu) return 2;
  // The error is read straight after the create, before CloseHandle has a chance to change it.
  int rc = GetLastError() == ERROR_ALREADY_EXISTS ? 0 : 1;
  CloseHandle(mu);
  return rc;
}

TEST(CrossProcess, AlreadyExistsIsSeenByOtherProcessesUntilTheLastClose) {
  std::string mname = UniqueName("single instance");
  EXPECT_EQ(hmtest::RunChild("probe_mutex", {mname}), 1) << "nobody holds it yet";
  HANDLE mu = CreateMutexA(nullptr, TRUE, mname.c_str());
  ASSERT_NE(mu, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "the child's object died with its handle";
  EXPECT_EQ(hmtest::RunChild("probe_mutex", {mname}), 0);
  // The mutex is closed while still owned. Closing the last handle must remove the name all the
  // same, so the next probe finds it new.
  CloseHandle(mu);
  EXPECT_EQ(hmtest::RunChild("probe_mutex", {mname}), 1);
}

// args: event name, ready signal. Ends without closing anything.
HM_CHILD(create_event_and_die) {
  // Created set, so that a state surviving the process would show up when the parent creates the
  // name again as a clear event.
  HANDLE ev = CreateEventA(nullptr, TRUE, TRUE, args[0].c_str());
  if (!ev) return 3;
  hmtest::Signal::Notify(args[1], "ready");
  for (;;) pause();
}

TEST(CrossProcess, NameOfAKilledProcessDisappears) {
  std::string ename = UniqueName("stale");
  hmtest::Signal sig;
  hmtest::Child child = hmtest::SpawnChild("create_event_and_die", {ename, sig.Name()});
  ASSERT_EQ(sig.WaitLine(), "ready");
  HANDLE ev = OpenEventA(SYNCHRONIZE, FALSE, ename.c_str());
  ASSERT_NE(ev, nullptr) << "alive while the child holds it";
  // Closed before the kill; an open handle here would keep the object and its name alive after the
  // child's death.
  CloseHandle(ev);
  child.Kill(SIGKILL);
  child.Wait();
  SetLastError(0);
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, ename.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  HANDLE fresh = CreateEventA(nullptr, TRUE, FALSE, ename.c_str());
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT) << "a new object, not the dead one's state";
  CloseHandle(fresh);
}

// ---- several objects ------------------------------------------------------------------------

TEST(WaitMultiple, AnyReturnsTheFirstSignalledIndex) {
  HANDLE h[3] = {CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr),
                 CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_TIMEOUT);
  // Set in the order 2, 1 to show that the lowest index wins and not the earliest signal. The
  // first wait returns 1 and consumes that auto-reset event, which leaves index 2 for the next.
  SetEvent(h[2]);
  SetEvent(h[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 2) << "manual reset stays set";
  std::thread t([&] { SetEvent(h[0]); });
  // With the manual-reset event cleared, only index 0 can end the wait, whether the thread sets it
  // before or during the wait.
  ResetEvent(h[2]);
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 10000), WAIT_OBJECT_0);
  t.join();
  for (HANDLE x : h) CloseHandle(x);
}

TEST(WaitMultiple, AllTakesNothingUntilEverythingIsSignalled) {
  HANDLE ev = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  HANDLE mu = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE off = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE h[3] = {ev, mu, off};
  // Two of the three objects are ready. The wait must time out without keeping either, which the
  // next checks test one by one.
  EXPECT_EQ(WaitForMultipleObjects(3, h, TRUE, 20), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0) << "the auto-reset event was given back";
  DWORD other = 0;
  // Tested from another thread, because a wait from this one would succeed recursively even if it
  // still owned the mutex.
  std::thread([&] { other = WaitForSingleObject(mu, 0); if (other == WAIT_OBJECT_0) ReleaseMutex(mu); }).join();
  EXPECT_EQ(other, WAIT_OBJECT_0) << "the mutex was given back";
  // The check above consumed the event, so it has to be set again before all three can be ready.
  // The wait then clears it and takes the mutex in one go.
  SetEvent(ev);
  SetEvent(off);
  EXPECT_EQ(WaitForMultipleObjects(3, h, TRUE, 1000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mu));
  for (HANDLE x : h) CloseHandle(x);
}

TEST(WaitMultiple, BadArgumentsFail) {
  HANDLE ev = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  HANDLE twice[2] = {ev, ev};
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0) << "any: duplicates are fine";
  EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);
  // The first handle is signalled, yet the null one beside it must make the whole call fail
  // instead of returning index 0.
  HANDLE withBad[2] = {ev, nullptr};
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(2, withBad, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(ev);
}

TEST(WaitMultiple, AbandonedMutexIsReportedWithItsIndex) {
  HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE mu = CreateMutexA(nullptr, FALSE, nullptr);
  std::thread([&] { WaitForSingleObject(mu, 0); }).join();
  HANDLE h[2] = {ev, mu};
  // The mutex sits at index 1, so the result is the abandoned base plus 1. The wait also gives
  // ownership, hence the release.
  EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, 1000), WAIT_ABANDONED_0 + 1);
  ReleaseMutex(mu);
  CloseHandle(ev);
  CloseHandle(mu);
}

// ---- critical sections and interlocked ------------------------------------------------------

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  BOOL other = TRUE;
  // Another thread has to try, since this one would be let in again.
  std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(other);
  LeaveCriticalSection(&cs);
  std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(other) << "entered twice, left once";
  LeaveCriticalSection(&cs);
  std::thread([&] {
    other = TryEnterCriticalSection(&cs);
    // Left by the thread that entered, so the section is free when it is deleted.
    if (other) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(other);
  DeleteCriticalSection(&cs);
}

TEST(CriticalSection, CountsStayExactUnderContention) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  // Guarded by the critical section alone: one lost update would leave it below 4 times 20000,
  // which is 80000.
  long plain = 0;
  LONG volatile atomic = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] {
      for (int k = 0; k < 20000; ++k) {
        EnterCriticalSection(&cs);
        ++plain;
        LeaveCriticalSection(&cs);
        // Done outside the section, so the exact total depends on the interlocked operation
        // itself.
        InterlockedIncrement(&atomic);
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(plain, 80000);
  EXPECT_EQ(atomic, 80000);
  DeleteCriticalSection(&cs);
}

TEST(Interlocked, ReturnValuesAreAsDocumented) {
  LONG volatile v = 5;
  // Increment and decrement return the new value; the exchange calls return the old one. Thus 5
  // goes to 6 and back to 5, is replaced by 9 (returning 5), and becomes 12 (returning 9).
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(v, 12);
  // The new value comes before the comparand. Since 12 is not 7, nothing is stored and 12 is
  // returned; a caller detects success by comparing the result with the comparand.
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 7), 12) << "no exchange when the comparand differs";
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);
}
