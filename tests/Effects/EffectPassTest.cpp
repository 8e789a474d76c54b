// Passes applied to the headless device through the state cache, checked by the pixels they
// draw and by the states they leave.
#include <gtest/gtest.h>

#include "EffectFixtures.h"
#include "Engine/EffectManager.h"
#include "MemoryStorage.h"
#include "common/HeadlessDevice.h"

using effecttest::ExpectMessages;
using effecttest::OnePass;
using hmtest::Blue;
using hmtest::Green;
using hmtest::Red;

namespace {

// The elements must follow the layout of Vertex below: position in the first 12 bytes, texture
// coordinates in the next 8.
const char* const kDeclaration =
    "<Declaration><Stream><Register Number='0' Type='Float3' Semantics='Position'/>"
    "<Register Number='1' Type='Float2' Semantics='TexCoord'/></Stream></Declaration>";

// The code uses Transform without declaring it; the declaration comes from the header that the
// parser builds out of the constant in front. The name "Transformed" is what a Link in another
// pass refers to. The position is multiplied as a row vector, which suits the matrices made by
// D3DX.
const char* const kTransformVS =
    "<VertexShaderConstant Type='Matrix' Value='Variable:Transform'/>"
    "<VertexShader Name='Transformed'><Declaration><Stream>"
    "<Register Number='0' Type='Float3' Semantics='Position'/>"
    "<Register Number='1' Type='Float2' Semantics='TexCoord'/></Stream></Declaration>"
    "<Code Type='hlsl'><![CDATA[struct VSOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };\n"
    "VSOut main(float3 pos : POSITION, float2 uv : TEXCOORD0) {\n"
    "  VSOut o; o.pos = mul(float4(pos, 1), Transform); o.uv = uv; return o;\n}\n]]></Code></VertexShader>";

// The optional match goes in front of the code and turns the shader into one of several
// alternatives. The body can use uv as well as the samplers and constants of the pass by name.
std::string PixelShader(const std::string& body, const std::string& match = "") {
  return "<PixelShader>" + match + "<Code Type='hlsl'><![CDATA[float4 main(float2 uv : TEXCOORD0) : COLOR { " + body +
         " }]]></Code></PixelShader>";
}

// Five floats, 20 bytes, also used as the stride in DrawQuad. A change here needs the same change
// in both declarations above.
struct Vertex {
  float x, y, z, u, v;
};

// Holds the effect under test and offers the steps the tests share: load a text, draw a quad over
// the target and read a pixel back. The tests call Apply themselves between setting variables and
// drawing.
class EffectPassOnDevice : public hmtest::HeadlessDeviceTest {
 protected:
  // The effect goes first and the bindings after it, because the device keeps its own reference to
  // bound shaders and to the declaration. The base class comes last, when neither side holds them
  // any more.
  void TearDown() override {
    m_Effect = Effect();
    m_pDevice->SetVertexShader(nullptr);
    m_pDevice->SetPixelShader(nullptr);
    m_pDevice->SetVertexDeclaration(nullptr);
    HeadlessDeviceTest::TearDown();
  }

  // The returned reference points into m_Effect, so it is good until m_Effect is assigned or its
  // technique list changes. Tests that change the effect have to load again.
  Technique& Load(const std::string& text, size_t technique = 0) {
    std::vector<std::string> messages = effecttest::Parse(text, m_Effect);
    EXPECT_TRUE(messages.empty()) << ::testing::PrintToString(messages);
    // A fatal assertion cannot be used in a function that returns a value. The failure is recorded
    // and the list enlarged instead, so the caller still gets a valid reference.
    if (m_Effect.m_Techniques.size() <= technique) {
      ADD_FAILURE() << "no technique " << technique;
      m_Effect.m_Techniques.resize(technique + 1);
    }
    return m_Effect.m_Techniques[technique];
  }

  // A quad over the whole target in clip space, drawn with the current shaders.
  void DrawQuad() {
    // The corners are in strip order, upper left, upper right, lower left, lower right, so four
    // vertices make two triangles. A depth of 0.5 lies inside the clip range from 0 to 1.
    const Vertex quad[4] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
    // A failed assertion leaves just this helper; the calling test goes on to its pixel checks.
    ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
    EXPECT_EQ(m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
    m_pDevice->EndScene();
  }

  // A pre-transformed quad for fixed-function passes.
  void DrawTransformedQuad() {
    // The fields must stay in the order the vertex format below demands: position with rhw, then
    // the diffuse colour. Positions are in pixels, and an rhw of 1 leaves them undivided.
    struct TL {
      float x, y, z, rhw;
      D3DCOLOR c;
    } quad[4] = {{0, 0, 0.5f, 1, 0xffffffff},
                 {float(kWidth), 0, 0.5f, 1, 0xffffffff},
                 {0, float(kHeight), 0.5f, 1, 0xffffffff},
                 {float(kWidth), float(kHeight), 0.5f, 1, 0xffffffff}};
    // Setting the vertex format replaces the current vertex declaration, and positions marked as
    // transformed skip the vertex stage.
    m_pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
    EXPECT_EQ(m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TL)), D3D_OK);
    m_pDevice->EndScene();
  }

