// Dropping the top mip levels of a DXT-compressed DDS file in memory, so that a texture asked
// for at a smaller size never decodes its full-size levels.
#include <algorithm>
#include <cstring>

#include "Graphics/TexMap.h"

namespace {

DWORD ReadU32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24); }
void WriteU32(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
  p[2] = static_cast<BYTE>(v >> 16);
  p[3] = static_cast<BYTE>(v >> 24);
}

}  // namespace

std::vector<BYTE> SkipDDSMipLevels(const void* pData, UINT length, int levels) {
  std::vector<BYTE> out;
  const BYTE* d = static_cast<const BYTE*>(pData);
  if (!d || length < 128 || levels <= 0) return out;
  if (std::memcmp(d, "DDS ", 4) != 0 || std::memcmp(d + 84, "DXT", 3) != 0) return out;
  // Cube and volume files keep their faces and slices together: nothing is cut from them.
  if (ReadU32(d + 112) & (0x200 | 0x200000)) return out;
  DWORD height = ReadU32(d + 12), width = ReadU32(d + 16), mips = ReadU32(d + 28);
  if (width == 0 || height == 0) return out;
  const size_t blockBytes = d[87] == '1' ? 8 : 16;
  const size_t available = length - 128;
  size_t skipped = 0;
  for (int n = 0; n < levels && mips > 1; ++n) {
    // A level below 4x4 still takes whole 4x4 blocks.
    const size_t level = std::max<size_t>(1, (width + 3) / 4) * std::max<size_t>(1, (height + 3) / 4) * blockBytes;
    if (level > available - skipped) return std::vector<BYTE>();  // the file lies: the loader refuses it whole
    skipped += level;
    width = std::max<DWORD>(1, width >> 1);
    height = std::max<DWORD>(1, height >> 1);
    --mips;
  }
  if (skipped == 0 || length - skipped <= 128) return out;
  out.resize(length - skipped);
  std::memcpy(out.data(), d, 128);
  WriteU32(&out[12], height);
  WriteU32(&out[16], width);
  WriteU32(&out[28], mips);
  std::memcpy(out.data() + 128, d + 128 + skipped, length - skipped - 128);
  return out;
}
