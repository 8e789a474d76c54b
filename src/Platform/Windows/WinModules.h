// Libraries loaded by name at run time, local memory blocks and the COM start-up calls.
#pragma once

#include "Windows/WinTypes.h"

struct IUnknown;
typedef void (*FARPROC)();

// A system library that a platform family provides (Platform::RegisterBuiltinModule: "ddraw.dll",
// "dwmapi.dll"), by name in any case; else dlopen of "lib<stem>.so" for "<stem>.dll" (any other
// name as given): first beside the running executable, then on the system library path; never the
// working folder. A name with a folder is refused (NULL, ERROR_MOD_NOT_FOUND), so no outside text
// picks what code is loaded.
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
// dlsym, or a built-in module's entry by name or by ordinal (MAKEINTRESOURCEA); NULL with
// ERROR_PROC_NOT_FOUND.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);  // dlclose; TRUE for a built-in module

typedef HANDLE HLOCAL;
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);  // malloc (calloc with LMEM_ZEROINIT); fixed blocks only
LPVOID LocalLock(HLOCAL hMem);                  // the block itself
BOOL LocalUnlock(HLOCAL hMem);                  // FALSE: a fixed block has no lock count
HLOCAL LocalFree(HLOCAL hMem);                  // free; NULL

// Global memory blocks. A fixed block's handle is its address; a movable block's handle is a
// token that GlobalLock turns into its address (the block never moves here).
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
LPVOID GlobalLock(HGLOBAL hMem);      // movable: counts the lock; NULL for a freed or bad handle
BOOL GlobalUnlock(HGLOBAL hMem);      // TRUE while locks remain
SIZE_T GlobalSize(HGLOBAL hMem);      // 0 for a bad handle
HGLOBAL GlobalFree(HGLOBAL hMem);     // NULL on success, the handle for a bad one

// COM needs no start-up here: S_OK the first time in a thread, S_FALSE after, as on Windows.
HRESULT CoInitialize(LPVOID pvReserved);
#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);  // as CoInitialize, any apartment
void CoUninitialize();
#define RPC_C_AUTHN_LEVEL_DEFAULT 0
#define RPC_C_IMP_LEVEL_IMPERSONATE 3
#define EOAC_NONE 0
// There is no remote COM here: the process-wide security settings are accepted and have no effect;
// RPC_E_TOO_LATE on the second call, as on Windows.
HRESULT CoInitializeSecurity(void* pSecDesc, LONG cAuthSvc, void* asAuthSvc, void* pReserved1, DWORD dwAuthnLevel,
                             DWORD dwImpLevel, void* pAuthList, DWORD dwCapabilities, void* pReserved3);
#define RPC_E_TOO_LATE static_cast<HRESULT>(0x80010119u)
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
// An entry of a built-in system library: a name, or an ordinal when name is null.
bool RegisterBuiltinModule(const char* library, const char* name, WORD ordinal, FARPROC entry);
}  // namespace Platform
