// The effect framework rendering through the device: techniques, macros, sampler_state blocks,
// parameters found by semantic, state save and restore, and effect compile errors.
#include <regex>

#include "Platform/D3D9/D3D9ShaderFixture.h"

namespace shadertest {
namespace {

// Creates effects from source strings held in memory, sets their parameters, draws a textured quad
// and compares pixels with colours worked out by hand. The fixture owns the texture and offers
// helpers to create an effect, bind its matrix and texture, and run the passes of the current
// technique. The tests build on these, except where a value must change inside an open pass or
// device state must be read there, which needs Begin, BeginPass, EndPass and End called directly.
// The last suite feeds in broken sources and expects a located message and no effect.
const char* const kEffect = R"(
float4x4 WVP : WORLDVIEWPROJECTION;
float4 Tint : TINT < string UIName = "Tint colour"; float UIMin = 0; > = {1, 1, 1, 1};
float Brightness : BRIGHTNESS = 1.0;
texture DiffuseTex : TEXTUREDIFFUSE;
sampler DiffuseSampler = sampler_state {
  Texture = <DiffuseTex>;
  MinFilter = Point;
  MagFilter = Point;
  MipFilter = None;
  AddressU = Clamp;
  AddressV = Clamp;
};
struct VSOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VSOut VS(float4 p : POSITION, float2 uv : TEXCOORD0) {
  VSOut o;
  o.pos = mul(p, WVP);
  o.uv = uv;
  return o;
}
float4 PSTex(VSOut i) : COLOR {
#ifdef USE_TINT
  return tex2D(DiffuseSampler, i.uv) * Tint * Brightness;
#else
  return tex2D(DiffuseSampler, i.uv);
#endif
}
float4 PSFlat(VSOut i) : COLOR { return Tint; }
technique Textured < string Purpose = "picture"; > {
  pass P0 {
    VertexShader = compile vs_2_0 VS();
    PixelShader = compile ps_2_0 PSTex();
    ZEnable = false;
    CullMode = None;
    AlphaBlendEnable = FALSE;
  }
}
technique Flat {
  pass P0 {
    VertexShader = compile vs_2_0 VS();
    PixelShader = compile ps_2_0 PSFlat();
    CullMode = None;
    FogEnable = false;
  }
}
)";

// Laid out to match D3DFVF_XYZ | D3DFVF_TEX1, three position floats followed by two texture
// coordinates. The draws pass its size as the stride, so the fields and the FVF must change
// together.
struct Vertex {
  float x, y, z, u, v;
};
// Clip-space corners in strip order: top left, top right, bottom left, bottom right. They cover
// the whole target only while WVP is the identity. v grows downwards, so the first row of the
// texture appears at the top.
const Vertex kQuad[4] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};

