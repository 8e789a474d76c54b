/*
 * Holds a scene object's meshes and draws, tests and clones them. The record constructor builds
 * the meshes from the first frame and, for an animation, keeps every frame as software meshes,
 * which UpdateMeshAnimation blends into the drawn ones at the position GetFrame reports. For
 * drawing, GetPart hands out one part per mesh; a part's Render sets the blend states and calls
 * RenderMesh, which applies the object's overrides and switches lights around the draw. Meshes are
 * reference counted: each list entry holds one reference, which ReleaseMeshes gives back.
 */
#include "Scene/GeomObject.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <set>

#include "Graphics/CDebugInfo.h"
#include "Graphics/CDeviceStateCache.h"
#include "Scene/Camera.h"
#include "Scene/GeometryTests.h"
#include "Scene/Light.h"
#include "Scene/Material.h"
#include "Scene/Octree.h"
#include "Scene/Scene.h"
#include "Scene/Scene.pb.h"
#include "Utils/CLogFile.h"
#include "Utils/DXUtil.h"
#include "Windows/FloatBits.h"

// Not owned. RenderMesh sets it and leaves it set after the draw; the destructor clears it when it
// names the dying object.
GeomObject* g_pCurrentDrawnObject = nullptr;

namespace {

// Numbers of the Direct3D vertex buffers in the order they were first looked up.
int VertexBufferOrder(IDirect3DVertexBuffer9* pBuffer) {
  static std::map<IDirect3DVertexBuffer9*, int> s_Order;
  auto it = s_Order.find(pBuffer);
  if (it != s_Order.end()) return it->second;
  const int n = int(s_Order.size());
  s_Order.emplace(pBuffer, n);
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

CObjectInformation::~CObjectInformation() { GetObjectInformationManager().Remove(this); }

void CObjectInformationManager::Remove(CObjectInformation* pObject) {
  auto it = std::find(m_Objects.begin(), m_Objects.end(), pObject);
  if (it != m_Objects.end()) m_Objects.erase(it);
}

CObjectInformationManager& GetObjectInformationManager() {
  static CObjectInformationManager s_Manager;
  return s_Manager;
}

// ---------------------------------------------------------------------------------------------

GeomObjectPart::GeomObjectPart(GeomObject* pOwner, unsigned meshIndex, bool transparent)
    : m_pOwner(pOwner), m_uMeshIndex(meshIndex), m_bTransparent(transparent) {
  m_nPriority = transparent ? kTransparentPriority : 100000;
}

// Transparent parts sort by negated distance, so in ascending order the farthest comes first, as
// blending needs. Opaque parts keep the plain distance and also take a priority that groups those
// sharing a vertex buffer.
void GeomObjectPart::UpdateSortKey() {
  float d = 0;
  if (CurrentCamera) {
    const D3DXVECTOR3* a = m_pOwner->GetPosition();
    const D3DXVECTOR3* b = CurrentCamera->GetPosition();
    const float dx = a->x - b->x, dy = a->y - b->y, dz = a->z - b->z;
    d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A NaN compares false with everything and would upset the ordering of a sort.
    if (std::isnan(d)) d = 0;
  }
  // Separates meshes of one object, whose distance is the same: mesh 3 adds 0.0003.
  d += float(m_uMeshIndex) * 0.0001f;
  if (m_bTransparent) {
    m_fSortDistance = -d;
    return;
  }
  m_fSortDistance = d;
  // Done once per part: the third buffer to be numbered gives 100002. The flag is set even when
  // there is no mesh or buffer, and the part then stays at 100000.
  if (!m_bKeyFixed) {
    m_bKeyFixed = true;
    if (Mesh* pMesh = m_pOwner->GetMesh(m_uMeshIndex)) {
      if (pMesh->m_pVertexBuffer) {
        pMesh->m_pVertexBuffer->Update();
        m_nPriority = 100000 + VertexBufferOrder(pMesh->m_pVertexBuffer->GetVertexBuffer());
      }
    }
  }
}

void GeomObjectPart::Render() {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  if (m_bTransparent) {
    pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    pCache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    pCache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    pCache->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  } else {
    pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    pCache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  }
  // RenderMesh pushes the states after these were set, so the object's own blend overrides win for
  // the draw and its pop returns to the values from here.
  m_pOwner->RenderMesh(pCache->GetDevice(), m_uMeshIndex);
}

// ---------------------------------------------------------------------------------------------

void MeshAnimationState::GetFrame(int* pFrame, float* pBlend, float* pTime) {
  *pFrame = 0;
  *pBlend = 0;
  *pTime = 0;
  const int n = int(m_FrameTimes.size());
  if (!m_bPlaying || n < 2 || !(m_fDuration > 0)) return;
  const float t = float(m_Timer.GetTime());
  float local = std::fmod(t, m_fDuration);
  // Two loops of 1.5 s end once the clock reaches 3 s; -1 never ends. The call that notices the
  // end still reports the final pose, or the first one with rewind, so the mesh does not halt
  // mid-loop.
  if (m_nLoopCount != -1 && std::floor(t / m_fDuration) >= float(m_nLoopCount)) {
    m_bPlaying = false;
    local = m_bRewind ? 0 : m_fDuration;
  }
  const float time = local + m_fStart;
  *pTime = time;
  const std::vector<float>& T = m_FrameTimes;
  const float span = T[n - 1] - T[0];
  // First guess as if the keys were evenly spaced. Keys 0, 1, 2, 4 at time 2.5 give 2.5 * 3 / 4 =
  // 1.875, so the search starts at 1, walks up to the pair 2 to 4 and blends 0.25.
  const float g = span > 0 ? (time - T[0]) * float(n - 1) / span : -1.0f;
  if (!(g >= 0) || g >= float(n)) return;  // NaN too
  const int guess = int(g);
  // The last key has no successor, so it is expressed as the last pair fully blended; callers can
  // read frame + 1.
  if (guess == n - 1) {
    *pFrame = n - 2;
    *pBlend = 1;
    return;
  }
  auto match = [&](int i) {
    if (T[i] <= time && time <= T[i + 1]) {
      *pFrame = i;
      const float d = T[i + 1] - T[i];
      *pBlend = d > 0 ? (time - T[i]) / d : 0;
      return true;
    }
    return false;
  };
  if (time >= T[guess]) {
    for (int i = guess; i < n - 1; ++i) {
      if (match(i)) return;
    }
  } else {
    for (int i = guess - 1; i >= 0; --i) {
      if (match(i)) return;
    }
  }
}

// ---------------------------------------------------------------------------------------------

void GeomObject::InitDefaults() {
  GetObjectInformationManager().Add(this);
  m_LocalBoxMin = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
  m_LocalBoxMax = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
}

GeomObject::GeomObject(const std::string& name) : Object(name) { InitDefaults(); }

GeomObject::GeomObject(const ScenePack::GeomObject& record, Scene* pScene) : Object(record.object()) {
  InitDefaults();
  const std::string pack = pScene ? pScene->m_Name : std::string();
  const int frames = record.meshframe_size();
  bool animated = frames > 1;
  std::vector<int> built;  // record indices of the meshes built from frame 0
  if (frames > 0) {
    const ScenePack::MeshFrame& first = record.meshframe(0);
    for (int i = 0; i < first.mesh_size(); ++i) {
      std::string why;
      // A refused mesh is skipped, so mesh numbers can differ from record numbers: with record 1
      // of three refused, built is {0, 2} and mesh 1 comes from record 2.
      if (!Mesh::CheckRecord(first.mesh(i), &why)) {
        g_Log.Printf("ERROR: scene file %s: object \"%s\" mesh %d refused: %s\n", pack.c_str(), m_Name.c_str(), i,
                     why.c_str());
        continue;
      }
      Mesh* pMesh = new Mesh(first.mesh(i), pScene, this, unsigned(m_Meshes.size()), frames == 1);
      pMesh->AddRef();
      m_Meshes.push_back(pMesh);
      built.push_back(i);
    }
  }
  // Every frame of a vertex animation must carry each mesh with its vertex count and normals,
  // or the frames cannot be blended: such an animation is dropped.
  for (int b = 1; animated && b < frames; ++b) {
    const ScenePack::MeshFrame& frame = record.meshframe(b);
    // GetFrame divides by key distances and searches in ascending order, so the times must rise
    // strictly.
    animated = frame.time() > record.meshframe(b - 1).time() && frame.mesh_size() == record.meshframe(0).mesh_size();
  }
  std::vector<TMeshFrame> meshFrames;
  for (int b = 0; animated && b < frames; ++b) {
    const ScenePack::MeshFrame& frame = record.meshframe(b);
    TMeshFrame entry{float(frame.time()) * 0.001f, {}};
    for (size_t k = 0; k < built.size(); ++k) {
      SoftwareMesh* pSoft = new SoftwareMesh(frame.mesh(built[k]));
      pSoft->AddRef();
      entry.m_Meshes.push_back(pSoft);
      // The mismatching mesh is already in the entry, and the entry still goes into the list, so
      // the release below reaches it.
      if (pSoft->m_Vertices.size() != static_cast<size_t>(record.meshframe(0).mesh(built[k]).numvertices())) animated = false;
    }
    meshFrames.push_back(std::move(entry));
  }
  if (animated) {
    // Times and frames are filled in step: the frame number from GetFrame indexes both.
    for (const TMeshFrame& f : meshFrames) m_MeshAnimation.m_FrameTimes.push_back(f.m_fTime);
    m_MeshFrames = std::move(meshFrames);
  } else {
    if (frames > 1)
      g_Log.Printf("ERROR: scene file %s: object \"%s\": vertex animation refused: frames do not match\n",
                   pack.c_str(), m_Name.c_str());
    // Drops the only reference to each software mesh; the object lives on with the meshes of its
    // first frame.
    for (TMeshFrame& f : meshFrames) {
      for (SoftwareMesh* p : f.m_Meshes) p->Release();
    }
  }
  GetLocalBoundingBoxMin(&m_LocalBoxMin);
  GetLocalBoundingBoxMax(&m_LocalBoxMax);
}

GeomObject::GeomObject(const GeomObject& source, const std::string& name, bool ownVertices) : Object(source, name) {
  InitDefaults();
  Object* pParent = m_pParent;
  *this = source;
  m_Name = name;
  m_pParent = pParent;
  m_Children.clear();
  m_bHasChildren = false;
  m_Modifiers.clear();
  m_PendingModifiers.clear();
  // Copied parts name the source as their owner; GetPart makes new ones for the clone.
  m_Parts.clear();
  // Gives back the meshes the assignment shared, before the clone gets its own. The animation
  // frames go as well, so UpdateMeshAnimation changes nothing on a clone.
  ReleaseMeshes();
  for (size_t j = 0; j < source.m_Meshes.size(); ++j) {
    Mesh* pMesh = ownVertices ? source.m_Meshes[j]->CloneWithOwnVertices() : new Mesh(*source.m_Meshes[j]);
    pMesh->AddRef();
    pMesh->m_pOwner = this;
    pMesh->m_uIndex = unsigned(j);
    m_Meshes.push_back(pMesh);
  }
  // The clone itself has joined no octree node; the pointer came over with the assignment.
  m_pOctreeNode = nullptr;
}

// Meshes are shared by reference, not duplicated. The fields are listed by hand, so a new member
// has to be added here to reach a copy or a clone.
GeomObject& GeomObject::operator=(const GeomObject& other) {
  if (this == &other) return *this;
  Object::operator=(other);
  for (Mesh* p : other.m_Meshes) p->AddRef();
  for (const TMeshFrame& f : other.m_MeshFrames) {
    for (SoftwareMesh* p : f.m_Meshes) p->AddRef();
  }
  ReleaseMeshes();
  m_Meshes = other.m_Meshes;
  m_MeshFrames = other.m_MeshFrames;
  m_ExcludedLights = other.m_ExcludedLights;
  m_bHasExcludedLights = other.m_bHasExcludedLights;
  m_MeshAnimation = other.m_MeshAnimation;
  m_bVisible = other.m_bVisible;
  m_AmbientColor = other.m_AmbientColor;
  m_bAmbientEnabled = other.m_bAmbientEnabled;
  m_dwZWrite = other.m_dwZWrite;
  m_DepthBias = other.m_DepthBias;
  m_SrcBlend = other.m_SrcBlend;
  m_DestBlend = other.m_DestBlend;
  m_FogColor = other.m_FogColor;
  m_AlphaTest = other.m_AlphaTest;
  m_AlphaBlend = other.m_AlphaBlend;
  m_bFogEnableOverride = other.m_bFogEnableOverride;
  m_bFogEnable = other.m_bFogEnable;
  m_dwDebugDraw = other.m_dwDebugDraw;
  m_bOcclusionTest = other.m_bOcclusionTest;
  m_pOctreeNode = other.m_pOctreeNode;
  m_bOctreeCullEnabled = other.m_bOctreeCullEnabled;
  m_bOctreeCulled = other.m_bOctreeCulled;
  m_LocalBoxMin = other.m_LocalBoxMin;
  m_LocalBoxMax = other.m_LocalBoxMax;
  m_Parts = other.m_Parts;
  m_bLightRangeCulling = other.m_bLightRangeCulling;
  m_FogDensity = other.m_FogDensity;
  m_ExtraRenderStates = other.m_ExtraRenderStates;
  return *this;
}

void GeomObject::ReleaseMeshes() {
  for (Mesh* p : m_Meshes) {
    p->Release();
  }
  m_Meshes.clear();
  for (TMeshFrame& f : m_MeshFrames) {
    for (SoftwareMesh* p : f.m_Meshes) {
      p->Release();
    }
  }
  m_MeshFrames.clear();
}

GeomObject::~GeomObject() {
  if (g_pCurrentDrawnObject == this) g_pCurrentDrawnObject = nullptr;
  Octree::LeaveTree(this);
  m_Parts.clear();
  ReleaseMeshes();
}

// Only the first mesh's material decides; without one the object counts as opaque. The parts go by
// each mesh's own flag instead.
bool GeomObject::IsTransparent() {
  if (m_Meshes.empty() || !m_Meshes[0]->m_pMaterial) return false;
  const MaterialEffect& e = m_Meshes[0]->m_pMaterial->m_Effect;
  return e.IsMapInUse(kMapAlpha) || e.IsMapInUse(kMapDiffuseAlpha);
}

// Children are made dynamic too, whatever their type, since their world matrices build on this
// one.
void GeomObject::MakeDynamic() {
  Octree::LeaveTree(this);
  m_bStatic = false;
  for (Object* pChild : m_Children) pChild->MakeDynamic();
}

unsigned GeomObject::GetVertexCount() {
  unsigned n = 0;
  for (Mesh* p : m_Meshes) n += p->GetNumVertices();
  return n;
}

unsigned GeomObject::GetPrimitiveCount() {
  unsigned n = 0;
  for (Mesh* p : m_Meshes) n += p->GetNumTriangles();
  return n;
}

// Makes missing parts in mesh order: asking for index 2 first makes 0, 1 and 2. The object keeps
// ownership, and a part keeps the transparency its mesh had when the part was made.
RenderQueueObjectPart* GeomObject::GetPart(unsigned index) {
  if (index >= m_Meshes.size()) return nullptr;
  while (index >= m_Parts.size()) {
    const unsigned next = unsigned(m_Parts.size());
    m_Parts.push_back(std::make_shared<GeomObjectPart>(this, next, m_Meshes[next]->m_bTransparent));
  }
  return m_Parts[index].get();
}

void GeomObject::SetVisible(bool visible, bool recursive) {
  m_bVisible = visible;
  if (!recursive) return;
  for (Object* pChild : m_Children) {
    // Recursion passes through geometry children only, so geometry below another kind of child is
    // not reached.
    if (pChild->GetType() == 0) static_cast<GeomObject*>(pChild)->SetVisible(visible, true);
  }
}

void GeomObject::EnableAmbient(bool enable, bool recursive) {
  m_bAmbientEnabled = enable;
  if (!recursive) return;
  // Unlike SetVisible, this walks through every kind of child, level by level, and sets the flag
  // on geometry alone.
  std::deque<Object*> queue(m_Children.begin(), m_Children.end());
  while (!queue.empty()) {
    Object* p = queue.front();
    queue.pop_front();
    if (p->GetType() == 0) static_cast<GeomObject*>(p)->m_bAmbientEnabled = enable;
    queue.insert(queue.end(), p->m_Children.begin(), p->m_Children.end());
  }
}

void GeomObject::SetEnableHardwareSkinning(bool enable) {
  for (Mesh* p : m_Meshes) p->SetEnableHardwareSkinning(enable);
}

void GeomObject::BuildCollisionTrees() {
  for (Mesh* p : m_Meshes) p->BuildCollisionTree();
}

void GeomObject::AddExcludedLight(Light* pLight) {
  m_ExcludedLights.push_back(pLight);
  m_bHasExcludedLights = true;
}

// Plays the span from startMs to endMs: 1000 and 3000 give a start of 1 s and a duration of 2 s,
// and a clock start of 500 begins with the pose at 1.5 s. Fewer than two keys or an empty span
// change nothing.
void GeomObject::StartMeshAnimation(unsigned startMs, unsigned endMs, unsigned clockStartMs, float speed, int loops,
                                    bool rewind) {
  if (m_MeshAnimation.m_FrameTimes.size() < 2 || startMs >= endMs) return;
  const float start = float(startMs) * 0.001f, end = float(endMs) * 0.001f;
  if (start != end) {
    m_MeshAnimation.m_nLoopCount = loops;
    m_MeshAnimation.m_fStart = start;
    m_MeshAnimation.m_fDuration = end - start;
    m_MeshAnimation.m_Timer.SetSpeed(speed);
    m_MeshAnimation.m_bRewind = rewind;
    m_MeshAnimation.m_bPlaying = true;
    m_MeshAnimation.m_Timer.SetTime(float(clockStartMs) * 0.001f);
  }
  // UpdateMeshAnimation passes over static objects, so a static one would stand still.
  if (m_bStatic) MakeDynamic();
  for (Mesh* p : m_Meshes) {
    // The vertices are rewritten while playing, so dynamic usage is added to the bits already set.
    if (p->m_pVertexBuffer) p->SetVertexBufferUsage(p->m_pVertexBuffer->GetUsage() | D3DUSAGE_DYNAMIC);
  }
}

void GeomObject::UpdateMeshAnimation() {
  if (m_bStatic || !m_MeshAnimation.m_bPlaying) return;
  int k;
  float f, t;
  m_MeshAnimation.GetFrame(&k, &f, &t);
  // Covers an object whose frames were released, such as a clone, while the key times remain.
  if (size_t(k) + 1 >= m_MeshFrames.size()) return;
  const TMeshFrame& a = m_MeshFrames[k];
  const TMeshFrame& b = m_MeshFrames[k + 1];
  for (size_t m = 0; m < b.m_Meshes.size() && m < a.m_Meshes.size() && m < m_Meshes.size(); ++m)
    m_Meshes[m]->BlendFrames(*a.m_Meshes[m], *b.m_Meshes[m], f);
}

// World-space box over the meshes and, if asked, the geometry children. With no meshes the result
// stays at FLT_MAX, which lies above the maximum's -FLT_MAX and so marks an empty box without
// disturbing a parent's minimum.
void GeomObject::GetBoundingBoxMin(D3DXVECTOR3* pOut, bool recursive) {
  *pOut = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
  for (Mesh* p : m_Meshes) {
    D3DXVECTOR3 v;
    p->GetBoundingBoxMin(&v, m_WorldMatrix);
    D3DXVec3Minimize(pOut, pOut, &v);
  }
  if (!recursive) return;
  for (Object* pChild : m_Children) {
    if (pChild->GetType() != 0) continue;
    D3DXVECTOR3 v;
    static_cast<GeomObject*>(pChild)->GetBoundingBoxMin(&v, true);
    D3DXVec3Minimize(pOut, pOut, &v);
  }
}

void GeomObject::GetBoundingBoxMax(D3DXVECTOR3* pOut, bool recursive) {
  *pOut = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (Mesh* p : m_Meshes) {
    D3DXVECTOR3 v;
    p->GetBoundingBoxMax(&v, m_WorldMatrix);
    D3DXVec3Maximize(pOut, pOut, &v);
  }
  if (!recursive) return;
  for (Object* pChild : m_Children) {
    if (pChild->GetType() != 0) continue;
    D3DXVECTOR3 v;
    static_cast<GeomObject*>(pChild)->GetBoundingBoxMax(&v, true);
    D3DXVec3Maximize(pOut, pOut, &v);
  }
}

void GeomObject::GetLocalBoundingBoxMin(D3DXVECTOR3* pOut) {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  *pOut = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
  for (Mesh* p : m_Meshes) {
    D3DXVECTOR3 v;
    p->GetBoundingBoxMin(&v, identity);
    D3DXVec3Minimize(pOut, pOut, &v);
  }
}

void GeomObject::GetLocalBoundingBoxMax(D3DXVECTOR3* pOut) {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  *pOut = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (Mesh* p : m_Meshes) {
    D3DXVECTOR3 v;
    p->GetBoundingBoxMax(&v, identity);
    D3DXVec3Maximize(pOut, pOut, &v);
  }
}

// Keeps the hit nearest to the origin over all meshes; on equal distances the earlier mesh stays.
// Without a hit pHit is not written.
bool GeomObject::IntersectRay(D3DXVECTOR3* pHit, const D3DXVECTOR3& origin, const D3DXVECTOR3& dir) {
  bool found = false;
  float best = FLT_MAX;
  for (Mesh* p : m_Meshes) {
    D3DXVECTOR3 hit;
    if (!p->IntersectRay(&hit, nullptr, origin, dir, m_WorldMatrix)) continue;
    const D3DXVECTOR3 d = hit - origin;
    const float distance = D3DXVec3Length(&d);
    if (distance < best) {
      best = distance;
      *pHit = hit;
      found = true;
    }
  }
  return found;
}

bool GeomObject::SetWorldTransform() {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  *pCache->GetTransform(D3DTS_WORLD) = m_WorldMatrix;
  if (IDirect3DDevice9* pDevice = pCache->GetDevice()) pDevice->SetTransform(D3DTS_WORLD, &m_WorldMatrix);
  bool inside = false;
  // The test stands left of the ||, so every mesh is tested even after one was found inside.
  for (Mesh* p : m_Meshes) inside = p->IsInFrustum(true) || inside;
  return inside;
}

// Pixel rectangle around the object's world box. Corners in view are projected directly; for the
// rest, box edges are cut at the side planes and the cuts projected. The camera's matrices are
// used as they stand. With no point projected, the minimum stays above the maximum.
void GeomObject::GetScreenBounds(Camera* pCamera, float* pMinX, float* pMinY, float* pMaxX, float* pMaxY) {
  *pMinX = *pMinY = FLT_MAX;
  // The maximum starts below every coordinate (the smallest float would pass for a point).
  *pMaxX = *pMaxY = -FLT_MAX;
  const D3DXMATRIX m = pCamera->m_View * pCamera->m_Projection;
  D3DVIEWPORT9 vp{};
  if (IDirect3DDevice9* pDevice = GetDeviceStateCache()->GetDevice()) pDevice->GetViewport(&vp);
  const float width = float(vp.Width), height = float(vp.Height);
  D3DXVECTOR3 lo, hi;
  GetBoundingBoxMin(&lo, false);
  GetBoundingBoxMax(&hi, false);
  if (lo.x > hi.x) return;
  D3DXVECTOR3 corners[8];
  // Bits 0, 1 and 2 of the index choose the high x, y and z: corner 5 is high x, low y, high z.
  // Corners that differ in one bit share an edge.
  for (int i = 0; i < 8; ++i) corners[i] = D3DXVECTOR3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
  // Clip planes in clip space: left, right, top, bottom, near.
  const D3DXVECTOR4 c1(m._11, m._21, m._31, m._41), c2(m._12, m._22, m._32, m._42), c3(m._13, m._23, m._33, m._43),
      c4(m._14, m._24, m._34, m._44);
  const D3DXVECTOR4 planes[5] = {c4 + c1, c4 - c1, c4 - c2, c4 + c2, c3};
  auto side = [&](int plane, const D3DXVECTOR3& p) {
    const D3DXVECTOR4& q = planes[plane];
    return q.x * p.x + q.y * p.y + q.z * p.z + q.w;
  };
  auto inside = [&](const D3DXVECTOR3& p) {
    for (int i = 0; i < 5; ++i) {
      if (side(i, p) < 0) return false;
    }
    return true;
  };
  auto include = [&](const D3DXVECTOR3& p, bool clamp) {
    D3DXVECTOR4 h;
    D3DXVec3Transform(&h, &p, &m);
    if (!(std::fabs(h.w) > 0)) return;
    // Clip -1..1 becomes pixels, with y turned over: x 0.5 on a width of 800 gives 600, y 0.5 on a
    // height of 600 gives 150.
    float x = (h.x / h.w + 1) * 0.5f * width;
    float y = (0.5f - 0.5f * h.y / h.w) * height;
    // A cut lies on one plane but may be outside the others, so it is pulled to the viewport's
    // border.
    if (clamp) {
      x = std::fmin(std::fmax(x, float(vp.X)), float(vp.X) + width);
      y = std::fmin(std::fmax(y, float(vp.Y)), float(vp.Y) + height);
    }
    *pMinX = std::fmin(*pMinX, x);
    *pMinY = std::fmin(*pMinY, y);
    *pMaxX = std::fmax(*pMaxX, x);
    *pMaxY = std::fmax(*pMaxY, y);
  };
  bool anyOutside = false;
  for (const D3DXVECTOR3& c : corners) {
    if (inside(c))
      include(c, false);
    else
      anyOutside = true;
  }
  if (!anyOutside) return;
  for (int a = 0; a < 8; ++a) {
    for (int bit = 1; bit < 8; bit <<= 1) {
      const int b = a | bit;
      // Skips the bit a already has, which leaves each of the 12 edges once.
      if (b == a) continue;
      if (inside(corners[a]) && inside(corners[b])) continue;
      for (int plane = 0; plane < 4; ++plane) {
        const float da = side(plane, corners[a]), db = side(plane, corners[b]);
        const float denom = da - db;
        if (std::fabs(denom) <= 1.1920929e-7f) continue;
        // Signed distances 3 and -1 give 3 / 4 = 0.75 of the way from a to b, where the distance
        // is zero.
        const float s = da / denom;
        if (s < 0 || s > 1) continue;
        const D3DXVECTOR3 p = corners[a] + (corners[b] - corners[a]) * s;
        // Points on the far side of the near plane are left out: the division by w would mirror
        // those behind the camera.
        if (side(4, p) > 0) include(p, true);
      }
    }
  }
}

namespace {

// Whether the scene lacks every name that cloning the object (and its geometry descendants)
// with the postfix makes, and the names repeat nowhere in the clone; else the first taken name
// is logged.
bool CloneNamesFree(GeomObject& object, const std::string& postfix, Scene* pScene, bool recursive,
                    std::set<std::string>* pNames) {
  const std::string name = object.Object::GetName() + postfix;
  // The shared set catches two objects of one name inside the subtree: both would want the same
  // postfixed name in the scene.
  if (pScene->FindObject(name) || !pNames->insert(name).second) {
    g_Log.Printf("ERROR: object \"%s\" already exists in the scene!\n", name.c_str());
    return false;
  }
  if (!recursive) return true;
  for (Object* pChild : object.m_Children)
    if (pChild->GetType() == 0 && !CloneNamesFree(*static_cast<GeomObject*>(pChild), postfix, pScene, true, pNames))
      return false;
  return true;
}

}  // namespace

GeomObject* GeomObject::Clone(const std::string& postfix, Scene* pScene, Object* pParent, bool ownVertices, bool attach,
                              bool recursive) {
  // The scene refuses a name it has: a clone with one part refused would be lost in part, so
  // the whole clone is refused before anything is made.
  std::set<std::string> names;
  if (attach && !CloneNamesFree(*this, postfix, pScene, recursive, &names)) return nullptr;
  const std::vector<Object*> children = m_Children;
  GeomObject* pClone = new GeomObject(*this, m_Name + postfix, ownVertices);
  for (Mesh* pMesh : pClone->m_Meshes) {
    Material* pSource = pMesh->m_pMaterial;
    if (!pSource) continue;
    // Meshes that shared a material share its copy: with postfix "_2" the first mesh using "wood"
    // makes "wood_2", and the next finds it in the scene.
    const std::string name = pSource->GetName() + postfix;
    Material* pMaterial = pScene->FindMaterial(name);
    if (!pMaterial) {
      pMaterial = new Material(*pSource, name);
      Material*& slot = pScene->m_Materials[name];
      if (slot) pScene->m_OrphanMaterials.push_back(slot);
      slot = pMaterial;
    }
    pMesh->SetMaterial(pMaterial);
  }
  if (attach) {
    Object* pTo = pParent ? pParent : m_pParent;
    if (pTo) pTo->AddChild(pClone);
  }
  if (recursive) {
    // Geometry children are cloned below the clone; other kinds of children are not copied.
    // Each copy joins this object's children before it moves: walk the list as it was.
    for (Object* pChild : children) {
      if (pChild->GetType() == 0)
        static_cast<GeomObject*>(pChild)->Clone(postfix, pScene, pClone, ownVertices, attach, true);
    }
  }
  if (attach) pScene->AddObject(pClone);
  return pClone;
}

void GeomObject::SwitchOffLight(Light* pLight, std::vector<Light*>* pSet) {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  const int index = pLight->m_nLightIndex;
  // Only a light that is on is switched, and the cache's flag and count change only when the
  // device accepted it.
  if (index >= 0 && index < 8 && pCache->m_Lights[index].m_dwEnabled) {
    IDirect3DDevice9* pDevice = pCache->GetDevice();
    if (pDevice && SUCCEEDED(pDevice->LightEnable(DWORD(index), FALSE))) {
      pCache->m_Lights[index].m_dwEnabled = 0;
      --pCache->m_dwNumEnabledLights;
    }
  }
  if (std::find(pSet->begin(), pSet->end(), pLight) == pSet->end()) pSet->push_back(pLight);
}

// Draws one mesh with the object's overrides in force. Visibility and culling are settled first,
// then states are pushed, lights switched off, the mesh drawn, lights switched on again and states
// popped.
void GeomObject::RenderMesh(IDirect3DDevice9* pDevice, unsigned meshIndex) {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  Mesh* pMesh = GetMesh(meshIndex);
  if (!pMesh || !m_bVisible || (m_bOctreeCulled && m_bOctreeCullEnabled)) {
    if (m_dwDebugDraw) {
      pCache->PushStates();
      pCache->SetTransform(D3DTS_WORLD, &m_WorldMatrix);
      DrawMeshDebugInfo(meshIndex);
      pCache->PopStates();
    }
    return;
  }
  g_pCurrentDrawnObject = this;
  pCache->SetTransform(D3DTS_WORLD, &m_WorldMatrix);
  if (pMesh->m_bFrustumCulling) {
    if (!pMesh->IsInFrustum(true)) return;
    pMesh->TestOccluders(pDevice);
    if (pMesh->m_bOccluded) return;
  }
  // The early returns all lie above this push; one placed between it and the pop would leave the
  // state stack unbalanced.
  pCache->PushStates();
  pCache->SetRenderState(D3DRS_ZWRITEENABLE, m_dwZWrite);
  if (m_bAmbientEnabled) pCache->SetRenderState(D3DRS_AMBIENT, m_AmbientColor);
  if (m_SrcBlend.m_bEnabled) pCache->SetRenderState(D3DRS_SRCBLEND, m_SrcBlend.m_Value);
  if (m_DestBlend.m_bEnabled) pCache->SetRenderState(D3DRS_DESTBLEND, m_DestBlend.m_Value);
  if (m_FogColor.m_bEnabled) pCache->SetRenderState(D3DRS_FOGCOLOR, m_FogColor.m_Value);
  if (m_AlphaTest.m_bEnabled) pCache->SetRenderState(D3DRS_ALPHATESTENABLE, m_AlphaTest.m_Value);
  if (m_bFogEnableOverride) pCache->SetRenderState(D3DRS_FOGENABLE, m_bFogEnable ? TRUE : FALSE);
  // Render states are DWORDs, so a float travels as its bit pattern: 1.0f as 0x3F800000.
  if (m_DepthBias.m_bEnabled) pCache->SetRenderState(D3DRS_DEPTHBIAS, FloatBits(m_DepthBias.m_Value));
  if (m_AlphaBlend.m_bEnabled) pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, m_AlphaBlend.m_Value ? 1 : 0);
  if (m_FogDensity.m_bEnabled) pCache->SetRenderState(D3DRS_FOGDENSITY, FloatBits(m_FogDensity.m_Value));
  for (const auto& state : m_ExtraRenderStates) pCache->SetRenderState(D3DRENDERSTATETYPE(state.first), state.second);

  std::vector<Light*> switchedOff;
  if (m_bHasExcludedLights) {
    for (Light* pLight : m_ExcludedLights) {
      if (pLight->m_bInUse) SwitchOffLight(pLight, &switchedOff);
    }
  }
  // Needs an ambient effect in every material of the object: one material without it turns range
  // culling off for all meshes.
  bool rangeCulling = m_bLightRangeCulling;
  for (Mesh* p : m_Meshes) {
    if (p->m_pMaterial && !p->m_pMaterial->m_Effect.m_pAmbientEffect) rangeCulling = false;
  }
  if (rangeCulling && pCache->m_pCurrentLightSystem) {
    for (Light* pLight : pCache->m_pCurrentLightSystem->m_Lights) {
      if (pLight->m_bInUse &&
          !IntersectSphereBox(m_LocalBoxMin, m_LocalBoxMax, pLight->m_fRange, m_WorldMatrix, *pLight->GetPosition()))
        SwitchOffLight(pLight, &switchedOff);
    }
  }

  pMesh->Render(pDevice);
  if (m_dwDebugDraw) DrawMeshDebugInfo(meshIndex);

  // A light out of use, without a hardware slot or already on is passed over, so the enabled count
  // rises only for a real switch.
  for (Light* pLight : switchedOff) {
    const int index = pLight->m_nLightIndex;
    if (!pLight->m_bInUse || index < 0 || index >= 8 || pCache->m_Lights[index].m_dwEnabled) continue;
    if (pDevice && SUCCEEDED(pDevice->LightEnable(DWORD(index), TRUE))) {
      pCache->m_Lights[index].m_dwEnabled = 1;
      ++pCache->m_dwNumEnabledLights;
    }
  }
  pCache->PopStates();
}

// Bits of m_dwDebugDraw: 0x01 axes, 0x02 box, 0x08 name on screen, 0x10 name at the border when
// off screen, 0x20 normals.
void GeomObject::DrawMeshDebugInfo(unsigned meshIndex) {
  CDebugInfo* pDebug = GetDebugInfo();
  const D3DXVECTOR3 pos = *GetPosition();
  if (m_dwDebugDraw & 0x20) {
    if (Mesh* pMesh = GetMesh(meshIndex)) pMesh->DrawNormals();
  }
  if (m_dwDebugDraw & 0x01) {
    const D3DXVECTOR3 axes[3] = {D3DXVECTOR3(m_WorldMatrix._11, m_WorldMatrix._12, m_WorldMatrix._13),
                                 D3DXVECTOR3(m_WorldMatrix._21, m_WorldMatrix._22, m_WorldMatrix._23),
                                 D3DXVECTOR3(m_WorldMatrix._31, m_WorldMatrix._32, m_WorldMatrix._33)};
    const D3DXCOLOR colors[3] = {D3DXCOLOR(1, 0, 0, 1), D3DXCOLOR(0, 1, 0, 1), D3DXCOLOR(0, 0, 1, 1)};
    for (int i = 0; i < 3; ++i) {
      D3DXVECTOR3 d;
      D3DXVec3Normalize(&d, &axes[i]);
      pDebug->AddLine(pos, pos + d * 30.0f, colors[i]);
    }
  }
  // This runs once per mesh; the name is written for the first only.
  if ((m_dwDebugDraw & 0x18) && meshIndex == 0) {
    D3DVIEWPORT9 vp{};
    if (IDirect3DDevice9* pDevice = GetDeviceStateCache()->GetDevice()) pDevice->GetViewport(&vp);
    const D3DXVECTOR3 s = DXUtil::ProjectToScreen(pos);
    const bool onScreen = s.x >= 0 && s.y >= 0 && s.x < float(vp.Width) && s.y < float(vp.Height);
    if (s.z > 0 && onScreen && (m_dwDebugDraw & 0x08)) {
      pDebug->AddText(UINT(s.x), UINT(s.y), m_Name.c_str(), D3DXCOLOR(1, 1, 1, 1));
    } else if (s.z > 0 && !onScreen && (m_dwDebugDraw & 0x10)) {
      const float x = std::fmin(std::fmax(s.x, 0.0f), float(vp.Width));
      const float y = std::fmin(std::fmax(s.y, 0.0f), float(vp.Height));
      // Estimates 8 pixels a character: ten characters at x 760 on a width of 800 would end at
      // 840, so the alignment becomes 1 instead of 0.
      const float textWidth = float(m_Name.size()) * 8;
      pDebug->AddTextAligned(UINT(x), UINT(y), x + textWidth > float(vp.Width) ? 1.0f : 0.0f,
                             y + 16 > float(vp.Height) ? 1.0f : 0.0f, m_Name.c_str(), D3DXCOLOR(1, 0.7f, 0.7f, 1));
    }
  }
  if (m_dwDebugDraw & 0x02) {
    const D3DXVECTOR3& a = m_LocalBoxMin;
    const D3DXVECTOR3& b = m_LocalBoxMax;
    // Corners 0 to 3 go round the low z face and 4 to 7 round the high one, in the same order,
    // which the edge table relies on.
    const D3DXVECTOR3 local[8] = {D3DXVECTOR3(a.x, a.y, a.z), D3DXVECTOR3(b.x, a.y, a.z), D3DXVECTOR3(b.x, b.y, a.z),
                                  D3DXVECTOR3(a.x, b.y, a.z), D3DXVECTOR3(a.x, a.y, b.z), D3DXVECTOR3(b.x, a.y, b.z),
                                  D3DXVECTOR3(b.x, b.y, b.z), D3DXVECTOR3(a.x, b.y, b.z)};
    D3DXVECTOR3 w[8];
    for (int i = 0; i < 8; ++i) D3DXVec3TransformCoord(&w[i], &local[i], &m_WorldMatrix);
    static const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 5},
                                     {2, 6}, {3, 7}, {4, 5}, {5, 6}, {6, 7}, {7, 4}};
    for (const auto& e : edges) pDebug->AddLine(w[e[0]], w[e[1]], D3DXCOLOR(1, 1, 1, 1));
  }
}

