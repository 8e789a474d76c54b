// DbgHelp: the minidump of the crashing process, and the crash-time start of a process. Only
// what the programs use.
#pragma once

#include "Windows/WinSystem.h"
#include "Windows/WinTypes.h"

typedef enum _MINIDUMP_TYPE { MiniDumpNormal = 0 } MINIDUMP_TYPE;

typedef struct _MINIDUMP_EXCEPTION_INFORMATION {
  DWORD ThreadId;
  PEXCEPTION_POINTERS ExceptionPointers;
  BOOL ClientPointers;
} MINIDUMP_EXCEPTION_INFORMATION, *PMINIDUMP_EXCEPTION_INFORMATION;

// The file named by MiniDumpSetCrashFile, for MiniDumpWriteDump inside a crash handler.
#define MINIDUMP_CRASH_FILE reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(-3))

// Names the dump file ahead of a crash (a Windows or native path; the folders above its own are
// made now, its own folder at the crash, with mode 0700). A stand-in addition: at crash time nothing may allocate, lock or open by name.
BOOL MiniDumpSetCrashFile(LPCSTR lpPath);

// A stand-in addition: a file (the run's log) to copy at the crash, so that what is sent with the
// dump is the file as the crashed process left it. Windows or native paths; the copy's folder is
// made as the dump's is.
BOOL MiniDumpSetCrashFileCopy(LPCSTR lpFile, LPCSTR lpCopy);
// Copies the file named by MiniDumpSetCrashFileCopy, with mode 0600 and async-signal-safe calls
// only; a link at the copy's name is not followed, and an earlier copy is removed first, so a
// failed copy leaves none.
BOOL MiniDumpCopyCrashFile();

// A stand-in addition: the file (the run's log) that the crash handler's own line goes to;
// MiniDumpWriteCrashLine writes a line to standard error and appends it to that file, with
// async-signal-safe calls only.
BOOL MiniDumpSetCrashLog(LPCSTR lpFile);
void MiniDumpWriteCrashLine(const char* text, size_t size);

// Writes a minidump of the calling process in the standard layout (header, system information,
// exception with the faulting thread's context, thread list, module list, memory list) into the
// file named by MiniDumpSetCrashFile (hFile MINIDUMP_CRASH_FILE only), with mode 0600, using
// async-signal-safe calls only. The exception pointers are those of the platform's fault handler
// (ContextRecord is the signal's ucontext); the exception code is the signal number, as Linux
// dumps have it. Other threads are listed by id without registers or stack: they cannot be read
// from inside the process without stopping them. User streams and callbacks are not supported.
BOOL MiniDumpWriteDump(HANDLE hProcess, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                       PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam, PVOID UserStreamParam, PVOID CallbackParam);

// A stand-in addition for crash handlers: the command line (program path in quotes, then
// arguments split as CommandLineToArgv does) of the process to start after a crash.
BOOL PrepareCrashProcess(LPCSTR lpCommandLine);
// Starts the prepared process (fork and execve, nothing else) and ends the calling process
// with _exit(uExitCode); ends it so also when nothing was prepared or the start failed.
[[noreturn]] void StartCrashProcessAndExit(UINT uExitCode);
// Whether a crash process is prepared.
BOOL IsCrashProcessPrepared();
