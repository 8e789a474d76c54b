// Row-vector matrix maths (the renderer's convention: v' = v x M, translation in the fourth row)
// and the procedural mesh builder.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace scenegen {

struct Vec3 {
  float x = 0, y = 0, z = 0;
};
Vec3 operator+(Vec3 a, Vec3 b);
Vec3 operator-(Vec3 a, Vec3 b);
Vec3 operator*(Vec3 a, float k);
float Dot(Vec3 a, Vec3 b);
Vec3 Cross(Vec3 a, Vec3 b);
float Length(Vec3 a);
Vec3 Normalise(Vec3 a);
Vec3 Lerp(Vec3 a, Vec3 b, float t);
// Catmull-Rom through p1..p2 with neighbours p0 and p3.
Vec3 CatmullRom(Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, float t);
// A point on the uniform Catmull-Rom spline through all points, t in [0, 1] over the whole path.
Vec3 SplineAt(const std::vector<Vec3>& points, float t);

struct Mat4 {
  std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float& at(int r, int c) { return m[r * 4 + c]; }
  float at(int r, int c) const { return m[r * 4 + c]; }
};
Mat4 operator*(const Mat4& a, const Mat4& b);
Mat4 Translation(Vec3 t);
Mat4 Scaling(Vec3 s);
Mat4 RotationX(float radians);
Mat4 RotationY(float radians);
Mat4 RotationZ(float radians);
// Rotations about x, then y, then z (degrees).
Mat4 RotationXYZ(Vec3 degrees);
// The frame of something at `from` whose negative local z axis points at `to` (how cameras and
// lights of a pack are oriented), y as near `up` as the direction allows.
Mat4 FacingAlongMinusZ(Vec3 from, Vec3 to, Vec3 up);
Vec3 TransformPoint(Vec3 p, const Mat4& m);
// Transforms a normal by the inverse transpose of m's 3x3 part, normalised.
Vec3 TransformNormal(Vec3 n, const Mat4& m);
Mat4 PerspectiveFovLH(float fovY, float aspect, float zn, float zf);
Mat4 OrthoLH(float w, float h, float zn, float zf);

struct Vertex {
  Vec3 position, normal;
  float u = 0, v = 0;
  float weights[3] = {1, 0, 0};
  uint8_t bones[4] = {0, 0, 0, 0};
  // Where a swaying cut-out's waves are taken for this vertex, and with what weights: a trimmed
  // card's vertex moves as the whole card's point under it did (the whole card's top corners
  // and their weights there). A weight below 0: the vertex's own place, 1 - v.
  Vec3 swayAt[2];
  float swayWeight[2] = {-1, 0};
};

// A triangle list. Add() takes triangles in any winding and stores them front-facing for the
// renderer (clockwise seen from the side the vertex normals point to).
class MeshData {
 public:
  std::vector<Vertex> vertices;
  std::vector<uint32_t> indices;

  uint32_t AddVertex(const Vertex& v);
  void AddTriangle(uint32_t a, uint32_t b, uint32_t c);
  // Appends another mesh placed by m (positions and normals transformed).
  void Append(const MeshData& other, const Mat4& m);
  void FlipNormals();  // turns the surface inside out (sky domes seen from within)
  void ScaleUV(float su, float sv);
};

}  // namespace scenegen
