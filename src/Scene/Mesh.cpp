/*
 * Turns a packed mesh record into drawable geometry, draws it, and answers frustum, occlusion and
 * ray queries about it. CheckRecord tests a record; the constructor then copies it, splits off
 * skin data, fills the managed buffers, picks a material and computes the box. Two sets of vertex
 * bytes exist from then on: m_pVertexData keeps the loaded vertices, while the managed buffer is
 * what Render draws and BlendFrames overwrites. Bones are looked up by name on the first skinned
 * draw, and again after a rename. The collision tree exists once BuildCollisionTree has run, and
 * IntersectRay then prefers it to the triangle list.
 */
#include "Scene/Mesh.h"

#include <algorithm>
#include <utility>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "D3DX9/D3DX9Mesh.h"
#include "D3DX9/DxErr.h"
#include "Graphics/CBufferManager.h"
#include "Graphics/CDebugInfo.h"
#include "Graphics/CDeviceStateCache.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/GeometryTests.h"
#include "Scene/Material.h"
#include "Scene/Occluders.h"
#include "Scene/Scene.h"
#include "Scene/Scene.pb.h"
#include "Utils/CLogFile.h"
#include "Utils/FormatString.h"

namespace {

// Position with three blend weights and four byte palette indices: the one skinned layout.
const DWORD kSkinnedPosition = D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4;
// Three float weights take 12 bytes and four byte indices take 4. They follow the 12-byte
// position, and the normal and the rest start after them.
const unsigned kSkinBytes = 16;  // bytes 12-27 of a skinned vertex
// Marks an unused influence of a vertex. Real palette indices therefore run from 0 to 254, which
// CheckRecord enforces.
const BYTE kNoBone = 255;

// Both parts of the mask matter: without the LASTBETA bit the last four skin bytes would be a
// fourth float weight instead of palette indices.
bool IsSkinnedFVF(DWORD fvf) { return (fvf & (D3DFVF_POSITION_MASK | D3DFVF_LASTBETA_UBYTE4)) == kSkinnedPosition; }

// Byte offsets of the parts of an XYZ vertex, in Direct3D FVF order.
struct TVertexParts {
  // Walks the optional parts in order and adds up their sizes; -1 marks a part the format lacks.
  // For XYZ, normal, diffuse and one texture set the normal is at 12, diffuse at 24 and the
  // texture coordinates at 28.
  explicit TVertexParts(DWORD fvf) {
    unsigned at = 12;
    normal = (fvf & D3DFVF_NORMAL) ? int(at) : -1;
    if (normal >= 0) at += 12;
    if (fvf & D3DFVF_PSIZE) at += 4;
    diffuse = (fvf & D3DFVF_DIFFUSE) ? int(at) : -1;
    if (diffuse >= 0) at += 4;
    if (fvf & D3DFVF_SPECULAR) at += 4;
    texCoords = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    texCoordOffset = at;
  }
  int normal;
  int diffuse;
  unsigned texCoords;
  unsigned texCoordOffset;
};

bool IsTransparentMaterial(Material* pMaterial) {
  return pMaterial && (pMaterial->m_Effect.IsMapInUse(kMapAlpha) || pMaterial->m_Effect.IsMapInUse(kMapDiffuseAlpha));
}

// Returns a reference, so the ownerless case needs a string that outlives the call; the static one
// serves for that.
const std::string& OwnerName(const GeomObject* pOwner) {
  static const std::string none;
  return pOwner ? pOwner->Object::GetName() : none;
}

// Bind pose of an object: its first key, then the first key of each ancestor upwards.
D3DXMATRIX BindPose(const Object* pObject) {
  D3DXMATRIX m = Object::GetMatrixFrame(pObject, 0)->m_Matrix;
  // Matrices act on row vectors, so each parent is multiplied on the right: a point passes through
  // the object's own key first and the topmost ancestor's last. Ancestors without keys are skipped
  // and so count as identity.
  for (const Object* p = pObject->m_pParent; p; p = p->m_pParent) {
    if (p->GetNumMatrixFrames() > 0) m *= Object::GetMatrixFrame(p, 0)->m_Matrix;
  }
  return m;
}

// Moller-Trumbore over the whole line through the origin.
bool LineHitsTriangle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c, const D3DXVECTOR3& o,
                      const D3DXVECTOR3& d, D3DXVECTOR3* pHit) {
  // Writes *pHit on success and leaves it alone otherwise. The direction need not have unit
  // length, because s is measured in multiples of d.
  const D3DXVECTOR3 e1 = b - a, e2 = c - a;
  D3DXVECTOR3 p, q;
  D3DXVec3Cross(&p, &d, &e2);
  const float det = D3DXVec3Dot(&e1, &p);
  // A determinant near zero means the line runs parallel to the triangle's plane or the triangle
  // has no area. Both signs pass, so triangles are hit from either side.
  if (det > -1.1920929e-7f && det < 1.1920929e-7f) return false;
  const D3DXVECTOR3 t = o - a;
  const float u = D3DXVec3Dot(&t, &p) / det;
  if (u < 0 || u > 1) return false;
  D3DXVec3Cross(&q, &t, &e1);
  const float v = D3DXVec3Dot(&d, &q) / det;
  if (v < 0 || u + v > 1) return false;
  // The sign of s is not tested, so a triangle behind the origin counts as a hit too.
  const float s = D3DXVec3Dot(&e2, &q) / det;
  *pHit = o + d * s;
  return true;
}

}  // namespace

