/*
 * Turns camera records or plain values into projection, view and clip planes for the device. The
 * record constructor recovers planes, size and field of view from the stored matrix, then rebuilds
 * the projection from them. Apply works in a fixed order: view from the camera's pose, both
 * transforms to the device, then frustum planes from the product of the two, copied to the
 * globals. UpdateFrustum therefore needs m_View and m_Projection to be current.
 */
#include "Scene/Camera.h"

#include <cmath>
#include <cstring>

#include "Graphics/CDeviceStateCache.h"
#include "Scene/Scene.pb.h"
#include "Utils/CLogFile.h"

Camera* CurrentCamera = nullptr;
D3DXPLANE CurrentFrustumPlanes[6];
float g_fCameraReferenceAspect = 16.0f / 9.0f;

namespace {

const float kReferenceAspect = 1.7777778f;

D3DXMATRIX ProjectionOf(const ScenePack::Camera& record) {
  // Values the record lacks keep the identity's; a pack may be cut short.
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  const int n = record.projectionmatrix().values_size();
  if (n != 16)
    g_Log.Printf("Warning: camera %s has %d projection values instead of 16\n",
                 record.object().name().c_str(), n);
  for (int i = 0; i < 16 && i < n; ++i) (&m._11)[i] = record.projectionmatrix().values(i);
  return m;
}

}  // namespace

// A row vector p gives clip x = p * c1 and w = p * c4; the left bound -w <= x is therefore p * (c4
// + c1) >= 0. Depth runs from 0 to w, so the near plane is c3 alone.
void ExtractFrustumPlanes(const D3DXMATRIX& m, D3DXPLANE planes[6]) {
  // Column k of the matrix is (m1k, m2k, m3k, m4k).
  auto column = [&m](int k) { return D3DXVECTOR4(m(0, k), m(1, k), m(2, k), m(3, k)); };
  auto plane = [](const D3DXVECTOR4& v) { return D3DXPLANE(v.x, v.y, v.z, v.w); };
  const D3DXVECTOR4 c1 = column(0), c2 = column(1), c3 = column(2), c4 = column(3);
  planes[kFrustumLeft] = plane(c4 + c1);
  planes[kFrustumRight] = plane(c4 - c1);
  planes[kFrustumTop] = plane(c4 - c2);
  planes[kFrustumBottom] = plane(c4 + c2);
  planes[kFrustumNear] = plane(c3);
  planes[kFrustumFar] = plane(c4 - c3);
}

Camera::Camera(const ScenePack::Camera& record) : Object(record.object()) {
  const D3DXMATRIX p = ProjectionOf(record);
  m_Projection = p;
  m_fAspect = p._22 * (1.0f / p._11);
  m_bOrthographic = p._44 > 0;
  if (m_bOrthographic) {
    m_fOrthoWidth = 2.0f / p._11;
    m_fOrthoHeight = 2.0f / p._22;
    // Undoes D3DXMatrixOrthoLH: near 2 and far 102 store 0.01 and -0.02, and 100 * 0.02 gives 2
    // back.
    m_fNearPlane = -(1.0f / p._33) * p._43;
    m_fFarPlane = 1.0f / p._33 + m_fNearPlane;
  } else {
    // Undoes D3DXMatrixPerspectiveFovLH: near 1 and far 5 store 1.25 and -1.25, so -1.25 / -0.25 =
    // 5 and 5 - 5 / 1.25 = 1.
    m_fFarPlane = p._43 / (1.0f - p._33);
    m_fNearPlane = m_fFarPlane - m_fFarPlane / p._33;
  }
  m_fFieldOfView = 2.0f * std::atan(1.0f / p._22);
  UpdateProjection();
  BuildMirrorMatrices();
  D3DXMatrixIdentity(&m_View);
  std::memset(m_FrustumPlanes, 0, sizeof(m_FrustumPlanes));
  m_Up = D3DXVECTOR3(0, 1, 0);
  m_Right = D3DXVECTOR3(1, 0, 0);
}

Camera::Camera(const std::string& name, float fieldOfView, float aspect, float nearPlane, float farPlane)
    : Object(name), m_fFieldOfView(fieldOfView), m_fNearPlane(nearPlane), m_fFarPlane(farPlane), m_fAspect(aspect) {
  D3DXMatrixPerspectiveFovLH(&m_Projection, fieldOfView, aspect, nearPlane, farPlane);
  BuildMirrorMatrices();
  D3DXMatrixIdentity(&m_View);
  std::memset(m_FrustumPlanes, 0, sizeof(m_FrustumPlanes));
  m_Up = D3DXVECTOR3(0, 1, 0);
  m_Right = D3DXVECTOR3(1, 0, 0);
}

