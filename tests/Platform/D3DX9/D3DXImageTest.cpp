// Image readers and writers against small files built here, byte by byte or through
// libpng / libjpeg directly, so a reader fault cannot hide behind the matching writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "D3DX9/D3DX9Tex.h"
#include "D3DX9/D3DXPixels.h"
#include "D3DXImageFixtures.h"
#include "common/TestSupport.h"

namespace {

using Bytes = std::vector<BYTE>;
using d3dx::DecodedImage;
using namespace d3dxfix;

// Pixel (x, y) of a decoded A8R8G8B8 level as 0xAARRGGBB.
DWORD ArgbAt(const DecodedImage& img, UINT x, UINT y, UINT face = 0, UINT mip = 0) {
  // The index uses the width of the level and not of the image, so smaller mips are addressed
  // correctly. Levels are packed at 4 bytes a pixel, stored as B, G, R, A.
  const d3dx::Level& l = img.level(face, mip);
  const BYTE* p = &l.bytes[(static_cast<size_t>(y) * l.width + x) * 4];
  // The alpha byte is widened to DWORD before the shift, since a value of 0x80 or more shifted by
  // 24 would not fit in an int.
  return (static_cast<DWORD>(p[3]) << 24) | (p[2] << 16) | (p[1] << 8) | p[0];
}

TEST(D3DXImage, PngColourAndAlphaDecodeExactly) {
  // PNG is lossless, so the values must match exactly. 0x000000FF has zero alpha but full blue,
  // which shows that colour is neither cleared nor multiplied by alpha.
  const std::vector<DWORD> px = {0xFFFF0000, 0x8000FF00, 0x000000FF, 0xFF123456, 0xFFFFFFFF, 0x40000000};
  Bytes png = MakePng(3, 2, px, true);
  DecodedImage img;
  ASSERT_EQ(S_OK, d3dx::DecodeImage(png.data(), png.size(), false, &img));
  EXPECT_EQ(3u, img.width);
  EXPECT_EQ(2u, img.height);
  EXPECT_EQ(D3DFMT_A8R8G8B8, img.fileFormat);
  EXPECT_EQ(static_cast<DWORD>(D3DXIFF_PNG), img.fileType);
  // The picture is 3 wide, so pixel 4 is at (4 % 3, 4 / 3) = (1, 1).
  for (UINT i = 0; i < 6; ++i) EXPECT_EQ(px[i], ArgbAt(img, i % 3, i / 3)) << "pixel " << i;

  // Without an alpha channel the same reader must report D3DFMT_X8R8G8B8. This half goes through
  // the public info function, which fills in its own structure.
  Bytes rgb = MakePng(2, 1, {0xFF102030, 0xFFA0B0C0}, false);
  D3DXIMAGE_INFO info;
  ASSERT_EQ(S_OK, D3DXGetImageInfoFromFileInMemory(rgb.data(), static_cast<UINT>(rgb.size()), &info));
  EXPECT_EQ(D3DFMT_X8R8G8B8, info.Format);
  EXPECT_EQ(1u, info.MipLevels);
  EXPECT_EQ(D3DRTYPE_TEXTURE, info.ResourceType);
  EXPECT_EQ(D3DXIFF_PNG, info.ImageFileFormat);
}

TEST(D3DXImage, JpegDecodesColourAndGrey) {
  Bytes jpg = MakeJpeg(16, 8, 200, 100, 50, false);
  DecodedImage img;
  ASSERT_EQ(S_OK, d3dx::DecodeImage(jpg.data(), jpg.size(), false, &img));
  EXPECT_EQ(16u, img.width);
  EXPECT_EQ(8u, img.height);
  EXPECT_EQ(D3DFMT_X8R8G8B8, img.fileFormat);
  DWORD c = ArgbAt(img, 5, 3);
  // JPEG has no alpha, so the decoder must supply full opacity. The colours are compared with a
  // small tolerance because the compression is lossy.
  EXPECT_EQ(0xFFu, c >> 24);
  EXPECT_NEAR(200, static_cast<int>((c >> 16) & 0xff), 3);
  EXPECT_NEAR(100, static_cast<int>((c >> 8) & 0xff), 3);
  EXPECT_NEAR(50, static_cast<int>(c & 0xff), 3);

  Bytes grey = MakeJpeg(8, 8, 77, 77, 77, true);
  // img still holds the colour picture, so this also checks that a decode replaces the earlier
  // result.
  ASSERT_EQ(S_OK, d3dx::DecodeImage(grey.data(), grey.size(), false, &img));
  EXPECT_EQ(D3DFMT_L8, img.fileFormat);
  c = ArgbAt(img, 0, 0);
  EXPECT_NEAR(77, static_cast<int>(c & 0xff), 2);
  // A grey file is spread over the colour channels, so green and blue must be equal even if the
  // value is slightly off.
  EXPECT_EQ((c >> 8) & 0xff, c & 0xff);
}

// One 2x2 file: the header fields and raw pixel bytes that go into MakeTga, and the format and
// pixels that must come out.
struct TgaCase {
  const char* name;
  BYTE type, bpp, descriptor;
  Bytes pixels;  // file order
  D3DFORMAT fileFormat;
  std::vector<DWORD> want;  // 2x2, top row first
};

TEST(D3DXImage, TgaTable) {
  // Pixels are stored as B, G, R, A, so the bytes 1, 2, 3, 4 read as 0x04030201. In the
  // descriptor, 0x20 means top row first, 0x10 means right to left, and the low four bits give the
  // alpha depth: 0x38 is 0x20 + 0x10 + 8. In RLE data a packet byte with the top bit set is a run,
  // and its low seven bits plus one give the length: 0x82 is a run of 3, 0x00 is one raw pixel.
  const TgaCase cases[] = {
      // Bottom-up (descriptor bit 5 clear): the first row in the file is the bottom row.
      {"24bitBottomUp", 2, 24, 0x00,
       {0, 0, 255, 0, 255, 0, /*row 2*/ 255, 0, 0, 255, 255, 255},
       D3DFMT_R8G8B8, {0xFF0000FF, 0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00}},
      {"32bitTopDown", 2, 32, 0x28,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       D3DFMT_A8R8G8B8, {0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D}},
      {"32bitRightToLeftTopDown", 2, 32, 0x38,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       D3DFMT_A8R8G8B8, {0x08070605, 0x04030201, 0x100F0E0D, 0x0C0B0A09}},
      // RLE: one run of 3 red pixels, then one raw blue pixel.
      {"24bitRle", 10, 24, 0x20,
       {0x82, 0, 0, 255, 0x00, 255, 0, 0},
       D3DFMT_R8G8B8, {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFF0000FF}},
      {"8bitGrey", 3, 8, 0x20, {0, 85, 170, 255}, D3DFMT_L8, {0xFF000000, 0xFF555555, 0xFFAAAAAA, 0xFFFFFFFF}},
      // A1R5G5B5 with one alpha bit: 0x8000 | red, and a transparent green.
      {"16bitAlpha", 2, 16, 0x21, {0x00, 0xFC, 0xE0, 0x03, 0x1F, 0x80, 0xFF, 0xFF}, D3DFMT_A1R5G5B5,
       {0xFFFF0000, 0x0000FF00, 0xFF0000FF, 0xFFFFFFFF}},
  };
  for (const TgaCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes tga = MakeTga(c.type, 2, 2, c.bpp, c.descriptor, c.pixels);
    DecodedImage img;
    ASSERT_EQ(S_OK, d3dx::DecodeImage(tga.data(), tga.size(), false, &img));
    EXPECT_EQ(c.fileFormat, img.fileFormat);
    EXPECT_EQ(static_cast<DWORD>(D3DXIFF_TGA), img.fileType);
    // Both pixel lists run left to right from the top row, so i % 2 is the column and i / 2 the
    // row, whatever order the file used.
    for (UINT i = 0; i < 4; ++i) EXPECT_EQ(c.want[i], ArgbAt(img, i % 2, i / 2)) << std::hex << "pixel " << i;
  }
}

TEST(D3DXImage, BmpTable) {
  // 3x2 at 24 bits: rows padded to 12 bytes; bottom-up.
  Bytes bmp24 = MakeBmp(3, 2, 24, {/*bottom*/ 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0,
                                   /*top*/ 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0});
  DecodedImage img;
  ASSERT_EQ(S_OK, d3dx::DecodeImage(bmp24.data(), bmp24.size(), false, &img));
  EXPECT_EQ(D3DFMT_R8G8B8, img.fileFormat);
  // The second row in the file is the top of the picture. Its first pixel is stored as 1, 2, 3,
  // that is blue, green, red, which gives 0xFF030201. The other three checks take the far end of
  // this row and both ends of the bottom row, so a mistake in the padding or row order shows up.
  EXPECT_EQ(0xFF030201u, ArgbAt(img, 0, 0));
  EXPECT_EQ(0xFF090807u, ArgbAt(img, 2, 0));
  EXPECT_EQ(0xFF0000FFu, ArgbAt(img, 0, 1));
  EXPECT_EQ(0xFFFF0000u, ArgbAt(img, 2, 1));

  // Negative height: top-down; 32-bit BI_RGB ignores the fourth byte.
  Bytes bmp32 = MakeBmp(1, -2, 32, {10, 20, 30, 0, 40, 50, 60, 0});
  ASSERT_EQ(S_OK, d3dx::DecodeImage(bmp32.data(), bmp32.size(), false, &img));
  EXPECT_EQ(D3DFMT_X8R8G8B8, img.fileFormat);
  // The stored bytes 10, 20, 30 are blue 0x0A, green 0x14 and red 0x1E. The fourth byte is 0, yet
  // the pixel must be opaque.
  EXPECT_EQ(0xFF1E140Au, ArgbAt(img, 0, 0));
  EXPECT_EQ(0xFF3C3228u, ArgbAt(img, 0, 1));

  // 8-bit with a two-entry colour table.
  Bytes bmp8 = MakeBmp(2, 1, 8, {1, 0, 0, 0}, {0xFF000000, 0xFF00FF00});
  ASSERT_EQ(S_OK, d3dx::DecodeImage(bmp8.data(), bmp8.size(), false, &img));
  EXPECT_EQ(D3DFMT_P8, img.fileFormat);
  // The row holds the indices 1 and 0 plus two bytes of padding. MakeBmp drops the alpha of table
  // entries, so the 0xFF here has to come from the decoder.
  EXPECT_EQ(0xFF00FF00u, ArgbAt(img, 0, 0));
  EXPECT_EQ(0xFF000000u, ArgbAt(img, 1, 0));
}

TEST(D3DXImage, DdsWithMipsKeepsEveryLevel) {
  // 4x4 A8R8G8B8 with 3 levels: 16 + 4 + 1 pixels, each level one colour.
  Bytes dds = DdsHeader(4, 4, 3, DdsArgb(), 0);
  AppendSolid(&dds, 16, 0x11223344);
  AppendSolid(&dds, 4, 0x55667788);
  AppendSolid(&dds, 1, 0x99AABBCC);
  DecodedImage img;
  ASSERT_EQ(S_OK, d3dx::DecodeImage(dds.data(), dds.size(), false, &img));
  EXPECT_EQ(3u, img.mipLevels);
  EXPECT_EQ(D3DFMT_A8R8G8B8, img.format);
  // The last pixel of each level is checked, because a level that started too far into the data
  // would show the colour of the next one there.
  EXPECT_EQ(0x11223344u, ArgbAt(img, 3, 3, 0, 0));
  EXPECT_EQ(2u, img.level(0, 1).width);
  EXPECT_EQ(0x55667788u, ArgbAt(img, 1, 1, 0, 1));
  EXPECT_EQ(0x99AABBCCu, ArgbAt(img, 0, 0, 0, 2));
  D3DXIMAGE_INFO info;
  // The info function must report the same level count as the full decode.
  ASSERT_EQ(S_OK, D3DXGetImageInfoFromFileInMemory(dds.data(), static_cast<UINT>(dds.size()), &info));
  EXPECT_EQ(3u, info.MipLevels);
  EXPECT_EQ(D3DXIFF_DDS, info.ImageFileFormat);
}

TEST(D3DXImage, CubeDdsHasSixFacesInOrder) {
  // 0x200 marks a cube map and 0xFC00 holds the six face bits, one for each face; the partial cube
  // in the malformed table sets just one of them.
  Bytes dds = DdsHeader(2, 2, 1, DdsXrgb(), 0x200 | 0xFC00);
  // Each face is four pixels of one colour with the face number in the blue byte, so face 3 is
  // 0xFF000030 and a swapped pair of faces would be seen.
  for (DWORD f = 0; f < 6; ++f) AppendSolid(&dds, 4, 0xFF000000 | (f * 0x10));
  DecodedImage img;
  ASSERT_EQ(S_OK, d3dx::DecodeImage(dds.data(), dds.size(), false, &img));
  EXPECT_EQ(6u, img.faces);
  EXPECT_EQ(D3DRTYPE_CUBETEXTURE, img.resourceType);
  EXPECT_EQ(D3DFMT_X8R8G8B8, img.fileFormat);
  for (UINT f = 0; f < 6; ++f) EXPECT_EQ(0xFF000000u | (f * 0x10), ArgbAt(img, 1, 1, f, 0));
}

TEST(D3DXImage, DxtBlocksDecodeThroughSquish) {
  // DXT1 block: colour0 = pure red (0xF800) > colour1 = pure blue (0x001F), so 4-colour mode;
  // index rows: 00 (colour0) for the top two rows, 01 (colour1) for the bottom two.
  Bytes dds = DdsHeader(4, 4, 1, DdsFourCC(D3DFMT_DXT1), 0);
  // The two endpoints are stored low byte first, then comes one index byte per row with two bits a
  // pixel. 0x55 is 01 01 01 01, so all four pixels of that row take colour1.
  const BYTE block[8] = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x00, 0x55, 0x55};
  dds.insert(dds.end(), block, block + 8);
  DecodedImage img;
  ASSERT_EQ(S_OK, d3dx::DecodeImage(dds.data(), dds.size(), false, &img));
  EXPECT_EQ(D3DFMT_DXT1, img.format);
  d3dx::Picture pic;
  // The pitch is that of a row of blocks, not of pixels: one DXT1 block across is 8 bytes, one
  // DXT5 block below is 16.
  ASSERT_TRUE(d3dx::ReadPixels(D3DFMT_DXT1, img.level(0, 0).bytes.data(), 8, 4, 4, &pic));
  EXPECT_FLOAT_EQ(1.0f, pic.at(0, 0).r);
  EXPECT_FLOAT_EQ(0.0f, pic.at(0, 0).b);
  EXPECT_FLOAT_EQ(1.0f, pic.at(3, 3).b);
  EXPECT_FLOAT_EQ(0.0f, pic.at(3, 3).r);

