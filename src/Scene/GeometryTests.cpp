/*
 * Stateless geometric tests: triangle against the origin-centred cube of side 1, ray against an
 * axis-aligned box, sphere against a box placed by a world matrix, and conversion of a direction
 * to yaw and pitch. The triangle test tries the cheap outcode rejections first, then edges against
 * faces, and last the cube's diagonals against the triangle's interior. The file-local helpers
 * serve that test alone.
 */
#include "Scene/GeometryTests.h"

#include <cfloat>
#include <cmath>

namespace {

// Outcodes against the cube's 6 face planes, 12 edge planes and 8 corner planes.
unsigned FaceCode(const D3DXVECTOR3& p) {
  // Comparisons are strict, so a point on the surface gets 0, the same as one inside. For example
  // (0.7, 0, -0.6) gives 0x21.
  unsigned code = 0;
  if (p.x > 0.5f) code |= 0x01;
  if (p.x < -0.5f) code |= 0x02;
  if (p.y > 0.5f) code |= 0x04;
  if (p.y < -0.5f) code |= 0x08;
  if (p.z > 0.5f) code |= 0x10;
  if (p.z < -0.5f) code |= 0x20;
  return code;
}

// Each plane touches the cube along one edge, as x + y = 1 does at x = y = 0.5, so the whole cube
// stays on the inner side.
unsigned EdgeCode(const D3DXVECTOR3& p) {
  unsigned code = 0;
  if (p.x + p.y > 1.0f) code |= 0x001;
  if (p.x - p.y > 1.0f) code |= 0x002;
  if (-p.x + p.y > 1.0f) code |= 0x004;
  if (-p.x - p.y > 1.0f) code |= 0x008;
  if (p.x + p.z > 1.0f) code |= 0x010;
  if (p.x - p.z > 1.0f) code |= 0x020;
  if (-p.x + p.z > 1.0f) code |= 0x040;
  if (-p.x - p.z > 1.0f) code |= 0x080;
  if (p.y + p.z > 1.0f) code |= 0x100;
  if (p.y - p.z > 1.0f) code |= 0x200;
  if (-p.y + p.z > 1.0f) code |= 0x400;
  if (-p.y - p.z > 1.0f) code |= 0x800;
  return code;
}

unsigned CornerCode(const D3DXVECTOR3& p) {
  unsigned code = 0;
  if (p.x + p.y + p.z > 1.5f) code |= 0x01;
  if (p.x + p.y - p.z > 1.5f) code |= 0x02;
  if (p.x - p.y + p.z > 1.5f) code |= 0x04;
  if (p.x - p.y - p.z > 1.5f) code |= 0x08;
  if (-p.x + p.y + p.z > 1.5f) code |= 0x10;
  if (-p.x + p.y - p.z > 1.5f) code |= 0x20;
  if (-p.x - p.y + p.z > 1.5f) code |= 0x40;
  if (-p.x - p.y - p.z > 1.5f) code |= 0x80;
  return code;
}

// Whether the segment crosses one of the faces named by the set face bits of the code inside
// the square of that face.
bool SegmentCrossesFace(const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, unsigned code) {
  // Each mask drops the tested face's own bit, since rounding may leave the hit point slightly
  // beyond the plane it was computed on.
  static const unsigned kOthers[6] = {0x3E, 0x3D, 0x3B, 0x37, 0x2F, 0x1F};
  const D3DXVECTOR3 d = p2 - p1;
  for (int face = 0; face < 6; ++face) {
    if (!(code & (1u << face))) continue;
    const int axis = face / 2;
    const float plane = (face % 2 == 0) ? 0.5f : -0.5f;
    // Callers pass only segments whose ends share no bit, so exactly one end lies beyond this
    // plane and d[axis] is not zero.
    const float t = (plane - p1[axis]) / d[axis];
    const D3DXVECTOR3 hit = p1 + t * d;
    if (!(FaceCode(hit) & kOthers[face])) return true;
  }
  return false;
}

bool PointInTriangle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c, const D3DXVECTOR3& p) {
  for (int axis = 0; axis < 3; ++axis) {
    const float hi = std::fmax(a[axis], std::fmax(b[axis], c[axis]));
    const float lo = std::fmin(a[axis], std::fmin(b[axis], c[axis]));
    if (p[axis] > hi || p[axis] < lo) return false;
  }
  D3DXVECTOR3 ab = a - b, ap = a - p, bc = b - c, bp = b - p, ca = c - a, cp = c - p;
  D3DXVECTOR3 cross[3];
  D3DXVec3Cross(&cross[0], &ab, &ap);
  D3DXVec3Cross(&cross[1], &bc, &bp);
  D3DXVec3Cross(&cross[2], &ca, &cp);
  // All three on one side of zero on some axis: the point is on the inner side of every edge.
  for (int axis = 0; axis < 3; ++axis) {
    bool allAbove = true, allBelow = true;
    for (const D3DXVECTOR3& v : cross) {
      allAbove = allAbove && v[axis] > -0.0001f;
      allBelow = allBelow && v[axis] < 0.0001f;
    }
    if (allAbove || allBelow) return true;
  }
  return false;
}

}  // namespace