// Adds a 2 x 2 texture with a different colour in each texel. With point filtering each texel
// fills one quarter of the picture, so a single pixel tells which texel was sampled.
class EffectTest : public ShaderDevice {
 protected:
  void SetUp() override {
    ShaderDevice::SetUp();
    tex_ = Texture(2, 2, {0xFFC08040, 0xFF4080C0, 0xFF20A060, 0xFFE0E0E0});
  }
  // The texture is released before the base class tears down, and the check covers a set-up that
  // never created it.
  void TearDown() override {
    if (tex_) tex_->Release();
    ShaderDevice::TearDown();
  }
  // Creates an effect and checks the result code against want, so the same helper serves sources
  // that must fail. It uses EXPECT because ASSERT cannot be used in a function that returns a
  // value; callers test the returned pointer themselves. The caller owns the effect.
  ID3DXEffect* Create(const D3DXMACRO* macros, std::string* errorsOut = nullptr, const char* text = kEffect,
                      HRESULT want = D3D_OK) {
    ID3DXEffect* fx = nullptr;
    ID3DXBuffer* errors = nullptr;
    HRESULT hr = D3DXCreateEffect(dev_, text, static_cast<UINT>(std::strlen(text)), macros, nullptr, 0, nullptr, &fx,
                                  &errors);
    // The message is copied out before the buffer is released. A compile that produced no buffer
    // gives an empty string.
    std::string msg = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
    if (errors) errors->Release();
    EXPECT_EQ(hr, want) << msg;
    if (errorsOut) *errorsOut = msg;
    return fx;
  }
  // Draws the full-screen quad with the current technique and returns the pixel at (x, y).
  std::vector<DWORD> DrawWith(ID3DXEffect* fx) {
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.f, 0);
    dev_->BeginScene();
    dev_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    UINT passes = 0;
    // Flags of 0 make Begin save the device state and End restore it, so drawing with one
    // technique leaves nothing behind for the next.
    EXPECT_EQ(fx->Begin(&passes, 0), D3D_OK);
    for (UINT i = 0; i < passes; ++i) {
      EXPECT_EQ(fx->BeginPass(i), D3D_OK);
      EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(Vertex)), D3D_OK);
      EXPECT_EQ(fx->EndPass(), D3D_OK);
    }
    EXPECT_EQ(fx->End(), D3D_OK);
    dev_->EndScene();
    return Read();
  }
  // Sets what the texture-drawing effects share. Parameters are found by semantic rather than by
  // name, so any effect source that tags its matrix and texture the same way can use it.
  void SetCommon(ID3DXEffect* fx) {
    D3DXMATRIX id;
    D3DXMatrixIdentity(&id);
    D3DXHANDLE wvp = fx->GetParameterBySemantic(nullptr, "WorldViewProjection");  // any letter case
    ASSERT_NE(wvp, nullptr);
    EXPECT_EQ(fx->SetMatrix(wvp, &id), D3D_OK);
    D3DXHANDLE tex = fx->GetParameterBySemantic(nullptr, "TEXTUREDIFFUSE");
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(fx->SetTexture(tex, tex_), D3D_OK);
  }
  // Works out the expected colour: splits c into red, green and blue, scales each by the matching
  // entry of t and packs the result. For example 0xC0 scaled by 0.5 gives 0x60. The alpha of c is
  // not used.
  static DWORD Mul(DWORD c, const float t[3]) {
    float f[3] = {((c >> 16) & 0xFF) / 255.f * t[0], ((c >> 8) & 0xFF) / 255.f * t[1], (c & 0xFF) / 255.f * t[2]};
    return Pack(f);
  }

  IDirect3DTexture9* tex_ = nullptr;
};

TEST_F(EffectTest, MacroTechniquesAndSemanticParametersChangeThePicture) {
  // The shader tests USE_TINT with #ifdef, so being defined is enough. The pair of nulls ends the
  // list.
  D3DXMACRO macros[] = {{"USE_TINT", ""}, {nullptr, nullptr}};
  ID3DXEffect* fx = Create(macros);
  ASSERT_NE(fx, nullptr);
  SetCommon(fx);
  D3DXHANDLE tint = fx->GetParameterBySemantic(nullptr, "TINT");
  ASSERT_NE(tint, nullptr);
  D3DXVECTOR4 t(0.5f, 1.f, 0.75f, 1.f);
  EXPECT_EQ(fx->SetVector(tint, &t), D3D_OK);
  EXPECT_EQ(fx->SetTechnique("Textured"), D3D_OK);
  auto px = DrawWith(fx);
  const float tv[3] = {0.5f, 1.f, 0.75f};
  // The three samples lie in different quarters of the picture: top left, top right and bottom
  // left. With this tint 0xC08040 becomes 0x608030, because 0xC0 is halved, 0x80 is kept and 0x40
  // is cut to three quarters.
  EXPECT_TRUE(Near(px[16 * kW + 16], Mul(0xFFC08040, tv), 1));
  EXPECT_TRUE(Near(px[16 * kW + 48], Mul(0xFF4080C0, tv), 1));
  EXPECT_TRUE(Near(px[48 * kW + 16], Mul(0xFF20A060, tv), 1));

  // A float found by semantic scales the picture.
  D3DXHANDLE bright = fx->GetParameterBySemantic(nullptr, "brightness");
  ASSERT_NE(bright, nullptr);
  // The tint set earlier stays in the effect, so both factors apply: 0.5 * 0.5 = 0.25, 1 * 0.5 =
  // 0.5 and 0.75 * 0.5 = 0.375. The semantic is declared in capitals and looked up in lower case.
  EXPECT_EQ(fx->SetFloat(bright, 0.5f), D3D_OK);
  px = DrawWith(fx);
  const float half[3] = {0.25f, 0.5f, 0.375f};
  EXPECT_TRUE(Near(px[16 * kW + 16], Mul(0xFFC08040, half), 1));

  // The other technique draws the tint alone.
  EXPECT_EQ(fx->SetTechnique(fx->GetTechniqueByName("Flat")), D3D_OK);
  px = DrawWith(fx);
  const float white[3] = {1, 1, 1};
  // PSFlat ignores Brightness, so the tint returns at full strength although Brightness is still
  // 0.5: 0.5 gives 0x80, 1 gives 0xFF and 0.75 gives 0xBF.
  EXPECT_TRUE(Near(px[32 * kW + 32], Mul(0xFF80FFBF, white), 1));
  fx->Release();
}

