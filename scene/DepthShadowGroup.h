// One projected depth-shadow group: a shadow camera renders the depth of its casters into a
// float texture, and every receiver's material gets that texture in its projection map with the
// matrix and parameters its "ProjectionDepthShadows_" meta-effect compares distances with.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "D3D9/D3D9.h"
#include "D3DX9/D3DX9Math.h"
#include "EffectVariableWrites.h"
#include "Graphics/RenderQueue.h"
#include "Graphics/RenderToTexture.h"

class Camera;
class GeomObject;
class Material;
class Mesh;
class Scene;
class TuningControl;

// The point common to three planes (Cramer's rule); the origin when they share no single point.
D3DXVECTOR3 IntersectPlanes(const D3DXPLANE& p1, const D3DXPLANE& p2, const D3DXPLANE& p3);

// Gives every mesh of the object whose material's name lacks "_DepthShadows" a clone of its
// material named with that suffix. The clones belong to the scene (released with it).
void CloneDepthShadowMaterials(GeomObject* pObject, Scene* pScene);

struct DepthShadowGroup {
  DepthShadowGroup();
  ~DepthShadowGroup();
  DepthShadowGroup(const DepthShadowGroup&) = delete;
  DepthShadowGroup& operator=(const DepthShadowGroup&) = delete;

  // The depth target (G16R16F, else the nearest float format the device offers) and the two
  // depth materials; whether the target exists.
  // A width or height of 0 is the current render target's; kNoSize is a size the tuning did not
  // give, which leaves the group off.
  static constexpr UINT kNoSize = 0xFFFFFFFFu;
  bool Create(IDirect3DDevice9* pDevice, UINT width, UINT height);
  void BindTuning(TuningControl* pTuning, const std::string& prefix);
  // pOther: the other group. A material can show one group's shadow: a material that the
  // other group already feeds is cloned for this object, or, when the object itself receives
  // the other group's shadow, that mesh is left to the other group (logged).
  void AddReceiver(GeomObject* pObject, Scene* pScene, DepthShadowGroup* pOther = nullptr);
  void AddCustomThreshold(GeomObject* pObject, Scene* pScene);
  void AddCustomDepthBias(GeomObject* pObject, Scene* pScene);
  void UpdateBoxPlanes();
  bool IsInsideBox(const D3DXVECTOR3& p) const;
  // Depth of the casters from the shadow camera into the depth target.
  void RenderDepth(IDirect3DDevice9* pDevice);
  // The depth pass, then the receivers' variables; the projection is fitted to the viewer's
  // frustum inside the box when fit is set and the viewer is inside the box.
  void Render(IDirect3DDevice9* pDevice, Camera* pViewer, bool fit);
  // The fitted projection of the viewer's frustum clipped to the box; sets the projection size.
  D3DXMATRIX FitProjection(Camera* pViewer);

  bool m_bEnabled = false;
  CRenderToTexture m_DepthTarget;
  RenderQueue m_Casters;
  std::unique_ptr<Material> m_pDepthMaterial;
  std::unique_ptr<Material> m_pSkinnedDepthMaterial;
  Camera* m_pShadowCamera = nullptr;
  D3DXMATRIX m_DefaultProjection;
  std::vector<GeomObject*> m_Receivers;
  D3DXVECTOR4 m_ShadowColor{0, 0, 0, 1};
  D3DXVECTOR4 m_ShadowColorAlt{0, 0, 0, 1};
  float m_fShadowThreshold = 0;
  float m_fBlurStrength = 0;
  float m_fBlurDistFactorPower = 0;
  float m_fDistanceBias = 1.0f;
  D3DXVECTOR4 m_BlurSettings{0, 0, 0, 0};
  std::map<GeomObject*, float> m_CustomThresholds;
  std::map<GeomObject*, float> m_CustomDepthBiases;
  bool m_bRenderBox = false;
  D3DXVECTOR3 m_BoxCentre{0, 0, 0};
  D3DXVECTOR3 m_BoxDimensions{300, 300, 200};
  D3DXPLANE m_BoxPlanes[6];
  D3DXVECTOR4 m_ProjectionSize{0, 0, 0, 0};

  // The materials this group feeds, and the depth texture last handed to them (a device reset
  // makes a new one, which replaces the old in their projection maps).
  std::set<Material*> m_ReceiverMaterials;
  std::set<Scene*> m_ReceiverScenes;
  IDirect3DTexture9* m_pGivenTexture = nullptr;
  std::string m_Name;
  // Missing receiver variables, logged once per effect and name.
  CMissingVariableLog m_MissingVariables;
  // Expires with the group: tuning links outlive it.
  std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);

  // Gives the receivers the current depth texture when it is not the one they hold (a device
  // reset freed it); before anything draws a receiver in the frame.
  void HandOutTexture();

 private:
  void SetReceiverVariables();
};
