// One material per map combination drawn through its meta-effect into the headless device,
// against colours worked out here; per-light passes adding up; a device reset mid-run.
#include <cstring>

#include "Graphics/CDeviceStateCache.h"
#include "Materials/MaterialFixture.h"
#include "Scene/Light.h"
#include "Scene/Scene.pb.h"

namespace hmtest {
namespace {

// Draws quads through materials whose maps are filled with known colours and compares single
// pixels, or values held by the selected technique, with results computed in the test. A test sets
// maps, lights or transforms first; Draw then updates a dirty material, which selects the effect
// and its technique, and applies its passes. Where a test must write or read a technique variable
// before drawing, it calls UpdateEffect itself. Lights and transforms live in the shared device
// state cache, which the fixture's SetUp puts back to identity and no lights for the next test.
DWORD Modulate(DWORD a, DWORD b) {
  return Rgb(R(a) * R(b) / 255, G(a) * G(b) / 255, B(a) * B(b) / 255);
}

// Adds a fixed background and a two-point probe to the fixture; the tests that need other
// geometry, passes or clear colours call Clear and Draw directly.
class MaterialRenderTest : public MaterialTest {
 protected:
  // Not black, so a blended material shows how much of the background it lets through.
  static constexpr D3DCOLOR kBackground = 0xFF000040;

