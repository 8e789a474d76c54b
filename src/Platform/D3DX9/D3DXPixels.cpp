/*
 * Converts between Direct3D pixel formats and a float RGBA Picture, and resizes and colour-keys
 * such pictures. kFormats is the table behind the format queries. ReadPixels turns a surface into
 * a Picture by pixel or by 4x4 block, Resample and ApplyColorKey work on that Picture, and
 * WritePixels stores it in the target format. Going through floats means an uncompressed format
 * needs a table row plus a case in ReadOne and in WriteOne, not a converter for each pair.
 */
#include "D3DX9/D3DXPixels.h"

#include <squish.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Windows/FloatBits.h"

namespace d3dx {

void Log(const char* fmt, ...) {
  // Longer messages are cut to 511 characters, as vsnprintf terminates the buffer.
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  fprintf(stderr, "D3DX: %s\n", buf);
}

// ---- Format table

namespace {

// bits is per pixel, so a DXT entry holds an average: a 4x4 DXT1 block of 8 bytes gives 64 / 16 =
// 4.
struct FormatInfo {
  D3DFORMAT fmt;
  UINT bits;
  bool alpha;
  const char* name;
};

const FormatInfo kFormats[] = {
    {D3DFMT_R8G8B8, 24, false, "D3DFMT_R8G8B8"},
    {D3DFMT_A8R8G8B8, 32, true, "D3DFMT_A8R8G8B8"},
    {D3DFMT_X8R8G8B8, 32, false, "D3DFMT_X8R8G8B8"},
    {D3DFMT_R5G6B5, 16, false, "D3DFMT_R5G6B5"},
    {D3DFMT_X1R5G5B5, 16, false, "D3DFMT_X1R5G5B5"},
    {D3DFMT_A1R5G5B5, 16, true, "D3DFMT_A1R5G5B5"},
    {D3DFMT_A4R4G4B4, 16, true, "D3DFMT_A4R4G4B4"},
    {D3DFMT_X4R4G4B4, 16, false, "D3DFMT_X4R4G4B4"},
    {D3DFMT_A8, 8, true, "D3DFMT_A8"},
    {D3DFMT_A2B10G10R10, 32, true, "D3DFMT_A2B10G10R10"},
    {D3DFMT_A8B8G8R8, 32, true, "D3DFMT_A8B8G8R8"},
    {D3DFMT_X8B8G8R8, 32, false, "D3DFMT_X8B8G8R8"},
    {D3DFMT_G16R16, 32, false, "D3DFMT_G16R16"},
    {D3DFMT_A2R10G10B10, 32, true, "D3DFMT_A2R10G10B10"},
    {D3DFMT_A16B16G16R16, 64, true, "D3DFMT_A16B16G16R16"},
    {D3DFMT_L8, 8, false, "D3DFMT_L8"},
    {D3DFMT_A8L8, 16, true, "D3DFMT_A8L8"},
    {D3DFMT_L16, 16, false, "D3DFMT_L16"},
    {D3DFMT_R16F, 16, false, "D3DFMT_R16F"},
    {D3DFMT_G16R16F, 32, false, "D3DFMT_G16R16F"},
    {D3DFMT_A16B16G16R16F, 64, true, "D3DFMT_A16B16G16R16F"},
    {D3DFMT_R32F, 32, false, "D3DFMT_R32F"},
    {D3DFMT_G32R32F, 64, false, "D3DFMT_G32R32F"},
    {D3DFMT_A32B32G32R32F, 128, true, "D3DFMT_A32B32G32R32F"},
    {D3DFMT_DXT1, 4, true, "D3DFMT_DXT1"},
    {D3DFMT_DXT2, 8, true, "D3DFMT_DXT2"},
    {D3DFMT_DXT3, 8, true, "D3DFMT_DXT3"},
    {D3DFMT_DXT4, 8, true, "D3DFMT_DXT4"},
    {D3DFMT_DXT5, 8, true, "D3DFMT_DXT5"},
};

// Null means the format isn't supported, and the queries below turn that into false, 0 or the
// unknown name.
const FormatInfo* Find(D3DFORMAT fmt) {
  for (const FormatInfo& f : kFormats)
    if (f.fmt == fmt) return &f;
  return nullptr;
}

// DXT2 shares DXT3's block layout and DXT4 shares DXT5's; the pairs differ only in premultiplied
// colour, which is not treated here. Call it only for compressed formats, because everything else
// falls into the default.
int SquishFlags(D3DFORMAT fmt) {
  switch (fmt) {
    case D3DFMT_DXT1: return squish::kDxt1;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3: return squish::kDxt3;
    default: return squish::kDxt5;
  }
}

}  // namespace

bool IsKnownFormat(D3DFORMAT fmt) { return Find(fmt) != nullptr; }

bool IsCompressed(D3DFORMAT fmt) {
  return fmt == D3DFMT_DXT1 || fmt == D3DFMT_DXT2 || fmt == D3DFMT_DXT3 || fmt == D3DFMT_DXT4 || fmt == D3DFMT_DXT5;
}

bool HasAlpha(D3DFORMAT fmt) {
  const FormatInfo* f = Find(fmt);
  return f && f->alpha;
}

UINT BitsPerPixel(D3DFORMAT fmt) {
  const FormatInfo* f = Find(fmt);
  return f ? f->bits : 0;
}

size_t RowBytes(D3DFORMAT fmt, UINT width) {
  // Compressed rows are rows of blocks, rounded up: width 10 gives 3 blocks, 24 bytes for DXT1 or
  // 48 for the others. At least one block is counted, even for width 0.
  if (IsCompressed(fmt)) return static_cast<size_t>(std::max(1u, (width + 3) / 4)) * (fmt == D3DFMT_DXT1 ? 8 : 16);
  return static_cast<size_t>(width) * BitsPerPixel(fmt) / 8;
}

UINT RowCount(D3DFORMAT fmt, UINT height) { return IsCompressed(fmt) ? std::max(1u, (height + 3) / 4) : height; }

size_t SurfaceBytes(D3DFORMAT fmt, UINT width, UINT height) { return RowBytes(fmt, width) * RowCount(fmt, height); }

const char* FormatName(D3DFORMAT fmt) {
  const FormatInfo* f = Find(fmt);
  return f ? f->name : "D3DFMT_UNKNOWN";
}

// ---- Channel helpers

namespace {

inline float Unorm(DWORD v, DWORD max) { return static_cast<float>(v) / static_cast<float>(max); }

// Clamps to 0..1 and rounds to the nearest step: 0.5 with max 255 gives 128. The negated test also
// sends NaN to 0, since converting NaN to an integer is undefined.
inline DWORD Quant(float v, DWORD max) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return max;
  return static_cast<DWORD>(v * static_cast<float>(max) + 0.5f);
}

// The weights add up to 1, so a grey pixel keeps its value.
inline float Luminance(const Rgba& c) { return 0.2125f * c.r + 0.7154f * c.g + 0.0721f * c.b; }

// Splits the 16 bits into 1 sign, 5 exponent and 10 fraction bits. 0x3c00 has exponent 15 and
// fraction 0, giving 1024 * 2^(15 - 25) = 1.
float HalfToFloat(WORD h) {
  DWORD sign = (h >> 15) & 1, exp = (h >> 10) & 0x1f, man = h & 0x3ff;
  // Exponent 0 means zero or subnormal, without the implied leading bit 0x400; 31 means infinity
  // or NaN.
  float v;
  if (exp == 0)
    v = std::ldexp(static_cast<float>(man), -24);
  else if (exp == 31)
    v = man ? NAN : INFINITY;
  else
    v = std::ldexp(static_cast<float>(man | 0x400), static_cast<int>(exp) - 25);
  return sign ? -v : v;
}

// Rounds to the nearest half value. 1.5 splits into m = 0.75 and e = 1, so man is 512, exp is 15
// and the result is 0x3e00.
WORD FloatToHalf(float f) {
  DWORD bits = FloatBits(f);
  DWORD sign = (bits >> 16) & 0x8000;
  float a = std::fabs(f);
  if (std::isnan(f)) return static_cast<WORD>(sign | 0x7e00);
  // 65504 is the largest finite half; from 65520, midway to the next step, values become infinity.
  // This also keeps exp at 30 or less below.
  if (a >= 65520.0f) return static_cast<WORD>(sign | 0x7c00);
  if (a < std::ldexp(1.0f, -14)) {  // subnormal
    // Counts units of 2^-24. If rounding reaches 1024, that sets the exponent's lowest bit and
    // gives 2^-14, the smallest normal value.
    return static_cast<WORD>(sign | static_cast<DWORD>(std::lround(a * std::ldexp(1.0f, 24))));
  }
  int e;
  float m = std::frexp(a, &e);  // a = m * 2^e, m in [0.5, 1)
  DWORD man = static_cast<DWORD>(std::lround((m * 2.0f - 1.0f) * 1024.0f));
  DWORD exp = static_cast<DWORD>(e - 1 + 15);
  // Just below a power of two the fraction can round up to 1024. It must carry into exp, because
  // or-ing it in would be lost whenever exp is odd.
  if (man == 1024) {
    man = 0;
    ++exp;
  }
  return static_cast<WORD>(sign | (exp << 10) | man);
}

// Copies with memcpy because a pixel's address need not be aligned for T.
template <typename T>
T Load(const BYTE* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void Store(BYTE* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Expands one pixel to floats. Missing colour channels read as 1 in the G16R16 and float formats
// but as 0 in A8, and missing alpha reads as 1. Integer formats give 0..1, while float formats
// pass their values on unclamped. Compressed formats don't come here: ReadPixels handles them by
// block.
Rgba ReadOne(D3DFORMAT fmt, const BYTE* p) {
  switch (fmt) {
    case D3DFMT_R8G8B8: return {Unorm(p[2], 255), Unorm(p[1], 255), Unorm(p[0], 255), 1.0f};
    case D3DFMT_A8R8G8B8: return {Unorm(p[2], 255), Unorm(p[1], 255), Unorm(p[0], 255), Unorm(p[3], 255)};
    case D3DFMT_X8R8G8B8: return {Unorm(p[2], 255), Unorm(p[1], 255), Unorm(p[0], 255), 1.0f};
    case D3DFMT_A8B8G8R8: return {Unorm(p[0], 255), Unorm(p[1], 255), Unorm(p[2], 255), Unorm(p[3], 255)};
    case D3DFMT_X8B8G8R8: return {Unorm(p[0], 255), Unorm(p[1], 255), Unorm(p[2], 255), 1.0f};
    case D3DFMT_R5G6B5: {
      WORD v = Load<WORD>(p);
      return {Unorm(v >> 11, 31), Unorm((v >> 5) & 63, 63), Unorm(v & 31, 31), 1.0f};
    }
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      WORD v = Load<WORD>(p);
      return {Unorm((v >> 10) & 31, 31), Unorm((v >> 5) & 31, 31), Unorm(v & 31, 31),
              fmt == D3DFMT_A1R5G5B5 ? static_cast<float>(v >> 15) : 1.0f};
    }
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: {
      WORD v = Load<WORD>(p);
      return {Unorm((v >> 8) & 15, 15), Unorm((v >> 4) & 15, 15), Unorm(v & 15, 15),
              fmt == D3DFMT_A4R4G4B4 ? Unorm(v >> 12, 15) : 1.0f};
    }
    case D3DFMT_A8: return {0.0f, 0.0f, 0.0f, Unorm(p[0], 255)};
    case D3DFMT_L8: {
      float l = Unorm(p[0], 255);
      return {l, l, l, 1.0f};
    }
    case D3DFMT_A8L8: {
      float l = Unorm(p[0], 255);
      return {l, l, l, Unorm(p[1], 255)};
    }
    case D3DFMT_L16: {
      float l = Unorm(Load<WORD>(p), 65535);
      return {l, l, l, 1.0f};
    }
    case D3DFMT_A2R10G10B10: {
      DWORD v = Load<DWORD>(p);
      return {Unorm((v >> 20) & 1023, 1023), Unorm((v >> 10) & 1023, 1023), Unorm(v & 1023, 1023), Unorm(v >> 30, 3)};
    }
    case D3DFMT_A2B10G10R10: {
      DWORD v = Load<DWORD>(p);
      return {Unorm(v & 1023, 1023), Unorm((v >> 10) & 1023, 1023), Unorm((v >> 20) & 1023, 1023), Unorm(v >> 30, 3)};
    }
    case D3DFMT_G16R16: {
      DWORD v = Load<DWORD>(p);
      return {Unorm(v & 0xffff, 65535), Unorm(v >> 16, 65535), 1.0f, 1.0f};
    }
    case D3DFMT_A16B16G16R16:
      return {Unorm(Load<WORD>(p), 65535), Unorm(Load<WORD>(p + 2), 65535), Unorm(Load<WORD>(p + 4), 65535),
              Unorm(Load<WORD>(p + 6), 65535)};
    case D3DFMT_R16F: return {HalfToFloat(Load<WORD>(p)), 1.0f, 1.0f, 1.0f};
    case D3DFMT_G16R16F: return {HalfToFloat(Load<WORD>(p)), HalfToFloat(Load<WORD>(p + 2)), 1.0f, 1.0f};
    case D3DFMT_A16B16G16R16F:
      return {HalfToFloat(Load<WORD>(p)), HalfToFloat(Load<WORD>(p + 2)), HalfToFloat(Load<WORD>(p + 4)),
              HalfToFloat(Load<WORD>(p + 6))};
    case D3DFMT_R32F: return {Load<float>(p), 1.0f, 1.0f, 1.0f};
    case D3DFMT_G32R32F: return {Load<float>(p), Load<float>(p + 4), 1.0f, 1.0f};
    case D3DFMT_A32B32G32R32F: return {Load<float>(p), Load<float>(p + 4), Load<float>(p + 8), Load<float>(p + 12)};
    default: return {0, 0, 0, 0};
  }
}

// Counterpart of ReadOne, so a change to the byte or bit order in one must be made in both.
// Integer formats clamp through Quant, float ones may keep values outside 0..1. Channels the
// format lacks are dropped, except that the L formats blend r, g and b into one.
void WriteOne(D3DFORMAT fmt, const Rgba& c, BYTE* p) {
  switch (fmt) {
    case D3DFMT_R8G8B8:
      p[0] = static_cast<BYTE>(Quant(c.b, 255));
      p[1] = static_cast<BYTE>(Quant(c.g, 255));
      p[2] = static_cast<BYTE>(Quant(c.r, 255));
      break;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      p[0] = static_cast<BYTE>(Quant(c.b, 255));
      p[1] = static_cast<BYTE>(Quant(c.g, 255));
      p[2] = static_cast<BYTE>(Quant(c.r, 255));
      // The unused byte is written as 255, so the data also reads as opaque if taken for A8R8G8B8.
      p[3] = static_cast<BYTE>(fmt == D3DFMT_A8R8G8B8 ? Quant(c.a, 255) : 255);
      break;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
      p[0] = static_cast<BYTE>(Quant(c.r, 255));
      p[1] = static_cast<BYTE>(Quant(c.g, 255));
      p[2] = static_cast<BYTE>(Quant(c.b, 255));
      p[3] = static_cast<BYTE>(fmt == D3DFMT_A8B8G8R8 ? Quant(c.a, 255) : 255);
      break;
    case D3DFMT_R5G6B5:
      Store<WORD>(p, static_cast<WORD>((Quant(c.r, 31) << 11) | (Quant(c.g, 63) << 5) | Quant(c.b, 31)));
      break;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      DWORD a = fmt == D3DFMT_A1R5G5B5 ? (c.a >= 0.5f ? 1u : 0u) : 1u;
      Store<WORD>(p, static_cast<WORD>((a << 15) | (Quant(c.r, 31) << 10) | (Quant(c.g, 31) << 5) | Quant(c.b, 31)));
      break;
    }
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: {
      DWORD a = fmt == D3DFMT_A4R4G4B4 ? Quant(c.a, 15) : 15u;
      Store<WORD>(p, static_cast<WORD>((a << 12) | (Quant(c.r, 15) << 8) | (Quant(c.g, 15) << 4) | Quant(c.b, 15)));
      break;
    }
    case D3DFMT_A8: p[0] = static_cast<BYTE>(Quant(c.a, 255)); break;
    case D3DFMT_L8: p[0] = static_cast<BYTE>(Quant(Luminance(c), 255)); break;
    case D3DFMT_A8L8:
      p[0] = static_cast<BYTE>(Quant(Luminance(c), 255));
      p[1] = static_cast<BYTE>(Quant(c.a, 255));
      break;
    case D3DFMT_L16: Store<WORD>(p, static_cast<WORD>(Quant(Luminance(c), 65535))); break;
    case D3DFMT_A2R10G10B10:
      Store<DWORD>(p, (Quant(c.a, 3) << 30) | (Quant(c.r, 1023) << 20) | (Quant(c.g, 1023) << 10) | Quant(c.b, 1023));
      break;
    case D3DFMT_A2B10G10R10:
      Store<DWORD>(p, (Quant(c.a, 3) << 30) | (Quant(c.b, 1023) << 20) | (Quant(c.g, 1023) << 10) | Quant(c.r, 1023));
      break;
    case D3DFMT_G16R16: Store<DWORD>(p, (Quant(c.g, 65535) << 16) | Quant(c.r, 65535)); break;
    case D3DFMT_A16B16G16R16:
      Store<WORD>(p, static_cast<WORD>(Quant(c.r, 65535)));
      Store<WORD>(p + 2, static_cast<WORD>(Quant(c.g, 65535)));
      Store<WORD>(p + 4, static_cast<WORD>(Quant(c.b, 65535)));
      Store<WORD>(p + 6, static_cast<WORD>(Quant(c.a, 65535)));
      break;
    case D3DFMT_R16F: Store<WORD>(p, FloatToHalf(c.r)); break;
    case D3DFMT_G16R16F:
      Store<WORD>(p, FloatToHalf(c.r));
      Store<WORD>(p + 2, FloatToHalf(c.g));
      break;
    case D3DFMT_A16B16G16R16F:
      Store<WORD>(p, FloatToHalf(c.r));
      Store<WORD>(p + 2, FloatToHalf(c.g));
      Store<WORD>(p + 4, FloatToHalf(c.b));
      Store<WORD>(p + 6, FloatToHalf(c.a));
      break;
    case D3DFMT_R32F: Store<float>(p, c.r); break;
    case D3DFMT_G32R32F:
      Store<float>(p, c.r);
      Store<float>(p + 4, c.g);
      break;
    case D3DFMT_A32B32G32R32F:
      Store<float>(p, c.r);
      Store<float>(p + 4, c.g);
      Store<float>(p + 8, c.b);
      Store<float>(p + 12, c.a);
      break;
    default: break;
  }
}

}  // namespace

