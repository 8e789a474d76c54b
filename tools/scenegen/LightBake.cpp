/*
 * Bakes a grey light map by casting the scene's triangles onto depth grids, one per light
 * direction, and looking each map point up in them. World matrices at time 0 place the casters and
 * the receiver; one grid for the sun and 33 for the sky are built from the same caster list. The
 * receiver is then rasterised over its second texture-coordinate set, which gives each covered
 * texel a world point and a normal. A last pass combines the sun's and the sky's share of light
 * there into one grey, and texels without a triangle keep the unshaded value.
 */
#include "LightBake.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "AssetFile.h"
#include "Geometry.h"

namespace scenegen {
namespace {

// WriteMesh in PackBuilder.cpp stores the same values, and ReadVertices derives its stride from
// them, so the two sets change together.
const int kFvfTwoSets = 0x212;
const int kFvfSkinned = 0x111C;
const int kFvfSwaying = 0x280312;
const float kInfinity = std::numeric_limits<float>::infinity();

// Corners in world space. An opacity of 1 stops light outright; anything lower makes the triangle
// a cut-out layer.
struct Triangle {
  Vec3 p[3];
  float opacity = 1;
};

// Identity when the object has no frame or its first matrix lacks sixteen values.
Mat4 FirstMatrix(const ScenePack::ObjectProperties& o) {
  Mat4 m;
  if (o.matrixframe_size() > 0 && o.matrixframe(0).matrix().values_size() == 16)
    for (int i = 0; i < 16; ++i) m.m[i] = o.matrixframe(0).matrix().values(i);
  return m;
}

// Every object's world matrix at time 0 (local times the parent's world).
std::map<std::string, Mat4> WorldMatrices(const ScenePack::Scene& scene) {
  std::map<std::string, const ScenePack::ObjectProperties*> all;
  for (const auto& g : scene.geomobject()) all[g.object().name()] = &g.object();
  for (const auto& l : scene.light()) all[l.object().name()] = &l.object();
  std::map<std::string, Mat4> world;
  // Resolves a name through its parents and keeps the result, so a shared parent is computed once.
  std::function<Mat4(const std::string&, int)> of = [&](const std::string& name, int depth) -> Mat4 {
    auto done = world.find(name);
    if (done != world.end()) return done->second;
    auto it = all.find(name);
    // A parent outside the scene counts as identity, and the depth limit ends a chain of parents
    // that loops.
    if (it == all.end() || depth > 64) return Mat4();
    Mat4 m = FirstMatrix(*it->second);
    if (it->second->has_parentname()) m = m * of(it->second->parentname(), depth + 1);
    return world[name] = m;
  };
  // Gives each collected name an entry, which the world.at calls in BakeLightMap rely on.
  for (const auto& entry : all) of(entry.first, 0);
  return world;
}

// A mesh's vertices: positions, and the second set when it has one.
struct Vertices {
  std::vector<Vec3> positions, normals;
  std::vector<float> second;
};

// Skinned meshes come back empty, so their triangles are later dropped for want of corners. Floats
// 0 to 2 hold the position, 3 to 5 the normal, 8 and 9 the second set.
Vertices ReadVertices(const ScenePack::Mesh& mesh) {
  Vertices v;
  const int format = mesh.vertexformat();
  if (format == kFvfSkinned) return v;
  const size_t stride = format == kFvfTwoSets ? 40 : format == kFvfSwaying ? 64 : 32;
  const std::string& bytes = mesh.vertices();
  // The declared count is not followed beyond what the bytes hold.
  const size_t count = std::min<size_t>(mesh.numvertices(), bytes.size() / stride);
  for (size_t i = 0; i < count; ++i) {
    // Sixteen floats fit the largest stride, 64 bytes.
    float f[16] = {};
    std::memcpy(f, bytes.data() + i * stride, stride);
    v.positions.push_back({f[0], f[1], f[2]});
    v.normals.push_back({f[3], f[4], f[5]});
    if (format == kFvfTwoSets) {
      v.second.push_back(f[8]);
      v.second.push_back(f[9]);
    }
  }
  return v;
}

std::vector<uint16_t> ReadIndices(const ScenePack::Mesh& mesh) {
  std::vector<uint16_t> indices(mesh.indices().size() / 2);
  if (!indices.empty()) std::memcpy(indices.data(), mesh.indices().data(), indices.size() * 2);
  return indices;
}

// The casters seen along one direction: per cell the nearest opaque depth and the light that the
// cut-out layers in front of a point let through.
class DepthGrid {
 public:
  // Builds two axes across the direction, sizes the grid to the casters' extent on them and
  // rasterises each caster once. Without casters the arrays stay empty, which Light reads as full
  // light.
  DepthGrid(Vec3 direction, const std::vector<Triangle>& casters, float cell) : cell_(cell) {
    d_ = Normalise(direction);
    // Cross needs a helper well off the direction: for one straight down, z itself would give a
    // zero vector.
    const Vec3 helper = std::fabs(d_.z) < 0.9f ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
    a_ = Normalise(Cross(helper, d_));
    b_ = Cross(d_, a_);
    float lo[2] = {kInfinity, kInfinity}, hi[2] = {-kInfinity, -kInfinity};
    for (const Triangle& t : casters)
      for (const Vec3& p : t.p) {
        lo[0] = std::min(lo[0], Dot(p, a_)), hi[0] = std::max(hi[0], Dot(p, a_));
        lo[1] = std::min(lo[1], Dot(p, b_)), hi[1] = std::max(hi[1], Dot(p, b_));
      }
    if (casters.empty()) return;
    // Two cells of margin lie below the extent: one metre at a cell of 0.25 makes 9 cells, with
    // the casters between coordinates 2 and 6.
    origin_[0] = lo[0] - 2 * cell, origin_[1] = lo[1] - 2 * cell;
    width_ = int((hi[0] - lo[0]) / cell) + 5, height_ = int((hi[1] - lo[1]) / cell) + 5;
    opaque_.assign(size_t(width_) * height_, kInfinity);
    cutoutDepth_.assign(opaque_.size(), kInfinity);
    through_.assign(opaque_.size(), 1.0f);
    for (const Triangle& t : casters) Rasterise(t);
  }

