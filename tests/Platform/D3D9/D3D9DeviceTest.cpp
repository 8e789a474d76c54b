// The Direct3D 9 stand-in rendered headless and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "D3D9Fixture.h"

namespace {

using d3d9test::kH;
using d3d9test::kTLFvf;
using d3d9test::kTLTexFvf;
using d3d9test::kW;
using d3d9test::TLTexVertex;
using d3d9test::TLVertex;

// Each test draws a small scene through the device, reads the target back with Read and compares
// pixels, or checks the result codes and reference counts the Direct3D 9 rules ask for. The device
// dev_, its presentation parameters pp_ and helpers such as Quad, Read and Channel come from the
// DeviceTest base. A drawing test sets states, clears, draws between BeginScene and EndScene, then
// calls Read. Pixels are indexed as y * kW + x and usually masked with 0xFFFFFF, so alpha does not
// count. Tests lean on default states they do not set themselves, so a changed default can fail a
// test that never names that state.
class D3D9Device : public d3d9test::DeviceTest {
 protected:
  // Makes a one-texel, one-level texture so that any coordinate samples the same colour. The
  // caller owns the returned reference and must release it. The checks are EXPECT rather than
  // ASSERT because a fatal assertion needs a function that returns void.
  IDirect3DTexture9* SolidTexture(D3DCOLOR c, D3DPOOL pool = D3DPOOL_MANAGED) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(dev_->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, pool, &t, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    // The pool must be one whose textures can be locked; a render target in the default pool is
    // refused further down.
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    *static_cast<DWORD*>(lr.pBits) = c;
    t->UnlockRect(0);
    return t;
  }

  // Compares blue, green and red at shifts 0, 8 and 16 and leaves out alpha. The tolerance is per
  // channel, so 0x7F8040 matches 0x808040 at a tolerance of 1, although the packed values are far
  // apart.
  static void ExpectNear(DWORD got, DWORD want, int tol, const char* what) {
    for (int s : {0, 8, 16})
      EXPECT_NEAR(Channel(got, s), Channel(want, s), tol) << what << std::hex << " got 0x" << got << " want 0x" << want;
  }
};

// Fixes the fill rule at the edges: left and top are included, right and bottom are not. The quad
// from (10,12) to (20,30) must give columns 10 to 19 and rows 12 to 29, 180 pixels in total, and a
// shift of one pixel either way fails.
TEST_F(D3D9Device, PretransformedQuadCoversExactlyTheD3DPixels) {
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.f, 0);
  dev_->BeginScene();
  Quad(10, 12, 20, 30, 0xFFFF0000);
  dev_->EndScene();
  auto px = Read();
  for (UINT y = 0; y < kH; ++y)
    for (UINT x = 0; x < kW; ++x) {
      bool inside = x >= 10 && x < 20 && y >= 12 && y < 30;
      // ASSERT stops at the first wrong pixel, which the message names, instead of reporting a
      // failure for each one that follows.
      ASSERT_EQ(px[y * kW + x] & 0xFFFFFF, inside ? 0xFF0000u : 0u) << "pixel " << x << "," << y;
    }
}

TEST_F(D3D9Device, TextureTopRowIsVZero) {
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(dev_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
  DWORD* row0 = static_cast<DWORD*>(lr.pBits);
  // Rows are Pitch bytes apart, which may be more than the 8 bytes two texels take, so the step is
  // made on a byte pointer.
  DWORD* row1 = reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + lr.Pitch);
  row0[0] = row0[1] = 0xFFFF0000;
  row1[0] = row1[1] = 0xFF0000FF;
  t->UnlockRect(0);
  dev_->SetTexture(0, t);
  // Takes the first argument alone, which is the texture by default, so the vertex colour plays no
  // part.
  dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  TLTexVertex v[4] = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                      {kW, 0, 0.5f, 1, 0xFFFFFFFF, 1, 0},
                      {0, kH, 0.5f, 1, 0xFFFFFFFF, 0, 1},
                      {kW, kH, 0.5f, 1, 0xFFFFFFFF, 1, 1}};
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  dev_->BeginScene();
  dev_->SetFVF(kTLTexFvf);
  ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]), D3D_OK);
  dev_->EndScene();
  auto px = Read();
  // Rows 2 and 60 are well away from the middle, where sampling changes from the red texel row to
  // the blue one. A flipped v would swap the two colours.
  EXPECT_EQ(px[2 * kW + 5] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(px[60 * kW + 5] & 0xFFFFFF, 0x0000FFu);
  dev_->SetTexture(0, nullptr);
  t->Release();
}

