// D3DX texture creation, surface loading and saving, against an in-memory device that keeps
// Direct3D's lock rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "D3DX9/D3DX9.h"
#include "D3DXFakeDevice.h"
#include "D3DXImageFixtures.h"
#include "common/TestSupport.h"

namespace {

using namespace d3dxfix;
using d3dxfake::Device;
using d3dxfake::Surface;
using d3dxfake::Texture;

// Fixture behind the tests here. Googletest builds a new fixture object for each test, so settings
// and counters on `dev` such as `pow2` and `updates` never carry over between tests, though they
// do persist within one. The destructor gives back the reference that `new` created; textures and
// surfaces are released by the test bodies themselves.
struct DeviceFixture : testing::Test {
  Device* dev = new Device;
  ~DeviceFixture() override { dev->Release(); }
};

// The downcast is unchecked and holds only because these textures come from the fake device. No
// reference is added here, so callers don't release the result and must read it before releasing
// the texture.
Surface* Level(IDirect3DTexture9* t, UINT l) { return static_cast<Texture*>(t)->levels[l]; }

// 6x3 PNG, left half red, right half blue.
Bytes HalfAndHalfPng() {
  // Pixels are pushed row by row, with x running fastest, so columns 0 to 2 are red and 3 to 5
  // blue in each row. Neither 6 nor 3 is a power of two, which lets the size tests tell rounding
  // (8x4) from keeping the size.
  std::vector<DWORD> px;
  for (UINT y = 0; y < 3; ++y)
    for (UINT x = 0; x < 6; ++x) px.push_back(x < 3 ? 0xFFFF0000 : 0xFF0000FF);
  return MakePng(6, 3, px, false);
}

// One row of the size table: the arguments passed in, whether the device insists on power-of-two
// sizes, and the level 0 size and level count expected back.
struct SizeCase {
  const char* name;
  UINT width, height, mips;
  bool devicePow2;
  UINT wantW, wantH, wantLevels;
};

// Checks how requested width, height and mip count combine with the file's 6x3 size and the
// device's limits. A full chain runs down to 1x1: 8x4, 4x2, 2x1, 1x1 makes 4 levels, and a 4x4
// texture has only 3, so a request for 10 is cut to 3.
TEST_F(DeviceFixture, SizeAndMipArgumentsTable) {
  const SizeCase cases[] = {
      {"DefaultRoundsUp", D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, false, 8, 4, 4},
      {"ZeroRoundsUp", 0, 0, 0, false, 8, 4, 4},
      {"NonPow2Keeps", D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, false, 6, 3, 1},
      {"NonPow2RoundedWhenDeviceNeedsIt", D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, true, 8, 4, 1},
      {"FromFileKeeps", D3DX_FROM_FILE, D3DX_FROM_FILE, D3DX_FROM_FILE, false, 6, 3, 1},
      {"Explicit", 16, 2, 2, false, 16, 2, 2},
      {"ExplicitRoundedOnPow2Device", 12, 5, 1, true, 16, 8, 1},
      {"TooManyLevelsClamped", 4, 4, 10, false, 4, 4, 3},
  };
  Bytes png = HalfAndHalfPng();
  for (const SizeCase& c : cases) {
    // Adds the row's name to any failure message, since all rows share the same assertions.
    SCOPED_TRACE(c.name);
    // Set on each pass because the rows share one device; otherwise a row would inherit the
    // setting of the row before it.
    dev->pow2 = c.devicePow2;
    IDirect3DTexture9* tex = nullptr;
    D3DXIMAGE_INFO info;
    ASSERT_EQ(S_OK, D3DXCreateTextureFromFileInMemoryEx(dev, png.data(), static_cast<UINT>(png.size()), c.width,
                                                        c.height, c.mips, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                                        D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr, &tex));
    D3DSURFACE_DESC d;
    tex->GetLevelDesc(0, &d);
    EXPECT_EQ(c.wantW, d.Width);
    EXPECT_EQ(c.wantH, d.Height);
    EXPECT_EQ(c.wantLevels, tex->GetLevelCount());
    // The call passes D3DFMT_UNKNOWN, so the format follows from the image, and this opaque PNG is
    // expected to give a format without alpha.
    EXPECT_EQ(D3DFMT_X8R8G8B8, d.Format);
    EXPECT_EQ(6u, info.Width);  // the file's size, whatever the texture's
    EXPECT_EQ(3u, info.Height);
    EXPECT_EQ(D3DXIFF_PNG, info.ImageFileFormat);
    tex->Release();
  }
}

// D3DX_FROM_FILE demands the exact file size, so 6x3 on a power-of-two device is an error.
// D3DX_DEFAULT_NONPOW2 differs: the size table expects it to round up to 8x4 on the same device.
TEST_F(DeviceFixture, FromFileFailsWhenTheDeviceCannotTakeTheFileSize) {
  dev->pow2 = true;
  Bytes png = HalfAndHalfPng();
  IDirect3DTexture9* tex = nullptr;
  // Capturing keeps the expected error text out of the test output. Googletest allows one stderr
  // capture at a time, so each one must be ended with GetCapturedStderr before the next begins.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(FAILED(D3DXCreateTextureFromFileInMemoryEx(dev, png.data(), static_cast<UINT>(png.size()), D3DX_FROM_FILE,
                                                         D3DX_FROM_FILE, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                                         D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &tex)));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(nullptr, tex);
}

