/*
 * Implements Windows library loading, local and global memory and basic COM creation on top of
 * dlopen, the C heap and tables inside the process. LoadLibraryA looks among the registered
 * built-in modules before it tries shared objects, and GetProcAddress and FreeLibrary recognise a
 * built-in handle by its address. CoCreateInstance finds its factories in the table that
 * RegisterComClass fills. The module, class and movable-memory tables have a mutex each, while the
 * COM initialisation count belongs to the thread.
 */
#include "Windows/WinModules.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "Windows/RuntimeRoot.h"
#include "Windows/WinCom.h"
#include "Windows/WinKernel.h"
#include "Windows/WindowInternal.h"

#ifndef ERROR_MOD_NOT_FOUND
#define ERROR_MOD_NOT_FOUND 126L
#endif
#ifndef ERROR_PROC_NOT_FOUND
#define ERROR_PROC_NOT_FOUND 127L
#endif

namespace {

// "Sound.DLL" becomes "libSound.so"; a name without that ending is passed on unchanged.
std::string SharedObjectName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && strcasecmp(name.c_str() + dot, ".dll") == 0) return "lib" + name.substr(0, dot) + ".so";
  return name;
}

struct ComClasses {
  std::mutex lock;
  std::map<std::string, Platform::ComFactory> factories;
};
// Created on first use and never deleted, so classes can be registered from static initialisers in
// any order and the table outlasts static destructors. Builtins works the same way.
ComClasses& Classes() {
  static ComClasses* c = new ComClasses();
  return *c;
}
// The raw bytes of the GUID serve as key; the explicit length keeps zero bytes from ending it.
std::string Key(const GUID& g) { return std::string(reinterpret_cast<const char*>(&g), sizeof(g)); }

thread_local int t_comInits = 0;

// Built-in system libraries: one record per library, its address the module handle.
struct BuiltinModule {
  std::map<std::string, FARPROC> byName;
  std::map<WORD, FARPROC> byOrdinal;
};
// Handles point into this map, so entries must never be erased. Adding others is fine, as std::map
// does not move its elements.
struct BuiltinModules {
  std::mutex lock;
  std::map<std::string, BuiltinModule> modules;  // lower-case names
};
BuiltinModules& Builtins() {
  static BuiltinModules* b = new BuiltinModules();
  return *b;
}
std::string LowerName(const char* s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
// The caller must hold the Builtins lock. The handle is only compared, never read through, so one
// from dlopen may be passed too.
BuiltinModule* FindBuiltin(HMODULE h) {
  for (auto& kv : Builtins().modules)
    if (static_cast<void*>(&kv.second) == static_cast<void*>(h)) return &kv.second;
  return nullptr;
}

HRESULT WINAPI EnableCompositionEntry(UINT enable) { return Platform::win::SwitchComposition(enable != 0); }
// Registered during static initialisation. The null name files the entry under ordinal 102 only.
const bool g_dwmapiRegistered =
    Platform::RegisterBuiltinModule("dwmapi.dll", nullptr, 102, reinterpret_cast<FARPROC>(&EnableCompositionEntry));

}  // namespace

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  // Only bare names are accepted; anything with a slash or backslash fails as not found.
  if (!lpLibFileName || !*lpLibFileName || std::strpbrk(lpLibFileName, "/\\")) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> g(Builtins().lock);
    auto it = Builtins().modules.find(LowerName(lpLibFileName));
    if (it != Builtins().modules.end()) return static_cast<HMODULE>(static_cast<void*>(&it->second));
  }
  const std::string so = SharedObjectName(lpLibFileName);
  void* h = nullptr;
  const std::string exe = Platform::ExecutablePath();
  const size_t slash = exe.rfind('/');
  // The folder of the executable comes before the loader's own search.
  if (slash != std::string::npos) h = dlopen((exe.substr(0, slash + 1) + so).c_str(), RTLD_NOW | RTLD_LOCAL);
  // A bare name searches only the loader's path (LD_LIBRARY_PATH, the cache, the system folders).
  if (!h) h = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) SetLastError(ERROR_MOD_NOT_FOUND);
  return static_cast<HMODULE>(h);
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  {
    std::lock_guard<std::mutex> g(Builtins().lock);
    if (BuiltinModule* m = hModule ? FindBuiltin(hModule) : nullptr) {
      FARPROC f = nullptr;
      // Windows callers pass an ordinal as a pointer value below 0x10000: 102 shifted right by 16
      // gives 0 and is looked up by number, while a real string address is not.
      const ULONG_PTR raw = reinterpret_cast<ULONG_PTR>(lpProcName);
      if (lpProcName && (raw >> 16) == 0) {
        auto it = m->byOrdinal.find(static_cast<WORD>(raw));
        if (it != m->byOrdinal.end()) f = it->second;
      } else if (lpProcName) {
        auto it = m->byName.find(lpProcName);
        if (it != m->byName.end()) f = it->second;
      }
      if (!f) SetLastError(ERROR_PROC_NOT_FOUND);
      return f;
    }
  }
  // Shared objects have no ordinals, and dlsym would read the small number as a string address.
  if (lpProcName && (reinterpret_cast<ULONG_PTR>(lpProcName) >> 16) == 0) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* p = hModule && lpProcName ? dlsym(hModule, lpProcName) : nullptr;
  if (!p) SetLastError(ERROR_PROC_NOT_FOUND);
  return reinterpret_cast<FARPROC>(p);
}

