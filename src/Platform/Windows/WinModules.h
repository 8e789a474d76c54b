// Libraries loaded by name at run time, local memory blocks and the COM start-up calls.
#pragma once

#include "Windows/WinTypes.h"

struct IUnknown;
typedef void (*FARPROC)();

// dlopen of "lib<stem>.so" for "<stem>.dll" (any other name as given): first beside the running
// executable, then on the system library path; never the working folder. A name with a folder
// is refused (NULL, ERROR_MOD_NOT_FOUND), so no outside text picks what code is loaded.
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);  // dlsym; NULL with ERROR_PROC_NOT_FOUND
BOOL FreeLibrary(HMODULE hLibModule);                        // dlclose

typedef HANDLE HLOCAL;
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);  // malloc (calloc with LMEM_ZEROINIT); fixed blocks only
LPVOID LocalLock(HLOCAL hMem);                  // the block itself
BOOL LocalUnlock(HLOCAL hMem);                  // FALSE: a fixed block has no lock count
HLOCAL LocalFree(HLOCAL hMem);                  // free; NULL

// COM needs no start-up here: S_OK the first time in a thread, S_FALSE after, as on Windows.
HRESULT CoInitialize(LPVOID pvReserved);
void CoUninitialize();
#define CLSCTX_INPROC_SERVER 0x1
// The in-process classes are those a family registered with Platform::RegisterComClass;
// REGDB_E_CLASSNOTREG for any other.
HRESULT CoCreateInstance(const GUID& rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, const GUID& riid, LPVOID* ppv);
#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154u)
#define CLASS_E_NOAGGREGATION static_cast<HRESULT>(0x80040110u)

namespace Platform {
// A class factory: makes the object and answers riid of it.
typedef HRESULT (*ComFactory)(const GUID& riid, LPVOID* ppv);
bool RegisterComClass(const GUID& clsid, ComFactory factory);
}  // namespace Platform
