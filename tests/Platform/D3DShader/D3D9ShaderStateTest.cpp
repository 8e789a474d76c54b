// Programmable shaders with the states Direct3D applies around them: pixel-position and face
// inputs, depth output, alpha test, fixed-function vertex processing feeding a pixel shader,
// Reset, and the translation cache.
#include <cmath>
#include <cstring>

#include "Platform/D3D9/D3D9ShaderFixture.h"
#include "D3DShader/ShaderProgram.h"

namespace shadertest {
namespace {

// The field order is fixed by the format flags the draw passes: XYZRHW takes the first 16 bytes,
// DIFFUSE the next 4 and TEX1 the last 8. x and y are already pixels, so no matrix is applied to
// them.
struct TLVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};

// The position passes through unchanged, so a test states its clip coordinates directly. The
// shader has no FOG output, and the last table fog case depends on that.
const char* const kPassVS = R"(
struct O { float4 p : POSITION; float4 c : COLOR0; float2 uv : TEXCOORD0; };
O main(float4 p : POSITION, float4 c : COLOR0, float2 uv : TEXCOORD0) { O o; o.p = p; o.c = c; o.uv = uv; return o; }
)";

class ShaderStates : public ShaderDevice {
 protected:
  // The corners go out in strip order: (x0,y0), (x1,y0), (x0,y1), (x1,y1), with uv running from 0
  // to 1 the same way. Since w is 1, z becomes the depth as given. Passing x0 greater than x1
  // mirrors the quad and so reverses its winding. Call it between BeginScene and EndScene with a
  // vertex shader already bound.
  void DrawClipQuad(float z, D3DCOLOR c, float x0 = -1, float y0 = 1, float x1 = 1, float y1 = -1) {
    struct V {
      float x, y, z, w;
      D3DCOLOR c;
      float u, v;
    } q[4] = {{x0, y0, z, 1, c, 0, 0}, {x1, y0, z, 1, c, 1, 0}, {x0, y1, z, 1, c, 0, 1}, {x1, y1, z, 1, c, 1, 1}};
    // These flags describe V exactly: four position floats, a packed colour, then one pair of
    // texture coordinates. A field added to V without its flag would shift what the shader reads.
    dev_->SetFVF(D3DFVF_XYZW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(V)), D3D_OK);
  }
};

TEST_F(ShaderStates, PixelPositionAndFaceInputsFollowDirect3D) {
  // VPOS and VFACE as pixel shader inputs belong to model 3, and Direct3D 9 pairs a ps_3_0 shader
  // with a vs_3_0 one, so both profiles are named here.
  IDirect3DVertexShader9* vs = CompileVS(kPassVS, "vs_3_0");
  IDirect3DPixelShader9* ps = CompilePS(R"(
float4 main(float2 vpos : VPOS, float face : VFACE) : COLOR {
  return float4(vpos.x / 64.0, vpos.y / 64.0, face > 0 ? 1 : 0, 1);
}
)", "ps_3_0");
  ASSERT_TRUE(vs && ps);
  dev_->SetVertexShader(vs);
  dev_->SetPixelShader(ps);
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  dev_->BeginScene();
  DrawClipQuad(0.5f, 0xFFFFFFFF, -1, 1, 0, -1);  // left half clockwise on screen: front
  // This quad shows up only with culling off, because the Direct3D default drops counter-clockwise
  // triangles.
  DrawClipQuad(0.5f, 0xFFFFFFFF, 1, 1, 0, -1);   // right half mirrored: counter-clockwise, back
  dev_->EndScene();
  auto px = Read();
  // Pixel (x, y) reads VPOS = (x, y): integers at Direct3D's pixel centres, rows from the top.
  float left[3] = {10 / 64.f, 20 / 64.f, 1.f};
  // Pixel (50, 40) lies in the mirrored quad, so the face input is negative and the blue channel
  // becomes 0 instead of 1.
  float right[3] = {50 / 64.f, 40 / 64.f, 0.f};
  // The index is y * kW + x, so this is column 10 of row 20. Red should be 10/64, about 40 of 255;
  // a half-pixel centre would give 10.5/64, about 42, and miss the tolerance of 1.
  EXPECT_TRUE(Near(px[20 * kW + 10], Pack(left), 1));
  EXPECT_TRUE(Near(px[40 * kW + 50], Pack(right), 1));
  vs->Release();
  ps->Release();
}

