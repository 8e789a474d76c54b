// A headless 64x64 Direct3D 9 device and read-back helpers for the stand-in's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "D3D9/D3D9.h"
#include "D3D9/D3D9Test.h"
#include "common/HeadlessD3D9.h"

namespace d3d9test {

constexpr UINT kW = 64, kH = 64;

// Member order must follow the FVF layout, position then colour, because the device reads the
// vertices as raw bytes.
struct TLVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
};
constexpr DWORD kTLFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// Texture coordinates come after the colour, where D3DFVF_TEX1 expects them.
struct TLTexVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};
constexpr DWORD kTLTexFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Each test gets its own device: SetUp creates it, the helpers draw through dev_ and copy pixels
// back to system memory, and TearDown releases it.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::D3D9Test::ResetCaps();
    // A fatal failure here leaves SetUp before dev_ is used.
    ASSERT_NO_FATAL_FAILURE(hmtest::CreateHeadlessDevice(kW, kH, &d3d_, &dev_, &pp_));
    // Lighting is on by default and would replace the plain vertex colours of untransformed
    // geometry.
    dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
  }
  void TearDown() override {
    hmtest::ReleaseHeadlessDevice(&d3d_, &dev_);
    // Reset again so changed caps don't carry over into the next test.
    Platform::D3D9Test::ResetCaps();
  }

  // The pixels of a render-target surface (X8R8G8B8 or A8R8G8B8), row after row.
  std::vector<DWORD> ReadSurface(IDirect3DSurface9* rt) {
    D3DSURFACE_DESC d;
    rt->GetDesc(&d);
    // GetRenderTargetData needs a system-memory surface of the same size and format.
    IDirect3DSurface9* sys = nullptr;
    EXPECT_EQ(dev_->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
    std::vector<DWORD> px(d.Width * d.Height);
    // On failure the caller still gets a full-size, zeroed vector, so indexing stays in range.
    if (!sys) return px;
    EXPECT_EQ(dev_->GetRenderTargetData(rt, sys), D3D_OK);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Rows are copied singly since Pitch may exceed the 256 bytes of a 64-pixel row.
    for (UINT y = 0; y < d.Height; ++y)
      std::memcpy(&px[y * d.Width], static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, d.Width * 4);
    sys->UnlockRect();
    sys->Release();
    return px;
  }
  std::vector<DWORD> Read() {
    IDirect3DSurface9* rt = nullptr;
    EXPECT_EQ(dev_->GetRenderTarget(0, &rt), D3D_OK);
    std::vector<DWORD> px = ReadSurface(rt);
    // GetRenderTarget added a reference.
    rt->Release();
    return px;
  }

  void Quad(float x0, float y0, float x1, float y1, D3DCOLOR c, float z = 0.5f) {
    // Strip order is top left, top right, bottom left, bottom right.
    TLVertex v[4] = {{x0, y0, z, 1, c}, {x1, y0, z, 1, c}, {x0, y1, z, 1, c}, {x1, y1, z, 1, c}};
    dev_->SetFVF(kTLFvf);
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
  }

  // A MANAGED A8R8G8B8 texture of w x h texels, row after row.
  IDirect3DTexture9* Texture(UINT w, UINT h, const std::vector<DWORD>& texels) {
    // The caller owns the returned reference.
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(dev_->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    if (!t) return nullptr;
    D3DLOCKED_RECT lr;
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < h; ++y) std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, &texels[y * w], w * 4);
    t->UnlockRect(0);
    return t;
  }

  void ClearAll(D3DCOLOR c = 0xFF000000) {
    EXPECT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, c, 1.f, 0), D3D_OK);
  }

  static int Channel(DWORD c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }
  // Compares blue, green and red but not alpha: 0x00FC0000 matches 0xFFFF0000 at tolerance 3, not
  // at 2.
  static bool Near(DWORD got, DWORD want, int tol) {
    for (int s : {0, 8, 16})
      if (std::abs(Channel(got, s) - Channel(want, s)) > tol) return false;
    return true;
  }

  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* dev_ = nullptr;
  D3DPRESENT_PARAMETERS pp_{};
};

}  // namespace d3d9test
