// Fog as the device blends it: vertex fog on eye depth or range, table fog on depth (winning over
// vertex fog), vertex shaders' fog output, pre-transformed vertices' specular alpha, degenerate
// linear ranges, and the per-vertex factor interpolated across a primitive before it is clamped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "D3D9ShaderFixture.h"

namespace {

using shadertest::kH;
using shadertest::kW;

constexpr D3DCOLOR kRed = 0xFFFF0000, kBlue = 0xFF0000FF;

struct Vertex {
  float x, y, z;
  D3DCOLOR diffuse, specular;
};
struct TVertex {
  float x, y, z, rhw;
  D3DCOLOR diffuse, specular;
};

DWORD Bits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

// Red fogged towards blue by the factor f (1: no fog).
DWORD Pack(const float rgb[3]) {
  DWORD c = 0xFF000000;
  for (int i = 0; i < 3; ++i)
    c |= static_cast<DWORD>(std::lround(std::min(1.f, std::max(0.f, rgb[i])) * 255.f)) << (16 - 8 * i);
  return c;
}

DWORD Fogged(float f, D3DCOLOR colour = kRed) {
  f = std::min(1.f, std::max(0.f, f));
  float rgb[3];
  for (int i = 0; i < 3; ++i) {
    float c = ((colour >> (16 - 8 * i)) & 0xFF) / 255.f, fog = ((kBlue >> (16 - 8 * i)) & 0xFF) / 255.f;
    rgb[i] = f * c + (1 - f) * fog;
  }
  return Pack(rgb);
}

class D3D9Fog : public shadertest::ShaderDevice {
 protected:
  void SetUp() override {
    ShaderDevice::SetUp();
    dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    dev_->SetRenderState(D3DRS_FOGENABLE, TRUE);
    dev_->SetRenderState(D3DRS_FOGCOLOR, kBlue);
  }
  void Fog(DWORD vertexMode, DWORD tableMode, float start, float end, float density = 1.f, BOOL range = FALSE) {
    dev_->SetRenderState(D3DRS_FOGVERTEXMODE, vertexMode);
    dev_->SetRenderState(D3DRS_FOGTABLEMODE, tableMode);
    dev_->SetRenderState(D3DRS_FOGSTART, Bits(start));
    dev_->SetRenderState(D3DRS_FOGEND, Bits(end));
    dev_->SetRenderState(D3DRS_FOGDENSITY, Bits(density));
    dev_->SetRenderState(D3DRS_RANGEFOGENABLE, range);
  }
  // An untransformed quad over x, y in -h..h at depth z (identity transforms: eye z is z).
  void Quad(float z, float h = 1.f, D3DCOLOR specular = 0) {
    Vertex v[4] = {{-h, h, z, kRed, specular}, {h, h, z, kRed, specular}, {-h, -h, z, kRed, specular},
                   {h, -h, z, kRed, specular}};
    dev_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
    Frame([&] { return dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)); });
  }
  // A pre-transformed quad over the whole target; left and right edges with their own values.
  void ScreenQuad(float zl, float zr, D3DCOLOR specl, D3DCOLOR specr, D3DCOLOR left = kRed, D3DCOLOR right = kRed) {
    TVertex v[4] = {{0, 0, zl, 1, left, specl}, {kW, 0, zr, 1, right, specr}, {0, kH, zl, 1, left, specl},
                    {kW, kH, zr, 1, right, specr}};
    dev_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
    Frame([&] { return dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TVertex)); });
  }
  template <class F>
  void Frame(F draw) {
    EXPECT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.f, 0), D3D_OK);
    dev_->BeginScene();
    EXPECT_EQ(draw(), D3D_OK);
    dev_->EndScene();
  }
};

// The documented formulas on the distance d: eye depth, or the eye distance with range fog.
float Formula(DWORD mode, float d, float start, float end, float density) {
  switch (mode) {
    case D3DFOG_LINEAR: return (end - d) / (end - start);
    case D3DFOG_EXP: return std::exp(-d * density);
    default: return std::exp(-(d * density) * (d * density));
  }
}

