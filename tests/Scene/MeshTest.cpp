// Meshes from pack records: skin data split off, index counts, vertex-cache reordering that keeps
// the triangles, vertex read-back into other formats, ray tests and the bone palette.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <set>

#include "Scene/GeomObject.h"
#include "Scene/Material.h"
#include "Scene/Mesh.h"
#include "SceneFixture.h"

namespace hmtest {
namespace {

// A grid of n x n quads in the xy plane (FVF 0x112), indices in row order.
ScenePack::Mesh Grid(int n) {
  std::vector<PNTVertex> v;
  std::vector<WORD> i;
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) v.push_back({float(x), float(y), 0, 0, 0, -1, x / float(n), y / float(n)});
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const WORD a = WORD(y * (n + 1) + x), b = WORD(a + 1), c = WORD(a + n + 1), d = WORD(c + 1);
      i.insert(i.end(), {a, c, d, a, d, b});
    }
  ScenePack::Mesh m;
  SetMeshData(&m, 0x112, v.data(), v.size() * sizeof(PNTVertex), int(v.size()), i);
  return m;
}

// Three skinned vertices (0x111C): palette indices and weights of vertex 0 as given.
ScenePack::Mesh Skinned(const BYTE indices[4], const float weights[3]) {
  std::string bytes;
  for (int k = 0; k < 3; ++k) {
    const float pos[3] = {float(k), float(k % 2), 0};
    const float rest[5] = {0, 0, -1, 0.5f, 0.25f};
    const BYTE none[4] = {0, 255, 255, 255};
    const float one[3] = {1, 0, 0};
    bytes.append(reinterpret_cast<const char*>(pos), 12);
    bytes.append(reinterpret_cast<const char*>(k == 0 ? weights : one), 12);
    bytes.append(reinterpret_cast<const char*>(k == 0 ? indices : none), 4);
    bytes.append(reinterpret_cast<const char*>(rest), 20);
  }
  ScenePack::Mesh m;
  const WORD tri[3] = {0, 1, 2};
  SetMeshData(&m, 0x111C, bytes.data(), bytes.size(), 3, std::vector<WORD>(tri, tri + 3));
  for (int b : {0, 3}) {
    ScenePack::Bone* bone = m.add_bone();
    bone->set_name(b == 0 ? "Root" : "Arm");
    bone->set_index(b);
  }
  return m;
}

class MeshTest : public SceneTest {
 protected:
  std::unique_ptr<Scene> m_pScene{new Scene(nullptr)};
  GeomObject m_Owner{"Owner"};
};

TEST_F(MeshTest, SkinDataIsSplitOffAndUploadedWithoutEmptySlots) {
  const BYTE indices[4] = {3, 255, 255, 255};
  const float weights[3] = {1, 0.2f, 0.3f};
  const ScenePack::Mesh record = Skinned(indices, weights);
  std::string why;
  ASSERT_TRUE(Mesh::CheckRecord(record, &why)) << why;
  Mesh mesh(record, m_pScene.get(), &m_Owner, 0, true);
  EXPECT_EQ(mesh.GetFVF(), 0x112u);
  EXPECT_EQ(mesh.GetVertexSize(), 32u);
  ASSERT_EQ(mesh.m_SkinData.size(), 3u);
  EXPECT_EQ(mesh.m_SkinData[0].m_Indices[0], 3);
  EXPECT_EQ(mesh.m_SkinData[0].m_Weights[1], 0.2f);
  const float* v1 = reinterpret_cast<const float*>(&(*mesh.m_pVertexData)[32]);
  EXPECT_EQ(v1[0], 1);   // position
  EXPECT_EQ(v1[5], -1);  // normal z right after it
  EXPECT_EQ(v1[6], 0.5f);
  ASSERT_EQ(mesh.m_Bones.size(), 2u);
  EXPECT_EQ(mesh.m_Bones[1].m_Index, 3);

  mesh.SetEnableHardwareSkinning(true);
  EXPECT_FALSE(mesh.m_bFrustumCulling);
  ASSERT_NE(mesh.m_pBoneInfoBuffer, nullptr);
  EXPECT_EQ(mesh.m_pBoneInfoBuffer->GetName(), "BoneInfo");
  TSkinRecord uploaded;
  std::memcpy(&uploaded, mesh.m_pBoneInfoBuffer->m_Data.data(), 16);
  EXPECT_EQ(std::vector<int>(uploaded.m_Indices, uploaded.m_Indices + 4), (std::vector<int>{3, 0, 0, 0}));
  EXPECT_EQ(std::vector<float>(uploaded.m_Weights, uploaded.m_Weights + 3), (std::vector<float>{1, 0, 0}));

  // Bones resolve by name; a bone the scene lacks keeps the identity, logged, never a crash.
  const size_t mark = LogMark();
  Object arm("Arm");
  m_pScene->AddObject(&arm);
  mesh.ResolveBones();
  ASSERT_EQ(mesh.m_BoneObjects.size(), 4u);
  EXPECT_EQ(mesh.m_BoneObjects[3], &arm);
  EXPECT_EQ(mesh.m_BoneObjects[0], nullptr);
  EXPECT_FALSE(mesh.m_bBonesValid);
  EXPECT_NE(LogSince(mark).find("bone object \"Root\" not in the scene"), std::string::npos);
  m_pScene->RemoveObject(&arm);
  arm.m_pParent->RemoveChild(&arm);
}

