// Device rules of the stand-in probed through small draws: untextured stages, depth of
// pre-transformed geometry, viewports, the fill rule, fog steps, clears, copies and blending
// into wide render targets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <initializer_list>
#include <vector>

#include "D3D9/D3D9Present.h"
#include "D3D9Fixture.h"
#include "Windows/RuntimeRoot.h"
#include "common/TestSupport.h"

namespace {

using d3d9test::kH;
using d3d9test::kTLFvf;
using d3d9test::kW;
using d3d9test::TLVertex;

class D3D9Pipeline : public d3d9test::DeviceTest {
 protected:
  // An A8R8G8B8 render target of the back buffer's size, bound in place of it, so alpha is kept.
  IDirect3DSurface9* AlphaTarget() {
    IDirect3DSurface9* rt = nullptr;
    EXPECT_EQ(dev_->CreateRenderTarget(kW, kH, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr), D3D_OK);
    EXPECT_EQ(dev_->SetRenderTarget(0, rt), D3D_OK);
    return rt;
  }
  // A quad through the transform pipeline with identity matrices: NDC corners, depth z.
  void NdcQuad(float x0, float y0, float x1, float y1, float z, D3DCOLOR c) {
    struct V {
      float x, y, z;
      D3DCOLOR c;
    } v[4] = {{x0, y1, z, c}, {x1, y1, z, c}, {x0, y0, z, c}, {x1, y0, z, c}};
    dev_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
  }
  void Draw(const std::function<void()>& f) {
    dev_->BeginScene();
    f();
    dev_->EndScene();
  }
};

// A stage whose operation reads the texture of a stage without one passes the current colour
// and alpha through; operations that do not read it are unaffected.
TEST_F(D3D9Pipeline, UntexturedStagesPassTheCurrentValueThrough) {
  struct Case {
    const char* what;
    DWORD colorOp, colorArg1, colorArg2, alphaOp, alphaArg1, alphaArg2;
    D3DCOLOR vertex, want;
  } cases[] = {
      {"default stage", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT,
       0x80FF4020, 0x80FF4020},
      {"select texture", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
       D3DTA_DIFFUSE, 0x40208040, 0x40208040},
      {"modulate is not squared", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE,
       D3DTA_DIFFUSE, 0x80808080, 0x80808080},
      {"texture as second argument", D3DTOP_ADD, D3DTA_TFACTOR, D3DTA_TEXTURE, D3DTOP_SELECTARG2, D3DTA_TFACTOR,
       D3DTA_TEXTURE, 0x60102030, 0x60102030},
      {"no texture argument", D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_TFACTOR,
       D3DTA_TEXTURE, 0x60102030, 0x33445566},
      {"texture alpha not read", D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG2, D3DTA_TEXTURE,
       D3DTA_TFACTOR, 0x60102030, 0x33102030},
  };
  IDirect3DSurface9* rt = AlphaTarget();
  dev_->SetRenderState(D3DRS_TEXTUREFACTOR, 0x33445566);
  for (const Case& c : cases) {
    dev_->SetTextureStageState(0, D3DTSS_COLOROP, c.colorOp);
    dev_->SetTextureStageState(0, D3DTSS_COLORARG1, c.colorArg1);
    dev_->SetTextureStageState(0, D3DTSS_COLORARG2, c.colorArg2);
    dev_->SetTextureStageState(0, D3DTSS_ALPHAOP, c.alphaOp);
    dev_->SetTextureStageState(0, D3DTSS_ALPHAARG1, c.alphaArg1);
    dev_->SetTextureStageState(0, D3DTSS_ALPHAARG2, c.alphaArg2);
    ClearAll(0x00000000);
    Draw([&] { Quad(0, 0, kW, kH, c.vertex); });
    DWORD got = ReadSurface(rt)[10 * kW + 10];
    EXPECT_TRUE(Near(got, c.want, 1) && std::abs(Channel(got, 24) - Channel(c.want, 24)) <= 1)
        << c.what << std::hex << ": got 0x" << got << " want 0x" << c.want;
  }
  // A later stage without a texture passes what the textured stage before it made.
  IDirect3DTexture9* tex = Texture(1, 1, {0x80FF8000});
  dev_->SetTexture(0, tex);
  dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  dev_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  dev_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  dev_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  dev_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev_->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  dev_->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  dev_->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  dev_->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  ClearAll(0x00000000);
  Draw([&] { Quad(0, 0, kW, kH, 0xFF808080); });
  DWORD got = ReadSurface(rt)[10 * kW + 10];
  EXPECT_TRUE(Near(got, 0x80804000, 1) && std::abs(Channel(got, 24) - 0x80) <= 1) << std::hex << "second stage: 0x" << got;
  dev_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  dev_->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  dev_->SetTexture(0, nullptr);
  tex->Release();
  rt->Release();
}

// Vertex alpha of untextured draws reaches the alpha test, blending and the target's alpha.
TEST_F(D3D9Pipeline, UntexturedVertexAlphaTestsAndBlends) {
  struct Case {
    const char* what;
    bool alphaTest, blend, destAlpha;
    D3DCOLOR vertex, want;
  } cases[] = {
      {"alpha test rejects", true, false, false, 0x20FFFFFF, 0xFF000000},
      {"alpha test passes", true, false, false, 0x80FFFFFF, 0x80FFFFFF},
      {"translucent quad", false, true, false, 0x80FFFFFF, 0xC0808080},
      {"destination alpha", false, true, true, 0x40FFFFFF, 0x40404040},
  };
  IDirect3DSurface9* rt = AlphaTarget();
  for (const Case& c : cases) {
    ClearAll(0xFF000000);
    dev_->SetRenderState(D3DRS_ALPHATESTENABLE, c.alphaTest);
    dev_->SetRenderState(D3DRS_ALPHAREF, 0x40);
    dev_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend);
    dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    Draw([&] {
      if (c.destAlpha) {
        // First the alpha 0x40 into the target (colour kept), then white weighted by it.
        dev_->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_ALPHA);
        dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        Quad(0, 0, kW, kH, c.vertex);
        dev_->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
        dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTALPHA);
        dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
        dev_->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, TRUE);
        dev_->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ZERO);
        dev_->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_ONE);
        Quad(0, 0, kW, kH, 0xFFFFFFFF);
        dev_->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, FALSE);
      } else {
        Quad(0, 0, kW, kH, c.vertex);
      }
    });
    DWORD got = ReadSurface(rt)[5 * kW + 5];
    EXPECT_TRUE(Near(got, c.want, 2) && std::abs(Channel(got, 24) - Channel(c.want, 24)) <= 2)
        << c.what << std::hex << ": got 0x" << got << " want 0x" << c.want;
  }
  rt->Release();
}