  // The buffer is stored row by row, hence y times the width plus x. A call reads back the whole
  // buffer, so it belongs after drawing.
  DWORD Pixel(UINT x, UINT y) { return ReadBackBuffer()[y * kWidth + x]; }

  Effect m_Effect;
};

}  // namespace

TEST_F(EffectPassOnDevice, AFixedFunctionPassReadsItsStatesFromTheSharedVariables) {
  Technique& technique = Load(OnePass(
      "<RenderState State='Lighting' Value='False'/><RenderState State='CullMode' Value='None'/>"
      "<RenderState State='TextureFactor' Value='Variable:Factor'/>"
      "<Stage><TextureStageState State='ColorOp' Value='SelectArg1'/>"
      "<TextureStageState State='ColorArg1' Value='TFactor'/></Stage>"));
  // The variable is set after loading. The pass refers to the same object, so Apply picks up the
  // value it has at that moment.
  technique.GetVariable("Factor")->SetDWORD(0xff3080c0);
  ClearBackBuffer(0);
  technique.GetPass(0).Apply();
  DrawTransformedQuad();
  DWORD c = Pixel(kWidth / 2, kHeight / 2);
  // SelectArg1 passes the factor through unchanged, so 0xff3080c0 gives red 0x30, green 0x80 and
  // blue 0xc0, and the white vertex colour has no part in it.
  EXPECT_EQ(Red(c), 0x30);
  EXPECT_EQ(Green(c), 0x80);
  EXPECT_EQ(Blue(c), 0xc0);
  // Stage 0 was used, so stage 1 ends the cascade.
  EXPECT_EQ(GetDeviceStateCache()->GetTextureStageState(1, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_DISABLE));

  // A new value needs another Apply before it reaches the device, but no new parse.
  technique.GetVariable("Factor")->SetDWORD(0xff00ff00);
  technique.GetPass(0).Apply();
  DrawTransformedQuad();
  EXPECT_EQ(Pixel(3, 3) & 0xffffff, 0x00ff00u);
}

// Apply disables the colour operation of the stage behind the last used one, which ends the
// texture cascade there. Empty stages in front still count, so a state in the third Stage closes
// stage 3, and a sampler state alone makes a stage used. With all eight stages in use there is
// none left to close.
TEST_F(EffectPassOnDevice, TheStageAfterTheLastUsedOneIsClosed) {
  struct Case {
    const char* items;
    int closed;  // -1: none
  } cases[] = {{"", 0},
               {"<Stage/><Stage/><Stage><TextureStageState State='ColorOp' Value='Modulate'/></Stage>", 3},
               {"<Stage/><Stage><SamplerState State='MinFilter' Value='Point'/></Stage>", 2},
               {"<Stage/><Stage/><Stage/><Stage/><Stage/><Stage/><Stage/>"
                "<Stage><TextureStageState State='ColorOp' Value='Modulate'/></Stage>",
                -1}};
  CDeviceStateCache* pCache = GetDeviceStateCache();
  for (const Case& c : cases) {
    // Every stage starts out enabled, so a disabled one can come only from the Apply of this case
    // and not from the case before.
    for (DWORD stage = 0; stage < 8; ++stage) pCache->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_MODULATE);
    m_Effect = Effect();
    Load(OnePass(c.items)).GetPass(0).Apply();
    for (int stage = 0; stage < 7; ++stage) {
      // One stage is closed and the others are left alone, those above it included.
      DWORD expected = stage == c.closed ? D3DTOP_DISABLE : D3DTOP_MODULATE;
      EXPECT_EQ(pCache->GetTextureStageState(stage, D3DTSS_COLOROP), expected) << c.items << " stage " << stage;
    }
  }
}