TEST_F(MeshTest, CountsFormatsAndNames) {
  ScenePack::Mesh record = Grid(1);
  std::string indices = record.indices() + std::string("\1\0", 2);
  record.set_indices(indices);
  record.set_numindices(7);
  Mesh mesh(record, m_pScene.get(), &m_Owner, 3, true);
  EXPECT_EQ(mesh.GetNumTriangles(), 2u);
  EXPECT_EQ(mesh.m_pIndexBuffer->GetName(), "Owner_mesh03");

  record.set_vertexformat(0x152);  // with a diffuse colour: logged, built all the same
  record.set_vertices(std::string(size_t(4 * 36), '\0'));
  const size_t mark = LogMark();
  Mesh coloured(record, m_pScene.get(), &m_Owner, 1, true);
  EXPECT_NE(LogSince(mark).find("Object Owner[1] have vertex color."), std::string::npos);
  EXPECT_EQ(coloured.GetVertexSize(), 36u);
}

TEST_F(MeshTest, ReorderingKeepsEveryTriangle) {
  const ScenePack::Mesh record = Grid(6);
  auto triangles = [](const std::vector<BYTE>& vertices, const std::vector<WORD>& indices, unsigned count) {
    std::multiset<std::array<float, 3>> out;
    for (unsigned t = 0; t < count; ++t) {
      std::array<float, 3> key{0, 0, 0};
      for (int k = 0; k < 3; ++k) {
        const float* p = reinterpret_cast<const float*>(&vertices[indices[t * 3 + k] * 32]);
        key[0] += p[0] * 100 + p[1];
        key[1] = std::max(key[1], p[0] * 100 + p[1]);
        key[2] += p[6] + p[7] * 10;
      }
      out.insert(key);
    }
    return out;
  };
  std::vector<BYTE> vertices(record.vertices().begin(), record.vertices().end());
  std::vector<WORD> indices(record.numindices());
  std::memcpy(indices.data(), record.indices().data(), indices.size() * 2);
  Mesh mesh(record, m_pScene.get(), &m_Owner, 0, true);
  EXPECT_NE(*mesh.m_pIndexData, indices);  // reordered for the vertex cache
  EXPECT_EQ(triangles(*mesh.m_pVertexData, *mesh.m_pIndexData, mesh.GetNumTriangles()),
            triangles(vertices, indices, 72));
  // What the buffers hold is what the mesh keeps.
  EXPECT_EQ(mesh.m_pVertexBuffer->m_Data, *mesh.m_pVertexData);
  EXPECT_EQ(std::memcmp(mesh.m_pIndexBuffer->m_Data.data(), mesh.m_pIndexData->data(), 72 * 6), 0);
  // An animated mesh keeps its order: the frames index the record's vertices.
  Mesh animated(record, m_pScene.get(), &m_Owner, 0, false);
  EXPECT_EQ(*animated.m_pIndexData, indices);
}

TEST_F(MeshTest, VerticesReadBackIntoOtherFormatsWithinTheBuffer) {
  Mesh mesh(Grid(1), m_pScene.get(), &m_Owner, 0, true);
  std::vector<float> same(8 * 4 + 1, -1);
  mesh.GetVertices(same.data(), 32 * 4, 0);
  EXPECT_EQ(same[32], -1);  // nothing past the byte size
  // Position and one texture set (0x102): 20 bytes a vertex; room for two vertices and a bit.
  std::vector<BYTE> out(20 * 2 + 10 + 16, 0xAB);
  mesh.GetVertices(out.data(), 50, 0x102);
  for (int v = 0; v < 2; ++v) {
    const float* p = reinterpret_cast<const float*>(&out[v * 20]);
    const float* src = reinterpret_cast<const float*>(&(*mesh.m_pVertexData)[v * 32]);
    EXPECT_EQ(p[0], src[0]);
    EXPECT_EQ(p[3], src[6]);
    EXPECT_EQ(p[4], src[7]);
  }
  EXPECT_EQ(out[45], 0);     // zeroed up to the byte size
  EXPECT_EQ(out[50], 0xAB);  // and never past it
}