  // DXT5: explicit alpha endpoints 255 / 0, all alpha indices 1 (alpha1 = 0): transparent.
  Bytes dxt5 = DdsHeader(4, 4, 1, DdsFourCC(D3DFMT_DXT5), 0);
  // Alpha indices take three bits each. The bytes 0x49, 0x92, 0x24 form 0x249249, which is 001
  // eight times over, and the second group covers the other eight pixels. Both colour endpoints
  // are 0xF800 and every colour index is 0, so the block is red throughout.
  const BYTE b5[16] = {255, 0, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24, 0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
  dxt5.insert(dxt5.end(), b5, b5 + 16);
  ASSERT_EQ(S_OK, d3dx::DecodeImage(dxt5.data(), dxt5.size(), false, &img));
  ASSERT_TRUE(d3dx::ReadPixels(D3DFMT_DXT5, img.level(0, 0).bytes.data(), 16, 4, 4, &pic));
  EXPECT_FLOAT_EQ(0.0f, pic.at(2, 1).a);
  // Colour must survive zero alpha, so red is still 1 here.
  EXPECT_FLOAT_EQ(1.0f, pic.at(2, 1).r);

  // Encoding a solid colour and decoding it again keeps the colour.
  d3dx::Picture solid;
  solid.width = 6;  // not a multiple of 4: partial blocks
  solid.height = 2;
  solid.px.assign(12, d3dx::Rgba{0.0f, 1.0f, 0.0f, 1.0f});
  for (D3DFORMAT f : {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5}) {
    SCOPED_TRACE(d3dx::FormatName(f));
    // Six pixels span two blocks and two rows need one, so the buffer holds two blocks: 16 bytes
    // for DXT1, 32 for DXT3 and DXT5.
    Bytes blocks(d3dx::SurfaceBytes(f, 6, 2));
    ASSERT_TRUE(d3dx::WritePixels(f, solid, blocks.data(), d3dx::RowBytes(f, 6)));
    d3dx::Picture back;
    ASSERT_TRUE(d3dx::ReadPixels(f, blocks.data(), d3dx::RowBytes(f, 6), 6, 2, &back));
    // Pixel (5, 1) lies in the second block, which the picture fills only in part, so the values
    // used to pad a block must not leak into the real pixels.
    EXPECT_FLOAT_EQ(1.0f, back.at(5, 1).g);
    EXPECT_FLOAT_EQ(0.0f, back.at(5, 1).r);
    EXPECT_FLOAT_EQ(1.0f, back.at(5, 1).a);
  }
}

// A named broken file. The bytes come from a function, so each file is built when its own case
// runs.
struct BadCase {
  const char* name;
  std::function<Bytes()> make;
};

// A good JPEG whose entropy-coded data is overwritten in the middle: libjpeg warns of corrupt
// data and would go on with made-up pixels.
Bytes CorruptJpegScan() {
  Bytes b = MakeJpeg(64, 64, 10, 200, 30, false);
  size_t sos = 0;
  // Finds the FF DA marker that opens the scan. The loop does not stop at the first match, so the
  // last one in the file is used.
  for (size_t i = 0; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xDA) sos = i;
  // Skips the two marker bytes and the scan header. Its length is stored high byte first and
  // counts its own two bytes, so a length of 12 gives start = sos + 14.
  const size_t start = sos + 2 + (b[sos + 2] << 8 | b[sos + 3]);
  // The first four bytes of the scan and the last eight of the file are left alone, so the file
  // still begins and ends like a proper JPEG. The pattern never writes 0xFF, which would start a
  // marker and make this a different kind of damage.
  for (size_t i = start + 4; i < b.size() - 8; ++i) b[i] = static_cast<BYTE>(i * 37 + 11) == 0xFF ? 0 : static_cast<BYTE>(i * 37 + 11);
  return b;
}

TEST(D3DXImage, MalformedFilesFailWithInvalidDataAndALogLine) {
  // Several cases patch one header byte. In a BMP the pixel offset is at 10, the width at 18, the
  // compression at 30 and the table size at 46; byte 21 is the top of the width, so 0x40 there
  // makes it 0x40000001. Others miss by the least amount: 15 of 16 pixels, or 63 bytes where four
  // DXT5 blocks need 64. A 4x4 picture has three levels, so a header with four is refused although
  // there is data for all of them. TGA packet 0x84 is a run of 5 in a picture of 4 pixels.
  const BadCase cases[] = {
      {"Empty", [] { return Bytes(); }},
      {"Unrecognised", [] { return Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}; }},
      {"PngTruncated", [] { Bytes b = MakePng(8, 8, std::vector<DWORD>(64, 0xFF336699), true); b.resize(b.size() / 2); return b; }},
      {"PngHeaderOnly", [] { return Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}; }},
      {"PngCorruptChunk", [] { Bytes b = MakePng(8, 8, std::vector<DWORD>(64, 0xFF336699), true); for (size_t i = 40; i < 60 && i < b.size(); ++i) b[i] ^= 0x5a; return b; }},
      {"JpegTruncated", [] { Bytes b = MakeJpeg(32, 32, 10, 20, 30, false); b.resize(b.size() * 2 / 3); return b; }},
      {"JpegHeaderOnly", [] { return Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16}; }},
      {"JpegCorruptScan", [] { return CorruptJpegScan(); }},
      {"DdsShorterThanHeader", [] { Bytes b = DdsHeader(4, 4, 1, DdsArgb(), 0); b.resize(100); return b; }},
      {"DdsPixelsMissing", [] { Bytes b = DdsHeader(4, 4, 1, DdsArgb(), 0); AppendSolid(&b, 15, 0); return b; }},
      {"DdsLiesAboutMips", [] { Bytes b = DdsHeader(4, 4, 3, DdsArgb(), 0); AppendSolid(&b, 16, 0); AppendSolid(&b, 4, 0); return b; }},
      {"DdsMoreMipsThanSize", [] { Bytes b = DdsHeader(4, 4, 4, DdsArgb(), 0); AppendSolid(&b, 16 + 4 + 1 + 1, 0); return b; }},
      {"DdsHugeSize", [] { Bytes b = DdsHeader(0x7fffffff, 0x7fffffff, 1, DdsArgb(), 0); AppendSolid(&b, 16, 0); return b; }},
      {"DdsZeroWidth", [] { Bytes b = DdsHeader(0, 4, 1, DdsArgb(), 0); AppendSolid(&b, 16, 0); return b; }},
      {"DdsDxtTruncated", [] { Bytes b = DdsHeader(8, 8, 1, DdsFourCC(D3DFMT_DXT5), 0); b.resize(b.size() + 63); return b; }},
      {"DdsPartialCube", [] { Bytes b = DdsHeader(2, 2, 1, DdsXrgb(), 0x200 | 0x400); AppendSolid(&b, 24, 0); return b; }},
      {"DdsCubeMissingFaces", [] { Bytes b = DdsHeader(2, 2, 1, DdsXrgb(), 0x200 | 0xFC00); AppendSolid(&b, 20, 0); return b; }},
      {"DdsUnknownFourCC", [] { Bytes b = DdsHeader(4, 4, 1, DdsFourCC(MAKEFOURCC('A', 'T', 'I', '2')), 0); b.resize(b.size() + 64); return b; }},
      {"DdsBadHeaderSize", [] { Bytes b = DdsHeader(4, 4, 1, DdsArgb(), 0); b[4] = 0; AppendSolid(&b, 16, 0); return b; }},
      {"TgaTruncated", [] { Bytes b = MakeTga(2, 4, 4, 32, 0, Bytes(64, 7)); b.resize(b.size() - 1); return b; }},
      {"TgaRlePastEnd", [] { return MakeTga(10, 2, 2, 24, 0, Bytes{0x84, 1, 2, 3}); }},
      {"TgaRleTruncated", [] { return MakeTga(10, 2, 2, 24, 0, Bytes{0x01, 1, 2, 3}); }},
      {"TgaColourMapped", [] { return MakeTga(1, 2, 2, 8, 0, Bytes(4, 0)); }},
      {"TgaBadDepth", [] { return MakeTga(2, 2, 2, 12, 0, Bytes(8, 0)); }},
      {"TgaIdPastEnd", [] { Bytes b = MakeTga(2, 1, 1, 24, 0, Bytes(3, 0)); b[0] = 200; return b; }},
      {"TgaRleFarTooShort", [] { return MakeTga(10, 16000, 16000, 32, 0, Bytes{0xff, 1, 2, 3, 4}); }},
      {"BmpTruncated", [] { Bytes b = MakeBmp(4, 4, 24, Bytes(48, 9)); b.resize(b.size() - 5); return b; }},
      {"BmpPixelOffsetPastEnd", [] { Bytes b = MakeBmp(1, 1, 24, Bytes(4, 9)); b[10] = 0xff; b[11] = 0xff; return b; }},
      {"BmpPixelOffsetZero", [] { Bytes b = MakeBmp(1, 1, 24, Bytes(4, 9)); b[10] = 0; return b; }},
      {"BmpPixelOffsetInHeader", [] { Bytes b = MakeBmp(1, 1, 24, Bytes(4, 9)); b[10] = 30; return b; }},
      {"BmpPixelOffsetInTable", [] { Bytes b = MakeBmp(1, 1, 8, Bytes{0, 0, 0, 0}, {0xFF000000, 0xFFFFFFFF}); b[10] = 54; return b; }},
      {"BmpIndexOutsideTable", [] { return MakeBmp(1, 1, 8, Bytes{5, 0, 0, 0}, {0xFF000000, 0xFFFFFFFF}); }},
      {"BmpRleCompression", [] { Bytes b = MakeBmp(1, 1, 8, Bytes{0, 0, 0, 0}, {0xFF000000}); b[30] = 1; return b; }},
      {"BmpHugeWidth", [] { Bytes b = MakeBmp(1, 1, 24, Bytes(4, 9)); b[21] = 0x40; return b; }},
      {"BmpTableTooLarge", [] { Bytes b = MakeBmp(1, 1, 8, Bytes{0, 0, 0, 0}, {0xFF000000}); b[46] = 0; b[47] = 0x10; return b; }},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = c.make();
    // The buffer is copied to an exact-size allocation so that a read past it shows up
    // under a memory checker.
    std::unique_ptr<BYTE[]> exact(new BYTE[bytes.size() + (bytes.empty() ? 1 : 0)]);
    // An empty file gets one spare byte but is still passed with size 0, so the decoder sees a
    // real pointer. The copy is skipped because an empty vector may return a null data().
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    DecodedImage img;
    // Each call gets its own capture, and it must be collected before the next one starts, since
    // googletest allows one stderr capture at a time.
    testing::internal::CaptureStderr();
    HRESULT hr = d3dx::DecodeImage(exact.get(), bytes.size(), false, &img);
    std::string log = testing::internal::GetCapturedStderr();
    // EXPECT and not ASSERT, so one failing case does not hide the ones after it.
    EXPECT_EQ(D3DXERR_INVALIDDATA, hr);
    EXPECT_NE(std::string::npos, log.find("D3DX: ")) << log;
    D3DXIMAGE_INFO info;
    testing::internal::CaptureStderr();
    // The info function is run on the same bytes to check that it copes with them. Its log text is
    // collected just to keep it out of the test output.
    HRESULT infoHr = D3DXGetImageInfoFromFileInMemory(exact.get(), static_cast<UINT>(bytes.size()), &info);
    testing::internal::GetCapturedStderr();
    // Header-only reads may accept a file whose pixels are broken, never the other way round.
    if (FAILED(infoHr)) {
      // Two error codes are accepted from the public function, while DecodeImage above must return
      // D3DXERR_INVALIDDATA for every case.
      EXPECT_TRUE(infoHr == D3DXERR_INVALIDDATA || infoHr == D3DERR_INVALIDCALL);
    }
  }
}