// Reads one animation frame as positions and normals. A record that has another position type,
// lacks normals or is too short leaves m_Vertices empty, and BlendFrames then stops before its
// first vertex.
SoftwareMesh::SoftwareMesh(const ScenePack::Mesh& record) {
  const DWORD fvf = DWORD(record.vertexformat());
  const uint64_t size = D3DXGetFVFVertexSize(fvf);
  const int64_t count = record.numvertices();
  if ((fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZ || !(fvf & D3DFVF_NORMAL) || count <= 0 ||
      uint64_t(count) * size > record.vertices().size())
    return;
  m_Vertices.resize(size_t(count));
  const char* p = record.vertices().data();
  // Steps by the record's full vertex size but copies just the leading TVertex, so colours and
  // texture coordinates are passed over.
  for (int64_t i = 0; i < count; ++i) std::memcpy(&m_Vertices[size_t(i)], p + i * size, sizeof(TVertex));
}

// Returns false at the first problem and puts the reason in *pWhy, which is not touched on
// success. The order matters: the vertex size is known to be usable before it is multiplied, and
// the byte counts are known to suffice before indices and vertices are read.
bool Mesh::CheckRecord(const ScenePack::Mesh& record, std::string* pWhy) {
  const DWORD fvf = DWORD(record.vertexformat());
  const DWORD position = fvf & D3DFVF_POSITION_MASK;
  if (position != D3DFVF_XYZ && !IsSkinnedFVF(fvf)) {
    *pWhy = FormatString("vertex format 0x%X is not drawable", unsigned(fvf));
    return false;
  }
  // An invalid format (more than eight texture sets) has no size: no bytes would back its count.
  const uint64_t size = D3DXGetFVFVertexSize(fvf);
  if (size < 12) {
    *pWhy = FormatString("vertex format 0x%X has no vertex size", unsigned(fvf));
    return false;
  }
  if (record.numvertices() <= 0 || record.numindices() < 3) {
    *pWhy = FormatString("%d vertices, %d indices", record.numvertices(), record.numindices());
    return false;
  }
  // The products are formed in 64 bits, so a large count times the vertex size cannot wrap round
  // and slip under the byte limit.
  const uint64_t vertices = uint64_t(record.numvertices());
  if (vertices * size > record.vertices().size()) {
    *pWhy = FormatString("%d vertices of %u bytes in %zu bytes", record.numvertices(), unsigned(size),
                         record.vertices().size());
    return false;
  }
  const uint64_t indices = uint64_t(record.numindices());
  if (indices * 2 > record.indices().size()) {
    *pWhy = FormatString("%d indices in %zu bytes", record.numindices(), record.indices().size());
    return false;
  }
  const BYTE* pIndices = reinterpret_cast<const BYTE*>(record.indices().data());
  // Checks indices of whole triangles: with 8 indices the loop covers 6, matching the
  // constructor's triangle count, which also drops the remainder.
  for (uint64_t i = 0; i < indices / 3 * 3; ++i) {
    // Puts the little-endian index together from single bytes, so the data needs no alignment.
    // Bytes 0x34 0x12 give 0x1234.
    const unsigned v = unsigned(pIndices[i * 2]) | unsigned(pIndices[i * 2 + 1]) << 8;
    if (v >= vertices) {
      *pWhy = FormatString("index %u of %u vertices", v, unsigned(vertices));
      return false;
    }
  }
  if (IsSkinnedFVF(fvf)) {
    // Marks the palette indices that some bone claims. Two bones with the same index pass this
    // check; in ResolveBones the later one that is found takes the entry.
    bool declared[256] = {};
    for (const ScenePack::Bone& bone : record.bone()) {
      if (bone.index() < 0 || bone.index() >= kNoBone) {
        *pWhy = FormatString("bone \"%s\" has palette index %d", bone.name().c_str(), bone.index());
        return false;
      }
      declared[bone.index()] = true;
    }
    const BYTE* pVertices = reinterpret_cast<const BYTE*>(record.vertices().data());
    for (uint64_t v = 0; v < vertices; ++v) {
      for (int j = 0; j < 4; ++j) {
        // The palette indices start at byte 24, after 12 bytes of position and 12 of weights.
        const BYTE index = pVertices[v * size + 24 + j];
        // The weight plays no part here: an index counts even if its weight is zero. The palette
        // ends at the highest declared bone, so an undeclared index could point past its end.
        if (index != kNoBone && !declared[index]) {
          *pWhy = FormatString("vertex %u uses bone %u, which the mesh does not have", unsigned(v), index);
          return false;
        }
      }
    }
  }
  return true;
}

// Copies the record into shared vertex and index data. The skin split has to come before
// CreateBuffers and ComputeBoundingBox, since both rely on the final format and stride.
// singleFrame tells whether the vertices may be reordered.
Mesh::Mesh(const ScenePack::Mesh& record, Scene* pScene, GeomObject* pOwner, unsigned index, bool singleFrame)
    : m_pOwner(pOwner), m_uIndex(index), m_pScene(pScene) {
  m_pVertexData = std::make_shared<std::vector<BYTE>>();
  m_pIndexData = std::make_shared<std::vector<WORD>>();
  D3DXMatrixIdentity(&m_LastWorld);
  std::memset(m_LastFrustumPlanes, 0, sizeof(m_LastFrustumPlanes));

  m_dwFVF = DWORD(record.vertexformat());
  if (m_dwFVF & D3DFVF_DIFFUSE) g_Log.Printf("Object %s[%u] have vertex color.\n", OwnerName(pOwner).c_str(), index);
  m_uVertexSize = D3DXGetFVFVertexSize(m_dwFVF);
  // Logs and carries on. Indices are 16 bits wide, so vertices beyond their range cannot be
  // addressed by a triangle.
  if (record.numvertices() > 0xFFFF)
    g_Log.Printf("ERROR: Object %s contain more than 65535 vertices\n", OwnerName(pOwner).c_str());
  m_uNumVertices = unsigned(std::max(record.numvertices(), 0));
  const size_t bytes = std::min<size_t>(size_t(m_uNumVertices) * m_uVertexSize, record.vertices().size());
  m_pVertexData->assign(record.vertices().begin(), record.vertices().begin() + bytes);

  // Separates skinned vertices into plain XYZ vertices and one 16-byte skin record each. With a
  // normal and one set of two-float texture coordinates, a 48-byte vertex becomes 32 bytes plus
  // its record. From here on the mesh's format and stride describe the plain vertices.
  if (IsSkinnedFVF(m_dwFVF) && m_uVertexSize >= 12 + kSkinBytes) {
    const DWORD fvf = (m_dwFVF & ~DWORD(kSkinBits)) | D3DFVF_XYZ;
    const unsigned size = D3DXGetFVFVertexSize(fvf);
    std::vector<BYTE> plain(size_t(m_uNumVertices) * size);
    m_SkinData.resize(m_uNumVertices);
    const BYTE* src = m_pVertexData->data();
    for (unsigned v = 0; v < m_uNumVertices; ++v) {
      const BYTE* s = src + size_t(v) * m_uVertexSize;
      BYTE* d = plain.data() + size_t(v) * size;
      std::memcpy(d, s, 12);
      std::memcpy(&m_SkinData[v], s + 12, kSkinBytes);
      // Moves what follows the skin bytes up to byte 12, where the plain format expects its normal
      // or next part.
      std::memcpy(d + 12, s + 12 + kSkinBytes, size - 12);
    }
    m_pVertexData->swap(plain);
    m_dwFVF = fvf;
    m_uVertexSize = size;
  }

  const unsigned numIndices = unsigned(std::max(record.numindices(), 0));
  m_uNumTriangles = numIndices / 3;
  // Limits the indices to those the record really holds. If it announces 9 but has 14 bytes, 7 are
  // copied and the triangle count drops from 3 to 2 below.
  const size_t indexCount = std::min<size_t>(numIndices, record.indices().size() / 2);
  m_pIndexData->resize(indexCount);
  if (indexCount) std::memcpy(m_pIndexData->data(), record.indices().data(), indexCount * 2);
  m_uNumTriangles = unsigned(std::min<size_t>(m_uNumTriangles, indexCount / 3));

  // Reordering is allowed just for unskinned meshes of a single frame. m_SkinData and the frames
  // given to BlendFrames are matched to vertices by number and stay in record order, so moving the
  // vertices would pair them with the wrong data.
  CreateBuffers(m_SkinData.empty() && singleFrame);

  Material* pMaterial = pScene ? pScene->FindMaterial(record.materialname()) : nullptr;
  if (pMaterial) {
    const unsigned texCoordSets = (m_dwFVF & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // With a single texture set, set 0 is the one a light map can read. This changes the scene's
    // material, so other meshes that use it see the new index too.
    if (pMaterial->m_Effect.IsMapInUse(kMapLight) && texCoordSets == 1) pMaterial->m_Effect.m_LightMap.m_wTexCoordIndex = 0;
  } else {
    // A mesh whose material the scene does not know draws with an empty material of that name;
    // the scene keeps it with its other materials.
    pMaterial = new Material();
    pMaterial->m_Name = record.materialname();
    if (pScene) pScene->m_OrphanMaterials.push_back(pMaterial);
  }
  SetMaterial(pMaterial);

  if (!m_SkinData.empty()) {
    // Bone entries are kept just for meshes with skin data. The cast to BYTE loses nothing for a
    // record that passed CheckRecord.
    for (const ScenePack::Bone& bone : record.bone()) m_Bones.push_back(TBone{bone.name(), BYTE(bone.index())});
  }
  ComputeBoundingBox();
}

// A member-wise copy shares the vertex data, index data and vertex buffer with the source through
// shared pointers. CloneWithOwnVertices builds on this and then replaces the vertex parts.
Mesh::Mesh(const Mesh& other) = default;

Mesh::~Mesh() = default;

// Derives the box and its eight corners from the loaded vertices in object space. The frustum
// test, the occlusion test and the collision tree read these corners, so it has to run again if
// m_pVertexData changes shape. The first two corners are the minimum and the maximum.
void Mesh::ComputeBoundingBox() {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  GetBoundingBoxMin(&m_BoxMin, identity);
  GetBoundingBoxMax(&m_BoxMax, identity);
  const D3DXVECTOR3& a = m_BoxMin;
  const D3DXVECTOR3& b = m_BoxMax;
  m_BoxCorners = {D3DXVECTOR3(a.x, a.y, a.z), D3DXVECTOR3(b.x, b.y, b.z), D3DXVECTOR3(a.x, a.y, b.z),
                  D3DXVECTOR3(a.x, b.y, b.z), D3DXVECTOR3(b.x, a.y, b.z), D3DXVECTOR3(b.x, a.y, a.z),
                  D3DXVECTOR3(b.x, b.y, a.z), D3DXVECTOR3(a.x, b.y, a.z)};
}

// An owner named "door" and index 3 give "door_mesh03".
std::string Mesh::GetBufferName() const { return FormatString("%s_mesh%02u", OwnerName(m_pOwner).c_str(), m_uIndex); }

// A usage set through SetVertexBufferUsage comes first; otherwise skinned meshes get a dynamic
// buffer and others a static one. Write-only is added in each case, which suits code that reads
// vertices back from m_Data or m_pVertexData and not from the device.
DWORD Mesh::GetVertexUsage() const {
  const DWORD usage = m_bUsageOverride ? m_dwUsage : (m_SkinData.empty() ? 0 : D3DUSAGE_DYNAMIC);
  return usage | D3DUSAGE_WRITEONLY;
}

// Creates both buffers, optionally reorders triangles and then vertices, and copies the result in
// at the end. Triangles go first because the vertex order is worked out from the order in which
// the triangles use them. Reordering changes neither size, so the buffers can be created before
// it.
void Mesh::CreateBuffers(bool optimise) {
  const std::string name = GetBufferName();
  std::vector<WORD>& indices = *m_pIndexData;
  m_pIndexBuffer = GetIndexBufferManager()->CreateBuffer(UINT(indices.size() * 2), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                         D3DPOOL_DEFAULT, false, name);
  if (optimise && m_uNumTriangles > 0) {
    std::vector<DWORD> remap(m_uNumTriangles);
    // FALSE says the indices are 16 bits wide.
    const HRESULT hr = D3DXOptimizeFaces(indices.data(), m_uNumTriangles, m_uNumVertices, FALSE, remap.data());
    if (SUCCEEDED(hr)) {
      // Starts as a full copy, so one or two indices left over after the last whole triangle
      // survive the swap.
      std::vector<WORD> reordered(indices);
      // remap[i] names the old triangle that moves to place i: with remap[0] = 5, indices 15 to 17
      // become indices 0 to 2.
      for (unsigned i = 0; i < m_uNumTriangles; ++i)
        std::memcpy(&reordered[i * 3], &indices[remap[i] * 3], 3 * sizeof(WORD));
      indices.swap(reordered);
    } else {
      g_Log.Printf("FAILED to optimize mesh (parent object %s) index buffer: %s\n", OwnerName(m_pOwner).c_str(),
                   DXGetErrorString(hr));
      // If the triangles could not be reordered, the vertices keep their order as well.
      optimise = false;
    }
  }
  m_pVertexBuffer = GetVertexBufferManager()->CreateBuffer(UINT(m_pVertexData->size()), m_dwFVF, GetVertexUsage(),
                                                           D3DPOOL_DEFAULT, false, name);
  // Reordering needs whole vertices for every index; a mesh without vertex bytes keeps its order.
  if (optimise && m_uNumTriangles > 0 && m_uVertexSize > 0 &&
      m_pVertexData->size() >= size_t(m_uNumVertices) * m_uVertexSize) {
    std::vector<DWORD> remap(m_uNumVertices);
    const HRESULT hr = D3DXOptimizeVertices(indices.data(), m_uNumTriangles, m_uNumVertices, FALSE, remap.data());
    if (SUCCEEDED(hr)) {
      std::vector<BYTE> moved(m_pVertexData->size());
      // This table is read the other way round from the triangle one: remap[v] is the new place of
      // old vertex v. With remap[2] = 0 vertex 2 moves to the front, and each index 2 becomes 0
      // below. Bytes and indices must go through the same table, or triangles would lose their
      // corners.
      for (unsigned v = 0; v < m_uNumVertices; ++v)
        std::memcpy(moved.data() + size_t(remap[v]) * m_uVertexSize, m_pVertexData->data() + size_t(v) * m_uVertexSize,
                    m_uVertexSize);
      for (WORD& i : indices) i = WORD(remap[i]);
      m_pVertexData->swap(moved);
    } else {
      g_Log.Printf("FAILED to optimize mesh (parent object %s) vertex buffer: %s\n", OwnerName(m_pOwner).c_str(),
                   DXGetErrorString(hr));
    }
  }
  if (m_pIndexBuffer) {
    BYTE* p = m_pIndexBuffer->Lock(true);
    std::memcpy(p, indices.data(), std::min<size_t>(m_pIndexBuffer->GetSize(), indices.size() * 2));
  }
  if (m_pVertexBuffer) {
    BYTE* p = m_pVertexBuffer->Lock(true);
    std::memcpy(p, m_pVertexData->data(), std::min<size_t>(m_pVertexBuffer->GetSize(), m_pVertexData->size()));
  }
}

// Makes a copy whose vertices can be changed without touching this mesh; the index data stays
// shared. The clone drops the occluders and starts as not occluded. The caller receives a raw
// pointer from new.
Mesh* Mesh::CloneWithOwnVertices() {
  Mesh* pClone = new Mesh(*this);
  pClone->m_pOccluders = nullptr;
  pClone->m_bOccluded = false;
  pClone->m_pVertexData = std::make_shared<std::vector<BYTE>>(*m_pVertexData);
  pClone->m_pVertexBuffer = GetVertexBufferManager()->CreateBuffer(
      UINT(m_uVertexSize * m_uNumVertices), m_dwFVF, GetVertexUsage(), D3DPOOL_DEFAULT, false,
      FormatString("%s_mesh%02u_clone", OwnerName(m_pOwner).c_str(), m_uIndex));
  if (pClone->m_pVertexBuffer && m_pVertexBuffer) {
    BYTE* p = pClone->m_pVertexBuffer->Lock(true);
    // The content comes from the source's managed buffer, not from m_pVertexData, so the clone
    // starts with what that buffer holds now, even if frames were blended into it.
    std::memcpy(p, m_pVertexBuffer->m_Data.data(),
                std::min(pClone->m_pVertexBuffer->m_Data.size(), m_pVertexBuffer->m_Data.size()));
  }
  return pClone;
}

// A null material leaves the transparency flag as the former material set it. The palette variable
// needs no reset here, because SetupHardwareSkinning notices the change of material.
void Mesh::SetMaterial(Material* pMaterial) {
  m_pMaterial = pMaterial;
  if (pMaterial) m_bTransparent = IsTransparentMaterial(pMaterial);
}

// Draws once per effect pass, or once with the state already set when no material is in use.
// Stream 0 carries the vertices, stream 1 the tangents if the material wants them, and the next
// free stream the bone data.
void Mesh::Render(IDirect3DDevice9* pDevice) {
  if (!m_pVertexBuffer || !m_pIndexBuffer || m_uNumTriangles == 0) return;
  CDeviceStateCache* pCache = GetDeviceStateCache();
  const bool withMaterial = m_pMaterial && m_bUseMaterial;
  int passes = 1;
  if (withMaterial) {
    // A dirty material has to be updated before its technique and pass count are read. An invalid
    // technique gives zero passes, so nothing is drawn.
    if (m_pMaterial->m_bDirty) m_pMaterial->UpdateEffect();
    passes = m_pMaterial->m_Effect.IsTechniqueValid() ? m_pMaterial->m_Effect.GetPassCount() : 0;
  }
  for (int pass = 0; pass < passes; ++pass) {
    pCache->PushStates();
    UINT nextStream = 1;
    if (withMaterial && m_pMaterial->UsesTangentStream()) {
      // Tangents are generated on the first draw that needs them. If no buffer results, the mesh
      // is drawn without a tangent stream and nextStream stays 1.
      if (!m_pTangentBuffer) GenerateTangents();
      if (m_pTangentBuffer) {
        m_pTangentBuffer->Update();
        pDevice->SetStreamSource(1, m_pTangentBuffer->GetVertexBuffer(), m_pTangentBuffer->GetOffset(), kTangentStride);
        nextStream = 2;
      }
    }
    // Streams are set on the device directly, not through the state cache. Unused ones are
    // therefore cleared here and below, or buffers from an earlier draw would stay bound.
    if (nextStream == 1) pDevice->SetStreamSource(1, nullptr, 0, 0);
    if (m_bHardwareSkinning && m_pBoneInfoBuffer)
      SetupHardwareSkinning(pDevice, nextStream);
    else
      pDevice->SetStreamSource(nextStream, nullptr, 0, 0);
    // Comes before ApplyPass, so a shader set by the pass takes precedence.
    if (m_bFixedFunction) {
      pDevice->SetFVF(m_dwFVF);
      pDevice->SetVertexShader(nullptr);
    }
    if (withMaterial) m_pMaterial->ApplyPass(pDevice, pass);
    // Zero means no override; it is not a Direct3D cull mode, as D3DCULL_NONE is 1. Set after
    // ApplyPass so that the mesh's choice wins over the material's.
    if (m_dwCullMode != 0) pCache->SetRenderState(D3DRS_CULLMODE, m_dwCullMode);
    m_pIndexBuffer->Update();
    pDevice->SetIndices(m_pIndexBuffer->GetIndexBuffer());
    m_pVertexBuffer->Update();
    pDevice->SetStreamSource(0, m_pVertexBuffer->GetVertexBuffer(), m_pVertexBuffer->GetOffset(), m_uVertexSize);
    // The managed buffer may begin inside a larger device buffer. Its byte offset becomes an index
    // number: 600 bytes in means starting at index 300.
    const UINT start = m_pIndexBuffer->GetOffset() / 2;
    if (pCache->ApplyClipPlane()) {
      pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_uNumVertices, start, 1);
      pCache->ApplyClipPlane();
    }
    pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_uNumVertices, start, m_uNumTriangles);
    pCache->PopStates();
  }
}

