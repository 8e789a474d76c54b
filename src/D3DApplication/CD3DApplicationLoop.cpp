// The main loop, one frame, presenting, the fade quad and the testing mode.
#include <cmath>
#include <cstring>
#include <memory>

#include "D3DApplication/CD3DApplication.h"
#include "Graphics/CManagedTexture.h"
#include "D3DX9/DxErr.h"
#include "Graphics/CDeviceStateCache.h"
#include "Graphics/RenderToTexture.h"
#include "Graphics/Screenshot.h"
#include "Telemetry/Telemetry.h"
#include "Utils/CLogFile.h"
#include "Utils/CMultimediaTimer.h"
#include "Utils/CTimer.h"
#include "Utils/DXUtil.h"
#include "Utils/FormatString.h"

// Pumps window messages and, while the queue is empty, draws and presents frames.
// Render3DEnvironment draws one frame into the back buffer or the desktop texture, and Present
// shows it once the limiter clock says a frame is due, so a finished frame waits undrawn-over
// until then. m_bPresented links the two steps: a new frame is drawn only after the previous one
// was presented. Testing mode replaces this loop with its own, which draws a fixed number of
// frames per picture and ignores the limiter. A lost device is noticed at the start of the next
// frame and restored there, not in Present.
int CD3DApplication::Run() {
  if (m_bTestingMode) return RunTestingMode();

  MSG msg;
  std::memset(&msg, 0, sizeof(msg));
  // Only looks at the queue. With nothing waiting, msg keeps the zeroes from memset, so the loop
  // condition reads a defined value and the loop is entered.
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  while (msg.message != WM_QUIT) {
    ++s_nMainThreadPasses;
    // One message is taken per pass, and a frame is worked on only when none is left, so input and
    // window messages go ahead of drawing.
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    } else {
      CheckEvents();
      CheckMonitorPower();

      AnalyticsHeartbeat();

      if (m_bActive && m_bReady) {
        if (m_bPresented) {
          if (FAILED(Render3DEnvironment())) {
            // Clearing m_bActive stops drawing on later passes, while the loop keeps pumping until
            // WM_CLOSE has been handled and WM_QUIT arrives.
            m_bActive = 0;
            PostMessageA(m_hMainWindow, WM_CLOSE, 0, 0);
          }
        }
        // IsFrameDue must be asked first, since it also moves the limiter clock on. If CanRender
        // then refuses, that period is used up and the drawn frame stays pending.
        if (IsFrameDue() && CanRender()) {
          Present();
          m_bPresented = true;
        } else {
          TimerSleep(1);
          m_bPresented = false;
        }
        if (m_nMonitorPowerOffTimeout != 0) MonitorOffCountdown();
      } else {
        TimerSleep(100);
      }
      // The sleep countdown is left out: this renderer never suspends the machine.
    }
    // Applies to passes that handled a message as well, so the loop runs at most about twice a
    // second while the monitor is off.
    if (m_bMonitorOff) TimerSleep(500);
  }
  return static_cast<int>(msg.wParam);
}

// Reports whether a frame period has passed and, if so, starts the next one. A true result changes
// the clock, so ask once per frame.
bool CD3DApplication::IsFrameDue() {
  if (!m_pLimiterClock) m_pLimiterClock = new CMultimediaTimer();
  const double t = m_pLimiterClock->GetTime();
  const double period = 1.0 / m_fFrameRateLimit;
  if (t >= period) {
    // The remainder is kept so that lateness does not add up. At a limit of 25 the period is 0.04;
    // a reading of 0.05 leaves 0.01, and the next frame is due after 0.03. A reading of 0.13 also
    // leaves 0.01: the missed periods are dropped, not caught up.
    m_pLimiterClock->SetTime(static_cast<float>(std::fmod(t, period)));
    return true;
  }
  return false;
}

// Only wallpaper mode holds frames back, while the monitor is off or a screen saver runs. If
// Windows cannot answer the query, drawing goes on.
bool CD3DApplication::CanRender() {
  if (!m_bWallpaperMode) return true;
  if (!m_bMonitorPowerOn) return false;
  BOOL running = FALSE;
  if (!SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0)) return true;
  return !running;
}