// A header that claims more than the largest texture is refused by its size alone, before the
// reader allocates the picture (65535 x 65535 x 4 bytes is 17 GB).
TEST(D3DXImage, OversizedPicturesAreRefusedByTheirHeader) {
  // The smallest refused side here is 16385. In the BMP case the bytes 0x01, 0x40 at offset 18
  // make the width 0x4001, which is that number. The DDS case carries all its 16385 pixels, so it
  // cannot fail for missing data.
  const BadCase cases[] = {
      {"TgaHeaderOnly", [] { return MakeTga(2, 65535, 65535, 32, 0, Bytes()); }},
      {"TgaRle", [] { return MakeTga(10, 65535, 65535, 32, 0, Bytes{0xff, 1, 2, 3, 4}); }},
      {"TgaJustTooWide", [] { return MakeTga(2, 16385, 1, 8, 0, Bytes(16385 * 3, 0)); }},
      {"Dds", [] { Bytes b = DdsHeader(16385, 1, 1, DdsArgb(), 0); AppendSolid(&b, 16385, 0); return b; }},
      {"Bmp", [] { Bytes b = MakeBmp(1, 1, 24, Bytes(4, 9)); b[18] = 0x01; b[19] = 0x40; return b; }},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.make();
    DecodedImage img;
    testing::internal::CaptureStderr();
    EXPECT_EQ(D3DXERR_INVALIDDATA, d3dx::DecodeImage(bytes.data(), bytes.size(), false, &img));
    const std::string log = testing::internal::GetCapturedStderr();
    // The error code alone would not prove the point, because a truncated file returns the same
    // one. The text shows that the size was the reason.
    EXPECT_NE(std::string::npos, log.find("too large")) << log;
  }
}

