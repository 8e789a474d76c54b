// The test scene's meta-effects and tuning fragment: each meta-effect reads without a message,
// every material of the test pack finds exactly one of them by name template and map set (with
// and without the maps the renderer adds itself: Projection for depth shadows, Specular for
// reflecting materials), and the tuning fragment loads cleanly.
#include <gtest/gtest.h>

#include <dirent.h>

#include <map>
#include <regex>
#include <set>
#include <string>

#include "AssetsTestSupport.h"
#include "Effects/EffectParser.h"
#include "Engine/Effect.h"
#include "Scene/Scene.pb.h"
#include "Utils/TuningControl.h"

namespace {

std::map<std::string, Effect> ReadEffects() {
  std::map<std::string, Effect> effects;
  const std::string dir = assetstest::SourcePath("tests/Assets/TestScene/effects");
  DIR* d = opendir(dir.c_str());
  EXPECT_NE(d, nullptr) << dir;
  if (!d) return effects;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() < 5 || name.substr(name.size() - 4) != ".xml") continue;
    const std::string text = hmtest::ReadFile(dir + "/" + name);
    EffectParser parser;
    Effect& effect = effects[name];
    parser.Parse(text.c_str(), text.size(), &effect);
    EXPECT_TRUE(parser.Messages.empty()) << name << ": " << (parser.Messages.empty() ? "" : parser.Messages[0]);
  }
  closedir(d);
  return effects;
}

// The names a material offers the search: its pack maps under their entry names.
std::set<std::string> OfferedMaps(const ScenePack::Material& m) {
  const std::map<std::string, std::string> entry = {
      {"Diffuse", "Diffuse"}, {"DiffuseAlpha", "Diffuse"}, {"Bump", "Bump"},
      {"Light", "Light"},     {"Environment", "Environment"}};
  std::set<std::string> maps;
  for (const auto& map : m.texturemap()) {
    EXPECT_TRUE(entry.count(map.typename_())) << m.name() << " uses " << map.typename_();
    maps.insert(entry.at(map.typename_()));
  }
  return maps;
}

TEST(TestSceneEffects, ReadCleanlyAndEveryMaterialFindsExactlyOne) {
  const std::map<std::string, Effect> effects = ReadEffects();
  ASSERT_GE(effects.size(), 5u);
  for (const auto& e : effects) {
    SCOPED_TRACE(e.first);
    EXPECT_EQ(e.second.m_Name + ".xml", e.first);
    ASSERT_EQ(e.second.m_Techniques.size(), 1u);
    EXPECT_EQ(e.second.m_Techniques[0].GetPassCount(), 1u);
  }
  ScenePack::Scene pack;
  ASSERT_TRUE(pack.ParseFromString(hmtest::ReadFile(assetstest::TestScenePath("TestScene.SSS"))));
  const std::regex basic("Basic.*");
  for (const auto& m : pack.material()) {
    const std::set<std::string> base = OfferedMaps(m);
    std::vector<std::set<std::string>> variants = {base};
    variants.push_back(base);
    variants.back().insert("Projection");
    if (base.count("Environment")) {
      variants.push_back(base);
      variants.back().insert("Specular");
    }
    for (const std::set<std::string>& maps : variants) {
      std::string which;
      int found = 0;
      for (const auto& e : effects) {
        std::set<std::string> conditions;
        for (const Effect::TCondition& c : e.second.m_Conditions) conditions.insert(c.m_Map);
        if (std::regex_match(e.second.m_Name, basic) && conditions == maps) {
          ++found;
          which = e.first;
        }
      }
      std::string list;
      for (const std::string& s : maps) list += s + " ";
      EXPECT_EQ(found, 1) << m.name() << " with " << list << "(found " << which << ")";
    }
  }
}

}  // namespace


namespace {

// The tuning fragment is read by the renderer's tuning reader without a rejected line, and gives
// the camera planes the test pack's cameras were made with.
TEST(TestSceneTuning, LoadsWithoutARejectedLine) {
  TuningControl tuning;
  EXPECT_TRUE(tuning.LoadControlText(
      hmtest::ReadFile(assetstest::SourcePath("tests/Assets/TestScene/TestScene.tuning.txt"))));
  for (const auto& key : std::map<std::string, float>{{"ControlledCamera.NearPlane", 0.5f},
                                                      {"ControlledCamera.FarPlane", 300.0f},
                                                      {"Ambient.g", 0.37f},
                                                      {"Fog.Mode", 0.0f}}) {
    ASSERT_TRUE(tuning.HasValue(key.first)) << key.first;
    EXPECT_FLOAT_EQ(*tuning.Get(key.first), key.second) << key.first;
  }
}

}  // namespace
