/*
 * Describes how each supported Direct3D format is stored in GL and moves pixel data between the
 * two. GetFormatInfo finds a format's row in a constant table, and callers hand that row to the
 * level size helpers and to UploadLevel. UploadLevel sends plain formats as they are; DXTn blocks
 * go to GL compressed or are first decoded to RGBA8, as one process-wide flag decides. The two
 * BGRA8 converters stand apart: they work purely on CPU memory, choose the layout with their own
 * switch and cover fewer formats than the table.
 */
#include "D3D9/D3D9Formats.h"

#include <squish.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace d3d9impl {
namespace {

// Set this before DXTn levels are allocated and leave it alone afterwards: a level allocated
// compressed cannot then be updated through the RGBA8 path, nor the reverse.
bool g_compressed = true;

// The last four arguments name the stored channel, or constant, that a sampler returns for red,
// green, blue and alpha. Block, depth and stencil keep their false defaults; the two helpers below
// set them.
FormatInfo Make(D3DFORMAT f, UINT bpp, GLenum internal, GLenum fmt, GLenum type, bool rt, bool tex,
                GLint r = GL_RED, GLint g = GL_GREEN, GLint b = GL_BLUE, GLint a = GL_ALPHA) {
  FormatInfo i;
  i.format = f;
  i.bytesPerPixel = bpp;
  i.internalFormat = internal;
  i.glFormat = fmt;
  i.glType = type;
  i.renderTarget = rt;
  i.texture = tex;
  i.swizzle[0] = r;
  i.swizzle[1] = g;
  i.swizzle[2] = b;
  i.swizzle[3] = a;
  return i;
}

// The GL format and type stay 0 because UploadLevel handles block formats before it would read
// them. The bytes-per-pixel field holds bytes per 4x4 block here.
FormatInfo Block(D3DFORMAT f, UINT bytesPerBlock, GLenum internal) {
  FormatInfo i = Make(f, bytesPerBlock, internal, 0, 0, false, true);
  i.block = true;
  return i;
}

// Depth formats are marked neither colour target nor texture. With stencil, the GL format and type
// must be the packed pair, since both values share one 32-bit word.
FormatInfo Depth(D3DFORMAT f, UINT bpp, GLenum internal, bool stencil) {
  FormatInfo i = Make(f, bpp, internal, stencil ? GL_DEPTH_STENCIL : GL_DEPTH_COMPONENT,
                      stencil ? GL_UNSIGNED_INT_24_8 : GL_UNSIGNED_INT, false, false);
  i.depth = true;
  i.stencil = stencil;
  return i;
}

// Direct3D names channels from the highest bits down, so A8R8G8B8 lies in little-endian memory as
// B, G, R, A and pairs with GL_BGRA, while A8B8G8R8 pairs with GL_RGBA. Single-channel formats are
// stored in red and rebuilt by swizzle: A8 reads as (0, 0, 0, red), L8 as (red, red, red, 1).
const FormatInfo kFormats[] = {
    // Colour: memory layout of the D3D format maps straight onto a GL format/type pair.
    Make(D3DFMT_A8R8G8B8, 4, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, true, true),
    // X formats sample alpha as 1 through a swizzle and render with alpha forced by the mask.
    Make(D3DFMT_X8R8G8B8, 4, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, true, true, GL_RED, GL_GREEN, GL_BLUE, GL_ONE),
    Make(D3DFMT_R5G6B5, 2, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, true, true),
    Make(D3DFMT_A1R5G5B5, 2, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, true, true),
    Make(D3DFMT_X1R5G5B5, 2, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, true, true, GL_RED, GL_GREEN,
         GL_BLUE, GL_ONE),
    Make(D3DFMT_A4R4G4B4, 2, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, false, true),
    Make(D3DFMT_X4R4G4B4, 2, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, false, true, GL_RED, GL_GREEN,
         GL_BLUE, GL_ONE),
    Make(D3DFMT_A8B8G8R8, 4, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, true, true),
    Make(D3DFMT_X8B8G8R8, 4, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, true, true, GL_RED, GL_GREEN, GL_BLUE, GL_ONE),
    Make(D3DFMT_A2R10G10B10, 4, GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, true, true),
    Make(D3DFMT_A2B10G10R10, 4, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, true, true),
    Make(D3DFMT_G16R16, 4, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, true, true, GL_RED, GL_GREEN, GL_ONE, GL_ONE),
    Make(D3DFMT_A16B16G16R16, 8, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, true, true),
    Make(D3DFMT_A8, 1, GL_R8, GL_RED, GL_UNSIGNED_BYTE, false, true, GL_ZERO, GL_ZERO, GL_ZERO, GL_RED),
    Make(D3DFMT_L8, 1, GL_R8, GL_RED, GL_UNSIGNED_BYTE, false, true, GL_RED, GL_RED, GL_RED, GL_ONE),
    Make(D3DFMT_A8L8, 2, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, false, true, GL_RED, GL_RED, GL_RED, GL_GREEN),
    Make(D3DFMT_L16, 2, GL_R16, GL_RED, GL_UNSIGNED_SHORT, false, true, GL_RED, GL_RED, GL_RED, GL_ONE),
    // Float formats: missing channels read 1, as Direct3D documents.
    Make(D3DFMT_R16F, 2, GL_R16F, GL_RED, GL_HALF_FLOAT, true, true, GL_RED, GL_ONE, GL_ONE, GL_ONE),
    Make(D3DFMT_G16R16F, 4, GL_RG16F, GL_RG, GL_HALF_FLOAT, true, true, GL_RED, GL_GREEN, GL_ONE, GL_ONE),
    Make(D3DFMT_A16B16G16R16F, 8, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, true, true),
    Make(D3DFMT_R32F, 4, GL_R32F, GL_RED, GL_FLOAT, true, true, GL_RED, GL_ONE, GL_ONE, GL_ONE),
    Make(D3DFMT_G32R32F, 8, GL_RG32F, GL_RG, GL_FLOAT, true, true, GL_RED, GL_GREEN, GL_ONE, GL_ONE),
    Make(D3DFMT_A32B32G32R32F, 16, GL_RGBA32F, GL_RGBA, GL_FLOAT, true, true),
    Block(D3DFMT_DXT1, 8, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT),
    Block(D3DFMT_DXT2, 16, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT),
    Block(D3DFMT_DXT3, 16, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT),
    Block(D3DFMT_DXT4, 16, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT),
    Block(D3DFMT_DXT5, 16, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT),
    Depth(D3DFMT_D16, 2, GL_DEPTH_COMPONENT16, false),
    Depth(D3DFMT_D16_LOCKABLE, 2, GL_DEPTH_COMPONENT16, false),
    Depth(D3DFMT_D24X8, 4, GL_DEPTH_COMPONENT24, false),
    Depth(D3DFMT_D24S8, 4, GL_DEPTH24_STENCIL8, true),
    Depth(D3DFMT_D32, 4, GL_DEPTH_COMPONENT32F, false),
};

// DXT2 and DXT4 differ from DXT3 and DXT5 only in premultiplied alpha, not in block encoding, so
// each pair shares a decoder.
int SquishFlags(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_DXT1: return squish::kDxt1;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3: return squish::kDxt3;
    default: return squish::kDxt5;
  }
}

