/*
 * Checks that a tangent file reads back as it was written and is refused when its bytes or the
 * expected mesh counts do not fit, and that the vertex view derives the right offsets from a
 * vertex format.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Scene/FVFVertexView.h"
#include "Scene/TangentFile.h"

namespace {

TEST(TangentFile, RoundTripAndRefusals) {
  // Five file vertices over four source vertices: the last is a second copy of source vertex 1.
  const std::vector<int32_t> remap = {0, 1, 2, 3, 1};
  const std::vector<uint32_t> indices = {0, 1, 2, 4, 3, 2};
  std::vector<float> stream(5 * 8, 0.5f);
  const std::vector<BYTE> good = WriteTangentFile(4, remap, indices, stream);
  std::vector<int32_t> r;
  std::vector<uint32_t> i;
  std::vector<float> s;
  ASSERT_TRUE(ReadTangentFile(good.data(), good.size(), 4, 6, &r, &i, &s));
  EXPECT_EQ(r, remap);
  EXPECT_EQ(i, indices);
  EXPECT_EQ(s, stream);

  // Copies the good file and overwrites four bytes. The offsets below follow the layout: a 20-byte
  // header, five map entries from 20, six indices from 40 and the floats from 64. So 20 + 4 * 4 is
  // the last map entry, where 4 is one past the source's 0 to 3.
  auto with = [&](size_t at, uint32_t value) {
    std::vector<BYTE> b = good;
    std::memcpy(&b[at], &value, 4);
    return b;
  };
  const std::vector<BYTE> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() - 1));
  std::vector<BYTE> longer = good;
  longer.push_back(0);
  const float nan = NAN;
  uint32_t nanBits;
  std::memcpy(&nanBits, &nan, 4);
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
    unsigned vertices, indices;
  } cases[] = {
      {"other mesh size", good, 5, 6},
      {"other index count", good, 4, 9},
      {"truncated", cut, 4, 6},
      {"trailing bytes", longer, 4, 6},
      {"magic", with(0, 0), 4, 6},
      {"version", with(4, 2), 4, 6},
      {"map past the source", with(20 + 4 * 4, 4), 4, 6},
      {"negative map", with(20, 0xFFFFFFFFu), 4, 6},
      {"index past the list", with(20 + 5 * 4 + 2 * 4, 5), 4, 6},
      {"fewer vertices than the source", with(12, 3), 4, 6},
      {"not a number", with(20 + 5 * 4 + 6 * 4 + 8, nanBits), 4, 6},
      {"too short for a header", std::vector<BYTE>(good.begin(), good.begin() + 12), 4, 6},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(ReadTangentFile(c.bytes.data(), c.bytes.size(), c.vertices, c.indices, &r, &i, &s)) << c.what;
  EXPECT_EQ(TangentFileName("Tree01", 3), "Tree01_mesh03.tangents");
}

TEST(FVFVertexView, OffsetsFollowThePackingOrder) {
  // A part that the format lacks still has the offset where it would start: for 0x112, diffuse is
  // 24, the same as set 0, and set 1 is 32, the vertex size, with 0 floats.
  struct Case {
    DWORD fvf;
    UINT size, normal, diffuse, sets, set0, set1, floats1;
  } cases[] = {
      {0x112, 32, 12, 24, 1, 24, 32, 0},
      {0x212, 40, 12, 24, 2, 24, 32, 2},
      {0x312, 48, 12, 24, 3, 24, 32, 2},
      {0x152, 36, 12, 24, 1, 28, 36, 0},
      {0x116, 36, 16, 28, 1, 28, 36, 0},                  // XYZB1
      {0x11E | 0x1000, 52, 32, 44, 1, 44, 52, 0},           // XYZB5
      {0x212 | (1u << 18), 44, 12, 24, 2, 24, 32, 3},      // set 1 of three floats
      {0x2 | 0x20 | 0x80 | 0x100, 28, 12, 16, 1, 20, 28, 0},  // point size and specular
  };
  for (const Case& c : cases) {
    const FVFVertexView v(c.fvf);
    EXPECT_EQ(v.m_uVertexSize, c.size) << std::hex << c.fvf;
    EXPECT_EQ(v.m_uNormalOffset, c.normal) << std::hex << c.fvf;
    EXPECT_EQ(v.m_uDiffuseOffset, c.diffuse) << std::hex << c.fvf;
    EXPECT_EQ(v.m_uNumTexCoords, c.sets) << std::hex << c.fvf;
    EXPECT_EQ(v.m_TexCoordOffsets[0], c.set0) << std::hex << c.fvf;
    EXPECT_EQ(v.m_TexCoordOffsets[1], c.set1) << std::hex << c.fvf;
    EXPECT_EQ(v.m_TexCoordFloats[1], c.floats1) << std::hex << c.fvf;
  }
}

}  // namespace
