// Light maps baked from a built pack: how much of the sun and of the sky the static objects take
// from each point of a receiver mesh, over the mesh's second texture-coordinate set.
#pragma once

#include <regex>
#include <string>

#include "Image.h"
#include "Scene/Scene.pb.h"

namespace scenegen {

struct BakeSettings {
  std::string receiver;      // the object whose first mesh with a second set receives the map
  std::string light;         // the directional light whose negative local z axis the sun shines along
  std::regex casters;        // whole names of the objects that cast
  int size = 512;            // the map's width and height
  float sun = 0.5f;          // the light a point loses in the casters' full sun shadow
  float sky = 0.3f;          // the light a point loses with the whole sky hidden
  float cell = 0.06f;        // metres per cell of the casters' depth grids
  float cutoutOpacity = 0.6f;   // the share of light one layer of an alpha-tested material stops
};

// The map as the fixed-function light stage takes it (Modulate2X: 0.5 is unshaded). Throws
// assetkit::InputError when the receiver or the light is missing.
assetkit::Image BakeLightMap(const ScenePack::Scene& scene, const BakeSettings& settings);

}  // namespace scenegen
