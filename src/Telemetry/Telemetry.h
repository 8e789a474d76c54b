// Usage statistics and crash reports as the application frame calls them. Interim until the
// telemetry subsystem is built: no events leave the machine and no dump is written.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Windows/Windows.h"

bool IsAnalyticsDisabled();

class GoogleAnalytics4 {
 public:
  GoogleAnalytics4(const std::string& clientName, const std::string& version, const std::string& language);
  ~GoogleAnalytics4();
  void Event(const std::string& name);
  void ScreenView(const std::string& screenName);
  // What was sent, in order (the interim client keeps it instead of sending).
  std::vector<std::string> m_Sent;
};

HRESULT GetVideoMemoryViaWMI(HMONITOR hMonitor, DWORD* pdwVideoMemory);

struct _EXCEPTION_POINTERS;
LONG WriteMiniDump(_EXCEPTION_POINTERS* pExceptionInfo);
[[noreturn]] void ShowCrashReportDialog(const std::vector<std::string>& files);

extern void (*g_pfnCrashRelaunch)();
extern void (*g_pfnReportSent)();