// Pre-transformed z is not clipped with depth testing or clipping off; with both on it is. No
// depth surface bound is depth testing off, whatever ZENABLE says.
TEST_F(D3D9Pipeline, PretransformedDepthIsClippedOnlyWithDepthAndClipping) {
  struct Case {
    float z;
    DWORD zEnable, clipping, zFunc;
    bool drawn;
    bool noDepthSurface = false;
  } cases[] = {
      {1.5f, D3DZB_FALSE, TRUE, D3DCMP_LESSEQUAL, true},  {-0.5f, D3DZB_FALSE, TRUE, D3DCMP_LESSEQUAL, true},
      {1.5f, D3DZB_TRUE, FALSE, D3DCMP_ALWAYS, true},     {-0.5f, D3DZB_TRUE, FALSE, D3DCMP_LESSEQUAL, true},
      {1.5f, D3DZB_TRUE, TRUE, D3DCMP_ALWAYS, false},     {-0.5f, D3DZB_TRUE, TRUE, D3DCMP_ALWAYS, false},
      {0.5f, D3DZB_TRUE, TRUE, D3DCMP_LESSEQUAL, true},   {1.5f, D3DZB_FALSE, FALSE, D3DCMP_LESSEQUAL, true},
      {-0.5f, D3DZB_FALSE, FALSE, D3DCMP_NEVER, true},
      {1.5f, D3DZB_TRUE, TRUE, D3DCMP_LESSEQUAL, true, true}, {-0.5f, D3DZB_TRUE, TRUE, D3DCMP_NEVER, true, true},
      {0.5f, D3DZB_TRUE, TRUE, D3DCMP_NEVER, true, true},
  };
  IDirect3DSurface9* depth = nullptr;
  dev_->GetDepthStencilSurface(&depth);
  for (const Case& c : cases) {
    dev_->SetDepthStencilSurface(depth);
    ClearAll();
    dev_->SetRenderState(D3DRS_ZENABLE, c.zEnable);
    dev_->SetRenderState(D3DRS_CLIPPING, c.clipping);
    dev_->SetRenderState(D3DRS_ZFUNC, c.zFunc);
    if (c.noDepthSurface) dev_->SetDepthStencilSurface(nullptr);
    Draw([&] { Quad(8, 8, 24, 24, 0xFF00FF00, c.z); });
    EXPECT_EQ(Read()[16 * kW + 16] & 0xFFFFFF, c.drawn ? 0x00FF00u : 0u)
        << "z " << c.z << " zenable " << c.zEnable << " clipping " << c.clipping << " no depth surface "
        << c.noDepthSurface;
  }
  dev_->SetDepthStencilSurface(depth);
  depth->Release();
  dev_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
}

// A viewport whose depth range reaches past 1: without clipping, depth beyond the range is
// clamped to the depth buffer's 1, pre-transformed as transformed, so a later quad further
// away still passes LESSEQUAL where it clamps to the same 1.
TEST_F(D3D9Pipeline, DepthBeyondAViewportRangePastOneClampsToOne) {
  struct Case {
    const char* what;
    float first, second;
    bool secondTransformed, drawn;
  } cases[] = {
      {"pre-transformed 5 then 10", 5.f, 10.f, false, true},
      {"pre-transformed 5 then 5", 5.f, 5.f, false, true},
      {"pre-transformed 0.5 then 10", 0.5f, 10.f, false, false},
      {"pre-transformed 0.5 then 0.25", 0.5f, 0.25f, false, true},
      {"pre-transformed 5, transformed 10", 5.f, 10.f, true, true},
  };
  const D3DVIEWPORT9 deep = {0, 0, kW, kH, 0.f, 7.5f};
  ASSERT_EQ(dev_->SetViewport(&deep), D3D_OK);
  dev_->SetRenderState(D3DRS_CLIPPING, FALSE);
  for (const Case& c : cases) {
    ClearAll();
    Draw([&] {
      Quad(0, 0, kW, kH, 0xFF002B7F, c.first);
      if (c.secondTransformed)
        NdcQuad(-1, -1, 1, 1, c.second, 0xFFF9E814);
      else
        Quad(0, 0, kW, kH, 0xFFF9E814, c.second);
    });
    EXPECT_EQ(Read()[32 * kW + 32] & 0xFFFFFF, c.drawn ? 0xF9E814u : 0x002B7Fu) << c.what;
  }
  dev_->SetRenderState(D3DRS_CLIPPING, TRUE);
}

// Without clipping, pre-transformed depth is clamped to the viewport's range (within it, z is the
// depth itself); with clipping it is written as given. A second quad at `probe` with LESS shows
// what the first left in the depth buffer.
TEST_F(D3D9Pipeline, PretransformedDepthWithoutClippingIsClampedToTheViewportRange) {
  struct Case {
    DWORD clipping;
    float z, probe;
    bool probeDrawn;
  } cases[] = {
      {FALSE, 0.9f, 0.7f, true},  {FALSE, 0.9f, 0.8f, false}, {FALSE, 1.5f, 0.8f, false},
      {FALSE, 0.1f, 0.2f, true},  {FALSE, 0.1f, 0.3f, false}, {FALSE, -0.5f, 0.2f, true},
      {FALSE, 0.5f, 0.45f, true}, {FALSE, 0.5f, 0.55f, false}, {TRUE, 0.9f, 0.8f, true},
      {TRUE, 0.1f, 0.2f, false},
  };
  const D3DVIEWPORT9 full = {0, 0, kW, kH, 0.f, 1.f};
  const D3DVIEWPORT9 vp = {0, 0, kW, kH, 0.25f, 0.75f};
  for (const Case& c : cases) {
    dev_->SetViewport(&vp);
    ClearAll();
    dev_->SetRenderState(D3DRS_CLIPPING, c.clipping);
    dev_->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    Draw([&] { Quad(0, 0, kW, kH, 0xFFFF0000, c.z); });
    // The probe through the full range, where no depth in 0..1 is clamped.
    dev_->SetViewport(&full);
    dev_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    Draw([&] { Quad(0, 0, kW, kH, 0xFF00FF00, c.probe); });
    EXPECT_EQ(Read()[32 * kW + 32] & 0xFFFFFF, c.probeDrawn ? 0x00FF00u : 0xFF0000u)
        << "clipping " << c.clipping << " z " << c.z << " probe " << c.probe;
  }
  dev_->SetRenderState(D3DRS_CLIPPING, TRUE);
  dev_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
}

// The device takes viewports beyond the target and any depth range; pre-transformed z is the
// depth itself, transformed z lands in the range.
TEST_F(D3D9Pipeline, ViewportsTheDeviceAcceptsDrawAsSet) {
  struct Case {
    const char* what;
    D3DVIEWPORT9 vp;
    bool pretransformed;
    bool drawn;  // over depth 0.5 with LESS: a quad at z 0.3, or at NDC z 0.2 through the transforms
  } cases[] = {
      {"depth range beyond one", {0, 0, kW, kH, 0.f, 2.f}, false, true},
      {"inverted depth range", {0, 0, kW, kH, 1.f, 0.f}, false, false},
      {"empty range at the front", {0, 0, kW, kH, 0.f, 0.f}, false, true},
      {"empty range at the back", {0, 0, kW, kH, 0.9f, 0.9f}, false, false},
      {"empty range, pre-transformed", {0, 0, kW, kH, 0.9f, 0.9f}, true, true},
      {"offset range, pre-transformed", {0, 0, kW, kH, 0.6f, 1.f}, true, true},
      {"larger than the target", {0, 0, 2 * kW, 2 * kH, 0.f, 1.f}, false, true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(dev_->SetViewport(&c.vp), D3D_OK) << c.what;
    D3DVIEWPORT9 got{};
    dev_->GetViewport(&got);
    EXPECT_EQ(std::memcmp(&got, &c.vp, sizeof got), 0) << c.what;
    D3DVIEWPORT9 full = {0, 0, kW, kH, 0.f, 1.f};
    dev_->SetViewport(&full);
    ClearAll();
    dev_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0);
    dev_->SetViewport(&c.vp);
    dev_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    Draw([&] {
      if (c.pretransformed)
        Quad(0, 0, kW, kH, 0xFFFF0000, 0.3f);
      else
        NdcQuad(-1.f, -1.f, 0.f, 1.f, 0.2f, 0xFFFF0000);  // the viewport's left half
    });
    auto px = Read();
    EXPECT_EQ(px[20 * kW + 2] & 0xFFFFFF, c.drawn ? 0xFF0000u : 0u) << c.what;
    if (c.vp.Width > kW && c.drawn) {  // the left half of a double-width viewport is the whole target
      EXPECT_EQ(px[20 * kW + kW - 1] & 0xFFFFFF, 0xFF0000u) << c.what;
    }
  }
  D3DVIEWPORT9 empty = {0, 0, 0, kH, 0.f, 1.f};
  EXPECT_EQ(dev_->SetViewport(&empty), D3DERR_INVALIDCALL);
}

