// One frame of the screensaver application: clear, scene, overlays, statistics.
#include "D3DApplication/CScreenMessages.h"
#include "D3DApplication/CScreensaverApp.h"
#include "Graphics/CDeviceStateCache.h"
#include "Utils/CLogFile.h"
#include "Utils/FormatString.h"

HRESULT CScreensaverApp::Render() {
  static const bool s_bTuningDraw = *m_Tuning.Get("Tuning.EnableDraw") > 0.5f;
  static const bool s_bTuningControl = *m_Tuning.Get("EnableControl") > 0.5f;
  static const float s_fShadowShiftX = *m_Tuning.Get("NamesTextShadowShiftX");
  static const float s_fShadowShiftY = *m_Tuning.Get("NamesTextShadowShiftY");
  static const int s_nFPSColorR = static_cast<int>(*m_Tuning.Get("LogoColorR"));
  static const int s_nFPSColorG = static_cast<int>(*m_Tuning.Get("LogoColorG"));
  static const int s_nFPSColorB = static_cast<int>(*m_Tuning.Get("LogoColorB"));

  if (m_bFirstFrame) m_fFPSStatsStart = static_cast<float>(m_Timer.GetTime());
  if (SUCCEEDED(m_pd3dDevice->BeginScene())) {
    const DWORD rgb = D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE;
    m_pStateCache->SetRenderState(D3DRS_COLORWRITEENABLE, rgb | D3DCOLORWRITEENABLE_ALPHA);
    DWORD flags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER;
    if (m_dwMinStencilBits) flags |= D3DCLEAR_STENCIL;
    m_pd3dDevice->Clear(0, nullptr, flags, m_ClearColor, 1.0f, 0);
    m_pStateCache->SetRenderState(D3DRS_COLORWRITEENABLE, rgb);
    m_bFirstFrameDrawn = true;

    RenderScene();
    if (m_bSoundsOn) UpdateSoundListener();

    // The tuning panel's drawing belongs to the developer overlay (not built yet).
    (void)s_bTuningDraw;
    (void)s_bTuningControl;

    if (m_bShowFPS) {
      const std::string text = FormatString("FPS: %4.1f", static_cast<double>(m_fFPS));
      const TuningColour black = {0.0f, 0.0f, 0.0f, 1.0f};
      const TuningColour colour = {(s_nFPSColorR & 0xFF) / 255.0f, (s_nFPSColorG & 0xFF) / 255.0f,
                                   (s_nFPSColorB & 0xFF) / 255.0f, 1.0f};
      m_Text.AddText(text, static_cast<int>(8 * m_fScaleX), static_cast<int>(8 * m_fScaleY), black, m_fTextScale);
      m_Text.AddText(text, static_cast<int>(8 * m_fScaleX - s_fShadowShiftX * m_fScaleX),
                     static_cast<int>(8 * m_fScaleY - s_fShadowShiftY * m_fScaleY), colour, m_fTextScale);
    }
    const TuningColour marker = {m_TextColor.r, m_TextColor.g, m_TextColor.b, m_TextColor.a};
    if (m_bDebugMarker) m_Text.AddText("F", 300, 5, marker, m_fTextScale);
    if (m_bDebugClock) m_Text.AddText("R", 320, 5, marker, m_fTextScale);

    CScreenMessages& messages = GetScreenMessages();
    messages.m_ShadowOffset = D3DXVECTOR2(s_fShadowShiftX * m_fScaleX, s_fShadowShiftY * m_fScaleY);
    messages.Draw(m_Text);
    m_Text.Render();
    m_Text.Clear();
    m_pd3dDevice->EndScene();

    ++m_nFPSFrames;
    if (m_fFPS > 1.0f) {
      if (m_bFirstFPSSample) {
        m_fLowestFPS = m_fHighestFPS = m_fFPS;
        m_bFirstFPSSample = false;
      }
      if (m_fFPS < m_fLowestFPS) m_fLowestFPS = m_fFPS;
      if (m_fFPS > m_fHighestFPS) m_fHighestFPS = m_fFPS;
    }
  }
  if (m_bFirstFrame) {
    m_bFirstFrame = false;
    const double mb = 1048576.0;
    g_Log.Printf("Total video memory used: %.1f\n", m_pStateCache->m_dwTotalVideoMemory / mb);
    g_Log.Printf(" vertex buffers: %.1f\n", m_pStateCache->m_dwVertexBufferMemory / mb);
    g_Log.Printf(" index buffers: %.1f\n", m_pStateCache->m_dwIndexBufferMemory / mb);
    g_Log.Printf(" created textures: %.1f\n", m_pStateCache->m_dwCreatedTextureMemory / mb);
    g_Log.Printf(" loaded textures: %.1f\n", m_pStateCache->m_dwLoadedTextureMemory / mb);
  }
  // The desktop-wallpaper watch of wallpaper mode is a later piece of work.
  return S_OK;
}
