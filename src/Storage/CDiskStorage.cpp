/*
 * Opens, lists and dates files below one folder, by putting m_Path in front of the given name.
 * SetPath therefore has to leave a trailing backslash. Open and GetFileTime pass names through
 * IsSafeRelativeName before they reach the system, whereas Find lists the folder itself and
 * filters the entries by pattern. Files that Open returns are destroyed by Close.
 */
#include "Storage/CDiskStorage.h"

#include <cstdio>

#include "Storage/CDiskFile.h"
#include "Utils/CLogFile.h"
#include "Utils/NamePattern.h"
#include "Windows/Windows.h"

namespace Storage {

namespace {

// The name the C library opens: the system's full path of a Windows-style name.
std::string FullPath(const std::string& name) {
  std::vector<char> buf(4096);
  DWORD n = GetFullPathNameA(name.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
  // On a buffer that is too small the call returns the size it needs, so n at or above the size
  // means no usable path; the name is then used as given.
  if (n == 0 || n >= buf.size()) return name;
  return std::string(buf.data(), n);
}

}  // namespace

bool IsSafeRelativeName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.find(':') != std::string::npos) return false;
  // GetFileTime gives the name to FindFirstFileA, which would take these as wildcards and report
  // some other file.
  if (name.find_first_of("*?") != std::string::npos) return false;
  size_t start = 0;
  // Checks each part between slashes of either kind: "a/../b" is refused at its second part, while
  // "a..b" is one part and passes. The last part sets start to size + 1, which ends the loop.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

IStorageFile* CDiskStorage::Open(const std::string& name) {
  if (!IsSafeRelativeName(name)) {
    g_Log.Printf("Error: Refusing file name \"%s\" outside its folder.\n", name.c_str());
    return nullptr;
  }
  FILE* f = std::fopen(FullPath(m_Path + name).c_str(), "rb");
  if (!f) return nullptr;
  return new CDiskFile(f);
}

void CDiskStorage::Close(IStorageFile* file) { delete file; }

// Matches are appended to names without clearing it, so several storages can fill one list; null
// just asks whether something matches.
bool CDiskStorage::Find(const std::string& pattern, std::vector<std::string>* names) {
  NamePattern::Pattern re;
  std::string why;
  if (!NamePattern::Compile(pattern, true, &re, &why)) {
    g_Log.Printf("Error: Bad file pattern %s.\n", NamePattern::Refusal(pattern, why).c_str());
    return false;
  }
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((m_Path + "*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool any = false;
  do {
    std::string entry = fd.cFileName;
    if (NamePattern::Matches(entry, re)) {
      any = true;
      if (names) names->push_back(entry);
    }
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return any;
}

int64_t CDiskStorage::GetFileTime(const std::string& name) {
  if (!IsSafeRelativeName(name)) return 0;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((m_Path + name).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FindClose(h);
  ULARGE_INTEGER t;
  t.u.LowPart = fd.ftLastWriteTime.dwLowDateTime;
  t.u.HighPart = fd.ftLastWriteTime.dwHighDateTime;
  const ULONGLONG kEpoch = 116444736000000000ull;  // 1970-01-01 in 100 ns since 1601
  // An earlier time would wrap round in the unsigned subtraction. The 0 returned is the same as
  // for a missing file.
  if (t.QuadPart < kEpoch) return 0;
  // Whole seconds since 1970: 116444736010000000 gives 1.
  return static_cast<int64_t>((t.QuadPart - kEpoch) / 10000000ull);
}

void CDiskStorage::SetPath(const std::string& folder) {
  m_Path = folder;
  if (m_Path.empty() || m_Path.back() != '\\') m_Path += '\\';
}

}  // namespace Storage
