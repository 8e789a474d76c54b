// The shots: the pack's animated cameras, their timing from the tuning tree and their planes.
#include <algorithm>
#include <cmath>

#include "CHollowmere.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "Utils/CLogFile.h"
#include "Windows/WinCrt.h"

namespace {

// The length of the camera's keyframe path in world space.
float PathLength(const Camera* pCamera) {
  // Keys are relative to the parent, so each is multiplied by the parent's world matrix as it
  // stands at this call. A camera without a parent has its keys in world space already.
  D3DXMATRIX parent;
  if (pCamera->m_pParent)
    parent = pCamera->m_pParent->m_WorldMatrix;
  else
    D3DXMatrixIdentity(&parent);
  float length = 0.0f;
  if (!pCamera->m_pKeyMatrices) return length;
  D3DXVECTOR3 previous(0, 0, 0);
  bool first = true;
  // Adds up the straight distances between successive key positions. The first key only sets the
  // starting point: keys at x = 0, 3 and 7 give 3 + 4 = 7, and a single key gives 0.
  for (const D3DXMATRIX& key : *pCamera->m_pKeyMatrices) {
    D3DXMATRIX world;
    D3DXMatrixMultiply(&world, &key, &parent);
    const D3DXVECTOR3 position(world._41, world._42, world._43);
    if (!first) {
      const D3DXVECTOR3 d = position - previous;
      length += D3DXVec3Length(&d);
    }
    previous = position;
    first = false;
  }
  return length;
}

}  // namespace

void CHollowmere::InitCameras() {
  // A back buffer of height 0 would divide by zero, so 4:3 stands in for it. 1920 x 1080 gives
  // about 1.78.
  const float aspect = m_BackBufferDesc.Height ? float(m_BackBufferDesc.Width) / float(m_BackBufferDesc.Height)
                                               : 4.0f / 3.0f;
  for (auto& entry : m_pMainScene->m_Objects) {
    if (!entry.second || entry.second->GetType() != 2) continue;
    Camera* pCamera = static_cast<Camera*>(entry.second);
    pCamera->m_fAspect = aspect;
    pCamera->UpdateProjection();
    TCameraName name;
    // A camera whose name does not parse keeps the new aspect but never reaches the camera
    // control, so it gets no shot timing here.
    if (!ParseCameraName(pCamera->GetName(), &name)) {
      g_Log.Printf("FAILED to match camera name: %s\n", pCamera->GetName().c_str());
      continue;
    }
    // The factor turns milliseconds into seconds: a range of 1500 to 4000 gives 2.5.
    const float animationLength = float(pCamera->m_nAnimTimeEnd - pCamera->m_nAnimTimeStart) * 0.001f;
    CameraInfo info;
    info.m_pCamera = pCamera;
    info.m_nGroup = name.group;
    info.m_nMode = name.mode;
    info.m_bForward = (crt_rand() & 1) != 0;
    // AddCamera may leave the list as it was. Comparing sizes tells whether back() is this
    // camera's entry; without that, the tuning link could be tied to another camera.
    const size_t before = m_CameraControl.m_AllCameras.size();
    // A length of 0 in the name means the shot is timed by path length and tuned speed. Another
    // length fixes the duration, and such a camera gets no timing links.
    if (name.length == 0) {
      const std::string speedKey = "CameraSelector.Speeds." + pCamera->GetName();
      const float pathLength = PathLength(pCamera);
      const TShotTiming timing = ComputeShotTiming(pathLength, animationLength, *m_Tuning.Get(speedKey, 1.0f));
      info.m_fDuration = timing.duration;
      info.m_fSpeed = timing.speed;
      m_CameraControl.AddCamera(info);
      if (m_CameraControl.m_AllCameras.size() > before)
        LinkCameraTiming(m_CameraControl.m_AllCameras.back(), pathLength, animationLength);
    } else {
      const TShotTiming timing = FixedShotTiming(float(name.length), animationLength, {0.0f, 1.0f});
      info.m_fDuration = timing.duration;
      info.m_fSpeed = timing.speed;
      m_CameraControl.AddCamera(info);
    }
  }
  RegisterCameraTuning();
}

