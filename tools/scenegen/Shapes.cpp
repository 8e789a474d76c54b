#include "Shapes.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <functional>
#include <map>
#include <set>
#include <tuple>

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

// The height function of a grid or heightfield statement, in its own space.
std::function<float(float, float)> HeightFunction(const Statement& s, bool heights) {
  const float sx = Positive(s, 0), sz = Positive(s, 1);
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
    if (v[2] <= 0) s.Fail("a dip's radius is positive");
    dips.push_back({v[0], v[1], v[2], v[3]});
  }
  // A sheet cut from a larger field: the heights (and dips) of a field fx x fz at the sheet's
  // centre (cx, cz) of it, so a small sheet lies exactly on the field's own vertices.
  float fx = sx, fz = sz, cx = 0, cz = 0;
  if (s.Has("field")) {
    const std::vector<float> f = s.Numbers("field");
    if (f.size() != 4 || f[0] <= 0 || f[1] <= 0) s.Fail("field=width,depth,x,z takes a positive size and a centre");
    fx = f[0];
    fz = f[1];
    cx = f[2];
    cz = f[3];
  }
  return [=](float x, float z) {
    float y = 0;
    x += cx;
    z += cz;
    if (heights) y = amplitude * assetkit::Fbm(x / fx + 0.5f, z / fz + 0.5f, cells, octaves, seed);
    for (const Dip& d : dips) {
      const float t = std::hypot(x - d.x, z - d.z) / d.r;
      if (t < 1) y -= d.depth * (1 - t * t) * (1 - t * t);
    }
    return y;
  };
}

// The vertices i0..i1 x j0..j1 of a grid or heightfield (the whole sheet, or a patch of it that
// shares its vertices exactly).
MeshData GridCells(const Statement& s, bool heights, int i0, int j0, int i1, int j1) {
  s.ExpectArgs(4, 4);
  const float sx = Positive(s, 0), sz = Positive(s, 1);
  const int nx = Count(s, 2, 1, 255), nz = Count(s, 3, 1, 255);
  const std::function<float(float, float)> height = HeightFunction(s, heights);
  MeshData mesh;
  const float ex = sx / nx, ez = sz / nz;
  i0 = std::clamp(i0, 0, nx);
  i1 = std::clamp(i1, i0, nx);
  j0 = std::clamp(j0, 0, nz);
  j1 = std::clamp(j1, j0, nz);
  if (i1 == i0 || j1 == j0) return mesh;  // a patch outside the sheet
  Sheet(&mesh, i1 - i0, j1 - j0, [&](int a, int b) {
    const int i = i0 + a, j = j0 + b;
    const float x = -sx / 2 + i * ex, z = sz / 2 - j * ez;
    const Vec3 normal = Normalise({(height(x - ex, z) - height(x + ex, z)) / (2 * ex), 1,
                                   (height(x, z - ez) - height(x, z + ez)) / (2 * ez)});
    return V({x, height(x, z), z}, normal, static_cast<float>(i) / nx, static_cast<float>(j) / nz);
  });
  return mesh;
}