TEST_F(EffectTest, WithoutTheMacroTheTextureIsUntinted) {
  ID3DXEffect* fx = Create(nullptr);
  ASSERT_NE(fx, nullptr);
  SetCommon(fx);
  // A grey tint is set on purpose. Without the macro the shader never reads it, so the texel must
  // come back unchanged.
  D3DXVECTOR4 t(0.5f, 0.5f, 0.5f, 1.f);
  fx->SetVector("Tint", &t);  // names work as handles too
  // No technique is chosen here; the expected texel colour shows that a new effect starts on
  // Textured, the first one declared.
  auto px = DrawWith(fx);
  EXPECT_TRUE(Near(px[16 * kW + 16], 0xFFC08040, 1));
  fx->Release();
}

TEST_F(EffectTest, CommitChangesInsideAPassUploadsNewValues) {
  D3DXMACRO macros[] = {{"USE_TINT", "1"}, {nullptr, nullptr}};
  ID3DXEffect* fx = Create(macros);
  ASSERT_NE(fx, nullptr);
  SetCommon(fx);
  fx->SetTechnique("Flat");
  // The drawing steps are written out instead of using DrawWith, because the parameter has to
  // change between BeginPass and the draw.
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.f, 0);
  dev_->BeginScene();
  dev_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
  UINT passes = 0;
  fx->Begin(&passes, 0);
  fx->BeginPass(0);
  D3DXVECTOR4 red(1, 0, 0, 1);
  fx->SetVector("Tint", &red);
  // BeginPass has already sent the parameter values to the device, so a later SetVector reaches
  // the shader only through CommitChanges. Without it the quad would be drawn in the initial white
  // tint instead of red.
  EXPECT_EQ(fx->CommitChanges(), D3D_OK);
  dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(Vertex));
  fx->EndPass();
  fx->End();
  dev_->EndScene();
  EXPECT_TRUE(Near(Read()[32 * kW + 32], 0xFFFF0000, 1));
  fx->Release();
}

