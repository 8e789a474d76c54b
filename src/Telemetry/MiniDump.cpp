#include "Telemetry/MiniDump.h"

#include "DbgHelp/DbgHelp.h"
#include "Utils/SystemHelpers.h"

#include <atomic>
#include <cstdio>
#include <cstring>

void (*g_pfnCrashRelaunch)() = nullptr;

namespace {

std::atomic<bool> s_bRelaunchAllowed{false};

}  // namespace

void AllowCrashRelaunch() { s_bRelaunchAllowed = true; }
bool CrashRelaunchAllowed() { return s_bRelaunchAllowed; }

namespace {

const char kDumpName[] = "minidump.dmp";

// The folder of all crash reports: "Crashes" in the per-user state folder.
std::string CrashesFolder() {
  char folder[MAX_PATH] = {0};
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, folder))) return std::string();
  return std::string(folder) + "\\Crashes";
}

// This run's own folder in it, named by the start's local time and the process id: a later
// crash never rewrites an earlier one's files while its report waits. Made only at a crash.
std::string RunCrashFolder() {
  static const std::string s_folder = [] {
    const std::string crashes = CrashesFolder();
    if (crashes.empty()) return std::string();
    SYSTEMTIME t;
    GetLocalTime(&t);
    char name[64];
    std::snprintf(name, sizeof(name), "%04u%02u%02u-%02u%02u%02u-%lu", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond, static_cast<unsigned long>(GetCurrentProcessId()));
    return crashes + "\\" + name;
  }();
  return s_folder;
}

// A report file named on the command line: one of a crash's folder, never elsewhere (a start
// with any path would mail and remove that file).
bool IsCrashReportFile(const std::string& path) {
  const std::string crashes = CrashesFolder() + "\\";
  if (crashes.size() < 2 || path.compare(0, crashes.size(), crashes) != 0) return false;
  const std::string rest = path.substr(crashes.size());
  const size_t sep = rest.find('\\');
  if (sep == 0 || sep == std::string::npos || rest.find_first_of("\\/", sep + 1) != std::string::npos) return false;
  const std::string folder = rest.substr(0, sep), name = rest.substr(sep + 1);
  return folder != "." && folder != ".." && folder.find('/') == std::string::npos && !name.empty() && name != "." &&
         name != "..";
}

std::string FolderOf(const std::string& path) {
  const size_t sep = path.rfind('\\');
  return sep == std::string::npos ? std::string() : path.substr(0, sep);
}

}  // namespace

std::string CrashDumpPath() {
  const std::string folder = RunCrashFolder();
  return folder.empty() ? std::string() : folder + "\\" + kDumpName;
}

std::string CrashLogCopyPath(const std::string& logPath) {
  const std::string folder = RunCrashFolder();
  if (folder.empty() || logPath.empty()) return std::string();
  const size_t name = logPath.find_last_of("\\/");
  return folder + "\\" + logPath.substr(name == std::string::npos ? 0 : name + 1);
}

void PrepareCrashReport(const std::string& logPath) {
  const std::string dump = CrashDumpPath();
  if (!dump.empty()) MiniDumpSetCrashFile(dump.c_str());
  // The filter's last line goes after every line the log has (each is flushed).
  if (!logPath.empty()) MiniDumpSetCrashLog(logPath.c_str());
  // The report attaches the copy made at the crash: by the time it is sent a later run may have
  // rewritten the log itself.
  const std::string copy = CrashLogCopyPath(logPath);
  if (!copy.empty()) MiniDumpSetCrashFileCopy(logPath.c_str(), copy.c_str());
  const std::string path = OwnModuleFileName();
  if (path.empty() || dump.empty() || !CrashRelaunchAllowed()) return;
  std::string command = "\"" + path + "\" /SHOWEXCEPTION \"" + dump + "\"";
  if (!copy.empty()) command += " \"" + copy + "\"";
  PrepareCrashProcess(command.c_str());
}

bool CopyLogForCrashReport() { return MiniDumpCopyCrashFile() != FALSE; }

std::vector<std::string> CrashReportFiles(const std::string& commandLine) {
  std::string dump, log;
  size_t at = commandLine.find("/SHOWEXCEPTION");
  if (at == std::string::npos) return {};
  at += std::strlen("/SHOWEXCEPTION");
  // Each path in quotes (as prepared), or up to the next blank.
  for (;;) {
    const size_t open = commandLine.find_first_not_of(" \t", at);
    if (open == std::string::npos) break;
    const bool quoted = commandLine[open] == '"';
    const size_t close = quoted ? commandLine.find('"', open + 1) : commandLine.find_first_of(" \t", open);
    if (quoted && close == std::string::npos) break;
    const size_t from = quoted ? open + 1 : open;
    const std::string path = commandLine.substr(from, (close == std::string::npos ? commandLine.size() : close) - from);
    if (close == std::string::npos) at = commandLine.size();
    else at = close + 1;
    if (!IsCrashReportFile(path)) continue;
    const bool isDump = path.size() > sizeof(kDumpName) && path.compare(path.size() - (sizeof(kDumpName) - 1),
                                                                         sizeof(kDumpName) - 1, kDumpName) == 0;
    // One of each, both of one crash's folder.
    const std::string& other = isDump ? log : dump;
    if (!(isDump ? dump : log).empty() || (!other.empty() && FolderOf(other) != FolderOf(path))) continue;
    (isDump ? dump : log) = path;
  }
  std::vector<std::string> files;
  if (!log.empty()) files.push_back(log);
  if (!dump.empty()) files.push_back(dump);
  return files;
}

bool CrashReportWritten(const std::vector<std::string>& files) {
  for (const std::string& f : files)
    if (GetFileAttributesA(f.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  return false;
}

void DiscardCrashReport(const std::vector<std::string>& files) {
  for (const std::string& f : files)
    if (IsCrashReportFile(f)) DeleteFileA(f.c_str());
  for (const std::string& f : files)
    if (IsCrashReportFile(f)) RemoveDirectoryA(FolderOf(f).c_str());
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
  // A report is offered only with its dump: a dialog without one would say a report was made.
  if (written && IsCrashProcessPrepared()) StartCrashProcessAndExit(1);
  if (!written) {
    const char kNoDump[] = "Error: the crash dump could not be written; no crash report\n";
    MiniDumpWriteCrashLine(kNoDump, sizeof(kNoDump) - 1);
  }
  return written ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}