  // Draws the material over the background; the colour inside its quad and one outside.
  std::pair<DWORD, DWORD> Render(Material& material) {
    Clear(kBackground);
    // Draw returns 0 when no technique is valid, which would otherwise look like an untouched
    // background.
    EXPECT_GT(Draw(material), 0) << material.GetName();
    const std::vector<DWORD> pixels = ReadBackBuffer();
    // The quad spans -0.5 to 0.5, so x = -0.25 is inside and -0.75 outside. The inner point has u
    // = 0.25, in the left half of the texture.
    return {At(pixels, -0.25f, 0.1f), At(pixels, -0.75f, 0.1f)};
  }
};

TEST_F(MaterialRenderTest, EachMapCombinationDrawsThroughItsMetaEffect) {
  const DWORD diffuse = 0xC86432;  // (200, 100, 50)

  Material& plain = NewMaterial("Diffuse");
  UseMap(plain, kMapDiffuse, MakeTexture(1, 1, {0xFF000000 | diffuse}));

  Material& bumped = NewMaterial("DiffuseBump");
  UseMap(bumped, kMapDiffuse, MakeTexture(1, 1, {0xFF000000 | diffuse}));
  // The bump colour multiplies the diffuse one: (200, 100, 50) by (128, 255, 64) over 255 gives
  // (100, 100, 12).
  UseMap(bumped, kMapBump, MakeTexture(1, 1, {0xFF80FF40}));

  Material& translucent = NewMaterial("DiffuseAlpha");
  // White at alpha 128 over the background: red and green become 128, blue 128 + 64 x 127 / 255 =
  // 159. The effect is the same as for a plain diffuse map.
  UseMap(translucent, kMapDiffuseAlpha, MakeTexture(1, 1, {0x80FFFFFF}));

  Material& environment = NewMaterial("DiffuseEnvironmentSpecular");
  UseMap(environment, kMapDiffuse, MakeTexture(1, 1, {0xFF643200}));
  GiveCube(environment.m_Effect.m_EnvironmentMap, 0xFF323232);
  GiveCube(environment.m_Effect.m_SpecularMap, 0xFF80FFFF);
  // GiveCube just stores the texture, unlike UseMap, so both cube maps have to be switched on here
  // or the effect would be chosen without them.
  environment.m_Effect.SetMapInUse(kMapEnvironment, true);
  environment.m_Effect.SetMapInUse(kMapSpecular, true);

  Material& projected = NewMaterial("DiffuseProjection");
  UseMap(projected, kMapDiffuse, MakeTexture(1, 1, {0xFF000000 | diffuse}));
  UseMap(projected, kMapProjection, MakeTexture(1, 1, {0xFFFF8000}));

  // The expected environment colour is the sum of diffuse and environment, (150, 100, 50), scaled
  // by the specular cube (128, 255, 255), so about (75, 100, 50).
  struct Case {
    Material* pMaterial;
    const char* effect;
    DWORD inside;
  } cases[] = {
      {&plain, "BasicDiffuse", diffuse},
      {&bumped, "BasicDiffuseBump", Modulate(diffuse, 0x80FF40)},
      {&translucent, "BasicDiffuse", Rgb(128, 128, 0x40 * 127 / 255 + 128)},
      {&environment, "BasicDiffuseEnvironmentSpecular", Modulate(Rgb(0x64 + 0x32, 0x32 + 0x32, 0x32), 0x80FFFF)},
      {&projected, "BasicDiffuseProjection", Modulate(diffuse, 0xFF8000)},
  };
  for (const Case& c : cases) {
    const auto [inside, outside] = Render(*c.pMaterial);
    // Read after Render, because the effect is selected by the update inside Draw.
    EXPECT_EQ(c.pMaterial->m_Effect.GetName(), c.effect);
    EXPECT_TRUE(ColorNear(inside, c.inside)) << c.pMaterial->GetName();
    EXPECT_TRUE(ColorNear(outside, kBackground)) << c.pMaterial->GetName();
  }
}

TEST_F(MaterialRenderTest, LightMapReadsItsOwnCoordinateChannel) {
  Material& material = NewMaterial("DiffuseLight");
  UseMap(material, kMapDiffuse, MakeTexture(1, 1, {0xFFC8C8C8}));
  // Left texel red, right texel blue; channel 0 of the sample point is on the left, channel 1
  // on the right.
  UseMap(material, kMapLight, MakeTexture(2, 1, {0xFFFF0000, 0xFF0000FF}));
  material.m_Effect.m_LightMap.m_wTexCoordIndex = 1;
  std::vector<TMaterialVertex> quad = Quad(-0.5f, -0.5f, 0.5f, 0.5f);
  // 0.75 is the centre of the right texel of two, the same at all four corners, while channel 0
  // gives 0.25 at the probe. Reading the wrong channel would turn the pixel red instead of blue.
  for (TMaterialVertex& vertex : quad) vertex.u1 = 0.75f;
  Clear(kBackground);
  Draw(material, quad, kMaterialFvf);
  EXPECT_EQ(material.m_Effect.GetName(), "BasicDiffuseLight");
  EXPECT_TRUE(ColorNear(At(ReadBackBuffer(), -0.25f, 0.1f), Rgb(0, 0, 200)));
}

// The size is the stride Draw passes on: 12 bytes of position, 4 of bone indices and 8 of texture
// coordinates make 24.
struct TSkinnedVertex {
  float x, y, z;
  BYTE bones[4];
  float u, v;
};

// All four corners name the same bone, so the quad moves as a rigid whole and its new place can be
// told from one matrix.
std::vector<TSkinnedVertex> SkinnedQuad(BYTE bone) {
  return {{-0.5f, -0.5f, 0.5f, {bone, 0, 0, 0}, 0, 0},
          {0.5f, -0.5f, 0.5f, {bone, 0, 0, 0}, 1, 0},
          {-0.5f, 0.5f, 0.5f, {bone, 0, 0, 0}, 0, 1},
          {0.5f, 0.5f, 0.5f, {bone, 0, 0, 0}, 1, 1}};
}

// Two bones as three float4 rows each (the columns of the 4x3 matrix): bone 1 lifts by 0.4.
const D3DXVECTOR4 kBones[6] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0},
                               {1, 0, 0, 0}, {0, 1, 0, 0.4f}, {0, 0, 1, 0}};

