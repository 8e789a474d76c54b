// Platform-internal: whole-file reads and writes and D3DXIMAGE_INFO filling.
#pragma once

#include <vector>

#include "D3DX9/D3DX9Tex.h"
#include "D3DX9/D3DXPixels.h"
#include "Windows/RuntimeRoot.h"

namespace d3dx {

HRESULT InfoFrom(const DecodedImage& img, D3DXIMAGE_INFO* info);
// Windows paths are mapped to native ones. A missing file: D3DXERR_INVALIDDATA, logged.
HRESULT ReadWholeFile(LPCSTR path, std::vector<BYTE>* out);
// Writes all or nothing (a failed write removes the file): D3DERR_INVALIDCALL, logged.
HRESULT WriteWholeFile(LPCSTR path, const std::vector<BYTE>& bytes);

}  // namespace d3dx
