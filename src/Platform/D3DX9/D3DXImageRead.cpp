// Readers for DDS, TGA and BMP, and the format sniffing in front of every reader.
// Every read is checked against the buffer's end first.
#include <algorithm>
#include <cstring>

#include "D3DX9/D3DX9Tex.h"
#include "D3D9/D3D9Impl.h"
#include "D3DX9/D3DXPixels.h"

namespace d3dx {

namespace {

// Keeps a decoded A8R8G8B8 picture to at most 16384 * 16384 * 4 = 2^30 bytes, which still fits 32
// bits.
const UINT kMaxDimension = 16384;

// Assembles little-endian values byte by byte, which also works at unaligned addresses. The top
// byte is cast first because shifting a value of 128 or more by 24 would overflow int.
inline DWORD U32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24); }
inline WORD U16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

HRESULT Invalid(const char* what, const char* detail) {
  Log("%s: %s", what, detail);
  return D3DXERR_INVALIDDATA;
}

// Fills `out` with one A8R8G8B8 level from a picture-sized buffer.
void StoreArgbLevel(DecodedImage* out, UINT w, UINT h, std::vector<BYTE> bytes) {
  // Only the decoded format is set here. fileFormat keeps what the reader stored, so the two can
  // differ, as with a 16-bit BMP expanded to 32 bits.
  out->format = D3DFMT_A8R8G8B8;
  out->levels.resize(1);
  out->levels[0].width = w;
  out->levels[0].height = h;
  out->levels[0].bytes = std::move(bytes);
}

// ---- DDS

const DWORD DDSD_MIPMAPCOUNT = 0x20000;
const DWORD DDPF_ALPHAPIXELS = 0x1, DDPF_ALPHA = 0x2, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40,
            DDPF_LUMINANCE = 0x20000;
const DWORD DDSCAPS2_CUBEMAP = 0x200, DDSCAPS2_CUBEMAP_ALLFACES = 0xFC00, DDSCAPS2_VOLUME = 0x200000;

// pf points at the pixel-format block, 76 bytes into the file. A FourCC decides alone; with the
// RGB flag the bit count and all four masks must equal a table row; without it luminance and
// alpha-only layouts are tried. Anything else gives D3DFMT_UNKNOWN, which DecodeDds turns into an
// error.
D3DFORMAT DdsFormat(const BYTE* pf) {
  DWORD flags = U32(pf + 4), fourcc = U32(pf + 8), bits = U32(pf + 12);
  DWORD r = U32(pf + 16), g = U32(pf + 20), b = U32(pf + 24), a = U32(pf + 28);
  if (flags & DDPF_FOURCC) {
    switch (fourcc) {
      case D3DFMT_DXT1: case D3DFMT_DXT2: case D3DFMT_DXT3: case D3DFMT_DXT4: case D3DFMT_DXT5:
        return static_cast<D3DFORMAT>(fourcc);
      case D3DFMT_R16F: case D3DFMT_G16R16F: case D3DFMT_A16B16G16R16F: case D3DFMT_R32F: case D3DFMT_G32R32F:
      case D3DFMT_A32B32G32R32F: case D3DFMT_A16B16G16R16:
        return static_cast<D3DFORMAT>(fourcc);  // Direct3D format numbers stored as the FourCC
      default: return D3DFMT_UNKNOWN;
    }
  }
  // An alpha mask without its flag must not count, or 32-bit XRGB data with a leftover mask of
  // 0xff000000 would match A8R8G8B8 and its filler byte would be read as alpha.
  if (!(flags & DDPF_ALPHAPIXELS)) a = 0;
  struct Masks { D3DFORMAT fmt; DWORD bits, r, g, b, a; };
  static const Masks kTable[] = {
      {D3DFMT_A8R8G8B8, 32, 0xff0000, 0xff00, 0xff, 0xff000000},
      {D3DFMT_X8R8G8B8, 32, 0xff0000, 0xff00, 0xff, 0},
      {D3DFMT_A8B8G8R8, 32, 0xff, 0xff00, 0xff0000, 0xff000000},
      {D3DFMT_X8B8G8R8, 32, 0xff, 0xff00, 0xff0000, 0},
      {D3DFMT_A2R10G10B10, 32, 0x3ff00000, 0xffc00, 0x3ff, 0xc0000000},
      {D3DFMT_A2B10G10R10, 32, 0x3ff, 0xffc00, 0x3ff00000, 0xc0000000},
      {D3DFMT_G16R16, 32, 0xffff, 0xffff0000, 0, 0},
      {D3DFMT_R8G8B8, 24, 0xff0000, 0xff00, 0xff, 0},
      {D3DFMT_R5G6B5, 16, 0xf800, 0x7e0, 0x1f, 0},
      {D3DFMT_A1R5G5B5, 16, 0x7c00, 0x3e0, 0x1f, 0x8000},
      {D3DFMT_X1R5G5B5, 16, 0x7c00, 0x3e0, 0x1f, 0},
      {D3DFMT_A4R4G4B4, 16, 0xf00, 0xf0, 0xf, 0xf000},
      {D3DFMT_X4R4G4B4, 16, 0xf00, 0xf0, 0xf, 0},
  };
  if (flags & DDPF_RGB) {
    for (const Masks& m : kTable)
      if (m.bits == bits && m.r == r && m.g == g && m.b == b && m.a == a) return m.fmt;
    return D3DFMT_UNKNOWN;
  }
  if (flags & DDPF_LUMINANCE) {
    if (bits == 8 && r == 0xff) return D3DFMT_L8;
    if (bits == 16 && r == 0xff && a == 0xff00) return D3DFMT_A8L8;
    if (bits == 16 && r == 0xffff) return D3DFMT_L16;
    return D3DFMT_UNKNOWN;
  }
  // Reads the mask from the header again, because a was zeroed above when DDPF_ALPHAPIXELS is
  // missing.
  if ((flags & DDPF_ALPHA) && bits == 8 && U32(pf + 28) == 0xff) return D3DFMT_A8;
  return D3DFMT_UNKNOWN;
}

}  // namespace

