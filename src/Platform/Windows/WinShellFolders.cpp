/*
 * Resolves the user's pictures folder on Linux for a Windows folder call. An override root wins,
 * then the XDG variable, then the entry in user-dirs.dirs, and last a Pictures folder under HOME.
 * The chosen path is checked or created before it is copied out, so the caller's buffer is written
 * only on success.
 */
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "Windows/RuntimeRoot.h"
#include "Windows/Windows.h"

namespace {
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string();
}
// XDG_PICTURES_DIR of the user's user-dirs.dirs ("$HOME/..." or an absolute path), empty when
// that file does not name one.
std::string UserDirsPictures(const std::string& home) {
  const std::string xdg = Platform::XdgBaseDir("XDG_CONFIG_HOME");
  const std::string config = xdg.empty() ? home + "/.config" : xdg;
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line, found;
  const std::string key = "XDG_PICTURES_DIR=\"";
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    const size_t end = line.find('"', key.size());
    if (end == std::string::npos) continue;
    std::string value = line.substr(key.size(), end - key.size());
    // With home /home/ann, "$HOME/Art" becomes /home/ann/Art. Values still relative after this are
    // dropped, and a later valid line replaces an earlier one.
    if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
    if (!value.empty() && value[0] == '/') found = value;
  }
  return found;
}
}  // namespace

BOOL SHGetSpecialFolderPathA(HWND, LPSTR lpszPath, int csidl, BOOL fCreate) {
  // The mask strips flag bits such as CSIDL_FLAG_CREATE before the folder is compared.
  if (!lpszPath || (csidl & 0xFF) != CSIDL_MYPICTURES) return FALSE;
  std::string dir;
  if (!Env("HOLLOWMERE_ROOT").empty()) {
    dir = Env("HOLLOWMERE_ROOT") + "/pictures";
  } else if (!Platform::XdgBaseDir("XDG_PICTURES_DIR").empty()) {
    dir = Platform::XdgBaseDir("XDG_PICTURES_DIR");
  } else {
    const std::string home = Env("HOME");
    if (home.empty()) return FALSE;
    dir = UserDirsPictures(home);
    if (dir.empty()) dir = home + "/Pictures";
  }
  struct stat st;
  const bool exists = stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (!exists && !(fCreate || (csidl & CSIDL_FLAG_CREATE))) return FALSE;
  if (!exists && !Platform::EnsureDir(dir)) return FALSE;
  // The terminator must fit too, so the longest path accepted is MAX_PATH - 1 characters.
  if (dir.size() >= MAX_PATH) return FALSE;
  std::memcpy(lpszPath, dir.c_str(), dir.size() + 1);
  return TRUE;
}
