/*
 * Lays a grid of nodes over the top of an object and answers queries on it: paths, nearby or
 * random nodes, ground height. The net is filled either by vertical rays against the object or
 * from a file whose stored hash must match the object, and both routes go through InitNet,
 * SetNode, BuildLinks and Finish in that order. Grid slots own the nodes, while links, the flat
 * node list and returned paths hold plain pointers to them, which Clear leaves dangling. A path
 * search writes its marks into the nodes themselves, so two searches on one net must not overlap.
 */
#include "Scripting/CUnitSurface.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Storage/CMainStorage.h"
#include "Storage/IStorageFile.h"
#include "Utils/CLogFile.h"
#include "Windows/WinCrt.h"
#include "Windows/FloatBits.h"

namespace {

const uint32_t kHashStart[3] = {0x9E3779B9u, 0x7F4A7C15u, 0x85EBCA6Bu};
// Marks a node the current search has not touched; wave numbers count up from 1, so the two do not
// mix in practice.
const int kUnreached = 0x7FFFFFFF;

// Assembles a little-endian word byte by byte, so p needs no alignment and the result does not
// depend on the host's byte order. The casts come before the shifts to keep the top byte out of
// the sign bit of an int.
uint32_t ReadWord(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
float ReadFloat(const unsigned char* p) { return BitsFloat(ReadWord(p)); }
int32_t ReadInt(const unsigned char* p) { return static_cast<int32_t>(ReadWord(p)); }

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const D3DXVECTOR3 d = a - b;
  return D3DXVec3Length(&d);
}

// World triangles of an object bucketed over x and y, for vertical rays: a generated net casts
// one ray per node, and this keeps each cast to the few triangles under it.
class CVerticalRayIndex {
 public:
  explicit CVerticalRayIndex(GeomObject* pObject) {
    for (unsigned m = 0; m < pObject->GetNumMeshes(); ++m) AddMesh(*pObject->GetMesh(m), pObject->m_WorldMatrix);
    if (m_Triangles.empty()) return;
    m_Min = D3DXVECTOR2(FLT_MAX, FLT_MAX);
    m_Max = D3DXVECTOR2(-FLT_MAX, -FLT_MAX);
    for (const TTriangle& t : m_Triangles)
      for (const D3DXVECTOR3& v : t.v) {
        m_Min.x = std::min(m_Min.x, v.x), m_Min.y = std::min(m_Min.y, v.y);
        m_Max.x = std::max(m_Max.x, v.x), m_Max.y = std::max(m_Max.y, v.y);
      }
    // Aims at about one bucket per triangle, capped at 256 a side: 1000 triangles give 31 + 1 =
    // 32, so 1024 buckets. Bucket clamps against m_nSide, so that must be set before the filling
    // loop below.
    const int n = int(std::min<size_t>(256, size_t(std::sqrt(double(m_Triangles.size()))) + 1));
    m_nSide = n;
    // The floor keeps Bucket from dividing by zero when the triangles have no extent along an
    // axis.
    m_fCellX = std::max((m_Max.x - m_Min.x) / float(n), 1e-6f);
    m_fCellY = std::max((m_Max.y - m_Min.y) / float(n), 1e-6f);
    m_Buckets.resize(size_t(n) * size_t(n));
    for (size_t i = 0; i < m_Triangles.size(); ++i) {
      const TTriangle& t = m_Triangles[i];
      float lx = FLT_MAX, ly = FLT_MAX, hx = -FLT_MAX, hy = -FLT_MAX;
      // A triangle goes into each bucket its bounding rectangle touches, which is why Cast can
      // look in a single bucket. The rectangle may take in buckets the triangle misses; Cast's
      // inside test sorts those out.
      for (const D3DXVECTOR3& v : t.v) lx = std::min(lx, v.x), ly = std::min(ly, v.y), hx = std::max(hx, v.x), hy = std::max(hy, v.y);
      const int c0 = Bucket(lx, m_Min.x, m_fCellX), c1 = Bucket(hx, m_Min.x, m_fCellX);
      const int r0 = Bucket(ly, m_Min.y, m_fCellY), r1 = Bucket(hy, m_Min.y, m_fCellY);
      for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) m_Buckets[size_t(r) * size_t(n) + size_t(c)].push_back(unsigned(i));
    }
  }