// A viewport whose MaxZ is not above MinZ draws transformed geometry at MinZ + 0.001: a quad at
// z 1 passes GREATER against a depth just below that and fails against one just above.
TEST_F(D3D9Pipeline, CollapsedDepthRangesDrawJustBehindMinZ) {
  struct Case {
    float minZ, maxZ;
    float cleared;
    bool drawn;
  } cases[] = {
      {0.5f, 0.5f, 0.5005f, true},  {0.5f, 0.5f, 0.5015f, false}, {0.5f, 0.f, 0.5005f, true},
      {0.5f, 0.f, 0.5015f, false},  {0.f, 0.f, 0.0005f, true},    {0.f, 0.f, 0.0015f, false},
      {0.2f, 0.1f, 0.2005f, true},  {0.2f, 0.1f, 0.2015f, false}, {0.5f, 0.6f, 0.5995f, true},
  };
  dev_->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
  for (const Case& c : cases) {
    D3DVIEWPORT9 full = {0, 0, kW, kH, 0.f, 1.f};
    dev_->SetViewport(&full);
    ClearAll();
    dev_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, c.cleared, 0);
    D3DVIEWPORT9 vp = {0, 0, kW, kH, c.minZ, c.maxZ};
    ASSERT_EQ(dev_->SetViewport(&vp), D3D_OK);
    Draw([&] { NdcQuad(-1.f, -1.f, 1.f, 1.f, 1.f, 0xFF00FF00); });
    EXPECT_EQ(Read()[32 * kW + 32] & 0xFFFFFF, c.drawn ? 0x00FF00u : 0u)
        << "range " << c.minZ << ".." << c.maxZ << " over " << c.cleared;
  }
  D3DVIEWPORT9 full = {0, 0, kW, kH, 0.f, 1.f};
  dev_->SetViewport(&full);
}

// Edges nudged by 1/128 pixel either side of the pixel centres follow the top-left rule: a
// centre is covered when left <= x < right and top <= y < bottom.
TEST_F(D3D9Pipeline, NudgedEdgesFollowTheTopLeftRule) {
  const float nudges[] = {-1.f / 128.f, 0.f, 1.f / 128.f};
  for (float n0 : nudges)
    for (float n1 : nudges) {
      const float x0 = 10 + n0, x1 = 20 + n1, y0 = 12 + n1, y1 = 30 + n0;
      ClearAll();
      Draw([&] { Quad(x0, y0, x1, y1, 0xFFFFFFFF); });
      auto px = Read();
      for (UINT y = 8; y < 34; ++y)
        for (UINT x = 6; x < 24; ++x) {
          const bool in = x0 <= x && x < x1 && y0 <= y && y < y1;
          ASSERT_EQ(px[y * kW + x] & 0xFFFFFF, in ? 0xFFFFFFu : 0u)
              << "pixel " << x << "," << y << " nudges " << n0 * 128 << "/128, " << n1 * 128 << "/128";
        }
    }
}

// Colours interpolate at Direct3D's pixel centres: across a quad from x = 0 to 2 the second
// pixel's centre is halfway.
TEST_F(D3D9Pipeline, InterpolationSamplesAtPixelCentres) {
  TLVertex v[4] = {{0, 0, 0.5f, 1, 0xFF000000}, {2, 0, 0.5f, 1, 0xFFFE0000}, {0, 4, 0.5f, 1, 0xFF000000},
                   {2, 4, 0.5f, 1, 0xFFFE0000}};
  ClearAll();
  dev_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  dev_->SetFVF(kTLFvf);
  Draw([&] { dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)); });
  auto px = Read();
  EXPECT_LE(Channel(px[1 * kW + 0], 16), 1);
  EXPECT_NEAR(Channel(px[1 * kW + 1], 16), 0x7F, 1);
}

// Linear fog by table with FOGSTART equal to FOGEND steps at that depth.
TEST_F(D3D9Pipeline, TableFogWithEqualStartAndEndSteps) {
  struct Case {
    float z;
    bool fogged;
  } cases[] = {{0.2f, false}, {0.49f, false}, {0.51f, true}, {0.9f, true}};
  dev_->SetRenderState(D3DRS_FOGENABLE, TRUE);
  dev_->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
  dev_->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FF);
  float edge = 0.5f;
  DWORD bits;
  std::memcpy(&bits, &edge, 4);
  dev_->SetRenderState(D3DRS_FOGSTART, bits);
  dev_->SetRenderState(D3DRS_FOGEND, bits);
  for (const Case& c : cases) {
    ClearAll();
    Draw([&] { NdcQuad(-1.f, -1.f, 1.f, 1.f, c.z, 0xFFFF0000); });
    EXPECT_EQ(Read()[30 * kW + 30] & 0xFFFFFF, c.fogged ? 0x0000FFu : 0xFF0000u) << "z " << c.z;
  }
}

// Clear: rectangles with a count of 0 clear nothing; a count without rectangles clears all.
TEST_F(D3D9Pipeline, ClearCountsAndRectangles) {
  struct Case {
    const char* what;
    DWORD count;
    bool rects;
    DWORD at0, at40;  // colour at (1,1) and (40,40) after clearing to green over red
  } cases[] = {
      {"count 0 with rectangles", 0, true, 0xFF0000, 0xFF0000},
      {"count without rectangles", 1, false, 0x00FF00, 0x00FF00},
      {"one rectangle", 1, true, 0x00FF00, 0xFF0000},
      {"whole target", 0, false, 0x00FF00, 0x00FF00},
  };
  const D3DRECT r = {0, 0, 8, 8};
  for (const Case& c : cases) {
    ClearAll(0xFFFF0000);
    EXPECT_EQ(dev_->Clear(c.count, c.rects ? &r : nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.f, 0), D3D_OK) << c.what;
    auto px = Read();
    EXPECT_EQ(px[1 * kW + 1] & 0xFFFFFF, c.at0) << c.what;
    EXPECT_EQ(px[40 * kW + 40] & 0xFFFFFF, c.at40) << c.what;
  }
}