// Expected results of texture-stage operations on texture T, diffuse D and factor F.
struct StageCase {
  const char* name;
  DWORD op, arg1, arg2;
  // Colour as 0xRRGGBB; the comparison ignores alpha.
  DWORD expected;
};

TEST_F(D3D9Device, TextureStageOperations) {
  // The three alphas differ (0x80, 0x40, 0xC0), so a blend that takes its weight from the wrong
  // source gives another colour. For blendfactoralpha the weight is 0xC0/255, about 0.753: red is
  // 255 * 0.753 + 128 * 0.247, about 223.6, expected as 0xDF. For modulate4x with the factor,
  // green is 0x80 * 0x40 / 255 * 4, about 0x80. In the first stage the current value is the
  // diffuse colour, so blendcurrentalpha expects the same result as blenddiffusealpha.
  const D3DCOLOR T = 0x80FF8040, D = 0x40808080, F = 0xC0204060;
  const StageCase cases[] = {
      {"selectarg1 texture", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xFF8040},
      {"selectarg2 diffuse", D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x808080},
      {"modulate", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x804020},
      {"modulate2x", D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xFF8040},
      {"modulate4x", D3DTOP_MODULATE4X, D3DTA_TEXTURE, D3DTA_TFACTOR, 0x808060},
      {"add", D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_TFACTOR, 0xFFC0A0},
      {"tfactor", D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, 0x204060},
      {"complement", D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, 0x007FBF},
      {"alphareplicate", D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTA_DIFFUSE, 0x808080},
      {"blendfactoralpha", D3DTOP_BLENDFACTORALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xDF8050},
      {"blendtexturealpha", D3DTOP_BLENDTEXTUREALPHA, D3DTA_TFACTOR, D3DTA_DIFFUSE, 0x506070},
      {"blenddiffusealpha", D3DTOP_BLENDDIFFUSEALPHA, D3DTA_TEXTURE, D3DTA_TFACTOR, 0x585058},
      {"blendcurrentalpha", D3DTOP_BLENDCURRENTALPHA, D3DTA_TEXTURE, D3DTA_TFACTOR, 0x585058},
      {"modulatealpha_addcolor", D3DTOP_MODULATEALPHA_ADDCOLOR, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xFFC080},
  };
  IDirect3DTexture9* t = SolidTexture(T);
  dev_->SetTexture(0, t);
  dev_->SetRenderState(D3DRS_TEXTUREFACTOR, F);
  for (const auto& c : cases) {
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    // Operation and both arguments are set afresh for each case, because stage states persist from
    // one draw to the next.
    dev_->SetTextureStageState(0, D3DTSS_COLOROP, c.op);
    dev_->SetTextureStageState(0, D3DTSS_COLORARG1, c.arg1);
    dev_->SetTextureStageState(0, D3DTSS_COLORARG2, c.arg2);
    // All four corners carry D, so interpolation leaves the colour constant and one pixel can
    // stand for the quad.
    TLTexVertex v[4] = {{0, 0, 0.5f, 1, D, 0, 0}, {kW, 0, 0.5f, 1, D, 1, 0}, {0, kH, 0.5f, 1, D, 0, 1},
                        {kW, kH, 0.5f, 1, D, 1, 1}};
    dev_->BeginScene();
    dev_->SetFVF(kTLTexFvf);
    ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]), D3D_OK);
    dev_->EndScene();
    // The tolerance of 2 absorbs rounding, such as 223.6 against the expected 223.
    ExpectNear(Read()[32 * kW + 32], c.expected, 2, c.name);
  }
  // Unbound before the release so the stage is not left pointing at a texture the test has given
  // up.
  dev_->SetTexture(0, nullptr);
  t->Release();
}

struct BlendCase {
  const char* name;
  // Source factor, destination factor and the operation that joins the two products.
  DWORD src, dst, op;
  DWORD expected;
};

