#include "Telemetry/MiniDump.h"

#include "DbgHelp/DbgHelp.h"
#include "Utils/SystemHelpers.h"

#include <atomic>
#include <cstring>

void (*g_pfnCrashRelaunch)() = nullptr;

namespace {

std::atomic<bool> s_bRelaunchAllowed{false};

}  // namespace

void AllowCrashRelaunch() { s_bRelaunchAllowed = true; }
bool CrashRelaunchAllowed() { return s_bRelaunchAllowed; }

std::string CrashDumpPath() {
  char folder[MAX_PATH] = {0};
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, folder))) return std::string();
  return std::string(folder) + "\\minidump.dmp";
}

std::string CrashLogCopyPath(const std::string& logPath) {
  const std::string dump = CrashDumpPath();
  if (dump.empty() || logPath.empty()) return std::string();
  const size_t name = logPath.find_last_of("\\/");
  return dump.substr(0, dump.rfind('\\')) + "\\CrashLog\\" + logPath.substr(name == std::string::npos ? 0 : name + 1);
}

void PrepareCrashReport(const std::string& productKey, const std::string& logPath) {
  const std::string dump = CrashDumpPath();
  if (!dump.empty()) MiniDumpSetCrashFile(dump.c_str());
  // The filter's last line goes after every line the log has (each is flushed).
  if (!logPath.empty()) MiniDumpSetCrashLog(logPath.c_str());
  // The restarted renderer attaches the copy made at the crash: by the time the report is sent a
  // later run may have rewritten the log itself.
  const std::string copy = CrashLogCopyPath(logPath);
  const bool copied = !copy.empty() && MiniDumpSetCrashFileCopy(logPath.c_str(), copy.c_str());
  WriteRegistryString(HKEY_LOCAL_MACHINE, productKey, "CrashReportLog", copied ? copy : std::string(), true);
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
  const DWORD code = pExceptionInfo && pExceptionInfo->ExceptionRecord ? pExceptionInfo->ExceptionRecord->ExceptionCode : 0;
  if (code == STATUS_NO_MEMORY) {
    // Memory the system refused is no fault of the program: no dump, no report.
    const char kRefused[] = "Error: the system refused memory; the run ends\n";
    MiniDumpWriteCrashLine(kRefused, sizeof(kRefused) - 1);
    return EXCEPTION_EXECUTE_HANDLER;
  }
  // "Error: the program crashed (exception 0xC0000005)", formatted by hand.
  char line[64] = "Error: the program crashed (exception 0x";
  size_t at = std::strlen(line);
  for (int shift = 28; shift >= 0; shift -= 4) line[at++] = "0123456789ABCDEF"[(code >> shift) & 0xF];
  line[at++] = ')';
  line[at++] = '\n';
  MiniDumpWriteCrashLine(line, at);
  MINIDUMP_EXCEPTION_INFORMATION info;
  info.ThreadId = GetCurrentThreadId();
  info.ExceptionPointers = pExceptionInfo;
  info.ClientPointers = FALSE;
  MiniDumpCopyCrashFile();
  const BOOL written = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), MINIDUMP_CRASH_FILE,
                                         MiniDumpNormal, &info, nullptr, nullptr);
  if (IsCrashProcessPrepared()) StartCrashProcessAndExit(1);
  return written ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}
