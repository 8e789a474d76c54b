/*
 * Tests whether boxes are hidden behind large objects. Each registered object contributes four
 * corners in its own space; Update moves them into the world for the current camera, drops those
 * outside the view and builds five planes around the space behind each remaining one.
 * IsBoxOccluded reads only these planes, so Update must run again whenever the camera or an
 * occluder moves.
 */
#include "Scene/Occluders.h"

#include <algorithm>
#include <cstring>

#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Utils/CLogFile.h"

void OccluderSet::AddOccluder(GeomObject* pObject) {
  Mesh* pMesh = pObject ? pObject->GetMesh(0) : nullptr;
  if (!pMesh) {
    g_Log.Printf("Warning: occluder %s has no mesh and is ignored\n", pObject ? pObject->m_Name.c_str() : "(null)");
    return;
  }
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  D3DXVECTOR3 lo, hi;
  pMesh->GetBoundingBoxMax(&hi, identity);
  pMesh->GetBoundingBoxMin(&lo, identity);
  OccluderRecord record;
  record.m_Corners[0] = D3DXVECTOR3(lo.x, lo.y, lo.z);
  record.m_Corners[1] = D3DXVECTOR3(lo.x, hi.y, hi.z);
  record.m_Corners[2] = D3DXVECTOR3(hi.x, hi.y, hi.z);
  record.m_Corners[3] = D3DXVECTOR3(hi.x, lo.y, hi.z);
  record.m_pObject = pObject;
  std::memset(record.m_Planes, 0, sizeof(record.m_Planes));
  // The record keeps a plain pointer that Update dereferences, so the object must be removed
  // before it is destroyed.
  m_Sources.push_back(record);
  m_bEnabled = true;
}

void OccluderSet::RemoveOccluder(GeomObject* pObject) {
  auto ofObject = [pObject](const OccluderRecord& r) { return r.m_pObject == pObject; };
  m_Sources.erase(std::remove_if(m_Sources.begin(), m_Sources.end(), ofObject), m_Sources.end());
  // The active list is purged as well, because Update returns early once no sources are left and
  // would not clear it.
  m_Active.erase(std::remove_if(m_Active.begin(), m_Active.end(), ofObject), m_Active.end());
  m_bEnabled = !m_Sources.empty();
}

void OccluderSet::Update(Camera* pCamera) {
  if (!m_bEnabled) return;
  // Cleared before the camera test, so without a camera nothing is hidden.
  m_Active.clear();
  m_pFrustumPlanes = CurrentFrustumPlanes;
  m_pCamera = pCamera;
  if (!pCamera) return;
  m_CameraPosition = *pCamera->GetPosition();
  const D3DXVECTOR3& c = m_CameraPosition;
  for (const OccluderRecord& source : m_Sources) {
    OccluderRecord record;
    D3DXVECTOR3* w = record.m_Corners;
    for (int i = 0; i < 4; ++i) D3DXVec3TransformCoord(&w[i], &source.m_Corners[i], &source.m_pObject->m_WorldMatrix);
    bool outside = false;
    for (int p = 0; p < 6 && !outside; ++p) {
      // Rejected only when all four corners lie on or behind the same frustum plane.
      outside = true;
      for (int i = 0; i < 4 && outside; ++i) outside = D3DXPlaneDotCoord(&m_pFrustumPlanes[p], &w[i]) <= 0;
    }
    if (outside) continue;
    D3DXPLANE facing;
    D3DXPlaneFromPoints(&facing, &w[0], &w[3], &w[1]);
    D3DXPLANE* planes = record.m_Planes;
    // Both branches put the camera on the positive side of plane 0. The other planes pass through
    // the camera and one edge each, wound so that the hidden space gives values of 0 or less.
    if (D3DXPlaneDotCoord(&facing, &c) > 0) {
      D3DXPlaneFromPoints(&planes[0], &w[0], &w[3], &w[1]);
      D3DXPlaneFromPoints(&planes[1], &c, &w[1], &w[0]);
      D3DXPlaneFromPoints(&planes[2], &c, &w[3], &w[2]);
      D3DXPlaneFromPoints(&planes[3], &c, &w[2], &w[1]);
      D3DXPlaneFromPoints(&planes[4], &c, &w[0], &w[3]);
    } else {
      D3DXPlaneFromPoints(&planes[0], &w[0], &w[1], &w[3]);
      D3DXPlaneFromPoints(&planes[1], &c, &w[2], &w[3]);
      D3DXPlaneFromPoints(&planes[2], &c, &w[0], &w[1]);
      D3DXPlaneFromPoints(&planes[3], &c, &w[1], &w[2]);
      D3DXPlaneFromPoints(&planes[4], &c, &w[3], &w[0]);
    }
    record.m_pObject = source.m_pObject;
    m_Active.push_back(record);
  }
}

// A single occluder must contain all eight corners; two that each cover half of the box do not add
// up.
bool OccluderSet::IsBoxOccluded(const D3DXVECTOR3 corners[8]) const {
  for (const OccluderRecord& record : m_Active) {
    bool inside = true;
    for (int p = 0; p < 5 && inside; ++p)
      for (int i = 0; i < 8 && inside; ++i) inside = D3DXPlaneDotCoord(&record.m_Planes[p], &corners[i]) <= 0;
    if (inside) return true;
  }
  return false;
}
