/*
 * Supplies the vector, matrix and spline maths of the scene generator and the operations that grow
 * a triangle mesh. Matrices multiply row vectors, so in a product the left factor acts first.
 * Meshes grow vertices first and triangles second, because a triangle's winding is settled by
 * comparing its face with the normals of vertices already stored. Placing one mesh in another
 * takes the same path: its vertices are transformed and stored, then its triangles are added again
 * under shifted indices.
 */
#include "Geometry.h"

#include <algorithm>
#include <cmath>

namespace scenegen {

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Length(Vec3 a) { return std::sqrt(Dot(a, a)); }
// A vector too short to have a direction yields +y, so callers get a unit vector even for zero
// input.
Vec3 Normalise(Vec3 a) {
  const float l = Length(a);
  return l > 1e-12f ? a * (1 / l) : Vec3{0, 1, 0};
}
Vec3 Lerp(Vec3 a, Vec3 b, float t) { return a + (b - a) * t; }

Vec3 CatmullRom(Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, float t) {
  const float t2 = t * t, t3 = t2 * t;
  return (p1 * 2 + (p2 - p0) * t + (p0 * 2 - p1 * 5 + p2 * 4 - p3) * t2 + (p1 * 3 - p0 - p2 * 3 + p3) * t3) * 0.5f;
}

// Needs at least one point. Each stretch between neighbours takes an equal share of t, whatever
// its length: with four points, t = 0.5 gives s = 1.5, halfway from p[1] to p[2].
Vec3 SplineAt(const std::vector<Vec3>& p, float t) {
  if (p.size() == 1) return p[0];
  const float s = std::clamp(t, 0.0f, 1.0f) * (p.size() - 1);
  // At t = 1 the plain index would be the last point, which starts no segment; the limit keeps the
  // last segment with f = 1.
  const size_t i = std::min(p.size() - 2, static_cast<size_t>(s));
  const float f = s - i;
  // The ends lack an outer neighbour, so one is mirrored through the end point; two points alone
  // then give a straight line.
  const Vec3 p0 = i > 0 ? p[i - 1] : p[i] * 2 - p[i + 1];
  const Vec3 p3 = i + 2 < p.size() ? p[i + 2] : p[i + 1] * 2 - p[i];
  return CatmullRom(p0, p[i], p[i + 1], p3, f);
}

Mat4 operator*(const Mat4& a, const Mat4& b) {
  Mat4 r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.at(i, k) * b.at(k, j);
      r.at(i, j) = s;
    }
  }
  return r;
}

Mat4 Translation(Vec3 t) {
  Mat4 m;
  m.at(3, 0) = t.x;
  m.at(3, 1) = t.y;
  m.at(3, 2) = t.z;
  return m;
}

Mat4 Scaling(Vec3 s) {
  Mat4 m;
  m.at(0, 0) = s.x;
  m.at(1, 1) = s.y;
  m.at(2, 2) = s.z;
  return m;
}

Mat4 RotationX(float a) {
  Mat4 m;
  const float c = std::cos(a), s = std::sin(a);
  m.at(1, 1) = c;
  m.at(1, 2) = s;
  m.at(2, 1) = -s;
  m.at(2, 2) = c;
  return m;
}

Mat4 RotationY(float a) {
  Mat4 m;
  const float c = std::cos(a), s = std::sin(a);
  m.at(0, 0) = c;
  m.at(0, 2) = -s;
  m.at(2, 0) = s;
  m.at(2, 2) = c;
  return m;
}

Mat4 RotationZ(float a) {
  Mat4 m;
  const float c = std::cos(a), s = std::sin(a);
  m.at(0, 0) = c;
  m.at(0, 1) = s;
  m.at(1, 0) = -s;
  m.at(1, 1) = c;
  return m;
}

Mat4 RotationXYZ(Vec3 d) {
  const float k = 3.14159265358979f / 180;
  return RotationX(d.x * k) * RotationY(d.y * k) * RotationZ(d.z * k);
}

Mat4 FacingAlongMinusZ(Vec3 from, Vec3 to, Vec3 up) {
  const Vec3 forward = Normalise(to - from);
  // Looking along the up direction itself: any axis across the view will do.
  if (std::fabs(Dot(forward, Normalise(up))) > 0.999f) up = std::fabs(forward.z) > 0.9f ? Vec3{0, 1, 0} : Vec3{0, 0, 1};
  const Vec3 right = Normalise(Cross(up, forward));
  const Vec3 upright = Cross(forward, right);
  Mat4 m;
  const Vec3 rows[4] = {right, upright, forward * -1, from};
  for (int r = 0; r < 4; ++r) {
    m.at(r, 0) = rows[r].x;
    m.at(r, 1) = rows[r].y;
    m.at(r, 2) = rows[r].z;
  }
  return m;
}