TEST_F(MaterialRenderTest, WorldTranslationMovesFixedFunctionAndShaderMaterialsAlike) {
  Material& fixed = NewMaterial("Fixed");
  UseMap(fixed, kMapDiffuse, MakeTexture(1, 1, {0xFF20C020}));
  Material& shaded = NewMaterial("Shaded", "Skinned.*");
  UseMap(shaded, kMapDiffuse, MakeTexture(1, 1, {0xFF20C020}));
  // Called before Draw because the bone variable belongs to the selected technique, which has to
  // exist before it can be filled.
  shaded.UpdateEffect();
  ASSERT_TRUE(shaded.m_Effect.IsTechniqueValid());
  shaded.m_Effect.GetSelectedTechnique()->GetVariable("BoneMatrices")->SetVectorArray(kBones, 6);
  D3DXMATRIX world;
  // The quad moves from -0.5..0.5 to 0..1 in x, so 0.75 becomes covered and -0.25 becomes free.
  D3DXMatrixTranslation(&world, 0.5f, 0, 0);
  GetDeviceStateCache()->SetTransform(D3DTS_WORLD, &world);
  for (int i = 0; i < 2; ++i) {
    Clear(kBackground);
    if (i == 0) {
      Draw(fixed);
    } else {
      // Bone 0 is the identity, so any movement comes from the world matrix alone.
      Draw(shaded, SkinnedQuad(0), 0);
    }
    const std::vector<DWORD> pixels = ReadBackBuffer();
    EXPECT_TRUE(ColorNear(At(pixels, 0.75f, 0.1f), 0x20C020)) << i << ": moved right";
    EXPECT_TRUE(ColorNear(At(pixels, -0.25f, 0.1f), kBackground)) << i << ": left its place";
  }
}

TEST_F(MaterialRenderTest, SkinnedMaterialTakesItsBonesFromTheBoneVariable) {
  const std::vector<TSkinnedVertex> quad = SkinnedQuad(1);
  Material& material = NewMaterial("Skinned", "Skinned.*");
  UseMap(material, kMapDiffuse, MakeTexture(1, 1, {0xFFE0A060}));
  material.UpdateEffect();
  ASSERT_TRUE(material.m_Effect.IsTechniqueValid());
  EXPECT_EQ(material.m_Effect.GetName(), "SkinnedDiffuse");
  TEffectVariablePtr pBones = material.m_Effect.GetSelectedTechnique()->GetVariable("BoneMatrices");
  ASSERT_EQ(pBones->m_Type, TVVectorArray);
  // The count is in float4 rows, three to a bone, so 6 rows are two bones.
  pBones->SetVectorArray(kBones, 6);
  Clear(kBackground);
  Draw(material, quad, 0);
  const std::vector<DWORD> pixels = ReadBackBuffer();
  // Lifted by 0.4, the quad covers y from -0.1 to 0.9. The point at 0.8 is reached just by the
  // lift, and the one at -0.3 was covered before it.
  EXPECT_TRUE(ColorNear(At(pixels, 0, 0.8f), 0xE0A060)) << "the bone lifted the quad";
  EXPECT_TRUE(ColorNear(At(pixels, 0, -0.3f), kBackground));
}

