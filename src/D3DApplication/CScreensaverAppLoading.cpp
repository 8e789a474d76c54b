// The loading screen, its logo and the key help.
#include "D3DApplication/CScreensaverApp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "D3DApplication/CScreenMessages.h"
#include "D3DApplication/EndRequests.h"
#include "D3DX9/DxErr.h"
#include "Graphics/CDeviceStateCache.h"
#include "Graphics/RenderToTexture.h"
#include "Utils/CLogFile.h"
#include "Utils/DXUtil.h"

// The first level of a render-target texture in a managed texture of its size and format; null
// when it cannot be copied.
static IDirect3DTexture9* CopyToManagedTexture(IDirect3DDevice9* pDevice, IDirect3DTexture9* pTarget) {
  if (!pDevice || !pTarget) return nullptr;
  IDirect3DSurface9* pSource = nullptr;
  if (FAILED(pTarget->GetSurfaceLevel(0, &pSource)) || !pSource) return nullptr;
  D3DSURFACE_DESC desc;
  pSource->GetDesc(&desc);
  IDirect3DSurface9* pSystem = nullptr;
  IDirect3DTexture9* pCopy = nullptr;
  // The pixels go through system memory because a render target lies in the default pool and
  // GetRenderTargetData writes only to a system-memory surface of the same size and format. The
  // chain stops at the first failure, which leaves the later pointers null.
  if (SUCCEEDED(pDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &pSystem,
                                                     nullptr)) &&
      SUCCEEDED(pDevice->GetRenderTargetData(pSource, pSystem)) &&
      SUCCEEDED(pDevice->CreateTexture(desc.Width, desc.Height, 1, 0, desc.Format, D3DPOOL_MANAGED, &pCopy, nullptr))) {
    D3DLOCKED_RECT from, to;
    bool copied = false;
    if (SUCCEEDED(pSystem->LockRect(&from, nullptr, D3DLOCK_READONLY))) {
      if (SUCCEEDED(pCopy->LockRect(0, &to, nullptr, 0))) {
        // The two pitches may differ, so each row is copied on its own and only as far as the
        // shorter one: with pitches of 400 and 512 bytes, 400 are copied.
        const UINT row = UINT(std::min(from.Pitch, to.Pitch));
        for (UINT y = 0; y < desc.Height; ++y)
          std::memcpy(static_cast<BYTE*>(to.pBits) + size_t(y) * to.Pitch,
                      static_cast<const BYTE*>(from.pBits) + size_t(y) * from.Pitch, row);
        pCopy->UnlockRect(0);
        copied = true;
      }
      pSystem->UnlockRect();
    }
    // A texture that could not be filled is dropped, so the caller gets either a full copy or
    // null.
    if (!copied) {
      pCopy->Release();
      pCopy = nullptr;
    }
  }
  if (pSystem) pSystem->Release();
  // GetSurfaceLevel added a reference, which is given back here. The reference to the copy passes
  // to the caller.
  pSource->Release();
  return pCopy;
}


namespace {

// One per process: the logo is loaded by the first drawn frame and kept until loading is over.
IDirect3DTexture9* g_pLogoTexture = nullptr;
// Set after the attempt, whether or not it worked, so a failed load is not repeated at each frame.
bool g_bLogoLoaded = false;
RECT g_rcLogo = {0, 0, 0, 0};
float g_fLogoMaxBottom = 0.0f;
// 255: no frame drawn yet, which counts as a full bar already shown.
BYTE g_nLastLoadingPercent = 255;
double g_fLastLoadingDraw = 0.0;

double MultimediaSeconds() { return static_cast<double>(timeGetTime()) * 0.001; }

// The member order must match D3DFVF_XYZRHW | D3DFVF_DIFFUSE, which DrawLoadingScreen sets before
// drawing the bars.
struct BarVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
};

// A pre-transformed quad: top-left, top-right, bottom-right, bottom-left.
void DrawBar(IDirect3DDevice9* pDevice, float x0, float y0, float x1, float y1, D3DCOLOR colour) {
  const BarVertex v[4] = {{x0, y0, 0.0f, 1.0f, colour},
                          {x1, y0, 0.0f, 1.0f, colour},
                          {x1, y1, 0.0f, 1.0f, colour},
                          {x0, y1, 0.0f, 1.0f, colour}};
  // Two triangles share the diagonal 0-2, both clockwise on the screen, so the default culling
  // keeps them.
  static const WORD kIndices[6] = {0, 1, 2, 0, 2, 3};
  pDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, kIndices, D3DFMT_INDEX16, v, sizeof(BarVertex));
}