bool ReadPixels(D3DFORMAT fmt, const BYTE* src, size_t pitch, UINT width, UINT height, Picture* out) {
  // Fails before out is touched, so a false result leaves the old picture in place.
  if (!IsKnownFormat(fmt)) return false;
  out->width = width;
  out->height = height;
  out->px.assign(static_cast<size_t>(width) * height, Rgba{0, 0, 0, 0});
  if (IsCompressed(fmt)) {
    // Decode block rows one at a time into 4-row RGBA8 strips; partial blocks at the edges.
    const int flags = SquishFlags(fmt);
    const UINT blockBytes = fmt == D3DFMT_DXT1 ? 8 : 16;
    const UINT bw = std::max(1u, (width + 3) / 4);
    BYTE rgba[4 * 4 * 4];
    for (UINT by = 0; by < RowCount(fmt, height); ++by) {
      const BYTE* row = src + by * pitch;
      for (UINT bx = 0; bx < bw; ++bx) {
        squish::Decompress(rgba, row + static_cast<size_t>(bx) * blockBytes, flags);
        for (UINT py = 0; py < 4; ++py)
          for (UINT pxi = 0; pxi < 4; ++pxi) {
            UINT x = bx * 4 + pxi, y = by * 4 + py;
            // A block decodes to 16 pixels, while a 10-pixel-wide picture uses just 2 columns of
            // its third block.
            if (x >= width || y >= height) continue;
            const BYTE* q = rgba + (py * 4 + pxi) * 4;
            out->at(x, y) = Rgba{Unorm(q[0], 255), Unorm(q[1], 255), Unorm(q[2], 255), Unorm(q[3], 255)};
          }
      }
    }
    return true;
  }
  const UINT bpp = BitsPerPixel(fmt) / 8;
  for (UINT y = 0; y < height; ++y) {
    const BYTE* row = src + y * pitch;
    for (UINT x = 0; x < width; ++x) out->at(x, y) = ReadOne(fmt, row + static_cast<size_t>(x) * bpp);
  }
  return true;
}

