/*
 * Keeps one desktop entry per Run value, so that the session starts the program at login.
 * MirrorRunValue picks the file under AutostartDir and hands it to WriteRunEntry, which removes
 * the entry or replaces it through a temporary file. Failures come back as errno values, and
 * MirrorRunValue warns of them before passing them on.
 */
#include "Windows/WinAutostart.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Windows/CommandLine.h"
#include "Windows/PlatformWarnings.h"
#include "Windows/RuntimeRoot.h"

namespace Platform {

static std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::string AutostartDir() {
  std::string root = EnvOr("HOLLOWMERE_ROOT", "");
  if (!root.empty()) return root + "/autostart";
  std::string config = XdgBaseDir("XDG_CONFIG_HOME");
  if (config.empty()) config = EnvOr("HOME", "/tmp") + "/.config";
  return config + "/autostart";
}

bool IsRunKey(int root, const std::vector<std::string>& path) {
  static const char* const kRun[] = {"Software", "Microsoft", "Windows", "CurrentVersion", "Run"};
  // Root and depth must match exactly, so a subkey of Run is not mirrored.
  if (root != 1 || path.size() != 5) return false;
  for (size_t i = 0; i < 5; ++i)
    if (strcasecmp(path[i].c_str(), kRun[i]) != 0) return false;
  return true;
}

std::string DesktopExec(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) {
    if (!out.empty()) out += ' ';
    out += '"';
    for (char c : a) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
      // A percent sign starts a field code in Exec: the argument 50% is written as "50%%".
      if (c == '%') out += '%';
      if (c == '\n' || c == '\r') c = ' ';  // one entry line
      out += c;
    }
    out += '"';
  }
  return out;
}

static int WriteRunEntry(const std::string& dir, const std::string& file, const std::string& name,
                         const std::string& commandLine) {
  std::vector<std::string> args = SplitCommandLine(commandLine);
  // No arguments means removal; an entry or folder that is already absent counts as success.
  if (args.empty()) return unlink(file.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR ? 0 : errno;
  if (!EnsureDir(dir)) return errno ? errno : EACCES;
  std::string safeName = name;
  for (char& c : safeName)
    if (c == '\n' || c == '\r') c = ' ';
  const std::string text = "[Desktop Entry]\nType=Application\nName=" + safeName + "\nExec=" + DesktopExec(args) +
                           "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  // Written beside the target, so the rename stays on one file system and readers see the old or
  // the new entry, not half of one.
  const std::string temp = file + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "we");
  if (!f) return errno ? errno : EACCES;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int error = ok ? 0 : errno;
  // fclose flushes buffered text, so a full disk may show only here; an earlier write error is
  // kept.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && std::rename(temp.c_str(), file.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) unlink(temp.c_str());
  // A failure that left errno at 0 becomes EIO, because 0 means success to the caller.
  return ok ? 0 : (error ? error : EIO);
}

int MirrorRunValue(const std::string& name, const std::string& commandLine) {
  // Skipping a name is not a failure, so the result is 0. A slash would lead out of the folder,
  // and a leading dot would hide the entry.
  if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos) return 0;
  const std::string dir = AutostartDir();
  const std::string file = dir + "/" + name + ".desktop";
  const int error = WriteRunEntry(dir, file, name, commandLine);
  // The registry's error code names neither the file nor the reason.
  if (error)
    Warn("Warning: the login start entry \"" + file + "\" cannot be " + (commandLine.empty() ? "removed" : "written") +
         " (" + std::strerror(error) + ")");
  return error;
}

}  // namespace Platform