// Every channel is a whole number of 255ths, so a lossless format with 8 bits a channel can return
// it exactly. At a width of 5, a 24-bit BMP row has 15 bytes and needs padding. Alpha runs from 0
// to 224, so no pixel is opaque, and a format that drops alpha can be told from one that keeps it.
d3dx::Picture NoisyPicture() {
  d3dx::Picture pic;
  pic.width = 5;
  pic.height = 3;
  for (UINT i = 0; i < 15; ++i)
    pic.px.push_back(d3dx::Rgba{(i * 17 % 256) / 255.0f, (i * 40 % 256) / 255.0f, (255 - i * 9) / 255.0f,
                                (i * 16) / 255.0f});
  return pic;
}

// Smooth enough that JPEG's chroma subsampling and quantisation stay small.
d3dx::Picture SmoothPicture() {
  d3dx::Picture pic;
  pic.width = 16;
  pic.height = 8;
  // Red climbs from 0.2 to 0.5 across the picture and blue falls from 0.7 to 0.49 down it, in
  // steps of about 5 and 8 out of 255. Alpha is 1, as JPEG cannot carry it.
  for (UINT y = 0; y < 8; ++y)
    for (UINT x = 0; x < 16; ++x) pic.px.push_back(d3dx::Rgba{0.2f + x * 0.02f, 0.5f, 0.7f - y * 0.03f, 1.0f});
  return pic;
}