// Without update it returns the last answer. With it, the box is tested again unless the planes
// and the device's world matrix are byte for byte the same as last time. m_bFrustumTested makes
// sure the first call does test, whatever the stored planes and matrix contain.
bool Mesh::IsInFrustum(bool update) {
  if (!update) return m_bInFrustum;
  const D3DXMATRIX* pWorld = GetDeviceStateCache()->GetTransform(D3DTS_WORLD);
  if (m_bFrustumTested && std::memcmp(m_LastFrustumPlanes, CurrentFrustumPlanes, sizeof(m_LastFrustumPlanes)) == 0 &&
      std::memcmp(&m_LastWorld, pWorld, sizeof(m_LastWorld)) == 0)
    return m_bInFrustum;
  m_bFrustumTested = true;
  std::memcpy(m_LastFrustumPlanes, CurrentFrustumPlanes, sizeof(m_LastFrustumPlanes));
  m_LastWorld = *pWorld;
  D3DXVECTOR3 corners[8];
  const D3DXMATRIX& world = m_pOwner ? m_pOwner->m_WorldMatrix : *pWorld;
  for (size_t i = 0; i < 8 && i < m_BoxCorners.size(); ++i) D3DXVec3TransformCoord(&corners[i], &m_BoxCorners[i], &world);
  for (const D3DXPLANE& p : m_LastFrustumPlanes) {
    bool inside = false;
    // The box is rejected when all eight corners lie on or behind one plane. A box outside the
    // frustum but not fully behind any single plane still counts as visible, so the test errs
    // towards drawing.
    for (const D3DXVECTOR3& c : corners) inside = inside || p.a * c.x + p.b * c.y + p.c * c.z + p.d > 0;
    if (!inside) return m_bInFrustum = false;
  }
  return m_bInFrustum = true;
}

