// Texture creation of the map kinds: format choice, DDS level skipping, the half-size retry,
// alpha from colour, and cube maps from a cube DDS file or six images.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_map>

#include "D3DX9/D3DX9Tex.h"
#include "D3DX9/DxErr.h"
#include "Graphics/CDeviceStateCache.h"
#include "Graphics/RenderToTexture.h"
#include "Graphics/TexMap.h"
#include "Utils/CLogFile.h"

namespace {

const char kSourceName[] = "TextureCreation.cpp";

// The name's extension from its last dot, lower case; empty without a dot.
std::string Extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::string();
  std::string ext = name.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool IsAlphaFileExtension(const std::string& ext) { return ext == ".png" || ext == ".tga" || ext == ".dds"; }

// Call once per created texture, since each call adds its size to both counters again.
void CountLoaded(IDirect3DTexture9* pTexture, const std::string& name) {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  const UINT bytes = GetTextureMemorySize(pTexture);
  pCache->m_dwTotalVideoMemory += bytes;
  pCache->m_dwLoadedTextureMemory += bytes;
  GetResourceManager()->AddTexture(name, pTexture);
}

bool Is16BitDisplay(IDirect3DDevice9* pDevice) {
  D3DDISPLAYMODE mode;
  return pDevice && SUCCEEDED(pDevice->GetDisplayMode(0, &mode)) && mode.Format == D3DFMT_R5G6B5;
}

// Returns the first supported format in order of preference. D3DFMT_UNKNOWN, when none is
// supported, makes D3DX take the format from the image file.
D3DFORMAT FirstSupported(IDirect3DDevice9* pDevice, std::initializer_list<D3DFORMAT> formats, bool readAgain) {
  for (D3DFORMAT f : formats) {
    if (IsTextureFormatSupported(pDevice, f, readAgain)) return f;
    // One fresh read of the display mode is enough for the whole list.
    readAgain = false;
  }
  return D3DFMT_UNKNOWN;
}

// Environment cubes by map name. Each entry holds a reference of its own, so a lookup never
// hands out a released cube; an entry nobody else holds any more is dropped.
std::unordered_map<std::string, IDirect3DCubeTexture9*>& CubeRegistry() {
  // Allocated once and never destroyed, so an environment map that is destroyed during program
  // exit can still prune it.
  static auto* s_pRegistry = new std::unordered_map<std::string, IDirect3DCubeTexture9*>();
  return *s_pRegistry;
}

void PruneCubeRegistry() {
  auto& registry = CubeRegistry();
  for (auto it = registry.begin(); it != registry.end();) {
    IDirect3DCubeTexture9* p = it->second;
    // COM offers no way to read a reference count, so a pair of AddRef and Release fetches it. A
    // result of 1 means that only the registry's own reference is left; the second Release then
    // frees the cube, and the entry goes with it.
    p->AddRef();
    if (p->Release() == 1) {
      p->Release();
      it = registry.erase(it);
    } else {
      ++it;
    }
  }
}

// The caller must hold a reference of its own, or the pruning at the end would drop the cube just
// entered. A different cube already under the name loses only the registry's reference; maps that
// use it keep theirs.
void RegisterCube(const std::string& name, IDirect3DCubeTexture9* pCube) {
  auto& registry = CubeRegistry();
  IDirect3DCubeTexture9*& entry = registry[name];
  // Registering the same cube again must not add a second reference, because pruning would then
  // never see the count fall to 1.
  if (entry == pCube) return;
  pCube->AddRef();
  if (entry) entry->Release();
  entry = pCube;
  PruneCubeRegistry();
}

}  // namespace

// ---- Loading

