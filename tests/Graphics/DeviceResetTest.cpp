// A full device loss and reset with every kind of device resource alive.
#include <gtest/gtest.h>

#include <cstring>

#include "Graphics/CBufferManager.h"
#include "Graphics/CManagedTexture.h"
#include "Graphics/DeviceFixture.h"
#include "Graphics/RenderToTexture.h"

namespace {

using hmtest::DeviceTest;
using hmtest::TLVertex;

class DeviceResetTest : public DeviceTest {
 protected:
  struct Counters {
    DWORD total, vertex, index, created, loaded, resources;
    bool operator==(const Counters& o) const {
      return total == o.total && vertex == o.vertex && index == o.index && created == o.created &&
             loaded == o.loaded && resources == o.resources;
    }
  };
  // Takes a snapshot of the memory totals kept by the state cache and the resource manager. Tests
  // compare snapshots, so totals that were not zero beforehand do no harm.
  static Counters Read() {
    CDeviceStateCache* c = GetDeviceStateCache();
    return {c->m_dwTotalVideoMemory,    c->m_dwVertexBufferMemory,
            c->m_dwIndexBufferMemory,   c->m_dwCreatedTextureMemory,
            c->m_dwLoadedTextureMemory, GetResourceManager()->GetTotalTextureMemory()};
  }

  // Draws a quad of one colour from the pooled buffers into the current target.
  void DrawPooled(const std::shared_ptr<CManagedBuffer>& vertices, const std::shared_ptr<CManagedBuffer>& indices,
                  D3DCOLOR colour, float size) {
    // Vertices are rewritten on each call with the new colour, while the indices are just updated.
    // A correct quad after a reset therefore shows that the index data outlived the device buffer
    // it was in.
    TLVertex* v = reinterpret_cast<TLVertex*>(vertices->Lock(true));
    v[0] = {0, 0, 0.5f, 1, colour};
    v[1] = {size, 0, 0.5f, 1, colour};
    v[2] = {0, size, 0.5f, 1, colour};
    v[3] = {size, size, 0.5f, 1, colour};
    vertices->Update();
    indices->Update();
    ASSERT_TRUE(vertices->IsUploaded() && indices->IsUploaded());
    m_pReal->SetRenderState(D3DRS_LIGHTING, FALSE);
    m_pReal->SetFVF(hmtest::kTLFvf);
    m_pReal->SetStreamSource(0, vertices->GetVertexBuffer(), vertices->GetOffset(), sizeof(TLVertex));
    m_pReal->SetIndices(indices->GetIndexBuffer());
    m_pReal->BeginScene();
    // The start index counts 16-bit indices, so the byte offset is halved: offset 6 becomes start
    // index 3. The base vertex stays 0 because the stream offset already skips to this buffer's
    // vertices.
    EXPECT_EQ(m_pReal->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, indices->GetOffset() / 2, 2), D3D_OK);
    m_pReal->EndScene();
    // Unbinding drops the device's own hold on the pooled buffers, which must be gone before a
    // reset can succeed.
    m_pReal->SetStreamSource(0, nullptr, 0, 0);
    m_pReal->SetIndices(nullptr);
  }

  // One frame's use of everything; checks that each resource works.
  void UseEverything(CRenderToTexture& a, CRenderToTexture& b, CRenderToTexture& c, CRenderToTexture& plain,
                     CManagedTexture& managed, IDirect3DTexture9* pLoaded,
                     const std::shared_ptr<CManagedBuffer>& other, const std::shared_ptr<CManagedBuffer>& vertices,
                     const std::shared_ptr<CManagedBuffer>& indices, D3DCOLOR colour) {
    for (CRenderToTexture* t : {&a, &b, &c, &plain}) {
      ASSERT_EQ(t->Begin(true), D3D_OK);
      // The quad covers 8 by 8 pixels, so (2, 2) lies inside it and (20, 20) outside. Pixels are
      // found at y * width + x.
      DrawPooled(vertices, indices, colour, 8);
      ASSERT_EQ(t->End(), D3D_OK);
      const std::vector<DWORD> pixels = ReadTexture(t->GetTexture());
      EXPECT_EQ(pixels[2 * t->GetWidth() + 2] & 0xFFFFFF, colour & 0xFFFFFF);
      EXPECT_EQ(pixels[20 * t->GetWidth() + 20] & 0xFFFFFF, 0u);  // the clear colour
    }
    // Targets a and b have the same size and were given no depth surface, so they must share one;
    // c was handed the one from b. The sharing has to hold again after each reset, when the
    // surfaces are new.
    EXPECT_EQ(a.GetDepthSurface(), b.GetDepthSurface());
    EXPECT_EQ(c.GetDepthSurface(), b.GetDepthSurface());
    // Asking for the texture is what creates it, both the first time and after a reset.
    ASSERT_NE(managed.GetTexture(), nullptr);
    D3DSURFACE_DESC desc;
    managed.GetTexture()->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 32u);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(pLoaded->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(*static_cast<DWORD*>(lr.pBits), 0xFF336699u);
    pLoaded->UnlockRect(0);
    other->Update();
    EXPECT_TRUE(other->IsUploaded());
  }
};

