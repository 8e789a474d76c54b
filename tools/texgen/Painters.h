// The procedural pictures: each painter fills an image of the requested size (cube painters six
// faces) from a seed. Tileable painters repeat seamlessly at the image edges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Image.h"

namespace texgen {

struct Request {
  int width = 256, height = 256;
  uint32_t seed = 1;
};

using Painter = std::vector<assetkit::Image> (*)(const Request&);

// The painter of that name, or null. Names() lists them for the usage text.
Painter FindPainter(const std::string& name);
std::string Names();

}  // namespace texgen