  // The highest point of the object under (x, y) at or below top.
  bool Cast(float x, float y, float top, float* pZ) const {
    // Written as a negated range test so that a NaN coordinate is refused too. The small margin
    // admits rays on the border that rounding pushed just outside; Bucket then clamps them into an
    // edge bucket.
    if (m_Buckets.empty() || !(x >= m_Min.x - 1e-4f && x <= m_Max.x + 1e-4f && y >= m_Min.y - 1e-4f && y <= m_Max.y + 1e-4f))
      return false;
    const auto& bucket = m_Buckets[size_t(Bucket(y, m_Min.y, m_fCellY)) * size_t(m_nSide) + size_t(Bucket(x, m_Min.x, m_fCellX))];
    bool hit = false;
    float best = -FLT_MAX;
    for (unsigned i : bucket) {
      const TTriangle& t = m_Triangles[i];
      const D3DXVECTOR3 &a = t.v[0], &b = t.v[1], &c = t.v[2];
      // Twice the signed area of the triangle seen from above. Near zero means it stands upright
      // or is degenerate, and a vertical ray has no single height on it. Either winding works,
      // since the sign cancels in u and v.
      const float det = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
      if (std::fabs(det) < 1e-12f) continue;
      const float u = ((x - a.x) * (c.y - a.y) - (c.x - a.x) * (y - a.y)) / det;
      const float v = ((b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y)) / det;
      // Slightly negative weights are accepted so that a ray along an edge shared by two triangles
      // does not slip between them.
      const float e = -1e-5f;
      if (u < e || v < e || u + v > 1 - e) continue;
      // The weights of b and c interpolate the height. With a = (0,0,0), b = (4,0,8), c = (0,4,0)
      // and the ray at (1,1), det is 16, u and v are both 0.25, and z is 0.25 * 8 = 2.
      const float z = a.z + u * (b.z - a.z) + v * (c.z - a.z);
      if (z <= top && z > best) best = z, hit = true;
    }
    // On a miss *pZ is left untouched, so the caller must test the result before using it.
    if (hit) *pZ = best;
    return hit;
  }

 private:
  struct TTriangle {
    D3DXVECTOR3 v[3];
  };
  int Bucket(float value, float origin, float cell) const {
    const int b = int((value - origin) / cell);
    // A value on the far border lands one past the end: with 4 buckets of size 2, the value 8
    // gives 4 and is held to 3.
    return std::min(std::max(b, 0), m_nSide - 1);
  }
  void AddMesh(Mesh& mesh, const D3DXMATRIX& world) {
    const unsigned count = mesh.GetNumVertices();
    if (count == 0 || !mesh.m_pVertexData || !mesh.m_pIndexData) return;
    std::vector<D3DXVECTOR3> positions(count);
    mesh.GetVertices(positions.data(), unsigned(count * sizeof(D3DXVECTOR3)), D3DFVF_XYZ);
    // Moves the vertices into world space, where the bucket bounds and the rays live.
    for (D3DXVECTOR3& p : positions) D3DXVec3TransformCoord(&p, &p, &world);
    const std::vector<WORD>& indices = *mesh.m_pIndexData;
    // Bounded both by the triangle count and by the indices present, so a short index list ends
    // the loop early. Triangles that name a vertex beyond the mesh are dropped.
    for (size_t t = 0; t + 3 <= size_t(mesh.m_uNumTriangles) * 3 && t + 3 <= indices.size(); t += 3) {
      if (indices[t] >= count || indices[t + 1] >= count || indices[t + 2] >= count) continue;
      m_Triangles.push_back({{positions[indices[t]], positions[indices[t + 1]], positions[indices[t + 2]]}});
    }
  }

  std::vector<TTriangle> m_Triangles;
  std::vector<std::vector<unsigned>> m_Buckets;
  D3DXVECTOR2 m_Min{0, 0}, m_Max{0, 0};
  float m_fCellX = 1, m_fCellY = 1;
  int m_nSide = 0;
};

}  // namespace

// Each draw is treated as 15 bits, so a single one covers counts up to 32768; larger counts join
// two draws into 30 bits, where 1 and 5 make 32773. A count of 0 also gives 0, so callers must
// rule out an empty list before indexing.
size_t RandomIndex(size_t count) {
  if (count == 0) return 0;
  if (count <= 32768) return size_t(crt_rand()) % count;
  const size_t r = size_t(crt_rand()) << 15 | size_t(crt_rand());
  return r % count;
}

// ---- CUnitNet ----

CUnitNet::~CUnitNet() { Clear(); }