IDirect3DTexture9* LoadTextureFromMemory(IDirect3DDevice9* pDevice, const void* pData, UINT length,
                                         const Map::TextureLoadParams& params, UINT mipLevels, D3DFORMAT format) {
  // Has to outlive both creation attempts, because pData points into it once levels were skipped.
  std::vector<BYTE> shorter;
  if (params.skipLevels > 0) shorter = SkipDDSMipLevels(pData, length, params.skipLevels);
  if (!shorter.empty()) {
    pData = shorter.data();
    length = static_cast<UINT>(shorter.size());
  }
  IDirect3DTexture9* pTexture = nullptr;
  D3DXIMAGE_INFO info;
  // A width or height of 0 lets D3DX take the size from the file. Textures in the managed pool
  // survive a device reset without being loaded again.
  HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(pDevice, pData, length, params.width, params.height, mipLevels, 0,
                                                   format, D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_DEFAULT, 0,
                                                   &info, nullptr, &pTexture);
  if (SUCCEEDED(hr)) {
    CountLoaded(pTexture, params.name);
    return pTexture;
  }
  g_Log.Printf("Error loading texture %s: %s\n", params.name.c_str(), DXGetErrorString(hr));
  // One retry at half size, made when either side is at least 2048: 4096 x 1024 is tried again as
  // 2048 x 512. A size of 0 stays below the limit and gets no retry.
  if (params.width < 2048 && params.height < 2048) return nullptr;
  hr = D3DXCreateTextureFromFileInMemoryEx(pDevice, pData, length, params.width >> 1, params.height >> 1, mipLevels, 0,
                                           format, D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_DEFAULT, 0, &info,
                                           nullptr, &pTexture);
  if (SUCCEEDED(hr)) {
    CountLoaded(pTexture, params.name);
    g_Log.Printf("Trying to load half sized texture: %s\n", "SUCCEEDED");
    return pTexture;
  }
  g_Log.Printf("Trying to load half sized texture: %s\n", "FAILED");
  g_Log.Printf("Error: %s\n", DXGetErrorString(hr));
  return nullptr;
}

// ---- Formats

bool IsTextureFormatSupported(IDirect3DDevice9* pDevice, D3DFORMAT format, bool readAgain) {
  // The display format is kept; the Direct3D object is only compared, never kept alive, so a
  // later device of another Direct3D object reads its own display mode.
  static D3DFORMAT s_DisplayFormat = D3DFMT_UNKNOWN;
  static const void* s_pDirect3D = nullptr;
  if (!pDevice) return false;
  // GetDirect3D adds a reference, which the Release before the return gives back.
  IDirect3D9* pD3D = nullptr;
  if (FAILED(pDevice->GetDirect3D(&pD3D)) || !pD3D) return false;
  if (readAgain || pD3D != s_pDirect3D) {
    D3DDISPLAYMODE mode;
    if (SUCCEEDED(pD3D->GetAdapterDisplayMode(0, &mode))) {
      s_DisplayFormat = mode.Format;
      // Remembered only after a successful read, so after a failed one for a new object the next
      // call tries again.
      s_pDirect3D = pD3D;
    }
  }
  const bool ok =
      SUCCEEDED(pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, s_DisplayFormat, 0, D3DRTYPE_TEXTURE, format));
  pD3D->Release();
  return ok;
}

D3DFORMAT ChooseAlphaTextureFormat(IDirect3DDevice9* pDevice) {
  // A 16-bit display puts the 16-bit format with four bits a channel first and falls back to 32
  // bits; other displays go the opposite way.
  if (Is16BitDisplay(pDevice))
    return FirstSupported(pDevice, {D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2, D3DFMT_A8R8G8B8}, false);
  return FirstSupported(pDevice, {D3DFMT_A8R8G8B8, D3DFMT_A8R3G3B2, D3DFMT_A4R4G4B4}, false);
}

D3DFORMAT ChooseDiffuseAlphaTextureFormat(IDirect3DDevice9* pDevice) {
  // The 16-bit list has no 32-bit fallback. If both formats are missing, the result is
  // D3DFMT_UNKNOWN and the file decides.
  if (Is16BitDisplay(pDevice)) return FirstSupported(pDevice, {D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2}, false);
  return FirstSupported(pDevice, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2}, false);
}

D3DFORMAT ChooseOpaqueTextureFormat(IDirect3DDevice9* pDevice) {
  if (Is16BitDisplay(pDevice))
    return FirstSupported(pDevice, {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R3G3B2}, true);
  return FirstSupported(pDevice, {D3DFMT_X8R8G8B8, D3DFMT_R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R3G3B2},
                        false);
}