TEST_F(ShaderStates, DepthOutputReplacesTheInterpolatedDepth) {
  IDirect3DVertexShader9* vs = CompileVS(kPassVS);
  IDirect3DPixelShader9* ps = CompilePS(R"(
struct O { float4 c : COLOR0; float d : DEPTH; };
O main(float4 c : COLOR0) { O o; o.c = c; o.d = 0.25; return o; }
)");
  // This shader writes no depth, so its quads are tested at their interpolated z. They act as
  // probes for the value the first quad left in the depth buffer.
  IDirect3DPixelShader9* plain = CompilePS("float4 main(float4 c : COLOR0) : COLOR { return c; }");
  ASSERT_TRUE(vs && ps && plain);
  dev_->SetVertexShader(vs);
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  dev_->BeginScene();
  dev_->SetPixelShader(ps);
  DrawClipQuad(0.9f, 0xFFFF0000);  // drawn at z 0.9 but writes depth 0.25
  dev_->SetPixelShader(plain);
  DrawClipQuad(0.5f, 0xFF00FF00);  // 0.5 is behind 0.25: hidden
  DrawClipQuad(0.1f, 0xFF0000FF, -1, 1, 0, -1);  // in front on the left
  dev_->EndScene();
  auto px = Read();
  // The right half decides the test. Had the first quad stored its interpolated 0.9, the green
  // quad at 0.5 would have passed the depth test and this pixel would be green instead of red.
  EXPECT_EQ(px[32 * kW + 48] & 0xFFFFFF, 0xFF0000u);
  // The blue quad at 0.1 is nearer than the stored 0.25, which shows that the depth test still
  // lets closer pixels through after a shader has written depth.
  EXPECT_EQ(px[32 * kW + 16] & 0xFFFFFF, 0x0000FFu);
  vs->Release();
  ps->Release();
  plain->Release();
}

TEST_F(ShaderStates, AlphaTestAppliesToPixelShaderOutput) {
  IDirect3DVertexShader9* vs = CompileVS(kPassVS);
  // Alpha comes from uv.x and so rises from left to right across the quad. The vertex colour has
  // alpha 255, so a test made on the vertex alpha would reject nothing.
  IDirect3DPixelShader9* ps = CompilePS("float4 main(float4 c : COLOR0, float2 uv : TEXCOORD0) : COLOR { return float4(c.rgb, uv.x); }");
  ASSERT_TRUE(vs && ps);
  dev_->SetVertexShader(vs);
  dev_->SetPixelShader(ps);
  dev_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  dev_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  // The reference is on a 0 to 255 scale, so 128 stands for about 0.502 and the cut falls near the
  // middle of the picture.
  dev_->SetRenderState(D3DRS_ALPHAREF, 128);
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  dev_->BeginScene();
  DrawClipQuad(0.5f, 0xFFFFFF00);
  dev_->EndScene();
  auto px = Read();
  EXPECT_EQ(px[32 * kW + 8] & 0xFFFFFF, 0u);         // alpha ~0.13: rejected
  EXPECT_EQ(px[32 * kW + 56] & 0xFFFFFF, 0xFFFF00u);  // alpha ~0.88: kept
  // The same pair is drawn again with the test off. The pixel that was rejected must now be
  // yellow, which ties the earlier black to the alpha test and checks that the state change
  // reaches a pair already in use.
  dev_->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  dev_->BeginScene();
  DrawClipQuad(0.5f, 0xFFFFFF00);
  dev_->EndScene();
  EXPECT_EQ(Read()[32 * kW + 8] & 0xFFFFFF, 0xFFFF00u);
  vs->Release();
  ps->Release();
}

