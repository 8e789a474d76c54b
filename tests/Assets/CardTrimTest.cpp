// The scene generator's trimming of alpha-tested cards: the outline keeps every place where the
// alpha test can pass, and a trimmed card lies where the whole one lay, facing the same way.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "CardTrim.h"
#include "Dds.h"
#include "Image.h"

namespace {

using scenegen::UV;

// A 256 x 256 cut-out with full mips as the DDS the generator reads: opaque where f(u, v) says,
// and just below the alpha reference (110) for 3 texels round that, so that a bilinear sample
// passes the test up to half a texel outside the opaque texels.
std::vector<assetkit::AlphaLevel> Cutout(const std::function<bool(float, float)>& opaque) {
  assetkit::Image image(256, 256);
  const float d = 3.0f / 256;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const float u = (x + 0.5f) / 256, v = (y + 0.5f) / 256;
      bool near = false;
      for (float du : {-d, 0.0f, d})
        for (float dv : {-d, 0.0f, d}) near = near || opaque(u + du, v + dv);
      image.At(x, y) = {0.3f, 0.5f, 0.2f, opaque(u, v) ? 1.0f : near ? 105.0f / 255 : 0.0f};
    }
  return assetkit::DecodeDdsAlpha(assetkit::EncodeDds({image}, assetkit::DdsFormat::kA8R8G8B8, true));
}