void CD3DApplication::MonitorOffCountdown() {
  const float now = DXUtil::Timer(DXUtil::TIMER_GETAPPTIME);
  // With an event handle the countdown is no clock, just a flag: -1 when the event is signalled,
  // which triggers the switch-off below, and 1 otherwise.
  if (m_hMonitorPowerOffEvent) {
    if (WaitForSingleObject(m_hMonitorPowerOffEvent, 0) == WAIT_OBJECT_0) {
      m_fMonitorOffCountdown = -1.0f;
      g_Log.Printf("PM: m_hMonitorPowerOffEvent is signaling\n");
    } else {
      m_fMonitorOffCountdown = 1.0f;
    }
  } else if (m_bMonitorStopwatchStarted) {
    // Subtracts the time since the previous call. The first call only starts the stopwatch, as
    // there is no earlier reading. With 0.5 left, a last reading of 10.0 and now 10.6, the result
    // is -0.1 and the monitor goes off.
    m_fMonitorOffCountdown -= now - m_fMonitorStopwatchLast;
  }
  m_bMonitorStopwatchStarted = true;
  m_fMonitorStopwatchLast = now;

  // m_bMonitorOff keeps the sequence from being repeated while the countdown stays below zero.
  if (!m_bMonitorOff && m_fMonitorOffCountdown < 0.0f) {
    g_Log.Printf("PM: sending SC_MONITORPOWER\n");
    m_bMonitorOff = 1;
    // A black frame is put on screen before the power goes, on the other monitors too when they
    // are in use.
    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    if (m_bMultiMonitor) CopyToOtherMonitors();
    IDirect3DSwapChain9* pChain = nullptr;
    if (SUCCEEDED(m_pd3dDevice->GetSwapChain(0, &pChain)) && pChain) {
      // D3DPRESENT_DONOTWAIT returns at once while the GPU is busy, so the call is retried with a
      // short sleep. Any other result, success or failure, ends the loop.
      while (pChain->Present(nullptr, nullptr, nullptr, nullptr, D3DPRESENT_DONOTWAIT) == D3DERR_WASSTILLDRAWING)
        TimerSleep(1);
      pChain->Release();
    }
    SendMessageA(m_hMainWindow, WM_USER, 1, 0);
    DXUtil::Timer(DXUtil::TIMER_STOP);
    m_pGlobalTimer->Pause();
    // SendNotifyMessageA does not wait for windows of other threads, so a hung program cannot
    // block this one. The value 2 asks for the display to be switched off.
    SendNotifyMessageA(HWND_BROADCAST, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
    m_bActive = 0;
    if (m_hMonitorPowerTimerStopEvent) SetEvent(m_hMonitorPowerTimerStopEvent);
    OnMonitorPower(false);
  }
}

// Draws one frame without presenting it. A lost or just reset device also returns S_OK, with
// m_bLastFrameRendered left false; a failure code is one the caller should treat as the end of the
// run.
HRESULT CD3DApplication::Render3DEnvironment() {
  m_bLastFrameRendered = false;
  HRESULT hr = m_pd3dDevice->TestCooperativeLevel();
  if (FAILED(hr)) {
    if (hr == D3DERR_DEVICELOST) {
      m_pGlobalTimer->Pause();
      TimerSleep(100);
      return S_OK;
    }
    if (hr == D3DERR_DEVICENOTRESET) {
      // The multi-monitor depth surface and extra swap chains live in the default pool: a
      // reset cannot succeed while they are held.
      ReleaseMultiMonitorResources();
      RestoreDeviceObjects();
      // The extra swap chains return only once the device works again. Otherwise the next call
      // finds the device still not reset and repeats the attempt.
      if (SUCCEEDED(m_pd3dDevice->TestCooperativeLevel())) RestoreMultiMonitorResources();
      return S_OK;
    }
    g_Log.Printf("TestCooperativeLevel FAILED: %s\n", DXGetErrorStringA(hr));
    return hr;
  }

  if (m_hHostWindow) FollowHostWindow();
  m_pGlobalTimer->Update();

  hr = FrameUpdate();
  if (FAILED(hr)) return hr;

  if (m_bWallpaperMode && m_bRenderToDesktop && m_pRenderToDesktop) {
    IDirect3DTexture9* pTexture = m_pWallpaperTarget ? m_pWallpaperTarget->GetTexture() : nullptr;
    IDirect3DSurface9* pTarget = nullptr;
    IDirect3DSurface9* pDepth = nullptr;
    hr = pTexture ? pTexture->GetSurfaceLevel(0, &pTarget) : E_FAIL;
    if (SUCCEEDED(hr)) hr = m_pd3dDevice->SetRenderTarget(0, pTarget);
    if (SUCCEEDED(hr) && SUCCEEDED(m_pd3dDevice->GetDepthStencilSurface(&pDepth)))
      hr = m_pd3dDevice->SetDepthStencilSurface(pDepth);
    // The device holds its own references to the surfaces set on it, so the local ones are dropped
    // whether or not the calls succeeded.
    if (pTarget) pTarget->Release();
    if (pDepth) pDepth->Release();
    if (FAILED(hr)) {
      // Clearing the flag also sends Present down its ordinary path instead of to
      // PresentToDesktop.
      m_bRenderToDesktop = 0;
      g_Log.Printf("Failed to set render target: %s\n", DXGetErrorStringA(hr));
    }
  }

  hr = Render();
  if (FAILED(hr)) return hr;

  // A level of 0 hides the scene and 1 shows it fully. At 0.25 the overlay gets alpha 0.75, or 191
  // of 255. From 254/255 on, at most one alpha step would remain, so the overlay is skipped.
  if (m_fFadeLevel < 254.0f / 255.0f) {
    m_FadeColor.a = 1.0f - m_fFadeLevel;
    // The managed copy of the picture, the same after a device reset as before it.
    IDirect3DTexture9* pPicture = m_pSplashPicture;
    if (!pPicture && m_pSplash && m_bSplashCaptured && m_pSplash->HasTexture()) pPicture = m_pSplash->GetTexture();
    if (pPicture) {
      D3DVIEWPORT9 vp = {};
      m_pd3dDevice->GetViewport(&vp);
      m_pd3dDevice->BeginScene();
      if (IDirect3DTexture9* pSplash = pPicture)
        DXUtil::DrawTexturedQuadAlpha(m_pd3dDevice, 0, 0, static_cast<int>(vp.Width - vp.X),
                                      static_cast<int>(vp.Height - vp.Y), pSplash,
                                      static_cast<BYTE>(static_cast<int>((1.0f - m_fFadeLevel) * 255.0f)), true);
      m_pd3dDevice->EndScene();
    } else {
      DrawFadeQuad(m_pd3dDevice, m_FadeColor, static_cast<float>(m_BackBufferDesc.Width),
                   static_cast<float>(m_BackBufferDesc.Height));
    }
  } else if (m_pSplash || m_pSplashPicture) {
    g_Log.Printf("Deleting splash screen\n");
    // Both pointers are cleared, so this runs once at the end of the fade. With no splash set
    // again, a later fade uses the plain coloured quad.
    delete m_pSplash;
    m_pSplash = nullptr;
    m_bSplashCaptured = false;
    if (m_pSplashPicture) m_pSplashPicture->Release();
    m_pSplashPicture = nullptr;
  }

  ++m_dwFrameCounter;
  ++m_dwFramesSinceMeasure;
  if (!m_pFrameRateClock) m_pFrameRateClock = new CMultimediaTimer();
  const double t = m_pFrameRateClock->GetTime();
  // The rate is averaged over slightly more than a second and divided by the real span: 45 frames
  // in 1.5 seconds give 30.
  if (t - m_dLastMeasure > 1.0) {
    m_fFPS = static_cast<float>(m_dwFramesSinceMeasure / (t - m_dLastMeasure));
    m_dLastMeasure = t;
    m_dwFramesSinceMeasure = 0;
  }

  // Restarts scene time only after a whole frame has been drawn, so the time that frame took does
  // not count.
  if (m_bResumeAfterFirstFrame) {
    m_bResumeAfterFirstFrame = false;
    m_pGlobalTimer->Resume();
    m_pAppTimer->SetTime(0.0f);
  }
  m_bLastFrameRendered = true;
  return S_OK;
}

// Blends a single colour over the whole target, with colour.a as its strength. It opens its own
// scene, so call it outside any BeginScene/EndScene pair.
void DrawFadeQuad(IDirect3DDevice9* pDevice, const D3DXCOLOR& colour, float width, float height) {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  pCache->PushStates();
  pCache->SetOverlayStates(TRUE);
  D3DVIEWPORT9 vp = {0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0.0f, 1.0f};
  pDevice->SetViewport(&vp);
  pDevice->BeginScene();
  pDevice->SetTexture(0, nullptr);
  // Colour and alpha both come straight from the vertices. These stage states only act in the
  // fixed-function pipeline, which is why the pixel shader is unset below.
  pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  pDevice->SetVertexShader(nullptr);
  pDevice->SetPixelShader(nullptr);
  // Clamping matters because the channels are shifted into one value: 1.2 would become 306 and
  // spill into the neighbouring channel. In range, fractions are cut off, so 0.5 gives 127.
  auto channel = [](float v) -> DWORD {
    const float x = v * 255.0f;
    return x <= 0.0f ? 0u : (x >= 255.0f ? 255u : static_cast<DWORD>(x));
  };
  const D3DCOLOR argb = (channel(colour.a) << 24) | (channel(colour.r) << 16) | (channel(colour.g) << 8) |
                        channel(colour.b);
  // The layout has to match the FVF above: a transformed position in pixels with rhw, then the
  // diffuse colour.
  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
  };
  const Vertex v[4] = {{-1.0f, -1.0f, 0.0f, 1.0f, argb},
                       {width, -1.0f, 0.0f, 1.0f, argb},
                       {width, height, 0.0f, 1.0f, argb},
                       {-1.0f, height, 0.0f, 1.0f, argb}};
  const WORD indices[6] = {0, 1, 2, 0, 2, 3};
  pDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, v, sizeof(Vertex));
  pDevice->EndScene();
  pCache->PopStates();
}