// Every comparison, and the same pair drawn under each one in turn: a program built for one
// function must not be reused for another.
TEST_F(ShaderStates, EveryAlphaFunctionJudgesThePixelShaderOutput) {
  IDirect3DVertexShader9* vs = CompileVS(kPassVS);
  // Alpha is read from constant c0, so the loop can change it between draws while the shader pair
  // stays the same. The compare function is then the one state that differs from case to case.
  IDirect3DPixelShader9* ps = CompilePS(R"(
float4 Alpha : register(c0);
float4 main(float4 c : COLOR0) : COLOR { return float4(c.rgb, Alpha.x); }
)");
  ASSERT_TRUE(vs && ps);
  dev_->SetVertexShader(vs);
  dev_->SetPixelShader(ps);
  dev_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  dev_->SetRenderState(D3DRS_ALPHAREF, 128);
  struct Case {
    D3DCMPFUNC func;
    bool below, equal, above;  // alpha 100, 128, 160 against the reference 128
  } cases[] = {{D3DCMP_NEVER, false, false, false},  {D3DCMP_LESS, true, false, false},
               {D3DCMP_EQUAL, false, true, false},   {D3DCMP_LESSEQUAL, true, true, false},
               {D3DCMP_GREATER, false, false, true}, {D3DCMP_NOTEQUAL, true, false, true},
               {D3DCMP_GREATEREQUAL, false, true, true}, {D3DCMP_ALWAYS, true, true, true}};
  for (const Case& c : cases) {
    dev_->SetRenderState(D3DRS_ALPHAFUNC, c.func);
    const std::pair<float, bool> alphas[] = {{100.f, c.below}, {128.f, c.equal}, {160.f, c.above}};
    for (const auto& a : alphas) {
      // Dividing by 255 puts the constant on the scale of the reference. For the EQUAL row,
      // 128/255 has to compare as exactly 128, while 100 and 160 lie well to either side.
      const float alpha[4] = {a.first / 255.f, 0, 0, 0};
      dev_->SetPixelShaderConstantF(0, alpha, 1);
      // The clear makes the target black again, so a rejected pixel cannot keep the green of the
      // previous draw. Depth goes back to 1 for the next quad at 0.5.
      dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
      dev_->BeginScene();
      DrawClipQuad(0.5f, 0xFF00FF00);
      dev_->EndScene();
      EXPECT_EQ(Read()[32 * kW + 32] & 0xFFFFFF, a.second ? 0x00FF00u : 0u)
          << "function " << c.func << ", alpha " << a.first;
    }
  }
  vs->Release();
  ps->Release();
}

// Table fog after a pixel shader of model 2, by depth, for each formula in turn on one pair.
TEST_F(ShaderStates, TableFogFormulasBlendAfterThePixelShader) {
  IDirect3DVertexShader9* vs = CompileVS(kPassVS);
  IDirect3DPixelShader9* ps = CompilePS("float4 main(float4 c : COLOR0) : COLOR { return c; }");
  ASSERT_TRUE(vs && ps);
  dev_->SetVertexShader(vs);
  dev_->SetPixelShader(ps);
  // SetRenderState takes a DWORD, and the float fog states expect the bit pattern of the float in
  // it. A numeric cast would turn 0.2 into 0.
  auto asDword = [](float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
  };
  dev_->SetRenderState(D3DRS_FOGENABLE, TRUE);
  // Blue fog over a red quad keeps the two shares in separate channels: red shows what is left of
  // the pixel's own colour and blue shows the fog.
  dev_->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FF);
  dev_->SetRenderState(D3DRS_FOGSTART, asDword(0.2f));
  dev_->SetRenderState(D3DRS_FOGEND, asDword(0.8f));
  dev_->SetRenderState(D3DRS_FOGDENSITY, asDword(2.f));
  const float z = 0.5f;
  // At z 0.5 the linear share is 0.3 / 0.6 = 0.5. With density 2 the product with z is 1, so EXP
  // and EXP2 both expect e^-1, about 0.368.
  struct Case {
    D3DFOGMODE mode;
    float fog;  // the share of the pixel's own colour
  } cases[] = {{D3DFOG_LINEAR, (0.8f - z) / (0.8f - 0.2f)},
               {D3DFOG_EXP, std::exp(-2.f * z)},
               {D3DFOG_EXP2, std::exp(-(2.f * z) * (2.f * z))},
               {D3DFOG_NONE, 0.f}};  // vertex fog: the program writes no FOG, which reads 0
  for (const Case& c : cases) {
    dev_->SetRenderState(D3DRS_FOGTABLEMODE, c.mode);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    dev_->BeginScene();
    DrawClipQuad(z, 0xFFFF0000);
    dev_->EndScene();
    // The linear case gives (0.5, 0, 0.5). With a share of 0, as in the NONE case, the result is
    // the pure fog colour.
    const float expected[3] = {c.fog, 0.f, 1.f - c.fog};
    EXPECT_TRUE(Near(Read()[32 * kW + 32], Pack(expected), 2)) << "fog mode " << c.mode;
  }
  vs->Release();
  ps->Release();
}