// Uses point sampling for the resize, so no mixed colours appear at the red and blue border, and
// the default filter for the mips, where averaging is expected.
TEST_F(DeviceFixture, PixelsAreScaledAndMipsBoxFiltered) {
  Bytes png = HalfAndHalfPng();
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(S_OK, D3DXCreateTextureFromFileInMemoryEx(dev, png.data(), static_cast<UINT>(png.size()), D3DX_DEFAULT,
                                                      D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                                      D3DX_FILTER_POINT, D3DX_DEFAULT, 0, nullptr, nullptr, &tex));
  // 6x3 scaled to 8x4 by point sampling: left half red, right half blue.
  EXPECT_EQ(0xFFFF0000u, Level(tex, 0)->Argb(0, 0));
  // Columns 3 and 4 sit on either side of the border. Scaling 8 columns back to 6 maps column 3 to
  // 3 * 6 / 8 = 2.25, source column 2 (red), and column 4 to source column 3 (blue).
  EXPECT_EQ(0xFFFF0000u, Level(tex, 0)->Argb(3, 3));
  EXPECT_EQ(0xFF0000FFu, Level(tex, 0)->Argb(4, 0));
  // 4x2: still split; 1x1: the average of red and blue.
  EXPECT_EQ(0xFFFF0000u, Level(tex, 1)->Argb(1, 1));
  EXPECT_EQ(0xFF0000FFu, Level(tex, 1)->Argb(2, 0));
  // Half red and half blue gives 255 / 2 = 127.5 per channel, rounded up to 0x80, while alpha
  // stays at 0xFF because both halves are opaque.
  EXPECT_EQ(0xFF800080u, Level(tex, 3)->Argb(0, 0));
  tex->Release();
}

// The key is a full ARGB value, so it matches opaque blue. Keeping the 6x3 size with no filter
// leaves the source colours unmixed, and the format has alpha to hold the result. A matching pixel
// becomes zero in all four channels, not just in alpha.
TEST_F(DeviceFixture, ColourKeyMakesMatchingPixelsTransparent) {
  Bytes png = HalfAndHalfPng();
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(S_OK, D3DXCreateTextureFromFileInMemoryEx(dev, png.data(), static_cast<UINT>(png.size()),
                                                      D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
                                                      D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE,
                                                      D3DX_DEFAULT, 0xFF0000FF, nullptr, nullptr, &tex));
  EXPECT_EQ(0xFFFF0000u, Level(tex, 0)->Argb(0, 0));
  EXPECT_EQ(0x00000000u, Level(tex, 0)->Argb(5, 2));
  tex->Release();
}

