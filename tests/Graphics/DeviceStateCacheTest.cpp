/*
 * Drives CDeviceStateCache against a CountingDevice that records each forwarded call as text, so
 * the tests can check which calls reach the device, their order and their values. A set that
 * repeats the cached value must produce no call, and PushStates and PopStates bracket changes that
 * are undone later. Tests that compare call lists clear the recorder just before the step they
 * check. The last part covers the texture memory helpers and the lost-device notification, which
 * goes through the shared cache from GetDeviceStateCache instead of the fixture's own.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "Graphics/CDeviceObject.h"
#include "Graphics/CDeviceStateCache.h"
#include "Graphics/CountingDevice.h"
#include "Utils/CLogFile.h"

namespace {

// The cache over a recording device with no real device behind it.
class StateCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The defaults must go in before the counters are cleared; otherwise calls made while
    // installing them would show up in the first comparison of each test.
    m_Cache.SetDefaultStates(&m_Device);
    m_Device.ClearCounts();
  }
  CDeviceStateCache m_Cache;
  hmtest::CountingDevice m_Device;
};

TEST_F(StateCacheTest, SetToCachedValueMakesNoCallAndEachChangeOne) {
  m_Cache.SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  EXPECT_EQ(m_Device.Calls("SetRenderState"), 0);
  m_Cache.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  m_Cache.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  m_Cache.SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  // Entries read as kind, state number, value. D3DRS_CULLMODE is 22, so the three sets leave "RS
  // 22 1" and "RS 22 2": the repeated D3DCULL_NONE is swallowed.
  EXPECT_EQ(m_Device.m_StateCalls, (std::vector<std::string>{"RS 22 1", "RS 22 2"}));
  EXPECT_EQ(m_Cache.GetRenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CW));
}

TEST_F(StateCacheTest, DefaultsMatchTheirBitPatterns) {
  m_Cache.SetRenderState(D3DRS_POINTSIZE_MAX, 0);
  // Float states are cached as raw DWORD bits: 0x3F800000 is 1.0f. Passing the integer 1 here
  // would count as a change.
  m_Cache.SetRenderState(D3DRS_FOGSTART, 0x3F800000);
  m_Cache.SetTextureStageState(3, D3DTSS_TEXCOORDINDEX, 3);
  m_Cache.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  m_Cache.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  m_Cache.SetSamplerState(7, D3DSAMP_MAXANISOTROPY, 1065353216);
  EXPECT_TRUE(m_Device.m_StateCalls.empty());
  // The cached default is 1065353216, the same bits as 0x3F800000, so the integer 1 differs from
  // it and goes through as sampler 0, state 10, value 1.
  m_Cache.SetSamplerState(0, D3DSAMP_MAXANISOTROPY, 1);
  EXPECT_EQ(m_Device.m_StateCalls, (std::vector<std::string>{"SS 0 10 1"}));
}

TEST_F(StateCacheTest, PopRestoresInFirstChangeOrderAndSkipsUnchanged) {
  const DWORD a = m_Cache.GetRenderState(D3DRS_ALPHAREF), b = m_Cache.GetRenderState(D3DRS_TEXTUREFACTOR);
  m_Cache.PushStates();
  m_Cache.SetRenderState(D3DRS_ALPHAREF, 10);
  m_Cache.SetRenderState(D3DRS_TEXTUREFACTOR, 20);
  m_Cache.PushStates();
  m_Cache.SetRenderState(D3DRS_ALPHAREF, 30);
  m_Device.ClearCounts();
  // The inner level saw only ALPHAREF go from 10 to 30, so its pop sends 10 back and leaves
  // TEXTUREFACTOR at 20. The outer pop then returns both states to the values read before the
  // first push, ALPHAREF first because it was changed first.
  m_Cache.PopStates();
  EXPECT_EQ(m_Device.m_StateCalls, (std::vector<std::string>{"RS 24 10"}));
  m_Device.ClearCounts();
  m_Cache.PopStates();
  EXPECT_EQ(m_Device.m_StateCalls,
            (std::vector<std::string>{"RS 24 " + std::to_string(a), "RS 60 " + std::to_string(b)}));

  m_Cache.PushStates();
  m_Cache.SetSamplerState(2, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  // The filter ends on the value it had before the push, so the pop has nothing to send for it.
  // Only the colour operation of stage 1 is put back, to D3DTOP_DISABLE, which is 1.
  m_Cache.SetSamplerState(2, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  m_Cache.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  m_Device.ClearCounts();
  m_Cache.PopStates();
  EXPECT_EQ(m_Device.m_StateCalls, (std::vector<std::string>{"TSS 1 1 1"}));
  EXPECT_EQ(m_Cache.GetLevel(), 0u);
}

TEST_F(StateCacheTest, LevelZeroChangesAreNeverUndone) {
  m_Cache.SetRenderState(D3DRS_LIGHTING, FALSE);
  // LIGHTING was changed before this push, so it belongs to no level and neither pop may touch it.
  m_Cache.PushStates();
  m_Cache.PopStates();
  m_Cache.PopStates();  // one too many: logged, nothing undone
  EXPECT_EQ(m_Cache.GetRenderState(D3DRS_LIGHTING), static_cast<DWORD>(FALSE));
  EXPECT_NE(g_Log.GetText().find("CDeviceStateCache::PopStates"), std::string::npos);
}

// Pushes beyond the top level used to write past the undo arrays; their pops must also not
// undo the levels below.
TEST_F(StateCacheTest, PushBeyondTenLevelsIsRefusedAndBalanced) {
  for (int i = 0; i < 10; ++i) m_Cache.PushStates();
  m_Cache.SetRenderState(D3DRS_ALPHAREF, 1);
  m_Cache.PushStates();
  m_Cache.PushStates();
  EXPECT_EQ(m_Cache.GetLevel(), 10u);
  // Both refused pushes leave the level at 10, so this change still belongs to level 10, whose
  // saved ALPHAREF is 0. The next two pops only cancel the refused pushes and keep the value 2;
  // the third undoes level 10 and goes straight to 0, not to the intermediate 1.
  m_Cache.SetRenderState(D3DRS_ALPHAREF, 2);
  m_Cache.PopStates();
  m_Cache.PopStates();
  EXPECT_EQ(m_Cache.GetRenderState(D3DRS_ALPHAREF), 2u);
  m_Cache.PopStates();
  EXPECT_EQ(m_Cache.GetRenderState(D3DRS_ALPHAREF), 0u);
  for (int i = 0; i < 9; ++i) m_Cache.PopStates();
  EXPECT_EQ(m_Cache.GetLevel(), 0u);
}

TEST_F(StateCacheTest, OutOfRangeIndicesAreRejected) {
  // The indices 210, 33 and 14 lie one past the last Direct3D 9 render, texture stage and sampler
  // state, and 8 is one past the last stage or sampler. These are the first values that would fall
  // outside the cached tables.
  m_Cache.SetRenderState(static_cast<D3DRENDERSTATETYPE>(210), 5);
  m_Cache.SetRenderState(D3DRS_FORCE_DWORD, 5);
  m_Cache.SetTextureStageState(8, D3DTSS_COLOROP, 5);
  m_Cache.SetTextureStageState(0, static_cast<D3DTEXTURESTAGESTATETYPE>(33), 5);
  m_Cache.SetSamplerState(8, D3DSAMP_MAGFILTER, 5);
  m_Cache.SetSamplerState(0, static_cast<D3DSAMPLERSTATETYPE>(14), 5);
  EXPECT_TRUE(m_Device.m_StateCalls.empty());
  EXPECT_EQ(m_Cache.GetRenderState(D3DRS_FORCE_DWORD), 0u);
  EXPECT_NE(g_Log.GetText().find("CDeviceStateCache::SetSamplerState"), std::string::npos);
}

TEST_F(StateCacheTest, TransformsShareTheSpareMatrixForUnlistedTypes) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, 1, 2, 3);
  m_Cache.SetTransform(D3DTS_WORLD1, &m);
  // D3DTS_WORLD1 has the value 257, so the cast reads back the matrix just set. Types 260 and 1
  // have no slot of their own and must return the same pointer, while D3DTS_TEXTURE7 keeps a
  // separate one.
  EXPECT_EQ(*m_Cache.GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(257)), m);
  EXPECT_EQ(m_Cache.GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(260)),
            m_Cache.GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(1)));
  EXPECT_NE(m_Cache.GetTransform(D3DTS_TEXTURE7), m_Cache.GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(1)));
  EXPECT_EQ(m_Device.m_StateCalls, (std::vector<std::string>{"TF 257"}));
}

TEST_F(StateCacheTest, ClipPlaneIsRecomputedOnlyAfterViewOrProjectionChange) {
  D3DXMATRIX view, projection;
  D3DXMatrixTranslation(&view, 0, 0, 5);
  D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.0f, 1.0f, 100.0f);
  m_Cache.SetTransform(D3DTS_VIEW, &view);
  m_Cache.SetTransform(D3DTS_PROJECTION, &projection);
  m_Cache.m_WorldSpaceClipPlane = D3DXPLANE(0, 1, 0, -2);
  EXPECT_TRUE(m_Cache.UpdateClipPlane());
  const D3DXPLANE first = m_Cache.m_ClipSpaceClipPlane;
  m_Cache.m_WorldSpaceClipPlane = D3DXPLANE(1, 0, 0, 0);
  // Writing the world plane directly does not mark the clip-space plane stale; only a new view or
  // projection does. The call therefore returns false and the earlier result stays.
  EXPECT_FALSE(m_Cache.UpdateClipPlane());
  EXPECT_EQ(m_Cache.m_ClipSpaceClipPlane, first);

  // A clip-space point on the world plane stays on the transformed plane.
  D3DXMATRIX vp;
  D3DXMatrixMultiply(&vp, &view, &projection);
  // The point has y = 2 and the first plane is y - 2 = 0, so it lies on the plane before the
  // transform.
  D3DXVECTOR4 world(3, 2, 7, 1), clip;
  D3DXVec4Transform(&clip, &world, &vp);
  EXPECT_NEAR(D3DXPlaneDot(&first, &clip), 0.0f, 1e-4f);

  m_Device.ClearCounts();
  EXPECT_FALSE(m_Cache.ApplyClipPlane());  // disabled: no device call
  EXPECT_TRUE(m_Device.m_Calls.empty());
  m_Cache.SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
  EXPECT_FALSE(m_Cache.ApplyClipPlane());  // no vertex shader: the world plane
  EXPECT_TRUE(m_Cache.m_bWorldPlaneApplied);
  EXPECT_EQ(m_Device.Calls("SetClipPlane"), 1);
}

TEST(TextureMemoryTest, BytesPerPixelTable) {
  EXPECT_EQ(GetFormatBytesPerPixel(D3DFMT_A8R8G8B8), 4u);
  EXPECT_EQ(GetFormatBytesPerPixel(D3DFMT_D24S8), 4u);
  EXPECT_EQ(GetFormatBytesPerPixel(D3DFMT_G16R16F), 4u);
  EXPECT_EQ(GetFormatBytesPerPixel(D3DFMT_R16F), 2u);
  // A result of 0 means the table has no entry for the format, not that the format is empty: D16
  // and the 64-bit float format both give it.
  EXPECT_EQ(GetFormatBytesPerPixel(D3DFMT_D16), 0u);
  EXPECT_EQ(GetFormatBytesPerPixel(D3DFMT_A16B16G16R16F), 0u);
  EXPECT_EQ(GetTextureMemorySize(nullptr), 0u);
}

// Notes its id in a shared list when told of a lost device. The list is not owned and must outlive
// the recorder.
struct Recorder : public CDeviceObject {
  Recorder(std::vector<int>* pOrder, int id) : m_pOrder(pOrder), m_nId(id) {}
  void OnLostDevice() override { m_pOrder->push_back(m_nId); }
  std::vector<int>* m_pOrder;
  int m_nId;
};

TEST(DeviceObjectTest, LostDeviceInRegistrationOrderAndNotAfterDestruction) {
  hmtest::CountingDevice device;  // no device behind it: Reset fails
  CDeviceStateCache* pCache = GetDeviceStateCache();
  pCache->SetDefaultStates(&device);
  std::vector<int> order;
  {
    Recorder gone(&order, 0);
  }
  Recorder a(&order, 1);
  auto* b = new Recorder(&order, 2);
  Recorder c(&order, 3);
  delete b;
  const auto start = std::chrono::steady_clock::now();
  // With no device to reset, the call has to fail, yet still notify the live objects first and
  // spend at least 500 ms before giving up. Ids 0 and 2 are destroyed by then, which leaves 1 and
  // 3 in the order they were constructed.
  EXPECT_FALSE(pCache->ResetDevice(nullptr));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  EXPECT_NE(g_Log.GetText().find("FAILED to reset device: "), std::string::npos);
  // The shared cache is not owned by this test while the device is a local, so the pointer has to
  // be taken out before the device goes out of scope.
  pCache->SetDefaultStates(nullptr);
}

}  // namespace