TEST_F(MaterialRenderTest, PerLightTechniqueOverThreeLightsIsTheSumOfItsPasses) {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  const float lights[3][3] = {{0.2f, 0, 0}, {0, 0.3f, 0}, {0, 0, 0.4f}};
  // The slots have gaps, so a pass has to find the enabled light it stands for; taking slot 1 for
  // the second light would find it dark.
  const int slots[3] = {0, 3, 5};
  for (int i = 0; i < 3; ++i) {
    CDeviceStateCache::TLightSlot& slot = pCache->m_Lights[slots[i]];
    slot.m_dwEnabled = 1;
    slot.m_Light.Type = D3DLIGHT_POINT;
    slot.m_Light.Diffuse = {lights[i][0], lights[i][1], lights[i][2], 1};
    slot.m_Light.Attenuation0 = 1;
  }
  pCache->m_dwNumEnabledLights = 3;
  // The shipped tuning's bias: the lighting passes pass the depth test of the ambient pass.
  SetMultipassDepthBias(-0.00001f);
  Material& material = NewMaterial("Omni", "Omni.*");
  UseMap(material, kMapDiffuse, MakeTexture(1, 1, {0xFF282828}));

  // Black, so that the background adds nothing to the sum built from the single passes below.
  Clear(0);
  // One ambient pass and one for each of the three lights.
  EXPECT_EQ(Draw(material), 4);
  const DWORD all = At(ReadBackBuffer(), -0.25f, 0.1f);

  int sum[3] = {0, 0, 0};
  for (int pass = 0; pass < 4; ++pass) {
    // Colour and depth are cleared before each pass, so the pixel read back is the share of that
    // pass alone.
    Clear(0);
    Draw(material, pass);
    const DWORD one = At(ReadBackBuffer(), -0.25f, 0.1f);
    sum[0] += R(one);
    sum[1] += G(one);
    sum[2] += B(one);
  }
  EXPECT_TRUE(ColorNear(all, Rgb(sum[0], sum[1], sum[2]), 4));
  // The ambient pass leaves the texture's 40 in each channel, and the lights add 0.2, 0.3 and 0.4
  // of 255, that is 51, 77 and 102. The tolerance of 4 leaves room for rounding in four passes.
  EXPECT_TRUE(ColorNear(all, Rgb(0x28 + 51, 0x28 + 77, 0x28 + 102), 4));
  // The bias outlives the material and SetUp does not touch it, so it is set again for the tests
  // that follow.
  SetMultipassDepthBias(0.001f);
}

TEST_F(MaterialRenderTest, ChangedCoordinateChannelRunsTheLuaTextAgain) {
  Material& material = NewMaterial("Channel", "LuaShade");
  UseMap(material, kMapDiffuse, MakeTexture(2, 1, {0xFFFF0000, 0xFF0000FF}));
  material.SetParameter("Shade", 255);
  std::vector<TMaterialVertex> quad = Quad(-0.5f, -0.5f, 0.5f, 0.5f);
  for (TMaterialVertex& vertex : quad) vertex.u1 = 0.75f;
  Clear(kBackground);
  Draw(material, quad, kMaterialFvf);
  EXPECT_TRUE(ColorNear(At(ReadBackBuffer(), -0.25f, 0.1f), 0xFF0000)) << "channel 0";

  // The index is changed without marking the material dirty; the change has to be noticed while a
  // pass is applied.
  material.m_Effect.m_DiffuseMap.m_wTexCoordIndex = 1;
  // This draw still goes through the old technique, so its picture is not checked. It leaves the
  // material dirty, and the next Draw does the update.
  Draw(material, quad, kMaterialFvf);
  EXPECT_TRUE(material.m_bDirty) << "the pass saw the channel change";
  Clear(kBackground);
  Draw(material, quad, kMaterialFvf);
  EXPECT_TRUE(ColorNear(At(ReadBackBuffer(), -0.25f, 0.1f), 0x0000FF)) << "channel 1";

  material.SetParameter("Shade", 128);
  Clear(kBackground);
  Draw(material, quad, kMaterialFvf);
  // Shade 128 scales the blue of 255 to 128, or 0x80, with the channel still the new one.
  EXPECT_TRUE(ColorNear(At(ReadBackBuffer(), -0.25f, 0.1f), 0x000080)) << "the new shade";
}