TEST(D3DXImage, SaveAndReloadRoundTrips) {
  // alpha is the flag passed to EncodeImage, tolerance is in steps of 1/255, and wantFormat is
  // what the file must report when read back. A BMP saved with alpha comes back as
  // D3DFMT_X8R8G8B8, because the reader ignores the fourth byte.
  struct { DWORD type; bool alpha; int tolerance; D3DFORMAT wantFormat; d3dx::Picture pic; } cases[] = {
      {D3DXIFF_BMP, false, 0, D3DFMT_R8G8B8, NoisyPicture()},
      {D3DXIFF_BMP, true, 0, D3DFMT_X8R8G8B8, NoisyPicture()},
      {D3DXIFF_PNG, true, 0, D3DFMT_A8R8G8B8, NoisyPicture()},
      {D3DXIFF_PNG, false, 0, D3DFMT_X8R8G8B8, NoisyPicture()},
      {D3DXIFF_DDS, true, 0, D3DFMT_A8R8G8B8, NoisyPicture()},
      {D3DXIFF_JPG, false, 10, D3DFMT_X8R8G8B8, SmoothPicture()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " alpha " << c.alpha);
    const d3dx::Picture& pic = c.pic;
    Bytes file;
    ASSERT_EQ(S_OK, d3dx::EncodeImage(c.type, pic, c.alpha, &file));
    DecodedImage img;
    ASSERT_EQ(S_OK, d3dx::DecodeImage(file.data(), file.size(), false, &img));
    EXPECT_EQ(c.wantFormat, img.fileFormat);
    ASSERT_EQ(pic.width, img.width);
    ASSERT_EQ(pic.height, img.height);
    d3dx::Picture back;
    // The pitch is 4 bytes a pixel even for a 24-bit file: fileFormat tells what the file held,
    // while the decoded level is stored in img.format.
    ASSERT_TRUE(d3dx::ReadPixels(img.format, img.level(0, 0).bytes.data(), pic.width * 4, pic.width, pic.height, &back));
    for (size_t i = 0; i < pic.px.size(); ++i) {
      const d3dx::Rgba& a = pic.px[i];
      const d3dx::Rgba& b = back.px[i];
      // The half step allows for float rounding but not for a neighbouring value, so a tolerance
      // of 0 still demands the same 8-bit number.
      EXPECT_NEAR(a.r * 255, b.r * 255, c.tolerance + 0.5) << i;
      EXPECT_NEAR(a.g * 255, b.g * 255, c.tolerance + 0.5) << i;
      EXPECT_NEAR(a.b * 255, b.b * 255, c.tolerance + 0.5) << i;
      // Alpha is compared only where the file keeps it. For BMP, and for files saved without
      // alpha, each pixel must come back fully opaque, although the noisy source has none that is.
      if (c.alpha && c.type != D3DXIFF_BMP)
        EXPECT_NEAR(a.a * 255, b.a * 255, 0.5) << i;
      else
        EXPECT_EQ(1.0f, b.a) << i;
    }
  }
}