void Mesh::TestOccluders(IDirect3DDevice9* pDevice) {
  // Cleared first, so each early return below leaves the mesh visible, including the one for a
  // failed GetTransform.
  m_bOccluded = false;
  if (!m_pOccluders || !m_pOwner || !m_pOwner->m_bOcclusionTest || !m_pOccluders->HasOccluders()) return;
  D3DXMATRIX world;
  if (FAILED(pDevice->GetTransform(D3DTS_WORLD, &world))) return;
  D3DXVECTOR3 corners[8];
  for (size_t i = 0; i < 8; ++i) D3DXVec3TransformCoord(&corners[i], &m_BoxCorners[i], &world);
  m_bOccluded = m_pOccluders->IsBoxOccluded(corners);
}

// Switching on builds the bone buffer once and asks for a new bone lookup. Switching off changes
// just the flag: the buffer stays for later use, and frustum culling is not turned back on.
void Mesh::SetEnableHardwareSkinning(bool enable) {
  m_bHardwareSkinning = enable;
  if (!enable) return;
  if (!m_SkinData.empty() && !m_pBoneInfoBuffer) {
    BuildBoneInfoBuffer();
    m_bBonesResolved = false;
  }
  // The box comes from the stored vertices and does not follow the bones, so culling by it could
  // drop a mesh whose animated limbs are in view.
  m_bFrustumCulling = false;
}

