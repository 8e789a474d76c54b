// A headless device for the programmable-path tests, with read-back and a CPU model helper.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "D3D9/D3D9.h"
#include "D3D9/D3D9Test.h"
#include "D3DX9/D3DX9.h"
#include "common/HeadlessD3D9.h"

namespace shadertest {

// Each test gets its own small headless device, unlit and without culling, on which it can compile
// or assemble shaders, fill textures and upload constants. After drawing, Read brings the render
// target back as a plain array of pixels, and Pack and Near compare those with colours worked out
// on the CPU. Objects handed out by the helpers belong to the test, which releases them, while
// TearDown unbinds what is still set before the device goes.
constexpr UINT kW = 64, kH = 64;

class ShaderDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::D3D9Test::ResetCaps();
    // A fatal failure inside the helper only leaves the helper. The macro makes SetUp return as
    // well, so the calls below never run on a device that was not created.
    ASSERT_NO_FATAL_FAILURE(hmtest::CreateHeadlessDevice(kW, kH, &d3d_, &dev_));
    dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  }
  void TearDown() override {
    // TearDown runs even after a failed SetUp, when dev_ may still be null.
    if (dev_) {
      // A bound object is kept alive by the device's reference, so shaders, declaration, textures
      // and streams are unbound before the device is released.
      dev_->SetVertexShader(nullptr);
      dev_->SetPixelShader(nullptr);
      dev_->SetVertexDeclaration(nullptr);
      for (DWORD s = 0; s < 8; ++s) dev_->SetTexture(s, nullptr);
      for (UINT s = 0; s < 4; ++s) dev_->SetStreamSource(s, nullptr, 0, 0);
    }
    hmtest::ReleaseHeadlessDevice(&d3d_, &dev_);
  }

  // Copies render target 0 into a system-memory surface that can be locked, and returns it top row
  // first with pixel (x, y) at index y * kW + x. GetRenderTargetData needs matching size and
  // format, so the bound target must be kW x kH in D3DFMT_X8R8G8B8.
  std::vector<DWORD> Read() {
    IDirect3DSurface9* rt = nullptr;
    IDirect3DSurface9* sys = nullptr;
    EXPECT_EQ(dev_->GetRenderTarget(0, &rt), D3D_OK);
    EXPECT_EQ(dev_->CreateOffscreenPlainSurface(kW, kH, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
    EXPECT_EQ(dev_->GetRenderTargetData(rt, sys), D3D_OK);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    std::vector<DWORD> px(kW * kH);
    // Rows are copied one at a time because Pitch may be larger than kW * 4; the result has no
    // padding.
    for (UINT y = 0; y < kH; ++y) std::memcpy(&px[y * kW], static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, kW * 4);
    sys->UnlockRect();
    sys->Release();
    rt->Release();
    return px;
  }

  // A texture of w x h texels given top row first.
  IDirect3DTexture9* Texture(UINT w, UINT h, const std::vector<DWORD>& texels) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(dev_->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    // `texels` must hold at least w * h entries, with texel (x, y) at y * w + x. The destination
    // advances by Pitch, which may exceed w * 4.
    for (UINT y = 0; y < h; ++y) std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, &texels[y * w], w * 4);
    t->UnlockRect(0);
    return t;
  }

  // Compiles the entry point `main` and creates the shader. A compile error is recorded as a
  // non-fatal failure and gives nullptr, so callers must check before using the result. The caller
  // releases the shader, and also the constant table if it asked for one.
  IDirect3DVertexShader9* CompileVS(const std::string& src, const char* profile = "vs_2_0",
                                    ID3DXConstantTable** table = nullptr) {
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    HRESULT hr = D3DXCompileShader(src.c_str(), static_cast<UINT>(src.size()), nullptr, nullptr, "main", profile, 0,
                                   &code, &errors, table);
    EXPECT_EQ(hr, D3D_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    // The compiler can return messages along with success, as warnings, so this is released before
    // the result is looked at.
    if (errors) errors->Release();
    if (FAILED(hr)) return nullptr;
    IDirect3DVertexShader9* vs = nullptr;
    EXPECT_EQ(dev_->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &vs), D3D_OK);
    code->Release();
    return vs;
  }
  // The pixel shader counterpart of CompileVS, with the same failure result and ownership.
  IDirect3DPixelShader9* CompilePS(const std::string& src, const char* profile = "ps_2_0",
                                   ID3DXConstantTable** table = nullptr) {
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    HRESULT hr = D3DXCompileShader(src.c_str(), static_cast<UINT>(src.size()), nullptr, nullptr, "main", profile, 0,
                                   &code, &errors, table);
    EXPECT_EQ(hr, D3D_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    if (errors) errors->Release();
    if (FAILED(hr)) return nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    EXPECT_EQ(dev_->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &ps), D3D_OK);
    code->Release();
    return ps;
  }
  // Returns the assembled token stream without creating a shader from it, or an empty vector after
  // recording a failure.
  std::vector<DWORD> Assemble(const std::string& src) {
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    HRESULT hr = D3DXAssembleShader(src.c_str(), static_cast<UINT>(src.size()), nullptr, nullptr, 0, &code, &errors);
    EXPECT_EQ(hr, D3D_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    if (errors) errors->Release();
    if (FAILED(hr)) return {};
    const DWORD* p = static_cast<const DWORD*>(code->GetBufferPointer());
    // GetBufferSize counts bytes, hence the division by 4 to get DWORD tokens.
    std::vector<DWORD> v(p, p + code->GetBufferSize() / 4);
    code->Release();
    return v;
  }

  // Sets every float4 constant of a pixel shader's table from `values`: register r of a
  // constant gets values[r * 4 .. r * 4 + 3], or the first four when `repeat` is set.
  void SetPixelFloat4Constants(ID3DXConstantTable* table, const float* values, bool repeat) {
    D3DXCONSTANTTABLE_DESC td{};
    table->GetDesc(&td);
    for (UINT i = 0; i < td.Constants; ++i) {
      D3DXHANDLE h = table->GetConstant(nullptr, i);
      D3DXCONSTANT_DESC cd;
      // On input this is the room for descriptions, here one.
      UINT n = 1;
      table->GetConstantDesc(h, &cd, &n);
      // Samplers, integers and booleans live in other register sets and are left alone.
      if (cd.RegisterSet != D3DXRS_FLOAT4) continue;
      // Registers go up one at a time so that `repeat` can reuse the same four floats. A constant
      // at c5 with two registers gets values[0..3] in c5 and values[4..7] in c6, or values[0..3]
      // in both with `repeat`. The offset starts again at 0 for each constant.
      for (UINT r = 0; r < cd.RegisterCount; ++r)
        EXPECT_EQ(dev_->SetPixelShaderConstantF(cd.RegisterIndex + r, values + (repeat ? 0 : 4 * r), 1), D3D_OK);
    }
  }

  // Direct3D's register image of a matrix for a column_major HLSL constant: register k holds
  // column k (what applications upload as the transpose).
  static std::vector<float> Columns(const D3DXMATRIX& m, int columns = 4) {
    // With `columns` = 3 the result has 12 floats, and the translation m[3][0] is the fourth float
    // of the first register.
    std::vector<float> r;
    for (int c = 0; c < columns; ++c)
      for (int row = 0; row < 4; ++row) r.push_back(m.m[row][c]);
    return r;
  }

  static int Channel(DWORD c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }
  // Clamps each channel to 0..1 and rounds to the nearest step, with alpha fixed at 0xFF: 0.5 *
  // 255 = 127.5 becomes 0x80. Red is shifted by 16, green by 8 and blue by 0.
  static DWORD Pack(const float rgb[3]) {
    DWORD c = 0xFF000000;
    for (int i = 0; i < 3; ++i) {
      float v = std::min(1.f, std::max(0.f, rgb[i]));
      c |= static_cast<DWORD>(std::lround(v * 255.f)) << (16 - 8 * i);
    }
    return c;
  }
  // Compares blue, green and red in turn and ignores alpha; a difference of exactly `tol` still
  // passes.
  static ::testing::AssertionResult Near(DWORD got, DWORD want, int tol) {
    for (int s : {0, 8, 16})
      if (std::abs(Channel(got, s) - Channel(want, s)) > tol)
      {
        // AssertionResult streams each piece on its own, so std::hex would not stick.
        char text[40];
        std::snprintf(text, sizeof text, "got 0x%06x want 0x%06x", static_cast<unsigned>(got & 0xFFFFFF),
                      static_cast<unsigned>(want & 0xFFFFFF));
        return ::testing::AssertionFailure() << text;
      }
    return ::testing::AssertionSuccess();
  }

  // Pixels whose centre lies at least `margin` pixels inside the screen rectangle.
  static bool Interior(float px, float py, const float rect[4], float margin = 1.5f) {
    // `rect` is left, top, right, bottom, and the comparisons are strict. From a left edge of 0
    // with the default margin, a centre at 1.5 is rejected and one at 2.5 accepted, which keeps
    // edge pixels out of a comparison.
    return px > rect[0] + margin && px < rect[2] - margin && py > rect[1] + margin && py < rect[3] - margin;
  }

  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* dev_ = nullptr;
};

}  // namespace shadertest
