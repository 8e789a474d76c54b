// Scene cameras: a scene object whose world matrix gives the view, with its projection and the
// frustum planes it publishes when applied.
#pragma once

#include "D3DX9/D3DX9Math.h"
#include "Scene/Object.h"

namespace ScenePack {
class Camera;
}

// The frustum planes in this order; every normal points inwards and none is normalised.
enum TFrustumPlane { kFrustumLeft, kFrustumRight, kFrustumTop, kFrustumBottom, kFrustumNear, kFrustumFar };

// A camera looks along the negative z axis of its own object space.
class Camera : public Object {
 public:
  explicit Camera(const ScenePack::Camera& record);
  // A camera without a pack record: perspective projection of the given values.
  Camera(const std::string& name, float fieldOfView, float aspect, float nearPlane, float farPlane);
  Camera(const Camera& other) = default;
  Camera& operator=(const Camera& other) = default;

  int GetType() override { return 2; }
  const D3DXVECTOR3* GetPosition() override;

  // Makes this camera current: view and projection to the device, frustum planes published.
  virtual void Apply();
  // Sets the local translation and brings the world matrix up to date.
  virtual void SetPosition(const D3DXVECTOR3& position);
  // View matrix, up and right vectors from the camera's pose.
  virtual void UpdateViewMatrix();

  // Projection from field of view, aspect, near and far planes (or the orthographic size).
  void UpdateProjection();
  // The planes of the current view and projection; CurrentFrustumPlanes stays as it is.
  const D3DXPLANE* UpdateFrustum();
  void GetUpVector(D3DXVECTOR3* pUp);

  // The view of a row-vector view matrix mirrored for a reflection render.
  void MirrorView(D3DXMATRIX* pView) const;

  D3DXPLANE m_FrustumPlanes[6];
  bool m_bMirror = false;
  bool m_bOrthographic = false;
  D3DXMATRIX m_MirrorScale;
  D3DXMATRIX m_MirrorReflection;
  D3DXMATRIX m_Projection;
  D3DXMATRIX m_View;
  D3DXVECTOR3 m_Up;
  D3DXVECTOR3 m_Right;
  float m_fFieldOfView = 0;
  float m_fNearPlane = 0;
  float m_fFarPlane = 0;
  float m_fAspect = 0;
  float m_fOrthoWidth = 0;
  float m_fOrthoHeight = 0;

 protected:
  void BuildMirrorMatrices();
  // Up and right vectors: the second and first columns of the view, normalised.
  void TakeViewAxes();
};

// A camera whose view matrix and position its owner writes (environment and reflection views).
class CSimpleCamera : public Camera {
 public:
  explicit CSimpleCamera(const std::string& name);

  const D3DXVECTOR3* GetPosition() override { return &m_OwnPosition; }
  void UpdateViewMatrix() override;

  D3DXVECTOR3 m_OwnPosition;
  D3DXMATRIX m_OwnView;
};

// The camera applied last (not owned; null before the first Apply) and a copy of its planes.
extern Camera* CurrentCamera;
extern D3DXPLANE CurrentFrustumPlanes[6];

// Written by the frame at start; a camera's projection keeps the 16:9 reference of its own
// (a wider screen shows the horizontal view of a 16:9 one).
extern float g_fCameraReferenceAspect;

// The six planes of a view-projection product, in TFrustumPlane order.
void ExtractFrustumPlanes(const D3DXMATRIX& viewProjection, D3DXPLANE planes[6]);
