/*
 * Redirects drawing into a texture and back, with an optional depth surface. Create fixes format
 * and size, Begin saves the device's targets and viewport and binds its own, and End puts the
 * saved ones back. Textures and depth surfaces live in the default pool, so they are dropped on
 * device loss and rebuilt on demand by Begin or GetTexture. Depth surfaces come from a static
 * cache shared by all instances, and creations and releases are booked in the device state cache's
 * memory counters. The file also holds the resource manager's texture total and the format names
 * used in the log.
 */
#include "Graphics/RenderToTexture.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "D3DX9/D3DX9Tex.h"
#include "D3DX9/DxErr.h"
#include "Graphics/CDeviceStateCache.h"
#include "Utils/CLogFile.h"
#include "Utils/FormatString.h"

// A macro rather than a function, so that the line logged is that of the failing call.
#define LOG_ERROR_LINE() g_Log.Printf("Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__))

namespace {

// The cache owns one reference to each surface; every object using the surface holds another of
// its own.
struct TDepthEntry {
  IDirect3DSurface9* pSurface;
  DWORD dwBytes;  // what its creation added to the cache's counters
};
std::vector<TDepthEntry> s_DepthSurfaceCache;

void ReleaseDepthEntry(const TDepthEntry& entry) {
  // When there is no state cache to be found, the bookkeeping is skipped and the surface is still
  // released.
  if (CDeviceStateCache* pCache = FindDeviceStateCache()) {
    pCache->m_dwTotalVideoMemory -= entry.dwBytes;
    pCache->m_dwCreatedTextureMemory -= entry.dwBytes;
  }
  entry.pSurface->Release();
}

// Drops entries still in use as well. Their users keep their own references, so such a surface
// lives until the last of them lets go.
void EmptyDepthSurfaceCache() {
  for (const TDepthEntry& entry : s_DepthSurfaceCache) ReleaseDepthEntry(entry);
  s_DepthSurfaceCache.clear();
}

// Drops the entries whose only reference is the cache's own.
void PruneDepthSurfaceCache() {
  for (auto it = s_DepthSurfaceCache.begin(); it != s_DepthSurfaceCache.end();) {
    // Release returns the remaining count, so this pair reads it without changing it. With one
    // user besides the cache, the count goes 2, 3, 2 and the entry stays; with none it goes 1, 2,
    // 1 and the entry goes.
    it->pSurface->AddRef();
    if (it->pSurface->Release() == 1) {
      ReleaseDepthEntry(*it);
      it = s_DepthSurfaceCache.erase(it);
    } else {
      ++it;
    }
  }
}

bool HasStencil(D3DFORMAT format) {
  return format == D3DFMT_D24S8 || format == D3DFMT_D24X4S4 || format == D3DFMT_D24FS8;
}

// The factor is 1 / ln 2. Zero has no logarithm, so both callers deal with it before calling.
float Log2(UINT x) { return std::log(static_cast<float>(x)) * 1.442695f; }

}  // namespace

size_t GetDepthSurfaceCacheSize() { return s_DepthSurfaceCache.size(); }

CRenderToTexture::CRenderToTexture() : m_ClearColor(0.0f, 0.0f, 0.0f, 1.0f) {
  std::memset(&m_RenderTargetDesc, 0, sizeof(m_RenderTargetDesc));
  std::memset(&m_SavedViewport, 0, sizeof(m_SavedViewport));
  std::memset(&m_Viewport, 0, sizeof(m_Viewport));
}

// This object's depth reference has to go before the pruning, or its surface would still count as
// used and stay cached. The device is released last.
CRenderToTexture::~CRenderToTexture() {
  ReleaseSaved();
  ReleaseDepthSurface();
  ReleaseTexture();
  PruneDepthSurfaceCache();
  if (m_pDevice) m_pDevice->Release();
}

// Nearest by logarithm, not by difference: the switch comes at about 1.414 times the lower power.
// So 90 (log 6.49) gives 64 and 91 (log 6.51) gives 128, though 91 is closer to 64. Zero and 1
// give 1, and the result is capped at 2^31, the largest power a UINT holds.
UINT CRenderToTexture::NearestPowerOfTwo(UINT x) {
  if (x <= 1) return 1;
  const float l = Log2(x);
  float whole;
  const float fraction = std::modf(l, &whole);
  const int n = static_cast<int>(whole) + (fraction >= 0.5f ? 1 : 0);
  return n >= 31 ? 0x80000000u : (1u << n);
}