// Returns 0 when the triangle touches the cube and 1 when it doesn't. A single vertex inside or on
// the cube settles it.
int IntersectTriangleUnitCube(D3DXVECTOR3 a, D3DXVECTOR3 b, D3DXVECTOR3 c) {
  unsigned va = FaceCode(a);
  if (va == 0) return 0;
  unsigned vb = FaceCode(b);
  if (vb == 0) return 0;
  unsigned vc = FaceCode(c);
  if (vc == 0) return 0;
  // A bit common to all three codes means the whole triangle lies beyond one plane.
  if (va & vb & vc) return 1;

  // Face bits stay in the low byte, edge bits go to 8-19 and corner bits to 24-31, so one AND
  // tests every plane so far.
  va |= EdgeCode(a) << 8;
  vb |= EdgeCode(b) << 8;
  vc |= EdgeCode(c) << 8;
  if (va & vb & vc) return 1;

  va |= CornerCode(a) << 24;
  vb |= CornerCode(b) << 24;
  vc |= CornerCode(c) << 24;
  if (va & vb & vc) return 1;

  if (!(va & vb) && SegmentCrossesFace(a, b, va | vb)) return 0;
  if (!(va & vc) && SegmentCrossesFace(a, c, va | vc)) return 0;
  if (!(vb & vc) && SegmentCrossesFace(b, c, vb | vc)) return 0;

  // Only the triangle's interior can still meet the cube, and then a diagonal must pierce it. The
  // plane is n·p = d, and t * dir stays within the cube while |t| <= 0.5. For the plane x = 0.2,
  // the diagonal (1, 1, 1) gives t = 0.2.
  D3DXVECTOR3 ab = a - b, ac = a - c, n;
  D3DXVec3Cross(&n, &ab, &ac);
  const float d = D3DXVec3Dot(&n, &a);
  static const D3DXVECTOR3 kDiagonals[4] = {{1, 1, 1}, {1, 1, -1}, {1, -1, 1}, {1, -1, -1}};
  for (const D3DXVECTOR3& dir : kDiagonals) {
    const float s = D3DXVec3Dot(&n, &dir);
    if (std::fabs(s) <= 0.0001f) continue;
    const float t = d / s;
    if (std::fabs(t) <= 0.5f && PointInTriangle(a, b, c, t * dir)) return 0;
  }
  return 1;
}

bool IntersectRayBox(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, const D3DXVECTOR3& boxMin,
                     const D3DXVECTOR3& boxMax) {
  float tNear = -FLT_MAX, tFar = FLT_MAX;
  for (int axis = 0; axis < 3; ++axis) {
    const float o = origin[axis], r = direction[axis], lo = boxMin[axis], hi = boxMax[axis];
    // A ray nearly parallel to this pair of planes can't enter between them, so its origin must
    // already be there; this also avoids dividing by almost zero.
    if (std::fabs(r) < 0.00001f) {
      if (o < lo || o > hi) return false;
      continue;
    }
    if ((o < lo && r < 0) || (o > hi && r > 0)) return false;
    const float inv = 1.0f / r;
    // With o = -2, r = 1 and a box from -1 to 1, the distances are 3 and 1, so this axis allows t
    // from 1 to 3. The box is hit if the ranges of all axes overlap and don't end behind the
    // origin.
    const float t1 = (hi - o) * inv, t2 = (lo - o) * inv;
    tNear = std::fmax(tNear, std::fmin(t1, t2));
    tFar = std::fmin(tFar, std::fmax(t1, t2));
    if (tNear > tFar || tFar < 0) return false;
  }
  return true;
}

bool IntersectSphereBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, float radius,
                        const D3DXMATRIX& world, const D3DXVECTOR3& centre) {
  D3DXMATRIX inverse;
  D3DXMatrixInverse(&inverse, nullptr, &world);
  D3DXVECTOR3 local, edge;
  D3DXVec3TransformCoord(&local, &centre, &inverse);
  // The radius is carried into box space by transforming a point on the sphere too. With a uniform
  // world scale of 2, radius 4 becomes 2.
  const D3DXVECTOR3 worldEdge = centre + radius * D3DXVECTOR3(0, 0, 1);
  D3DXVec3TransformCoord(&edge, &worldEdge, &inverse);
  const D3DXVECTOR3 r = edge - local;
  const float radiusSq = D3DXVec3LengthSq(&r);
  float distanceSq = 0;
  for (int axis = 0; axis < 3; ++axis) {
    const float c = local[axis];
    if (c < boxMin[axis]) {
      // Only axes where the centre is outside the box add to the distance; a centre inside leaves
      // it at 0.
      distanceSq += (c - boxMin[axis]) * (c - boxMin[axis]);
    } else if (c > boxMax[axis]) {
      distanceSq += (c - boxMax[axis]) * (c - boxMax[axis]);
    }
  }
  // A comparison with NaN is false, as a box nobody can place should not be lit.
  return radiusSq >= distanceSq;
}

void DirectionToAngles(const D3DXVECTOR3& direction, float* pYaw, float* pPitch) {
  const float x = direction.x, y = direction.y, z = direction.z;
  if (pYaw) {
    // asin covers only -π/2 to π/2, so directions with negative x are mirrored below: (-1, 0, 0)
    // gives π. A vertical direction divides 0 by 0, and the NaN becomes yaw 0.
    float yaw = std::asin(y / std::sqrt(x * x + y * y));
    if (std::isnan(yaw)) {
      yaw = 0;
    } else if (x < 0) {
      yaw = 3.1415927f - yaw;
    }
    *pYaw = yaw;
  }
  if (pPitch) {
    // Unlike yaw, this doesn't normalise, so the direction must have unit length. Positive z gives
    // a negative pitch.
    const float pitch = -std::asin(z);
    *pPitch = std::isnan(pitch) ? 0 : pitch;
  }
}
