// The pond effect: parameters found by semantic (and the ones an effect lacks), its macros, the
// specular light source's fallbacks, missing and broken effect files, the tuning keys with their
// defaults, and the depth pass leaving the meshes' render flags as they were.
#include "Water/WaterFixture.h"

namespace hmtest {
namespace {

// Only a few of the pond's semantics; no light.
const char* const kPartialEffect = R"(
float4x4 WorldViewProjection : MatrixWorldViewProjection;
float ReflectIntensity : ReflectIntensityPixel = 0.25;
float4 Shade : ReflectShadeColor;
texture ReflectionTex : TextureReflection;
sampler ReflectionSampler = sampler_state { Texture = <ReflectionTex>; };
float4 VS(float3 p : POSITION) : POSITION { return mul(float4(p, 1), WorldViewProjection); }
float4 PS() : COLOR {
#ifdef USE_SPECULAR_LIGHTSOURCE
  return float4(1, 0, 1, 1);
#else
  return tex2D(ReflectionSampler, float2(0.5, 0.5)) * Shade * ReflectIntensity;
#endif
}
technique T { pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

const char* const kLitEffect = R"(
float4x4 WorldViewProjection : MatrixWorldViewProjection;
float4 LightPos : LightPosition;
float4 LightCol : LightColor;
float4 VS(float3 p : POSITION) : POSITION { return mul(float4(p, 1), WorldViewProjection); }
float4 PS() : COLOR { return LightCol + LightPos * 0; }
technique T { pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

class WaterfallPondTest : public WaterTest {
 protected:
  void WriteEffect(const std::string& name, const std::string& text) { WriteFile(m_Folder + "/" + name, text); }
};

TEST_F(WaterfallPondTest, ParametersBySemanticAndTheOnesTheEffectLacks) {
  WriteEffect("partial.fx", kPartialEffect);
  CWaterfallPond pond;
  pond.m_EffectFileName = "partial.fx";
  pond.SetValue(CWaterfallPond::kReflectIntensityPixel, D3DXVECTOR4(0.75f, 0, 0, 0));
  pond.SetValue(CWaterfallPond::kFresnelPow, D3DXVECTOR4(20, 0, 0, 0));
  ASSERT_EQ(pond.CreateEffect(), D3D_OK) << pond.m_ErrorText;
  ID3DXEffect* pEffect = pond.GetEffect();
  ASSERT_NE(pEffect, nullptr);
  for (int i = 0; i < CWaterfallPond::kParameterCount; ++i) {
    const bool present = i == CWaterfallPond::kMatrixWorldViewProjection || i == CWaterfallPond::kReflectIntensityPixel ||
                         i == CWaterfallPond::kReflectShadeColor || i == CWaterfallPond::kTextureReflection;
    EXPECT_EQ(pond.GetHandle(i) != nullptr, present) << CWaterfallPond::kSemantics[i];
  }
  // The build uploaded the setting over the file's initial value; a later change goes at once.
  float f = 0;
  ASSERT_EQ(pEffect->GetFloat(pond.GetHandle(CWaterfallPond::kReflectIntensityPixel), &f), D3D_OK);
  EXPECT_EQ(f, 0.75f);
  pond.SetValue(CWaterfallPond::kReflectShadeColor, D3DXVECTOR4(0.1f, 0.2f, 0.3f, 1));
  D3DXVECTOR4 v;
  ASSERT_EQ(pEffect->GetVector(pond.GetHandle(CWaterfallPond::kReflectShadeColor), &v), D3D_OK);
  EXPECT_EQ(v, D3DXVECTOR4(0.1f, 0.2f, 0.3f, 1));
  // Settings of semantics the effect lacks are kept, never uploaded.
  pond.SetValue(CWaterfallPond::kSpecularPower, D3DXVECTOR4(40, 0, 0, 0));
  EXPECT_EQ(pond.GetValue(CWaterfallPond::kSpecularPower).x, 40);
  // Bump offsets advance only for the layers the effect has.
  pond.m_BumpSpeeds[0][0] = 1;
  pond.SetEffectParameters();
  pond.SetEffectParameters();
  EXPECT_EQ(pond.m_BumpOffsets[0], D3DXVECTOR2(0, 0));
}

TEST_F(WaterfallPondTest, MacrosFollowTheSwitches) {
  CWaterfallPond pond;
  EXPECT_EQ(pond.GetMacroNames(), std::vector<std::string>({"USE_REFRACTION_TEXTURE"}));
  pond.m_bSpecularTexture = pond.m_bSpecularLightSource = true;
  EXPECT_EQ(pond.GetMacroNames(), std::vector<std::string>({"USE_SPECULAR_PLANAR_TEXTURE", "USE_SPECULAR_LIGHTSOURCE",
                                                            "USE_REFRACTION_TEXTURE"}));
  pond.m_bRefraction = false;
  pond.m_bSpecularTexture = false;
  EXPECT_EQ(pond.GetMacroNames(), std::vector<std::string>({"USE_SPECULAR_LIGHTSOURCE"}));
}

// The specular light source is switched off, and the effect rebuilt without its macro, when the
// effect does not use the light (silently) or the scene cannot give one (with a message).
TEST_F(WaterfallPondTest, SpecularLightSourceFallbacks) {
  WriteEffect("partial.fx", kPartialEffect);
  WriteEffect("lit.fx", kLitEffect);
  LightSystem* pNoLights = nullptr;
  Load(Pond());
  struct {
    const char* file;
    bool withLightSystem;
    const char* message;
  } const cases[] = {
      {"partial.fx", true, nullptr},
      {"lit.fx", false, "Error: WaterfallPond need to set light system."},
      {"lit.fx", true, "hasn't light sources"},
  };
  for (const auto& c : cases) {
    CWaterfallPond pond;
    pond.m_EffectFileName = c.file;
    pond.m_bSpecularLightSource = true;
    pond.m_pLightSystem = c.withLightSystem ? m_pScene->m_pLightSystem : pNoLights;
    ASSERT_EQ(pond.CreateEffect(), D3D_OK) << pond.m_ErrorText;
    pond.m_bRebuild = false;
    const size_t mark = g_Log.GetText().size();
    pond.SetEffectParameters();
    EXPECT_FALSE(pond.m_bSpecularLightSource) << c.file;
    EXPECT_TRUE(pond.m_bRebuild) << c.file;
    if (c.message) {
      EXPECT_NE(LogSince(mark).find(c.message), std::string::npos) << LogSince(mark);
    } else {
      EXPECT_EQ(LogSince(mark), "");
    }
    EXPECT_EQ(pond.GetMacroNames(), std::vector<std::string>({"USE_REFRACTION_TEXTURE"}));
  }
}

TEST_F(WaterfallPondTest, MissingAndBrokenEffectFiles) {
  WriteEffect("broken.fx", "float4 x : Semantic = ;\ntechnique {");
  struct {
    const char* file;
    const char* message;
  } const cases[] = {{"nowhere.fx", "FAILED to open effect file nowhere.fx"},
                     {"broken.fx", "FAILED to compile effect broken.fx ("}};
  for (const auto& c : cases) {
    CWaterfallPond pond;
    pond.m_EffectFileName = c.file;
    const size_t mark = g_Log.GetText().size();
    EXPECT_TRUE(FAILED(pond.CreateEffect()));
    EXPECT_EQ(pond.GetEffect(), nullptr);
    EXPECT_NE(LogSince(mark).find(c.message), std::string::npos) << LogSince(mark);
    EXPECT_FALSE(pond.m_ErrorText.empty());
    // Without an effect the frame still runs and draws nothing.
    pond.m_pCamera = m_pCamera.get();
    pond.m_bRebuild = false;
    pond.Render();
  }
  // The broken file was closed: it can be replaced and read again.
  WriteEffect("broken.fx", kPartialEffect);
  CWaterfallPond pond;
  pond.m_EffectFileName = "broken.fx";
  EXPECT_EQ(pond.CreateEffect(), D3D_OK) << pond.m_ErrorText;
}

struct TKeyCase {
  const char* key;
  float created;
  int parameter;  // -1: not an effect value
  int component;
};

// Every key gets its default only when the tree lacks it, and its link writes the setting.
TEST_F(WaterfallPondTest, TuningKeysDefaultsAndLinks) {
  const TKeyCase cases[] = {
      {"Water.Bump.TexCoord.Displ_X", 0.1f, -1, 0},
      {"Water.Bump.TexCoord.Displ_3Y", 0.1f, -1, 0},
      {"Water.Bump.TexCoord.Tile", 5, CWaterfallPond::kBumpTexCoordTile, 0},
      {"Water.Bump.TexCoord.Correction_X", 0.5f, CWaterfallPond::kBumpCorrection, 0},
      {"Water.Bump.TexCoord.Correction_Y", 0.5f, CWaterfallPond::kBumpCorrection, 1},
      {"Water.Bump.Attenuation_HiQuality.Min", 0, CWaterfallPond::kBumpAttenuationMin, 0},
      {"Water.Bump.Attenuation_HiQuality.Max", 100000, CWaterfallPond::kBumpAttenuationMax, 0},
      {"Fog.WaterDensity", 0.00001f, CWaterfallPond::kFogDensity, 0},
      {"Fog.ColorR", 1, CWaterfallPond::kFogColor, 0},
      {"Fog.ColorG", 0, CWaterfallPond::kFogColor, 1},
      {"Fog.ColorB", 0, CWaterfallPond::kFogColor, 2},
      {"Water.Refraction.Intensity", 0.2f, CWaterfallPond::kRefractIntensityPixel, 0},
      {"Water.Refraction.DepthFactor", 0.0002f, -1, 0},
      {"Water.Refraction.FogColor.R", 0, CWaterfallPond::kRefractFogColor, 0},
      {"Water.Refraction.FogColor.G", 1, CWaterfallPond::kRefractFogColor, 1},
      {"Water.Refraction.FogColor.B", 0, CWaterfallPond::kRefractFogColor, 2},
      {"Water.Refraction.FogColor.A", 1, -1, 0},
      {"Water.Refraction.ShadeColor.R", 0, CWaterfallPond::kRefractShadeColor, 0},
      {"Water.Refraction.ShadeColor.G", 1, CWaterfallPond::kRefractShadeColor, 1},
      {"Water.Refraction.ShadeColor.B", 0, CWaterfallPond::kRefractShadeColor, 2},
      {"Water.Refraction.Attenuation", 0, CWaterfallPond::kRefractAttenuation, 0},
      {"Water.Reflection.Intensity", 0.1f, CWaterfallPond::kReflectIntensityPixel, 0},
      {"Water.Reflection.FresnelPow", 3, CWaterfallPond::kFresnelPow, 0},
      {"Water.Reflection.Color.R", 1, CWaterfallPond::kReflectShadeColor, 0},
      {"Water.Reflection.Color.G", 0, CWaterfallPond::kReflectShadeColor, 1},
      {"Water.Reflection.Color.B", 0, CWaterfallPond::kReflectShadeColor, 2},
      {"Water.Reflection.Color.A", 1, -1, 0},
      {"Water.Reflection.Contrast", 1, CWaterfallPond::kReflectionContrast, 0},
      {"Water.Reflection.Brightness", 1, CWaterfallPond::kReflectionBrightness, 0},
      {"Water.Reflection.PlanarVsCubemapFactor", 2, CWaterfallPond::kPlanarVsCubemapFactor, 0},
      {"Water.Specular.Power", 40, CWaterfallPond::kSpecularPower, 0},
      {"Water.Specular.Level", 2, CWaterfallPond::kSpecularLevel, 0},
      {"Water.Specular.Intensity", 1, CWaterfallPond::kSpecularIntensityPixel, 0},
      {"Water.ClipPlaneShift", 0, -1, 0},
      {"Water.WireframeMode", 0, -1, 0},
  };
  TuningControl tuning;
  *tuning.Get("Water.Reflection.FresnelPow", 20) = 20;
  CWaterfallPond pond;
  pond.m_bSpecularLightSource = true;
  pond.BindTuning("Water", &tuning, true);
  for (const TKeyCase& c : cases) {
    ASSERT_TRUE(tuning.HasValue(c.key)) << c.key;
    const float expected = std::string(c.key) == "Water.Reflection.FresnelPow" ? 20 : c.created;
    EXPECT_FLOAT_EQ(*tuning.Get(c.key), expected) << c.key;
    if (c.parameter < 0) continue;
    EXPECT_FLOAT_EQ((&pond.GetValue(c.parameter).x)[c.component], expected) << c.key;
    ASSERT_TRUE(tuning.SetValue(c.key, 0, 0.125f)) << c.key;
    EXPECT_FLOAT_EQ((&pond.GetValue(c.parameter).x)[c.component], 0.125f) << c.key;
  }
  EXPECT_FLOAT_EQ(pond.GetValue(CWaterfallPond::kFogDensity2).x, 0.125f * 0.125f);
  ASSERT_TRUE(tuning.SetValue("Water.Refraction.DepthFactor", 0, 5));
  EXPECT_EQ(pond.m_fDepthFactor, 5);
  ASSERT_TRUE(tuning.SetValue("Water.ProjectionScale.Y", 0, 3));
  EXPECT_EQ(pond.GetValue(CWaterfallPond::kProjectionScale), D3DXVECTOR4(0.5f, 1.5f, 1, 1));
  ASSERT_TRUE(tuning.SetValue("Water.Bump.TexCoord.Displ_2Y", 0, 0.7f));
  EXPECT_FLOAT_EQ(pond.m_BumpSpeeds[1][1], 0.7f);
  ASSERT_TRUE(tuning.SetValue("Water.WireframeMode", 0, 1));
  EXPECT_TRUE(pond.m_bWireframe);
  // Binding again (as a rebuild does) keeps the values and adds no second link.
  pond.BindTuning("Water", &tuning, true);
  EXPECT_FLOAT_EQ(*tuning.Get("Water.Reflection.Intensity"), 0.125f);
}

// In simple diffuse mode no refraction, reflection or projection key is bound: those settings
// keep their construction values. The pond's tuning links die with the pond.
TEST_F(WaterfallPondTest, SimpleDiffuseModeBindsNoRefractionOrReflectionKeys) {
  TuningControl tuning;
  {
    CWaterfallPond pond;
    pond.m_bSimpleDiffuse = true;
    pond.BindTuning("Water", &tuning, false);
    for (const char* key : {"Water.Refraction.Intensity", "Water.Reflection.Intensity", "Water.ProjectionScale.X",
                            "Water.Specular.Power", "Fog.WaterDensity"})
      EXPECT_FALSE(tuning.HasValue(key)) << key;
    EXPECT_FLOAT_EQ(*tuning.Get("Water.Diffuse.Alpha"), 0.7f);
    EXPECT_FLOAT_EQ(pond.m_fDiffuseAlpha, 0.7f);
    EXPECT_EQ(pond.GetValue(CWaterfallPond::kProjectionScale), D3DXVECTOR4(0.5f, 0.5f, 1, 1));
    EXPECT_EQ(pond.GetValue(CWaterfallPond::kReflectIntensityPixel).x, 0);
  }
  EXPECT_TRUE(tuning.SetValue("Water.Diffuse.Alpha", 0, 0.2f));
  EXPECT_TRUE(tuning.SetValue("Water.ClipPlaneShift", 0, 0.2f));
}

// The depth pass draws the meshes through the water-depth effect with their own flags off, and
// gives each mesh its flags back as they were (a skinned mesh keeps its shader path).
TEST_F(WaterfallPondTest, DepthPassRestoresTheMeshFlagsAndRenewsItsBindings) {
  Load(Pond());
  SetUpWater();
  Mesh* pDeep = m_pScene->GetGeomObject("Deep")->GetMesh(0);
  pDeep->m_bFixedFunction = false;
  Frame();
  EXPECT_FALSE(pDeep->m_bFixedFunction);
  EXPECT_TRUE(pDeep->m_bUseMaterial);
  EXPECT_TRUE(m_pScene->GetGeomObject("Below")->GetMesh(0)->m_bFixedFunction);
  CWaterfallPond& pond = m_pWater->m_WaterEffect;
  EXPECT_TRUE(pond.m_bDepthTexture);
  EXPECT_EQ(pond.m_DepthBindings.size(), 4u);
  ASSERT_TRUE(pond.m_pDepthWorldMatrix);
  EXPECT_EQ(pond.m_pDepthWorldMatrix->m_Type, TVMatrix);
  // A reload of the meta-effect renews the bindings instead of adding four more each time.
  for (int i = 0; i < 3; ++i) pond.UpdateWaterDepthEffect();
  EXPECT_EQ(pond.m_DepthBindings.size(), 4u);
}

}  // namespace
}  // namespace hmtest
