// The application's clean-up at the end of the device's life.
#include "D3DApplication/CScreensaverApp.h"
#include "Effects/EffectManager.h"
#include "Graphics/CBufferManager.h"
#include "Graphics/CDeviceStateCache.h"
#include "Graphics/RenderToTexture.h"
#include "Scene/MaterialEffect.h"
#include "Sound/CMusicPlayer.h"
#include "Utils/CLogFile.h"
#include "Utils/FormatString.h"
#include "Utils/SystemHelpers.h"

HRESULT CScreensaverApp::DeleteDeviceObjects() {
  if (m_pMusicPlayer) m_pMusicPlayer->Stop();
  const double elapsed = m_Timer.GetTime() - m_fFPSStatsStart;
  if (m_nFPSFrames > 0 && elapsed > 0.0) {
    g_Log.Printf("\n");
    g_Log.Printf("Average FPS: %.1f (lowest: %.1f, highest: %.1f)\n", m_nFPSFrames / elapsed,
                 static_cast<double>(m_fLowestFPS), static_cast<double>(m_fHighestFPS));
    g_Log.Printf("\n");
  }
  if (m_bShowFPSChanged)
    WriteRegistryString(HKEY_LOCAL_MACHINE, ProductKey(), "ShowFPS", FormatString("2: %u", m_bShowFPS ? 1u : 0u), true);

  g_Log.Printf("Deleting resources...\n");
  ReleaseSceneResources();
  g_Log.Printf("Delete m_pMainScene\n");
  m_bFreeCameraActive = false;
  delete m_pMainScene;
  m_pMainScene = nullptr;
  g_Log.Printf("Delete sounds\n");
  DeleteSounds();
  g_Log.Printf("Releasing DirectSound\n");
  ReleaseDirectSound();
  g_Log.Printf("Releasing managers\n");
  // The buffer managers live as long as the process: ranges such as the overlay quad's are held
  // for its whole life and must never outlive their manager. Like every device object they let
  // go of their Direct3D buffers here.
  EffectManager::DeleteInstance();
  // The materials' shared normalization cube is made on the device that goes away now.
  ReleaseNormalizationCubeMap();
  // The splash is normally gone with the fade; a run that ends sooner lets it go here.
  delete m_pSplash;
  m_pSplash = nullptr;
  m_bSplashCaptured = false;
  if (m_pSplashPicture) m_pSplashPicture->Release();
  m_pSplashPicture = nullptr;
  if (CDeviceStateCache* pCache = FindDeviceStateCache()) pCache->ReleaseDeviceObjects();
  g_Log.Printf("Deleting resources completed\n");

  if (m_szWindowTitle && OwnsWindowTitle()) delete[] m_szWindowTitle;
  m_szWindowTitle = nullptr;
  HANDLE* handles[] = {&m_hQuitEvent, &m_hPauseEvent, &m_hDesktopChangeEvent};
  for (HANDLE* h : handles)
    if (*h) {
      CloseHandle(*h);
      *h = nullptr;
    }
  if (m_hDesktopKey) {
    RegCloseKey(m_hDesktopKey);
    m_hDesktopKey = nullptr;
  }
  return S_OK;
}
