// The crash dump: written by the unhandled-exception filter with what was prepared at start.
#pragma once

#include <string>
#include <vector>

#include "Windows/Windows.h"

// Prepares the crash path ahead of any crash: the dump file "minidump.dmp" in the per-user
// state folder, the copy of the log made at the crash and its record under the product key
// ("CrashReportLog"), and the renderer's restart with "/SHOWEXCEPTION" that offers the report.
void PrepareCrashReport(const std::string& productKey, const std::string& logPath);
// The dump file's path ("minidump.dmp" in the per-user state folder).
std::string CrashDumpPath();
// Where the log of logPath is copied at a crash: its name in the folder "CrashLog" beside the dump
// (empty without a log).
std::string CrashLogCopyPath(const std::string& logPath);
// The files of the crash report: the crashed run's log (when it had one) and the dump.
std::vector<std::string> CrashReportFiles(const std::string& productKey);

// Only the renderer's own entry allows the restart: any other program that runs the application
// (a benchmark, a test) would restart itself with "/SHOWEXCEPTION" as a new run, crash again and
// start another. Without it PrepareCrashReport prepares no process and a crash ends the run.
void AllowCrashRelaunch();
bool CrashRelaunchAllowed();

// The filter: says the crash on stderr and in the log, writes the dump, all with
// async-signal-safe work only, then starts the prepared
// process and ends with _exit(1); without one it returns EXCEPTION_EXECUTE_HANDLER when the dump
// was written, else EXCEPTION_CONTINUE_SEARCH.
LONG WriteMiniDump(EXCEPTION_POINTERS* pExceptionInfo);

// The frame's crash hook for failures outside a signal handler (a failed start step).
extern void (*g_pfnCrashRelaunch)();