// Fills the extra vertex stream with one 16-byte skin record per vertex. Position plus diffuse is
// merely a format of the same size, 12 + 4 bytes; the contents are three weights and four indices.
void Mesh::BuildBoneInfoBuffer() {
  if (m_SkinData.empty()) return;
  m_pBoneInfoBuffer = GetVertexBufferManager()->CreateBuffer(UINT(m_SkinData.size() * 16), D3DFVF_XYZ | D3DFVF_DIFFUSE, 0,
                                                             D3DPOOL_DEFAULT, false, "BoneInfo");
  if (!m_pBoneInfoBuffer) return;
  BYTE* p = m_pBoneInfoBuffer->Lock(true);
  for (const TSkinRecord& s : m_SkinData) {
    TSkinRecord out;
    // An unused slot becomes index 0 with weight 0, so that its index stays inside the palette.
    // Indices {3, 255, 255, 255} become {3, 0, 0, 0}. The fourth slot has an index but no stored
    // weight.
    for (int j = 0; j < 4; ++j) out.m_Indices[j] = s.m_Indices[j] == kNoBone ? 0 : s.m_Indices[j];
    for (int j = 0; j < 3; ++j) out.m_Weights[j] = s.m_Indices[j] == kNoBone ? 0 : s.m_Weights[j];
    std::memcpy(p, &out, 16);
    p += 16;
  }
}

// Renames the bones so they match other scene objects; the next skinned draw looks them up under
// the new names.
void Mesh::AddBoneNamePostfix(const std::string& postfix) {
  for (TBone& bone : m_Bones) bone.m_Name += postfix;
  m_bBonesResolved = false;
}

void Mesh::ResolveBones() {
  // One palette entry per index up to the highest bone; entries without a bone, and bones
  // whose object the scene lacks, keep the identity.
  size_t entries = 0;
  // Bones with indices 0 and 4 give five entries, of which 1 to 3 stay unused.
  for (const TBone& bone : m_Bones) entries = std::max<size_t>(entries, size_t(bone.m_Index) + 1);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  m_BindOffsets.assign(entries, identity);
  m_BoneObjects.assign(entries, nullptr);
  m_bBonesValid = true;
  const D3DXMATRIX ownerPose = m_pOwner ? BindPose(m_pOwner) : identity;
  for (const TBone& bone : m_Bones) {
    Object* pBone = m_pScene ? m_pScene->FindObject(bone.m_Name) : nullptr;
    if (!pBone) {
      // Logs just the first bone that is not found, since the flag is false from then on.
      if (m_bBonesValid)
        g_Log.Printf("ERROR: mesh %s: bone object \"%s\" not in the scene\n", GetBufferName().c_str(), bone.m_Name.c_str());
      m_bBonesValid = false;
      continue;
    }
    D3DXMATRIX inverse;
    const D3DXMATRIX bonePose = BindPose(pBone);
    if (!D3DXMatrixInverse(&inverse, nullptr, &bonePose)) D3DXMatrixIdentity(&inverse);
    m_BoneObjects[bone.m_Index] = pBone;
    // Takes a vertex from the owner's space into the bone's space as they stood in the bind pose.
    // With the owner at x = 2 and the bone at x = 5 the offset is -3. If the bone later stands at
    // x = 6, the owner's origin lands at 3, moved by 1 like the bone.
    m_BindOffsets[bone.m_Index] = ownerPose * inverse;
  }
  m_bBonesResolved = true;
}