// StretchRect takes what the device takes: render-target destinations from any DEFAULT colour
// surface, offscreen plain destinations only from unstretched offscreen plain sources, and the
// NONE, POINT and LINEAR filters.
TEST_F(D3D9Pipeline, StretchRectAcceptsWhatTheDeviceAccepts) {
  auto target = [&](UINT size) {
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(dev_->CreateRenderTarget(size, size, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &s, nullptr),
              D3D_OK);
    return s;
  };
  auto plain = [&](UINT size) {
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(dev_->CreateOffscreenPlainSurface(size, size, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &s, nullptr), D3D_OK);
    return s;
  };
  auto level = [&](UINT size, DWORD usage, IDirect3DTexture9** tex) {
    EXPECT_EQ(dev_->CreateTexture(size, size, 1, usage, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, tex, nullptr), D3D_OK);
    IDirect3DSurface9* s = nullptr;
    (*tex)->GetSurfaceLevel(0, &s);
    return s;
  };
  IDirect3DTexture9 *rtTex = nullptr, *rtTex8 = nullptr, *plainTex = nullptr, *plainTex8 = nullptr;
  IDirect3DSurface9* rt = target(4);
  IDirect3DSurface9* rt8 = target(8);
  IDirect3DSurface9* off = plain(4);
  IDirect3DSurface9* off2 = plain(4);
  IDirect3DSurface9* off8 = plain(8);
  IDirect3DSurface9* rtLevel = level(4, D3DUSAGE_RENDERTARGET, &rtTex);
  IDirect3DSurface9* rtLevel8 = level(8, D3DUSAGE_RENDERTARGET, &rtTex8);
  IDirect3DSurface9* texLevel = level(4, 0, &plainTex);
  IDirect3DSurface9* texLevel8 = level(8, 0, &plainTex8);
  struct Case {
    const char* what;
    IDirect3DSurface9 *src, *dst;
    D3DTEXTUREFILTERTYPE filter;
    HRESULT want;
  } cases[] = {
      {"target to target", rt, rt8, D3DTEXF_LINEAR, D3D_OK},
      {"target to texture target", rt, rtLevel8, D3DTEXF_POINT, D3D_OK},
      {"plain to target", off, rt8, D3DTEXF_LINEAR, D3D_OK},
      {"plain to plain", off, off2, D3DTEXF_NONE, D3D_OK},
      {"texture to target", texLevel, rt, D3DTEXF_NONE, D3D_OK},
      {"texture target to target", rtLevel, rt8, D3DTEXF_POINT, D3D_OK},
      {"target to plain", rt, off2, D3DTEXF_NONE, D3DERR_INVALIDCALL},
      {"texture target to plain", rtLevel, off, D3DTEXF_NONE, D3DERR_INVALIDCALL},
      {"plain to plain, stretched", off, off8, D3DTEXF_NONE, D3DERR_INVALIDCALL},
      {"target to plain texture", rt, texLevel, D3DTEXF_NONE, D3DERR_INVALIDCALL},
      {"plain to plain texture", off, texLevel8, D3DTEXF_POINT, D3DERR_INVALIDCALL},
      {"texture to plain texture", texLevel, texLevel8, D3DTEXF_POINT, D3DERR_INVALIDCALL},
      {"anisotropic filter", rt, rt8, D3DTEXF_ANISOTROPIC, D3DERR_INVALIDCALL},
      {"gaussian filter", rt, rt8, D3DTEXF_GAUSSIANQUAD, D3DERR_INVALIDCALL},
      {"invalid filter", rt, rt8, static_cast<D3DTEXTUREFILTERTYPE>(99), D3DERR_INVALIDCALL},
  };
  for (const Case& c : cases) EXPECT_EQ(dev_->StretchRect(c.src, nullptr, c.dst, nullptr, c.filter), c.want) << c.what;
  // The plain-to-plain copy carries the pixels.
  ASSERT_EQ(dev_->ColorFill(off, nullptr, 0xFF123456), D3D_OK);
  ASSERT_EQ(dev_->StretchRect(off, nullptr, off2, nullptr, D3DTEXF_NONE), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(off2->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + 3 * lr.Pitch)[3] & 0xFFFFFF, 0x123456u);
  off2->UnlockRect();
  for (IUnknown* u : std::initializer_list<IUnknown*>{rt, rt8, off, off2, off8, rtLevel, rtLevel8, texLevel, texLevel8,
                                                      rtTex, rtTex8, plainTex, plainTex8})
    u->Release();
}

