/*
 * Sets up a pond: its own copy of the water mesh, simplified materials for objects mirrored in or
 * seen through the water, and the textures and tuning links of the pond effect. The owner first
 * sets m_pWaterObject, the bump and environment textures and m_bRefraction, then calls Init. Init
 * copies the mesh, reads the texture sizes, creates the render targets and the optional blur, and
 * hands the results to m_WaterEffect. Objects come in through the Accept methods, which filter
 * them, or directly through the Add methods.
 */
#include "ShallowWater.h"

#include <algorithm>
#include <cstring>

#include "D3DX9/DxErr.h"
#include "Graphics/BlurRender.h"
#include "Graphics/CBufferManager.h"
#include "Graphics/CDeviceStateCache.h"
#include "Scene/GeomObject.h"
#include "Scene/Material.h"
#include "Scene/Mesh.h"
#include "Utils/CLogFile.h"
#include "Utils/TuningControl.h"

// Fails without a device, mesh data or buffers. The copy is made once, so later movement of the
// object does not reach it.
HRESULT WaterSurfaceObject::Init(GeomObject* pObject) {
  m_Position = *pObject->GetPosition();
  m_pCache = GetDeviceStateCache();
  m_pDevice = m_pCache->GetDevice();
  if (!m_pDevice) return E_FAIL;
  Mesh* pMesh = pObject->GetMesh(0);
  if (!pMesh || !pMesh->m_pVertexData || !pMesh->m_pIndexData) return E_FAIL;
  m_wVertexCount = static_cast<WORD>(pMesh->GetNumVertices());
  m_uStride = pMesh->GetVertexSize();
  m_uTriangleCount = pMesh->GetNumTriangles();
  m_dwFVF = pMesh->GetFVF();
  // The loop below reads three floats, 12 bytes, at the start of a vertex, so a smaller stride
  // cannot hold a position.
  if (m_uStride < 12 || m_wVertexCount == 0 || m_uTriangleCount == 0) return E_FAIL;

  m_pVertexBuffer = GetVertexBufferManager()->CreateBuffer(UINT(m_wVertexCount) * m_uStride, m_dwFVF,
                                                           D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
                                                           "WaterSurfaceObject_Vertices");
  // Three 16-bit indices make 6 bytes per triangle.
  m_pIndexBuffer = GetIndexBufferManager()->CreateBuffer(m_uTriangleCount * 6, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                         D3DPOOL_DEFAULT, false, "WaterSurfaceObject_Indices");
  if (!m_pVertexBuffer || !m_pIndexBuffer) return E_FAIL;
  BYTE* pVertices = m_pVertexBuffer->Lock(true);
  // The smaller of the two sizes bounds the copy, so neither the source nor the buffer is overrun.
  const size_t vertexBytes = std::min<size_t>(m_pVertexBuffer->GetSize(), pMesh->m_pVertexData->size());
  std::memcpy(pVertices, pMesh->m_pVertexData->data(), vertexBytes);
  BYTE* pIndices = m_pIndexBuffer->Lock(true);
  const size_t indexBytes = std::min<size_t>(m_pIndexBuffer->GetSize(), pMesh->m_pIndexData->size() * sizeof(WORD));
  std::memcpy(pIndices, pMesh->m_pIndexData->data(), indexBytes);

  // World space: the pond effect draws the copy with an identity world matrix.
  const size_t whole = vertexBytes / m_uStride;
  for (size_t i = 0; i < whole; ++i) {
    D3DXVECTOR3 p;
    // Copied through a local vector because the vertices are raw bytes with a stride known only at
    // run time. The fields after the position stay as they are in the mesh.
    std::memcpy(&p, pVertices + i * m_uStride, sizeof(p));
    D3DXVec3TransformCoord(&p, &p, &pObject->m_WorldMatrix);
    std::memcpy(pVertices + i * m_uStride, &p, sizeof(p));
  }
  return S_OK;
}

// Sets streams and indices but no vertex format, shader or texture; the caller must have those in
// place.
void WaterSurfaceObject::Draw() {
  if (!m_pDevice || !m_pVertexBuffer || !m_pIndexBuffer) return;
  // Both updates come before the buffer pointers and offsets are read, so the draw uses the values
  // that hold afterwards.
  m_pVertexBuffer->Update();
  m_pIndexBuffer->Update();
  m_pDevice->SetStreamSource(0, m_pVertexBuffer->GetVertexBuffer(), m_pVertexBuffer->GetOffset(), m_uStride);
  m_pDevice->SetIndices(m_pIndexBuffer->GetIndexBuffer());
  // The index buffer's offset is in bytes and the draw wants a start index: byte 600 is index 300.
  // The vertex offset already went into SetStreamSource, so the base vertex stays 0.
  m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_wVertexCount, m_pIndexBuffer->GetOffset() / 2,
                                  m_uTriangleCount);
}