  // The share of light (0..1) that reaches p along the direction, over a disc of `radius` cells.
  float Light(Vec3 p, float bias, int radius) const {
    if (opaque_.empty()) return 1;
    const float u = (Dot(p, a_) - origin_[0]) / cell_, v = (Dot(p, b_) - origin_[1]) / cell_;
    // Depth grows away from the light; the bias brings the point forward so that a surface at the
    // casters' own depth stays lit.
    const float depth = Dot(p, d_) - bias;
    float sum = 0;
    int n = 0;
    for (int dy = -radius; dy <= radius; ++dy)
      for (int dx = -radius; dx <= radius; ++dx) {
        // Keeps the samples round: radius 2 takes 13 cells, radius 3 takes 29.
        if (dx * dx + dy * dy > radius * radius) continue;
        const int x = int(std::floor(u)) + dx, y = int(std::floor(v)) + dy;
        ++n;
        if (x < 0 || y < 0 || x >= width_ || y >= height_) {
          sum += 1;
          continue;
        }
        const size_t i = size_t(y) * width_ + x;
        // A nearer opaque cell adds nothing to the sum but still counts in n.
        if (opaque_[i] < depth) continue;
        // The cell's cut-out layers count together once the nearest of them is in front.
        sum += cutoutDepth_[i] < depth ? through_[i] : 1.0f;
      }
    return n ? sum / n : 1.0f;
  }