// Frees the nodes and the collections, which the net owns. m_AllNodes and the waves merely point
// at nodes and are emptied. The height limits go back to inverted extremes so that the first
// SetNode sets both.
void CUnitNet::Clear() {
  for (auto& row : m_Rows)
    for (CUnitNode* p : row) delete p;
  m_Rows.clear();
  m_AllNodes.clear();
  m_bAllNodesBuilt = false;
  m_Wave[0].clear();
  m_Wave[1].clear();
  for (NodeCollection* c : m_Collections) delete c;
  m_Collections.clear();
  m_fWidth = m_fDepth = m_fCellSizeX = m_fCellSizeY = m_fOriginX = m_fOriginY = 0;
  m_nCellsX = m_nCellsY = 0;
  m_fLowestHeight = FLT_MAX;
  m_fHighestHeight = -FLT_MAX;
  m_bFound = false;
}

// Takes counts of nodes, one more than the cells: a width of 100 with 11 columns gives 10 cells of
// size 10. An empty m_Rows afterwards is the sign of refused input. Call Clear first, because
// assigning fresh rows does not delete nodes already in the old ones.
void CUnitNet::InitNet(float originX, float originY, float width, float depth, int columns, int rows) {
  m_fWidth = width;
  m_fDepth = depth;
  m_fOriginX = originX;
  m_fOriginY = originY;
  m_nCellsX = columns - 1;
  m_nCellsY = rows - 1;
  if (columns < 2 || rows < 2) {
    m_nCellsX = m_nCellsY = 0;
    return;
  }
  m_fCellSizeX = width / float(columns - 1);
  m_fCellSizeY = depth / float(rows - 1);
  // A flat or unbounded extent would put every position in one cell or none (a division by 0).
  if (!(m_fCellSizeX > 0) || !(m_fCellSizeY > 0) || !std::isfinite(m_fCellSizeX) || !std::isfinite(m_fCellSizeY) ||
      !std::isfinite(originX) || !std::isfinite(originY)) {
    m_nCellsX = m_nCellsY = 0;
    m_fCellSizeX = m_fCellSizeY = 0;
    return;
  }
  m_Rows.assign(size_t(rows), std::vector<CUnitNode*>(size_t(columns), nullptr));
}

void CUnitNet::SetNode(float height, int row, int column) {
  // Rows and columns may come straight from a file, so positions off the grid are ignored here.
  if (row < 0 || column < 0 || size_t(row) >= m_Rows.size() || size_t(column) >= m_Rows[size_t(row)].size()) return;
  CUnitNode*& slot = m_Rows[size_t(row)][size_t(column)];
  if (slot) return;  // a slot keeps its first node
  auto* p = new CUnitNode;
  p->m_Position = D3DXVECTOR3(float(column) * m_fCellSizeX + m_fOriginX, float(row) * m_fCellSizeY + m_fOriginY, height);
  p->m_nWave = 0;
  p->m_fWork = FLT_MAX;
  // A node has at most eight neighbours, so BuildLinks does not need to grow the list.
  p->m_Links.reserve(8);
  slot = p;
  m_fLowestHeight = std::min(m_fLowestHeight, height);
  m_fHighestHeight = std::max(m_fHighestHeight, height);
}

// If the file cannot be opened the net stays as it was; once it opens, LoadFromBytes clears the
// net even if the load then fails.
bool CUnitNet::Load(const std::string& fileName, const uint32_t hash[3]) {
  Storage::IStorage* pStorage = Storage::GetMainStorage();
  Storage::IStorageFile* pFile = pStorage->Open(fileName.c_str());
  if (!pFile) return false;
  const int size = pFile->GetSize();
  // The extra byte keeps the buffer non-empty for a zero or negative size. A failed read is passed
  // on as size 0, which LoadFromBytes rejects as too short.
  std::vector<unsigned char> buffer(size_t(size > 0 ? size : 0) + 1, 0);
  // Read gives 1 for all the bytes, not a count.
  const bool whole = size > 0 && pFile->Read(buffer.data(), size) == 1;
  pStorage->Close(pFile);
  return LoadFromBytes(buffer.data(), whole ? size_t(size) : 0, hash);
}