TEST_F(EffectTest, DescriptionsAnnotationsAndSavedStates) {
  ID3DXEffect* fx = Create(nullptr);
  ASSERT_NE(fx, nullptr);
  D3DXEFFECT_DESC ed;
  ASSERT_EQ(fx->GetDesc(&ed), D3D_OK);
  EXPECT_EQ(ed.Techniques, 2u);
  // Counts the top-level variables: WVP, Tint, Brightness, DiffuseTex and DiffuseSampler. Function
  // arguments and annotations are not included; the two annotations of Tint are counted in its own
  // description.
  EXPECT_EQ(ed.Parameters, 5u);
  D3DXHANDLE tint = fx->GetParameterByName(nullptr, "Tint");
  D3DXPARAMETER_DESC pd;
  ASSERT_EQ(fx->GetParameterDesc(tint, &pd), D3D_OK);
  EXPECT_STREQ(pd.Semantic, "TINT");
  EXPECT_EQ(pd.Class, D3DXPC_VECTOR);
  EXPECT_EQ(pd.Columns, 4u);
  EXPECT_EQ(pd.Annotations, 2u);
  LPCSTR ui = nullptr;
  // The string belongs to the effect, so it is not freed here and is read while fx is alive.
  ASSERT_EQ(fx->GetString(fx->GetAnnotationByName(tint, "UIName"), &ui), D3D_OK);
  EXPECT_STREQ(ui, "Tint colour");
  D3DXVECTOR4 v;
  ASSERT_EQ(fx->GetVector(tint, &v), D3D_OK);
  EXPECT_EQ(v.x, 1.f);  // the initialiser
  D3DXTECHNIQUE_DESC td;
  ASSERT_EQ(fx->GetTechniqueDesc(fx->GetTechnique(0), &td), D3D_OK);
  EXPECT_STREQ(td.Name, "Textured");
  EXPECT_EQ(td.Passes, 1u);
  D3DXPASS_DESC pass;
  ASSERT_EQ(fx->GetPassDesc(fx->GetPass(fx->GetTechnique(0), 0), &pass), D3D_OK);
  EXPECT_NE(pass.pVertexShaderFunction, nullptr);
  EXPECT_EQ(D3DXGetShaderVersion(pass.pPixelShaderFunction), D3DPS_VERSION(2, 0));
  EXPECT_EQ(fx->GetParameterBySemantic(nullptr, "NOSUCH"), nullptr);
  // Textured reaches the texture indirectly, through the sampler its pixel shader reads. Flat
  // returns only the tint, so the same texture counts as unused there.
  EXPECT_TRUE(fx->IsParameterUsed(fx->GetParameterByName(nullptr, "DiffuseTex"), fx->GetTechnique(0)));
  EXPECT_FALSE(fx->IsParameterUsed(fx->GetParameterByName(nullptr, "DiffuseTex"), fx->GetTechnique(1)));

  // Begin/End put back what the technique changed.
  dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  UINT passes = 0;
  fx->SetTechnique("Textured");
  ASSERT_EQ(fx->Begin(&passes, 0), D3D_OK);
  ASSERT_EQ(fx->BeginPass(0), D3D_OK);
  DWORD cull = 0, z = 0;
  dev_->GetRenderState(D3DRS_CULLMODE, &cull);
  dev_->GetRenderState(D3DRS_ZENABLE, &z);
  EXPECT_EQ(cull, static_cast<DWORD>(D3DCULL_NONE));
  EXPECT_EQ(z, 0u);
  IDirect3DVertexShader9* vs = nullptr;
  dev_->GetVertexShader(&vs);
  EXPECT_NE(vs, nullptr);
  // GetVertexShader adds a reference to the shader it returns, which has to be given back.
  if (vs) vs->Release();
  fx->EndPass();
  fx->End();
  dev_->GetRenderState(D3DRS_CULLMODE, &cull);
  dev_->GetRenderState(D3DRS_ZENABLE, &z);
  EXPECT_EQ(cull, static_cast<DWORD>(D3DCULL_CW));
  EXPECT_EQ(z, static_cast<DWORD>(D3DZB_TRUE));
  // No vertex shader was bound before Begin, so restoring the state means null again.
  dev_->GetVertexShader(&vs);
  EXPECT_EQ(vs, nullptr);
  // The lost and reset calls come as a pair and in this order, outside any Begin and End. The
  // device itself is not reset.
  EXPECT_EQ(fx->OnLostDevice(), D3D_OK);
  EXPECT_EQ(fx->OnResetDevice(), D3D_OK);
  fx->Release();
}

TEST_F(EffectTest, CompileArgumentsBindUniformParameters) {
  // The uniform arguments of PS stand on either side of a varying one. The values in the compile
  // statement fill only the uniforms, in order, so PS(0.5, false) sets scale and invert and skips
  // uv.
  const char* text = R"(
float4x4 WVP : WORLDVIEWPROJECTION;
texture DiffuseTex : TEXTUREDIFFUSE;
sampler S = sampler_state { Texture = <DiffuseTex>; MinFilter = Point; MagFilter = Point; };
void VS(float4 p : POSITION, float2 uv : TEXCOORD0, out float4 oPos : POSITION, out float2 oUV : TEXCOORD0) {
  oPos = mul(p, WVP); oUV = uv;
}
float4 PS(uniform float scale, float2 uv : TEXCOORD0, uniform bool invert) : COLOR {
  float4 c = tex2D(S, uv) * scale;
  return invert ? 1 - c : c;
}
technique Half { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(0.5, false); CullMode = None; } }
technique Inverted { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(1.0, true); CullMode = None; } }
)";
  ID3DXEffect* fx = Create(nullptr, nullptr, text);
  ASSERT_NE(fx, nullptr);
  SetCommon(fx);
  fx->SetTechnique("Half");
  auto px = DrawWith(fx);
  const float half[3] = {0.5f, 0.5f, 0.5f};
  EXPECT_TRUE(Near(px[16 * kW + 16], Mul(0xFFC08040, half), 1));
  fx->SetTechnique("Inverted");
  px = DrawWith(fx);
  // Inversion at a scale of 1 gives 255 minus each channel: 0xC0 becomes 0x3F, 0x80 becomes 0x7F
  // and 0x40 becomes 0xBF.
  EXPECT_TRUE(Near(px[16 * kW + 16], 0xFF3F7FBF, 1));
  fx->Release();
}

