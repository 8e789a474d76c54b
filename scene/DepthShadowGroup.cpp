/*
 * Draws the depth of a set of casters from a shadow camera and hands the result, with a matrix and
 * tuned values, to the materials of the receivers. Create makes the target and the depth
 * materials, AddReceiver switches receiver materials to the shadow effects, and BindTuning
 * connects the values to tuning parameters. In a frame, Render settles the projection first, since
 * the depth pass and the receiver matrix must use the same one, then draws depth, hands out the
 * texture and writes the variables. The receiver material set and the last given texture pointer
 * tie AddReceiver to HandOutTexture, which swaps the texture when it changes.
 */
#include "DepthShadowGroup.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "EffectVariableWrites.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Material.h"
#include "Scene/Scene.h"
#include "Utils/CLogFile.h"
#include "Utils/TuningControl.h"

namespace {

// Positive on the side the normal points to, zero on the plane. The box normals point outwards, so
// a positive result there means outside.
float Side(const D3DXPLANE& plane, const D3DXVECTOR3& p) {
  return plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d;
}

}  // namespace

// Weights the cross products of the normals by the plane offsets and divides by the determinant.
// For x=2, y=3, z=4 the offsets are -2, -3, -4, the determinant is 1 and the result is (2, 3, 4).
D3DXVECTOR3 IntersectPlanes(const D3DXPLANE& p1, const D3DXPLANE& p2, const D3DXPLANE& p3) {
  const D3DXVECTOR3 n1(p1.a, p1.b, p1.c), n2(p2.a, p2.b, p2.c), n3(p3.a, p3.b, p3.c);
  D3DXVECTOR3 c23, c31, c12;
  D3DXVec3Cross(&c23, &n2, &n3);
  D3DXVec3Cross(&c31, &n3, &n1);
  D3DXVec3Cross(&c12, &n1, &n2);
  const float det = D3DXVec3Dot(&n1, &c23);
  // Only an exact zero or a non-finite determinant is turned away; nearly parallel planes still
  // give a point, possibly very far off. A caller cannot tell this origin from a real crossing
  // there.
  if (det == 0 || !std::isfinite(det)) return D3DXVECTOR3(0, 0, 0);
  return (c23 * -p1.d + c31 * -p2.d + c12 * -p3.d) / det;
}

// SetReceiverVariables writes an object's own threshold and bias into its materials, so objects
// sharing a material would overwrite each other's values. Separate clones prevent that.
void CloneDepthShadowMaterials(GeomObject* pObject, Scene* pScene) {
  for (Mesh* pMesh : pObject->m_Meshes) {
    Material* pMaterial = pMesh->GetMaterial();
    // The suffix test lets an object have both a custom threshold and a custom bias: the second
    // call finds the clones of the first and leaves them.
    if (!pMaterial || pMaterial->GetName().find("_DepthShadows") != std::string::npos) continue;
    Material* pClone = new Material(*pMaterial, pMaterial->GetName() + "_DepthShadows");
    pScene->m_OrphanMaterials.push_back(pClone);
    pMesh->SetMaterial(pClone);
  }
}

DepthShadowGroup::DepthShadowGroup() {
  D3DXMatrixIdentity(&m_DefaultProjection);
  // The planes have no initial value of their own, so they are built here from the default centre
  // and dimensions.
  UpdateBoxPlanes();
}

// Defined here because the unique pointers need the complete Material type, which the header only
// declares.
DepthShadowGroup::~DepthShadowGroup() = default;

