// The Direct3D 9 stand-in, headless: swap chains, index bounds, texture coordinates, cube and
// compressed textures, the loss switch, rasteriser states and surface copies.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "D3D9Fixture.h"
#include "Windows/Windows.h"

namespace {

using namespace d3d9test;

// ---------------------------------------------------------------------------------------------
// Additional swap chains

class D3D9SwapChain : public DeviceTest {
 protected:
  // The caller owns the one reference returned. EXPECT does not stop this helper, so a failed
  // creation can come back as null and the callers assert on the pointer before using it.
  // BackBufferCount stays 0 in the request.
  IDirect3DSwapChain9* Chain(UINT w, UINT h, D3DSWAPEFFECT effect = D3DSWAPEFFECT_DISCARD) {
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = w;
    pp.BackBufferHeight = h;
    // UNKNOWN leaves the choice of format to the device, which writes the one it chose back into
    // pp, so pp cannot be const.
    pp.BackBufferFormat = D3DFMT_UNKNOWN;
    pp.SwapEffect = effect;
    pp.Windowed = TRUE;
    IDirect3DSwapChain9* c = nullptr;
    EXPECT_EQ(dev_->CreateAdditionalSwapChain(&pp, &c), D3D_OK);
    EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);  // completed like the device's own
    return c;
  }
  // The first pixel of a front buffer, through GetFrontBufferData of the chain or the device.
  DWORD FrontPixel(IDirect3DSwapChain9* chain) {
    // A null chain selects the device's own front buffer. The system-memory surface is made as
    // large as the display mode, not the back buffer, because GetFrontBufferData delivers a
    // screen-sized image; the chain's picture is expected to start at its first pixel.
    D3DDISPLAYMODE mode;
    EXPECT_EQ(d3d_->GetAdapterDisplayMode(0, &mode), D3D_OK);
    IDirect3DSurface9* shot = nullptr;
    EXPECT_EQ(dev_->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &shot,
                                                nullptr),
              D3D_OK);
    EXPECT_EQ(chain ? chain->GetFrontBufferData(shot) : dev_->GetFrontBufferData(0, shot), D3D_OK);
    // Reading through pBits is valid only between LockRect and UnlockRect, so the pixel is copied
    // out before the surface is unlocked and released.
    D3DLOCKED_RECT lr;
    shot->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    DWORD p = static_cast<DWORD*>(lr.pBits)[0];
    shot->UnlockRect();
    shot->Release();
    return p;
  }
};

// Checks that a 32x16 chain is separate from the device's implicit one: its own parameters, back
// buffer, container and front buffer. The two chains are given different colours, so a mix-up of
// their buffers would show in the pixels read back.
TEST_F(D3D9SwapChain, AdditionalChainHasItsOwnBuffersAndFrontBuffer) {
  IDirect3DSwapChain9* chain = Chain(32, 16);
  ASSERT_NE(chain, nullptr);
  D3DPRESENT_PARAMETERS got{};
  ASSERT_EQ(chain->GetPresentParameters(&got), D3D_OK);
  EXPECT_EQ(got.BackBufferWidth, 32u);
  EXPECT_EQ(got.BackBufferHeight, 16u);
  // The request left the count at 0; the chain reports the single buffer it really has.
  EXPECT_EQ(got.BackBufferCount, 1u);
  IDirect3DSurface9* bb = nullptr;
  ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
  IDirect3DSurface9* none = nullptr;
  // With one back buffer, index 0 is the only valid one. The failed call must also leave the
  // output pointer null, so a caller cannot release something it was not given.
  EXPECT_EQ(chain->GetBackBuffer(1, D3DBACKBUFFER_TYPE_MONO, &none), D3DERR_INVALIDCALL);
  EXPECT_EQ(none, nullptr);
  D3DSURFACE_DESC d;
  bb->GetDesc(&d);
  EXPECT_EQ(d.Width, 32u);
  EXPECT_EQ(d.Height, 16u);
  EXPECT_NE(d.Usage & D3DUSAGE_RENDERTARGET, 0u);
  IDirect3DSwapChain9* container = nullptr;
  // GetContainer and GetDevice hand out a new reference, which is why both results are released
  // right after the comparison. Without that the reference counts checked at the end would be off.
  ASSERT_EQ(bb->GetContainer(IID_IDirect3DSwapChain9, reinterpret_cast<void**>(&container)), D3D_OK);
  EXPECT_EQ(container, chain);
  container->Release();
  IDirect3DDevice9* owner = nullptr;
  ASSERT_EQ(chain->GetDevice(&owner), D3D_OK);
  EXPECT_EQ(owner, dev_);
  owner->Release();

  // GetSwapChain reaches the implicit chains only.
  EXPECT_EQ(dev_->GetNumberOfSwapChains(), 1u);
  IDirect3DSwapChain9* implicitChain = nullptr;
  ASSERT_EQ(dev_->GetSwapChain(0, &implicitChain), D3D_OK);
  EXPECT_NE(implicitChain, chain);
  implicitChain->Release();
  IDirect3DSwapChain9* second = nullptr;
  EXPECT_EQ(dev_->GetSwapChain(1, &second), D3DERR_INVALIDCALL);
  EXPECT_EQ(second, nullptr);

  // Each chain presents its own back buffer to its own front buffer.
  ClearAll(0xFF0000FF);
  // The device presents blue first, then the additional chain presents red. Reading the device's
  // front buffer last shows that the chain's Present did not overwrite it.
  ASSERT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  ASSERT_EQ(dev_->SetRenderTarget(0, bb), D3D_OK);
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.f, 0), D3D_OK);
  EXPECT_EQ(ReadSurface(bb)[5], 0xFFFF0000u);
  ASSERT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
  EXPECT_EQ(FrontPixel(chain), 0xFFFF0000u);
  EXPECT_EQ(FrontPixel(nullptr), 0xFF0000FFu);

  // Makes the device's own back buffer the target again before the chain goes away. The device
  // keeps its own hold on the bound target, so the local reference can be dropped straight away.
  IDirect3DSurface9* back = nullptr;
  dev_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  dev_->SetRenderTarget(0, back);
  back->Release();
  // The back buffer has to go first: a reference to it counts on the chain, so with bb still held
  // the chain's Release would return 1 instead of 0.
  bb->Release();
  EXPECT_EQ(chain->Release(), 0u);
}

// Follows the counts along surface, chain and device. The chain starts at 1 for the caller, the
// back buffer's reference makes it 2, and the caller can give up its own while the surface keeps
// the chain alive.
TEST_F(D3D9SwapChain, BackBufferReferencesCountOnTheChain) {
  IDirect3DSwapChain9* chain = Chain(8, 8);
  ASSERT_NE(chain, nullptr);
  // AddRef returns the new count, so subtracting one gives the count as it stood; the Release that
  // follows undoes the probe. The same pair is used again below to show that fetching a back
  // buffer adds nothing to the device's count.
  ULONG devRefs = dev_->AddRef() - 1;
  dev_->Release();
  IDirect3DSurface9* bb = nullptr;
  ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
  // One reference from creation and one through bb make 2, so this AddRef reports 3 and the
  // Release after it 2.
  EXPECT_EQ(chain->AddRef(), 3u);
  EXPECT_EQ(chain->Release(), 2u);
  EXPECT_EQ(dev_->AddRef() - 1, devRefs);  // the surface holds the chain, the chain the device
  dev_->Release();
  // The surface outlives the caller's reference to the chain.
  EXPECT_EQ(chain->Release(), 1u);
  D3DSURFACE_DESC d;
  EXPECT_EQ(bb->GetDesc(&d), D3D_OK);
  EXPECT_EQ(d.Width, 8u);
  // This is the last reference to the surface and, through it, to the chain, so nothing of either
  // is left to release afterwards.
  EXPECT_EQ(bb->Release(), 0u);
}

