/*
 * Finds a convex outline round the texels that can pass an alpha test, then replaces each
 * full-texture card of a mesh with that outline. Both halves rest on the same half-plane clip: the
 * outline is the unit square cut by one supporting line per direction, and each card's piece is
 * the outline cut along the card's diagonal. The outline is worked out once in texture space and
 * then placed on each card through the card's two edge vectors. New vertices are appended behind a
 * copy of the old ones, so old indices stay valid until a last pass renumbers everything.
 */
#include "CardTrim.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace scenegen {

namespace {

const float kPi = 3.14159265358979f;

// Twice the signed area of triangle o, a, b: positive when the turn is from +u towards +v, so
// (0,0), (1,0), (0,1) gives 1.
float Cross(UV o, UV a, UV b) { return (a.u - o.u) * (b.v - o.v) - (a.v - o.v) * (b.u - o.u); }

// Keeps the part of a convex polygon where n . p <= d.
std::vector<UV> ClipHalfPlane(const std::vector<UV>& poly, float nu, float nv, float d) {
  // Walks the edges in order, so the result keeps the input's winding. It is empty when the
  // polygon lies wholly outside.
  std::vector<UV> out;
  for (size_t i = 0; i < poly.size(); ++i) {
    const UV a = poly[i], b = poly[(i + 1) % poly.size()];
    const float da = nu * a.u + nv * a.v - d, db = nu * b.u + nv * b.v - d;
    if (da <= 0) out.push_back(a);
    // The edge crosses the line at the fraction where the distance reaches zero: da = -0.2 and db
    // = 0.3 give t = 0.4. A corner lying exactly on the line can come out twice, so callers must
    // tolerate repeated points.
    if ((da < 0) != (db < 0) && da != db) {
      const float t = da / (da - db);
      out.push_back({a.u + (b.u - a.u) * t, a.v + (b.v - a.v) * t});
    }
  }
  return out;
}

// Shoelace sum, with the sign telling the winding: the unit square listed as (0,0), (1,0), (1,1),
// (0,1) gives +1. Fewer than three points give 0.
float SignedArea(const std::vector<UV>& poly) {
  float area = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const UV a = poly[i], b = poly[(i + 1) % poly.size()];
    area += a.u * b.v - b.u * a.v;
  }
  return area / 2;
}

// The weights of a triangle's corners at a point of texture space.
void Barycentric(const MeshData& mesh, const std::array<uint32_t, 3>& t, UV q, float w[3]) {
  const Vertex &a = mesh.vertices[t[0]], &b = mesh.vertices[t[1]], &c = mesh.vertices[t[2]];
  // Each weight is the area left when q takes that corner's place, over the whole area, so the
  // triangle must not be degenerate in texture space. A negative weight means q lies outside.
  const float area = Cross({a.u, a.v}, {b.u, b.v}, {c.u, c.v});
  w[0] = Cross(q, {b.u, b.v}, {c.u, c.v}) / area;
  w[1] = Cross({a.u, a.v}, q, {c.u, c.v}) / area;
  w[2] = 1 - w[0] - w[1];
}

}  // namespace

std::vector<UV> OpaqueOutline(const std::vector<assetkit::AlphaLevel>& levels, int alphaRef, int directions,
                              int minSize) {
  // The reach of every passing texel: per level and row, the leftmost and rightmost ones
  // are enough for the supporting lines.
  std::vector<UV> corners;
  for (const assetkit::AlphaLevel& level : levels) {
    if (std::min(level.width, level.height) < minSize) continue;
    const float sx = 1.0f / level.width, sy = 1.0f / level.height;
    for (int y = 0; y < level.height; ++y) {
      int lo = -1, hi = -1;
      for (int x = 0; x < level.width; ++x) {
        if (level.alpha[size_t(y) * level.width + x] < alphaRef) continue;
        if (lo < 0) lo = x;
        hi = x;
      }
      if (lo < 0) continue;
      // A texel covers y to y + 1, and the bilinear filter carries it half a texel further on both
      // sides. In a 64-row level, row 10 reaches from 9.5/64 to 11.5/64.
      const float v0 = (y - 0.5f) * sy, v1 = (y + 1.5f) * sy;
      for (int x : {lo, hi}) {
        const float u0 = (x - 0.5f) * sx, u1 = (x + 1.5f) * sx;
        corners.insert(corners.end(), {{u0, v0}, {u1, v0}, {u0, v1}, {u1, v1}});
      }
    }
  }
  if (corners.empty()) return {};
  // Starting from the unit square keeps the outline inside it even where the half-texel margin
  // passes the texture's edge.
  std::vector<UV> poly = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int k = 0; k < directions && !poly.empty(); ++k) {
    const float a = 2 * kPi * k / directions, nu = std::cos(a), nv = std::sin(a);
    float d = -1e30f;
    // The furthest corner along the direction sets the line, so no corner is ever cut off. More
    // directions only tighten the outline.
    for (const UV& c : corners) d = std::max(d, nu * c.u + nv * c.v);
    poly = ClipHalfPlane(poly, nu, nv, d);
  }
  // Corners closer than a thousandth merge.
  std::vector<UV> out;
  for (const UV& p : poly)
    if (out.empty() || std::hypot(p.u - out.back().u, p.v - out.back().v) > 1e-3f) out.push_back(p);
  // The polygon is closed, so its end is also compared with its start.
  while (out.size() > 1 && std::hypot(out.front().u - out.back().u, out.front().v - out.back().v) <= 1e-3f)
    out.pop_back();
  if (out.size() < 3) return {};
  return out;
}

