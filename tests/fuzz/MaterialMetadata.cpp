// Material metadata from a scene pack: any bytes parse without throwing, and a diffuse mix read
// from them gives a known mix type.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Scene/Material.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json metadata = Material::ParseMetadata(text, "Fuzzed");
  int type = 0, index = 0;
  if (Material::ReadDiffuseMix(metadata, "Fuzzed", &type, &index) && (type < 1 || type > 5)) abort();
  return 0;
}