TEST_F(MeshTest, RaysHitTheWholeLineWithAndWithoutTree) {
  Mesh mesh(Grid(4), m_pScene.get(), &m_Owner, 0, true);
  D3DXMATRIX world = Translation(0, 0, 5);
  D3DXVECTOR3 hit;
  int triangle = -1;
  // The grid lies behind the origin along the direction: the line still meets it.
  ASSERT_TRUE(mesh.IntersectRay(&hit, &triangle, D3DXVECTOR3(1.5f, 2.5f, 10), D3DXVECTOR3(0, 0, 1), world));
  EXPECT_NEAR(hit.z, 5, 1e-5);
  EXPECT_NEAR(hit.x, 1.5f, 1e-5);
  EXPECT_GE(triangle, 0);
  EXPECT_FALSE(mesh.IntersectRay(&hit, &triangle, D3DXVECTOR3(9, 9, 0), D3DXVECTOR3(0, 0, 1), world));
  mesh.BuildCollisionTree();
  ASSERT_NE(mesh.m_pTreeRoot, nullptr);
  ASSERT_TRUE(mesh.IntersectRay(&hit, nullptr, D3DXVECTOR3(1.5f, 2.5f, 0), D3DXVECTOR3(0, 0, 1), world));
  EXPECT_NEAR(hit.z, 5, 1e-5);
  EXPECT_NEAR(hit.y, 2.5f, 1e-5);
}

// The tree holds object-space triangles: a line through a turned, stretched world must meet
// them where the plain test over world-space triangles does.
TEST_F(MeshTest, TheTreeFindsWhatThePlainTestFindsUnderAnyWorld) {
  D3DXMATRIX scaling, rotation, turned, stretched, rotated;
  D3DXMatrixScaling(&scaling, 1, 3, 1);
  D3DXMatrixRotationX(&rotation, 0.5f);
  D3DXMatrixMultiply(&turned, &scaling, &rotation);
  D3DXMatrixScaling(&stretched, 0.5f, 2, 4);
  D3DXMatrixRotationYawPitchRoll(&rotated, 0.3f, -0.7f, 1.1f);
  D3DXMatrixMultiply(&rotated, &stretched, &rotated);
  const struct {
    const char* name;
    D3DXMATRIX world;
  } worlds[] = {{"moved", Translation(0, 0, 5)}, {"stretched in y and turned about x", turned},
                {"stretched and turned about all axes", rotated}};
  for (const auto& w : worlds) {
    SCOPED_TRACE(w.name);
    Mesh mesh(Grid(4), m_pScene.get(), &m_Owner, 0, true);
    D3DXVECTOR3 inside(1.3f, 2.6f, 0), target;
    D3DXVec3TransformCoord(&target, &inside, &w.world);
    const D3DXVECTOR3 origin(target.x + 1, target.y + 2, target.z - 6), dir = target - origin;
    D3DXVECTOR3 plain, tree;
    ASSERT_TRUE(mesh.IntersectRay(&plain, nullptr, origin, dir, w.world));
    mesh.BuildCollisionTree();
    ASSERT_TRUE(mesh.IntersectRay(&tree, nullptr, origin, dir, w.world));
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(plain[k], target[k], 1e-3f) << k;
      EXPECT_NEAR(tree[k], target[k], 1e-3f) << k;
    }
  }
}

TEST_F(MeshTest, BoxesOfObjectsWithAndWithoutMeshes) {
  GeomObject empty("Empty");
  D3DXVECTOR3 lo, hi;
  empty.GetBoundingBoxMin(&lo, true);
  empty.GetBoundingBoxMax(&hi, true);
  EXPECT_EQ(lo.x, FLT_MAX);
  EXPECT_EQ(hi.z, -FLT_MAX);
  Mesh mesh(Grid(2), m_pScene.get(), &m_Owner, 0, true);
  mesh.GetBoundingBoxMax(&hi, Translation(1, 0, 0));
  EXPECT_EQ(hi, D3DXVECTOR3(3, 2, 0));
  EXPECT_EQ(mesh.m_BoxCorners[1], D3DXVECTOR3(2, 2, 0));
}

}  // namespace
}  // namespace hmtest