D3DCOLOR CRenderToTexture::ToClearColor(const D3DXCOLOR& color) {
  auto channel = [](float c) -> DWORD {
    if (c >= 1.0f) return 255;
    if (c <= 0.0f) return 0;
    // Adding 0.5 before the cut rounds to nearest: 0.5 becomes 128.
    return static_cast<DWORD>(c * 255.0f + 0.5f);
  };
  return D3DCOLOR_ARGB(channel(color.a), channel(color.r), channel(color.g), channel(color.b));
}

// Does nothing without a texture, so repeated calls cannot subtract the same bytes twice.
void CRenderToTexture::ReleaseTexture() {
  if (!m_pTexture) return;
  if (CDeviceStateCache* pCache = FindDeviceStateCache()) {
    pCache->m_dwTotalVideoMemory -= m_dwTextureMemory;
    pCache->m_dwCreatedTextureMemory -= m_dwTextureMemory;
  }
  m_dwTextureMemory = 0;
  // The manager measures the texture to know what to subtract, so this has to come before the
  // release.
  GetResourceManager()->RemoveTexture(m_pTexture);
  m_pTexture->Release();
  m_pTexture = nullptr;
}

// Gives up this object's reference only; a cached surface stays in the cache until it is pruned or
// emptied.
void CRenderToTexture::ReleaseDepthSurface() {
  if (!m_pDepthSurface) return;
  m_pDepthSurface->Release();
  m_pDepthSurface = nullptr;
}

// The device's Get calls in Begin added a reference to each of these, which is given back here.
void CRenderToTexture::ReleaseSaved() {
  if (m_pSavedRenderTarget) m_pSavedRenderTarget->Release();
  if (m_pSavedDepthSurface) m_pSavedDepthSurface->Release();
  m_pSavedRenderTarget = nullptr;
  m_pSavedDepthSurface = nullptr;
}

