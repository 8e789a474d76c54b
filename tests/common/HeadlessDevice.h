// A headless stand-in device handed to the process-wide state cache, with pixel read-back, for
// the text, overlay and screen-effect tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "D3D9/D3D9.h"
#include "D3D9/D3D9Test.h"
#include "Graphics/CBufferManager.h"
#include "Graphics/CDeviceStateCache.h"
#include "common/DevicePixels.h"
#include "common/HeadlessD3D9.h"

namespace hmtest {

// Each test gets a device of its own: SetUp creates one and hands it to the state cache, and
// TearDown takes it away again. A test that needs another size calls DestroyDevice first and then
// CreateDevice, so that the earlier device is released.
class HeadlessDeviceTest : public ::testing::Test {
 protected:
  static constexpr UINT kWidth = 128, kHeight = 96;

  void SetUp() override { CreateDevice(); }
  void TearDown() override { DestroyDevice(); }

  void CreateDevice(UINT width = kWidth, UINT height = kHeight) {
    // A fatal assertion leaves only the function it fails in. The macro makes this one return too,
    // before the cache is handed a device that was not created.
    ASSERT_NO_FATAL_FAILURE(CreateHeadlessDevice(width, height, &m_pD3D, &m_pDevice));
    GetDeviceStateCache()->SetDefaultStates(m_pDevice);
  }

  // The shared buffers of the process-wide managers hold device resources: let them go first,
  // as a device reset would, so that the device's count reaches zero.
  void DestroyDevice() {
    if (m_pDevice) {
      // A device keeps a reference on what is bound to it, so stages 0 to 7, stream 0 and the
      // indices are emptied before the managers drop their buffers.
      for (DWORD stage = 0; stage < 8; ++stage) m_pDevice->SetTexture(stage, nullptr);
      m_pDevice->SetStreamSource(0, nullptr, 0, 0);
      m_pDevice->SetIndices(nullptr);
    }
    GetVertexBufferManager()->OnLostDevice();
    GetIndexBufferManager()->OnLostDevice();
    GetDeviceStateCache()->SetDefaultStates(nullptr);
    ReleaseHeadlessDevice(&m_pD3D, &m_pDevice);
    Platform::D3D9Test::ResetCaps();
  }

  void ClearBackBuffer(D3DCOLOR color) {
    ASSERT_EQ(m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, color, 1.0f, 0), D3D_OK);
  }

  std::vector<DWORD> ReadSurface(IDirect3DSurface9* pSurface) { return ReadRenderTarget(m_pDevice, pSurface); }

  std::vector<DWORD> ReadBackBuffer() {
    IDirect3DSurface9* pRT = nullptr;
    EXPECT_EQ(m_pDevice->GetRenderTarget(0, &pRT), D3D_OK);
    std::vector<DWORD> pixels = ReadSurface(pRT);
    // GetRenderTarget added a reference, which would outlive DestroyDevice if it were not given
    // back.
    pRT->Release();
    return pixels;
  }

  std::vector<DWORD> ReadTexture(IDirect3DTexture9* pTexture) { return ReadRenderTargetTexture(m_pDevice, pTexture); }

  // Level 0 of a lockable (managed or system-memory) A8R8G8B8 texture.
  static std::vector<DWORD> LockTexture(IDirect3DTexture9* pTexture) {
    D3DSURFACE_DESC desc;
    EXPECT_EQ(pTexture->GetLevelDesc(0, &desc), D3D_OK);
    std::vector<DWORD> pixels(desc.Width * desc.Height);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(pTexture->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Copied by rows because Pitch may exceed the row's bytes: with width 3 and pitch 16, row 1
    // starts at byte 16 of the lock but at pixel 3 of the vector.
    for (UINT y = 0; y < desc.Height; ++y)
      std::memcpy(&pixels[y * desc.Width], static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, desc.Width * 4);
    pTexture->UnlockRect(0);
    return pixels;
  }

  // A texture of the given pixels (A8R8G8B8, row by row) in the managed pool.
  IDirect3DTexture9* MakeTexture(UINT width, UINT height, const std::vector<DWORD>& pixels,
                                 D3DPOOL pool = D3DPOOL_MANAGED) {
    IDirect3DTexture9* pTexture = nullptr;
    EXPECT_EQ(m_pDevice->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, pool, &pTexture, nullptr), D3D_OK);
    // The EXPECT above lets the test go on, so the caller may get null. Otherwise it owns the
    // reference and must release it before the device goes.
    if (!pTexture) return nullptr;
    D3DLOCKED_RECT lr;
    EXPECT_EQ(pTexture->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < height; ++y)
      std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, &pixels[y * width], width * 4);
    pTexture->UnlockRect(0);
    return pTexture;
  }

  IDirect3DTexture9* MakeRenderTarget(UINT width, UINT height) {
    IDirect3DTexture9* pTexture = nullptr;
    EXPECT_EQ(m_pDevice->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                       &pTexture, nullptr),
              D3D_OK);
    return pTexture;
  }

  IDirect3D9* m_pD3D = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
};

// For 0x80FF4020 the four give Red 255, Green 64, Blue 32 and Alpha 128; as ints, two channels can
// be subtracted without wrapping below zero.
inline int Red(DWORD c) { return static_cast<int>((c >> 16) & 0xff); }
inline int Green(DWORD c) { return static_cast<int>((c >> 8) & 0xff); }
inline int Blue(DWORD c) { return static_cast<int>(c & 0xff); }
inline int Alpha(DWORD c) { return static_cast<int>(c >> 24); }

}  // namespace hmtest