// A heightfield's simplify=e (metres): square blocks of its cells merged where the surface stays
// within e of the full grid, for a ground that needs fine cells only where it curves (the pond's
// edge) and not over its plains. The blocks are a quadtree over the grid (its cells in powers of
// two); a merged block is a fan from its centre vertex through every vertex of its edges that a
// finer neighbour uses, so no edge has a crack. Every vertex is a grid vertex, so texture
// coordinates (linear in x and z) stay exact. keep=x0,z0,x1,z1 leaves the cells over that
// rectangle as they are (patches and placed things there lie exactly on the grid).
MeshData Simplified(const Statement& s, const MeshData& grid) {
  const float error = s.Number("simplify", 0);
  if (error <= 0) s.Fail("simplify=e takes a positive error in metres");
  float k0 = 0, k1 = 0, k2 = -1, k3 = -1;  // an empty rectangle by default
  if (s.Has("keep")) {
    const std::vector<float> k = s.Numbers("keep");
    if (k.size() != 4) s.Fail("keep=x0,z0,x1,z1 takes four numbers");
    k0 = std::min(k[0], k[2]), k1 = std::min(k[1], k[3]), k2 = std::max(k[0], k[2]), k3 = std::max(k[1], k[3]);
  }
  const int nx = s.Integer(2), nz = s.Integer(3);
  auto at = [&](int i, int j) { return static_cast<uint32_t>(j * (nx + 1) + i); };
  auto pos = [&](int i, int j) { return grid.vertices[at(i, j)].position; };
  const float slack = 1e-4f;
  auto keptCell = [&](int i, int j) {
    const Vec3 a = pos(i, j), d = pos(i + 1, j + 1);
    return std::min(a.x, d.x) >= k0 - slack && std::max(a.x, d.x) <= k2 + slack && std::min(a.z, d.z) >= k1 - slack &&
           std::max(a.z, d.z) <= k3 + slack;
  };
  int block = 1;  // the largest power of two (up to 64 cells) that both counts divide
  while (block < 64 && nx % (2 * block) == 0 && nz % (2 * block) == 0) block *= 2;

  struct Leaf {
    int i, j, size;
  };
  // The grid points of a leaf's edges that are corners of some leaf, in order round it (only its
  // own corners while the leaves are still being chosen).
  std::vector<char> used;
  bool chosen = false;
  auto ring = [&](const Leaf& l) {
    std::vector<std::pair<int, int>> r;
    const int n = l.size;
    for (int k = 0; k < n; ++k) r.push_back({l.i + k, l.j});
    for (int k = 0; k < n; ++k) r.push_back({l.i + n, l.j + k});
    for (int k = 0; k < n; ++k) r.push_back({l.i + n - k, l.j + n});
    for (int k = 0; k < n; ++k) r.push_back({l.i, l.j + n - k});
    std::vector<std::pair<int, int>> kept;
    for (size_t k = 0; k < r.size(); ++k)
      if (k % n == 0 || (chosen && used[at(r[k].first, r[k].second)])) kept.push_back(r[k]);
    return kept;
  };
  // The triangles of a leaf: a grid cell as the grid splits it, a larger leaf as its fan.
  auto triangles = [&](const Leaf& l, const std::function<void(uint32_t, uint32_t, uint32_t)>& f) {
    if (l.size == 1) {
      f(at(l.i, l.j), at(l.i + 1, l.j), at(l.i + 1, l.j + 1));
      f(at(l.i, l.j), at(l.i + 1, l.j + 1), at(l.i, l.j + 1));
      return;
    }
    const uint32_t centre = at(l.i + l.size / 2, l.j + l.size / 2);
    const std::vector<std::pair<int, int>> r = ring(l);
    for (size_t k = 0; k < r.size(); ++k) {
      const auto& a = r[k];
      const auto& b = r[(k + 1) % r.size()];
      f(centre, at(a.first, a.second), at(b.first, b.second));
    }
  };
  // How far the leaf's triangles stray from the grid's heights at the grid points they cover.
  auto stray = [&](const Leaf& l) {
    float worst = 0;
    triangles(l, [&](uint32_t ia, uint32_t ib, uint32_t ic) {
      const Vec3 a = grid.vertices[ia].position, b = grid.vertices[ib].position, c = grid.vertices[ic].position;
      const float d = (b.z - c.z) * (a.x - c.x) + (c.x - b.x) * (a.z - c.z);
      for (int j = l.j; j <= l.j + l.size; ++j)
        for (int i = l.i; i <= l.i + l.size; ++i) {
          const Vec3 p = pos(i, j);
          const float w0 = ((b.z - c.z) * (p.x - c.x) + (c.x - b.x) * (p.z - c.z)) / d;
          const float w1 = ((c.z - a.z) * (p.x - c.x) + (a.x - c.x) * (p.z - c.z)) / d;
          const float w2 = 1 - w0 - w1;
          if (w0 < -1e-5f || w1 < -1e-5f || w2 < -1e-5f) continue;
          worst = std::max(worst, std::fabs(w0 * a.y + w1 * b.y + w2 * c.y - p.y));
        }
    });
    return worst;
  };

  // Leaves split until each is within the error with its own corners and centre; then, with the
  // vertices finer neighbours add to its edges, any that strays again splits, until none does.
  auto key = [&](const Leaf& l) { return std::make_pair(at(l.i, l.j), l.size); };
  std::set<std::pair<uint32_t, int>> forced;
  std::vector<Leaf> leaves;
  for (;;) {
    leaves.clear();
    chosen = false;
    std::function<void(Leaf)> decide = [&](Leaf l) {
      bool whole = l.size > 1 && !forced.count(key(l));
      for (int j = l.j; whole && j < l.j + l.size; ++j)
        for (int i = l.i; whole && i < l.i + l.size; ++i) whole = !keptCell(i, j);
      if (whole) whole = stray(l) <= error;
      if (l.size == 1 || whole) {
        leaves.push_back(l);
        return;
      }
      const int h = l.size / 2;
      for (int c = 0; c < 4; ++c) decide({l.i + (c & 1) * h, l.j + (c >> 1) * h, h});
    };
    for (int j = 0; j < nz; j += block)
      for (int i = 0; i < nx; i += block) decide({i, j, block});
    used.assign(grid.vertices.size(), 0);
    for (const Leaf& l : leaves)
      for (int c = 0; c < 4; ++c) used[at(l.i + (c & 1) * l.size, l.j + (c >> 1) * l.size)] = 1;
    chosen = true;
    bool again = false;
    for (const Leaf& l : leaves)
      if (l.size > 1 && stray(l) > error) forced.insert(key(l)), again = true;
    if (!again) break;
  }

  MeshData mesh;
  std::vector<int64_t> index(grid.vertices.size(), -1);
  auto vertex = [&](uint32_t i) {
    if (index[i] < 0) index[i] = mesh.AddVertex(grid.vertices[i]);
    return static_cast<uint32_t>(index[i]);
  };
  for (const Leaf& l : leaves)
    triangles(l, [&](uint32_t a, uint32_t b, uint32_t c) { mesh.AddTriangle(vertex(a), vertex(b), vertex(c)); });
  return mesh;
}

