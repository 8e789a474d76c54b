// The Run key of the current user mirrored onto the XDG autostart convention. Platform-internal.
#pragma once

#include <string>
#include <vector>

namespace Platform {

// $HOLLOWMERE_ROOT/autostart when set (tests never reach the session's), else
// $XDG_CONFIG_HOME/autostart (~/.config/autostart).
std::string AutostartDir();
// Whether a key path (root 1 = HKEY_CURRENT_USER) is "Software\Microsoft\Windows\CurrentVersion\Run".
bool IsRunKey(int root, const std::vector<std::string>& path);
// A Run value written: "<dir>/<name>.desktop" whose Exec is the Windows-style command line split into
// its arguments (SplitCommandLine); an empty text (or a deleted value) removes the file. Names that cannot be a plain
// file name (empty, '/', a leading '.') are not mirrored. Returns 0, or the errno of an entry
// that could not be written or removed.
int MirrorRunValue(const std::string& name, const std::string& commandLine);
// The desktop-entry Exec form of the arguments: each quoted, with '"', '`', '$' and '\\' escaped
// and '%' doubled.
std::string DesktopExec(const std::vector<std::string>& args);

}  // namespace Platform