TEST_F(ShaderStates, FixedFunctionVerticesFeedAPixelShader) {
  IDirect3DPixelShader9* ps = CompilePS(R"(
sampler2D Diffuse : register(s0);
float4 main(float4 c : COLOR0, float2 uv : TEXCOORD0) : COLOR { return tex2D(Diffuse, uv) * c; }
)");
  ASSERT_TRUE(ps);
  // The left texel is orange and the right one light blue. Point filtering keeps the two halves
  // flat, so a sample away from the middle sees one texel unblended.
  IDirect3DTexture9* t = Texture(2, 1, {0xFFFF8000, 0xFF0080FF});
  dev_->SetTexture(0, t);
  dev_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  dev_->SetPixelShader(ps);
  // The corners are given in pixels and cover the whole target. The grey 0x80 diffuse halves the
  // texture, which shows that the fixed-function colour reaches COLOR0 along with the coordinates.
  TLVertex q[4] = {{0, 0, 0.5f, 1, 0xFF808080, 0, 0},
                   {kW, 0, 0.5f, 1, 0xFF808080, 1, 0},
                   {0, kH, 0.5f, 1, 0xFF808080, 0, 1},
                   {kW, kH, 0.5f, 1, 0xFF808080, 1, 1}};
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  dev_->BeginScene();
  dev_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(TLVertex)), D3D_OK);
  dev_->EndScene();
  auto px = Read();
  // A full texel channel times 0x80/255 gives 0.502, and a 0x80 channel times the same gives about
  // 0.252. Both stay within the tolerance.
  float a[3] = {0.502f, 0.251f, 0.f}, b[3] = {0.f, 0.251f, 0.502f};
  EXPECT_TRUE(Near(px[32 * kW + 10], Pack(a), 1));
  EXPECT_TRUE(Near(px[32 * kW + 54], Pack(b), 1));
  // The device holds a reference to a bound texture, so it is unbound before the test drops its
  // own.
  dev_->SetTexture(0, nullptr);
  t->Release();
  ps->Release();
}

