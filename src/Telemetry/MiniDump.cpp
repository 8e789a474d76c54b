#include "Telemetry/MiniDump.h"

#include "DbgHelp/DbgHelp.h"
#include "Utils/SystemHelpers.h"

void (*g_pfnCrashRelaunch)() = nullptr;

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
  const std::string path = OwnModuleFileName();
  if (path.empty()) return;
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
  MINIDUMP_EXCEPTION_INFORMATION info;
  info.ThreadId = GetCurrentThreadId();
  info.ExceptionPointers = pExceptionInfo;
  info.ClientPointers = FALSE;
  const BOOL written = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), MINIDUMP_CRASH_FILE,
                                         MiniDumpNormal, &info, nullptr, nullptr);
  if (IsCrashProcessPrepared()) StartCrashProcessAndExit(1);
  return written ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}