// The return value is S_OK whatever happens; the device's own result is in m_hrLastPresent, which
// testing mode reads.
HRESULT CD3DApplication::Present() {
  m_hrLastPresent = S_OK;
  if (m_bWallpaperMode && m_bRenderToDesktop && m_pRenderToDesktop) {
    PresentToDesktop();
    return S_OK;
  }
  // The copy is taken first, since the back buffer's content cannot be relied on after Present.
  if (m_bMultiMonitor) CopyToOtherMonitors();
  timeBeginPeriod(m_dwTimerResolution ? m_dwTimerResolution : 1);
  m_hrLastPresent = m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
  // Must pass the same value as timeBeginPeriod, or the raised timer resolution is not given back.
  timeEndPeriod(m_dwTimerResolution ? m_dwTimerResolution : 1);
  return S_OK;
}

// Stretches the main back buffer onto each other monitor's, cropping the centre to that monitor's
// shape so that the picture is not distorted.
HRESULT CD3DApplication::CopyToOtherMonitors() {
  // Between a reset's release of the other monitors' swap chains and their re-creation.
  if ((m_bUsesAdditionalSwapChains || m_bMonitorsFollowed) && m_nSwapChains == 0) return S_OK;
  HRESULT result = S_OK;
  IDirect3DSwapChain9* pMain = nullptr;
  HRESULT hr = m_pd3dDevice->GetSwapChain(MainChainIndex(), &pMain);
  if (FAILED(hr) || !pMain) {
    g_Log.Printf("IDirect3DDevice9::GetSwapChain: %s\n", DXGetErrorStringA(hr));
    return hr;
  }
  IDirect3DSurface9* pMainBack = nullptr;
  hr = pMain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &pMainBack);
  pMain->Release();
  if (FAILED(hr) || !pMainBack) {
    g_Log.Printf("IDirect3DSwapChain9::GetBackBuffer: %s\n", DXGetErrorStringA(hr));
    return hr;
  }
  D3DSURFACE_DESC mainDesc;
  pMainBack->GetDesc(&mainDesc);
  const float W = static_cast<float>(mainDesc.Width), H = static_cast<float>(mainDesc.Height);
  const D3DTEXTUREFILTERTYPE filter =
      (m_DeviceCaps.StretchRectFilterCaps & (D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR))
          ? D3DTEXF_LINEAR
          : D3DTEXF_POINT;

  // The swap chains made for the other monitors, else the adapter group's other heads.
  const UINT count = m_nSwapChains > 0 ? m_nSwapChains : m_DeviceCaps.NumberOfAdaptersInGroup;
  for (UINT i = 0; i < count; ++i) {
    // Without swap chains of its own the loop walks the heads of the adapter group, where the
    // current monitor is the source and needs no copy.
    if (m_nSwapChains == 0 && i == m_dwCurMonitor) continue;
    IDirect3DSwapChain9* pChain = m_nSwapChains > 0 ? m_pSwapChains[i] : nullptr;
    // Marks a chain obtained from GetSwapChain, whose reference must be released here. Chains from
    // m_pSwapChains are only borrowed.
    bool own = false;
    if (!pChain) {
      hr = m_pd3dDevice->GetSwapChain(i, &pChain);
      if (FAILED(hr) || !pChain) {
        g_Log.Printf("IDirect3DDevice9::GetSwapChain: %s\n", DXGetErrorStringA(hr));
        continue;
      }
      own = true;
    }
    IDirect3DSurface9* pBack = nullptr;
    hr = pChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &pBack);
    if (FAILED(hr) || !pBack) {
      g_Log.Printf("IDirect3DSwapChain9::GetBackBuffer: %s\n", DXGetErrorStringA(hr));
      if (own) pChain->Release();
      continue;
    }
    D3DSURFACE_DESC desc;
    pBack->GetDesc(&desc);
    const float w = static_cast<float>(desc.Width), h = static_cast<float>(desc.Height);
    RECT src;
    // Width of the main picture that has the other monitor's shape at full height. From 1920x1080
    // to 1280x1024 it is 1350, so columns 285 to 1635 are used.
    const float wide = H / h * w;
    if (W > wide) {
      src.left = static_cast<int>((W - wide) * 0.5f);
      src.right = static_cast<int>(src.left + wide);
      src.top = 0;
      src.bottom = static_cast<LONG>(H);
    } else {
      // The main picture is too narrow, so rows are cropped instead. From 1280x1024 to 1920x1080
      // this gives 720, rows 152 to 872.
      const float tall = W / w * h;
      src.top = static_cast<int>((H - tall) * 0.5f);
      src.bottom = static_cast<int>(src.top + tall);
      src.left = 0;
      src.right = static_cast<LONG>(W);
    }
    result = m_pd3dDevice->StretchRect(pMainBack, &src, pBack, nullptr, filter);
    if (FAILED(result)) g_Log.Printf("IDirect3DDevice9::StretchRect: %s\n", DXGetErrorStringA(result));
    // Separately made chains need their own Present; the heads of an adapter group are shown by
    // the device's Present.
    if (m_nSwapChains > 0) pChain->Present(nullptr, nullptr, nullptr, nullptr, 0);
    pBack->Release();
    if (own) pChain->Release();
  }
  pMainBack->Release();
  return result;
}