D3DFORMAT ChooseLightMapTextureFormat(IDirect3DDevice9* pDevice) {
  if (Is16BitDisplay(pDevice))
    return FirstSupported(
        pDevice, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R3G3B2}, true);
  return FirstSupported(pDevice, {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}, false);
}

// Gives the bits per pixel, then mask and shift for alpha, red, green and blue. A mask of 0 means
// that the channel is absent, and 0 bits that the format is not handled, which is how
// MakeAlphaFromColor recognises compressed textures.
TPixelLayout GetPixelLayout(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      // X8R8G8B8 shares this layout, so alpha written to it lands in its unused byte.
      return {32, 0xFF000000, 24, 0xFF0000, 16, 0xFF00, 8, 0xFF, 0};
    case D3DFMT_R5G6B5:
      return {16, 0, 0, 0xF800, 11, 0x7E0, 5, 0x1F, 0};
    case D3DFMT_X1R5G5B5:
      return {16, 0, 0, 0x7C00, 10, 0x3E0, 5, 0x1F, 0};
    case D3DFMT_A4R4G4B4:
      return {16, 0xF000, 12, 0xF00, 8, 0xF0, 4, 0xF, 0};
    case D3DFMT_A8:
      return {8, 0xFF, 0, 0, 0, 0, 0, 0, 0};
    case D3DFMT_A8R3G3B2:
      return {16, 0xFF00, 8, 0xE0, 5, 0x1C, 2, 0x3, 0};
    default:
      return {0, 0, 0, 0, 0, 0, 0, 0, 0};
  }
}

namespace {
// A channel scaled to 0..255, so that channels of different widths average fairly.
DWORD Channel8(DWORD pixel, DWORD mask, DWORD shift) {
  // The shifted mask is the channel's largest value: 8 in a four-bit channel gives 8 * 255 / 15 =
  // 136. An absent channel has maximum 0 and returns 0 instead of dividing by it.
  const DWORD max = mask >> shift;
  return max ? ((pixel & mask) >> shift) * 255 / max : 0;
}
}  // namespace

// Overwrites the alpha of each mip level with the brightness of that level's own pixels, leaving
// the colour bits as they are. Without the threshold the alpha is graded; with it a pixel is
// either fully transparent or fully opaque. A null texture is accepted, so callers can pass on the
// result of a failed load.
void MakeAlphaFromColor(IDirect3DTexture9* pTexture, bool threshold) {
  if (!pTexture) return;
  const DWORD levels = pTexture->GetLevelCount();
  for (DWORD level = 0; level < levels; ++level) {
    D3DSURFACE_DESC desc;
    if (FAILED(pTexture->GetLevelDesc(level, &desc))) {
      g_Log.Printf("Error in %s, line %u\n", kSourceName, static_cast<unsigned>(__LINE__));
      continue;
    }
    const TPixelLayout layout = GetPixelLayout(desc.Format);
    if (layout.bits == 0) {
      g_Log.Printf("Error in %s, line %u\n", kSourceName, static_cast<unsigned>(__LINE__));
      // The levels of a texture share one format, so the remaining ones could not be handled
      // either.
      return;
    }
    D3DLOCKED_RECT lr;
    if (FAILED(pTexture->LockRect(level, &lr, nullptr, 0))) {
      g_Log.Printf("Error in %s, line %u\n", kSourceName, static_cast<unsigned>(__LINE__));
      continue;
    }
    const DWORD alphaMax = layout.alphaMask >> layout.alphaShift;
    // Formats without alpha bits, such as R5G6B5, and the 8-bit A8, which has no colour to read,
    // are left unchanged.
    if ((layout.bits == 32 || layout.bits == 16) && alphaMax) {
      for (UINT y = 0; y < desc.Height; ++y) {
        // Rows are Pitch bytes apart, which can be more than the width times the pixel size.
        BYTE* row = static_cast<BYTE*>(lr.pBits) + static_cast<size_t>(y) * lr.Pitch;
        for (UINT x = 0; x < desc.Width; ++x) {
          DWORD pixel;
          if (layout.bits == 32) {
            std::memcpy(&pixel, row + x * 4, 4);
          } else {
            WORD w;
            std::memcpy(&w, row + x * 2, 2);
            pixel = w;
          }
          const DWORD value = (Channel8(pixel, layout.redMask, layout.redShift) +
                               Channel8(pixel, layout.greenMask, layout.greenShift) +
                               Channel8(pixel, layout.blueMask, layout.blueShift)) /
                              3;
          DWORD alpha;
          // Brightness runs from 0 to 255, and values below 5 count as black. In A4R4G4B4 the
          // faintest single channel gives 17 / 3 = 5 and is already opaque. The graded case adds
          // 127 to round to the nearest step: brightness 128 with a maximum of 15 gives 2047 / 255
          // = 8.
          if (threshold)
            alpha = value < 5 ? 0 : alphaMax;
          else
            alpha = (value * alphaMax + 127) / 255;
          pixel = (pixel & ~layout.alphaMask) | ((alpha << layout.alphaShift) & layout.alphaMask);
          if (layout.bits == 32) {
            std::memcpy(row + x * 4, &pixel, 4);
          } else {
            const WORD w = static_cast<WORD>(pixel);
            std::memcpy(row + x * 2, &w, 2);
          }
        }
      }
    }
    // Reached for skipped formats too, because the level was locked before its format was tested.
    pTexture->UnlockRect(level);
  }
}

