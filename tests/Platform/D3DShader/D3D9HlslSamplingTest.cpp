// Pixel shaders compiled from HLSL that sample a sampler2D in the shapes shaders are written
// in: each compiles, draws with S_OK and reads the texels it names.
#include <cstring>
#include <string>

#include "Platform/D3D9/D3D9ShaderFixture.h"

namespace shadertest {
namespace {

// Texels of the 2x2 texture, top row first; point sampled, each fills a quarter of the target.
constexpr DWORD kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;

// Each entry of states is paired with each shader of cases. A pair compiles its shader, applies
// the state, binds the texture on the register the shader reads, draws one quad and checks one
// pixel per quarter. The state then goes back to normal before the next pair, so a failure belongs
// to the pair its message names.
TEST_F(ShaderDevice, Ps20SamplesThroughTex2DInEveryShape) {
  struct Case {
    const char* what;
    const char* profile;
    const char* source;
    DWORD stage;       // the sampler register the texture is set on
    bool transposed;   // the coordinates read swapped
  } cases[] = {
      {"global", "ps_2_0",
       "sampler2D s;\nfloat4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(s, uv); }", 0, false},
      {"parameter of a function", "ps_2_0",
       "sampler2D s;\nfloat4 fetch(sampler2D t, float2 c) { return tex2D(t, c); }\n"
       "float4 main(float2 uv : TEXCOORD0) : COLOR { return fetch(s, uv); }",
       0, false},
      {"uniform parameter of the entry point", "ps_2_0",
       "float4 main(float2 uv : TEXCOORD0, uniform sampler2D s) : COLOR { return tex2D(s, uv); }", 0, false},
      {"sampled several times", "ps_2_0",
       "sampler2D s;\nfloat4 main(float2 uv : TEXCOORD0) : COLOR {\n"
       "  float4 a = tex2D(s, uv); float4 b = tex2D(s, uv + 0.01); float4 c = tex2D(s, uv - 0.01);\n"
       "  return (a + b + c) / 3; }",
       0, false},
      {"two samplers", "ps_2_0",
       "sampler2D s; sampler2D unused;\nfloat4 main(float2 uv : TEXCOORD0) : COLOR {\n"
       "  return tex2D(s, uv) * 0.5 + tex2D(s, uv) * 0.5; }",
       0, false},
      {"tex2Dproj", "ps_2_0",
       "sampler2D s;\nfloat4 main(float2 uv : TEXCOORD0) : COLOR { return tex2Dproj(s, float4(uv * 4, 0, 4)); }", 0,
       false},
      {"tex2Dbias", "ps_2_0",
       "sampler2D s;\nfloat4 main(float2 uv : TEXCOORD0) : COLOR { return tex2Dbias(s, float4(uv, 0, 0.5)); }", 0,
       false},
      {"tex2Dlod", "ps_3_0",
       "sampler2D s;\nfloat4 main(float2 uv : TEXCOORD0) : COLOR { return tex2Dlod(s, float4(uv, 0, 0)); }", 0, false},
      {"sampler_state block", "ps_2_0",
       "texture tx;\nsampler2D s = sampler_state { Texture = <tx>; MinFilter = POINT; MagFilter = POINT; };\n"
       "float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(s, uv); }",
       0, false},
      {"inside a loop", "ps_2_0",
       "sampler2D s;\nfloat4 main(float2 uv : TEXCOORD0) : COLOR {\n"
       "  float4 c = 0;\n  for (int i = 0; i < 4; i++) c += tex2D(s, uv + float2(i, -i) * 0.002) * 0.25;\n"
       "  return c; }",
       0, false},
      {"swizzled coordinates", "ps_2_0",
       "sampler2D s;\nfloat4 main(float4 uv : TEXCOORD0) : COLOR { return tex2D(s, uv.yx); }", 0, true},
      {"swizzle of a wider vector", "ps_2_0",
       "sampler2D s;\nfloat4 main(float2 uv : TEXCOORD0) : COLOR { float4 c = float4(0, 0, uv);\n"
       "  return tex2D(s, c.zw); }",
       0, false},
      {"register s1", "ps_2_0",
       "sampler2D s : register(s1);\nfloat4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(s, uv); }", 1, false},
      {"register s1 beside a default one", "ps_2_0",
       "sampler2D a; sampler2D s : register(s1);\nfloat4 main(float2 uv : TEXCOORD0) : COLOR {\n"
       "  return tex2D(s, uv) + tex2D(a, uv) * 0; }",
       1, false},
  };
  // States a sequence of draws leaves behind, none of which changes what these shaders show.
  D3DMATRIX identity = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};
  // The value is applied before the draw and normal is written back after it. A new entry must
  // give the real default as normal, or its state leaks into the pairs that follow.
  struct State {
    const char* what;
    DWORD state;  // render state or, with stage set, texture stage state
    bool stage;
    DWORD value, normal;
  } states[] = {
      {"plain", D3DRS_ZENABLE, false, D3DZB_TRUE, D3DZB_TRUE},
      {"alpha test", D3DRS_ALPHATESTENABLE, false, TRUE, FALSE},
      {"table fog far away", D3DRS_FOGENABLE, false, TRUE, FALSE},
      {"transform flags", D3DTSS_TEXTURETRANSFORMFLAGS, true, D3DTTFF_COUNT2, D3DTTFF_DISABLE},
      {"transform flags beyond the counts", D3DTSS_TEXTURETRANSFORMFLAGS, true, 0x3F, D3DTTFF_DISABLE},
      {"clip plane", D3DRS_CLIPPLANEENABLE, false, 1, 0},
      {"flat shading", D3DRS_SHADEMODE, false, D3DSHADE_FLAT, D3DSHADE_GOURAUD},
  };
  // With the default fog start of 0, linear fog at depth 0.5 keeps (1e6 - 0.5) / 1e6 of the
  // colour, which rounds to the texel itself. The plane gives a distance equal to w, here 1, so
  // enabling it clips nothing.
  const float far = 1e6f, plane[4] = {0, 0, 0, 1};
  DWORD farBits;
  // SetRenderState takes a DWORD, so the float's bits are copied over unchanged; a cast would
  // convert the number instead.
  std::memcpy(&farBits, &far, 4);
  dev_->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
  dev_->SetRenderState(D3DRS_FOGEND, farBits);
  // The texels have alpha 0xFF and the shaders keep it, so GREATER against the default reference
  // of 0 passes when the alpha test is on.
  dev_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  // With an identity matrix, D3DTTFF_COUNT2 has a transform to apply that leaves the coordinates
  // as they were.
  dev_->SetTransform(D3DTS_TEXTURE0, &identity);
  dev_->SetClipPlane(0, plane);
  IDirect3DTexture9* tex = Texture(2, 2, {kRed, kGreen, kBlue, kWhite});
  ASSERT_NE(tex, nullptr);
  struct V {
    float x, y, z, rhw, u, v;
  } q[4] = {{0, 0, 0.5f, 1, 0, 0}, {kW, 0, 0.5f, 1, 1, 0}, {0, kH, 0.5f, 1, 0, 1}, {kW, kH, 0.5f, 1, 1, 1}};
  for (const State& st : states)
    for (const Case& c : cases) {
      // The shader is compiled again for each state, so no pair reuses a shader object from an
      // earlier draw.
      IDirect3DPixelShader9* ps = CompilePS(c.source, c.profile);
      ASSERT_NE(ps, nullptr) << c.what;
      // Texture stage states go to stage 0 even for the shaders that sample register s1.
      st.stage ? dev_->SetTextureStageState(0, static_cast<D3DTEXTURESTAGESTATETYPE>(st.state), st.value)
               : dev_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(st.state), st.value);
      // Both registers are set for each pair. The one the case does not name gets a null texture,
      // so a shader that samples the wrong register does not find the four colours.
      for (DWORD s = 0; s < 2; ++s) {
        dev_->SetTexture(s, s == c.stage ? tex : nullptr);
        dev_->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        dev_->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        // Without mipmapping only the top level is read, so the bias of 0.5 in the tex2Dbias case
        // cannot change the result.
        dev_->SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
      }
      dev_->SetPixelShader(ps);
      dev_->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
      // The grey matches none of the four texels, so a quarter the quad fails to cover is noticed.
      // Depth 1 lets the quad at 0.5 pass the depth test.
      dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF808080, 1.f, 0);
      dev_->BeginScene();
      EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(V)), D3D_OK) << c.what << ", " << st.what;
      dev_->EndScene();
      std::vector<DWORD> px = Read();
      // Swapping u and v mirrors the texture along its diagonal: the top right quarter, with u
      // high and v low, reads the bottom left texel, blue. Red and white lie on the diagonal and
      // stay in place.
      const DWORD want[4] = {kRed, c.transposed ? kBlue : kGreen, c.transposed ? kGreen : kBlue, kWhite};
      const UINT at[4][2] = {{16, 16}, {48, 16}, {16, 48}, {48, 48}};
      for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(Near(px[at[i][1] * kW + at[i][0]], want[i], 2)) << c.what << ", " << st.what << ", quarter " << i;
      st.stage ? dev_->SetTextureStageState(0, static_cast<D3DTEXTURESTAGESTATETYPE>(st.state), st.normal)
               : dev_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(st.state), st.normal);
      // The shader is unbound before the test gives up its reference, so the device does not carry
      // it into the next pair.
      dev_->SetPixelShader(nullptr);
      ps->Release();
    }
  // Either register may still hold the texture from the last pair, so both are cleared before it
  // is released.
  dev_->SetTexture(0, nullptr);
  dev_->SetTexture(1, nullptr);
  tex->Release();
}

}  // namespace
}  // namespace shadertest