TEST_F(D3D9Fog, UntransformedVertexAndTableFogFollowTheFormulas) {
  struct Case {
    const char* what;
    DWORD vertexMode, tableMode;
    BOOL range;
    bool shader;  // drawn through a vertex shader that passes position and colour (fog output 0.25)
  } cases[] = {
      {"vertex linear", D3DFOG_LINEAR, D3DFOG_NONE, FALSE, false},
      {"vertex exp", D3DFOG_EXP, D3DFOG_NONE, FALSE, false},
      {"vertex exp2", D3DFOG_EXP2, D3DFOG_NONE, FALSE, false},
      {"vertex linear, range", D3DFOG_LINEAR, D3DFOG_NONE, TRUE, false},
      {"vertex exp, range", D3DFOG_EXP, D3DFOG_NONE, TRUE, false},
      {"vertex exp2, range", D3DFOG_EXP2, D3DFOG_NONE, TRUE, false},
      {"table linear over vertex exp", D3DFOG_EXP, D3DFOG_LINEAR, FALSE, false},
      {"table exp over vertex linear, range", D3DFOG_LINEAR, D3DFOG_EXP, TRUE, false},
      {"table exp2 alone", D3DFOG_NONE, D3DFOG_EXP2, FALSE, false},
      {"shader, vertex linear", D3DFOG_LINEAR, D3DFOG_NONE, FALSE, true},
      {"shader, vertex exp, range", D3DFOG_EXP, D3DFOG_NONE, TRUE, true},
      {"shader, table linear", D3DFOG_EXP, D3DFOG_LINEAR, FALSE, true},
      {"shader, table exp2", D3DFOG_NONE, D3DFOG_EXP2, TRUE, true},
  };
  const float start = 0.f, end = 2.f, density = 1.5f, h = 0.5f;
  IDirect3DVertexShader9* vs = CompileVS(
      "struct O { float4 p : POSITION; float4 c : COLOR0; float f : FOG; };\n"
      "O main(float4 p : POSITION, float4 c : COLOR0) { O o; o.p = p; o.c = c; o.f = 0.25; return o; }\n");
  ASSERT_NE(vs, nullptr);
  for (const Case& c : cases)
    for (float z : {0.1f, 1.0f}) {
      Fog(c.vertexMode, c.tableMode, start, end, density, c.range);
      dev_->SetVertexShader(c.shader ? vs : nullptr);
      Quad(z, h);
      float f;
      if (c.tableMode != D3DFOG_NONE)
        f = Formula(c.tableMode, z, start, end, density);  // depth per pixel, never range
      else if (c.shader)
        f = 0.25f;
      else
        f = Formula(c.vertexMode, c.range ? std::sqrt(2 * h * h + z * z) : z, start, end, density);
      EXPECT_TRUE(Near(Read()[32 * kW + 32], Fogged(f), 4)) << c.what << ", z " << z << ", factor " << f;
    }
  dev_->SetVertexShader(nullptr);
  vs->Release();
}

// FOGSTART beyond FOGEND runs the linear formula backwards. Equal ones fog everything with vertex
// fog and step at that distance with table fog.
TEST_F(D3D9Fog, DegenerateLinearRanges) {
  struct Case {
    float start, end, z, vertexFactor, tableFactor;
  } cases[] = {
      {1.f, 0.f, 0.1f, 0.1f, 0.1f}, {1.f, 0.f, 1.0f, 1.f, 1.f}, {0.8f, 0.2f, 0.5f, 0.5f, 0.5f},
      {0.5f, 0.5f, 0.1f, 0.f, 1.f}, {0.5f, 0.5f, 1.0f, 0.f, 0.f}, {0.f, 0.f, 0.1f, 0.f, 0.f},
      {2.f, 2.f, 1.0f, 0.f, 1.f},
  };
  for (DWORD table : {D3DFOG_NONE, D3DFOG_LINEAR})
    for (const Case& c : cases) {
      Fog(D3DFOG_LINEAR, table, c.start, c.end);
      Quad(c.z);
      EXPECT_TRUE(Near(Read()[32 * kW + 32], Fogged(table ? c.tableFactor : c.vertexFactor), 4))
          << (table ? "table" : "vertex") << " start " << c.start << " end " << c.end << " z " << c.z;
    }
}

// Pre-transformed vertices bring their own fog factor in the specular alpha (no vertex formula
// applies to them); table fog reads their z.
TEST_F(D3D9Fog, PreTransformedVerticesFogBySpecularAlphaOrTable) {
  struct Case {
    const char* what;
    DWORD vertexMode, tableMode;
    float factor;
  } cases[] = {
      {"no formula", D3DFOG_NONE, D3DFOG_NONE, 0x40 / 255.f},
      {"vertex linear ignored", D3DFOG_LINEAR, D3DFOG_NONE, 0x40 / 255.f},
      {"vertex exp2 ignored", D3DFOG_EXP2, D3DFOG_NONE, 0x40 / 255.f},
      {"table linear on z", D3DFOG_NONE, D3DFOG_LINEAR, (2.f - 0.5f) / 2.f},
      {"table exp on z over vertex linear", D3DFOG_LINEAR, D3DFOG_EXP, std::exp(-0.5f)},
  };
  for (const Case& c : cases) {
    Fog(c.vertexMode, c.tableMode, 0.f, 2.f);
    ScreenQuad(0.5f, 0.5f, 0x40000000, 0x40000000);
    EXPECT_TRUE(Near(Read()[32 * kW + 32], Fogged(c.factor), 4)) << c.what;
  }
}