// Returns a system memory copy of the back buffer, which the caller must release, or null if any
// step fails. Call it before Present.
IDirect3DSurface9* CD3DApplication::CopyBackBuffer() {
  IDirect3DSurface9* pBack = nullptr;
  if (FAILED(m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack)) || !pBack) return nullptr;
  D3DSURFACE_DESC desc;
  IDirect3DSurface9* pCopy = nullptr;
  // A multisampled back buffer is read through a single-sampled render target it resolves into.
  if (SUCCEEDED(pBack->GetDesc(&desc)) && desc.MultiSampleType != D3DMULTISAMPLE_NONE) {
    IDirect3DSurface9* pResolved = nullptr;
    if (SUCCEEDED(m_pd3dDevice->CreateRenderTarget(desc.Width, desc.Height, desc.Format, D3DMULTISAMPLE_NONE, 0,
                                                   FALSE, &pResolved, nullptr)) &&
        FAILED(m_pd3dDevice->StretchRect(pBack, nullptr, pResolved, nullptr, D3DTEXF_NONE))) {
      pResolved->Release();
      pResolved = nullptr;
    }
    // From here pBack is the resolved surface, or null if resolving failed; the original is
    // released in both cases.
    pBack->Release();
    pBack = pResolved;
    if (!pBack) return nullptr;
  }
  // GetRenderTargetData needs a system memory surface of the same size and format, hence the
  // description is read again from the surface now in use.
  if (FAILED(pBack->GetDesc(&desc)) ||
      FAILED(m_pd3dDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                       &pCopy, nullptr)) ||
      FAILED(m_pd3dDevice->GetRenderTargetData(pBack, pCopy))) {
    if (pCopy) pCopy->Release();
    pCopy = nullptr;
  }
  pBack->Release();
  return pCopy;
}