// Level 0 is red and level 1 blue on purpose: the colour of a generated level then shows which
// level it was made from.
TEST_F(DeviceFixture, DdsLevelsAreLoadedUnchangedAndMissingOnesGenerated) {
  // DXT1 8x8 with two levels in the file; a full chain (4 levels) asked for.
  Bytes dds = DdsHeader(8, 8, 2, DdsFourCC(D3DFMT_DXT1), 0);
  const BYTE red[8] = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0}, blue[8] = {0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0};
  // A DXT1 block is 8 bytes and covers 4x4 pixels, so the 8x8 level takes four blocks and the 4x4
  // level after it takes one.
  for (int i = 0; i < 4; ++i) dds.insert(dds.end(), red, red + 8);
  dds.insert(dds.end(), blue, blue + 8);
  IDirect3DTexture9* tex = nullptr;
  D3DXIMAGE_INFO info;
  ASSERT_EQ(S_OK, D3DXCreateTextureFromFileInMemoryEx(dev, dds.data(), static_cast<UINT>(dds.size()), D3DX_DEFAULT,
                                                      D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                                      D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr, &tex));
  // The info describes the file, so it reports 2 levels even though the texture below has 4 (8x8,
  // 4x4, 2x2, 1x1).
  EXPECT_EQ(2u, info.MipLevels);
  EXPECT_EQ(D3DFMT_DXT1, info.Format);
  ASSERT_EQ(4u, tex->GetLevelCount());
  EXPECT_EQ(0, std::memcmp(Level(tex, 0)->bytes.data(), red, 8));   // same blocks, not re-encoded
  EXPECT_EQ(0, std::memcmp(Level(tex, 1)->bytes.data(), blue, 8));  // the file's own level 1
  EXPECT_EQ(0xFF0000FFu, Level(tex, 3)->Argb(0, 0));                // generated from level 1
  tex->Release();

  // D3DX_FROM_FILE keeps the file's two levels; skip bits drop the first level.
  ASSERT_EQ(S_OK, D3DXCreateTextureFromFileInMemoryEx(dev, dds.data(), static_cast<UINT>(dds.size()), D3DX_DEFAULT,
                                                      D3DX_DEFAULT, D3DX_FROM_FILE, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                                      D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &tex));
  EXPECT_EQ(2u, tex->GetLevelCount());
  tex->Release();
  // Skipping one level drops the red 8x8 image, so the file's 4x4 level becomes level 0: width 4,
  // with the blue block copied as it was.
  ASSERT_EQ(S_OK, D3DXCreateTextureFromFileInMemoryEx(dev, dds.data(), static_cast<UINT>(dds.size()), D3DX_DEFAULT,
                                                      D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                                      D3DX_SKIP_DDS_MIP_LEVELS(1, D3DX_FILTER_BOX), D3DX_DEFAULT, 0,
                                                      &info, nullptr, &tex));
  D3DSURFACE_DESC d;
  tex->GetLevelDesc(0, &d);
  EXPECT_EQ(4u, d.Width);
  EXPECT_EQ(0, std::memcmp(Level(tex, 0)->bytes.data(), blue, 8));
  tex->Release();
}

TEST_F(DeviceFixture, UnsupportedFileFormatFallsBackToOneTheDeviceTakes) {
  // The pixel data is 2 * 2 pixels at 3 bytes each, 12 bytes in all.
  Bytes tga = MakeTga(2, 2, 2, 24, 0x20, Bytes(12, 0x80));  // R8G8B8, which the device lacks
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(S_OK, D3DXCreateTextureFromFileInMemory(dev, tga.data(), static_cast<UINT>(tga.size()), &tex));
  D3DSURFACE_DESC d;
  tex->GetLevelDesc(0, &d);
  EXPECT_EQ(D3DFMT_X8R8G8B8, d.Format);
  // The short form of the call takes no pool argument, so this checks its default.
  EXPECT_EQ(D3DPOOL_MANAGED, d.Pool);
  tex->Release();
}

// A default-pool texture can't simply be locked and written, so the pixels must arrive by way of
// the device. One update and no write locks on the destination show the route taken, and the blue
// pixel at the right edge shows that the data arrived.
TEST_F(DeviceFixture, DefaultPoolIsFilledThroughUpdateTexture) {
  Bytes png = HalfAndHalfPng();
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(S_OK, D3DXCreateTextureFromFileInMemoryEx(dev, png.data(), static_cast<UINT>(png.size()), 8, 4, 1, 0,
                                                      D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DX_FILTER_POINT,
                                                      D3DX_DEFAULT, 0, nullptr, nullptr, &tex));
  EXPECT_EQ(1, dev->updates);
  EXPECT_EQ(0, Level(tex, 0)->writeLocks);
  EXPECT_EQ(0xFF0000FFu, Level(tex, 0)->Argb(7, 0));
  tex->Release();
}