void CHollowmere::LinkCameraTiming(const TCameraInfoPtr& info, float pathLength, float animationLength) {
  Camera* pCamera = info->m_pCamera;
  const std::string name = pCamera->GetName();
  // The lambda keeps the entry and both lengths, so a new speed is worked out without walking the
  // keys again.
  m_Tuning.AddParameterLink("CameraSelector.Speeds." + name, [this, info, pathLength, animationLength](float v) {
    const TShotTiming timing = ComputeShotTiming(pathLength, animationLength, v);
    info->m_fDuration = timing.duration;
    info->m_fSpeed = timing.speed;
    // Other cameras just keep the stored timing; the one on screen has to be told of the change
    // while its shot runs.
    if (m_pMainScene && m_pMainScene->m_pActiveCamera == info->m_pCamera) m_CameraControl.ApplyTimingChange(info->m_pCamera);
  });
  if (info->m_nMode != 2) return;
  m_Tuning.AddParameterLink("CameraSelector.CycleTimes." + name, [this, info, pathLength, animationLength](float v) {
    // No cycle time (the key is made with 0) keeps the shot length of the path.
    const TShotTiming path = ComputeShotTiming(pathLength, animationLength, *m_Tuning.Get(
                                                                                "CameraSelector.Speeds." + info->m_pCamera->GetName()));
    // A cycle time of 12 makes the shot 12 long; 0, a negative number, infinity or NaN falls back
    // to the path's duration. The playing speed is not touched here.
    info->m_fDuration = v > 0.0f && std::isfinite(v) ? v : path.duration;
    if (m_pMainScene && m_pMainScene->m_pActiveCamera == info->m_pCamera) m_CameraControl.ApplyTimingChange(info->m_pCamera);
  });
}

// Run again on every change under "CameraSelector": each run replaces the links of the last.
void CHollowmere::RegisterCameraTuning() {
  m_Tuning.Get("ControlledCamera.NearPlane", 0.8f);
  m_Tuning.Get("ControlledCamera.FarPlane", 1000.0f);
  m_Tuning.RemoveParameterLinks("ControlledCamera.NearPlane");
  // The cameras belong to the main scene: the link outlives it.
  const std::weak_ptr<bool> sceneAlive = m_pMainScene ? m_pMainScene->m_pAlive : std::shared_ptr<bool>();
  auto planes = [this, sceneAlive](float nearPlane, float farPlane) {
    if (sceneAlive.expired()) return;
    // Planes that give no projection (a near plane at or behind the eye, a far plane before it)
    // keep the camera's working values.
    for (const TCameraInfoPtr& info : m_CameraControl.m_AllCameras) {
      Camera* pCamera = info->m_pCamera;
      if (!pCamera) continue;
      // The near plane is settled first because the far plane is tested against it. With near 5
      // and far 3 the near plane becomes 5 and the far plane stays. If the old far plane was 4,
      // the pair is then out of order and both go back to 0.8 and 1000.
      if (nearPlane > 0.0f && std::isfinite(nearPlane)) pCamera->m_fNearPlane = nearPlane;
      if (farPlane > pCamera->m_fNearPlane && std::isfinite(farPlane)) pCamera->m_fFarPlane = farPlane;
      if (!(pCamera->m_fFarPlane > pCamera->m_fNearPlane && pCamera->m_fNearPlane > 0.0f)) {
        pCamera->m_fNearPlane = 0.8f;
        pCamera->m_fFarPlane = 1000.0f;
      }
      pCamera->UpdateProjection();
    }
  };
  m_Tuning.AddParameterLink("ControlledCamera.NearPlane", "ControlledCamera.FarPlane", planes);
  m_CameraControl.RegisterTuning(&m_Tuning);
}