// A chain the application still holds makes Reset fail; after its release the same Reset succeeds.
// The device is put into the lost state first, so the test also covers the chain's Present on a
// lost device.
TEST_F(D3D9SwapChain, AliveAdditionalChainBlocksReset) {
  IDirect3DSwapChain9* chain = Chain(16, 16);
  ASSERT_NE(chain, nullptr);
  Platform::D3D9Test::LoseDevice(dev_);
  EXPECT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3DERR_DEVICELOST);
  // The state moves on when it is polled: the first query after the loss answers DEVICELOST and
  // the next DEVICENOTRESET. Swapping or repeating these calls would change what the later ones
  // see.
  EXPECT_EQ(dev_->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(dev_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  // Reset takes a pointer it may write through, so it gets a copy, and the copy is renewed from
  // pp_ before the second attempt in case the failed one altered it.
  D3DPRESENT_PARAMETERS pp = pp_;
  EXPECT_EQ(dev_->Reset(&pp), D3DERR_INVALIDCALL);
  EXPECT_EQ(chain->Release(), 0u);
  pp = pp_;
  EXPECT_EQ(dev_->Reset(&pp), D3D_OK);
  EXPECT_EQ(dev_->TestCooperativeLevel(), D3D_OK);
}

// The counterpart to the blocked Reset: once the caller has released the chain and its surface, a
// leftover render-target binding inside the device does not count as a use that blocks Reset.
TEST_F(D3D9SwapChain, ChainOnlyBoundAsTargetDoesNotBlockReset) {
  IDirect3DSwapChain9* chain = Chain(16, 16);
  ASSERT_NE(chain, nullptr);
  IDirect3DSurface9* bb = nullptr;
  chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb);
  ASSERT_EQ(dev_->SetRenderTarget(0, bb), D3D_OK);
  bb->Release();
  // The count reaches 0 although the device still draws to the back buffer, so the binding is not
  // part of the count callers see.
  EXPECT_EQ(chain->Release(), 0u);
  // Still drawable: the binding keeps the chain's buffers.
  EXPECT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.f, 0), D3D_OK);
  EXPECT_EQ(Read()[0], 0xFF00FF00u);
  D3DPRESENT_PARAMETERS pp = pp_;
  ASSERT_EQ(dev_->Reset(&pp), D3D_OK);
  // The target is queried rather than assumed. A width of kW tells the device's back buffer from
  // the chain's, which was 16 wide.
  IDirect3DSurface9* rt = nullptr;
  ASSERT_EQ(dev_->GetRenderTarget(0, &rt), D3D_OK);
  D3DSURFACE_DESC d;
  rt->GetDesc(&d);
  EXPECT_EQ(d.Width, kW);  // Reset bound the device's back buffer again
  rt->Release();
}

// ---------------------------------------------------------------------------------------------
// Index bounds

class D3D9Indices : public DeviceTest {};

// Checks that the index bounds used to validate a draw stay right when indices change. The buffer
// holds the same six indices twice, so indices 0 to 5 and 6 to 11 form two ranges that can be
// spoiled and repaired independently while the vertex buffer stays at four vertices, 0 to 3.
TEST_F(D3D9Indices, BoundsFollowWritesToTheRangesDrawn) {
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(dev_->CreateVertexBuffer(4 * sizeof(TLVertex), 0, kTLFvf, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  TLVertex* v = nullptr;
  vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0);
  const TLVertex quad[4] = {{0, 0, 0.5f, 1, ~0u}, {8, 0, 0.5f, 1, ~0u}, {0, 8, 0.5f, 1, ~0u}, {8, 8, 0.5f, 1, ~0u}};
  std::memcpy(v, quad, sizeof quad);
  vb->Unlock();
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(dev_->CreateIndexBuffer(12 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
  const WORD idx[12] = {0, 1, 2, 2, 1, 3, 0, 1, 2, 2, 1, 3};
  // Locks just the two bytes of one 16-bit index, for example bytes 14 and 15 for index 7, so the
  // write concerns one of the two ranges. The ASSERT inside leaves the lambda, not the test.
  auto write = [&](UINT first, WORD value) {
    WORD* p = nullptr;
    ASSERT_EQ(ib->Lock(first * 2, 2, reinterpret_cast<void**>(&p), 0), D3D_OK);
    *p = value;
    ib->Unlock();
  };
  // A lock with offset and size 0 covers the whole buffer. The pointer is reused below for the
  // dynamic buffer's locks.
  WORD* p = nullptr;
  ib->Lock(0, 0, reinterpret_cast<void**>(&p), 0);
  std::memcpy(p, idx, sizeof idx);
  ib->Unlock();
  dev_->SetFVF(kTLFvf);
  dev_->SetStreamSource(0, vb, 0, sizeof(TLVertex));
  dev_->SetIndices(ib);
  dev_->BeginScene();
  // Two triangles read six indices beginning at start. The declared vertex range stays at 0 to 3
  // whatever the indices say, so a rejected draw must come from the index values themselves plus
  // the base.
  auto draw = [&](UINT start, INT base = 0) {
    return dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, base, 0, 4, start, 2);
  };
  EXPECT_EQ(draw(0), D3D_OK);
  EXPECT_EQ(draw(6), D3D_OK);
  EXPECT_EQ(draw(0, 1), D3DERR_INVALIDCALL);  // index 3 + 1 passes the four vertices
  write(7, 4);  // the second range now reaches past the buffer; the first is untouched
  EXPECT_EQ(draw(0), D3D_OK);
  EXPECT_EQ(draw(6), D3DERR_INVALIDCALL);
  // Restoring the old value must make the range drawable again, so a recorded maximum has to be
  // able to fall as well as rise.
  write(7, 1);
  EXPECT_EQ(draw(6), D3D_OK);
  // The same in the first range: 9 is far past the last vertex, and writing 0 back makes it valid.
  write(0, 9);
  EXPECT_EQ(draw(0), D3DERR_INVALIDCALL);
  write(0, 0);
  EXPECT_EQ(draw(0), D3D_OK);
  // A discard throws the remembered bounds away.
  IDirect3DIndexBuffer9* dyn = nullptr;
  // A dynamic buffer has to live in the DEFAULT pool, since Direct3D 9 does not allow dynamic
  // usage with managed resources. It holds one range of six indices, 12 bytes.
  ASSERT_EQ(dev_->CreateIndexBuffer(6 * 2, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                                    &dyn, nullptr),
            D3D_OK);
  dyn->Lock(0, 0, reinterpret_cast<void**>(&p), D3DLOCK_DISCARD);
  std::memcpy(p, idx, 12);
  dyn->Unlock();
  dev_->SetIndices(dyn);
  EXPECT_EQ(draw(0), D3D_OK);
  dyn->Lock(0, 0, reinterpret_cast<void**>(&p), D3DLOCK_DISCARD);
  // Differs from the good indices only in the last entry, 7 instead of 3. The draw before it
  // succeeded on the same range, so bounds kept across the discard would wrongly let this one
  // through.
  const WORD bad[6] = {0, 1, 2, 2, 1, 7};
  std::memcpy(p, bad, 12);
  dyn->Unlock();
  EXPECT_EQ(draw(0), D3DERR_INVALIDCALL);
  dev_->EndScene();
  // Unbinds the buffers before the test gives up its references, so the device does not go on
  // using them as its current index and vertex sources.
  dev_->SetIndices(nullptr);
  dev_->SetStreamSource(0, nullptr, 0, 0);
  dyn->Release();
  ib->Release();
  vb->Release();
}

// ---------------------------------------------------------------------------------------------
// Texture coordinates: transforms and generation

class D3D9TexCoords : public DeviceTest {
 protected:
  // A 2x1 texture, red then blue, clamped and point-sampled.
  void RedBlue() {
    // The colour tells where u landed: below 0.5 gives red, above 0.5 gives blue. Clamping keeps
    // coordinates beyond 0 or 1 on the nearer edge texel instead of wrapping round to the other
    // colour.
    tex_ = Texture(2, 1, {0xFFFF0000, 0xFF0000FF});
    dev_->SetTexture(0, tex_);
    // SELECTARG1 passes the texture colour through unchanged, so neither the vertex colour nor
    // lighting can influence the pixels compared.
    dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    dev_->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  }
  void TearDown() override {
    // The order matters: unbind the texture, release it, and only then let the base class take the
    // device down. Both pointers are tested because setup may have failed or RedBlue may not have
    // run.
    if (dev_) dev_->SetTexture(0, nullptr);
    if (tex_) tex_->Release();
    DeviceTest::TearDown();
  }
  IDirect3DTexture9* tex_ = nullptr;
};

// One texture matrix and flag setting, with the colour that shows which half of the red and blue
// texture was hit.
struct TransformCase {
  const char* name;
  DWORD flags;
  int row, col;  // the matrix element set besides the identity
  float value;
  float u;       // the vertices' u (v is 0.5)
  DWORD expected;
};

TEST_F(D3D9TexCoords, TextureTransformsMoveAndProjectCoordinates) {
  const TransformCase cases[] = {
      {"no transform", D3DTTFF_DISABLE, 2, 0, 0.5f, 0.25f, 0xFF0000},
      {"count2 translates by the third row", D3DTTFF_COUNT2, 2, 0, 0.5f, 0.25f, 0x0000FF},
      {"count2 scales", D3DTTFF_COUNT2, 0, 0, 3.f, 0.25f, 0x0000FF},
      {"count3 projected divides by the third", D3DTTFF_COUNT3 | D3DTTFF_PROJECTED, 2, 2, 2.f, 1.4f, 0x0000FF},
      {"count3 unprojected", D3DTTFF_COUNT3, 2, 2, 2.f, 0.8f, 0x0000FF},
      {"count2 projected divides by the second", D3DTTFF_COUNT2 | D3DTTFF_PROJECTED, 2, 1, 1.f, 0.7f, 0xFF0000},
  };
  RedBlue();
  for (const auto& c : cases) {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.f;
    // Written after the diagonal is filled, because a case may replace a diagonal element, as the
    // scaling one does at row 0, column 0.
    m.m[c.row][c.col] = c.value;
    dev_->SetTransform(D3DTS_TEXTURE0, &m);
    dev_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, c.flags);
    ClearAll();
    // Pre-transformed vertices skip texture transforms, so these are untransformed XYZ vertices.
    struct V {
      float x, y, z;
      float u, v;
    } q[4] = {{-1, 1, 0.5f, c.u, 0.5f}, {1, 1, 0.5f, c.u, 0.5f}, {-1, -1, 0.5f, c.u, 0.5f}, {1, -1, 0.5f, c.u, 0.5f}};
    // The strip's corners span -1 to 1 and so cover the viewport; culling is off so that the
    // winding cannot hide it.
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev_->BeginScene();
    dev_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(V)), D3D_OK);
    dev_->EndScene();
    // The four vertices share one coordinate, so the quad has a single colour and its middle pixel
    // stands for the whole. The mask drops alpha, which the expected values leave out.
    EXPECT_EQ(Read()[32 * kW + 32] & 0xFFFFFF, c.expected) << c.name;
  }
}

