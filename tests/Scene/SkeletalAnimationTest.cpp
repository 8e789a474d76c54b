/*
 * Drives the skinning modifier over a cylinder weighted to two bones and over small odd meshes,
 * then reads the result straight from the mesh's vertex buffer. The bones are scene objects whose
 * world matrices the tests set by hand. The first Apply on an object sets up the skin records and
 * takes the bones' current matrices as the bind pose, so it must run before a bone is moved. Later
 * calls write the deformed vertices, which are compared with positions worked out separately, or
 * drawn.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "SceneMeshFixture.h"
#include "Scene/SkeletalAnimationModifierSSE.h"
#include "Utils/CLogFile.h"

namespace {

using hmtest::SceneMeshTest;
using hmtest::SkinnedVertex;

const int kRings = 9, kSegments = 8;
const float kRadius = 0.2f;

// Bone B's share of a vertex at height y: none below 0.75, all above 1.25, linear between.
float BoneBWeight(float y) { return std::min(1.0f, std::max(0.0f, (y - 0.75f) / 0.5f)); }

// A cylinder along y from 0 to 2 on bones 0 (A) and 1 (B).
std::vector<SkinnedVertex> Cylinder(std::vector<WORD>* indices) {
  std::vector<SkinnedVertex> v;
  for (int r = 0; r < kRings; ++r)
    for (int s = 0; s < kSegments; ++s) {
      // Nine rings put the heights 0.25 apart, so bone B's weight is 0 at 0.75, 0.5 at 1.0 and 1
      // at 1.25: the ring at the joint is the one that mixes both bones.
      const float a = 2 * D3DX_PI * s / kSegments, y = 2.0f * r / (kRings - 1);
      const float wb = BoneBWeight(y);
      // The normal is the unit direction from the axis, without the radius. Index 255 marks a slot
      // without a bone.
      v.push_back({kRadius * std::cos(a), y, kRadius * std::sin(a), {1 - wb, wb, 0}, {0, 1, 255, 255},
                   std::cos(a), 0, std::sin(a), static_cast<float>(s) / kSegments, y / 2});
    }
  for (int r = 0; r + 1 < kRings; ++r)
    for (int s = 0; s < kSegments; ++s) {
      // The modulo closes the tube: in ring 0, segment 7 joins vertices 7 and 0 to 15 and 8 above
      // them.
      const WORD a = static_cast<WORD>(r * kSegments + s), b = static_cast<WORD>(r * kSegments + (s + 1) % kSegments);
      const WORD c = static_cast<WORD>(a + kSegments), d = static_cast<WORD>(b + kSegments);
      indices->insert(indices->end(), {a, c, b, b, c, d});
    }
  return v;
}

// Puts two bones, the cylinder and a modifier into the fixture's scene. Bone A rests at the origin
// and bone B at the joint, (0, 1, 0); these matrices become the bind pose at the first Step.
class SkinnedCylinderTest : public SceneMeshTest {
 protected:
  void SetUp() override {
    SceneMeshTest::SetUp();
    m_pBoneA = new Object(std::string("BoneA"));
    m_pBoneB = new Object(std::string("BoneB"));
    D3DXMatrixIdentity(&m_pBoneA->m_WorldMatrix);
    D3DXMatrixTranslation(&m_pBoneB->m_WorldMatrix, 0, 1, 0);
    m_pScene->AddObject(m_pBoneA);
    m_pScene->AddObject(m_pBoneB);
    m_Bind = Cylinder(&m_Indices);
    // The name and index pairs tie the vertices' bone indices to scene objects: index 1 in a
    // vertex means BoneB.
    m_pCylinder = AddObject("Cylinder", hmtest::kSkinnedFVF, {Bytes(m_Bind)}, static_cast<int>(m_Bind.size()),
                            m_Indices, {{"BoneA", 0}, {"BoneB", 1}});
    m_pModifier = std::make_unique<SkeletalAnimationModifierSSE>(m_pScene.get());
  }
  void TearDown() override {
    // The modifier was built on the scene, so it goes before the base class tears down.
    m_pModifier.reset();
    SceneMeshTest::TearDown();
  }

  // The clock is set to 1 before Apply because Apply leaves the vertex buffer alone when no time
  // has passed.
  void Step() {
    m_pModifier->m_Clock.SetTime(1.0f);
    m_pModifier->Apply(*m_pCylinder);
  }

  // Bone B turned a quarter about z round its joint at (0, 1, 0).
  void BendBoneB() {
    // D3DX multiplies row vectors from the left, so r * t turns first and then moves to the joint.
    // The top centre (0, 2, 0), one unit above the joint, ends at (-1, 1, 0).
    D3DXMATRIX r, t;
    D3DXMatrixRotationZ(&r, D3DX_PI / 2);
    D3DXMatrixTranslation(&t, 0, 1, 0);
    m_pBoneB->m_WorldMatrix = r * t;
  }

  // Bone A does not move, so its share is the bind position itself. At the joint ring, a vertex at
  // (0.2, 1, 0) has weight 0.5 on each bone: halfway between (0.2, 1, 0) and (0, 1.2, 0) is (0.1,
  // 1.1, 0).
  static D3DXVECTOR3 Expected(const SkinnedVertex& b) {
    const D3DXVECTOR3 p(b.x, b.y, b.z);
    const D3DXVECTOR3 turned(-(b.y - 1), 1 + b.x, b.z);  // (x, y - 1) turned a quarter, back at the joint
    const float wb = BoneBWeight(b.y);
    return p * (1 - wb) + turned * wb;
  }

  // Points into the live buffer at vertex i: floats 0 to 2 are the position and float 6 is the
  // first texture coordinate. The step comes from the mesh, as set-up may change the vertex size.
  const float* Skinned(unsigned i) const {
    const Mesh* m = m_pCylinder->GetMesh(0);
    return reinterpret_cast<const float*>(m->m_pVertexBuffer->m_Data.data() + static_cast<size_t>(i) * m->m_uVertexSize);
  }

  Object* m_pBoneA = nullptr;
  Object* m_pBoneB = nullptr;
  // The undeformed vertices, kept as the reference for the expected positions.
  std::vector<SkinnedVertex> m_Bind;
  std::vector<WORD> m_Indices;
  GeomObject* m_pCylinder = nullptr;
  std::unique_ptr<SkeletalAnimationModifierSSE> m_pModifier;
};

TEST_F(SkinnedCylinderTest, BendsExactlyWhereTheWeightsSay) {
  Step();
  ASSERT_EQ(m_pModifier->m_Meshes.size(), 1u);
  EXPECT_EQ(m_pModifier->m_nBoneCount, 2);
  // The bones' world matrices already bring the vertices into world space, so a matrix left on the
  // object would move them a second time.
  EXPECT_TRUE(D3DXMatrixIsIdentity(&m_pCylinder->m_WorldMatrix));
  for (unsigned i = 0; i < m_Bind.size(); ++i) {
    EXPECT_NEAR(Skinned(i)[1], m_Bind[i].y, 1e-5f) << "bind pose: vertex " << i;
  }
  BendBoneB();
  Step();
  for (unsigned i = 0; i < m_Bind.size(); ++i) {
    const D3DXVECTOR3 e = Expected(m_Bind[i]);
    EXPECT_NEAR(Skinned(i)[0], e.x, 1e-4f) << i;
    EXPECT_NEAR(Skinned(i)[1], e.y, 1e-4f) << i;
    EXPECT_NEAR(Skinned(i)[2], e.z, 1e-4f) << i;
    // Texture coordinates are copied, not computed, so they must match exactly.
    EXPECT_EQ(Skinned(i)[6], m_Bind[i].u);
  }

  // Both kernels over the modifier's own records and palette.
  const SkeletalAnimationModifierSSE::TSkinMesh& record = m_pModifier->m_Meshes[0];
  // Each output vertex takes 32 bytes, eight floats, so the loop below steps by 4 to compare float
  // by float.
  std::vector<BYTE> a(record.count * 32), b(record.count * 32);
  SkinKernel::SkinScalar(record.count, record.vertices.get(), record.stride, a.data(), 32, m_pModifier->m_Palette);
  SkinKernel::SkinSSE(record.count, record.vertices.get(), record.stride, b.data(), 32, m_pModifier->m_Palette);
  for (size_t i = 0; i < a.size(); i += 4) {
    float fa, fb;
    std::memcpy(&fa, &a[i], 4);
    std::memcpy(&fb, &b[i], 4);
    EXPECT_NEAR(fa, fb, 1e-6f) << i;
  }
}

TEST_F(SkinnedCylinderTest, PictureShowsTheBend) {
  Step();  // the set-up takes the bind pose
  BendBoneB();
  Step();
  const Mesh* pMesh = m_pCylinder->GetMesh(0);
  D3DXMATRIX identity, projection;
  D3DXMatrixIdentity(&identity);
  // With world and view at identity, the view shows x from -2 to 2 and y from -0.5 to 2.5 directly
  // in the cylinder's units.
  D3DXMatrixOrthoOffCenterLH(&projection, -2, 2, -0.5f, 2.5f, -10, 10);
  m_pDevice->SetTransform(D3DTS_WORLD, &identity);
  m_pDevice->SetTransform(D3DTS_VIEW, &identity);
  m_pDevice->SetTransform(D3DTS_PROJECTION, &projection);
  m_pDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
  m_pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  m_pDevice->SetRenderState(D3DRS_ZENABLE, FALSE);
  m_pDevice->SetTexture(0, nullptr);
  ClearBackBuffer(0xFF000000u);
  ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
  m_pDevice->SetFVF(pMesh->m_dwFVF);
  // Draws from the buffer's own memory, so the picture shows just what the modifier wrote.
  ASSERT_EQ(m_pDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, pMesh->m_uNumVertices,
                                              pMesh->m_uNumTriangles, pMesh->m_pIndexData->data(), D3DFMT_INDEX16,
                                              pMesh->m_pVertexBuffer->m_Data.data(), pMesh->m_uVertexSize),
            D3D_OK);
  m_pDevice->EndScene();
  const std::vector<DWORD> px = ReadBackBuffer();
  // Turns a point in the cylinder's units into a pixel; y is flipped because rows run downwards.
  // (0, 1) falls at half the width and half the height. Points must lie inside the projected area,
  // or the index leaves the image.
  auto lit = [&](float x, float y) {
    const int sx = static_cast<int>((x + 2) / 4 * kWidth), sy = static_cast<int>((2.5f - y) / 3 * kHeight);
    return hmtest::Red(px[sy * kWidth + sx]) > 128;
  };
  EXPECT_TRUE(lit(0, 0.3f)) << "bone A's part stays upright";
  EXPECT_TRUE(lit(0, 0.7f));
  // Bone B's part now reaches to x = -1 and covers y from about 0.8 to 1.2, so the old place, the
  // opposite side and the space above must be dark.
  EXPECT_FALSE(lit(0, 1.8f)) << "nothing is left where bone B's part stood";
  EXPECT_TRUE(lit(-0.8f, 1.0f)) << "bone B's part lies along -x at the joint's height";
  EXPECT_FALSE(lit(0.8f, 1.0f));
  EXPECT_FALSE(lit(-0.8f, 1.6f));
}

TEST_F(SkinnedCylinderTest, PausedClockWritesNothing) {
  Step();
  BendBoneB();
  // A clock at 0 with speed 0 gives Apply no elapsed time, although the bone has moved.
  m_pModifier->m_Clock.SetTime(0.0f);
  m_pModifier->m_Clock.SetSpeed(0.0f);
  m_pModifier->Apply(*m_pCylinder);
  // The last vertex is on the top ring and belongs wholly to bone B. Had the bend been written,
  // its height would be about 1.14 instead of 2.
  EXPECT_NEAR(Skinned(m_Bind.size() - 1)[1], 2.0f, 1e-5f) << "no time passed: the buffer is not rewritten";
}

TEST_F(SceneMeshTest, SkinningSetUpRefusesWhatItCannotSkin) {
  std::vector<WORD> indices;
  // Vertices 0 to 2 lie on the bottom ring, where bone A has all the weight until the lines below
  // change them.
  std::vector<SkinnedVertex> v = Cylinder(&indices);
  // A vertex whose first slot is empty, one with no bone, one with weights summing to nothing.
  v[0].idx[0] = 255;
  v[0].idx[1] = 1;
  v[0].w[0] = 0.0f;
  v[0].w[1] = 1.0f;
  v[1].idx[0] = v[1].idx[1] = 255;
  v[2].w[0] = v[2].w[1] = 0.0f;
  v[2].w[2] = 1.0f;  // the third slot holds the weight but no bone; slot 3 gets 1 - 1 = 0
  auto* pA = new Object(std::string("A"));
  auto* pB = new Object(std::string("B"));
  D3DXMatrixTranslation(&pB->m_WorldMatrix, 0, 1, 0);
  m_pScene->AddObject(pA);
  m_pScene->AddObject(pB);
  // The third pair uses index 1 again and the fourth names an object that is not in the scene.
  // Both are logged, while A and B keep their indices and skinning goes on.
  GeomObject* pObject = AddObject("Odd", hmtest::kSkinnedFVF, {Bytes(v)}, static_cast<int>(v.size()), indices,
                                  {{"A", 0}, {"B", 1}, {"A", 1}, {"Nobody", 2}});
  SkeletalAnimationModifierSSE modifier(m_pScene.get());
  // The log also holds text from before this point, so the search starts at the mark.
  const size_t mark = g_Log.GetText().size();
  modifier.m_Clock.SetTime(1.0f);
  modifier.Apply(*pObject);
  const std::string log = g_Log.GetText().substr(mark);
  EXPECT_NE(log.find("Error: bone A with index 1 is already present!\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Error: can't find bone object Nobody\n"), std::string::npos) << log;
  ASSERT_EQ(modifier.m_Meshes.size(), 1u);
  const SkinVertex* s = reinterpret_cast<const SkinVertex*>(modifier.m_Meshes[0].vertices.get());
  EXPECT_EQ(s[0].indices[0], 1) << "used slots come first";
  EXPECT_EQ(s[0].numInfluences, 1u);
  EXPECT_EQ(s[1].numInfluences, 1u);
  EXPECT_EQ(s[1].indices[0], 255) << "no bone: the identity entry";
  // The used weights add up to 0, so plain renormalising would divide by zero; the sum must still
  // come out as 1.
  EXPECT_FLOAT_EQ(s[2].weights[0] + s[2].weights[1], 1.0f) << "weights of nothing are shared out";
  // Bone B moves up by one: vertex 0 (all B) follows, vertex 1 (no bone) stays.
  D3DXMatrixTranslation(&pB->m_WorldMatrix, 0, 2, 0);
  modifier.m_Clock.SetTime(1.0f);
  modifier.Apply(*pObject);
  const Mesh* m = pObject->GetMesh(0);
  const float* out = reinterpret_cast<const float*>(m->m_pVertexBuffer->m_Data.data());
  EXPECT_NEAR(out[1], v[0].y + 1, 1e-5f);
  EXPECT_NEAR(out[m->m_uVertexSize / 4 + 1], v[1].y, 1e-5f);
  // Two bones were found, yet entries 0 to 254 must all hold finite numbers, including index 2,
  // whose bone is missing.
  for (int i = 0; i < 16 * 255; ++i) ASSERT_TRUE(std::isfinite(modifier.m_Palette[i]));
}

TEST_F(SceneMeshTest, TwoTextureSetsGetTheirOwnSkinnedStream) {
  // The vertices are handed over as raw bytes, so the fields must follow the layout of format
  // 0x121C without gaps: 12 + 12 + 4 + 12 + 16 = 56 bytes.
  struct TwoSetVertex {
    float x, y, z;
    float w[3];
    BYTE idx[4];
    float nx, ny, nz;
    float u0, v0, u1, v1;
  };
  const std::vector<TwoSetVertex> v = {{0, 0, 0, {1, 0, 0}, {0, 255, 255, 255}, 0, 0, 1, 0.1f, 0.2f, 0.3f, 0.4f},
                                       {1, 0, 0, {1, 0, 0}, {0, 255, 255, 255}, 0, 0, 1, 0.5f, 0.6f, 0.7f, 0.8f},
                                       {0, 1, 0, {1, 0, 0}, {0, 255, 255, 255}, 0, 0, 1, 0.9f, 1.0f, 1.1f, 1.2f}};
  auto* pBone = new Object(std::string("Bone"));
  D3DXMatrixIdentity(&pBone->m_WorldMatrix);
  m_pScene->AddObject(pBone);
  GeomObject* pObject = AddObject("TwoSets", 0x121C, {Bytes(v)}, 3, {0, 1, 2}, {{"Bone", 0}});
  ASSERT_EQ(pObject->GetMesh(0)->m_dwFVF, 0x212u);
  SkeletalAnimationModifierSSE modifier(m_pScene.get());
  modifier.m_Clock.SetTime(1.0f);
  modifier.Apply(*pObject);
  const Mesh* m = pObject->GetMesh(0);
  // Set-up gives the mesh a stream with three texture sets in place of two: 12 bytes of position,
  // 12 of normal and 3 * 8 of coordinates make 48.
  EXPECT_EQ(m->m_dwFVF, 0x312u);
  EXPECT_EQ(m->m_uVertexSize, 48u);
  EXPECT_EQ(m->m_pVertexBuffer->GetName(), "TwoSetsmesh00_skeletal");
  D3DXMatrixTranslation(&pBone->m_WorldMatrix, 0, 0, 3);
  modifier.m_Clock.SetTime(1.0f);
  modifier.Apply(*pObject);
  const float* out = reinterpret_cast<const float*>(m->m_pVertexBuffer->m_Data.data());
  // A vertex is 12 floats here, so vertex 1 starts at float 12; its sets begin at floats 6, 8 and
  // 10 within it.
  EXPECT_NEAR(out[12 + 2], 3.0f, 1e-5f) << "vertex 1 moved with its bone";
  EXPECT_EQ(out[12 + 6], 0.5f);
  EXPECT_EQ(out[12 + 9], 0.8f) << "set 1 follows set 0";
  EXPECT_EQ(out[12 + 10], 0.0f) << "set 2 stays zero";
}

TEST_F(SceneMeshTest, SkinningNeedsBonesAndWeights) {
  struct Plain {
    float x, y, z, nx, ny, nz, u, v;
  };
  const std::vector<Plain> v = {{0, 0, 0, 0, 0, 1, 0, 0}, {1, 0, 0, 0, 0, 1, 1, 0}, {0, 1, 0, 0, 0, 1, 0, 1}};
  GeomObject* pNoBones = AddObject("NoBones", 0x112, {Bytes(v)}, 3, {0, 1, 2});
  SkeletalAnimationModifierSSE modifier(m_pScene.get());
  const size_t mark = g_Log.GetText().size();
  // The object comes without a bone table, so set-up must log the mesh and keep no record for it.
  modifier.Apply(*pNoBones);
  EXPECT_NE(g_Log.GetText().find("Error: mesh 0 of object NoBones doesn't contain bones!\n", mark), std::string::npos);
  EXPECT_TRUE(modifier.m_Meshes.empty());
}

}  // namespace
