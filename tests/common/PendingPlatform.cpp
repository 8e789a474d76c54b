// Weak stand-ins for platform functions that are declared but not yet implemented in
// src/Platform. A real definition always replaces these; delete each once it exists.
#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>

#include "Windows/RuntimeRoot.h"
#include "Windows/Windows.h"

__attribute__((weak)) DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer,
                                             LPSTR* lpFilePart) {
  if (!lpFileName || !*lpFileName) return 0;
  std::string p = Platform::ToNativePath(lpFileName);
  if (p[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof(cwd))) return 0;
    p = std::string(cwd) + "/" + p;
  }
  if (p.size() + 1 > nBufferLength) return static_cast<DWORD>(p.size() + 1);
  std::memcpy(lpBuffer, p.c_str(), p.size() + 1);
  if (lpFilePart) *lpFilePart = std::strrchr(lpBuffer, '/') + 1;
  return static_cast<DWORD>(p.size());
}

__attribute__((weak)) HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR pszPath) {
  if ((csidl & 0xFF) != CSIDL_LOCAL_APPDATA) return E_FAIL;
  std::string d = Platform::StateDir();
  if (!Platform::EnsureDir(d) || d.size() >= MAX_PATH) return E_FAIL;
  std::memcpy(pszPath, d.c_str(), d.size() + 1);
  return S_OK;
}

__attribute__((weak)) BOOL IsWow64Process(HANDLE, PBOOL Wow64Process) {
  if (!Wow64Process) return FALSE;
  *Wow64Process = FALSE;
  return TRUE;
}