TEST_F(DeviceResetTest, EverythingRecoversAndNothingLeaks) {
  IDirect3DTexture9* pLoaded = nullptr;  // managed pool: survives the reset
  ASSERT_EQ(m_pReal->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pLoaded, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(pLoaded->LockRect(0, &lr, nullptr, 0), D3D_OK);
  *static_cast<DWORD*>(lr.pBits) = 0xFF336699u;
  pLoaded->UnlockRect(0);

  // Taken after the loaded texture exists, so that texture is part of the baseline and the final
  // comparison can run while it is still alive.
  const Counters start = Read();
  {
    CRenderToTexture a, b, c, plain;
    ASSERT_EQ(a.Create(&m_Device, true, 64, 64, D3DFMT_A8R8G8B8, nullptr), D3D_OK);
    ASSERT_EQ(b.Create(&m_Device, true, 64, 64, D3DFMT_X8R8G8B8, nullptr), D3D_OK);
    ASSERT_EQ(c.Create(&m_Device, true, 64, 64, D3DFMT_A8R8G8B8, b.GetDepthSurface()), D3D_OK);
    // With zero sizes and an unknown format this target takes the size of the back buffer, which
    // the memory sum below counts as 320 * 200 * 4 bytes. It asks for no depth surface.
    ASSERT_EQ(plain.Create(&m_Device, false, 0, 0, D3DFMT_UNKNOWN, nullptr), D3D_OK);
    auto* pManaged = new CManagedTexture(32, 32, 1, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
    // A new managed texture starts with a count of zero, so the test takes the first reference
    // itself and gives it back with Release.
    pManaged->AddRef();
    CVertexBufferManager vertexManager;
    CIndexBufferManager indexManager;
    auto vertices = vertexManager.CreateBuffer(4 * sizeof(TLVertex), hmtest::kTLFvf, D3DUSAGE_WRITEONLY,
                                               D3DPOOL_DEFAULT, false, "quad");
    auto other = vertexManager.CreateBuffer(10 * sizeof(TLVertex), hmtest::kTLFvf, D3DUSAGE_WRITEONLY,
                                            D3DPOOL_DEFAULT, false, "other");
    // Three 16-bit indices placed in front push the quad's indices to byte offset 6. At offset 0 a
    // draw that ignored the offset would still look right.
    auto padding = indexManager.CreateBuffer(6, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "pad");
    auto indices = indexManager.CreateBuffer(12, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "quad");
    // Two triangles that share the edge between vertices 1 and 2 and together fill the quad.
    const WORD quad[6] = {0, 1, 2, 2, 1, 3};
    std::memcpy(indices->Lock(true), quad, sizeof(quad));
    other->Update();

    UseEverything(a, b, c, plain, *pManaged, pLoaded, other, vertices, indices, 0xFF00FF00);
    EXPECT_EQ(indices->GetOffset(), 6u);
    const Counters before = Read();
    // The sum is 3 * 16384 for the colour textures, 16384 for the one shared depth surface and
    // 256000 for the plain target, 321536 in all. The managed texture is not part of this total.
    EXPECT_EQ(before.created - start.created,
              64u * 64u * 4u * 3u + 64u * 64u * 4u + kWidth * kHeight * 4u);  // three textures, one depth, plain
    EXPECT_GT(before.vertex, start.vertex);
    EXPECT_GT(before.index, start.index);

    ASSERT_TRUE(LoseAndReset()) << "a DEFAULT-pool resource survived OnLostDevice";
    // The total is read before anything is used again, so it shows that the reset released the
    // objects and did not recreate them on the spot.
    EXPECT_EQ(Read().total, start.total);
    EXPECT_EQ(GetDepthSurfaceCacheSize(), 0u);
    EXPECT_EQ(m_pReal->TestCooperativeLevel(), D3D_OK);

    UseEverything(a, b, c, plain, *pManaged, pLoaded, other, vertices, indices, 0xFFFF0000);
    // Equality with the first snapshot catches sizes added twice on recreation or not taken off on
    // release.
    EXPECT_TRUE(Read() == before) << "texture-memory totals differ after the reset";

    // A second cycle behaves the same.
    ASSERT_TRUE(LoseAndReset());
    UseEverything(a, b, c, plain, *pManaged, pLoaded, other, vertices, indices, 0xFF0000FF);
    EXPECT_TRUE(Read() == before);
    // Gives up the managed texture before the block ends; the targets, buffers and managers go
    // with the block, and the totals must then be back at the baseline.
    pManaged->Release();
  }
  EXPECT_TRUE(Read() == start) << "destroyed targets and buffers left memory counted";
  EXPECT_EQ(GetDepthSurfaceCacheSize(), 0u);
  pLoaded->Release();
}

// A failed reset leaves every object released; nothing is created until a reset succeeds.
TEST_F(DeviceResetTest, FailedResetLeavesObjectsReleased) {
  auto* pManaged = new CManagedTexture(16, 16, 1, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
  pManaged->AddRef();
  // Creates the device texture before the loss, so there is something to release and later to
  // recreate.
  ASSERT_NE(pManaged->GetTexture(), nullptr);
  IDirect3DTexture9* pLeak = nullptr;  // an outside DEFAULT-pool resource blocks the reset
  ASSERT_EQ(m_pReal->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &pLeak, nullptr),
            D3D_OK);
  // Clearing the counts here makes the checks below cover just what happens from the loss onwards.
  m_Device.ClearCounts();
  EXPECT_FALSE(LoseAndReset());
  EXPECT_EQ(m_Device.Calls("CreateTexture"), 0);
  pLeak->Release();
  // The device is already waiting for a reset after the failed attempt, so this one is asked for
  // directly instead of losing the device again.
  D3DPRESENT_PARAMETERS pp = m_Params;
  EXPECT_TRUE(GetDeviceStateCache()->ResetDevice(&pp));
  // Even a successful reset creates nothing; the count goes from 0 to 1 with the GetTexture call
  // that follows.
  EXPECT_EQ(m_Device.Calls("CreateTexture"), 0);
  EXPECT_NE(pManaged->GetTexture(), nullptr);
  EXPECT_EQ(m_Device.Calls("CreateTexture"), 1);
  pManaged->Release();
}

TEST_F(DeviceResetTest, ManagedTextureIsCreatedOnlyWhenAskedFor) {
  auto* pUnused = new CManagedTexture(16, 16, 1, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
  pUnused->AddRef();
  auto* pUsed = new CManagedTexture(16, 16, 1, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
  pUsed->AddRef();
  // The second reference is there to check the counting: the two Release calls at the end must
  // return 1 and then 0.
  pUsed->AddRef();
  IDirect3DTexture9* pFirst = pUsed->GetTexture();
  // A second request returns the same texture without another CreateTexture call. After the reset,
  // one more request makes the second and last creation.
  EXPECT_EQ(pUsed->GetTexture(), pFirst);
  EXPECT_EQ(m_Device.Calls("CreateTexture"), 1);
  ASSERT_TRUE(LoseAndReset());
  EXPECT_NE(pUsed->GetTexture(), nullptr);
  EXPECT_EQ(m_Device.Calls("CreateTexture"), 2);
  EXPECT_EQ(pUsed->Release(), 1);
  EXPECT_EQ(pUsed->Release(), 0);
  pUnused->Release();
  // The count is still 2 after the unused texture is gone, so neither its construction, the reset
  // nor its release ever created a device texture.
  EXPECT_EQ(m_Device.Calls("CreateTexture"), 2);
}

}  // namespace
