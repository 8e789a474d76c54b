#include "D3DApplication/RunApplication.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <system_error>

#include "D3DApplication/CScreensaverApp.h"
#include "Telemetry/MiniDump.h"
#include "Utils/CLogFile.h"
#include "Utils/FormatString.h"

namespace {

// Whether an error is the system refusing memory or a thread (a limit of the machine or the
// user, not a fault of the program).
bool IsRefusal(const std::error_code& code) {
  return code == std::errc::resource_unavailable_try_again || code == std::errc::not_enough_memory;
}

// A limit of the process's address space (ulimit -v) is the likely cause of a refusal, and the
// user's to raise: said with it, as its size and what was in use. Empty without such a limit.
std::string AddressSpaceNote() {
  MEMORYSTATUSEX m;
  std::memset(&m, 0, sizeof(m));
  m.dwLength = sizeof(m);
  if (!GlobalMemoryStatusEx(&m) || m.ullTotalVirtual >= (1ull << 46)) return std::string();
  const unsigned long long total = m.ullTotalVirtual >> 20, used = (m.ullTotalVirtual - m.ullAvailVirtual) >> 20;
  return FormatString(" under an address-space limit of %llu MB (ulimit -v), %llu MB of it in use", total, used);
}

// What ends the process on an exception nobody caught: one for memory or a thread the system
// refused ends the run with its reason and exit code 1, without a crash report; any other is the
// crash it was (abort, caught by the crash handler).
[[noreturn]] void EndOnUncaughtException() {
  std::string reason;
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      reason = "memory";
    } catch (const std::system_error& error) {
      if (IsRefusal(error.code())) reason = std::string("a thread or resource (") + error.what() + ")";
    } catch (...) {
    }
  }
  if (reason.empty()) std::abort();
  const std::string message = "Error: the system refused " + reason + AddressSpaceNote() + "; the run ends\n";
  std::fputs(message.c_str(), stderr);
  g_Log.Printf("%s", message.c_str());
  g_Log.Close();
  ExitProcess(1);
}

}  // namespace

int RunApplication(HINSTANCE hInstance, const char* commandLine,
                   const std::function<std::unique_ptr<CScreensaverApp>(const std::string&)>& makeApplication) {
  std::set_terminate(EndOnUncaughtException);
  std::unique_ptr<CScreensaverApp> app = makeApplication(commandLine ? commandLine : "");
  // The renderer restarts itself to offer the crash report; the testing mode runs unattended
  // (a script, CI): its crash is said on stderr and in its log, with no dialog left waiting.
  if (!app->m_bTestingMode && !app->m_bTestingModeMalformed) AllowCrashRelaunch();
  int result = 0;
  if (SUCCEEDED(app->Create(hInstance))) result = app->Run();
  else if (app->m_bTestingMode) {
    // A script must not take a run that wrote no pictures for a success.
    ReportTestingModeWroteNoPictures("the renderer could not start");
    result = 2;
  }
  if (app->m_pd3dDevice && app->m_bResetBeforeRelease) app->m_pd3dDevice->Reset(app->m_pPresentParams);
  if (app->m_hMainWindow) {
    ShowWindow(app->m_hMainWindow, SW_HIDE);
    UpdateWindow(app->m_hMainWindow);
  }
  if (app->m_bEmbedded) app->RefreshDesktop();
  g_Log.Printf("Release m_pd3dDevice\n");
  if (app->m_pd3dDevice) {
    app->m_pd3dDevice->Release();
    app->m_pd3dDevice = nullptr;
  }
  g_Log.Printf("Release m_pD3D\n");
  if (app->m_pD3D) {
    app->m_pD3D->Release();
    app->m_pD3D = nullptr;
  }
  if (app->m_hMainWindow && IsWindow(app->m_hMainWindow)) DestroyWindow(app->m_hMainWindow);
  app.reset();
  return result;
}