// Computes the bone palette, hands it to the effect and binds the bone stream. Render calls it in
// each pass, with the stream number that follows the tangents, if there are any.
void Mesh::SetupHardwareSkinning(IDirect3DDevice9* pDevice, UINT stream) {
  if (!m_bBonesResolved) ResolveBones();
  if (!m_pMaterial) return;
  // The effect variable is held weakly and looked up again when the material changes or the
  // variable has gone. If the technique has no such variable, the lookup is repeated on each call.
  if (m_pPaletteMaterial != m_pMaterial || m_pPaletteVariable.expired()) {
    if (m_pMaterial->m_bDirty) m_pMaterial->UpdateEffect();
    Technique* pTechnique = m_pMaterial->m_Effect.GetSelectedTechnique();
    m_pPaletteVariable = pTechnique ? pTechnique->GetVariable("BoneMatrices") : nullptr;
    m_pPaletteMaterial = m_pMaterial;
  }
  std::shared_ptr<EffectVariable> pVariable = m_pPaletteVariable.lock();
  if (!pVariable) return;
  const size_t bones = m_BindOffsets.size();
  m_BonePalette.resize(bones * 3);
  for (size_t i = 0; i < bones; ++i) {
    D3DXMATRIX m = m_BindOffsets[i];
    // Uses the bone's current world matrix, so the palette leads straight to world space. An entry
    // without an object stays at the identity.
    if (m_BoneObjects[i]) m *= m_BoneObjects[i]->m_WorldMatrix;
    // Stores the first three columns of the matrix, one per vector; the fourth is 0, 0, 0, 1 for
    // an affine matrix and can be left out. A shift of 7 in x gives (1, 0, 0, 7), whose dot
    // product with (x, y, z, 1) is x + 7.
    m_BonePalette[i * 3 + 0] = D3DXVECTOR4(m._11, m._21, m._31, m._41);
    m_BonePalette[i * 3 + 1] = D3DXVECTOR4(m._12, m._22, m._32, m._42);
    m_BonePalette[i * 3 + 2] = D3DXVECTOR4(m._13, m._23, m._33, m._43);
  }
  pVariable->SetVectorArray(m_BonePalette.data(), DWORD(bones * 3));
  m_pBoneInfoBuffer->Update();
  pDevice->SetStreamSource(stream, m_pBoneInfoBuffer->GetVertexBuffer(), m_pBoneInfoBuffer->GetOffset(), 16);
}

// Copies the loaded vertices out, converted to another format if asked. Format 0 means the mesh's
// own and gives a plain byte copy. Vertices blended into the managed buffer do not show up here.
void Mesh::GetVertices(void* pBuffer, unsigned byteSize, DWORD fvf) {
  const std::vector<BYTE>& data = *m_pVertexData;
  if (fvf == 0 || fvf == m_dwFVF) {
    std::memcpy(pBuffer, data.data(), std::min<size_t>(byteSize, data.size()));
    return;
  }
  // Zeroing first means that parts the mesh lacks, and spare bytes at the end, read as zero. A
  // format with no room for a position leaves it at that.
  std::memset(pBuffer, 0, byteSize);
  const unsigned stride = D3DXGetFVFVertexSize(fvf);
  if (stride < 12) return;
  const TVertexParts from(m_dwFVF), to(fvf);
  BYTE* out = static_cast<BYTE*>(pBuffer);
  // Only whole vertices that fit into the caller's bytes are written.
  const unsigned count = std::min(m_uNumVertices, byteSize / stride);
  // With 100 bytes and a stride of 32, three vertices are written. At most three texture sets are
  // carried over, each taken as two floats.
  for (unsigned v = 0; v < count; ++v) {
    const BYTE* s = data.data() + size_t(v) * m_uVertexSize;
    BYTE* d = out + size_t(v) * stride;
    std::memcpy(d, s, 12);
    if (from.normal >= 0 && to.normal >= 0) std::memcpy(d + to.normal, s + from.normal, 12);
    if (from.diffuse >= 0 && to.diffuse >= 0) std::memcpy(d + to.diffuse, s + from.diffuse, 4);
    for (unsigned t = 0; t < 3 && t < from.texCoords && t < to.texCoords; ++t)
      std::memcpy(d + to.texCoordOffset + t * 8, s + from.texCoordOffset + t * 8, 8);
  }
}

// The vertices whose bytes are all there.
unsigned Mesh::WholeVertices() const {
  if (!m_pVertexData || m_uVertexSize == 0) return 0;
  return unsigned(std::min<size_t>(m_uNumVertices, m_pVertexData->size() / m_uVertexSize));
}

// Transforms each vertex rather than the stored box, so the result fits closely under rotation as
// well. Without vertices the output stays at FLT_MAX, above the maximum that GetBoundingBoxMax
// then gives.
void Mesh::GetBoundingBoxMin(D3DXVECTOR3* pOut, const D3DXMATRIX& m) const {
  *pOut = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
  for (unsigned v = 0; v < WholeVertices(); ++v) {
    D3DXVECTOR3 p;
    D3DXVec3TransformCoord(&p, reinterpret_cast<const D3DXVECTOR3*>(m_pVertexData->data() + size_t(v) * m_uVertexSize), &m);
    pOut->x = std::min(pOut->x, p.x);
    pOut->y = std::min(pOut->y, p.y);
    pOut->z = std::min(pOut->z, p.z);
  }
}

void Mesh::GetBoundingBoxMax(D3DXVECTOR3* pOut, const D3DXMATRIX& m) const {
  *pOut = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (unsigned v = 0; v < WholeVertices(); ++v) {
    D3DXVECTOR3 p;
    D3DXVec3TransformCoord(&p, reinterpret_cast<const D3DXVECTOR3*>(m_pVertexData->data() + size_t(v) * m_uVertexSize), &m);
    pOut->x = std::max(pOut->x, p.x);
    pOut->y = std::max(pOut->y, p.y);
    pOut->z = std::max(pOut->z, p.z);
  }
}