HRESULT DecodeDds(const BYTE* d, size_t size, bool infoOnly, DecodedImage* out) {
  // 128 is the 4-byte signature plus the 124-byte header. The fixed offsets read below lie inside
  // it, and size - 128 further down cannot wrap.
  if (size < 128) return Invalid("DDS", "file is shorter than its 128-byte header");
  if (U32(d + 4) != 124 || U32(d + 76) != 32) return Invalid("DDS", "header or pixel-format size field is wrong");
  const DWORD flags = U32(d + 8), height = U32(d + 12), width = U32(d + 16), caps2 = U32(d + 112);
  // The count field is used only when its flag is set; a stored 0 is also taken as one level.
  DWORD mips = (flags & DDSD_MIPMAPCOUNT) ? U32(d + 28) : 1;
  if (mips == 0) mips = 1;
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension)
    return Invalid("DDS", "width or height is 0 or too large");
  if (U32(d + 84) == MAKEFOURCC('D', 'X', '1', '0')) return Invalid("DDS", "DX10 extended headers are not supported");
  if ((caps2 & DDSCAPS2_VOLUME) && U32(d + 24) > 1) return Invalid("DDS", "volume textures are not supported");
  const D3DFORMAT fmt = DdsFormat(d + 76);
  if (fmt == D3DFMT_UNKNOWN) return Invalid("DDS", "pixel format is not supported");
  // Has to come before the loops that shift width and height by the mip index.
  if (mips > d3d9impl::FullMipChain(width, height)) return Invalid("DDS", "mip count exceeds the chain of its size");
  UINT faces = 1;
  if (caps2 & DDSCAPS2_CUBEMAP) {
    if ((caps2 & DDSCAPS2_CUBEMAP_ALLFACES) != DDSCAPS2_CUBEMAP_ALLFACES)
      return Invalid("DDS", "cube map without all six faces");
    faces = 6;
  }
  // The header's pitch / linear size is not trusted: sizes follow from the format.
  size_t need = 0;
  // Each level halves the size but stays at 1 pixel or more. An 8x8 DXT1 chain of 4 mips needs 32
  // + 8 + 8 + 8 = 56 bytes, since levels under 4x4 still fill one block; a cube map needs six
  // times that.
  for (UINT m = 0; m < mips; ++m) need += SurfaceBytes(fmt, std::max(1u, width >> m), std::max(1u, height >> m));
  need *= faces;
  if (need > size - 128) {
    Log("DDS: header promises %zu bytes of pixels, file holds %zu", need, size - 128);
    return D3DXERR_INVALIDDATA;
  }
  // Filled only after the checks, so an info-only call rejects the same files as a full decode,
  // truncated ones included.
  out->width = width;
  out->height = height;
  out->mipLevels = mips;
  out->faces = faces;
  out->fileFormat = fmt;
  out->format = fmt;
  out->fileType = D3DXIFF_DDS;
  out->resourceType = faces == 6 ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE;
  if (infoOnly) return S_OK;
  out->levels.resize(static_cast<size_t>(faces) * mips);
  const BYTE* p = d + 128;
  for (UINT f = 0; f < faces; ++f)
    for (UINT m = 0; m < mips; ++m) {
      // The file stores the whole mip chain of one face before the next, and levels keeps that
      // order: with 4 mips, face 2 level 1 is element 9.
      Level& l = out->levels[f * mips + m];
      l.width = std::max(1u, width >> m);
      l.height = std::max(1u, height >> m);
      size_t n = SurfaceBytes(fmt, l.width, l.height);
      l.bytes.assign(p, p + n);
      p += n;
    }
  return S_OK;
}

