/*
 * Tests Mesh::GenerateTangents on meshes built from records: which texture set it reads, how a
 * split vertex carries through the buffers and frames, the 16-bit index limit, and ready-made
 * tangent files. The tests start from MirroredQuads, whose set 0 is plain and set 1 mirrored, and
 * swap the sets when a split is wanted. Results are read straight from the tangent buffer through
 * Tangent. The global g_bUsePrecomputedTangents picks between computing and loading, so each test
 * sets it before generating.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "SceneMeshFixture.h"
#include "Scene/TangentFile.h"
#include "Storage/CDiskStorage.h"
#include "Storage/CMainStorage.h"
#include "Utils/CLogFile.h"
#include "common/TestSupport.h"

namespace {

using hmtest::SceneMeshTest;

// Position, normal, a diffuse colour and two texture sets: set 0 at byte 28, set 1 at 36.
struct ColouredVertex {
  // Position and normal take 24 bytes and the colour 4, which puts set 0 at 28; the whole vertex
  // is 44 bytes. The field order must match kColouredFVF, because the raw bytes become the mesh's
  // vertex data.
  float x, y, z, nx, ny, nz;
  DWORD colour;
  float u0, v0, u1, v1;
};
// Direct3D flags: position 0x002, normal 0x010, diffuse 0x040 and two texture sets 0x200.
const DWORD kColouredFVF = 0x252;

// Compares directions whatever their lengths, but neither may be zero. The clamp keeps acos from
// returning NaN when rounding takes the cosine past 1.
float AngleDeg(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const float c = D3DXVec3Dot(&a, &b) / (D3DXVec3Length(&a) * D3DXVec3Length(&b));
  return std::acos(std::max(-1.0f, std::min(1.0f, c))) * 180.0f / D3DX_PI;
}

// Two quads sharing x = 1 whose second set mirrors u on the right one; set 0 is plain.
std::vector<ColouredVertex> MirroredQuads() {
  return {{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0}, {1, 1, 0, 0, 0, 1, 0, 1, 1, 1, 1},
          {0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 1}, {2, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}, {2, 1, 0, 0, 0, 1, 0, 2, 1, 0, 1}};
}
// The first six indices are the left quad, the last six the right one; the seam test tells the
// sides apart by this order.
const std::vector<WORD> kMirroredIndices = {0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 2};

// An entry is 8 floats, or 32 bytes, with the tangent in the first three. The pointer leads into
// the buffer's own storage, so fetch it after GenerateTangents.
const float* Tangent(const Mesh* m, unsigned i) {
  return reinterpret_cast<const float*>(m->m_pTangentBuffer->m_Data.data()) + i * 8;
}

TEST_F(SceneMeshTest, TangentsReadTheTextureSetWhereTheFormatPutsIt) {
  g_bUsePrecomputedTangents = false;
  GeomObject* pObject = AddObject("Quads", kColouredFVF, {Bytes(MirroredQuads())}, 6, kMirroredIndices);
  Mesh* pMesh = pObject->GetMesh(0);
  ASSERT_NE(pMesh, nullptr);
  pMesh->GenerateTangents();
  ASSERT_NE(pMesh->m_pTangentBuffer, nullptr);
  // Set 0 is continuous: no split. Vertex 4 has a zero normal and counts as (0, 0, 1).
  EXPECT_EQ(pMesh->m_uNumVertices, 6u);
  EXPECT_EQ(pMesh->m_pTangentBuffer->GetSize(), 6u * 32);
  for (unsigned i = 0; i < 6; ++i) {
    const float* t = Tangent(pMesh, i);
    EXPECT_NEAR(t[0], 1.0f, 1e-4f) << i;
    EXPECT_EQ(t[3], 1.0f) << "every entry carries 1.0 in bytes 12-15";
  }
  EXPECT_EQ(pMesh->m_pTangentBuffer->GetFormat(), static_cast<DWORD>(Mesh::kTangentFVF));
  pMesh->GenerateTangents();  // once only
  EXPECT_EQ(pMesh->m_uNumVertices, 6u);
}

TEST_F(SceneMeshTest, MirroredSetSplitsTheSeamAndEverythingFollows) {
  g_bUsePrecomputedTangents = false;
  // The mesh's bump map reads set 1 when its material says so; without a material, set 0. Use
  // set-0 coordinates that mirror.
  std::vector<ColouredVertex> v = MirroredQuads();
  // After the swap u in set 0 runs 0, 1, 0 across the two quads instead of 0, 1, 2.
  for (ColouredVertex& x : v) std::swap(x.u0, x.u1), std::swap(x.v0, x.v1);
  // Two frames make the mesh animated, so the split has to lengthen the vertices of the stored
  // frames as well as the mesh's own.
  std::vector<std::vector<BYTE>> frames = {Bytes(v), Bytes(v)};
  GeomObject* pObject = AddObject("Mirrored", kColouredFVF, frames, 6, kMirroredIndices);
  Mesh* pMesh = pObject->GetMesh(0);
  const size_t framesBefore = pObject->m_MeshFrames.size();
  pMesh->GenerateTangents();
  // Six vertices plus one copy for each of the two seam vertices.
  EXPECT_EQ(pMesh->m_uNumVertices, 8u);
  EXPECT_EQ(pMesh->m_TangentRemap.size(), 8u);
  EXPECT_EQ(pMesh->m_pVertexData->size(), 8u * pMesh->m_uVertexSize);
  EXPECT_EQ(pMesh->m_pVertexBuffer->GetSize(), 8u * pMesh->m_uVertexSize);
  EXPECT_EQ(pMesh->m_uNumTriangles, 4u);
  ASSERT_EQ(pObject->m_MeshFrames.size(), framesBefore);
  for (const GeomObject::TMeshFrame& f : pObject->m_MeshFrames)
    if (!f.m_Meshes.empty() && f.m_Meshes[0]) { EXPECT_EQ(f.m_Meshes[0]->m_Vertices.size(), 8u) << "frames stay in step"; }
  const std::vector<WORD>& idx = *pMesh->m_pIndexData;
  for (size_t i = 0; i < idx.size(); ++i) {
    const ColouredVertex* x = reinterpret_cast<const ColouredVertex*>(pMesh->m_pVertexData->data()) + idx[i];
    const float* t = Tangent(pMesh, idx[i]);
    (void)x;
    const float expected = i < 6 ? 1.0f : -1.0f;  // the right quad's u grows towards -x
    EXPECT_LT(AngleDeg(D3DXVECTOR3(t[0], t[1], t[2]), D3DXVECTOR3(expected, 0, 0)), 2.0f) << "corner " << i;
  }
}

TEST_F(SceneMeshTest, SplitsThatWouldPassSixteenBitIndicesAreNotMade) {
  g_bUsePrecomputedTangents = false;
  std::vector<ColouredVertex> v = MirroredQuads();
  for (ColouredVertex& x : v) std::swap(x.u0, x.u1), std::swap(x.v0, x.v1);
  // The two seam copies would make 65537 vertices, and a WORD index reaches 65536 at most.
  v.resize(65535, ColouredVertex{5, 5, 5, 0, 0, 1, 0, 0, 0, 0, 0});  // unused filler vertices
  GeomObject* pObject = AddObject("Big", kColouredFVF, {Bytes(v)}, 65535, kMirroredIndices);
  // Searching from this mark keeps log text written earlier from satisfying the check.
  const size_t mark = g_Log.GetText().size();
  pObject->GetMesh(0)->GenerateTangents();
  EXPECT_EQ(pObject->GetMesh(0)->m_uNumVertices, 65535u);
  EXPECT_NE(g_Log.GetText().find("would need 65537 vertices for its tangents", mark), std::string::npos);
  // The triangles still name the first six vertices, so none was redirected to a copy.
  for (WORD i : *pObject->GetMesh(0)->m_pIndexData) EXPECT_LT(i, 6);
}

TEST_F(SceneMeshTest, PrecomputedTangentFilesAreUsedWhenTheyFit) {
  // Set 0 stays plain here, so computed tangents would leave 6 vertices. A count of 7 can
  // therefore come from the file alone.
  std::vector<ColouredVertex> v = MirroredQuads();
  const std::string folder = hmtest::MakeTempDir("tangents");
  Storage::CDiskStorage disk;
  disk.SetPath(folder);
  Storage::GetMainStorage()->AddStorage(&disk);
  // Seven entries of 8 floats. Computing would give a tangent x of 1, so 0.25 marks data that was
  // loaded.
  std::vector<float> stream(7 * 8, 0.25f);
  // Describes 6 source vertices and 7 resulting ones: vertex 6 is a copy of vertex 1, and the
  // right quad's triangles use 6 where they used 1.
  const std::vector<BYTE> file =
      WriteTangentFile(6, {0, 1, 2, 3, 4, 5, 1}, {0, 1, 2, 0, 2, 3, 6, 4, 5, 6, 5, 2}, stream);
  hmtest::WriteFile(folder + "/Cached_mesh00.tangents", std::string(file.begin(), file.end()));
  // Dropping the last 4 bytes leaves the stream one float short.
  hmtest::WriteFile(folder + "/Wrong_mesh00.tangents", std::string(file.begin(), file.end() - 4));
  g_bUsePrecomputedTangents = true;
  GeomObject* pCached = AddObject("Cached", kColouredFVF, {Bytes(v)}, 6, kMirroredIndices);
  GeomObject* pWrong = AddObject("Wrong", kColouredFVF, {Bytes(v)}, 6, kMirroredIndices);
  const size_t mark = g_Log.GetText().size();
  pCached->GetMesh(0)->GenerateTangents();
  pWrong->GetMesh(0)->GenerateTangents();
  // The storage is a local registered by address, so it is taken out before the test's scope ends.
  Storage::GetMainStorage()->RemoveStorage(&disk);
  g_bUsePrecomputedTangents = false;
  EXPECT_EQ(pCached->GetMesh(0)->m_uNumVertices, 7u);
  EXPECT_EQ(Tangent(pCached->GetMesh(0), 6)[0], 0.25f);
  EXPECT_EQ(pWrong->GetMesh(0)->m_uNumVertices, 6u) << "a file that does not fit is not used";
  EXPECT_NE(g_Log.GetText().find("Warning: tangent file Wrong_mesh00.tangents does not fit", mark), std::string::npos);
}

}  // namespace