bool DepthShadowGroup::Create(IDirect3DDevice9* pDevice, UINT width, UINT height) {
  // Two 16-bit float channels hold depth and its square; wider float formats are the nearest.
  const D3DFORMAT formats[] = {D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F};
  // One missing dimension is enough to skip the target. The depth materials are still made.
  const bool sized = width != kNoSize && height != kNoSize;
  if (!sized) g_Log.Printf("Depth shadows: group %s has no depth texture size; it is off\n", m_Name.c_str());
  // The order is the preference: the first format the device accepts ends the search.
  for (D3DFORMAT format : formats) {
    if (!sized) break;
    if (SUCCEEDED(m_DepthTarget.Create(pDevice, true, width, height, format, nullptr))) {
      if (format != D3DFMT_G16R16F)
        g_Log.Printf("Depth shadows: no D3DFMT_G16R16F target, using %s\n", GetFormatName(format));
      break;
    }
  }
  // Both channels start at 1, which is its own square, so a texel no caster covers still holds a
  // matching pair of depth and square.
  m_DepthTarget.SetClearColor(D3DXCOLOR(1, 1, 1, 1));
  m_pDepthMaterial = std::make_unique<Material>();
  m_pDepthMaterial->SetEffectNameTemplate("ProjectionDepthShadows_Depth");
  m_pDepthMaterial->m_bDirty = true;
  m_pSkinnedDepthMaterial = std::make_unique<Material>();
  m_pSkinnedDepthMaterial->SetEffectNameTemplate("ProjectionDepthShadows_DepthSkin");
  m_pSkinnedDepthMaterial->m_bDirty = true;
  return m_DepthTarget.IsCreated();
}

void DepthShadowGroup::BindTuning(TuningControl* pTuning, const std::string& prefix) {
  // The links copy this weak pointer, which does not keep the flag alive. A shared pointer in its
  // place would never expire, and a late tuning change would write into a destroyed group.
  const std::weak_ptr<bool> alive = m_pAlive;
  DepthShadowGroup* self = this;
  pTuning->AddParameterLink(prefix + ".BBoxCenter.x", prefix + ".BBoxCenter.y", prefix + ".BBoxCenter.z",
                            [=](float x, float y, float z) {
                              if (alive.expired()) return;
                              self->m_BoxCentre = D3DXVECTOR3(x, y, z);
                              self->UpdateBoxPlanes();
                            });
  pTuning->AddParameterLink(prefix + ".BBoxDimensions.x", prefix + ".BBoxDimensions.y", prefix + ".BBoxDimensions.z",
                            [=](float x, float y, float z) {
                              if (alive.expired()) return;
                              self->m_BoxDimensions = D3DXVECTOR3(x, y, z);
                              self->UpdateBoxPlanes();
                            });
  pTuning->AddParameterLink(prefix + ".RenderBBox", [=](float v) {
    if (!alive.expired()) self->m_bRenderBox = v > 0.5f;
  });
  pTuning->AddParameterLink(prefix + ".DistanceBias", [=](float v) {
    if (!alive.expired()) self->m_fDistanceBias = v;
  });
  pTuning->AddParameterLink(prefix + ".ShadowColor.r", prefix + ".ShadowColor.g", prefix + ".ShadowColor.b",
                            [=](float r, float g, float b) {
                              if (!alive.expired()) self->m_ShadowColor = D3DXVECTOR4(r, g, b, 1.0f);
                            });
  pTuning->AddParameterLink(prefix + ".ShadowColorAlt.r", prefix + ".ShadowColorAlt.g", prefix + ".ShadowColorAlt.b",
                            [=](float r, float g, float b) {
                              if (!alive.expired()) self->m_ShadowColorAlt = D3DXVECTOR4(r, g, b, 1.0f);
                            });
  pTuning->AddParameterLink(prefix + ".ShadowThreshold", [=](float v) {
    if (!alive.expired()) self->m_fShadowThreshold = v;
  });
  pTuning->AddParameterLink(prefix + ".BlurStrength", [=](float v) {
    if (!alive.expired()) self->m_fBlurStrength = v;
  });
  pTuning->AddParameterLink(prefix + ".MinBlurStrength", prefix + ".BlurStartDepth", [=](float minimum, float start) {
    if (!alive.expired()) self->m_BlurSettings = D3DXVECTOR4(minimum, start, 0, 0);
  });
  pTuning->Get(prefix + ".BlurDistFactorPower", 1.75f);
  pTuning->AddParameterLink(prefix + ".BlurDistFactorPower", [=](float v) {
    if (!alive.expired()) self->m_fBlurDistFactorPower = v;
  });
  // Links are made for the objects in the map at this moment, so custom objects must be added
  // before this call to be tunable. The object's name is part of the parameter name, so objects of
  // equal name share one parameter.
  for (auto& entry : m_CustomThresholds) {
    GeomObject* pObject = entry.first;
    pTuning->AddParameterLink(prefix + ".CustomShadowThreshold." + pObject->Object::GetName(), [=](float v) {
      if (!alive.expired()) self->m_CustomThresholds[pObject] = v;
    });
  }
  for (auto& entry : m_CustomDepthBiases) {
    GeomObject* pObject = entry.first;
    pTuning->AddParameterLink(prefix + ".CustomDepthBias." + pObject->Object::GetName(), [=](float v) {
      if (!alive.expired()) self->m_CustomDepthBiases[pObject] = v;
    });
  }
}

