// The process, child processes, the command line and process snapshots.
#pragma once

#include "Windows/WinTypes.h"
#include "Windows/WinKernel.h"

// Read from /proc/self/cmdline before main: the real path of the executable in quotes, then the
// arguments quoted Windows-style (Platform::JoinCommandLine), not the launcher's exact text.
LPSTR GetCommandLineA();
DWORD GetCurrentProcessId();   // getpid
HANDLE GetCurrentProcess();    // pseudo handle (HANDLE)-1
// Flushes stdio and _exit()s: like Windows, no static destructors run while other threads go on.
[[noreturn]] void ExitProcess(UINT uExitCode);

typedef struct _STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

#define NORMAL_PRIORITY_CLASS 0x00000020u
#define PROCESS_TERMINATE 0x0001u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define PROCESS_ALL_ACCESS 0x1FFFFFu

#ifndef CREATE_UNICODE_ENVIRONMENT
#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
#endif
#ifndef STARTF_USESHOWWINDOW
#define STARTF_USESHOWWINDOW 0x00000001u
#endif

// fork + execve. argv comes from the command line by the CommandLineToArgvW rules
// (Platform::SplitCommandLine); the program is lpApplicationName or the first token (an unquoted
// path with spaces is tried piece by piece, as Windows does), mapped with ToNativePath and looked
// for, when it has no folder, beside the executable, in the current folder and on $PATH, also
// with ".exe" added when it has no extension. Arguments are passed as they are (switches like
// "/s" are not paths). lpCurrentDirectory must be a folder (else ERROR_DIRECTORY); lpEnvironment
// is an ANSI block. CREATE_SUSPENDED stops the child before its program starts (SIGSTOP) until
// ResumeThread on hThread. CREATE_NEW_PROCESS_GROUP makes the child lead a process group of its
// own (its id is the pid), which GenerateConsoleCtrlEvent reaches; differs: such a child is a
// helper that ends with its parent: when the parent (the thread that started it) goes, even by
// SIGKILL, the child gets SIGHUP (a console control event), and Ctrl+C is not disabled in it.
// Handles are not inherited; STARTUPINFO's window fields are ignored.
// hThread stands for the child's main thread: signalled when the process ends; dwThreadId = pid.
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);
// A pidfd; only processes of the same user (else ERROR_ACCESS_DENIED); ERROR_INVALID_PARAMETER
// for a pid that does not exist. Access rights are not checked.
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
// CTRL_C_EVENT is SIGINT, CTRL_BREAK_EVENT SIGTERM, to the process group dwProcessGroupId (a child
// started with CREATE_NEW_PROCESS_GROUP; 0: the caller's own group). Other events: ERROR_INVALID_PARAMETER.
BOOL GenerateConsoleCtrlEvent(DWORD dwCtrlEvent, DWORD dwProcessGroupId);
// SIGKILL; GetExitCodeProcess of this handle then reports uExitCode. ERROR_ACCESS_DENIED when it has ended.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
// STILL_ACTIVE while it runs; the exit status of a child (128 + signal when killed by one); 0 for
// an ended process that is neither our child nor ended by us (Linux does not tell).
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);

#define TH32CS_SNAPHEAPLIST 0x00000001u
#define TH32CS_SNAPTHREAD 0x00000004u
#define TH32CS_SNAPMODULE 0x00000008u
#define TH32CS_SNAPALL 0x0000000Fu
#define TH32CS_SNAPPROCESS 0x00000002u
typedef struct tagPROCESSENTRY32 {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  CHAR szExeFile[MAX_PATH];  // base name of the executable
} PROCESSENTRY32, *LPPROCESSENTRY32;
// The processes of /proc at the time of the call (only TH32CS_SNAPPROCESS content; th32ProcessID
// is ignored as on Windows for process snapshots): szExeFile is the base name of /proc/<pid>/exe,
// or of comm (15 characters at most) when that link cannot be read (other users' processes).
HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
// ERROR_BAD_LENGTH unless dwSize is sizeof(PROCESSENTRY32); ERROR_NO_MORE_FILES at the end.
BOOL Process32First(HANDLE hSnapshot, LPPROCESSENTRY32 lppe);
BOOL Process32Next(HANDLE hSnapshot, LPPROCESSENTRY32 lppe);
