#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "Windows/RuntimeRoot.h"
#include "Windows/Windows.h"

namespace {
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string();
}
}  // namespace

BOOL SHGetSpecialFolderPathA(HWND, LPSTR lpszPath, int csidl, BOOL fCreate) {
  if (!lpszPath || (csidl & 0xFF) != CSIDL_MYPICTURES) return FALSE;
  std::string dir;
  if (!Env("HOLLOWMERE_ROOT").empty()) {
    dir = Env("HOLLOWMERE_ROOT") + "/pictures";
  } else if (!Env("XDG_PICTURES_DIR").empty()) {
    dir = Env("XDG_PICTURES_DIR");
  } else {
    const std::string home = Env("HOME");
    if (home.empty()) return FALSE;
    dir = home + "/Pictures";
  }
  struct stat st;
  const bool exists = stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (!exists && !(fCreate || (csidl & CSIDL_FLAG_CREATE))) return FALSE;
  if (!exists && !Platform::EnsureDir(dir)) return FALSE;
  if (dir.size() >= MAX_PATH) return FALSE;
  std::memcpy(lpszPath, dir.c_str(), dir.size() + 1);
  return TRUE;
}