// ---- Per kind

IDirect3DTexture9* DiffuseMap::CreateTexture(IDirect3DDevice9* pDevice, const void* pData, UINT length,
                                             const TextureLoadParams& params) {
  // The file name's extension, not the data, decides the format: DDS files keep their own, PNG and
  // TGA get one with alpha, and other files an opaque one.
  const std::string ext = Extension(params.name);
  D3DFORMAT format;
  if (ext == ".dds")
    format = D3DFMT_UNKNOWN;
  else if (ext == ".png" || ext == ".tga")
    format = ChooseAlphaTextureFormat(pDevice);
  else
    format = ChooseOpaqueTextureFormat(pDevice);
  return LoadTextureFromMemory(pDevice, pData, length, params, g_MipLevelCounts[kMipsDiffuse], format);
}

IDirect3DTexture9* DiffuseAlphaMap::CreateTexture(IDirect3DDevice9* pDevice, const void* pData, UINT length,
                                                  const TextureLoadParams& params) {
  const std::string ext = Extension(params.name);
  const D3DFORMAT format = ext == ".dds" ? D3DFMT_UNKNOWN : ChooseDiffuseAlphaTextureFormat(pDevice);
  IDirect3DTexture9* pTexture =
      LoadTextureFromMemory(pDevice, pData, length, params, g_MipLevelCounts[kMipsDiffuseAlpha], format);
  // Images without an alpha format, such as .jpg, get their alpha from brightness. Bit 0 of the
  // flags selects the hard threshold, so m_wFlags must be set before the texture is created.
  if (!IsAlphaFileExtension(ext)) MakeAlphaFromColor(pTexture, (m_wFlags & 1) != 0);
  return pTexture;
}

IDirect3DTexture9* AlphaMap::CreateTexture(IDirect3DDevice9* pDevice, const void* pData, UINT length,
                                           const TextureLoadParams& params) {
  const std::string ext = Extension(params.name);
  const D3DFORMAT format = ext == ".dds" ? D3DFMT_UNKNOWN : ChooseAlphaTextureFormat(pDevice);
  IDirect3DTexture9* pTexture =
      LoadTextureFromMemory(pDevice, pData, length, params, g_MipLevelCounts[kMipsAlpha], format);
  // Alpha maps are always graded here; the threshold flag has no effect on them.
  if (!IsAlphaFileExtension(ext)) MakeAlphaFromColor(pTexture, false);
  return pTexture;
}

