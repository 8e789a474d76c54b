#include "Scene/Octree.h"

#include <algorithm>

#include "Scene/Camera.h"
#include "Scene/GeomObject.h"

namespace {

void BoxCorners(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi, D3DXVECTOR3 corners[8]) {
  for (int i = 0; i < 8; ++i)
    corners[i] = D3DXVECTOR3((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
}

bool Contains(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi, const D3DXVECTOR3& innerLo, const D3DXVECTOR3& innerHi) {
  return innerLo.x >= lo.x && innerLo.y >= lo.y && innerLo.z >= lo.z && innerHi.x <= hi.x && innerHi.y <= hi.y &&
         innerHi.z <= hi.z;
}

// False when all corners lie on the outer side of one frustum plane.
bool BoxTouchesFrustum(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi, const D3DXPLANE planes[6]) {
  D3DXVECTOR3 corners[8];
  BoxCorners(lo, hi, corners);
  for (int p = 0; p < 6; ++p) {
    bool outside = true;
    for (int i = 0; i < 8 && outside; ++i) outside = D3DXPlaneDotCoord(&planes[p], &corners[i]) <= 0;
    if (outside) return false;
  }
  return true;
}

}  // namespace

// The scene deletes its objects before its octree: the objects are not touched here.
Octree::~Octree() { DeleteNode(m_pRoot); }

void Octree::LeaveTree(GeomObject* pObject) {
  if (pObject && pObject->m_pOctreeNode) static_cast<TNode*>(pObject->m_pOctreeNode)->m_pTree->RemoveObject(pObject);
}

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
  m_pRoot->m_Min = m_Entries[0].m_Min;
  m_pRoot->m_Max = m_Entries[0].m_Max;
  for (const TEntry& e : m_Entries) {
    D3DXVec3Minimize(&m_pRoot->m_Min, &m_pRoot->m_Min, &e.m_Min);
    D3DXVec3Maximize(&m_pRoot->m_Max, &m_pRoot->m_Max, &e.m_Max);
  }
  for (const TEntry& e : m_Entries) Insert(m_pRoot, e, 0);
}

// An object sits in the deepest node whose box holds all of it; a node splits into octants once
// it holds more than kMaxObjectsPerNode.
void Octree::Insert(TNode* pNode, const TEntry& entry, unsigned depth) {
  if (pNode->m_pChildren[0]) {
    for (TNode* pChild : pNode->m_pChildren) {
      if (Contains(pChild->m_Min, pChild->m_Max, entry.m_Min, entry.m_Max)) {
        Insert(pChild, entry, depth + 1);
        return;
      }
    }
  }
  pNode->m_Objects.push_back(entry.m_pObject);
  entry.m_pObject->m_pOctreeNode = pNode;
  if (pNode->m_pChildren[0] || depth >= kMaxDepth || pNode->m_Objects.size() <= kMaxObjectsPerNode) return;
  const D3DXVECTOR3 mid = (pNode->m_Min + pNode->m_Max) * 0.5f;
  for (int i = 0; i < 8; ++i) {
    TNode* pChild = new TNode;
    pChild->m_pParent = pNode;
    pChild->m_pTree = this;
    pChild->m_Min = D3DXVECTOR3((i & 1) ? mid.x : pNode->m_Min.x, (i & 2) ? mid.y : pNode->m_Min.y,
                                (i & 4) ? mid.z : pNode->m_Min.z);
    pChild->m_Max = D3DXVECTOR3((i & 1) ? pNode->m_Max.x : mid.x, (i & 2) ? pNode->m_Max.y : mid.y,
                                (i & 4) ? pNode->m_Max.z : mid.z);
    pNode->m_pChildren[i] = pChild;
  }
  std::vector<GeomObject*> held;
  held.swap(pNode->m_Objects);
  for (GeomObject* pObject : held) {
    const size_t index = size_t(std::find(m_Objects.begin(), m_Objects.end(), pObject) - m_Objects.begin());
    Insert(pNode, m_Entries[index], depth);
  }
}

void Octree::Cull() {
  if (m_Objects.empty()) return;
  if (m_bDirty) Build();
  for (GeomObject* pObject : m_Objects) pObject->m_bOctreeCulled = true;
  CullNode(m_pRoot);
}

void Octree::CullNode(const TNode* pNode) {
  if (!pNode || !BoxTouchesFrustum(pNode->m_Min, pNode->m_Max, CurrentFrustumPlanes)) return;
  for (GeomObject* pObject : pNode->m_Objects) pObject->m_bOctreeCulled = false;
  for (const TNode* pChild : pNode->m_pChildren) CullNode(pChild);
}
