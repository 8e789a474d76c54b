// Time: counters, multimedia timer, wall clock and date formatting.
#pragma once

#include "Windows/WinTypes.h"

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct timecaps_tag {
  UINT wPeriodMin;
  UINT wPeriodMax;
} TIMECAPS, *LPTIMECAPS;

typedef UINT MMRESULT;
#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO 97
#define MMSYSERR_NOERROR 0
#define MMSYSERR_INVALPARAM 11

typedef DWORD LCID;
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define DATE_SHORTDATE 0x00000001
#define DATE_LONGDATE 0x00000002
#define DATE_YEARMONTH 0x00000008
#define LOCALE_NOUSEROVERRIDE 0x80000000

#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004L
#endif

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);     // CLOCK_MONOTONIC in ns
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);          // always 1e9
DWORD timeGetTime();                                                 // CLOCK_MONOTONIC ms, wraps at 2^32
// Periods 1..1000000 ms accepted and counted (Linux timers need no raising); each end must match a begin.
MMRESULT timeBeginPeriod(UINT uPeriod);
MMRESULT timeEndPeriod(UINT uPeriod);
MMRESULT timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc);                  // reports 1..1000000 ms
DWORD GetTickCount();                                                // same clock as timeGetTime
ULONGLONG GetTickCount64();                                          // same clock, 64-bit
void Sleep(DWORD dwMilliseconds);                                    // nanosleep; 0 yields
void GetLocalTime(LPSYSTEMTIME lpSystemTime);                        // CLOCK_REALTIME + localtime_r
void GetSystemTime(LPSYSTEMTIME lpSystemTime);                       // CLOCK_REALTIME, UTC
void GetSystemTimeAsFileTime(LPFILETIME lpFileTime);                 // CLOCK_REALTIME in 100 ns since 1601
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
// Shifts by the current UTC offset of the TZ zone (as Windows, not the offset at that date).
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);
// Pictures d..dddd, M..MMMM, y, yy, yyyy, g/gg and quoted literals ('' is a quote); NULL date =
// today. Every locale formats with English names; the default formats are the en-US ones.
int GetDateFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat,
                   LPSTR lpDateStr, int cchDate);

namespace Platform {
// Test seam: adds deltaMs to timeGetTime/GetTickCount/GetTickCount64 (0 restores the real clock).
void SetTimeOffsetForTests(LONGLONG deltaMs);
}  // namespace Platform
