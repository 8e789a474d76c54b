// What the product-asset tests share: the packs and text assets as built, the renderer's effect
// search rule, and the names the product scene gives its materials' effects.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Engine/Effect.h"
#include "Scene/Scene.pb.h"

namespace sceneassets {

// The five packs, by their resource names.
const std::vector<std::string>& PackNames();
ScenePack::Scene ReadPack(const std::string& name);   // the built pack; fails the test when unreadable
std::string SourcePath(const std::string& relative);  // a file of the repository
std::vector<std::string> ListLines(const std::string& list);  // a text list of scene/assets/lists

// Every meta-effect of scene/assets/effects, parsed (on the current device, so shaders compile);
// parse messages per file.
struct ParsedEffects {
  std::map<std::string, Effect> effects;  // by file name
  std::map<std::string, std::vector<std::string>> messages;
};
ParsedEffects ParseEffects();

// The map names a pack material offers the search (DiffuseAlpha as Diffuse, EnvAlpha as
// EnvironmentAlpha).
std::set<std::string> OfferedMaps(const ScenePack::Material& m);

// The meta-effects whose name matches the template as a whole and whose condition list is exactly
// the map set.
std::vector<std::string> Matching(const std::map<std::string, Effect>& effects, const std::string& nameTemplate,
                                  const std::set<std::string>& maps);

// The names of the pack's geometry objects whose meshes use the material.
std::vector<std::string> ObjectsWearing(const ScenePack::Scene& pack, const std::string& material);

}  // namespace sceneassets
