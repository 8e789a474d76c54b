// FVF sizes, vertex-cache reordering and error names.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <vector>

#include "D3DX9/D3DX9.h"

namespace {

// A float takes 4 bytes, a packed colour 4, and a texture set counts as two floats unless a
// TEXCOORDSIZE flag says otherwise. XYZRHW with diffuse and one set is 16 + 4 + 8 = 28. For 0x111C
// the last blend weight holds packed indices but still fills 4 bytes, so the four betas take 16.
TEST(D3DXMesh, FvfVertexSizeTable) {
  struct { DWORD fvf; UINT size; } cases[] = {
      {D3DFVF_XYZ, 12},
      {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, 28},
      {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, 32},  // 0x112
      {0x111C, 12 + 16 + 12 + 8},                        // XYZB4 | LASTBETA_UBYTE4, normal, one set
      {D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_PSIZE, 24},
      {D3DFVF_XYZB1, 16},
      {D3DFVF_XYZB5, 32},
      {D3DFVF_XYZW, 16},
      {D3DFVF_XYZ | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(0) | D3DFVF_TEXCOORDSIZE1(1), 12 + 12 + 4},
      {D3DFVF_XYZ | D3DFVF_TEX3 | D3DFVF_TEXCOORDSIZE4(2), 12 + 8 + 8 + 16},
      {D3DFVF_XYZ | D3DFVF_TEX8, 12 + 64},
      {0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.size, D3DXGetFVFVertexSize(c.fvf)) << std::hex << c.fvf;
}

// A strip-like grid given in a cache-hostile order.
std::vector<WORD> ShuffledGrid(UINT n, UINT* vertices) {
  // Builds n * n cells of two triangles over (n + 1) * (n + 1) vertices; n = 12 gives 288
  // triangles and 169 vertices, well within a WORD.
  std::vector<WORD> idx;
  for (UINT y = 0; y < n; ++y)
    for (UINT x = 0; x < n; ++x) {
      // The corners of a cell: a, b to its right, c one row further and d next to c. For n = 12
      // the first cell is 0, 1, 13, 14.
      WORD a = static_cast<WORD>(y * (n + 1) + x), b = static_cast<WORD>(a + 1), c = static_cast<WORD>(a + n + 1),
           d = static_cast<WORD>(c + 1);
      idx.insert(idx.end(), {a, b, c, b, d, c});
    }
  // Reverse every other triangle pair position to scatter the order.
  std::vector<WORD> out;
  const size_t tris = idx.size() / 3;
  for (size_t i = 0; i < tris; ++i) {
    // Multiplying by a number coprime to tris visits each triangle exactly once. With 288
    // triangles the step is 7919 % 288 = 143, giving 0, 143, 286, 141 and so on. A grid size whose
    // triangle count is a multiple of 7919 would repeat triangle 0.
    size_t t = (i * 7919) % tris;
    out.insert(out.end(), idx.begin() + t * 3, idx.begin() + t * 3 + 3);
  }
  *vertices = (n + 1) * (n + 1);
  return out;
}

TEST(D3DXMesh, OptimizeFacesGivesAPermutationOfTheSameTriangles) {
  UINT nv;
  std::vector<WORD> idx = ShuffledGrid(12, &nv);
  const UINT faces = static_cast<UINT>(idx.size() / 3);
  // The fill value is no valid face number, so an entry left unwritten fails the permutation
  // check.
  std::vector<DWORD> remap(faces, 0xFFFFFFFF);
  ASSERT_EQ(S_OK, D3DXOptimizeFaces(idx.data(), faces, nv, FALSE, remap.data()));
  std::vector<DWORD> sorted = remap;
  std::sort(sorted.begin(), sorted.end());
  // ASSERT rather than EXPECT, because the entries are used below as offsets into idx.
  for (UINT i = 0; i < faces; ++i) ASSERT_EQ(i, sorted[i]);
  // The reordered list must be friendlier to a small FIFO cache than the input.
  auto misses = [&](const std::vector<WORD>& list) {
    std::vector<WORD> fifo;
    int m = 0;
    for (WORD v : list)
      if (std::find(fifo.begin(), fifo.end(), v) == fifo.end()) {
        ++m;
        fifo.push_back(v);
        if (fifo.size() > 16) fifo.erase(fifo.begin());
      }
    return m;
  };
  std::vector<WORD> reordered;
  // remap[i] is the old number of the face that goes to place i; whole triangles move and their
  // corner order is kept.
  for (UINT i = 0; i < faces; ++i) reordered.insert(reordered.end(), idx.begin() + remap[i] * 3, idx.begin() + remap[i] * 3 + 3);
  EXPECT_LT(misses(reordered), misses(idx));

  // The same triangles again with 32-bit indices, which the TRUE flag announces.
  std::vector<DWORD> idx32(idx.begin(), idx.end());
  ASSERT_EQ(S_OK, D3DXOptimizeFaces(idx32.data(), faces, nv, TRUE, remap.data()));
}

TEST(D3DXMesh, OptimizeVerticesNumbersByFirstUse) {
  // Faces use vertices 3, 1, 4 then 1, 5, 3; vertices 0 and 2 are unused.
  const WORD idx[] = {3, 1, 4, 1, 5, 3};
  // Indexed by the old vertex number and holding the new one, the opposite direction to the face
  // remap above.
  DWORD remap[6];
  ASSERT_EQ(S_OK, D3DXOptimizeVertices(idx, 2, 6, FALSE, remap));
  EXPECT_EQ(0u, remap[3]);
  EXPECT_EQ(1u, remap[1]);
  EXPECT_EQ(2u, remap[4]);
  EXPECT_EQ(3u, remap[5]);
  EXPECT_EQ(4u, remap[0]);  // unused vertices fill the tail in their old order
  EXPECT_EQ(5u, remap[2]);
}

TEST(D3DXMesh, OptimizeRejectsBadInput) {
  // Index 7 is out of range for the 3 vertices passed below.
  const WORD idx[] = {0, 1, 7};
  DWORD remap[8];
  // Keeps the expected messages out of the test log and makes them available to the check;
  // GetCapturedStderr ends the capture.
  testing::internal::CaptureStderr();
  EXPECT_EQ(D3DERR_INVALIDCALL, D3DXOptimizeFaces(idx, 1, 3, FALSE, remap));
  EXPECT_EQ(D3DERR_INVALIDCALL, D3DXOptimizeVertices(idx, 1, 3, FALSE, remap));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("index 7"));
  EXPECT_EQ(D3DERR_INVALIDCALL, D3DXOptimizeFaces(nullptr, 1, 3, FALSE, remap));
  // With 8 vertices index 7 is valid, so the null output is the one remaining reason to refuse the
  // call.
  EXPECT_EQ(D3DERR_INVALIDCALL, D3DXOptimizeVertices(idx, 1, 8, FALSE, nullptr));
}

TEST(D3DXErrors, NamesTable) {
  // D3D_OK and S_OK share the value 0, so one name has to serve both. The last two rows show that
  // an unlisted code, failing or not, still gets a string.
  struct { HRESULT hr; const char* name; } cases[] = {
      {D3D_OK, "S_OK"},
      {D3DERR_INVALIDCALL, "D3DERR_INVALIDCALL"},
      {D3DERR_DEVICELOST, "D3DERR_DEVICELOST"},
      {D3DERR_DEVICENOTRESET, "D3DERR_DEVICENOTRESET"},
      {D3DERR_NOTAVAILABLE, "D3DERR_NOTAVAILABLE"},
      {D3DERR_OUTOFVIDEOMEMORY, "D3DERR_OUTOFVIDEOMEMORY"},
      {D3DERR_UNSUPPORTEDTEXTUREFILTER, "D3DERR_UNSUPPORTEDTEXTUREFILTER"},
      {D3DERR_TOOMANYOPERATIONS, "D3DERR_TOOMANYOPERATIONS"},
      {D3DERR_DEVICEREMOVED, "D3DERR_DEVICEREMOVED"},
      {D3DXERR_INVALIDDATA, "D3DXERR_INVALIDDATA"},
      {D3DXERR_INVALIDMESH, "D3DXERR_INVALIDMESH"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_FAIL, "E_FAIL"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {E_NOTIMPL, "E_NOTIMPL"},
      {static_cast<HRESULT>(0x80001234u), "Unknown"},
      {12345, "Unknown"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.name, DXGetErrorString(c.hr)) << std::hex << c.hr;
}

TEST(D3DXBuffer, HoldsBytesAndCountsReferences) {
  LPD3DXBUFFER buf = nullptr;
  // The creator holds the first reference, so AddRef gives 2 and the two releases 1 and then 0. p
  // points into the buffer and must not be used after the last release.
  ASSERT_EQ(S_OK, D3DXCreateBuffer(16, &buf));
  EXPECT_EQ(16u, buf->GetBufferSize());
  const BYTE* p = static_cast<const BYTE*>(buf->GetBufferPointer());
  EXPECT_TRUE(std::all_of(p, p + 16, [](BYTE b) { return b == 0; }));
  EXPECT_EQ(2u, buf->AddRef());
  EXPECT_EQ(1u, buf->Release());
  EXPECT_EQ(0u, buf->Release());
  EXPECT_EQ(D3DERR_INVALIDCALL, D3DXCreateBuffer(4, nullptr));
}

}  // namespace
