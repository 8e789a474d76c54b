/*
 * Wraps a few Windows services behind std::string interfaces: registry strings, the program's own
 * path, the installation directory, and a text file read from the main storage. The registry
 * functions choose their view through IsWow64, so b64Bit has an effect only in a 32-bit process on
 * 64-bit Windows. The installation directory is one module-wide string that is empty until
 * SetInstallationDirectory runs; while it is empty, InstalledFilePath yields an empty path.
 */
#include "Utils/SystemHelpers.h"

#include "Storage/CMainStorage.h"
#include "Utils/CLogFile.h"

bool IsWow64() {
  BOOL wow64 = FALSE;
  if (!IsWow64Process(GetCurrentProcess(), &wow64)) return false;
  return wow64 != FALSE;
}

namespace {
struct KeyCloser {
  HKEY key = nullptr;
  ~KeyCloser() {
    if (key) RegCloseKey(key);
  }
};
}  // namespace

HRESULT ReadRegistryString(HKEY root, const std::string& subKey, const std::string& valueName,
                           std::string& out, bool b64Bit) {
  REGSAM sam = KEY_READ;
  if (b64Bit && IsWow64()) sam |= KEY_WOW64_64KEY;
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, subKey.c_str(), 0, sam, &key) != ERROR_SUCCESS) return E_FAIL;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    RegCloseKey(key);
    return E_FAIL;
  }
  // The extra byte keeps data() a real buffer for a stored size of 0; a null pointer would make
  // the second call just another size query.
  std::vector<BYTE> data(size + 1, 0);
  DWORD got = size;
  if (RegQueryValueExA(key, valueName.c_str(), nullptr, &type, data.data(), &got) != ERROR_SUCCESS) {
    RegCloseKey(key);
    return E_FAIL;
  }
  if (RegCloseKey(key) != ERROR_SUCCESS) return E_FAIL;
  if (got > size) got = size;  // the value changed between the two queries
  if (got != 0) {
    // Registry text need not end in a zero byte, so the scan is bounded by got as well.
    size_t len = 0;
    while (len < got && data[len] != 0) ++len;
    out.assign(reinterpret_cast<const char*>(data.data()), len);
  }
  return S_OK;
}

HRESULT WriteRegistryString(HKEY root, const std::string& subKey, const std::string& valueName,
                            const std::string& value, bool b64Bit) {
  REGSAM sam = KEY_SET_VALUE;
  if (b64Bit && IsWow64()) sam |= KEY_WOW64_64KEY;
  HKEY key = nullptr;
  if (RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return E_FAIL;
  const LONG rc = RegSetValueExA(key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()),
                                 static_cast<DWORD>(value.size()));
  if (rc != ERROR_SUCCESS) {
    RegCloseKey(key);
    return HRESULT_FROM_WIN32(rc);
  }
  RegFlushKey(key);
  RegCloseKey(key);
  return S_OK;
}

namespace {
std::string s_installationDirectory;
}  // namespace

const std::string& InstallationDirectory() { return s_installationDirectory; }
void SetInstallationDirectory(const std::string& directory) { s_installationDirectory = directory; }

std::string OwnModuleFileName() {
  for (DWORD size = MAX_PATH + 1; size <= 32768; size *= 2) {
    std::vector<char> path(size, '\0');
    const DWORD n = GetModuleFileNameA(nullptr, path.data(), size);
    if (n == 0) return std::string();
    // A result equal to size means the path was cut to fit, so only a shorter one is accepted;
    // otherwise the buffer doubles, from 261 to 522 characters and on.
    if (n < size) return std::string(path.data(), n);
  }
  return std::string();
}

std::string InstalledFilePath(const std::string& name) {
  const std::string& dir = s_installationDirectory;
  if (dir.empty()) return std::string();
  // A stored directory may lack the final separator, while one taken from the executable's path
  // keeps it, so both "C:\Game" and "C:\Game\" give "C:\Game\x.txt".
  return dir.back() == '\\' || dir.back() == '/' ? dir + name : dir + "\\" + name;
}

std::string InstallationDirectoryOf(const std::string& stored, const std::string& executable) {
  if (!stored.empty()) return stored;
  const size_t sep = executable.find_last_of("\\/");
  return sep == std::string::npos ? std::string() : executable.substr(0, sep + 1);
}

bool LoadStringsFile(const std::string& fileName, std::vector<std::string>& lines) {
  Storage::CMainStorage* storage = Storage::GetMainStorage();
  Storage::IStorageFile* file = storage->Open(fileName);
  int size = file ? file->GetSize() : 0;
  if (!file || size <= 0) {
    // An empty file is handed back too, or it would stay open for the life of the process.
    if (file) storage->Close(file);
    g_Log.Printf("Error: Failed to open strings file name \"%s\".\n", fileName.c_str());
    return false;
  }
  std::string text(static_cast<size_t>(size), '\0');
  file->Seek(0);
  bool ok = file->Read(&text[0], size) == 1;
  storage->Close(file);
  if (!ok) {
    g_Log.Printf("Error: Failed to read strings file \"%s\".\n", fileName.c_str());
    return false;
  }
  std::vector<std::string> pieces;
  size_t cut = 0;
  // A "\r\n" pair cuts twice: "a\r\nb" becomes "a", "" and "b".
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      pieces.emplace_back(text, cut, i - cut);
      cut = i + 1;
    }
  }
  // After a final line break cut equals the text's size, which is still a valid start and adds one
  // empty piece.
  pieces.emplace_back(text, cut, std::string::npos);
  // The caller's list is touched only here, so every failure above leaves it as it was.
  lines.swap(pieces);
  return true;
}