IDirect3DTexture9* LightMap::CreateTexture(IDirect3DDevice9* pDevice, const void* pData, UINT length,
                                           const TextureLoadParams& params) {
  const D3DFORMAT format =
      Extension(params.name) == ".dds" ? D3DFMT_UNKNOWN : ChooseLightMapTextureFormat(pDevice);
  return LoadTextureFromMemory(pDevice, pData, length, params, g_MipLevelCounts[kMipsLight], format);
}

// ---- Environment maps

EnvironmentMap::EnvironmentMap(const EnvironmentMap& other) : Map(other), m_pCubeTexture(other.m_pCubeTexture) {
  // The copy releases the cube in its own destructor and so needs its own reference.
  if (m_pCubeTexture) m_pCubeTexture->AddRef();
}

EnvironmentMap& EnvironmentMap::operator=(const EnvironmentMap& other) {
  if (this == &other) return *this;
  Map::operator=(other);
  // The new reference is taken before the old one is dropped, so the count cannot reach 0 in
  // between when both maps hold the same cube.
  if (other.m_pCubeTexture) other.m_pCubeTexture->AddRef();
  if (m_pCubeTexture) m_pCubeTexture->Release();
  m_pCubeTexture = other.m_pCubeTexture;
  return *this;
}

EnvironmentMap::~EnvironmentMap() {
  if (m_pCubeTexture) {
    m_pCubeTexture->Release();
    // With this map's reference gone, the registry may be the last holder; pruning then frees the
    // cube at once.
    PruneCubeRegistry();
  }
}

bool EnvironmentMap::TakeRegisteredCube(const std::string& name) {
  // Pruning first keeps a cube that no map uses any longer from being handed out again.
  PruneCubeRegistry();
  auto& registry = CubeRegistry();
  auto it = registry.find(name);
  if (it == registry.end() || !it->second) return false;
  it->second->AddRef();
  if (m_pCubeTexture) m_pCubeTexture->Release();
  m_pCubeTexture = it->second;
  // Makes CreateTexture ignore face images that come later, which would otherwise be loaded into
  // the shared cube.
  m_bCubeDone = true;
  return true;
}

size_t GetCubeRegistrySize() {
  PruneCubeRegistry();
  return CubeRegistry().size();
}

DWORD EnvironmentMap::GetTexCoordIndex() const {
  // A cube is looked up by a reflection direction with three components, a sphere map by the
  // normal turned into two. GetTransformFlags and UpdateTransform choose by the same pointer, so
  // the three have to stay in step.
  return m_pCubeTexture ? D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR : D3DTSS_TCI_CAMERASPACENORMAL;
}

DWORD EnvironmentMap::GetTransformFlags() const { return m_pCubeTexture ? D3DTTFF_COUNT3 : D3DTTFF_COUNT2; }

IDirect3DBaseTexture9* EnvironmentMap::GetTexture() {
  // The cube takes precedence over the plain texture; frame animation plays no part in either
  // case.
  if (m_pCubeTexture) return m_pCubeTexture;
  return m_Textures.empty() ? nullptr : m_Textures[0];
}