// One pixel in one format: the colour to write, the exact bytes it must become, and the colour
// those bytes must read back as. The last differs from the first where the format rounds or lacks
// a channel.
struct FormatCase {
  D3DFORMAT fmt;
  d3dx::Rgba in;
  Bytes bytes;
  d3dx::Rgba back;
};

TEST(D3DXImage, PixelFormatTable) {
  // An alpha of 0.5 falls between two steps at every depth and is rounded up: 127.5 to 128 in
  // eight bits, 7.5 to 8 in four, and 0.5 to 1 in one.
  const d3dx::Rgba red{1, 0, 0, 1}, halfAlphaBlue{0, 0, 1, 0.5f};
  // Bytes are in memory order, low byte first, so A4R4G4B4 0x800F is listed as 0x0F, 0x80. In half
  // floats 0x3800 is 0.5, 0x3C00 is 1 and 0xC000 is -2; these formats keep values outside 0 to 1.
  // Channels a format lacks read as 1, except that A8 gives black.
  const FormatCase cases[] = {
      {D3DFMT_A8R8G8B8, halfAlphaBlue, {0xFF, 0, 0, 0x80}, {0, 0, 1, 128 / 255.0f}},
      {D3DFMT_X8R8G8B8, halfAlphaBlue, {0xFF, 0, 0, 0xFF}, {0, 0, 1, 1}},
      {D3DFMT_R8G8B8, red, {0, 0, 0xFF}, red},
      {D3DFMT_A8B8G8R8, red, {0xFF, 0, 0, 0xFF}, red},
      {D3DFMT_R5G6B5, red, {0x00, 0xF8}, red},
      {D3DFMT_A1R5G5B5, halfAlphaBlue, {0x1F, 0x80}, {0, 0, 1, 1}},
      {D3DFMT_X1R5G5B5, red, {0x00, 0xFC}, red},
      {D3DFMT_A4R4G4B4, halfAlphaBlue, {0x0F, 0x80}, {0, 0, 1, 8 / 15.0f}},
      {D3DFMT_A8, halfAlphaBlue, {0x80}, {0, 0, 0, 128 / 255.0f}},
      {D3DFMT_L8, d3dx::Rgba{1, 1, 1, 1}, {0xFF}, {1, 1, 1, 1}},
      {D3DFMT_A8L8, d3dx::Rgba{0, 0, 0, 1}, {0x00, 0xFF}, {0, 0, 0, 1}},
      {D3DFMT_R16F, d3dx::Rgba{0.5f, 0, 0, 0}, {0x00, 0x38}, {0.5f, 1, 1, 1}},
      {D3DFMT_G16R16F, d3dx::Rgba{1, -2, 0, 0}, {0x00, 0x3C, 0x00, 0xC0}, {1, -2, 1, 1}},
      {D3DFMT_A16B16G16R16F, d3dx::Rgba{0, 0.25f, 1, 2}, {0, 0, 0x00, 0x34, 0x00, 0x3C, 0x00, 0x40}, {0, 0.25f, 1, 2}},
      {D3DFMT_R32F, d3dx::Rgba{3.5f, 0, 0, 0}, {0, 0, 0x60, 0x40}, {3.5f, 1, 1, 1}},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(d3dx::FormatName(c.fmt));
    d3dx::Picture pic;
    pic.width = pic.height = 1;
    pic.px = {c.in};
    // The buffer is filled with 0xCD, a value found in none of the expected results, so a byte
    // that WritePixels leaves unwritten fails the comparison.
    Bytes out(d3dx::SurfaceBytes(c.fmt, 1, 1), 0xCD);
    ASSERT_EQ(c.bytes.size(), out.size());
    // There is a single row, so its pitch is the size of the whole buffer.
    ASSERT_TRUE(d3dx::WritePixels(c.fmt, pic, out.data(), out.size()));
    EXPECT_EQ(c.bytes, out);
    d3dx::Picture back;
    ASSERT_TRUE(d3dx::ReadPixels(c.fmt, out.data(), out.size(), 1, 1, &back));
    EXPECT_NEAR(c.back.r, back.px[0].r, 1e-6);
    EXPECT_NEAR(c.back.g, back.px[0].g, 1e-6);
    EXPECT_NEAR(c.back.b, back.px[0].b, 1e-6);
    EXPECT_NEAR(c.back.a, back.px[0].a, 1e-6);
  }
}

