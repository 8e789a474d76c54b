// Kernel objects (mutexes, events, threads), waits and critical sections.
#pragma once

#include "Windows/WinTypes.h"

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

#define SYNCHRONIZE 0x00100000u
#define MUTEX_ALL_ACCESS 0x001F0001u
#define EVENT_ALL_ACCESS 0x001F0003u
#define EVENT_MODIFY_STATE 0x0002u

#define CREATE_SUSPENDED 0x00000004u
#define CREATE_NEW_PROCESS_GROUP 0x00000200u
#define STILL_ACTIVE 259u
#define MAXIMUM_WAIT_OBJECTS 64
#define MAXIMUM_SUSPEND_COUNT 127
#define DUPLICATE_CLOSE_SOURCE 0x00000001u
#define DUPLICATE_SAME_ACCESS 0x00000002u

#ifndef ERROR_NOT_OWNER
#define ERROR_NOT_OWNER 288L
#endif
#ifndef ERROR_FILENAME_EXCED_RANGE
#define ERROR_FILENAME_EXCED_RANGE 206L
#endif
#ifndef ERROR_SIGNAL_REFCOUNT_EXCEEDED
#define ERROR_SIGNAL_REFCOUNT_EXCEEDED 156L
#endif

// Named mutexes and events are blocks in RuntimeDir()/kobj shared by every process of the user
// (one namespace: "Global\\" and "Local\\" prefixes are dropped); a name vanishes with its last
// handle in any process. Unnamed objects are process-local. Security attributes and access
// masks are accepted and not checked. A block whose space the folder cannot give (a full tmpfs)
// is refused with ERROR_DISK_FULL and a platform warning naming the folder and the reason.
// Robust recursive pthread mutex; a dead owner (thread or process) gives the next waiter WAIT_ABANDONED.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
// The named mutex, or NULL with ERROR_FILE_NOT_FOUND (ERROR_INVALID_HANDLE when the name is an event).
HANDLE OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
// ERROR_NOT_OWNER unless the calling thread owns the mutex.
BOOL ReleaseMutex(HANDLE hMutex);
// Flag + process-shared condition variable; ERROR_ALREADY_EXISTS (flags ignored) when the name exists.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCSTR lpName);
HANDLE OpenEventA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);  // as OpenMutexA
BOOL SetEvent(HANDLE hEvent);    // wakes waiters in every process at once (no polling)
BOOL ResetEvent(HANDLE hEvent);
// Mutexes, events, threads and processes (and every kind derived from Platform::Waitable).
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// Waits on several objects by trying each in turn at a pace of at most 1 ms; a wait for all takes
// the objects one after the other and gives them back when one is missing, so it is not atomic.
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);
// Any handle of the table (Platform/Windows/HandleTable.h); pseudo handles close as a no-op.
BOOL CloseHandle(HANDLE hObject);
// Within the current process only (both process handles GetCurrentProcess()), else ERROR_NOT_SUPPORTED.
BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions);

// std::recursive_mutex; a zeroed section that was never initialised is created on first entry.
typedef struct _CRITICAL_SECTION {
  void* impl;  // recursive mutex owned by the layer
} CRITICAL_SECTION, *LPCRITICAL_SECTION;
void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
// A detached pthread; the handle is signalled when the start routine returns (its value is the exit code).
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId);
// Previous suspend count; the thread runs again when the count reaches 0.
DWORD ResumeThread(HANDLE hThread);
// Previous suspend count. Another thread is stopped by a real-time signal (SIGRTMIN+4) whose
// handler parks it, so it stops at once unless it blocks that signal; a thread suspending itself
// parks in the call. (DWORD)-1 with ERROR_ACCESS_DENIED for a thread that has ended.
DWORD SuspendThread(HANDLE hThread);
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);  // STILL_ACTIVE while it runs
// Ends the caller at once (unwinding); another thread by pthread_cancel, so it ends at its next
// cancellation point rather than immediately. Only threads of CreateThread.
BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode);
DWORD GetCurrentThreadId();  // the kernel thread id (gettid); the main thread's equals the process id
HANDLE GetCurrentThread();   // pseudo handle (HANDLE)-2
// Recorded and reported by GetThreadPriority; the Linux scheduling priority is left alone.
BOOL SetThreadPriority(HANDLE hThread, int nPriority);
int GetThreadPriority(HANDLE hThread);
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

// GCC atomic builtins, sequentially consistent; results as on Windows.
LONG InterlockedIncrement(LONG volatile* Addend);   // the new value
LONG InterlockedDecrement(LONG volatile* Addend);   // the new value
LONG InterlockedExchange(LONG volatile* Target, LONG Value);          // the old value
LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value);       // the old value
LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand);  // the old value