// dst must have room for RowCount(fmt, in.height) rows, pitch bytes apart, with RowBytes(fmt,
// in.width) bytes in each. Its size is not passed in, so the caller has to get this right.
bool WritePixels(D3DFORMAT fmt, const Picture& in, BYTE* dst, size_t pitch) {
  if (!IsKnownFormat(fmt)) return false;
  if (IsCompressed(fmt)) {
    const int flags = SquishFlags(fmt) | squish::kColourClusterFit;
    const UINT blockBytes = fmt == D3DFMT_DXT1 ? 8 : 16;
    const UINT bw = std::max(1u, (in.width + 3) / 4);
    BYTE rgba[4 * 4 * 4];
    for (UINT by = 0; by < RowCount(fmt, in.height); ++by) {
      BYTE* row = dst + by * pitch;
      for (UINT bx = 0; bx < bw; ++bx) {
        int mask = 0;
        for (UINT py = 0; py < 4; ++py)
          for (UINT pxi = 0; pxi < 4; ++pxi) {
            UINT x = bx * 4 + pxi, y = by * 4 + py;
            BYTE* q = rgba + (py * 4 + pxi) * 4;
            if (x >= in.width || y >= in.height) {
              // Pixels outside the picture get defined contents, and their mask bit stays 0 so
              // that they don't influence the block's colours.
              std::memset(q, 0, 4);
              continue;
            }
            // Bit numbers follow row order: pxi 1 in row py 2 sets bit 9.
            mask |= 1 << (py * 4 + pxi);
            const Rgba& c = in.at(x, y);
            q[0] = static_cast<BYTE>(Quant(c.r, 255));
            q[1] = static_cast<BYTE>(Quant(c.g, 255));
            q[2] = static_cast<BYTE>(Quant(c.b, 255));
            q[3] = static_cast<BYTE>(Quant(c.a, 255));
          }
        squish::CompressMasked(rgba, mask, row + static_cast<size_t>(bx) * blockBytes, flags);
      }
    }
    return true;
  }
  const UINT bpp = BitsPerPixel(fmt) / 8;
  for (UINT y = 0; y < in.height; ++y) {
    BYTE* row = dst + y * pitch;
    for (UINT x = 0; x < in.width; ++x) WriteOne(fmt, in.at(x, y), row + static_cast<size_t>(x) * bpp);
  }
  return true;
}