// ---- TGA

HRESULT DecodeTga(const BYTE* d, size_t size, bool infoOnly, DecodedImage* out) {
  if (size < 18) return Invalid("TGA", "file is shorter than its 18-byte header");
  const UINT idLen = d[0], cmapType = d[1], type = d[2], cmapLen = U16(d + 5), cmapBits = d[7];
  const UINT width = U16(d + 12), height = U16(d + 14), bpp = d[16], desc = d[17];
  // Types 10 and 11 are the run-length versions of 2 (colour) and 3 (grey).
  const bool rle = type == 10 || type == 11, grey = type == 3 || type == 11;
  if (type != 2 && type != 3 && type != 10 && type != 11) return Invalid("TGA", "image type is not supported");
  if (cmapType > 1) return Invalid("TGA", "colour-map type is invalid");
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension)
    return Invalid("TGA", "width or height is 0 or too large");
  if (grey ? (bpp != 8 && bpp != 16) : (bpp != 15 && bpp != 16 && bpp != 24 && bpp != 32))
    return Invalid("TGA", "bits per pixel do not fit the image type");
  const UINT alphaBits = desc & 0x0f;
  D3DFORMAT fileFmt;
  if (grey)
    fileFmt = bpp == 8 ? D3DFMT_L8 : D3DFMT_A8L8;
  else if (bpp == 32)
    fileFmt = D3DFMT_A8R8G8B8;
  else if (bpp == 24)
    fileFmt = D3DFMT_R8G8B8;
  else
    fileFmt = (bpp == 16 && alphaBits) ? D3DFMT_A1R5G5B5 : D3DFMT_X1R5G5B5;
  // A colour map may be present even in a true-colour file and is skipped: a 10-byte
  // identification field and 256 entries of 24 bits put the pixels at 18 + 10 + 768 = 796.
  size_t offset = 18 + idLen + (cmapType == 1 ? static_cast<size_t>(cmapLen) * ((cmapBits + 7) / 8) : 0);
  if (offset > size) return Invalid("TGA", "identification field or colour map runs past the end");
  out->width = width;
  out->height = height;
  out->fileFormat = fileFmt;
  out->fileType = D3DXIFF_TGA;
  if (infoOnly) return S_OK;

  const UINT bytesPP = (bpp + 7) / 8;
  const size_t count = static_cast<size_t>(width) * height;
  const BYTE* p = d + offset;
  const BYTE* end = d + size;
  // The data must be there before the picture is allocated: an RLE packet of 1 + bytesPP bytes
  // gives at most 128 pixels.
  const size_t held = static_cast<size_t>(end - p);
  // The added 128 makes up for the division rounding down. With 4 bytes per pixel, 50 held bytes
  // allow up to 10 * 128 + 128 = 1408 pixels; a larger count fails here.
  if (rle ? count > held / (1 + bytesPP) * 128 + 128 : held < count * bytesPP)
    return Invalid("TGA", rle ? "RLE data is truncated" : "pixel data is truncated");
  // Pixels are first unpacked in file order; a second pass flips and converts them, so the RLE
  // loop need not know the orientation.
  std::vector<BYTE> raw(count * bytesPP);
  if (!rle) {
    std::memcpy(raw.data(), p, raw.size());
  } else {
    size_t done = 0;
    while (done < count) {
      if (p >= end) return Invalid("TGA", "RLE data is truncated");
      const BYTE h = *p++;
      // The low seven bits hold the length minus one and the top bit picks the kind: 0x83 repeats
      // one pixel 4 times, 0x03 is followed by 4 literal pixels.
      const size_t n = (h & 0x7f) + 1u;
      if (done + n > count) return Invalid("TGA", "RLE packet runs past the image end");
      if (h & 0x80) {
        if (static_cast<size_t>(end - p) < bytesPP) return Invalid("TGA", "RLE data is truncated");
        for (size_t i = 0; i < n; ++i) std::memcpy(&raw[(done + i) * bytesPP], p, bytesPP);
        p += bytesPP;
      } else {
        if (static_cast<size_t>(end - p) < n * bytesPP) return Invalid("TGA", "RLE data is truncated");
        std::memcpy(&raw[done * bytesPP], p, n * bytesPP);
        p += n * bytesPP;
      }
      done += n;
    }
  }
  const bool topDown = (desc & 0x20) != 0, rightToLeft = (desc & 0x10) != 0;
  std::vector<BYTE> argb(count * 4);
  for (UINT y = 0; y < height; ++y) {
    // Rows are stored bottom-up unless bit 0x20 is set, while the output starts with the top row.
    const UINT sy = topDown ? y : height - 1 - y;
    for (UINT x = 0; x < width; ++x) {
      const UINT sx = rightToLeft ? width - 1 - x : x;
      const BYTE* s = &raw[(static_cast<size_t>(sy) * width + sx) * bytesPP];
      BYTE* o = &argb[(static_cast<size_t>(y) * width + x) * 4];
      if (grey) {
        o[0] = o[1] = o[2] = s[0];
        o[3] = bpp == 16 ? s[1] : 255;
      } else if (bpp >= 24) {
        o[0] = s[0];
        o[1] = s[1];
        o[2] = s[2];
        o[3] = bpp == 32 ? s[3] : 255;
      } else {
        const WORD v = U16(s);
        // Widens 5 bits to 8 with rounding: 16 gives (16 * 255 + 15) / 31 = 132, and 31 gives 255.
        o[0] = static_cast<BYTE>(((v & 31) * 255 + 15) / 31);
        o[1] = static_cast<BYTE>((((v >> 5) & 31) * 255 + 15) / 31);
        o[2] = static_cast<BYTE>((((v >> 10) & 31) * 255 + 15) / 31);
        // The top bit counts as alpha only if the descriptor declared alpha bits; otherwise a file
        // that leaves it 0 would come out fully transparent.
        o[3] = (fileFmt == D3DFMT_A1R5G5B5 && !(v & 0x8000)) ? 0 : 255;
      }
    }
  }
  StoreArgbLevel(out, width, height, std::move(argb));
  return S_OK;
}

