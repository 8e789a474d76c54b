// DDS files as the renderer's texture loader reads them: 2D textures and cube maps with full mip
// chains, block-compressed (DXT1/3/5 through libsquish) or 32-bit uncompressed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Image.h"

namespace assetkit {

enum class DdsFormat { kDxt1, kDxt3, kDxt5, kA8R8G8B8, kX8R8G8B8 };

// "dxt1", "dxt3", "dxt5", "argb" (A8R8G8B8), "xrgb" (X8R8G8B8); throws on anything else.
DdsFormat ParseDdsFormat(const std::string& name);

// One face (2D) or six faces in the order +X, -X, +Y, -Y, +Z, -Z (cube map), all square for a
// cube and of equal size. With mips, every face carries its chain down to 1 x 1.
std::vector<uint8_t> EncodeDds(const std::vector<Image>& faces, DdsFormat format, bool mips);

struct DdsInfo {
  int width = 0, height = 0, mipCount = 0;
  bool cube = false;
  uint32_t fourCC = 0;     // 0 for uncompressed formats
  uint32_t bitCount = 0;   // for uncompressed formats
  bool alphaPixels = false;
};
// Reads the header of a DDS file; false when the bytes do not start a DDS file.
bool ReadDdsInfo(const std::vector<uint8_t>& bytes, DdsInfo* info);

// The alpha of every mip level of a 2D DDS file (DXT1/3/5 or 32-bit), as the renderer decodes it:
// level 0 first, one byte a texel row by row (255 where the format has no alpha). Throws on a
// file it cannot read.
struct AlphaLevel {
  int width = 0, height = 0;
  std::vector<uint8_t> alpha;
};
std::vector<AlphaLevel> DecodeDdsAlpha(const std::vector<uint8_t>& bytes);

}  // namespace assetkit