// One projected lookup. A row of -1 leaves the matrix at identity, and flags of 0 stand for the
// usual COUNT4 | PROJECTED, so just the cases that differ name their flags.
struct ProjectedCase {
  const char* name;
  UINT size;       // components the vertex carries
  bool declared;   // through a vertex declaration rather than the FVF
  float coord[4];  // the first `size` are given
  int row, col;    // a matrix element set besides the identity (-1: none)
  float value;
  DWORD expected;
  DWORD flags = 0;  // 0: COUNT4 | PROJECTED
};

// COUNT4 | PROJECTED divides by the fourth component of the transformed coordinate; coordinates
// of fewer components take the declaration defaults (0 for y and z, 1 for w) before the matrix.
// PROJECTED without a count (alone, or in the invalid 0xffffffff) divides by the last component
// the vertex gives: z of a three-component coordinate, w of a four-component one (1 for fewer).
TEST_F(D3D9TexCoords, ProjectedCoordinatesDivideByTheComponentFlagsAndWidthName) {
  const DWORD kAlone = D3DTTFF_PROJECTED, kInvalid = 0xFFFFFFFF, kCount3 = D3DTTFF_COUNT3 | D3DTTFF_PROJECTED;
  // u is 0.75 throughout, so blue means divided by 1 or not at all, and red means divided by more
  // than 1.5. A divisor of 2 gives 0.375. For "z moved into w" the matrix yields w = 2 * 1 + 1 =
  // 3, so u becomes 0.25. In "alone, float4 w 1" the z of 2 would give red, so blue proves that w
  // was the divisor.
  const ProjectedCase cases[] = {
      {"float4 divides by w", 4, false, {0.75f, 0.5f, 0, 2}, -1, 0, 0, 0xFF0000},
      {"float4 declared divides by w", 4, true, {0.75f, 0.5f, 0, 2}, -1, 0, 0, 0xFF0000},
      {"float4, w 1", 4, false, {0.75f, 0.5f, 0, 1}, -1, 0, 0, 0x0000FF},
      {"float3: w defaults to 1", 3, false, {0.75f, 0.5f, 2}, -1, 0, 0, 0x0000FF},
      {"float3 declared: w defaults to 1", 3, true, {0.75f, 0.5f, 2}, -1, 0, 0, 0x0000FF},
      {"float3, z moved into w", 3, false, {0.75f, 0.5f, 2}, 2, 3, 1.f, 0xFF0000},
      {"float2: z 0, w 1", 2, false, {0.75f, 0.5f}, -1, 0, 0, 0x0000FF},
      {"float2 declared: z 0, w 1", 2, true, {0.75f, 0.5f}, -1, 0, 0, 0x0000FF},
      {"float2, w scaled by the matrix", 2, false, {0.75f, 0.5f}, 3, 3, 2.f, 0xFF0000},
      {"float2, z 0 adds nothing to w", 2, true, {0.75f, 0.5f}, 2, 3, 5.f, 0x0000FF},
      {"float1: y 0, w 1", 1, false, {0.75f}, -1, 0, 0, 0x0000FF},
      {"float1 declared: y 0, w 1", 1, true, {0.75f}, -1, 0, 0, 0x0000FF},
      {"float1, w scaled by the matrix", 1, true, {0.75f}, 3, 3, 2.f, 0xFF0000},
      {"alone, float4 divides by w", 4, true, {0.75f, 0.5f, 4, 2}, -1, 0, 0, 0xFF0000, kAlone},
      {"alone, float4 FVF divides by w", 4, false, {0.75f, 0.5f, 4, 2}, -1, 0, 0, 0xFF0000, kAlone},
      {"alone, float4 w 1", 4, true, {0.75f, 0.5f, 2, 1}, -1, 0, 0, 0x0000FF, kAlone},
      {"alone, w through the matrix", 4, true, {0.75f, 0.5f, 0, 1}, 3, 3, 2.f, 0xFF0000, kAlone},
      {"alone, float3 divides by z", 3, true, {0.75f, 0.5f, 2}, -1, 0, 0, 0xFF0000, kAlone},
      {"alone, float3 FVF divides by z", 3, false, {0.75f, 0.5f, 2}, -1, 0, 0, 0xFF0000, kAlone},
      {"alone, float2: w defaults to 1", 2, true, {0.75f, 0.5f}, -1, 0, 0, 0x0000FF, kAlone},
      {"0xffffffff, float4 divides by w", 4, true, {0.75f, 0.5f, 4, 2}, -1, 0, 0, 0xFF0000, kInvalid},
      {"0xffffffff, float3 divides by z", 3, true, {0.75f, 0.5f, 2}, -1, 0, 0, 0xFF0000, kInvalid},
      {"0xffffffff, float3 FVF divides by z", 3, false, {0.75f, 0.5f, 2}, -1, 0, 0, 0xFF0000, kInvalid},
      {"count3, float4 divides by z", 4, true, {0.75f, 0.5f, 2, 4}, -1, 0, 0, 0xFF0000, kCount3},
      {"count3, float3 divides by z", 3, true, {0.75f, 0.5f, 2}, -1, 0, 0, 0xFF0000, kCount3},
      {"count3, float2 draws unprojected", 2, true, {0.75f, 0.5f}, -1, 0, 0, 0x0000FF, kCount3},
  };
  RedBlue();
  dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  for (const auto& c : cases) {
    dev_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, c.flags ? c.flags : D3DTTFF_COUNT4 | D3DTTFF_PROJECTED);
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.f;
    if (c.row >= 0) m.m[c.row][c.col] = c.value;
    dev_->SetTransform(D3DTS_TEXTURE0, &m);
    const float pos[4][3] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
    // Room for three position floats and up to four coordinate floats; components a case does not
    // give stay zero here and are cut off when the vertices are packed.
    float v[4][7] = {};
    for (int i = 0; i < 4; ++i) {
      std::memcpy(v[i], pos[i], sizeof pos[i]);
      std::memcpy(v[i] + 3, c.coord, c.size * sizeof(float));
    }
    // Vertices packed at the coordinate's own width.
    const UINT stride = (3 + c.size) * sizeof(float);
    // The vertex must end where its coordinate ends, so that the component count comes from the
    // format alone. With two components the stride is 5 floats, 20 bytes, and the four vertices
    // take 80.
    std::vector<BYTE> packed(4 * stride);
    for (int i = 0; i < 4; ++i) std::memcpy(&packed[i * stride], v[i], stride);
    // Both tables are indexed by the number of components, 1 to 4; entry 0 is a filler that keeps
    // the index equal to the size.
    const BYTE types[] = {0, D3DDECLTYPE_FLOAT1, D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4};
    const DWORD sizes[] = {0, D3DFVF_TEXCOORDSIZE1(0), D3DFVF_TEXCOORDSIZE2(0), D3DFVF_TEXCOORDSIZE3(0),
                           D3DFVF_TEXCOORDSIZE4(0)};
    IDirect3DVertexDeclaration9* decl = nullptr;
    if (c.declared) {
      // The coordinate starts at byte 12, straight after the three position floats, the same
      // layout the FVF branch describes.
      const D3DVERTEXELEMENT9 e[] = {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                                     {0, 12, types[c.size], D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
                                     D3DDECL_END()};
      ASSERT_EQ(dev_->CreateVertexDeclaration(e, &decl), D3D_OK);
      dev_->SetVertexDeclaration(decl);
    } else {
      dev_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1 | sizes[c.size]);
    }
    // Green is neither of the texture's colours, so a quad that was not drawn cannot pass for a
    // red or blue result.
    ClearAll(0xFF00FF00);
    dev_->BeginScene();
    ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, packed.data(), stride), D3D_OK) << c.name;
    dev_->EndScene();
    EXPECT_EQ(Read()[32 * kW + 32] & 0xFFFFFF, c.expected) << c.name;
    if (decl) {
      // The declaration is taken off the device before its reference is dropped; the next case
      // sets its own declaration or FVF.
      dev_->SetVertexDeclaration(nullptr);
      decl->Release();
    }
  }
  // Ends with transforms disabled, so the last case's projection does not stay active on stage 0.
  dev_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
}

