// Volume information and the shell's "open" of a document.
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Windows/ChildDescriptors.h"
#include "Windows/RuntimeRoot.h"
#include "Windows/WinFiles.h"
#include "Windows/WinKernel.h"

namespace {

// Answers two Windows shell and volume calls with Linux means. Volume information comes from
// statfs and stat on the translated path, with the file system's magic number turned into a name.
// Opening a document checks the target, finds xdg-open on the search path and starts it in a
// detached process, so the caller learns that the opener was launched, not how it ended.
const char* FileSystemName(long type) {
  switch (static_cast<unsigned long>(type)) {
    case 0xEF53ul: return "EXT4";  // ext2, ext3 and ext4 share the magic
    case 0x9123683Eul: return "BTRFS";
    case 0x58465342ul: return "XFS";
    case 0x01021994ul: return "TMPFS";
    case 0x794C7630ul: return "OVERLAY";
    case 0x5346544Eul:
    case 0x7366746Eul: return "NTFS";
    case 0x4D44ul: return "FAT";
    case 0x2011BAB0ul: return "EXFAT";
    case 0x65735546ul: return "FUSEBLK";
    case 0x6969ul: return "NFS";
    default: return "UNKNOWN";
  }
}

// A null buffer means the caller does not want the text and counts as success. The size must
// include the terminating zero: "EXT4" needs 5.
bool CopyOut(const std::string& text, LPSTR buffer, DWORD size) {
  if (!buffer) return true;
  if (text.size() + 1 > size) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

std::string FindOnPath(const char* program) {
  std::vector<std::string> dirs = Platform::PathDirectories();
  // The default directories apply only when PATH is not set at all; a PATH that is set but yields
  // no directories finds nothing.
  if (dirs.empty() && !std::getenv("PATH")) dirs = {"/usr/bin", "/bin"};
  for (const std::string& d : dirs) {
    const std::string full = d + "/" + program;
    if (access(full.c_str(), X_OK) == 0) return full;
  }
  return std::string();
}

// "scheme:..." of a web address or another URI (a scheme of two letters or more: "C:" is a drive).
bool IsAddress(const char* s) {
  // Digits, '+', '-' and '.' count only after a first letter. "mailto:a" stops at n = 6 on the
  // colon and is an address; "C:\x" stops at 1 and is a path.
  size_t n = 0;
  while ((s[n] >= 'a' && s[n] <= 'z') || (s[n] >= 'A' && s[n] <= 'Z') ||
         (n > 0 && ((s[n] >= '0' && s[n] <= '9') || s[n] == '+' || s[n] == '-' || s[n] == '.')))
    ++n;
  return n >= 2 && s[n] == ':';
}

}  // namespace

BOOL GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                           LPDWORD lpFileSystemFlags, LPSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize) {
  std::string root = Platform::ToNativePath(lpRootPathName ? lpRootPathName : "\\");
  if (root.empty()) root = "/";
  struct statfs fs;
  struct stat st;
  if (statfs(root.c_str(), &fs) != 0 || stat(root.c_str(), &st) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  // The volume name is reported as empty. Both texts are copied before the numbers are stored, so
  // a short buffer leaves the numeric outputs untouched.
  if (!CopyOut("", lpVolumeNameBuffer, nVolumeNameSize) ||
      !CopyOut(FileSystemName(static_cast<long>(fs.f_type)), lpFileSystemNameBuffer, nFileSystemNameSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (lpVolumeSerialNumber) *lpVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
  if (lpMaximumComponentLength) *lpMaximumComponentLength = static_cast<DWORD>(fs.f_namelen);
  if (lpFileSystemFlags) *lpFileSystemFlags = 0;
  return TRUE;
}

HINSTANCE ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory, INT) {
  auto result = [](uintptr_t code) { return reinterpret_cast<HINSTANCE>(code); };
  // A null or empty operation means "open"; other verbs are refused.
  if (lpOperation && *lpOperation && std::strcmp(lpOperation, "open") != 0) return result(SE_ERR_NOASSOC);
  if (!lpFile || !*lpFile) return result(SE_ERR_FNF);
  // An address goes to the desktop's handler as it is; a document must exist.
  std::string file = lpFile;
  if (!IsAddress(lpFile)) {
    file = Platform::ToNativePath(lpFile);
    // A relative document is looked for in the caller's directory, if one is given, otherwise in
    // the current one.
    if (file[0] != '/' && lpDirectory && *lpDirectory) file = Platform::ToNativePath(lpDirectory) + "/" + file;
    struct stat st;
    if (stat(file.c_str(), &st) != 0) return result(SE_ERR_FNF);
  }
  const std::string opener = FindOnPath("xdg-open");
  if (opener.empty()) return result(SE_ERR_NOASSOC);
  std::vector<std::string> args = {opener, file};
  if (lpParameters && *lpParameters) args.push_back(lpParameters);
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change from here until execv.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  // Detached (a grandchild), so that nobody has to reap the opener.
  const pid_t child = fork();
  if (child < 0) return result(SE_ERR_ACCESSDENIED);
  if (child == 0) {
    // A session of its own separates the opener from the caller's terminal and process group.
    setsid();
    if (fork() == 0) {
      Platform::CloseOnExecAboveStandardStreams();
      signal(SIGPIPE, SIG_DFL);
      execv(argv[0], argv.data());
      // Reached only if execv fails; the caller does not see this code.
      _exit(127);
    }
    _exit(0);
  }
  int status = 0;
  // Waits only for the middle process, which exits right after its own fork, so the call does not
  // last as long as the opener.
  waitpid(child, &status, 0);
  // Values above 32 mean success to callers of ShellExecute.
  return result(33);
}
