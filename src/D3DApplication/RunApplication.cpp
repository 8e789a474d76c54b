#include "D3DApplication/RunApplication.h"

#include "D3DApplication/CScreensaverApp.h"
#include "Telemetry/MiniDump.h"
#include "Utils/CLogFile.h"

int RunApplication(HINSTANCE hInstance, const char* commandLine,
                   const std::function<std::unique_ptr<CScreensaverApp>(const std::string&)>& makeApplication) {
  AllowCrashRelaunch();  // the renderer restarts itself to offer the crash report
  std::unique_ptr<CScreensaverApp> app = makeApplication(commandLine ? commandLine : "");
  int result = 0;
  if (SUCCEEDED(app->Create(hInstance))) result = app->Run();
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