MeshData Grid(const Statement& s, bool heights, bool merge = true) {
  MeshData grid = GridCells(s, heights, 0, 0, 1 << 20, 1 << 20);
  if (!heights || !s.Has("simplify")) return grid;
  if (!merge) {
    (void)s.Has("keep");  // read, and so accepted, for a pack with every cell
    return grid;
  }
  return Simplified(s, grid);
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

// Smooth value noise over 3D space (about -1..1), for roughening a surface.
float Noise3(Vec3 p, uint32_t seed) {
  const float fx = std::floor(p.x), fy = std::floor(p.y), fz = std::floor(p.z);
  const int ix = static_cast<int>(fx), iy = static_cast<int>(fy), iz = static_cast<int>(fz);
  auto ease = [](float t) { return t * t * (3 - 2 * t); };
  const float tx = ease(p.x - fx), ty = ease(p.y - fy), tz = ease(p.z - fz);
  auto at = [&](int dx, int dy, int dz) {
    return assetkit::HashUnit(ix + dx, iy + dy, seed + static_cast<uint32_t>(iz + dz) * 7919u) * 2 - 1;
  };
  auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
  const float x00 = lerp(at(0, 0, 0), at(1, 0, 0), tx), x10 = lerp(at(0, 1, 0), at(1, 1, 0), tx);
  const float x01 = lerp(at(0, 0, 1), at(1, 0, 1), tx), x11 = lerp(at(0, 1, 1), at(1, 1, 1), tx);
  return lerp(lerp(x00, x10, ty), lerp(x01, x11, ty), tz);
}

// Normals from the faces about each vertex, vertices at one place (a sphere's seam and poles)
// sharing theirs.
void SmoothNormals(MeshData* mesh) {
  std::vector<Vec3> sum(mesh->vertices.size());
  for (size_t t = 0; t + 2 < mesh->indices.size(); t += 3) {
    const uint32_t a = mesh->indices[t], b = mesh->indices[t + 1], c = mesh->indices[t + 2];
    const Vec3 pa = mesh->vertices[a].position, pb = mesh->vertices[b].position, pc = mesh->vertices[c].position;
    Vec3 n = Cross(pb - pa, pc - pa);
    if (Dot(n, mesh->vertices[a].normal + mesh->vertices[b].normal + mesh->vertices[c].normal) < 0) n = n * -1.0f;
    for (uint32_t i : {a, b, c}) sum[i] = sum[i] + n;
  }
  std::map<std::tuple<int, int, int>, Vec3> shared;
  auto key = [&](Vec3 p) {
    return std::make_tuple(static_cast<int>(std::lround(p.x * 1e4f)), static_cast<int>(std::lround(p.y * 1e4f)),
                           static_cast<int>(std::lround(p.z * 1e4f)));
  };
  for (size_t i = 0; i < sum.size(); ++i) shared[key(mesh->vertices[i].position)] = shared[key(mesh->vertices[i].position)] + sum[i];
  for (size_t i = 0; i < sum.size(); ++i) {
    const Vec3 n = shared[key(mesh->vertices[i].position)];
    if (Length(n) > 0) mesh->vertices[i].normal = Normalise(n);
  }
}

// rough=a [seed=n] [lumps=f]: the surface pushed in and out along its normal by up to about a
// of the radius, two octaves of noise of f lumps across the radius (a boulder from a sphere).
MeshData Sphere(const Statement& s) {
  s.ExpectArgs(3, 3);
  const float r = Positive(s, 0);
  const int segs = Count(s, 1, 3, 256), rings = Count(s, 2, 2, 256);
  const float rough = s.Number("rough", 0);
  if (rough < 0 || rough >= 0.5f) s.Fail("rough= must be from 0 to below 0.5");
  const uint32_t seed = static_cast<uint32_t>(s.Integer("seed", 1));
  const float lumps = s.Number("lumps", 1.6f);
  if (lumps <= 0) s.Fail("lumps= must be positive");
  MeshData mesh;
  Sheet(&mesh, segs, rings, [&](int i, int j) {
    const float theta = 2 * kPi * i / segs, phi = kPi * j / rings;
    Vec3 n{std::sin(phi) * std::cos(theta), std::cos(phi), std::sin(phi) * std::sin(theta)};
    if (j == 0 || j == rings) n = {0, j == 0 ? 1.0f : -1.0f, 0};  // one point at each pole
    float k = 1;
    if (rough > 0) {
      // A little flatter below (where a boulder sits), lumps and a finer grain.
      const Vec3 q = n * lumps;
      k += rough * (0.75f * Noise3(q, seed) + 0.35f * Noise3(q * 2.7f, seed + 1)) - (n.y < -0.5f ? rough * 0.6f * (-n.y - 0.5f) : 0);
    }
    return V(n * (r * k), n, static_cast<float>(i) / segs, static_cast<float>(j) / rings);
  });
  if (rough > 0) SmoothNormals(&mesh);
  return mesh;
}

// prism depth profile=x,y,...: a closed solid, a simple polygon in the xy plane (any winding, no
// edge crossing another) extruded along z from -depth/2 to depth/2, flat faces; the ends are cut
// into triangles by clipping ears.
MeshData Prism(const Statement& s) {
  s.ExpectArgs(1, 1);
  const float depth = Positive(s, 0);
  const std::vector<float> v = s.Numbers("profile");
  if (v.size() < 6 || v.size() % 2) s.Fail("profile=x,y,... needs pairs, at least three");
  std::vector<std::pair<float, float>> poly;
  for (size_t i = 0; i < v.size(); i += 2) poly.push_back({v[i], v[i + 1]});
  const size_t n = poly.size();
  float area = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto& a = poly[i];
    const auto& b = poly[(i + 1) % n];
    area += a.first * b.second - b.first * a.second;
  }
  // Edges that cross (not neighbours, which meet at their corner) make no solid.
  auto side = [](std::pair<float, float> o, std::pair<float, float> a, std::pair<float, float> b) {
    const float c = (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
    return (c > 0) - (c < 0);
  };
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) {
      if (j == i + 1 || (i == 0 && j == n - 1)) continue;
      const auto &a = poly[i], &b = poly[(i + 1) % n], &c = poly[j], &d = poly[(j + 1) % n];
      if (side(a, b, c) * side(a, b, d) < 0 && side(c, d, a) * side(c, d, b) < 0) s.Fail("a prism's profile crosses itself");
    }
  if (std::fabs(area) < 1e-9f) s.Fail("a prism's profile encloses no area");
  if (area < 0) std::reverse(poly.begin(), poly.end());  // counter-clockwise from here on
  MeshData mesh;
  const float h = depth / 2;
  float x0 = poly[0].first, x1 = x0, y0 = poly[0].second, y1 = y0;
  for (const auto& p : poly) x0 = std::min(x0, p.first), x1 = std::max(x1, p.first), y0 = std::min(y0, p.second), y1 = std::max(y1, p.second);
  const float span = std::max({x1 - x0, y1 - y0, 1e-6f});
  // The sides: a quad an edge, its own normal.
  float around = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto& a = poly[i];
    const auto& b = poly[(i + 1) % n];
    const float len = std::hypot(b.first - a.first, b.second - a.second);
    if (len < 1e-7f) continue;
    const Vec3 normal{(b.second - a.second) / len, -(b.first - a.first) / len, 0};
    const uint32_t base = static_cast<uint32_t>(mesh.vertices.size());
    mesh.AddVertex(V({a.first, a.second, -h}, normal, around / span, 0));
    mesh.AddVertex(V({b.first, b.second, -h}, normal, (around + len) / span, 0));
    mesh.AddVertex(V({b.first, b.second, h}, normal, (around + len) / span, depth / span));
    mesh.AddVertex(V({a.first, a.second, h}, normal, around / span, depth / span));
    mesh.AddTriangle(base, base + 1, base + 2);
    mesh.AddTriangle(base, base + 2, base + 3);
    around += len;
  }
  // The ends: ear clipping of the counter-clockwise polygon.
  std::vector<std::array<size_t, 3>> ears;
  std::vector<size_t> left(n);
  for (size_t i = 0; i < n; ++i) left[i] = i;
  auto cross = [&](size_t o, size_t a, size_t b) {
    return (poly[a].first - poly[o].first) * (poly[b].second - poly[o].second) -
           (poly[a].second - poly[o].second) * (poly[b].first - poly[o].first);
  };
  while (left.size() > 3) {
    bool clipped = false;
    for (size_t k = 0; k < left.size() && !clipped; ++k) {
      const size_t a = left[(k + left.size() - 1) % left.size()], b = left[k], c = left[(k + 1) % left.size()];
      if (cross(a, b, c) <= 0) continue;  // a reflex corner
      bool inside = false;
      for (size_t p : left) {
        if (p == a || p == b || p == c) continue;
        if (cross(a, b, p) > 0 && cross(b, c, p) > 0 && cross(c, a, p) > 0) inside = true;
      }
      if (inside) continue;
      ears.push_back({a, b, c});
      left.erase(left.begin() + static_cast<std::ptrdiff_t>(k));
      clipped = true;
    }
    for (size_t k = 0; k < left.size() && !clipped; ++k) {  // a corner on a straight line: dropped
      const size_t a = left[(k + left.size() - 1) % left.size()], b = left[k], c = left[(k + 1) % left.size()];
      if (std::fabs(cross(a, b, c)) > 1e-9f * span * span) continue;
      left.erase(left.begin() + static_cast<std::ptrdiff_t>(k));
      clipped = true;
    }
    if (!clipped) s.Fail("a prism's profile crosses itself");
  }
  ears.push_back({left[0], left[1], left[2]});
  for (const float z : {-h, h}) {
    const Vec3 normal{0, 0, z < 0 ? -1.0f : 1.0f};
    const uint32_t base = static_cast<uint32_t>(mesh.vertices.size());
    for (const auto& p : poly) mesh.AddVertex(V({p.first, p.second, z}, normal, (p.first - x0) / span, (y1 - p.second) / span));
    for (const auto& e : ears)
      mesh.AddTriangle(base + static_cast<uint32_t>(e[0]), base + static_cast<uint32_t>(e[1]), base + static_cast<uint32_t>(e[2]));
  }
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
                        "extrude", "card", "crossed", "prism"}) {
    if (keyword == k) return true;
  }
  return false;
}