TEST_F(D3D9Device, BlendModes) {
  // The source alpha 0x80 is about 0.502. For srcalpha/invsrcalpha, red is 255 * 0.502 + 32 *
  // 0.498, about 144 or 0x90. Reverse subtract takes source from destination and clamps at zero,
  // so only blue survives: 0x80 - 0x00. MAX ignores the factors. BOTHSRCALPHA overrides the
  // destination factor, so the ZERO in that row must have no effect and the result equals the
  // first row.
  const D3DCOLOR dstColor = 0xFF204080, srcColor = 0x80FF8000;
  const BlendCase cases[] = {
      {"srcalpha/invsrcalpha", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 0x906040},
      {"one/one", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, 0xFFC080},
      {"zero/srccolor", D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD, 0x202000},
      {"destcolor/zero", D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0x202000},
      {"one/one revsubtract", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, 0x000080},
      {"one/one max", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX, 0xFF8080},
      {"bothsrcalpha", D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0x906040},
  };
  for (const auto& c : cases) {
    // Cleared for each case, since blending reads what is in the target and the previous result
    // would otherwise become the destination.
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, dstColor, 1.f, 0);
    dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev_->SetRenderState(D3DRS_SRCBLEND, c.src);
    dev_->SetRenderState(D3DRS_DESTBLEND, c.dst);
    dev_->SetRenderState(D3DRS_BLENDOP, c.op);
    // Colour and alpha both come from the vertex, so the source alpha in the blend is the 0x80 of
    // srcColor.
    dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    dev_->BeginScene();
    Quad(0, 0, kW, kH, srcColor);
    dev_->EndScene();
    ExpectNear(Read()[10 * kW + 10], c.expected, 2, c.name);
  }
}

// Checks the default comparison and then D3DCMP_GREATER against the same depth contents. The
// second scene is drawn without a clear, so it tests against 0.3 and 0.6 where the first two quads
// left them and 1.0 elsewhere.
TEST_F(D3D9Device, DepthTestKeepsTheNearerQuad) {
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  dev_->BeginScene();
  Quad(0, 0, 40, 40, 0xFF00FF00, 0.3f);
  Quad(20, 20, 60, 60, 0xFFFF0000, 0.6f);  // behind: hidden where they overlap
  dev_->EndScene();
  auto px = Read();
  // At (30,30) both quads overlap and the later one, at 0.6, must lose to the stored 0.3. At
  // (50,50) only the second covers the pixel, and it passes against the cleared 1.0.
  EXPECT_EQ(px[30 * kW + 30] & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(px[50 * kW + 50] & 0xFFFFFF, 0xFF0000u);
  dev_->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
  dev_->BeginScene();
  Quad(0, 0, 64, 64, 0xFF0000FF, 0.9f);
  dev_->EndScene();
  px = Read();
  EXPECT_EQ(px[30 * kW + 30] & 0xFFFFFF, 0x0000FFu);  // 0.9 > 0.3 passes
  EXPECT_EQ(px[5 * kW + 60] & 0xFFFFFF, 0u);          // 0.9 > 1.0 fails
}

// Writes a mask into the stencil buffer, then draws through it. The first quad sets the stencil to
// 1 in columns 0 to 31 without touching colour; the second passes only where the stencil equals 1.
TEST_F(D3D9Device, StencilMasksDrawing) {
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.f, 0);
  dev_->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  dev_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  dev_->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
  dev_->SetRenderState(D3DRS_STENCILREF, 1);
  // Colour writes are off while the mask is made; otherwise the white quad would show up in the
  // target as well.
  dev_->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  dev_->BeginScene();
  Quad(0, 0, 32, 64, 0xFFFFFFFF);
  // States change between two draws of one scene, so each draw must use the values in force when
  // it is issued. The reference stays 1 for the comparison.
  dev_->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  dev_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  dev_->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  // Both quads take the same default depth, so a depth test that rejected equal values would hide
  // this one.
  Quad(0, 0, 64, 64, 0xFF00FF00);
  dev_->EndScene();
  auto px = Read();
  EXPECT_EQ(px[10 * kW + 10] & 0xFFFFFF, 0x00FF00u);
  // Column 50 still holds the cleared stencil value 0, which is not equal to 1, so the clear
  // colour remains.
  EXPECT_EQ(px[10 * kW + 50] & 0xFFFFFF, 0u);
}