// ---- Resampling

namespace {

struct Tap {
  UINT index;
  float weight;
};

// Brings a source index from beyond an edge back into 0..n-1, by wrapping or mirroring. For n = 4,
// -1 wraps to 3 and mirrors to 0, so the edge pixel is repeated; 4 wraps to 0 and mirrors to 3.
// The second % is needed because C++ gives a negative remainder for negative i.
UINT Address(long i, UINT n, bool mirror) {
  const long len = static_cast<long>(n);
  if (mirror) {
    long period = 2 * len;
    long m = ((i % period) + period) % period;
    return static_cast<UINT>(m < len ? m : period - 1 - m);
  }
  return static_cast<UINT>(((i % len) + len) % len);
}

// Taps of each output sample along one axis.
std::vector<std::vector<Tap>> AxisTaps(UINT srcN, UINT dstN, DWORD kind, bool mirror) {
  std::vector<std::vector<Tap>> taps(dstN);
  const double scale = static_cast<double>(srcN) / dstN;  // source pixels per output pixel
  for (UINT i = 0; i < dstN; ++i) {
    std::vector<Tap>& t = taps[i];
    // Pixel i spans i to i + 1 with its middle at i + 0.5. Subtracting 0.5 further down turns this
    // position into a pixel index.
    const double centre = (i + 0.5) * scale;  // in source pixel-edge coordinates
    switch (kind) {
      case 2: {  // POINT
        long s = static_cast<long>(std::floor(centre));
        t.push_back({Address(s, srcN, mirror), 1.0f});
        break;
      }
      case 3: {  // LINEAR
        // Enlarging 2 pixels to 4, output 0 has centre 0.25 and c = -0.25, so it takes 0.25 of
        // pixel -1 and 0.75 of pixel 0; Address settles which pixel -1 is.
        double c = centre - 0.5;
        long s = static_cast<long>(std::floor(c));
        float f = static_cast<float>(c - s);
        t.push_back({Address(s, srcN, mirror), 1.0f - f});
        if (f > 0.0f) t.push_back({Address(s + 1, srcN, mirror), f});
        break;
      }
      case 4: {  // TRIANGLE: tent as wide as the footprint, at least one pixel
        // When shrinking, the tent widens so that no source pixel is skipped. From 4 to 2, output
        // 0 has radius 2 and c = 0.5: pixels -1 to 2 weigh 0.25, 0.75, 0.75 and 0.25, which
        // normalising halves.
        double radius = std::max(1.0, scale);
        double c = centre - 0.5;
        long lo = static_cast<long>(std::ceil(c - radius)), hi = static_cast<long>(std::floor(c + radius));
        for (long s = lo; s <= hi; ++s) {
          double w = 1.0 - std::fabs(s - c) / radius;
          if (w > 0.0) t.push_back({Address(s, srcN, mirror), static_cast<float>(w)});
        }
        break;
      }
      default: {  // BOX: area covered by the output pixel
        // From 3 to 2, output 0 covers 0 to 1.5, so pixel 0 weighs 1 and pixel 1 weighs 0.5, which
        // become 2/3 and 1/3.
        double lo = i * scale, hi = (i + 1) * scale;
        for (long s = static_cast<long>(std::floor(lo)); s < static_cast<long>(std::ceil(hi)); ++s) {
          double w = std::min<double>(hi, s + 1) - std::max<double>(lo, s);
          if (w > 0.0) t.push_back({Address(s, srcN, mirror), static_cast<float>(w)});
        }
        break;
      }
    }
    // Weights must add up to 1, or brightness would change with the scale.
    float sum = 0.0f;
    for (const Tap& x : t) sum += x.weight;
    if (sum > 0.0f)
      for (Tap& x : t) x.weight /= sum;
  }
  return taps;
}

}  // namespace