 private:
  void Rasterise(const Triangle& t) {
    float u[3], v[3], z[3];
    for (int k = 0; k < 3; ++k) {
      u[k] = (Dot(t.p[k], a_) - origin_[0]) / cell_;
      v[k] = (Dot(t.p[k], b_) - origin_[1]) / cell_;
      z[k] = Dot(t.p[k], d_);
    }
    const float area = (u[1] - u[0]) * (v[2] - v[0]) - (u[2] - u[0]) * (v[1] - v[0]);
    const int x0 = std::max(0, int(std::floor(std::min({u[0], u[1], u[2]}))));
    const int x1 = std::min(width_ - 1, int(std::ceil(std::max({u[0], u[1], u[2]}))));
    const int y0 = std::max(0, int(std::floor(std::min({v[0], v[1], v[2]}))));
    const int y1 = std::min(height_ - 1, int(std::ceil(std::max({v[0], v[1], v[2]}))));
    if (std::fabs(area) < 1e-6f) return;  // seen edge-on: no cell's centre lies inside
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const float px = x + 0.5f, py = y + 0.5f;
        float w[3], depth;
        // Dividing by the signed area makes the weights positive inside for either winding.
        w[0] = ((u[1] - px) * (v[2] - py) - (u[2] - px) * (v[1] - py)) / area;
        w[1] = ((u[2] - px) * (v[0] - py) - (u[0] - px) * (v[2] - py)) / area;
        w[2] = 1 - w[0] - w[1];
        if (w[0] < 0 || w[1] < 0 || w[2] < 0) continue;
        depth = w[0] * z[0] + w[1] * z[1] + w[2] * z[2];
        const size_t i = size_t(y) * width_ + x;
        if (t.opacity >= 1) {
          opaque_[i] = std::min(opaque_[i], depth);
        } else {
          cutoutDepth_[i] = std::min(cutoutDepth_[i], depth);
          // Layers multiply: two at opacity 0.6 let 0.4 * 0.4 = 0.16 through.
          through_[i] *= 1 - t.opacity;
        }
      }
  }

  float cell_;
  Vec3 d_, a_, b_;
  float origin_[2] = {0, 0};
  int width_ = 0, height_ = 0;
  std::vector<float> opaque_, cutoutDepth_, through_;
};

}  // namespace