float OutlineArea(const std::vector<UV>& outline) { return std::fabs(SignedArea(outline)); }

MeshData TrimCards(const MeshData& mesh, const std::vector<UV>& outline, int* cards) {
  *cards = 0;
  MeshData out;
  // No usable outline leaves the mesh as it came, with zero cards cut.
  if (outline.size() < 3) return mesh;
  out.vertices = mesh.vertices;
  const std::vector<uint32_t>& ix = mesh.indices;
  auto corner = [](const Vertex& v, float u, float w) {
    return std::fabs(v.u - u) < 1e-5f && std::fabs(v.v - w) < 1e-5f;
  };
  size_t t = 0;
  // Looks at two neighbouring triangles at a time. If they are no card, only the first is copied
  // and the window moves on by one triangle, so a card may start at any triangle.
  for (; t + 5 < ix.size(); t += 3) {
    // Two triangles over four vertices that are the unit square's corners.
    std::array<uint32_t, 6> six = {ix[t], ix[t + 1], ix[t + 2], ix[t + 3], ix[t + 4], ix[t + 5]};
    std::array<int, 4> at = {-1, -1, -1, -1};  // (0,0), (1,0), (0,1), (1,1)
    bool card = true;
    for (uint32_t i : six) {
      const Vertex& v = mesh.vertices[i];
      int k = corner(v, 0, 0) ? 0 : corner(v, 1, 0) ? 1 : corner(v, 0, 1) ? 2 : corner(v, 1, 1) ? 3 : -1;
      // Fails on a vertex that is no corner of the square, and on two different vertices claiming
      // the same corner.
      if (k < 0 || (at[k] >= 0 && at[k] != int(i))) {
        card = false;
        break;
      }
      at[k] = int(i);
    }
    card = card && std::all_of(at.begin(), at.end(), [](int i) { return i >= 0; });
    if (card) {
      const Vertex &p00 = mesh.vertices[at[0]], &p10 = mesh.vertices[at[1]], &p01 = mesh.vertices[at[2]],
                   &p11 = mesh.vertices[at[3]];
      const Vec3 eu = p10.position - p00.position, ev = p01.position - p00.position;
      const Vec3 off = p11.position - (p00.position + eu + ev);
      // New positions are built from p00 and two edges alone, so the fourth corner must lie where
      // those edges put it, within a small part of their length.
      card = Length(off) <= 1e-4f * (Length(eu) + Length(ev));
      // The card's diagonal: the two corners both triangles hold.
      std::array<int, 2> diagonal = {-1, -1};
      for (int k = 0, n = 0; k < 4 && n < 2; ++k) {
        const bool first = std::count(six.begin(), six.begin() + 3, uint32_t(at[k])) > 0;
        const bool second = std::count(six.begin() + 3, six.end(), uint32_t(at[k])) > 0;
        if (first && second) diagonal[n++] = k;
      }
      // Four corners in all with two shared means that each triangle has three distinct corners,
      // so Barycentric does not divide by zero.
      card = card && diagonal[1] >= 0;
      if (card) {
        // The card's winding in texture space, from its first triangle as stored.
        const Vertex &a = mesh.vertices[six[0]], &b = mesh.vertices[six[1]], &c = mesh.vertices[six[2]];
        const bool positive = Cross({a.u, a.v}, {b.u, b.v}, {c.u, c.v}) > 0;
        // The outline is cut along the diagonal, so that every piece lies in one of the card's
        // triangles and its vertices' sway, interpolated, is the whole card's.
        const UV cornerUV[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        const UV d0 = cornerUV[diagonal[0]], d1 = cornerUV[diagonal[1]];
        // The line through both shared corners as n . p = nd. For (0,0) and (1,1) this is u - v =
        // 0, and flipping all three signs selects the other side.
        const float nu = d1.v - d0.v, nv = d0.u - d1.u, nd = nu * d0.u + nv * d0.v;
        const std::array<uint32_t, 3> tri[2] = {{six[0], six[1], six[2]}, {six[3], six[4], six[5]}};
        const uint32_t base = static_cast<uint32_t>(out.vertices.size());
        std::vector<UV> placed;
        // Reuses a vertex already placed for this card, so the two fans share their points on the
        // diagonal. The index is base plus the place in the list, so nothing else may append to
        // out.vertices meanwhile.
        auto vertexAt = [&](UV q) {
          for (size_t k = 0; k < placed.size(); ++k)
            if (std::hypot(placed[k].u - q.u, placed[k].v - q.v) < 1e-5f) return base + uint32_t(k);
          Vertex v = p00;
          v.position = p00.position + eu * q.u + ev * q.v;
          v.normal = Normalise(Lerp(Lerp(p00.normal, p10.normal, q.u), Lerp(p01.normal, p11.normal, q.u), q.v));
          v.u = q.u, v.v = q.v;
          // The whole card's sway here: its triangle's weights of the two top corners (those
          // at v = 1 do not move).
          float w[2][3];
          Barycentric(mesh, tri[0], q, w[0]);
          Barycentric(mesh, tri[1], q, w[1]);
          // The triangle holding q is the one whose smallest weight is larger; on the diagonal
          // both give the same weights.
          const int in = *std::min_element(w[0], w[0] + 3) >= *std::min_element(w[1], w[1] + 3) ? 0 : 1;
          v.swayAt[0] = p00.position, v.swayAt[1] = p10.position;
          v.swayWeight[0] = v.swayWeight[1] = 0;
          for (int k = 0; k < 3; ++k) {
            if (tri[in][k] == uint32_t(at[0])) v.swayWeight[0] = w[in][k];
            if (tri[in][k] == uint32_t(at[1])) v.swayWeight[1] = w[in][k];
          }
          placed.push_back(q);
          out.vertices.push_back(v);
          return base + uint32_t(placed.size() - 1);
        };
        for (float side : {1.0f, -1.0f}) {
          const std::vector<UV> piece = ClipHalfPlane(outline, nu * side, nv * side, nd * side);
          // Skips a side that the outline does not reach or merely touches.
          if (piece.size() < 3 || OutlineArea(piece) < 1e-7f) continue;
          const bool piecePositive = SignedArea(piece) > 0;
          std::vector<uint32_t> ids;
          for (const UV& q : piece) ids.push_back(vertexAt(q));
          // A fan from the first point is enough because a clipped convex piece stays convex.
          // Repeated points share an index, and their empty triangles are dropped.
          for (size_t k = 1; k + 1 < ids.size(); ++k) {
            if (ids[0] == ids[k] || ids[k] == ids[k + 1] || ids[0] == ids[k + 1]) continue;
            if (positive == piecePositive)
              out.indices.insert(out.indices.end(), {ids[0], ids[k], ids[k + 1]});
            else
              out.indices.insert(out.indices.end(), {ids[0], ids[k + 1], ids[k]});
          }
        }
        ++*cards;
        t += 3;  // both triangles
        continue;
      }
    }
    out.indices.insert(out.indices.end(), {ix[t], ix[t + 1], ix[t + 2]});
  }
  // The window needs six indices, so a last lone triangle is copied here.
  for (; t + 2 < ix.size(); t += 3) out.indices.insert(out.indices.end(), {ix[t], ix[t + 1], ix[t + 2]});
  // Drop the vertices no triangle uses any more (the cut cards' corners).
  std::vector<int> remap(out.vertices.size(), -1);
  MeshData packed;
  for (uint32_t& i : out.indices) {
    if (remap[i] < 0) {
      remap[i] = int(packed.vertices.size());
      packed.vertices.push_back(out.vertices[i]);
    }
    i = uint32_t(remap[i]);
  }
  packed.indices = std::move(out.indices);
  return packed;
}

}  // namespace scenegen