void Camera::BuildMirrorMatrices() {
  D3DXMatrixScaling(&m_MirrorScale, 1, -1, 1);
  const D3DXPLANE ground(0, 0, 1, 0);
  D3DXMatrixReflect(&m_MirrorReflection, &ground);
}

const D3DXVECTOR3* Camera::GetPosition() { return reinterpret_cast<const D3DXVECTOR3*>(&m_WorldMatrix._41); }

void Camera::SetPosition(const D3DXVECTOR3& position) {
  m_LocalMatrix._41 = position.x;
  m_LocalMatrix._42 = position.y;
  m_LocalMatrix._43 = position.z;
  // The hierarchy update moves only the children: the camera's own world matrix first.
  D3DXMATRIX parentWorld;
  if (m_pParent) {
    parentWorld = m_pParent->m_WorldMatrix;
  } else {
    D3DXMatrixIdentity(&parentWorld);
  }
  Update(parentWorld);
  UpdateHierarchy();
}

// Reflects the world in z = 0 before the view and flips y after it; two reflections together keep
// the triangles' winding.
void Camera::MirrorView(D3DXMATRIX* pView) const {
  D3DXMATRIX m;
  D3DXMatrixMultiply(&m, &m_MirrorReflection, pView);
  D3DXMatrixMultiply(pView, &m, &m_MirrorScale);
}

void Camera::TakeViewAxes() {
  const D3DXVECTOR3 up(m_View._12, m_View._22, m_View._32), right(m_View._11, m_View._21, m_View._31);
  D3DXVec3Normalize(&m_Up, &up);
  D3DXVec3Normalize(&m_Right, &right);
}

void Camera::UpdateViewMatrix() {
  D3DXMATRIX w = m_WorldMatrix;
  // The camera looks along its -z while the left-handed projection looks along +z, so the z axis
  // is reversed before the inversion.
  w._31 = -w._31;
  w._32 = -w._32;
  w._33 = -w._33;
  w._34 = -w._34;
  D3DXMatrixInverse(&m_View, nullptr, &w);
  if (m_bMirror) MirrorView(&m_View);
  TakeViewAxes();
}

void Camera::UpdateProjection() {
  float angle = m_fFieldOfView;
  // tan(angle / 2) shrinks as the screen widens: 0.5 at twice the reference aspect becomes 0.25,
  // and the horizontal extent stays the same.
  if (m_fAspect > kReferenceAspect)
    angle = 2.0f * std::atan(std::tan(m_fFieldOfView / 2.0f) * kReferenceAspect / m_fAspect);
  if (m_bOrthographic) {
    D3DXMatrixOrthoLH(&m_Projection, m_fOrthoWidth, m_fOrthoHeight, m_fNearPlane, m_fFarPlane);
  } else {
    D3DXMatrixPerspectiveFovLH(&m_Projection, angle, m_fAspect, m_fNearPlane, m_fFarPlane);
  }
}

const D3DXPLANE* Camera::UpdateFrustum() {
  D3DXMATRIX m;
  D3DXMatrixMultiply(&m, &m_View, &m_Projection);
  ExtractFrustumPlanes(m, m_FrustumPlanes);
  return m_FrustumPlanes;
}

void Camera::Apply() {
  CurrentCamera = this;
  UpdateViewMatrix();
  CDeviceStateCache* pCache = GetDeviceStateCache();
  *pCache->GetTransform(D3DTS_VIEW) = m_View;
  if (IDirect3DDevice9* pDevice = pCache->GetDevice()) pDevice->SetTransform(D3DTS_VIEW, &m_View);
  // The view went past the cache's SetTransform, so the clip planes are marked out of date by
  // hand.
  pCache->m_bClipPlaneOutOfDate = true;
  pCache->SetTransform(D3DTS_PROJECTION, &m_Projection);
  UpdateFrustum();
  std::memcpy(CurrentFrustumPlanes, m_FrustumPlanes, sizeof(CurrentFrustumPlanes));
}

void Camera::GetUpVector(D3DXVECTOR3* pUp) {
  UpdateViewMatrix();
  *pUp = m_Up;
}

CSimpleCamera::CSimpleCamera(const std::string& name)
    : Camera(name, D3DX_PI / 3, 4.0f / 3.0f, 2.0f, 70000.0f), m_OwnPosition(0, 0, 0) {
  D3DXMatrixIdentity(&m_OwnView);
}

void CSimpleCamera::UpdateViewMatrix() {
  // m_OwnView stays unmirrored, so repeated calls do not mirror twice.
  m_View = m_OwnView;
  if (m_bMirror) MirrorView(&m_View);
  TakeViewAxes();
}
