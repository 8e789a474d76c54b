#include "Utils/CLogFile.h"

#include <new>
#include <vector>

#include "Utils/CExternLog.h"
#include "Utils/SystemHelpers.h"
#include "Windows/Windows.h"

namespace {

// Storage with constant initialisation: the references below are bound before any dynamic
// initialiser runs, and the objects are placement-built by the first LogDetail::Init.
union LogSlot {
  constexpr LogSlot() : raw() {}
  ~LogSlot() {}
  char raw;
  CLogFile log;
};
union ExternSlot {
  constexpr ExternSlot() : raw() {}
  ~ExternSlot() {}
  char raw;
  CExternLog log;
};
LogSlot s_logSlot;
ExternSlot s_externSlot;
bool s_built = false;

}  // namespace

CLogFile& g_Log = s_logSlot.log;
CExternLog& g_ExternLog = s_externSlot.log;

LogDetail::Init::Init() {
  // Static initialisers run on one thread, so a plain flag suffices.
  if (s_built) return;
  s_built = true;
  new (&s_externSlot.log) CExternLog(&s_logSlot.log);
  new (&s_logSlot.log) CLogFile();
}

CLogFile::CLogFile() = default;

CLogFile::~CLogFile() {
  if (m_pFile) std::fclose(m_pFile);
}

void CLogFile::Append(const std::string& text) {
  m_Text += text;
  if (m_Text.size() > m_nMaxTextSize) {
    static const char kDropped[] = "(earlier log lines dropped)\n";
    size_t keep = m_nMaxTextSize - m_nMaxTextSize / 4;
    size_t from = m_Text.size() - keep;
    size_t lf = m_Text.find('\n', from);
    from = (lf == std::string::npos) ? from : lf + 1;
    m_Text.erase(0, from);
    m_Text.insert(0, kDropped);
  }
  if (m_bOpen && m_pFile) {
    std::fwrite(text.data(), 1, text.size(), m_pFile);
    std::fflush(m_pFile);
  }
}

bool CLogFile::Write(const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (m_nMaxLines != 0) {
    Append(text);
    if (m_nMaxLines > 0) {
      --m_nMaxLines;
      if (m_nMaxLines == 0) Append("WARNING! Maximum lines count was reached. Logging was suspended.\n");
    }
  } else {
    if (static_cast<int>(m_Held.size()) >= m_nRingCapacity) m_Held.pop_front();
    m_Held.push_back(text);
  }
  return true;
}

bool CLogFile::Close() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (m_pFile) {
    std::fclose(m_pFile);
    m_pFile = nullptr;
  }
  m_bOpen = false;
  return true;
}

std::string CLogFile::GetText() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_Text;
}

void CLogFile::SetMaxLines(int count) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_nMaxLines = count;
  if (count == -1) {
    while (!m_Held.empty()) {
      Append(m_Held.front());
      m_Held.pop_front();
    }
  }
}

bool CLogFile::Open(const std::string& fileName) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // Resolve first: the system's full path is also the name the stream is opened by, so a
  // Windows-style name ("C:\Logs\x.log") reaches the same file on every platform.
  std::string full = fileName;
  std::vector<char> buf(65536);
  DWORD n = GetFullPathNameA(fileName.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
  if (n > 0 && n < buf.size()) full.assign(buf.data(), n);
  FILE* f = std::fopen(full.c_str(), "w+");
  if (!f) return false;
  if (m_pFile) std::fclose(m_pFile);
  m_pFile = f;
  m_bOpen = true;
  m_FileName = full;
  return true;
}

void CLogFile::SetMaxTextSize(size_t bytes) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_nMaxTextSize = bytes < 256 ? 256 : bytes;
}

// Where the file goes: "DisableLogging" = "1" under the maker's key keeps the log in memory;
// else the folder is "LogsRootDir", or when that is empty the per-user local application data
// folder (the Windows answer for per-user program state; the system directory the original
// used is the shared installation folder, not writable per user).
std::string GetApplicationLogPath(const std::string& appName) {
  std::string disable;
  ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Orvinde", "DisableLogging", disable, true);
  if (disable == "1") return std::string();
  std::string folder;
  ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Orvinde", "LogsRootDir", folder, true);
  if (folder.empty()) {
    char path[MAX_PATH] = {0};
    if (SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, path))) folder = path;
  }
  if (folder.empty()) return std::string();
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder + appName + ".log";
}

bool OpenApplicationLog(const std::string& appName) {
  std::string path = GetApplicationLogPath(appName);
  if (path.empty()) return false;
  return g_Log.Open(path);
}
