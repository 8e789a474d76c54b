// Full paths and the per-user state folder (declared in WinFiles.h).
#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>

#include "Windows/RuntimeRoot.h"
#include "Windows/Windows.h"

// The result is the length without the terminator on success, else the size needed with it: "/a/b"
// gives 4 with a 5-byte buffer, and 5 with a 4-byte or null one, nothing written.
DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) {
  if (!lpFileName || !*lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string p = Platform::ToNativePath(lpFileName);
  if (p[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof(cwd))) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return 0;
    }
    p = std::string(cwd) + "/" + p;
  }
  if (p.size() + 1 > nBufferLength || !lpBuffer) return static_cast<DWORD>(p.size() + 1);
  std::memcpy(lpBuffer, p.c_str(), p.size() + 1);
  // An absolute path holds a '/', so strrchr finds one; a trailing '/' yields an empty last part.
  if (lpFilePart) *lpFilePart = std::strrchr(lpBuffer, '/') + 1;
  return static_cast<DWORD>(p.size());
}

HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR pszPath) {
  // The mask drops flags: 0x801c (CSIDL_FLAG_CREATE added) still matches 0x1c.
  if (!pszPath || (csidl & 0xFF) != CSIDL_LOCAL_APPDATA) return E_FAIL;
  const std::string d = Platform::StateDir();
  if (!Platform::EnsureDir(d) || d.size() >= MAX_PATH) return E_FAIL;
  std::memcpy(pszPath, d.c_str(), d.size() + 1);
  return S_OK;
}
