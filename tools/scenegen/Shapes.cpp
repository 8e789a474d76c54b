#include "Shapes.h"

#include <cmath>
#include <functional>

#include "Noise.h"

namespace scenegen {

namespace {

const float kPi = 3.14159265358979f;

// (cols + 1) x (rows + 1) vertices from f(i, j), joined into quads.
void Sheet(MeshData* mesh, int cols, int rows, const std::function<Vertex(int, int)>& f) {
  const uint32_t base = static_cast<uint32_t>(mesh->vertices.size());
  for (int j = 0; j <= rows; ++j) {
    for (int i = 0; i <= cols; ++i) mesh->AddVertex(f(i, j));
  }
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < cols; ++i) {
      const uint32_t a = base + j * (cols + 1) + i, b = a + 1, c = a + cols + 1, d = c + 1;
      mesh->AddTriangle(a, b, d);
      mesh->AddTriangle(a, d, c);
    }
  }
}

Vertex V(Vec3 p, Vec3 n, float u, float v) {
  Vertex x;
  x.position = p;
  x.normal = Normalise(n);
  x.u = u;
  x.v = v;
  return x;
}

int Count(const Statement& s, size_t i, int min, int max) {
  const int n = s.Integer(i);
  if (n < min || n > max)
    s.Fail("value " + std::to_string(i + 1) + " of '" + s.keyword + "' must be from " +
           std::to_string(min) + " to " + std::to_string(max));
  return n;
}

float Positive(const Statement& s, size_t i) {
  const float v = s.Number(i);
  if (v <= 0) s.Fail("value " + std::to_string(i + 1) + " of '" + s.keyword + "' must be positive");
  return v;
}

