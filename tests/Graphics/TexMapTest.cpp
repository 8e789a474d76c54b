/*
 * Checks how texture maps turn records and image files into textures, and how the helpers around
 * them choose formats, fill alpha and cut mip levels. Most tests put images into the pack, build a
 * record of names, load it into a map, then look at the map, the texture cache and the log. Cache
 * entries are keyed by name and map kind, and global settings such as the mip counts must be set
 * before the load that depends on them. A log mark is taken before the action whose messages are
 * searched. Pointers that are not real textures leave a map's list before the map is destroyed.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Graphics/TexMapFixture.h"
#include "Scene/Camera.h"
#include "Scene/Object.h"

namespace {

using hmtest::Bytes;
using hmtest::TexMapTest;

// MAKEFOURCC puts its first character in the lowest byte, so this is 0x31545844, the value
// Direct3D uses for D3DFMT_DXT1 and the one a DDS pixel format stores.
const DWORD kDXT1 = MAKEFOURCC('D', 'X', 'T', '1');
const DWORD kDXT3 = MAKEFOURCC('D', 'X', 'T', '3');
const DWORD kDXT5 = MAKEFOURCC('D', 'X', 'T', '5');

// Each address value repeats the same two bits at bit 2 and at bit 4: 00 gives wrap, 01 (0x14)
// mirror, 10 (0x28) clamp and 11 (0x3C) border. The first row has no names, which yields the
// fallback name; the others name a file that does not exist, and the map still takes that name.
TEST_F(TexMapTest, RecordSetsNameAddressModesAndChannel) {
  struct Case {
    std::vector<std::string> names;
    int addressModes;
    const char* name;
    D3DTEXTUREADDRESS u, v;
  } cases[] = {
      {{}, 0x14, "Unloaded", D3DTADDRESS_MIRROR, D3DTADDRESS_MIRROR},
      {{"missing.png"}, 0x28, "missing.png", D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP},
      {{"missing.png"}, 0, "missing.png", D3DTADDRESS_WRAP, D3DTADDRESS_WRAP},
      {{"missing.png"}, 0x3C, "missing.png", D3DTADDRESS_BORDER, D3DTADDRESS_BORDER},
  };
  for (const Case& c : cases) {
    ScenePack::TextureMap r = Record({}, 0, 0, c.addressModes);
    for (const std::string& n : c.names) r.add_texture(n);
    // The value has a bit set above the low sixteen. The index must come back as 2, so that bit
    // must not reach the texture stage.
    r.set_texcoordchannel(0x10002);
    DiffuseMap* pMap = Make<DiffuseMap>();
    LoadInto(pMap, r);
    EXPECT_EQ(pMap->m_Name, c.name);
    EXPECT_EQ(pMap->m_AddressU, c.u) << c.addressModes;
    EXPECT_EQ(pMap->m_AddressV, c.v) << c.addressModes;
    EXPECT_EQ(pMap->GetTexCoordIndex(), 2u);
    EXPECT_TRUE(pMap->m_Textures.empty());
    EXPECT_TRUE(pMap->m_bChanged);
  }
}

// At 10 frames per second a frame lasts 0.1 s, and the index is the rounded-down frame number
// wrapped into 0 to 2. For -0.05 the frame is -1, which wraps to 2; for -100.05 it is -1001, which
// wraps to 1. Truncating toward zero, or a plain % on a negative number, would break the order
// before time zero.
TEST_F(TexMapTest, FrameAnimationPicksTexturesInOrderOnBothSidesOfTimeZero) {
  DiffuseMap map;
  // Distinct, suitably aligned addresses that stand for textures the test never touches.
  const uintptr_t a = alignof(void*);
  IDirect3DTexture9* t[3] = {reinterpret_cast<IDirect3DTexture9*>(a), reinterpret_cast<IDirect3DTexture9*>(2 * a),
                             reinterpret_cast<IDirect3DTexture9*>(3 * a)};
  for (IDirect3DTexture9* p : t) map.m_Textures.push_back(p);
  EXPECT_EQ(map.GetTextureIndex(), 0) << "no animation";
  map.StartTextureAnimation(10.0f);
  struct Case {
    float time;
    int index;
  } cases[] = {{0.05f, 0}, {0.15f, 1}, {0.25f, 2}, {0.35f, 0}, {-0.05f, 2}, {-0.15f, 1},
               {-0.25f, 0}, {-0.35f, 2}, {-100.05f, 1}};
  for (const Case& c : cases) {
    map.m_FrameClock.SetTime(c.time);
    EXPECT_EQ(map.GetTextureIndex(), c.index) << c.time;
  }
  map.SetTextureAnimationTime(0.25f);  // clock at -0.25: the frames still follow 0, 1, 2
  EXPECT_EQ(map.GetTextureIndex(), 0);
  // A fixed index wins over the running animation: the clock still gives frame 0 here, yet 2 comes
  // back.
  map.m_iFixedTextureIndex = 2;
  EXPECT_EQ(map.GetTextureIndex(), 2);
  EXPECT_EQ(map.GetTexture(), t[2]);
  map.m_iFixedTextureIndex = 5;
  EXPECT_EQ(map.GetTexture(), nullptr) << "an index past the list gives no texture";
  // The made-up pointers leave the list before the map is destroyed, so nothing at destruction can
  // call through them.
  map.m_Textures.clear();
}

// The offset is the scroll speed times the 2.0 passed at the start: 0.5 * 2 = 1 for u and -0.25 *
// 2 = -0.5 for v. The changed flag is cleared first, so a true value afterwards can come only from
// UpdateTransform.
TEST_F(TexMapTest, TransformAnimationMovesTwoComponentCoordinates) {
  DiffuseMap map;
  EXPECT_EQ(map.GetTransformFlags(), static_cast<DWORD>(D3DTTFF_DISABLE));
  map.m_Textures.push_back(reinterpret_cast<IDirect3DTexture9*>(1 * alignof(void*)));
  Map::TransformAnimation a;
  a.scrollSpeedU = 0.5f;
  a.scrollSpeedV = -0.25f;
  map.StartTransformAnimation(a, 2.0f);
  map.m_bChanged = false;
  map.UpdateTransform();
  EXPECT_TRUE(map.m_bChanged);
  EXPECT_EQ(map.GetTransformFlags(), static_cast<DWORD>(D3DTTFF_COUNT2));
  EXPECT_NEAR(map.m_Transform._31, 1.0f, 1e-3f);
  EXPECT_NEAR(map.m_Transform._32, -0.5f, 1e-3f);
  // Direct3D extends a two-component coordinate with 1 in the third place, so the offset has to
  // sit in row three to take effect. Row four holds the same value.
  EXPECT_FLOAT_EQ(map.m_Transform._31, map.m_Transform._41);
  // (u, v, 1) x the 3x2 part: the offset is added.
  const float u = 0.25f * map.m_Transform._11 + 0.5f * map.m_Transform._21 + map.m_Transform._31;
  // 0.25 * 1 + 0.5 * 0 + 1 = 1.25, which also needs _11 to be 1 and _21 to be 0, that is, no scale
  // or turn when just scrolling is animated.
  EXPECT_NEAR(u, 1.25f, 1e-3f);
  map.m_Textures.clear();
}

// Every image kind through the loader: the texture's size, format, levels and first pixel.
TEST_F(TexMapTest, ImageFilesGiveTheirSizeFormatAndPixels) {
  struct Case {
    const char* name;
    Bytes data;
    int mips;  // the map kind's mip-level count
    UINT width, height, levels;
    D3DFORMAT format;
    DWORD firstWord;  // ARGB pixel, or the first 5:6:5 colour of a DXT block
  };
  const std::vector<DWORD> px = hmtest::Solid(8 * 4, 0xFF336699u);
  // A mip count of 0 asks for the whole chain: 8 x 4 goes on to 4 x 2, 2 x 1 and 1 x 1, four
  // levels. BMP and TGA store blue first, so the bytes 0x10, 0x20, 0x30 read back as 0xFF302010,
  // and 1, 2, 3, 128 as 0x80030201. The upper-case extensions must load like the lower-case ones.
  Case cases[] = {
      {"a.png", d3dxfix::MakePng(8, 4, px, true), 1, 8, 4, 1, D3DFMT_A8R8G8B8, 0xFF336699u},
      {"b.PNG", d3dxfix::MakePng(8, 4, px, false), 0, 8, 4, 4, D3DFMT_A8R8G8B8, 0xFF336699u},
      {"c.jpg", d3dxfix::MakeJpeg(8, 8, 255, 0, 0, false), 1, 8, 8, 1, D3DFMT_X8R8G8B8, 0xFFFE0000u},
      {"d.bmp", d3dxfix::MakeBmp(2, 2, 32, Bytes{0x10, 0x20, 0x30, 0, 0x10, 0x20, 0x30, 0, 0x10, 0x20, 0x30, 0,
                                                0x10, 0x20, 0x30, 0}),
       1, 2, 2, 1, D3DFMT_X8R8G8B8, 0xFF302010u},
      {"e.tga", d3dxfix::MakeTga(2, 2, 2, 32, 8, Bytes{1, 2, 3, 128, 1, 2, 3, 128, 1, 2, 3, 128, 1, 2, 3, 128}), 1, 2,
       2, 1, D3DFMT_A8R8G8B8, 0x80030201u},
      {"f.dds", hmtest::MakeArgbDds(8, 8, 4, 0x80112233u), 0, 8, 8, 4, D3DFMT_A8R8G8B8, 0x80112233u},
      {"g.dds", hmtest::MakeArgbDds(8, 8, 1, 0x80112233u), 1, 8, 8, 1, D3DFMT_A8R8G8B8, 0x80112233u},
      {"h.dds", hmtest::MakeDxt(kDXT1, 16, 16, 5, 0xF800), 0, 16, 16, 5, D3DFMT_DXT1, 0xF800},
      {"i.DDS", hmtest::MakeDxt(kDXT3, 16, 8, 1, 0x07E0), 1, 16, 8, 1, D3DFMT_DXT3, 0x07E0},
      {"j.dds", hmtest::MakeDxt(kDXT5, 8, 8, 4, 0x001F), 0, 8, 8, 4, D3DFMT_DXT5, 0x001F},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddImage(c.name, c.data);
    // The map takes its level count from this global during the load, so it is set for each case
    // before LoadInto.
    g_MipLevelCounts[Map::kMipsDiffuse] = c.mips;
    DiffuseMap* pMap = Make<DiffuseMap>();
    LoadInto(pMap, Record({c.name}));
    ASSERT_EQ(pMap->m_Textures.size(), 1u);
    IDirect3DTexture9* p = pMap->m_Textures[0];
    D3DSURFACE_DESC desc;
    ASSERT_EQ(p->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, c.width);
    EXPECT_EQ(desc.Height, c.height);
    EXPECT_EQ(desc.Format, c.format);
    EXPECT_EQ(p->GetLevelCount(), c.levels);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(p->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    const BYTE* bits = static_cast<const BYTE*>(lr.pBits);
    DWORD first = 0;
    // A DXT1 block opens with its two 5:6:5 colours, while DXT3 and DXT5 blocks put eight bytes of
    // alpha first, which moves the first colour to byte 8. It is stored low byte first.
    if (c.format == D3DFMT_DXT1)
      first = bits[0] | (bits[1] << 8);
    else if (c.format == D3DFMT_DXT3 || c.format == D3DFMT_DXT5)
      first = bits[8] | (bits[9] << 8);
    else
      std::memcpy(&first, bits, 4);
    p->UnlockRect(0);
    // The top byte of an X8 pixel has no defined content, so it is forced to FF to match the
    // table.
    if (c.format == D3DFMT_X8R8G8B8) first |= 0xFF000000u;
    // The first letter of the case name picks this branch. JPEG is lossy, so the colour gets a
    // tolerance; a new case whose name starts with c would skip the exact comparison.
    if (c.name[0] == 'c') {  // JPEG: near the colour
      EXPECT_GE(hmtest::Red(first), 250);
      EXPECT_LE(hmtest::Green(first), 5);
    } else {
      EXPECT_EQ(first, c.firstWord);
    }
    // The 0 in the key is the kind that a diffuse map reports from GetMapType.
    EXPECT_EQ(m_Cache.count(std::make_pair(std::string(c.name), 0)), 1u);
  }
}

// Truncated files and headers that claim more than the file holds: no texture, a log line.
TEST_F(TexMapTest, BadImageFilesAreRefusedWithALogLine) {
  // Offsets count from the start of the file, including the four magic bytes: the flags begin at
  // byte 8 and the level count at byte 28. Setting 0x02 in byte 10 therefore sets flag 0x00020000,
  // which marks the count as valid.
  Bytes moreLevels = hmtest::MakeDxt(kDXT5, 16, 16, 1, 0xF800);
  moreLevels[28] = 5;  // five levels claimed, one present
  moreLevels[10] |= 0x02;  // DDSD_MIPMAPCOUNT
  // A 16 x 16 DXT1 level is 4 x 4 blocks of 8 bytes, 128 in all; cutting 8 bytes loses the last
  // block.
  Bytes truncatedDxt = hmtest::MakeDxt(kDXT1, 16, 16, 1, 0xF800);
  truncatedDxt.resize(truncatedDxt.size() - 8);
  // 128 bytes are the magic plus the 124-byte header, so the file ends exactly where the pixels
  // should begin.
  Bytes headerOnly = hmtest::MakeArgbDds(4, 4, 1, 0);
  headerOnly.resize(128);
  Bytes shortHeader = hmtest::MakeArgbDds(4, 4, 1, 0);
  shortHeader.resize(100);
  // Byte 4 starts the header's own size field, which must be 124 in a DDS file.
  Bytes badSize = hmtest::MakeArgbDds(4, 4, 1, 0);
  badSize[4] = 100;
  // A 4 x 4 image has at most three levels (4, 2, 1), so nine cannot be right whatever the file
  // length.
  Bytes tooManyMips = hmtest::MakeArgbDds(4, 4, 1, 0);
  tooManyMips[28] = 9;
  tooManyMips[10] |= 0x02;
  // 0x200 marks a cube map and 0x400 its positive x face, so this cube declares one face out of
  // six.
  Bytes partialCube = hmtest::MakeArgbDds(4, 4, 1, 0, 0x200 | 0x400, 1);
  // A 4 x 4 image at 32 bits needs 64 bytes of pixels; 20 are given.
  Bytes truncatedTga = d3dxfix::MakeTga(2, 4, 4, 32, 8, Bytes(20, 7));
  // In a run-length TGA the packet byte 0xFF means a run of 128 pixels (low seven bits plus one),
  // far more than the four pixels of a 2 x 2 image.
  Bytes rleOverrun = d3dxfix::MakeTga(10, 2, 2, 32, 8, Bytes{0xFF, 1, 2, 3, 4});
  Bytes noMagic(64, 0x42);
  struct Case {
    const char* name;
    Bytes* data;
  } cases[] = {{"levels.dds", &moreLevels},   {"dxt.dds", &truncatedDxt},  {"header.dds", &headerOnly},
               {"short.dds", &shortHeader},   {"size.dds", &badSize},      {"mips.dds", &tooManyMips},
               {"cube.dds", &partialCube},    {"cut.tga", &truncatedTga},  {"rle.tga", &rleOverrun},
               {"what.png", &noMagic}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddImage(c.name, *c.data);
    // The mark is taken anew for each case, so a message left by an earlier file cannot satisfy
    // the search.
    const size_t mark = LogMark();
    DiffuseMap* pMap = Make<DiffuseMap>();
    LoadInto(pMap, Record({c.name}));
    EXPECT_TRUE(pMap->m_Textures.empty());
    EXPECT_NE(LogSince(mark).find(std::string("Error loading texture ") + c.name + ": "), std::string::npos)
        << LogSince(mark);
    EXPECT_EQ(m_Cache.count(std::make_pair(std::string(c.name), 0)), 0u) << "a failure is not cached";
  }
}

// The same name is put into the pack in red and into the storage in blue, so the colour that comes
// back tells which source was used.
TEST_F(TexMapTest, ImagesComeFromThePackThenTheStorageAndAreCachedPerKind) {
  const Bytes red = d3dxfix::MakePng(4, 4, hmtest::Solid(16, 0xFFFF0000u), true);
  const Bytes blue = d3dxfix::MakePng(4, 4, hmtest::Solid(16, 0xFF0000FFu), true);
  AddImage("same.png", red);
  AddFile("same.png", blue);
  AddFile("disk.png", blue);
  DiffuseMap* a = Make<DiffuseMap>();
  LoadInto(a, Record({"same.png", "disk.png"}));
  ASSERT_EQ(a->m_Textures.size(), 2u);
  EXPECT_EQ(hmtest::HeadlessDeviceTest::LockTexture(a->m_Textures[0])[0], 0xFFFF0000u) << "the pack's image wins";
  EXPECT_EQ(hmtest::HeadlessDeviceTest::LockTexture(a->m_Textures[1])[0], 0xFF0000FFu);
  EXPECT_TRUE(a->m_bLoadedFresh);

  DiffuseMap* b = Make<DiffuseMap>();
  LoadInto(b, Record({"same.png"}));
  EXPECT_EQ(b->m_Textures[0], a->m_Textures[0]) << "two diffuse maps share one texture";
  // The flag tells whether this load decoded anything: map a read two files, while b found its
  // texture in the cache.
  EXPECT_FALSE(b->m_bLoadedFresh);
  AlphaMap* c = Make<AlphaMap>();
  LoadInto(c, Record({"same.png"}));
  ASSERT_EQ(c->m_Textures.size(), 1u);
  EXPECT_NE(c->m_Textures[0], a->m_Textures[0]) << "another kind decodes its own";
  // The three entries are same.png and disk.png as diffuse textures and same.png as an alpha
  // texture; map b added none.
  EXPECT_EQ(m_Cache.size(), 3u);

  const size_t mark = LogMark();
  DiffuseMap* d = Make<DiffuseMap>();
  // A name that cannot be found is logged and skipped, and loading goes on with the next one. List
  // positions therefore do not have to match positions in the record.
  LoadInto(d, Record({"nowhere.png", "same.png"}));
  EXPECT_NE(LogSince(mark).find("FAILED to find and load texture: nowhere.png\n"), std::string::npos);
  EXPECT_EQ(d->m_Textures.size(), 1u) << "the map has one texture fewer";
}

// Size hook that halves both sides and records the names it was called with, so a test can check
// the result and what the loader passed in.
class HalvingModifier : public Map::CTextureSizeModifier {
 public:
  void ModifyTextureSize(const std::string& name, UINT* w, UINT* h) override {
    names.push_back(name);
    *w /= 2;
    *h /= 2;
  }
  std::vector<std::string> names;
};

// The record says 64 x 64 and the hook makes it 32 x 32. For a DXT file this drops the top level
// instead of rescaling: the seven levels from 64 down to 1 become six from 32 down. The mip count
// of 0 keeps the rest of the chain.
TEST_F(TexMapTest, SizeModifierSkipsTheTopLevelsOfDxtFiles) {
  HalvingModifier halve;
  g_pTextureSizeModifier = &halve;
  g_MipLevelCounts[Map::kMipsDiffuse] = 0;
  AddImage("big.dds", hmtest::MakeDxt(kDXT5, 64, 64, 7, 0xF800));
  AddImage("small.png", d3dxfix::MakePng(8, 8, hmtest::Solid(64, 0xFF00FF00u), true));
  DiffuseMap* pMap = Make<DiffuseMap>();
  // The prefix ends up in the map's name and in the cache key, while the pack lookup and the hook
  // work with the plain name.
  LoadInto(pMap, Record({"big.dds"}, 64, 64), "pre/");
  ASSERT_EQ(pMap->m_Textures.size(), 1u);
  D3DSURFACE_DESC desc;
  pMap->m_Textures[0]->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 32u);
  EXPECT_EQ(desc.Format, D3DFMT_DXT5);
  EXPECT_EQ(pMap->m_Textures[0]->GetLevelCount(), 6u);
  EXPECT_EQ(halve.names, std::vector<std::string>{"big.dds"}) << "the hook gets the name without prefix";
  EXPECT_EQ(pMap->m_Name, "pre/big.dds");
  EXPECT_EQ(m_Cache.count(std::make_pair(std::string("pre/big.dds"), 0)), 1u);

  // A PNG has no smaller level to fall back on, so the decoder has to scale it from 8 to 4.
  DiffuseMap* pSmall = Make<DiffuseMap>();
  LoadInto(pSmall, Record({"small.png"}, 8, 8));
  pSmall->m_Textures[0]->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 4u) << "other files are scaled by the loader";
}

// Skipping levels removes their bytes after the 128-byte header and rewrites height, width and
// level count. An empty result means that the caller should use the file as it is, which covers
// refusals as well as a skip of 0.
TEST(SkipDDSMipLevels, CutsWholeLevelsAndRefusesLies) {
  struct Case {
    const char* what;
    Bytes file;
    int skip;
    size_t skippedBytes;  // 0: the file is used unchanged
    UINT width, height, mips;
  };
  // The header claims seven levels while the data holds one, so skipping two would run past the
  // end of the file.
  Bytes lying = hmtest::MakeDxt(kDXT5, 64, 64, 1, 0);
  lying[28] = 7;
  Bytes headerAndLevel0 = hmtest::MakeDxt(kDXT1, 4, 4, 1, 0);  // a second level claimed, none there
  headerAndLevel0[28] = 2;
  // Level sizes count whole 4 x 4 blocks, at least one per side. 1024 x 1024 DXT5 is 256 * 256 *
  // 16 = 1048576 bytes. DXT1 at 4 x 4 and at 2 x 2 takes 8 bytes each, 16 together. DXT3 at 16 x
  // 4, 8 x 2 and 4 x 1 takes 64, 32 and 16. A skip of 5 on two levels stops after the first, since
  // one level must remain.
  Case cases[] = {
      {"1024 DXT5, one level", hmtest::MakeDxt(kDXT5, 1024, 1024, 11, 0), 1, 1048576, 512, 512, 10},
      {"DXT1 below 4x4", hmtest::MakeDxt(kDXT1, 4, 4, 3, 0), 2, 16, 1, 1, 1},
      {"DXT3 non-square", hmtest::MakeDxt(kDXT3, 16, 4, 5, 0), 3, 64 + 32 + 16, 2, 1, 2},
      {"stops at the last level", hmtest::MakeDxt(kDXT1, 8, 8, 2, 0), 5, 32, 4, 4, 1},
      {"128 bytes or less left", headerAndLevel0, 1, 0, 0, 0, 0},
      {"not DXT", hmtest::MakeArgbDds(8, 8, 4, 0), 1, 0, 0, 0, 0},
      {"claims levels it lacks", lying, 2, 0, 0, 0, 0},
      {"cube", hmtest::MakeDxt(kDXT1, 8, 8, 2, 0, 0xFE00, 6), 1, 0, 0, 0, 0},
      {"no skip", hmtest::MakeDxt(kDXT1, 8, 8, 2, 0), 0, 0, 0, 0, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<BYTE> out = SkipDDSMipLevels(c.file.data(), static_cast<UINT>(c.file.size()), c.skip);
    if (c.skippedBytes == 0) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), c.file.size() - c.skippedBytes);
    // Reads a little-endian header field. A DDS header stores the height at 12, ahead of the width
    // at 16.
    auto u32 = [&](size_t at) { return out[at] | (out[at + 1] << 8) | (out[at + 2] << 16) | (out[at + 3] << 24); };
    EXPECT_EQ(u32(16), c.width);
    EXPECT_EQ(u32(12), c.height);
    EXPECT_EQ(u32(28), c.mips);
    // The header is left out of the comparison because its fields were rewritten; behind it the
    // kept levels must be the file's own bytes, unchanged.
    EXPECT_TRUE(std::equal(out.begin() + 128, out.end(), c.file.begin() + 128 + c.skippedBytes));
  }
  // The magic is right but the buffer ends long before the header does, so the length has to be
  // checked before any field is read.
  const BYTE tiny[10] = {'D', 'D', 'S', ' '};
  EXPECT_TRUE(SkipDDSMipLevels(tiny, sizeof tiny, 3).empty());
}

// Without the threshold, alpha follows the brightness: (30, 60, 90) gives 60, the mean of the
// three. With it, alpha is either 0 or 255: 4 falls to 0, while 60 and 150 rise to 255.
TEST_F(TexMapTest, AlphaFromColourForMaskImages) {
  // Pixels: black, near black (4), grey 150, and (30, 60, 90).
  Bytes rows;
  // A 32-bit BMP pixel is stored as blue, green, red and a fourth byte. That byte stays 0 here, so
  // a non-zero alpha in the result cannot have come from the file.
  for (DWORD c : {0x000000u, 0x040404u, 0x969696u, 0x1E3C5Au}) {
    rows.push_back(static_cast<BYTE>(c));
    rows.push_back(static_cast<BYTE>(c >> 8));
    rows.push_back(static_cast<BYTE>(c >> 16));
    rows.push_back(0);
  }
  AddImage("mask.bmp", d3dxfix::MakeBmp(4, 1, 32, rows));
  struct Case {
    bool threshold;
    int alpha[4];
  } cases[] = {{false, {0, 4, 150, 60}}, {true, {0, 0, 255, 255}}};
  for (const Case& c : cases) {
    DiffuseAlphaMap* pMap = Make<DiffuseAlphaMap>();
    ScenePack::TextureMap r = Record({"mask.bmp"}, 0, 0, c.threshold ? 1 : 0);
    pMap->m_wFlags = c.threshold ? 1 : 0;
    // The cache key holds name and kind but not the threshold flag. Without the clear, the second
    // case would get the first one's texture and its alpha values.
    m_Cache.clear();  // the earlier texture stays owned by the map list below
    LoadInto(pMap, r);
    ASSERT_EQ(pMap->m_Textures.size(), 1u);
    const std::vector<DWORD> px = LockTexture(pMap->m_Textures[0]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(hmtest::Alpha(px[i]), c.alpha[i]) << i << " threshold " << c.threshold;
    EXPECT_EQ(hmtest::Red(px[2]), 150) << "colour is kept";
    // The test drops the reference itself and empties the list, so the map is left with no pointer
    // to a texture that has been released.
    pMap->m_Textures[0]->Release();
    pMap->m_Textures.clear();
  }
  // The last case's texture was released in the loop, so no cache entry for it may stay behind.
  m_Cache.clear();
}

// With four bits per channel, alpha must be scaled to its own field: white gets 0xF, not 255. For
// 0x0630 the mean of 6, 3 and 0 is 3, which gives 0x3630.
TEST_F(TexMapTest, AlphaFromColourScalesToTheAlphaField) {
  IDirect3DTexture9* p = nullptr;
  ASSERT_EQ(m_pDevice->CreateTexture(2, 1, 1, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, &p, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(p->LockRect(0, &lr, nullptr, 0), D3D_OK);
  WORD px[2] = {0x0FFF, 0x0630};  // white, (6, 3, 0)
  std::memcpy(lr.pBits, px, 4);
  p->UnlockRect(0);
  MakeAlphaFromColor(p, false);
  ASSERT_EQ(p->LockRect(0, &lr, nullptr, 0), D3D_OK);
  std::memcpy(px, lr.pBits, 4);
  p->UnlockRect(0);
  EXPECT_EQ(px[0], 0xFFFF);
  EXPECT_EQ(px[1], 0x3630);
  p->Release();

  const size_t mark = LogMark();
  // DXT1 pixels live in compressed blocks and cannot be edited one by one, so the call logs an
  // error instead. The expected text stops before the line number, which changes whenever that
  // source file is edited.
  ASSERT_EQ(m_pDevice->CreateTexture(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &p, nullptr), D3D_OK);
  MakeAlphaFromColor(p, false);
  EXPECT_NE(LogSince(mark).find("Error in TextureCreation.cpp, line "), std::string::npos);
  p->Release();
  MakeAlphaFromColor(nullptr, true);
}

// The X8 format reports its spare byte as an alpha mask, just like A8, whereas X1R5G5B5 reports
// none. A compressed format has no layout per pixel and gives zeros throughout, so callers can
// test bits for 0.
TEST_F(TexMapTest, PixelLayouts) {
  struct Case {
    D3DFORMAT format;
    UINT bits;
    DWORD alphaMask, redMask, greenShift;
  } cases[] = {{D3DFMT_A8R8G8B8, 32, 0xFF000000, 0xFF0000, 8}, {D3DFMT_X8R8G8B8, 32, 0xFF000000, 0xFF0000, 8},
               {D3DFMT_R5G6B5, 16, 0, 0xF800, 5},             {D3DFMT_X1R5G5B5, 16, 0, 0x7C00, 5},
               {D3DFMT_A4R4G4B4, 16, 0xF000, 0xF00, 4},       {D3DFMT_A8, 8, 0xFF, 0, 0},
               {D3DFMT_A8R3G3B2, 16, 0xFF00, 0xE0, 2},        {D3DFMT_DXT5, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    const TPixelLayout l = GetPixelLayout(c.format);
    EXPECT_EQ(l.bits, c.bits) << c.format;
    EXPECT_EQ(l.alphaMask, c.alphaMask) << c.format;
    EXPECT_EQ(l.redMask, c.redMask) << c.format;
    EXPECT_EQ(l.greenShift, c.greenShift) << c.format;
  }
}

// These choices hold for the headless device the fixture creates. A depth-stencil format is
// refused as a texture, and a null device answers false instead of being used.
TEST_F(TexMapTest, FormatChoiceFollowsTheDevice) {
  EXPECT_EQ(ChooseAlphaTextureFormat(m_pDevice), D3DFMT_A8R8G8B8);
  EXPECT_EQ(ChooseDiffuseAlphaTextureFormat(m_pDevice), D3DFMT_A8R8G8B8);
  EXPECT_EQ(ChooseOpaqueTextureFormat(m_pDevice), D3DFMT_X8R8G8B8);
  EXPECT_EQ(ChooseLightMapTextureFormat(m_pDevice), D3DFMT_A8R8G8B8);
  EXPECT_TRUE(IsTextureFormatSupported(m_pDevice, D3DFMT_DXT1, true));
  EXPECT_FALSE(IsTextureFormatSupported(m_pDevice, D3DFMT_D24S8));
  EXPECT_FALSE(IsTextureFormatSupported(nullptr, D3DFMT_A8R8G8B8));
}

// The buffer has a valid magic followed by filler, so it fails at full size and again at half
// size. A width of 4096 triggers the second attempt and 1024 does not; in both cases the result is
// null.
TEST_F(TexMapTest, LargeFailingImagesAreRetriedAtHalfSize) {
  Bytes bad(300, 0x42);
  bad[0] = 'D';
  bad[1] = 'D';
  bad[2] = 'S';
  bad[3] = ' ';
  struct Case {
    UINT width;
    bool retried;
  } cases[] = {{4096, true}, {1024, false}};
  for (const Case& c : cases) {
    Map::TextureLoadParams params;
    params.width = params.height = c.width;
    params.name = "bad.dds";
    const size_t mark = LogMark();
    EXPECT_EQ(LoadTextureFromMemory(m_pDevice, bad.data(), static_cast<UINT>(bad.size()), params, 1,
                                    D3DFMT_UNKNOWN),
              nullptr);
    const std::string log = LogSince(mark);
    EXPECT_NE(log.find("Error loading texture bad.dds: "), std::string::npos);
    EXPECT_EQ(log.find("Trying to load half sized texture: FAILED\n") != std::string::npos, c.retried) << log;
    EXPECT_EQ(log.find("Error: D3DXERR_INVALIDDATA\n") != std::string::npos, c.retried) << log;
  }
}

// The diffuse map has to be loaded first, because its pixels are copied while the alpha map loads.
// Alpha 0x40 from one image and colour 0x102030 from the other give 0x40102030, and the names are
// joined with the diffuse one in front.
TEST_F(TexMapTest, CombinationCopiesColourAndKeepsAlpha) {
  AddImage("alpha.png", d3dxfix::MakePng(4, 4, hmtest::Solid(16, 0x40FFFFFFu), true));
  AddImage("colour.png", d3dxfix::MakePng(4, 4, hmtest::Solid(16, 0xFF102030u), true));
  AddImage("wide.png", d3dxfix::MakePng(8, 4, hmtest::Solid(32, 0xFF102030u), true));
  DiffuseMap* pDiffuse = Make<DiffuseMap>();
  LoadInto(pDiffuse, Record({"colour.png"}));
  DiffuseAlphaMap* pCombined = Make<DiffuseAlphaMap>();
  pCombined->Load(Record({"alpha.png"}), m_Images, m_pDevice, &m_Cache, pDiffuse);
  ASSERT_EQ(pCombined->m_Textures.size(), 1u);
  EXPECT_EQ(pCombined->m_Name, "colour.pngalpha.png");
  EXPECT_EQ(LockTexture(pCombined->m_Textures[0])[0], 0x40102030u);

  // At 8 x 4 the diffuse image does not match the 4 x 4 alpha image. The message gives the
  // combined map's size first and the diffuse map's second.
  DiffuseMap* pWide = Make<DiffuseMap>();
  LoadInto(pWide, Record({"wide.png"}));
  DiffuseAlphaMap* pBad = Make<DiffuseAlphaMap>();
  const size_t mark = LogMark();
  pBad->Load(Record({"alpha.png"}), m_Images, m_pDevice, &m_Cache, pWide);
  EXPECT_NE(LogSince(mark).find("Can't combine two textures: 'wide.pngalpha.png' and 'wide.png'. There are have "
                                "different sizes: (4, 4) and (8, 4).\n"),
            std::string::npos)
      << LogSince(mark);
}

TEST_F(TexMapTest, EnvironmentMapsFromCubeFilesAndSixOrSevenImages) {
  const char* faces[7] = {"p.png", "f0.png", "f1.png", "f2.png", "f3.png", "f4.png", "f5.png"};
  for (int i = 0; i < 7; ++i) {
    // Blue encodes the position in the list: p is 0x10, f0 is 0x20 and so on up to f5 at 0x70. The
    // copies with an s in front have the same pixels under other names, so the seven-name map
    // cannot pick up the cube registered for the six-name one.
    AddImage(faces[i], d3dxfix::MakePng(4, 4, hmtest::Solid(16, 0xFF000000u | (0x10u * (i + 1))), true));
    AddImage(std::string("s") + faces[i], d3dxfix::MakePng(4, 4, hmtest::Solid(16, 0xFF000000u | (0x10u * (i + 1))), true));
  }
  AddImage("cube.dds", hmtest::MakeArgbDds(4, 4, 1, 0xFF00FF00u, 0xFE00, 6));

  EnvironmentMap* pCube = Make<EnvironmentMap>();
  LoadInto(pCube, Record({"cube.dds"}));
  EXPECT_NE(pCube->m_pCubeTexture, nullptr);
  EXPECT_TRUE(pCube->m_Textures.empty());
  EXPECT_EQ(pCube->GetTexture(), pCube->m_pCubeTexture);
  // With a cube, the lookup uses the camera-space reflection vector and needs three components.
  EXPECT_EQ(pCube->GetTexCoordIndex(), static_cast<DWORD>(D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR));
  EXPECT_EQ(pCube->GetTransformFlags(), static_cast<DWORD>(D3DTTFF_COUNT3));

  // Six names: the first is face 0 and the plain texture. No record size: the faces' own.
  EnvironmentMap* pSix = Make<EnvironmentMap>();
  LoadInto(pSix, Record({"f0.png", "f1.png", "f2.png", "f3.png", "f4.png", "f5.png"}));
  ASSERT_NE(pSix->m_pCubeTexture, nullptr);
  EXPECT_EQ(pSix->m_pCubeTexture->GetLevelCount(), 1u);
  D3DSURFACE_DESC desc;
  pSix->m_pCubeTexture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 4u);
  EXPECT_EQ(pSix->m_Textures.size(), 1u);
  EXPECT_TRUE(pSix->m_bCubeDone);
  // Face n comes from image fn, whose blue is 0x10 * (n + 2). GetCubeMapSurface hands out a
  // counted reference, so each surface is released before the next.
  for (int face = 0; face < 6; ++face) {
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(pSix->m_pCubeTexture->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, &s), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(*static_cast<DWORD*>(lr.pBits) & 0xFF, 0x10u * (face + 2)) << face;
    s->UnlockRect();
    s->Release();
  }

  // Seven names: a plain first image, then the faces; shared through the registry by name.
  EnvironmentMap* pSeven = Make<EnvironmentMap>();
  LoadInto(pSeven, Record({"sp.png", "sf0.png", "sf1.png", "sf2.png", "sf3.png", "sf4.png", "sf5.png"}));
  ASSERT_NE(pSeven->m_pCubeTexture, nullptr);
  ASSERT_EQ(pSeven->m_Textures.size(), 1u);
  EXPECT_EQ(LockTexture(pSeven->m_Textures[0])[0] & 0xFF, 0x10u);
  EnvironmentMap* pShared = Make<EnvironmentMap>();
  LoadInto(pShared, Record({"sp.png", "sf0.png", "sf1.png", "sf2.png", "sf3.png", "sf4.png", "sf5.png"}));
  EXPECT_EQ(pShared->m_pCubeTexture, pSeven->m_pCubeTexture);
  EXPECT_TRUE(pShared->m_bCubeDone);
  const size_t registered = GetCubeRegistrySize();
  // One cube each for the DDS file, the six names and the seven names; the map that repeats the
  // seven names shares the existing cube.
  EXPECT_EQ(registered, 3u);
  {
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(pSeven->m_pCubeTexture->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_X, 0, &s), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(*static_cast<DWORD*>(lr.pBits) & 0xFF, 0x20u) << "name 2 is face 0";
    s->UnlockRect();
    s->Release();
  }

  // Copies hold their own reference; the registry lets go once no map holds its cube.
  {
    EnvironmentMap copy(*pShared);
    EXPECT_EQ(copy.m_pCubeTexture, pShared->m_pCubeTexture);
    EXPECT_FALSE(copy.m_bCubeDone);
  }
  // The local copy is already gone, so the maps in this list are the last holders of the cubes,
  // and the registry must end up empty.
  m_Maps.clear();
  EXPECT_EQ(GetCubeRegistrySize(), 0u);
}

TEST_F(TexMapTest, CubeFilesOfEveryLayout) {
  struct Case {
    const char* name;
    Bytes data;
    UINT edge, levels;
    D3DFORMAT format;
  } cases[] = {
      // The loader makes a full chain; a file without levels gets them generated.
      {"argb.dds", hmtest::MakeArgbDds(8, 8, 1, 0xFF00FF00u, 0xFE00, 6), 8, 4, D3DFMT_A8R8G8B8},
      {"argbmips.dds", hmtest::MakeArgbDds(8, 8, 4, 0xFF00FF00u, 0xFE00, 6), 8, 4, D3DFMT_A8R8G8B8},
      {"dxt1.dds", hmtest::MakeDxt(kDXT1, 16, 16, 5, 0xF800, 0xFE00, 6), 16, 5, D3DFMT_DXT1},
      {"dxt5.DDS", hmtest::MakeDxt(kDXT5, 8, 8, 1, 0x07E0, 0xFE00, 6), 8, 4, D3DFMT_DXT5},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddImage(c.name, c.data);
    EnvironmentMap* pMap = Make<EnvironmentMap>();
    LoadInto(pMap, Record({c.name}));
    ASSERT_NE(pMap->m_pCubeTexture, nullptr);
    D3DSURFACE_DESC desc;
    pMap->m_pCubeTexture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, c.edge);
    EXPECT_EQ(desc.Format, c.format);
    EXPECT_EQ(pMap->m_pCubeTexture->GetLevelCount(), c.levels);
    EXPECT_TRUE(pMap->m_bCubeDone);
  }
  // A cube file that lies about its faces or levels gives no cube, and a plain DDS is no cube.
  Bytes fiveFaces = hmtest::MakeArgbDds(4, 4, 1, 0, 0xFE00, 5);
  // Both files keep the six face bits set (0xFE00 is 0x200 plus six bits from 0x400 up). The first
  // holds pixels for five faces, this one claims three levels but holds one.
  Bytes moreLevels = hmtest::MakeArgbDds(4, 4, 1, 0, 0xFE00, 6);
  moreLevels[28] = 3;
  moreLevels[10] |= 0x02;
  struct Bad {
    const char* name;
    Bytes* data;
  } bad[] = {{"fivefaces.dds", &fiveFaces}, {"levels.dds", &moreLevels}};
  for (const Bad& b : bad) {
    AddImage(b.name, *b.data);
    EnvironmentMap* pMap = Make<EnvironmentMap>();
    LoadInto(pMap, Record({b.name}));
    EXPECT_EQ(pMap->m_pCubeTexture, nullptr) << b.name;
    EXPECT_TRUE(pMap->m_Textures.empty()) << b.name;
  }
}

TEST_F(TexMapTest, CubeTransformTurnsCameraSpaceIntoCubeSpace) {
  AddImage("cube.dds", hmtest::MakeArgbDds(4, 4, 1, 0xFF00FF00u, 0xFE00, 6));
  EnvironmentMap* pMap = Make<EnvironmentMap>();
  LoadInto(pMap, Record({"cube.dds"}));
  ASSERT_NE(pMap->m_pCubeTexture, nullptr);
  pMap->m_bChanged = false;
  pMap->UpdateTransform();
  EXPECT_TRUE(D3DXMatrixIsIdentity(&pMap->m_Transform)) << "without a scene camera nothing is set";
  EXPECT_FALSE(pMap->m_bChanged);

  CSimpleCamera camera("Eye");
  D3DXMATRIX turn, move;
  D3DXMatrixRotationY(&turn, D3DX_PI / 2);
  D3DXMatrixTranslation(&move, 5, 6, 7);
  camera.m_View = turn * move;
  // The global points into the local camera, so it goes back to null before the camera leaves
  // scope.
  g_pSceneView = &camera.m_View;
  pMap->UpdateTransform();
  g_pSceneView = nullptr;
  EXPECT_TRUE(pMap->m_bChanged);
  // Camera-space directions back into world space (the view's translation dropped), then
  // world y up becomes the cube's z.
  struct Case {
    D3DXVECTOR3 in, out;
  } cases[] = {{D3DXVECTOR3(0, 1, 0), D3DXVECTOR3(0, 0, 1)}, {D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 1, 0)},
               {D3DXVECTOR3(0, 0, 1), D3DXVECTOR3(-1, 0, 0)}};
  // The view turns by 90 degrees about y. Undoing it takes camera x to world z, which the exchange
  // of y and z makes cube y; camera z goes to world -x and stays there. D3DXVec3TransformNormal
  // ignores row four, so this compares directions alone.
  for (const Case& c : cases) {
    D3DXVECTOR3 r;
    D3DXVec3TransformNormal(&r, &c.in, &pMap->m_Transform);
    EXPECT_NEAR(r.x, c.out.x, 1e-5f);
    EXPECT_NEAR(r.y, c.out.y, 1e-5f);
    EXPECT_NEAR(r.z, c.out.z, 1e-5f);
  }
}

TEST_F(TexMapTest, EnvironmentMapWithoutACubeStopsBuildingIt) {
  // No record size and a first image the loader cannot read: no edge for the cube.
  const Bytes garbage(64, 0x42);
  EnvironmentMap* pMap = Make<EnvironmentMap>();
  Map::TextureLoadParams params;
  params.name = "f.png";
  // Six names make the map try to build a cube from single images, with this first one expected to
  // supply the edge length.
  params.numNames = 6;
  const size_t mark = LogMark();
  EXPECT_EQ(pMap->CreateTexture(m_pDevice, garbage.data(), static_cast<UINT>(garbage.size()), params), nullptr);
  const std::string log = LogSince(mark);
  EXPECT_NE(log.find("Error creating EnvironmentMap "), std::string::npos) << log;
  EXPECT_NE(log.find("Warning: Can't create cube environment map!\n"), std::string::npos) << log;
  // Done here means that building is over, not that it succeeded. This is what keeps the later,
  // readable image from starting another attempt.
  EXPECT_TRUE(pMap->m_bCubeDone);
  AddImage("f.png", d3dxfix::MakePng(4, 4, hmtest::Solid(16, 0xFF808080u), true));
  const std::string& data = m_Images["f.png"]->data();
  params.index = 1;
  EXPECT_EQ(pMap->CreateTexture(m_pDevice, data.data(), static_cast<UINT>(data.size()), params), nullptr)
      << "further images are ignored";
  EXPECT_EQ(pMap->m_pCubeTexture, nullptr);
  // Without a cube the map falls back to looking up a flat texture by the camera-space normal. The
  // transform takes x from -1..1 to 0..1 as 0.5 * x + 0.5, and the negative y scale turns up into
  // decreasing v. The offset is in row four, because the generated coordinate has three
  // components.
  EXPECT_EQ(pMap->GetTexCoordIndex(), static_cast<DWORD>(D3DTSS_TCI_CAMERASPACENORMAL));
  EXPECT_EQ(pMap->GetTransformFlags(), static_cast<DWORD>(D3DTTFF_COUNT2));
  pMap->UpdateTransform();
  EXPECT_FLOAT_EQ(pMap->m_Transform._11, 0.5f);
  EXPECT_FLOAT_EQ(pMap->m_Transform._22, -0.5f);
  EXPECT_FLOAT_EQ(pMap->m_Transform._41, 0.5f);
}

// Of the five lines, two name files that exist; they come out in list order with the folder in
// front. The return value says whether the list holds anything at the end, not whether this call
// added to it.
TEST_F(TexMapTest, ParseFileListKeepsExistingFiles) {
  AddFile("a.ogg", Bytes{1});
  AddFile("c.ogg", Bytes{1});
  std::vector<std::string> out;
  EXPECT_TRUE(ParseFileList(out, "a.ogg\n#b.ogg\n\nc.ogg\nmissing.ogg", m_Folder + "/"));
  EXPECT_EQ(out, (std::vector<std::string>{m_Folder + "/a.ogg", m_Folder + "/c.ogg"}));
  out.clear();
  EXPECT_TRUE(ParseFileList(out, m_Folder + "/a.ogg\n", ""));
  EXPECT_EQ(out, std::vector<std::string>{m_Folder + "/a.ogg"});
  out.clear();
  EXPECT_FALSE(ParseFileList(out, "", ""));
  out.push_back("kept");
  EXPECT_TRUE(ParseFileList(out, "", "")) << "entries already in the list count";
}

// Seeding twice with the same value replays the sequence, so the constructor must draw exactly in
// the order 4, 7, 5, 8, 6, 9. The other five entries stay 0. One more draw, or another order,
// shifts the values.
TEST(MapDefaults, ConstructionDrawsSixRandomTransformValues) {
  crt_srand(7);
  DiffuseMap map;
  crt_srand(7);
  float expected[11] = {};
  for (int i : {4, 7, 5, 8, 6, 9}) expected[i] = crt_rand() * 1000.0f / 32767;
  for (int i = 0; i < 11; ++i) EXPECT_FLOAT_EQ(map.m_FixedTransform[i], expected[i]) << i;
  EXPECT_EQ(map.GetMapType(), 0);
  EXPECT_EQ(DiffuseAlphaMap().GetMapType(), 7);
  EXPECT_EQ(ProjectionMap().GetMapType(), 9);
  EXPECT_EQ(AlphaMap(5).GetMapType(), 5);
  EXPECT_EQ(LightMap().GetMapType(), 6);
  EXPECT_EQ(EnvironmentMap().GetMapType(), 4);
  EXPECT_EQ(map.GetFactor(), 255);
  EXPECT_TRUE(D3DXMatrixIsIdentity(&map.m_Transform));
}

}  // namespace