// A zero width or height, or an unknown format, is taken from the render target bound at the time
// of the call. The created flag is cleared first and set only at the end, so after any later
// failure Begin and End refuse to run.
HRESULT CRenderToTexture::Create(IDirect3DDevice9* pDevice, bool withDepth, UINT width, UINT height,
                                 D3DFORMAT format, IDirect3DSurface9* pExternalDepth) {
  if (!pDevice) {
    LOG_ERROR_LINE();
    return D3DERR_INVALIDCALL;
  }
  m_bCreated = false;
  m_bCapsRead = false;
  m_bPow2Required = false;
  m_bExternalDepth = false;
  D3DCAPS9 caps;
  // If the capabilities cannot be read, the requested size is tried as it is.
  if (SUCCEEDED(pDevice->GetDeviceCaps(&caps))) {
    m_bCapsRead = true;
    m_bPow2Required = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
  }

  // A second Create must not strand what the first one made in the default pool.
  m_bWithDepth = withDepth;
  ReleaseSaved();
  ReleaseDepthSurface();
  ReleaseTexture();
  PruneDepthSurfaceCache();
  // The new reference is taken before the old one is dropped, so passing the same device again
  // cannot free it in between.
  pDevice->AddRef();
  if (m_pDevice) m_pDevice->Release();
  m_pDevice = pDevice;

  HRESULT hr = m_pDevice->GetViewport(&m_SavedViewport);
  if (FAILED(hr)) return hr;
  IDirect3DSurface9* pRenderTarget = nullptr;
  hr = m_pDevice->GetRenderTarget(0, &pRenderTarget);
  if (FAILED(hr)) return hr;
  hr = pRenderTarget->GetDesc(&m_RenderTargetDesc);
  pRenderTarget->Release();
  if (FAILED(hr)) return hr;
  // A device without a depth buffer answers NOTFOUND; only the depth format depends on it.
  IDirect3DSurface9* pDeviceDepth = nullptr;
  hr = m_pDevice->GetDepthStencilSurface(&pDeviceDepth);
  if (FAILED(hr) && hr != D3DERR_NOTFOUND) return hr;
  D3DFORMAT deviceDepthFormat = D3DFMT_D16;
  if (pDeviceDepth) {
    D3DSURFACE_DESC desc;
    if (SUCCEEDED(pDeviceDepth->GetDesc(&desc))) deviceDepthFormat = desc.Format;
  }
  // Every exit from here on has to call this, because the query above added a reference.
  auto releaseDeviceDepth = [&]() {
    if (pDeviceDepth) pDeviceDepth->Release();
    pDeviceDepth = nullptr;
  };

  m_Format = format != D3DFMT_UNKNOWN ? format : m_RenderTargetDesc.Format;
  m_uWidth = width ? width : m_RenderTargetDesc.Width;
  m_uHeight = height ? height : m_RenderTargetDesc.Height;

  // The texture comes first because this call may change the width and height, and the depth
  // surface and viewport below must match the final size.
  hr = CreateTexture();
  if (FAILED(hr)) {
    releaseDeviceDepth();
    return hr;
  }

  if (m_bWithDepth) {
    D3DSURFACE_DESC externalDesc;
    // An external surface is used only when it has exactly the texture's final size. Otherwise it
    // is ignored and one is made or found in the cache.
    if (pExternalDepth && SUCCEEDED(pExternalDepth->GetDesc(&externalDesc)) && externalDesc.Width == m_uWidth &&
        externalDesc.Height == m_uHeight) {
      // Takes a reference, so ReleaseDepthSurface can treat external and own surfaces alike.
      pExternalDepth->AddRef();
      m_pDepthSurface = pExternalDepth;
      // Makes Begin leave the depth values alone, so what the owner has already drawn there still
      // hides later geometry.
      m_bExternalDepth = true;
      // Remembered so that a device loss re-creates (or finds in the cache) an equal surface.
      m_uDepthWidth = externalDesc.Width;
      m_uDepthHeight = externalDesc.Height;
      m_DepthFormat = externalDesc.Format;
      g_Log.Printf(" RenderToTexture: using external depth buffer  %u x %u x %s\n", externalDesc.Width,
                   externalDesc.Height, GetFormatName(externalDesc.Format));
    } else {
      hr = CreateDepthBuffer(m_uWidth, m_uHeight, deviceDepthFormat, &m_pDepthSurface);
      // The second try uses the plain 16-bit format. The call also records that format, so a later
      // rebuild in Begin asks for the one that worked.
      if (FAILED(hr)) hr = CreateDepthBuffer(m_uWidth, m_uHeight, D3DFMT_D16, &m_pDepthSurface);
      if (FAILED(hr)) {
        LOG_ERROR_LINE();
        ReleaseTexture();
        releaseDeviceDepth();
        return hr;
      }
    }
    D3DSURFACE_DESC depthDesc;
    // Asked of the surface itself, because it may be external or the 16-bit fallback.
    m_bDepthHasStencil = SUCCEEDED(m_pDepthSurface->GetDesc(&depthDesc)) && HasStencil(depthDesc.Format);
  }

  releaseDeviceDepth();
  m_Viewport.X = 0;
  m_Viewport.Y = 0;
  m_Viewport.Width = m_uWidth;
  m_Viewport.Height = m_uHeight;
  m_Viewport.MinZ = 0.0f;
  m_Viewport.MaxZ = 1.0f;
  m_bCreated = true;
  return S_OK;
}