// Called once per image, in ascending index order. A cube DDS supplies all faces at once;
// otherwise each call fills one face of a cube that the first face's call creates. The cube goes
// into m_pCubeTexture, and only a plain texture is returned, so null is also the normal result for
// most faces. m_Name has to be set beforehand, as the cube is registered under it.
IDirect3DTexture9* EnvironmentMap::CreateTexture(IDirect3DDevice9* pDevice, const void* pData, UINT length,
                                                 const TextureLoadParams& params) {
  if (Extension(params.name) == ".dds") {
    IDirect3DCubeTexture9* pCube = nullptr;
    if (SUCCEEDED(D3DXCreateCubeTextureFromFileInMemory(pDevice, pData, length, &pCube))) {
      if (m_pCubeTexture) m_pCubeTexture->Release();
      m_pCubeTexture = pCube;
      m_bCubeDone = true;
      CDeviceStateCache* pCache = GetDeviceStateCache();
      const UINT bytes = GetCubeTextureMemorySize(pCube);
      pCache->m_dwTotalVideoMemory += bytes;
      pCache->m_dwLoadedTextureMemory += bytes;
      GetResourceManager()->AddTexture(params.name, pCube);
      RegisterCube(m_Name, pCube);
    }
    // The cube is held by the member, so there is no plain texture to return.
    return nullptr;
  }
  if (m_bCubeDone) return nullptr;
  const D3DFORMAT format = ChooseOpaqueTextureFormat(pDevice);
  // With seven names the first image is the plain texture alone. With six, the image at index 0
  // serves as plain texture and as face 0.
  const bool extraFirst = params.numNames > 6;

  IDirect3DTexture9* pPlain = nullptr;
  if (params.index == 0) {
    const HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(pDevice, pData, length, params.width, params.height, 1,
                                                           0, format, D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE,
                                                           D3DX_DEFAULT, 0, nullptr, nullptr, &pPlain);
    if (FAILED(hr)) {
      g_Log.Printf("Error in %s, line %u\n", kSourceName, static_cast<unsigned>(__LINE__));
      g_Log.Printf("Error creating EnvironmentMap %s: %s\n", m_Name.c_str(), DXGetErrorString(hr));
      pPlain = nullptr;
    } else {
      CDeviceStateCache* pCache = GetDeviceStateCache();
      const UINT bytes = GetTextureMemorySize(pPlain);
      pCache->m_dwTotalVideoMemory += bytes;
      pCache->m_dwLoadedTextureMemory += bytes;
    }
    if (extraFirst) return pPlain;
  }

  if (!m_pCubeTexture) {
    // The cube takes its edge from the first face's width; the faces are scaled to it when they
    // are loaded.
    UINT edge = params.width;
    if (edge == 0) {
      // A record without a size: the faces' own size, not an edge of 0.
      D3DXIMAGE_INFO info;
      if (SUCCEEDED(D3DXGetImageInfoFromFileInMemory(pData, length, &info))) edge = info.Width;
    }
    IDirect3DCubeTexture9* pCube = nullptr;
    if (edge == 0 || FAILED(D3DXCreateCubeTexture(pDevice, edge, 1, 0, format, D3DPOOL_MANAGED, &pCube))) {
      g_Log.Printf("Warning: Can't create cube environment map!\n");
      // Stops the remaining faces from repeating the attempt and its warning.
      m_bCubeDone = true;
      // Null is returned, so nobody else would release the plain texture.
      if (pPlain) pPlain->Release();
      return nullptr;
    }
    m_pCubeTexture = pCube;
    CDeviceStateCache* pCache = GetDeviceStateCache();
    const UINT bytes = GetCubeTextureMemorySize(pCube);
    pCache->m_dwTotalVideoMemory += bytes;
    pCache->m_dwCreatedTextureMemory += bytes;
    GetResourceManager()->AddTexture(m_Name, pCube);
  }

  // With seven names, indices 1 to 6 become faces 0 to 5; with six the index is the face. Direct3D
  // orders the faces +X, -X, +Y, -Y, +Z, -Z.
  const int face = extraFirst ? static_cast<int>(params.index) - 1 : static_cast<int>(params.index);
  if (face >= 0 && face < 6) {
    IDirect3DSurface9* pSurface = nullptr;
    HRESULT hr = m_pCubeTexture->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, &pSurface);
    if (SUCCEEDED(hr))
      hr = D3DXLoadSurfaceFromFileInMemory(pSurface, nullptr, nullptr, pData, length, nullptr, D3DX_DEFAULT, 0,
                                           nullptr);
    if (FAILED(hr)) {
      g_Log.Printf("Error in %s, line %u\n", kSourceName, static_cast<unsigned>(__LINE__));
      g_Log.Printf("Error: %s\n", DXGetErrorString(hr));
    }
    // GetCubeMapSurface adds a reference that has to be returned even when loading the image
    // failed.
    if (pSurface) pSurface->Release();
    // Registration waits for the last face, so that no other map takes a cube that is still being
    // filled. This relies on face 5 coming last.
    if (face == 5) {
      m_bCubeDone = true;
      RegisterCube(m_Name, m_pCubeTexture);
    }
  }
  return params.index == 0 ? pPlain : nullptr;
}