TEST_F(D3D9Device, CullModeFollowsClockwiseFronts) {
  // Clockwise on screen (y down): (0,0) -> (64,0) -> (0,64).
  TLVertex cw[3] = {{0, 0, 0.5f, 1, 0xFFFF0000}, {64, 0, 0.5f, 1, 0xFFFF0000}, {0, 64, 0.5f, 1, 0xFFFF0000}};
  // Swapping the last two corners reverses the winding and keeps the same area, so the pixel read
  // below lies inside both triangles.
  TLVertex ccw[3] = {cw[0], cw[2], cw[1]};
  struct Case {
    // The cull state names the winding that is removed: D3DCULL_CCW leaves the clockwise triangle
    // visible.
    DWORD cull;
    bool cwDrawn, ccwDrawn;
  } cases[] = {{D3DCULL_CCW, true, false}, {D3DCULL_CW, false, true}, {D3DCULL_NONE, true, true}};
  for (const auto& c : cases) {
    dev_->SetRenderState(D3DRS_CULLMODE, c.cull);
    for (int which = 0; which < 2; ++which) {
      // Cleared before each draw so that a triangle from the previous pass cannot count as drawn.
      dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
      dev_->BeginScene();
      dev_->SetFVF(kTLFvf);
      dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, which == 0 ? cw : ccw, sizeof(TLVertex));
      dev_->EndScene();
      // The clear colour is 0, so any colour at (5,5) means the triangle was drawn; 5 + 5 is below
      // 64, which puts the point inside the slanted edge.
      bool drawn = (Read()[5 * kW + 5] & 0xFFFFFF) != 0;
      EXPECT_EQ(drawn, which == 0 ? c.cwDrawn : c.ccwDrawn) << "cull " << c.cull << " winding " << which;
    }
  }
}

// Draws two halves whose alphas lie on either side of the reference, so both a strict comparison
// and an off-by-one reference would show.
TEST_F(D3D9Device, AlphaTestDiscardsBelowReference) {
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  // The test looks at the alpha leaving the texture stages, so the vertex alpha has to be passed
  // through.
  dev_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  dev_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  dev_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  dev_->SetRenderState(D3DRS_ALPHAREF, 0x80);
  dev_->BeginScene();
  Quad(0, 0, 32, 64, 0x7FFF0000);  // alpha 0x7F < 0x80: discarded
  Quad(32, 0, 64, 64, 0x80FF0000);  // equal: kept
  dev_->EndScene();
  auto px = Read();
  EXPECT_EQ(px[10 * kW + 10] & 0xFFFFFF, 0u);
  EXPECT_EQ(px[10 * kW + 50] & 0xFFFFFF, 0xFF0000u);
}

// Transformed geometry: identity world/view, orthographic-ish projection mapping x,y in -1..1.
struct LVertex {
  // The members follow the order in which a vertex format lays out its data: position, normal,
  // diffuse, texture coordinates. Moving one breaks the match with kLFvf.
  float x, y, z;
  float nx, ny, nz;
  D3DCOLOR color;
  float u, v;
};
// Describes LVertex: 12 + 12 + 4 + 8 = 36 bytes. Draws pass the struct size as stride, so the two
// must change together.
constexpr DWORD kLFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;

TEST_F(D3D9Device, ClipPlaneCutsWorldSpaceGeometry) {
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  LVertex v[4] = {{-1, 1, 0.5f, 0, 0, -1, 0xFFFF0000, 0, 0},
                  {1, 1, 0.5f, 0, 0, -1, 0xFFFF0000, 1, 0},
                  {-1, -1, 0.5f, 0, 0, -1, 0xFFFF0000, 0, 1},
                  {1, -1, 0.5f, 0, 0, -1, 0xFFFF0000, 1, 1}};
  float plane[4] = {1, 0, 0, 0};  // keeps x >= 0: the right half
  // The plane keeps points where a*x + b*y + c*z + d >= 0. With (1, 0, 0, 0) that is x >= 0, so
  // the left corners at x = -1 are cut off.
  dev_->SetClipPlane(0, plane);
  dev_->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
  dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev_->BeginScene();
  dev_->SetFVF(kLFvf);
  ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]), D3D_OK);
  dev_->EndScene();
  auto px = Read();
  EXPECT_EQ(px[32 * kW + 10] & 0xFFFFFF, 0u);
  EXPECT_EQ(px[32 * kW + 50] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(px[5 * kW + 50] & 0xFFFFFF, 0xFF0000u);  // NDC y up is row 0 at the top
}

