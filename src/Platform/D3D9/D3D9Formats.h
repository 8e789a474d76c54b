// How each Direct3D format is laid out in memory and stored in OpenGL.
#pragma once

#include "D3D9/D3D9.h"
#include "D3D9/D3D9Gl.h"

namespace d3d9impl {

struct FormatInfo {
  D3DFORMAT format = D3DFMT_UNKNOWN;
  UINT bytesPerPixel = 0;  // for block formats: bytes per 4x4 block
  bool block = false;      // DXTn
  bool depth = false;
  bool stencil = false;
  bool renderTarget = false;  // usable as a colour render target
  bool texture = false;       // usable as a texture
  GLenum internalFormat = 0;
  GLenum glFormat = 0;
  GLenum glType = 0;
  GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
};

// Null for formats the stand-in does not store.
const FormatInfo* GetFormatInfo(D3DFORMAT format);

// Whether draws and clears into a target of the format encode colours to sRGB under
// D3DRS_SRGBWRITEENABLE (the 8-bit colour formats; the others ignore the state).
inline bool SrgbWritable(D3DFORMAT format) { return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8; }

// Row pitch in bytes and number of rows (block rows for DXTn) of one level.
UINT LevelPitch(const FormatInfo& f, UINT width);
UINT LevelRows(const FormatInfo& f, UINT height);
inline UINT LevelSize(const FormatInfo& f, UINT width, UINT height) { return LevelPitch(f, width) * LevelRows(f, height); }

// Whether S3TC textures can go to GL compressed; otherwise they are decoded on upload.
void SetCompressedTexturesSupported(bool supported);
bool CompressedTexturesSupported();

// Uploads one level (or cube face) from memory laid out in the Direct3D format. Rectangle in
// pixels; for DXTn it is widened to whole blocks.
void UploadLevel(const FormatInfo& f, GLenum target, GLint level, UINT levelWidth, UINT levelHeight,
                 const BYTE* data, UINT pitch, bool allocate);

// Converts rows of 8-bit BGRA (as glReadPixels GL_BGRA gives) into the Direct3D format.
bool ConvertFromBGRA8(D3DFORMAT format, const BYTE* src, UINT srcPitch, BYTE* dst, UINT dstPitch, UINT width,
                      UINT height);
// Converts rows of a Direct3D colour format into 8-bit BGRA.
bool ConvertToBGRA8(D3DFORMAT format, const BYTE* src, UINT srcPitch, BYTE* dst, UINT dstPitch, UINT width,
                    UINT height);

}  // namespace d3d9impl