TEST_F(EffectPassOnDevice, ShadersDrawWithTheirConstantsAndTextures) {
  // The stage and the tint constant are what give the pixel shader its names Diffuse and Tint.
  Technique& technique = Load(OnePass(std::string("<RenderState State='CullMode' Value='None'/>") + kTransformVS +
                                      "<Stage><Texture Value='Variable:Diffuse'/></Stage>"
                                      "<PixelShaderConstant Type='Float4' Value='Variable:Tint'/>" +
                                      PixelShader("return tex2D(Diffuse, uv) * Tint;")));
  IDirect3DTexture9* pTexture = MakeTexture(2, 2, std::vector<DWORD>(4, 0xff8040ff));
  technique.GetVariable("Diffuse")->SetTexture(pTexture);
  technique.GetVariable("Tint")->SetVector(D3DXVECTOR4(1.0f, 1.0f, 0.5f, 1.0f));
  D3DXMATRIX half;
  // At half scale the quad reaches from -0.5 to 0.5, so the centre is covered and the corner pixel
  // tested below keeps the clear colour.
  D3DXMatrixScaling(&half, 0.5f, 0.5f, 1.0f);
  technique.GetVariable("Transform")->SetMatrix(half);
  ClearBackBuffer(0xff000000);
  technique.GetPass(0).Apply();
  DrawQuad();
  DWORD centre = Pixel(kWidth / 2, kHeight / 2);
  // The texel 0xff8040ff is multiplied by the tint: red and green stay at 0x80 and 0x40, and blue
  // becomes 0xff * 0.5, about 0x80. The tolerance of 2 allows for rounding.
  EXPECT_NEAR(Red(centre), 0x80, 2);
  EXPECT_NEAR(Green(centre), 0x40, 2);
  EXPECT_NEAR(Blue(centre), 0x80, 2);
  EXPECT_EQ(Pixel(2, 2) & 0xffffff, 0u) << "the transform halves the quad";
  // The semantics come from the vertex declaration, which has texture coordinates but no tangent.
  EXPECT_TRUE(technique.GetPass(0).UsesSemantic(SSTexCoord));
  EXPECT_FALSE(technique.GetPass(0).UsesSemantic(SSTangent));
  // The device holds a reference to the bound texture, so it is unbound before the test gives up
  // its own.
  m_pDevice->SetTexture(0, nullptr);
  pTexture->Release();
}

// Apply draws with the first pixel shader whose match fits the current value, and the one without
// a match serves as the fallback. Modes 1 and 2 give red and blue; 0 and 3 fit no match and give
// green. Transform is not set here, so the quad relies on the matrix the variable starts with.
TEST_F(EffectPassOnDevice, TheFirstMatchingAlternativeIsDrawn) {
  Technique& technique = Load(OnePass(
      std::string("<RenderState State='CullMode' Value='None'/>") + kTransformVS +
      PixelShader("return float4(1, 0, 0, 1);", "<Match Value='Variable:Mode' Equal='1' Default='0'/>") +
      PixelShader("return float4(0, 0, 1, 1);", "<Match Value='Variable:Mode' Equal='2'/>") +
      PixelShader("return float4(0, 1, 0, 1);")));
  ClearBackBuffer(0xff000000);
  TEffectVariablePtr mode = technique.GetVariable("Mode");
  EXPECT_EQ(mode->m_Type, TVDWORD);
  EXPECT_EQ(mode->m_dwValue, 0u) << "a later match without Default keeps the default";
  const DWORD expected[] = {0x00ff00, 0xff0000, 0x0000ff, 0x00ff00};
  for (DWORD value = 0; value < 4; ++value) {
    mode->SetDWORD(value);
    // The choice is made on each Apply, so changing Mode alone would leave the earlier shader
    // bound.
    technique.GetPass(0).Apply();
    DrawQuad();
    EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2) & 0xffffff, expected[value]) << "Mode " << value;
  }
}

TEST_F(EffectPassOnDevice, APassWithoutShadersKeepsTheVertexShaderAndClearsThePixelShader) {
  Load(OnePass(std::string(kTransformVS) + PixelShader("return 1;")) +
       "<!-- second effect text is ignored -->");
  // This is a copy with its own passes, applied first so that there are shaders on the device for
  // the second effect to keep or clear.
  Technique shaderTechnique = m_Effect.m_Techniques[0];
  Effect fixed;
  effecttest::Parse(OnePass("<Transform State='View' Value='Variable:View'/>"), fixed);
  D3DXMATRIX view;
  D3DXMatrixTranslation(&view, 1.0f, 2.0f, 3.0f);
  fixed.m_Techniques.at(0).GetVariable("View")->SetMatrix(view);

  shaderTechnique.GetPass(0).Apply();
  IDirect3DVertexShader9* pBefore = nullptr;
  // The getter adds a reference, which is why the pointers are released at the end. The pixel
  // shader comes back null and needs no release.
  m_pDevice->GetVertexShader(&pBefore);
  ASSERT_NE(pBefore, nullptr);
  fixed.m_Techniques[0].GetPass(0).Apply();
  IDirect3DVertexShader9* pAfter = nullptr;
  IDirect3DPixelShader9* pPixel = nullptr;
  m_pDevice->GetVertexShader(&pAfter);
  m_pDevice->GetPixelShader(&pPixel);
  // A pass without shaders leaves the vertex shader bound but removes the pixel shader, so whoever
  // needs fixed-function vertices after a shader pass has to unbind the vertex shader first.
  EXPECT_EQ(pAfter, pBefore);
  EXPECT_EQ(pPixel, nullptr);
  EXPECT_EQ(*GetDeviceStateCache()->GetTransform(D3DTS_VIEW), view);
  pBefore->Release();
  pAfter->Release();
}