TEST(D3DXImage, ResampleFilters) {
  d3dx::Picture src;
  src.width = 4;
  src.height = 1;
  for (float v : {0.0f, 0.2f, 0.4f, 1.0f}) src.px.push_back(d3dx::Rgba{v, v, v, 1});
  // Halving 0, 0.2, 0.4, 1 by box gives the averages 0.1 and 0.7. The tent about x = 0.5 weighs
  // pixels 0 and 1 by 0.75 and pixels -1 and 2 by 0.25, a total of 2. Pixel -1 mirrors to pixel 0,
  // so the result is (0.75 * 0.2 + 0.25 * 0.4) / 2 = 0.125. About x = 2.5 it is (0.3 + 0.75 + 0.05
  // + 0.25) / 2 = 0.675.
  struct { DWORD filter; float want0, want1; } cases[] = {
      {D3DX_FILTER_BOX, 0.1f, 0.7f},
      {D3DX_FILTER_POINT, 0.2f, 1.0f},      // samples at source x = 1 and 3
      {D3DX_FILTER_LINEAR, 0.1f, 0.7f},     // halfway between pairs
      {D3DX_FILTER_TRIANGLE, 0.125f, 0.675f},  // tent of radius 2 about x = 0.5 and 2.5, mirrored edges
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    // The mirror flag matters to the triangle case, whose tent reaches past both ends of the row.
    d3dx::Picture out = d3dx::Resample(src, 2, 1, c.filter | D3DX_FILTER_MIRROR);
    EXPECT_NEAR(c.want0, out.px[0].r, 1e-5);
    EXPECT_NEAR(c.want1, out.px[1].r, 1e-5);
  }
  // NONE keeps the top-left part and leaves the rest transparent black.
  d3dx::Picture grown = d3dx::Resample(src, 6, 2, D3DX_FILTER_NONE);
  // Column 3 is the last source pixel and keeps its value. Column 4 and row 1 lie outside the 4x1
  // source.
  EXPECT_FLOAT_EQ(1.0f, grown.at(3, 0).r);
  EXPECT_FLOAT_EQ(0.0f, grown.at(4, 0).a);
  EXPECT_FLOAT_EQ(0.0f, grown.at(0, 1).a);
  // Same size is an exact copy whatever the filter.
  d3dx::Picture same = d3dx::Resample(src, 4, 1, D3DX_FILTER_TRIANGLE);
  // A tent filter would have blended 0.4 with its neighbours 0.2 and 1.0, so the unchanged value
  // shows that no filtering took place.
  EXPECT_FLOAT_EQ(0.4f, same.px[2].r);
}

