// The scene's occluders: invisible rectangles standing for large opaque surfaces. Each frame the
// visible ones become occlusion volumes, and meshes wholly inside one are not drawn.
#pragma once

#include <vector>

#include "D3DX9/D3DX9Math.h"

class Camera;
class GeomObject;

struct OccluderRecord {
  // Around the rectangle's edge: object space in the source list, world space in the active one.
  D3DXVECTOR3 m_Corners[4];
  GeomObject* m_pObject;
  // The rectangle's own plane, then one side plane per edge (normalised); the hidden region is
  // where all five give a value <= 0. Zero in the source list.
  D3DXPLANE m_Planes[5];
};

class OccluderSet {
 public:
  // Takes the rectangle from the bounding box of the object's first mesh; an object without a
  // mesh is refused with a log line.
  void AddOccluder(GeomObject* pObject);
  // Drops every record of the object (a scene object removed from its scene).
  void RemoveOccluder(GeomObject* pObject);
  // Rebuilds the active list for the camera just applied (CurrentFrustumPlanes).
  void Update(Camera* pCamera);

  bool HasOccluders() const { return m_bEnabled; }
  const std::vector<OccluderRecord>& GetSources() const { return m_Sources; }
  const std::vector<OccluderRecord>& GetActive() const { return m_Active; }
  // True when all eight world-space corners lie inside the volume of one active record.
  bool IsBoxOccluded(const D3DXVECTOR3 corners[8]) const;

 private:
  std::vector<OccluderRecord> m_Sources;
  std::vector<OccluderRecord> m_Active;
  bool m_bEnabled = false;
  const D3DXPLANE* m_pFrustumPlanes = nullptr;
  D3DXVECTOR3 m_CameraPosition = D3DXVECTOR3(0, 0, 0);
  Camera* m_pCamera = nullptr;
};