TEST_F(MaterialRenderTest, NormalizationCubeMapHoldsUnitDirections) {
  Material& material = NewMaterial("Cube", "EngineValues");
  UseMap(material, kMapDiffuse, MakeTexture(1, 1, {0xFFFFFFFF}));
  material.UpdateEffect();
  ASSERT_TRUE(material.m_Effect.IsTechniqueValid());
  TEffectVariablePtr pCube = material.m_Effect.GetSelectedTechnique()->GetVariable("NormalizationCubeMap");
  ASSERT_EQ(pCube->m_Type, TVTexture);
  ASSERT_NE(pCube->m_pTexture, nullptr);
  auto* pCubeTexture = static_cast<IDirect3DCubeTexture9*>(pCube->m_pTexture);
  D3DLOCKED_RECT locked;
  // A component from -1 to 1 is stored as 0 to 255, with 0 near 0x80. In the face order +X, -X,
  // +Y, -Y, +Z, -Z, the first direction (1, 0, 0) becomes FF8080.
  const DWORD expected[6] = {0x00FF8080, 0x00008080, 0x0080FF80, 0x00800080, 0x008080FF, 0x00808000};
  for (int face = 0; face < 6; ++face) {
    ASSERT_EQ(pCubeTexture->LockRect((D3DCUBEMAP_FACES)face, 0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Row and column 128 lie by the middle of the face, where the direction is almost the face's
    // axis. The row is found through Pitch, which can exceed the width in bytes.
    const DWORD texel = ((DWORD*)((BYTE*)locked.pBits + 128 * locked.Pitch))[128];
    pCubeTexture->UnlockRect((D3DCUBEMAP_FACES)face, 0);
    EXPECT_TRUE(ColorNear(texel, expected[face], 1)) << face;
  }
}

TEST_F(MaterialRenderTest, EngineValuesAreFiniteAndInTheirConventions) {
  Material& material = NewMaterial("Values", "EngineValues");
  UseMap(material, kMapDiffuse, MakeTexture(1, 1, {0xFFFFFFFF}));
  material.m_Effect.m_DiffuseMap.SetFactor(128);
  CDeviceStateCache* pCache = GetDeviceStateCache();
  // Render states are DWORDs, so fog distances travel as the bit pattern of the float and not as a
  // converted integer.
  auto floatBits = [](float value) {
    DWORD bits;
    memcpy(&bits, &value, sizeof(bits));
    return bits;
  };
  D3DXMATRIX world;
  D3DXMatrixTranslation(&world, 1, 2, 3);
  pCache->SetTransform(D3DTS_WORLD, &world);
  pCache->SetRenderState(D3DRS_AMBIENT, 0xFF808080);
  pCache->SetRenderState(D3DRS_FOGSTART, floatBits(10));
  pCache->SetRenderState(D3DRS_FOGEND, floatBits(110));
  pCache->m_Lights[0].m_dwEnabled = 1;
  pCache->m_Lights[0].m_Light.Attenuation0 = 1;
  pCache->m_Lights[0].m_Light.Attenuation1 = 0.5f;
  pCache->m_dwNumEnabledLights = 1;
  material.UpdateEffect();
  ASSERT_TRUE(material.m_Effect.IsTechniqueValid());
  Technique& technique = *material.m_Effect.GetSelectedTechnique();
  auto vector = [&](const char* name) { return technique.GetVariable(name)->m_vValue; };

  // The factor 128 sits in the alpha byte, 0x80 << 24, with the colour bytes at zero.
  EXPECT_EQ(technique.GetVariable("TextureFactor")->m_dwValue, 0x80000000u);
  const D3DXMATRIX& transposed = technique.GetVariable("WorldMatrix")->m_mValue;
  // D3D matrices keep the translation in the fourth row; after transposing, the 1, 2, 3 stand in
  // the fourth column and _41 is 0.
  EXPECT_FLOAT_EQ(transposed._14, 1);
  EXPECT_FLOAT_EQ(transposed._24, 2);
  EXPECT_FLOAT_EQ(transposed._34, 3);
  EXPECT_FLOAT_EQ(transposed._41, 0);
  // The inverse of the translation has -1 in _41. Had it been transposed as well, the -1 would
  // stand in _14.
  EXPECT_FLOAT_EQ(technique.GetVariable("InverseTransposeWorldMatrix")->m_mValue._41, -1) << "the plain inverse";
  // x is 1 / (end - start) = 1 / (110 - 10), and y is the fog end.
  EXPECT_NEAR(vector("FogLinearParameters").x, 0.01f, 1e-6f);
  EXPECT_FLOAT_EQ(vector("FogLinearParameters").y, 110);
  EXPECT_NEAR(vector("AmbientColor").x, 0.502f, 0.001f);
  EXPECT_FLOAT_EQ(vector("AmbientColor").w, 1);
  EXPECT_NEAR(vector("LightRangeValues").w, 0.08f, 1e-6f);
  EXPECT_EQ(vector("EyePosition"), D3DXVECTOR4(0, 0, 0, 0));
  // With a zero normal and w = 1, the plane equation gives 1 for every point, so nothing is
  // clipped.
  EXPECT_EQ(vector("ClipPlane"), D3DXVECTOR4(0, 0, 0, 1));

  // Degenerate inputs reach the shaders as finite values.
  pCache->SetRenderState(D3DRS_FOGEND, floatBits(10));
  pCache->m_Lights[0].m_Light.Attenuation1 = 0;
  // Refreshes the variables on the technique already selected; the lambda above reads them anew at
  // each call.
  material.m_Effect.UpdateEngineVariables(0);
  for (const char* name : {"FogLinearParameters", "FogParams", "LightRangeValues"}) {
    const D3DXVECTOR4 value = vector(name);
    for (float component : {value.x, value.y, value.z, value.w}) EXPECT_TRUE(std::isfinite(component)) << name;
  }
}

// Array constants get one entry per active light of the current light system, padded to their
// capacity where the table says so.
TEST_F(MaterialRenderTest, LightArraysFollowTheActiveLights) {
  ScenePack::Light record;
  record.mutable_object()->set_name("Lamp");
  record.set_type(ScenePack::Light::POINT);
  record.set_range(8);
  record.set_attenconst(1);
  std::unique_ptr<Light> lights[2] = {std::make_unique<Light>(record), std::make_unique<Light>(record)};
  // Declared after the lights, so it is destroyed before them and its raw pointers do not outlive
  // what they point at.
  LightSystem system(GetDeviceStateCache());
  for (int i = 0; i < 2; ++i) {
    D3DXMatrixTranslation(&lights[i]->m_WorldMatrix, float(i + 1), 2, 3);
    lights[i]->m_Light.Diffuse = {0.5f, 0.25f * i, 1, 1};
    lights[i]->m_Light.Direction = {0, 0, float(-1 - i)};
    lights[i]->m_fRange = 4.0f * (i + 1);
    lights[i]->m_fShaderAttenuationSmooth = 0;  // no smoothing: a hard edge, not a division by zero
    system.m_ActiveLights.push_back(lights[i].get());
  }
  GetDeviceStateCache()->m_pCurrentLightSystem = &system;

  Material& material = NewMaterial("Values", "EngineValues");
  UseMap(material, kMapDiffuse, MakeTexture(1, 1, {0xFFFFFFFF}));
  material.m_D3DMaterial.Diffuse = {0.5f, 1, 1, 1};
  Clear(0);
  // A real draw, so the arrays are read as the applied pass left them.
  ASSERT_EQ(Draw(material), 1);
  Technique& technique = *material.m_Effect.GetSelectedTechnique();
  auto entries = [&](const char* name) {
    TEffectVariablePtr pVariable = technique.GetVariable(name);
    EXPECT_EQ(pVariable->m_Type, TVVectorArray) << name;
    return std::vector<D3DXVECTOR4>(pVariable->m_pVectorArray, pVariable->m_pVectorArray + pVariable->m_dwVectorCount);
  };
  const std::vector<D3DXVECTOR4> positions = entries("LightPosition");
  ASSERT_EQ(positions.size(), 4u);
  // Light 1 was translated to (2, 2, 3); w = 1 marks an entry in use, and the padding after it has
  // w = 0.
  EXPECT_EQ(positions[1], D3DXVECTOR4(2, 2, 3, 1));
  // Unused entries sit as far away as a float allows, unlike the colour and range arrays, which
  // are padded with zeros.
  EXPECT_EQ(positions[2], D3DXVECTOR4(FLT_MAX, FLT_MAX, FLT_MAX, 0));
  EXPECT_EQ(positions[3], D3DXVECTOR4(FLT_MAX, FLT_MAX, FLT_MAX, 0));
  const std::vector<D3DXVECTOR4> diffuse = entries("LightMaterialDiffuse");
  ASSERT_EQ(diffuse.size(), 4u);
  // Light (0.5, 0.25, 1) times material (0.5, 1, 1), channel by channel.
  EXPECT_EQ(diffuse[1], D3DXVECTOR4(0.25f, 0.25f, 1, 1));
  EXPECT_EQ(diffuse[3], D3DXVECTOR4(0, 0, 0, 0));
  const std::vector<D3DXVECTOR4> ranges = entries("LightRange");
  ASSERT_EQ(ranges.size(), 4u);
  // The range 4 x (1 + 1) = 8 is repeated in x, y and z.
  EXPECT_EQ(ranges[1], D3DXVECTOR4(8, 8, 8, 0));
  EXPECT_EQ(ranges[2], D3DXVECTOR4(0, 0, 0, 0));
  EXPECT_EQ(entries("LightMaterialAmbient").size(), 1u) << "two lights, one register";
  const D3DXVECTOR4 parameters = technique.GetVariable("ShaderLightParameters")->m_vValue;
  EXPECT_FLOAT_EQ(parameters.x, -0.25f) << "the first active light for slot 0";
  for (float component : {parameters.y, parameters.z, parameters.w}) EXPECT_TRUE(std::isfinite(component));
  // The cache holds a plain pointer to a local object, so it is cleared before that object goes
  // out of scope.
  GetDeviceStateCache()->m_pCurrentLightSystem = nullptr;
}

TEST_F(MaterialRenderTest, DeviceResetMidRunLeavesThePictureUnchanged) {
  Material& plain = NewMaterial("Diffuse");
  UseMap(plain, kMapDiffuse, MakeTexture(1, 1, {0xFFC86432}));
  Material& skinless = NewMaterial("Shaded", "Omni.*");
  UseMap(skinless, kMapDiffuse, MakeTexture(1, 1, {0xFF282828}));
  GetDeviceStateCache()->m_Lights[2].m_dwEnabled = 1;
  GetDeviceStateCache()->m_Lights[2].m_Light.Diffuse = {0.5f, 0.25f, 0, 1};
  GetDeviceStateCache()->m_dwNumEnabledLights = 1;
  // Both frames come from the same materials and light, fixed-function and per-light, so a
  // difference can only stem from the reset between them.
  auto frame = [&]() {
    Clear(kBackground);
    Draw(plain);
    Draw(skinless, Quad(0.1f, -0.5f, 0.9f, 0.5f), kMaterialFvf);
    return ReadBackBuffer();
  };
  const std::vector<DWORD> before = frame();
  // In Direct3D 9 a reset fails while default-pool resources exist. The fixture's textures are in
  // the managed pool and come through it without being made again.
  ASSERT_TRUE(LoseAndReset()) << "a material left a default-pool resource alive";
  const std::vector<DWORD> after = frame();
  ASSERT_EQ(before.size(), after.size());
  size_t differing = 0;
  for (size_t i = 0; i < before.size(); ++i) differing += !ColorNear(before[i], after[i], 1);
  EXPECT_EQ(differing, 0u);
  // Two empty frames would also be equal, so both quads must be visible after the reset, the first
  // at x = -0.25 and the second at x = 0.5.
  EXPECT_FALSE(ColorNear(At(after, -0.25f, 0.1f), kBackground));
  EXPECT_FALSE(ColorNear(At(after, 0.5f, 0.1f), kBackground));
}

}  // namespace
}  // namespace hmtest
