// sRGB writes: with D3DRS_SRGBWRITEENABLE, clears and draws into 8-bit colour targets store the
// sRGB encoding of their linear colour (0x7f -> 0xbb, 0x80 -> 0xbc); other targets ignore the
// state, and the format checks say which targets take it.
#include <string>

#include "D3D9ShaderFixture.h"

namespace shadertest {
namespace {

// The same mid grey is cleared or drawn into several render targets with the sRGB write state on
// and off, and the centre pixel is read back and compared with the expected bytes. Centre brings
// 32-bit and 5-6-5 targets to one 0xRRGGBB form so that a single table can hold every expectation.
// The cases share one device and run in order, so each sets the target and state it needs, and the
// state is switched off again at the end.
class SrgbWrites : public ShaderDevice {
 protected:
  // The colour at the centre of a render-target surface.
  DWORD Centre(IDirect3DSurface9* s) {
    D3DSURFACE_DESC d;
    s->GetDesc(&d);
    IDirect3DSurface9* sys = nullptr;
    // The copy takes its size and format from the surface itself, as GetRenderTargetData requires,
    // so a smaller texture level works as well as the back buffer.
    EXPECT_EQ(dev_->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
    EXPECT_EQ(dev_->GetRenderTargetData(s, sys), D3D_OK);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    const BYTE* row = static_cast<const BYTE*>(lr.pBits) + d.Height / 2 * lr.Pitch;
    DWORD c = 0;
    if (d.Format == D3DFMT_R5G6B5) {
      const WORD p = reinterpret_cast<const WORD*>(row)[d.Width / 2];
      // Widens each field to 0..255, rounding down. Grey 0x7F is stored as 15, 31, 15, which gives
      // 15 * 255 / 31 = 123 (0x7B) and 31 * 255 / 63 = 125 (0x7D), the 0x7B7D7B expected of the
      // 5-6-5 cases.
      c = static_cast<DWORD>((((p >> 11) & 31) * 255 / 31) << 16 | (((p >> 5) & 63) * 255 / 63) << 8 |
                             (p & 31) * 255 / 31);
    } else {
      c = reinterpret_cast<const DWORD*>(row)[d.Width / 2];
    }
    sys->UnlockRect();
    sys->Release();
    // The top byte is dropped because it is alpha or undefined, depending on the format.
    return c & 0xFFFFFF;
  }
};

TEST_F(SrgbWrites, FormatChecksNameTheTargetsThatTakeThem) {
  // The 5-6-5 row expects a format to be refused for sRGB writes; the last row expects the read
  // query to be refused even for a format that takes writes.
  const struct {
    D3DFORMAT format;
    DWORD usage;
    D3DRESOURCETYPE type;
    HRESULT want;
  } cases[] = {
      {D3DFMT_A8R8G8B8, D3DUSAGE_QUERY_SRGBWRITE, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_X8R8G8B8, D3DUSAGE_QUERY_SRGBWRITE, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_A8R8G8B8, D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_SRGBWRITE, D3DRTYPE_SURFACE, D3D_OK},
      {D3DFMT_R5G6B5, D3DUSAGE_QUERY_SRGBWRITE, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE},
      {D3DFMT_A8R8G8B8, D3DUSAGE_QUERY_SRGBREAD, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE},
  };
  for (const auto& c : cases)
    EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, c.type, c.format), c.want)
        << c.format << " usage 0x" << std::hex << c.usage;
}

TEST_F(SrgbWrites, ClearsAndDrawsStoreTheEncodedColour) {
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(dev_->GetRenderTarget(0, &back), D3D_OK);
  IDirect3DTexture9* texture = nullptr;
  // Two levels, so that level 1 is a 32 x 32 target inside a larger texture.
  ASSERT_EQ(dev_->CreateTexture(kW, kH, 2, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr),
            D3D_OK);
  IDirect3DSurface9* level1 = nullptr;
  texture->GetSurfaceLevel(1, &level1);
  IDirect3DSurface9* r565 = nullptr;
  ASSERT_EQ(dev_->CreateRenderTarget(kW, kH, D3DFMT_R5G6B5, D3DMULTISAMPLE_NONE, 0, FALSE, &r565, nullptr), D3D_OK);
  // 0.5 lies halfway between two bytes: unencoded it is 127.5, stored as 0x80, and encoded it is
  // about 187.5, stored as 0xBC. The vertex colour 0x7F is slightly darker and encodes to 0xBB.
  IDirect3DPixelShader9* ps = CompilePS("float4 main() : COLOR { return float4(0.5, 0.5, 0.5, 1); }");
  ASSERT_NE(ps, nullptr);
  struct V {
    float x, y, z, rhw;
    // Corners in strip order, in pixels with rhw 1, so no transform applies. The quad is larger
    // than the 32 x 32 level but still covers its centre.
    D3DCOLOR c;
  } q[4] = {{0, 0, 0.5f, 1, 0xFF7F7F7F}, {kW, 0, 0.5f, 1, 0xFF7F7F7F}, {0, kH, 0.5f, 1, 0xFF7F7F7F},
            {kW, kH, 0.5f, 1, 0xFF7F7F7F}};
  enum Action { kClear, kFixedFunction, kShader };
  const struct {
    const char* what;
    IDirect3DSurface9* target;
    Action action;
    BOOL srgb;
    DWORD want;
  } cases[] = {
      {"clear", back, kClear, FALSE, 0x7F7F7F},
      {"clear with sRGB writes", back, kClear, TRUE, 0xBBBBBB},
      {"clear of a texture level with sRGB writes", level1, kClear, TRUE, 0xBBBBBB},
      {"clear of a texture level", level1, kClear, FALSE, 0x7F7F7F},
      {"fixed-function draw", back, kFixedFunction, FALSE, 0x7F7F7F},
      {"fixed-function draw with sRGB writes", back, kFixedFunction, TRUE, 0xBBBBBB},
      {"pixel shader with sRGB writes", back, kShader, TRUE, 0xBCBCBC},
      {"pixel shader into a texture level with sRGB writes", level1, kShader, TRUE, 0xBCBCBC},
      {"pixel shader", back, kShader, FALSE, 0x808080},
      {"clear of a 5-6-5 target with sRGB writes", r565, kClear, TRUE, 0x7B7D7B},
      {"draw into a 5-6-5 target with sRGB writes", r565, kFixedFunction, TRUE, 0x7B7D7B},
  };
  // The loop clears only colour, so the draws must not depend on what the depth buffer holds.
  dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  for (const auto& c : cases) {
    ASSERT_EQ(dev_->SetRenderTarget(0, c.target), D3D_OK) << c.what;
    // Only a clear case has the state on here; for a draw case it stays off until the target has
    // been prepared.
    dev_->SetRenderState(D3DRS_SRGBWRITEENABLE, c.action == kClear ? c.srgb : FALSE);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF7F7F7F, 1.f, 0);
    if (c.action != kClear) {
      // Black replaces the grey that the draw is meant to produce, so a draw that writes nothing
      // reads back 0 and fails.
      dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0);
      // Switched on after the clears, so the draw alone is under test.
      dev_->SetRenderState(D3DRS_SRGBWRITEENABLE, c.srgb);
      // A null pixel shader selects the fixed-function path, which outputs the vertex colour.
      dev_->SetPixelShader(c.action == kShader ? ps : nullptr);
      dev_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
      dev_->BeginScene();
      EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(V)), D3D_OK) << c.what;
      dev_->EndScene();
      dev_->SetPixelShader(nullptr);
    }
    // A tolerance of 1 allows for rounding, while a missing encoding is 60 steps off (0x7F against
    // 0xBB).
    EXPECT_TRUE(Near(Centre(c.target), c.want, 1)) << c.what;
  }
  dev_->SetRenderState(D3DRS_SRGBWRITEENABLE, FALSE);
  // Binding the back buffer again makes the device let go of the last case's target before the
  // releases below.
  dev_->SetRenderTarget(0, back);
  ps->Release();
  r565->Release();
  level1->Release();
  texture->Release();
  back->Release();
}

}  // namespace
}  // namespace shadertest