// Builds the texture at the current width and height, and writes the size really obtained back to
// them. A failure leaves the texture pointer null.
HRESULT CRenderToTexture::CreateTexture() {
  if (!m_pDevice) return D3DERR_INVALIDCALL;
  ReleaseTexture();
  const UINT pow2Width = NearestPowerOfTwo(m_uWidth);
  const UINT pow2Height = NearestPowerOfTwo(m_uHeight);
  auto isPow2 = [](UINT x) {
    float whole;
    return x > 0 && std::modf(Log2(x), &whole) < 1e-6f;
  };
  // If one side is not a power of two, both are replaced by their nearest powers: 640 x 480
  // becomes 512 x 512.
  if (m_bCapsRead && m_bPow2Required && (!isPow2(m_uWidth) || !isPow2(m_uHeight))) {
    m_uWidth = pow2Width;
    m_uHeight = pow2Height;
  }
  CDeviceStateCache* pCache = GetDeviceStateCache();

  g_Log.Printf(" RenderToTexture: Creating render target %u x %u x %s... ", m_uWidth, m_uHeight,
               GetFormatName(m_Format));
  HRESULT hr = D3DXCreateTexture(m_pDevice, m_uWidth, m_uHeight, 1, D3DUSAGE_RENDERTARGET, m_Format, D3DPOOL_DEFAULT,
                                 &m_pTexture);
  if (FAILED(hr)) {
    m_pTexture = nullptr;
    m_bCreated = false;
    g_Log.Printf("error %x - %s\n", static_cast<unsigned>(hr), DXGetErrorStringA(hr));
    LOG_ERROR_LINE();
    return hr;
  }
  // The amount is remembered so that the release subtracts exactly what was added here.
  m_dwTextureMemory = GetTextureMemorySize(m_pTexture);
  pCache->m_dwTotalVideoMemory += m_dwTextureMemory;
  pCache->m_dwCreatedTextureMemory += m_dwTextureMemory;
  D3DSURFACE_DESC desc;
  m_pTexture->GetLevelDesc(0, &desc);
  g_Log.Printf("real params %u x %u\n", desc.Width, desc.Height);

  // D3DX may adjust the requested size. Each side may come back as asked or as its nearest power
  // of two; anything else causes a second creation at the powers of two. Asked for 1000 x 600 and
  // given 1008 x 600, the width is neither 1000 nor 1024, so the texture is made again at 1024 x
  // 512.
  if ((desc.Width != m_uWidth && desc.Width != pow2Width) || (desc.Height != m_uHeight && desc.Height != pow2Height)) {
    m_uWidth = pow2Width;
    m_uHeight = pow2Height;
    // Undone by hand rather than through ReleaseTexture, which would also remove the texture from
    // the resource manager, where it has not been added yet.
    pCache->m_dwTotalVideoMemory -= m_dwTextureMemory;
    pCache->m_dwCreatedTextureMemory -= m_dwTextureMemory;
    m_dwTextureMemory = 0;
    m_pTexture->Release();
    m_pTexture = nullptr;
    g_Log.Printf(" RenderToTexture:  adjusting params to %u x %u x %s... ", m_uWidth, m_uHeight,
                 GetFormatName(m_Format));
    hr = D3DXCreateTexture(m_pDevice, m_uWidth, m_uHeight, 1, D3DUSAGE_RENDERTARGET, m_Format, D3DPOOL_DEFAULT,
                           &m_pTexture);
    if (FAILED(hr)) {
      m_pTexture = nullptr;
      m_bCreated = false;
      g_Log.Printf("error %x\n", static_cast<unsigned>(hr));
      LOG_ERROR_LINE();
      return hr;
    }
    m_dwTextureMemory = GetTextureMemorySize(m_pTexture);
    pCache->m_dwTotalVideoMemory += m_dwTextureMemory;
    pCache->m_dwCreatedTextureMemory += m_dwTextureMemory;
    m_pTexture->GetLevelDesc(0, &desc);
    g_Log.Printf("real params %u x %u\n", desc.Width, desc.Height);
  }
  m_uWidth = desc.Width;
  m_uHeight = desc.Height;
  // Registered only once the final texture exists, so each AddTexture is matched by the one
  // RemoveTexture in ReleaseTexture.
  GetResourceManager()->AddTexture(FormatString("Render texture %ux%u", m_uWidth, m_uHeight), m_pTexture);
  return S_OK;
}