// One generation mode with the normal shared by the four vertices. The pixel column matters
// because a generated position changes across the target, while a generated normal does not.
struct GenCase {
  const char* name;
  DWORD index;
  float nx, ny, nz;
  int px;  // pixel column to look at (row 32)
  DWORD expected;
};

// The vertices carry u = 0, which is red, so blue can come only from a generated coordinate. At
// column 60 the eye-space x is about 0.9, giving blue; at column 4 it is about -0.86, clamped to
// red. The normal cases look at the opposite side: x 0.2 is red at column 60 and 0.8 is blue at
// column 4, so a mode that used the position would fail.
TEST_F(D3D9TexCoords, GeneratedCoordinatesComeFromEyeSpace) {
  // Identity transforms: eye space is the vertices' own space, x from -1 (column 0) to 1.
  const GenCase cases[] = {
      {"camera-space position, left", D3DTSS_TCI_CAMERASPACEPOSITION, 0, 0, -1, 4, 0xFF0000},
      {"camera-space position, right", D3DTSS_TCI_CAMERASPACEPOSITION, 0, 0, -1, 60, 0x0000FF},
      {"camera-space normal, small x", D3DTSS_TCI_CAMERASPACENORMAL, 0.2f, 0, -0.98f, 60, 0xFF0000},
      {"camera-space normal, large x", D3DTSS_TCI_CAMERASPACENORMAL, 0.8f, 0, -0.6f, 4, 0x0000FF},
      {"passthru ignores the normal", 0, 0.8f, 0, -0.6f, 4, 0xFF0000},
  };
  RedBlue();
  D3DMATRIX id{};
  id._11 = id._22 = id._33 = id._44 = 1.f;
  dev_->SetTransform(D3DTS_TEXTURE0, &id);
  // Generated coordinates have three components. COUNT2 with an identity matrix keeps the first
  // two, unchanged, for the 2D lookup.
  dev_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
  dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  for (const auto& c : cases) {
    // The generation mode sits in the upper bits of this state and the coordinate set's index in
    // the lower ones; the value 0 means plain set 0.
    dev_->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, c.index);
    ClearAll();
    struct V {
      float x, y, z, nx, ny, nz, u, v;
    } q[4] = {{-1, 1, 0.5f, c.nx, c.ny, c.nz, 0, 0.5f},
              {1, 1, 0.5f, c.nx, c.ny, c.nz, 0, 0.5f},
              {-1, -1, 0.5f, c.nx, c.ny, c.nz, 0, 0.5f},
              {1, -1, 0.5f, c.nx, c.ny, c.nz, 0, 0.5f}};
    dev_->BeginScene();
    dev_->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(V)), D3D_OK);
    dev_->EndScene();
    EXPECT_EQ(Read()[32 * kW + c.px] & 0xFFFFFF, c.expected) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Cube and compressed textures

class D3D9Textures : public DeviceTest {
 protected:
  // Draws the whole target with one texture coordinate set of `components` per vertex.
  void FullQuad(const float* coord, UINT components) {
    // The same coordinate on the four corners makes the whole target show a single lookup. The
    // array always has room for four floats, and the stride of sizeof(V) steps over those not
    // used. A component count other than 3 is declared as two floats, the FVF default.
    struct V {
      float x, y, z, rhw;
      float t[4];
    } q[4] = {{0, 0, 0.5f, 1, {}}, {float(kW), 0, 0.5f, 1, {}}, {0, float(kH), 0.5f, 1, {}},
              {float(kW), float(kH), 0.5f, 1, {}}};
    for (auto& v : q) std::memcpy(v.t, coord, components * 4);
    const DWORD fvf = D3DFVF_XYZRHW | D3DFVF_TEX1 | (components == 3 ? D3DFVF_TEXCOORDSIZE3(0) : 0);
    dev_->BeginScene();
    dev_->SetFVF(fvf);
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(V)), D3D_OK);
    dev_->EndScene();
  }
};

TEST_F(D3D9Textures, CubeFacesAreSampledByDirection) {
  // Colours and directions are both listed in the order of the face enumeration: +X, -X, +Y, -Y,
  // +Z, -Z. One index therefore selects the face to fill, the direction to look in and the colour
  // to expect.
  const D3DCOLOR faceColor[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
  // The largest component picks the face. The 0.1 in the other two keeps the lookup near the
  // face's middle, away from the edges where neighbours meet.
  const float dirs[6][3] = {{1, 0.1f, 0.1f}, {-1, 0.1f, 0.1f}, {0.1f, 1, 0.1f},
                            {0.1f, -1, 0.1f}, {0.1f, 0.1f, 1}, {0.1f, 0.1f, -1}};
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(dev_->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  for (UINT f = 0; f < 6; ++f) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(f), 0, &lr, nullptr, 0), D3D_OK);
    // Rows are found through the pitch, which may be larger than the 16 bytes of four texels.
    for (UINT y = 0; y < 4; ++y)
      for (UINT x = 0; x < 4; ++x) reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = faceColor[f];
    ASSERT_EQ(cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(f), 0), D3D_OK);
  }
  IDirect3DSurface9* face = nullptr;
  // Takes the last face to show that a single face can be had as a surface; the surface holds its
  // own reference and is released before the cube.
  ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Z, 0, &face), D3D_OK);
  D3DSURFACE_DESC d;
  face->GetDesc(&d);
  EXPECT_EQ(d.Width, 4u);
  face->Release();
  dev_->SetTexture(0, cube);
  dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  for (UINT f = 0; f < 6; ++f) {
    ClearAll();
    FullQuad(dirs[f], 3);
    EXPECT_EQ(Read()[20 * kW + 20], faceColor[f] | 0xFF000000u) << "face " << f;
  }
  dev_->SetTexture(0, nullptr);
  cube->Release();
}

