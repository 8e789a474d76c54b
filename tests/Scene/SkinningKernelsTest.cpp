/*
 * Checks the scalar and SSE skinning kernels on records built by hand and on random ones. Vertex
 * makes the source records and Palette the bone matrices; a kernel blends them and writes
 * position, normal and texture coordinates at the caller's stride. The parameterised tests run the
 * same cases on both kernels, and the last test compares the two directly, tangents included.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "D3DX9/D3DX9Math.h"
#include "Scene/SkinningKernels.h"

namespace {

// Aligned to 16 bytes, as aligned SSE loads require. Entries start as identity, so a bone that a
// test does not set leaves its vertices where they are.
struct alignas(16) Palette {
  float m[kSkinPaletteSize][16];
  Palette() {
    for (auto& e : m) SetIdentity(e);
  }
  static void SetIdentity(float* e) {
    std::memset(e, 0, 64);
    e[0] = e[5] = e[10] = e[15] = 1.0f;
  }
  void Set(int i, const D3DXMATRIX& x) { std::memcpy(m[i], &x, 64); }
  const float* data() const { return &m[0][0]; }
};

// Builds a record with position w = 1, so that translations take effect. The influence count is
// the number of indices other than kNoBone, so unused slots belong at the end. Neither list may be
// longer than the record's slots.
SkinVertex Vertex(D3DXVECTOR3 p, D3DXVECTOR3 n, std::initializer_list<float> w, std::initializer_list<int> idx) {
  SkinVertex v{};
  v.position[0] = p.x, v.position[1] = p.y, v.position[2] = p.z, v.position[3] = 1;
  v.normal[0] = n.x, v.normal[1] = n.y, v.normal[2] = n.z;
  int k = 0;
  for (float f : w) v.weights[k++] = f;
  k = 0;
  v.numInfluences = 0;
  for (int i : idx) {
    v.indices[k++] = static_cast<BYTE>(i);
    if (i != kNoBone) ++v.numInfluences;
  }
  v.texCoord0[0] = 0.25f;
  v.texCoord0[1] = 0.75f;
  return v;
}

// Takes the vertex count, source and source stride, destination and destination stride, then the
// palette. Both kernels share this signature, so either can be the test parameter.
typedef void (*Kernel)(UINT, const BYTE*, UINT, BYTE*, UINT, const float*);

class SkinKernelTest : public ::testing::TestWithParam<Kernel> {};

TEST_P(SkinKernelTest, BlendsTheUsedSlotsAndRenormalises) {
  Palette pal;
  D3DXMATRIX t, r;
  D3DXMatrixTranslation(&t, 2, 0, 0);
  pal.Set(2, t);
  D3DXMatrixRotationZ(&r, D3DX_PI / 2);
  pal.Set(5, r);
  // Expected position and normal stand beside each record. In the third case, bone 2 gives x = 0.5
  // * (1 + 2) = 1.5, which divided by the weight sum 0.5 makes 3, while the normal stays at 0.5 *
  // 1 = 0.5.
  struct Case {
    SkinVertex v;
    float x, y, z, nx, ny, nz;
  } cases[] = {
      // Three bones at their bind pose: the bind position.
      {Vertex({1, 2, 3}, {0, 0, 1}, {0.5f, 0.25f, 0.25f, 0}, {3, 7, 9, 255}), 1, 2, 3, 0, 0, 1},
      // Half on a bone that moves by (2, 0, 0): moved by (1, 0, 0).
      {Vertex({1, 2, 3}, {0, 1, 0}, {0.5f, 0.5f, 0, 0}, {2, 4, 255, 255}), 2, 2, 3, 0, 1, 0},
      // Used weights that sum to 0.5 are renormalised for the position, not the normal.
      {Vertex({1, 0, 0}, {1, 0, 0}, {0.5f, 0, 0, 0}, {2, 255, 255, 255}), 3, 0, 0, 0.5f, 0, 0},
      // One bone rotating a quarter turn about z.
      {Vertex({1, 0, 0}, {1, 0, 0}, {1, 0, 0, 0}, {5, 255, 255, 255}), 0, 1, 0, 0, 1, 0},
  };
  std::vector<SkinVertex> records;
  for (const Case& c : cases) records.push_back(c.v);
  const UINT stride = 40;
  // The stride of 40 leaves 8 spare bytes after each 32-byte vertex; the 0xEE fill shows whether a
  // kernel writes into them.
  std::vector<BYTE> dest(records.size() * stride, 0xEE);
  GetParam()(static_cast<UINT>(records.size()), reinterpret_cast<const BYTE*>(records.data()), 64, dest.data(),
             stride, pal.data());
  for (size_t i = 0; i < records.size(); ++i) {
    float out[8];
    std::memcpy(out, &dest[i * stride], 32);
    const Case& c = cases[i];
    EXPECT_NEAR(out[0], c.x, 1e-5f) << i;
    EXPECT_NEAR(out[1], c.y, 1e-5f) << i;
    EXPECT_NEAR(out[2], c.z, 1e-5f) << i;
    EXPECT_NEAR(out[3], c.nx, 1e-5f) << i;
    EXPECT_NEAR(out[4], c.ny, 1e-5f) << i;
    EXPECT_NEAR(out[5], c.nz, 1e-5f) << i;
    EXPECT_EQ(out[6], 0.25f);
    EXPECT_EQ(out[7], 0.75f);
    for (UINT b = 32; b < stride; ++b) EXPECT_EQ(dest[i * stride + b], 0xEE) << "bytes past the 32 written";
  }
}

TEST_P(SkinKernelTest, WideRecordsCarryTheirFurtherTextureSets) {
  Palette pal;
  // The source stride of 80 is the 64-byte record plus two more texture sets, 16 bytes, which must
  // land behind the usual 32: floats 8 to 11 of a 48-byte vertex. The last 4 of the 52 destination
  // bytes catch an overrun.
  alignas(16) BYTE record[80] = {};
  SkinVertex v = Vertex({1, 1, 1}, {0, 0, 1}, {1, 0, 0, 0}, {0, 255, 255, 255});
  std::memcpy(record, &v, 64);
  const float sets[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  std::memcpy(record + 64, sets, 16);
  std::vector<BYTE> dest(52, 0xEE);
  GetParam()(1, record, 80, dest.data(), 48, pal.data());
  float out[12];
  std::memcpy(out, dest.data(), 48);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[8], 0.1f);
  EXPECT_EQ(out[11], 0.4f);
  EXPECT_EQ(dest[48], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(Kernels, SkinKernelTest, ::testing::Values(&SkinKernel::SkinScalar, &SkinKernel::SkinSSE),
                         [](const ::testing::TestParamInfo<SkinKernelTest::ParamType>& info) {
                           // The name goes by position, so it depends on the order given to
                           // Values.
                           return std::string(info.index == 0 ? "Scalar" : "SSE");
                         });

TEST(SkinKernels, SseAndScalarAgreeOnRandomSkins) {
  // A fixed seed repeats the same number sequence, so a failure can be reproduced.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1, 1);
  Palette pal;
  for (int b = 0; b < 40; ++b) {
    D3DXMATRIX r, t, m;
    D3DXMatrixRotationYawPitchRoll(&r, u(rng) * 3, u(rng) * 3, u(rng) * 3);
    D3DXMatrixTranslation(&t, u(rng) * 5, u(rng) * 5, u(rng) * 5);
    D3DXMatrixMultiply(&m, &r, &t);
    pal.Set(b, m);
  }
  const UINT n = 1000;
  std::vector<SkinVertex> records(n);
  // Eight floats a vertex: two vectors of four, whose w values at 3 and 7 must pass through
  // unchanged.
  std::vector<float> tangents(n * 8);
  for (UINT i = 0; i < n; ++i) {
    // Splits 1 into three weights that are not negative: two draws of 0 give 0.5, 0.25 and 0.25.
    const float w0 = (u(rng) + 1) / 2, w1 = (1 - w0) * (u(rng) + 1) / 2;
    records[i] = Vertex({u(rng) * 10, u(rng) * 10, u(rng) * 10}, {u(rng), u(rng), u(rng)}, {w0, w1, 1 - w0 - w1, 0},
                        {static_cast<int>(rng() % 40), static_cast<int>(rng() % 40), static_cast<int>(rng() % 40),
                         255});
    for (int k = 0; k < 8; ++k) tangents[i * 8 + k] = u(rng);
  }
  std::vector<BYTE> a(n * 32), b(n * 32);
  std::vector<float> ta(n * 8), tb(n * 8);
  SkinKernel::SkinWithTangentsScalar(n, reinterpret_cast<const BYTE*>(records.data()), 64, a.data(), 32, pal.data(),
                                     tangents.data(), ta.data());
  SkinKernel::SkinWithTangentsSSE(n, reinterpret_cast<const BYTE*>(records.data()), 64, b.data(), 32, pal.data(),
                                  tangents.data(), tb.data());
  for (UINT i = 0; i < n * 8; ++i) {
    float fa, fb;
    std::memcpy(&fa, &a[i * 4], 4);
    std::memcpy(&fb, &b[i * 4], 4);
    // The tolerance grows with the value, as float rounding does: at 9 it is 1e-4.
    ASSERT_NEAR(fa, fb, 1e-5f * (1 + std::fabs(fa))) << "vertex " << i / 8 << " float " << i % 8;
    ASSERT_NEAR(ta[i], tb[i], 1e-5f * (1 + std::fabs(ta[i]))) << "tangent " << i / 8;
  }
  for (UINT i = 0; i < n; ++i) {
    EXPECT_EQ(ta[i * 8 + 3], tangents[i * 8 + 3]) << "the frame keeps its w";
    EXPECT_EQ(tb[i * 8 + 7], tangents[i * 8 + 7]);
  }
  // The tangent is turned like the normal.
  D3DXVECTOR3 t(tangents[0], tangents[1], tangents[2]), out;
  SkinVertex one = records[0];
  one.normal[0] = t.x, one.normal[1] = t.y, one.normal[2] = t.z;
  std::vector<BYTE> d(32);
  SkinKernel::SkinScalar(1, reinterpret_cast<const BYTE*>(&one), 64, d.data(), 32, pal.data());
  // The normal starts at byte 12, after the three position floats.
  std::memcpy(&out, &d[12], 12);
  EXPECT_NEAR(out.x, ta[0], 1e-5f);
  EXPECT_NEAR(out.z, ta[2], 1e-5f);
}

}  // namespace
