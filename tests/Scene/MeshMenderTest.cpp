/*
 * Checks the tangent frames that MeshMender::Mend gives to small hand-built meshes: flat quads, a
 * pair of quads with mirrored texture coordinates, a sphere and a triangle without usable
 * coordinates. Make builds the vertices; Mend then changes the vertex and index lists in place and
 * fills a remap from each resulting vertex to its source. ExpectTangentsAlongU works out the
 * expected direction from positions and coordinates through UDirection and compares it by
 * AngleDeg. Tests that compare against the input copy it before the call.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Scene/MeshMender.h"

namespace {

typedef MeshMender::Vertex V;

V Make(float x, float y, float z, float s, float t, D3DXVECTOR3 n = D3DXVECTOR3(0, 0, 1)) {
  V v;
  v.pos = D3DXVECTOR3(x, y, z);
  v.normal = n;
  v.s = s;
  v.t = t;
  return v;
}

// The cosine is clamped because rounding can push it just past 1, where acos returns NaN. Neither
// vector may have zero length, since the lengths are divided by.
float AngleDeg(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const float c = D3DXVec3Dot(&a, &b) / (D3DXVec3Length(&a) * D3DXVec3Length(&b));
  return std::acos(std::max(-1.0f, std::min(1.0f, c))) * 180.0f / D3DX_PI;
}

// For every triangle corner: the world direction in which u grows across that triangle.
D3DXVECTOR3 UDirection(const V& a, const V& b, const V& c) {
  // Solves e1 = du1*T + dv1*B and e2 = du2*T + dv2*B for T. In the mirrored quad 1, 4, 5 the edges
  // are (1,0,0) and (1,1,0), with du1 = -1, dv1 = 0, du2 = -1, dv2 = 1, so T = (1,0,0) / -1 =
  // (-1,0,0). The divisor is zero when the coordinates span no area, so such triangles must not
  // come here.
  const D3DXVECTOR3 e1 = b.pos - a.pos, e2 = c.pos - a.pos;
  const float du1 = b.s - a.s, dv1 = b.t - a.t, du2 = c.s - a.s, dv2 = c.t - a.t;
  return (e1 * dv2 - e2 * dv1) / (du1 * dv2 - du2 * dv1);
}

// Every corner's tangent lies within maxDeg of its triangle's u direction (in the surface).
void ExpectTangentsAlongU(const std::vector<V>& v, const std::vector<unsigned>& idx, float maxDeg,
                          bool (*skip)(const V&) = nullptr) {
  for (size_t i = 0; i < idx.size(); i += 3) {
    D3DXVECTOR3 u = UDirection(v[idx[i]], v[idx[i + 1]], v[idx[i + 2]]);
    for (int k = 0; k < 3; ++k) {
      const V& x = v[idx[i + k]];
      if (skip && skip(x)) continue;
      D3DXVECTOR3 n = x.normal;
      // Takes out the part of u along the normal, as a tangent lies in the surface while a flat
      // triangle's u direction may lean out of a smoothed one. This needs a unit normal.
      D3DXVECTOR3 uu = u - n * D3DXVec3Dot(&n, &u);
      ASSERT_LT(AngleDeg(x.tangent, uu), maxDeg) << "triangle " << i / 3 << " corner " << k;
      EXPECT_NEAR(D3DXVec3Length(&x.tangent), 1.0f, 1e-4f);
      EXPECT_NEAR(D3DXVec3Dot(&x.tangent, &x.normal), 0.0f, 1e-4f);
    }
  }
}

TEST(MeshMender, PlainQuadKeepsItsVertices) {
  std::vector<V> v = {Make(0, 0, 0, 0, 1), Make(1, 0, 0, 1, 1), Make(1, 1, 0, 1, 0), Make(0, 1, 0, 0, 0)};
  std::vector<unsigned> idx = {0, 1, 2, 0, 2, 3};
  std::vector<int> remap;
  ASSERT_TRUE(MeshMender().Mend(v, idx, remap, 0, 0, 0, 1.0f));
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(remap, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(idx, (std::vector<unsigned>{0, 1, 2, 0, 2, 3}));
  for (const V& x : v) {
    EXPECT_NEAR(x.tangent.x, 1.0f, 1e-5f);
    // v is 1 at y = 0 and 0 at y = 1, so the binormal is (0,-1,0). Normal cross tangent is
    // (0,1,0), opposite to it, hence the handedness of -1 below.
    EXPECT_NEAR(x.binormal.y, -1.0f, 1e-5f) << "v grows downwards";
    EXPECT_EQ(x.normal, D3DXVECTOR3(0, 0, 1)) << "normals are kept";
    EXPECT_EQ(x.handedness, -1.0f);
  }
}

TEST(MeshMender, MirroredUvQuadSplitsItsSeam) {
  // Two quads sharing the edge x = 1; the right one mirrors u, so u grows towards -x there.
  std::vector<V> v = {Make(0, 0, 0, 0, 0), Make(1, 0, 0, 1, 0), Make(1, 1, 0, 1, 1), Make(0, 1, 0, 0, 1),
                      Make(2, 0, 0, 0, 0), Make(2, 1, 0, 0, 1)};
  std::vector<unsigned> idx = {0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 2};
  const std::vector<V> source = v;
  std::vector<int> remap;
  ASSERT_TRUE(MeshMender().Mend(v, idx, remap, 0, 0, 0, 1.0f));
  ASSERT_EQ(v.size(), 8u) << "the two seam vertices get a copy each";
  ASSERT_EQ(remap.size(), 8u);
  // Source vertices keep their places and the copies follow them, so the first six remap entries
  // are the identity and the last two name the seam vertices they came from.
  for (size_t i = 0; i < v.size(); ++i) {
    EXPECT_EQ(v[i].pos, source[remap[i]].pos);
    EXPECT_EQ(v[i].s, source[remap[i]].s);
    if (i < source.size()) { EXPECT_EQ(remap[i], static_cast<int>(i)); }
  }
  ExpectTangentsAlongU(v, idx, 2.0f);
  EXPECT_EQ(v[idx[0]].handedness, -v[idx[6]].handedness) << "the mirrored side has the other handedness";
}

TEST(MeshMender, TexturedSphereTangentsFollowU) {
  const int rings = 12, segments = 24;
  std::vector<V> v;
  for (int r = 0; r <= rings; ++r)
    for (int s = 0; s <= segments; ++s) {  // the seam column appears twice, with u 0 and 1
      const float th = D3DX_PI * r / rings, ph = 2 * D3DX_PI * s / segments;
      D3DXVECTOR3 p(std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th));
      v.push_back(Make(p.x, p.y, p.z, static_cast<float>(s) / segments, static_cast<float>(r) / rings, p));
    }
  std::vector<unsigned> idx;
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      // A row holds 25 vertices because of the doubled seam column: for r = 1, s = 0 the corners
      // are a = 25, b = 26, c = 50, d = 51.
      const unsigned a = r * (segments + 1) + s, b = a + 1, c = a + segments + 1, d = c + 1;
      // In the first ring a and b both lie on the pole, and in the last one c and d do, so the
      // triangle with no area is left out there.
      if (r > 0) idx.insert(idx.end(), {a, c, b});
      if (r < rings - 1) idx.insert(idx.end(), {b, c, d});
    }
  const size_t before = v.size();
  std::vector<int> remap;
  ASSERT_TRUE(MeshMender().Mend(v, idx, remap, 0, 0, 0, 1.0f));
  EXPECT_EQ(v.size(), before) << "a sphere has no mirrored frame";
  // Near the poles u changes direction fast; elsewhere the smoothed tangent stays close.
  ExpectTangentsAlongU(v, idx, 12.0f, [](const V& x) { return std::fabs(x.pos.z) > 0.95f; });
}

TEST(MeshMender, BadTrianglesAndDegenerateCoordinates) {
  std::vector<V> v = {Make(0, 0, 0, 0, 0), Make(1, 0, 0, 0, 0), Make(0, 1, 0, 0, 0)};
  // Holds one good triangle, one whose index 7 is past the three vertices, and a single left-over
  // index.
  std::vector<unsigned> idx = {0, 1, 2, 0, 1, 7, 2};
  std::vector<int> remap;
  ASSERT_TRUE(MeshMender().Mend(v, idx, remap, 0, 0, 0, 1.0f));
  EXPECT_EQ(idx, (std::vector<unsigned>{0, 1, 2})) << "a triangle past the vertex list and a partial one are dropped";
  for (const V& x : v) {
    EXPECT_NEAR(D3DXVec3Length(&x.tangent), 1.0f, 1e-5f) << "no coordinates: some frame in the surface";
    EXPECT_NEAR(D3DXVec3Dot(&x.tangent, &x.normal), 0.0f, 1e-5f);
    EXPECT_NEAR(D3DXVec3Length(&x.binormal), 1.0f, 1e-5f);
  }
}

TEST(MeshMender, NoSplitKeepsTheVertexList) {
  std::vector<V> v = {Make(0, 0, 0, 0, 0), Make(1, 0, 0, 1, 0), Make(1, 1, 0, 1, 1), Make(0, 1, 0, 0, 1),
                      Make(2, 0, 0, 0, 0), Make(2, 1, 0, 0, 1)};
  std::vector<unsigned> idx = {0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 2};
  const std::vector<unsigned> before = idx;
  std::vector<int> remap;
  ASSERT_TRUE(MeshMender().Mend(v, idx, remap, 0, 0, 0, 1.0f, true));
  EXPECT_EQ(v.size(), 6u);
  EXPECT_EQ(idx, before);
  // Vertices 0 and 4 each belong to one side of the mirror, so their tangents are clear cut. The
  // seam vertices 1 and 2 stay shared between opposite u directions and are not checked.
  EXPECT_NEAR(v[0].tangent.x, 1.0f, 1e-5f);
  EXPECT_NEAR(v[4].tangent.x, -1.0f, 1e-5f);
}

}  // namespace