// squish's DecompressImage is an OpenMP loop whose threads spin between the small images of a
// texture's levels (most of a start's CPU went there): block by block on this thread instead.
void DecodeBlocks(const FormatInfo& f, UINT w, UINT h, const BYTE* data, BYTE* rgba) {
  // Expects tightly packed block rows in data and room for w * h * 4 bytes in rgba.
  const int flags = SquishFlags(f.format);
  // Rounds up so partial blocks at the edges count: a width of 6 gives 2 blocks.
  const UINT blocksWide = (w + 3) / 4, blocksHigh = (h + 3) / 4;
  BYTE block[4 * 4 * 4];
  for (UINT by = 0; by < blocksHigh; ++by)
    for (UINT bx = 0; bx < blocksWide; ++bx) {
      squish::Decompress(block, data + (static_cast<size_t>(by) * blocksWide + bx) * f.bytesPerPixel, flags);
      // Only the part of the block inside the level is copied, or small levels would overrun rgba.
      // At w = 6, the second block (bx = 1) copies 2 pixels of each row, not 4.
      for (UINT py = 0; py < 4 && by * 4 + py < h; ++py) {
        const UINT n = std::min(4u, w - bx * 4);
        std::memcpy(rgba + ((static_cast<size_t>(by) * 4 + py) * w + bx * 4) * 4, block + py * 16, n * 4);
      }
    }
}

