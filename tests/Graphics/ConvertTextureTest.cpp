/*
 * Checks how single pixels turn into float colours and back for a set of Direct3D formats. A table
 * of raw bytes and expected colours drives the reading side, with one test per entry, named after
 * it. The writing side starts from buffers with known contents, so the tests can tell changed bits
 * from kept ones. No device is needed, since both directions work on plain byte arrays.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Graphics/ConvertTexture.h"

namespace {

struct PixelCase {
  const char* name;
  D3DFORMAT format;
  BYTE bytes[4];
  TPixelColor expected;
};

class ReadPixelTest : public ::testing::TestWithParam<PixelCase> {};

TEST_P(ReadPixelTest, ReadsTheTableLayout) {
  const PixelCase& c = GetParam();
  BYTE row[8] = {};
  std::memcpy(row + GetPixelSize(c.format), c.bytes, 4);  // pixel 1, so that x is honoured
  const TPixelColor p = ReadPixel(row, c.format, 1);
  EXPECT_FLOAT_EQ(p.r, c.expected.r);
  EXPECT_FLOAT_EQ(p.g, c.expected.g);
  EXPECT_FLOAT_EQ(p.b, c.expected.b);
  EXPECT_FLOAT_EQ(p.a, c.expected.a);
}

// Bytes stand in memory order, low byte first: for A1R5G5B5, 0x1F 0x80 is the word 0x801F, whose
// top bit gives alpha 1 and whose low five bits give blue 31 / 31. The formats without alpha read
// as alpha 0, and the unsupported one as all zeros.
INSTANTIATE_TEST_SUITE_P(
    Formats, ReadPixelTest,
    ::testing::Values(
        PixelCase{"A8R8G8B8", D3DFMT_A8R8G8B8, {0x33, 0x66, 0xFF, 0x80}, {1.0f, 0x66 / 255.0f, 0x33 / 255.0f, 128 / 255.0f}},
        PixelCase{"R8G8B8", D3DFMT_R8G8B8, {0x00, 0xFF, 0x80, 0x11}, {128 / 255.0f, 1.0f, 0.0f, 0.0f}},
        PixelCase{"R5G6B5", D3DFMT_R5G6B5, {0xE0, 0x07, 0, 0}, {0.0f, 1.0f, 0.0f, 0.0f}},
        PixelCase{"A1R5G5B5", D3DFMT_A1R5G5B5, {0x1F, 0x80, 0, 0}, {0.0f, 0.0f, 1.0f, 1.0f}},
        PixelCase{"A4R4G4B4", D3DFMT_A4R4G4B4, {0x00, 0x5F, 0, 0}, {1.0f, 0.0f, 0.0f, 5 / 15.0f}},
        PixelCase{"A8R3G3B2", D3DFMT_A8R3G3B2, {0xE3, 0x40, 0, 0}, {1.0f, 0.0f, 1.0f, 64 / 255.0f}},
        PixelCase{"V8U8", D3DFMT_V8U8, {0xFF, 0x00, 0, 0}, {1.0f, 0.0f, 0.0f, 0.0f}},
        PixelCase{"L6V5U5", D3DFMT_L6V5U5, {0x00, 0xFC, 0, 0}, {0.0f, 0.0f, 1.0f, 0.0f}},
        PixelCase{"Unknown", D3DFMT_A16B16G16R16F, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.name); });

TEST(WritePixelTest, TruncatesAndKeepsAlphaBits) {
  BYTE argb[4] = {0, 0, 0, 0x7F};
  WritePixel(argb, D3DFMT_A8R8G8B8, 0, {128 / 255.0f, 1.0f, 0.0f, 0.0f});
  EXPECT_EQ(argb[2], 128);
  EXPECT_EQ(argb[1], 255);
  EXPECT_EQ(argb[0], 0);
  EXPECT_EQ(argb[3], 0x7F);

  BYTE rgb565[2] = {};
  WritePixel(rgb565, D3DFMT_R5G6B5, 0, {128 / 255.0f, 0.0f, 1.0f, 1.0f});
  WORD w;
  std::memcpy(&w, rgb565, 2);
  EXPECT_EQ(w >> 11, 15);  // 128 / 255 * 31 = 15.56
  EXPECT_EQ(w & 31, 31);

  // The word 0x8000 holds just the alpha bit, which must outlast a write whose colour has alpha 0.
  BYTE a1[2] = {0x00, 0x80};
  WritePixel(a1, D3DFMT_A1R5G5B5, 0, {0.0f, 0.0f, 0.0f, 0.0f});
  EXPECT_EQ(a1[1], 0x80);

  // DXT1 stores 4x4 blocks rather than single pixels, so the write must leave the buffer alone.
  BYTE untouched[4] = {1, 2, 3, 4};
  WritePixel(untouched, D3DFMT_DXT1, 0, {1, 1, 1, 1});
  EXPECT_EQ(untouched[0], 1);
  EXPECT_EQ(untouched[3], 4);
}

// R8G8B8 pixels are three bytes: writing pixel 1 must not touch pixel 2's first byte.
TEST(WritePixelTest, R8G8B8PixelsTakeThreeBytes) {
  BYTE row[9] = {0, 0, 0, 0, 0, 0, 0xAA, 0xAA, 0xAA};
  WritePixel(row, D3DFMT_R8G8B8, 1, {1.0f, 1.0f, 1.0f, 1.0f});
  EXPECT_EQ(row[3], 255);
  EXPECT_EQ(row[5], 255);
  EXPECT_EQ(row[6], 0xAA);
  EXPECT_FLOAT_EQ(ReadPixel(row, D3DFMT_R8G8B8, 2).b, 0xAA / 255.0f);
}

}  // namespace