// Draws a fixed number of frames before each picture and saves it as a numbered JPEG. Returns 0
// when all were written, 1 when the window was closed or the device is gone, and 2 when a frame,
// the device or a picture failed.
int CD3DApplication::RunTestingMode() {
  // 0.04 is 1/25, matching the 25 frames counted for each second below.
  m_pGlobalTimer->SetSpeed(0.04f);
  int carried = 0;  // frames made ahead for a picture that wanted none
  int exitCode = 0;
  for (int i = 1; i <= m_nTestPictures && exitCode == 0; ++i) {
    const int seconds = i == 1 ? m_nTestFirstSeconds : m_nTestIntervalSeconds;
    // Up to nine digits of seconds: 25 frames each needs more than 32 bits.
    long long frames = static_cast<long long>(seconds) * 25 - carried;
    carried = 0;
    // With a first wait of 0 and an interval of 2 seconds, picture 1 gets one frame and picture 2
    // gets 50 - 1 = 49, so picture 2 still falls on frame 50.
    if (frames <= 0 && m_dwFrameCounter == 0) {
      // Nothing drawn yet: the front buffer would be empty, so the first frame (scene time 0)
      // is made now and counted towards the next picture.
      frames = 1;
      carried = 1;
    }
    // Only frames that were drawn count, so a lost device does not change which scene times
    // the pictures show; a device that stays lost ends the run with a failure.
    DWORD lostSince = 0;
    struct ReleaseSurface {
      void operator()(IDirect3DSurface9* p) const { p->Release(); }
    };
    std::unique_ptr<IDirect3DSurface9, ReleaseSurface> lastFrame;
    // Stays true when no frame is needed, so that picture is taken from what is already on screen.
    bool lastShown = true;
    for (long long made = 0; made < frames;) {
      ++s_nMainThreadPasses;
      // The exchange takes the request once, and posting before the queue is drained lets this
      // same pass handle the close.
      if (m_bEndRequested.exchange(false)) PostMessageA(m_hMainWindow, WM_CLOSE, 0, 0);
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) return 1;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      if (!m_pd3dDevice) return 1;
      if (FAILED(Render3DEnvironment())) {
        g_Log.Printf("Error: testing mode frame failed\n");
        exitCode = 2;
        break;
      }
      if (!LastFrameRendered()) {
        if (!lostSince) lostSince = GetTickCount();
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFF000 to 0x100 is
        // 4352 ms. Any drawn frame resets the wait.
        if (GetTickCount() - lostSince > 30000) {
          g_Log.Printf("Error: testing mode device stayed lost\n");
          exitCode = 2;
          break;
        }
        continue;
      }
      lostSince = 0;
      // A device lost in the Present of a picture's frame has shown nothing of it: the picture
      // is then written from a copy made before (one monitor; the others are copied in Present).
      if (made == frames - 1 && !m_bMultiMonitor) lastFrame.reset(CopyBackBuffer());
      Present();
      lastShown = SUCCEEDED(m_hrLastPresent);
      ++made;
    }
    if (exitCode) break;
    // The picture is what the last frame drew: the front buffer after its Present.
    const std::string name = FormatString("%s%.2i.jpg", GetName().c_str(), i);
    HRESULT hr;
    // The front buffer is the normal source. The copy is used only if the last Present failed and
    // a copy could be made.
    if (!lastShown && lastFrame) {
      g_Log.Printf("Testing mode: the device was lost in the Present of picture %i, written from its copy\n", i);
      hr = SavePicture(lastFrame.get(), name.c_str());
    } else {
      hr = Screenshot(AdapterOrdinal(m_dwCurMonitor), m_bMultiMonitor != 0, m_pd3dDevice, GetName(), name.c_str());
    }
    if (FAILED(hr)) {
      g_Log.Printf("Error: testing mode picture %s could not be written\n", name.c_str());
      exitCode = 2;
    }
  }
  Cleanup3DEnvironment();
  return exitCode;
}