// g_bLogoLoaded stays true, so a later frame does not load the logo again.
void ReleaseLogo() {
  if (g_pLogoTexture) g_pLogoTexture->Release();
  g_pLogoTexture = nullptr;
}

}  // namespace

// The bounds are inclusive: 1024 uses the third entry, 1025 the fourth, and anything above 1280
// gets 1.0.
float CScreensaverApp::TextScaleForWidth(UINT width) const {
  if (width <= 640) return m_TextScaleByWidth[0];
  if (width <= 800) return m_TextScaleByWidth[1];
  if (width <= 1024) return m_TextScaleByWidth[2];
  if (width <= 1280) return m_TextScaleByWidth[3];
  return 1.0f;
}

// Centres the scaled picture, then moves it up if it reaches below maxBottom. On a 1920x1080 back
// buffer with a limit of 810, an 800x700 picture first spans 190 to 890 vertically and ends up at
// 110 to 810.
RECT ComputeLogoRect(UINT pictureWidth, UINT pictureHeight, UINT backBufferWidth, UINT backBufferHeight,
                     float monitorAspect, float maxBottom) {
  const float bw = static_cast<float>(backBufferWidth), bh = static_cast<float>(backBufferHeight);
  // Landscape monitors scale by height, others by width; an aspect of exactly 1 counts as the
  // latter. A 960x540 back buffer on a landscape monitor gives 0.5.
  const float k = monitorAspect > 1.0f ? bh / 1080.0f : bw / 1920.0f;
  const LONG width = static_cast<LONG>(static_cast<float>(pictureWidth) * k);
  const LONG height = static_cast<LONG>(static_cast<float>(pictureHeight) * k);
  RECT r;
  r.left = static_cast<LONG>((bw - static_cast<float>(width)) * 0.5f);
  r.top = static_cast<LONG>((bh - static_cast<float>(height)) * 0.5f);
  r.right = r.left + width;
  r.bottom = r.top + height;
  if (static_cast<float>(r.bottom) > maxBottom) {
    r.bottom = static_cast<LONG>(maxBottom);
    // The height is kept, so a very tall picture gets a negative top instead of being squeezed.
    r.top = r.bottom - height;
  }
  return r;
}

