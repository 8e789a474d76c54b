// The desktop renderer of wallpaper mode where the window cannot be embedded: the scene's frames
// go through a render-target texture, the GPU's colour conversion and a read-back to the overlay.
#include "D3DApplication/CD3DApplication.h"
#include "D3DApplication/RenderToDesktop.h"
#include "D3DX9/D3DX9.h"
#include "Graphics/CDeviceStateCache.h"
#include "Graphics/CManagedTexture.h"
#include "Utils/CLogFile.h"
#include "Windows/WinModules.h"
#include "Utils/DXUtil.h"

namespace {

typedef HRESULT(WINAPI* CompositionSwitch)(UINT);

bool CompositionOn() {
  BOOL on = FALSE;
  return SUCCEEDED(DwmIsCompositionEnabled(&on)) && on;
}

}  // namespace

// The desktop window manager's composition switch, which dwmapi.dll exports by ordinal 102.
void SwitchDesktopComposition(bool on) {
  HMODULE dwm = LoadLibraryA("dwmapi.dll");
  if (!dwm) return;
  if (CompositionSwitch f = reinterpret_cast<CompositionSwitch>(GetProcAddress(dwm, MAKEINTRESOURCEA(102))))
    f(on ? 1 : 0);
  FreeLibrary(dwm);
}

HRESULT CD3DApplication::SetupWallpaper() {
  m_bRenderToDesktop = 1;
  const UINT width = m_BackBufferDesc.Width, height = m_BackBufferDesc.Height;
  ReleaseDesktopTextures();
  m_pWallpaperTarget = new CManagedTexture(width, height, 1, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
  m_pWallpaperTarget->AddRef();
  if (!m_pWallpaperTarget->GetTexture()) {
    m_bRenderToDesktop = 0;
    g_Log.Printf("Failed to create render target texture: %s\n",
                 DXGetErrorStringA(m_pWallpaperTarget->GetCreateResult()));
    return E_FAIL;
  }
  HRESULT hr = m_pd3dDevice->CreateTexture(width, height, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                           &m_pWallpaperLockable, nullptr);
  if (FAILED(hr)) {
    m_bRenderToDesktop = 0;
    g_Log.Printf("Failed to create wallpaper lockable texture: %s\n", DXGetErrorStringA(hr));
    return hr;
  }
  m_pOverlayTarget = new CManagedTexture(width, height, 1, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
  m_pOverlayTarget->AddRef();

  delete m_pRenderToDesktop;
  m_pRenderToDesktop = new RenderToDesktop();
  if (CompositionOn()) SwitchDesktopComposition(false);
  m_pRenderToDesktop->m_bManageDesktopColour = 1;
  m_pRenderToDesktop->SaveDesktopSettings();
  m_pRenderToDesktop->m_bInitialized = 0;

  OverlayRenderer* renderer = new OverlayRenderer();
  renderer->SetPixelLayout(0);
  const HRESULT init = renderer->Initialize(width, height);
  if (FAILED(init)) {
    delete renderer;
    // Nothing of the desktop was changed: there is nothing to restore later.
    m_pRenderToDesktop->ForgetSavedSettings();
    m_bRenderToDesktop = 0;
    g_Log.Printf("Failed to initialize RenderToDesktop object: %s\n", DXGetErrorStringA(init));
    return init;
  }
  m_pRenderToDesktop->m_pRenderer = renderer;
  m_pRenderToDesktop->m_bInitialized = 1;

  if (m_pOverlayTarget->GetTexture()) {
    LPD3DXBUFFER code = nullptr, errors = nullptr;
    HRESULT assembled = D3DXAssembleShaderFromFileA("Overlay.psh", nullptr, nullptr, 0, &code, &errors);
    if (FAILED(assembled)) {
      if (errors) errors->Release();
      errors = nullptr;
      assembled = D3DXAssembleShaderFromResourceA(nullptr, "Overlay.psh", nullptr, nullptr, 0, &code, &errors);
    }
    if (FAILED(assembled)) {
      if (errors && errors->GetBufferSize() > 0)
        g_Log.Printf("%s\n", static_cast<const char*>(errors->GetBufferPointer()));
      g_Log.Printf("Failed to assemble overlay shader.\n");
    } else if (FAILED(m_pd3dDevice->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()),
                                                      &m_pOverlayShader))) {
      m_pOverlayShader = nullptr;
      g_Log.Printf("Failed to create pixel shader.\n");
    }
    if (code) code->Release();
    if (errors) errors->Release();
  }
  if (m_pOverlayShader && m_pRenderToDesktop->m_bInitialized) renderer->SetPixelLayout(1);
  return hr;
}