// A level's memory reads zero at its first lock, whatever the process's heap held before, and
// what a lock writes (a few rows of a large face) is what the texture shows; small and large
// levels alike.
TEST_F(D3D9Textures, FreshLevelsReadZeroAndShowWhatALockWrote) {
  // Edge lengths give levels of 256 bytes, 256 KiB and 4 MiB per face, so both small and large
  // allocations are exercised.
  for (UINT side : {8u, 256u, 1024u}) {
    SCOPED_TRACE(::testing::Message() << side << "x" << side);
    for (int i = 0; i < 2; ++i) {
      // Leave dirty memory of the level's size behind in the heap (the second block comes from
      // the heap itself once the first has raised the allocator's mapping threshold).
      std::vector<BYTE> dirty(side * side * 4, 0xA5);
      // The volatile read uses the filled block, which keeps the compiler from dropping the
      // allocation and its fill as having no effect.
      volatile BYTE sink = dirty[dirty.size() / 2];
      (void)sink;
    }
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(dev_->CreateCubeTexture(side, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    for (UINT f = 0; f < 6; ++f) {
      D3DLOCKED_RECT lr;
      ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(f), 0, &lr, nullptr, 0), D3D_OK);
      // Non-zero bytes are counted and checked once per face, so a dirty level gives one failure
      // with a number rather than one for each byte.
      size_t nonZero = 0;
      for (UINT y = 0; y < side; ++y) {
        const BYTE* row = static_cast<const BYTE*>(lr.pBits) + static_cast<size_t>(y) * lr.Pitch;
        // Looks at the row's own bytes only; padding up to the pitch is not part of the promise.
        for (UINT x = 0; x < side * 4; ++x) nonZero += row[x] != 0;
      }
      EXPECT_EQ(nonZero, 0u) << "face " << f;
      // The +Z face gets its top rows white; the texture keeps the rest black.
      if (f == D3DCUBEMAP_FACE_POSITIVE_Z)
        for (UINT y = 0; y < side / 2; ++y)
          std::memset(static_cast<BYTE*>(lr.pBits) + static_cast<size_t>(y) * lr.Pitch, 0xFF, side * 4);
      ASSERT_EQ(cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(f), 0), D3D_OK);
    }
    dev_->SetTexture(0, cube);
    dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    // Directions into +Z above and below its middle row.
    const float upper[3] = {0, 0.5f, 1}, lower[3] = {0, -0.5f, 1};
    ClearAll();
    FullQuad(upper, 3);
    EXPECT_EQ(Read()[20 * kW + 20], 0xFFFFFFFFu);
    ClearAll();
    FullQuad(lower, 3);
    EXPECT_EQ(Read()[20 * kW + 20], 0xFF000000u);
    dev_->SetTexture(0, nullptr);
    cube->Release();
  }
}

// One compressed 4x4 block whose texels are alike along each row, so four values describe the
// decoded picture.
struct BlockCase {
  const char* name;
  D3DFORMAT format;
  std::vector<BYTE> block;  // one 4x4 block
  bool alpha;               // look at the alpha (replicated to grey) rather than the colour
  DWORD rows[4];            // the decoded colour of each texel row (0xRRGGBB)
};

// Packs the 3-bit codes of 16 texels, 48 bits in all, with the first texel lowest and one code
// repeated along each row. Row 1, for example, fills bits 12 to 23. The cast to 64 bits comes
// before the shift because the last one is by 45.
uint64_t AlphaIndices(const int codes[4]) {
  uint64_t bits = 0;
  for (int p = 0; p < 16; ++p) bits |= static_cast<uint64_t>(codes[p / 4]) << (3 * p);
  return bits;
}

// Builds 16 bytes: two alpha endpoints, six bytes of codes, then a colour block. As 255 is greater
// than 0, the eight-value mode applies. Code 0 is 255, code 1 is 0, code 2 is 6 * 255 / 7 = 218
// (0xDA) and code 7 is 255 / 7 = 36 (0x24).
std::vector<BYTE> Dxt5Block() {
  const int codes[4] = {0, 1, 2, 7};
  std::vector<BYTE> b = {255, 0};
  uint64_t bits = AlphaIndices(codes);
  // Codes are stored low byte first, whatever the byte order of the machine.
  for (int i = 0; i < 6; ++i) b.push_back(static_cast<BYTE>(bits >> (8 * i)));
  // The colour half is plain red, with code 0 for each texel. The test that uses this block looks
  // at alpha, so it only has to be well formed.
  for (BYTE x : {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00}) b.push_back(x);
  return b;
}

// The whole target drawn with stage 0's texture, its coordinates 0..1 across it.
void DrawTextureOverTarget(IDirect3DDevice9* dev) {
  // Texture coordinates run with the pixel positions, so an N-texel texture shows as N equal bands
  // each way. A failed draw is recorded without stopping the calling test.
  TLTexVertex q[4] = {{0, 0, 0.5f, 1, ~0u, 0, 0}, {float(kW), 0, 0.5f, 1, ~0u, 1, 0}, {0, float(kH), 0.5f, 1, ~0u, 0, 1},
                      {float(kW), float(kH), 0.5f, 1, ~0u, 1, 1}};
  dev->BeginScene();
  dev->SetFVF(kTLTexFvf);
  EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof q[0]), D3D_OK);
  dev->EndScene();
}

TEST_F(D3D9Textures, CompressedUploadsDecodeToTheBlockColours) {
  // Colour endpoints red (0xF800) and blue (0x001F); rows use codes 0, 1, 2 (2/3 red) and 3.
  const std::vector<BYTE> dxt1 = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0xAA, 0xFF};
  // DXT3 stores alpha directly, four bits per texel and two bytes per row. A nibble widens by
  // repeating itself, so 8 becomes 0x88 and 4 becomes 0x44.
  std::vector<BYTE> dxt3 = {0xFF, 0xFF, 0x00, 0x00, 0x88, 0x88, 0x44, 0x44};
  for (BYTE x : {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00}) dxt3.push_back(x);
  const BlockCase cases[] = {
      {"DXT1 colours", D3DFMT_DXT1, dxt1, false, {0xFF0000, 0x0000FF, 0xAA0055, 0x5500AA}},
      {"DXT3 explicit alpha", D3DFMT_DXT3, dxt3, true, {0xFFFFFF, 0x000000, 0x888888, 0x444444}},
      {"DXT5 interpolated alpha", D3DFMT_DXT5, Dxt5Block(), true, {0xFFFFFF, 0x000000, 0xDADADA, 0x242424}},
  };
  dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  for (const auto& c : cases) {
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(dev_->CreateTexture(4, 4, 1, 0, c.format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK) << c.name;
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    // A compressed pitch spans a row of blocks, not of texels. A texture four texels wide holds
    // one block, so the pitch equals the block size: 8 bytes for DXT1, 16 for the other two.
    EXPECT_EQ(static_cast<size_t>(lr.Pitch), c.block.size()) << c.name << ": the pitch of a row of blocks";
    std::memcpy(lr.pBits, c.block.data(), c.block.size());
    t->UnlockRect(0);
    dev_->SetTexture(0, t);
    // ALPHAREPLICATE copies alpha into red, green and blue, which lets the alpha cases be compared
    // as greys with the same code as the colours.
    dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE | (c.alpha ? D3DTA_ALPHAREPLICATE : 0));
    ClearAll();
    // One texel per 16x16 pixels, point-sampled at the texel centres.
    DrawTextureOverTarget(dev_);
    // Samples the middle of the first texel in each row, at column 8 and rows 8, 24, 40 and 56.
    // The tolerance of 3 per channel allows for decoders that round interpolated values
    // differently.
    auto px = Read();
    for (int row = 0; row < 4; ++row)
      EXPECT_TRUE(Near(px[(row * 16 + 8) * kW + 8], c.rows[row], 3))
          << c.name << " row " << row << std::hex << ": got 0x" << px[(row * 16 + 8) * kW + 8] << " want 0x"
          << c.rows[row];
    dev_->SetTexture(0, nullptr);
    t->Release();
  }
}

