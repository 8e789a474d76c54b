// Clocks: the global real clock (driven through the debug clock's millisecond source), the
// debug clock, local timers, the multimedia timer's long-run count and the clock's lifetime.
#include <gtest/gtest.h>

#include <cmath>

#include "Utils/CAdjustableLocalTimer.h"
#include "Utils/CGlobalDebugTimer.h"
#include "Utils/CGlobalRealTimer.h"
#include "Utils/CLocalTimer.h"
#include "Utils/CMultimediaTimer.h"
#include "Utils/CQueryPerformanceTimer.h"
#include "Windows/Windows.h"

namespace {

// Debug-clock mode: every hardware read follows the global debug clock, so setting its time
// is how these tests move "real" time.
class DebugClock : public testing::Test {
 protected:
  // The old clock has to go before the flag is set: GetGlobalTimer returns an existing clock as it
  // is and picks the kind only when it builds a new one. The cast confirms that the debug clock
  // was built.
  void SetUp() override {
    DestroyGlobalTimer();
    g_nUseDebugTimer = 1;
    m_pClock = GetGlobalTimer();
    ASSERT_NE(dynamic_cast<CGlobalDebugTimer*>(m_pClock), nullptr);
  }
  // Destroying the debug clock here keeps it from being handed to later tests, which expect a real
  // one.
  void TearDown() override {
    DestroyGlobalTimer();
    g_nUseDebugTimer = 0;
  }
  void SetRealTime(float seconds) { m_pClock->SetTime(seconds); }
  CTimer* m_pClock = nullptr;
};

TEST_F(DebugClock, ThreeTicksOfFortyMillisecondsAreOneHundredTwenty) {
  // For the debug clock, the speed is the step that each Update adds, here 40 ms, and not a
  // factor. GetSpeed reports 0 all the same.
  m_pClock->SetSpeed(0.04f);
  EXPECT_EQ(m_pClock->GetSpeed(), 0.0);
  m_pClock->Update();
  m_pClock->Update();
  m_pClock->Update();
  EXPECT_NEAR(m_pClock->GetTime(), 0.12, 1e-6);
  EXPECT_NEAR(m_pClock->GetElapsedTime(), 0.04, 1e-6);
  SYSTEMTIME st;
  // In this mode the calendar time follows the debug clock as well, so the three steps appear as
  // 120 ms past a fixed date and second.
  GetCurrentLocalTime(&st);
  EXPECT_EQ(st.wYear, 2022);
  EXPECT_EQ(st.wMonth, 8);
  EXPECT_EQ(st.wDay, 1);
  EXPECT_EQ(st.wHour, 1);
  EXPECT_EQ(st.wMinute, 35);
  EXPECT_EQ(st.wSecond, 25);
  EXPECT_EQ(st.wMilliseconds, 120);
  EXPECT_EQ(TimerSource::ReadMultimedia(), 120u);
}

TEST_F(DebugClock, SourcesCountDebugMilliseconds) {
  CMultimediaTimer mm;
  CQueryPerformanceTimer qpc;
  m_pClock->SetSpeed(0.04f);
  for (int i = 0; i < 3; ++i) m_pClock->Update();
  EXPECT_NEAR(mm.GetTime(), 0.12, 1e-12);
  EXPECT_NEAR(qpc.GetTime(), 0.12, 1e-12);
  // A new speed counts only from here on: the 0.12 s already passed stay, and the next second
  // counts double, giving 2.12.
  mm.SetSpeed(2.0f);
  SetRealTime(1.12f);
  EXPECT_NEAR(mm.GetTime(), 0.12 + 2.0, 1e-6);
}

// Pause has no effect, so one Update still moves the clock by its default step of 0.01 s.
TEST_F(DebugClock, DebugClockCannotBePaused) {
  m_pClock->Pause();
  m_pClock->Update();
  EXPECT_NEAR(m_pClock->GetTime(), 0.01, 1e-9);
  EXPECT_EQ(m_pClock->GetAverageElapsedTime(), 0.0);
}

TEST_F(DebugClock, MultimediaTimerKeepsCountingPastTwoToTheThirtyOneMilliseconds) {
  CMultimediaTimer mm;
  // 2,160,000,000 ms is more than 2,147,483,647, the largest signed 32-bit value, so a signed
  // count would turn negative. Both times are whole seconds that a float holds exactly, which
  // allows the exact comparisons.
  const float kDays25 = 25.0f * 86400.0f;  // 2,160,000,000 ms
  SetRealTime(kDays25);
  EXPECT_DOUBLE_EQ(mm.GetTime(), 2160000.0);
  SetRealTime(kDays25 + 10.0f);
  EXPECT_DOUBLE_EQ(mm.GetTime(), 2160010.0);
}

TEST(MultimediaTimer, CountsAcrossTheWrapOfTheMillisecondCounter) {
  CMultimediaTimer mm;
  double start = mm.GetTime();
  // 30 days on: past the signed limit; then 20 more: past the 32-bit wrap (49.7 days).
  Platform::SetTimeOffsetForTests(30LL * 86400 * 1000);
  double t30 = mm.GetTime();
  Platform::SetTimeOffsetForTests(50LL * 86400 * 1000);
  double t50 = mm.GetTime();
  // The offset is global, so it is taken back before the checks, and later tests see normal time.
  // The tolerance of 5 s covers the real time spent between the readings.
  Platform::SetTimeOffsetForTests(0);
  EXPECT_NEAR(t30 - start, 30.0 * 86400, 5.0);
  EXPECT_NEAR(t50 - start, 50.0 * 86400, 5.0);
}

// The real clock moves from 1 to 5 s while paused, and both updates in that span leave the time at
// 1.0. After the resume only the step from 5.0 to 5.5 counts, giving 1.5. The average is 1.5 / 2 =
// 0.75, since the paused updates are not counted as ticks.
TEST_F(DebugClock, RealClockPausesAndResumesWithoutCountingThePause) {
  CGlobalRealTimer<CQueryPerformanceTimer> clock;
  clock.SetTime(0.0f);
  SetRealTime(1.0f);
  clock.Update();
  EXPECT_DOUBLE_EQ(clock.GetElapsedTime(), 1.0);
  clock.Pause();
  EXPECT_EQ(clock.GetElapsedTime(), 0.0);
  SetRealTime(5.0f);
  clock.Update();
  clock.Update();
  EXPECT_DOUBLE_EQ(clock.GetTime(), 1.0);
  EXPECT_EQ(clock.GetElapsedTime(), 0.0);
  clock.Resume();
  SetRealTime(5.5f);
  clock.Update();
  EXPECT_DOUBLE_EQ(clock.GetElapsedTime(), 0.5);
  EXPECT_DOUBLE_EQ(clock.GetTime(), 1.5);
  // Two ticks of 1.5 s scene time: the pause does not pull the average down.
  EXPECT_DOUBLE_EQ(clock.GetAverageElapsedTime(), 0.75);
  EXPECT_GT(clock.GetAverageElapsedTime(), 0.0);
}

TEST_F(DebugClock, RealClockSpeedAppliesFromTheNextTick) {
  CGlobalRealTimer<CMultimediaTimer> clock;
  clock.SetTime(10.0f);
  EXPECT_EQ(clock.GetAverageElapsedTime(), 0.0);
  SetRealTime(1.0f);
  clock.Update();
  // Changing the speed does not touch the time already reached, which stays at 11. The next real
  // second then counts as two, giving 13.
  clock.SetSpeed(2.0f);
  EXPECT_DOUBLE_EQ(clock.GetSpeed(), 2.0);
  EXPECT_DOUBLE_EQ(clock.GetTime(), 11.0);
  SetRealTime(2.0f);
  clock.Update();
  EXPECT_DOUBLE_EQ(clock.GetElapsedTime(), 2.0);
  EXPECT_DOUBLE_EQ(clock.GetTime(), 13.0);
  clock.SetElapsedTime(0.25f);
  EXPECT_DOUBLE_EQ(clock.GetElapsedTime(), 0.25);
  // Setting the time starts the statistics afresh: both the average and the last tick's length
  // return to 0.
  clock.SetTime(0.0f);
  EXPECT_EQ(clock.GetAverageElapsedTime(), 0.0);
  EXPECT_EQ(clock.GetElapsedTime(), 0.0);
}

// Four seconds at half speed give 2. At double speed the next second adds 2 more, for 4 in all, so
// SetSpeed must keep what the old speed had earned.
TEST_F(DebugClock, LocalTimerRunsAtItsOwnSpeed) {
  CLocalTimer local(m_pClock);
  local.SetSpeed(0.5f);
  double before = local.GetTime();
  SetRealTime(4.0f);
  EXPECT_DOUBLE_EQ(local.GetTime() - before, 2.0);
  local.SetSpeed(2.0f);
  SetRealTime(5.0f);
  EXPECT_DOUBLE_EQ(local.GetTime(), 4.0);
  // The debug clock reports its new step as the elapsed time even before an Update, and the local
  // timer scales it by its own speed: 0.04 * 2 = 0.08.
  m_pClock->SetSpeed(0.04f);
  EXPECT_NEAR(local.GetElapsedTime(), 0.08, 1e-6);
  local.SetTime(1.0f);
  EXPECT_DOUBLE_EQ(local.GetTime(), 1.0);
}

TEST_F(DebugClock, AdjustableTimerAppliesANewSpeedSinceTheLastRead) {
  CAdjustableLocalTimer t(m_pClock);
  double before = t.GetTime();
  // The new speed covers the whole span since the last GetTime, so one second of global time is
  // read as three.
  t.SetSpeed(3.0f);
  SetRealTime(1.0f);
  EXPECT_DOUBLE_EQ(t.GetTime() - before, 3.0);
  EXPECT_EQ(t.GetAverageElapsedTime(), 0.0);
}

TEST(GlobalTimer, IsARealClockOutsideTestingModeAndIsRebuiltAfterBeingFreed) {
  // A clock left over from another test might be of the other kind, and it would be returned
  // whatever the flag says.
  DestroyGlobalTimer();
  g_nUseDebugTimer = 0;
  CTimer* first = GetGlobalTimer();
  EXPECT_NE(dynamic_cast<CGlobalRealTimer<CQueryPerformanceTimer>*>(first), nullptr);
  EXPECT_EQ(GetGlobalTimer(), first);
  DestroyGlobalTimer();
  // The two pointers are not compared, because the new clock may be placed at the old address.
  // Setting and reading its time shows that it works.
  CTimer* second = GetGlobalTimer();
  ASSERT_NE(second, nullptr);
  second->SetTime(3.0f);
  EXPECT_DOUBLE_EQ(second->GetTime(), 3.0);
  DestroyGlobalTimer();
}

// Counts its own destruction through a pointer to a counter that must outlive it.
struct CountingTimer : CTimer {
  explicit CountingTimer(int* p) : m_p(p) {}
  ~CountingTimer() override { ++*m_p; }
  double GetTime() override { return 0; }
  int* m_p;
};

TEST(GlobalTimer, TimersAreDeletedThroughTheBase) {
  int destroyed = 0;
  CTimer* t = new CountingTimer(&destroyed);
  // Deleting through CTimer* reaches the derived destructor only because the base destructor is
  // virtual.
  delete t;
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