// The second pass has no code or declaration of its own, and the name is found across techniques.
// The pointers are compared to show that the objects are shared and not compiled a second time.
TEST_F(EffectPassOnDevice, ALinkSharesTheNamedShaderWithItsDeclarationAndSemantics) {
  Load(std::string("<Effect><Name>L</Name><Technique><Name>First</Name><Pass>") + kTransformVS +
       "</Pass></Technique><Technique><Name>Second</Name><Pass><VertexShader Link='Transformed'/>"
       "</Pass></Technique></Effect>");
  ASSERT_EQ(m_Effect.m_Techniques.size(), 2u);
  const EffectPass::TVertexShader& first = m_Effect.m_Techniques[0].GetPass(0).m_VertexShaders.at(0);
  const EffectPass::TVertexShader& linked = m_Effect.m_Techniques[1].GetPass(0).m_VertexShaders.at(0);
  EXPECT_EQ(linked.m_pShader, first.m_pShader);
  EXPECT_EQ(linked.m_pDeclaration, first.m_pDeclaration);
  EXPECT_TRUE(m_Effect.m_Techniques[1].GetPass(0).UsesSemantic(SSTexCoord));
}

// Copying a technique clones its named variables and points the copied passes at the clones, so
// two holders can set different values. Locals, which hold constants from the text, stay shared;
// writing to one would change every copy.
TEST_F(EffectPassOnDevice, ACopiedTechniqueOwnsItsNamedVariablesAndSharesItsLocals) {
  Technique& source = Load(OnePass(std::string(kTransformVS) +
                                   "<RenderState State='Lighting' Value='False'/>"
                                   "<RenderState State='TextureFactor' Value='Variable:Factor'/>"));
  source.GetVariable("Factor")->SetDWORD(1);
  Technique copy = source;
  copy.GetVariable("Factor")->SetDWORD(2);
  EXPECT_EQ(source.GetVariable("Factor")->m_dwValue, 1u);
  // Entry 1 is the named Factor and entry 0 the constant for Lighting, in the order of the text.
  EXPECT_EQ(copy.GetPass(0).m_RenderStates[1].m_pVariable, copy.GetVariable("Factor"));
  EXPECT_EQ(copy.GetPass(0).m_RenderStates[0].m_pVariable, source.GetPass(0).m_RenderStates[0].m_pVariable);
  EXPECT_EQ(copy.GetPass(0).m_VertexShaderConstants[0].m_pVariable, copy.GetVariable("Transform"));
  EXPECT_NE(copy.GetVariable("Transform"), source.GetVariable("Transform"));
  // Assigning to itself must not empty the variables before they are copied, so Factor has to keep
  // its 2.
  Technique& itself = copy;
  copy = itself;  // assignment to itself keeps the values
  EXPECT_EQ(copy.GetVariable("Factor")->m_dwValue, 2u);
}

// Five faults are reported, but two techniques remain. A shader that fails to compile costs its
// pass just that shader, while an object that the device refuses to create costs the whole
// technique.
TEST_F(EffectPassOnDevice, ShaderObjectsThatCannotBeMadeDropTheirTechnique) {
  std::vector<std::string> messages = effecttest::Parse(effecttest::Fixture("messages-shaders.xml"), m_Effect);
  ExpectMessages(messages, {"Effect Shaders: Failed to create vertex declaration: D3DERR_INVALIDCALL\n",
                            "Error in vertex shader: *", "Error in pixel shader: \n*",
                            "Effect Shaders: Failed to create vertex shader: D3DERR_INVALIDCALL\n",
                            "Effect Shaders: Failed to create pixel shader: D3DERR_INVALIDCALL\n"});
  ASSERT_EQ(messages.size(), 5u);
  // The message quotes the faulty source line, so an author can find it in the effect text.
  EXPECT_NE(messages[1].find("mvo oPos, v0\n"), std::string::npos) << messages[1];
  EXPECT_NE(messages[2].find("undefinedColour"), std::string::npos) << messages[2];
  std::vector<std::string> names;
  for (const Technique& t : m_Effect.m_Techniques) names.push_back(t.GetTechniqueName());
  EXPECT_EQ(names, (std::vector<std::string>{"CompileErrors", "Good"}));
  EXPECT_TRUE(m_Effect.m_Techniques[0].GetPass(0).m_VertexShaders.empty());
}