// Covers creation without a file: sizes round up to powers of two when the device needs it (300 to
// 512, 200 to 256), and an unsupported format is swapped for one the device takes.
TEST_F(DeviceFixture, CreateTextureAdjustsToTheDevice) {
  dev->pow2 = true;
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(S_OK, D3DXCreateTexture(dev, 300, 200, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &tex));
  D3DSURFACE_DESC d;
  tex->GetLevelDesc(0, &d);
  EXPECT_EQ(512u, d.Width);
  EXPECT_EQ(256u, d.Height);
  tex->Release();
  dev->pow2 = false;
  ASSERT_EQ(S_OK, D3DXCreateTexture(dev, 300, 200, 0, 0, D3DFMT_R8G8B8, D3DPOOL_MANAGED, &tex));
  tex->GetLevelDesc(0, &d);
  EXPECT_EQ(300u, d.Width);
  EXPECT_EQ(D3DFMT_X8R8G8B8, d.Format);
  // A mip count of 0 asks for the full chain. Halving 300 and rounding down gives 300, 150, 75,
  // 37, 18, 9, 4, 2, 1, which is 9 levels.
  EXPECT_EQ(9u, tex->GetLevelCount());
  tex->Release();
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(S_OK, D3DXCreateCubeTexture(dev, 64, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube));
  EXPECT_EQ(1u, cube->GetLevelCount());
  cube->Release();
  EXPECT_EQ(D3DERR_INVALIDCALL, D3DXCreateTexture(nullptr, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex));
}

TEST_F(DeviceFixture, CubeDdsFillsEveryFace) {
  Bytes dds = DdsHeader(2, 2, 1, DdsXrgb(), 0x200 | 0xFC00);
  // Faces follow one another in the file, 4 pixels each for 2x2. Each gets its own blue value,
  // from 0x00 for face 0 to 0xA0 for face 5, so swapped or repeated faces would be noticed.
  for (DWORD f = 0; f < 6; ++f) AppendSolid(&dds, 4, 0xFF000000 | (f * 0x20));
  IDirect3DCubeTexture9* cube = nullptr;
  D3DXIMAGE_INFO info;
  ASSERT_EQ(S_OK, D3DXCreateCubeTextureFromFileInMemoryEx(dev, dds.data(), static_cast<UINT>(dds.size()), D3DX_DEFAULT,
                                                          1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                                          D3DX_DEFAULT, 0, &info, nullptr, &cube));
  EXPECT_EQ(D3DRTYPE_CUBETEXTURE, info.ResourceType);
  auto* c = static_cast<d3dxfake::CubeTexture*>(cube);
  for (DWORD f = 0; f < 6; ++f) EXPECT_EQ(0xFF000000u | (f * 0x20), c->faces[f][0]->Argb(1, 1)) << f;
  cube->Release();

  // A flat image has no faces to fill a cube with, so it is rejected as bad data, and the message
  // must mention the cube.
  Bytes png = HalfAndHalfPng();
  testing::internal::CaptureStderr();
  EXPECT_EQ(D3DXERR_INVALIDDATA, D3DXCreateCubeTextureFromFileInMemory(dev, png.data(), static_cast<UINT>(png.size()), &cube));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("cube"));
}

// Separates two kinds of failure: damaged file contents give D3DXERR_INVALIDDATA, while bad
// arguments give D3DERR_INVALIDCALL. `tex` starts as null and no call here succeeds, so the null
// checks cover the calls before them.
TEST_F(DeviceFixture, BadFilesAndArgumentsFailWithoutATexture) {
  Bytes truncated = HalfAndHalfPng();
  // Cutting 20 bytes off the end leaves the start of the PNG intact, so the image is still
  // recognisable but incomplete.
  truncated.resize(truncated.size() - 20);
  IDirect3DTexture9* tex = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(D3DXERR_INVALIDDATA, D3DXCreateTextureFromFileInMemory(dev, truncated.data(), static_cast<UINT>(truncated.size()), &tex));
  EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
  EXPECT_EQ(nullptr, tex);
  Bytes png = HalfAndHalfPng();
  EXPECT_EQ(D3DERR_INVALIDCALL, D3DXCreateTextureFromFileInMemory(dev, nullptr, 10, &tex));
  EXPECT_EQ(D3DERR_INVALIDCALL, D3DXCreateTextureFromFileInMemory(dev, png.data(), 0, &tex));
  testing::internal::CaptureStderr();
  // The data is good here; the call must fail because 9 is not a valid filter, given for both the
  // image and the mip filter.
  EXPECT_EQ(D3DERR_INVALIDCALL, D3DXCreateTextureFromFileInMemoryEx(dev, png.data(), static_cast<UINT>(png.size()), 0, 0,
                                                                    1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, 9, 9, 0,
                                                                    nullptr, nullptr, &tex));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(nullptr, tex);
}

