// The drawable scene object: meshes drawn through the render queue, one part per mesh, with its
// vertex animation, render-state overrides, ambient override and excluded lights.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "D3D9/D3D9.h"
#include "Graphics/RenderQueue.h"
#include "Scene/Mesh.h"
#include "Scene/Object.h"
#include "Utils/CLocalTimer.h"

namespace ScenePack {
class GeomObject;
}
class Camera;
class GeomObject;
class Light;
class Scene;

// What the debug camera and the scene read of a drawable object.
class CObjectInformation {
 public:
  virtual ~CObjectInformation();
  virtual const std::string& GetName() = 0;
  virtual unsigned GetVertexCount() = 0;
  virtual unsigned GetPrimitiveCount() = 0;
  virtual const D3DXVECTOR3* GetPosition() = 0;
  virtual bool HitTest(unsigned x, unsigned y, float* pDistance) = 0;
  virtual bool IsVisible() = 0;
};

class CObjectInformationManager {
 public:
  void Add(CObjectInformation* pObject) { m_Objects.push_back(pObject); }
  void Remove(CObjectInformation* pObject);

  std::vector<CObjectInformation*> m_Objects;
  int m_nSelection = -1;
  Object* m_pSelectedObject = nullptr;
};
CObjectInformationManager& GetObjectInformationManager();

// The render-queue entry of one mesh of a geometry object.
class GeomObjectPart : public RenderQueueObjectPart {
 public:
  // Transparent parts share this priority; every opaque one is below it.
  static constexpr int kTransparentPriority = 200000;

  GeomObjectPart(GeomObject* pOwner, unsigned meshIndex, bool transparent);
  virtual ~GeomObjectPart() = default;
  void Render() override;
  void UpdateSortKey() override;

  GeomObject* m_pOwner;
  unsigned m_uMeshIndex;
  bool m_bKeyFixed = false;
  bool m_bTransparent;
};

struct MeshAnimationState {
  // Frame index, blend factor towards the next frame, and animation time (seconds).
  void GetFrame(int* pFrame, float* pBlend, float* pTime);

  float m_fDuration = 0;
  float m_fStart = 0;
  int m_nLoopCount = 0;
  bool m_bPlaying = false;
  bool m_bRewind = false;
  CLocalTimer m_Timer;
  std::vector<float> m_FrameTimes;
};

template <class T>
struct TOverride {
  bool m_bEnabled = false;
  T m_Value{};
};

class GeomObject : public Object, public CObjectInformation, public RenderQueueObject {
 public:
  struct TMeshFrame {
    float m_fTime;
    std::vector<SoftwareMesh*> m_Meshes;  // one reference each
  };

  // Meshes whose record does not pass Mesh::CheckRecord are refused with a log line naming
  // the pack (the scene's name) and the record; the rest of the object is built.
  GeomObject(const ScenePack::GeomObject& record, Scene* pScene);
  explicit GeomObject(const std::string& name);
  GeomObject(const GeomObject& source, const std::string& name, bool ownVertices);
  GeomObject& operator=(const GeomObject& other);
  ~GeomObject() override;

  static void* operator new(std::size_t size) { return Object::operator new(size); }
  static void operator delete(void* p) { Object::operator delete(p); }

  // Object
  int GetType() override { return 0; }
  bool IsGeometry() override { return true; }
  bool IsTransparent() override;
  void UpdateMeshAnimation() override;
  bool IsVisible() override { return m_bVisible; }
  const D3DXVECTOR3* GetPosition() override { return Object::GetPosition(); }
  void MakeDynamic() override;

  // CObjectInformation
  using Object::GetName;
  const std::string& GetName() override { return m_Name; }
  unsigned GetVertexCount() override;
  unsigned GetPrimitiveCount() override;
  bool HitTest(unsigned x, unsigned y, float* pDistance) override;

  // RenderQueueObject
  unsigned GetNumParts() override { return GetNumMeshes(); }
  RenderQueueObjectPart* GetPart(unsigned index) override;

  unsigned GetNumMeshes() const { return unsigned(m_Meshes.size()); }
  // Null for an index at or past the mesh count.
  Mesh* GetMesh(unsigned index) const { return index < m_Meshes.size() ? m_Meshes[index] : nullptr; }
  void SetVisible(bool visible, bool recursive);
  void EnableAmbient(bool enable, bool recursive);
  void SetEnableHardwareSkinning(bool enable);
  void BuildCollisionTrees();
  void StartMeshAnimation(unsigned startMs, unsigned endMs, unsigned clockStartMs, float speed, int loops,
                          bool rewind);
  void GetBoundingBoxMin(D3DXVECTOR3* pOut, bool recursive);
  void GetBoundingBoxMax(D3DXVECTOR3* pOut, bool recursive);
  void GetLocalBoundingBoxMin(D3DXVECTOR3* pOut);
  void GetLocalBoundingBoxMax(D3DXVECTOR3* pOut);
  bool IntersectRay(D3DXVECTOR3* pHit, const D3DXVECTOR3& origin, const D3DXVECTOR3& dir);
  bool SetWorldTransform();
  void GetScreenBounds(Camera* pCamera, float* pMinX, float* pMinY, float* pMaxX, float* pMaxY);
  GeomObject* Clone(const std::string& postfix, Scene* pScene, Object* pParent, bool ownVertices, bool attach,
                    bool recursive);
  void RenderMesh(IDirect3DDevice9* pDevice, unsigned meshIndex);
  void DrawMeshDebugInfo(unsigned meshIndex);
  void AddExcludedLight(Light* pLight);

  std::vector<Mesh*> m_Meshes;  // one reference each
  std::vector<Light*> m_ExcludedLights;
  bool m_bHasExcludedLights = false;
  MeshAnimationState m_MeshAnimation;
  std::vector<TMeshFrame> m_MeshFrames;
  bool m_bVisible = true;
  D3DCOLOR m_AmbientColor = 0;
  bool m_bAmbientEnabled = false;
  DWORD m_dwZWrite = 1;
  TOverride<float> m_DepthBias;
  TOverride<DWORD> m_SrcBlend;
  TOverride<DWORD> m_DestBlend;
  TOverride<DWORD> m_FogColor;
  TOverride<DWORD> m_AlphaTest;
  TOverride<bool> m_AlphaBlend;
  bool m_bFogEnableOverride = false;
  bool m_bFogEnable = true;
  DWORD m_dwDebugDraw = 0;
  bool m_bOcclusionTest = true;
  void* m_pOctreeNode = nullptr;
  bool m_bOctreeCullEnabled = true;
  bool m_bOctreeCulled = false;
  D3DXVECTOR3 m_LocalBoxMin;
  D3DXVECTOR3 m_LocalBoxMax;
  std::vector<std::shared_ptr<GeomObjectPart>> m_Parts;
  bool m_bLightRangeCulling = true;
  TOverride<float> m_FogDensity;
  std::map<DWORD, DWORD> m_ExtraRenderStates;

 private:
  void InitDefaults();
  void ReleaseMeshes();
  void SwitchOffLight(Light* pLight, std::vector<Light*>* pSet);
};

// The object whose mesh is being drawn (read by the materials' light set-up).
extern GeomObject* g_pCurrentDrawnObject;