// Hands the caller a reference to a surface of this size and format, from the cache if an equal
// one is there. The caller releases it.
HRESULT CRenderToTexture::CreateDepthBuffer(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface9** ppSurface) {
  g_Log.Printf(" RenderToTexture:  creating depth buffer %u x %u x %s... ", width, height, GetFormatName(format));
  // Recorded before anything can fail, because Begin repeats the request from these members after
  // the surface was dropped.
  m_uDepthWidth = width;
  m_uDepthHeight = height;
  m_DepthFormat = format;
  if (!m_pDevice || !ppSurface) {
    g_Log.Printf("error %x\n", static_cast<unsigned>(D3DERR_INVALIDCALL));
    return D3DERR_INVALIDCALL;
  }
  // Two objects of equal size and format get the same surface, so one can find the other's depth
  // values in it unless Begin clears them.
  for (const TDepthEntry& entry : s_DepthSurfaceCache) {
    D3DSURFACE_DESC desc;
    if (SUCCEEDED(entry.pSurface->GetDesc(&desc)) && desc.Width == width && desc.Height == height &&
        desc.Format == format) {
      g_Log.Printf("found in cache\n");
      entry.pSurface->AddRef();
      *ppSurface = entry.pSurface;
      return S_OK;
    }
  }
  IDirect3DSurface9* pSurface = nullptr;
  const HRESULT hr =
      m_pDevice->CreateDepthStencilSurface(width, height, format, D3DMULTISAMPLE_NONE, 0, TRUE, &pSurface, nullptr);
  if (FAILED(hr)) {
    g_Log.Printf("error %x\n", static_cast<unsigned>(hr));
    return hr;
  }
  // Computed from the format: 1024 x 1024 at 4 bytes a pixel counts as 4194304. The entry stores
  // this number for the later subtraction.
  const DWORD bytes = GetFormatBytesPerPixel(format) * width * height;
  CDeviceStateCache* pCache = GetDeviceStateCache();
  pCache->m_dwTotalVideoMemory += bytes;
  pCache->m_dwCreatedTextureMemory += bytes;
  D3DSURFACE_DESC desc;
  pSurface->GetDesc(&desc);
  g_Log.Printf("real params %u x %u\n", desc.Width, desc.Height);
  // The reference from the creation goes to the caller; this second one belongs to the cache.
  pSurface->AddRef();
  s_DepthSurfaceCache.push_back({pSurface, bytes});
  *ppSurface = pSurface;
  return S_OK;
}

// Each successful call needs an End before the next Begin. A second Begin would drop the saved
// targets and save this object's own in their place. Failures after the texture step also clear
// the created flag, so a new Create is needed.
HRESULT CRenderToTexture::Begin(bool clear) {
  if (!m_bCreated) {
    LOG_ERROR_LINE();
    return E_FAIL;
  }
  if (!m_pTexture) {
    // Without a texture there is no surface to draw into.
    const HRESULT hr = CreateTexture();
    if (FAILED(hr)) return hr;
  }
  ReleaseSaved();
  HRESULT hr = m_pDevice->GetViewport(&m_SavedViewport);
  if (SUCCEEDED(hr)) hr = m_pDevice->GetRenderTarget(0, &m_pSavedRenderTarget);
  if (SUCCEEDED(hr)) {
    hr = m_pDevice->GetDepthStencilSurface(&m_pSavedDepthSurface);
    // A device without a depth surface is a normal case: the saved pointer stays null, and End
    // then binds none.
    if (hr == D3DERR_NOTFOUND) hr = S_OK;
  }
  if (FAILED(hr)) {
    LOG_ERROR_LINE();
    ReleaseSaved();
    m_bCreated = false;
    return hr;
  }

  IDirect3DSurface9* pSurface = nullptr;
  hr = m_pTexture->GetSurfaceLevel(0, &pSurface);
  if (FAILED(hr)) {
    LOG_ERROR_LINE();
    ReleaseSaved();
    m_bCreated = false;
    return hr;
  }
  // After a device loss or ReleaseSurfaces the surface is made again from the remembered size and
  // format. If that fails, the pass goes on without a depth surface.
  if (m_bWithDepth && !m_pDepthSurface) {
    if (FAILED(CreateDepthBuffer(m_uDepthWidth, m_uDepthHeight, m_DepthFormat, &m_pDepthSurface)))
      m_pDepthSurface = nullptr;
  }
  hr = m_pDevice->SetRenderTarget(0, pSurface);
  if (SUCCEEDED(hr)) hr = m_pDevice->SetDepthStencilSurface(m_bWithDepth ? m_pDepthSurface : nullptr);
  // The device holds its own reference to a bound target, so this one can go, whether or not the
  // binding worked.
  pSurface->Release();
  if (FAILED(hr)) {
    LOG_ERROR_LINE();
    m_pDevice->SetRenderTarget(0, m_pSavedRenderTarget);
    m_pDevice->SetDepthStencilSurface(m_pSavedDepthSurface);
    ReleaseSaved();
    m_bCreated = false;
    return hr;
  }
  // Has to follow SetRenderTarget, which resets the viewport to the whole target.
  hr = m_pDevice->SetViewport(&m_Viewport);
  if (FAILED(hr)) {
    m_pDevice->SetRenderTarget(0, m_pSavedRenderTarget);
    m_pDevice->SetDepthStencilSurface(m_pSavedDepthSurface);
    m_pDevice->SetViewport(&m_SavedViewport);
    ReleaseSaved();
    LOG_ERROR_LINE();
    m_bCreated = false;
    return hr;
  }
  if (clear) {
    // Depth and stencil flags are added only when there is a surface to match, since Clear fails
    // when asked for a buffer that is not there. An external surface keeps its depth values, but
    // its stencil is cleared if it has one.
    DWORD flags = D3DCLEAR_TARGET;
    if (m_bWithDepth && m_pDepthSurface && !m_bExternalDepth) flags |= D3DCLEAR_ZBUFFER;
    if (m_bWithDepth && m_pDepthSurface && m_bDepthHasStencil) flags |= D3DCLEAR_STENCIL;
    m_pDevice->Clear(0, nullptr, flags, ToClearColor(m_ClearColor), 1.0f, 0);
  }
  return hr;
}

