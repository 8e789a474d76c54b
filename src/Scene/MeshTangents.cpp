// The tangent stream of a mesh: tangents and binormals from the tangent generator (or from a
// precomputed tangent file of the main storage), with the vertex list split where the tangent
// frame is not continuous.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "D3DX9/D3DX9Mesh.h"
#include "Graphics/CBufferManager.h"
#include "Scene/FVFVertexView.h"
#include "Scene/GeomObject.h"
#include "Scene/Material.h"
#include "Scene/MaterialEffect.h"
#include "Scene/Mesh.h"
#include "Scene/MeshMender.h"
#include "Scene/TangentFile.h"
#include "Storage/CMainStorage.h"
#include "Utils/CLogFile.h"
#include "Utils/FormatString.h"

namespace {


// The vertex split from either source, file or generator: entry i of remap names the source vertex
// that new vertex i copies, so its size is the new vertex count, and indices refer to the new
// list.
struct TTangentResult {
  std::vector<int32_t> remap;
  std::vector<uint32_t> indices;
  std::vector<float> stream;  // 8 floats a vertex
};

}  // namespace

void Mesh::GenerateTangents() { BuildTangents(); }

// Works once per mesh, since a tangent buffer that exists ends the call at the top. The result
// comes from the file or the generator; then the vertex list, the indices and the tangent stream
// are replaced in that order, because the tangent buffer is sized from the updated vertex count.
void Mesh::BuildTangents() {
  if (m_pTangentBuffer || !m_pVertexData || !m_pIndexData) return;
  const std::string name = GetBufferName();
  const std::string ownerName = m_pOwner ? m_pOwner->GetName() : std::string();
  const unsigned n = m_uNumVertices;
  const FVFVertexView view(m_dwFVF);
  // The product is formed in size_t so that a large mesh does not wrap in 32 bits. Past this check
  // every vertex below n can be read from the source bytes.
  if (m_uVertexSize == 0 || m_pVertexData->size() < static_cast<size_t>(n) * m_uVertexSize) {
    g_Log.Printf("Error: mesh %u of object %s has less vertex data than vertices, no tangents\n", m_uIndex,
                 ownerName.c_str());
    return;
  }
  // This refers to the vector behind m_pVertexData, so it must not be used after that pointer is
  // replaced further down.
  const std::vector<BYTE>& source = *m_pVertexData;
  // The triangle count may promise more than the index list holds: 10 triangles with 24 stored
  // indices use 24, not 30.
  const size_t indexCount = std::min<size_t>(static_cast<size_t>(m_uNumTriangles) * 3, m_pIndexData->size());

  // The coordinate set of the bump map: set 0, or set 1 for any other channel (when the vertices
  // have one), at the offsets this FVF gives.
  UINT set = 0;
  if (m_pMaterial && m_pMaterial->m_Effect.m_BumpMap.GetTexCoordIndex() != 0 && view.m_uNumTexCoords > 1) set = 1;

  TTangentResult result;
  bool fromFile = false;
  if (g_bUsePrecomputedTangents) {
    Storage::CMainStorage* pStorage = Storage::GetMainStorage();
    // A missing, empty or unreadable file leads to computed tangents without a message; only a
    // file that was read and then refused is logged.
    if (Storage::IStorageFile* pFile = pStorage->Open(TangentFileName(ownerName, m_uIndex))) {
      const int size = pFile->GetSize();
      std::vector<BYTE> bytes(size > 0 ? static_cast<size_t>(size) : 0);
      if (size > 0 && pFile->Read(bytes.data(), size)) {
        fromFile = ReadTangentFile(bytes.data(), bytes.size(), n, static_cast<unsigned>(indexCount), &result.remap,
                                   &result.indices, &result.stream);
        if (!fromFile)
          g_Log.Printf("Warning: tangent file %s does not fit mesh %u of object %s, tangents are computed\n",
                       TangentFileName(ownerName, m_uIndex).c_str(), m_uIndex, ownerName.c_str());
      }
      pStorage->Close(pFile);
    }
  }

  // Indices and stream are rewritten in full here, so nothing a refused file left in them
  // survives.
  if (!fromFile) {
    std::vector<MeshMender::Vertex> vertices(n);
    for (unsigned i = 0; i < n; ++i) {
      const BYTE* v = &source[static_cast<size_t>(i) * m_uVertexSize];
      MeshMender::Vertex& g = vertices[i];
      std::memcpy(&g.pos, v + view.m_uPositionOffset, 12);
      D3DXVECTOR3 normal(0, 0, 0);
      if (view.m_bHasNormal) std::memcpy(&normal, v + view.m_uNormalOffset, 12);
      // A missing or near-zero normal becomes +z so that the generator has a direction to work
      // with. The replacement stays in the working copy and is not written to the mesh's vertices.
      g.normal = D3DXVec3Length(&normal) > 1.1920929e-7f ? normal : D3DXVECTOR3(0, 0, 1);
      if (view.m_uNumTexCoords > set && view.m_TexCoordFloats[set] >= 2) {
        std::memcpy(&g.s, v + view.m_TexCoordOffsets[set], 4);
        std::memcpy(&g.t, v + view.m_TexCoordOffsets[set] + 4, 4);
      }
    }
    std::vector<unsigned> indices(m_pIndexData->begin(), m_pIndexData->begin() + indexCount);
    // Mend changes both lists in place, so the second attempt below needs untouched copies.
    const std::vector<MeshMender::Vertex> unsplit = vertices;
    const std::vector<unsigned> unsplitIndices = indices;
    MeshMender mender;
    mender.Mend(vertices, indices, result.remap, 0.0f, 0.0f, 0.0f, 1.0f);
    if (vertices.size() > kMaxMeshVertices) {
      // 16-bit indices cannot reach the split copies: keep the vertex list whole.
      g_Log.Printf("Warning: mesh %u of object %s would need %u vertices for its tangents, kept at %u\n", m_uIndex,
                   ownerName.c_str(), static_cast<unsigned>(vertices.size()), n);
      vertices = unsplit;
      indices = unsplitIndices;
      mender.Mend(vertices, indices, result.remap, 0.0f, 0.0f, 0.0f, 1.0f, true);
    }
    result.indices.assign(indices.begin(), indices.end());
    result.stream.resize(vertices.size() * 8);
    for (size_t i = 0; i < vertices.size(); ++i) {
      float* e = &result.stream[i * 8];
      const MeshMender::Vertex& g = vertices[i];
      // Each vertex takes two groups of four floats: the tangent with a constant 1, then the
      // binormal with the handedness in the last place.
      e[0] = g.tangent.x, e[1] = g.tangent.y, e[2] = g.tangent.z, e[3] = 1.0f;
      e[4] = g.binormal.x, e[5] = g.binormal.y, e[6] = g.binormal.z, e[7] = g.handedness;
    }
  }

  const size_t count = result.remap.size();
  const DWORD usage = GetVertexUsage();
  // With an unchanged count the vertex buffer, skin records and frames stay as they are. With 4
  // source vertices and a remap of 0, 1, 2, 3, 1 the new list has 5, the fifth being a copy of
  // vertex 1.
  if (count != n) {
    // New vertex list: vertex i is the source vertex remap[i].
    auto pVertices = std::make_shared<std::vector<BYTE>>(count * m_uVertexSize);
    for (size_t i = 0; i < count; ++i)
      std::memcpy(&(*pVertices)[i * m_uVertexSize], &source[static_cast<size_t>(result.remap[i]) * m_uVertexSize],
                  m_uVertexSize);
    std::shared_ptr<CManagedBuffer> pVertexBuffer = GetVertexBufferManager()->CreateBuffer(
        static_cast<UINT>(pVertices->size()), m_dwFVF, usage, D3DPOOL_DEFAULT, false, name);
    // Nothing of the mesh has been changed yet, so a failure here leaves it as it was.
    if (!pVertexBuffer) return;
    std::memcpy(pVertexBuffer->Lock(true), pVertices->data(), pVertices->size());
    // Skin records run parallel to the vertices and must follow the same remap. The size test
    // keeps every lookup of a source vertex inside the list.
    if (!m_SkinData.empty() && m_SkinData.size() >= n) {
      std::vector<TSkinRecord> skin(count);
      for (size_t i = 0; i < count; ++i) skin[i] = m_SkinData[result.remap[i]];
      m_SkinData.swap(skin);
      if (m_pBoneInfoBuffer) BuildBoneInfoBuffer();
      m_bBonesResolved = false;
    }
    // Every frame of a vertex animation gets the same split, so the frames blend the new list.
    if (m_pOwner) {
      for (GeomObject::TMeshFrame& frame : m_pOwner->m_MeshFrames) {
        if (m_uIndex >= frame.m_Meshes.size() || !frame.m_Meshes[m_uIndex]) continue;
        SoftwareMesh* pOld = frame.m_Meshes[m_uIndex];
        // The remap only makes sense for a list of the original length, so a frame with another
        // vertex count is left alone.
        if (pOld->m_Vertices.size() != n) continue;
        // The split goes into a copy, so other holders of the old frame mesh do not see its
        // vertices change. The frame's reference to the old mesh is dropped last, after its
        // vertices have been read.
        SoftwareMesh* pNew = new SoftwareMesh(*pOld);
        pNew->m_Vertices.resize(count);
        for (size_t i = 0; i < count; ++i) pNew->m_Vertices[i] = pOld->m_Vertices[result.remap[i]];
        pNew->AddRef();
        frame.m_Meshes[m_uIndex] = pNew;
        pOld->Release();
      }
    }
    m_pVertexBuffer = pVertexBuffer;
    m_pVertexData = pVertices;
    m_uNumVertices = static_cast<unsigned>(count);
  }

  auto pIndices = std::make_shared<std::vector<WORD>>(result.indices.size());
  // Each index has to fit in 16 bits here, as 65536 would wrap to 0; this is why the split is
  // limited above.
  for (size_t i = 0; i < result.indices.size(); ++i) (*pIndices)[i] = static_cast<WORD>(result.indices[i]);
  std::shared_ptr<CManagedBuffer> pIndexBuffer = GetIndexBufferManager()->CreateBuffer(
      static_cast<UINT>(pIndices->size() * 2), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, name);
  // Buffer, CPU copy and triangle count change together or not at all, so they keep describing the
  // same list.
  if (pIndexBuffer && !pIndices->empty()) {
    std::memcpy(pIndexBuffer->Lock(true), pIndices->data(), pIndices->size() * 2);
    m_pIndexBuffer = pIndexBuffer;
    m_pIndexData = pIndices;
    m_uNumTriangles = static_cast<unsigned>(pIndices->size() / 3);
  }
  m_TangentRemap = result.remap;
  m_TangentIndices = result.indices;

  std::shared_ptr<CManagedBuffer> pTangents = GetVertexBufferManager()->CreateBuffer(
      static_cast<UINT>(m_uNumVertices * kTangentStride), kTangentFVF, usage, D3DPOOL_DEFAULT, false, name);
  if (!pTangents) return;
  // The stream holds 32 bytes a vertex, and kTangentStride must not exceed that or the copy would
  // read past its end.
  std::memcpy(pTangents->Lock(true), result.stream.data(), static_cast<size_t>(m_uNumVertices) * kTangentStride);
  // Set last, because a non-null buffer is what marks the mesh as done on the next call.
  m_pTangentBuffer = pTangents;
}
