// Render targets: a render-target texture with an optional depth-stencil surface that Begin puts
// in place of the device's targets and End puts back. Depth surfaces of equal size and format are
// shared through a process-wide cache. Also the texture-memory total of registered textures and
// the format names of the log lines.
#pragma once

#include <string>

#include "D3D9/D3D9.h"
#include "D3DX9/D3DX9Math.h"
#include "Graphics/CDeviceObject.h"

class CRenderToTexture : public CDeviceObject {
 public:
  CRenderToTexture();
  ~CRenderToTexture() override;

  // Width and height 0 and D3DFMT_UNKNOWN stand for the current render target's size and format.
  HRESULT Create(IDirect3DDevice9* pDevice, bool withDepth, UINT width, UINT height, D3DFORMAT format,
                 IDirect3DSurface9* pExternalDepth);
  HRESULT Begin(bool clear);
  HRESULT End();
  // No reference added; re-created first after a device loss. Null when that fails.
  IDirect3DTexture9* GetTexture();
  HRESULT CreateTexture();
  // Whether the texture is held now (false after a device loss until it is re-created).
  bool HasTexture() const { return m_pTexture != nullptr; }
  HRESULT CreateDepthBuffer(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface9** ppSurface);
  void ReleaseSurfaces();
  void SetClearColor(const D3DXCOLOR& color) { m_ClearColor = color; }
  void OnLostDevice() override;

  bool IsCreated() const { return m_bCreated; }
  UINT GetWidth() const { return m_uWidth; }
  UINT GetHeight() const { return m_uHeight; }
  D3DFORMAT GetFormat() const { return m_Format; }
  IDirect3DSurface9* GetDepthSurface() const { return m_pDepthSurface; }

  // The clear colour as Begin hands it to the device.
  static D3DCOLOR ToClearColor(const D3DXCOLOR& color);
  // Nearest power of two on a logarithmic scale (1920 -> 2048, 1080 -> 1024).
  static UINT NearestPowerOfTwo(UINT x);

 private:
  void ReleaseTexture();
  void ReleaseDepthSurface();
  void ReleaseSaved();

  bool m_bCreated = false;
  bool m_bWithDepth = false;
  bool m_bDepthHasStencil = false;
  bool m_bCapsRead = false;
  bool m_bPow2Required = false;
  UINT m_uWidth = 0, m_uHeight = 0;
  D3DFORMAT m_Format = D3DFMT_UNKNOWN;
  D3DSURFACE_DESC m_RenderTargetDesc;
  bool m_bExternalDepth = false;
  IDirect3DTexture9* m_pTexture = nullptr;
  IDirect3DSurface9* m_pSavedRenderTarget = nullptr;
  IDirect3DSurface9* m_pSavedDepthSurface = nullptr;
  IDirect3DSurface9* m_pDepthSurface = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
  UINT m_uDepthWidth = 0, m_uDepthHeight = 0;
  D3DFORMAT m_DepthFormat = D3DFMT_UNKNOWN;
  D3DVIEWPORT9 m_SavedViewport;
  D3DVIEWPORT9 m_Viewport;
  D3DXCOLOR m_ClearColor;
  // Bytes this target's texture added to the cache's counters, taken off when it goes.
  DWORD m_dwTextureMemory = 0;
};

// Shared depth surfaces. Each entry holds a reference of its own, so it never stands for a freed
// surface; entries nobody else uses are dropped when a target lets go of its depth surface.
size_t GetDepthSurfaceCacheSize();

class CResourceManager {
 public:
  void AddTexture(const std::string& name, IDirect3DBaseTexture9* pTexture);
  void RemoveTexture(IDirect3DBaseTexture9* pTexture);
  DWORD GetTotalTextureMemory() const { return m_dwTotalTextureMemory; }

 private:
  DWORD m_dwTotalTextureMemory = 0;
};

CResourceManager* GetResourceManager();

const char* GetFormatName(D3DFORMAT format);