// A DXT1 block of one colour (RGB565 endpoints equal, every code 0).
std::vector<BYTE> SolidDxt1(WORD rgb565) {
  // The endpoint is written twice, low byte first. Equal endpoints select the three-colour mode,
  // in which code 0 still means the first endpoint, so the block decodes to this colour.
  return {static_cast<BYTE>(rgb565 & 0xFF), static_cast<BYTE>(rgb565 >> 8), static_cast<BYTE>(rgb565 & 0xFF),
          static_cast<BYTE>(rgb565 >> 8), 0, 0, 0, 0};
}

TEST_F(D3D9Textures, CompressedLevelsKeepEachBlockInItsPlace) {
  // Blocks left to right, top to bottom; the device may decode them itself, so every block of
  // every level has to land on its own texels.
  struct LevelCase {
    // levels is how many the texture has and level the one to display. blocks and want run in
    // parallel, one entry per block of that level.
    const char* name;
    UINT width, height, levels, level;
    std::vector<WORD> blocks;
    std::vector<DWORD> want;
  };
  const LevelCase cases[] = {
      {"8x8, four blocks", 8, 8, 2, 0, {0xF800, 0x07E0, 0x001F, 0xFFFF}, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}},
      {"8x8, its 4x4 level", 8, 8, 2, 1, {0x07E0}, {0x00FF00}},
      {"12x4, three blocks in a row", 12, 4, 1, 0, {0x001F, 0xF800, 0x07E0}, {0x0000FF, 0xFF0000, 0x00FF00}},
  };
  dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  for (const auto& c : cases) {
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(dev_->CreateTexture(c.width, c.height, c.levels, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &t, nullptr), D3D_OK)
        << c.name;
    for (UINT level = 0; level < c.levels; ++level) {
      D3DLOCKED_RECT lr;
      ASSERT_EQ(t->LockRect(level, &lr, nullptr, 0), D3D_OK) << c.name;
      // Counts blocks, not texels. The lower limit of 1 is there because a level smaller than 4x4
      // still occupies a whole block.
      const UINT across = std::max(1u, (c.width >> level) / 4), down = std::max(1u, (c.height >> level) / 4);
      for (UINT by = 0; by < down; ++by)
        for (UINT bx = 0; bx < across; ++bx) {
          const size_t i = by * across + bx;
          // Levels other than the one under test are filled with black, which no case expects, so
          // sampling the wrong level shows up.
          const WORD colour = level == c.level && i < c.blocks.size() ? c.blocks[i] : WORD(0);
          // The pitch moves down one row of blocks, and each DXT1 block is 8 bytes wide within it.
          std::memcpy(static_cast<BYTE*>(lr.pBits) + by * lr.Pitch + bx * 8, SolidDxt1(colour).data(), 8);
        }
      t->UnlockRect(level);
    }
    dev_->SetTexture(0, t);
    // The top level shown is MAXMIPLEVEL's, which needs mip filtering.
    dev_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    // Names the most detailed level the sampler may use; the second case uses 1 here to skip the
    // 8x8 level and reach the 4x4 one.
    dev_->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, c.level);
    ClearAll();
    DrawTextureOverTarget(dev_);
    auto px = Read();
    const UINT across = std::max(1u, (c.width >> c.level) / 4);
    for (size_t i = 0; i < c.want.size(); ++i) {
      const UINT bx = UINT(i) % across, by = UINT(i) / across;
      const UINT down = std::max(1u, (c.height >> c.level) / 4);
      // The middle of the block on the target. Multiplying before dividing keeps the rounding
      // small: three blocks across 64 pixels are read at columns 10, 32 and 53, where dividing
      // first would drift.
      const UINT x = (2 * bx + 1) * kW / (2 * across), y = (2 * by + 1) * kH / (2 * down);
      EXPECT_TRUE(Near(px[y * kW + x], c.want[i], 3))
          << c.name << " block " << i << std::hex << ": got 0x" << px[y * kW + x] << " want 0x" << c.want[i];
    }
    // Goes back to level 0 and no mip filtering, so these sampler settings do not outlast the case
    // that needed them.
    dev_->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
    dev_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    dev_->SetTexture(0, nullptr);
    t->Release();
  }
}

// ---------------------------------------------------------------------------------------------
// HOLLOWMERE_LOSE_DEVICE

class D3D9LoseSwitch : public ::testing::Test {
 protected:
  // Creates a device while the variable holds value, then removes the variable so that later
  // devices do not see it. The loss still happens at later presents, so the device must take the
  // setting in during CreateDevice. The caller releases both the device and *d3d.
  IDirect3DDevice9* Create(const char* value, IDirect3D9** d3d, D3DPRESENT_PARAMETERS* pp) {
    *d3d = Direct3DCreate9(D3D_SDK_VERSION);
    EXPECT_NE(*d3d, nullptr);
    *pp = {};
    pp->BackBufferWidth = pp->BackBufferHeight = 16;
    pp->BackBufferFormat = D3DFMT_X8R8G8B8;
    pp->SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp->Windowed = TRUE;
    setenv("HOLLOWMERE_LOSE_DEVICE", value, 1);
    IDirect3DDevice9* dev = nullptr;
    // CreateDevice may complete the structure it is given, so it gets a copy and *pp stays as
    // requested for a later Reset.
    D3DPRESENT_PARAMETERS copy = *pp;
    EXPECT_EQ((*d3d)->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &copy, &dev),
              D3D_OK);
    unsetenv("HOLLOWMERE_LOSE_DEVICE");
    return dev;
  }
};

// Presents are numbered from 1, and the count survives a Reset. With "3,5" the third is lost, the
// fourth works after the Reset and the fifth is lost again.
TEST_F(D3D9LoseSwitch, DeviceIsLostAtTheNamedPresents) {
  IDirect3D9* d3d = nullptr;
  D3DPRESENT_PARAMETERS pp;
  IDirect3DDevice9* dev = Create("3,5", &d3d, &pp);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  // Fails because the device is already lost and does not use up a number; otherwise the present
  // after the Reset would be the fifth and fail.
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  D3DPRESENT_PARAMETERS copy = pp;
  ASSERT_EQ(dev->Reset(&copy), D3D_OK);
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);  // the fourth present
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  copy = pp;
  // One poll moves the device from lost to ready for Reset, so the result is ignored but the call
  // is needed.
  dev->TestCooperativeLevel();
  ASSERT_EQ(dev->Reset(&copy), D3D_OK);
  // With both numbers used up, further presents go through.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(dev->Release(), 0u);
  d3d->Release();
}

// A value that does not parse is dropped as a whole: "2,x" does not lose the second present even
// though its first part is a valid number. Zero names no present, since counting starts at 1. Four
// presents go past that second one.
TEST_F(D3D9LoseSwitch, MalformedValueLosesNothing) {
  for (const char* value : {"abc", "0", "2,x", ""}) {
    IDirect3D9* d3d = nullptr;
    D3DPRESENT_PARAMETERS pp;
    IDirect3DDevice9* dev = Create(value, &d3d, &pp);
    ASSERT_NE(dev, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK) << value;
    EXPECT_EQ(dev->Release(), 0u);
    d3d->Release();
  }
}

// ---------------------------------------------------------------------------------------------
// Rasteriser states

class D3D9Raster : public DeviceTest {
 protected:
  // Counts pixels that are not black. Alpha is masked off because an opaque black background would
  // otherwise count as lit.
  static int Lit(const std::vector<DWORD>& px) {
    int n = 0;
    for (DWORD p : px) n += (p & 0xFFFFFF) != 0;
    return n;
  }
};

