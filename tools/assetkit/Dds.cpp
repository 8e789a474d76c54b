/*
 * Builds DDS files in memory and reads them back. EncodeDds checks the faces, writes a 128-byte
 * header and appends each face's mip chain through AppendLevel, halving the float image between
 * levels so that 8-bit rounding does not build up. ReadDdsInfo takes its fields from the same
 * header offsets, and DecodeDdsAlpha uses them to walk the levels. The file stores no level
 * offsets, so writer and reader must agree on the halving rule and on each level's byte size.
 */
#include "Dds.h"

#include <squish.h>

#include <cstring>
#include <stdexcept>

namespace assetkit {

namespace {

// Header flags and capabilities of the DDS container.
const uint32_t kCaps = 0x1, kHeight = 0x2, kWidth = 0x4, kPitch = 0x8, kPixelFormat = 0x1000,
               kMipMapCount = 0x20000, kLinearSize = 0x80000;
const uint32_t kPfAlphaPixels = 0x1, kPfFourCC = 0x4, kPfRgb = 0x40;
const uint32_t kCapsComplex = 0x8, kCapsTexture = 0x1000, kCapsMipMap = 0x400000;
const uint32_t kCaps2CubeAll = 0x200 | 0x400 | 0x800 | 0x1000 | 0x2000 | 0x4000 | 0x8000;

// The first character lands in the low byte, so Put32 writes the text in reading order: "DDS "
// becomes 0x20534444, stored as 44 44 53 20.
uint32_t FourCC(const char* s) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Does no bounds check: the caller must know that at + 4 bytes exist. ReadDdsInfo tests for 128
// bytes before it reads any field.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

int SquishFlags(DdsFormat f) {
  // Range fit keeps the build fast; the cluster fit's gain is invisible on noisy textures.
  const int fit = squish::kColourRangeFit;
  switch (f) {
    case DdsFormat::kDxt1: return squish::kDxt1 | fit;
    case DdsFormat::kDxt3: return squish::kDxt3 | fit;
    default: return squish::kDxt5 | fit;
  }
}

bool Compressed(DdsFormat f) {
  return f == DdsFormat::kDxt1 || f == DdsFormat::kDxt3 || f == DdsFormat::kDxt5;
}

void AppendLevel(const Image& level, DdsFormat format, std::vector<uint8_t>* out) {
  const std::vector<uint8_t> rgba = level.Rgba8();
  if (Compressed(format)) {
    const int flags = SquishFlags(format);
    const size_t size = squish::GetStorageRequirements(level.Width(), level.Height(), flags);
    // Kept as an offset because the resize may move the storage; the block pointer is taken only
    // afterwards.
    const size_t at = out->size();
    out->resize(at + size);
    // Block by block on this thread: the library's whole-image call runs an OpenMP pool whose
    // idle threads spin, which costs more than the compression on a busy build machine.
    const int w = level.Width(), h = level.Height();
    // A 4 x 4 block takes 8 bytes in DXT1 and 16 in DXT3 and DXT5. The pointer moves on by this
    // much per block, partial ones included, which adds up to the size reserved above.
    const size_t blockBytes = (flags & squish::kDxt1) ? 8 : 16;
    uint8_t* block = out->data() + at;
    for (int by = 0; by < h; by += 4) {
      for (int bx = 0; bx < w; bx += 4) {
        uint8_t pixels[16 * 4] = {};
        int mask = 0;
        for (int j = 0; j < 4; ++j) {
          for (int i = 0; i < 4; ++i) {
            const int x = bx + i, y = by + j;
            // Texels past the right or bottom edge stay out of the mask, so they do not affect the
            // colour fit. In a 5 x 5 level the block at bx = 4, by = 0 holds only column 0, giving
            // mask 0x1111.
            if (x >= w || y >= h) continue;
            std::memcpy(&pixels[(j * 4 + i) * 4], &rgba[(static_cast<size_t>(y) * w + x) * 4], 4);
            mask |= 1 << (j * 4 + i);
          }
        }
        squish::CompressMasked(pixels, mask, block, flags);
        block += blockBytes;
      }
    }
    return;
  }
  const bool opaque = format == DdsFormat::kX8R8G8B8;
  for (size_t i = 0; i < rgba.size(); i += 4) {
    out->push_back(rgba[i + 2]);  // B G R A in memory: A8R8G8B8 little-endian
    out->push_back(rgba[i + 1]);
    out->push_back(rgba[i + 0]);
    out->push_back(opaque ? 0xFF : rgba[i + 3]);
  }
}

// Counts the levels down to 1 x 1 and must halve as Image::Halved does. For 8 x 2 the chain is 8 x
// 2, 4 x 1, 2 x 1, 1 x 1, so the result is 4.
int MipCount(int w, int h) {
  int n = 1;
  while (w > 1 || h > 1) {
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
    ++n;
  }
  return n;
}

}  // namespace

DdsFormat ParseDdsFormat(const std::string& name) {
  if (name == "dxt1") return DdsFormat::kDxt1;
  if (name == "dxt3") return DdsFormat::kDxt3;
  if (name == "dxt5") return DdsFormat::kDxt5;
  if (name == "argb") return DdsFormat::kA8R8G8B8;
  if (name == "xrgb") return DdsFormat::kX8R8G8B8;
  throw std::runtime_error("unknown DDS format '" + name + "' (dxt1, dxt3, dxt5, argb, xrgb)");
}

std::vector<uint8_t> EncodeDds(const std::vector<Image>& faces, DdsFormat format, bool mips) {
  if (faces.size() != 1 && faces.size() != 6)
    throw std::runtime_error("a DDS file holds one face or six");
  const int w = faces[0].Width(), h = faces[0].Height();
  if (w <= 0 || h <= 0) throw std::runtime_error("empty image");
  for (const Image& f : faces) {
    if (f.Width() != w || f.Height() != h) throw std::runtime_error("cube faces differ in size");
  }
  const bool cube = faces.size() == 6;
  if (cube && w != h) throw std::runtime_error("cube faces must be square");
  const int levels = mips ? MipCount(w, h) : 1;
  const bool compressed = Compressed(format);

  std::vector<uint8_t> out;
  Put32(&out, FourCC("DDS "));
  Put32(&out, 124);
  Put32(&out, kCaps | kHeight | kWidth | kPixelFormat | (mips ? kMipMapCount : 0) |
                  (compressed ? kLinearSize : kPitch));
  Put32(&out, static_cast<uint32_t>(h));
  Put32(&out, static_cast<uint32_t>(w));
  // Compressed files state the bytes of the whole top level, the others the bytes of one row. At
  // 256 x 256 that is 32768 for DXT1 (64 x 64 blocks of 8) and 1024 for 32-bit texels.
  Put32(&out, compressed ? static_cast<uint32_t>(squish::GetStorageRequirements(
                               w, h, SquishFlags(format)))
                         : static_cast<uint32_t>(w * 4));
  Put32(&out, 0);  // depth
  // Zero without mips; ReadDdsInfo turns that back into one level.
  Put32(&out, mips ? static_cast<uint32_t>(levels) : 0);
  for (int i = 0; i < 11; ++i) Put32(&out, 0);
  // Pixel format.
  Put32(&out, 32);
  if (compressed) {
    Put32(&out, kPfFourCC);
    Put32(&out, FourCC(format == DdsFormat::kDxt1 ? "DXT1" : format == DdsFormat::kDxt3 ? "DXT3"
                                                                                          : "DXT5"));
    for (int i = 0; i < 5; ++i) Put32(&out, 0);
  } else {
    const bool alpha = format == DdsFormat::kA8R8G8B8;
    Put32(&out, kPfRgb | (alpha ? kPfAlphaPixels : 0));
    Put32(&out, 0);
    Put32(&out, 32);
    // Red, green and blue masks apply to the little-endian 32-bit texel, which is why AppendLevel
    // pushes blue first.
    Put32(&out, 0x00FF0000);
    Put32(&out, 0x0000FF00);
    Put32(&out, 0x000000FF);
    Put32(&out, alpha ? 0xFF000000 : 0);
  }
  // Tests levels rather than mips, so a 1 x 1 image asked for mips is not marked as having a
  // chain. A cube is complex even with a single level.
  Put32(&out, kCapsTexture | (levels > 1 || cube ? kCapsComplex : 0) | (levels > 1 ? kCapsMipMap : 0));
  Put32(&out, cube ? kCaps2CubeAll : 0);
  Put32(&out, 0);
  Put32(&out, 0);
  Put32(&out, 0);

  // The layout is face by face: one face's full chain ends before the next face starts. Halving
  // works on a copy, so the caller's images stay unchanged.
  for (const Image& face : faces) {
    Image level = face;
    for (int l = 0; l < levels; ++l) {
      AppendLevel(level, format, &out);
      if (l + 1 < levels) level = level.Halved();
    }
  }
  return out;
}

bool ReadDdsInfo(const std::vector<uint8_t>& bytes, DdsInfo* info) {
  // 128 is the 4-byte magic plus the 124-byte header. The size test must stay first, as it guards
  // the reads after it; on false, info is left untouched.
  if (bytes.size() < 128 || Get32(bytes, 0) != FourCC("DDS ") || Get32(bytes, 4) != 124) return false;
  info->height = static_cast<int>(Get32(bytes, 12));
  info->width = static_cast<int>(Get32(bytes, 16));
  const uint32_t mips = Get32(bytes, 28);
  info->mipCount = mips == 0 ? 1 : static_cast<int>(mips);
  const uint32_t pfFlags = Get32(bytes, 80);
  info->fourCC = (pfFlags & kPfFourCC) ? Get32(bytes, 84) : 0;
  info->bitCount = (pfFlags & kPfRgb) ? Get32(bytes, 88) : 0;
  info->alphaPixels = (pfFlags & kPfAlphaPixels) != 0;
  info->cube = (Get32(bytes, 112) & 0x200) != 0;
  return true;
}

std::vector<AlphaLevel> DecodeDdsAlpha(const std::vector<uint8_t>& bytes) {
  DdsInfo info;
  // A header size above the int range turns negative in the cast and is refused here. The 16384
  // limit keeps a level to 2^30 bytes at four bytes a texel, which still fits an int.
  if (!ReadDdsInfo(bytes, &info) || info.width <= 0 || info.height <= 0 || info.width > 16384 ||
      info.height > 16384)
    throw std::runtime_error("not a DDS file");
  if (info.cube) throw std::runtime_error("a cube map has no cut-out alpha");
  // Stays 0 for 32-bit uncompressed data, and the loop below uses that to choose between plain
  // copying and squish.
  int flags = 0;
  if (info.fourCC == FourCC("DXT1")) flags = squish::kDxt1;
  else if (info.fourCC == FourCC("DXT3")) flags = squish::kDxt3;
  else if (info.fourCC == FourCC("DXT5")) flags = squish::kDxt5;
  else if (info.fourCC != 0 || info.bitCount != 32) throw std::runtime_error("a DDS format without a decoder here");
  std::vector<AlphaLevel> levels;
  size_t at = 128;
  int w = info.width, h = info.height;
  for (int l = 0; l < info.mipCount; ++l) {
    AlphaLevel level;
    level.width = w, level.height = h;
    // Checked for each level before it is decoded. A level takes at least 4 bytes, so an
    // overstated mip count runs into the end of the data and throws instead of looping on. Small
    // compressed levels still fill a whole block: 1 x 1 in DXT1 takes 8 bytes.
    const size_t size = flags ? static_cast<size_t>(squish::GetStorageRequirements(w, h, flags))
                              : static_cast<size_t>(w) * h * 4;
    if (at + size > bytes.size()) throw std::runtime_error("a DDS file cut short");
    if (flags) {
      std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
      squish::DecompressImage(rgba.data(), w, h, bytes.data() + at, flags);
      for (size_t i = 0; i < rgba.size(); i += 4) level.alpha.push_back(rgba[i + 3]);
    } else {
      // Alpha is the fourth byte of each B G R A texel; without the alpha flag that byte is
      // ignored and the texel counts as opaque.
      for (size_t i = 0; i < size; i += 4) level.alpha.push_back(info.alphaPixels ? bytes[at + i + 3] : 255);
    }
    at += size;
    levels.push_back(std::move(level));
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
  return levels;
}

}  // namespace assetkit