// Computes the expected colour on the CPU and compares it with the drawn one, so lighting,
// texturing and fog are checked together and in their order. Lighting comes first and is clamped,
// the texture multiplies it, and fog mixes in last.
TEST_F(D3D9Device, LitFoggedTexturedTriangleMatchesTheFormulas) {
  const D3DCOLOR texColor = 0xFFC08040;
  IDirect3DTexture9* t = SolidTexture(texColor);
  dev_->SetTexture(0, t);
  dev_->SetRenderState(D3DRS_LIGHTING, TRUE);
  dev_->SetRenderState(D3DRS_AMBIENT, 0xFF202020);
  dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  D3DMATERIAL9 m{};
  m.Diffuse = {1.f, 0.8f, 0.6f, 1.f};
  m.Ambient = {1.f, 1.f, 1.f, 1.f};
  dev_->SetMaterial(&m);
  D3DLIGHT9 l{};
  l.Type = D3DLIGHT_DIRECTIONAL;
  l.Diffuse = {0.9f, 0.9f, 0.9f, 1.f};
  // The length is 1, since 0.36 + 0.64 = 1. The CPU model uses the vector as it is, so another
  // direction has to be normalised too.
  const float dir[3] = {0.f, -0.6f, 0.8f};  // normalised
  l.Direction = {dir[0], dir[1], dir[2]};
  dev_->SetLight(0, &l);
  dev_->LightEnable(0, TRUE);
  // Makes lighting read the material. With vertex colours on, the white vertex diffuse would by
  // default replace m.Diffuse and the three channels would no longer differ.
  dev_->SetRenderState(D3DRS_COLORVERTEX, FALSE);
  dev_->SetRenderState(D3DRS_FOGENABLE, TRUE);
  dev_->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
  dev_->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FF);
  float fogStart = 0.f, fogEnd = 2.f;
  DWORD bits;
  // Fog distances travel as the bit pattern of a float inside a DWORD. A numeric cast would hand
  // over the integer 2, which read as a float is almost zero.
  std::memcpy(&bits, &fogStart, 4);
  dev_->SetRenderState(D3DRS_FOGSTART, bits);
  std::memcpy(&bits, &fogEnd, 4);
  dev_->SetRenderState(D3DRS_FOGEND, bits);
  // The quad lies at eye depth 0.5 facing the camera (normal towards -z).
  LVertex v[4] = {{-1, 1, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0, 0},
                  {1, 1, 0.5f, 0, 0, -1, 0xFFFFFFFF, 1, 0},
                  {-1, -1, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0, 1},
                  {1, -1, 0.5f, 0, 0, -1, 0xFFFFFFFF, 1, 1}};
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  dev_->BeginScene();
  dev_->SetFVF(kLFvf);
  ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]), D3D_OK);
  dev_->EndScene();
  // CPU model: diffuse = ambient*Ca + Ld*Cd*max(0, N.L), L = -dir; times texture; fogged.
  float NdotL = std::max(0.f, 0.f * -dir[0] + 0.f * -dir[1] + -1.f * -dir[2]);
  float mat[3] = {m.Diffuse.r, m.Diffuse.g, m.Diffuse.b};
  float tex[3] = {0xC0 / 255.f, 0x80 / 255.f, 0x40 / 255.f};
  float fogc[3] = {0.f, 0.f, 1.f};
  // Linear fog: (2 - 0.5) / (2 - 0) = 0.75, so three quarters of the lit colour remain and one
  // quarter is fog.
  float f = (fogEnd - 0.5f) / (fogEnd - fogStart);
  DWORD expected = 0;
  int shifts[3] = {16, 8, 0};
  for (int i = 0; i < 3; ++i) {
    // Red: 0.125 + 0.9 * 1 * 0.8 is about 0.845. Times the texture's 0.753 and the fog weight 0.75
    // this gives about 0.477, or 122 of 255. The clamp to 1 comes before the texture is applied.
    float lit = std::min(1.f, 0x20 / 255.f * 1.f + 0.9f * mat[i] * NdotL);
    float c = f * (lit * tex[i]) + (1 - f) * fogc[i];
    expected |= static_cast<DWORD>(std::lround(c * 255.f)) << shifts[i];
  }
  // The tolerance of 3 leaves room for rounding in the several steps.
  ExpectNear(Read()[32 * kW + 32], expected, 3, "lit fogged textured");
  dev_->SetTexture(0, nullptr);
  t->Release();
}