// The rectangle covers columns 10 to 29 and rows 12 to 19, with right and bottom excluded. Inside
// it, rows 12 to 15 end up red from the quad and rows 16 to 19 green from the clear; everything
// outside keeps the blue.
TEST_F(D3D9Raster, ScissorLimitsDrawsAndClears) {
  const RECT r = {10, 12, 30, 20};
  ASSERT_EQ(dev_->SetScissorRect(&r), D3D_OK);
  RECT back{};
  dev_->GetScissorRect(&back);
  EXPECT_EQ(back.right, 30);
  dev_->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0);
  // The test has to be off here, or the blue background would fill the rectangle alone and leave
  // the outside undefined for the comparison.
  dev_->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
  ClearAll(0xFF0000FF);
  dev_->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.f, 0);  // only the rectangle
  dev_->BeginScene();
  // Spans the full width and rows 0 to 15, so it sticks out of the rectangle on the left, the
  // right and the top.
  Quad(0, 0, kW, 16, 0xFFFF0000, 0.2f);  // only the rectangle's upper part
  dev_->EndScene();
  auto px = Read();
  for (UINT y = 0; y < kH; ++y)
    for (UINT x = 0; x < kW; ++x) {
      bool in = static_cast<LONG>(x) >= r.left && static_cast<LONG>(x) < r.right && static_cast<LONG>(y) >= r.top &&
                static_cast<LONG>(y) < r.bottom;
      DWORD want = !in ? 0x0000FF : (y < 16 ? 0xFF0000 : 0x00FF00);
      // ASSERT ends the test at the first wrong pixel, instead of reporting thousands when the
      // whole picture is off.
      ASSERT_EQ(px[y * kW + x] & 0xFFFFFF, want) << x << "," << y;
    }
}

// Draws the same 40x40 quad as wireframe, points and solid. The checks avoid depending on exact
// line placement where the rasteriser has some freedom.
TEST_F(D3D9Raster, FillModesDrawEdgesOrCorners) {
  dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  ClearAll();
  dev_->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
  dev_->BeginScene();
  Quad(10, 10, 50, 50, 0xFFFFFFFF);
  dev_->EndScene();
  auto wire = Read();
  EXPECT_EQ(wire[20 * kW + 20] & 0xFFFFFF, 0u) << "the inside stays empty";
  EXPECT_EQ(wire[40 * kW + 40] & 0xFFFFFF, 0u) << "the inside stays empty";
  EXPECT_NE(wire[10 * kW + 30] & 0xFFFFFF, 0u) << "top edge";
  EXPECT_NE(wire[30 * kW + 10] & 0xFFFFFF, 0u) << "left edge";
  // Looks at the 3x3 pixels around (30, 30), the middle of the diagonal, because the line may fall
  // a pixel to either side.
  int diagonal = 0;  // the strip's shared edge from (50,10) to (10,50)
  for (int y = 29; y <= 31; ++y)
    for (int x = 29; x <= 31; ++x) diagonal += (wire[y * kW + x] & 0xFFFFFF) != 0;
  EXPECT_GT(diagonal, 0);
  EXPECT_NE(wire[50 * kW + 30] & 0xFFFFFF, 0u) << "bottom edge (a line on y = 50 lights row 50)";
  // Four edges and a diagonal light about 200 pixels. The limit of 400 out of 1600 leaves room for
  // that but rejects a filled shape.
  EXPECT_LT(Lit(wire), 40 * 40 / 4);

  ClearAll();
  dev_->SetRenderState(D3DRS_FILLMODE, D3DFILL_POINT);
  dev_->BeginScene();
  Quad(10, 10, 50, 50, 0xFFFFFFFF);
  dev_->EndScene();
  auto points = Read();
  // The two triangles share two corners, so their six points fall on four pixels.
  EXPECT_EQ(Lit(points), 4);
  for (auto xy : {std::pair<int, int>{10, 10}, {50, 10}, {10, 50}, {50, 50}})
    EXPECT_NE(points[xy.second * kW + xy.first] & 0xFFFFFF, 0u) << xy.first << "," << xy.second;

  ClearAll();
  dev_->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  dev_->BeginScene();
  Quad(10, 10, 50, 50, 0xFFFFFFFF);
  dev_->EndScene();
  // A solid fill leaves out the right and bottom edges, so it lights exactly columns and rows 10
  // to 49, 1600 pixels, unlike the wireframe's line on row 50.
  EXPECT_EQ(Lit(Read()), 40 * 40);
}