bool CUnitNet::LoadFromBytes(const unsigned char* p, size_t size, const uint32_t hash[3]) {
  Clear();
  if (size < kHeaderSize) {
    g_Log.Printf("Error while loading surface, the file is shorter than its header (%u bytes). \n", unsigned(size));
    return false;
  }
  if (ReadWord(p) != 0) {
    g_Log.Printf("Error while loading surface, bad surface format. \n");
    return false;
  }
  if (ReadWord(p + 4) != 1) {
    g_Log.Printf("Error while loading surface, bad surface file header version. \n");
    return false;
  }
  if (ReadWord(p + 8) != hash[0] || ReadWord(p + 12) != hash[1] || ReadWord(p + 16) != hash[2]) {
    g_Log.Printf("Warning trying to load surface, while object (to generate surface from) is different from hashed. \n");
    return false;
  }
  const float width = ReadFloat(p + 20), depth = ReadFloat(p + 24);
  const float originX = ReadFloat(p + 36), originY = ReadFloat(p + 40);
  const int32_t cellsX = ReadInt(p + 44), cellsY = ReadInt(p + 48);
  // Checked before InitNet, so a damaged count can neither cause a huge allocation nor overflow
  // when 1 is added to turn cells into nodes.
  if (cellsX < 1 || cellsY < 1 || cellsX > kMaxCells || cellsY > kMaxCells) {
    g_Log.Printf("Error while loading surface, bad cell counts %d x %d (1 to %d each). \n", cellsX, cellsY, kMaxCells);
    return false;
  }
  if (!std::isfinite(width) || !std::isfinite(depth) || !(width > 0) || !(depth > 0) || !std::isfinite(originX) ||
      !std::isfinite(originY)) {
    g_Log.Printf("Error while loading surface, bad surface extents. \n");
    return false;
  }
  InitNet(originX, originY, width, depth, cellsX + 1, cellsY + 1);
  if (m_Rows.empty()) {
    g_Log.Printf("Error while loading surface, bad surface extents. \n");
    return false;
  }
  // The record count comes from the file size, and a partial record at the end is dropped by the
  // division. Grid positions without a record stay null and act as holes.
  const size_t records = (size - kHeaderSize) / kRecordSize;
  for (size_t i = 0; i < records; ++i) {
    const unsigned char* r = p + kHeaderSize + i * kRecordSize;
    const float height = ReadFloat(r + 16);
    if (!std::isfinite(height)) continue;
    SetNode(height, ReadInt(r), ReadInt(r + 4));
  }
  return true;
}

void CUnitNet::BuildLinks() {
  const int rows = int(m_Rows.size());
  for (int r = 0; r < rows; ++r) {
    const int columns = int(m_Rows[size_t(r)].size());
    for (int c = 0; c < columns; ++c) {
      CUnitNode* p = m_Rows[size_t(r)][size_t(c)];
      if (!p) continue;
      p->m_Links.clear();
      CUnitNode* up = GetNode(r - 1, c);
      CUnitNode* right = GetNode(r, c + 1);
      CUnitNode* down = GetNode(r + 1, c);
      CUnitNode* left = GetNode(r, c - 1);
      // A diagonal needs both straight neighbours beside it, so a path cannot cut across the
      // corner of a hole. The far node tests the same two slots, which keeps links symmetric, and
      // FindPath's walk back relies on that. Straight links come first and so win ties in that
      // walk.
      CUnitNode* order[8] = {up, right, down, left,
                             up && left ? GetNode(r - 1, c - 1) : nullptr,
                             up && right ? GetNode(r - 1, c + 1) : nullptr,
                             down && left ? GetNode(r + 1, c - 1) : nullptr,
                             down && right ? GetNode(r + 1, c + 1) : nullptr};
      for (CUnitNode* n : order)
        if (n) p->m_Links.emplace_back(Distance(p->m_Position, n->m_Position), n);
    }
  }
  // Replaces the distance with a cost that grows as the target has fewer links: 1 for a node with
  // all eight, 6 for one with three. This draws paths away from edges and holes. It needs a second
  // pass because the neighbours' link lists must be complete before they are counted.
  for (auto& row : m_Rows)
    for (CUnitNode* p : row)
      if (p)
        for (auto& link : p->m_Links) link.first = 9.0f - float(link.second->m_Links.size());
}

// Returns null for holes and for positions off the grid alike, so callers can probe neighbours
// without checking bounds.
CUnitNode* CUnitNet::GetNode(int row, int column) const {
  if (row < 0 || column < 0 || size_t(row) >= m_Rows.size()) return nullptr;
  const auto& r = m_Rows[size_t(row)];
  return size_t(column) < r.size() ? r[size_t(column)] : nullptr;
}

void CUnitNet::CellOf(float x, float y, int* pRow, int* pColumn) const {
  // Positions far outside the net are held to a cell well outside it rather than past int.
  auto cell = [](float v, float origin, float size) {
    // A net without cells or a NaN position yields -1, which GetNode answers with null.
    if (!(size > 0)) return -1;
    const double c = double(v - origin) / double(size);
    if (!(c == c)) return -1;
    return int(std::max(-1e8, std::min(1e8, c)));
  };
  *pRow = cell(y, m_fOriginY, m_fCellSizeY);
  *pColumn = cell(x, m_fOriginX, m_fCellSizeX);
}

