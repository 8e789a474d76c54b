// DDS files through the D3DX stand-in's reader, whole and after the texture maps' level skipping.
#include <cstdint>
#include <vector>

#include "D3DX9/D3DXPixels.h"
#include "Graphics/TexMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  d3dx::DecodedImage image;
  d3dx::DecodeDds(data, size, true, &image);
  // Pixels only for pictures the reader may rightly allocate for.
  if (static_cast<uint64_t>(image.width) * image.height <= 2048 * 2048) d3dx::DecodeDds(data, size, false, &image);
  if (size < 0xFFFFFFFFu) {
    for (int levels = 1; levels <= 3; ++levels) {
      const std::vector<BYTE> cut = SkipDDSMipLevels(data, static_cast<UINT>(size), levels);
      if (!cut.empty()) d3dx::DecodeDds(cut.data(), cut.size(), true, &image);
    }
  }
  return 0;
}