// ---------------------------------------------------------------------------------------------

namespace {

// Shared by NeedsClone and the constructor, so the maps that call for a clone are the same ones
// switched off in it.
const int kClonedMaps[] = {kMapBump, kMapEnvironment, kMapEnvironmentAlpha, kMapProjection, kMapSpecular};

}  // namespace

bool WaterMaterialSwap::NeedsClone(const Material& material) {
  for (int id : kClonedMaps)
    if (material.m_Effect.IsMapInUse(id)) return true;
  return false;
}

// Both vectors have one entry per mesh, so index i means mesh i in each. With keepMaterials they
// stay null and HasReplacement is false. The meshes are not touched here; the clones are just made
// ready.
WaterMaterialSwap::WaterMaterialSwap(GeomObject* pObject, bool keepMaterials)
    : m_pObject(pObject), m_OwnMaterials(pObject->GetNumMeshes(), nullptr),
      m_Replacements(pObject->GetNumMeshes(), nullptr) {
  if (keepMaterials) return;
  for (unsigned i = 0; i < pObject->GetNumMeshes(); ++i) {
    Material* pMaterial = pObject->GetMesh(i)->GetMaterial();
    if (!pMaterial || !NeedsClone(*pMaterial)) continue;
    Material* pClone = new Material(*pMaterial, pMaterial->GetName() + "_clone");
    // Changes the clone alone, so the original material keeps its maps for the normal scene pass.
    for (int id : kClonedMaps) pClone->m_Effect.SetMapInUse(id, false);
    pClone->SetEffectNameTemplate("Basic.*");
    pClone->m_bDirty = true;
    m_OwnMaterials[i] = pMaterial;
    m_Replacements[i] = pClone;
  }
}

WaterMaterialSwap::~WaterMaterialSwap() {
  // Null entries are harmless to delete. m_OwnMaterials is borrowed and must not be deleted here.
  for (Material* p : m_Replacements) delete p;
}

bool WaterMaterialSwap::HasReplacement() const {
  return std::any_of(m_Replacements.begin(), m_Replacements.end(), [](Material* p) { return p != nullptr; });
}

// ---------------------------------------------------------------------------------------------

ShallowWater::ShallowWater() : m_pLifetime(std::make_shared<ShallowWater*>(this)) {}

ShallowWater::~ShallowWater() {
  // The blur was built on the reflection target's texture, so it goes before the target releases
  // its surfaces.
  m_pReflectionBlur.reset();
  m_ReflectionTarget.ReleaseSurfaces();
  m_RefractionTarget.ReleaseSurfaces();
}

bool ShallowWater::HasDrawableMeshes(GeomObject* pObject) {
  for (unsigned i = 0; i < pObject->GetNumMeshes(); ++i)
    if (!pObject->GetMesh(i)->m_bHardwareSkinning) return true;
  return false;
}

bool ShallowWater::AcceptReflectedObject(GeomObject* pObject) {
  if (!pObject || !HasDrawableMeshes(pObject)) return false;
  AddReflectedObject(pObject);
  return true;
}

bool ShallowWater::AcceptRefractedObject(GeomObject* pObject) {
  if (!pObject || !HasDrawableMeshes(pObject)) return false;
  AddRefractedObject(pObject, false);
  return true;
}

void ShallowWater::AddReflectedObject(GeomObject* pObject) {
  m_ReflectedParts.AddObject(pObject);
  auto pSwap = std::make_unique<WaterMaterialSwap>(pObject, false);
  // The object is already queued in m_ReflectedParts, so a swap without a clone has no further use
  // and is destroyed on return.
  if (pSwap->HasReplacement()) m_ReflectionSwaps.push_back(std::move(pSwap));
}

void ShallowWater::AddRefractedObject(GeomObject* pObject, bool keepMaterials) {
  // Unlike the reflection list, this one keeps swaps without clones too, because the swap's
  // m_pObject is the entry for the object itself.
  m_RefractionObjects.push_back(std::make_unique<WaterMaterialSwap>(pObject, keepMaterials));
  m_WaterEffect.m_UnderwaterObjects.push_back(pObject);
}

void ShallowWater::SetClipPlaneShift(float shift) {
  m_fClipPlaneShift = shift;
  UpdateClipPlanes();
}

void ShallowWater::UpdateClipPlanes() {
  // The shift is stored by then, so a later call with a water object set will apply it.
  if (!m_pWaterObject) return;
  const D3DXVECTOR3 p = *m_pWaterObject->GetPosition();
  const D3DXVECTOR3 up(0, 0, 1), down(0, 0, -1);
  // The planes are moved apart so that the two passes overlap at the waterline. With the water at
  // z = 2 and a shift of 0.1, reflection keeps what lies above 1.9 and refraction what lies below
  // 2.1.
  const D3DXVECTOR3 below(p.x, p.y, p.z - m_fClipPlaneShift), above(p.x, p.y, p.z + m_fClipPlaneShift);
  D3DXPlaneFromPointNormal(&m_WaterPlane, &p, &up);
  D3DXPlaneFromPointNormal(&m_ReflectionClipPlane, &below, &up);
  D3DXPlaneFromPointNormal(&m_RefractionClipPlane, &above, &down);
}

