// Fuzz target: scene descriptions through the reader and the pack builder. Malformed input must
// end in an InputError, never in a crash, a hang or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <string>

#include "AssetFile.h"
#include "Description.h"
#include "PackBuilder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const std::vector<scenegen::Statement> statements = scenegen::ParseDescriptionText(text, "fuzz.scene");
    scenegen::PackBuilder builder("/nonexistent-images");
    builder.Build(statements, "fuzz.scene");
    std::string bytes;
    builder.Scene().SerializeToString(&bytes);
  } catch (const assetkit::InputError&) {
  }
  return 0;
}
