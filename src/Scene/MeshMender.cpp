/*
 * Builds tangent frames in passes over corners, a corner being one triangle's use of one vertex.
 * Each valid triangle first gets a weighted tangent and binormal from its texture coordinates.
 * Corners at one position are then gathered into clusters that sum compatible frames, and a vertex
 * whose corners land in several clusters is copied once per extra cluster. The last pass makes
 * each summed frame perpendicular to its vertex normal and records the handedness. The passes
 * share index arrays, so the order of triangles, corners and clusters must not change between
 * them.
 */
#include "Scene/MeshMender.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace {

typedef D3DXVECTOR3 V3;

const size_t kMaxFramesPerPosition = 64;

float Dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(const V3& a, const V3& b) { return V3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x); }
float Length(const V3& a) { return std::sqrt(Dot(a, a)); }
bool Normalize(V3* a) {
  const float l = Length(*a);
  // Written as a negated comparison so that a NaN length is refused too. On refusal the vector
  // keeps its value and the caller picks the fallback.
  if (!(l > 1e-12f) || !std::isfinite(l)) return false;
  *a = *a / l;
  return true;
}

// Any unit vector perpendicular to n.
V3 Perpendicular(const V3& n) {
  // Crossing with an axis nearly parallel to n would give a vector close to zero, so the Y axis
  // takes over once n leans strongly along X.
  V3 t = std::fabs(n.x) < 0.9f ? Cross(V3(1, 0, 0), n) : Cross(V3(0, 1, 0), n);
  if (!Normalize(&t)) t = V3(1, 0, 0);
  return t;
}

struct Face {
  V3 tangent, binormal;  // unit, or zero where the texture coordinates give no frame
  float weight = 0.0f;
  bool hasFrame = false;
};

struct Cluster {
  V3 normal;  // of the corner that opened it
  V3 tangent = V3(0, 0, 0), binormal = V3(0, 0, 0);
  bool hasFrame = false;
};

// Positions match by bit pattern, not within a tolerance, and the hash reads the same bits, so
// equal keys hash equally. As a result 0.0 and -0.0 count as different positions.
struct PositionKey {
  float p[3];
  bool operator==(const PositionKey& o) const { return std::memcmp(p, o.p, sizeof p) == 0; }
};
struct PositionHash {
  size_t operator()(const PositionKey& k) const {
    uint32_t b[3];
    std::memcpy(b, k.p, sizeof b);
    return (static_cast<size_t>(b[0]) * 73856093u) ^ (static_cast<size_t>(b[1]) * 19349663u) ^
           (static_cast<size_t>(b[2]) * 83492791u);
  }
};

}  // namespace