void ShallowWater::ReadTextureSizes(TuningControl* pTuning) {
  auto read = [pTuning](const char* pName) {
    const float v = *pTuning->Get(pName);
    // Fractions are cut off, so 512.7 gives 512. Values below 1 or from 65536 up become 0, which
    // CreateRenderTargets treats as a missing size.
    return v >= 1 && v < 65536 ? static_cast<UINT>(v) : 0u;
  };
  if (m_bRefraction) {
    m_uRefractionWidth = read("Water.RefractionTexture.Hi.Width");
    m_uRefractionHeight = read("Water.RefractionTexture.Hi.Height");
  }
  m_uReflectionWidth = read("Water.ReflectionTexture.Hi.Width");
  m_uReflectionHeight = read("Water.ReflectionTexture.Hi.Height");
  if (m_bRefraction) {
    m_uDepthWidth = read("Water.DepthTexture.Hi.Width");
    m_uDepthHeight = read("Water.DepthTexture.Hi.Height");
  }
}

// Creates the targets in the order refraction, reflection, depth. A failure releases the ones made
// before it, so Init can call this again from the start.
HRESULT ShallowWater::CreateRenderTargets() {
  // The effect creates the depth target itself in CreateDepthTarget, so it needs the sizes first.
  m_WaterEffect.m_uDepthWidth = m_uDepthWidth;
  m_WaterEffect.m_uDepthHeight = m_uDepthHeight;
  HRESULT hr = S_OK;
  // A zero size would stand for the back buffer's size: a missing size is a failure here.
  if (m_bRefraction) {
    hr = m_uRefractionWidth && m_uRefractionHeight
             ? m_RefractionTarget.Create(m_pDevice, true, m_uRefractionWidth, m_uRefractionHeight, D3DFMT_UNKNOWN,
                                         nullptr)
             : E_FAIL;
    if (FAILED(hr)) return hr;
  }
  hr = m_uReflectionWidth && m_uReflectionHeight
           ? m_ReflectionTarget.Create(m_pDevice, true, m_uReflectionWidth, m_uReflectionHeight, D3DFMT_UNKNOWN,
                                       nullptr)
           : E_FAIL;
  if (FAILED(hr)) {
    m_RefractionTarget.ReleaseSurfaces();
    return hr;
  }
  if (m_bRefraction) {
    hr = m_WaterEffect.CreateDepthTarget();
    if (FAILED(hr)) {
      m_RefractionTarget.ReleaseSurfaces();
      m_ReflectionTarget.ReleaseSurfaces();
    }
  }
  return hr;
}

void ShallowWater::SetupReflectionBlur(TuningControl* pTuning) {
  const std::string S = "Water.ReflectionTexture.Smooth.";
  auto value = [pTuning](const std::string& name, float v) { return *pTuning->Get(name, v); };
  const bool advanced = value(S + "UseAdvancedSettings", 0) > 0.5f;
  // The default depends on the mode: simple settings start with a TotalBlur of 30, so the blur is
  // on, while advanced ones start with an IterNum of 0, so it is off until that is raised.
  const bool enabled = value(S + (advanced ? "IterNum" : "TotalBlur"), advanced ? 0.0f : 30.0f) > 0;
  if (!enabled) {
    // Without a blur, one from an earlier set-up is dropped and the effect reads the target's
    // texture directly.
    m_pReflectionBlur.reset();
    m_pReflectionTexture = m_ReflectionTarget.GetTexture();
    return;
  }
  const int size = static_cast<int>(value(S + "Size", 512));
  // The blur takes the texture in its constructor, so the texture must exist by then.
  if (!m_ReflectionTarget.HasTexture()) m_ReflectionTarget.CreateTexture();
  m_pReflectionBlur = std::make_unique<CRandomBlur>(m_pDevice, m_ReflectionTarget.GetTexture(), size, size, 0, true);
  m_pReflectionTexture = m_ReflectionTarget.GetTexture();
  // The links capture this token and not the water itself. Locking it fails once the water is
  // destroyed, and they also check m_pReflectionBlur, which a later set-up may have reset.
  const std::weak_ptr<ShallowWater*> token = m_pLifetime;
  value(S + "ModulateFactor", 1);
  pTuning->AddParameterLink(S + "ModulateFactor", [token](float v) {
    if (auto p = token.lock())
      if ((*p)->m_pReflectionBlur) (*p)->m_pReflectionBlur->m_fWeightFactor = v;
  });
  if (advanced) {
    pTuning->AddParameterLink(S + "IterNum", S + "StepNum", S + "Disp", [token](float iter, float steps, float disp) {
      if (auto p = token.lock())
        if ((*p)->m_pReflectionBlur)
          (*p)->m_pReflectionBlur->SetParameters(static_cast<int>(iter), static_cast<int>(steps), disp);
    });
  } else {
    pTuning->AddParameterLink(S + "TotalBlur", [token](float v) {
      if (auto p = token.lock())
        if ((*p)->m_pReflectionBlur) (*p)->m_pReflectionBlur->SetLevel(static_cast<int>(v));
    });
  }
}

