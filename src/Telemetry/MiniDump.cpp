#include "Telemetry/MiniDump.h"

#include "DbgHelp/DbgHelp.h"
#include "Utils/SystemHelpers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

void (*g_pfnCrashRelaunch)() = nullptr;

namespace {

std::atomic<bool> s_bRelaunchAllowed{false};
// The log file, opened for appending ahead of a crash: the filter's last line goes after every
// line written (each is flushed).
std::atomic<int> s_nLogFd{-1};

void WriteAll(int fd, const char* text, size_t size) {
  while (fd >= 0 && size > 0) {
    const ssize_t n = write(fd, text, size);
    if (n <= 0) return;
    text += n;
    size -= size_t(n);
  }
}

}  // namespace

void AllowCrashRelaunch() { s_bRelaunchAllowed = true; }
bool CrashRelaunchAllowed() { return s_bRelaunchAllowed; }

std::string CrashDumpPath() {
  char folder[MAX_PATH] = {0};
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, folder))) return std::string();
  return std::string(folder) + "\\minidump.dmp";
}

void PrepareCrashReport(const std::string& productKey, const std::string& logPath) {
  const std::string dump = CrashDumpPath();
  if (!dump.empty()) MiniDumpSetCrashFile(dump.c_str());
  // The restarted renderer attaches this file, not the one it would open itself.
  WriteRegistryString(HKEY_LOCAL_MACHINE, productKey, "CrashReportLog", logPath, true);
  if (!logPath.empty() && s_nLogFd < 0) {
    std::string path = logPath;
    std::replace(path.begin(), path.end(), '\\', '/');
    s_nLogFd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  const std::string path = OwnModuleFileName();
  if (path.empty() || !CrashRelaunchAllowed()) return;
  PrepareCrashProcess(("\"" + path + "\" /SHOWEXCEPTION").c_str());
}

std::vector<std::string> CrashReportFiles(const std::string& productKey) {
  std::vector<std::string> files;
  std::string log;
  if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, productKey, "CrashReportLog", log, true)) && !log.empty())
    files.push_back(log);
  files.push_back(CrashDumpPath());
  return files;
}

LONG WriteMiniDump(EXCEPTION_POINTERS* pExceptionInfo) {
  // "Error: the program crashed (exception 0xC0000005)", formatted by hand.
  char line[64] = "Error: the program crashed (exception 0x";
  size_t at = std::strlen(line);
  const DWORD code = pExceptionInfo && pExceptionInfo->ExceptionRecord ? pExceptionInfo->ExceptionRecord->ExceptionCode : 0;
  for (int shift = 28; shift >= 0; shift -= 4) line[at++] = "0123456789ABCDEF"[(code >> shift) & 0xF];
  line[at++] = ')';
  line[at++] = '\n';
  WriteAll(STDERR_FILENO, line, at);
  WriteAll(s_nLogFd, line, at);
  MINIDUMP_EXCEPTION_INFORMATION info;
  info.ThreadId = GetCurrentThreadId();
  info.ExceptionPointers = pExceptionInfo;
  info.ClientPointers = FALSE;
  const BOOL written = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), MINIDUMP_CRASH_FILE,
                                         MiniDumpNormal, &info, nullptr, nullptr);
  if (IsCrashProcessPrepared()) StartCrashProcessAndExit(1);
  return written ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}