// Resizes in two passes, first across into mid, then down, so an output pixel costs the taps of
// both axes added, not multiplied. The low byte of filter picks the kind, and two higher bits turn
// on mirroring per axis.
Picture Resample(const Picture& src, UINT width, UINT height, DWORD filter) {
  Picture out;
  out.width = width;
  out.height = height;
  out.px.assign(static_cast<size_t>(width) * height, Rgba{0, 0, 0, 0});
  if (src.width == 0 || src.height == 0 || width == 0 || height == 0) return out;
  DWORD kind = filter & 0xff;
  // Comes before the filter kinds, so an equal size gives an exact copy whatever the filter.
  if (src.width == width && src.height == height) return src;
  if (kind == 1) {  // NONE
    // Nothing is scaled: the top left part is copied, and any area beyond the source stays
    // transparent black.
    for (UINT y = 0; y < std::min(height, src.height); ++y)
      for (UINT x = 0; x < std::min(width, src.width); ++x) out.at(x, y) = src.at(x, y);
    return out;
  }
  // 0 and unknown kinds fall back to TRIANGLE.
  if (kind < 2 || kind > 5) kind = 4;
  const bool mirrorU = (filter & 0x10000) != 0, mirrorV = (filter & 0x20000) != 0;
  auto tx = AxisTaps(src.width, width, kind, mirrorU);
  auto ty = AxisTaps(src.height, height, kind, mirrorV);
  Picture mid;  // horizontal pass
  mid.width = width;
  mid.height = src.height;
  mid.px.resize(static_cast<size_t>(width) * src.height);
  for (UINT y = 0; y < src.height; ++y)
    for (UINT x = 0; x < width; ++x) {
      Rgba acc{0, 0, 0, 0};
      for (const Tap& t : tx[x]) {
        const Rgba& s = src.at(t.index, y);
        acc.r += s.r * t.weight;
        acc.g += s.g * t.weight;
        acc.b += s.b * t.weight;
        acc.a += s.a * t.weight;
      }
      mid.at(x, y) = acc;
    }
  for (UINT y = 0; y < height; ++y)
    for (UINT x = 0; x < width; ++x) {
      Rgba acc{0, 0, 0, 0};
      for (const Tap& t : ty[y]) {
        const Rgba& s = mid.at(x, t.index);
        acc.r += s.r * t.weight;
        acc.g += s.g * t.weight;
        acc.b += s.b * t.weight;
        acc.a += s.a * t.weight;
      }
      out.at(x, y) = acc;
    }
  return out;
}

void ApplyColorKey(Picture* pic, D3DCOLOR key) {
  for (Rgba& c : pic->px) {
    // Compares at 8 bits per channel, alpha included: an opaque pixel matches only a key whose top
    // byte is 0xff.
    DWORD argb = (Quant(c.a, 255) << 24) | (Quant(c.r, 255) << 16) | (Quant(c.g, 255) << 8) | Quant(c.b, 255);
    if (argb == key) c = Rgba{0, 0, 0, 0};
  }
}

}  // namespace d3dx
