// Time on Linux: the monotonic clock for counters, the real-time clock for wall time.
#include "Windows/WinTime.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01 (both UTC).
constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ull;
constexpr ULONGLONG kTicksPerSecond = 10000000ull;
constexpr ULONGLONG kTicksPerDay = 86400ull * kTicksPerSecond;
// Periods are in milliseconds. timeBeginPeriod and timeEndPeriod refuse what lies outside this
// range and timeGetDevCaps reports it, so the three stay in step.
constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;
// The lower bound keeps DaysSince1601 from going negative. The upper one is the last whole year
// whose FILETIME leaves the top bit clear, which FileTimeToSystemTime requires.
constexpr WORD kYearMin = 1601;
constexpr WORD kYearMax = 30827;

// Added in TickMs only, so the performance counter, Sleep and the wall clock do not see it.
// Relaxed order is enough because no other data is published with it.
std::atomic<LONGLONG> g_tickOffsetMs{0};

LONGLONG MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<LONGLONG>(ts.tv_sec) * 1000000000ll + ts.tv_nsec;
}

ULONGLONG TickMs() {
  return static_cast<ULONGLONG>(MonotonicNs() / 1000000ll + g_tickOffsetMs.load(std::memory_order_relaxed));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; ValidDate tests it before calling here.
int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// 1601-01-01 counted in days since 0000-03-01 (the March-based year of the conversions below).
constexpr LONGLONG k1601From0000 = 4 * 146097 + 306;

// Days from 1601-01-01 to the given proleptic Gregorian date.
LONGLONG DaysSince1601(int y, int m, int d) {
  // Shift the year to start in March so the leap day is last.
  y -= m <= 2;
  const LONGLONG era = y / 400;  // y >= 1600 here, never negative
  const LONGLONG yoe = y - era * 400;
  // Days since 1 March. Months count from March = 0, and (153 * month + 2) / 5 is the number of
  // days before that month: 31 for April (1), 306 for January (10).
  const LONGLONG doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  // The leap day of the 400th year is the last day of the era, so it needs no term of its own
  // here.
  const LONGLONG doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - k1601From0000;
}

// The inverse of DaysSince1601, for day counts from 0 up. Day 0 gives era 4, day 306 of the era,
// year 0 of it, month index 10 and day 1; January belongs to the next calendar year, hence
// 1601-01-01.
void CivilFromDays(LONGLONG days1601, int* y, int* m, int* d) {
  const LONGLONG z = days1601 + k1601From0000;
  const LONGLONG era = z / 146097;
  const LONGLONG doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters only on the era's final
  // day, 146096: without it the result would be 400 instead of 399.
  const LONGLONG yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const LONGLONG doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const LONGLONG mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

// 1601-01-01 was a Monday.
WORD DayOfWeek(LONGLONG days1601) { return static_cast<WORD>((days1601 + 1) % 7); }

// The month is checked before DaysInMonth uses it as an index. wDayOfWeek is not looked at.
bool ValidDate(const SYSTEMTIME& st) {
  return st.wYear >= kYearMin && st.wYear <= kYearMax && st.wMonth >= 1 && st.wMonth <= 12 &&
         st.wDay >= 1 && st.wDay <= DaysInMonth(st.wYear, st.wMonth);
}

bool ValidTime(const SYSTEMTIME& st) {
  return st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 && st.wMilliseconds < 1000;
}

void FromTm(const tm& t, long nsec, LPSYSTEMTIME st) {
  st->wYear = static_cast<WORD>(t.tm_year + 1900);
  st->wMonth = static_cast<WORD>(t.tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  st->wDay = static_cast<WORD>(t.tm_mday);
  st->wHour = static_cast<WORD>(t.tm_hour);
  st->wMinute = static_cast<WORD>(t.tm_min);
  // A leap second shows as :59, as Windows never reports :60.
  st->wSecond = static_cast<WORD>(t.tm_sec > 59 ? 59 : t.tm_sec);
  st->wMilliseconds = static_cast<WORD>(nsec / 1000000);
}

// The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
ULONGLONG ToU64(const FILETIME& ft) {
  return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

void FromU64(ULONGLONG v, LPFILETIME ft) {
  ft->dwLowDateTime = static_cast<DWORD>(v);
  ft->dwHighDateTime = static_cast<DWORD>(v >> 32);
}

std::mutex g_periodMutex;
// Open requests by period. An entry exists only while its count is above zero, and the counts
// change neither Sleep nor the clocks. Guarded by g_periodMutex.
std::unordered_map<UINT, unsigned> g_periods;

// Indexed by wDayOfWeek with Sunday as 0; the first three letters serve as the short name, as with
// the months below.
const char* const kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

// minDigits pads but never cuts, so a caller wanting a two-digit year must reduce it first.
void AppendNumber(std::string& out, unsigned v, int minDigits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*u", minDigits, v);
  out += buf;
}

// Expands a date picture; letters outside quotes that are no picture are copied as they are.
std::string FormatDate(const char* picture, const SYSTEMTIME& st) {
  // The month must be 1 to 12 and the weekday 0 to 6, since both index the name tables. For
  // Tuesday 2024-03-05 the picture "ddd, MMM d" gives "Tue, Mar 5".
  std::string out;
  for (const char* p = picture; *p;) {
    const char c = *p;
    if (c == '\'' && p[1] == '\'') {  // a doubled quote is a quote, inside text or not
      out += '\'';
      p += 2;
      continue;
    }
    if (c == '\'') {
      ++p;
      // Quoted text runs to the next lone quote; a doubled quote stands for one quote.
      while (*p) {
        // 'd''M' in a picture comes out as d'M. Text whose closing quote is missing runs to the
        // end of the picture.
        if (*p == '\'') {
          if (p[1] == '\'') {
            out += '\'';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        out += *p++;
      }
      continue;
    }
    // Case counts: 'm', 'D' or 'Y' is copied as plain text.
    if (c != 'd' && c != 'M' && c != 'y' && c != 'g') {
      out += c;
      ++p;
      continue;
    }
    int run = 0;
    while (p[run] == c) ++run;
    p += run;
    switch (c) {
      case 'd':
        if (run == 1) AppendNumber(out, st.wDay, 1);
        else if (run == 2) AppendNumber(out, st.wDay, 2);
        else if (run == 3) out.append(kDayNames[st.wDayOfWeek], 3);
        else out += kDayNames[st.wDayOfWeek];
        break;
      case 'M':
        if (run == 1) AppendNumber(out, st.wMonth, 1);
        else if (run == 2) AppendNumber(out, st.wMonth, 2);
        else if (run == 3) out.append(kMonthNames[st.wMonth - 1], 3);
        else out += kMonthNames[st.wMonth - 1];
        break;
      case 'y':
        // For 2005, "y" gives 5, "yy" gives 05 and three or more letters give 2005.
        if (run == 1) AppendNumber(out, st.wYear % 10, 1);
        else if (run == 2) AppendNumber(out, st.wYear % 100, 2);
        else AppendNumber(out, st.wYear, 4);
        break;
      case 'g':
        out += "A.D.";
        break;
    }
  }
  return out;
}

}  // namespace

namespace Platform {
void SetTimeOffsetForTests(LONGLONG deltaMs) { g_tickOffsetMs.store(deltaMs, std::memory_order_relaxed); }
}  // namespace Platform

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  if (!lpPerformanceCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The count is in nanoseconds and must match the frequency returned by
  // QueryPerformanceFrequency.
  lpPerformanceCount->QuadPart = MonotonicNs();
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  if (!lpFrequency) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  lpFrequency->QuadPart = 1000000000ll;
  return TRUE;
}

// The cut to 32 bits wraps about every 49.7 days, so intervals need unsigned subtraction;
// GetTickCount64 keeps the full value.
DWORD timeGetTime() { return static_cast<DWORD>(TickMs()); }
DWORD GetTickCount() { return static_cast<DWORD>(TickMs()); }
ULONGLONG GetTickCount64() { return TickMs(); }

MMRESULT timeBeginPeriod(UINT uPeriod) {
  if (uPeriod < kPeriodMin || uPeriod > kPeriodMax) return TIMERR_NOCANDO;
  std::lock_guard<std::mutex> lock(g_periodMutex);
  ++g_periods[uPeriod];
  return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT uPeriod) {
  if (uPeriod < kPeriodMin || uPeriod > kPeriodMax) return TIMERR_NOCANDO;
  std::lock_guard<std::mutex> lock(g_periodMutex);
  auto it = g_periods.find(uPeriod);
  if (it == g_periods.end()) return TIMERR_NOCANDO;
  // Dropping the entry at zero makes a further unmatched timeEndPeriod fail instead of wrapping
  // the unsigned count.
  if (--it->second == 0) g_periods.erase(it);
  return TIMERR_NOERROR;
}

MMRESULT timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc) {
  if (!ptc || cbtc < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
  ptc->wPeriodMin = kPeriodMin;
  ptc->wPeriodMax = kPeriodMax;
  return MMSYSERR_NOERROR;
}

void Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    sched_yield();
    return;
  }
  // Taken as a number, INFINITE would end after about 49.7 days. The loop never returns, and a
  // signal merely starts the next hour early.
  if (dwMilliseconds == INFINITE) {
    for (;;) {
      timespec ts{3600, 0};
      nanosleep(&ts, nullptr);
    }
  }
  timespec ts{static_cast<time_t>(dwMilliseconds / 1000), static_cast<long>(dwMilliseconds % 1000) * 1000000l};
  // nanosleep is not restarted after a signal handler, even with SA_RESTART, and the suspend
  // signal of SuspendThread is such a case. It stores the time left in ts, so the loop sleeps only
  // the remainder.
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t;
  localtime_r(&ts.tv_sec, &t);
  FromTm(t, ts.tv_nsec, lpSystemTime);
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t;
  gmtime_r(&ts.tv_sec, &t);
  FromTm(t, ts.tv_nsec, lpSystemTime);
}

void GetSystemTimeAsFileTime(LPFILETIME lpFileTime) {
  if (!lpFileTime) return;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Signed, so a clock set before 1970 gives a negative count, which the unsigned addition below
  // still subtracts correctly.
  const LONGLONG ticks = static_cast<LONGLONG>(ts.tv_sec) * static_cast<LONGLONG>(kTicksPerSecond) + ts.tv_nsec / 100;
  FromU64(kUnixEpochAsFileTime + static_cast<ULONGLONG>(ticks), lpFileTime);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  if (!lpSystemTime || !lpFileTime || !ValidDate(*lpSystemTime) || !ValidTime(*lpSystemTime)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SYSTEMTIME& st = *lpSystemTime;
  const ULONGLONG days = static_cast<ULONGLONG>(DaysSince1601(st.wYear, st.wMonth, st.wDay));
  const ULONGLONG seconds = st.wHour * 3600ull + st.wMinute * 60ull + st.wSecond;
  // 1601-01-02 00:00:01.500 is 864000000000 + 10000000 + 5000000 = 864015000000.
  FromU64(days * kTicksPerDay + seconds * kTicksPerSecond + st.wMilliseconds * 10000ull, lpFileTime);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  if (!lpFileTime || !lpSystemTime || (lpFileTime->dwHighDateTime & 0x80000000u)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const ULONGLONG v = ToU64(*lpFileTime);
  const LONGLONG days = static_cast<LONGLONG>(v / kTicksPerDay);
  // What is left of the day is peeled off from hours down to milliseconds; anything below a
  // millisecond is dropped, so a round trip can lose it.
  ULONGLONG rest = v % kTicksPerDay;
  int y, m, d;
  CivilFromDays(days, &y, &m, &d);
  lpSystemTime->wYear = static_cast<WORD>(y);
  lpSystemTime->wMonth = static_cast<WORD>(m);
  lpSystemTime->wDay = static_cast<WORD>(d);
  lpSystemTime->wDayOfWeek = DayOfWeek(days);
  lpSystemTime->wHour = static_cast<WORD>(rest / (3600 * kTicksPerSecond));
  rest %= 3600 * kTicksPerSecond;
  lpSystemTime->wMinute = static_cast<WORD>(rest / (60 * kTicksPerSecond));
  rest %= 60 * kTicksPerSecond;
  lpSystemTime->wSecond = static_cast<WORD>(rest / kTicksPerSecond);
  rest %= kTicksPerSecond;
  lpSystemTime->wMilliseconds = static_cast<WORD>(rest / 10000);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
  if (!lpFileTime || !lpLocalFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The offset is the one in force now, not at the given time: a summer file time converted in
  // winter gets the winter offset.
  const time_t now = time(nullptr);
  tm t;
  localtime_r(&now, &t);
  const LONGLONG bias = static_cast<LONGLONG>(t.tm_gmtoff) * static_cast<LONGLONG>(kTicksPerSecond);
  const LONGLONG v = static_cast<LONGLONG>(ToU64(*lpFileTime));
  // Refuses results before 1601. At five hours behind UTC the bias is -180000000000, so the first
  // five hours of 1601 fail.
  if (v < 0 || (bias < 0 && v < -bias)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FromU64(static_cast<ULONGLONG>(v + bias), lpLocalFileTime);
  return TRUE;
}

// Compares instead of subtracting, as a 64-bit difference would not fit the LONG result. Both
// pointers must be valid.
LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  const ULONGLONG x = ToU64(*a), y = ToU64(*b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int GetDateFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat, LPSTR lpDateStr,
                   int cchDate) {
  (void)Locale;
  constexpr DWORD kKnownFlags = DATE_SHORTDATE | DATE_LONGDATE | DATE_YEARMONTH | LOCALE_NOUSEROVERRIDE;
  const DWORD kinds = dwFlags & (DATE_SHORTDATE | DATE_LONGDATE | DATE_YEARMONTH);
  // kinds & (kinds - 1) is non-zero when more than one kind is set. A kind also cannot be combined
  // with the caller's own picture.
  if ((dwFlags & ~kKnownFlags) || (kinds & (kinds - 1)) || (lpFormat && kinds)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // A size of 0 asks for the length needed, so the buffer may then be null.
  if (cchDate < 0 || (cchDate > 0 && !lpDateStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  SYSTEMTIME st;
  if (lpDate) {
    if (!ValidDate(*lpDate)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    st = *lpDate;
    // The weekday is derived from the date; the caller's field is not trusted.
    st.wDayOfWeek = DayOfWeek(DaysSince1601(st.wYear, st.wMonth, st.wDay));
  } else {
    GetLocalTime(&st);
  }
  const char* picture = lpFormat;
  if (!picture) {
    // The default pictures are the same for every Locale; with no kind set the short date is used.
    picture = kinds == DATE_LONGDATE ? "dddd, MMMM d, yyyy" : kinds == DATE_YEARMONTH ? "MMMM yyyy" : "M/d/yyyy";
  }
  const std::string text = FormatDate(picture, st);
  // Counts the terminating null, which the copy below includes: "3/5/2024" needs 9.
  const int needed = static_cast<int>(text.size()) + 1;
  if (cchDate == 0) return needed;
  if (cchDate < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpDateStr, text.c_str(), static_cast<size_t>(needed));
  return needed;
}