// ---- BMP

namespace {

// One colour channel described by a bit mask. The constructor finds where the mask starts and how
// long its run of ones is: 0x7e0 gives shift 5 and bits 6.
struct Channel {
  DWORD mask = 0;
  UINT shift = 0, bits = 0;
  explicit Channel(DWORD m = 0) : mask(m) {
    // An empty mask has no set bit to find, so the search below would run past bit 31.
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    while (bits < 32 - shift && ((m >> (shift + bits)) & 1)) ++bits;
  }
  // Scales the channel to 0..255 with rounding, or returns absent if the mask is empty. For mask
  // 0x7e0 and pixel 0x400, v is 32 and the result is (32 * 255 + 31) / 63 = 130. The 64-bit
  // product leaves room for wide masks.
  BYTE Get(DWORD px, BYTE absent) const {
    if (!mask) return absent;
    const DWORD v = (px & mask) >> shift;
    const DWORD max = bits >= 32 ? 0xffffffffu : (1u << bits) - 1;
    return static_cast<BYTE>((static_cast<uint64_t>(v) * 255 + max / 2) / max);
  }
};

}  // namespace

HRESULT DecodeBmp(const BYTE* d, size_t size, bool infoOnly, DecodedImage* out) {
  if (size < 14 + 12) return Invalid("BMP", "file is shorter than its headers");
  const DWORD offBits = U32(d + 10), hdrSize = U32(d + 14);
  if (hdrSize != 12 && hdrSize < 40) return Invalid("BMP", "info header size is not supported");
  // After this the header fields read below are in range: 26 bytes for the 12-byte header, at
  // least 54 for the longer ones.
  if (14 + static_cast<size_t>(hdrSize) > size) return Invalid("BMP", "info header runs past the end");
  LONG width, height;
  UINT bpp, compression = 0, colorsUsed = 0;
  if (hdrSize == 12) {
    width = U16(d + 18);
    height = static_cast<SHORT>(U16(d + 20));
    bpp = U16(d + 24);
  } else {
    width = static_cast<LONG>(U32(d + 18));
    height = static_cast<LONG>(U32(d + 22));
    bpp = U16(d + 28);
    compression = U32(d + 30);
    colorsUsed = U32(d + 46);
  }
  const bool topDown = height < 0;
  const UINT w = width > 0 ? static_cast<UINT>(width) : 0;
  // INT32_MIN can't be negated in a LONG, so it becomes 0 and is refused on the next line, as is a
  // negative width.
  const UINT h = height == INT32_MIN ? 0 : static_cast<UINT>(topDown ? -height : height);
  if (w == 0 || h == 0 || w > kMaxDimension || h > kMaxDimension) return Invalid("BMP", "width or height is 0 or too large");
  if (compression != 0 && compression != 3) return Invalid("BMP", "compressed bitmaps are not supported");
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    return Invalid("BMP", "bits per pixel are not supported");
  if (compression == 3 && bpp != 16 && bpp != 32) return Invalid("BMP", "bit fields need 16 or 32 bits per pixel");

  Channel r, g, b, a;
  if (compression == 3) {
    // The masks follow a 40-byte header, or are part of a V4/V5 header.
    if (14 + 40 + 12 > size) return Invalid("BMP", "bit-field masks run past the end");
    r = Channel(U32(d + 54));
    g = Channel(U32(d + 58));
    b = Channel(U32(d + 62));
    // Only a header of 56 bytes or more has room for an alpha mask; otherwise a stays empty and
    // the pixels come out opaque.
    if (hdrSize >= 56) a = Channel(U32(d + 66));
  } else if (bpp == 16) {
    r = Channel(0x7c00);
    g = Channel(0x3e0);
    b = Channel(0x1f);
  } else if (bpp >= 24) {
    r = Channel(0xff0000);
    g = Channel(0xff00);
    b = Channel(0xff);
  }
  D3DFORMAT fileFmt;
  if (bpp <= 8)
    fileFmt = D3DFMT_P8;
  else if (bpp == 16)
    fileFmt = g.bits == 6 ? D3DFMT_R5G6B5 : (a.mask ? D3DFMT_A1R5G5B5 : D3DFMT_X1R5G5B5);
  else if (bpp == 24)
    fileFmt = D3DFMT_R8G8B8;
  else
    fileFmt = a.mask ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;

  std::vector<DWORD> palette;
  if (bpp <= 8) {
    const size_t entry = hdrSize == 12 ? 3 : 4;
    // A stored count of 0 stands for the full table, which is 256 entries at 8 bits.
    const size_t n = colorsUsed ? colorsUsed : (1u << bpp);
    const size_t at = 14 + hdrSize + (compression == 3 ? 12 : 0);
    if (n > 256 || at + n * entry > size) return Invalid("BMP", "colour table runs past the end");
    for (size_t i = 0; i < n; ++i) {
      const BYTE* e = d + at + i * entry;
      palette.push_back(0xff000000u | (e[2] << 16) | (e[1] << 8) | e[0]);
    }
  }
  // Rows are padded to 4 bytes: 5 pixels of 24 bits take 15 bytes, so stride is 16 and lastRow is
  // 15.
  const size_t stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
  const size_t lastRow = (static_cast<size_t>(w) * bpp + 7) / 8;  // the last row may lack its padding
  // Pixels start after the headers, the bit-field masks and the colour table.
  const size_t headersEnd = 14 + static_cast<size_t>(hdrSize) + (compression == 3 && hdrSize < 52 ? 12 : 0) +
                            palette.size() * (hdrSize == 12 ? 3 : 4);
  if (offBits < headersEnd) return Invalid("BMP", "pixel data offset points into the headers");
  // offBits is compared first so that the subtraction can't wrap; h is at least 1 here.
  if (offBits > size || (size - offBits) < stride * (h - 1) + lastRow) return Invalid("BMP", "pixel data is truncated");
  out->width = w;
  out->height = h;
  out->fileFormat = fileFmt;
  out->fileType = D3DXIFF_BMP;
  if (infoOnly) return S_OK;

  std::vector<BYTE> argb(static_cast<size_t>(w) * h * 4);
  for (UINT y = 0; y < h; ++y) {
    const BYTE* row = d + offBits + stride * (topDown ? y : h - 1 - y);
    for (UINT x = 0; x < w; ++x) {
      DWORD c;
      if (bpp <= 8) {
        const UINT bitPos = x * bpp;
        // The leftmost pixel sits in the highest bits. At 4 bits per pixel, x = 3 gives bitPos 12,
        // so byte 1 is shifted by 0 and its low half is taken.
        const UINT idx = (row[bitPos / 8] >> (8 - bpp - bitPos % 8)) & ((1u << bpp) - 1);
        // A table may hold fewer colours than the index bits allow, such as 16 colours at 8 bits.
        if (idx >= palette.size()) return Invalid("BMP", "colour index is outside the colour table");
        c = palette[idx];
      } else {
        DWORD px;
        const BYTE* s = row + static_cast<size_t>(x) * (bpp / 8);
        if (bpp == 16)
          px = U16(s);
        else if (bpp == 24)
          px = s[0] | (s[1] << 8) | (s[2] << 16);
        else
          px = U32(s);
        c = (static_cast<DWORD>(a.Get(px, 255)) << 24) | (r.Get(px, 0) << 16) | (g.Get(px, 0) << 8) | b.Get(px, 0);
      }
      BYTE* o = &argb[(static_cast<size_t>(y) * w + x) * 4];
      // Blue goes first, which is the byte order of A8R8G8B8 in little-endian memory.
      o[0] = static_cast<BYTE>(c);
      o[1] = static_cast<BYTE>(c >> 8);
      o[2] = static_cast<BYTE>(c >> 16);
      o[3] = static_cast<BYTE>(c >> 24);
    }
  }
  StoreArgbLevel(out, w, h, std::move(argb));
  return S_OK;
}