// Blending into 16-bit-per-channel and float targets adds in the target's precision.
TEST_F(D3D9Pipeline, BlendingIntoWideTargets) {
  const D3DFORMAT formats[] = {D3DFMT_G16R16, D3DFMT_A16B16G16R16, D3DFMT_R16F,         D3DFMT_G16R16F,
                               D3DFMT_A16B16G16R16F, D3DFMT_R32F, D3DFMT_A32B32G32R32F};
  struct Blend {
    DWORD op, src, dst;
    float want[4];  // r, g, b, a of 0x80804020 (a, r, g, b) over 0.25 everywhere
  } blends[] = {{D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ONE, {0.753f, 0.502f, 0.376f, 0.753f}},
                {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, {0.376f, 0.251f, 0.188f, 0.376f}},
                {D3DBLENDOP_MIN, D3DBLEND_ONE, D3DBLEND_ONE, {0.251f, 0.251f, 0.125f, 0.251f}},
                {D3DBLENDOP_MAX, D3DBLEND_ONE, D3DBLEND_ONE, {0.502f, 0.251f, 0.251f, 0.502f}}};
  auto half = [](uint16_t h) {
    int e = (h >> 10) & 31, m = h & 1023;
    float v = e == 0 ? std::ldexp(static_cast<float>(m), -24) : std::ldexp(1.f + m / 1024.f, e - 15);
    return (h & 0x8000) ? -v : v;
  };
  // The target as large as the depth buffer and smaller than it, as shadow maps are.
  for (UINT size : {kW, kW / 2})
    for (D3DFORMAT format : formats)
      for (const Blend& b : blends) {
        IDirect3DTexture9* tex = nullptr;
        ASSERT_EQ(dev_->CreateTexture(size, size, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &tex, nullptr),
                  D3D_OK)
            << format;
        IDirect3DSurface9* rt = nullptr;
        tex->GetSurfaceLevel(0, &rt);
        dev_->SetRenderTarget(0, rt);
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x40404040, 1.f, 0);
        dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        dev_->SetRenderState(D3DRS_SRCBLEND, b.src);
        dev_->SetRenderState(D3DRS_DESTBLEND, b.dst);
        dev_->SetRenderState(D3DRS_BLENDOP, b.op);
        Draw([&] { Quad(0, 0, static_cast<float>(size), static_cast<float>(size), 0x80804020); });
        IDirect3DSurface9* sys = nullptr;
        ASSERT_EQ(dev_->CreateOffscreenPlainSurface(size, size, format, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
        ASSERT_EQ(dev_->GetRenderTargetData(rt, sys), D3D_OK) << format;
        D3DLOCKED_RECT lr;
        ASSERT_EQ(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        const BYTE* p = static_cast<const BYTE*>(lr.pBits) + 8 * lr.Pitch;
        const UINT channels = format == D3DFMT_R16F || format == D3DFMT_R32F
                                  ? 1
                                  : (format == D3DFMT_G16R16 || format == D3DFMT_G16R16F ? 2 : 4);
        for (UINT i = 0; i < channels; ++i) {
          float got;
          if (format == D3DFMT_G16R16 || format == D3DFMT_A16B16G16R16)
            got = reinterpret_cast<const uint16_t*>(p)[i] / 65535.f;
          else if (format == D3DFMT_R32F || format == D3DFMT_A32B32G32R32F)
            got = reinterpret_cast<const float*>(p)[i];
          else
            got = half(reinterpret_cast<const uint16_t*>(p)[i]);
          EXPECT_NEAR(got, b.want[i], 0.01f)
              << "format " << format << " size " << size << " op " << b.op << " blend " << b.src << " channel " << i;
        }
        sys->UnlockRect();
        sys->Release();
        rt->Release();
        tex->Release();
      }
}

// Destination alpha blending into texture targets reads the target's alpha; a target without
// alpha blends as if it held 1, whatever alpha the clear or earlier draws carried.
TEST_F(D3D9Pipeline, DestinationAlphaBlendsByTheTargetsAlpha) {
  struct Case {
    D3DFORMAT format;
    DWORD src, dst;
    DWORD want;  // 0xFF8040 drawn over 0x4080FF cleared with alpha 0x40
  } cases[] = {
      {D3DFMT_A8R8G8B8, D3DBLEND_DESTALPHA, D3DBLEND_ZERO, 0x402010},
      {D3DFMT_A8R8G8B8, D3DBLEND_ONE, D3DBLEND_INVDESTALPHA, 0xFFE0FF},
      {D3DFMT_X8R8G8B8, D3DBLEND_DESTALPHA, D3DBLEND_ZERO, 0xFF8040},
      {D3DFMT_X8R8G8B8, D3DBLEND_ONE, D3DBLEND_INVDESTALPHA, 0xFF8040},
      {D3DFMT_X8R8G8B8, D3DBLEND_SRCALPHASAT, D3DBLEND_ONE, 0x4080FF},
      {D3DFMT_R5G6B5, D3DBLEND_DESTALPHA, D3DBLEND_ZERO, 0xFF8040},
  };
  for (const Case& c : cases) {
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(dev_->CreateTexture(kW, kH, 1, D3DUSAGE_RENDERTARGET, c.format, D3DPOOL_DEFAULT, &tex, nullptr), D3D_OK);
    IDirect3DSurface9* rt = nullptr;
    tex->GetSurfaceLevel(0, &rt);
    dev_->SetRenderTarget(0, rt);
    dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    ClearAll(0x404080FF);
    // A draw that leaves alpha 0 behind: an X target keeps no alpha either way.
    Draw([&] { Quad(0, 0, kW, kH, 0x004080FF); });
    if (c.format == D3DFMT_A8R8G8B8) ClearAll(0x404080FF);
    dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev_->SetRenderState(D3DRS_SRCBLEND, c.src);
    dev_->SetRenderState(D3DRS_DESTBLEND, c.dst);
    Draw([&] { Quad(0, 0, kW, kH, 0xFFFF8040); });
    dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    IDirect3DSurface9* back = nullptr;
    dev_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    dev_->SetRenderTarget(0, back);
    back->Release();
    if (c.format != D3DFMT_R5G6B5) {
      EXPECT_TRUE(Near(ReadSurface(rt)[8 * kW + 8], c.want, 2))
          << "format " << c.format << " blend " << c.src << "/" << c.dst << std::hex << " got "
          << ReadSurface(rt)[8 * kW + 8];
    } else {
      // Read back through a draw of the texture into the back buffer.
      ClearAll();
      dev_->SetTexture(0, tex);
      dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
      d3d9test::TLTexVertex q[4] = {{0, 0, 0.5f, 1, 0, 0, 0}, {kW, 0, 0.5f, 1, 0, 1, 0},
                                    {0, kH, 0.5f, 1, 0, 0, 1}, {kW, kH, 0.5f, 1, 0, 1, 1}};
      dev_->SetFVF(d3d9test::kTLTexFvf);
      Draw([&] { dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof q[0]); });
      dev_->SetTexture(0, nullptr);
      dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
      EXPECT_TRUE(Near(Read()[8 * kW + 8], c.want, 8)) << "format R5G6B5 blend " << c.src << "/" << c.dst;
    }
    rt->Release();
    tex->Release();
  }
}

// The caps and format answers promise only what the device does: sRGB writes only to 8-bit
// colour targets, no sRGB reads, vertex textures, bump-map formats or stages, volume textures or
// instancing.
TEST_F(D3D9Pipeline, CapsAndFormatsPromiseOnlyWhatIsBuilt) {
  struct Case {
    const char* what;
    DWORD usage;
    D3DRESOURCETYPE type;
    D3DFORMAT format;
    HRESULT want;
  } cases[] = {
      {"plain texture", 0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
      {"filtered float", D3DUSAGE_QUERY_FILTER, D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16F, D3D_OK},
      {"blended float target", D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_TEXTURE,
       D3DFMT_R32F, D3D_OK},
      {"sRGB read", D3DUSAGE_QUERY_SRGBREAD, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
      {"sRGB write", D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_SRGBWRITE, D3DRTYPE_SURFACE, D3DFMT_X8R8G8B8, D3D_OK},
      {"sRGB write to a float target", D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_SRGBWRITE, D3DRTYPE_TEXTURE,
       D3DFMT_A16B16G16R16F, D3DERR_NOTAVAILABLE},
      {"vertex texture", D3DUSAGE_QUERY_VERTEXTEXTURE, D3DRTYPE_TEXTURE, D3DFMT_R32F, D3DERR_NOTAVAILABLE},
      {"bump map format", 0, D3DRTYPE_TEXTURE, D3DFMT_V8U8, D3DERR_NOTAVAILABLE},
      {"legacy bump map", D3DUSAGE_QUERY_LEGACYBUMPMAP, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
      {"volume texture", 0, D3DRTYPE_VOLUMETEXTURE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, c.type, c.format), c.want) << c.what;
  IDirect3DTexture9* tex = nullptr;
  EXPECT_EQ(dev_->CreateTexture(4, 4, 1, 0, D3DFMT_V8U8, D3DPOOL_MANAGED, &tex, nullptr), D3DERR_INVALIDCALL);
  D3DCAPS9 caps;
  ASSERT_EQ(dev_->GetDeviceCaps(&caps), D3D_OK);
  EXPECT_EQ(caps.TextureCaps & (D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_MIPVOLUMEMAP), 0u);
  EXPECT_EQ(caps.MaxVolumeExtent, 0u);
  EXPECT_EQ(caps.TextureOpCaps & (D3DTEXOPCAPS_BUMPENVMAP | D3DTEXOPCAPS_BUMPENVMAPLUMINANCE), 0u);
  // Instanced stream frequencies are refused; the plain frequency is kept.
  const UINT kInstanceData = 0x40000000u, kIndexedData = 0x80000000u;
  EXPECT_EQ(dev_->SetStreamSourceFreq(0, kIndexedData | 4), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev_->SetStreamSourceFreq(1, kInstanceData | 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev_->SetStreamSourceFreq(0, 1), D3D_OK);
  UINT freq = 0;
  EXPECT_EQ(dev_->GetStreamSourceFreq(0, &freq), D3D_OK);
  EXPECT_EQ(freq, 1u);
}

namespace {
// A square window that records the centre pixel of each frame handed to it.
struct RecordingWindow : Platform::D3D9PresentTarget {
  explicit RecordingWindow(UINT side = 16) : side(side) {}
  bool GetClientSize(HWND w, UINT* width, UINT* height) override {
    if (w != reinterpret_cast<HWND>(this)) return false;
    *width = *height = side;
    return true;
  }
  UINT side;
  void PresentPixels(HWND, const BYTE* px, UINT width, UINT height, UINT pitch, const RECT* placed) override {
    const BYTE* c = px + (height / 2) * pitch + (width / 2) * 4;
    colours.push_back((static_cast<DWORD>(c[3]) << 24) | (static_cast<DWORD>(c[2]) << 16) |
                      (static_cast<DWORD>(c[1]) << 8) | c[0]);
    sizes.push_back({static_cast<LONG>(width), static_cast<LONG>(height)});
    rects.push_back(*placed);
  }
  std::vector<DWORD> colours;
  std::vector<POINT> sizes;
  std::vector<RECT> rects;
};
}  // namespace

// Each presented frame reaches the window once, in order, through the gamma ramp (the ramp in
// force at its Present), whatever the presentation interval and swap effect, stretched or not;
// the next frame's drawing, into the buffer the frame before last was read from, never shows in
// a frame handed over.
TEST(D3D9PresentDelivery, FramesReachTheWindowInOrderThroughTheGammaRamp) {
  const struct {
    UINT interval;
    D3DSWAPEFFECT effect;
    bool stretched;  // presented into the window's top-left 8x8
  } cases[] = {
      {D3DPRESENT_INTERVAL_IMMEDIATE, D3DSWAPEFFECT_DISCARD, false}, {D3DPRESENT_INTERVAL_DEFAULT, D3DSWAPEFFECT_DISCARD, false},
      {D3DPRESENT_INTERVAL_ONE, D3DSWAPEFFECT_DISCARD, false},       {D3DPRESENT_INTERVAL_ONE, D3DSWAPEFFECT_FLIP, false},
      {D3DPRESENT_INTERVAL_ONE, D3DSWAPEFFECT_COPY, false},          {D3DPRESENT_INTERVAL_IMMEDIATE, D3DSWAPEFFECT_COPY, false},
      {D3DPRESENT_INTERVAL_ONE, D3DSWAPEFFECT_DISCARD, true},        {D3DPRESENT_INTERVAL_ONE, D3DSWAPEFFECT_COPY, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "interval " << c.interval << " swap effect " << c.effect << " stretched "
                                      << c.stretched);
    RecordingWindow window;
    Platform::SetD3D9PresentTarget(&window);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = Platform::D3D9Test::HeadlessParams(16, 16);
    pp.hDeviceWindow = reinterpret_cast<HWND>(&window);
    pp.PresentationInterval = c.interval;
    pp.SwapEffect = c.effect;
    IDirect3DDevice9* dev = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev), D3D_OK);
    const RECT quarter = {0, 0, 8, 8};
    const RECT* dst = c.stretched ? &quarter : nullptr;
    // A frame of many triangles keeps the rasteriser behind the recording of the next one.
    std::vector<TLVertex> tris;
    for (int i = 0; i < 3000; ++i)
      for (TLVertex v : {TLVertex{-4, -4, 0.5f, 1, 0}, TLVertex{40, -4, 0.5f, 1, 0}, TLVertex{-4, 40, 0.5f, 1, 0}})
        tris.push_back(v);
    auto frame = [&](DWORD colour) {
      for (TLVertex& v : tris) v.color = 0xFF000000 | colour;
      dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.f, 0);
      dev->BeginScene();
      dev->SetFVF(kTLFvf);
      dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(tris.size() / 3), tris.data(), sizeof(TLVertex));
      dev->EndScene();
      return dev->Present(nullptr, dst, nullptr, nullptr);
    };
    std::vector<DWORD> frames;
    for (DWORD i = 0; i < 12; ++i) frames.push_back(((i * 0x25) & 0xFF) << 16 | ((i * 0x47 + 0x30) & 0xFF) << 8 | 0x80);
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(frame(frames[i]), D3D_OK);
      // Without an interval the frame is there when Present returns; with one, at the latest
      // when the next frame is presented.
      if (c.interval == D3DPRESENT_INTERVAL_IMMEDIATE)
        EXPECT_EQ(window.colours.size(), i + 1);
      else
        EXPECT_GE(window.colours.size(), i);
    }
    D3DGAMMARAMP ramp;
    for (int i = 0; i < 256; ++i) ramp.red[i] = ramp.green[i] = ramp.blue[i] = static_cast<WORD>((255 - i) << 8);
    dev->SetGammaRamp(0, 0, &ramp);
    frame(0x00FF00);
    for (int i = 0; i < 256; ++i) ramp.red[i] = ramp.green[i] = ramp.blue[i] = static_cast<WORD>(i << 8);
    dev->SetGammaRamp(0, 0, &ramp);
    EXPECT_EQ(dev->Release(), 0u);
    d3d->Release();
    Platform::SetD3D9PresentTarget(nullptr);
    ASSERT_EQ(window.colours.size(), frames.size() + 1);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(window.colours[i], 0xFF000000 | frames[i]) << "frame " << i;
    EXPECT_EQ(window.colours.back(), 0xFFFF00FFu);
    const LONG side = c.stretched ? 8 : 16;
    EXPECT_EQ(window.sizes.back().x, side);
    EXPECT_EQ(window.sizes.back().y, side);
    EXPECT_EQ(window.rects.back().right, side);
  }
}

