// The free geometry functions: triangle against unit cube, ray against box, sphere against a
// placed box, and the angles of a direction.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "Scene/GeometryTests.h"

namespace {

typedef D3DXVECTOR3 V;

struct TriangleCase {
  const char* what;
  V a, b, c;
  // 0 means that the triangle meets the cube from -0.5 to 0.5, 1 that it lies outside.
  int expected;
};

TEST(GeometryTests, TriangleAgainstUnitCube) {
  const TriangleCase cases[] = {
      {"a vertex inside", V(0, 0, 0), V(5, 5, 5), V(5, -5, 5), 0},
      {"the last vertex inside", V(5, 5, 5), V(5, -5, 5), V(0.1f, 0.1f, 0.1f), 0},
      {"a vertex exactly on the face x = 0.5", V(0.5f, 0.5f, -0.5f), V(3, 0, 0), V(3, 1, 0), 0},
      {"wholly beyond x = 0.5", V(0.6f, -9, -9), V(9, 9, 0), V(0.51f, 9, 9), 1},
      {"wholly below y = -0.5", V(-9, -0.6f, -9), V(9, -9, 0), V(0, -0.51f, 9), 1},
      {"beyond one edge plane only", V(0.9f, 0.2f, -9), V(0.2f, 0.9f, 9), V(0.9f, 0.9f, 0), 1},
      {"beyond one corner plane only", V(0.6f, 0.6f, 0.4f), V(0.4f, 0.6f, 0.6f), V(0.6f, 0.4f, 0.6f), 1},
      {"an edge passes through the cube", V(-2, 0, 0), V(2, 0, 0), V(0, 5, 5), 0},
      {"an edge crosses a face off the cube", V(-2, 0.8f, 0), V(2, 0.8f, 0), V(0, 5, 0), 1},
      {"large triangle through the middle, vertices and edges outside", V(-10, -10, 0), V(10, -10, 0),
       V(0, 10, 0), 0},
      {"large triangle passing beside the cube", V(-10, -10, 3), V(10, -10, 3), V(0, 10, 3), 1},
      {"degenerate: all on one line beside the cube", V(-5, 2, 0), V(0, 2, 0), V(5, 2, 0), 1},
      {"tilted plane cutting a corner, found on a diagonal", V(3, -0.9f, -0.9f), V(-0.9f, 3, -0.9f),
       V(-0.9f, -0.9f, 3), 0},
      {"tilted plane beyond a corner", V(0.4f, 0.4f, 4), V(0.4f, 4, 0.4f), V(4, 0.4f, 0.4f), 1},
  };
  for (const TriangleCase& c : cases) EXPECT_EQ(IntersectTriangleUnitCube(c.a, c.b, c.c), c.expected) << c.what;
}

// The mesh trees map a triangle into each box's unit cube: moving both by the same offset and
// scale must not change the answer.
TEST(GeometryTests, TriangleAgainstCubeIsIndependentOfVertexOrder) {
  const V a(-10, -10, 0.2f), b(10, -10, -0.2f), c(0, 10, 0.1f);
  const int expected = IntersectTriangleUnitCube(a, b, c);
  // The answer is pinned first; otherwise three equal but wrong results would pass.
  EXPECT_EQ(expected, 0);
  // This order rotates the vertices and keeps the winding; the next one reverses it.
  EXPECT_EQ(IntersectTriangleUnitCube(b, c, a), expected);
  EXPECT_EQ(IntersectTriangleUnitCube(c, b, a), expected);
}

struct RayCase {
  const char* what;
  V origin, direction;
  bool expected;
};

// A ray hits if the stretches it spends between the three pairs of faces overlap ahead of its
// origin. In the diagonal miss it reaches the box in x at t = 4 but has left it in y at t = 1.
// From (-3, -3, -3) it enters on all axes at t = 2 and hits.
TEST(GeometryTests, RayAgainstBox) {
  const V lo(-1, -1, -1), hi(1, 1, 1);
  const RayCase cases[] = {
      {"starts inside, any direction", V(0, 0, 0), V(0.3f, -0.7f, 0.2f), true},
      {"starts inside, zero direction", V(0.5f, 0.5f, 0.5f), V(0, 0, 0), true},
      {"towards the box", V(-5, 0, 0), V(1, 0, 0), true},
      {"away from a box behind the origin", V(-5, 0, 0), V(-1, 0, 0), false},
      {"parallel, inside the slab", V(-5, 0.5f, 0), V(1, 0, 0), true},
      {"parallel, outside the slab", V(-5, 2, 0), V(1, 0, 0), false},
      {"exact zero component, inside that slab", V(-5, 0, -5), V(1, 0, 1), true},
      {"tiny component counts as parallel", V(-5, 1.5f, 0), V(1, 0.000001f, 0), false},
      {"diagonal miss", V(-5, 0, 0), V(1, 1, 0), false},
      {"diagonal hit of a corner region", V(-3, -3, -3), V(1, 1, 1), true},
      {"box behind on one axis", V(0, 0, 5), V(0, 0, 1), false},
  };
  for (const RayCase& c : cases) EXPECT_EQ(IntersectRayBox(c.origin, c.direction, lo, hi), c.expected) << c.what;
}

struct SphereCase {
  const char* what;
  V centre;
  float radius;
  bool expected;
};

TEST(GeometryTests, SphereAgainstPlacedBox) {
  // The box [-1, 1]^3 placed at (10, 0, 0) and scaled by 2: it covers x 8..12 in the world.
  D3DXMATRIX scale, move, world;
  D3DXMatrixScaling(&scale, 2, 2, 2);
  D3DXMatrixTranslation(&move, 10, 0, 0);
  // Scaling comes first and the move second. The other order would scale the offset too and put
  // the box at x = 20.
  D3DXMatrixMultiply(&world, &scale, &move);
  const V lo(-1, -1, -1), hi(1, 1, 1);
  const SphereCase cases[] = {
      {"centre inside, radius 0", V(10, 0, 0), 0.0f, true},
      {"centre inside, large radius", V(11, 1, 1), 1000.0f, true},
      {"reaches the face", V(5, 0, 0), 3.5f, true},
      {"touches the face exactly", V(4, 0, 0), 4.0f, true},
      {"falls short of the face", V(4, 0, 0), 3.9f, false},
      {"near a corner but outside it", V(13.5f, 3.5f, 0), 2.0f, false},
      {"at the corner's distance", V(13.5f, 3.5f, 0), 2.2f, true},
      {"a NaN radius reaches nothing", V(10, 0, 0), std::numeric_limits<float>::quiet_NaN(), false},
  };
  // The radius is in world units, not in the box's own. From (13.5, 3.5, 0) the nearest point of
  // the box is (12, 2, 0), at a distance of sqrt(1.5² + 1.5²), about 2.12, so radius 2.0 falls
  // short and 2.2 reaches. Touching counts as a hit.
  for (const SphereCase& c : cases)
    EXPECT_EQ(IntersectSphereBox(lo, hi, c.radius, world, c.centre), c.expected) << c.what;
}

struct AngleCase {
  V direction;
  float yaw, pitch;
};

// Yaw is the angle of (x, y) measured from the x axis, and pitch is minus the arcsine of z: z =
// 0.8 gives -0.927. Straight up or down there is no horizontal part, and yaw is 0.
TEST(GeometryTests, DirectionToAngles) {
  const float pi = 3.1415927f;
  const AngleCase cases[] = {
      {V(1, 0, 0), 0, 0},
      {V(-1, 0, 0), pi, 0},
      {V(0, 1, 0), pi / 2, 0},
      {V(0, -1, 0), -pi / 2, 0},
      {V(0, 0, 1), 0, -pi / 2},
      {V(0, 0, -1), 0, pi / 2},
      {V(-0.70710677f, 0.70710677f, 0), pi - pi / 4, 0},
      {V(0.6f, 0, 0.8f), 0, -0.92729521f},
      {V(0, 0, 2), 0, 0},  // |z| > 1: no pitch
  };
  for (const AngleCase& c : cases) {
    // -7 is an angle no row expects, so an output left unwritten fails. This matters for the row
    // with |z| > 1, where pitch must be set to 0 and not skipped.
    float yaw = -7, pitch = -7;
    DirectionToAngles(c.direction, &yaw, &pitch);
    EXPECT_NEAR(yaw, c.yaw, 1e-5f) << c.direction.x << " " << c.direction.y << " " << c.direction.z;
    EXPECT_NEAR(pitch, c.pitch, 1e-5f) << c.direction.x << " " << c.direction.y << " " << c.direction.z;
  }
  float yaw = 5;
  // Either output may be null when the caller needs just the other angle.
  DirectionToAngles(V(0, 1, 0), &yaw, nullptr);
  EXPECT_NEAR(yaw, pi / 2, 1e-6f);
  float pitch = 5;
  DirectionToAngles(V(0, 0, 1), nullptr, &pitch);
  EXPECT_NEAR(pitch, -pi / 2, 1e-6f);
}

}  // namespace
