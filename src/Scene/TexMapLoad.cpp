// Loading a map's textures from a scene-pack record: the pack's images first, then the main
// storage, through the scene's texture cache.
#include <cmath>

#include "Graphics/ConvertTexture.h"
#include "Graphics/TexMap.h"
#include "Scene/Scene.pb.h"
#include "Storage/CMainStorage.h"
#include "Utils/CLogFile.h"

namespace {

// Negative record sizes count as 0, so the cast cannot turn -1 into 4294967295.
UINT RecordSize(int32_t value) { return value > 0 ? static_cast<UINT>(value) : 0; }

// The whole file of that name from the main storage; false when there is none.
bool ReadStorageFile(const std::string& name, std::vector<BYTE>* out) {
  Storage::CMainStorage* pStorage = Storage::GetMainStorage();
  Storage::IStorageFile* pFile = pStorage->Open(name);
  if (!pFile) return false;
  // True says only that the file could be opened. An empty file or a failed read leaves the
  // caller's fresh buffer empty, and the length test in LoadTextures then keeps it from
  // CreateTexture.
  const int size = pFile->GetSize();
  if (size > 0) {
    out->resize(static_cast<size_t>(size));
    if (!pFile->Read(out->data(), size)) out->clear();
  }
  pStorage->Close(pFile);
  return true;
}

}  // namespace

// Appends to m_Textures without clearing it, and a texture that cannot be made leaves no slot. The
// prefix goes into m_Name and the cache key but not into the image and storage lookups, which use
// the plain name.
void Map::LoadTextures(const ScenePack::TextureMap& record, const TImageTable& images, IDirect3DDevice9* pDevice,
                       TTextureCache* pCache, const std::string& prefix) {
  m_bChanged = true;
  const int type = GetMapType();
  m_Name = record.texture_size() > 0 ? prefix + record.texture(0) : std::string("Unloaded");
  m_wFlags = static_cast<WORD>(record.addressmodes() & 0xFFFF);
  // Two bits each hold a mode from 0 to 3, while the Direct3D values start at 1. Flags 0x24 give
  // (9 & 3) + 1 = 2, mirror, for U and (2 & 3) + 1 = 3, clamp, for V.
  m_AddressU = static_cast<D3DTEXTUREADDRESS>(((m_wFlags >> 2) & 3) + 1);
  m_AddressV = static_cast<D3DTEXTUREADDRESS>(((m_wFlags >> 4) & 3) + 1);
  m_wTexCoordIndex = static_cast<WORD>(record.texcoordchannel() & 0xFFFF);

  const UINT count = static_cast<UINT>(record.texture_size());
  for (UINT i = 0; i < count; ++i) {
    const std::string& name = record.texture(static_cast<int>(i));
    const std::string key = prefix + name;
    const UINT recordWidth = RecordSize(record.width());
    UINT width = recordWidth, height = RecordSize(record.height());
    if (g_pTextureSizeModifier) g_pTextureSizeModifier->ModifyTextureSize(name, &width, &height);

    IDirect3DTexture9* pTexture = nullptr;
    auto cached = pCache ? pCache->find(std::make_pair(key, type)) : TTextureCache::iterator();
    if (pCache && cached != pCache->end()) {
      // Maps enter only 2D textures; anything else under the key is not taken for one.
      if (cached->second && cached->second->GetType() == D3DRTYPE_TEXTURE)
        pTexture = static_cast<IDirect3DTexture9*>(cached->second);
      // Each pass overwrites this flag, so after the loop it tells about the last texture handled.
      // Load reads it to decide on combining.
      m_bLoadedFresh = false;
    } else {
      TextureLoadParams params;
      params.width = width;
      params.height = height;
      params.name = name;
      params.numNames = count;
      params.index = i;
      // The modifier's reduction becomes mip levels to skip: 1024 cut to 256 gives ratio 4 and 2
      // levels. An enlarged texture gives ratio 0 and skips none, and a width of 0 never reaches
      // the division.
      const UINT ratio = (recordWidth && width) ? recordWidth / width : 0;
      params.skipLevels = ratio >= 1 ? static_cast<int>(std::floor(std::log2(static_cast<double>(ratio)))) : 0;

      const void* pData = nullptr;
      size_t length = 0;
      // Declared outside the branches because pData may point into it until CreateTexture has run.
      std::vector<BYTE> file;
      auto image = images.find(name);
      if (image != images.end() && image->second) {
        pData = image->second->data().data();
        length = image->second->data().size();
      } else if (ReadStorageFile(name, &file)) {
        pData = file.data();
        length = file.size();
      } else {
        g_Log.Printf("FAILED to find and load texture: %s\n", name.c_str());
      }
      if (pData && length > 0 && length <= 0xFFFFFFFFu) {
        pTexture = CreateTexture(pDevice, pData, static_cast<UINT>(length), params);
        // Failures are not cached, so the next map asking for this key tries again.
        if (pTexture && pCache) (*pCache)[std::make_pair(key, type)] = pTexture;
      }
      m_bLoadedFresh = true;
    }
    if (pTexture) m_Textures.push_back(pTexture);

    if (i == 0 && type == kEnvironment) {
      EnvironmentMap* pEnvironment = dynamic_cast<EnvironmentMap*>(this);
      // Once the registered cube is taken, the record's remaining textures are not loaded.
      if (pEnvironment && pEnvironment->TakeRegisteredCube(key)) break;
    }
  }
}

void Map::Load(const ScenePack::TextureMap& record, const TImageTable& images, IDirect3DDevice9* pDevice,
               TTextureCache* pCache, Map* pSecond) {
  if (!pSecond) {
    LoadTextures(record, images, pDevice, pCache, std::string());
    return;
  }
  // The second map's name as prefix gives the combined textures cache keys of their own, apart
  // from the same texture loaded alone. A hit under such a key skips the combining.
  LoadTextures(record, images, pDevice, pCache, pSecond->m_Name);
  if (m_bLoadedFresh) CombineTextures(pSecond);
}

// Pairs textures by position, so both maps need the same count. A pair that fails is logged with
// its differing levels or sizes, and the loop goes on to the next pair.
void Map::CombineTextures(Map* pSecond) {
  if (!pSecond || pSecond->m_Textures.size() != m_Textures.size() || m_Textures.empty()) return;
  for (size_t i = 0; i < m_Textures.size(); ++i) {
    IDirect3DTexture9* pThis = m_Textures[i];
    IDirect3DTexture9* pOther = pSecond->m_Textures[i];
    if (ConvertTexture(pThis, pOther)) continue;
    g_Log.Printf("Can't combine two textures: '%s' and '%s'. ", m_Name.c_str(), pSecond->m_Name.c_str());
    const DWORD levelsThis = pThis->GetLevelCount(), levelsOther = pOther->GetLevelCount();
    if (levelsThis != levelsOther)
      g_Log.Printf("There are have different mipmap levels: %u and %u. ", static_cast<unsigned>(levelsThis),
                   static_cast<unsigned>(levelsOther));
    D3DSURFACE_DESC a, b;
    if (SUCCEEDED(pThis->GetLevelDesc(0, &a)) && SUCCEEDED(pOther->GetLevelDesc(0, &b)) &&
        (a.Width != b.Width || a.Height != b.Height))
      g_Log.Printf("There are have different sizes: (%u, %u) and (%u, %u).", a.Width, a.Height, b.Width, b.Height);
    g_Log.Printf("\n");
  }
}
