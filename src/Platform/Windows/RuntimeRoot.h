// Where the stand-ins keep cross-process state on Linux. Platform-internal.
#pragma once

#include <string>
#include <vector>

namespace Platform {

// $HOLLOWMERE_ROOT when set; else $XDG_RUNTIME_DIR/hollowmere or /tmp/hollowmere-<uid> (0700).
// Holds named kernel objects and the window directory.
std::string RuntimeDir();
// $HOLLOWMERE_ROOT/config when set; else $XDG_CONFIG_HOME/hollowmere (~/.config/hollowmere).
std::string ConfigDir();
// $HOLLOWMERE_ROOT/state when set; else $XDG_STATE_HOME/hollowmere (~/.local/state/hollowmere).
std::string StateDir();
// The XDG base-directory variable's value when it is an absolute path, else "" (the rules say a
// relative one is ignored).
std::string XdgBaseDir(const char* name);
// Creates the folder and its parents with mode 0700; true when it exists afterwards.
bool EnsureDir(const std::string& path);
// Maps a Windows path to a Linux one: '\\' to '/', a leading drive ("C:") dropped.
std::string ToNativePath(const std::string& windowsPath);
// The running program file (/proc/self/exe, without the " (deleted)" of a replaced file).
std::string ExecutablePath();
// The folders of $PATH in order (none when it is not set).
std::vector<std::string> PathDirectories();

}  // namespace Platform

namespace Platform {

// folder + "/" + name, where name (Windows or native separators) must stay inside folder:
// "" when name is empty, absolute ("/x", "\\x", "C:..."), or has a ".." component. "." parts are dropped.
std::string JoinInside(const std::string& folder, const std::string& name);
// FindFirstFileA's match of one name against a pattern with '*' and '?', ignoring case;
// "*.*" matches every name, "x.*" also "x", and a pattern ending in "." names without a dot.
bool MatchFileName(const std::string& pattern, const std::string& name);

}  // namespace Platform