void ShallowWater::HandTexturesToEffect() {
  m_WaterEffect.SetTexture(CWaterfallPond::kTextureBump, m_pBumpTextures[0]);
  m_WaterEffect.SetTexture(CWaterfallPond::kTextureBump1, m_pBumpTextures[1]);
  m_WaterEffect.SetTexture(CWaterfallPond::kTextureBump2, m_pBumpTextures[2]);
}

void ShallowWater::Init(TuningControl* pTuning) {
  m_pDevice = GetDeviceStateCache()->GetDevice();
  // Nothing is linked or created in this case; the mode alone tells that the water is off.
  if (!m_pWaterObject || !pTuning) {
    m_nMode = kModeOff;
    return;
  }
  // A failed copy is logged and set-up goes on: at least one of the buffers is then null, so Draw
  // returns at once.
  if (FAILED(m_Surface.Init(m_pWaterObject)))
    g_Log.Printf("Water: the water object %s has no mesh to draw\n", m_pWaterObject->GetName().c_str());
  m_WaterEffect.m_pWaterSurface = &m_Surface;
  m_WaterEffect.m_WaterPosition = *m_pWaterObject->GetPosition();
  // The position is set just before, so the effect's clip plane is computed after it.
  m_WaterEffect.ComputeClipPlane();

  ReadTextureSizes(pTuning);
  HandTexturesToEffect();

  HRESULT hr = CreateRenderTargets();
  // One more try after a failure. If that fails too, the water is turned off, but the rest of Init
  // still runs and makes its links.
  if (FAILED(hr)) hr = CreateRenderTargets();
  if (FAILED(hr)) {
    g_Log.Printf("Water: render targets (reflection %ux%u, refraction %ux%u, depth %ux%u) could not be created "
                 "twice (%s); the water is off\n",
                 m_uReflectionWidth, m_uReflectionHeight, m_uRefractionWidth, m_uRefractionHeight, m_uDepthWidth,
                 m_uDepthHeight, DXGetErrorString(hr));
    m_nMode = kModeOff;
  }

  const std::weak_ptr<ShallowWater*> token = m_pLifetime;
  // Blur and clear colour need an existing target; without one m_pReflectionTexture is left
  // unchanged.
  if (m_ReflectionTarget.IsCreated()) {
    SetupReflectionBlur(pTuning);
    const std::string C = "Water.ReflectionTexture.BackgroundColor.";
    pTuning->AddParameterLink(C + "r", C + "g", C + "b", [token](float r, float g, float b) {
      if (auto p = token.lock()) (*p)->m_ReflectionTarget.SetClearColor(D3DXCOLOR(r, g, b, 1.0f));
    });
  }

  m_WaterEffect.SetTexture(CWaterfallPond::kTextureEnvironment, m_pEnvironmentTexture);
  // Set this late because SetupReflectionBlur is what chooses m_pReflectionTexture.
  m_WaterEffect.SetTexture(CWaterfallPond::kTextureReflection, m_pReflectionTexture);

  pTuning->AddParameterLink("Water.ClipPlaneShift", [token](float v) {
    if (auto p = token.lock()) (*p)->SetClipPlaneShift(v);
  });
  pTuning->Get("Water.UseTextureSpaceOptimization", 0);
  // The tuning value is a float used as a switch: above 0.5 is on.
  pTuning->AddParameterLink("Water.UseTextureSpaceOptimization", [token](float v) {
    if (auto p = token.lock()) (*p)->SetUseTextureSpaceOptimization(v > 0.5f);
  });
  const bool simpleDiffuse = *pTuning->Get("Water.UseSimpleDiffuseWater", 0) > 0.5f;

  // The depth target is created only with refraction, so the effect must not expect a depth
  // texture without it.
  m_WaterEffect.m_bDepthTexture = m_WaterEffect.m_bDepthTexture && m_bRefraction;
  m_WaterEffect.m_bRefraction = m_bRefraction;
  m_WaterEffect.m_bSimpleDiffuse = simpleDiffuse;
  m_WaterEffect.m_bRebuild = true;
  m_WaterEffect.BindTuning("Water", pTuning, true);
}