BOOL FreeLibrary(HMODULE hLibModule) {
  {
    std::lock_guard<std::mutex> g(Builtins().lock);
    // A built-in handle is a map element and must not reach dlclose. It is not counted, so the
    // module stays loaded.
    if (hLibModule && FindBuiltin(hLibModule)) return TRUE;
  }
  return hLibModule && dlclose(hLibModule) == 0 ? TRUE : FALSE;
}

// A request for zero bytes gets one, so that a null result means failure.
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  return (uFlags & LMEM_ZEROINIT) ? std::calloc(1, uBytes ? uBytes : 1) : std::malloc(uBytes ? uBytes : 1);
}
LPVOID LocalLock(HLOCAL hMem) { return hMem; }
BOOL LocalUnlock(HLOCAL) { return FALSE; }
HLOCAL LocalFree(HLOCAL hMem) {
  std::free(hMem);
  return nullptr;
}

namespace {

struct GlobalBlock {
  std::vector<unsigned char> bytes;
  UINT locks = 0;
};

std::mutex g_globalMu;
std::map<HGLOBAL, std::unique_ptr<GlobalBlock>> g_movable;
// Tokens grow by 8 and are not reused, which lets GlobalLock and GlobalFree recognise one whose
// block is gone.
uintptr_t g_nextGlobal = 0x6000000;

}  // namespace

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  // A fixed block comes from the C heap and its handle is its address; only movable blocks enter
  // the table.
  if (!(uFlags & GMEM_MOVEABLE)) return LocalAlloc(uFlags & GMEM_ZEROINIT, dwBytes);
  auto block = std::make_unique<GlobalBlock>();
  try {
    block->bytes.assign(dwBytes, 0);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(g_globalMu);
  HGLOBAL h = reinterpret_cast<HGLOBAL>(g_nextGlobal += 8);
  g_movable[h] = std::move(block);
  return h;
}

LPVOID GlobalLock(HGLOBAL hMem) {
  std::lock_guard<std::mutex> g(g_globalMu);
  auto it = g_movable.find(hMem);
  if (it == g_movable.end()) {
    // A fixed block is its own address; a token of ours that is gone is no block.
    const uintptr_t v = reinterpret_cast<uintptr_t>(hMem);
    return v > 0x6000000 && v <= g_nextGlobal ? nullptr : hMem;
  }
  if (it->second->bytes.empty()) return nullptr;  // a zero-byte block has no memory to lock
  ++it->second->locks;
  // The address holds until GlobalFree, since the vector is never resized. GlobalFree does not
  // look at the lock count.
  return it->second->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL hMem) {
  std::lock_guard<std::mutex> g(g_globalMu);
  auto it = g_movable.find(hMem);
  if (it == g_movable.end() || it->second->locks == 0) return FALSE;
  // TRUE means still locked: after two locks the first unlock gives TRUE and the second FALSE.
  return --it->second->locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL hMem) {
  std::lock_guard<std::mutex> g(g_globalMu);
  auto it = g_movable.find(hMem);
  // Knows only movable blocks; a fixed one gives 0.
  return it == g_movable.end() ? 0 : it->second->bytes.size();
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
  {
    std::lock_guard<std::mutex> g(g_globalMu);
    // Null means success, and the handle itself means failure. A stale token must be stopped here,
    // as it is no heap address that free could take.
    if (g_movable.erase(hMem)) return nullptr;
    const uintptr_t v = reinterpret_cast<uintptr_t>(hMem);
    if (v > 0x6000000 && v <= g_nextGlobal) return hMem;
  }
  return LocalFree(hMem);
}

// Counted per thread: the first call gives S_OK, nested ones S_FALSE until CoUninitialize brings
// the count back to 0.
HRESULT CoInitialize(LPVOID) { return t_comInits++ == 0 ? S_OK : S_FALSE; }
HRESULT CoInitializeEx(LPVOID reserved, DWORD) { return CoInitialize(reserved); }

HRESULT CoInitializeSecurity(void*, LONG, void*, void*, DWORD, DWORD, void*, DWORD, void*) {
  static std::atomic<bool> s_done{false};
  // exchange returns the old value, so exactly one call in the process gets S_OK, even when
  // threads race.
  return s_done.exchange(true) ? RPC_E_TOO_LATE : S_OK;
}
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
  // The lock is released by now, so a factory may itself create or register classes without
  // blocking on the mutex.
  return f ? f(riid, ppv) : REGDB_E_CLASSNOTREG;
}

bool Platform::RegisterBuiltinModule(const char* library, const char* name, WORD ordinal, FARPROC entry) {
  std::lock_guard<std::mutex> g(Builtins().lock);
  // Creates the module on its first entry. When a name is given the ordinal is ignored, and
  // registering the same key again replaces the entry.
  BuiltinModule& m = Builtins().modules[LowerName(library)];
  if (name)
    m.byName[name] = entry;
  else
    m.byOrdinal[ordinal] = entry;
  return true;
}

bool Platform::RegisterComClass(const GUID& clsid, ComFactory factory) {
  std::lock_guard<std::mutex> g(Classes().lock);
  Classes().factories[Key(clsid)] = factory;
  return true;
}