// The code is valid HLSL, but without Type='hlsl' it goes to the assembler, which rejects it.
TEST_F(EffectPassOnDevice, CodeWithoutTypeIsAssembled) {
  std::vector<std::string> messages = effecttest::Parse(
      OnePass(std::string("<VertexShader>") + kDeclaration +
              "<Code><![CDATA[float4 main(float4 p : POSITION) : POSITION { return p; }]]></Code></VertexShader>"),
      m_Effect);
  ExpectMessages(messages, {"Error in vertex shader: *"});
}

namespace {

// The effect name and the condition stay the same whatever the arguments, so two such texts
// compete for the same lookup. The colour is the argument list for float4, such as "1, 0, 0, 1".
std::string TintEffect(const std::string& technique, const char* colour) {
  return std::string("<Effect><Name>Tint</Name><Condition><Texture>Diffuse</Texture></Condition><Technique><Name>") +
         technique + "</Name><Pass><RenderState State='CullMode' Value='None'/>" + kTransformVS +
         PixelShader(std::string("return float4(") + colour + ");") + "</Pass></Technique></Effect>";
}

}  // namespace

TEST_F(EffectPassOnDevice, AReloadOrADeviceResetKeepsThePictureAndLeavesNothingBehind) {
  effecttest::MemoryStorage storage;
  // Both files define an effect that fits the lookup in draw. TINT.XML has to win it, after
  // reloads too, or the picture would turn blue.
  storage.Set("TINT.XML", TintEffect("Red", "1, 0, 0, 1"));
  storage.Set("OTHER.XML", TintEffect("Other", "0, 0, 1, 1"));
  {
    // The inner block ends the manager's life before the fixture's teardown, so its shaders are
    // released while the device still exists.
    EffectManager manager(&storage);
    auto draw = [&]() {
      // The effect is looked up on every draw, because a reload may replace the one found earlier.
      Effect* pEffect = manager.Find({"Diffuse"}, "Tint");
      EXPECT_NE(pEffect, nullptr);
      // The cast gives both returns the same type, as the lambda's deduced return type requires.
      // Black is none of the expected colours, so a failed lookup also shows up in the comparison.
      if (!pEffect || pEffect->m_Techniques.empty()) return DWORD(0);
      Technique copy = pEffect->m_Techniques[0];  // as a material holds it
      ClearBackBuffer(0xff000000);
      copy.GetPass(0).Apply();
      DrawQuad();
      // Unbinding drops the device's references, and the local copy goes with the lambda, so no
      // old shader outlives a reload through this draw.
      m_pDevice->SetVertexShader(nullptr);
      m_pDevice->SetPixelShader(nullptr);
      m_pDevice->SetVertexDeclaration(nullptr);
      return Pixel(kWidth / 2, kHeight / 2) & 0xffffff;
    };
    EXPECT_EQ(draw(), 0xff0000u);
    for (int i = 0; i < 3; ++i) {
      // Three rounds with unchanged text show that repeated reloads neither add a rival entry nor
      // lose the effect.
      ASSERT_TRUE(manager.ReloadEffectFile("TINT.XML"));
      EXPECT_EQ(draw(), 0xff0000u) << "reload " << i;
    }
    // The text changes in the storage first; the green picture then proves that the reload read it
    // again.
    storage.Set("TINT.XML", TintEffect("Green", "0, 1, 0, 1"));
    manager.ReloadEffectFiles();
    EXPECT_EQ(draw(), 0x00ff00u);

    // Shaders and declarations are no pool resources: a reset keeps them.
    Platform::D3D9Test::LoseDevice(m_pDevice);
    D3DPRESENT_PARAMETERS pp = Platform::D3D9Test::HeadlessParams(kWidth, kHeight);
    // A reset puts device states back to their defaults, so it goes through the state cache, whose
    // remembered values would otherwise no longer match the device.
    ASSERT_TRUE(GetDeviceStateCache()->ResetDevice(&pp));
    // No reload comes in between, so the shaders made before the reset are the ones that draw
    // here.
    EXPECT_EQ(draw(), 0x00ff00u);
  }
  // The teardown finds the device without any live resource.
}