// The list is built on first use and kept until Clear. Nodes must therefore not be added or
// deleted after the first call, or the list would miss them or hold dangling pointers.
const std::vector<CUnitNode*>& CUnitNet::AllNodes() {
  if (!m_bAllNodesBuilt) {
    m_AllNodes.clear();
    for (auto& row : m_Rows)
      for (CUnitNode* p : row)
        if (p) m_AllNodes.push_back(p);
    m_bAllNodesBuilt = true;
  }
  return m_AllNodes;
}

CUnitNode* CUnitNet::GetRandomNode() {
  const std::vector<CUnitNode*>& all = AllNodes();
  if (all.empty()) return nullptr;
  return all[RandomIndex(all.size())];
}

CUnitNode* CUnitNet::GetRandomNodeInRing(float lowerBound, float upperBound, const D3DXVECTOR3& centre) {
  if (m_Rows.empty()) return nullptr;
  int row0, col0;
  CellOf(centre.x, centre.y, &row0, &col0);
  // The window reaches the upper bound and the last row and column of slots.
  const float reach = std::max(lowerBound, upperBound);
  auto span = [](int centreCell, float reachCells, int last, int* pFrom, int* pTo) {
    // Clamped as doubles, so a huge reach cannot overflow the conversion to int. With cells of 10,
    // a reach of 25 and centre column 5, the window runs from column 2 to 7; column 2 is 30 away
    // and falls to the distance test below.
    const double lo = std::max(0.0, std::trunc(double(centreCell) - double(reachCells)));
    const double hi = std::min(double(last), std::trunc(double(centreCell) + double(reachCells)));
    *pFrom = int(lo);
    *pTo = int(hi);
  };
  int r0, r1, c0, c1;
  span(row0, reach / m_fCellSizeY, m_nCellsY, &r0, &r1);
  span(col0, reach / m_fCellSizeX, m_nCellsX, &c0, &c1);
  std::vector<CUnitNode*> candidates;
  for (int c = c0; c <= c1; ++c)
    for (int r = r0; r <= r1; ++r) {
      CUnitNode* p = GetNode(r, c);
      if (!p) continue;
      // Distance is measured flat, in whole cells from the centre's cell, not from the exact
      // centre position; both bounds are inclusive.
      const float dy = float(row0 - r) * m_fCellSizeY, dx = float(col0 - c) * m_fCellSizeX;
      const float d = std::sqrt(dy * dy + dx * dx);
      if (lowerBound <= d && d <= upperBound) candidates.push_back(p);
    }
  if (candidates.empty()) return nullptr;
  return candidates[RandomIndex(candidates.size())];
}

// Exact only when it falls back to scanAll. Otherwise it returns the first node met in the
// position's own slot or in widening square rings around it, which is close but not always the
// closest. Null means the net has no nodes.
CUnitNode* CUnitNet::FindNearestNode(const D3DXVECTOR3& position) {
  int i, j;
  CellOf(position.x, position.y, &i, &j);
  auto scanAll = [&]() -> CUnitNode* {
    CUnitNode* best = nullptr;
    float bestDistance = FLT_MAX;
    for (CUnitNode* p : AllNodes()) {
      const float d = Distance(p->m_Position, position);
      if (d < bestDistance) bestDistance = d, best = p;
    }
    return best;
  };
  // Far outside the net, ring upon ring would be empty, so a full scan is used once the squared
  // gap in cells reaches the node count. With 10 by 10 cells and 121 nodes, row 13 is a gap of 4,
  // and 16 < 121 still goes by rings.
  if (i < 0 || i >= m_nCellsY || j < 0 || j >= m_nCellsX) {
    const long long d = i < 0 ? -(long long)i : (i >= m_nCellsY ? (long long)i - m_nCellsY + 1 : 0);
    const long long e = j < 0 ? -(long long)j : (j >= m_nCellsX ? (long long)j - m_nCellsX + 1 : 0);
    const long long m = std::max(d, e);
    if (m * m >= (long long)AllNodes().size()) return scanAll();
  }
  if (CUnitNode* p = GetNode(i, j)) return p;
  // Rings out to the far side of the grid from wherever the cell lies.
  const long long outside = std::max({0LL, -(long long)i, -(long long)j, (long long)i - m_nCellsY, (long long)j - m_nCellsX});
  const long long last = std::max(m_nCellsX, m_nCellsY) + outside + 1;
  for (long long k = 0; k <= last; ++k) {
    // Ring k is the border of a square 3 + 2k slots wide around the cell. The first loop covers
    // the top and bottom rows with their corners, the second the two sides without them.
    const long long r0 = i - 1 - k, c0 = j - 1 - k, side = 3 + 2 * k;
    const long long r1 = r0 + side - 1, c1 = c0 + side - 1;
    for (long long c = c0; c <= c1; ++c) {
      if (CUnitNode* p = GetNode(int(r0), int(c))) return p;
      if (CUnitNode* p = GetNode(int(r1), int(c))) return p;
    }
    for (long long r = r0 + 1; r < r1; ++r) {
      if (CUnitNode* p = GetNode(int(r), int(c0))) return p;
      if (CUnitNode* p = GetNode(int(r), int(c1))) return p;
    }
  }
  return scanAll();
}