// Parameters of struct type: described with their members, whose handles come by index, by
// name under the struct or as "s.member", and whose values reach the shader's registers.
const char* const kStructEffect = R"(
float4x4 WVP : WORLDVIEWPROJECTION;
struct Inner { float2 v; int n; };
struct Light { float4 colour; float scale; Inner inner; };
Light L = {1, 0, 0, 1, 0.5, 0, 0.75, 3};
Light Pair[2];
struct VSOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VSOut VS(float4 p : POSITION, float2 uv : TEXCOORD0) { VSOut o; o.pos = mul(p, WVP); o.uv = uv; return o; }
float4 PS(VSOut i) : COLOR { return float4(L.colour.r * L.scale, Pair[1].colour.g, L.inner.v.y, 1); }
technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); CullMode = None; } }
)";

// One row of expected results, keyed by the full path used for the lookup. Elements is 0 for
// anything that is not an array, unlike in a constant table, where it is 1. The reported name is
// the last part of the path, but an array element keeps its index, as in "Pair[1]".
struct MemberDesc {
  const char* name;
  D3DXPARAMETER_CLASS cls;
  D3DXPARAMETER_TYPE type;
  UINT columns, elements, members, bytes;
  const char* shortName;
};

TEST_F(EffectTest, StructParametersHaveMembersWithHandlesAndValues) {
  ID3DXEffect* fx = Create(nullptr, nullptr, kStructEffect);
  ASSERT_NE(fx, nullptr);
  // Light has 4 + 1 + 2 + 1 = 8 components, so 32 bytes. The array Pair doubles the bytes to 64,
  // but its columns stay at 8 because they describe a single element.
  const MemberDesc rows[] = {
      {"L", D3DXPC_STRUCT, D3DXPT_VOID, 8, 0, 3, 32, "L"},
      {"L.colour", D3DXPC_VECTOR, D3DXPT_FLOAT, 4, 0, 0, 16, "colour"},
      {"L.scale", D3DXPC_SCALAR, D3DXPT_FLOAT, 1, 0, 0, 4, "scale"},
      {"L.inner", D3DXPC_STRUCT, D3DXPT_VOID, 3, 0, 2, 12, "inner"},
      {"L.inner.n", D3DXPC_SCALAR, D3DXPT_INT, 1, 0, 0, 4, "n"},
      {"Pair", D3DXPC_STRUCT, D3DXPT_VOID, 8, 2, 3, 64, "Pair"},
      {"Pair[1]", D3DXPC_STRUCT, D3DXPT_VOID, 8, 0, 3, 32, "Pair[1]"},
      {"Pair[1].inner.v", D3DXPC_VECTOR, D3DXPT_FLOAT, 2, 0, 0, 8, "v"},
  };
  for (const MemberDesc& r : rows) {
    SCOPED_TRACE(r.name);
    D3DXHANDLE h = fx->GetParameterByName(nullptr, r.name);
    ASSERT_NE(h, nullptr);
    D3DXPARAMETER_DESC d;
    ASSERT_EQ(fx->GetParameterDesc(h, &d), D3D_OK);
    EXPECT_STREQ(d.Name, r.shortName);
    EXPECT_EQ(d.Class, r.cls);
    EXPECT_EQ(d.Type, r.type);
    EXPECT_EQ(d.Columns, r.columns);
    EXPECT_EQ(d.Elements, r.elements);
    EXPECT_EQ(d.StructMembers, r.members);
    EXPECT_EQ(d.Bytes, r.bytes);
  }
  D3DXHANDLE l = fx->GetParameterByName(nullptr, "L");
  D3DXHANDLE inner = fx->GetParameterByName(nullptr, "L.inner");
  // Members are numbered in declaration order: colour 0, scale 1, inner 2. Index 3 is past the end
  // and gives null, as does an unknown name.
  EXPECT_EQ(fx->GetParameter(l, 2), inner);
  EXPECT_EQ(fx->GetParameterByName(l, "inner"), inner);
  EXPECT_EQ(fx->GetParameterByName(inner, "n"), fx->GetParameterByName(nullptr, "L.inner.n"));
  EXPECT_EQ(fx->GetParameter(l, 3), nullptr);
  EXPECT_EQ(fx->GetParameterByName(l, "nothing"), nullptr);
  // Taking element 1 and then its member 0 must lead to the same handle as the path
  // "Pair[1].colour".
  EXPECT_EQ(fx->GetParameter(fx->GetParameterElement(fx->GetParameterByName(nullptr, "Pair"), 1), 0),
            fx->GetParameterByName(nullptr, "Pair[1].colour"));

  // The initialiser's values, member by member; an int member reads as an int.
  INT n = 0;
  EXPECT_EQ(fx->GetInt(fx->GetParameterByName(nullptr, "L.inner.n"), &n), D3D_OK);
  EXPECT_EQ(n, 3);
  FLOAT scale = 0;
  EXPECT_EQ(fx->GetFloat(fx->GetParameter(l, 1), &scale), D3D_OK);
  EXPECT_EQ(scale, 0.5f);

  D3DXMATRIX id;
  D3DXMatrixIdentity(&id);
  fx->SetMatrix("WVP", &id);
  // Red is L.colour.r * L.scale = 1 * 0.5, or 0x80. Green comes from Pair, which has no
  // initialiser and reads as 0. Blue is L.inner.v.y = 0.75, or 0xBF.
  EXPECT_TRUE(Near(DrawWith(fx)[16 * kW + 16], 0xFF8000BF, 1));
  D3DXVECTOR4 green(0, 0.25f, 0, 0);
  EXPECT_EQ(fx->SetVector(fx->GetParameterByName(nullptr, "Pair[1].colour"), &green), D3D_OK);
  EXPECT_EQ(fx->SetFloat(fx->GetParameterByName(l, "scale"), 1.f), D3D_OK);
  // Mirrors Inner in memory, two floats and then an int, 12 bytes with no padding. SetValue takes
  // the raw bytes of the whole struct, so order and types must match the effect's declaration.
  struct {
    float v[2];
    INT n;
  } in = {{0, 0.25f}, 7};
  EXPECT_EQ(fx->SetValue(inner, &in, sizeof in), D3D_OK);
  EXPECT_EQ(fx->GetInt(fx->GetParameterByName(inner, "n"), &n), D3D_OK);
  EXPECT_EQ(n, 7);
  // The new values are 1 * 1 for red, 0.25 from Pair[1] for green and 0.25 from inner.v.y for
  // blue; 0.25 * 255 is 63.75, hence 0x40. Each channel depends on a different setter: SetFloat,
  // SetVector and SetValue.
  EXPECT_TRUE(Near(DrawWith(fx)[16 * kW + 16], 0xFFFF4040, 1));
  fx->Release();
}

