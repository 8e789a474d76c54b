/*
 * Checks how many small index or vertex ranges are packed into shared Direct3D buffers. Creating a
 * range only assigns it to a group and keeps its data in memory; Update on one member creates or
 * grows the group's buffer and copies what is out of date. The tests follow offsets, group
 * membership and the memory counters through growth, removal, device loss and failed creation. A
 * last test covers the vertex layout worked out from an FVF code.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Graphics/CBufferManager.h"
#include "Graphics/DeviceFixture.h"
#include "Utils/CLogFile.h"

namespace {

using hmtest::DeviceTest;

// Own managers per test: the process-wide ones keep their groups from test to test.
class BufferManagerTest : public DeviceTest {
 protected:
  // The managers go before the base class tears down, so that their buffers are released while the
  // device is still there. Ranges held by a test body are gone by then.
  void TearDown() override {
    m_pIndices.reset();
    m_pVertices.reset();
    DeviceTest::TearDown();
  }
  // Sizes are passed in bytes, and a 16-bit index takes 2, so offsets in the tests are twice the
  // index counts.
  std::shared_ptr<CManagedBuffer> Index(UINT count, bool dedicated = false, D3DPOOL pool = D3DPOOL_DEFAULT) {
    return m_pIndices->CreateBuffer(count * 2, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, pool, dedicated, "test");
  }
  // Readable vertex ranges of one float each (XYZ is 12 bytes: three floats per element).
  std::shared_ptr<CManagedBuffer> Vertex(UINT vertices, float fill) {
    // Managed pool without the write-only flag, so that InBuffer can lock the buffer and read it
    // back.
    auto p = m_pVertices->CreateBuffer(vertices * 12, D3DFVF_XYZ, 0, D3DPOOL_MANAGED, false, "v");
    Fill(p, fill);
    return p;
  }
  static void Fill(const std::shared_ptr<CManagedBuffer>& p, float value) {
    // Lock(true) marks the range as modified, which makes the next Update copy it; Lock(false)
    // does not.
    float* f = reinterpret_cast<float*>(p->Lock(true));
    for (UINT i = 0; i < p->GetSize() / 4; ++i) f[i] = value;
  }
  // The first float of a range as its Direct3D buffer holds it.
  static float InBuffer(const std::shared_ptr<CManagedBuffer>& p) {
    // Reads the Direct3D buffer and not the range's memory, so a test can see whether a copy took
    // place. The range must have been uploaded first.
    void* data = nullptr;
    EXPECT_EQ(p->GetVertexBuffer()->Lock(p->GetOffset(), 4, &data, D3DLOCK_READONLY), D3D_OK);
    float f = 0;
    if (data) std::memcpy(&f, data, 4);
    p->GetVertexBuffer()->Unlock();
    return f;
  }

  std::unique_ptr<CIndexBufferManager> m_pIndices = std::make_unique<CIndexBufferManager>();
  std::unique_ptr<CVertexBufferManager> m_pVertices = std::make_unique<CVertexBufferManager>();
};

TEST_F(BufferManagerTest, RangesShareOneBufferOfWholeGranules) {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  // The counters are shared by the whole process, so the test compares differences from these
  // starting values.
  const DWORD total = pCache->m_dwTotalVideoMemory, indices = pCache->m_dwIndexBufferMemory;
  auto a = Index(100), b = Index(200);
  EXPECT_FALSE(a->IsUploaded());
  EXPECT_EQ(m_Device.Calls("CreateIndexBuffer"), 0);
  a->Update();
  b->Update();
  // The first Update uploads the whole group, so updating b creates no second buffer. Together the
  // ranges need 600 bytes, which is raised to one granule of 40000 indices, or 80000 bytes.
  EXPECT_EQ(m_Device.Calls("CreateIndexBuffer"), 1);
  ASSERT_TRUE(a->IsUploaded() && b->IsUploaded());
  EXPECT_EQ(a->GetIndexBuffer(), b->GetIndexBuffer());
  EXPECT_EQ(a->GetOffset(), 0u);
  EXPECT_EQ(b->GetOffset(), 200u);
  EXPECT_EQ(m_pIndices->GetGroups()[0]->m_dwAllocatedBytes, 80000u);
  EXPECT_EQ(pCache->m_dwTotalVideoMemory - total, 80000u);
  EXPECT_EQ(pCache->m_dwIndexBufferMemory - indices, 80000u);
}

TEST_F(BufferManagerTest, ExactGranuleStillAllocatesOneMore) {
  // 40000 indices fill one granule exactly, yet a second is added: 2 * 80000 = 160000 bytes.
  auto a = Index(40000);
  a->Update();
  EXPECT_EQ(m_pIndices->GetGroups()[0]->m_dwAllocatedBytes, 160000u);
}

TEST_F(BufferManagerTest, GroupsByLimitAndDedication) {
  // 999950 + 100 would pass the limit of 1000000 indices, so over opens a second group, while
  // 999950 + 50 reaches the limit exactly and is still accepted.
  auto big = Index(999950);
  auto over = Index(100);   // would lift the first group above 1000000 indices
  auto small = Index(50);   // fits the first group again
  ASSERT_EQ(m_pIndices->GetGroups().size(), 2u);
  EXPECT_EQ(m_pIndices->GetGroups()[0]->m_Members.size(), 2u);
  EXPECT_EQ(m_pIndices->GetGroups()[0]->m_dwElementCount, 1000000u);

  // A dedicated range opens a group of its own. The managed ranges cannot join any default-pool
  // group, so the first opens a fourth group and the second joins it.
  auto own = Index(10, true);
  auto joiner = Index(10, false, D3DPOOL_MANAGED);
  auto behind = Index(10, false, D3DPOOL_MANAGED);
  EXPECT_EQ(m_pIndices->GetGroups().size(), 4u);  // pools differ: the managed pair has its own group
  EXPECT_EQ(m_pIndices->GetGroups()[3]->m_Members.size(), 2u);
  // The first group is full, so late lands behind the 100 indices of over, at byte 200.
  auto late = Index(10);  // the first group that fits is the one `over` opened
  ASSERT_EQ(m_pIndices->GetGroups().size(), 4u);
  over->Update();
  own->Update();
  EXPECT_EQ(own->GetOffset(), 0u);
  EXPECT_EQ(late->GetIndexBuffer(), over->GetIndexBuffer());
  EXPECT_EQ(late->GetOffset(), 200u);
  EXPECT_NE(own->GetIndexBuffer(), over->GetIndexBuffer());
}

TEST_F(BufferManagerTest, DedicatedRangeMayBeJoinedBehind) {
  // Dedicated only means that the range starts a new group at offset 0. Later ranges may still
  // follow it, here at 10 * 2 = 20 bytes.
  auto own = Index(10, true);
  auto joiner = Index(20);
  ASSERT_EQ(m_pIndices->GetGroups().size(), 1u);
  own->Update();
  joiner->Update();
  EXPECT_EQ(own->GetOffset(), 0u);
  EXPECT_EQ(joiner->GetOffset(), 20u);
  EXPECT_EQ(own->GetIndexBuffer(), joiner->GetIndexBuffer());
}

TEST_F(BufferManagerTest, WithoutStreamOffsetsEveryRangeHasItsOwnBuffer) {
  // The device is destroyed and created again so that the new one is made with the changed
  // capabilities.
  DestroyDevice();
  Platform::D3D9Test::CapsOverride caps;
  caps.streamOffset = false;
  Platform::D3D9Test::SetCaps(caps);
  CreateDevice();
  auto a = Index(10), b = Index(10);
  // Nobody asked for a dedicated range; the missing stream offsets force it.
  EXPECT_TRUE(a->IsDedicated());
  EXPECT_EQ(m_pIndices->GetGroups().size(), 2u);
  a->Update();
  b->Update();
  EXPECT_NE(a->GetIndexBuffer(), b->GetIndexBuffer());
  EXPECT_EQ(b->GetOffset(), 0u);
}

TEST_F(BufferManagerTest, ModifiedRangeRewritesItselfAndWhatFollows) {
  auto a = Vertex(4, 1.0f), b = Vertex(4, 2.0f), c = Vertex(4, 3.0f);
  // Updating the last range uploads all three, at offsets 0, 48 and 96, since four vertices take
  // 48 bytes.
  c->Update();
  EXPECT_FLOAT_EQ(InBuffer(a), 1.0f);
  EXPECT_EQ(b->GetOffset(), 48u);
  // a changes in memory without being marked; b is marked: only b and c are copied again.
  reinterpret_cast<float*>(a->Lock(false))[0] = 10.0f;
  reinterpret_cast<float*>(b->Lock(true))[0] = 20.0f;
  EXPECT_TRUE(c->IsUploaded());
  // The value 1 still found for a proves that copying starts at the first marked range, because
  // its memory already holds 10.
  b->Update();
  EXPECT_FLOAT_EQ(InBuffer(a), 1.0f);
  EXPECT_FLOAT_EQ(InBuffer(b), 20.0f);
  EXPECT_FLOAT_EQ(InBuffer(c), 3.0f);
}

TEST_F(BufferManagerTest, DeadMemberIsCompactedOnTheNextPass) {
  auto a = Vertex(4, 1.0f), b = Vertex(4, 2.0f), c = Vertex(4, 3.0f);
  a->Update();
  // Dropping the range does not shrink the group at once: it still counts 3 * 48 = 144 bytes until
  // the next pass.
  b.reset();
  EXPECT_EQ(m_pVertices->GetGroups()[0]->m_dwNeededBytes, 144u);
  // Marking c gives the next Update work to do. That pass removes the dead member and moves c from
  // offset 96 to 48.
  Fill(c, 4.0f);
  c->Update();
  EXPECT_EQ(m_pVertices->GetGroups()[0]->m_Members.size(), 2u);
  EXPECT_EQ(m_pVertices->GetGroups()[0]->m_dwNeededBytes, 96u);
  EXPECT_EQ(c->GetOffset(), 48u);
  EXPECT_FLOAT_EQ(InBuffer(c), 4.0f);
  EXPECT_FLOAT_EQ(InBuffer(a), 1.0f);
}

TEST_F(BufferManagerTest, DeviceLossReleasesAndUpdateRecreates) {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  const DWORD total = pCache->m_dwTotalVideoMemory;
  auto a = Index(100), b = Index(100);
  a->Update();
  EXPECT_EQ(pCache->m_dwTotalVideoMemory - total, 80000u);
  ASSERT_TRUE(LoseAndReset());  // refuses while the DEFAULT-pool buffer lives
  EXPECT_EQ(pCache->m_dwTotalVideoMemory, total);
  EXPECT_FALSE(a->IsUploaded());
  EXPECT_EQ(a->GetIndexBuffer(), nullptr);
  // Updating b brings the whole group back, so a is uploaded again without a call of its own.
  b->Update();
  EXPECT_TRUE(a->IsUploaded());
  EXPECT_EQ(a->GetOffset(), 0u);
  EXPECT_EQ(b->GetOffset(), 200u);
  EXPECT_EQ(pCache->m_dwTotalVideoMemory - total, 80000u);
}

TEST_F(BufferManagerTest, FailedCreationLeavesRangesNotUploaded) {
  auto good = Index(10);
  good->Update();
  ASSERT_TRUE(good->IsUploaded());
  // 10 + 40000 indices no longer fit one granule, so the buffer must be replaced. The old one is
  // released before the new one is created, which is why a failure also takes good's buffer.
  auto bad = Index(40000);  // the group must grow
  m_Device.m_Failing["CreateIndexBuffer"] = true;
  bad->Update();
  EXPECT_FALSE(bad->IsUploaded());
  EXPECT_FALSE(good->IsUploaded());  // its old buffer is gone
  EXPECT_EQ(good->GetIndexBuffer(), nullptr);
  EXPECT_EQ(m_pIndices->GetGroups()[0]->m_dwAllocatedBytes, 0u);
  EXPECT_EQ(bad->GetIndexBuffer(), nullptr);
  EXPECT_NE(g_Log.GetText().find("FAILED to create buffer: CBufferManager<struct IDirect3DIndexBuffer9 *,enum "
                                 "_D3DFORMAT,1000000,40000>::TBufferInfo::UpdateManagedBuffers ("),
            std::string::npos);
  m_Device.m_Failing["CreateIndexBuffer"] = false;
  // The ranges keep their data in memory, so one Update after the failure restores both.
  good->Update();
  EXPECT_TRUE(good->IsUploaded() && bad->IsUploaded());
  // An FVF of 0 describes no vertex, so no range is created and the result is null.
  EXPECT_EQ(m_pVertices->CreateBuffer(12, 0, 0, D3DPOOL_MANAGED, false, "nofvf"), nullptr);
}

TEST(FVFLayoutTest, OffsetsFollowTheFvf) {
  // Position takes 12 bytes, the normal another 12 and the diffuse colour 4, which puts them at 0,
  // 12 and 24 and the texture coordinates at 28.
  const FVFLayout full(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  EXPECT_TRUE(full.m_bHasNormal);
  EXPECT_EQ(full.m_NormalOffset, 12);
  EXPECT_TRUE(full.m_bHasDiffuse);
  EXPECT_EQ(full.m_DiffuseOffset, 24);
  EXPECT_EQ(full.m_TexCoordCount, 1);
  EXPECT_EQ(full.m_TexCoordOffset, 28);
  const FVFLayout noTex(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  EXPECT_FALSE(noTex.m_bHasDiffuse);
  EXPECT_FALSE(noTex.m_bHasNormal);
  // Specular colour takes 4 bytes after diffuse, so the coordinates start at 12 + 4 + 4 = 20.
  const FVFLayout specular(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2);
  EXPECT_EQ(specular.m_TexCoordOffset, 20);
  EXPECT_EQ(specular.m_TexCoordCount, 2);
}

}  // namespace