void DepthShadowGroup::AddReceiver(GeomObject* pObject, Scene* pScene, DepthShadowGroup* pOther) {
  // Looked up before the loop because it decides between the two ways of treating a material the
  // other group feeds: skip the mesh or copy the material.
  const bool otherReceives =
      pOther && std::find(pOther->m_Receivers.begin(), pOther->m_Receivers.end(), pObject) != pOther->m_Receivers.end();
  for (Mesh* pMesh : pObject->m_Meshes) {
    Material* pMaterial = pMesh->GetMaterial();
    if (!pMaterial) continue;
    if (pOther && pOther->m_ReceiverMaterials.count(pMaterial)) {
      if (otherReceives) {
        g_Log.Printf("Depth shadows: \"%s\" already shows the %s shadow; it does not show the %s one\n",
                     pObject->Object::GetName().c_str(), pOther->m_Name.c_str(), m_Name.c_str());
        continue;
      }
      // Shared with a receiver of the other group: this object's meshes get their own copy.
      Material* pOwn = new Material(*pMaterial, pMaterial->GetName() + "_" + m_Name);
      // The list is emptied so that the copy does not show the other group's texture beside this
      // group's.
      pOwn->m_Effect.m_ProjectionMap.m_Textures.clear();
      pScene->m_OrphanMaterials.push_back(pOwn);
      pMesh->SetMaterial(pOwn);
      pMaterial = pOwn;
    }
    if (!m_DepthTarget.HasTexture()) m_DepthTarget.CreateTexture();
    IDirect3DTexture9* pTexture = m_DepthTarget.GetTexture();
    // A material shared by several meshes or receivers comes through here repeatedly; the set
    // keeps the texture from being added to it twice.
    if (pTexture && !m_ReceiverMaterials.count(pMaterial)) {
      pMaterial->m_Effect.m_ProjectionMap.AddTexture(pTexture);
      m_pGivenTexture = pTexture;
    }
    if (!pMaterial->m_Effect.IsMapInUse(kMapProjection)) {
      pMaterial->m_Effect.SetMapInUse(kMapProjection, true);
      pMaterial->m_bDirty = true;
    }
    // Read before the template is replaced, because the old template is what tells the two kinds
    // of material apart.
    const bool mix = pMaterial->m_Effect.m_NameTemplate.find("MatDiffMix") != std::string::npos;
    pMaterial->SetEffectNameTemplate(mix ? "ProjectionDepthShadows_MatDiffMix.*" : "ProjectionDepthShadows_.*");
    pMaterial->m_bDirty = true;
    m_ReceiverMaterials.insert(pMaterial);
  }
  m_Receivers.push_back(pObject);
  m_ReceiverScenes.insert(pScene);
}

// The entry overrides the group's threshold even while it is 0. Adding the same object again keeps
// its present value.
void DepthShadowGroup::AddCustomThreshold(GeomObject* pObject, Scene* pScene) {
  m_CustomThresholds.emplace(pObject, 0.0f);
  CloneDepthShadowMaterials(pObject, pScene);
}

void DepthShadowGroup::AddCustomDepthBias(GeomObject* pObject, Scene* pScene) {
  m_CustomDepthBiases.emplace(pObject, 0.0f);
  CloneDepthShadowMaterials(pObject, pScene);
}