// Walks a device through loss and recovery. Reset must fail while a default-pool resource is alive
// and succeed once it is released, while the managed texture lives through the whole sequence.
TEST_F(D3D9Device, LostDeviceResetsOnlyWithoutDefaultResources) {
  IDirect3DTexture9* def = nullptr;
  ASSERT_EQ(dev_->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &def, nullptr),
            D3D_OK);
  IDirect3DTexture9* managed = SolidTexture(0xFF123456);
  Platform::D3D9Test::LoseDevice(dev_);
  EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  // The first query after the loss reports the device as lost, and the next one says it can be
  // reset. The two calls look alike, but their order is what is tested.
  EXPECT_EQ(dev_->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(dev_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  // Reset may write to the structure it is given, so each attempt starts from a new copy of pp_.
  D3DPRESENT_PARAMETERS pp = pp_;
  EXPECT_EQ(dev_->Reset(&pp), D3DERR_INVALIDCALL);
  // A failed Reset must leave the device waiting for another attempt.
  EXPECT_EQ(dev_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  // A count of 0 shows that the test held the last reference, so nothing from the default pool is
  // left to block Reset.
  EXPECT_EQ(def->Release(), 0u);
  pp = pp_;
  EXPECT_EQ(dev_->Reset(&pp), D3D_OK);
  EXPECT_EQ(dev_->TestCooperativeLevel(), D3D_OK);
  // The managed texture kept its contents: draw it and read it back.
  dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
  // Reset returns states to their defaults, so what the draw depends on is set after it.
  dev_->SetTexture(0, managed);
  dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  TLTexVertex v[4] = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                      {kW, 0, 0.5f, 1, 0xFFFFFFFF, 1, 0},
                      {0, kH, 0.5f, 1, 0xFFFFFFFF, 0, 1},
                      {kW, kH, 0.5f, 1, 0xFFFFFFFF, 1, 1}};
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  dev_->BeginScene();
  dev_->SetFVF(kTLTexFvf);
  ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]), D3D_OK);
  dev_->EndScene();
  EXPECT_EQ(Read()[20 * kW + 20] & 0xFFFFFF, 0x123456u);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(managed->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  // The draw showed the colour; the lock also checks the stored alpha byte, 0xFF.
  EXPECT_EQ(*static_cast<DWORD*>(lr.pBits), 0xFF123456u);
  managed->UnlockRect(0);
  dev_->SetTexture(0, nullptr);
  managed->Release();
}

// A reference to the implicit back buffer blocks Reset just as a default-pool resource does, even
// though the device made the surface itself. Releasing it is enough for the next Reset to succeed.
TEST_F(D3D9Device, HeldBackBufferBlocksReset) {
  IDirect3DSurface9* bb = nullptr;
  ASSERT_EQ(dev_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
  D3DPRESENT_PARAMETERS pp = pp_;
  EXPECT_EQ(dev_->Reset(&pp), D3DERR_INVALIDCALL);
  bb->Release();
  pp = pp_;
  EXPECT_EQ(dev_->Reset(&pp), D3D_OK);
}

// Feeds out-of-range and out-of-order calls to buffers, textures and draws, and expects an error
// code for each. Valid calls sit between them to show that a refused call leaves the object
// usable.
TEST_F(D3D9Device, BadLocksAndDrawsFailWithoutCrashing) {
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(dev_->CreateVertexBuffer(3 * sizeof(TLVertex), 0, kTLFvf, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  void* p = nullptr;
  // The buffer holds three vertices. Asking for four runs past the end, and the next call starts
  // exactly at the end, where not even one byte is left.
  EXPECT_EQ(vb->Lock(0, 4 * sizeof(TLVertex), &p, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(vb->Lock(3 * sizeof(TLVertex), 1, &p, 0), D3DERR_INVALIDCALL);
  // Nothing may be locked after the two refused calls, so Unlock has nothing to undo.
  EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
  // Offset 0 with size 0 means the whole buffer.
  ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
  std::memset(p, 0, 3 * sizeof(TLVertex));
  vb->Unlock();

  IDirect3DTexture9* t = nullptr;
  // A level count of 0 asks for the full chain: 8, 4, 2 and 1 texels wide, hence four levels
  // numbered 0 to 3.
  ASSERT_EQ(dev_->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  EXPECT_EQ(t->GetLevelCount(), 4u);
  D3DLOCKED_RECT lr;
  // The right edge 9 is beyond the width of 8. Right and bottom are exclusive, so the 8 in the
  // valid rectangle below is still allowed.
  RECT outside = {4, 4, 9, 8};
  EXPECT_EQ(t->LockRect(0, &lr, &outside, 0), D3DERR_INVALIDCALL);
  // Level 4 is one past the last.
  EXPECT_EQ(t->LockRect(4, &lr, nullptr, 0), D3DERR_INVALIDCALL);
  RECT inside = {4, 4, 8, 8};
  ASSERT_EQ(t->LockRect(0, &lr, &inside, 0), D3D_OK);
  EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);  // already locked
  t->UnlockRect(0);
  IDirect3DTexture9* rt = nullptr;
  ASSERT_EQ(dev_->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rt, nullptr),
            D3D_OK);
  // A render target in the default pool cannot be locked.
  EXPECT_EQ(rt->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);

  dev_->BeginScene();
  dev_->SetFVF(kTLFvf);
  EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);  // no stream
  dev_->SetStreamSource(0, vb, 0, sizeof(TLVertex));
  EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
  // Starting at vertex 1, a triangle needs vertices 1 to 3, but the buffer ends at 2. Two
  // triangles, as in the next call, would need six vertices.
  EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1), D3DERR_INVALIDCALL);  // too few vertices
  EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3DERR_INVALIDCALL);
  IDirect3DIndexBuffer9* ib = nullptr;
  // Six bytes hold exactly three 16-bit indices.
  ASSERT_EQ(dev_->CreateIndexBuffer(6, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
  ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
  WORD idx[3] = {0, 1, 7};
  std::memcpy(p, idx, 6);
  ib->Unlock();
  dev_->SetIndices(ib);
  EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1), D3DERR_INVALIDCALL);  // index 7
  dev_->EndScene();
  // Stream and indices are unbound before their buffers are released at the end.
  dev_->SetStreamSource(0, nullptr, 0, 0);
  dev_->SetIndices(nullptr);
  EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);  // outside a scene
  ib->Release();
  rt->Release();
  t->Release();
  vb->Release();
}

