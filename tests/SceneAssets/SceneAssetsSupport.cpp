/*
 * Reads the product's scene packs and text assets from disk and answers the questions the asset
 * tests ask of them. ReadPack and ParseEffects load the data; OfferedMaps turns a pack material
 * into a set of map names, and Matching compares that set with the conditions of the parsed
 * effects. ObjectsWearing leads from a material back to object names, which tests use to decide
 * how the scene treats it. Nothing but the pack name list is kept between calls.
 */
#include "SceneAssetsSupport.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "Effects/EffectParser.h"
#include "common/TestSupport.h"

namespace sceneassets {

const std::vector<std::string>& PackNames() {
  static const std::vector<std::string> names = {"Hollowmere.SSS", "Units.SSS", "Rabbit.SSS", "Butterflies.SSS",
                                                 "Skybox.sss"};
  return names;
}

ScenePack::Scene ReadPack(const std::string& name) {
  ScenePack::Scene pack;
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value; the caller still gets a pack after a failure.
  EXPECT_TRUE(pack.ParseFromString(hmtest::ReadFile(std::string(HM_PRODUCT_ASSETS_DIR) + "/" + name))) << name;
  return pack;
}

std::string SourcePath(const std::string& relative) { return std::string(HM_SOURCE_DIR) + "/" + relative; }

std::vector<std::string> ListLines(const std::string& list) {
  std::istringstream in(hmtest::ReadFile(SourcePath("scene/assets/lists/" + list)));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // getline removes only the newline, so a list saved with CRLF endings would keep a carriage
    // return in each name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

ParsedEffects ParseEffects() {
  ParsedEffects parsed;
  const std::string dir = SourcePath("scene/assets/effects");
  DIR* d = opendir(dir.c_str());
  EXPECT_NE(d, nullptr) << dir;
  if (!d) return parsed;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // The length test also keeps the substr offset from wrapping below zero.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".xml") names.push_back(name);
  }
  closedir(d);
  // readdir promises no order; sorting parses the files in the same order on each run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string text = hmtest::ReadFile(dir + "/" + name);
    EffectParser parser;
    // Indexing creates the entry before parsing, so both maps hold the same file names even when a
    // parse goes wrong.
    parser.Parse(text.c_str(), text.size(), &parsed.effects[name]);
    parsed.messages[name] = parser.Messages;
  }
  return parsed;
}

std::set<std::string> OfferedMaps(const ScenePack::Material& m) {
  const std::map<std::string, std::string> offered = {
      {"Diffuse", "Diffuse"}, {"Diffuse2", "Diffuse2"},       {"Diffuse3", "Diffuse3"}, {"DiffuseAlpha", "Diffuse"},
      {"Alpha", "Alpha"},     {"Bump", "Bump"},               {"Light", "Light"},       {"Environment", "Environment"},
      {"EnvAlpha", "EnvironmentAlpha"}};
  std::set<std::string> maps;
  for (const auto& map : m.texturemap()) {
    const auto it = offered.find(map.typename_());
    EXPECT_NE(it, offered.end()) << m.name() << " uses " << map.typename_();
    // An unlisted type fails the test and is left out of the set.
    if (it != offered.end()) maps.insert(it->second);
  }
  return maps;
}

std::vector<std::string> Matching(const std::map<std::string, Effect>& effects, const std::string& nameTemplate,
                                  const std::set<std::string>& maps) {
  const std::regex pattern(nameTemplate);
  std::vector<std::string> found;
  for (const auto& e : effects) {
    std::set<std::string> conditions;
    for (const Effect::TCondition& c : e.second.m_Conditions) conditions.insert(c.m_Map);
    // Both sides are sets, so neither order nor repeated conditions matter, but one extra or
    // absent map rules the effect out.
    if (std::regex_match(e.second.m_Name, pattern) && conditions == maps) found.push_back(e.first);
  }
  return found;
}

std::vector<std::string> ObjectsWearing(const ScenePack::Scene& pack, const std::string& material) {
  std::vector<std::string> names;
  for (const auto& g : pack.geomobject()) {
    for (const auto& frame : g.meshframe()) {
      bool wears = false;
      for (const auto& mesh : frame.mesh()) wears = wears || mesh.materialname() == material;
      if (wears) {
        names.push_back(g.object().name());
        // One wearing frame is enough; going on would list the object again for each further
        // frame.
        break;
      }
    }
  }
  return names;
}

}  // namespace sceneassets