// Advances the step count and draws a frame only when it is worth showing. The frame at 100
// percent goes to the splash target if there is one that can be captured, otherwise to the screen.
void CScreensaverApp::DrawLoadingScreen(DWORD steps) {
  ++s_nMainThreadPasses;
  if (!m_pd3dDevice) return;
  const HRESULT level = m_pd3dDevice->TestCooperativeLevel();
  // This result means the device can be reset now, so the frame goes on after restoring it. Other
  // failures, such as a device still lost, give up on the frame.
  if (level == D3DERR_DEVICENOTRESET) {
    g_Log.Printf("DrawLoadingScreen: RestoreDeviceObjects\n");
    RestoreDeviceObjects();
  } else if (FAILED(level)) {
    g_Log.Printf("DrawLoadingScreen FAILED: %s\n", DXGetErrorStringA(level));
    return;
  }

  RECT window = {0, 0, 0, 0};
  GetWindowRect(m_hMainWindow, &window);
  const float W = static_cast<float>(window.right - window.left);
  const float H = static_cast<float>(window.bottom - window.top);

  m_nLoadingStep += steps;
  const LoadingProgress progress = ComputeLoadingProgress(m_nLoadingStep, m_nLoadingSteps, g_nLastLoadingPercent);
  // Reached once the count has passed the total and a full bar was already shown; the logo has no
  // further use.
  if (progress.bDone) {
    ReleaseLogo();
    return;
  }
  const int p = progress.nPercent;

  const double now = MultimediaSeconds();
  // Before the first frame the last one counts as drawn a second ago.
  if (g_nLastLoadingPercent == 255) g_fLastLoadingDraw = now - 1.0;
  // A full bar is drawn without waiting; other frames need a new percentage and more than 0.05 s
  // since the last one. Going from 12 to 13 after 0.03 s is skipped, but 12 stays recorded, so a
  // later call can still draw 13.
  if (p != 100 && !(p != g_nLastLoadingPercent && now - g_fLastLoadingDraw > 0.05)) return;
  g_fLastLoadingDraw = now;

  // A capture that cannot begin shows the frame instead, as without a splash target.
  bool capture = p == 100 && m_pSplash && m_pSplash->GetTexture();
  if (capture && FAILED(m_pSplash->Begin(true))) {
    g_Log.Printf("DrawLoadingScreen: the splash picture could not be captured\n");
    capture = false;
  }

  const UINT BW = m_PresentParams.BackBufferWidth, BH = m_PresentParams.BackBufferHeight;
  if (!g_bLogoLoaded) {
    D3DXIMAGE_INFO info = {};
    // The picture beside the program is optional: only one that is there is read (a missing
    // one would be reported by the loader at every start).
    HRESULT hr = E_FAIL;
    if (GetFileAttributesA("logo.jpg") != INVALID_FILE_ATTRIBUTES)
      hr = m_pStateCache->CreateTextureFromFile("logo.jpg", D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
                                                D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, &info,
                                                nullptr, &g_pLogoTexture);
    if (FAILED(hr)) {
      // The pointer is cleared after a failure because both ReleaseLogo and the drawing below rely
      // on it being null or valid.
      g_pLogoTexture = nullptr;
      hr = m_pStateCache->CreateTextureFromResource(nullptr, MAKEINTRESOURCEA(104), D3DX_DEFAULT_NONPOW2,
                                                    D3DX_DEFAULT_NONPOW2, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                                    D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr, &g_pLogoTexture);
      if (FAILED(hr)) g_pLogoTexture = nullptr;
    }
    if (g_pLogoTexture) {
      // Three quarters of the height keeps the logo above the text and the bar: for a height of
      // 1080 the limit is 810, the text is centred at 846 and the bar starts near 898.
      g_fLogoMaxBottom = H * 0.75f;
      g_rcLogo = ComputeLogoRect(info.Width, info.Height, BW, BH, m_fMonitorAspect, g_fLogoMaxBottom);
    }
    g_bLogoLoaded = true;
  }
  g_nLastLoadingPercent = static_cast<BYTE>(p);

  const DWORD rgb = D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE;
  // Alpha writes are on for the clear and off for the drawing that follows, so the logo, text and
  // bar leave the target's alpha alone.
  m_pStateCache->SetRenderState(D3DRS_COLORWRITEENABLE, rgb | D3DCOLORWRITEENABLE_ALPHA);
  m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  m_pStateCache->SetRenderState(D3DRS_COLORWRITEENABLE, rgb);
  m_pd3dDevice->BeginScene();
  if (g_pLogoTexture)
    DXUtil::DrawTexturedQuadAlpha(m_pd3dDevice, g_rcLogo.left, g_rcLogo.top, g_rcLogo.right, g_rcLogo.bottom,
                                  g_pLogoTexture, 255, true);

  m_Text.Clear();
  char text[1024];
  std::snprintf(text, sizeof(text), Translate("Loading... %.1i%%").c_str(), p);
  m_Text.AddTextAligned(text, D3DXVECTOR2(W * 0.5f, H * 0.78333336f), D3DXVECTOR2(0.5f, 0.5f),
                        D3DXCOLOR(107 / 255.0f, 35 / 255.0f, 35 / 255.0f, 1.0f), m_fTextScale * 1.5f);
  if (KeysAct()) BuildKeyHelpText(0xFF2E5E93u, 37, 645, 15);  // only keys that act are listed

  // Paired with PopStates at the end; a return added in between would leave the pushed states
  // behind.
  m_pStateCache->PushStates();
  m_pd3dDevice->SetTexture(0, nullptr);
  m_pd3dDevice->SetTexture(1, nullptr);
  m_pStateCache->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  m_pStateCache->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  // Stage 0 passes on the vertex colour alone and stage 1 is switched off, so the bars get exactly
  // the colours given to DrawBar.
  m_pStateCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  m_pStateCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  m_pStateCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  m_pStateCache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  m_pStateCache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  m_pd3dDevice->SetVertexShader(nullptr);
  m_pd3dDevice->SetPixelShader(nullptr);
  m_pd3dDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  // The bar is 0.175 of the width, hence 0.00175 per percent. With W = 1920 it runs from 792 to
  // 1128, and 50 percent fills it to 960.
  const float x0 = W * 0.4125f, x1 = W * 0.5875f, y0 = H * 0.8316667f;
  const float y1 = y0 + static_cast<float>(BH) * 0.002f;
  DrawBar(m_pd3dDevice, x0, y0, x1, y1, 0xFF0B2A49u);
  // Drawn second because depth testing and blending are off: the later quad covers the earlier
  // one.
  DrawBar(m_pd3dDevice, x0, y0, x0 + static_cast<float>(p) * W * 0.00175f, y1, 0xFFF21906u);
  OnDrawLoadingScreen();
  m_Text.Render();
  m_pd3dDevice->EndScene();

  if (capture) {
    m_pSplash->End();
    m_bSplashCaptured = true;
    if (m_pSplashPicture) m_pSplashPicture->Release();
    // Render targets are lost on a device reset, while a managed texture survives it. The copy may
    // be null; DeleteDeviceObjects releases it.
    m_pSplashPicture = CopyToManagedTexture(m_pd3dDevice, m_pSplash->GetTexture());
  } else if (m_bWallpaperMode && m_bRenderToDesktop && m_pRenderToDesktop) {
    PresentToDesktop();
  } else {
    // The other monitors are served first, since Present may leave the back buffer's contents
    // undefined.
    if (m_bMultiMonitor) CopyToOtherMonitors();
    m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
  }
  m_pStateCache->PopStates();
}

