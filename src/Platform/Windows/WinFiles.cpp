// Files, folders and paths on the native file system; every path goes through ToNativePath.
#include "Windows/WinFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "Windows/HandleTable.h"
#include "Windows/PlatformWarnings.h"
#include "Windows/RuntimeRoot.h"
#include "Windows/WindowInternal.h"

namespace {

// A null path becomes the empty string, so callers such as DeleteFileA turn null away with a
// single empty() test before any system call.
std::string Native(LPCSTR p) { return p ? Platform::ToNativePath(p) : std::string(); }

// Trailing slashes go first, so "/a/b/" gives "/a" and not "/a/b". A bare name gives "." and "/x"
// gives "/", so the result can be passed to stat as it is.
std::string ParentOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

// stat follows links, so a link to a folder counts as a folder. A failing stat reads as "no", and
// it may overwrite errno, which is why PathError takes the error as a value.
bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The Windows error for an errno of a call on path: a missing parent is a missing path.
DWORD PathError(int e, const std::string& path) {
  switch (e) {
    // ENOENT does not say which component is missing, so the parent is looked up: for "/a/b/c" the
    // answer is "file not found" when "/a/b" is a folder and "path not found" otherwise.
    case ENOENT: return IsDir(ParentOf(path)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY: return ERROR_SHARING_VIOLATION;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    // An errno without a counterpart above, such as EIO or EINVAL, ends here.
    default: return ERROR_INVALID_FUNCTION;
  }
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The documented contract of the Get*Directory/GetTempPath family: the length without the
// terminator when it fits, else the size needed with it (buffer untouched).
DWORD CopyOut(const std::string& s, LPSTR buf, DWORD size) {
  // With "/tmp" a size of 5 copies and returns 4, while a size of 4 copies nothing and returns 5.
  // A result of at least the given size therefore means "did not fit", and a null buffer asks for
  // the size.
  if (!buf || size < s.size() + 1) return static_cast<DWORD>(s.size() + 1);
  std::memcpy(buf, s.c_str(), s.size() + 1);
  return static_cast<DWORD>(s.size());
}

// The Unix epoch lies 11644473600 seconds after 1601, so a zero timespec gives 116444736000000000.
// A time before 1970 has a negative tv_sec, but the unsigned addition wraps back to the right
// value as long as it is not before 1601. Less than 100 ns is dropped.
FILETIME ToFileTime(const struct timespec& ts) {
  // 100 ns intervals since 1601-01-01.
  uint64_t v = (static_cast<uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100u;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(v);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return ft;
}

// The name serves the hidden rule alone; the rest is read from st. FindFirstFileA and
// GetFileAttributesA both get their attributes here, so the two agree on a file.
DWORD AttributesOf(const std::string& name, const struct stat& st) {
  DWORD a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  else if (S_ISREG(st.st_mode)) a |= FILE_ATTRIBUTE_ARCHIVE;
  else a |= FILE_ATTRIBUTE_DEVICE;
  // This looks at the owner's write bit, not at whether the process may write. DeleteFileA and
  // CopyFileA test the same bit when they refuse a read-only file.
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  // The length test keeps "." out and the comparison keeps ".." out; ".config" is hidden.
  if (name.size() > 1 && name[0] == '.' && name != "..") a |= FILE_ATTRIBUTE_HIDDEN;
  return a;
}

// A path that ends in a slash gives an empty name, so callers strip trailing slashes first where
// they may occur.
std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- wildcard matching ----------------------------------------------------------------------

bool Match(const char* p, const char* n) {
  // Iterative '*' backtracking; case-insensitive as on Windows.
  const char* star = nullptr;
  // star is the latest '*' met and resume the place in the name from which the pattern after it is
  // being tried. Remembering one star is enough: once a later one is reached, the earlier ones
  // need no other split.
  const char* resume = nullptr;
  while (*n) {
    // The casts matter because tolower is undefined for negative values, which a plain char holds
    // for non-ASCII bytes where it is signed.
    if (*p == '?' || (*p && *p != '*' && tolower(static_cast<unsigned char>(*p)) == tolower(static_cast<unsigned char>(*n)))) {
      ++p;
      ++n;
    } else if (*p == '*') {
      star = p++;
      resume = n;
    } else if (star) {
      // On a mismatch the latest '*' takes one more character and its tail starts over. For "*ab"
      // on "aab" the first try fails at the second 'a'; resume moves to 1 and "ab" then matches.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  // The name is used up here, so it matches if nothing but stars was left of the pattern.
  return *p == '\0';
}

}  // namespace

namespace Platform {

// Gives the empty string when the link cannot be read; GetModuleFileNameA and GetSystemDirectoryA
// report that as a missing file.
std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return "";
  // readlink writes no terminator, so the length has to come from its result.
  std::string p(buf, static_cast<size_t>(n));
  // Linux adds this suffix to the link once the running file has been unlinked, for example when
  // it was replaced on disk. Without the cut, callers would get a path that names no file.
  const std::string deleted = " (deleted)";
  if (p.size() > deleted.size() && p.compare(p.size() - deleted.size(), deleted.size(), deleted) == 0) {
    p.resize(p.size() - deleted.size());
  }
  return p;
}

// Windows' rules for the last path component: "*.*" is every name, "x.*" also matches "x",
// and a pattern ending in "." matches names without an extension.
bool MatchFileName(const std::string& pattern, const std::string& name) {
  // "*.*" needs its own case because Match takes the dot literally and would miss a name such as
  // "Makefile".
  if (pattern == "*.*" || pattern == "*") return true;
  if (Match(pattern.c_str(), name.c_str())) return true;
  size_t n = pattern.size();
  if (n >= 2 && pattern.compare(n - 2, 2, ".*") == 0 && Match(pattern.substr(0, n - 2).c_str(), name.c_str())) {
    return true;
  }
  // The test for a dot in the name is needed beside the shortened pattern: "*." becomes "*", which
  // alone would match "a.txt" as well.
  if (n >= 1 && pattern[n - 1] == '.' && name.find('.') == std::string::npos &&
      Match(pattern.substr(0, n - 1).c_str(), name.c_str())) {
    return true;
  }
  return false;
}

}  // namespace Platform

namespace {

// One search, held behind a handle. FindFirstFileA fills it with the complete result and
// FindNextFileA merely steps through it, so files made or removed in between do not change a
// running search.
class FindObject : public Platform::KernelObject {
 public:
  std::vector<WIN32_FIND_DATAA> entries;
  // Index of the entry FindNextFileA hands out next; equal to entries.size() when the search is at
  // its end.
  size_t next = 0;
};

WIN32_FIND_DATAA MakeFindData(const std::string& dir, const std::string& name) {
  WIN32_FIND_DATAA d;
  std::memset(&d, 0, sizeof(d));
  struct stat st;
  std::string full = dir == "/" ? "/" + name : dir + "/" + name;
  // stat describes a link's target; lstat steps in for a link whose target is gone. If both fail,
  // as when the file vanished after the folder was read, the entry stays in the list with zeroed
  // data, which AttributesOf reports as a read-only device.
  if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0) std::memset(&st, 0, sizeof(st));
  d.dwFileAttributes = AttributesOf(name, st);
  d.ftCreationTime = ToFileTime(st.st_ctim);
  d.ftLastAccessTime = ToFileTime(st.st_atim);
  d.ftLastWriteTime = ToFileTime(st.st_mtim);
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  // The 64-bit size is split in two halves: 5 GiB (5368709120) gives high 1 and low 1073741824.
  // Folders report 0.
  d.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  d.nFileSizeLow = static_cast<DWORD>(size);
  // The copy stops one short of MAX_PATH, so the last byte stays zero from the memset and ends
  // even a name that had to be cut.
  std::strncpy(d.cFileName, name.c_str(), MAX_PATH - 1);
  return d;
}

}  // namespace

// The module handle is ignored: the answer is the path of the running executable whichever module
// is asked for.
DWORD GetModuleFileNameA(HMODULE, LPSTR lpFilename, DWORD nSize) {
  std::string p = Platform::ExecutablePath();
  if (p.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Unlike CopyOut this fills the buffer with what fits and returns nSize: "/opt/app" with a size
  // of 5 gives "/opt" and 5. A caller detects the cut by the result being equal to its size.
  if (p.size() + 1 > nSize) {
    std::memcpy(lpFilename, p.data(), nSize - 1);
    lpFilename[nSize - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::memcpy(lpFilename, p.c_str(), p.size() + 1);
  return static_cast<DWORD>(p.size());
}

// The folder of the executable stands in for the system directory, so files placed beside the
// program are found there.
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
  std::string p = Platform::ExecutablePath();
  if (p.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return CopyOut(ParentOf(p), lpBuffer, uSize);
}

UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
  std::string dir = Platform::RuntimeDir() + "/windows";
  Platform::EnsureDir(dir);
  return CopyOut(dir, lpBuffer, uSize);
}

DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  std::string dir = Platform::RuntimeDir() + "/temp";
  Platform::EnsureDir(dir);
  // The slash is part of the result, as with GetTempPath on Windows, where callers append a file
  // name directly.
  return CopyOut(dir + "/", lpBuffer, nBufferLength);
}

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof(buf))) {
    SetLastError(PathError(errno, "."));
    return 0;
  }
  return CopyOut(buf, lpBuffer, nBufferLength);
}

BOOL SetCurrentDirectoryA(LPCSTR lpPathName) {
  std::string p = Native(lpPathName);
  if (p.empty()) return Fail(ERROR_INVALID_PARAMETER);
  if (chdir(p.c_str()) != 0) {
    // errno is saved first because the stat below may replace it.
    int e = errno;
    struct stat st;
    // chdir gives ENOTDIR both for a file at the end of the path and for one in the middle. stat
    // tells them apart: it succeeds for "/a/file", giving ERROR_DIRECTORY, and fails for
    // "/a/file/x", giving ERROR_PATH_NOT_FOUND.
    if (e == ENOTDIR && stat(p.c_str(), &st) == 0) return Fail(ERROR_DIRECTORY);
    return Fail(PathError(e, p));
  }
  return TRUE;
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  std::string p = Native(lpPathName);
  if (p.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  if (mkdir(p.c_str(), 0777) != 0) {
    int e = errno;
    // The new folder is expected to be absent, so ENOENT here concerns the path leading to it and
    // needs no lookup by PathError.
    return Fail(e == ENOENT ? ERROR_PATH_NOT_FOUND : PathError(e, p));
  }
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR lpPathName) {
  std::string p = Native(lpPathName);
  if (p.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  if (rmdir(p.c_str()) != 0) {
    int e = errno;
    // Both cases must come before PathError, which reads ENOTDIR as a missing path and EEXIST as
    // an existing target. POSIX lets rmdir report a folder with contents as either EEXIST or
    // ENOTEMPTY.
    if (e == ENOTDIR) return Fail(ERROR_DIRECTORY);
    if (e == EEXIST) return Fail(ERROR_DIR_NOT_EMPTY);
    return Fail(PathError(e, p));
  }
  return TRUE;
}

BOOL DeleteFileA(LPCSTR lpFileName) {
  std::string p = Native(lpFileName);
  if (p.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  struct stat st;
  // lstat looks at the link itself, so a link is removed without regard to its target, even a
  // dangling one. The check below has to be made by hand because unlink depends on the permissions
  // of the folder, not on those of the file.
  if (lstat(p.c_str(), &st) != 0) return Fail(PathError(errno, p));
  // Windows refuses to delete folders and read-only files.
  if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR))) return Fail(ERROR_ACCESS_DENIED);
  if (unlink(p.c_str()) != 0) return Fail(PathError(errno, p));
  return TRUE;
}

// The copy goes through a temporary file in the target's folder, which is then linked or renamed
// to the final name. The same folder keeps both names on one file system, which link and rename
// require.
BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
  std::string src = Native(lpExistingFileName), dst = Native(lpNewFileName);
  if (src.empty() || dst.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  struct stat sst, dstst;
  if (stat(src.c_str(), &sst) != 0) return Fail(PathError(errno, src));
  if (S_ISDIR(sst.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (stat(dst.c_str(), &dstst) == 0) {
    if (bFailIfExists) return Fail(ERROR_FILE_EXISTS);
    if (S_ISDIR(dstst.st_mode) || !(dstst.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
    // Equal device and inode mean both paths lead to one file, be it by spelling, hard link or
    // symbolic link.
    if (dstst.st_dev == sst.st_dev && dstst.st_ino == sst.st_ino) return Fail(ERROR_SHARING_VIOLATION);
  }
  int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(PathError(errno, src));
  // Copy beside the target and rename it into place: nobody ever sees a half-written file.
  std::string tmp = dst + ".hmcopy-" + std::to_string(getpid());
  // The copy takes the source's permission bits, less the umask. O_TRUNC empties a leftover of the
  // same name.
  int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, sst.st_mode & 07777);
  if (out < 0) {
    int e = errno;
    close(in);
    // The error is judged by the target path the caller gave, not by the temporary name; both have
    // the same parent.
    return Fail(PathError(e, dst));
  }
  char buf[65536];
  bool ok = true;
  int err = 0;
  for (;;) {
    ssize_t n = read(in, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      err = errno;
      break;
    }
    if (n == 0) break;
    // write may take fewer bytes than offered, so the rest is offered again from off until the
    // block is out.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        ok = false;
        err = errno;
        break;
      }
      off += w;
    }
    // The break above leaves just the inner loop; this one ends the copy.
    if (!ok) break;
  }
  close(in);
  struct timespec times[2] = {sst.st_atim, sst.st_mtim};  // CopyFile keeps the last-write time
  // The times are set after the last write, which would otherwise move the modification time to
  // now.
  futimens(out, times);
  // Some file systems report a failed write no earlier than at close, so its result decides too.
  // An error found earlier is kept, as it is the cause.
  if (close(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && bFailIfExists) {
    // link() refuses an existing target, so a file that appeared meanwhile is not overwritten.
    if (link(tmp.c_str(), dst.c_str()) != 0) {
      ok = false;
      err = errno;
    }
    // After a successful link the file has two names, so dropping the temporary one leaves the
    // target in place. After a failed link this removes the copy. err was saved before, since
    // unlink may change errno.
    unlink(tmp.c_str());
    if (!ok) return Fail(err == EEXIST ? ERROR_FILE_EXISTS : PathError(err, dst));
    return TRUE;
  }
  // rename replaces an existing target in one step, so other programs see either the old file or
  // the complete new one.
  if (ok && rename(tmp.c_str(), dst.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    return Fail(PathError(err, dst));
  }
  return TRUE;
}

BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
  std::string src = Native(lpExistingFileName), dst = Native(lpNewFileName);
  if (src.empty() || dst.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  struct stat st;
  // lstat, because a link is moved as a link. The result is also needed further down to tell a
  // regular file from a folder or link.
  if (lstat(src.c_str(), &st) != 0) return Fail(PathError(errno, src));
  long r = syscall(SYS_renameat2, AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), 1 /* RENAME_NOREPLACE */);
  // The raw syscall returns -1 and sets errno like a library call, so the checks below hold for it
  // and for the plain rename alike.
  if (r != 0 && errno == EINVAL) {
    // The file system has no no-replace rename: check, then rename.
    struct stat dstst;
    if (lstat(dst.c_str(), &dstst) == 0) return Fail(ERROR_ALREADY_EXISTS);
    r = rename(src.c_str(), dst.c_str());
  }
  if (r == 0) return TRUE;
  int e = errno;
  if (e == EEXIST || e == ENOTEMPTY) return Fail(ERROR_ALREADY_EXISTS);
  // A folder or link does not take this branch and ends with ERROR_NOT_SAME_DEVICE from PathError.
  if (e == EXDEV && S_ISREG(st.st_mode)) {
    // Another volume: a file is copied and the original removed, as MoveFile does.
    if (!CopyFileA(lpExistingFileName, lpNewFileName, TRUE)) return FALSE;
    // If the original cannot be removed, the call fails although the finished copy exists; both
    // files then remain.
    if (unlink(src.c_str()) != 0) return Fail(PathError(errno, src));
    return TRUE;
  }
  // The source was seen by lstat above, so ENOENT is taken to concern the target's path.
  return Fail(e == ENOENT ? PathError(e, dst) : PathError(e, src));
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
  std::string p = Native(lpFileName);
  struct stat st;
  if (p.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  // Type and write bit come from a link's target, while the hidden attribute follows the name in
  // the path.
  if (stat(p.c_str(), &st) != 0) {
    SetLastError(PathError(errno, p));
    return INVALID_FILE_ATTRIBUTES;
  }
  // Without this "/home/me/.config/" would have an empty base name and not count as hidden.
  std::string name = p;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  return AttributesOf(BaseName(name), st);
}

HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  std::string p = Native(lpFileName);
  if (p.empty() || !lpFindFileData) {
    SetLastError(p.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Wildcards work in the last component only: "/a/b*.txt" searches the folder "/a" for "b*.txt".
  // Earlier components are taken literally.
  size_t slash = p.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  std::string pattern = slash == std::string::npos ? p : p.substr(slash + 1);
  if (pattern.empty()) {  // "folder\" names no file
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DIR* d = opendir(dir.c_str());
  if (!d) {
    int e = errno;
    // A missing folder is a missing path here. PathError would call it a missing file whenever the
    // folder's own parent exists.
    SetLastError(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : PathError(e, dir));
    return INVALID_HANDLE_VALUE;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (dir == "/" && (name == "." || name == "..")) continue;  // a root has neither
    if (Platform::MatchFileName(pattern, name)) names.push_back(name);
  }
  closedir(d);
  if (names.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // NTFS lists a folder in case-insensitive name order, "." and ".." first.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // Names that differ in case alone compare equal at first, so the byte order decides between
    // them and the listing order does not depend on readdir.
    int c = strcasecmp(a.c_str(), b.c_str());
    return c != 0 ? c < 0 : a < b;
  });
  auto find = std::make_shared<FindObject>();
  for (const std::string& name : names) find->entries.push_back(MakeFindData(dir, name));
  *lpFindFileData = find->entries[0];
  // Entry 0 was already handed out through lpFindFileData, so the next call starts at 1.
  find->next = 1;
  return Platform::AllocHandle(find);
}

BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
  auto find = Platform::FindHandleAs<FindObject>(hFindFile);
  if (!find) return Fail(ERROR_INVALID_HANDLE);
  if (!lpFindFileData) return Fail(ERROR_INVALID_PARAMETER);
  // This code marks the normal end of a search, which callers tell apart from a real failure
  // through GetLastError.
  if (find->next >= find->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  *lpFindFileData = find->entries[find->next++];
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  // The handle is checked to be a search before it is released, so a handle of another kind, such
  // as a file's, is refused and stays open.
  if (!Platform::FindHandleAs<FindObject>(hFindFile)) return Fail(ERROR_INVALID_HANDLE);
  Platform::FreeHandle(hFindFile);
  return TRUE;
}

DWORD GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
  const char* v = lpName ? std::getenv(lpName) : nullptr;
  if (!v) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  // An empty variable returns 0 just like a missing one. Clearing the last error lets the caller
  // tell them apart.
  if (!*v) {
    if (lpBuffer && nSize > 0) lpBuffer[0] = '\0';
    SetLastError(ERROR_SUCCESS);
    return 0;
  }
  return CopyOut(v, lpBuffer, nSize);
}

// Lexical like Windows: "." and ".." are folded, nothing is looked up on disk.
DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) {
  if (!lpFileName || !*lpFileName) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::string p = Native(lpFileName);
  if (p[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof(cwd))) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return 0;
    }
    p = std::string(cwd) + "/" + p;
  }
  // Splitting drops empty parts, so a slash at the end has to be remembered here to be put back.
  bool trailingSlash = p.size() > 1 && p.back() == '/';
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= p.size()) {
    size_t next = p.find('/', pos);
    if (next == std::string::npos) next = p.size();
    std::string part = p.substr(pos, next - pos);
    // ".." at the root has nothing to remove and is dropped: "/../a" becomes "/a". With the
    // current folder "/home/me", "x/../y/./z/" becomes "/home/me/y/z/".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = next + 1;
  }
  std::string full;
  for (const auto& part : parts) full += "/" + part;
  // A path folded down to nothing is the root, which still needs its slash.
  if (full.empty() || trailingSlash) full += "/";
  if (full.size() + 1 > nBufferLength || !lpBuffer) return static_cast<DWORD>(full.size() + 1);
  std::memcpy(lpBuffer, full.c_str(), full.size() + 1);
  // The result points into the caller's own buffer and is null for a path that ends in a slash.
  // When the buffer is too small, the function has returned already and *lpFilePart is left as it
  // was.
  if (lpFilePart) {
    char* slash = std::strrchr(lpBuffer, '/');
    *lpFilePart = (slash && slash[1]) ? slash + 1 : nullptr;
  }
  return static_cast<DWORD>(full.size());
}

HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR pszPath) {
  if (!pszPath) return E_INVALIDARG;
  std::string dir;
  // The low byte selects the folder; flag bits such as CSIDL_FLAG_CREATE lie above it and are
  // dropped. The folder is made whether or not that flag is given.
  switch (csidl & 0xFF) {
    case CSIDL_LOCAL_APPDATA: dir = Platform::StateDir(); break;
    case CSIDL_APPDATA: dir = Platform::ConfigDir(); break;
    default: return E_FAIL;
  }
  // The caller learns only of a failure, so its reason is said here.
  if (!Platform::EnsureDir(dir)) {
    Platform::WarnUser("Warning: the per-user folder \"" + dir + "\" cannot be made (" + std::strerror(errno) + ")");
    return E_FAIL;
  }
  // pszPath carries no size, so MAX_PATH is the agreed limit: 259 characters and the terminator
  // just fit.
  if (dir.size() >= MAX_PATH) {
    Platform::WarnUser("Warning: the per-user folder \"" + dir + "\" is " + std::to_string(dir.size()) +
                       " characters long; Windows programs take such a folder only within MAX_PATH (259 characters)");
    return E_FAIL;
  }
  std::memcpy(pszPath, dir.c_str(), dir.size() + 1);
  return S_OK;
}

// ---- file handles ---------------------------------------------------------------------------

