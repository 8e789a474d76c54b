#include "Windows/WinModules.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "Windows/RuntimeRoot.h"
#include "Windows/WinCom.h"
#include "Windows/WinKernel.h"

#ifndef ERROR_MOD_NOT_FOUND
#define ERROR_MOD_NOT_FOUND 126L
#endif
#ifndef ERROR_PROC_NOT_FOUND
#define ERROR_PROC_NOT_FOUND 127L
#endif

namespace {

std::string SharedObjectName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && strcasecmp(name.c_str() + dot, ".dll") == 0) return "lib" + name.substr(0, dot) + ".so";
  return name;
}

struct ComClasses {
  std::mutex lock;
  std::map<std::string, Platform::ComFactory> factories;
};
ComClasses& Classes() {
  static ComClasses* c = new ComClasses();
  return *c;
}
std::string Key(const GUID& g) { return std::string(reinterpret_cast<const char*>(&g), sizeof(g)); }

thread_local int t_comInits = 0;

}  // namespace

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  if (!lpLibFileName || !*lpLibFileName || std::strpbrk(lpLibFileName, "/\\")) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  const std::string so = SharedObjectName(lpLibFileName);
  void* h = nullptr;
  const std::string exe = Platform::ExecutablePath();
  const size_t slash = exe.rfind('/');
  if (slash != std::string::npos) h = dlopen((exe.substr(0, slash + 1) + so).c_str(), RTLD_NOW | RTLD_LOCAL);
  // A bare name searches only the loader's path (LD_LIBRARY_PATH, the cache, the system folders).
  if (!h) h = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) SetLastError(ERROR_MOD_NOT_FOUND);
  return static_cast<HMODULE>(h);
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  void* p = hModule && lpProcName ? dlsym(hModule, lpProcName) : nullptr;
  if (!p) SetLastError(ERROR_PROC_NOT_FOUND);
  return reinterpret_cast<FARPROC>(p);
}

BOOL FreeLibrary(HMODULE hLibModule) { return hLibModule && dlclose(hLibModule) == 0 ? TRUE : FALSE; }

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  return (uFlags & LMEM_ZEROINIT) ? std::calloc(1, uBytes ? uBytes : 1) : std::malloc(uBytes ? uBytes : 1);
}
LPVOID LocalLock(HLOCAL hMem) { return hMem; }
BOOL LocalUnlock(HLOCAL) { return FALSE; }
HLOCAL LocalFree(HLOCAL hMem) {
  std::free(hMem);
  return nullptr;
}

HRESULT CoInitialize(LPVOID) { return t_comInits++ == 0 ? S_OK : S_FALSE; }
void CoUninitialize() {
  if (t_comInits > 0) --t_comInits;
}

HRESULT CoCreateInstance(const GUID& rclsid, IUnknown* pUnkOuter, DWORD, const GUID& riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  Platform::ComFactory f = nullptr;
  {
    std::lock_guard<std::mutex> g(Classes().lock);
    auto it = Classes().factories.find(Key(rclsid));
    if (it != Classes().factories.end()) f = it->second;
  }
  return f ? f(riid, ppv) : REGDB_E_CLASSNOTREG;
}

bool Platform::RegisterComClass(const GUID& clsid, ComFactory factory) {
  std::lock_guard<std::mutex> g(Classes().lock);
  Classes().factories[Key(clsid)] = factory;
  return true;
}
