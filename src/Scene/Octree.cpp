/*
 * Sorts static objects into a tree of octants and flags those whose nodes miss the view frustum.
 * Adding an object only records its world-space box and marks the tree dirty; the next cull
 * rebuilds the tree, placing objects by the centres of their boxes, then fits bounds from the
 * leaves upward and tests those bounds. The object and entry lists are parallel, so an index found
 * in one addresses the other. The tree owns its nodes but not the objects, which point back at
 * their node.
 */
#include "Scene/Octree.h"

#include <algorithm>

#include "Scene/Camera.h"
#include "Scene/GeomObject.h"

namespace {

// Bits 0, 1 and 2 of the index choose the high x, y and z: corner 5 (binary 101) is (hi.x, lo.y,
// hi.z). The octants in Octant and Insert are numbered by the same bits.
void BoxCorners(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi, D3DXVECTOR3 corners[8]) {
  for (int i = 0; i < 8; ++i)
    corners[i] = D3DXVECTOR3((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
}

// False when all corners lie on the outer side of one frustum plane.
bool BoxTouchesFrustum(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi, const D3DXPLANE planes[6]) {
  D3DXVECTOR3 corners[8];
  BoxCorners(lo, hi, corners);
  // A box is rejected only when one plane alone has all its corners outside. A box beyond a
  // frustum edge can pass, so the test may keep too much but does not drop a box that reaches
  // inside.
  for (int p = 0; p < 6; ++p) {
    bool outside = true;
    for (int i = 0; i < 8 && outside; ++i) outside = D3DXPlaneDotCoord(&planes[p], &corners[i]) <= 0;
    if (outside) return false;
  }
  return true;
}

}  // namespace

// Objects deleted before the tree have left it; those still registered outlive it and must not
// keep a pointer into its nodes.
Octree::~Octree() {
  for (GeomObject* pObject : m_Objects) {
    pObject->m_pOctreeNode = nullptr;
    pObject->m_bOctreeCulled = false;
  }
  DeleteNode(m_pRoot);
}

void Octree::LeaveTree(GeomObject* pObject) {
  if (pObject && pObject->m_pOctreeNode) static_cast<TNode*>(pObject->m_pOctreeNode)->m_pTree->RemoveObject(pObject);
}

// Null is accepted, so leaves and an unbuilt tree need no check by the caller. The objects are
// left alone.
void Octree::DeleteNode(TNode* pNode) {
  if (!pNode) return;
  for (TNode* pChild : pNode->m_pChildren) DeleteNode(pChild);
  delete pNode;
}

void Octree::AddObject(GeomObject* pObject) {
  if (!pObject || std::find(m_Objects.begin(), m_Objects.end(), pObject) != m_Objects.end()) return;
  D3DXVECTOR3 corners[8];
  BoxCorners(pObject->m_LocalBoxMin, pObject->m_LocalBoxMax, corners);
  TEntry entry{pObject, D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 0)};
  // All eight corners are transformed, since after a rotation any of them may be the extreme one.
  for (int i = 0; i < 8; ++i) {
    D3DXVECTOR3 w;
    D3DXVec3TransformCoord(&w, &corners[i], &pObject->m_WorldMatrix);
    if (i == 0) {
      entry.m_Min = entry.m_Max = w;
    } else {
      D3DXVec3Minimize(&entry.m_Min, &entry.m_Min, &w);
      D3DXVec3Maximize(&entry.m_Max, &entry.m_Max, &w);
    }
  }
  m_Objects.push_back(pObject);
  m_Entries.push_back(entry);
  m_bDirty = true;
}

void Octree::RemoveObject(GeomObject* pObject) {
  auto it = std::find(m_Objects.begin(), m_Objects.end(), pObject);
  if (it == m_Objects.end()) return;
  // The index comes from the iterator into m_Objects, so the entry must go before that erase
  // invalidates it. The tree is not marked dirty: the node's bounds merely stay larger than
  // needed.
  m_Entries.erase(m_Entries.begin() + (it - m_Objects.begin()));
  m_Objects.erase(it);
  if (TNode* pNode = static_cast<TNode*>(pObject->m_pOctreeNode)) {
    auto at = std::find(pNode->m_Objects.begin(), pNode->m_Objects.end(), pObject);
    if (at != pNode->m_Objects.end()) pNode->m_Objects.erase(at);
  }
  pObject->m_pOctreeNode = nullptr;
  pObject->m_bOctreeCulled = false;
}

void Octree::Build() {
  DeleteNode(m_pRoot);
  m_pRoot = nullptr;
  m_bDirty = false;
  if (m_Entries.empty()) return;
  m_pRoot = new TNode;
  m_pRoot->m_pTree = this;
  m_pRoot->m_RegionMin = m_Entries[0].m_Min;
  m_pRoot->m_RegionMax = m_Entries[0].m_Max;
  for (const TEntry& e : m_Entries) {
    D3DXVec3Minimize(&m_pRoot->m_RegionMin, &m_pRoot->m_RegionMin, &e.m_Min);
    D3DXVec3Maximize(&m_pRoot->m_RegionMax, &m_pRoot->m_RegionMax, &e.m_Max);
  }
  for (size_t i = 0; i < m_Entries.size(); ++i) Insert(m_pRoot, i, 0);
  ComputeBounds(m_pRoot);
}

// A point on the middle plane goes to the upper side: in a region from 0 to 10 on each axis, (5,
// 2, 7) gives 1 + 0 + 4 = 5.
unsigned Octree::Octant(const TNode* pNode, const D3DXVECTOR3& point) {
  const D3DXVECTOR3 mid = (pNode->m_RegionMin + pNode->m_RegionMax) * 0.5f;
  return (point.x >= mid.x ? 1u : 0u) | (point.y >= mid.y ? 2u : 0u) | (point.z >= mid.z ? 4u : 0u);
}

// Objects go to the octant of their centre, so that a flat scene splits as well as a deep one;
// a node splits into octants once it holds more than kMaxObjectsPerNode.
void Octree::Insert(TNode* pNode, size_t entry, unsigned depth) {
  const TEntry& e = m_Entries[entry];
  // A split creates all eight children at once, so the first one tells whether the node is a leaf.
  if (pNode->m_pChildren[0]) {
    Insert(pNode->m_pChildren[Octant(pNode, (e.m_Min + e.m_Max) * 0.5f)], entry, depth + 1);
    return;
  }
  pNode->m_Objects.push_back(e.m_pObject);
  e.m_pObject->m_pOctreeNode = pNode;
  // The ninth object splits a node. At kMaxDepth a leaf takes any number, which ends the recursion
  // for objects that share a centre.
  if (depth >= kMaxDepth || pNode->m_Objects.size() <= kMaxObjectsPerNode) return;
  const D3DXVECTOR3 mid = (pNode->m_RegionMin + pNode->m_RegionMax) * 0.5f;
  const D3DXVECTOR3& lo = pNode->m_RegionMin;
  const D3DXVECTOR3& hi = pNode->m_RegionMax;
  for (unsigned i = 0; i < 8; ++i) {
    TNode* pChild = new TNode;
    pChild->m_pTree = this;
    pChild->m_pParent = pNode;
    pChild->m_RegionMin = D3DXVECTOR3((i & 1) ? mid.x : lo.x, (i & 2) ? mid.y : lo.y, (i & 4) ? mid.z : lo.z);
    pChild->m_RegionMax = D3DXVECTOR3((i & 1) ? hi.x : mid.x, (i & 2) ? hi.y : mid.y, (i & 4) ? hi.z : mid.z);
    pNode->m_pChildren[i] = pChild;
  }
  std::vector<GeomObject*> held;
  // The node is emptied first; as it now has children, Insert sends each object on to one of them.
  // The depth is unchanged because that call adds the level itself.
  held.swap(pNode->m_Objects);
  for (GeomObject* pObject : held) {
    const size_t index = size_t(std::find(m_Objects.begin(), m_Objects.end(), pObject) - m_Objects.begin());
    Insert(pNode, index, depth);
  }
}

// Objects are placed by centre, so a child's bounds may reach beyond its region and the parent
// must take in the real bounds.
void Octree::ComputeBounds(TNode* pNode) {
  pNode->m_bEmpty = true;
  auto add = [pNode](const D3DXVECTOR3& lo, const D3DXVECTOR3& hi) {
    if (pNode->m_bEmpty) {
      pNode->m_Min = lo;
      pNode->m_Max = hi;
      pNode->m_bEmpty = false;
    } else {
      D3DXVec3Minimize(&pNode->m_Min, &pNode->m_Min, &lo);
      D3DXVec3Maximize(&pNode->m_Max, &pNode->m_Max, &hi);
    }
  };
  for (GeomObject* pObject : pNode->m_Objects) {
    const TEntry& e = m_Entries[size_t(std::find(m_Objects.begin(), m_Objects.end(), pObject) - m_Objects.begin())];
    add(e.m_Min, e.m_Max);
  }
  for (TNode* pChild : pNode->m_pChildren) {
    if (!pChild) continue;
    ComputeBounds(pChild);
    if (!pChild->m_bEmpty) add(pChild->m_Min, pChild->m_Max);
  }
}

void Octree::Cull() {
  if (m_Objects.empty()) return;
  if (m_bDirty) Build();
  // Everything starts out culled, so a subtree that CullNode rejects needs no visit to mark its
  // objects.
  for (GeomObject* pObject : m_Objects) pObject->m_bOctreeCulled = true;
  CullNode(m_pRoot);
}

void Octree::CullNode(const TNode* pNode) {
  if (!pNode || pNode->m_bEmpty || !BoxTouchesFrustum(pNode->m_Min, pNode->m_Max, CurrentFrustumPlanes)) return;
  for (GeomObject* pObject : pNode->m_Objects) pObject->m_bOctreeCulled = false;
  for (const TNode* pChild : pNode->m_pChildren) CullNode(pChild);
}