// One pre-transformed declaration carrying every usage: each reaches the model 3 pixel input of
// its usage as the vertex gave it (the attribute locations shared among them), and a coordinate
// set the declaration lacks reads 0 in all four components.
TEST_F(ShaderStates, PretransformedDeclarationFeedsEveryUsageToAPixelShader) {
  // Nine float4 fields fill bytes 0 to 143 and the two colours sit at 144 and 148, for a stride of
  // 152. The offsets in the declaration below repeat this layout by hand, so change both together.
  struct V {
    float pos[4];
    float weight[4], indices[4], normal[4], fog[4], tex0[4], tangent[4], binormal[4], depth[4];
    D3DCOLOR diffuse, specular;
  };
  // The usages carry different values, so the colour drawn tells which one arrived. tex0 also has
  // a w of 0.25 to check the fourth component. The specular colour is ARGB, so its red is 0x44 and
  // its alpha 0x22.
  const V v0 = {{0, 0, 0.5f, 1},           {0.1f, 0.1f, 0.1f, 1},  {0.2f, 0.2f, 0.2f, 1},
                {0.3f, 0.3f, 0.3f, 1},     {0.4f, 0.4f, 0.4f, 1},  {0.5f, 0.55f, 0.55f, 0.25f},
                {0.6f, 0.6f, 0.6f, 1},     {0.7f, 0.7f, 0.7f, 1},  {0.8f, 0.8f, 0.8f, 1},
                0xE6E6E6E6,                0x224488FF};
  // The four vertices differ in position alone, so interpolation leaves the other values constant
  // and one centre pixel is enough to judge a case.
  V q[4] = {v0, v0, v0, v0};
  q[1].pos[0] = q[3].pos[0] = kW;
  q[2].pos[1] = q[3].pos[1] = kH;
  auto at = [](BYTE usage, BYTE index, WORD offset, BYTE type) {
    return D3DVERTEXELEMENT9{0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index};
  };
  const D3DVERTEXELEMENT9 e[] = {at(D3DDECLUSAGE_POSITIONT, 0, 0, D3DDECLTYPE_FLOAT4),
                                 at(D3DDECLUSAGE_BLENDWEIGHT, 0, 16, D3DDECLTYPE_FLOAT4),
                                 at(D3DDECLUSAGE_BLENDINDICES, 0, 32, D3DDECLTYPE_FLOAT4),
                                 at(D3DDECLUSAGE_NORMAL, 0, 48, D3DDECLTYPE_FLOAT4),
                                 at(D3DDECLUSAGE_FOG, 0, 64, D3DDECLTYPE_FLOAT4),
                                 at(D3DDECLUSAGE_TEXCOORD, 0, 80, D3DDECLTYPE_FLOAT4),
                                 at(D3DDECLUSAGE_TANGENT, 0, 96, D3DDECLTYPE_FLOAT4),
                                 at(D3DDECLUSAGE_BINORMAL, 0, 112, D3DDECLTYPE_FLOAT4),
                                 at(D3DDECLUSAGE_DEPTH, 0, 128, D3DDECLTYPE_FLOAT4),
                                 at(D3DDECLUSAGE_COLOR, 0, 144, D3DDECLTYPE_D3DCOLOR),
                                 at(D3DDECLUSAGE_COLOR, 1, 148, D3DDECLTYPE_D3DCOLOR),
                                 D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(dev_->CreateVertexDeclaration(e, &decl), D3D_OK);
  // Each input string continues the text "float4 main(": it names the parameter, closes the list
  // and opens the body, and the loop adds the closing brace.
  struct Case {
    const char* input;  // the pixel shader's input and what it returns of it
    float r, g, b;
  } cases[] = {
      {"float4 v : BLENDWEIGHT0) : COLOR { return float4(v.xyz, 1);", 0.1f, 0.1f, 0.1f},
      {"float4 v : BLENDINDICES0) : COLOR { return float4(v.xyz, 1);", 0.2f, 0.2f, 0.2f},
      {"float4 v : NORMAL0) : COLOR { return float4(v.xyz, 1);", 0.3f, 0.3f, 0.3f},
      {"float4 v : FOG) : COLOR { return float4(v.xyz, 1);", 0.4f, 0.4f, 0.4f},
      {"float4 v : TEXCOORD0) : COLOR { return float4(v.xyz, 1);", 0.5f, 0.55f, 0.55f},
      {"float4 v : TEXCOORD0) : COLOR { return float4(v.www, 1);", 0.25f, 0.25f, 0.25f},
      {"float4 v : TANGENT0) : COLOR { return float4(v.xyz, 1);", 0.6f, 0.6f, 0.6f},
      {"float4 v : BINORMAL0) : COLOR { return float4(v.xyz, 1);", 0.7f, 0.7f, 0.7f},
      {"float4 v : DEPTH0) : COLOR { return float4(v.xyz, 1);", 0.8f, 0.8f, 0.8f},
      {"float4 v : COLOR0) : COLOR { return float4(v.xyz, 1);", 0.9f, 0.9f, 0.9f},
      {"float4 v : COLOR1) : COLOR { return float4(v.xyz, 1);", 0x44 / 255.f, 0x88 / 255.f, 1.f},
      {"float4 v : TEXCOORD1) : COLOR { return float4(v.xyz, 1);", 0, 0, 0},
      {"float4 v : TEXCOORD1) : COLOR { return float4(v.www, 1);", 0, 0, 0},
  };
  dev_->SetVertexDeclaration(decl);
  for (const Case& c : cases) {
    // The profile is ps_3_0 because usages such as BLENDWEIGHT or NORMAL are not valid pixel
    // shader inputs in model 2.
    IDirect3DPixelShader9* ps = CompilePS(std::string("float4 main(") + c.input + " }", "ps_3_0");
    ASSERT_NE(ps, nullptr) << c.input;
    dev_->SetPixelShader(ps);
    // The magenta clear matches none of the expected colours. The TEXCOORD1 rows expect black, so
    // a black clear would let a draw that covered nothing pass.
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFF00FF, 1.f, 0);
    dev_->BeginScene();
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(V)), D3D_OK) << c.input;
    dev_->EndScene();
    const float want[3] = {c.r, c.g, c.b};
    EXPECT_TRUE(Near(Read()[32 * kW + 32], Pack(want), 2)) << c.input;
    dev_->SetPixelShader(nullptr);
    ps->Release();
  }
  dev_->SetVertexDeclaration(nullptr);
  decl->Release();
}