// Draws one triangle with red, green and blue corners in both shading modes. Flat must be red at
// the four sample points, which lie inside because x + y stays below 64, the sum along the slanted
// edge.
TEST_F(D3D9Raster, FlatShadingTakesTheFirstVertexColour) {
  TLVertex tri[3] = {{8, 8, 0.5f, 1, 0xFFFF0000}, {56, 8, 0.5f, 1, 0xFF00FF00}, {8, 56, 0.5f, 1, 0xFF0000FF}};
  dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  for (DWORD mode : {DWORD(D3DSHADE_FLAT), DWORD(D3DSHADE_GOURAUD)}) {
    dev_->SetRenderState(D3DRS_SHADEMODE, mode);
    ClearAll();
    dev_->BeginScene();
    dev_->SetFVF(kTLFvf);
    ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(TLVertex)), D3D_OK);
    dev_->EndScene();
    auto px = Read();
    for (auto xy : {std::pair<int, int>{10, 10}, {40, 12}, {12, 40}, {24, 24}}) {
      DWORD p = px[xy.second * kW + xy.first] & 0xFFFFFF;
      if (mode == D3DSHADE_FLAT) {
        EXPECT_EQ(p, 0xFF0000u) << xy.first << "," << xy.second;
      } else if (xy.first == 24) {
        // At (24, 24) each corner has a weight of one third, as (24 - 8) / 48 is 1/3 on both axes.
        // Each channel is then about 0x55, well above the limit of 0x20.
        EXPECT_TRUE(Channel(p, 16) > 0x20 && Channel(p, 8) > 0x20 && Channel(p, 0) > 0x20) << std::hex << p;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// StretchRect

class D3D9Stretch : public DeviceTest {
 protected:
  // A 4x4 render target with quadrants red, green / blue, white.
  IDirect3DSurface9* Quadrants() {
    // Quadrant q sits in column q % 2 and row q / 2; for q = 2 the rectangle is (0, 2) to (2, 4),
    // the blue one. The caller releases the surface.
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(dev_->CreateRenderTarget(4, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &s, nullptr), D3D_OK);
    const D3DCOLOR c[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    for (int q = 0; q < 4; ++q) {
      RECT r = {(q % 2) * 2, (q / 2) * 2, (q % 2) * 2 + 2, (q / 2) * 2 + 2};
      EXPECT_EQ(dev_->ColorFill(s, &r, c[q]), D3D_OK);
    }
    return s;
  }
};

// Scaling 4x4 up to 16x16 turns each quadrant into an 8x8 area. Point filtering must leave the
// borders sharp, so pixels are compared exactly, with x / 8 and y / 8 finding the quadrant.
TEST_F(D3D9Stretch, PointFilterScalesBlocksExactly) {
  IDirect3DSurface9* src = Quadrants();
  IDirect3DSurface9* dst = nullptr;
  ASSERT_EQ(dev_->CreateRenderTarget(16, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &dst, nullptr), D3D_OK);
  ASSERT_EQ(dev_->StretchRect(src, nullptr, dst, nullptr, D3DTEXF_POINT), D3D_OK);
  auto px = ReadSurface(dst);
  const DWORD want[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  for (UINT y = 0; y < 16; ++y)
    for (UINT x = 0; x < 16; ++x) ASSERT_EQ(px[y * 16 + x] & 0xFFFFFF, want[(y / 8) * 2 + x / 8]) << x << "," << y;
  src->Release();
  dst->Release();
}

TEST_F(D3D9Stretch, LinearFilterBlendsAndRectanglesPlaceTheCopy) {
  IDirect3DSurface9* src = Quadrants();
  IDirect3DSurface9* dst = nullptr;
  ASSERT_EQ(dev_->CreateRenderTarget(16, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &dst, nullptr), D3D_OK);
  ASSERT_EQ(dev_->ColorFill(dst, nullptr, 0xFF000000), D3D_OK);
  ASSERT_EQ(dev_->StretchRect(src, nullptr, dst, nullptr, D3DTEXF_LINEAR), D3D_OK);
  auto px = ReadSurface(dst);
  // Column 8 has its centre at 8.5 / 4 = 2.125 in the source, about 0.6 of the way from the red
  // texel's centre to the green one's. The wide limits accept some variation in the weights but
  // not a pure colour.
  DWORD mid = px[2 * 16 + 8] & 0xFFFFFF;  // on the red/green border: a mixture of both
  EXPECT_TRUE(Channel(mid, 16) > 0x20 && Channel(mid, 16) < 0xE0 && Channel(mid, 8) > 0x20 &&
              Channel(mid, 8) < 0xE0)
      << std::hex << mid;
  EXPECT_EQ(px[0] & 0xFFFFFF, 0xFF0000u);  // corners stay pure
  // A source rectangle (the blue quadrant) to a destination rectangle; the rest untouched.
  ASSERT_EQ(dev_->ColorFill(dst, nullptr, 0xFF000000), D3D_OK);
  // The 2x2 blue quadrant is stretched to 8x4, a different factor on each axis. Both rectangles
  // exclude their right and bottom edges, so columns 4 to 11 and rows 4 to 7 change.
  RECT sr = {0, 2, 2, 4}, dr = {4, 4, 12, 8};
  ASSERT_EQ(dev_->StretchRect(src, &sr, dst, &dr, D3DTEXF_POINT), D3D_OK);
  px = ReadSurface(dst);
  for (UINT y = 0; y < 16; ++y)
    for (UINT x = 0; x < 16; ++x) {
      bool in = x >= 4 && x < 12 && y >= 4 && y < 8;
      ASSERT_EQ(px[y * 16 + x] & 0xFFFFFF, in ? 0x0000FFu : 0u) << x << "," << y;
    }
  src->Release();
  dst->Release();
}

// Goes through which kinds of surface StretchRect accepts as source and destination. The accepted
// copies are checked by pixels, the refused ones by their return code.
TEST_F(D3D9Stretch, BetweenPoolsAndKinds) {
  IDirect3DSurface9* rt = Quadrants();
  // A DEFAULT plain surface can be the source of a stretch to a render-target texture level.
  IDirect3DSurface9* plain = nullptr;
  ASSERT_EQ(dev_->CreateOffscreenPlainSurface(4, 4, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &plain, nullptr), D3D_OK);
  ASSERT_EQ(dev_->ColorFill(plain, nullptr, 0xFF336699), D3D_OK);
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(dev_->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &tex, nullptr),
            D3D_OK);
  IDirect3DSurface9* level = nullptr;
  ASSERT_EQ(tex->GetSurfaceLevel(0, &level), D3D_OK);
  ASSERT_EQ(dev_->StretchRect(plain, nullptr, level, nullptr, D3DTEXF_POINT), D3D_OK);
  // Reads the last pixel of the 8x8 level, which would be missed if the 4x4 source were copied
  // without scaling.
  EXPECT_EQ(ReadSurface(level)[7 * 8 + 7] & 0xFFFFFF, 0x336699u);
  // Render target to texture level, shrinking: each quadrant becomes one texel... of 8x8: 4x4 blocks.
  ASSERT_EQ(dev_->StretchRect(rt, nullptr, level, nullptr, D3DTEXF_POINT), D3D_OK);
  auto px = ReadSurface(level);
  // Column 6, row 1 lies in the green quadrant and column 1, row 6 in the blue one, so swapped
  // axes would be noticed.
  EXPECT_EQ(px[1 * 8 + 6] & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(px[6 * 8 + 1] & 0xFFFFFF, 0x0000FFu);
  // A render target never copies into a DEFAULT plain surface (only plain surfaces do); the plain
  // surface keeps its pixels.
  ASSERT_EQ(dev_->StretchRect(rt, nullptr, plain, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(plain->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + 3 * lr.Pitch)[3] & 0xFFFFFF, 0x336699u);
  plain->UnlockRect();
  // Memory pools take no part in StretchRect; a plain destination cannot be scaled into.
  IDirect3DSurface9* sys = nullptr;
  ASSERT_EQ(dev_->CreateOffscreenPlainSurface(4, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  EXPECT_EQ(dev_->StretchRect(sys, nullptr, rt, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev_->StretchRect(rt, nullptr, sys, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  RECT big = {0, 0, 2, 2};
  // The 2x2 source and the whole 4x4 destination differ in size, so this asks for scaling into a
  // plain surface.
  EXPECT_EQ(dev_->StretchRect(rt, &big, plain, nullptr, D3DTEXF_LINEAR), D3DERR_INVALIDCALL);
  // The right edge at 5 lies one past the 4-pixel width; the call must fail rather than clip the
  // rectangle.
  RECT outside = {0, 0, 5, 4};
  EXPECT_EQ(dev_->StretchRect(rt, &outside, level, nullptr, D3DTEXF_POINT), D3DERR_INVALIDCALL);
  // Source and destination may not be the same surface here, even with matching areas.
  EXPECT_EQ(dev_->StretchRect(rt, nullptr, rt, nullptr, D3DTEXF_POINT), D3DERR_INVALIDCALL);
  sys->Release();
  level->Release();
  tex->Release();
  plain->Release();
  rt->Release();
}

// ---------------------------------------------------------------------------------------------
// Adapters and windows, headless

TEST(D3D9HeadlessAdapter, MonitorAndWindowSizesComeFromTheWindowingLayer) {
  // Used without the fixture, because the test creates its own window and device and checks the
  // final reference counts itself.
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  ASSERT_EQ(d3d->GetAdapterCount(), 1u);
  HMONITOR mon = d3d->GetAdapterMonitor(0);
  // The only adapter must belong to the primary monitor, and its display mode must match that
  // monitor's rectangle.
  EXPECT_EQ(mon, MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
  MONITORINFO mi{};
  // GetMonitorInfoA requires the structure's size to be filled in before the call.
  mi.cbSize = sizeof mi;
  ASSERT_TRUE(GetMonitorInfoA(mon, &mi));
  D3DDISPLAYMODE mode{};
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
  EXPECT_EQ(static_cast<LONG>(mode.Width), mi.rcMonitor.right - mi.rcMonitor.left);
  EXPECT_EQ(static_cast<LONG>(mode.Height), mi.rcMonitor.bottom - mi.rcMonitor.top);
  EXPECT_EQ(d3d->GetAdapterMonitor(1), nullptr);
  // Modes come in increasing size, each once.
  D3DDISPLAYMODE prev{};
  for (UINT i = 0; i < d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8); ++i) {
    D3DDISPLAYMODE m{};
    ASSERT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, i, &m), D3D_OK);
    if (i) {
      // Strictly greater by width, then by height, so this one comparison rules out both a wrong
      // order and duplicates. The first mode has nothing to be compared with.
      EXPECT_TRUE(m.Width > prev.Width || (m.Width == prev.Width && m.Height > prev.Height)) << i;
    }
    prev = m;
  }

  // A zero-sized back buffer takes the client area of the focus window, virtual windows included.
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "HmD3D9Headless";
  RegisterClassA(&wc);
  // A WS_POPUP window without a border or caption has a client area as large as the window, so
  // 48x40 can be expected exactly.
  HWND h = CreateWindowExA(0, "HmD3D9Headless", "", WS_POPUP, 0, 0, 48, 40, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  // Back buffer size and device window stay zero; CreateDevice must write the values it settled on
  // back into pp, the focus window among them.
  D3DPRESENT_PARAMETERS pp{};
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  IDirect3DDevice9* dev = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, h, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev), D3D_OK);
  EXPECT_EQ(pp.BackBufferWidth, 48u);
  EXPECT_EQ(pp.BackBufferHeight, 40u);
  EXPECT_EQ(pp.hDeviceWindow, h);
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);  // nothing to show headless
  // The device is released before the interface that created it. The 0 from the second Release
  // shows that the device kept no reference to it, and the window is destroyed last because the
  // device used it until then.
  EXPECT_EQ(dev->Release(), 0u);
  EXPECT_EQ(d3d->Release(), 0u);
  DestroyWindow(h);
}

}  // namespace
