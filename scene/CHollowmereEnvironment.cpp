// The scene drawn once more from the current view without fog, for an environment render.
#include "CHollowmere.h"
#include "Graphics/CDeviceStateCache.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"

namespace {

// The camera's own state (projection, view, planes, mirror), not its place in the scene.
void CopyCameraState(const Camera& from, Camera* pTo) {
  std::copy(std::begin(from.m_FrustumPlanes), std::end(from.m_FrustumPlanes), pTo->m_FrustumPlanes);
  pTo->m_bMirror = from.m_bMirror;
  pTo->m_bOrthographic = from.m_bOrthographic;
  pTo->m_MirrorScale = from.m_MirrorScale;
  pTo->m_MirrorReflection = from.m_MirrorReflection;
  pTo->m_Projection = from.m_Projection;
  pTo->m_View = from.m_View;
  pTo->m_Up = from.m_Up;
  pTo->m_Right = from.m_Right;
  pTo->m_fFieldOfView = from.m_fFieldOfView;
  pTo->m_fNearPlane = from.m_fNearPlane;
  pTo->m_fFarPlane = from.m_fFarPlane;
  pTo->m_fAspect = from.m_fAspect;
  pTo->m_fOrthoWidth = from.m_fOrthoWidth;
  pTo->m_fOrthoHeight = from.m_fOrthoHeight;
}

}  // namespace

void CHollowmere::RenderEnvironment(void*) {
  if (!m_pMainScene) return;
  Camera* pRemembered = m_pMainScene->m_pActiveCamera;
  if (!pRemembered) return;
  CDeviceStateCache* pCache = GetDeviceStateCache();
  CSimpleCamera camera("EnvironmentCamera");
  CopyCameraState(*pRemembered, &camera);
  camera.m_Projection = *pCache->GetTransform(D3DTS_PROJECTION);
  const D3DXMATRIX view = *pCache->GetTransform(D3DTS_VIEW);
  camera.m_View = view;
  camera.m_OwnView = view;
  // The eye is where the inverse view puts the origin (the negated translation only holds for an
  // unrotated view).
  D3DXMATRIX inverse;
  if (D3DXMatrixInverse(&inverse, nullptr, &view))
    camera.m_OwnPosition = D3DXVECTOR3(inverse._41, inverse._42, inverse._43);
  else
    camera.m_OwnPosition = D3DXVECTOR3(-view._41, -view._42, -view._43);
  m_pMainScene->m_pActiveCamera = &camera;
  RenderSkybox();
  pCache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  pCache->SetRenderState(D3DRS_FOGDENSITY, 0);
  m_pMainScene->Render();
  if (m_pWaterCubeMap) m_pWaterCubeMap->RenderMesh(m_pd3dDevice, 0);
  RenderLeavesSorted();
  m_pMainScene->m_pActiveCamera = pRemembered;
  if (CurrentCamera == &camera) CurrentCamera = pRemembered;
}