// Restores the target, then depth, and the viewport last, because binding the target resets it.
// The saved references are given back on success and on failure.
HRESULT CRenderToTexture::End() {
  if (!m_bCreated) return E_FAIL;
  HRESULT hr = m_pDevice->SetRenderTarget(0, m_pSavedRenderTarget);
  if (SUCCEEDED(hr)) hr = m_pDevice->SetDepthStencilSurface(m_pSavedDepthSurface);
  if (FAILED(hr)) {
    LOG_ERROR_LINE();
    ReleaseSaved();
    m_bCreated = false;
    return hr;
  }
  ReleaseSaved();
  hr = m_pDevice->SetViewport(&m_SavedViewport);
  if (FAILED(hr)) {
    LOG_ERROR_LINE();
    m_bCreated = false;
    return hr;
  }
  return S_OK;
}

// Rebuilds a dropped texture on request. The result is null if that fails, and a rebuilt texture
// holds nothing useful until it is drawn into.
IDirect3DTexture9* CRenderToTexture::GetTexture() {
  if (!m_pTexture) CreateTexture();
  return m_pTexture;
}

// A device reset fails while default-pool resources are still held, so the whole depth cache is
// emptied, not just pruned. The created flag stays set, which lets the next Begin rebuild.
void CRenderToTexture::OnLostDevice() {
  ReleaseSaved();
  ReleaseTexture();
  ReleaseDepthSurface();
  EmptyDepthSurfaceCache();
}

// Unlike a device loss, this keeps the saved targets and leaves depth surfaces that other objects
// still use in the cache.
void CRenderToTexture::ReleaseSurfaces() {
  ReleaseTexture();
  ReleaseDepthSurface();
  PruneDepthSurfaceCache();
}

namespace {
// Other texture types count as 0 bytes both when added and when removed, so the total stays
// balanced. Only adding logs them, which avoids reporting the same texture twice.
UINT ResourceBytes(IDirect3DBaseTexture9* pTexture, bool log) {
  switch (pTexture->GetType()) {
    case D3DRTYPE_TEXTURE:
      return GetTextureMemorySize(static_cast<IDirect3DTexture9*>(pTexture));
    case D3DRTYPE_CUBETEXTURE:
      return GetCubeTextureMemorySize(static_cast<IDirect3DCubeTexture9*>(pTexture));
    default:
      if (log) g_Log.Printf("CResourceManager: unknown texture type: %u\n", static_cast<unsigned>(pTexture->GetType()));
      return 0;
  }
}
}  // namespace

void CResourceManager::AddTexture(const std::string&, IDirect3DBaseTexture9* pTexture) {
  if (pTexture) m_dwTotalTextureMemory += ResourceBytes(pTexture, true);
}

// The texture must still be alive here, as its size is measured again rather than remembered.
void CResourceManager::RemoveTexture(IDirect3DBaseTexture9* pTexture) {
  if (pTexture) m_dwTotalTextureMemory -= ResourceBytes(pTexture, false);
}

