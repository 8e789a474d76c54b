// Window classes: registration, look-up and class names.
#include <algorithm>
#include <cstring>

#include "Windows/WindowCoreInternal.h"

using namespace Platform::win;

// ---- classes ----

static ATOM RegisterClassImpl(const WNDCLASSEXA& wc) {
  // Atoms are ruled out before the name is dereferenced, since an atom is a small integer in a
  // pointer. Null, empty and atom names all fail.
  if (!wc.lpszClassName || (!IsAtom(wc.lpszClassName) && !*wc.lpszClassName) || IsAtom(wc.lpszClassName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Must come before the lock: on a thread's first call MyQueue takes the same non-recursive mutex
  // and would deadlock.
  MyQueue();
  std::lock_guard<std::mutex> lk(Mu());
  // Look-up and insertion share one lock, so two threads cannot both register the same name.
  if (FindClassLocked(wc.lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<Class>();
  c->name = wc.lpszClassName;
  c->atom = S().nextAtom++;
  c->wc = wc;
  if (wc.lpszMenuName && !IsAtom(wc.lpszMenuName)) c->menuName = wc.lpszMenuName;
  // The caller's strings may vanish after the call. The copies in name and menuName replace them,
  // and the raw pointers are cleared so that nobody follows them.
  c->wc.lpszClassName = nullptr;
  c->wc.lpszMenuName = nullptr;
  S().classes.push_back(c);
  return c->atom;
}

ATOM RegisterClassA(const WNDCLASSA* lpWndClass) {
  if (!lpWndClass) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.style = lpWndClass->style;
  wc.lpfnWndProc = lpWndClass->lpfnWndProc;
  wc.cbClsExtra = lpWndClass->cbClsExtra;
  wc.cbWndExtra = lpWndClass->cbWndExtra;
  wc.hInstance = lpWndClass->hInstance;
  wc.hIcon = lpWndClass->hIcon;
  wc.hCursor = lpWndClass->hCursor;
  wc.hbrBackground = lpWndClass->hbrBackground;
  wc.lpszMenuName = lpWndClass->lpszMenuName;
  wc.lpszClassName = lpWndClass->lpszClassName;
  return RegisterClassImpl(wc);
}

ATOM RegisterClassExA(const WNDCLASSEXA* lpWndClass) {
  // The size field must match exactly, and it is checked before any other field is used.
  if (!lpWndClass || lpWndClass->cbSize != sizeof(WNDCLASSEXA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return RegisterClassImpl(*lpWndClass);
}

BOOL UnregisterClassA(LPCSTR lpClassName, HINSTANCE) {
  std::lock_guard<std::mutex> lk(Mu());
  auto c = FindClassLocked(lpClassName);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // A live window still refers to its class and blocks the removal; windows already marked
  // destroyed do not count.
  for (auto& kv : S().windows) {
    if (kv.second->cls == c && !kv.second->destroyed) {
      SetLastError(1412);  // ERROR_CLASS_HAS_WINDOWS
      return FALSE;
    }
  }
  S().classes.erase(std::remove(S().classes.begin(), S().classes.end(), c), S().classes.end());
  return TRUE;
}

BOOL GetClassInfoA(HINSTANCE, LPCSTR lpClassName, LPWNDCLASSA out) {
  std::lock_guard<std::mutex> lk(Mu());
  auto c = FindClassLocked(lpClassName);
  if (!c || !out) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  out->style = c->wc.style;
  out->lpfnWndProc = c->wc.lpfnWndProc;
  out->cbClsExtra = c->wc.cbClsExtra;
  out->cbWndExtra = c->wc.cbWndExtra;
  out->hInstance = c->wc.hInstance;
  out->hIcon = c->wc.hIcon;
  out->hCursor = c->wc.hCursor;
  out->hbrBackground = c->wc.hbrBackground;
  // Both strings are lent from the class object, not copied, so they last only as long as it does.
  out->lpszMenuName = c->menuName.empty() ? nullptr : c->menuName.c_str();
  out->lpszClassName = c->name.c_str();
  return TRUE;
}

int GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount) {
  std::string name;
  {
    // The lock covers only the local look-up and is released before other processes are asked.
    std::lock_guard<std::mutex> lk(Mu());
    auto w = FindLocked(hWnd);
    if (w) name = w->cls->name;
  }
  // RegisterClassImpl refuses empty names, so an empty one here means no local window was found.
  if (name.empty()) {
    RemoteWnd r;
    if (!IpcFindRemote(hWnd, &r)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    name = r.cls;
  }
  return CopyOut(name, lpClassName, nMaxCount);
}