// A program that ends right after presenting, its device never released, ends cleanly while
// the frame is still being read.
HM_CHILD(d3d9_exit_after_present) {
  static RecordingWindow window(1024);
  Platform::SetD3D9PresentTarget(&window);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = Platform::D3D9Test::HeadlessParams(1024, 1024);
  pp.hDeviceWindow = reinterpret_cast<HWND>(&window);
  IDirect3DDevice9* dev = nullptr;
  if (!d3d || d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev) != D3D_OK)
    return 2;
  for (size_t i = 0; i < 3 + args.size(); ++i) {
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.f, 0);
    dev->Present(nullptr, nullptr, nullptr, nullptr);
  }
  return window.colours.empty() ? 3 : 0;
}

TEST(D3D9PresentDelivery, AProgramEndingRightAfterAPresentEndsCleanly) {
  for (int i = 0; i < 8; ++i) EXPECT_EQ(hmtest::RunChild("d3d9_exit_after_present"), 0) << "run " << i;
}

// The driver's program cache: under the runtime root unless the environment names one. The
// child draws once with the environment given and answers 0 when the cache is where expected
// and holds something.
HM_CHILD(d3d9_shader_cache) {
  unsetenv("MESA_SHADER_CACHE_DIR");
  unsetenv("MESA_SHADER_CACHE_DISABLE");
  unsetenv("MESA_DISK_CACHE_DISABLE");
  std::string want = Platform::RuntimeDir() + "/shader-cache";
  if (!args.empty()) {
    want = args[0];
    setenv("MESA_SHADER_CACHE_DIR", want.c_str(), 1);
  }
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = Platform::D3D9Test::HeadlessParams(8, 8);
  IDirect3DDevice9* dev = nullptr;
  if (!d3d || d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev) != D3D_OK)
    return 2;
  TLVertex v[3] = {{0, 0, 0.5f, 1, 0xFFFF0000}, {8, 0, 0.5f, 1, 0xFFFF0000}, {0, 8, 0.5f, 1, 0xFFFF0000}};
  dev->SetFVF(kTLFvf);
  dev->BeginScene();
  dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TLVertex));
  dev->EndScene();
  dev->Release();
  d3d->Release();
  const char* dir = getenv("MESA_SHADER_CACHE_DIR");
  if (!dir || want != dir) return 3;
  DIR* d = opendir(dir);
  if (!d) return 4;
  int entries = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++entries;
  closedir(d);
  return entries > 0 ? 0 : 5;
}

TEST(D3D9ShaderCache, LivesUnderTheRuntimeRootUnlessTheEnvironmentNamesOne) {
  EXPECT_EQ(hmtest::RunChild("d3d9_shader_cache"), 0);
  EXPECT_EQ(hmtest::RunChild("d3d9_shader_cache", {hmtest::MakeTempDir("named-cache")}), 0);
}

// What a minified draw of a texture shows: an 8x8 quad of a 64x64 texture samples level 3.
class D3D9Mipmaps : public D3D9Pipeline {
 protected:
  DWORD Minified(IDirect3DBaseTexture9* t, DWORD mipFilter) { return Drawn(t, mipFilter, 8)[3 * kW + 3] & 0xFFFFFF; }
  // The back buffer after the whole texture is drawn over size x size pixels at the origin.
  std::vector<DWORD> Drawn(IDirect3DBaseTexture9* t, DWORD mipFilter, float size) {
    dev_->SetRenderTarget(0, back_);
    dev_->SetTexture(0, t);
    dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    dev_->SetSamplerState(0, D3DSAMP_MIPFILTER, mipFilter);
    d3d9test::TLTexVertex v[4] = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                  {size, 0, 0.5f, 1, 0xFFFFFFFF, 1, 0},
                                  {0, size, 0.5f, 1, 0xFFFFFFFF, 0, 1},
                                  {size, size, 0.5f, 1, 0xFFFFFFFF, 1, 1}};
    ClearAll();
    dev_->SetFVF(d3d9test::kTLTexFvf);
    Draw([&] { dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]); });
    dev_->SetTexture(0, nullptr);
    return Read();
  }
  // Fills a lockable 32-bit surface with one colour.
  static void Fill(IDirect3DSurface9* s, D3DCOLOR c) {
    D3DSURFACE_DESC d;
    s->GetDesc(&d);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < d.Height; ++y)
      for (UINT x = 0; x < d.Width; ++x) reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = c;
    s->UnlockRect();
  }
  void SetUp() override {
    D3D9Pipeline::SetUp();
    dev_->GetRenderTarget(0, &back_);
  }
  void TearDown() override {
    if (back_) back_->Release();
    D3D9Pipeline::TearDown();
  }
  IDirect3DSurface9* back_ = nullptr;
};

