// The pond surface: a world-space copy of the water mesh drawn by the waterfall pond effect, the
// reflection and refraction textures rendered before the scene pass (mirrored camera and user
// clip planes), an optional blur of the reflection, and the objects mirrored in the water or
// seen through it.
#pragma once

#include <memory>
#include <vector>

#include "D3D9/D3D9.h"
#include "D3DX9/D3DX9Math.h"
#include "Graphics/RenderQueue.h"
#include "Graphics/RenderToTexture.h"
#include "CWaterfallPond.h"

class CDeviceStateCache;
class CManagedBuffer;
class CRandomBlur;
class Camera;
class GeomObject;
class Material;
class TuningControl;

class WaterSurfaceObject {
 public:
  // The object's first mesh, copied with its positions moved into world space.
  HRESULT Init(GeomObject* pObject);
  void Draw();

  CDeviceStateCache* m_pCache = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
  std::shared_ptr<CManagedBuffer> m_pVertexBuffer;
  std::shared_ptr<CManagedBuffer> m_pIndexBuffer;
  UINT m_uStride = 0;
  WORD m_wVertexCount = 0;
  UINT m_uTriangleCount = 0;
  DWORD m_dwFVF = 0;
  D3DXVECTOR3 m_Position = D3DXVECTOR3(0, 0, 0);
};

// Simplified stand-ins for the materials of one object's meshes (null where a mesh keeps its
// own); the clones are owned here.
class WaterMaterialSwap {
 public:
  WaterMaterialSwap(GeomObject* pObject, bool keepMaterials);
  ~WaterMaterialSwap();
  WaterMaterialSwap(const WaterMaterialSwap&) = delete;
  WaterMaterialSwap& operator=(const WaterMaterialSwap&) = delete;

  bool HasReplacement() const;
  // Whether the material reads any map that the simplified clone leaves out.
  static bool NeedsClone(const Material& material);

  GeomObject* m_pObject;
  std::vector<Material*> m_OwnMaterials;
  std::vector<Material*> m_Replacements;
};

class ShallowWater {
 public:
  enum { kModeOff = 0, kModeOn = 2 };
  // Widening of the water's screen rectangle on each side, in texture units.
  static constexpr float kScreenMargin = 0.04f;

  ShallowWater();
  ~ShallowWater();
  ShallowWater(const ShallowWater&) = delete;
  ShallowWater& operator=(const ShallowWater&) = delete;

  // Set-up from the "Water" tuning branch; the scene sets the inputs first.
  void Init(TuningControl* pTuning);
  void AddReflectedObject(GeomObject* pObject);
  void AddRefractedObject(GeomObject* pObject, bool keepMaterials);
  // The tests of the two object lists: false for an object without meshes or with only
  // hardware-skinned ones; otherwise the object is registered.
  bool AcceptReflectedObject(GeomObject* pObject);
  bool AcceptRefractedObject(GeomObject* pObject);
  static bool HasDrawableMeshes(GeomObject* pObject);

  void SetClipPlaneShift(float shift);
  void SetUseTextureSpaceOptimization(bool use);
  void UpdateClipPlanes();

  int RenderTextures(Camera* pCamera);
  int Render();

  void ReadTextureSizes(TuningControl* pTuning);
  HRESULT CreateRenderTargets();

  // Scale and shift that map the water's screen rectangle, widened by the margin and clamped to
  // the viewport, onto the whole texture; false (scale 1, shift 0) when nothing of it is on
  // screen.
  static bool ComputeTextureSpace(float minX, float minY, float maxX, float maxY, float width, float height,
                                  D3DXVECTOR2* pScale, D3DXVECTOR2* pShift);
  // P x Translation(shift.x, +-shift.y, 0) x Scaling(scale.x, scale.y, 1); the refraction pass
  // takes the negated y shift.
  static D3DXMATRIX PassProjection(const D3DXMATRIX& projection, const D3DXVECTOR2& scale, const D3DXVECTOR2& shift,
                                   bool refraction);
  // The camera's reflection for the mirrored view: points mirrored in the water plane.
  static D3DXMATRIX MirrorMatrix(const D3DXPLANE& waterPlane);
  // The fog colour of the reflection pass: each component saturated to a byte, alpha 0.
  static D3DCOLOR FogColorBytes(const float rgb[3]);

  int m_nMode = kModeOn;
  IDirect3DDevice9* m_pDevice = nullptr;
  IDirect3DCubeTexture9* m_pEnvironmentTexture = nullptr;
  IDirect3DTexture9* m_pBumpTextures[3] = {nullptr, nullptr, nullptr};
  CWaterfallPond m_WaterEffect;
  WaterSurfaceObject m_Surface;
  CRenderToTexture m_ReflectionTarget;
  RenderQueue m_ReflectedParts;
  std::vector<std::unique_ptr<WaterMaterialSwap>> m_ReflectionSwaps;
  std::unique_ptr<CRandomBlur> m_pReflectionBlur;
  IDirect3DTexture9* m_pReflectionTexture = nullptr;
  bool m_bReflectionFog = false;
  float m_ReflectionFogColor[3] = {0, 0, 0};
  float m_fReflectionFogDensity = 0;
  CRenderToTexture m_RefractionTarget;
  std::vector<std::unique_ptr<WaterMaterialSwap>> m_RefractionObjects;
  bool m_bRefraction = true;
  D3DXPLANE m_WaterPlane = D3DXPLANE(0, 0, 1, 0);
  D3DXPLANE m_ReflectionClipPlane = D3DXPLANE(0, 0, 1, 0);
  D3DXPLANE m_RefractionClipPlane = D3DXPLANE(0, 0, -1, 0);
  float m_fClipPlaneShift = 0;
  bool m_bTextureSpaceOptimization = true;
  GeomObject* m_pWaterObject = nullptr;
  UINT m_uReflectionWidth = 0, m_uReflectionHeight = 0;
  UINT m_uRefractionWidth = 0, m_uRefractionHeight = 0;
  UINT m_uDepthWidth = 0, m_uDepthHeight = 0;
  // The texture-space transform of the current frame.
  D3DXVECTOR2 m_ProjectionScale = D3DXVECTOR2(1, 1);
  D3DXVECTOR2 m_ProjectionShift = D3DXVECTOR2(0, 0);

 private:
  void SetupReflectionBlur(TuningControl* pTuning);
  void RenderReflection(Camera* pCamera);
  void RenderRefraction(Camera* pCamera);
  void HandTexturesToEffect();

  // Tuning links hold it weakly: a link that outlives the water does nothing.
  std::shared_ptr<ShallowWater*> m_pLifetime;
};