// ---- Sniffing

HRESULT DecodeImage(const void* data, size_t size, bool infoOnly, DecodedImage* out) {
  *out = DecodedImage();
  // out has just been reset, and the TGA and BMP readers depend on that: they leave mipLevels,
  // faces and resourceType at their defaults.
  if (!data || size == 0) {
    Log("image: no data");
    return D3DXERR_INVALIDDATA;
  }
  const BYTE* d = static_cast<const BYTE*>(data);
  // In each signature test the size comes first, so the comparison can't read past a very short
  // buffer.
  if (size >= 4 && std::memcmp(d, "DDS ", 4) == 0) return DecodeDds(d, size, infoOnly, out);
  if (size >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return DecodePng(d, size, infoOnly, out);
  if (size >= 3 && d[0] == 0xff && d[1] == 0xd8 && d[2] == 0xff) return DecodeJpeg(d, size, infoOnly, out);
  if (size >= 2 && d[0] == 'B' && d[1] == 'M') return DecodeBmp(d, size, infoOnly, out);
  // TGA has no signature: a plausible header is the last guess.
  if (size >= 18 && d[1] <= 1 && (d[2] == 2 || d[2] == 3 || d[2] == 10 || d[2] == 11))
    return DecodeTga(d, size, infoOnly, out);
  Log("image: unrecognised file format (%zu bytes)", size);
  return D3DXERR_INVALIDDATA;
}

}  // namespace d3dx