bool MeshMender::Mend(std::vector<Vertex>& vertices, std::vector<unsigned>& indices, std::vector<int>& newToOld,
                      float normalCreaseCos, float tangentCreaseCos, float binormalCreaseCos, float areaWeight,
                      bool noSplit) {
  const size_t n = vertices.size();
  std::vector<unsigned> tris;
  tris.reserve(indices.size());
  // Corner c belongs to face c / 3 from here on, which holds because triangles are kept or dropped
  // whole. One or two leftover indices at the end are ignored.
  for (size_t i = 0; i + 2 < indices.size(); i += 3)
    if (indices[i] < n && indices[i + 1] < n && indices[i + 2] < n) tris.insert(tris.end(), &indices[i], &indices[i] + 3);
  const size_t numFaces = tris.size() / 3;

  std::vector<Face> faces(numFaces);
  for (size_t f = 0; f < numFaces; ++f) {
    const Vertex& a = vertices[tris[f * 3]];
    const Vertex& b = vertices[tris[f * 3 + 1]];
    const Vertex& c = vertices[tris[f * 3 + 2]];
    const V3 e1 = b.pos - a.pos, e2 = c.pos - a.pos;
    const float du1 = b.s - a.s, dv1 = b.t - a.t, du2 = c.s - a.s, dv2 = c.t - a.t;
    // Twice the signed area of the triangle in texture space. With texture coordinates (0,0),
    // (1,0), (0,1) it is 1 and the tangent is e1; mirroring the second to (-1,0) makes it -1 and
    // the tangent -e1, while the binormal stays e2.
    const float det = du1 * dv2 - du2 * dv1;
    Face& face = faces[f];
    const float area = 0.5f * Length(Cross(e1, e2));
    face.weight = areaWeight == 0.0f ? 1.0f : std::pow(area, areaWeight);
    // A face skipped here keeps hasFrame false: its corners still join clusters but add nothing to
    // the sums. The finite test also covers a zero area raised to a negative power.
    if (std::fabs(det) < 1e-20f || !std::isfinite(face.weight)) continue;
    face.tangent = (e1 * dv2 - e2 * dv1) / det;
    face.binormal = (e2 * du1 - e1 * du2) / det;
    face.hasFrame = Normalize(&face.tangent) && Normalize(&face.binormal);
  }

  // Vertices at one position form one group unless noSplit keeps every vertex apart.
  std::vector<int> group(n);
  {
    std::unordered_map<PositionKey, int, PositionHash> byPosition;
    for (size_t v = 0; v < n; ++v) {
      PositionKey key{{vertices[v].pos.x, vertices[v].pos.y, vertices[v].pos.z}};
      // The map's size is read before the insertion, so a new position gets the next number from
      // 0, and a repeated one returns the number it already has.
      group[v] = byPosition.emplace(key, static_cast<int>(byPosition.size())).first->second;
    }
  }
  std::vector<std::vector<size_t>> cornersOfGroup;  // corner = face * 3 + k
  {
    int groups = 0;
    for (int g : group) groups = std::max(groups, g + 1);
    cornersOfGroup.resize(groups);
    for (size_t c = 0; c < tris.size(); ++c) cornersOfGroup[group[tris[c]]].push_back(c);
  }

  // The cluster of every corner, clusters numbered over the whole mesh.
  std::vector<Cluster> clusters;
  std::vector<int> clusterOfCorner(tris.size(), -1);
  for (const std::vector<size_t>& corners : cornersOfGroup) {
    // Clusters of one position lie contiguously from this index, so the search below never reaches
    // those of another position.
    const size_t first = clusters.size();
    for (size_t c : corners) {
      const Face& face = faces[c / 3];
      const Vertex& v = vertices[tris[c]];
      int chosen = -1;
      for (size_t k = first; k < clusters.size() && chosen < 0; ++k) {
        Cluster& cl = clusters[k];
        // Compares with the normal of the corner that opened the cluster, not an average, so the
        // result depends on triangle order. The dot product is a cosine only if the input normals
        // have unit length.
        if (Dot(v.normal, cl.normal) < normalCreaseCos) continue;
        if (!noSplit && face.hasFrame && cl.hasFrame) {
          // The sums are normalized in copies because the cluster must keep its weighted totals.
          // If a sum has cancelled out to zero, its test is skipped. With a crease cosine of 0, a
          // mirrored tangent gives -1 and is kept out.
          V3 t = cl.tangent, b = cl.binormal;
          if (Normalize(&t) && Dot(t, face.tangent) <= tangentCreaseCos) continue;
          if (Normalize(&b) && Dot(b, face.binormal) <= binormalCreaseCos) continue;
        }
        chosen = static_cast<int>(k);
      }
      // Hostile meshes can pile countless frames onto one position: past a bound the corner
      // joins the first frame there, so the work stays linear.
      if (chosen < 0 && clusters.size() - first >= kMaxFramesPerPosition) chosen = static_cast<int>(first);
      if (chosen < 0) {
        chosen = static_cast<int>(clusters.size());
        Cluster cl;
        cl.normal = v.normal;
        clusters.push_back(cl);
      }
      if (face.hasFrame) {
        Cluster& cl = clusters[chosen];
        cl.tangent += face.tangent * face.weight;
        cl.binormal += face.binormal * face.weight;
        cl.hasFrame = true;
      }
      clusterOfCorner[c] = chosen;
    }
  }

  // New vertices: the first (vertex, cluster) pair of a vertex keeps its index.
  std::vector<int> firstCluster(n, -1);
  std::unordered_map<uint64_t, unsigned> extra;
  std::vector<Vertex> out(vertices);
  std::vector<int> frameOf(n, -1);
  newToOld.resize(n);
  for (size_t v = 0; v < n; ++v) newToOld[v] = static_cast<int>(v);
  std::vector<unsigned> newIndices(tris.size());
  for (size_t c = 0; c < tris.size(); ++c) {
    const unsigned v = tris[c];
    const int k = clusterOfCorner[c];
    if (noSplit) {
      newIndices[c] = v;
    } else if (firstCluster[v] < 0) {
      firstCluster[v] = k;
      frameOf[v] = k;
      newIndices[c] = v;
    } else if (firstCluster[v] == k) {
      newIndices[c] = v;
    } else {
      // Packs vertex and cluster into one key, so later corners with the same pair reuse the copy
      // instead of adding another.
      const uint64_t key = (static_cast<uint64_t>(v) << 32) | static_cast<uint32_t>(k);
      auto it = extra.find(key);
      if (it == extra.end()) {
        it = extra.emplace(key, static_cast<unsigned>(out.size())).first;
        // out, newToOld and frameOf grow together; the final pass and the caller index them by the
        // same vertex number.
        out.push_back(vertices[v]);
        newToOld.push_back(static_cast<int>(v));
        frameOf.push_back(k);
      }
      newIndices[c] = it->second;
    }
  }
  if (noSplit) {
    // One frame per vertex: the sum over every cluster its corners fell in.
    std::vector<Cluster> merged(n);
    for (size_t c = 0; c < tris.size(); ++c) {
      const unsigned v = tris[c];
      const Face& face = faces[c / 3];
      if (!face.hasFrame) continue;
      merged[v].tangent += face.tangent * face.weight;
      merged[v].binormal += face.binormal * face.weight;
      merged[v].hasFrame = true;
    }
    // The per-vertex sums go behind the existing clusters, so the final pass can look up frames
    // the same way in both modes. Vertex v finds its sum at base + v.
    clusters.insert(clusters.end(), merged.begin(), merged.end());
    const size_t base = clusters.size() - n;
    for (size_t v = 0; v < n; ++v) frameOf[v] = static_cast<int>(base + v);
  }

  for (size_t i = 0; i < out.size(); ++i) {
    Vertex& v = out[i];
    V3 nrm = v.normal;
    // The substitute normal serves only the frame calculation; the stored normal stays as it was.
    if (!Normalize(&nrm)) nrm = V3(0, 0, 1);
    V3 t(0, 0, 0), b(0, 0, 0);
    if (frameOf[i] >= 0 && clusters[frameOf[i]].hasFrame) {
      t = clusters[frameOf[i]].tangent;
      b = clusters[frameOf[i]].binormal;
    }
    // Removes the part of the tangent along the normal. Vertices without a frame, including those
    // no triangle uses, arrive with zero and get an arbitrary perpendicular.
    t = t - nrm * Dot(nrm, t);
    if (!Normalize(&t)) t = Perpendicular(nrm);
    V3 bn = b - nrm * Dot(nrm, b) - t * Dot(t, b);
    // Taken from the summed binormal. For normal (0,0,1) and tangent (1,0,0) the cross product is
    // (0,1,0), so a binormal of (0,-1,0) gives -1. A zero binormal gives +1, which the fallback
    // below then uses.
    const float sign = Dot(Cross(nrm, t), b) < 0.0f ? -1.0f : 1.0f;
    if (!Normalize(&bn)) bn = Cross(nrm, t) * sign;
    v.tangent = t;
    v.binormal = bn;
    v.handedness = sign;
  }
  vertices.swap(out);
  indices.swap(newIndices);
  return true;
}
