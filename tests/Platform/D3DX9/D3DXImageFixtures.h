// Small image files built in memory for the D3DX tests: DDS, TGA and BMP byte by byte,
// PNG and JPEG through libpng and libjpeg themselves.
#pragma once

#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "Windows/WinTypes.h"

namespace d3dxfix {

using Bytes = std::vector<BYTE>;

// Low byte first, as these file formats store numbers: 0x1234 becomes 34 12. Bits above the low 16
// are dropped by the casts.
inline void Put16(Bytes* b, DWORD v) {
  b->push_back(static_cast<BYTE>(v));
  b->push_back(static_cast<BYTE>(v >> 8));
}
inline void Put32(Bytes* b, DWORD v) {
  Put16(b, v & 0xffff);
  Put16(b, v >> 16);
}

// PNG from 0xAARRGGBB pixels, RGBA or RGB.
inline Bytes MakePng(UINT w, UINT h, const std::vector<DWORD>& argb, bool alpha) {
  // The simplified libpng formats used below take one byte per channel in the order R, G, B, A, so
  // each DWORD is taken apart by shifts and does not depend on the byte order of the machine.
  std::vector<BYTE> rgba;
  for (DWORD c : argb) {
    rgba.push_back(static_cast<BYTE>(c >> 16));
    rgba.push_back(static_cast<BYTE>(c >> 8));
    rgba.push_back(static_cast<BYTE>(c));
    if (alpha) rgba.push_back(static_cast<BYTE>(c >> 24));
  }
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With a null buffer libpng writes nothing and just reports the size needed; the second call
  // does the writing. A row stride of 0 means that the rows are packed without gaps.
  png_image_write_to_memory(&img, nullptr, &size, 0, rgba.data(), 0, nullptr);
  Bytes out(size);
  png_image_write_to_memory(&img, out.data(), &size, 0, rgba.data(), 0, nullptr);
  out.resize(size);
  return out;
}

// A JPEG of one colour, RGB or greyscale.
inline Bytes MakeJpeg(UINT w, UINT h, BYTE r, BYTE g, BYTE b, bool grey) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  // A null buffer tells jpeg_mem_dest to allocate and grow the output itself. The caller then owns
  // that memory.
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  // Must come after in_color_space is set, because the defaults are chosen from it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // One row is enough: every scanline is the same, so the loop below passes this buffer again
  // until libjpeg has counted up to h.
  std::vector<BYTE> row;
  for (UINT x = 0; x < w; ++x) {
    row.push_back(r);
    if (!grey) {
      row.push_back(g);
      row.push_back(b);
    }
  }
  while (cinfo.next_scanline < h) {
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // mem and size are final once jpeg_finish_compress has run, and destroying the compressor does
  // not free the buffer. It is copied out and then released with free.
  Bytes out(mem, mem + size);
  free(mem);
  return out;
}

// Writes the 18-byte header, with an ID length of 0, and then the pixels just as given. Nothing
// checks that they match the size, depth or type, and the tests for broken files rely on that.
inline Bytes MakeTga(BYTE type, WORD w, WORD h, BYTE bpp, BYTE descriptor, const Bytes& pixels) {
  Bytes b = {0, 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Put16(&b, w);
  Put16(&b, h);
  b.push_back(bpp);
  b.push_back(descriptor);
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

// BMP with a 40-byte info header; `rows` as stored (padded, in file order). Negative h: top-down.
inline Bytes MakeBmp(LONG w, LONG h, WORD bpp, const Bytes& rows, const std::vector<DWORD>& palette = {}) {
  // Pixels start after the 14-byte file header, the info header and the table at 4 bytes an entry:
  // 54 without a palette, 62 with two entries.
  const DWORD off = 14 + 40 + static_cast<DWORD>(palette.size()) * 4;
  Bytes b = {'B', 'M'};
  Put32(&b, off + static_cast<DWORD>(rows.size()));
  Put32(&b, 0);
  Put32(&b, off);
  Put32(&b, 40);
  Put32(&b, static_cast<DWORD>(w));
  // A negative height keeps its two's complement bits, so -2 is written as 0xFFFFFFFE.
  Put32(&b, static_cast<DWORD>(h));
  Put16(&b, 1);
  Put16(&b, bpp);
  Put32(&b, 0);
  Put32(&b, static_cast<DWORD>(rows.size()));
  Put32(&b, 2835);
  Put32(&b, 2835);
  Put32(&b, static_cast<DWORD>(palette.size()));
  Put32(&b, 0);
  // The fourth byte of a table entry is reserved, so the alpha of the given colour is dropped.
  for (DWORD c : palette) Put32(&b, c & 0xffffff);
  b.insert(b.end(), rows.begin(), rows.end());
  return b;
}

// DDS pixel formats: flags, FourCC, bits, masks r g b a.
struct DdsPf {
  DWORD flags, fourcc, bits, r, g, b, a;
};
inline DdsPf DdsArgb() { return {0x41, 0, 32, 0xff0000, 0xff00, 0xff, 0xff000000}; }
inline DdsPf DdsXrgb() { return {0x40, 0, 32, 0xff0000, 0xff00, 0xff, 0}; }
inline DdsPf DdsFourCC(DWORD cc) { return {0x4, cc, 0, 0, 0, 0, 0}; }

// Produces 128 bytes: the 4-byte magic and a header of 124. Height comes before width. The caller
// appends the pixels, each face with all its levels from largest to smallest, and nothing here
// checks that their number agrees with the header.
inline Bytes DdsHeader(DWORD w, DWORD h, DWORD mips, const DdsPf& pf, DWORD caps2) {
  Bytes b = {'D', 'D', 'S', ' '};
  Put32(&b, 124);
  Put32(&b, 0x1 | 0x2 | 0x4 | 0x1000 | (mips > 1 ? 0x20000 : 0));
  Put32(&b, h);
  Put32(&b, w);
  Put32(&b, 0);
  Put32(&b, 0);
  Put32(&b, mips);
  for (int i = 0; i < 11; ++i) Put32(&b, 0);
  Put32(&b, 32);
  Put32(&b, pf.flags);
  Put32(&b, pf.fourcc);
  Put32(&b, pf.bits);
  Put32(&b, pf.r);
  Put32(&b, pf.g);
  Put32(&b, pf.b);
  Put32(&b, pf.a);
  Put32(&b, 0x1000 | (mips > 1 ? 0x400008 : 0) | (caps2 ? 0x8 : 0));
  Put32(&b, caps2);
  Put32(&b, 0);
  Put32(&b, 0);
  Put32(&b, 0);
  return b;
}

// n pixels of 32-bit 0xAARRGGBB, little-endian.
inline void AppendSolid(Bytes* b, size_t n, DWORD argb) {
  for (size_t i = 0; i < n; ++i) Put32(b, argb);
}

}  // namespace d3dxfix