// Each call is one step; the queue is emptied after the frame so that a close request is seen.
void CScreensaverApp::OnLoadingProgress(int, int) {
  DrawLoadingScreen(1);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // Caught before dispatching, so the window procedure never sees it. The process ends at once
    // with code 3, without DeleteDeviceObjects.
    if (msg.message == WM_CLOSE) ExitProcess(3);
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  // Nothing is left to draw in: the rest of the loading would be for nothing.
  if (HostWindowGone()) {
    g_Log.Printf("The run ends during the loading: its window is gone\n");
    // ExitProcess skips the normal clean-up, so the system's screensaver flag is cleared and the
    // log closed by hand first.
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
    g_Log.Close();
    ExitProcess(0);
  }
}

// Lays out the lines for both the loading screen and the overlay, so the two cannot drift apart.
// The positions passed in are unscaled; m_fScaleX and m_fScaleY turn them into pixels.
void CScreensaverApp::ForEachKeyHelpLine(
    UINT x, UINT y, UINT lineHeight,
    const std::function<void(const KeyBinding&, const D3DXVECTOR2&, const D3DXVECTOR2&)>& line) {
  const float f = TextScaleForWidth(m_PresentParams.BackBufferWidth);
  const int x0 = static_cast<int>(static_cast<float>(x) * m_fScaleX);
  const int x1 = static_cast<int>(m_fScaleX * 20.0f + static_cast<float>(x0));
  int row = static_cast<int>(static_cast<float>(y) * m_fScaleY);
  // With a line height of 15, a vertical scale of 1 and a text scale of 1, rows are 17 pixels
  // apart: 100, 117, 134.
  const int d = static_cast<int>(static_cast<float>(lineHeight) * m_fScaleY + 2.0f * f);
  for (const KeyBinding& b : m_KeyBindings) {
    // A skipped binding takes up no row, so no gap appears.
    if (b.Name.empty() || b.Description.empty()) continue;
    line(b, D3DXVECTOR2(static_cast<float>(x0), static_cast<float>(row)),
         D3DXVECTOR2(static_cast<float>(x1), static_cast<float>(row)));
    row += d;
  }
}

// Only adds to m_Text; the lines appear when DrawLoadingScreen calls Render.
void CScreensaverApp::BuildKeyHelpText(D3DCOLOR colour, UINT x, UINT y, UINT lineHeight) {
  const D3DXCOLOR c(colour);
  ForEachKeyHelpLine(x, y, lineHeight, [&](const KeyBinding& b, const D3DXVECTOR2& name, const D3DXVECTOR2& text) {
    m_Text.AddTextAligned(b.Name.c_str(), name, D3DXVECTOR2(0.0f, 1.0f), c, m_fTextScale);
    m_Text.AddTextAligned(b.Description.c_str(), text, D3DXVECTOR2(0.0f, 1.0f), c, m_fTextScale);
  });
}

