#include "Telemetry/Telemetry.h"

#include "Utils/CLogFile.h"

void (*g_pfnCrashRelaunch)() = nullptr;
void (*g_pfnReportSent)() = nullptr;

// Until the client exists, statistics count as disabled only when the switch says so.
bool IsAnalyticsDisabled() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvinde", 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS)
    return false;
  const bool found = RegQueryValueExA(key, "DisableAnalytics", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(key);
  return found;
}

GoogleAnalytics4::GoogleAnalytics4(const std::string&, const std::string&, const std::string&) {}
GoogleAnalytics4::~GoogleAnalytics4() { Event("end"); }
void GoogleAnalytics4::Event(const std::string& name) { m_Sent.push_back("event:" + name); }
void GoogleAnalytics4::ScreenView(const std::string& screenName) { m_Sent.push_back("view:" + screenName); }

HRESULT GetVideoMemoryViaWMI(HMONITOR, DWORD* pdwVideoMemory) {
  if (pdwVideoMemory) *pdwVideoMemory = 0;
  return E_FAIL;
}

LONG WriteMiniDump(_EXCEPTION_POINTERS*) {
  if (g_pfnCrashRelaunch) g_pfnCrashRelaunch();
  return 0;
}

// The dialog is not built yet: the files are named in the log and the process ends as the
// dialog would.
void ShowCrashReportDialog(const std::vector<std::string>& files) {
  for (const std::string& f : files) g_Log.Printf("Crash report file: %s\n", f.c_str());
  ExitProcess(1);
}
