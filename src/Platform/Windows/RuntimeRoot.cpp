/*
 * Picks the per-user folders for runtime, configuration and state data, creates them, and turns
 * Windows paths into native ones. Each folder function tries HOLLOWMERE_ROOT, then its XDG
 * variable, then a fallback built from the home folder or the user id. It returns the path
 * whatever EnsureDir reports, so a failed creation shows only when the folder is used.
 */
#include "Windows/RuntimeRoot.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

static std::string Env(const char* name) {
  // An empty variable counts as unset, so the fallbacks apply to it too.
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string();
}

std::string XdgBaseDir(const char* name) {
  // Relative paths are invalid in the base-directory rules and must be ignored.
  std::string v = Env(name);
  return !v.empty() && v[0] == '/' ? v : std::string();
}

static std::string Home() {
  std::string h = Env("HOME");
  return h.empty() ? "/tmp/hollowmere-home-" + std::to_string(getuid()) : h;
}

bool EnsureDir(const std::string& path) {
  if (path.empty()) return false;
  std::string cur;
  size_t pos = 0;
  // Creates one prefix per round: "/a/b" gives "/a", then, once no slash is left, the whole path.
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    if (cur.empty()) continue;
    if (mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST above also covers a plain file of that name, so the final path is checked here.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  // stat succeeded and set no reason; WriteRunEntry in WinAutostart.cpp reports errno.
  errno = ENOTDIR;
  return false;
}

std::string RuntimeDir() {
  std::string root = Env("HOLLOWMERE_ROOT");
  std::string dir;
  if (!root.empty()) {
    dir = root + "/runtime";
  } else {
    std::string xdg = XdgBaseDir("XDG_RUNTIME_DIR");
    dir = !xdg.empty() ? xdg + "/hollowmere" : "/tmp/hollowmere-" + std::to_string(getuid());
  }
  EnsureDir(dir);
  return dir;
}

std::string ConfigDir() {
  std::string root = Env("HOLLOWMERE_ROOT");
  std::string dir;
  if (!root.empty()) {
    dir = root + "/config";
  } else {
    std::string xdg = XdgBaseDir("XDG_CONFIG_HOME");
    dir = (!xdg.empty() ? xdg : Home() + "/.config") + "/hollowmere";
  }
  EnsureDir(dir);
  return dir;
}

std::string StateDir() {
  std::string root = Env("HOLLOWMERE_ROOT");
  std::string dir;
  if (!root.empty()) {
    dir = root + "/state";
  } else {
    std::string xdg = XdgBaseDir("XDG_STATE_HOME");
    dir = (!xdg.empty() ? xdg : Home() + "/.local/state") + "/hollowmere";
  }
  EnsureDir(dir);
  return dir;
}

std::string ToNativePath(const std::string& windowsPath) {
  std::string p = windowsPath;
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    p = p.substr(2);
  }
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  return p;
}

}  // namespace Platform