// Checks the counts that Release and AddRef return, and that two getters can hand out the same
// object.
TEST_F(D3D9Device, ReferenceCountsAndIdentity) {
  IDirect3DSurface9* a = nullptr;
  IDirect3DSurface9* b = nullptr;
  ASSERT_EQ(dev_->GetRenderTarget(0, &a), D3D_OK);
  ASSERT_EQ(dev_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &b), D3D_OK);
  EXPECT_EQ(a, b);
  // Render target and back buffer are one surface with two references handed out, so the releases
  // return 1 and then 0.
  EXPECT_EQ(a->Release(), 1u);
  EXPECT_EQ(b->Release(), 0u);
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(dev_->CreateTexture(4, 4, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  IDirect3DSurface9* level = nullptr;
  ASSERT_EQ(t->GetSurfaceLevel(1, &level), D3D_OK);
  // One reference from creation, one through the level surface and one from this AddRef make 3.
  // The Release that follows undoes only the last.
  EXPECT_EQ(t->AddRef(), 3u);  // the level counts on its texture
  t->Release();
  IDirect3DDevice9* d = nullptr;
  ASSERT_EQ(level->GetDevice(&d), D3D_OK);
  EXPECT_EQ(d, dev_);
  // GetDevice hands out a counted reference, so it has to be given back.
  d->Release();
  D3DSURFACE_DESC desc;
  level->GetDesc(&desc);
  // Level 1 of a texture 4 wide is 4 / 2 = 2 wide.
  EXPECT_EQ(desc.Width, 2u);
  level->Release();
  EXPECT_EQ(t->Release(), 0u);
  // A depth surface may be unset and put back.
  IDirect3DSurface9* ds = nullptr;
  // The reference in ds is kept until the surface has been put back, so there is something to
  // restore.
  ASSERT_EQ(dev_->GetDepthStencilSurface(&ds), D3D_OK);
  EXPECT_EQ(dev_->SetDepthStencilSurface(nullptr), D3D_OK);
  IDirect3DSurface9* none = nullptr;
  EXPECT_EQ(dev_->GetDepthStencilSurface(&none), D3DERR_NOTFOUND);
  EXPECT_EQ(dev_->SetDepthStencilSurface(ds), D3D_OK);
  ds->Release();
}

// Changes the back buffer after Present and expects the front buffer to hold the presented colour
// still.
TEST_F(D3D9Device, PresentKeepsTheFrontBuffer) {
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF336699, 1.f, 0);
  ASSERT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.f, 0);
  D3DDISPLAYMODE mode;
  ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &mode), D3D_OK);
  IDirect3DSurface9* shot = nullptr;
  // The front buffer is copied at the size of the display mode, not of the back buffer, so the
  // receiving surface takes its size from the mode.
  ASSERT_EQ(dev_->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &shot,
                                              nullptr),
            D3D_OK);
  ASSERT_EQ(dev_->GetFrontBufferData(0, shot), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(shot->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Pixel 10 of the first row, so the pitch is not needed. A black result would mean that the
  // second clear had reached the front buffer.
  EXPECT_EQ(static_cast<DWORD*>(lr.pBits)[10], 0xFF336699u);
  shot->UnlockRect();
  shot->Release();
}

// Counts generated programs as draws alternate between two state sets. A new position or colour
// must not create a program, turning fog on must create exactly one, and turning it off again must
// find the earlier one.
TEST_F(D3D9Device, ProgramsAreCachedByState) {
  dev_->BeginScene();
  Quad(0, 0, 8, 8, 0xFFFFFFFF);
  UINT after1 = Platform::D3D9Test::GeneratedProgramCount(dev_);
  Quad(8, 8, 16, 16, 0xFFFF00FF);
  dev_->SetRenderState(D3DRS_FOGENABLE, TRUE);
  Quad(8, 8, 16, 16, 0xFFFF00FF);
  UINT after3 = Platform::D3D9Test::GeneratedProgramCount(dev_);
  dev_->SetRenderState(D3DRS_FOGENABLE, FALSE);
  Quad(8, 8, 16, 16, 0xFFFF00FF);
  dev_->EndScene();
  // The second quad and the first fogged one both lie between the two counts, so a difference of 1
  // also shows that the second quad added nothing.
  EXPECT_EQ(after3, after1 + 1);
  EXPECT_EQ(Platform::D3D9Test::GeneratedProgramCount(dev_), after3);
}

TEST_F(D3D9Device, CapsHookChangesWhatTheDeviceAccepts) {
  Platform::D3D9Test::CapsOverride caps;
  caps.pow2Textures = true;
  caps.streamOffset = false;
  caps.validateResult = D3DERR_UNSUPPORTEDCOLOROPERATION;
  // Installed when the device already exists, so the checks below show that the override is
  // honoured without creating the device again.
  Platform::D3D9Test::SetCaps(caps);
  D3DCAPS9 c;
  ASSERT_EQ(dev_->GetDeviceCaps(&c), D3D_OK);
  EXPECT_TRUE(c.TextureCaps & D3DPTEXTURECAPS_POW2);
  EXPECT_FALSE(c.DevCaps2 & D3DDEVCAPS2_STREAMOFFSET);
  IDirect3DTexture9* t = nullptr;
  // 6 is not a power of two, so the size is refused once the override demands one.
  EXPECT_EQ(dev_->CreateTexture(6, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3DERR_INVALIDCALL);
  DWORD passes = 0;
  EXPECT_EQ(dev_->ValidateDevice(&passes), D3DERR_UNSUPPORTEDCOLOROPERATION);
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(dev_->CreateVertexBuffer(256, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  // The offset of 16 is what is refused, as stream offsets were switched off above.
  EXPECT_EQ(dev_->SetStreamSource(0, vb, 16, 16), D3DERR_INVALIDCALL);
  vb->Release();
}

// Needs no device, so it creates and releases its own Direct3D object instead of using the
// fixture.
TEST(D3D9Adapter, HeadlessAdapterAndModes) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  EXPECT_EQ(d3d->GetAdapterCount(), 1u);
  D3DDISPLAYMODE m;
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &m), D3D_OK);
  EXPECT_EQ(m.Format, D3DFMT_X8R8G8B8);
  // Modes are listed per format, so 16-bit modes can be counted although the desktop format is
  // 32-bit.
  UINT n = d3d->GetAdapterModeCount(0, D3DFMT_R5G6B5);
  ASSERT_GT(n, 3u);
  bool found = false;
  for (UINT i = 0; i < n; ++i) {
    D3DDISPLAYMODE e;
    ASSERT_EQ(d3d->EnumAdapterModes(0, D3DFMT_R5G6B5, i, &e), D3D_OK);
    EXPECT_EQ(e.Format, D3DFMT_R5G6B5);
    // The current desktop size must be among the 16-bit modes too.
    if (e.Width == m.Width && e.Height == m.Height) found = true;
  }
  EXPECT_TRUE(found);
  D3DADAPTER_IDENTIFIER9 id;
  ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
  EXPECT_GT(strlen(id.Description), 0u);
  // Checks one depth format that must be offered and one that must be refused, so an answer that
  // ignored the format would fail.
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                   D3DFMT_D24S8),
            D3D_OK);
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                   D3DFMT_D24X4S4),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d->Release(), 0u);
}

}  // namespace