MeshData HeightfieldPatch(const Statement& s, float x0, float z0, float x1, float z1) {
  s.ExpectArgs(4, 4);
  const float sx = Positive(s, 0), sz = Positive(s, 1);
  const int nx = Count(s, 2, 1, 255), nz = Count(s, 3, 1, 255);
  const float ex = sx / nx, ez = sz / nz;
  // Outwards to whole cells; rows run from +z down.
  const int i0 = static_cast<int>(std::floor((std::min(x0, x1) + sx / 2) / ex + 1e-3f));
  const int i1 = static_cast<int>(std::ceil((std::max(x0, x1) + sx / 2) / ex - 1e-3f));
  const int j0 = static_cast<int>(std::floor((sz / 2 - std::max(z0, z1)) / ez + 1e-3f));
  const int j1 = static_cast<int>(std::ceil((sz / 2 - std::min(z0, z1)) / ez - 1e-3f));
  return GridCells(s, s.keyword == "heightfield", i0, j0, i1, j1);
}

float GroundHeight(const Statement& s, float x, float z) {
  if (s.keyword != "heightfield" && s.keyword != "grid") s.Fail("ground: '" + s.keyword + "' is not a heightfield");
  s.ExpectArgs(4, 4);
  const float sx = Positive(s, 0), sz = Positive(s, 1);
  const int nx = Count(s, 2, 1, 255), nz = Count(s, 3, 1, 255);
  const std::function<float(float, float)> height = HeightFunction(s, s.keyword == "heightfield");
  // The sheet is flat between its vertices: interpolate over the cell's two triangles as the
  // mesh splits it (a-b-d and a-d-c, rows running from +z down).
  const float ex = sx / nx, ez = sz / nz;
  const float fi = std::clamp((x + sx / 2) / ex, 0.0f, static_cast<float>(nx));
  const float fj = std::clamp((sz / 2 - z) / ez, 0.0f, static_cast<float>(nz));
  const int i = std::min(nx - 1, static_cast<int>(fi)), j = std::min(nz - 1, static_cast<int>(fj));
  const float u = fi - i, v = fj - j;
  auto at = [&](int a, int b) { return height(-sx / 2 + a * ex, sz / 2 - b * ez); };
  const float ha = at(i, j), hb = at(i + 1, j), hc = at(i, j + 1), hd = at(i + 1, j + 1);
  if (u >= v) return ha + (hb - ha) * u + (hd - hb) * v;  // triangle a, b, d
  return ha + (hc - ha) * v + (hd - hc) * u;               // triangle a, d, c
}

MeshData BuildPrimitive(const Statement& s, bool mergeGround) {
  const std::string& k = s.keyword;
  if (k == "box") return Box(s);
  if (k == "grid") return Grid(s, false);
  if (k == "heightfield") return Grid(s, true, mergeGround);
  if (k == "cylinder") return Cylinder(s, false);
  if (k == "cone") return Cylinder(s, true);
  if (k == "sphere") return Sphere(s);
  if (k == "prism") return Prism(s);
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