// Must run after a change of centre or dimensions: FitProjection reads the planes, while
// IsInsideBox reads the two vectors directly. With centre 0 and height 200 the upper z plane is
// (0, 0, 1, -100), so a point at z=120 lies 20 outside.
void DepthShadowGroup::UpdateBoxPlanes() {
  const D3DXVECTOR3& c = m_BoxCentre;
  const D3DXVECTOR3 h = m_BoxDimensions / 2;
  const D3DXVECTOR3 points[6] = {D3DXVECTOR3(c.x - h.x, c.y, c.z), D3DXVECTOR3(c.x + h.x, c.y, c.z),
                                 D3DXVECTOR3(c.x, c.y - h.y, c.z), D3DXVECTOR3(c.x, c.y + h.y, c.z),
                                 D3DXVECTOR3(c.x, c.y, c.z - h.z), D3DXVECTOR3(c.x, c.y, c.z + h.z)};
  const D3DXVECTOR3 normals[6] = {D3DXVECTOR3(-1, 0, 0), D3DXVECTOR3(1, 0, 0),  D3DXVECTOR3(0, -1, 0),
                                  D3DXVECTOR3(0, 1, 0),  D3DXVECTOR3(0, 0, -1), D3DXVECTOR3(0, 0, 1)};
  for (int i = 0; i < 6; ++i) D3DXPlaneFromPointNormal(&m_BoxPlanes[i], &points[i], &normals[i]);
}

// The comparisons are strict: a point exactly on a face is outside here, although FitProjection
// counts such a point as inside.
bool DepthShadowGroup::IsInsideBox(const D3DXVECTOR3& p) const {
  const D3DXVECTOR3 h = m_BoxDimensions / 2;
  return p.x > m_BoxCentre.x - h.x && p.x < m_BoxCentre.x + h.x && p.y > m_BoxCentre.y - h.y &&
         p.y < m_BoxCentre.y + h.y && p.z > m_BoxCentre.z - h.z && p.z < m_BoxCentre.z + h.z;
}

void DepthShadowGroup::RenderDepth(IDirect3DDevice9* pDevice) {
  (void)pDevice;
  if (!m_bEnabled || !m_pShadowCamera) return;
  // Leaves before a camera or mesh material is touched, so nothing needs restoring.
  if (FAILED(m_DepthTarget.Begin(true))) return;
  Camera* pPrevious = CurrentCamera;
  m_pShadowCamera->Apply();
  // A mesh queued twice (a unit both listed and matched) keeps its own material: only the
  // first sight of it is remembered.
  std::vector<std::pair<Mesh*, Material*>> saved;
  for (RenderQueueObjectPart* pPart : m_Casters.GetParts()) {
    auto* pGeomPart = dynamic_cast<GeomObjectPart*>(pPart);
    // Other kinds of parts keep their own material but stay in the queue and are drawn with it.
    if (!pGeomPart) continue;
    Mesh* pMesh = pGeomPart->m_pOwner->GetMesh(pGeomPart->m_uMeshIndex);
    if (!pMesh) continue;
    if (std::none_of(saved.begin(), saved.end(), [pMesh](const auto& s) { return s.first == pMesh; }))
      saved.emplace_back(pMesh, pMesh->GetMaterial());
    // Meshes with bones need the skinned variant, so that their depth follows the pose.
    pMesh->SetMaterial(pMesh->m_Bones.empty() ? m_pDepthMaterial.get() : m_pSkinnedDepthMaterial.get());
  }
  m_Casters.Render();
  // The materials belong to the meshes, not to the queue, so without this later passes would draw
  // the casters with the depth material.
  for (const auto& entry : saved) entry.first->SetMaterial(entry.second);
  if (pPrevious) pPrevious->Apply();
  m_DepthTarget.End();
}