// Automatic mipmaps of a render-target texture follow every way level 0 is written.
TEST_F(D3D9Mipmaps, AutomaticLevelsFollowWritesIntoLevelZero) {
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(dev_->CreateTexture(64, 64, 0, D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP, D3DFMT_X8R8G8B8,
                                D3DPOOL_DEFAULT, &tex, nullptr),
            D3D_OK);
  EXPECT_EQ(tex->GetLevelCount(), 1u);
  IDirect3DSurface9* level0 = nullptr;
  tex->GetSurfaceLevel(0, &level0);
  IDirect3DSurface9* src = nullptr;
  ASSERT_EQ(dev_->CreateRenderTarget(64, 64, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &src, nullptr), D3D_OK);
  IDirect3DSurface9* sysSurface = nullptr;
  ASSERT_EQ(dev_->CreateOffscreenPlainSurface(64, 64, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sysSurface, nullptr), D3D_OK);
  IDirect3DTexture9* sysTexture = nullptr;
  ASSERT_EQ(dev_->CreateTexture(64, 64, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sysTexture, nullptr), D3D_OK);
  struct Case {
    const char* what;
    std::function<void(D3DCOLOR)> write;
  } cases[] = {
      {"clear", [&](D3DCOLOR c) {
         dev_->SetRenderTarget(0, level0);
         dev_->Clear(0, nullptr, D3DCLEAR_TARGET, c, 1.f, 0);
       }},
      {"draw", [&](D3DCOLOR c) {
         dev_->SetRenderTarget(0, level0);
         dev_->SetDepthStencilSurface(nullptr);
         Draw([&] { Quad(0, 0, 64, 64, c); });
       }},
      {"draw, the texture still set", [&](D3DCOLOR c) {
         // Set on a stage that does not read it: the draw must not regenerate the levels from
         // what level 0 held before it.
         dev_->SetRenderTarget(0, level0);
         dev_->SetDepthStencilSurface(nullptr);
         dev_->SetTexture(0, tex);
         dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
         dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
         Draw([&] { Quad(0, 0, 64, 64, c); });
         dev_->SetTexture(0, nullptr);
       }},
      {"stretch", [&](D3DCOLOR c) {
         dev_->ColorFill(src, nullptr, c);
         EXPECT_EQ(dev_->StretchRect(src, nullptr, level0, nullptr, D3DTEXF_NONE), D3D_OK);
       }},
      {"colour fill", [&](D3DCOLOR c) { dev_->ColorFill(level0, nullptr, c); }},
      {"update surface", [&](D3DCOLOR c) {
         Fill(sysSurface, c);
         EXPECT_EQ(dev_->UpdateSurface(sysSurface, nullptr, level0, nullptr), D3D_OK);
       }},
      {"update texture", [&](D3DCOLOR c) {
         IDirect3DSurface9* top = nullptr;
         sysTexture->GetSurfaceLevel(0, &top);
         Fill(top, c);
         top->Release();
         EXPECT_EQ(dev_->UpdateTexture(sysTexture, tex), D3D_OK);
       }},
  };
  IDirect3DSurface9* depth = nullptr;
  dev_->GetDepthStencilSurface(&depth);
  for (DWORD mip : {D3DTEXF_POINT, D3DTEXF_LINEAR})
    for (const Case& c : cases) {
      for (D3DCOLOR colour : {0xFFFF0000u, 0xFF00FF00u}) {
        c.write(colour);
        dev_->SetDepthStencilSurface(depth);
        EXPECT_EQ(Minified(tex, mip), colour & 0xFFFFFF) << c.what << " mip filter " << mip;
      }
    }
  depth->Release();
  sysTexture->Release();
  sysSurface->Release();
  src->Release();
  level0->Release();
  tex->Release();
}

// UpdateSurface of a rectangle into a texture whose content lives on the device (a render
// target, a DEFAULT texture filled by UpdateTexture) replaces that rectangle only.
TEST_F(D3D9Mipmaps, UpdateSurfaceOfARectangleKeepsTheRestOfADeviceTexture) {
  IDirect3DSurface9* sys = nullptr;
  ASSERT_EQ(dev_->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  Fill(sys, 0xFF00FF00);
  IDirect3DTexture9* sysTexture = nullptr;
  ASSERT_EQ(dev_->CreateTexture(64, 64, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sysTexture, nullptr), D3D_OK);
  IDirect3DSurface9* sysTop = nullptr;
  sysTexture->GetSurfaceLevel(0, &sysTop);
  Fill(sysTop, 0xFFFF0000);
  for (DWORD usage : {DWORD(D3DUSAGE_RENDERTARGET), DWORD(0), DWORD(D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP)}) {
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(dev_->CreateTexture(64, 64, 1, usage, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &tex, nullptr), D3D_OK);
    IDirect3DSurface9* level0 = nullptr;
    tex->GetSurfaceLevel(0, &level0);
    if (usage & D3DUSAGE_RENDERTARGET)
      dev_->ColorFill(level0, nullptr, 0xFFFF0000);
    else
      ASSERT_EQ(dev_->UpdateTexture(sysTexture, tex), D3D_OK);
    const RECT from = {0, 0, 8, 8};
    const POINT to = {16, 24};
    ASSERT_EQ(dev_->UpdateSurface(sys, &from, level0, &to), D3D_OK);
    std::vector<DWORD> px = Drawn(tex, D3DTEXF_NONE, 64);  // texel for pixel
    EXPECT_EQ(px[28 * kW + 20] & 0xFFFFFF, 0x00FF00u) << "usage " << usage << ": the rectangle";
    EXPECT_EQ(px[4 * kW + 4] & 0xFFFFFF, 0xFF0000u) << "usage " << usage << ": outside it";
    EXPECT_EQ(px[28 * kW + 40] & 0xFFFFFF, 0xFF0000u) << "usage " << usage << ": beside it";
    level0->Release();
    tex->Release();
  }
  sysTop->Release();
  sysTexture->Release();
  sys->Release();
}

// Managed automatic mipmaps (2D and cube) follow locks of level 0.
TEST_F(D3D9Mipmaps, ManagedAutomaticLevelsFollowLocks) {
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(dev_->CreateTexture(64, 64, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr),
            D3D_OK);
  for (DWORD colour : {0xFF0000FFu, 0xFFFFFF00u}) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < 64; ++y)
      for (UINT x = 0; x < 64; ++x) reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = colour;
    tex->UnlockRect(0);
    EXPECT_EQ(Minified(tex, D3DTEXF_POINT), colour & 0xFFFFFF);
  }
  tex->Release();
}