// Tests the collision tree if there is one, otherwise each triangle in world space. The tree
// returns the first hit of its search; the triangle list returns the hit nearest to the origin.
// pTriangle may be null and is filled in by the list path alone.
bool Mesh::IntersectRay(D3DXVECTOR3* pHit, int* pTriangle, const D3DXVECTOR3& origin, const D3DXVECTOR3& dir,
                        const D3DXMATRIX& world) {
  if (m_pTreeRoot) {
    // The tree is in object space: origin and direction both go back through the inverse.
    D3DXMATRIX inverse;
    if (!D3DXMatrixInverse(&inverse, nullptr, &world)) return false;
    D3DXVECTOR3 o, d, hit;
    D3DXVec3TransformCoord(&o, &origin, &inverse);
    // The direction is not normalised again after the transform, which is fine because the
    // triangle test accepts any length.
    D3DXVec3TransformNormal(&d, &dir, &inverse);
    if (!QueryTree(*m_pTreeRoot, o, d, &hit)) return false;
    D3DXVec3TransformCoord(pHit, &hit, &world);
    return true;
  }
  // Uses the managed buffer's bytes when it exists, so hits follow blended frames. The tree, in
  // contrast, keeps the positions it was built from.
  const std::vector<BYTE>& vertices = m_pVertexBuffer ? m_pVertexBuffer->m_Data : *m_pVertexData;
  const std::vector<WORD>& indices = *m_pIndexData;
  bool found = false;
  float best = FLT_MAX;
  const size_t vertexCount = vertices.size() / std::max(m_uVertexSize, 1u);
  for (size_t t = 0; t + 3 <= size_t(m_uNumTriangles) * 3 && t + 3 <= indices.size(); t += 3) {
    D3DXVECTOR3 c[3];
    bool valid = true;
    for (int k = 0; k < 3; ++k) {
      const size_t v = indices[t + k];
      // Triangles that refer to a vertex beyond the available bytes are skipped as a whole.
      valid = valid && v < vertexCount;
      if (valid) D3DXVec3TransformCoord(&c[k], reinterpret_cast<const D3DXVECTOR3*>(&vertices[v * m_uVertexSize]), &world);
    }
    D3DXVECTOR3 hit;
    if (!valid || !LineHitsTriangle(c[0], c[1], c[2], origin, dir, &hit)) continue;
    const D3DXVECTOR3 diff = hit - origin;
    const float distance = D3DXVec3Length(&diff);
    // The strict comparison lets the earlier triangle win when two are equally far away.
    if (distance < best) {
      best = distance;
      *pHit = hit;
      if (pTriangle) *pTriangle = int(t / 3);
      found = true;
    }
  }
  return found;
}

// Takes a snapshot of the loaded positions and sorts the triangles into an octree in object space.
// It relies on the box corners, so ComputeBoundingBox has to come first.
void Mesh::BuildCollisionTree() {
  m_TreePositions.resize(m_uNumVertices);
  for (unsigned v = 0; v < m_uNumVertices; ++v)
    std::memcpy(&m_TreePositions[v], &(*m_pVertexData)[size_t(v) * m_uVertexSize], 12);
  float extent = 0;
  // The root cube is centred on the origin, not on the box, so its edge is twice the largest
  // absolute coordinate. A box from (-1, 0, 0) to (3, 2, 1) gives an extent of 3 and an edge of 6.
  for (const D3DXVECTOR3& c : m_BoxCorners)
    extent = std::max({extent, std::fabs(c.x), std::fabs(c.y), std::fabs(c.z)});
  std::vector<int> triangles;
  const std::vector<WORD>& indices = *m_pIndexData;
  for (size_t i = 0; i < size_t(m_uNumTriangles) * 3 && i < indices.size(); ++i) triangles.push_back(indices[i]);
  auto pRoot = std::make_shared<TTreeNode>();
  pRoot->m_Centre = D3DXVECTOR3(0, 0, 0);
  pRoot->m_fEdge = 2 * extent;
  BuildTreeNode(*pRoot, triangles, 0);
  m_pTreeRoot = pRoot;
}

// Keeps the triangles that touch this node's cube and passes them on to eight children while there
// is more to split. A triangle that crosses a boundary is kept in each child it touches.
void Mesh::BuildTreeNode(TTreeNode& node, const std::vector<int>& triangles, int depth) {
  std::vector<int> kept;
  // A mesh with all its points at the origin has an edge of 0; dividing by 1 instead keeps the
  // scaling finite.
  const float edge = node.m_fEdge > 0 ? node.m_fEdge : 1;
  for (size_t t = 0; t + 3 <= triangles.size(); t += 3) {
    D3DXVECTOR3 v[3];
    // Moves and scales the corners so that the node's cube becomes the unit cube around the
    // origin, which is what the test expects.
    for (int k = 0; k < 3; ++k) v[k] = (m_TreePositions[triangles[t + k]] - node.m_Centre) / edge;
    if (IntersectTriangleUnitCube(v[0], v[1], v[2]) == 0) kept.insert(kept.end(), &triangles[t], &triangles[t] + 3);
  }
  // kept holds three entries per triangle, so a node splits when it has two or more triangles. The
  // root has depth 0, and nodes at depth 6 are leaves whatever they hold.
  if (kept.size() > 3 && depth < 6) {
    static const float signs[8][3] = {{1, 1, 1}, {1, 1, -1}, {-1, 1, -1}, {-1, 1, 1},
                                      {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}, {-1, -1, 1}};
    node.m_Children.resize(8);
    for (int i = 0; i < 8; ++i) {
      TTreeNode& child = node.m_Children[i];
      child.m_fEdge = node.m_fEdge / 2;
      // A child's centre lies a quarter of the parent's edge away on each axis: an edge of 8 gives
      // children of edge 4 centred at plus or minus 2.
      child.m_Centre = node.m_Centre + D3DXVECTOR3(signs[i][0], signs[i][1], signs[i][2]) * (node.m_fEdge / 4);
      BuildTreeNode(child, kept, depth + 1);
    }
  } else {
    // Triangles are stored in leaves alone; QueryTree recognises a leaf by its lack of children.
    node.m_Triangles.swap(kept);
  }
}

// Skips a node whose cube the ray misses. A leaf returns its first hit in stored order, without
// looking for a nearer one in the same leaf.
bool Mesh::QueryTree(const TTreeNode& node, const D3DXVECTOR3& origin, const D3DXVECTOR3& dir, D3DXVECTOR3* pHit) const {
  const D3DXVECTOR3 half(node.m_fEdge / 2, node.m_fEdge / 2, node.m_fEdge / 2);
  if (!IntersectRayBox(origin, dir, node.m_Centre - half, node.m_Centre + half)) return false;
  if (node.m_Children.empty()) {
    for (size_t t = 0; t + 3 <= node.m_Triangles.size(); t += 3) {
      if (LineHitsTriangle(m_TreePositions[node.m_Triangles[t]], m_TreePositions[node.m_Triangles[t + 1]],
                           m_TreePositions[node.m_Triangles[t + 2]], origin, dir, pHit))
        return true;
    }
    return false;
  }
  int order[8];
  float distance[8];
  for (int i = 0; i < 8; ++i) {
    order[i] = i;
    const D3DXVECTOR3 d = node.m_Children[i].m_Centre - origin;
    distance[i] = D3DXVec3Length(&d);
  }
  // Visits children by the distance of their centres from the origin, so nearer cubes are tried
  // first. The stable sort keeps ties in child order, which makes the result repeatable.
  std::stable_sort(order, order + 8, [&](int a, int b) { return distance[a] < distance[b]; });
  for (int i : order) {
    if (QueryTree(node.m_Children[i], origin, dir, pHit)) return true;
  }
  return false;
}

