/*
 * Bakes the vertices of a boned geometry object into world-space bind records, then poses those
 * records into the meshes' own vertex buffers. Initialize builds the records and the bone table on
 * the first Apply, and again when a mesh no longer matches its record. After that, Apply refreshes
 * the palette from the bones and hands palette and records to the kernels. The first build must
 * read the object's world matrix and vertices before Apply resets the matrix and overwrites the
 * buffers. Posing never alters the records, so rounding errors do not build up from frame to
 * frame.
 */
#include "Scene/SkeletalAnimationModifierSSE.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Graphics/CBufferManager.h"
#include "Scene/FVFVertexView.h"
#include "Scene/GeomObject.h"
#include "Scene/Material.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "Utils/CLogFile.h"
#include "Utils/FormatString.h"

namespace {

const DWORD kTwoSetStreamFVF = 0x312;  // D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX3, sets of two floats
// Position 12, normal 12 and three sets of 8 bytes: 12 + 12 + 24 = 48.
const UINT kTwoSetStreamStride = 48;

void SetIdentity(float* m) {
  std::memset(m, 0, 64);
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes become 128 and 0
// becomes 64. The zero fill gives texture sets a mesh lacks a defined value. Null on failure; the
// block is released with free.
BYTE* AllocateAligned(size_t bytes) {
  const size_t rounded = (bytes + 63) / 64 * 64;
  BYTE* p = static_cast<BYTE*>(std::aligned_alloc(64, rounded ? rounded : 64));
  if (p) std::memset(p, 0, rounded ? rounded : 64);
  return p;
}

// The layout the kernels write: position, normal and set 0 (two floats) from byte 0, and sets
// 1 and 2 after them for wide records.
bool FitsKernel(const FVFVertexView& view, UINT stride, bool wide) {
  if ((view.m_dwFVF & D3DFVF_POSITION_MASK) != D3DFVF_XYZ || !view.m_bHasNormal || view.m_uNormalOffset != 12)
    return false;
  // Any of these would lie between the normal and set 0, which the kernels write at byte 24.
  if (view.m_bHasDiffuse || view.m_bHasSpecular || (view.m_dwFVF & D3DFVF_PSIZE)) return false;
  if (view.m_uNumTexCoords < 1 || view.m_TexCoordFloats[0] != 2) return false;
  if (!wide) return stride >= 32;
  // Sets after the third are not checked because the kernels stop at byte 48.
  for (UINT s = 1; s < view.m_uNumTexCoords && s < 3; ++s)
    if (view.m_TexCoordFloats[s] != 2) return false;
  return stride >= 48;
}

}  // namespace

SkeletalAnimationModifierSSE::SkeletalAnimationModifierSSE(Scene* pScene, const CLocalTimer& clock)
    : m_pScene(pScene), m_Clock(clock) {
  // Entries no bone claims must leave a vertex where it is. Apply writes only indices below
  // kBoneTableSize, so entry 255 keeps this identity.
  for (size_t i = 0; i < kSkinPaletteSize; ++i) SetIdentity(&m_Palette[i * 16]);
  for (TBone& b : m_Bones) D3DXMatrixIdentity(&b.bindOffset);
}

SkeletalAnimationModifierSSE::~SkeletalAnimationModifierSSE() = default;

// Records and palette must be 16-byte aligned, since the SSE kernel uses aligned loads; the
// destination may have any alignment.
void SkeletalAnimationModifierSSE::SkinVertices(UINT count, const BYTE* skin, UINT recordStride, BYTE* dest,
                                                UINT destStride, const float* palette) {
  if (SkinKernel::HaveSSE())
    SkinKernel::SkinSSE(count, skin, recordStride, dest, destStride, palette);
  else
    SkinKernel::SkinScalar(count, skin, recordStride, dest, destStride, palette);
}

void SkeletalAnimationModifierSSE::SkinVerticesWithTangents(UINT count, const BYTE* skin, UINT recordStride,
                                                            BYTE* dest, UINT destStride, const float* palette,
                                                            const float* tangents, float* tangentDest) {
  if (SkinKernel::HaveSSE())
    SkinKernel::SkinWithTangentsSSE(count, skin, recordStride, dest, destStride, palette, tangents, tangentDest);
  else
    SkinKernel::SkinWithTangentsScalar(count, skin, recordStride, dest, destStride, palette, tangents, tangentDest);
}

void SkeletalAnimationModifierSSE::Initialize(GeomObject& object) {
  // Emptying the table first keeps a rebuild from reporting its own earlier bones as already
  // present.
  for (TBone& b : m_Bones) {
    b.pBone = nullptr;
    D3DXMatrixIdentity(&b.bindOffset);
  }
  m_bInitialised = true;
  m_Meshes.clear();
  const std::string& objectName = object.Object::GetName();

  for (unsigned k = 0; k < object.GetNumMeshes(); ++k) {
    Mesh* pMesh = object.GetMesh(k);
    if (!pMesh) continue;
    // Done before the vertex count, skin data and tangent buffer are read, so that the record
    // matches whatever this leaves in the mesh.
    if (!pMesh->m_pTangentBuffer && pMesh->m_pMaterial) {
      if (pMesh->m_pMaterial->m_bDirty) pMesh->m_pMaterial->UpdateEffect();
      if (pMesh->m_pMaterial->UsesTangentStream()) pMesh->CreateTangentStream();
    }
    if (pMesh->m_Bones.empty()) {
      g_Log.Printf("Error: mesh %u of object %s doesn't contain bones!\n", k, objectName.c_str());
      continue;
    }
    const UINT count = pMesh->m_uNumVertices;
    if (pMesh->m_SkinData.size() < count || pMesh->m_SkinData.empty()) {
      g_Log.Printf("Error: mesh %u of object %s doesn't contain bone weights!\n", k, objectName.c_str());
      continue;
    }
    if (!pMesh->m_pVertexBuffer) continue;
    const FVFVertexView view(pMesh->m_pVertexBuffer->GetFormat());
    const bool wide = view.m_uNumTexCoords >= 2;
    // A wide record makes the kernel write sets 1 and 2 together, up to byte 48. A vertex with two
    // sets is only 12 + 12 + 8 + 8 = 40 bytes, so its neighbour would be overwritten; such a mesh
    // moves to a stream with room for a third set.
    const bool twoSets = view.m_uNumTexCoords == 2;
    // The kernels write a fixed layout: a mesh they would write past or into other parts of is
    // left unskinned.
    const UINT destStride = twoSets ? kTwoSetStreamStride : pMesh->m_uVertexSize;  // two sets: a stream of its own
    if (!FitsKernel(view, destStride, wide) ||
        pMesh->m_pVertexBuffer->GetSize() < static_cast<size_t>(count) * pMesh->m_uVertexSize) {
      g_Log.Printf("Error: mesh %u of object %s has a vertex layout that cannot be skinned\n", k, objectName.c_str());
      continue;
    }

    // Normals go through the inverse transpose so that they stay perpendicular to the surface
    // under uneven scaling: a scale of 2 along x halves a normal's x.
    const D3DXMATRIX& W = object.m_WorldMatrix;
    D3DXMATRIX inverse, N;
    D3DXMatrixInverse(&inverse, nullptr, &W);
    D3DXMatrixTranspose(&N, &inverse);

    TSkinMesh record;
    record.meshIndex = k;
    record.stride = wide ? 80 : 64;
    record.count = count;
    record.bytesWritten = wide ? 48 : 32;
    record.vertices.reset(AllocateAligned(static_cast<size_t>(count) * record.stride));
    if (!record.vertices) continue;
    const bool tangents = pMesh->m_pTangentBuffer && pMesh->m_pTangentBuffer->GetSize() >= count * 32u;
    // Eight floats a vertex, 32 bytes. An empty vector later tells Apply to take the kernel
    // without tangents.
    if (tangents) record.bindTangents.assign(static_cast<size_t>(count) * 8, 0.0f);

    std::shared_ptr<CManagedBuffer> pStream;
    BYTE* pStreamData = nullptr;
    if (twoSets) {
      pStream = GetVertexBufferManager()->CreateBuffer(
          count * kTwoSetStreamStride, kTwoSetStreamFVF, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
          FormatString("%smesh%02u_skeletal", objectName.c_str(), k));
      if (pStream) pStreamData = pStream->Lock(true);
    }

    const BYTE* src = pMesh->m_pVertexBuffer->Lock(false);
    const float* srcTangents =
        tangents ? reinterpret_cast<const float*>(pMesh->m_pTangentBuffer->Lock(false)) : nullptr;
    if (src) {
      for (UINT i = 0; i < count; ++i) {
        const BYTE* v = src + static_cast<size_t>(i) * pMesh->m_uVertexSize;
        SkinVertex& s = *reinterpret_cast<SkinVertex*>(record.vertices.get() + static_cast<size_t>(i) * record.stride);
        D3DXVECTOR3 p, n, out;
        std::memcpy(&p, v, 12);
        std::memcpy(&n, v + 12, 12);
        D3DXVec3TransformCoord(&out, &p, &W);
        s.position[0] = out.x, s.position[1] = out.y, s.position[2] = out.z, s.position[3] = 1.0f;
        D3DXVec3TransformNormal(&out, &n, &N);
        s.normal[0] = out.x, s.normal[1] = out.y, s.normal[2] = out.z, s.normal[3] = 0.0f;

        const TSkinRecord& sk = pMesh->m_SkinData[i];
        // Only three weights are stored and the fourth is what they leave: 0.5, 0.25 and 0.125
        // give 0.125. The sum is therefore 1 but for rounding, which the scaling below takes out.
        float w[4] = {sk.m_Weights[0], sk.m_Weights[1], sk.m_Weights[2],
                      1.0f - (sk.m_Weights[0] + sk.m_Weights[1] + sk.m_Weights[2])};
        const float sum = w[0] + w[1] + w[2] + w[3];
        if (std::fabs(sum) > FLT_EPSILON)
          for (float& x : w) x *= 1.0f / sum;
        // The used slots go first, so that the kernel's first n slots are the bones that are
        // there; used weights that sum to nothing are shared out evenly.
        DWORD used = 0;
        float usedSum = 0;
        // Indices 7, 255, 12, 255 with weights 0.5, 0.2, 0.3, 0 become 7 and 12 with 0.5 and 0.3,
        // used = 2. The dropped 0.2 is not shared out; the kernel's division by the blended w
        // makes up for it in the position.
        for (int j = 0; j < 4; ++j) {
          if (sk.m_Indices[j] == kNoBone) continue;
          s.indices[used] = sk.m_Indices[j];
          s.weights[used] = w[j];
          usedSum += w[j];
          ++used;
        }
        for (DWORD j = used; j < 4; ++j) {
          s.indices[j] = kNoBone;
          s.weights[j] = 0.0f;
        }
        if (used == 0) {
          // Slot 0 already holds kNoBone from the loop above, so the vertex stays at its baked
          // position.
          s.weights[0] = 1.0f;  // palette entry 255: the identity
          used = 1;
        } else if (!(std::fabs(usedSum) > 1e-6f) || !std::isfinite(usedSum)) {
          // The kernel divides by the blended w, which is the weight sum, so a sum of zero must
          // not reach it. The negated test also catches NaN. Three used slots get 1/3 each.
          for (DWORD j = 0; j < used; ++j) s.weights[j] = 1.0f / used;
        }
        // At least 1 here, as the kernels read slot 0 without looking at the count.
        s.numInfluences = used;

        if (srcTangents) {
          const float* t = srcTangents + static_cast<size_t>(i) * 8;
          float* bt = &record.bindTangents[static_cast<size_t>(i) * 8];
          for (int f = 0; f < 2; ++f) {
            D3DXVECTOR3 d(t[f * 4], t[f * 4 + 1], t[f * 4 + 2]), r;
            D3DXVec3TransformNormal(&r, &d, &N);
            // The fourth float is carried over untransformed; the kernels pass it on as well.
            bt[f * 4] = r.x, bt[f * 4 + 1] = r.y, bt[f * 4 + 2] = r.z, bt[f * 4 + 3] = t[f * 4 + 3];
          }
        }
        std::memcpy(s.texCoord0, v + view.m_TexCoordOffsets[0], 8);
        // Bytes 64 to 79 exist only in wide records, so the pointer is used only under the tests
        // below. With two sets, bytes 72 to 79 keep the zeros of the allocation.
        BYTE* wideSets = record.vertices.get() + static_cast<size_t>(i) * record.stride + 64;
        if (wide) std::memcpy(wideSets, v + view.m_TexCoordOffsets[1], 8);
        if (view.m_uNumTexCoords >= 3) std::memcpy(wideSets + 8, v + view.m_TexCoordOffsets[2], 8);
        if (pStreamData) {
          BYTE* d = pStreamData + static_cast<size_t>(i) * kTwoSetStreamStride;
          std::memcpy(d, v, 24);
          std::memcpy(d + 24, v + view.m_TexCoordOffsets[0], 8);
          std::memcpy(d + 32, v + view.m_TexCoordOffsets[1], 8);
        }
      }
    }
    // Swapped only after the loop, which still reads from the old buffer. Format, stride and
    // buffer have to change together, because Apply takes its stride from the mesh.
    if (pStream) {
      pMesh->m_pVertexBuffer = pStream;
      pMesh->m_dwFVF = kTwoSetStreamFVF;
      pMesh->m_uVertexSize = kTwoSetStreamStride;
      pMesh->m_pVertexData = std::make_shared<std::vector<BYTE>>(pStream->m_Data);
    }
    m_Meshes.push_back(std::move(record));
  }

  // The bones: from the first mesh's list only.
  Mesh* pFirst = object.GetMesh(0);
  if (!pFirst || !m_pScene) return;
  for (const Mesh::TBone& entry : pFirst->m_Bones) {
    Object* pBone = m_pScene->FindObject(entry.m_Name);
    if (!pBone) {
      g_Log.Printf("Error: can't find bone object %s\n", entry.m_Name.c_str());
      continue;
    }
    // Comes before the index checks, so a bone's own geometry is hidden even when its table entry
    // is refused.
    if (pBone->GetType() == 0) static_cast<GeomObject*>(pBone)->m_bVisible = false;
    const int p = entry.m_Index;
    if (p >= kBoneTableSize) {
      g_Log.Printf("Error: bone %s with index %i is outside the bone table!\n", pBone->Object::GetName().c_str(), p);
      continue;
    }
    // The first bone to claim an index keeps it.
    if (m_Bones[p].pBone) {
      g_Log.Printf("Error: bone %s with index %i is already present!\n", pBone->Object::GetName().c_str(), p);
      continue;
    }
    // One past the highest index, not a number of bones: indices 0, 3 and 7 give 8, and Apply
    // skips the gaps.
    m_nBoneCount = std::max(m_nBoneCount, p + 1);
    m_Bones[p].pBone = pBone;
    // The bone's present pose is taken as its bind pose, so the skeleton must stand as the
    // vertices were modelled when this runs. Until the bone moves, offset times world is the
    // identity.
    D3DXMatrixInverse(&m_Bones[p].bindOffset, nullptr, &pBone->m_WorldMatrix);
  }
}

void SkeletalAnimationModifierSSE::Apply(Object& object) {
  if (object.GetType() != 0 || !m_bUpdate) return;
  GeomObject& geom = static_cast<GeomObject&>(object);
  if (!m_bInitialised) {
    Initialize(geom);
  } else {
    for (const TSkinMesh& record : m_Meshes) {
      Mesh* pMesh = geom.GetMesh(record.meshIndex);
      if (!pMesh || pMesh->m_uNumVertices != record.count) {
        Initialize(geom);
        break;
      }
    }
  }
  // The skinned vertices are already in world space, and any other matrix would place them twice.
  // It is set ahead of the time test so that it also holds on calls that skin nothing.
  D3DXMatrixIdentity(&object.m_WorldMatrix);
  if (object.m_bStatic) object.MakeDynamic();

  // The clock is reset at each skinning, so a further call before time has passed keeps the pose
  // already written.
  if (m_Clock.GetTime() < FLT_EPSILON) return;
  m_Clock.SetTime(0.0f);

  for (int p = 0; p < m_nBoneCount && p < kBoneTableSize; ++p) {
    if (!m_Bones[p].pBone) continue;
    D3DXMATRIX m;
    // Row vectors: the offset takes a world-space vertex into the bone's space, then the bone's
    // world matrix brings it back out. With a bone bound at x = 10 and now at 12, a vertex at 11
    // goes to 1 and then to 13.
    D3DXMatrixMultiply(&m, &m_Bones[p].bindOffset, &m_Bones[p].pBone->m_WorldMatrix);
    std::memcpy(&m_Palette[p * 16], &m, 64);
  }

  for (const TSkinMesh& record : m_Meshes) {
    Mesh* pMesh = geom.GetMesh(record.meshIndex);
    if (!pMesh || !pMesh->m_pVertexBuffer) continue;
    const UINT stride = pMesh->m_uVertexSize;
    // Checked again on every pass because the mesh's buffer or stride may have changed since the
    // record was made. A two-set mesh whose own stream could not be created stops here too, its
    // 40-byte vertices being short of 48.
    if (stride < record.bytesWritten || pMesh->m_pVertexBuffer->GetSize() < static_cast<size_t>(record.count) * stride)
      continue;
    BYTE* dest = pMesh->m_pVertexBuffer->Lock(true);
    if (!dest) continue;
    if (!record.bindTangents.empty() && pMesh->m_pTangentBuffer &&
        pMesh->m_pTangentBuffer->GetSize() >= static_cast<size_t>(record.count) * 32) {
      float* tangentDest = reinterpret_cast<float*>(pMesh->m_pTangentBuffer->Lock(true));
      SkinVerticesWithTangents(record.count, record.vertices.get(), record.stride, dest, stride, m_Palette,
                               record.bindTangents.data(), tangentDest);
    } else {
      SkinVertices(record.count, record.vertices.get(), record.stride, dest, stride, m_Palette);
    }
  }
}