// Picks the corner of the unit's cell that lies most nearly in the direction of the target, so the
// unit does not begin by stepping back. Corners behind it score below 0 and are passed over; if
// none remains, the nearest node serves.
CUnitNode* CUnitNet::FindStartNode(const D3DXVECTOR3& position, const D3DXVECTOR3& target) {
  // A unit standing on its goal starts from the node nearest to it.
  if (target == position) return FindNearestNode(position);
  int r, c;
  CellOf(position.x, position.y, &r, &c);
  CUnitNode* corners[4] = {GetNode(r, c), GetNode(r, c + 1), GetNode(r + 1, c + 1), GetNode(r + 1, c)};
  D3DXVECTOR3 toTarget = target - position;
  D3DXVec3Normalize(&toTarget, &toTarget);
  CUnitNode* choice = nullptr;
  float best = 0;
  for (int k = 0; k < 4; ++k) {
    CUnitNode* p = corners[k];
    if (!p) continue;
    if (p->m_Position == position) return p;
    D3DXVECTOR3 toCorner = p->m_Position - position;
    D3DXVec3Normalize(&toCorner, &toCorner);
    const float score = D3DXVec3Dot(&toTarget, &toCorner);
    if (k == 0) {
      if (score >= 0) choice = p, best = score;
    } else if (score >= best) {
      if (k == 3) return p;
      choice = p, best = score;
    }
  }
  return choice ? choice : FindNearestNode(position);
}

bool CUnitNet::IsCellWalkable(const D3DXVECTOR3& position) const {
  int r, c;
  CellOf(position.x, position.y, &r, &c);
  return GetNode(r, c) && GetNode(r, c + 1) && GetNode(r + 1, c + 1) && GetNode(r + 1, c);
}

// Spreads a breadth-first wave from the start, then walks back from the goal. The path, both ends
// included, is appended to pPath, which is neither cleared nor touched on failure. Equal start and
// goal return false; FindPathFromPosition handles that case itself.
bool CUnitNet::FindPath(CUnitNode* pStart, CUnitNode* pGoal, std::vector<CUnitNode*>* pPath, bool thin) {
  if (!pStart || !pGoal || pStart == pGoal) return false;
  m_bFound = false;
  for (CUnitNode* p : AllNodes()) p->m_nWave = kUnreached;
  m_Wave[0].clear();
  m_Wave[1].clear();
  pStart->m_nWave = -1;
  m_Wave[0].push_back(pStart);
  for (int w = 1; !m_Wave[0].empty() && !m_bFound; ++w) {
    for (CUnitNode* p : m_Wave[0]) {
      for (auto& link : p->m_Links) {
        CUnitNode* n = link.second;
        if (n->m_nWave != kUnreached) continue;
        n->m_nWave = w;
        m_Wave[1].push_back(n);
        // Stopping in mid-wave is fine: the walk back uses only earlier waves, and those are fully
        // marked by now.
        if (n == pGoal) {
          m_bFound = true;
          break;
        }
      }
      if (m_bFound) break;
    }
    m_Wave[0].swap(m_Wave[1]);
    m_Wave[1].clear();
  }
  m_Wave[0].clear();
  m_Wave[1].clear();
  if (!m_bFound) return false;
  std::vector<CUnitNode*> path;
  CUnitNode* current = pGoal;
  while (true) {
    path.push_back(current);
    CUnitNode* next = nullptr;
    bool reachedStart = false;
    float bestCost = FLT_MAX;
    for (auto& link : current->m_Links) {
      // The start is recognised by its pointer because its mark is -1, not the 0 that the wave 1
      // nodes would look for.
      if (link.second == pStart) {
        reachedStart = true;
        break;
      }
      // Each step goes one wave lower, so the number of steps is minimal; the link cost merely
      // chooses among equally short routes.
      if (link.second->m_nWave == current->m_nWave - 1 && link.first < bestCost) bestCost = link.first, next = link.second;
    }
    if (reachedStart) break;
    if (!next) return false;  // marks of another search; cannot happen with symmetric links
    current = next;
  }
  path.push_back(pStart);
  std::reverse(path.begin(), path.end());
  // Drops a node when its successor is still close to the last kept one. On flat unit cells the
  // threshold is 3, so a straight run 0 to 6 becomes 0, 2, 4, 6. The loop bounds keep both the
  // start and the goal.
  if (thin && path.size() >= 3) {
    const float threshold = 1.5f * (m_fCellSizeX + m_fCellSizeY);
    CUnitNode* anchor = path[0];
    for (size_t k = 1; k + 1 < path.size();) {
      if (Distance(anchor->m_Position, path[k + 1]->m_Position) < threshold) {
        path.erase(path.begin() + long(k));
      } else {
        anchor = path[k];
        ++k;
      }
    }
  }
  pPath->insert(pPath->end(), path.begin(), path.end());
  return true;
}