// Tests a pixel against the meshes with the view and projection held in the cache. The first mesh
// hit in list order answers, not the nearest.
bool GeomObject::HitTest(unsigned x, unsigned y, float* pDistance) {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  D3DVIEWPORT9 vp{};
  if (IDirect3DDevice9* pDevice = pCache->GetDevice()) pDevice->GetViewport(&vp);
  if (vp.Width == 0 || vp.Height == 0) return false;
  const D3DXMATRIX* pView = pCache->GetTransform(D3DTS_VIEW);
  const D3DXMATRIX m = *pView * *pCache->GetTransform(D3DTS_PROJECTION);
  D3DXMATRIX inverse, inverseView;
  if (!D3DXMatrixInverse(&inverse, nullptr, &m) || !D3DXMatrixInverse(&inverseView, nullptr, pView)) return false;
  // Depth 2 unprojects to a point behind a perspective camera when far is well beyond near: near 2
  // and far 70000 give a view z of about -2. The line from it through the camera therefore runs
  // forward through the pixel, which is why the ray below uses camera - far.
  const D3DXVECTOR3 screen(2.0f * float(x) / float(vp.Width) - 1, 1 - 2.0f * float(y) / float(vp.Height), 2);
  D3DXVECTOR3 far, camera;
  D3DXVec3TransformCoord(&far, &screen, &inverse);
  const D3DXVECTOR3 origin(0, 0, 0);
  D3DXVec3TransformCoord(&camera, &origin, &inverseView);
  for (Mesh* p : m_Meshes) {
    if (p->m_bFrustumCulling && !p->m_bInFrustum) continue;
    D3DXVECTOR3 hit;
    if (!p->IntersectRay(&hit, nullptr, camera, camera - far, m_WorldMatrix)) continue;
    if (pDistance) {
      const D3DXVECTOR3 d = hit - camera, toFar = far - camera;
      *pDistance = D3DXVec3Length(&d);
      // The point far lies behind the camera, so a hit on its side is behind the viewer and gets a
      // negative distance.
      if (D3DXVec3Dot(&d, &toFar) >= 0) *pDistance = -*pDistance;
    }
    return true;
  }
  return false;
}