// A bilinear sample of one level (wrapping), as the sampler takes it.
float Bilinear(const assetkit::AlphaLevel& l, float u, float v) {
  const float x = u * l.width - 0.5f, y = v * l.height - 0.5f;
  const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  const float fx = x - x0, fy = y - y0;
  auto at = [&](int i, int j) {
    i = ((i % l.width) + l.width) % l.width, j = ((j % l.height) + l.height) % l.height;
    return float(l.alpha[size_t(j) * l.width + i]);
  };
  return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) + (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

bool Inside(const std::vector<UV>& poly, float u, float v) {
  bool positive = false, negative = false;
  for (size_t i = 0; i < poly.size(); ++i) {
    const UV a = poly[i], b = poly[(i + 1) % poly.size()];
    const float c = (b.u - a.u) * (v - a.v) - (b.v - a.v) * (u - a.u);
    positive |= c > 1e-6f, negative |= c < -1e-6f;
  }
  return !(positive && negative);
}

TEST(CardTrim, TheOutlineHoldsEveryPlaceWhereTheAlphaTestCanPass) {
  struct Case {
    const char* name;
    std::function<bool(float, float)> opaque;
    float maxArea;  // the outline's share of the card at most
  };
  const Case cases[] = {
      {"a disc off the centre", [](float u, float v) { return std::hypot(u - 0.42f, v - 0.55f) < 0.3f; }, 0.42f},
      {"a thin bar on the left edge", [](float u, float v) { return u < 0.06f && v > 0.2f && v < 0.7f; }, 0.12f},
      {"an L", [](float u, float v) { return (u > 0.2f && u < 0.35f && v > 0.1f && v < 0.8f) || (v > 0.65f && v < 0.8f && u > 0.2f && u < 0.8f); }, 0.45f},
      {"nothing clear", [](float, float) { return true; }, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<assetkit::AlphaLevel> levels = Cutout(c.opaque);
    for (int directions : {4, 16}) {
      SCOPED_TRACE(directions);
      const std::vector<UV> outline = scenegen::OpaqueOutline(levels, 110, directions, 32);
      ASSERT_GE(outline.size(), 3u);
      const float area = scenegen::OutlineArea(outline);
      EXPECT_LE(area, c.maxArea + (directions == 4 ? 0.08f : 0.0f));
      for (const UV& p : outline) {
        EXPECT_GE(p.u, -1e-5f);
        EXPECT_LE(p.u, 1 + 1e-5f);
        EXPECT_GE(p.v, -1e-5f);
        EXPECT_LE(p.v, 1 + 1e-5f);
      }
      int missed = 0;
      for (const assetkit::AlphaLevel& level : levels) {
        if (level.width < 32) continue;
        for (int j = 0; j < 200; ++j)
          for (int i = 0; i < 200; ++i) {
            const float u = (i + 0.5f) / 200, v = (j + 0.5f) / 200;
            if (Bilinear(level, u, v) >= 110 && !Inside(outline, u, v)) ++missed;
          }
      }
      EXPECT_EQ(missed, 0) << "samples passing the alpha test outside the outline";
    }
  }
  // A texture with nothing opaque has no outline.
  EXPECT_TRUE(scenegen::OpaqueOutline(Cutout([](float, float) { return false; }), 110, 16, 32).empty());
}

scenegen::Vertex V(scenegen::Vec3 p, float u, float v) {
  scenegen::Vertex x;
  x.position = p;
  x.normal = {0, 0, 1};
  x.u = u, x.v = v;
  return x;
}

double TriangleArea(const scenegen::MeshData& m, size_t t, scenegen::Vec3* normal) {
  const scenegen::Vec3 a = m.vertices[m.indices[t]].position, b = m.vertices[m.indices[t + 1]].position,
                       c = m.vertices[m.indices[t + 2]].position;
  *normal = scenegen::Cross(b - a, c - a);
  return scenegen::Length(*normal) / 2;
}

TEST(CardTrim, ACardBecomesTheOutlineOnItsPlaneFacingAsItDidAndOtherTrianglesStay) {
  // An upright card 2 x 3 (its v running down), wound as the generator winds it, and a triangle
  // of another shape after it.
  scenegen::MeshData mesh;
  const scenegen::Vec3 o{1, 2, 0}, eu{2, 0, 0}, ev{0, 0, -3};
  mesh.vertices = {V(o + ev * -1, 0, 0), V(o + ev * -1 + eu, 1, 0), V(o, 0, 1), V(o + eu, 1, 1)};
  mesh.indices = {0, 1, 3, 0, 3, 2};
  mesh.vertices.push_back(V({5, 5, 5}, 0.2f, 0.3f));
  mesh.vertices.push_back(V({6, 5, 5}, 0.7f, 0.3f));
  mesh.vertices.push_back(V({5, 6, 5}, 0.2f, 0.9f));
  mesh.indices.insert(mesh.indices.end(), {4, 5, 6});
  scenegen::Vec3 cardNormal;
  TriangleArea(mesh, 0, &cardNormal);

  const std::vector<UV> outline = {{0.2f, 0.1f}, {0.8f, 0.1f}, {0.9f, 0.6f}, {0.5f, 0.95f}, {0.1f, 0.6f}};
  int cards = 0;
  const scenegen::MeshData trimmed = scenegen::TrimCards(mesh, outline, &cards);
  EXPECT_EQ(cards, 1);
  // The card's diagonal (0, 0)-(1, 1) crosses two of the outline's edges: two fans, as many
  // triangles as the outline has corners.
  ASSERT_EQ(trimmed.indices.size(), 3u * outline.size() + 3);
  double area = 0;
  for (size_t t = 0; t + 3 < trimmed.indices.size(); t += 3) {
    scenegen::Vec3 n;
    area += TriangleArea(trimmed, t, &n);
    EXPECT_GT(scenegen::Dot(n, cardNormal), 0) << "fan triangle " << t / 3 << " faces as the card did";
    for (size_t k = t; k < t + 3; ++k) {
      const scenegen::Vertex& v = trimmed.vertices[trimmed.indices[k]];
      const scenegen::Vec3 want = o + ev * -1 + eu * v.u + ev * v.v;
      EXPECT_NEAR(scenegen::Length(v.position - want), 0, 1e-5) << "at (" << v.u << ", " << v.v << ")";
    }
  }
  EXPECT_NEAR(area, scenegen::OutlineArea(outline) * 6, 1e-4) << "the outline's share of the 2 x 3 card";
  // The other triangle is the same one, last.
  const size_t last = trimmed.indices.size() - 3;
  for (int k = 0; k < 3; ++k) {
    const scenegen::Vertex& v = trimmed.vertices[trimmed.indices[last + k]];
    const scenegen::Vertex& w = mesh.vertices[4 + k];
    EXPECT_EQ(v.u, w.u);
    EXPECT_EQ(v.v, w.v);
    EXPECT_NEAR(scenegen::Length(v.position - w.position), 0, 1e-6);
  }
  EXPECT_EQ(trimmed.vertices.size(), outline.size() + 2 + 3) << "the whole card's corners are gone";
}

// The sway the leaves effects give a vertex: the waves at its two sway points, weighted (a weight
// below 0: at the vertex, by 1 - v).
scenegen::Vec3 Wave(scenegen::Vec3 p) {
  return {0.3f * std::sin(2.5f * p.x + 1.7f * p.y), 0.2f * std::sin(1.9f * p.y - 2.2f * p.x), 0.1f * std::sin(3.1f * p.x)};
}
scenegen::Vec3 Sway(const scenegen::Vertex& v) {
  if (v.swayWeight[0] < 0) return Wave(v.position) * (1 - v.v);
  return Wave(v.swayAt[0]) * v.swayWeight[0] + Wave(v.swayAt[1]) * v.swayWeight[1];
}

TEST(CardTrim, ATrimmedCardSwaysAsTheWholeCardDidWhereverItShows) {
  // A card 2.4 x 1.8 tilted in space, split along either diagonal; the waves change a lot over
  // its width, so that a point's sway is not the sway at its own place.
  const scenegen::Vec3 o{0.5f, -1, 2}, eu{2, 1, 0.5f}, ev{-0.3f, 0.4f, -1.7f};
  const std::vector<UV> outline = {{0.15f, 0.05f}, {0.7f, 0.02f}, {0.95f, 0.4f}, {0.85f, 0.9f}, {0.4f, 0.97f}, {0.05f, 0.55f}};
  struct Case {
    const char* name;
    std::vector<uint32_t> indices;
  };
  const Case cases[] = {{"diagonal (0, 0)-(1, 1)", {0, 1, 3, 0, 3, 2}}, {"diagonal (1, 0)-(0, 1)", {0, 1, 2, 1, 3, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scenegen::MeshData whole;
    whole.vertices = {V(o, 0, 0), V(o + eu, 1, 0), V(o + ev, 0, 1), V(o + eu + ev, 1, 1)};
    whole.indices = c.indices;
    // The whole card's sway at a point of its texture: its vertices' sway, interpolated over the
    // triangle that holds the point.
    auto wholeSway = [&](float u, float v) {
      for (size_t t = 0; t < whole.indices.size(); t += 3) {
        const scenegen::Vertex &a = whole.vertices[whole.indices[t]], &b = whole.vertices[whole.indices[t + 1]],
                               &d = whole.vertices[whole.indices[t + 2]];
        const float det = (b.u - a.u) * (d.v - a.v) - (d.u - a.u) * (b.v - a.v);
        const float wb = ((u - a.u) * (d.v - a.v) - (d.u - a.u) * (v - a.v)) / det;
        const float wd = ((b.u - a.u) * (v - a.v) - (u - a.u) * (b.v - a.v)) / det;
        if (wb >= -1e-5f && wd >= -1e-5f && wb + wd <= 1 + 1e-5f)
          return Sway(a) * (1 - wb - wd) + Sway(b) * wb + Sway(d) * wd;
      }
      ADD_FAILURE() << "(" << u << ", " << v << ") is off the card";
      return scenegen::Vec3{};
    };
    int cards = 0;
    const scenegen::MeshData trimmed = scenegen::TrimCards(whole, outline, &cards);
    ASSERT_EQ(cards, 1);
    // Across each of the trimmed card's triangles, as the rasteriser interpolates its corners.
    double worst = 0;
    for (size_t t = 0; t + 2 < trimmed.indices.size(); t += 3) {
      const scenegen::Vertex* k[3] = {&trimmed.vertices[trimmed.indices[t]], &trimmed.vertices[trimmed.indices[t + 1]],
                                      &trimmed.vertices[trimmed.indices[t + 2]]};
      for (float a : {0.0f, 0.2f, 0.5f, 1.0f})
        for (float b : {0.0f, 0.3f, 0.5f, 1.0f}) {
          if (a + b > 1) continue;
          const float w[3] = {1 - a - b, a, b};
          float u = 0, v = 0;
          scenegen::Vec3 sway;
          for (int i = 0; i < 3; ++i) u += w[i] * k[i]->u, v += w[i] * k[i]->v, sway = sway + Sway(*k[i]) * w[i];
          worst = std::max(worst, double(scenegen::Length(sway - wholeSway(u, v))));
        }
    }
    EXPECT_LT(worst, 1e-4) << "the trimmed card's sway strays from the whole card's";
  }
}

}  // namespace