bool CUnitNet::FindPathFromPosition(const D3DXVECTOR3& position, CUnitNode* pGoal, std::vector<CUnitNode*>* pPath,
                                    bool thin) {
  if (!pGoal) return false;
  CUnitNode* start = FindStartNode(position, pGoal->m_Position);
  if (!start) return false;
  if (start == pGoal) {
    pPath->push_back(start);
    return true;
  }
  return FindPath(start, pGoal, pPath, thin);
}

NodeCollection* CUnitNet::FindCollection(const std::string& name) {
  for (NodeCollection* c : m_Collections)
    if (c->m_Name == name) return c;
  return nullptr;
}

// The net owns the collection and deletes it in Clear. Names are not checked for duplicates;
// FindCollection returns the one added first.
NodeCollection* CUnitNet::AddCollection(const std::string& name) {
  auto* c = new NodeCollection{this, name, {}};
  m_Collections.push_back(c);
  return c;
}

// ---- CUnitSurface ----

CUnitSurface::~CUnitSurface() {
  m_Net.Clear();
  m_Obstacles.clear();
}

void CUnitSurface::HashObject(GeomObject* pObject, uint32_t hash[3]) {
  for (int k = 0; k < 3; ++k) hash[k] = kHashStart[k];
  if (!pObject || pObject->GetNumMeshes() == 0) return;
  if (pObject->GetNumMeshes() > 1) {
    hash[0] = hash[1] = hash[2] = 0;
    return;
  }
  Mesh* pMesh = pObject->GetMesh(0);
  if (!pMesh) return;
  const unsigned count = pMesh->GetNumVertices() & 0xFFFFu;
  std::vector<D3DXVECTOR3> v(count);
  if (count) pMesh->GetVertices(v.data(), unsigned(count * sizeof(D3DXVECTOR3)), D3DFVF_XYZ);
  // XORs the raw bits of x, y and z into one word each, so vertex order does not matter, and the
  // object's world matrix takes no part. Files store the result, so a change to this calculation
  // would make LoadFromBytes refuse existing ones.
  for (const D3DXVECTOR3& p : v) {
    uint32_t w[3];
    std::memcpy(w, &p, 12);
    for (int k = 0; k < 3; ++k) hash[k] ^= w[k];
  }
}

// Must come after nodes are placed and removed, because it makes the first call to AllNodes and so
// fixes the list.
void CUnitSurface::Finish() {
  for (CUnitNode* p : m_Net.AllNodes()) p->m_fWork = 0;
  m_bReady = true;
}