HRESULT CD3DApplication::PresentToDesktop() {
  auto logOnce = [this](const char* text) {
    if (m_bWallpaperErrorLogged) return;
    m_bWallpaperErrorLogged = 1;
    g_Log.Printf("%s", text);
  };
  HRESULT hr = m_pd3dDevice->TestCooperativeLevel();
  if (FAILED(hr)) {
    logOnce("Wallpaper render error: failed to test cooperative level.\n");
    return hr;
  }
  if (!m_pRenderToDesktop || !m_pRenderToDesktop->m_bInitialized) {
    logOnce("Wallpaper render error: render to desktop is not initialized.\n");
    return E_FAIL;
  }
  IDirect3DSurface9* pLockable = nullptr;
  hr = m_pWallpaperLockable ? m_pWallpaperLockable->GetSurfaceLevel(0, &pLockable) : E_FAIL;
  if (FAILED(hr)) {
    logOnce("Wallpaper render error: failed to lock wallpaper lockable texture.\n");
    return hr;
  }
  IDirect3DSurface9* pDepth = nullptr;
  IDirect3DTexture9* pConverted = m_pOverlayTarget ? m_pOverlayTarget->GetTexture() : nullptr;
  const bool gpu = pConverted && m_pOverlayShader;
  if (gpu) {
    IDirect3DSurface9* pTarget = nullptr;
    hr = pConverted->GetSurfaceLevel(0, &pTarget);
    if (FAILED(hr)) {
      logOnce("Wallpaper render error: filed to get overlay render target surface.\n");
      pLockable->Release();
      return hr;
    }
    if (FAILED(m_pd3dDevice->GetDepthStencilSurface(&pDepth))) {
      pDepth = nullptr;
      logOnce("Wallpaper render error: failed to get depth stencil surface.\n");
    }
    hr = m_pd3dDevice->SetRenderTarget(0, pTarget);
    if (SUCCEEDED(hr)) hr = m_pd3dDevice->SetDepthStencilSurface(pDepth);
    pTarget->Release();
    if (FAILED(hr)) {
      logOnce("Wallpaper render error: failed to set render target or set depth stencil surface.\n");
      if (pDepth) pDepth->Release();
      pLockable->Release();
      return hr;
    }
    CDeviceStateCache* pCache = GetDeviceStateCache();
    pCache->PushStates();
    m_pd3dDevice->BeginScene();
    m_pd3dDevice->SetPixelShader(m_pOverlayShader);
    DXUtil::DrwaRect(m_pd3dDevice, static_cast<float>(m_BackBufferDesc.Width),
                     static_cast<float>(m_BackBufferDesc.Height), m_pWallpaperTarget->GetTexture());
    m_pd3dDevice->EndScene();
    m_pd3dDevice->SetPixelShader(nullptr);
    pCache->PopStates();
  }
  IDirect3DSurface9* pRender = nullptr;
  hr = m_pd3dDevice->GetRenderTarget(0, &pRender);
  if (FAILED(hr)) {
    logOnce("Wallpaper render error: failed to get render target.\n");
  } else {
    hr = m_pd3dDevice->GetRenderTargetData(pRender, pLockable);
    if (FAILED(hr)) logOnce("Wallpaper render error: failed to get render target data.\n");
    pRender->Release();
  }
  if (SUCCEEDED(hr)) {
    D3DLOCKED_RECT locked;
    hr = pLockable->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    if (FAILED(hr)) {
      logOnce("Wallpaper render error: failed to lock rect.\n");
    } else {
      if (m_pRenderToDesktop->m_bInitialized && m_pRenderToDesktop->m_pRenderer)
        m_pRenderToDesktop->m_pRenderer->Present(locked.pBits, locked.Pitch);
      pLockable->UnlockRect();
    }
  }
  if (m_bFirstDesktopFrame) {
    m_bFirstDesktopFrame = 0;
  } else if (!m_bWallpaperShown) {
    m_pRenderToDesktop->ShowOverlay();
    m_bWallpaperShown = 1;
  }
  if (gpu) {
    IDirect3DSurface9* pScene = nullptr;
    IDirect3DTexture9* pSceneTexture = m_pWallpaperTarget->GetTexture();
    HRESULT back = pSceneTexture ? pSceneTexture->GetSurfaceLevel(0, &pScene) : E_FAIL;
    if (FAILED(back)) {
      logOnce("Wallpaper render error: failed to get wallpaper render texture surface.\n");
      hr = back;
    } else {
      back = m_pd3dDevice->SetRenderTarget(0, pScene);
      if (SUCCEEDED(back)) back = m_pd3dDevice->SetDepthStencilSurface(pDepth);
      if (FAILED(back)) {
        logOnce("Wallpaper render error: failed to restore render target or depth stencil surface.\n");
        hr = back;
      }
      pScene->Release();
    }
  }
  if (pDepth) pDepth->Release();
  pLockable->Release();
  return hr;
}

void CD3DApplication::ReleaseDesktopRenderer() {
  if (m_pRenderToDesktop && m_pRenderToDesktop->m_bInitialized) {
    m_pRenderToDesktop->RestoreDesktopSettings();
    if (OverlayRenderer* r = dynamic_cast<OverlayRenderer*>(m_pRenderToDesktop->m_pRenderer)) r->ReleaseDirectDraw();
    if (!CompositionOn()) SwitchDesktopComposition(true);
  }
  delete m_pRenderToDesktop;
  m_pRenderToDesktop = nullptr;
}

void CD3DApplication::ReleaseDesktopTextures() {
  if (m_pOverlayShader) m_pOverlayShader->Release();
  m_pOverlayShader = nullptr;
  if (m_pWallpaperLockable) m_pWallpaperLockable->Release();
  m_pWallpaperLockable = nullptr;
  if (m_pWallpaperTarget) m_pWallpaperTarget->Release();
  m_pWallpaperTarget = nullptr;
  if (m_pOverlayTarget) m_pOverlayTarget->Release();
  m_pOverlayTarget = nullptr;
}
