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

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);     // CLOCK_MONOTONIC, ns ticks
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);          // 1e9
DWORD timeGetTime();                                                 // monotonic ms, wraps at 2^32
MMRESULT timeBeginPeriod(UINT uPeriod);                              // accepted, no effect
MMRESULT timeEndPeriod(UINT uPeriod);
MMRESULT timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc);
DWORD GetTickCount();                                                // monotonic ms, wraps
ULONGLONG GetTickCount64();
void Sleep(DWORD dwMilliseconds);
void GetLocalTime(LPSYSTEMTIME lpSystemTime);                        // localtime_r + ms
void GetSystemTime(LPSYSTEMTIME lpSystemTime);                       // UTC
void GetSystemTimeAsFileTime(LPFILETIME lpFileTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);
// Pictures "d", "dd", "M", "MM", "yy", "yyyy" and literal text in quotes; NULL time = now.
int GetDateFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat,
                   LPSTR lpDateStr, int cchDate);