TEST_F(ShaderStates, ResetUnbindsShadersAndClearsRegisters) {
  IDirect3DVertexShader9* vs = CompileVS(kPassVS);
  ASSERT_TRUE(vs);
  dev_->SetVertexShader(vs);
  float c[4] = {1, 2, 3, 4};
  dev_->SetVertexShaderConstantF(7, c, 1);
  D3DPRESENT_PARAMETERS pp = Platform::D3D9Test::HeadlessParams(kW, kH);
  ASSERT_EQ(dev_->Reset(&pp), D3D_OK);
  // The pointer starts as a non-null dummy that is never dereferenced, so a null afterwards must
  // have been written by GetVertexShader. The 9s in the constant array below serve the same
  // purpose.
  IDirect3DVertexShader9* got = reinterpret_cast<IDirect3DVertexShader9*>(1);
  ASSERT_EQ(dev_->GetVertexShader(&got), D3D_OK);
  EXPECT_EQ(got, nullptr);
  float back[4] = {9, 9, 9, 9};
  dev_->GetVertexShaderConstantF(7, back, 1);
  EXPECT_EQ(back[0], 0.f);
  // The shader object outlives the reset and still draws.
  dev_->SetVertexShader(vs);
  // Reset puts render states back to their defaults, which include lighting and culling, so the
  // states this draw relies on are set again.
  dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
  dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  dev_->BeginScene();
  DrawClipQuad(0.5f, 0xFF00FF00);
  dev_->EndScene();
  EXPECT_EQ(Read()[32 * kW + 32] & 0xFFFFFF, 0x00FF00u);
  vs->Release();
}

TEST(ShaderCache, SameSourceAndProfileTranslateOnce) {
  // The odd identifier keeps this source apart from other shaders in the process. If the same text
  // had been translated earlier, the count would not rise at all.
  const char* src = "float4 Unique7731 : register(c3);\nfloat4 main() : COLOR { return Unique7731; }\n";
  // Only differences from this starting value are checked, so translations made by earlier tests
  // do not matter.
  uint32_t before = d3dshader::TranslationCount();
  for (int i = 0; i < 3; ++i) {
    ID3DXBuffer* code = nullptr;
    ASSERT_EQ(D3DXCompileShader(src, static_cast<UINT>(std::strlen(src)), nullptr, nullptr, "main", "ps_2_0", 0, &code,
                                nullptr, nullptr),
              D3D_OK);
    code->Release();
  }
  // Three compilations succeed and hand out a buffer, yet the counter moves by one: the second and
  // third are served from the cache.
  EXPECT_EQ(d3dshader::TranslationCount() - before, 1u);
  // Another profile or different macros are another translation.
  ID3DXBuffer* code = nullptr;
  ASSERT_EQ(D3DXCompileShader(src, static_cast<UINT>(std::strlen(src)), nullptr, nullptr, "main", "ps_3_0", 0, &code,
                              nullptr, nullptr),
            D3D_OK);
  code->Release();
  // The difference is still taken from the first reading, so 2 means one translation for ps_2_0
  // and one for ps_3_0.
  EXPECT_EQ(d3dshader::TranslationCount() - before, 2u);
}

}  // namespace
}  // namespace shadertest
