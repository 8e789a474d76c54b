/*
 * Checks the clocks, timer periods, sleeping, file-time conversion and date formatting of the
 * Windows layer. Small helpers turn FILETIME into a 64-bit number and back and build SYSTEMTIME
 * values, so most tests are tables of inputs and exact results. Two pieces of process-wide state
 * are put back after use: the TZ variable by ScopedTz, and the clock offset by the TickClock
 * fixture. Tests that read a live clock take several readings and either allow some slack or retry
 * when a boundary passed between them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "Windows/Windows.h"

namespace {

// Returns raw counter ticks as nanoseconds, which holds because the frequency is 1000000000, as
// CountsNanosecondsForward checks.
LONGLONG NowNs() {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return c.QuadPart;
}

// The high word is widened before the shift; shifting a 32-bit value by 32 would be undefined.
ULONGLONG ToU64(const FILETIME& ft) { return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

FILETIME FromU64(ULONGLONG v) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(v);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return ft;
}

// Leaves wDayOfWeek at 0, whatever the date. The conversions ignore it on input, so tests compare
// the weekday with a separate expected value.
SYSTEMTIME Make(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
  SYSTEMTIME st{};
  st.wYear = y;
  st.wMonth = mo;
  st.wDay = d;
  st.wHour = h;
  st.wMinute = mi;
  st.wSecond = s;
  st.wMilliseconds = ms;
  return st;
}

// Sets TZ for one test and puts the old value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    const char* old = std::getenv("TZ");
    m_had = old != nullptr;
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    if (old) m_old = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    // An unset TZ and an empty one mean different things to the C library, so m_had keeps them
    // apart. The tzset that follows makes the library take up the restored zone.
    if (m_had) setenv("TZ", m_old.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool m_had = false;
  std::string m_old;
};

// The offset applies to the whole process. TearDown runs even when an ASSERT leaves a test early,
// so a shifted clock can't leak into the next test.
class TickClock : public ::testing::Test {
 protected:
  void TearDown() override { Platform::SetTimeOffsetForTests(0); }
};

}  // namespace

TEST(PerformanceCounter, CountsNanosecondsForward) {
  LARGE_INTEGER f;
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  EXPECT_EQ(f.QuadPart, 1000000000ll);
  LARGE_INTEGER a, b;
  ASSERT_TRUE(QueryPerformanceCounter(&a));
  Sleep(5);
  ASSERT_TRUE(QueryPerformanceCounter(&b));
  EXPECT_GE(b.QuadPart - a.QuadPart, 5000000ll);
  EXPECT_FALSE(QueryPerformanceCounter(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
}

TEST_F(TickClock, MillisecondClocksAgree) {
  const ULONGLONG t64 = GetTickCount64();
  const DWORD tick = GetTickCount();
  const DWORD mm = timeGetTime();
  // Both sides are cut to 32 bits, so the difference stays right if the count wraps between reads.
  // A clock lying behind the earlier reading would give a huge unsigned number and fail.
  EXPECT_LE(static_cast<DWORD>(tick - static_cast<DWORD>(t64)), 50u);
  EXPECT_LE(static_cast<DWORD>(mm - tick), 50u);
  // The millisecond clocks run with the performance counter.
  const LONGLONG qpcMs = NowNs() / 1000000;
  EXPECT_LE(static_cast<ULONGLONG>(qpcMs) - t64, 50u);
}

TEST_F(TickClock, OffsetMovesAllMillisecondClocks) {
  const ULONGLONG before = GetTickCount64();
  // An offset above 2^32 shows that the 64-bit count carries its upper half: a clock cut to 32
  // bits would appear to move by only 1000 ms.
  Platform::SetTimeOffsetForTests(0x100000000ll + 1000);
  const ULONGLONG shifted = GetTickCount64();
  EXPECT_GE(shifted - before, 0x100000000ull + 1000);
  EXPECT_LT(shifted - before, 0x100000000ull + 1100);
  EXPECT_EQ(GetTickCount(), static_cast<DWORD>(GetTickCount64()));
  Platform::SetTimeOffsetForTests(0);
  // The offset replaces the previous one instead of adding to it, so 0 brings the real time back.
  EXPECT_LT(GetTickCount64() - before, 100u);
}

TEST_F(TickClock, ThirtyTwoBitClocksWrapToZero) {
  // Put the clock 40 ms before 2^32 and watch both 32-bit clocks pass through zero.
  Platform::SetTimeOffsetForTests(static_cast<LONGLONG>(0x100000000ull - 40) - static_cast<LONGLONG>(GetTickCount64()));
  const DWORD mmBefore = timeGetTime();
  const DWORD tickBefore = GetTickCount();
  // 2^32 - 40 is 0xFFFFFFD8. Being above 0xFFFFFF00 proves that the clock is near its end and has
  // not wrapped yet.
  ASSERT_GT(mmBefore, 0xFFFFFF00u);
  // Two seconds are plenty for a 40 ms wait; the limit makes a clock that doesn't wrap fail the
  // asserts below instead of looping forever.
  const LONGLONG deadline = NowNs() + 2000000000ll;
  DWORD mm = mmBefore, tick = tickBefore;
  // Goes on until both clocks read less than at the start, which can happen only by passing zero.
  while ((mm >= mmBefore || tick >= tickBefore) && NowNs() < deadline) {
    Sleep(1);
    mm = timeGetTime();
    tick = GetTickCount();
  }
  ASSERT_LT(mm, mmBefore) << "timeGetTime did not wrap";
  ASSERT_LT(tick, tickBefore) << "GetTickCount did not wrap";
  // Unsigned differences stay right across the wrap, which is how callers measure.
  EXPECT_GE(static_cast<DWORD>(mm - mmBefore), 1u);
  // With 0xFFFFFFD8 before and 5 after, the subtraction gives 45: 40 ms up to the wrap and 5
  // beyond it.
  EXPECT_LT(static_cast<DWORD>(mm - mmBefore), 2000u);
  // The 64-bit count does not wrap.
  EXPECT_GE(GetTickCount64(), 0x100000000ull);
}

TEST(TimerPeriod, AcceptsTheDevicePeriodsAndMatchesEnds) {
  // The accepted range is 1 to 1000000, with both edges and their outer neighbours listed. For a
  // refused period the matching end is refused too, so one column serves both calls.
  struct Case { UINT period; MMRESULT begin; } cases[] = {
      {0, TIMERR_NOCANDO}, {1, TIMERR_NOERROR}, {15, TIMERR_NOERROR},
      {1000000, TIMERR_NOERROR}, {1000001, TIMERR_NOCANDO},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timeBeginPeriod(c.period), c.begin) << c.period;
    EXPECT_EQ(timeEndPeriod(c.period), c.begin) << c.period;
    // The begin has been ended: a second end has nothing to match.
    EXPECT_EQ(timeEndPeriod(c.period), static_cast<MMRESULT>(TIMERR_NOCANDO)) << c.period;
  }
  // Nested begins need as many ends.
  ASSERT_EQ(timeBeginPeriod(2), static_cast<MMRESULT>(TIMERR_NOERROR));
  ASSERT_EQ(timeBeginPeriod(2), static_cast<MMRESULT>(TIMERR_NOERROR));
  EXPECT_EQ(timeEndPeriod(2), static_cast<MMRESULT>(TIMERR_NOERROR));
  EXPECT_EQ(timeEndPeriod(2), static_cast<MMRESULT>(TIMERR_NOERROR));
  EXPECT_EQ(timeEndPeriod(2), static_cast<MMRESULT>(TIMERR_NOCANDO));
}

TEST(TimerPeriod, DevCapsReportsTheRangeAndChecksItsArguments) {
  TIMECAPS tc{};
  ASSERT_EQ(timeGetDevCaps(&tc, sizeof tc), static_cast<MMRESULT>(MMSYSERR_NOERROR));
  EXPECT_EQ(tc.wPeriodMin, 1u);
  EXPECT_EQ(tc.wPeriodMax, 1000000u);
  EXPECT_EQ(timeGetDevCaps(nullptr, sizeof tc), static_cast<MMRESULT>(TIMERR_NOCANDO));
  // One byte too few must be refused, just like a null pointer.
  EXPECT_EQ(timeGetDevCaps(&tc, sizeof tc - 1), static_cast<MMRESULT>(TIMERR_NOCANDO));
}

TEST(SleepTest, WaitsAtLeastTheTime) {
  const LONGLONG start = NowNs();
  Sleep(20);
  EXPECT_GE(NowNs() - start, 20000000ll);
  Sleep(0);  // yields and returns
}

TEST(WallClock, SystemTimeCarriesMillisecondsOfTheFileTimeClock) {
  // Read the file-time clock on both sides; when both lie in the same second the
  // SYSTEMTIME read in between must fall between them, milliseconds included.
  for (int attempt = 0; attempt < 10; ++attempt) {
    FILETIME a, b;
    SYSTEMTIME st;
    GetSystemTimeAsFileTime(&a);
    GetSystemTime(&st);
    GetSystemTimeAsFileTime(&b);
    // File time counts units of 100 ns, so 10000000 make a second. Readings that straddle a second
    // boundary are dropped and taken again.
    if (ToU64(a) / 10000000 != ToU64(b) / 10000000) continue;
    FILETIME fromSt;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &fromSt));
    // A SYSTEMTIME holds whole milliseconds, so the lower bound is rounded down to 10000 units. If
    // a ends in 12345678, the bound ends in 12340000.
    EXPECT_GE(ToU64(fromSt), ToU64(a) / 10000 * 10000);
    EXPECT_LE(ToU64(fromSt), ToU64(b));
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&fromSt, &back));
    // The weekday is worked out again from the date on the way back, so it has to match the one
    // GetSystemTime gave.
    EXPECT_EQ(back.wDayOfWeek, st.wDayOfWeek);
    return;
  }
  FAIL() << "clock never stayed within one second";
}

TEST(WallClock, LocalTimeFollowsTheZone) {
  ScopedTz tz("XXX-3");  // three hours east of UTC
  for (int attempt = 0; attempt < 10; ++attempt) {
    SYSTEMTIME utc, local;
    GetSystemTime(&utc);
    GetLocalTime(&local);
    FILETIME fu, fl;
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &fu));
    ASSERT_TRUE(SystemTimeToFileTime(&local, &fl));
    // Dividing by 10000 turns 100 ns units into milliseconds; three hours are 10800000.
    const LONGLONG diffMs = (static_cast<LONGLONG>(ToU64(fl)) - static_cast<LONGLONG>(ToU64(fu))) / 10000;
    // Local time is read second, so a delay can only make the difference larger. More than 100 ms
    // extra means a retry, while a difference below three hours is a real failure.
    if (diffMs - 3 * 3600 * 1000 > 100) continue;  // preempted between the reads
    EXPECT_GE(diffMs, 3 * 3600 * 1000);
    EXPECT_LT(local.wMilliseconds, 1000);
    return;
  }
  FAIL() << "local and UTC reads never came close together";
}

TEST(FileTimeConversion, SystemTimeToFileTimeAndBack) {
  // File time starts at 1601-01-01, which therefore gives 0. 1970-01-01 lies 11644473600 seconds
  // later, times 10000000 units. Weekdays count from Sunday as 0, so Monday, 1601-01-01, is 1.
  struct Case { SYSTEMTIME st; ULONGLONG ft; WORD dayOfWeek; } cases[] = {
      {Make(1601, 1, 1), 0ull, 1},
      {Make(1970, 1, 1), 116444736000000000ull, 4},
      {Make(2000, 2, 29, 12, 34, 56, 789), 125963012967890000ull, 2},
      {Make(2038, 1, 19, 3, 14, 8), 137919572480000000ull, 2},
      {Make(9999, 12, 31, 23, 59, 59, 999), 2650467743999990000ull, 5},
  };
  for (const auto& c : cases) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft)) << c.st.wYear;
    EXPECT_EQ(ToU64(ft), c.ft) << c.st.wYear;
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, c.st.wYear);
    EXPECT_EQ(back.wMonth, c.st.wMonth);
    EXPECT_EQ(back.wDay, c.st.wDay);
    EXPECT_EQ(back.wHour, c.st.wHour);
    EXPECT_EQ(back.wMinute, c.st.wMinute);
    EXPECT_EQ(back.wSecond, c.st.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
    EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek) << c.st.wYear;
  }
}

TEST(FileTimeConversion, InvalidSystemTimeFieldsFail) {
  // Each row breaks one field just past its limit. 1900 is divisible by 100 but not by 400 and has
  // no February 29, unlike 2000, which the table above accepts.
  const SYSTEMTIME cases[] = {
      Make(1600, 12, 31),         Make(30828, 1, 1),          Make(2000, 0, 1),  Make(2000, 13, 1),
      Make(2000, 1, 0),           Make(2000, 1, 32),          Make(2000, 4, 31), Make(1900, 2, 29),
      Make(2001, 2, 29),          Make(2000, 1, 1, 24),       Make(2000, 1, 1, 0, 60),
      Make(2000, 1, 1, 0, 0, 60), Make(2000, 1, 1, 0, 0, 0, 1000),
  };
  for (const SYSTEMTIME& st : cases) {
    FILETIME ft{};
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft))
        << st.wYear << "-" << st.wMonth << "-" << st.wDay << " " << st.wHour << ":" << st.wMinute << ":"
        << st.wSecond << "." << st.wMilliseconds;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // A weekday that does not fit the date is ignored.
  SYSTEMTIME st = Make(1970, 1, 1);
  // 1970-01-01 was a Thursday, which is 4, so 6 contradicts the date.
  st.wDayOfWeek = 6;
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  EXPECT_EQ(ToU64(ft), 116444736000000000ull);
}

TEST(FileTimeConversion, FileTimeRangeEndsAtTheSignBit) {
  // The largest value with a clear top bit still converts and lands in September 30828, although
  // SystemTimeToFileTime refuses the first day of that year. One unit more sets the top bit and
  // must fail.
  FILETIME last = FromU64(0x7FFFFFFFFFFFFFFFull);
  SYSTEMTIME st;
  ASSERT_TRUE(FileTimeToSystemTime(&last, &st));
  EXPECT_EQ(st.wYear, 30828);
  EXPECT_EQ(st.wMonth, 9);
  EXPECT_EQ(st.wDay, 14);
  EXPECT_EQ(st.wHour, 2);
  EXPECT_EQ(st.wMinute, 48);
  EXPECT_EQ(st.wSecond, 5);
  EXPECT_EQ(st.wMilliseconds, 477);
  FILETIME past = FromU64(0x8000000000000000ull);
  EXPECT_FALSE(FileTimeToSystemTime(&past, &st));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(FileTimeConversion, LocalFileTimeAddsTheZoneOffset) {
  // POSIX zone strings count hours west of UTC as positive, so "XXX-5:30" is 19800 seconds ahead
  // and "YYY8" is 28800 seconds behind.
  struct Case { const char* tz; LONGLONG offsetSeconds; } cases[] = {
      {"UTC0", 0}, {"XXX-5:30", 5 * 3600 + 1800}, {"YYY8", -8 * 3600},
  };
  const ULONGLONG base = 125963012967890000ull;
  for (const auto& c : cases) {
    ScopedTz tz(c.tz);
    FILETIME in = FromU64(base), out;
    ASSERT_TRUE(FileTimeToLocalFileTime(&in, &out)) << c.tz;
    // For a western zone the unsigned subtraction wraps, and the cast to signed turns it back into
    // the negative offset.
    EXPECT_EQ(static_cast<LONGLONG>(ToU64(out) - base), c.offsetSeconds * 10000000ll) << c.tz;
  }
  ScopedTz west("YYY8");
  // Ten units are one microsecond after the start of 1601. Taking eight hours away would go below
  // zero, which file time can't hold, so the call must fail.
  FILETIME early = FromU64(10), out;
  EXPECT_FALSE(FileTimeToLocalFileTime(&early, &out));
}

TEST(FileTimeConversion, CompareOrdersAsSixtyFourBitNumbers) {
  // The last row has the top bit set in one value. Compared as signed numbers it would come out
  // negative and the order would be reversed.
  struct Case { ULONGLONG a, b; LONG expected; } cases[] = {
      {0, 0, 0},
      {1, 2, -1},
      {2, 1, 1},
      {0x00000001FFFFFFFFull, 0x0000000200000000ull, -1},  // low word larger, high word smaller
      {0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull, 1},
  };
  for (const auto& c : cases) {
    FILETIME a = FromU64(c.a), b = FromU64(c.b);
    EXPECT_EQ(CompareFileTime(&a, &b), c.expected) << std::hex << c.a << " " << c.b;
  }
}

TEST(DateFormat, PicturesAndLiterals) {
  // A run of one letter is a single field: "dd" pads to two digits, "ddd" and "dddd" give the
  // short and full weekday, and longer runs act like four. A single "y" gives the year within the
  // century without padding, so 2009 becomes 9. Quoted text is copied as it is, and a doubled
  // quote gives one quote character both inside and outside quotes.
  struct Case { SYSTEMTIME date; const char* picture; const char* expected; } cases[] = {
      {Make(2009, 3, 7), "ddMMyy", "070309"},
      {Make(2099, 12, 31), "ddMMyy", "311299"},
      {Make(2005, 11, 25), "ddMMyy", "251105"},
      {Make(2009, 3, 7), "d/M/yyyy", "7/3/2009"},
      {Make(2009, 3, 7), "dd.MM.yyyy", "07.03.2009"},
      {Make(2009, 3, 7), "y", "9"},
      {Make(2009, 3, 7), "yyyyy", "2009"},
      {Make(2009, 3, 7), "dddd, MMMM dd", "Saturday, March 07"},
      {Make(2000, 2, 29), "ddd MMM d", "Tue Feb 29"},
      {Make(2009, 3, 7), "ddddd", "Saturday"},
      {Make(2009, 3, 7), "gg yyyy", "A.D. 2009"},
      {Make(2009, 3, 7), "'day' d", "day 7"},
      {Make(2009, 3, 7), "'it''s' d", "it's 7"},
      {Make(2009, 3, 7), "''d''", "'7'"},
      {Make(2009, 3, 7), "'dd", "dd"},  // an open quote runs to the end
      {Make(2009, 3, 7), "d-x-M", "7-x-3"},
      {Make(2009, 3, 7), "", ""},
  };
  for (const auto& c : cases) {
    char buf[64];
    const int n = GetDateFormatA(LOCALE_USER_DEFAULT, 0, &c.date, c.picture, buf, sizeof buf);
    // The returned length includes the terminator: "070309" gives 7, and an empty picture gives 1.
    ASSERT_EQ(n, static_cast<int>(std::strlen(c.expected)) + 1) << c.picture;
    EXPECT_STREQ(buf, c.expected) << c.picture;
  }
}

TEST(DateFormat, LocaleFormatsWhenNoPicture) {
  // With no flags the result is the short date, the same as with DATE_SHORTDATE.
  struct Case { DWORD flags; const char* expected; } cases[] = {
      {0, "3/7/2009"},
      {DATE_SHORTDATE, "3/7/2009"},
      {DATE_LONGDATE, "Saturday, March 7, 2009"},
      {DATE_YEARMONTH, "March 2009"},
  };
  const SYSTEMTIME date = Make(2009, 3, 7);
  for (const auto& c : cases) {
    char buf[64];
    ASSERT_GT(GetDateFormatA(LOCALE_USER_DEFAULT, c.flags, &date, nullptr, buf, sizeof buf), 0) << c.flags;
    EXPECT_STREQ(buf, c.expected);
  }
}

TEST(DateFormat, SizeQueryAndShortBuffer) {
  const SYSTEMTIME date = Make(2009, 3, 7);
  char buf[8];
  // Filled with a marker so that any byte written by a call can be seen.
  std::memset(buf, 'x', sizeof buf);
  // A size of 0 asks only for the length needed, and the buffer stays untouched even though a
  // valid pointer is given.
  EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &date, "ddMMyy", buf, 0), 7);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &date, "ddMMyy", nullptr, 0), 7);
  SetLastError(0);
  // Six bytes would hold the digits but not the terminator, so the call returns 0 instead of a
  // cut-off string.
  EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &date, "ddMMyy", buf, 6), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(buf[6], 'x');  // nothing written past the given size
  EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &date, "ddMMyy", buf, 7), 7);
  EXPECT_STREQ(buf, "070309");
}

TEST(DateFormat, RejectsBadArguments) {
  const SYSTEMTIME good = Make(2009, 3, 7);
  const SYSTEMTIME badDay = Make(2009, 2, 29);
  // A format flag can't be combined with a picture, and the short and long formats exclude each
  // other. 2009 is not a leap year, so February 29 is refused. A null buffer is an error here
  // because the size is not 0.
  struct Case { DWORD flags; const SYSTEMTIME* date; const char* picture; bool withBuffer; int cch; DWORD error; } cases[] = {
      {DATE_SHORTDATE, &good, "ddMMyy", true, 16, ERROR_INVALID_FLAGS},
      {DATE_SHORTDATE | DATE_LONGDATE, &good, nullptr, true, 16, ERROR_INVALID_FLAGS},
      {0x100, &good, "ddMMyy", true, 16, ERROR_INVALID_FLAGS},
      {0, &badDay, "ddMMyy", true, 16, ERROR_INVALID_PARAMETER},
      {0, &good, "ddMMyy", true, -1, ERROR_INVALID_PARAMETER},
      {0, &good, "ddMMyy", false, 16, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    char buf[16];
    SetLastError(0);
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, c.flags, c.date, c.picture, c.withBuffer ? buf : nullptr, c.cch), 0);
    EXPECT_EQ(GetLastError(), c.error) << c.flags << " " << c.cch;
  }
}

TEST(DateFormat, NullDateIsToday) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    SYSTEMTIME before, after;
    GetLocalTime(&before);
    char today[16], expected[16];
    ASSERT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, nullptr, "ddMMyy", today, sizeof today), 7);
    GetLocalTime(&after);
    // Only a change of day could make the two results differ, so the reading is repeated then
    // rather than judged.
    if (before.wDay != after.wDay) continue;  // midnight passed between the reads
    // The unsigned 100u keeps the remainder unsigned, as %02u expects; 2009 leaves 9, printed as
    // 09.
    std::snprintf(expected, sizeof expected, "%02u%02u%02u", before.wDay, before.wMonth, before.wYear % 100u);
    EXPECT_STREQ(today, expected);
    return;
  }
}