Vec3 TransformPoint(Vec3 p, const Mat4& m) {
  return {p.x * m.at(0, 0) + p.y * m.at(1, 0) + p.z * m.at(2, 0) + m.at(3, 0),
          p.x * m.at(0, 1) + p.y * m.at(1, 1) + p.z * m.at(2, 1) + m.at(3, 1),
          p.x * m.at(0, 2) + p.y * m.at(1, 2) + p.z * m.at(2, 2) + m.at(3, 2)};
}

// Doubling x turns the normal (1,1,0) into the direction (1,2,0), away from the stretched axis. If
// m flattens the normal to zero, Normalise answers +y.
Vec3 TransformNormal(Vec3 n, const Mat4& m) {
  // The cofactor matrix is the inverse transpose up to the determinant's scale, which the
  // normalisation removes (and its sign keeps mirrored parts facing out).
  const float a = m.at(0, 0), b = m.at(0, 1), c = m.at(0, 2);
  const float d = m.at(1, 0), e = m.at(1, 1), f = m.at(1, 2);
  const float g = m.at(2, 0), h = m.at(2, 1), i = m.at(2, 2);
  const float det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  const float s = det < 0 ? -1.0f : 1.0f;
  const Vec3 r0{e * i - f * h, -(d * i - f * g), d * h - e * g};
  const Vec3 r1{-(b * i - c * h), a * i - c * g, -(a * h - b * g)};
  const Vec3 r2{b * f - c * e, -(a * f - c * d), a * e - b * d};
  return Normalise(Vec3{n.x * r0.x + n.y * r1.x + n.z * r2.x, n.x * r0.y + n.y * r1.y + n.z * r2.y,
                        n.x * r0.z + n.y * r1.z + n.z * r2.z} * s);
}

// w becomes the view z, and depth after the divide runs from 0 at zn to 1 at zf.
Mat4 PerspectiveFovLH(float fovY, float aspect, float zn, float zf) {
  Mat4 m;
  const float y = 1 / std::tan(fovY / 2);
  m.at(0, 0) = y / aspect;
  m.at(1, 1) = y;
  m.at(2, 2) = zf / (zf - zn);
  m.at(2, 3) = 1;
  m.at(3, 2) = -zn * zf / (zf - zn);
  m.at(3, 3) = 0;
  return m;
}

Mat4 OrthoLH(float w, float h, float zn, float zf) {
  Mat4 m;
  m.at(0, 0) = 2 / w;
  m.at(1, 1) = 2 / h;
  m.at(2, 2) = 1 / (zf - zn);
  m.at(3, 2) = -zn / (zf - zn);
  return m;
}

uint32_t MeshData::AddVertex(const Vertex& v) {
  vertices.push_back(v);
  return static_cast<uint32_t>(vertices.size() - 1);
}

// The corners must already be in vertices. Only the sign of the dot product counts, so the normals
// are summed without averaging; a zero result keeps the given order.
void MeshData::AddTriangle(uint32_t a, uint32_t b, uint32_t c) {
  const Vec3 pa = vertices[a].position, pb = vertices[b].position, pc = vertices[c].position;
  const Vec3 face = Cross(pb - pa, pc - pa);
  const Vec3 normal = vertices[a].normal + vertices[b].normal + vertices[c].normal;
  // Front faces are clockwise seen from outside, which in left-handed space is a face normal
  // (b - a) x (c - a) along the outside.
  if (Dot(face, normal) < 0) std::swap(b, c);
  indices.insert(indices.end(), {a, b, c});
}

// other must be a different mesh, since vertices grows while other is read.
void MeshData::Append(const MeshData& other, const Mat4& m) {
  // Taken before the copy: with 24 vertices present, the other mesh's index 3 becomes 27.
  const uint32_t base = static_cast<uint32_t>(vertices.size());
  for (Vertex v : other.vertices) {
    v.position = TransformPoint(v.position, m);
    v.normal = TransformNormal(v.normal, m);
    vertices.push_back(v);
  }
  // A mirroring placement reverses every triangle; AddTriangle restores the winding.
  for (size_t i = 0; i + 2 < other.indices.size(); i += 3)
    AddTriangle(base + other.indices[i], base + other.indices[i + 1], base + other.indices[i + 2]);
}

// Swaps two corners along with the normals, which keeps the winding rule of AddTriangle true.
void MeshData::FlipNormals() {
  for (Vertex& v : vertices) v.normal = v.normal * -1;
  for (size_t i = 0; i + 2 < indices.size(); i += 3) std::swap(indices[i + 1], indices[i + 2]);
}

void MeshData::ScaleUV(float su, float sv) {
  for (Vertex& v : vertices) {
    v.u *= su;
    v.v *= sv;
  }
}

}  // namespace scenegen