namespace {

// Owns the descriptor and closes it when the object is destroyed, so code that borrows fd() must
// not close it.
class FileObject : public Platform::KernelObject {
 public:
  FileObject(int fd, DWORD access) : fd_(fd), access_(access) {}
  ~FileObject() override { close(fd_); }
  int fd() const { return fd_; }
  DWORD access() const { return access_; }

 private:
  int fd_;
  // The access asked for in CreateFileA. ReadFile and WriteFile check it themselves to answer
  // ERROR_ACCESS_DENIED, because the kernel's EBADF would end up as ERROR_INVALID_FUNCTION.
  DWORD access_;
};

// Recognises the prefix "\\.\" with either kind of slash. The tests run left to right and stop at
// the terminator, so a shorter name is not read past its end.
bool IsDeviceName(const char* name) {
  return (name[0] == '\\' || name[0] == '/') && (name[1] == '\\' || name[1] == '/') && name[2] == '.' &&
         (name[3] == '\\' || name[3] == '/');
}

}  // namespace

// Share mode, security attributes and template file are accepted but have no effect.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
  if (!lpFileName || !*lpFileName) {
    SetLastError(lpFileName ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Device names are settled before path translation, so an unknown one fails here rather than
  // being looked up as a file. The offset 4 skips the prefix.
  if (IsDeviceName(lpFileName)) {
    if (strcasecmp(lpFileName + 4, "LCD") == 0 && dwCreationDisposition == OPEN_EXISTING) {
      SetLastError(ERROR_SUCCESS);
      return Platform::win::OpenDisplayPowerDevice();
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  int flags = 0;
  const bool rd = (dwDesiredAccess & GENERIC_READ) != 0, wr = (dwDesiredAccess & GENERIC_WRITE) != 0;
  // Asking for neither read nor write still opens the file read-only, since open needs some mode;
  // ReadFile then refuses the handle because GENERIC_READ is absent.
  flags = rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
  switch (dwCreationDisposition) {
    // O_EXCL makes the existence check and the creation one step, so two programs cannot both
    // create the file.
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
      // POSIX leaves O_TRUNC without write access undefined, so the combination is rejected before
      // open.
      if (!wr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  const std::string path = Native(lpFileName);
  // Linux opens a folder for reading without complaint, so folders have to be refused explicitly.
  if (IsDir(path)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // This has to be asked before open, which does not tell whether O_CREAT made the file or found
  // it.
  const bool existed = access(path.c_str(), F_OK) == 0;
  // The mode takes effect when open creates the file, less the umask; an existing file keeps its
  // permissions.
  const mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  const int fd = open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) {
    const DWORD e = PathError(errno, path);
    // PathError's answer for EEXIST suits folders; for a file under CREATE_NEW callers expect
    // ERROR_FILE_EXISTS.
    SetLastError(e == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : e);
    return INVALID_HANDLE_VALUE;
  }
  const bool reports = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
  // The last error carries meaning on success too: CREATE_ALWAYS and OPEN_ALWAYS return a valid
  // handle together with ERROR_ALREADY_EXISTS when the file was there before.
  SetLastError(reports && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return Platform::AllocHandle(std::make_shared<FileObject>(fd, dwDesiredAccess));
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD n, LPDWORD lpRead, LPOVERLAPPED lpOverlapped) {
  // Cleared before the checks, so the early failures below leave a count of 0.
  if (lpRead) *lpRead = 0;
  if (lpOverlapped || (!lpBuffer && n)) return Fail(ERROR_INVALID_PARAMETER);
  auto f = Platform::FindHandleAs<FileObject>(hFile);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  if (!(f->access() & GENERIC_READ)) return Fail(ERROR_ACCESS_DENIED);
  DWORD done = 0;
  // One read may bring fewer bytes than asked, as from a pipe, so it repeats until n bytes are in
  // or the end is reached. An error midway leaves the count at 0 even if earlier rounds filled
  // part of the buffer.
  while (done < n) {
    const ssize_t r = read(f->fd(), static_cast<char*>(lpBuffer) + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Fail(PathError(errno, ""));
    if (r == 0) break;  // end of file: success with fewer bytes
    done += static_cast<DWORD>(r);
  }
  if (lpRead) *lpRead = done;
  return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD n, LPDWORD lpWritten, LPOVERLAPPED lpOverlapped) {
  if (lpWritten) *lpWritten = 0;
  if (lpOverlapped || (!lpBuffer && n)) return Fail(ERROR_INVALID_PARAMETER);
  auto f = Platform::FindHandleAs<FileObject>(hFile);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  if (!(f->access() & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
  DWORD done = 0;
  while (done < n) {
    const ssize_t w = write(f->fd(), static_cast<const char*>(lpBuffer) + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      // Unlike ReadFile, a failure midway reports the bytes already written, since they are in the
      // file.
      if (lpWritten) *lpWritten = done;
      return Fail(PathError(errno, ""));
    }
    done += static_cast<DWORD>(w);
  }
  if (lpWritten) *lpWritten = done;
  return TRUE;
}