namespace {

CLocalTimer* s_pHelpTimer = nullptr;
// Makes the first press show the help, whatever the timer says.
bool s_bHelpRestart = true;
float s_fHelpLastDuration = 7.0f;
float s_fHelpTotalDelay = 0.0f;

BYTE TuningByte(TuningControl& tuning, const char* name) {
  // Keeps the low eight bits and does not clamp: 300 becomes 44, not 255. The name must exist,
  // since the pointer is used unchecked.
  return static_cast<BYTE>(static_cast<int>(*tuning.Get(name)) & 0xFF);
}

}  // namespace

// The help's timer reads the global clock, which goes with the application.
void ForgetKeyHelp() {
  delete s_pHelpTimer;
  s_pHelpTimer = nullptr;
  // The same values as at the start, so the next DrawLogoOverlay shows the help afresh.
  s_bHelpRestart = true;
  s_fHelpLastDuration = 7.0f;
  s_fHelpTotalDelay = 0.0f;
}

// Shows the key help, or sends it away early when it is pressed again while fully visible. After 7
// seconds on its timer a press shows it anew; a press during the fades does nothing.
void CScreensaverApp::DrawLogoOverlay() {
  if (!s_pHelpTimer) s_pHelpTimer = new CLocalTimer(GetGlobalTimer());
  CScreenMessages& messages = GetScreenMessages();
  const float t = static_cast<float>(s_pHelpTimer->GetTime());
  if (!s_bHelpRestart && !(t > 7.0f)) {
    const float fi = messages.m_fFadeInTime, fo = messages.m_fFadeOutTime;
    // Every line shown in full: start their fade-out now.
    if (t > fi + s_fHelpTotalDelay && t < s_fHelpLastDuration + s_fHelpTotalDelay - fo) {
      // With fades of 1 s, a total delay of 0.4 and a last duration of 6, a press at t = 3 gives a
      // shift of 3.4.
      const float shift = s_fHelpLastDuration - (t - fi - s_fHelpTotalDelay) - fo;
      // Earlier starts make the messages older by the shift; the timer moves ahead by the same
      // amount, here to 6.4. That is outside the window above, so another press cannot shift them
      // twice.
      for (ScreenMessage& m : messages.m_Messages) m.start -= shift;
      s_pHelpTimer->SetTime(t + shift);
    }
    return;
  }

  s_bHelpRestart = false;
  const D3DXCOLOR colour(D3DCOLOR_ARGB(255, TuningByte(m_Tuning, "LogoColorR"), TuningByte(m_Tuning, "LogoColorG"),
                                       TuningByte(m_Tuning, "LogoColorB")));
  float delay = 0.0f, duration = 7.0f;
  ForEachKeyHelpLine(37, 100, 15, [&](const KeyBinding& b, const D3DXVECTOR2& name, const D3DXVECTOR2& text) {
    messages.AddMessage(b.Name, name, colour, m_fTextScale, delay, duration);
    messages.AddMessage(b.Description, text, colour, m_fTextScale, delay, duration);
    // Each line starts 0.1 s later and lasts 0.25 s less, so they vanish from the bottom up: the
    // first ends at 7.0, the second at 6.85.
    delay += 0.1f;
    duration -= 0.25f;
  });
  // Both values are one step past the last line: four lines leave 0.4 and 6.0, although the fourth
  // used 0.3 and 6.25.
  s_fHelpTotalDelay = delay;
  s_fHelpLastDuration = duration;
  s_pHelpTimer->SetTime(0.0f);
}

// Cuts the percentage to a whole number: step 50 of 200 gives 25. Past the total it first reports
// 100 if that was not shown yet, and done on the next call. A lastPercent of 255 counts as shown.
LoadingProgress ComputeLoadingProgress(DWORD step, DWORD steps, int lastPercent) {
  // The overrun is checked before dividing, so a total of 0 never reaches the division.
  if (step > steps) {
    if (lastPercent >= 100) return {lastPercent, true};
    return {100, false};
  }
  // Step 0 of 0 gives 0 percent, not done.
  if (steps == 0) return {0, false};
  const float fraction = static_cast<float>(step) / static_cast<float>(steps);
  return {static_cast<int>(fraction * 100.0f), false};
}