// With mip filtering off the top level is sampled whatever MAXMIPLEVEL says; with it on,
// MAXMIPLEVEL is the largest level used.
// MAXMIPLEVEL reaches into the hidden levels of automatic mipmaps, regenerated from what was last
// written into level 0, for a render target cleared in stripes and a cube filled by locks. Level 0
// holds one-texel stripes of two colours: level 1 and below are their even mix.
TEST_F(D3D9Mipmaps, MaxMipLevelSamplesTheGeneratedLevelsOfAutomaticMipmaps) {
  IDirect3DTexture9* rt = nullptr;
  ASSERT_EQ(dev_->CreateTexture(64, 64, 0, D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP, D3DFMT_X8R8G8B8,
                                D3DPOOL_DEFAULT, &rt, nullptr),
            D3D_OK);
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(dev_->CreateCubeTexture(64, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr),
            D3D_OK);
  IDirect3DSurface9* level0 = nullptr;
  rt->GetSurfaceLevel(0, &level0);
  auto stripes = [&](D3DCOLOR a, D3DCOLOR b) {
    dev_->SetRenderTarget(0, level0);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, a, 1.f, 0);
    for (LONG x = 1; x < 64; x += 2) {
      const D3DRECT r = {x, 0, x + 1, 64};
      dev_->Clear(1, &r, D3DCLEAR_TARGET, b, 1.f, 0);
    }
    for (UINT f = 0; f < 6; ++f) {
      D3DLOCKED_RECT lr;
      ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(f), 0, &lr, nullptr, 0), D3D_OK);
      for (UINT y = 0; y < 64; ++y)
        for (UINT x = 0; x < 64; ++x) reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = x & 1 ? b : a;
      cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(f), 0);
    }
  };
  // The +X face over the whole target, texel for pixel at level 0.
  auto drawCube = [&](DWORD mipFilter) {
    dev_->SetRenderTarget(0, back_);
    dev_->SetTexture(0, cube);
    dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    dev_->SetSamplerState(0, D3DSAMP_MIPFILTER, mipFilter);
    struct V {
      float x, y, z, rhw, u, v, w;
    } v[4] = {{0, 0, 0.5f, 1, 1, 1, 1},
              {kW, 0, 0.5f, 1, 1, 1, -1},
              {0, kH, 0.5f, 1, 1, -1, 1},
              {kW, kH, 0.5f, 1, 1, -1, -1}};
    ClearAll();
    dev_->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
    Draw([&] { dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]); });
    dev_->SetTexture(0, nullptr);
    return Read();
  };
  struct Case {
    DWORD maxLevel, mipFilter;
    bool mixed;
  } cases[] = {{0, D3DTEXF_POINT, false}, {1, D3DTEXF_POINT, true}, {3, D3DTEXF_POINT, true},
               {3, D3DTEXF_NONE, false},  {6, D3DTEXF_POINT, true}, {9, D3DTEXF_POINT, true}};
  const D3DCOLOR pairs[][2] = {{0xFFFF0000, 0xFF0000FF}, {0xFF00FF00, 0xFFFFFFFF}};
  for (const auto& p : pairs) {
    stripes(p[0], p[1]);
    DWORD mix = 0;
    for (int shift : {0, 8, 16}) mix |= ((((p[0] >> shift) & 0xFF) + ((p[1] >> shift) & 0xFF)) / 2) << shift;
    for (const Case& c : cases) {
      dev_->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, c.maxLevel);
      for (int which = 0; which < 2; ++which) {
        std::vector<DWORD> px = which ? drawCube(c.mipFilter) : Drawn(rt, c.mipFilter, 64);
        const char* what = which ? "cube" : "render target";
        for (UINT x : {20u, 21u}) {
          const DWORD got = px[32 * kW + x] & 0xFFFFFF;
          if (c.mixed)
            EXPECT_TRUE(Near(got, mix, 2)) << what << " max level " << c.maxLevel << " x " << x << " got " << std::hex << got;
          else
            EXPECT_EQ(got, (x & 1 ? p[1] : p[0]) & 0xFFFFFF) << what << " max level " << c.maxLevel << " x " << x;
        }
      }
    }
  }
  dev_->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
  level0->Release();
  cube->Release();
  rt->Release();
}

// Every format the device answers D3D_OK for automatic mipmaps generates them: the levels
// follow each lock of level 0, 16-bit formats as 32-bit ones.
TEST_F(D3D9Mipmaps, FormatsThatGenerateFollowLocks) {
  struct Case {
    D3DFORMAT format;
    UINT bytes;
    DWORD red, blue;  // texels in the format
  } cases[] = {{D3DFMT_A8R8G8B8, 4, 0xFFFF0000, 0xFF0000FF}, {D3DFMT_X8R8G8B8, 4, 0x00FF0000, 0x000000FF},
               {D3DFMT_R5G6B5, 2, 0xF800, 0x001F},           {D3DFMT_A1R5G5B5, 2, 0xFC00, 0x801F},
               {D3DFMT_X1R5G5B5, 2, 0x7C00, 0x001F},         {D3DFMT_A4R4G4B4, 2, 0xFF00, 0xF00F}};
  for (const Case& c : cases) {
    HRESULT answer =
        d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_TEXTURE, c.format);
    ASSERT_TRUE(answer == D3D_OK || answer == D3DOK_NOAUTOGEN) << c.format;
    if (answer != D3D_OK) continue;
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(dev_->CreateTexture(64, 64, 0, D3DUSAGE_AUTOGENMIPMAP, c.format, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    for (DWORD texel : {c.red, c.blue}) {
      D3DLOCKED_RECT lr;
      ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
      for (UINT y = 0; y < 64; ++y)
        for (UINT x = 0; x < 64; ++x) std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * c.bytes, &texel, c.bytes);
      tex->UnlockRect(0);
      EXPECT_EQ(Minified(tex, D3DTEXF_POINT), texel == c.red ? 0xFF0000u : 0x0000FFu) << "format " << c.format;
    }
    tex->Release();
    // Render targets of the format: levels follow clears of level 0.
    if (d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP,
                                D3DRTYPE_TEXTURE, c.format) != D3D_OK)
      continue;
    ASSERT_EQ(dev_->CreateTexture(64, 64, 0, D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP, c.format, D3DPOOL_DEFAULT,
                                  &tex, nullptr),
              D3D_OK);
    IDirect3DSurface9* level0 = nullptr;
    tex->GetSurfaceLevel(0, &level0);
    for (D3DCOLOR colour : {0xFFFF0000u, 0xFF0000FFu}) {
      dev_->SetRenderTarget(0, level0);
      dev_->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.f, 0);
      EXPECT_EQ(Minified(tex, D3DTEXF_POINT), colour & 0xFFFFFF) << "render target format " << c.format;
    }
    level0->Release();
    tex->Release();
  }
}

TEST_F(D3D9Mipmaps, MaxMipLevelAppliesOnlyWithMipFiltering) {
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(dev_->CreateTexture(64, 64, 4, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  const DWORD colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
  for (UINT l = 0; l < 4; ++l) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(l, &lr, nullptr, 0), D3D_OK);
    const UINT size = 64 >> l;
    for (UINT y = 0; y < size; ++y)
      for (UINT x = 0; x < size; ++x)
        reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = 0xFF000000 | colours[l];
    tex->UnlockRect(l);
  }
  struct Case {
    DWORD mip, maxLevel, want;
  } cases[] = {{D3DTEXF_NONE, 0, colours[0]},  {D3DTEXF_NONE, 2, colours[0]},  {D3DTEXF_POINT, 0, colours[3]},
               {D3DTEXF_POINT, 1, colours[3]}, {D3DTEXF_POINT, 3, colours[3]}};
  for (const Case& c : cases) {
    dev_->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, c.maxLevel);
    EXPECT_EQ(Minified(tex, c.mip), c.want) << "mip " << c.mip << " max level " << c.maxLevel;
  }
  // Magnified, the largest allowed level shows.
  dev_->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 2);
  dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  dev_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  dev_->SetTexture(0, tex);
  d3d9test::TLTexVertex v[4] = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                {64, 0, 0.5f, 1, 0xFFFFFFFF, 0.25f, 0},
                                {0, 64, 0.5f, 1, 0xFFFFFFFF, 0, 0.25f},
                                {64, 64, 0.5f, 1, 0xFFFFFFFF, 0.25f, 0.25f}};
  ClearAll();
  dev_->SetFVF(d3d9test::kTLTexFvf);
  Draw([&] { dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]); });
  EXPECT_EQ(Read()[3 * kW + 3] & 0xFFFFFF, colours[2]);
  dev_->SetTexture(0, nullptr);
  tex->Release();
}

// Formats that cannot generate their levels say so with the success code D3DOK_NOAUTOGEN, and
// their textures are still made.
TEST_F(D3D9Mipmaps, FormatsThatCannotGenerateAnswerNoAutogen) {
  struct Case {
    D3DFORMAT format;
    D3DRESOURCETYPE type;
    HRESULT want;
  } cases[] = {{D3DFMT_A8R8G8B8, D3DRTYPE_TEXTURE, D3D_OK},      {D3DFMT_R32F, D3DRTYPE_TEXTURE, D3D_OK},
               {D3DFMT_DXT1, D3DRTYPE_TEXTURE, D3DOK_NOAUTOGEN},  {D3DFMT_DXT5, D3DRTYPE_CUBETEXTURE, D3DOK_NOAUTOGEN}};
  for (const Case& c : cases) {
    EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_AUTOGENMIPMAP, c.type, c.format),
              c.want)
        << c.format;
    IDirect3DTexture9* tex = nullptr;
    EXPECT_EQ(dev_->CreateTexture(64, 64, 0, D3DUSAGE_AUTOGENMIPMAP, c.format, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK)
        << c.format;
    if (tex) {
      EXPECT_EQ(tex->GetLevelCount(), 1u);
      tex->Release();
    }
  }
}

}  // namespace