// The top bits are repeated in the low ones so that the full range is reached: 31 becomes 248 | 7
// = 255, where a plain shift would stop at 248; 16 becomes 132.
inline BYTE Expand5(DWORD v) { return static_cast<BYTE>((v << 3) | (v >> 2)); }
inline BYTE Expand6(DWORD v) { return static_cast<BYTE>((v << 2) | (v >> 4)); }
inline BYTE Expand4(DWORD v) { return static_cast<BYTE>((v << 4) | v); }

}  // namespace

// The pointer leads into the static table, so it stays valid and must not be freed.
const FormatInfo* GetFormatInfo(D3DFORMAT format) {
  for (const FormatInfo& f : kFormats)
    if (f.format == format) return &f;
  return nullptr;
}

UINT LevelPitch(const FormatInfo& f, UINT width) {
  // A level narrower than a block still takes a whole one: DXT1 at width 5 has 2 blocks, 16 bytes
  // per row, and at width 1 it has 8.
  if (f.block) return ((width + 3) / 4) * f.bytesPerPixel;
  return width * f.bytesPerPixel;
}

UINT LevelRows(const FormatInfo& f, UINT height) { return f.block ? (height + 3) / 4 : height; }

void SetCompressedTexturesSupported(bool supported) { g_compressed = supported; }
bool CompressedTexturesSupported() { return g_compressed; }

