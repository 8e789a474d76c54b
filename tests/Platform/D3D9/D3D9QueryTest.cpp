// Occlusion queries of the Direct3D 9 stand-in: the samples that pass the depth test.
#include <functional>

#include "D3D9Fixture.h"

namespace {

using d3d9test::DeviceTest;
using d3d9test::kTLFvf;
using d3d9test::TLVertex;

// Occlusion queries are issued around small draws, and the sample count each reports is compared
// with what the depth buffer should let through. Count wraps one draw in a query of its own, from
// creation through begin, end and the wait to release, while the last test drives a query by hand
// to restart it midway. The counts depend on the depth that earlier draws left behind, so the
// drawing tests clear depth to 1 first and the order of their draws matters.
class D3D9Query : public DeviceTest {
 protected:
  // The samples of one draw, waiting for the answer (S_FALSE until it is there).
  DWORD Count(const std::function<void()>& draw) {
    IDirect3DQuery9* q = nullptr;
    EXPECT_EQ(dev_->CreateQuery(D3DQUERYTYPE_OCCLUSION, &q), D3D_OK);
    // ~0u is a count that no test expects, so a query that could not be created also fails the
    // caller's comparison.
    if (!q) return ~0u;
    EXPECT_EQ(q->Issue(D3DISSUE_BEGIN), D3D_OK);
    draw();
    EXPECT_EQ(q->Issue(D3DISSUE_END), D3D_OK);
    // Starting from ~0u keeps a failed GetData that writes nothing from looking like a true count
    // of 0.
    DWORD samples = ~0u;
    HRESULT hr;
    // D3DGETDATA_FLUSH submits the queued commands, without which the wait might not end. Any
    // result other than S_FALSE leaves the loop, errors included, and the check below then reports
    // them.
    while ((hr = q->GetData(&samples, sizeof(samples), D3DGETDATA_FLUSH)) == S_FALSE) {
    }
    EXPECT_EQ(hr, S_OK);
    q->Release();
    return samples;
  }
  void Point(float x, float y, float z) {
    TLVertex v = {x, y, z, 1, 0xFFFFFFFF};
    dev_->SetFVF(kTLFvf);
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof(v)), D3D_OK);
  }
};

TEST_F(D3D9Query, OnlyOcclusionQueriesExistAndANullPointerAsksForSupport) {
  EXPECT_EQ(dev_->CreateQuery(D3DQUERYTYPE_OCCLUSION, nullptr), D3D_OK);
  for (D3DQUERYTYPE type : {D3DQUERYTYPE_EVENT, D3DQUERYTYPE_TIMESTAMP, D3DQUERYTYPE_VCACHE}) {
    // A non-null start value shows that a refused creation clears the pointer; from nullptr the
    // check would prove nothing.
    IDirect3DQuery9* q = reinterpret_cast<IDirect3DQuery9*>(1);
    EXPECT_EQ(dev_->CreateQuery(type, &q), D3DERR_NOTAVAILABLE) << type;
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(dev_->CreateQuery(type, nullptr), D3DERR_NOTAVAILABLE) << type;
  }
  IDirect3DQuery9* q = nullptr;
  ASSERT_EQ(dev_->CreateQuery(D3DQUERYTYPE_OCCLUSION, &q), D3D_OK);
  EXPECT_EQ(q->GetType(), D3DQUERYTYPE_OCCLUSION);
  EXPECT_EQ(q->GetDataSize(), sizeof(DWORD));
  IDirect3DDevice9* owner = nullptr;
  EXPECT_EQ(q->GetDevice(&owner), D3D_OK);
  EXPECT_EQ(owner, dev_);
  // GetDevice adds a reference to the device, which has to be given back here.
  owner->Release();
  // Never issued: no answer to wait for.
  DWORD samples = 7;
  EXPECT_EQ(q->GetData(&samples, sizeof(samples), D3DGETDATA_FLUSH), D3DERR_INVALIDCALL);
  EXPECT_EQ(samples, 7u);
  q->Release();
}

TEST_F(D3D9Query, CountsTheSamplesThatPassTheDepthTest) {
  dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  // LESSEQUAL matters to the last quad: the point drawn at (50, 10) can leave 0.5 in the depth
  // buffer, and the quad's equal 0.5 must still pass there for the count to reach 32 x 64 = 2048.
  dev_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  ASSERT_EQ(dev_->BeginScene(), D3D_OK);
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  // The left half is covered at depth 0.2.
  Quad(0, 0, 32, 64, 0xFF0000FF, 0.2f);
  EXPECT_EQ(Count([&] { Point(10.0f, 10.0f, 0.5f); }), 0u) << "behind the quad";
  EXPECT_EQ(Count([&] { Point(50.0f, 10.0f, 0.5f); }), 1u) << "in the open";
  EXPECT_EQ(Count([&] { Point(10.0f, 10.0f, 0.1f); }), 1u) << "in front of the quad";
  EXPECT_EQ(Count([&] { Point(100.0f, 10.0f, 0.5f); }), 0u) << "off the viewport";
  // A quad of the right half at depth 0.5: all its 32 x 64 samples pass, none where the left
  // half's 0.2 is nearer.
  EXPECT_EQ(Count([&] { Quad(0, 0, 64, 64, 0xFFFF0000, 0.5f); }), 32u * 64u);
  EXPECT_EQ(Count([] {}), 0u) << "nothing drawn";
  dev_->EndScene();
}

TEST_F(D3D9Query, ASecondBeginStartsTheCountAgainAndALostDeviceHasNoAnswer) {
  ASSERT_EQ(dev_->BeginScene(), D3D_OK);
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  IDirect3DQuery9* q = nullptr;
  ASSERT_EQ(dev_->CreateQuery(D3DQUERYTYPE_OCCLUSION, &q), D3D_OK);
  q->Issue(D3DISSUE_BEGIN);
  // This point passes (0.5 against the cleared 1) but belongs to the count that the next begin
  // discards. The two points after it give 2; a count that carried on would give 3.
  Point(5.0f, 5.0f, 0.5f);
  q->Issue(D3DISSUE_BEGIN);
  Point(6.0f, 5.0f, 0.5f);
  Point(7.0f, 5.0f, 0.5f);
  q->Issue(D3DISSUE_END);
  DWORD samples = 0;
  while (q->GetData(&samples, sizeof(samples), D3DGETDATA_FLUSH) == S_FALSE) {
  }
  EXPECT_EQ(samples, 2u);
  EXPECT_EQ(q->GetData(nullptr, 0, 0), S_OK) << "an answer can be asked for without a buffer";
  dev_->EndScene();
  Platform::D3D9Test::LoseDevice(dev_);
  // The same query has already answered, yet once the device is lost GetData reports the loss
  // instead of repeating the old count.
  EXPECT_EQ(q->GetData(&samples, sizeof(samples), D3DGETDATA_FLUSH), D3DERR_DEVICELOST);
  q->Release();
}

}  // namespace