assetkit::Image BakeLightMap(const ScenePack::Scene& scene, const BakeSettings& s) {
  const std::map<std::string, Mat4> world = WorldMatrices(scene);
  auto fail = [](const std::string& what) { throw assetkit::InputError("bake", 0, what); };

  Vec3 sun{0, 0, -1};
  bool haveLight = false;
  for (const auto& l : scene.light())
    if (l.object().name() == s.light) {
      const Mat4& m = world.at(s.light);
      // The third row is the light's local z axis in world space; its negative is the way the
      // sunlight travels.
      sun = Normalise(Vec3{-m.at(2, 0), -m.at(2, 1), -m.at(2, 2)});
      haveLight = true;
    }
  if (!haveLight) fail("no light named '" + s.light + "'");

  std::set<std::string> cutouts;
  for (const auto& m : scene.material())
    for (const auto& map : m.texturemap())
      if (map.typename_() == "DiffuseAlpha" || map.typename_() == "Alpha") cutouts.insert(m.name());

  std::vector<Triangle> casters;
  const ScenePack::Mesh* receiver = nullptr;
  Mat4 receiverWorld;
  for (const auto& g : scene.geomobject()) {
    const std::string& name = g.object().name();
    if (g.meshframe_size() == 0) continue;
    const Mat4& m = world.at(name);
    for (const auto& mesh : g.meshframe(0).mesh()) {
      // A receiver may be a caster too; the casters' pattern decides that separately below.
      if (name == s.receiver && !receiver && mesh.vertexformat() == kFvfTwoSets) {
        receiver = &mesh;
        receiverWorld = m;
      }
      if (!std::regex_match(name, s.casters)) continue;
      const Vertices v = ReadVertices(mesh);
      const std::vector<uint16_t> indices = ReadIndices(mesh);
      const float opacity = cutouts.count(mesh.materialname()) ? s.cutoutOpacity : 1.0f;
      for (size_t i = 0; i + 2 < indices.size(); i += 3) {
        Triangle t;
        t.opacity = opacity;
        bool inside = true;
        for (int k = 0; k < 3; ++k) {
          // One index past the vertices drops the whole triangle, which also covers skinned
          // meshes.
          inside = inside && indices[i + k] < v.positions.size();
          if (inside) t.p[k] = TransformPoint(v.positions[indices[i + k]], m);
        }
        if (inside) casters.push_back(t);
      }
    }
  }
  if (!receiver) fail("no mesh with a second texture-coordinate set in '" + s.receiver + "'");

  // The sun, and the sky from sixteen sides at two heights and from straight above (coarser
  // grids, sampled wider: the sky's shade has no edges).
  const DepthGrid sunGrid(sun, casters, s.cell);
  std::vector<DepthGrid> skyGrids;
  const float pi = 3.14159265f;
  for (float elevation : {30 * pi / 180, 60 * pi / 180})
    for (int k = 0; k < 16; ++k) {
      // Steps of 22.5 degrees; the test against 0.6 picks the 60-degree ring (1.05 radians),
      // turned by half a step so that the rings do not line up.
      const float azimuth = (k + (elevation > 0.6f ? 0.5f : 0.0f)) * pi / 8;
      skyGrids.emplace_back(Vec3{-std::cos(azimuth) * std::cos(elevation), -std::sin(azimuth) * std::cos(elevation),
                                 -std::sin(elevation)},
                            casters, s.cell * 4);
    }
  skyGrids.emplace_back(Vec3{0, 0, -1}, casters, s.cell * 4);

  // The receiver's points over its second set: its triangles rasterised in map space.
  const Vertices v = ReadVertices(*receiver);
  const std::vector<uint16_t> indices = ReadIndices(*receiver);
  const int n = s.size;
  std::vector<Vec3> points(size_t(n) * n), normals(points.size());
  std::vector<bool> covered(points.size(), false);
  for (size_t i = 0; i + 2 < indices.size(); i += 3) {
    float u[3], w[3];
    Vec3 p[3], nm[3];
    bool ok = true;
    for (int k = 0; k < 3; ++k) {
      const size_t j = indices[i + k];
      ok = ok && j < v.positions.size();
      if (!ok) break;
      // The half shift puts whole numbers on texel centres: with 512 texels, 0.5 becomes 255.5,
      // between texels 255 and 256.
      u[k] = v.second[2 * j] * n - 0.5f;
      w[k] = v.second[2 * j + 1] * n - 0.5f;
      p[k] = TransformPoint(v.positions[j], receiverWorld);
      nm[k] = TransformNormal(v.normals[j], receiverWorld);
    }
    if (!ok) continue;
    const float area = (u[1] - u[0]) * (w[2] - w[0]) - (u[2] - u[0]) * (w[1] - w[0]);
    if (std::fabs(area) < 1e-9f) continue;
    const int x0 = std::max(0, int(std::floor(std::min({u[0], u[1], u[2]}))));
    const int x1 = std::min(n - 1, int(std::ceil(std::max({u[0], u[1], u[2]}))));
    const int y0 = std::max(0, int(std::floor(std::min({w[0], w[1], w[2]}))));
    const int y1 = std::min(n - 1, int(std::ceil(std::max({w[0], w[1], w[2]}))));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const float b0 = ((u[1] - x) * (w[2] - y) - (u[2] - x) * (w[1] - y)) / area;
        const float b1 = ((u[2] - x) * (w[0] - y) - (u[0] - x) * (w[2] - y)) / area;
        const float b2 = 1 - b0 - b1;
        // A slight tolerance keeps texels whose centre lies on an edge shared by two triangles.
        const float e = -1e-4f;
        if (b0 < e || b1 < e || b2 < e) continue;
        const size_t t = size_t(y) * n + x;
        points[t] = p[0] * b0 + p[1] * b1 + p[2] * b2;
        normals[t] = Normalise(nm[0] * b0 + nm[1] * b1 + nm[2] * b2);
        covered[t] = true;
      }
  }

  assetkit::Image image(n, n, assetkit::Color{0.5f, 0.5f, 0.5f, 1});
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const size_t t = size_t(y) * n + x;
      if (!covered[t]) continue;
      // Lifted off the surface a little, so that the receiver's own facets never shade it.
      const Vec3 p = points[t] + normals[t] * 0.05f;
      const float sunLight = sunGrid.Light(p, 0.05f, 3);
      float skyLight = 0;
      for (const DepthGrid& g : skyGrids) skyLight += g.Light(p, 0.05f, 2);
      skyLight /= float(skyGrids.size());
      const float facing = std::max(0.0f, -Dot(normals[t], sun));
      // The sun's shadow fades out as the surface turns edge-on to the sun and is full from facing
      // 0.5. With sun 0.5, sky 0.3, full sun shadow and half the sky hidden: 1 - 0.5 - 0.15 =
      // 0.35, stored as 0.175.
      const float light = 1 - s.sun * (1 - sunLight) * std::min(1.0f, facing * 2) - s.sky * (1 - skyLight);
      const float g = 0.5f * std::max(0.0f, light);
      image.At(x, y) = assetkit::Color{g, g, g, 1};
    }
  return image;
}

}  // namespace scenegen
