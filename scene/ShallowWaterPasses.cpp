// The water's frame: reflection and refraction textures before the scene pass, the blur and the
// pond effect after it, and the texture-space transform that spends the textures' pixels on the
// water's own screen rectangle.
#include <cmath>
#include <cstring>

#include "D3D9/D3D9Perf.h"
#include "Graphics/BlurRender.h"
#include "Graphics/CDeviceStateCache.h"
#include "Graphics/PassMarker.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Windows/FloatBits.h"
#include "ShallowWater.h"

namespace {

// Clamps to 0..1 and rounds to the nearest byte, so 0.5 gives 128. The negated test sends NaN to 0
// as well.
BYTE ColorByte(float x) {
  if (x >= 1) return 255;
  if (!(x > 0)) return 0;
  return static_cast<BYTE>(static_cast<int>(x * 255 + 0.5f));
}

// Swaps the replacement materials in (or the own ones back), alpha flags following.
void SwapMaterials(WaterMaterialSwap& swap, bool in) {
  // Swapping out hands back what swapping in stored in m_OwnMaterials, so the calls must come in
  // pairs, in first. Null replacements and missing meshes are passed over in both directions.
  for (size_t i = 0; i < swap.m_Replacements.size(); ++i) {
    Material* pReplacement = swap.m_Replacements[i];
    Mesh* pMesh = swap.m_pObject->GetMesh(static_cast<unsigned>(i));
    if (!pReplacement || !pMesh) continue;
    if (in) {
      swap.m_OwnMaterials[i] = pMesh->GetMaterial();
      pMesh->SetMaterial(pReplacement);
    } else {
      pMesh->SetMaterial(swap.m_OwnMaterials[i]);
    }
  }
}

// The cache keeps the world-space plane and marks it out of date, while the device gets the plane
// at once. Direct3D 9 reads it as world space for fixed-function vertices but as clip space under
// a vertex shader.
void EnableClipPlane(CDeviceStateCache* pCache, const D3DXPLANE& plane) {
  pCache->m_WorldSpaceClipPlane = plane;
  pCache->m_bClipPlaneOutOfDate = true;
  pCache->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
  if (IDirect3DDevice9* pDevice = pCache->GetDevice()) pDevice->SetClipPlane(0, plane);
}

void DisableClipPlane(CDeviceStateCache* pCache) {
  if (pCache->GetRenderState(D3DRS_CLIPPLANEENABLE) != 0) pCache->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
}

}  // namespace

// Scale and shift start as the identity, so a false return still leaves a usable mapping. On a
// screen 800 pixels wide, bounds of 400 to 800 give u from 0.5 to 1 and, margin aside, scale 2 and
// shift -0.5: the clip range 0 to 1 moves to -0.5 to 0.5 and then widens to -1 to 1.
bool ShallowWater::ComputeTextureSpace(float minX, float minY, float maxX, float maxY, float width, float height,
                                       D3DXVECTOR2* pScale, D3DXVECTOR2* pShift) {
  *pScale = D3DXVECTOR2(1, 1);
  *pShift = D3DXVECTOR2(0, 0);
  if (!(width > 0) || !(height > 0)) return false;
  // Off-screen parts would only waste texels; fmax/fmin also turn NaN into the bound.
  const float x0 = std::fmin(std::fmax(minX, 0.0f), width), x1 = std::fmin(std::fmax(maxX, 0.0f), width);
  const float y0 = std::fmin(std::fmax(minY, 0.0f), height), y1 = std::fmin(std::fmax(maxY, 0.0f), height);
  // Bounds wholly to one side collapse in the clamp, -50 to -10 becoming 0 to 0, and leave no
  // rectangle to magnify.
  if (!(x1 > x0) || !(y1 > y0)) return false;
  const float umin = x0 / width - kScreenMargin, umax = x1 / width + kScreenMargin;
  const float vmin = y0 / height - kScreenMargin, vmax = y1 / height + kScreenMargin;
  *pScale = D3DXVECTOR2(1 / (umax - umin), 1 / (vmax - vmin));
  *pShift = D3DXVECTOR2(1 - umin - umax, 1 - vmin - vmax);
  return true;
}