// A broken effect source, the name of its test case, and a piece of text the error message must
// contain so that the failure is tied to its cause.
struct EffectError {
  const char* name;
  const char* text;
  const char* fragment;
};

// Inherits the device and Create from the fixture and takes its sources as parameters, so each one
// runs as a test of its own.
class EffectErrors : public EffectTest, public ::testing::WithParamInterface<EffectError> {};

TEST_P(EffectErrors, FailWithAMessageAndNoEffect) {
  std::string errors;
  ID3DXEffect* fx = Create(nullptr, &errors, GetParam().text, E_FAIL);
  EXPECT_EQ(fx, nullptr);
  // The source comes from memory and has no file name, so a message is located as
  // memory(line,column) followed by an X error number.
  EXPECT_TRUE(std::regex_search(errors, std::regex(R"(memory\(\d+,\d+\): error X\d+: )"))) << errors;
  EXPECT_NE(errors.find(GetParam().fragment), std::string::npos) << errors;
}

// Each source breaks one thing, in the shader code, a state name, a state value, a compile
// statement, the braces or a sampler's texture. The name function turns the first field into the
// test's suffix, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, EffectErrors,
    ::testing::Values(
        EffectError{"ShaderSyntax",
                    "float4 PS() : COLOR { return 1 +* 2; }\ntechnique T { pass P { PixelShader = compile ps_2_0 PS(); } }\n",
                    ""},
        EffectError{"UnknownState", "technique T { pass P { NoSuchState = 1; } }\n", "NoSuchState"},
        EffectError{"BadStateValue", "technique T { pass P { CullMode = Sideways; } }\n", "Sideways"},
        EffectError{"MissingFunction", "technique T { pass P { VertexShader = compile vs_2_0 Nowhere(); } }\n",
                    "Nowhere"},
        EffectError{"TooManyArguments",
                    "float4 PS(uniform float a) : COLOR { return a; }\n"
                    "technique T { pass P { PixelShader = compile ps_2_0 PS(1, 2); } }\n",
                    "more arguments"},
        EffectError{"UnterminatedTechnique", "technique T { pass P { ZEnable = true; }\n", ""},
        EffectError{"SamplerWithoutTexture",
                    "float4 t;\nsampler S = sampler_state { Texture = <t>; };\ntechnique T { pass P { } }\n",
                    "not a texture"}),
    [](const ::testing::TestParamInfo<EffectError>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace shadertest
