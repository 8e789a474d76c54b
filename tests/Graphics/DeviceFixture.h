// A headless stand-in device behind a counting wrapper, handed to the process-wide cache.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "D3D9/D3D9.h"
#include "D3D9/D3D9Test.h"
#include "Graphics/CDeviceStateCache.h"
#include "Graphics/CountingDevice.h"
#include "common/DevicePixels.h"
#include "common/HeadlessD3D9.h"

namespace hmtest {

// The member order must match kTLFvf: position with rhw, then the diffuse colour. Coordinates are
// already in screen pixels, so no transforms apply.
struct TLVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
};
constexpr DWORD kTLFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

class DeviceTest : public ::testing::Test {
 protected:
  static constexpr UINT kWidth = 320, kHeight = 200;

  void SetUp() override { CreateDevice(); }
  void TearDown() override { DestroyDevice(); }

  // The wrapper gets its inner device before the cache is given the wrapper, because setting the
  // defaults already sends calls through it. Clearing the counts last lets a test start from zero.
  void CreateDevice() {
    ASSERT_NO_FATAL_FAILURE(CreateHeadlessDevice(kWidth, kHeight, &m_pD3D, &m_pReal, &m_Params));
    m_Device.m_pInner = m_pReal;
    GetDeviceStateCache()->SetDefaultStates(&m_Device);
    m_Device.ClearCounts();
  }

  // Fails the test when any resource of the device is still alive.
  void DestroyDevice() {
    // The cache and the wrapper let go of the device before it is released, so neither keeps a
    // dangling pointer.
    GetDeviceStateCache()->SetDefaultStates(nullptr);
    m_Device.m_pInner = nullptr;
    ReleaseHeadlessDevice(&m_pD3D, &m_pReal);
    Platform::D3D9Test::ResetCaps();
  }

  // The device reports lost first and ready for a reset on the next query, and a reset needs the
  // second state. The parameters are copied because a reset may write to them.
  bool LoseAndReset() {
    Platform::D3D9Test::LoseDevice(m_pReal);
    EXPECT_EQ(m_pReal->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(m_pReal->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    D3DPRESENT_PARAMETERS pp = m_Params;
    return GetDeviceStateCache()->ResetDevice(&pp);
  }

  // Corners go in strip order: top left, top right, bottom left, bottom right. Drawing on the real
  // device keeps these calls out of the counts.
  void Quad(float x0, float y0, float x1, float y1, D3DCOLOR c) {
    TLVertex v[4] = {{x0, y0, 0.5f, 1, c}, {x1, y0, 0.5f, 1, c}, {x0, y1, 0.5f, 1, c}, {x1, y1, 0.5f, 1, c}};
    m_pReal->SetFVF(kTLFvf);
    EXPECT_EQ(m_pReal->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
  }

  // The pixels of a render-target surface (A8R8G8B8 or X8R8G8B8), row by row.
  std::vector<DWORD> ReadSurface(IDirect3DSurface9* pSurface) { return ReadRenderTarget(m_pReal, pSurface); }

  std::vector<DWORD> ReadTexture(IDirect3DTexture9* pTexture) { return ReadRenderTargetTexture(m_pReal, pTexture); }

  IDirect3D9* m_pD3D = nullptr;
  IDirect3DDevice9* m_pReal = nullptr;
  CountingDevice m_Device;
  D3DPRESENT_PARAMETERS m_Params{};
};

}  // namespace hmtest