TEST_F(DeviceFixture, LoadSurfaceFromFileAndMemory) {
  Surface* s = new Surface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, 0);
  Bytes png = HalfAndHalfPng();
  // Right and bottom edges are exclusive: this covers columns 2 and 3 and all three rows, squeezed
  // into the 2x1 destination below.
  RECT src = {2, 0, 4, 3};  // one red column and one blue column
  RECT dst = {0, 0, 2, 1};
  D3DXIMAGE_INFO info;
  ASSERT_EQ(S_OK, D3DXLoadSurfaceFromFileInMemory(s, nullptr, &dst, png.data(), static_cast<UINT>(png.size()), &src,
                                                  D3DX_FILTER_POINT, 0, &info));
  EXPECT_EQ(0xFFFF0000u, s->Argb(0, 0));
  EXPECT_EQ(0xFF0000FFu, s->Argb(1, 0));
  EXPECT_EQ(0x00000000u, s->Argb(0, 1));  // outside the destination rectangle
  EXPECT_EQ(6u, info.Width);

  const DWORD pixels[4] = {0xFF112233, 0xFF445566, 0xFF778899, 0xFFAABBCC};
  RECT all = {0, 0, 2, 2};
  // A null destination rectangle means the whole surface, so the 2x2 source is stretched to 4x4
  // and each source pixel fills a 2x2 block: (1, 1) still shows the first pixel and (3, 3) the
  // last. The pitch of 8 is two pixels of 4 bytes.
  ASSERT_EQ(S_OK, D3DXLoadSurfaceFromMemory(s, nullptr, nullptr, pixels, D3DFMT_A8R8G8B8, 8, nullptr, &all,
                                            D3DX_FILTER_POINT, 0));
  EXPECT_EQ(0xFF112233u, s->Argb(0, 0));
  EXPECT_EQ(0xFF112233u, s->Argb(1, 1));
  EXPECT_EQ(0xFFAABBCCu, s->Argb(3, 3));

  // Starts inside the 4x4 surface but ends at 5, past its edge. The call must refuse it instead of
  // clipping it.
  RECT outside = {3, 3, 5, 5};
  testing::internal::CaptureStderr();
  EXPECT_EQ(D3DERR_INVALIDCALL, D3DXLoadSurfaceFromFileInMemory(s, nullptr, &outside, png.data(),
                                                                static_cast<UINT>(png.size()), nullptr,
                                                                D3DX_DEFAULT, 0, nullptr));
  testing::internal::GetCapturedStderr();
  s->Release();
}

