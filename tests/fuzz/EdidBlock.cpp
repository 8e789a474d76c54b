// Monitors' EDID blocks, as XRandR hands them over.
#include <cstdint>
#include <cstdlib>

#include "Windows/Edid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Platform::EdidIdentity id;
  if (Platform::ParseEdid(data, size, &id)) {
    if (id.manufacturer.size() != 3 || id.name.size() > 13) std::abort();
    if (Platform::EdidModel(id).size() != 7) std::abort();
  }
  return 0;
}