// Takes the four side edges of the viewer's frustum, shortens them to the box, and encloses their
// eight end points in the shadow camera's view space. The shadow camera's view matrix must be
// current, which Render sees to.
D3DXMATRIX DepthShadowGroup::FitProjection(Camera* pViewer) {
  Camera* S = m_pShadowCamera;
  const D3DXPLANE* f = pViewer->UpdateFrustum();
  const int pairs[4][2] = {{kFrustumLeft, kFrustumTop},
                           {kFrustumLeft, kFrustumBottom},
                           {kFrustumRight, kFrustumTop},
                           {kFrustumRight, kFrustumBottom}};
  D3DXVECTOR3 points[8];
  for (int e = 0; e < 4; ++e) {
    const D3DXVECTOR3 A = IntersectPlanes(f[pairs[e][0]], f[pairs[e][1]], f[kFrustumNear]);
    D3DXVECTOR3 B = IntersectPlanes(f[pairs[e][0]], f[pairs[e][1]], f[kFrustumFar]);
    bool aInside = true, bInside = true;
    for (const D3DXPLANE& plane : m_BoxPlanes) {
      aInside = aInside && !(Side(plane, A) > 0);
      bInside = bInside && !(Side(plane, B) > 0);
    }
    // Only an edge that starts inside and ends outside is shortened. An edge that starts outside
    // or lies wholly inside keeps both ends.
    if (aInside && !bInside) {
      float nearest = FLT_MAX;
      D3DXVECTOR3 clipped = B;
      for (const D3DXPLANE& plane : m_BoxPlanes) {
        // The intersection call works on an endless line, so planes that do not separate the two
        // ends are dropped first.
        if (!(Side(plane, A) * Side(plane, B) < 0)) continue;
        D3DXVECTOR3 hit;
        if (!D3DXPlaneIntersectLine(&hit, &plane, &A, &B)) continue;
        const D3DXVECTOR3 d = hit - A;
        const float distance = D3DXVec3Length(&d);
        // Starting inside, the edge leaves the box at the first plane it crosses. From (0,0,0) to
        // (400,200,0) in the default box, the x plane is hit at (150,75,0), distance about 168,
        // and the y plane at (300,150,0), about 335; the first is the real exit.
        if (distance < nearest) {
          nearest = distance;
          clipped = hit;
        }
      }
      B = clipped;
    }
    points[2 * e] = A;
    points[2 * e + 1] = B;
  }
  D3DXVECTOR3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (const D3DXVECTOR3& p : points) {
    D3DXVECTOR4 v;
    D3DXVec3Transform(&v, &p, &S->m_View);
    lo = D3DXVECTOR3(std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z));
    hi = D3DXVECTOR3(std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z));
  }
  D3DXMATRIX P;
  // The sides fit tightly, but the depth range can only grow beyond the camera's own near and far
  // planes. Casters between the shadow camera and the visible part therefore stay in range.
  D3DXMatrixOrthoOffCenterLH(&P, lo.x, hi.x, lo.y, hi.y, std::min(S->m_fNearPlane, lo.z),
                             std::max(S->m_fFarPlane, hi.z));
  const float w = float(m_DepthTarget.GetWidth()), h = float(m_DepthTarget.GetHeight());
  // Relates the texture size, in units of 1024 texels, to the width covered. A 2048 texel target
  // over 200 units gives 1 / (0.5 * 200) = 0.01; half the texels give 0.005.
  m_ProjectionSize = D3DXVECTOR4(1 / ((1024 / w) * (hi.x - lo.x)), 1 / ((1024 / h) * (hi.y - lo.y)), 0, 0);
  return P;
}

void DepthShadowGroup::Render(IDirect3DDevice9* pDevice, Camera* pViewer, bool fit) {
  if (!m_bEnabled || !m_pShadowCamera) return;
  Camera* S = m_pShadowCamera;
  // Both view matrices are refreshed before the fit, which reads the shadow camera's matrix and
  // the viewer's position and frustum.
  S->UpdateViewMatrix();
  D3DXMATRIX P = m_DefaultProjection;
  if (pViewer) pViewer->UpdateViewMatrix();
  if (fit && pViewer && IsInsideBox(*pViewer->GetPosition())) {
    P = FitProjection(pViewer);
  } else {
    const float w = float(m_DepthTarget.GetWidth()), h = float(m_DepthTarget.GetHeight());
    // The same measure as in FitProjection, taken from the shadow camera's fixed orthographic
    // size.
    m_ProjectionSize = D3DXVECTOR4(1 / ((1024 / w) * S->m_fOrthoWidth), 1 / ((1024 / h) * S->m_fOrthoHeight), 0, 0);
  }
  // Stored on the camera before the depth pass because SetReceiverVariables reads it from there; a
  // different matrix would shift the shadows against the depth texture.
  S->m_Projection = P;
  RenderDepth(pDevice);
  HandOutTexture();
  SetReceiverVariables();
}