// A true result means an object was given, not that any node was made: rays that miss leave holes,
// and cell counts below 1 leave the net empty.
bool CUnitSurface::Generate(GeomObject* pObject, int cellsX, int cellsY) {
  if (!pObject) {
    g_Log.Printf("Error while generating surface. Object to generate surface does not exist.\n");
    return false;
  }
  m_Net.Clear();
  D3DXVECTOR3 mn, mx;
  pObject->GetBoundingBoxMin(&mn, false);
  pObject->GetBoundingBoxMax(&mx, false);
  m_pSourceObject = pObject;
  cellsX = std::min(cellsX, CUnitNet::kMaxCells);
  cellsY = std::min(cellsY, CUnitNet::kMaxCells);
  m_Net.InitNet(mn.x, mn.y, mx.x - mn.x, mx.y - mn.y, cellsX + 1, cellsY + 1);
  if (!m_Net.m_Rows.empty()) {
    const CVerticalRayIndex index(pObject);
    // Starts above the bounding box so that the object's highest point still counts as a hit.
    const float top = mx.z + 1;
    for (int i = 0; i <= m_Net.m_nCellsY; ++i)
      for (int j = 0; j <= m_Net.m_nCellsX; ++j) {
        float z;
        if (index.Cast(float(j) * m_Net.m_fCellSizeX + mn.x, float(i) * m_Net.m_fCellSizeY + mn.y, top, &z))
          m_Net.SetNode(z, i, j);
      }
  }
  // Obstacles have to go before linking, or links would point at deleted nodes.
  RemoveObstacleNodes();
  m_Net.BuildLinks();
  Finish();
  return true;
}

void CUnitSurface::RemoveObstacleNodes() {
  for (GeomObject* pObstacle : m_Obstacles) {
    if (!pObstacle) continue;
    D3DXVECTOR3 mx;
    pObstacle->GetBoundingBoxMax(&mx, false);
    for (int r = 0; r < m_Net.m_nCellsY; ++r)
      for (int c = 0; c < m_Net.m_nCellsX; ++c) {
        CUnitNode*& slot = m_Net.m_Rows[size_t(r)][size_t(c)];
        if (!slot) continue;
        D3DXVECTOR3 hit;
        // The ray starts above the obstacle's own top and points straight down, so the node's
        // height plays no part in it.
        const D3DXVECTOR3 origin(slot->m_Position.x, slot->m_Position.y, mx.z + 1);
        if (pObstacle->IntersectRay(&hit, origin, D3DXVECTOR3(0, 0, -1))) {
          delete slot;
          slot = nullptr;
        }
      }
  }
}

bool CUnitSurface::LoadForObject(const std::string& fileName, GeomObject* pObject) {
  uint32_t hash[3];
  HashObject(pObject, hash);
  if (!m_Net.Load(fileName, hash)) return false;
  m_Net.BuildLinks();
  Finish();
  m_pSourceObject = pObject;
  return true;
}

bool CUnitSurface::GetHeight(float x, float y, D3DXVECTOR3* pOut) {
  if (!m_bReady) return true;
  int r, c;
  m_Net.CellOf(x, y, &r, &c);
  CUnitNode* a = m_Net.GetNode(r, c);
  CUnitNode* b = m_Net.GetNode(r, c + 1);
  CUnitNode* cc = m_Net.GetNode(r + 1, c + 1);
  CUnitNode* d = m_Net.GetNode(r + 1, c);
  if (!a || !b || !cc || !d) return false;
  const D3DXVECTOR3 &A = a->m_Position, &B = b->m_Position, &C = cc->m_Position, &D = d->m_Position;
  D3DXVECTOR3 q, n, e1, e2;
  // The cell is split along the diagonal from A to C. Scaling the y offset by the cell proportions
  // makes the comparison hold for cells that are not square; the larger y offset selects the
  // triangle with D, otherwise the one with B.
  if (std::fabs(y - A.y) * (m_Net.m_fCellSizeX / m_Net.m_fCellSizeY) > std::fabs(x - A.x)) {
    q = D;
    e1 = A - D, e2 = C - D;
  } else {
    q = B;
    e1 = A - B, e2 = C - B;
  }
  D3DXVec3Cross(&n, &e1, &e2);
  D3DXVec3Normalize(&n, &n);
  if (n.z == 0) return false;
  // Solves the triangle's plane for z; the length and sign of the normal cancel. In a unit cell
  // with A and C at height 0 and B at 2, the point (0.75, 0.25) uses B's triangle and gets height
  // 1.
  const float z = q.z - ((x - q.x) * n.x + (y - q.y) * n.y) / n.z;
  *pOut = D3DXVECTOR3(x, y, z);
  return true;
}

CUnitNode* CUnitSurface::FindNodeNear(float x, float y) {
  if (!m_bReady) return nullptr;
  int r, c;
  m_Net.CellOf(x, y, &r, &c);
  // Row and column offsets, tried in this order: the cell's own node, then the eight around it.
  // The first one present is returned, without comparing distances.
  static const int kOrder[9][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
  for (const auto& o : kOrder)
    if (CUnitNode* p = m_Net.GetNode(r + o[0], c + o[1])) return p;
  return nullptr;
}