// A fixed-function factor that crosses 0..1 inside a primitive is interpolated as computed at the
// vertices and clamped per pixel (the caps claim no per-vertex clamp); a vertex shader's fog
// output is clamped before it reaches the rasteriser. The vertices keep their own colours.
TEST_F(D3D9Fog, FactorCrossingTheRangeIsInterpolatedThenClamped) {
  struct Case {
    const char* what;
    DWORD vertexMode, tableMode;
    bool shader;
  } cases[] = {
      {"vertex linear", D3DFOG_LINEAR, D3DFOG_NONE, false},
      {"table linear", D3DFOG_NONE, D3DFOG_LINEAR, false},
      {"shader fog output", D3DFOG_LINEAR, D3DFOG_NONE, true},
  };
  // Eye depth runs 0 to 1 from left to right; start 0.2, end 0.8 make factors 4/3 and -1/3 at
  // the edges: a factor clamped at the vertices would be 1 to 0 instead.
  const float start = 0.2f, end = 0.8f;
  IDirect3DVertexShader9* vs = CompileVS(
      "struct O { float4 p : POSITION; float4 c : COLOR0; float f : FOG; };\n"
      "O main(float4 p : POSITION, float4 c : COLOR0) { O o; o.p = p; o.c = c;\n"
      "  o.f = (0.8 - p.z) / 0.6; return o; }\n");
  ASSERT_NE(vs, nullptr);
  const D3DCOLOR left = 0xFFFF0000, right = 0xFFFFFF00;
  for (const Case& c : cases) {
    Fog(c.vertexMode, c.tableMode, start, end);
    dev_->SetVertexShader(c.shader ? vs : nullptr);
    Vertex v[4] = {{-1, 1, 0, left, 0}, {1, 1, 1, right, 0}, {-1, -1, 0, left, 0}, {1, -1, 1, right, 0}};
    dev_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
    Frame([&] { return dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)); });
    std::vector<DWORD> px = Read();
    for (UINT x : {2u, 16u, 24u, 40u, 48u, 61u}) {
      float t = (x + 0.5f) / kW;  // eye depth at the pixel centre
      float rgb[3] = {1.f, t, 0.f};  // the vertex colours, red to yellow
      DWORD colour = Pack(rgb);
      const float f = c.shader ? 1 - t : (end - t) / (end - start);
      EXPECT_TRUE(Near(px[32 * kW + x], Fogged(f, colour), 5)) << c.what << ", x " << x;
    }
  }
  dev_->SetVertexShader(nullptr);
  vs->Release();
}

// FOGSTART equal to FOGEND with a fixed-function or model 1 shader at either side: vertex fog
// covers everything (a vertex shader's fog output of 0 as well), table fog steps at the distance.
// Depth runs 0 to 1 from left to right.
TEST_F(D3D9Fog, EqualStartAndEndWithShadersAtEitherSide) {
  struct Case {
    DWORD vertexMode, tableMode;
    bool vs, ps;
    float left, right;  // the factors
  } cases[] = {
      {D3DFOG_LINEAR, D3DFOG_NONE, false, false, 0, 0}, {D3DFOG_LINEAR, D3DFOG_NONE, false, true, 0, 0},
      {D3DFOG_LINEAR, D3DFOG_NONE, true, false, 0, 0},  {D3DFOG_LINEAR, D3DFOG_NONE, true, true, 0, 0},
      {D3DFOG_NONE, D3DFOG_LINEAR, false, false, 1, 0}, {D3DFOG_NONE, D3DFOG_LINEAR, false, true, 1, 0},
      {D3DFOG_NONE, D3DFOG_LINEAR, true, false, 1, 0},  {D3DFOG_NONE, D3DFOG_LINEAR, true, true, 1, 0},
  };
  const std::vector<DWORD> vsCode = Assemble(
      "vs_1_1\ndcl_position v0\ndcl_color0 v1\nmov oPos, v0\nmov oD0, v1\nmov oFog, c0.x\n");
  const std::vector<DWORD> psCode = Assemble("ps_1_1\nmov r0, v0\n");
  ASSERT_FALSE(vsCode.empty());
  ASSERT_FALSE(psCode.empty());
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(dev_->CreateVertexShader(vsCode.data(), &vs), D3D_OK);
  ASSERT_EQ(dev_->CreatePixelShader(psCode.data(), &ps), D3D_OK);
  const float zero[4] = {};
  dev_->SetVertexShaderConstantF(0, zero, 1);
  for (const Case& c : cases) {
    Fog(c.vertexMode, c.tableMode, 0.5f, 0.5f);
    dev_->SetVertexShader(c.vs ? vs : nullptr);
    dev_->SetPixelShader(c.ps ? ps : nullptr);
    Vertex v[4] = {{-1, 1, 0, kRed, 0}, {1, 1, 1, kRed, 0}, {-1, -1, 0, kRed, 0}, {1, -1, 1, kRed, 0}};
    dev_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
    Frame([&] { return dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)); });
    std::vector<DWORD> px = Read();
    const std::string what = std::string(c.tableMode ? "table" : "vertex") + (c.vs ? ", vertex shader" : "") +
                             (c.ps ? ", pixel shader" : "");
    // Either side of the middle too, where a factor interpolated between the vertices is near 0.5.
    for (UINT x : {16u, 31u})
      EXPECT_TRUE(Near(px[32 * kW + x], Fogged(c.left), 4)) << what << ", left, x " << x;
    for (UINT x : {32u, 48u})
      EXPECT_TRUE(Near(px[32 * kW + x], Fogged(c.right), 4)) << what << ", right, x " << x;
  }
  dev_->SetVertexShader(nullptr);
  dev_->SetPixelShader(nullptr);
  ps->Release();
  vs->Release();
}