// Works on the texture bound to the target on the active unit. With allocate the level's storage
// is defined; without it the whole w x h area of an existing level is overwritten.
void UploadLevel(const FormatInfo& f, GLenum target, GLint level, UINT w, UINT h, const BYTE* data, UINT pitch,
                 bool allocate) {
  // Pitch is not read for block formats: the data must be packed as LevelSize counts it.
  if (f.block) {
    UINT size = LevelSize(f, w, h);
    if (g_compressed) {
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      if (allocate)
        glCompressedTexImage2D(target, level, f.internalFormat, w, h, 0, size, data);
      else
        glCompressedTexSubImage2D(target, level, 0, 0, w, h, f.internalFormat, size, data);
      return;
    }
    // The buffer starts zeroed, so a level without data is uploaded as transparent black.
    std::vector<BYTE> rgba(static_cast<size_t>(w) * h * 4);
    if (data) DecodeBlocks(f, w, h, data, rgba.data());
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (allocate)
      glTexImage2D(target, level, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    else
      glTexSubImage2D(target, level, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return;
  }
  // GL's default alignment of 4 would misread tight rows, such as a 3-pixel L8 row of 3 bytes.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // GL wants the row length in pixels, so the pitch should be a multiple of the pixel size: 8
  // bytes of R5G6B5 give 4. Zero means rows are exactly w pixels long.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, data && f.bytesPerPixel ? static_cast<GLint>(pitch / f.bytesPerPixel) : 0);
  if (allocate)
    glTexImage2D(target, level, f.internalFormat, w, h, 0, f.glFormat, f.glType, data);
  else
    glTexSubImage2D(target, level, 0, 0, w, h, f.glFormat, f.glType, data);
  // Row length is context state; left set, it would skew later uploads that assume tight rows.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// The source always advances 4 bytes a pixel, while each case advances the destination by its own
// pixel size. Low bits are dropped without rounding or dithering.
bool ConvertFromBGRA8(D3DFORMAT format, const BYTE* src, UINT srcPitch, BYTE* dst, UINT dstPitch, UINT width,
                      UINT height) {
  for (UINT y = 0; y < height; ++y) {
    const BYTE* s = src + static_cast<size_t>(y) * srcPitch;
    BYTE* d = dst + static_cast<size_t>(y) * dstPitch;
    for (UINT x = 0; x < width; ++x, s += 4) {
      DWORD b = s[0], g = s[1], r = s[2], a = s[3];
      switch (format) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
          d[0] = static_cast<BYTE>(b);
          d[1] = static_cast<BYTE>(g);
          d[2] = static_cast<BYTE>(r);
          d[3] = static_cast<BYTE>(format == D3DFMT_X8R8G8B8 ? 0xFF : a);
          d += 4;
          break;
        case D3DFMT_A8B8G8R8:
        case D3DFMT_X8B8G8R8:
          d[0] = static_cast<BYTE>(r);
          d[1] = static_cast<BYTE>(g);
          d[2] = static_cast<BYTE>(b);
          d[3] = static_cast<BYTE>(format == D3DFMT_X8B8G8R8 ? 0xFF : a);
          d += 4;
          break;
        case D3DFMT_R5G6B5: {
          // For r = 200, g = 100, b = 50 the fields are 25, 25 and 6, which pack to 0xCB26.
          WORD v = static_cast<WORD>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
          // Copied bytewise because a caller's pointer and pitch need not be aligned for a WORD.
          std::memcpy(d, &v, 2);
          d += 2;
          break;
        }
        case D3DFMT_A1R5G5B5:
        case D3DFMT_X1R5G5B5: {
          // One bit of alpha remains, split at the middle: 127 gives 0, 128 gives 1. The X format
          // stores its unused bit as 1.
          DWORD abit = format == D3DFMT_X1R5G5B5 ? 1 : (a >= 128 ? 1 : 0);
          WORD v = static_cast<WORD>((abit << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
          std::memcpy(d, &v, 2);
          d += 2;
          break;
        }
        case D3DFMT_A4R4G4B4:
        case D3DFMT_X4R4G4B4: {
          DWORD a4 = format == D3DFMT_X4R4G4B4 ? 15 : (a >> 4);
          WORD v = static_cast<WORD>((a4 << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4));
          std::memcpy(d, &v, 2);
          d += 2;
          break;
        }
        // An unsupported format fails at the first pixel, before anything is written; an empty
        // rectangle returns true whatever the format.
        default: return false;
      }
    }
  }
  return true;
}

// The reverse of ConvertFromBGRA8: here the destination takes the fixed 4-byte step and each case
// advances the source. Formats without alpha come out opaque. Narrow channels are widened by bit
// repetition, so a round trip keeps their original bits.
bool ConvertToBGRA8(D3DFORMAT format, const BYTE* src, UINT srcPitch, BYTE* dst, UINT dstPitch, UINT width,
                    UINT height) {
  for (UINT y = 0; y < height; ++y) {
    const BYTE* s = src + static_cast<size_t>(y) * srcPitch;
    BYTE* d = dst + static_cast<size_t>(y) * dstPitch;
    for (UINT x = 0; x < width; ++x, d += 4) {
      switch (format) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
          d[0] = s[0];
          d[1] = s[1];
          d[2] = s[2];
          d[3] = format == D3DFMT_X8R8G8B8 ? 0xFF : s[3];
          s += 4;
          break;
        case D3DFMT_A8B8G8R8:
        case D3DFMT_X8B8G8R8:
          d[0] = s[2];
          d[1] = s[1];
          d[2] = s[0];
          d[3] = format == D3DFMT_X8B8G8R8 ? 0xFF : s[3];
          s += 4;
          break;
        case D3DFMT_R5G6B5: {
          WORD v;
          std::memcpy(&v, s, 2);
          s += 2;
          d[0] = Expand5(v & 31);
          d[1] = Expand6((v >> 5) & 63);
          d[2] = Expand5((v >> 11) & 31);
          d[3] = 0xFF;
          break;
        }
        case D3DFMT_A1R5G5B5:
        case D3DFMT_X1R5G5B5: {
          WORD v;
          std::memcpy(&v, s, 2);
          s += 2;
          d[0] = Expand5(v & 31);
          d[1] = Expand5((v >> 5) & 31);
          d[2] = Expand5((v >> 10) & 31);
          // The single alpha bit becomes fully opaque or fully transparent; X1R5G5B5 ignores it.
          d[3] = (format == D3DFMT_X1R5G5B5 || (v & 0x8000)) ? 0xFF : 0;
          break;
        }
        case D3DFMT_A4R4G4B4:
        case D3DFMT_X4R4G4B4: {
          WORD v;
          std::memcpy(&v, s, 2);
          s += 2;
          d[0] = Expand4(v & 15);
          d[1] = Expand4((v >> 4) & 15);
          d[2] = Expand4((v >> 8) & 15);
          d[3] = format == D3DFMT_X4R4G4B4 ? 0xFF : Expand4((v >> 12) & 15);
          break;
        }
        default: return false;
      }
    }
  }
  return true;
}

}  // namespace d3d9impl