// Writes a surface in each format, loads it back as a texture and compares pixels, then covers
// saving a texture and two saves that must fail.
TEST_F(DeviceFixture, SaveAndReloadThroughFiles) {
  Surface* s = new Surface(5, 3, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, 0);
  for (UINT i = 0; i < 15; ++i) {
    // Each pixel gets its own red and green. The largest step, 14 * 0x110800 = 0xEE7000, stays
    // within the low 24 bits, so alpha remains 0x80 throughout.
    const DWORD c = 0x80000000u | (i * 0x110800u);
    std::memcpy(&s->bytes[i * 4], &c, 4);
  }
  const std::string dir = hmtest::MakeTempDir("d3dx-save");
  // The tolerance is the allowed difference per channel. BMP and PNG must return exact colours;
  // JPEG is lossy and needs room.
  struct { D3DXIMAGE_FILEFORMAT type; const char* name; int tolerance; } cases[] = {
      {D3DXIFF_BMP, "shot.bmp", 0}, {D3DXIFF_PNG, "shot.png", 0}, {D3DXIFF_JPG, "shot.jpg", 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    ASSERT_EQ(S_OK, D3DXSaveSurfaceToFileA(path.c_str(), c.type, s, nullptr, nullptr));
    IDirect3DTexture9* tex = nullptr;
    D3DXIMAGE_INFO info;
    // The non-power-of-two default keeps the 5x3 size, so saved and loaded pixels line up one to
    // one with no scaling.
    ASSERT_EQ(S_OK, D3DXCreateTextureFromFileExA(dev, path.c_str(), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
                                                 D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                 &info, nullptr, &tex));
    EXPECT_EQ(c.type, info.ImageFileFormat);
    EXPECT_EQ(5u, info.Width);
    for (UINT i = 0; i < 15; ++i) {
      const DWORD want = s->Argb(i % 5, i / 5), got = Level(tex, 0)->Argb(i % 5, i / 5);
      // Shifts 0, 8 and 16 compare blue, green and red. Alpha is left out, as JPEG can't store it.
      for (int sh = 0; sh < 24; sh += 8)
        EXPECT_NEAR(static_cast<int>((want >> sh) & 0xff), static_cast<int>((got >> sh) & 0xff), c.tolerance) << i;
    }
    tex->Release();
  }
  // A texture saves its level 0; a path that cannot be created fails and leaves nothing.
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(S_OK, D3DXCreateTexture(dev, 4, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &tex));
  const std::string texPath = dir + "/tex.png";
  EXPECT_EQ(S_OK, D3DXSaveTextureToFileA(texPath.c_str(), D3DXIFF_PNG, tex, nullptr));
  D3DXIMAGE_INFO info;
  EXPECT_EQ(S_OK, D3DXGetImageInfoFromFileA(texPath.c_str(), &info));
  EXPECT_EQ(4u, info.Width);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(FAILED(D3DXSaveTextureToFileA((dir + "/no/such/dir/x.jpg").c_str(), D3DXIFF_JPG, tex, nullptr)));
  // The message must name the file, so that a failed save can be traced to its path.
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("x.jpg"));
  tex->Release();
  // A DEFAULT-pool surface is not lockable: saving it fails instead of reading garbage.
  Surface* rt = new Surface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(FAILED(D3DXSaveSurfaceToFileA((dir + "/rt.bmp").c_str(), D3DXIFF_BMP, rt, nullptr, nullptr)));
  testing::internal::GetCapturedStderr();
  rt->Release();
  s->Release();
}

// Fills level 0 directly and then asks for the lower level to be rebuilt from it. Two red and two
// black pixels average to 127.5 in red, rounded to 0x80, with alpha still 0xFF.
TEST_F(DeviceFixture, FilterTextureRebuildsLowerLevels) {
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(S_OK, D3DXCreateTexture(dev, 2, 2, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex));
  const DWORD px[4] = {0xFFFF0000, 0xFF000000, 0xFF000000, 0xFFFF0000};
  std::memcpy(Level(tex, 0)->bytes.data(), px, 16);
  ASSERT_EQ(S_OK, D3DXFilterTexture(tex, nullptr, 0, D3DX_DEFAULT));
  EXPECT_EQ(0xFF800000u, Level(tex, 1)->Argb(0, 0));
  tex->Release();
}

}  // namespace

namespace {

// Tells apart two failures that share one error code: a resource that can't be found, and one that
// is found but holds no known image format. Only the messages differ, so the test checks their
// text.
TEST_F(DeviceFixture, ResourcesThatAreMissingOrNotImagesFail) {
  IDirect3DTexture9* tex = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(D3DXERR_INVALIDDATA,
            D3DXCreateTextureFromResourceExA(dev, nullptr, MAKEINTRESOURCEA(999), D3DX_DEFAULT_NONPOW2,
                                             D3DX_DEFAULT_NONPOW2, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                             D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &tex));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("resource 999 not found"));
  // RT_RCDATA 1 of this test program is a text file.
  testing::internal::CaptureStderr();
  EXPECT_EQ(D3DXERR_INVALIDDATA,
            D3DXCreateTextureFromResourceExA(dev, nullptr, MAKEINTRESOURCEA(1), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
                                             D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                             nullptr, nullptr, &tex));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("unrecognised"));
  EXPECT_EQ(nullptr, tex);
}

}  // namespace
