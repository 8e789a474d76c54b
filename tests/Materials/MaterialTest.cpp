// Materials without pictures: map ids, the meta-effect search, pass numbering of per-light
// techniques, metadata and the diffuse mix, parameters, clones and tuning links.
#include <cfloat>
#include <cstring>

#include "Graphics/CDeviceStateCache.h"
#include "Materials/MaterialFixture.h"
#include "Scene/Scene.h"
#include "Scene/Scene.pb.h"
#include "Utils/TuningControl.h"

namespace hmtest {
namespace {


TEST(MaterialMapIdTest, PackTypeNamesGiveTheirMapIds) {
  // Names must match exactly, including case and spaces. Ids 0 to 10 are real maps and 11 is the
  // answer for everything else, so "EnvironmentAlpha" fails where "EnvAlpha" gives 8.
  const std::pair<const char*, int> cases[] = {
      {"Diffuse", 0},      {"Diffuse2", 1},     {"Diffuse3", 2}, {"Bump", 3},     {"Environment", 4},
      {"Alpha", 5},        {"Light", 6},        {"DiffuseAlpha", 7}, {"EnvAlpha", 8}, {"Projection", 9},
      {"Specular", 10},    {"diffuse", 11},     {"EnvironmentAlpha", 11}, {"", 11}, {"Diffuse ", 11}};
  for (const auto& [name, id] : cases) EXPECT_EQ(GetMapId(name), id) << name;
}

TEST_F(MaterialTest, DefaultMaterialDrawsBothFacesAndPackMaterialWithoutTwoSidedCulls) {
  Material plain;
  EXPECT_EQ(plain.m_nTwoSided, 1);
  EXPECT_TRUE(plain.m_bDirty);
  EXPECT_FLOAT_EQ(plain.m_D3DMaterial.Diffuse.g, 1.0f);
  EXPECT_FLOAT_EQ(plain.m_D3DMaterial.Specular.g, 0.0f);

  ScenePack::Material record;
  record.set_name("Pack");
  record.mutable_diffuse()->set_r(0.25f);
  record.set_power(7);
  // The record names no textures, so an empty image table and a null scene are enough here.
  Material packed(record, Material::TImageMap(), nullptr);
  // A record that says nothing about two-sidedness gives 0, the opposite of the default
  // constructor's 1.
  EXPECT_EQ(packed.m_nTwoSided, 0);
  EXPECT_EQ(packed.m_nAlphaRef, 0);
  EXPECT_EQ(packed.GetName(), "Pack");
  EXPECT_FLOAT_EQ(packed.m_D3DMaterial.Diffuse.r, 0.25f);
  EXPECT_FLOAT_EQ(packed.m_D3DMaterial.Ambient.r, 0.0f) << "an absent colour is an empty Color";
  EXPECT_FLOAT_EQ(packed.m_D3DMaterial.Power, 7.0f);
  EXPECT_TRUE(packed.m_Metadata.is_null());
}

TEST_F(MaterialTest, EveryPassSetsTheMaterialCullingAndAlphaReference) {
  // Any non-zero value counts as two-sided, hence the 5. The alpha reference is passed on without
  // clamping: -1 arrives as the DWORD 0xFFFFFFFF.
  struct Case {
    int twoSided, alphaRef;
    DWORD cullMode;
  } cases[] = {{1, 0, D3DCULL_NONE}, {0, 77, D3DCULL_CCW}, {5, -1, D3DCULL_NONE}};
  // One texture serves all cases; the material needs a diffuse map because without a matching
  // meta-effect ApplyPass would fail before setting any state.
  IDirect3DTexture9* pTexture = MakeTexture(1, 1, {0xFF808080});
  CDeviceStateCache* pCache = GetDeviceStateCache();
  for (const Case& c : cases) {
    Material& material = NewMaterial("Faces");
    material.m_nTwoSided = c.twoSided;
    material.m_nAlphaRef = c.alphaRef;
    material.m_D3DMaterial.Diffuse.g = 0.25f;
    UseMap(material, kMapDiffuse, pTexture);
    // The states are pushed before the pass and popped only after the checks, so each case reads
    // its own pass and leaves nothing for the next.
    pCache->PushStates();
    ASSERT_EQ(material.ApplyPass(pCache->GetDevice(), 0), S_OK);
    EXPECT_EQ(pCache->GetRenderState(D3DRS_CULLMODE), c.cullMode) << c.twoSided;
    EXPECT_EQ(pCache->GetRenderState(D3DRS_ALPHAREF), DWORD(c.alphaRef));
    D3DMATERIAL9 set;
    // The material is read back from the device, which shows that the pass delivered it and did
    // not merely store it.
    pCache->GetDevice()->GetMaterial(&set);
    EXPECT_FLOAT_EQ(set.Diffuse.g, 0.25f);
    pCache->PopStates();
  }
}

TEST_F(MaterialTest, PackMapsOfUnknownTypeAreLoggedAndSkipped) {
  ScenePack::Material record;
  record.set_name("Odd");
  // GetMapId knows Projection and Specular, as ids 9 and 10, yet a pack record may not supply
  // them. They are refused with the same message as the unknown Gloss.
  for (const char* type : {"Projection", "Specular", "Gloss"}) {
    ScenePack::TextureMap* pMap = record.add_texturemap();
    pMap->set_typename_(type);
    pMap->set_texcoordchannel(0);
  }
  // The log is shared and keeps growing, so its length is noted first and only the text added
  // after that point is searched.
  const size_t from = g_Log.GetText().size();
  Material material(record, Material::TImageMap(), nullptr);
  const std::string log = LogSince(from);
  for (const char* type : {"Projection", "Specular", "Gloss"})
    EXPECT_NE(log.find(std::string("ERROR: material Odd, unknown map id ") + type + "\n"), std::string::npos) << log;
  EXPECT_TRUE(material.m_Effect.GetMapNamesInUse().empty());
}

// Which entries a pack material's maps put in use depends on the order of its records.
TEST_F(MaterialTest, PackAlphaMapJoinsAPrecedingCombinableDiffuseMap) {
  struct Case {
    std::vector<std::pair<const char*, int>> maps;  // type name, address modes
    // Address modes of 2 on a diffuse map that is already there keep a following Alpha out (first
    // case), while modes of 0 let it in (second). When Alpha comes first there is no diffuse map
    // to object, so both are used (third). Names come back in map id order whatever the order of
    // the records: Diffuse, Light, Bump is reported as Diffuse, Bump, Light. DiffuseAlpha reports
    // itself as "Diffuse".
    std::vector<std::string> inUse;
  } cases[] = {
      {{{"Diffuse", 2}, {"Alpha", 0}}, {"Diffuse"}},
      {{{"Diffuse", 0}, {"Alpha", 0}}, {"Diffuse", "Alpha"}},
      {{{"Alpha", 0}, {"Diffuse", 2}}, {"Diffuse", "Alpha"}},
      {{{"DiffuseAlpha", 0}}, {"Diffuse"}},
      {{{"Diffuse", 0}, {"Light", 0}, {"Bump", 0}}, {"Diffuse", "Bump", "Light"}},
  };
  ScenePack::TextureImage colour, alpha;
  colour.set_name("colour.tga");
  colour.set_data(Tga(0xFF808080));
  alpha.set_name("alpha.tga");
  alpha.set_data(Tga(0xFF404040));
  Scene scene(GetDeviceStateCache()->GetDevice());
  // The table holds pointers to the two local images, which must stay alive while the materials
  // are built from it.
  const Material::TImageMap images = {{"colour.tga", &colour}, {"alpha.tga", &alpha}};
  for (const Case& c : cases) {
    ScenePack::Material record;
    record.set_name("Packed");
    for (const auto& [type, modes] : c.maps) {
      ScenePack::TextureMap* pMap = record.add_texturemap();
      pMap->set_typename_(type);
      pMap->set_addressmodes(modes);
      pMap->set_texcoordchannel(0);
      // The type is a plain C string, so it is wrapped before the comparison; == on the bare
      // pointers would compare addresses.
      pMap->add_texture(std::string(type) == "Alpha" ? "alpha.tga" : "colour.tga");
    }
    Material material(record, images, &scene);
    EXPECT_EQ(material.m_Effect.GetMapNamesInUse(), c.inUse) << c.maps.front().first;
  }
}

TEST_F(MaterialTest, MetadataThatIsNotValidJsonIsLoggedAndLeftNull) {
  // The whole text has to parse, so valid JSON followed by other words is refused. Any JSON value
  // is accepted, not just an object: 42 is kept.
  const std::pair<const char*, bool> cases[] = {
      {"{\"diffuseMixMode\": \"ADD\"}", true}, {"{", false}, {"", false}, {"[1, 2", false},
      {"{\"a\": 1} trailing", false}, {"\xff\xfe", false}, {"42", true}};
  for (const auto& [text, valid] : cases) {
    ScenePack::Material record;
    record.set_name("Meta");
    record.set_metadata(text);
    std::unique_ptr<Material> pMaterial;
    ASSERT_NO_THROW(pMaterial = std::make_unique<Material>(record, Material::TImageMap(), nullptr)) << text;
    EXPECT_EQ(!pMaterial->m_Metadata.is_null(), valid) << text;
    // Metadata may now be null or a bare number, so the update must cope with a value that has no
    // keys to look up.
    EXPECT_NO_THROW(pMaterial->UpdateEffect()) << text;
  }
}

// The meta-effect search compares the maps in use with a file's required maps as multisets.
TEST_F(MaterialTest, SearchMatchesRequiredMapsExactlyInAnyOrder) {
  // A match needs the whole set: Diffuse, Bump and Light together find nothing, although Diffuse
  // finds a meta-effect with either of the others. DiffuseAlpha counts as "Diffuse", so alone it
  // finds BasicDiffuse.
  struct Case {
    std::vector<int> maps;
    const char* found;  // empty: no meta-effect
  } cases[] = {
      {{kMapDiffuse}, "BasicDiffuse"},
      {{kMapDiffuse, kMapLight}, "BasicDiffuseLight"},  // the file lists Light first
      {{kMapDiffuse, kMapBump}, "BasicDiffuseBump"},
      {{kMapDiffuse, kMapBump, kMapLight}, ""},
      {{kMapBump}, ""},
      {{kMapDiffuse, kMapDiffuseAlpha}, ""},  // "Diffuse" twice is not Diffuse and Bump
      {{kMapDiffuseAlpha}, "BasicDiffuse"},
  };
  IDirect3DTexture9* pTexture = MakeTexture(1, 1, {0xFF808080});
  for (const Case& c : cases) {
    Material& material = NewMaterial("Search");
    for (int id : c.maps) UseMap(material, id, pTexture);
    const size_t from = g_Log.GetText().size();
    material.UpdateEffect();
    // The first character of the expected name decides the case: an empty string starts with its
    // terminator, which means no technique may be found.
    EXPECT_EQ(material.m_Effect.IsTechniqueValid(), *c.found != 0) << c.found;
    if (*c.found) {
      EXPECT_EQ(material.m_Effect.GetName(), c.found);
    } else {
      EXPECT_NE(LogSince(from).find("Search: FAILED to find suitable effect \"Basic.*\" with maps:"), std::string::npos);
    }
    // The flag is cleared after a failed search too; otherwise a material without a meta-effect
    // would search and log again at every draw.
    EXPECT_FALSE(material.m_bDirty);
  }
}

TEST_F(MaterialTest, MaterialWithoutEffectRefusesPassesUntilMarkedDirty) {
  Material& material = NewMaterial("Bare");
  UseMap(material, kMapBump, MakeTexture(1, 1, {0xFF000000}));
  const size_t from = g_Log.GetText().size();
  m_Device.ClearCounts();
  // The new material is still dirty, so this call runs the search, finds nothing for a lone Bump
  // map and gives up before the device sees SetMaterial.
  EXPECT_EQ(material.ApplyPass(GetDeviceStateCache()->GetDevice(), 0), E_FAIL);
  EXPECT_EQ(m_Device.Calls("SetMaterial"), 0);
  // The flag is clean now, so this call fails at once without a second search.
  EXPECT_EQ(material.ApplyPass(GetDeviceStateCache()->GetDevice(), 0), E_FAIL);
  const std::string log = LogSince(from);
  // The first and last occurrence coincide when there is exactly one. They would also coincide
  // with none at all, which the next check rules out.
  EXPECT_EQ(log.find("FAILED to find"), log.rfind("FAILED to find")) << "searched once: " << log;
  EXPECT_NE(log.find("Bare: FAILED to find suitable effect \"Basic.*\" with maps: Bump\n"), std::string::npos) << log;
  EXPECT_FALSE(material.UsesTangentStream());
}

TEST_F(MaterialTest, TemplateChangesBeforeADrawRebuildOnceWithTheLast) {
  Material& material = NewMaterial("Templates");
  UseMap(material, kMapDiffuse, MakeTexture(1, 1, {0xFF808080}));
  material.SetEffectNameTemplate("Nothing.*");
  material.SetEffectNameTemplate("LuaShade");
  const size_t from = g_Log.GetText().size();
  // The draw does the search, using the template set last. A search for "Nothing.*" here would
  // have left a failure line in the log.
  EXPECT_EQ(Draw(material), 1);
  EXPECT_EQ(material.m_Effect.GetName(), "LuaShade");
  EXPECT_EQ(LogSince(from).find("FAILED to find"), std::string::npos);
}

// Per-light techniques: ambient passes first, then the technique's passes once per enabled slot.
TEST_F(MaterialTest, PerLightPassesFollowTheEnabledSlots) {
  Material& material = NewMaterial("Lit");
  MaterialEffect& effect = material.m_Effect;
  // The techniques are assembled by hand, so that only the numbering is tested, without a search
  // or any drawing.
  Technique lighting;
  lighting.SetTechniqueName("OmniPass");
  lighting.AddPass(EffectPass());
  lighting.AddPass(EffectPass());
  effect.m_AmbientTechnique.AddPass(EffectPass());
  effect.m_pSelectedTechnique = &lighting;
  effect.m_bOmniPass = true;
  CDeviceStateCache* pCache = GetDeviceStateCache();
  // The enabled flags say which slots are lit and the counter says how many. Tests that write them
  // directly must keep the two in step.
  for (int slot : {1, 4, 6}) pCache->m_Lights[slot].m_dwEnabled = 1;
  pCache->m_dwNumEnabledLights = 3;

  // One ambient pass plus two technique passes for each of three lights: 1 + 3 * 2 = 7.
  EXPECT_EQ(effect.GetPassCount(), 7);
  // Take pass 4: without the ambient pass it is number 3, and 3 / 2 = 1 picks the second enabled
  // slot, which is 4, while 3 % 2 = 1 picks technique pass 1. Pass 0 is ambient and has no light.
  // Pass 7 is one past the end: its remainder is still 0, but there is no fourth light, so its
  // slot is -1.
  const int techniquePass[] = {0, 0, 1, 0, 1, 0, 1, 0};
  const int lightSlot[] = {-1, 1, 1, 4, 4, 6, 6, -1};
  for (int pass = 0; pass < 8; ++pass) {
    EXPECT_EQ(effect.GetTechniquePass(pass), techniquePass[pass]) << pass;
    EXPECT_EQ(effect.GetLightSlotForPass(pass), lightSlot[pass]) << pass;
  }

  pCache->m_dwNumEnabledLights = 0;
  for (auto& slot : pCache->m_Lights) slot.m_dwEnabled = 0;
  EXPECT_EQ(effect.GetPassCount(), 1) << "no light: only the ambient pass";

  // A technique without passes leaves nothing to divide by when a pass is split into light and
  // technique pass. Both queries must answer -1, and the lit slot adds nothing to the count.
  Technique empty;
  empty.SetTechniqueName("OmniPass");
  effect.m_pSelectedTechnique = &empty;
  pCache->m_Lights[0].m_dwEnabled = 1;
  pCache->m_dwNumEnabledLights = 1;
  EXPECT_EQ(effect.GetPassCount(), 1);
  EXPECT_EQ(effect.GetTechniquePass(1), -1);
  EXPECT_EQ(effect.GetLightSlotForPass(1), -1);
  // The selected technique is a local of this test while the material outlives it, so the pointer
  // is cleared before the local goes.
  effect.m_pSelectedTechnique = nullptr;
  effect.m_bOmniPass = false;
  EXPECT_EQ(effect.GetPassCount(), 1) << "no technique";
}

TEST_F(MaterialTest, PerLightTechniqueWithoutPassesDrawsItsAmbientOnly) {
  Material& material = NewMaterial("Empty", "EmptyOmni");
  UseMap(material, kMapDiffuse, MakeTexture(1, 1, {0xFF404040}));
  CDeviceStateCache* pCache = GetDeviceStateCache();
  // Two lights times zero passes add nothing, so the draw below makes just the one ambient pass.
  pCache->m_Lights[0].m_dwEnabled = 1;
  pCache->m_Lights[2].m_dwEnabled = 1;
  pCache->m_dwNumEnabledLights = 2;
  // The buffer starts out black, so the grey read back can only come from the ambient pass.
  Clear(0);
  EXPECT_EQ(Draw(material), 1);
  EXPECT_TRUE(material.m_Effect.IsOmniPass());
  EXPECT_TRUE(ColorNear(At(ReadBackBuffer(), 0, 0), 0x404040));
}

// The first pass lays down depth; every later pass tests against it with the bias and adds.
TEST_F(MaterialTest, LaterPerLightPassesKeepDepthAndUseTheBias) {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  for (int slot : {2, 6}) pCache->m_Lights[slot].m_dwEnabled = 1;
  pCache->m_dwNumEnabledLights = 2;
  Material& material = NewMaterial("Omni", "Omni.*");
  UseMap(material, kMapDiffuse, MakeTexture(1, 1, {0xFF404040}));
  // The search normally waits for the first pass, but the pass count is wanted before any is
  // applied, so it is run here.
  material.UpdateEffect();
  // One ambient pass and one for each of the two lights: pass 1 belongs to slot 2 and pass 2 to
  // slot 6.
  ASSERT_EQ(material.m_Effect.GetPassCount(), 3);
  // -0.25 has an exact float representation and is far from the usual bias, so a pass that used
  // another value stands out.
  SetMultipassDepthBias(-0.25f);
  for (int pass = 0; pass < 3; ++pass) {
    pCache->PushStates();
    ASSERT_EQ(material.ApplyPass(pCache->GetDevice(), pass), S_OK);
    EXPECT_EQ(pCache->GetRenderState(D3DRS_ZWRITEENABLE), DWORD(pass == 0)) << pass;
    const DWORD bias = pCache->GetRenderState(D3DRS_DEPTHBIAS);
    float value;
    // Direct3D 9 stores this bias as the bits of a float inside a DWORD. Copying the bytes
    // recovers the number, where a cast would convert the bit pattern as an integer.
    memcpy(&value, &bias, sizeof(value));
    EXPECT_FLOAT_EQ(value, pass == 0 ? 0.0f : -0.25f) << pass;
    pCache->PopStates();
  }
  SetMultipassDepthBias(0.001f);

  // A light switched off between the count and its pass: the pass is drawn with what it had.
  pCache->m_Lights[6].m_dwEnabled = 0;
  const size_t from = g_Log.GetText().size();
  pCache->PushStates();
  EXPECT_EQ(material.ApplyPass(pCache->GetDevice(), 2), S_OK);
  pCache->PopStates();
  EXPECT_NE(LogSince(from).find("FAILED to setup advanced lighting technique: can't find any light source for "
                                "material Omni.\n"),
            std::string::npos);
}

TEST_F(MaterialTest, PerLightMaterialWithoutAmbientEffectDrawsOnlyItsLightPasses) {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  pCache->m_Lights[1].m_dwEnabled = 1;
  pCache->m_dwNumEnabledLights = 1;
  Material& material = NewMaterial("Chrome", "OmniEnv.*");
  // An environment map alone suits the OmniEnv family, but no Basic meta-effect takes just that
  // map, so the second search, for the ambient part, comes back empty.
  GiveCube(material.m_Effect.m_EnvironmentMap, 0xFF808080);
  material.m_Effect.SetMapInUse(kMapEnvironment, true);
  const size_t from = g_Log.GetText().size();
  material.UpdateEffect();
  EXPECT_NE(LogSince(from).find("Chrome: FAILED to find suitable ambient effect \"Basic.*\" with maps: Environment\n"),
            std::string::npos);
  // A missing ambient part is logged but does not invalidate the technique for the lights.
  EXPECT_TRUE(material.m_Effect.IsTechniqueValid());
  EXPECT_EQ(material.m_Effect.GetAmbientEffectName(), "");
  EXPECT_EQ(material.m_Effect.GetPassCount(), 1);
  // Without an ambient pass the numbering starts with the lights, so pass 0 already belongs to
  // slot 1 instead of having no light.
  EXPECT_EQ(material.m_Effect.GetLightSlotForPass(0), 1);
}

TEST_F(MaterialTest, TangentStreamFollowsTheSelectedTechniquesDeclarations) {
  Material& material = NewMaterial("Bumpy");
  EXPECT_FALSE(material.UsesTangentStream()) << "no technique yet";
  Technique technique;
  EffectPass plain, bumped;
  bumped.SetStreamSemantics({"Position", "Tangent"});
  // The plain pass goes in first to show that one pass declaring Tangent is enough, wherever it
  // stands in the technique.
  technique.AddPass(plain);
  material.m_Effect.m_pSelectedTechnique = &technique;
  EXPECT_FALSE(material.UsesTangentStream());
  technique.AddPass(bumped);
  EXPECT_TRUE(material.UsesTangentStream());
  // This technique too is a local that dies before the material does.
  material.m_Effect.m_pSelectedTechnique = nullptr;
}

TEST_F(MaterialTest, AmbientSearchLeavesTheSharedMetaEffectAlone) {
  Effect* pShared = EffectManager::GetInstance()->Find({"Diffuse"}, "Basic.*");
  ASSERT_NE(pShared, nullptr);
  ASSERT_TRUE(pShared->m_bHasLua);
  // The state of the shared object is noted before the material searches, to be compared once the
  // search is over.
  const size_t techniques = pShared->m_Techniques.size();
  const bool loaded = pShared->m_bLoaded;

  Material& material = NewMaterial("Omni", "Omni.*");
  UseMap(material, kMapDiffuse, MakeTexture(1, 1, {0xFF404040}));
  GetDeviceStateCache()->m_Lights[0].m_dwEnabled = 1;
  GetDeviceStateCache()->m_dwNumEnabledLights = 1;
  material.UpdateEffect();
  ASSERT_TRUE(material.m_Effect.IsOmniPass());
  // The material has its ambient pass, and the name below shows that it came from the very
  // meta-effect watched here. As the shared object's techniques and flags are unchanged, the pass
  // must have been built elsewhere.
  EXPECT_EQ(material.m_Effect.GetAmbientTechnique().GetPassCount(), 1u);
  EXPECT_EQ(material.m_Effect.GetAmbientEffectName(), "BasicDiffuse");
  EXPECT_EQ(pShared->m_Techniques.size(), techniques);
  EXPECT_EQ(pShared->m_bLoaded, loaded);
  // The shared Lua text is still out of date, so it was not evaluated with this material's inputs.
  // Other materials that find the same meta-effect are not affected by them.
  EXPECT_FALSE(pShared->m_LuaText.IsUpToDate());
}

TEST_F(MaterialTest, DiffuseMixReadsModeAndIndexFromMetadata) {
  // Numbers are cut towards zero: 2.7 gives 2 and -3.9 gives -3. True counts as 1, while a missing
  // index or the string "2" gives 0, and 1e30 is held at the largest int. Modes are matched by
  // exact case. An unknown word, a number or null is logged and treated as type 1, the same as
  // MULTIPLY.
  struct Case {
    const char* metadata;
    int type, index;
    bool error;
  } cases[] = {
      {R"({"diffuseMixMode": "SCREEN", "diffuseMixIndex": 2.7})", 5, 2, false},
      {R"({"diffuseMixMode": "MULTIPLY"})", 1, 0, false},
      {R"({"diffuseMixMode": "OVERLAY", "diffuseMixIndex": true})", 2, 1, false},
      {R"({"diffuseMixMode": "ADD", "diffuseMixIndex": -3.9})", 3, -3, false},
      {R"({"diffuseMixMode": "COLOR", "diffuseMixIndex": 4})", 4, 4, false},
      {R"({"diffuseMixMode": "Screen"})", 1, 0, true},
      {R"({"diffuseMixMode": 5, "diffuseMixIndex": "2"})", 1, 0, true},
      {R"({"diffuseMixMode": null, "diffuseMixIndex": 1e30})", 1, 2147483647, true},
  };
  IDirect3DTexture9* pTexture = MakeTexture(1, 1, {0xFF808080});
  for (const Case& c : cases) {
    Material& material = NewMaterial("Mixed");
    material.m_Metadata = Material::ParseMetadata(c.metadata, "Mixed");
    UseMap(material, kMapDiffuse, pTexture);
    const size_t from = g_Log.GetText().size();
    ASSERT_NO_THROW(material.UpdateEffect()) << c.metadata;
    // The mix keys in the metadata replace the material's name template during the update, so the
    // same single diffuse map leads to another family.
    EXPECT_EQ(material.m_Effect.m_NameTemplate, "MatDiffMix.*") << c.metadata;
    EXPECT_EQ(material.m_Effect.GetName(), "MatDiffMix_Diffuse") << c.metadata;
    EXPECT_EQ(material.m_Parameters["MatDiffMixType"].m_nValue, c.type) << c.metadata;
    EXPECT_EQ(material.m_Parameters["MatDiffMixIndex"].m_nValue, c.index) << c.metadata;
    EXPECT_EQ(LogSince(from).find("Error: Unknown color mix mode:") != std::string::npos, c.error) << c.metadata;
  }
  // Plain materials keep their family.
  Material& plain = NewMaterial("Plain");
  // Metadata without the mix keys must not change the template.
  plain.m_Metadata = Material::ParseMetadata(R"({"other": 1})", "Plain");
  UseMap(plain, kMapDiffuse, pTexture);
  plain.UpdateEffect();
  EXPECT_EQ(plain.m_Effect.GetName(), "BasicDiffuse");
}

TEST_F(MaterialTest, UnknownMixModeNamesTheTextAndTheMaterial) {
  Material& material = NewMaterial("Stone");
  material.m_Metadata = Material::ParseMetadata(R"({"diffuseMixMode": "Screen"})", "Stone");
  UseMap(material, kMapDiffuse, MakeTexture(1, 1, {0xFF808080}));
  const size_t from = g_Log.GetText().size();
  material.UpdateEffect();
  EXPECT_NE(LogSince(from).find("Error: Unknown color mix mode: Screen in material Stone.\n"), std::string::npos);
}

TEST_F(MaterialTest, LuaInputsBecomeActiveParametersAndOnlyTheirChangesRebuild) {
  Material& material = Shaded("Shaded");
  material.SetParameter("Shade", 64);
  // The Lua text has no input of this name, so the parameter is stored but never becomes active.
  material.SetParameter("Unread", 3);
  EXPECT_EQ(Draw(material), 1);
  EXPECT_TRUE(material.m_Parameters["Shade"].m_bActive);
  EXPECT_FALSE(material.m_Parameters["Unread"].m_bActive);
  ASSERT_EQ(material.m_MetaTextInputs.count("DiffuseTexCoordIndex"), 1u);
  // The count is tested first because operator[] would create the missing parameter. What is then
  // compared is where the input reads its number from, not the number itself.
  EXPECT_FALSE(material.m_Parameters.count("DiffuseTexCoordIndex") &&
               material.m_MetaTextInputs["DiffuseTexCoordIndex"] == &material.m_Parameters["DiffuseTexCoordIndex"].m_nValue)
      << "a map's channel input follows the map, not a parameter";

  // Three cases in turn: a new value for an inactive parameter, the old value for an active one,
  // and a new value for an active one. Only the last can change the generated text, so only it
  // asks for a rebuild.
  material.SetParameter("Unread", 4);
  EXPECT_FALSE(material.m_bDirty);
  material.SetParameter("Shade", 64);
  EXPECT_FALSE(material.m_bDirty);
  material.SetParameter("Shade", 200);
  EXPECT_TRUE(material.m_bDirty);
}

TEST_F(MaterialTest, ParameterVariablesFollowTheTechniqueAfterARebuild) {
  Material& material = Shaded("Shaded");
  // The 10 comes back after 20, so a return to an earlier value is covered as well as new ones. If
  // the parameter kept writing to the variable of a previous build, the pass would show the wrong
  // reference.
  for (int shade : {10, 20, 10, 30}) {
    material.SetParameter("Shade", shade);
    if (material.m_bDirty) material.UpdateEffect();
    EXPECT_EQ(AlphaRefOfPass(material), DWORD(shade)) << "the pass reads the parameter's variable";
  }
}

TEST_F(MaterialTest, CloneOwnsItsMapsAndParameterVariables) {
  Material& source = Shaded("Source");
  source.SetParameter("Shade", 40);
  // The source is drawn before it is cloned so that its parameter already has a variable, which a
  // careless copy would share.
  Draw(source);
  ASSERT_TRUE(source.m_Parameters["Shade"].m_pVariable);

  // Growing the list moves only the owning pointers, not the materials, so the reference to the
  // source stays valid.
  m_Materials.push_back(std::make_unique<Material>(source, "Copy"));
  Material& copy = *m_Materials.back();
  EXPECT_EQ(copy.GetName(), "Copy");
  EXPECT_TRUE(copy.m_bDirty);
  for (int id = 0; id < kMapCount; ++id) {
    // The map list holds pointers to the effect's own maps. Copied as they are, they would leave
    // the clone working on the maps of its source, so they have to be set anew while the in-use
    // flags carry over.
    EXPECT_NE(copy.m_Effect.m_MapList[id].m_pMap, source.m_Effect.m_MapList[id].m_pMap) << id;
    EXPECT_EQ(copy.m_Effect.m_MapList[id].m_bInUse, source.m_Effect.m_MapList[id].m_bInUse) << id;
  }
  copy.m_Effect.m_DiffuseMap.m_fBaseOffsetU = 0.5f;
  EXPECT_EQ(source.m_Effect.m_DiffuseMap.m_fBaseOffsetU, 0.0f);

  copy.SetParameter("Shade", 90);
  Draw(copy);
  ASSERT_TRUE(copy.m_Parameters["Shade"].m_pVariable);
  EXPECT_NE(copy.m_Parameters["Shade"].m_pVariable, source.m_Parameters["Shade"].m_pVariable);
  // The source is read after the clone was drawn with 90; a shared variable would show 90 here
  // instead of 40.
  EXPECT_EQ(AlphaRefOfPass(source), 40u) << "the clone's value stays with the clone";
  EXPECT_EQ(AlphaRefOfPass(copy), 90u);
}

TEST_F(MaterialTest, EffectUpdateOfItsOwnMetaEffectDropsParameterVariables) {
  Material& material = Shaded("Shaded");
  material.SetParameter("Shade", 5);
  Draw(material);
  ASSERT_TRUE(material.m_Parameters["Shade"].m_pVariable);

  // Both updates are fresh objects the material has never seen, so it can recognise its own
  // meta-effect by name only.
  auto other = std::make_shared<Effect>();
  other->m_Name = "SomethingElse";
  material.OnEffectUpdate(other);
  EXPECT_FALSE(material.m_bDirty);
  EXPECT_TRUE(material.m_Parameters["Shade"].m_pVariable);

  auto same = std::make_shared<Effect>();
  same->m_Name = "LuaShade";
  material.OnEffectUpdate(same);
  EXPECT_TRUE(material.m_bDirty);
  // The variable belongs to the technique that is about to be replaced, so it is let go. The value
  // stays, ready for the next build to bind again.
  EXPECT_FALSE(material.m_Parameters["Shade"].m_pVariable);
  EXPECT_EQ(material.m_Parameters["Shade"].m_nValue, 5);
}

TEST_F(MaterialTest, TuningLinksOfADestroyedMaterialDoNothing) {
  // The control is separate from the material and is still alive when the material is destroyed,
  // which leaves it holding links to something gone.
  TuningControl tuning;
  Material& material = NewMaterial("Tuned", "Omni.*");
  UseMap(material, kMapDiffuse, MakeTexture(1, 1, {0xFF404040}));
  material.UpdateEffect();
  Technique* pTechnique = material.m_Effect.GetSelectedTechnique();
  ASSERT_NE(pTechnique, nullptr);
  pTechnique->BindTuning(&material, &tuning, "Scene.Materials.Tuned.");
  *tuning.Get("Scene.Materials.Tuned.TintRed") = 0.75f;
  // Writing to the control changes only the control's value; the technique's variable follows when
  // the links are updated. TintRed drives the x component of Tint.
  tuning.UpdateAllParameterLinks();
  EXPECT_FLOAT_EQ(pTechnique->GetVariable("Tint")->m_vValue.x, 0.75f);

  // This destroys the material while its links are registered. pTechnique came from it and is not
  // touched again.
  m_Materials.clear();
  *tuning.Get("Scene.Materials.Tuned.TintRed") = 0.25f;
  EXPECT_NO_FATAL_FAILURE(tuning.UpdateAllParameterLinks());
}

}  // namespace
}  // namespace hmtest