void DepthShadowGroup::HandOutTexture() {
  // A texture handed out before and since freed by a device reset is made again here.
  IDirect3DTexture9* pTexture = m_DepthTarget.HasTexture() || m_pGivenTexture ? m_DepthTarget.GetTexture() : nullptr;
  if (!pTexture || pTexture == m_pGivenTexture) return;
  auto give = [&](Material* pMaterial) {
    std::vector<IDirect3DTexture9*>& textures = pMaterial->m_Effect.m_ProjectionMap.m_Textures;
    // Replacing in place keeps the order of other textures in the list. A material that held no
    // earlier texture of this group gets the new one appended below.
    std::replace(textures.begin(), textures.end(), m_pGivenTexture, pTexture);
    if (std::find(textures.begin(), textures.end(), pTexture) == textures.end()) textures.push_back(pTexture);
    pMaterial->m_Effect.m_ProjectionMap.m_bChanged = true;  // the bound texture variable follows
  };
  for (Material* pMaterial : m_ReceiverMaterials) give(pMaterial);
  // Copies of receiver materials made later (cloned units) hold the old texture too; the old
  // pointer is only compared, never followed: after a reset it names freed memory.
  if (m_pGivenTexture) {
    auto holdsOld = [&](Material* pMaterial) {
      if (!pMaterial || m_ReceiverMaterials.count(pMaterial)) return false;
      const auto& textures = pMaterial->m_Effect.m_ProjectionMap.m_Textures;
      return std::find(textures.begin(), textures.end(), m_pGivenTexture) != textures.end();
    };
    // Both lists are searched because the clones made for custom values and the copies made in
    // AddReceiver are kept among the orphan materials.
    for (Scene* pScene : m_ReceiverScenes) {
      for (auto& entry : pScene->m_Materials)
        if (holdsOld(entry.second)) give(entry.second);
      for (Material* pMaterial : pScene->m_OrphanMaterials)
        if (holdsOld(pMaterial)) give(pMaterial);
    }
  }
  // Stored last: the replacement and the search above both compare with the old pointer.
  m_pGivenTexture = pTexture;
}

void DepthShadowGroup::SetReceiverVariables() {
  D3DXMATRIX viewProjection = m_pShadowCamera->m_View * m_pShadowCamera->m_Projection, M;
  // Transposed because shader constants hold a matrix by columns by default, while D3DX matrices
  // are laid out by rows.
  D3DXMatrixTranspose(&M, &viewProjection);
  for (GeomObject* pObject : m_Receivers) {
    auto threshold = m_CustomThresholds.find(pObject);
    auto bias = m_CustomDepthBiases.find(pObject);
    const float thresholdValue = threshold != m_CustomThresholds.end() ? threshold->second : m_fShadowThreshold;
    const float biasValue = bias != m_CustomDepthBiases.end() ? bias->second : m_fDistanceBias;
    for (Mesh* pMesh : pObject->m_Meshes) {
      Material* pMaterial = pMesh->GetMaterial();
      if (!pMaterial) continue;
      // A dirty material is updated before its technique is fetched, since the update may select
      // another one.
      if (pMaterial->m_bDirty) pMaterial->UpdateEffect();
      Technique* T = pMaterial->m_Effect.GetSelectedTechnique();
      if (!pMaterial->m_Effect.IsTechniqueValid() || !T) continue;
      SetTechniqueMatrix(*T, "ShadowWorldViewProjectionMatrix", M, m_MissingVariables);
      // Scalars travel in the x component of a vector. The blur strength fills x and y, with the
      // distance power in z.
      const std::pair<const char*, D3DXVECTOR4> values[] = {
          {"ShadowColor", m_ShadowColor},
          {"ShadowColorAlt", m_ShadowColorAlt},
          {"DistanceBias", D3DXVECTOR4(biasValue, 0, 0, 0)},
          {"ShadowThreshold", D3DXVECTOR4(thresholdValue, 0, 0, 0)},
          {"BlurStrength", D3DXVECTOR4(m_fBlurStrength, m_fBlurStrength, m_fBlurDistFactorPower, 0)},
          {"BlurSettings", m_BlurSettings},
          {"ProjectionSize", m_ProjectionSize}};
      for (const auto& value : values) {
        // Effect variants need not use all of these values, so an unused one is passed over
        // without counting as missing. The matrix above is written without this test.
        if (T->IsVariableUsed(value.first)) SetTechniqueVector(*T, value.first, value.second, m_MissingVariables);
      }
    }
  }
}