MeshData Box(const Statement& s) {
  s.ExpectArgs(3, 3);
  const Vec3 h{Positive(s, 0) / 2, Positive(s, 1) / 2, Positive(s, 2) / 2};
  MeshData mesh;
  struct Face {
    Vec3 n, u, v;
  };
  const Face faces[6] = {{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},  {{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
                         {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                         {{0, 0, 1}, {-1, 0, 0}, {0, -1, 0}}, {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}}};
  for (const Face& f : faces) {
    auto corner = [&](float a, float b) {
      const Vec3 p{(f.n.x + f.u.x * a + f.v.x * b) * h.x, (f.n.y + f.u.y * a + f.v.y * b) * h.y,
                   (f.n.z + f.u.z * a + f.v.z * b) * h.z};
      return V(p, f.n, (a + 1) / 2, (b + 1) / 2);
    };
    Sheet(&mesh, 1, 1, [&](int i, int j) { return corner(i * 2.0f - 1, j * 2.0f - 1); });
  }
  return mesh;
}

MeshData Grid(const Statement& s, bool heights) {
  s.ExpectArgs(4, 4);
  const float sx = Positive(s, 0), sz = Positive(s, 1);
  const int nx = Count(s, 2, 1, 255), nz = Count(s, 3, 1, 255);
  const float amplitude = heights ? s.Number("height", 1) : 0;
  const uint32_t seed = static_cast<uint32_t>(s.Integer("seed", 1));
  const int cells = s.Integer("cells", 3), octaves = s.Integer("octaves", 4);
  struct Dip {
    float x, z, r, depth;
  };
  std::vector<Dip> dips;
  for (const std::string& d : s.All("dip")) {
    const std::vector<float> v = s.ParseNumbers(d);
    if (v.size() != 4) s.Fail("dip=x,z,radius,depth takes four numbers");
    dips.push_back({v[0], v[1], v[2], v[3]});
  }
  auto height = [&](float x, float z) {
    float y = 0;
    if (heights) y = amplitude * assetkit::Fbm(x / sx + 0.5f, z / sz + 0.5f, cells, octaves, seed);
    for (const Dip& d : dips) {
      const float t = std::hypot(x - d.x, z - d.z) / d.r;
      if (t < 1) y -= d.depth * (1 - t * t) * (1 - t * t);
    }
    return y;
  };
  MeshData mesh;
  const float ex = sx / nx, ez = sz / nz;
  Sheet(&mesh, nx, nz, [&](int i, int j) {
    const float x = -sx / 2 + i * ex, z = sz / 2 - j * ez;
    const Vec3 normal = Normalise({(height(x - ex, z) - height(x + ex, z)) / (2 * ex), 1,
                                   (height(x, z - ez) - height(x, z + ez)) / (2 * ez)});
    return V({x, height(x, z), z}, normal, static_cast<float>(i) / nx, static_cast<float>(j) / nz);
  });
  return mesh;
}

// A surface of revolution about y from (radius, height) pairs, bottom to top for an outward face.
MeshData Lathe(int segs, const std::vector<float>& profile, const Statement& s) {
  if (profile.size() < 4 || profile.size() % 2) s.Fail("a profile needs pairs r,y, at least two");
  const int n = static_cast<int>(profile.size() / 2);
  std::vector<float> lengths(n, 0);
  for (int k = 1; k < n; ++k)
    lengths[k] = lengths[k - 1] + std::hypot(profile[2 * k] - profile[2 * k - 2], profile[2 * k + 1] - profile[2 * k - 1]);
  const float total = lengths[n - 1] > 0 ? lengths[n - 1] : 1;
  MeshData mesh;
  Sheet(&mesh, segs, n - 1, [&](int i, int j) {
    const int k = n - 1 - j;  // top row first, so v runs down the texture
    const int a = std::max(0, k - 1), b = std::min(n - 1, k + 1);
    const float dr = profile[2 * b] - profile[2 * a], dy = profile[2 * b + 1] - profile[2 * a + 1];
    const float angle = 2 * kPi * i / segs;
    const float c = std::cos(angle), sn = std::sin(angle);
    const float r = profile[2 * k], y = profile[2 * k + 1];
    return V({r * c, y, r * sn}, {dy * c, -dr, dy * sn}, static_cast<float>(i) / segs, 1 - lengths[k] / total);
  });
  return mesh;
}

MeshData Cylinder(const Statement& s, bool cone) {
  s.ExpectArgs(3, 3);
  const float r = Positive(s, 0), h = Positive(s, 1);
  const int segs = Count(s, 2, 3, 256);
  const float top = cone ? 0 : s.Number("top", r);
  const bool caps = s.Integer("caps", 1) != 0;
  MeshData mesh = Lathe(segs, {r, 0, top, h}, s);
  auto cap = [&](float y, float radius, float ny) {
    if (!caps || radius <= 0) return;
    const uint32_t centre = mesh.AddVertex(V({0, y, 0}, {0, ny, 0}, 0.5f, 0.5f));
    const uint32_t first = static_cast<uint32_t>(mesh.vertices.size());
    for (int i = 0; i <= segs; ++i) {
      const float a = 2 * kPi * i / segs;
      mesh.AddVertex(V({radius * std::cos(a), y, radius * std::sin(a)}, {0, ny, 0},
                       0.5f + 0.5f * std::cos(a), 0.5f + 0.5f * std::sin(a)));
    }
    for (int i = 0; i < segs; ++i) mesh.AddTriangle(centre, first + i, first + i + 1);
  };
  cap(0, r, -1);
  cap(h, top, 1);
  return mesh;
}

MeshData Sphere(const Statement& s) {
  s.ExpectArgs(3, 3);
  const float r = Positive(s, 0);
  const int segs = Count(s, 1, 3, 256), rings = Count(s, 2, 2, 256);
  MeshData mesh;
  Sheet(&mesh, segs, rings, [&](int i, int j) {
    const float theta = 2 * kPi * i / segs, phi = kPi * j / rings;
    const Vec3 n{std::sin(phi) * std::cos(theta), std::cos(phi), std::sin(phi) * std::sin(theta)};
    return V(n * r, n, static_cast<float>(i) / segs, static_cast<float>(j) / rings);
  });
  return mesh;
}

// A section swept along a path (parallel-transported frames), scaled per path point.
MeshData Loft(const Statement& s) {
  s.ExpectArgs(0, 0);
  const std::vector<float> path = s.Numbers("path");
  if (path.size() < 6 || path.size() % 3) s.Fail("path=x,y,z,... needs at least two points");
  std::vector<Vec3> points;
  for (size_t i = 0; i < path.size(); i += 3) points.push_back({path[i], path[i + 1], path[i + 2]});
  const int smooth = s.Integer("smooth", 1);
  if (smooth < 1 || smooth > 64) s.Fail("smooth must be from 1 to 64");
  if (smooth > 1) {
    std::vector<Vec3> fine;
    const int steps = static_cast<int>(points.size() - 1) * smooth;
    for (int k = 0; k <= steps; ++k) fine.push_back(SplineAt(points, static_cast<float>(k) / steps));
    points = fine;
  }
  std::vector<float> radii = s.Numbers("radii");
  const float radius = s.Number("radius", 1);
  std::vector<float> section = s.Numbers("profile");
  const int segs = s.Integer("segs", 12);
  if (section.empty()) {
    if (segs < 3 || segs > 256) s.Fail("segs must be from 3 to 256");
    for (int i = 0; i <= segs; ++i) {
      const float a = 2 * kPi * i / segs;
      section.push_back(std::cos(a));
      section.push_back(std::sin(a));
    }
  } else if (section.size() < 4 || section.size() % 2) {
    s.Fail("profile=x,y,... needs pairs, at least two");
  }
  const int n = static_cast<int>(points.size()), m = static_cast<int>(section.size() / 2);
  auto radiusAt = [&](int k) {
    if (radii.empty()) return radius;
    const float t = static_cast<float>(k) / (n - 1) * (radii.size() - 1);
    const size_t i = std::min(radii.size() - 2 + (radii.size() == 1), static_cast<size_t>(t));
    if (radii.size() == 1) return radii[0];
    return radii[i] + (radii[i + 1] - radii[i]) * (t - i);
  };
  // Frames along the path.
  std::vector<Vec3> tangents(n), normals(n), binormals(n);
  std::vector<float> along(n, 0);
  for (int k = 0; k < n; ++k) {
    tangents[k] = Normalise(points[std::min(n - 1, k + 1)] - points[std::max(0, k - 1)]);
    if (k > 0) along[k] = along[k - 1] + Length(points[k] - points[k - 1]);
  }
  Vec3 ref = std::fabs(tangents[0].y) < 0.9f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
  for (int k = 0; k < n; ++k) {
    normals[k] = Normalise(Cross(Cross(tangents[k], ref), tangents[k]));
    binormals[k] = Cross(tangents[k], normals[k]);
    ref = normals[k];
  }
  MeshData mesh;
  Sheet(&mesh, m - 1, n - 1, [&](int i, int k) {
    const float px = section[2 * i], py = section[2 * i + 1];
    const int a = std::max(0, i - 1), b = std::min(m - 1, i + 1);
    const float tx = section[2 * b] - section[2 * a], ty = section[2 * b + 1] - section[2 * a + 1];
    const float r = radiusAt(k);
    const Vec3 p = points[k] + normals[k] * (px * r) + binormals[k] * (py * r);
    const Vec3 nrm = normals[k] * ty + binormals[k] * -tx;
    return V(p, nrm, static_cast<float>(i) / (m - 1), along[k] / std::max(along[n - 1], 1e-6f));
  });
  return mesh;
}

MeshData Card(float w, float h, float yaw) {
  MeshData mesh;
  const Mat4 turn = RotationY(yaw);
  const Vec3 n = TransformNormal({0, 0, -1}, turn);
  Sheet(&mesh, 1, 1, [&](int i, int j) {
    const Vec3 p = TransformPoint({(i - 0.5f) * w, (1 - j) * h, 0}, turn);
    return V(p, n, static_cast<float>(i), static_cast<float>(j));
  });
  return mesh;
}

}  // namespace

bool IsPrimitive(const std::string& keyword) {
  for (const char* k : {"box", "grid", "heightfield", "cylinder", "cone", "sphere", "lathe", "loft",
                        "extrude", "card", "crossed"}) {
    if (keyword == k) return true;
  }
  return false;
}

MeshData BuildPrimitive(const Statement& s) {
  const std::string& k = s.keyword;
  if (k == "box") return Box(s);
  if (k == "grid") return Grid(s, false);
  if (k == "heightfield") return Grid(s, true);
  if (k == "cylinder") return Cylinder(s, false);
  if (k == "cone") return Cylinder(s, true);
  if (k == "sphere") return Sphere(s);
  if (k == "lathe") {
    s.ExpectArgs(1, 1);
    const int segs = Count(s, 0, 3, 256);
    return Lathe(segs, s.Numbers("profile"), s);
  }
  if (k == "loft" || k == "extrude") return Loft(s);
  if (k == "card") {
    s.ExpectArgs(2, 2);
    return Card(Positive(s, 0), Positive(s, 1), 0);
  }
  if (k == "crossed") {
    s.ExpectArgs(3, 3);
    const int n = Count(s, 2, 1, 16);
    MeshData mesh;
    for (int i = 0; i < n; ++i) mesh.Append(Card(Positive(s, 0), Positive(s, 1), kPi * i / n), Mat4());
    return mesh;
  }
  s.Fail("unknown shape '" + k + "'");
}

}  // namespace scenegen
