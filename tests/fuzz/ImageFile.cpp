// Image files through D3DX: the information of a file, then a texture (and a cube texture of a
// cube map) made from it, as the renderer's texture loads make them.
#include <cstdint>

#include "D3DX9/D3DX9Tex.h"
#include "FuzzDevice.h"

namespace {
hmfuzz::Device* g_pDevice = nullptr;
// Pictures the reader may rightly allocate for; larger ones are only asked for their information
// (a 16384 x 16384 picture is 1 GiB of pixels).
const UINT kMaxFuzzPixels = 2048 * 2048;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_pDevice = new hmfuzz::Device;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  D3DXIMAGE_INFO info;
  if (FAILED(D3DXGetImageInfoFromFileInMemory(data, static_cast<UINT>(size), &info))) return 0;
  if (static_cast<uint64_t>(info.Width) * info.Height * (info.Depth ? info.Depth : 1) > kMaxFuzzPixels) return 0;
  IDirect3DTexture9* pTexture = nullptr;
  if (SUCCEEDED(D3DXCreateTextureFromFileInMemoryEx(g_pDevice, data, static_cast<UINT>(size), D3DX_DEFAULT,
                                                    D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                                    D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER, D3DX_FILTER_BOX, 0,
                                                    nullptr, nullptr, &pTexture)))
    pTexture->Release();
  if (info.ResourceType == D3DRTYPE_CUBETEXTURE) {
    IDirect3DCubeTexture9* pCube = nullptr;
    if (SUCCEEDED(D3DXCreateCubeTextureFromFileInMemory(g_pDevice, data, static_cast<UINT>(size), &pCube)))
      pCube->Release();
  }
  return 0;
}