TEST(D3DXImage, ColourKeyClearsMatchingPixelsOnly) {
  d3dx::Picture pic;
  pic.width = 3;
  pic.height = 1;
  // The first pixel equals the key, the second misses it in blue and the third in alpha.
  pic.px = {d3dx::Rgba{1, 0, 1, 1}, d3dx::Rgba{1, 0, 0.99f, 1}, d3dx::Rgba{1, 0, 1, 0.5f}};
  d3dx::ApplyColorKey(&pic, 0xFFFF00FF);
  EXPECT_FLOAT_EQ(0.0f, pic.px[0].a);
  // A matching pixel loses its colour as well as its alpha, so later filtering cannot bleed the
  // key colour into its neighbours.
  EXPECT_FLOAT_EQ(0.0f, pic.px[0].r);
  EXPECT_FLOAT_EQ(1.0f, pic.px[1].a);  // 0.99 * 255 rounds to 252, not 255
  EXPECT_FLOAT_EQ(0.5f, pic.px[2].a);  // the key's alpha must match too
}

TEST(D3DXImage, ImageInfoFromFileMapsWindowsPaths) {
  // A row of two 24-bit pixels is 6 bytes padded to 8, so two rows take 16.
  Bytes bmp = MakeBmp(2, 2, 24, Bytes(16, 0x40));
  std::string dir = hmtest::MakeTempDir("d3dx-info");
  std::string path = dir + "/pic.bmp";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fwrite(bmp.data(), 1, bmp.size(), f);
  fclose(f);
  // Turns the real path into the form a Windows caller would use, with a drive letter and
  // backslashes. The file opens only if the function maps both back.
  std::string winPath = "C:" + path;
  for (char& ch : winPath)
    if (ch == '/') ch = '\\';
  D3DXIMAGE_INFO info;
  ASSERT_EQ(S_OK, D3DXGetImageInfoFromFileA(winPath.c_str(), &info));
  EXPECT_EQ(2u, info.Width);
  EXPECT_EQ(D3DXIFF_BMP, info.ImageFileFormat);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(FAILED(D3DXGetImageInfoFromFileA((dir + "/missing.png").c_str(), &info)));
  // The log must name the file that could not be opened, not just report a failure.
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("missing.png"));
}

}  // namespace
