// One frame of the screensaver application: clear, scene, overlays, statistics.
#include "D3DApplication/CScreenMessages.h"
#include "D3DApplication/CScreensaverApp.h"
#include "Graphics/CDeviceStateCache.h"
#include "Graphics/TuningTextOutput.h"
#include "Utils/CLogFile.h"
#include "Utils/FormatString.h"
#include "Windows/WinForeignDesktop.h"

// Draws one frame and then does the bookkeeping that belongs to it. Render clears the target,
// draws the scene and queues the overlay texts in m_Text, which is drawn once and emptied before
// EndScene. BuildTuningPanelStyle reads its entries again for each frame that shows the panel, so
// edits to them take effect at once, whereas the values Render keeps in statics are fixed at its
// first call. After the scene come the frame-rate extremes, the one-time memory report and the
// checks that stop a wallpaper.
TuningPanelStyle CScreensaverApp::BuildTuningPanelStyle() {
  // Joins three entries into one opaque colour: "Path" reads Tuning.Colors.Path.r, .g and .b, and
  // alpha is fixed at 1.
  const auto colour = [this](const char* name) {
    const std::string base = std::string("Tuning.Colors.") + name + ".";
    return TuningColour{*m_Tuning.Get(base + "r"), *m_Tuning.Get(base + "g"), *m_Tuning.Get(base + "b"), 1.0f};
  };
  TuningPanelStyle style;
  style.ActiveAdd = colour("ActiveAdd");
  style.Branches = colour("Branches");
  style.Leaves = colour("Leaves");
  style.Values = colour("Values");
  style.Details = colour("Details");
  style.BackgroundColor = colour("BackgroundColor");
  style.Filter = colour("Filter");
  style.Path = colour("Path");
  // Tuning values are floats, so a switch counts as on above 0.5.
  style.bBackground = *m_Tuning.Get("Tuning.EnableBackground") > 0.5f;
  style.fBackgroundDx = *m_Tuning.Get("Tuning.BackgroundDispl.x");
  style.fBackgroundDy = *m_Tuning.Get("Tuning.BackgroundDispl.y");
  style.nTabShift = static_cast<int>(*m_Tuning.Get("Tuning.TabShift"));
  // m_fTextScale comes from InitFont, so the panel's text grows with the resolution like the other
  // overlays.
  style.fScale = *m_Tuning.Get("Tuning.FontScale", 1.0f) * m_fTextScale;
  style.fPosX = *m_Tuning.Get("Tuning.Pos.x");
  style.fPosY = *m_Tuning.Get("Tuning.Pos.y");
  style.nShowedParametersDispl = static_cast<int>(*m_Tuning.Get("Tuning.ShowedParametersDispl"));
  return style;
}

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
    // Alpha writing is on for the clear and taken away before RenderScene, so scene drawing starts
    // out unable to change the target's alpha.
    m_pStateCache->SetRenderState(D3DRS_COLORWRITEENABLE, rgb | D3DCOLORWRITEENABLE_ALPHA);
    DWORD flags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER;
    // Direct3D rejects a stencil clear when the depth buffer has no stencil bits, and then nothing
    // would be cleared.
    if (m_dwMinStencilBits) flags |= D3DCLEAR_STENCIL;
    m_pd3dDevice->Clear(0, nullptr, flags, m_ClearColor, 1.0f, 0);
    m_pStateCache->SetRenderState(D3DRS_COLORWRITEENABLE, rgb);
    m_bFirstFrameDrawn = true;

    RenderScene();
    m_bFreeCameraActive = FreeCameraActive();
    if (m_bSoundsOn) UpdateSoundListener();

    if (s_bTuningDraw && s_bTuningControl) {
      // A pixel shader left bound by the scene would otherwise shade what is drawn from here on.
      m_pd3dDevice->SetPixelShader(nullptr);
      TuningTextOutput output(m_Text);
      m_Tuning.DrawPanel(output, BuildTuningPanelStyle());
    }

    if (m_bShowFPS) {
      const std::string text = FormatString("FPS: %4.1f", static_cast<double>(m_fFPS));
      // Only the low byte of each component counts: 300 becomes 44, about 0.17.
      const D3DXCOLOR colour((s_nFPSColorR & 0xFF) / 255.0f, (s_nFPSColorG & 0xFF) / 255.0f,
                             (s_nFPSColorB & 0xFF) / 255.0f, 1.0f);
      // The black copy goes in first so that the coloured one lies over it. With a shift of 1 and
      // a scale of 2, the shadow is at 16 and the text at 14.
      m_Text.AddText(text.c_str(), D3DXVECTOR2(8 * m_fScaleX, 8 * m_fScaleY), D3DXCOLOR(0.0f, 0.0f, 0.0f, 1.0f),
                     m_fTextScale);
      m_Text.AddText(text.c_str(),
                     D3DXVECTOR2(8 * m_fScaleX - s_fShadowShiftX * m_fScaleX, 8 * m_fScaleY - s_fShadowShiftY * m_fScaleY),
                     colour, m_fTextScale);
    }
    if (m_bDebugMarker) m_Text.AddText("F", D3DXVECTOR2(300, 5), m_TextColor, m_fTextScale);
    if (m_bDebugClock) m_Text.AddText("R", D3DXVECTOR2(320, 5), m_TextColor, m_fTextScale);

    CScreenMessages& messages = GetScreenMessages();
    messages.m_ShadowOffset = D3DXVECTOR2(s_fShadowShiftX * m_fScaleX, s_fShadowShiftY * m_fScaleY);
    messages.Draw(m_Text);
    m_Text.Render();
    // Without this the next frame would draw this frame's texts again.
    m_Text.Clear();
    m_pd3dDevice->EndScene();

    ++m_nFPSFrames;
    // Rates of 1 or less are left out, because a zero would stay the lowest value for good. The
    // first counted sample sets both extremes.
    if (m_fFPS > 1.0f) {
      if (m_bFirstFPSSample) {
        m_fLowestFPS = m_fHighestFPS = m_fFPS;
        m_bFirstFPSSample = false;
      }
      if (m_fFPS < m_fLowestFPS) m_fLowestFPS = m_fFPS;
      if (m_fFPS > m_fHighestFPS) m_fHighestFPS = m_fFPS;
    }
  }
  // Reported after drawing, so memory taken during the first frame is included. The flag is
  // cleared here because the statistics start above still needs it.
  if (m_bFirstFrame) {
    m_bFirstFrame = false;
    const double mb = 1048576.0;
    g_Log.Printf("Total video memory used: %.1f\n", m_pStateCache->m_dwTotalVideoMemory / mb);
    g_Log.Printf(" vertex buffers: %.1f\n", m_pStateCache->m_dwVertexBufferMemory / mb);
    g_Log.Printf(" index buffers: %.1f\n", m_pStateCache->m_dwIndexBufferMemory / mb);
    g_Log.Printf(" created textures: %.1f\n", m_pStateCache->m_dwCreatedTextureMemory / mb);
    g_Log.Printf(" loaded textures: %.1f\n", m_pStateCache->m_dwLoadedTextureMemory / mb);
  }
  if (m_bWallpaperMode && HasDesktopWallpaperChanged() && m_bActive) {
    // A tray host may show no balloon: the log says it too.
    g_Log.Printf("The desktop picture changed: wallpaper stopped.\n");
    StopWallpaper();
    ShowTrayBalloon("Wallpaper has been stopped.");
  }
  // Drawn under another program's desktop window, unseen: the window procedure stops it.
  if (m_bWallpaperMode && m_bActive && Platform::ForeignDesktopShown()) {
    // The same string gives the same message number throughout the session, so one registration is
    // enough. Posting lets Render return before the message is handled.
    static const UINT covered = RegisterWindowMessageA(Platform::kForeignDesktopMessage);
    PostMessageA(m_hMainWindow, covered, 1, 0);
  }
  return S_OK;
}
