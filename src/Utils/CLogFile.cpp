#include "Utils/CLogFile.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "Utils/CExternLog.h"
#include "Utils/LogEcho.h"
#include "Utils/SystemHelpers.h"
#include "Windows/SharedLogFile.h"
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
std::atomic<LogEcho> s_echo{nullptr};
std::atomic<LogContinuation> s_continueNextOpen{LogContinuation::None};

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
  AppendToFile(text);
}

void SetLogEcho(LogEcho echo) { s_echo.store(echo); }

void ContinueLogAtNextOpen(LogContinuation why) { s_continueNextOpen.store(why); }

void CLogFile::AppendToFile(const std::string& text) {
  if (!m_bOpen || !m_pFile || m_bFileFull) return;
  static const char kFull[] = "WARNING! Maximum log file size was reached. Further lines are dropped.\n";
  // Other instances may write the file too: the bound is the file's size.
  const size_t onDisk = Platform::StreamFileSize(m_pFile);
  if (onDisk > m_nFileSize) m_nFileSize = onDisk;
  const bool fits = m_nFileSize + text.size() <= m_nMaxFileSize;
  const char* data = fits ? text.data() : kFull;
  const size_t size = fits ? text.size() : sizeof(kFull) - 1;
  m_bFileFull = !fits;
  errno = 0;
  const bool written = std::fwrite(data, 1, size, m_pFile) == size && std::fflush(m_pFile) == 0;
  m_nFileSize += size;
  if (written || m_bWriteFailed) return;
  // Nobody reads a log that is not there: say so once where a user starting the program sees it.
  m_bWriteFailed = true;
  std::fprintf(stderr, "Warning: Can't write the log file \"%s\" (%s); its lines are lost.\n", m_FileName.c_str(),
               errno ? std::strerror(errno) : "write error");
}

bool CLogFile::Write(const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (this == &g_Log) {
    if (LogEcho echo = s_echo.load()) echo(text);
  }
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

// Resolved first: the system's full path is also the name the stream is opened by, so a
// Windows-style name ("C:\Logs\x.log") reaches the same file on every platform.
static std::string FullLogPath(const std::string& fileName) {
  std::vector<char> buf(65536);
  DWORD n = GetFullPathNameA(fileName.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
  return n > 0 && n < buf.size() ? std::string(buf.data(), n) : fileName;
}

// Every instance holds a shared lock on its log file while it has it open. A start that finds no
// other holder begins the file anew; one that finds a live instance writing it (a screensaver
// started while the wallpaper runs), that continues the run that started it, or that ended the
// instance before it (which may have closed the file, or been killed, already), appends after a
// line saying so. Opened without blocking: a FIFO in the log's place is not waited on.
bool CLogFile::Open(const std::string& fileName) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  const LogContinuation continuation = s_continueNextOpen.exchange(LogContinuation::None);
  const char* const reason = continuation == LogContinuation::RunThatStartedIt  ? "continues the log of the run that started it"
                             : continuation == LogContinuation::InstanceItEnded ? "continues the log of the instance it ended"
                                                                                : nullptr;
  const std::string full = FullLogPath(fileName);
  const char* joined = nullptr;
  std::FILE* f = Platform::OpenSharedLogFile(full.c_str(), reason, &joined);
  if (!f) return false;
  // This process's earlier hold of the file is no other instance.
  if (m_pFile) std::fclose(m_pFile);
  m_pFile = f;
  m_bOpen = true;
  m_FileName = full;
  m_nFileSize = 0;
  m_bFileFull = false;
  m_bWriteFailed = false;
  if (joined) {
    char line[160];
    std::snprintf(line, sizeof(line), "---- Process %lu %s ----\n", static_cast<unsigned long>(GetCurrentProcessId()), joined);
    AppendToFile(line);
  }
  return true;
}

void CLogFile::SetMaxFileSize(size_t bytes) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_nMaxFileSize = bytes;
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

// A log that cannot be made is said on stderr: nothing else would tell that it is missing.
bool OpenApplicationLog(const std::string& appName, LogContinuation continuation) {
  std::string disable;
  ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Orvinde", "DisableLogging", disable, true);
  std::string path = GetApplicationLogPath(appName);
  if (path.empty()) {
    if (disable != "1") std::fprintf(stderr, "Warning: No folder for the log file; the log is kept in memory only.\n");
    return false;
  }
  if (continuation != LogContinuation::None) ContinueLogAtNextOpen(continuation);
  if (g_Log.Open(path)) return true;
  const int error = errno;
  std::fprintf(stderr, "Warning: Can't create the log file \"%s\" (%s); the log is kept in memory only.\n",
               FullLogPath(path).c_str(), std::strerror(error));
  return false;
}