CResourceManager* GetResourceManager() {
  // Created on first use and never deleted, so objects destroyed during program exit can still
  // reach it.
  static CResourceManager* s_pManager = new CResourceManager();
  return s_pManager;
}

const char* GetFormatName(D3DFORMAT format) {
// Turns each enumerator into a case that returns its own spelling, so name and value cannot drift
// apart.
#define HM_FORMAT_NAME(f) \
  case f:                 \
    return #f;
  switch (format) {
    HM_FORMAT_NAME(D3DFMT_UNKNOWN)
    HM_FORMAT_NAME(D3DFMT_R8G8B8)
    HM_FORMAT_NAME(D3DFMT_A8R8G8B8)
    HM_FORMAT_NAME(D3DFMT_X8R8G8B8)
    HM_FORMAT_NAME(D3DFMT_R5G6B5)
    HM_FORMAT_NAME(D3DFMT_X1R5G5B5)
    HM_FORMAT_NAME(D3DFMT_A1R5G5B5)
    HM_FORMAT_NAME(D3DFMT_A4R4G4B4)
    HM_FORMAT_NAME(D3DFMT_R3G3B2)
    HM_FORMAT_NAME(D3DFMT_A8)
    HM_FORMAT_NAME(D3DFMT_A8R3G3B2)
    HM_FORMAT_NAME(D3DFMT_X4R4G4B4)
    HM_FORMAT_NAME(D3DFMT_A8P8)
    HM_FORMAT_NAME(D3DFMT_P8)
    HM_FORMAT_NAME(D3DFMT_L8)
    HM_FORMAT_NAME(D3DFMT_A8L8)
    HM_FORMAT_NAME(D3DFMT_A4L4)
    HM_FORMAT_NAME(D3DFMT_V8U8)
    HM_FORMAT_NAME(D3DFMT_L6V5U5)
    HM_FORMAT_NAME(D3DFMT_X8L8V8U8)
    HM_FORMAT_NAME(D3DFMT_Q8W8V8U8)
    HM_FORMAT_NAME(D3DFMT_V16U16)
    HM_FORMAT_NAME(D3DFMT_UYVY)
    HM_FORMAT_NAME(D3DFMT_YUY2)
    HM_FORMAT_NAME(D3DFMT_DXT1)
    HM_FORMAT_NAME(D3DFMT_DXT2)
    HM_FORMAT_NAME(D3DFMT_DXT3)
    HM_FORMAT_NAME(D3DFMT_DXT4)
    HM_FORMAT_NAME(D3DFMT_DXT5)
    HM_FORMAT_NAME(D3DFMT_D16_LOCKABLE)
    HM_FORMAT_NAME(D3DFMT_D32)
    HM_FORMAT_NAME(D3DFMT_D15S1)
    HM_FORMAT_NAME(D3DFMT_D24S8)
    HM_FORMAT_NAME(D3DFMT_D24X8)
    HM_FORMAT_NAME(D3DFMT_D24X4S4)
    HM_FORMAT_NAME(D3DFMT_D16)
    HM_FORMAT_NAME(D3DFMT_L16)
    HM_FORMAT_NAME(D3DFMT_D32_LOCKABLE)
    HM_FORMAT_NAME(D3DFMT_S8_LOCKABLE)
    HM_FORMAT_NAME(D3DFMT_VERTEXDATA)
    HM_FORMAT_NAME(D3DFMT_INDEX16)
    HM_FORMAT_NAME(D3DFMT_INDEX32)
    HM_FORMAT_NAME(D3DFMT_Q16W16V16U16)
    HM_FORMAT_NAME(D3DFMT_MULTI2_ARGB8)
    HM_FORMAT_NAME(D3DFMT_R16F)
    HM_FORMAT_NAME(D3DFMT_G16R16F)
    HM_FORMAT_NAME(D3DFMT_A16B16G16R16F)
    HM_FORMAT_NAME(D3DFMT_R32F)
    HM_FORMAT_NAME(D3DFMT_G32R32F)
    HM_FORMAT_NAME(D3DFMT_A32B32G32R32F)
    HM_FORMAT_NAME(D3DFMT_CxV8U8)
    default:
      // Unlisted values get a real string too, so the result can go straight to a %s in the log.
      return "UNKNOWN FORMAT";
  }
#undef HM_FORMAT_NAME
}