D3DXMATRIX ShallowWater::PassProjection(const D3DXMATRIX& projection, const D3DXVECTOR2& scale,
                                        const D3DXVECTOR2& shift, bool refraction) {
  D3DXMATRIX t, s;
  // With row vectors the projection acts first, then the shift, then the scale, as
  // ComputeTextureSpace reckons. Clip y runs upwards while v runs downwards, hence the negated y
  // for refraction; the mirrored pass keeps the sign and so covers the rectangle upside down.
  D3DXMatrixTranslation(&t, shift.x, refraction ? -shift.y : shift.y, 0);
  D3DXMatrixScaling(&s, scale.x, scale.y, 1);
  return projection * t * s;
}

D3DXMATRIX ShallowWater::MirrorMatrix(const D3DXPLANE& waterPlane) {
  D3DXMATRIX m;
  // The D3DX call normalises the plane itself, so it need not have unit length. For the plane y =
  // 0 a point (x, y, z) goes to (x, -y, z).
  D3DXMatrixReflect(&m, &waterPlane);
  return m;
}

D3DCOLOR ShallowWater::FogColorBytes(const float rgb[3]) {
  return D3DCOLOR_ARGB(0, ColorByte(rgb[0]), ColorByte(rgb[1]), ColorByte(rgb[2]));
}

// Switching on takes effect at the next RenderTextures. Switching off must reset the mapping here,
// because RenderTextures then no longer writes it and the passes would keep the last rectangle.
void ShallowWater::SetUseTextureSpaceOptimization(bool use) {
  m_bTextureSpaceOptimization = use;
  if (use) return;
  m_ProjectionScale = D3DXVECTOR2(1, 1);
  m_ProjectionShift = D3DXVECTOR2(0, 0);
  m_WaterEffect.SetTextureSpace(m_ProjectionScale, m_ProjectionShift);
  m_WaterEffect.m_ProjectionScale[2] = m_WaterEffect.m_ProjectionScale[3] = 1;
}

int ShallowWater::RenderTextures(Camera* pCamera) {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  if (m_nMode != kModeOff && pCamera && m_pDevice) {
    m_WaterEffect.m_pCamera = pCamera;
    // Zeroed first: should the query fail, the zero size makes ComputeTextureSpace fall back to
    // the identity.
    D3DVIEWPORT9 vp{};
    m_pDevice->GetViewport(&vp);
    if (m_bTextureSpaceOptimization && m_pWaterObject) {
      pCamera->UpdateViewMatrix();
      float x0, y0, x1, y1;
      m_pWaterObject->GetScreenBounds(pCamera, &x0, &y0, &x1, &y1);
      ComputeTextureSpace(x0, y0, x1, y1, float(vp.Width), float(vp.Height), &m_ProjectionScale, &m_ProjectionShift);
      // The passes and the water effect must share one mapping, or the water would sample the
      // textures at the wrong place.
      m_WaterEffect.SetTextureSpace(m_ProjectionScale, m_ProjectionShift);
    }
    pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    pCache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    pCache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    pCache->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    if (m_ReflectionTarget.IsCreated()) {
      D3DPERF_BeginEvent(0xFFFFFFFF, L"Render_water_reflection_texture");
      RenderReflection(pCamera);
      D3DPERF_EndEvent();
    }
    MarkPassEnd("water reflection");
    if (m_bRefraction && m_RefractionTarget.IsCreated()) {
      D3DPERF_BeginEvent(0xFFFFFFFF, L"Render_water_refraction_texture");
      RenderRefraction(pCamera);
      D3DPERF_EndEvent();
    }
    MarkPassEnd("water refraction");
  }
  if (m_nMode != kModeOff && m_pWaterObject) {
    // Hidden even without a camera or device, so that the scene pass leaves the water to Render.
    // The cast below relies on type 0 being a GeomObject.
    m_pWaterObject->m_bVisible = false;
    for (Object* pChild : m_pWaterObject->m_Children)
      if (pChild->GetType() == 0) static_cast<GeomObject*>(pChild)->SetVisible(false, true);
  }
  return 0;
}

