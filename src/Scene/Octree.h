// The scene's octree of static geometry objects: whole subtrees outside the view frustum mark
// their objects culled without a test per object.
#pragma once

#include <vector>

#include "D3DX9/D3DX9Math.h"

class GeomObject;

class Octree {
 public:
  struct TNode {
    // The bounds of every object in the subtree (what culling tests), and the octant of space
    // the node divides (what places objects, by their centres).
    D3DXVECTOR3 m_Min, m_Max;
    D3DXVECTOR3 m_RegionMin, m_RegionMax;
    bool m_bEmpty = true;
    Octree* m_pTree = nullptr;
    TNode* m_pParent = nullptr;
    TNode* m_pChildren[8] = {};  // all null for a leaf
    std::vector<GeomObject*> m_Objects;
  };

  // Nodes split while they hold more objects than this, down to this depth.
  static const unsigned kMaxObjectsPerNode = 8;
  static const unsigned kMaxDepth = 6;

  Octree() = default;
  ~Octree();
  Octree(const Octree&) = delete;
  Octree& operator=(const Octree&) = delete;

  // Registers a static object by its world-space bounding box (taken now; static objects do not
  // move). The tree is rebuilt on the next Cull.
  void AddObject(GeomObject* pObject);
  // Takes the object out of its node and of the registered list (MakeDynamic calls it).
  void RemoveObject(GeomObject* pObject);
  // RemoveObject on the octree of the object's node; nothing when it is in none. For owners that
  // know only the node the octree keeps in the object.
  static void LeaveTree(GeomObject* pObject);
  // Against CurrentFrustumPlanes: every registered object is culled, then those in nodes that
  // touch the frustum are not. Nothing without registered objects.
  void Cull();

  const std::vector<GeomObject*>& GetObjects() const { return m_Objects; }
  const TNode* GetRoot() const { return m_pRoot; }

  bool m_bEnabled = true;

 private:
  struct TEntry {
    GeomObject* m_pObject;
    D3DXVECTOR3 m_Min, m_Max;
  };
  void Build();
  void Insert(TNode* pNode, size_t entry, unsigned depth);
  static unsigned Octant(const TNode* pNode, const D3DXVECTOR3& point);
  void ComputeBounds(TNode* pNode);
  void CullNode(const TNode* pNode);
  static void DeleteNode(TNode* pNode);

  std::vector<GeomObject*> m_Objects;
  std::vector<TEntry> m_Entries;
  TNode* m_pRoot = nullptr;
  bool m_bDirty = false;
};
