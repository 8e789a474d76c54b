// One lazily created texture that a device loss drops and the next GetTexture makes again.
#pragma once

#include "D3D9/D3D9.h"
#include "Graphics/CDeviceObject.h"
#include "Graphics/RefCounter.h"

class CManagedTexture : public CDeviceObject, public RefCounter {
 public:
  CManagedTexture(UINT width, UINT height, UINT mipLevels, D3DFORMAT format, DWORD usage, D3DPOOL pool);
  ~CManagedTexture() override;

  // No reference added; null when creation failed (tried again on the next call).
  IDirect3DTexture9* GetTexture();
  // What the last creation answered (D3DERR_INVALIDCALL without a device; D3D_OK before any).
  HRESULT GetCreateResult() const { return m_hrCreate; }
  void OnLostDevice() override;

 private:
  IDirect3DTexture9* m_pTexture = nullptr;
  UINT m_uWidth, m_uHeight;
  UINT m_uMipLevels;
  D3DFORMAT m_Format;
  DWORD m_dwUsage;
  D3DPOOL m_Pool;
  HRESULT m_hrCreate = D3D_OK;
};