void ShallowWater::RenderReflection(Camera* pCamera) {
  // Nothing of the camera or the cache has been changed yet, so a failed Begin needs no undoing.
  if (FAILED(m_ReflectionTarget.Begin(true))) return;
  CDeviceStateCache* pCache = GetDeviceStateCache();
  pCache->PushStates();
  const D3DXMATRIX ownReflection = pCamera->m_MirrorReflection;
  const bool ownMirror = pCamera->m_bMirror;
  pCamera->m_MirrorReflection = MirrorMatrix(m_WaterPlane);
  pCamera->m_bMirror = true;
  EnableClipPlane(pCache, m_ReflectionClipPlane);
  const D3DXMATRIX projection = pCamera->m_Projection;
  pCamera->m_Projection = PassProjection(projection, m_ProjectionScale, m_ProjectionShift, false);
  pCamera->Apply();
  if (m_bReflectionFog) {
    pCache->SetRenderState(D3DRS_FOGENABLE, TRUE);
    pCache->SetRenderState(D3DRS_FOGCOLOR, FogColorBytes(m_ReflectionFogColor));
    // Render states are DWORDs, so the float goes in as its bit pattern: 0.5 is 0x3F000000.
    pCache->SetRenderState(D3DRS_FOGDENSITY, FloatBits(m_fReflectionFogDensity));
  }
  for (auto& pSwap : m_ReflectionSwaps) SwapMaterials(*pSwap, true);
  m_ReflectedParts.Render();
  for (auto& pSwap : m_ReflectionSwaps) SwapMaterials(*pSwap, false);

  m_ReflectionTarget.End();
  DisableClipPlane(pCache);
  pCamera->m_Projection = projection;
  pCamera->m_bMirror = ownMirror;
  pCamera->m_MirrorReflection = ownReflection;
  // The camera is shared with whatever is drawn next: its fields are put back first and then
  // applied again.
  pCamera->Apply();
  pCache->PopStates();
}

void ShallowWater::RenderRefraction(Camera* pCamera) {
  if (FAILED(m_RefractionTarget.Begin(true))) return;
  CDeviceStateCache* pCache = GetDeviceStateCache();
  pCache->PushStates();
  const D3DXMATRIX projection = pCamera->m_Projection;
  pCamera->m_Projection = PassProjection(projection, m_ProjectionScale, m_ProjectionShift, true);
  pCamera->Apply();
  EnableClipPlane(pCache, m_RefractionClipPlane);
  for (auto& pSwap : m_RefractionObjects) {
    GeomObject* pObject = pSwap->m_pObject;
    bool ownFormat = false;
    // One fixed-function mesh is enough to need the object's world transform on the device; if
    // that cannot be set, the whole object is skipped, before its materials are swapped.
    for (unsigned i = 0; i < pObject->GetNumMeshes(); ++i) ownFormat = ownFormat || pObject->GetMesh(i)->m_bFixedFunction;
    if (ownFormat && !pObject->SetWorldTransform()) continue;
    if (!pObject->IsVisible()) continue;
    SwapMaterials(*pSwap, true);
    for (unsigned i = 0; i < pObject->GetNumMeshes(); ++i) pObject->RenderMesh(m_pDevice, i);
    SwapMaterials(*pSwap, false);
  }
  m_RefractionTarget.End();
  DisableClipPlane(pCache);
  pCamera->m_Projection = projection;
  pCamera->Apply();
  pCache->PopStates();
}

int ShallowWater::Render() {
  if (m_nMode == kModeOff) return 0;
  m_WaterEffect.m_bSpecularTexture = true;
  m_WaterEffect.SetTexture(CWaterfallPond::kTextureSpecular, nullptr);
  if (!m_ReflectionTarget.HasTexture()) m_ReflectionTarget.CreateTexture();
  IDirect3DTexture9* pReflection = m_ReflectionTarget.GetTexture();
  if (m_pReflectionBlur && pReflection) {
    m_pReflectionBlur->SetSource(pReflection);
    D3DPERF_BeginEvent(0xFFFFFFFF, L"Blur_water_reflection");
    IDirect3DTexture9* pBlurred = m_pReflectionBlur->Render();
    D3DPERF_EndEvent();
    if (pBlurred) pReflection = pBlurred;
  }
  MarkPassEnd("reflection blur");
  m_pReflectionTexture = pReflection;
  m_WaterEffect.SetTexture(CWaterfallPond::kTextureReflection, pReflection);
  if (m_bRefraction) {
    if (!m_RefractionTarget.HasTexture()) m_RefractionTarget.CreateTexture();
    m_WaterEffect.SetTexture(CWaterfallPond::kTextureRefraction, m_RefractionTarget.GetTexture());
  }
  D3DPERF_BeginEvent(0xFFFFFFFF, L"Render_water");
  m_WaterEffect.Render();
  D3DPERF_EndEvent();
  return 0;
}
