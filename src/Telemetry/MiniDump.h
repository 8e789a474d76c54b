// The crash dump: written by the unhandled-exception filter with what was prepared at start.
#pragma once

#include <string>
#include <vector>

#include "Windows/Windows.h"

// Each run's crash has a folder of its own, "Crashes\\<start time>-<pid>" in the per-user state
// folder, made only at the crash: the dump "minidump.dmp" and the copy of the log made then, so
// that a report never sends another crash's files.
// Prepares the crash path ahead of any crash: the dump, the log copy, and the renderer's restart
// with "/SHOWEXCEPTION" and this run's two files that offers the report.
void PrepareCrashReport(const std::string& logPath);
// This run's dump file.
std::string CrashDumpPath();
// Where the log of logPath is copied at a crash: its name in this run's crash folder (empty
// without a log).
std::string CrashLogCopyPath(const std::string& logPath);
// The copy of the log made outside a crash (a failed start step); whether it was made.
bool CopyLogForCrashReport();
// The files of the crash report that a "/SHOWEXCEPTION" command line names: the crashed run's log
// copy (when it had one), then the dump. Only files of one crash's folder are taken.
std::vector<std::string> CrashReportFiles(const std::string& commandLine);
// Whether any of the files is there: a crash that could write none has no report.
bool CrashReportWritten(const std::vector<std::string>& files);
// Removes a report's files and its crash folder once the report is sent or declined.
void DiscardCrashReport(const std::vector<std::string>& files);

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
