// Platform-internal: pixel formats, conversion through float RGBA, resampling, and the
// decoded form of image files. Used by the D3DX texture functions and their tests.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "D3DX9/D3DX9Core.h"

namespace d3dx {

// One pixel in float RGBA, the common form every conversion goes through.
struct Rgba {
  float r, g, b, a;
};

// A 2D picture in float RGBA, rows top to bottom.
struct Picture {
  UINT width = 0, height = 0;
  std::vector<Rgba> px;
  Rgba& at(UINT x, UINT y) { return px[static_cast<size_t>(y) * width + x]; }
  const Rgba& at(UINT x, UINT y) const { return px[static_cast<size_t>(y) * width + x]; }
};

// Formats this layer can read and write. Compressed formats are DXT1-5 (4x4 blocks).
bool IsKnownFormat(D3DFORMAT fmt);
bool IsCompressed(D3DFORMAT fmt);
bool HasAlpha(D3DFORMAT fmt);
UINT BitsPerPixel(D3DFORMAT fmt);  // 4 for DXT1, 8 for DXT2-5; 0 for unknown formats
// Bytes of one row (of blocks, for DXT) and number of rows (of blocks) of a level.
size_t RowBytes(D3DFORMAT fmt, UINT width);
UINT RowCount(D3DFORMAT fmt, UINT height);
size_t SurfaceBytes(D3DFORMAT fmt, UINT width, UINT height);
const char* FormatName(D3DFORMAT fmt);

// Converts rows of a surface (pitch in bytes between rows of pixels or of blocks) to and
// from float RGBA. False for a format this layer does not know.
bool ReadPixels(D3DFORMAT fmt, const BYTE* src, size_t pitch, UINT width, UINT height, Picture* out);
bool WritePixels(D3DFORMAT fmt, const Picture& in, BYTE* dst, size_t pitch);

// Resizes with a D3DX_FILTER_* kind (low byte: NONE, POINT, LINEAR, TRIANGLE, BOX).
// NONE copies the overlapping top-left part and leaves the rest transparent black.
Picture Resample(const Picture& src, UINT width, UINT height, DWORD filter);
// Colour key: pixels whose 8-bit ARGB equals the key become transparent black.
void ApplyColorKey(Picture* pic, D3DCOLOR key);

// A decoded image file: faces (1, or 6 for a cube) of mip levels, stored in `format`.
struct Level {
  UINT width = 0, height = 0;
  std::vector<BYTE> bytes;  // tightly packed rows (of blocks)
};
struct DecodedImage {
  UINT width = 0, height = 0, mipLevels = 1, faces = 1;
  D3DFORMAT fileFormat = D3DFMT_UNKNOWN;   // what D3DXIMAGE_INFO reports
  D3DFORMAT format = D3DFMT_UNKNOWN;       // how `levels` are stored
  DWORD fileType = 0;                      // D3DXIMAGE_FILEFORMAT
  D3DRESOURCETYPE resourceType = D3DRTYPE_TEXTURE;
  std::vector<Level> levels;               // face-major: levels[face * mipLevels + mip]
  const Level& level(UINT face, UINT mip) const { return levels[face * mipLevels + mip]; }
};

// Decodes PNG, JPEG, BMP, TGA or DDS from memory. With infoOnly, only the header fields.
// Bad data: D3DXERR_INVALIDDATA and a line on stderr naming the fault.
HRESULT DecodeImage(const void* data, size_t size, bool infoOnly, DecodedImage* out);
HRESULT DecodeDds(const BYTE* data, size_t size, bool infoOnly, DecodedImage* out);
HRESULT DecodeTga(const BYTE* data, size_t size, bool infoOnly, DecodedImage* out);
HRESULT DecodeBmp(const BYTE* data, size_t size, bool infoOnly, DecodedImage* out);
HRESULT DecodePng(const BYTE* data, size_t size, bool infoOnly, DecodedImage* out);
HRESULT DecodeJpeg(const BYTE* data, size_t size, bool infoOnly, DecodedImage* out);

// Encodes a picture as a file of the given D3DXIMAGE_FILEFORMAT (BMP, JPG, PNG; DDS as A8R8G8B8).
// `alpha` keeps the alpha channel where the file type can (PNG, 32-bit BMP, DDS).
HRESULT EncodeImage(DWORD fileType, const Picture& pic, bool alpha, std::vector<BYTE>* out);

// Logs one line to stderr, prefixed "D3DX: ".
void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace d3dx
