// Texture-map tests: a headless device, the scene's texture cache and image table, a disk folder
// mounted at the end of the main storage, and image files made in memory.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/HeadlessDevice.h"
#include "Graphics/TexMap.h"
#include "Platform/D3DX9/D3DXImageFixtures.h"
#include "Scene/Scene.pb.h"
#include "Storage/CDiskStorage.h"
#include "Storage/CMainStorage.h"
#include "Utils/CLogFile.h"
#include "common/TestSupport.h"

namespace hmtest {

using d3dxfix::Bytes;

// Bytes of one DXT level (whole 4x4 blocks).
inline size_t DxtLevelBytes(DWORD fourcc, UINT w, UINT h) {
  // Sizes round up to whole blocks: 5 by 1 pixels need 2 by 1 blocks, 16 bytes in DXT1 and 32 in
  // the others. Even a 1 by 1 level takes a full block.
  return static_cast<size_t>(std::max(1u, (w + 3) / 4)) * std::max(1u, (h + 3) / 4) *
         (fourcc == MAKEFOURCC('D', 'X', 'T', '1') ? 8 : 16);
}

// A DXT DDS whose every block is the 5:6:5 colour `color` (opaque); levels halve down to 1x1.
inline Bytes MakeDxt(DWORD fourcc, UINT w, UINT h, UINT mips, WORD color, DWORD caps2 = 0, UINT faces = 1) {
  Bytes b = d3dxfix::DdsHeader(w, h, mips, d3dxfix::DdsFourCC(fourcc), caps2);
  // A DDS file stores all levels of one face before the next face begins.
  for (UINT f = 0; f < faces; ++f)
    for (UINT m = 0; m < mips; ++m) {
      const size_t blocks = DxtLevelBytes(fourcc, std::max(1u, w >> m), std::max(1u, h >> m)) /
                            (fourcc == MAKEFOURCC('D', 'X', 'T', '1') ? 8 : 16);
      for (size_t i = 0; i < blocks; ++i) {
        // DXT3 puts 4 bits of alpha per pixel before the colour, so eight bytes of 0xFF are 16
        // opaque pixels.
        if (fourcc == MAKEFOURCC('D', 'X', 'T', '3')) {
          for (int k = 0; k < 8; ++k) b.push_back(0xFF);
        } else if (fourcc != MAKEFOURCC('D', 'X', 'T', '1')) {
          // Two alpha end values of 255, then six bytes of zero indices: each pixel picks the
          // first value and is opaque.
          b.insert(b.end(), {0xFF, 0xFF, 0, 0, 0, 0, 0, 0});
        }
        // The block's first colour is the wanted one, the second is 0, and the 32 index bits of
        // zero make all 16 pixels use the first.
        d3dxfix::Put16(&b, color);
        d3dxfix::Put16(&b, 0);
        d3dxfix::Put32(&b, 0);
      }
    }
  return b;
}

// An uncompressed A8R8G8B8 DDS of one colour.
inline Bytes MakeArgbDds(UINT w, UINT h, UINT mips, DWORD argb, DWORD caps2 = 0, UINT faces = 1) {
  Bytes b = d3dxfix::DdsHeader(w, h, mips, d3dxfix::DdsArgb(), caps2);
  // Levels halve but stop at 1 per side: 4 by 2 with three levels gives 8 + 2 + 1 = 11 pixels per
  // face.
  for (UINT f = 0; f < faces; ++f)
    for (UINT m = 0; m < mips; ++m) d3dxfix::AppendSolid(&b, std::max(1u, w >> m) * std::max(1u, h >> m), argb);
  return b;
}

inline std::vector<DWORD> Solid(UINT n, DWORD argb) { return std::vector<DWORD>(n, argb); }

// Collects what Map::LoadTextures needs. A test adds images or files first, then makes a map and a
// record, and calls LoadInto last.
class TexMapTest : public HeadlessDeviceTest {
 protected:
  void SetUp() override {
    HeadlessDeviceTest::SetUp();
    m_Folder = MakeTempDir("textures");
    m_Disk.SetPath(m_Folder);
    // The main storage is given the address of a member, so TearDown must remove it before the
    // fixture is destroyed.
    Storage::GetMainStorage()->AddStorage(&m_Disk);
    // These globals are reset before and after each test, so that no setting passes from one to
    // the next.
    for (int& n : g_MipLevelCounts) n = 1;
    g_pTextureSizeModifier = nullptr;
  }
  void TearDown() override {
    Storage::GetMainStorage()->RemoveStorage(&m_Disk);
    g_pTextureSizeModifier = nullptr;
    for (int& n : g_MipLevelCounts) n = 1;
    // The fixture owns one reference per cached texture; entries may be null. Cache and maps are
    // emptied before the base class takes the device down, as members would otherwise be destroyed
    // only after it.
    for (auto& entry : m_Cache)
      if (entry.second) entry.second->Release();
    m_Cache.clear();
    m_Maps.clear();
    HeadlessDeviceTest::TearDown();
  }

  // An image of the pack.
  void AddImage(const std::string& name, const Bytes& data) {
    auto image = std::make_unique<ScenePack::TextureImage>();
    image->set_name(name);
    image->set_data(std::string(data.begin(), data.end()));
    // The table holds a bare pointer and m_ImageRecords owns the image. Growing that vector moves
    // only the unique_ptrs, so the pointer stays valid.
    m_Images[name] = image.get();
    m_ImageRecords.push_back(std::move(image));
  }
  // A file of the mounted folder.
  void AddFile(const std::string& name, const Bytes& data) {
    WriteFile(m_Folder + "/" + name, std::string(data.begin(), data.end()));
  }

  static ScenePack::TextureMap Record(std::initializer_list<std::string> names, int width = 0, int height = 0,
                                      int addressModes = 0) {
    ScenePack::TextureMap r;
    r.set_typename_("Diffuse");
    r.set_texcoordchannel(0);
    // Zero leaves the field unset in the record, which is not the same as storing 0.
    if (addressModes) r.set_addressmodes(addressModes);
    if (width) r.set_width(width);
    if (height) r.set_height(height);
    for (const std::string& n : names) r.add_texture(n);
    return r;
  }

  template <class T>
  T* Make() {
    // The fixture keeps ownership; the returned pointer is good until TearDown. T must derive from
    // Map.
    m_Maps.push_back(std::make_unique<T>());
    return static_cast<T*>(m_Maps.back().get());
  }

  void LoadInto(Map* pMap, const ScenePack::TextureMap& record, const std::string& prefix = std::string()) {
    pMap->LoadTextures(record, m_Images, m_pDevice, &m_Cache, prefix);
  }

  size_t LogMark() const { return g_Log.GetText().size(); }
  static std::string LogSince(size_t mark) { return g_Log.GetText().substr(mark); }

  std::string m_Folder;
  Storage::CDiskStorage m_Disk;
  Map::TTextureCache m_Cache;
  Map::TImageTable m_Images;
  std::vector<std::unique_ptr<ScenePack::TextureImage>> m_ImageRecords;
  std::vector<std::unique_ptr<Map>> m_Maps;
};

}  // namespace hmtest