// Shader pairs of every model under each fog mode, a green quad fogged towards red, depth 0 to 1
// from left to right. A vertex shader's fog output (0.25 + z / 2 here) is the factor whatever
// FOGVERTEXMODE says, and none written fogs fully; table fog takes the depth instead, fog output
// or not; the fixed-function vertex side keeps its formula under any pixel shader; a model 3
// pixel shader blends no fog at all.
TEST_F(D3D9Fog, ShaderPairsTakeTheFogOutputOrTheTable) {
  enum Vs { kFixedVs, kVs11, kVs11NoFog, kVs20, kVs30 };
  enum Ps { kFixedPs, kPs11, kPs20, kPs30 };
  enum Factor { kShaderOutput, kTableLinear, kTableExp, kVertexExp, kFull, kNone };
  struct Case {
    DWORD vertexMode, tableMode;
    Vs vs;
    Ps ps;
    Factor factor;
  } cases[] = {
      {D3DFOG_EXP, D3DFOG_NONE, kFixedVs, kPs11, kVertexExp},
      {D3DFOG_EXP, D3DFOG_NONE, kFixedVs, kPs20, kVertexExp},
      {D3DFOG_LINEAR, D3DFOG_NONE, kVs11, kPs11, kShaderOutput},
      {D3DFOG_NONE, D3DFOG_NONE, kVs11, kPs11, kShaderOutput},
      {D3DFOG_LINEAR, D3DFOG_NONE, kVs20, kPs20, kShaderOutput},
      {D3DFOG_NONE, D3DFOG_NONE, kVs20, kPs20, kShaderOutput},
      {D3DFOG_EXP2, D3DFOG_NONE, kVs20, kFixedPs, kShaderOutput},
      {D3DFOG_LINEAR, D3DFOG_NONE, kVs20, kPs11, kShaderOutput},
      {D3DFOG_LINEAR, D3DFOG_NONE, kVs11NoFog, kPs11, kFull},
      {D3DFOG_NONE, D3DFOG_NONE, kVs11NoFog, kPs20, kFull},
      {D3DFOG_NONE, D3DFOG_LINEAR, kVs11, kPs11, kTableLinear},
      {D3DFOG_EXP, D3DFOG_LINEAR, kVs20, kPs20, kTableLinear},
      {D3DFOG_LINEAR, D3DFOG_LINEAR, kVs20, kFixedPs, kTableLinear},
      {D3DFOG_LINEAR, D3DFOG_EXP, kVs20, kPs20, kTableExp},
      {D3DFOG_NONE, D3DFOG_LINEAR, kVs11NoFog, kPs20, kTableLinear},
      {D3DFOG_NONE, D3DFOG_LINEAR, kFixedVs, kPs20, kTableLinear},
      {D3DFOG_LINEAR, D3DFOG_NONE, kVs30, kPs30, kNone},
      {D3DFOG_NONE, D3DFOG_NONE, kVs30, kPs30, kNone},
      {D3DFOG_NONE, D3DFOG_LINEAR, kVs30, kPs30, kNone},
  };
  const char* kVsHlsl =
      "struct O { float4 p : POSITION; float4 c : COLOR0; float f : FOG; };\n"
      "O main(float4 p : POSITION, float4 c : COLOR0) { O o; o.p = p; o.c = c; o.f = 0.25 + p.z * 0.5; return o; }\n";
  const std::vector<DWORD> vs11Code = Assemble(
      "vs_1_1\ndcl_position v0\ndcl_color0 v1\nmov oPos, v0\nmov oD0, v1\nmad oFog, v0.z, c0.y, c0.x\n");
  const std::vector<DWORD> vs11NoFogCode = Assemble("vs_1_1\ndcl_position v0\ndcl_color0 v1\nmov oPos, v0\nmov oD0, v1\n");
  const std::vector<DWORD> ps11Code = Assemble("ps_1_1\nmov r0, v0\n");
  ASSERT_FALSE(vs11Code.empty() || vs11NoFogCode.empty() || ps11Code.empty());
  IDirect3DVertexShader9* vs[5] = {};
  IDirect3DPixelShader9* ps[4] = {};
  ASSERT_EQ(dev_->CreateVertexShader(vs11Code.data(), &vs[kVs11]), D3D_OK);
  ASSERT_EQ(dev_->CreateVertexShader(vs11NoFogCode.data(), &vs[kVs11NoFog]), D3D_OK);
  ASSERT_EQ(dev_->CreatePixelShader(ps11Code.data(), &ps[kPs11]), D3D_OK);
  vs[kVs20] = CompileVS(kVsHlsl, "vs_2_0");
  vs[kVs30] = CompileVS(kVsHlsl, "vs_3_0");
  ps[kPs20] = CompilePS("float4 main(float4 c : COLOR0) : COLOR { return c; }", "ps_2_0");
  ps[kPs30] = CompilePS("float4 main(float4 c : COLOR0) : COLOR { return c; }", "ps_3_0");
  ASSERT_TRUE(vs[kVs20] && vs[kVs30] && ps[kPs20] && ps[kPs30]);
  const float c0[4] = {0.25f, 0.5f, 0.f, 0.f};
  dev_->SetVertexShaderConstantF(0, c0, 1);
  const D3DCOLOR green = 0xFF00FF00, red = 0xFFFF0000;
  dev_->SetRenderState(D3DRS_FOGCOLOR, red);
  for (const Case& c : cases) {
    Fog(c.vertexMode, c.tableMode, 0.f, 1.f);
    dev_->SetVertexShader(vs[c.vs]);
    dev_->SetPixelShader(ps[c.ps]);
    Vertex v[4] = {{-1, 1, 0, green, 0}, {1, 1, 1, green, 0}, {-1, -1, 0, green, 0}, {1, -1, 1, green, 0}};
    dev_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
    Frame([&] { return dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)); });
    std::vector<DWORD> px = Read();
    for (UINT x : {16u, 31u, 48u}) {
      const float z = (x + 0.5f) / kW;
      // Vertex fog is computed at the vertices (z 0 and 1) and interpolated.
      const float factors[] = {0.25f + z * 0.5f, 1 - z, std::exp(-z), 1 - z * (1 - std::exp(-1.f)), 0.f, 1.f};
      const float f = factors[c.factor];
      float rgb[3] = {1 - f, f, 0.f};
      EXPECT_TRUE(Near(px[32 * kW + x], Pack(rgb), 4))
          << "vertex mode " << c.vertexMode << ", table mode " << c.tableMode << ", vs " << c.vs << ", ps " << c.ps
          << ", x " << x << ", factor " << f;
    }
  }
  dev_->SetVertexShader(nullptr);
  dev_->SetPixelShader(nullptr);
  for (IDirect3DVertexShader9* s : vs)
    if (s) s->Release();
  for (IDirect3DPixelShader9* s : ps)
    if (s) s->Release();
}

// The same with pre-transformed vertices: specular alphas from 0 to 255 blend evenly across.
TEST_F(D3D9Fog, SpecularAlphaFactorIsInterpolated) {
  Fog(D3DFOG_NONE, D3DFOG_NONE, 0.f, 1.f);
  ScreenQuad(0.5f, 0.5f, 0x00000000, 0xFF000000, kRed, 0xFF00FF00);
  std::vector<DWORD> px = Read();
  for (UINT x : {4u, 20u, 32u, 44u, 60u}) {
    float t = (x + 0.5f) / kW;
    float rgb[3] = {1 - t, t, 0.f};
    EXPECT_TRUE(Near(px[32 * kW + x], Fogged(t, Pack(rgb)), 4)) << "x " << x;
  }
}

}  // namespace
