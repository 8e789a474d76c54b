// The product scene's meta-effects: every file reads without a message and its shaders compile on
// the headless device, and every material of every pack finds exactly one meta-effect in each
// state the product scene puts it in (the template and the maps it then has).
#include <gtest/gtest.h>

#include <regex>

#include "D3DX9/D3DX9Effect.h"
#include "common/HeadlessDevice.h"
#include "SceneAssetsSupport.h"
#include "common/TestSupport.h"

namespace {

using sceneassets::Matching;

class SceneEffects : public hmtest::HeadlessDeviceTest {};

TEST_F(SceneEffects, EveryFileReadsCleanlyAndItsShadersCompile) {
  const sceneassets::ParsedEffects parsed = sceneassets::ParseEffects();
  ASSERT_GE(parsed.effects.size(), 13u);
  for (const auto& e : parsed.effects) {
    SCOPED_TRACE(e.first);
    // ParseEffects fills both maps under the same keys, so at() finds an entry for each effect.
    const std::vector<std::string>& messages = parsed.messages.at(e.first);
    EXPECT_TRUE(messages.empty()) << messages.size() << " messages, the first: " << (messages.empty() ? "" : messages[0]);
    EXPECT_EQ(e.second.m_Name + ".xml", e.first) << "a meta-effect's file is named after it";
    // Fatal, since the next line indexes the first technique; the same holds for the pass count
    // below. A failure here ends the whole test, leaving later files unchecked.
    ASSERT_EQ(e.second.m_Techniques.size(), 1u);
    const Technique& t = e.second.m_Techniques[0];
    ASSERT_EQ(t.GetPassCount(), 1u);
    const std::string text = hmtest::ReadFile(sceneassets::SourcePath("scene/assets/effects/" + e.first));
    // The raw text decides whether shaders are expected: if the file has the tag but the parsed
    // pass holds no shader, compiling failed. A file without the tag skips these checks.
    if (text.find("<VertexShader>") != std::string::npos) {
      EXPECT_FALSE(t.GetPass(0).m_VertexShaders.empty()) << "the vertex shader compiled";
      EXPECT_FALSE(t.GetPass(0).m_PixelShaders.empty()) << "the pixel shader compiled";
      // Vertex fog reads the fog register after the pixel shader: a shader that leaves it
      // unwritten draws its whole object in the fog colour. Only the depth passes need none.
      if (e.first.find("Depth") == std::string::npos) {
        // A plain text search, so the spelling counts: a semantic written with other spacing, or
        // followed by something other than a semicolon, is not found.
        EXPECT_NE(text.find(": FOG;"), std::string::npos) << "the vertex shader writes the fog register";
        EXPECT_NE(text.find("Value=\"Variable:FogParams\""), std::string::npos) << "from the device's fog state";
      }
    }
  }
}

// The product scene's effect choices, as its set-up steps make them.
struct Role {
  // Used only in the failure message, to tell which state of the material went wrong.
  const char* what;
  // A regular expression matched against the whole effect name, so a literal dot has to be
  // escaped, as in Metal2\\.0.
  std::string nameTemplate;
  // Changes to the material's own maps. Removal comes first, so a name in both sets would end up
  // present.
  std::set<std::string> add, remove;
};

// Each material collects a list of roles from its own name and from the objects wearing it. For
// each role the offered maps are adjusted and searched; no match and two matches both fail.
TEST_F(SceneEffects, EveryMaterialFindsExactlyOneMetaEffectInEveryState) {
  const sceneassets::ParsedEffects parsed = sceneassets::ParseEffects();
  const std::map<std::string, Effect>& effects = parsed.effects;

  // Which objects take which roles: the lists the scene reads and the names it looks for.
  std::vector<std::regex> leaves, receivers;
  // Lines opening with a bracket are not used as patterns. Reading line[0] is fine because
  // ListLines drops empty lines.
  for (const std::string& line : sceneassets::ListLines("Leaves.txt"))
    if (line[0] != '[') leaves.emplace_back(line);
  // Only the text before the first space is the object pattern. Without a space, find gives npos
  // and substr keeps the whole line.
  for (const char* list : {"Shadows_FromUnits_Receivers.txt", "Shadows_ToUnits_Receivers.txt"})
    for (const std::string& line : sceneassets::ListLines(list)) receivers.emplace_back(line.substr(0, line.find(' ')));
  const std::regex units("(Son|Daughter|Rabbit_01|Rabbit_01_[0-9]+|Dog_sit|Dog_eat|Father_sit|Mother_sit|Father_hug|Mother_hug)");
  const std::set<std::string> metal = {"Bump_Doors_01", "Bump_Windows_01", "Bump_pickup_01"};
  const std::set<std::string> glass = {"Glass_lamp 01", "Glass_lamp 02", "Glass_lamp 03"};
  // True when one of the names fully matches one of the patterns; a material that no object wears
  // therefore gets none of the roles that depend on wearers.
  auto any = [](const std::vector<std::string>& names, const std::vector<std::regex>& patterns) {
    for (const std::string& n : names)
      for (const std::regex& p : patterns)
        if (std::regex_match(n, p)) return true;
    return false;
  };

  int materials = 0;
  for (const std::string& packName : sceneassets::PackNames()) {
    const ScenePack::Scene pack = sceneassets::ReadPack(packName);
    std::string cubemapMaterial;
    // The material of the first mesh in the first frame stands for the cube map object; the size
    // checks come before the indexing.
    for (const auto& g : pack.geomobject())
      if (g.object().name() == "Water_cubemap" && g.meshframe_size() && g.meshframe(0).mesh_size())
        cubemapMaterial = g.meshframe(0).mesh(0).materialname();
    for (const auto& m : pack.material()) {
      ++materials;
      const std::vector<std::string> wearers = sceneassets::ObjectsWearing(pack, m.name());
      const bool isReceiver = any(wearers, receivers), isUnit = any(wearers, {units});
      // These two apply to every material. One offering Diffuse and Bump needs a Basic effect
      // conditioned on exactly those two, and for the clone another on Diffuse alone. OfferedMaps
      // never yields Projection or Specular, so removing them changes nothing here.
      std::vector<Role> roles = {
          {"as loaded", "Basic.*", {}, {}},
          {"a water reflection clone", "Basic.*", {}, {"Bump", "Environment", "EnvironmentAlpha", "Projection", "Specular"}}};
      if (any(wearers, leaves)) {
        roles.push_back({"a leaf", "Leaves.*", {}, {}});
        // The shadowed leaf is also a receiver below, with the same maps but a wider template.
        // Both searches must find one effect, so it has to be the same one.
        if (isReceiver) roles.push_back({"a shadowed leaf", "ProjectionDepthShadows_Leaves.*", {"Projection"}, {}});
      }
      // This template spans the whole ProjectionDepthShadows_ family, so two effects in it with
      // the same conditions, one of them fitting a receiver's maps, fail here even if their names
      // differ clearly.
      if (isReceiver) roles.push_back({"a shadow receiver", "ProjectionDepthShadows_.*", {"Projection"}, {}});
      if (isUnit) {
        roles.push_back({"a unit under shadows", "ProjectionDepthShadows_DiffuseSkin.*", {"Projection"}, {}});
        // Bump is dropped here, so a skinned material with Diffuse and Bump must also have a Basic
        // effect for Diffuse alone.
        roles.push_back({"a unit without shadows", "Basic.*", {}, {"Bump"}});
      }
      if (metal.count(m.name())) {
        roles.push_back({"metal", "Metal2\\.0", {"Environment", "Specular"}, {}});
        // Of the three metals only this one is also tried with Projection added.
        if (m.name() == "Bump_pickup_01")
          roles.push_back({"shadowed metal", "ProjectionDepthShadows_Metal2\\.0", {"Environment", "Specular", "Projection"}, {}});
      }
      if (glass.count(m.name())) roles.push_back({"glass", "Glass2\\.0", {"Environment", "Specular"}, {}});
      if (m.name() == cubemapMaterial) roles.push_back({"the water cube map", "WaterCubemap", {}, {}});
      for (const Role& role : roles) {
        // Built afresh for each role, so one role's changes do not leak into the next. A map type
        // OfferedMaps does not know is therefore reported once per role.
        std::set<std::string> maps = sceneassets::OfferedMaps(m);
        for (const std::string& r : role.remove) maps.erase(r);
        maps.insert(role.add.begin(), role.add.end());
        std::string list;
        for (const std::string& s : maps) list += s + " ";
        const std::vector<std::string> found = Matching(effects, role.nameTemplate, maps);
        EXPECT_EQ(found.size(), 1u) << packName << ": material \"" << m.name() << "\" " << role.what << " ("
                                    << role.nameTemplate << " with " << list << ") finds " << found.size()
                                    << (found.empty() ? "" : ", the first " + found[0]);
      }
    }
  }
  // Guards against an empty pass: with no materials read, the loops above would check nothing.
  EXPECT_GE(materials, 20);
  // The depth passes' own materials have no maps; the pond finds its depth effect by name.
  EXPECT_EQ(Matching(effects, "ProjectionDepthShadows_Depth", {}).size(), 1u);
  // Whole-name matching keeps the shorter template above from finding this effect too, and the
  // empty map set accepts only effects without conditions.
  EXPECT_EQ(Matching(effects, "ProjectionDepthShadows_DepthSkin", {}).size(), 1u);
  // Looked up by file name, the map's key, rather than by the effect's own name.
  EXPECT_EQ(effects.count("WaterDepth.xml"), 1u);
}

// The pond's effect file builds with every combination of its three macros and offers every
// semantic the pond binds.
TEST_F(SceneEffects, TheWaterEffectBuildsWithEveryMacroSetAndHasEverySemantic) {
  const std::string text = hmtest::ReadFile(sceneassets::SourcePath("scene/assets/JapaneseWater.fx"));
  const char* const macros[] = {"USE_SPECULAR_PLANAR_TEXTURE", "USE_SPECULAR_LIGHTSOURCE", "USE_REFRACTION_TEXTURE"};
  // Looked up in each of the eight builds, so a parameter declared only under one of the macros
  // would fail in the others.
  const char* const semantics[] = {
      "TextureDiffuse", "TextureBump", "TextureBump1", "TextureBump2", "TextureSpecular", "TextureEnvironment",
      "TextureReflection", "TextureRefraction", "TextureDepth", "MatrixWorld", "MatrixWorldView",
      "MatrixWorldViewProjection", "BumpTexCoordDispl1", "BumpTexCoordDispl2", "BumpTexCoordDispl3", "BumpTexCoordTile",
      "BumpCorrection", "RefractIntensityPixel", "RefractFogColor", "RefractShadeColor", "RefractAttenuation",
      "ReflectIntensityPixel", "ReflectShadeColor", "ProjectionScale", "ProjectionShift", "FresnelPow",
      "BumpAttenuationMin", "BumpAttenuationMax", "EyePosition", "FogDensity", "FogDensity2", "FogColor",
      "LightPosition", "LightColor", "SpecularPower", "SpecularLevel", "SpecularIntensityPixel", "ReflectionContrast",
      "ReflectionBrightness", "PlanarVsCubemapFactor", "RefractExpansionVertex", "RefractDisplVertex",
      "ReflectIntensityVertex", "RefractDepth"};
  // The bits of set choose the macros: 5 is binary 101, which defines the first and the third.
  // Zero builds with none.
  for (int set = 0; set < 8; ++set) {
    std::vector<D3DXMACRO> defines;
    std::string names;
    for (int i = 0; i < 3; ++i) {
      if (set & (1 << i)) {
        defines.push_back({macros[i], ""});
        names += std::string(macros[i]) + " ";
      }
    }
    // D3DX reads the macro array up to a null entry; without it the call would run past the end.
    defines.push_back({nullptr, nullptr});
    SCOPED_TRACE(names);
    ID3DXEffect* effect = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT hr = D3DXCreateEffect(m_pDevice, text.data(), static_cast<UINT>(text.size()), defines.data(), nullptr,
                                        0, nullptr, &effect, &errors);
    // The text is copied because the buffer is released before the message is used.
    const std::string message = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
    if (errors) errors->Release();
    // Fatal, since everything after it calls through the effect pointer.
    ASSERT_EQ(hr, D3D_OK) << message;
    ASSERT_NE(effect, nullptr);
    for (const char* semantic : semantics) EXPECT_NE(effect->GetParameterBySemantic(nullptr, semantic), nullptr) << semantic;
    D3DXHANDLE technique = nullptr;
    EXPECT_EQ(effect->FindNextValidTechnique(nullptr, &technique), D3D_OK);
    EXPECT_NE(technique, nullptr);
    // Reached whenever an effect was created, because the checks after the null test are EXPECTs
    // and do not leave the loop.
    effect->Release();
  }
}

}  // namespace
