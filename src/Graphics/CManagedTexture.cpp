/*
 * Creates a texture from stored parameters when GetTexture first needs it and holds one reference,
 * released by the destructor or OnLostDevice. The null pointer OnLostDevice leaves behind makes
 * the next GetTexture create the texture anew.
 */
#include "Graphics/CManagedTexture.h"

#include "Graphics/CDeviceStateCache.h"

CManagedTexture::CManagedTexture(UINT width, UINT height, UINT mipLevels, D3DFORMAT format, DWORD usage,
                                 D3DPOOL pool)
    : m_uWidth(width), m_uHeight(height), m_uMipLevels(mipLevels), m_Format(format), m_dwUsage(usage), m_Pool(pool) {}

CManagedTexture::~CManagedTexture() {
  if (m_pTexture) m_pTexture->Release();
}

IDirect3DTexture9* CManagedTexture::GetTexture() {
  if (!m_pTexture) {
    IDirect3DDevice9* pDevice = GetDeviceStateCache()->GetDevice();
    if (!pDevice) {
      m_hrCreate = D3DERR_INVALIDCALL;
      return nullptr;
    }
    m_hrCreate =
        pDevice->CreateTexture(m_uWidth, m_uHeight, m_uMipLevels, m_dwUsage, m_Format, m_Pool, &m_pTexture, nullptr);
    if (FAILED(m_hrCreate)) m_pTexture = nullptr;
  }
  return m_pTexture;
}

void CManagedTexture::OnLostDevice() {
  // Direct3D 9 refuses a Reset while textures in D3DPOOL_DEFAULT are still held.
  if (m_pTexture) {
    m_pTexture->Release();
    m_pTexture = nullptr;
  }
}
