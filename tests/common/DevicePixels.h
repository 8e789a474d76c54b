// Pixels read back from a device: a render target's (through a system-memory copy) and a
// lockable surface's, as 32-bit values row by row.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "D3D9/D3D9.h"

namespace hmtest {

inline std::vector<DWORD> ReadLockable(IDirect3DSurface9* pSurface, UINT width, UINT height) {
  std::vector<DWORD> pixels(static_cast<size_t>(width) * height);
  D3DLOCKED_RECT lr;
  EXPECT_EQ(pSurface->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  if (!lr.pBits) return pixels;
  for (UINT y = 0; y < height; ++y)
    std::memcpy(&pixels[static_cast<size_t>(y) * width], static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch, width * 4);
  pSurface->UnlockRect();
  return pixels;
}

// A render-target surface of 32-bit pixels (A8R8G8B8 or X8R8G8B8); zeros when it cannot be read.
inline std::vector<DWORD> ReadRenderTarget(IDirect3DDevice9* pDevice, IDirect3DSurface9* pSurface) {
  D3DSURFACE_DESC desc{};
  EXPECT_EQ(pSurface->GetDesc(&desc), D3D_OK);
  IDirect3DSurface9* pSys = nullptr;
  EXPECT_EQ(pDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &pSys,
                                                 nullptr),
            D3D_OK);
  std::vector<DWORD> pixels(static_cast<size_t>(desc.Width) * desc.Height);
  if (!pSys) return pixels;
  EXPECT_EQ(pDevice->GetRenderTargetData(pSurface, pSys), D3D_OK);
  pixels = ReadLockable(pSys, desc.Width, desc.Height);
  pSys->Release();
  return pixels;
}

// Level 0 of a render-target texture.
inline std::vector<DWORD> ReadRenderTargetTexture(IDirect3DDevice9* pDevice, IDirect3DTexture9* pTexture) {
  IDirect3DSurface9* pLevel = nullptr;
  EXPECT_EQ(pTexture->GetSurfaceLevel(0, &pLevel), D3D_OK);
  if (!pLevel) return {};
  std::vector<DWORD> pixels = ReadRenderTarget(pDevice, pLevel);
  pLevel->Release();
  return pixels;
}

}  // namespace hmtest
