// Textures from the program's linked resources.
#include <cstring>
#include <vector>

#include "D3DX9/D3DX9Tex.h"
#include "D3DX9/D3DXPixels.h"
#include "Windows/WinResource.h"

// Looks the resource up as RT_RCDATA first and as RT_BITMAP only when that finds nothing, then
// passes its bytes to D3DXCreateTextureFromFileInMemoryEx with the caller's texture settings
// unchanged. Raw data is taken to be a complete image file and goes in directly; a bitmap goes in
// through a temporary copy with a file header in front. A missing, empty or too short resource is
// logged and gives D3DXERR_INVALIDDATA before any texture work.
HRESULT D3DXCreateTextureFromResourceExA(LPDIRECT3DDEVICE9 pDevice, HMODULE hSrcModule, LPCSTR pSrcResource,
                                         UINT Width, UINT Height, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                         D3DPOOL Pool, DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                         D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                         LPDIRECT3DTEXTURE9* ppTexture) {
  if (!pDevice || !pSrcResource || !ppTexture) return D3DERR_INVALIDCALL;
  bool bitmap = false;
  HRSRC res = FindResourceA(hSrcModule, pSrcResource, RT_RCDATA);
  if (!res) {
    res = FindResourceA(hSrcModule, pSrcResource, RT_BITMAP);
    bitmap = res != nullptr;
  }
  // An integer id travels inside the pointer itself, so printing it with %s would read from a
  // bogus address.
  const bool named = !IS_INTRESOURCE(pSrcResource);
  if (!res) {
    if (named)
      d3dx::Log("resource \"%s\" not found", pSrcResource);
    else
      d3dx::Log("resource %u not found", static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(pSrcResource)));
    return D3DXERR_INVALIDDATA;
  }
  HGLOBAL h = LoadResource(hSrcModule, res);
  const BYTE* data = h ? static_cast<const BYTE*>(LockResource(h)) : nullptr;
  const DWORD size = SizeofResource(hSrcModule, res);
  if (!data || size == 0) {
    d3dx::Log("resource is empty");
    return D3DXERR_INVALIDDATA;
  }
  if (!bitmap)
    return D3DXCreateTextureFromFileInMemoryEx(pDevice, data, size, Width, Height, MipLevels, Usage, Format, Pool,
                                               Filter, MipFilter, ColorKey, pSrcInfo, pPalette, ppTexture);
  // Bitmap resources are stored without their 14-byte file header: rebuild it. The pixels start
  // after the info header and the colour table.
  if (size < 40) {
    d3dx::Log("bitmap resource is shorter than its info header");
    return D3DXERR_INVALIDDATA;
  }
  DWORD hdr, colours, bits, compression;
  std::memcpy(&hdr, data, 4);
  WORD bpp;
  std::memcpy(&bpp, data + 14, 2);
  std::memcpy(&compression, data + 16, 4);
  std::memcpy(&colours, data + 32, 4);
  // Offset of the pixels from the start of the rebuilt file. An 8-bit bitmap with a 40-byte header
  // and a colour count of 0 has the full 256 entries: 14 + 40 + 256 * 4 = 1078. A 24-bit one has
  // no table here: 54. Compression 3 (BI_BITFIELDS) puts three DWORD masks after a 40-byte header:
  // 66 for 16 or 32 bits.
  bits = 14 + hdr + (bpp <= 8 ? (colours ? colours : (1u << bpp)) * 4 : 0) + (compression == 3 && hdr == 40 ? 12 : 0);
  std::vector<BYTE> file(14 + size);
  const DWORD total = static_cast<DWORD>(file.size());
  file[0] = 'B';
  file[1] = 'M';
  std::memcpy(&file[2], &total, 4);
  std::memcpy(&file[10], &bits, 4);
  std::memcpy(&file[14], data, size);
  return D3DXCreateTextureFromFileInMemoryEx(pDevice, file.data(), total, Width, Height, MipLevels, Usage, Format, Pool,
                                             Filter, MipFilter, ColorKey, pSrcInfo, pPalette, ppTexture);
}