// A Direct3D buffer's usage is fixed when it is created, so the vertex and tangent buffers are
// replaced by new ones with the same bytes. If creation fails the old buffer stays. Copies that
// shared the old buffer keep it.
void Mesh::SetVertexBufferUsage(DWORD usage) {
  auto replace = [&](std::shared_ptr<CManagedBuffer>& pBuffer) {
    if (!pBuffer || pBuffer->GetUsage() == usage) return;
    std::shared_ptr<CManagedBuffer> pNew = GetVertexBufferManager()->CreateBuffer(
        pBuffer->GetSize(), pBuffer->GetFormat(), usage, pBuffer->GetPool(), pBuffer->IsDedicated(), GetBufferName());
    if (!pNew) return;
    std::memcpy(pNew->Lock(true), pBuffer->m_Data.data(), std::min(pNew->m_Data.size(), pBuffer->m_Data.size()));
    pBuffer = pNew;
  };
  replace(m_pVertexBuffer);
  replace(m_pTangentBuffer);
  // Remembered so that GetVertexUsage applies the same choice to buffers made later, such as a
  // clone's.
  m_bUsageOverride = true;
  m_dwUsage = usage;
}

// Writes the mix of two frames into the managed buffer: f = 0 gives a, f = 1 gives b, and x values
// 2 and 6 with f = 0.25 give 3. Normals are mixed the same way and not normalised again. The
// loaded vertices, the box and the collision tree stay as they were.
void Mesh::BlendFrames(const SoftwareMesh& a, const SoftwareMesh& b, float f) {
  if (!m_pVertexBuffer) return;
  BYTE* p = m_pVertexBuffer->Lock(true);
  const size_t capacity = m_pVertexBuffer->m_Data.size() / std::max(m_uVertexSize, 1u);
  const bool normal = (m_dwFVF & D3DFVF_NORMAL) != 0;
  for (unsigned i = 0; i < m_uNumVertices && i < capacity; ++i) {
    // The tangent split gives the frames the same vertex list as the mesh.
    if (i >= a.m_Vertices.size() || i >= b.m_Vertices.size()) break;
    const SoftwareMesh::TVertex& va = a.m_Vertices[i];
    const SoftwareMesh::TVertex& vb = b.m_Vertices[i];
    SoftwareMesh::TVertex out;
    out.m_Position = va.m_Position * (1 - f) + vb.m_Position * f;
    out.m_Normal = va.m_Normal * (1 - f) + vb.m_Normal * f;
    // Position and normal are the first 24 bytes of a vertex, so colour and texture coordinates
    // behind them survive. Without a normal just 12 bytes are written, or the next part would be
    // overwritten.
    std::memcpy(p + size_t(i) * m_uVertexSize, &out, normal ? 24 : 12);
  }
}

void Mesh::SetDebugVectorsLength(float length) { g_fDebugVectorsLength = length; }

// Draws the mesh as a white wireframe and adds debug lines for its vectors: normals in red, and
// the two vectors of the tangent stream in green and blue.
void Mesh::DrawNormals() {
  if (!m_pOwner || !m_pVertexBuffer || !m_pIndexBuffer) return;
  CDeviceStateCache* pCache = GetDeviceStateCache();
  IDirect3DDevice9* pDevice = pCache->GetDevice();
  if (!pDevice) return;
  pCache->PushStates();
  m_pIndexBuffer->Update();
  m_pVertexBuffer->Update();
  pDevice->SetIndices(m_pIndexBuffer->GetIndexBuffer());
  pDevice->SetStreamSource(0, m_pVertexBuffer->GetVertexBuffer(), 0, m_uVertexSize);
  pDevice->SetFVF(m_dwFVF);
  pDevice->SetVertexShader(nullptr);
  pDevice->SetPixelShader(nullptr);
  pCache->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
  pCache->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  // The texture factor supplies a constant white for colour and alpha in stage 0, and stage 1 is
  // switched off, so textures and vertex colours do not show.
  pCache->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
  pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  pCache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  pCache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  // Unlike in Render, the stream is bound at offset 0 and the buffer's place is given as a base
  // vertex: 3200 bytes at a stride of 32 make vertex 100.
  pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, m_pVertexBuffer->GetOffset() / m_uVertexSize, 0, m_uNumVertices,
                                m_pIndexBuffer->GetOffset() / 2, m_uNumTriangles);
  const D3DXMATRIX& world = m_pOwner->m_WorldMatrix;
  D3DXMATRIX inverse, normalMatrix;
  if (!D3DXMatrixInverse(&inverse, nullptr, &world)) D3DXMatrixIdentity(&inverse);
  // The inverse transpose keeps normals at right angles to the surface under uneven scaling, where
  // the world matrix itself would tilt them.
  D3DXMatrixTranspose(&normalMatrix, &inverse);
  CDebugInfo* pDebug = GetDebugInfo();
  const TVertexParts parts(m_dwFVF);
  const float length = g_fDebugVectorsLength;
  auto line = [&](const D3DXVECTOR3& at, const D3DXVECTOR3& along, const D3DXCOLOR& color) {
    D3DXVECTOR3 d;
    D3DXVec3TransformNormal(&d, &along, &normalMatrix);
    // Normalised after the transform, so the lines have the set length however the object is
    // scaled.
    D3DXVec3Normalize(&d, &d);
    pDebug->AddLine(at, at + d * length, color);
  };
  const BYTE* tangents = m_pTangentBuffer ? m_pTangentBuffer->m_Data.data() : nullptr;
  const size_t tangentCount = m_pTangentBuffer ? m_pTangentBuffer->m_Data.size() / kTangentStride : 0;
  for (unsigned v = 0; v < m_uNumVertices; ++v) {
    const BYTE* s = m_pVertexData->data() + size_t(v) * m_uVertexSize;
    D3DXVECTOR3 at;
    D3DXVec3TransformCoord(&at, reinterpret_cast<const D3DXVECTOR3*>(s), &world);
    if (parts.normal >= 0) line(at, *reinterpret_cast<const D3DXVECTOR3*>(s + parts.normal), D3DXCOLOR(1, 0, 0, 1));
    // The tangent buffer may hold fewer entries than the mesh has vertices; those beyond its end
    // get no tangent lines. The second vector starts 16 bytes into an entry.
    if (tangents && v < tangentCount) {
      line(at, *reinterpret_cast<const D3DXVECTOR3*>(tangents + size_t(v) * kTangentStride), D3DXCOLOR(0, 1, 0, 1));
      line(at, *reinterpret_cast<const D3DXVECTOR3*>(tangents + size_t(v) * kTangentStride + 16), D3DXCOLOR(0, 0, 1, 1));
    }
  }
  pCache->PopStates();
}
