// Multisampling: the types the GL offers, multisampled render targets, depth surfaces and back
// buffers, their resolve on StretchRect and Present, the antialiasing and mask states, and the
// rules of creation, reading and Reset.
#include <algorithm>
#include <cstdio>

#include "D3D9Fixture.h"

namespace d3d9test {
namespace {

class Multisampling : public DeviceTest {
 protected:
  // The largest D3DMULTISAMPLE_n_SAMPLES type offered for X8R8G8B8 (0 for none).
  UINT MostSamples() {
    UINT most = 0;
    for (UINT n = 2; n <= 16; ++n)
      if (d3d_->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE,
                                           static_cast<D3DMULTISAMPLE_TYPE>(n), nullptr) == D3D_OK)
        most = n;
    return most;
  }

  IDirect3DSurface9* Target(D3DMULTISAMPLE_TYPE ms, DWORD quality = 0, UINT w = kW, UINT h = kH) {
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(dev_->CreateRenderTarget(w, h, D3DFMT_X8R8G8B8, ms, quality, FALSE, &s, nullptr), D3D_OK);
    return s;
  }
  IDirect3DSurface9* Depth(D3DMULTISAMPLE_TYPE ms, DWORD quality = 0) {
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(dev_->CreateDepthStencilSurface(kW, kH, D3DFMT_D24S8, ms, quality, FALSE, &s, nullptr), D3D_OK);
    return s;
  }

  // The pixels of a multisampled surface, resolved by StretchRect into a single-sampled one.
  std::vector<DWORD> Resolve(IDirect3DSurface9* ms) {
    IDirect3DSurface9* single = Target(D3DMULTISAMPLE_NONE);
    if (!single) return {};
    EXPECT_EQ(dev_->StretchRect(ms, nullptr, single, nullptr, D3DTEXF_NONE), D3D_OK);
    std::vector<DWORD> px = ReadSurface(single);
    single->Release();
    return px;
  }

  // Draws into `target` (with `depth`): black, then a white triangle whose long edge slants
  // across the picture, from (64, 0) to (0, 50).
  void DrawWedge(IDirect3DSurface9* target, IDirect3DSurface9* depth) {
    ASSERT_EQ(dev_->SetRenderTarget(0, target), D3D_OK);
    ASSERT_EQ(dev_->SetDepthStencilSurface(depth), D3D_OK);
    ASSERT_EQ(dev_->BeginScene(), D3D_OK);
    ClearAll();
    TLVertex v[3] = {{0, 0, 0.5f, 1, 0xFFFFFFFF}, {64, 0, 0.5f, 1, 0xFFFFFFFF}, {0, 50, 0.5f, 1, 0xFFFFFFFF}};
    dev_->SetFVF(kTLFvf);
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TLVertex)), D3D_OK);
    ASSERT_EQ(dev_->EndScene(), D3D_OK);
  }

  // Pixels neither black nor white: the steps of an edge smoothed by partial coverage.
  static int PartlyCovered(const std::vector<DWORD>& px) {
    return static_cast<int>(std::count_if(px.begin(), px.end(), [](DWORD c) {
      const int g = Channel(c, 8);
      return g > 20 && g < 235;
    }));
  }
};

// Every sample count up to the GL's most is offered with one quality level, none above it; the
// non-maskable type has a level for each of 2, 4, 8... samples; compressed formats take none.
// A test bound on the count takes the offer down with it.
TEST_F(Multisampling, TheTypesOfferedAreTheGlsSampleCounts) {
  const UINT most = MostSamples();
  std::printf("multisampling: up to %u samples\n", most);
  ASSERT_GE(most, 4u) << "the GL offers 4 samples at least";
  DWORD levels = 99;
  for (UINT n = 2; n <= 16; ++n) {
    const HRESULT hr = d3d_->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE,
                                                        static_cast<D3DMULTISAMPLE_TYPE>(n), &levels);
    EXPECT_EQ(hr, n <= most ? D3D_OK : D3DERR_NOTAVAILABLE) << n;
    EXPECT_EQ(levels, n <= most ? 1u : 0u) << n;
  }
  EXPECT_EQ(d3d_->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_D24S8, TRUE, D3DMULTISAMPLE_4_SAMPLES, &levels),
            D3D_OK);
  EXPECT_EQ(d3d_->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_DXT1, TRUE, D3DMULTISAMPLE_2_SAMPLES, &levels),
            D3DERR_NOTAVAILABLE);
  ASSERT_EQ(d3d_->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_NONMASKABLE,
                                             &levels),
            D3D_OK);
  DWORD want = 0;
  for (UINT n = 2; n <= most; n *= 2) ++want;
  EXPECT_EQ(levels, want);
  EXPECT_EQ(d3d_->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_NONE, &levels),
            D3D_OK);
  EXPECT_EQ(levels, 1u);

  Platform::D3D9Test::CapsOverride caps;
  caps.maxSamples = 2;
  Platform::D3D9Test::SetCaps(caps);
  EXPECT_EQ(MostSamples(), 2u);
  EXPECT_EQ(d3d_->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_NONMASKABLE,
                                             &levels),
            D3D_OK);
  EXPECT_EQ(levels, 1u);
}

// Which multisampled surfaces can be made: types and qualities offered, render targets that are
// not lockable, back buffers with the discard swap effect and not lockable.
TEST_F(Multisampling, SurfacesAreMadeOnlyAsOffered) {
  const UINT most = MostSamples();
  ASSERT_GE(most, 2u);
  const struct {
    D3DMULTISAMPLE_TYPE type;
    DWORD quality;
    BOOL lockable;
    HRESULT want;
  } targets[] = {
      {D3DMULTISAMPLE_2_SAMPLES, 0, FALSE, D3D_OK},
      {static_cast<D3DMULTISAMPLE_TYPE>(most), 0, FALSE, D3D_OK},
      {D3DMULTISAMPLE_NONMASKABLE, 0, FALSE, D3D_OK},
      {D3DMULTISAMPLE_2_SAMPLES, 0, TRUE, D3DERR_INVALIDCALL},
      {D3DMULTISAMPLE_2_SAMPLES, 1, FALSE, D3DERR_INVALIDCALL},
      {D3DMULTISAMPLE_NONMASKABLE, 8, FALSE, D3DERR_INVALIDCALL},
      {static_cast<D3DMULTISAMPLE_TYPE>(most + 1), 0, FALSE, most < 16 ? D3DERR_INVALIDCALL : D3D_OK},
  };
  for (const auto& c : targets) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " quality " << c.quality << " lockable " << c.lockable);
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(dev_->CreateRenderTarget(kW, kH, D3DFMT_X8R8G8B8, c.type, c.quality, c.lockable, &s, nullptr), c.want);
    IDirect3DSurface9* d = nullptr;
    const HRESULT depth = dev_->CreateDepthStencilSurface(kW, kH, D3DFMT_D24S8, c.type, c.quality, FALSE, &d, nullptr);
    if (!c.lockable) {
      EXPECT_EQ(depth, c.want);
    }
    if (s) {
      D3DSURFACE_DESC desc;
      ASSERT_EQ(s->GetDesc(&desc), D3D_OK);
      EXPECT_EQ(desc.MultiSampleType, c.type);
      EXPECT_EQ(desc.MultiSampleQuality, c.quality);
      D3DLOCKED_RECT lr;
      EXPECT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3DERR_INVALIDCALL);
      s->Release();
    }
    if (d) d->Release();
  }

  const struct {
    D3DSWAPEFFECT swap;
    DWORD flags;
    HRESULT want;
  } chains[] = {
      {D3DSWAPEFFECT_DISCARD, 0, D3D_OK},
      {D3DSWAPEFFECT_COPY, 0, D3DERR_INVALIDCALL},
      {D3DSWAPEFFECT_FLIP, 0, D3DERR_INVALIDCALL},
      {D3DSWAPEFFECT_DISCARD, D3DPRESENTFLAG_LOCKABLE_BACKBUFFER, D3DERR_INVALIDCALL},
  };
  for (const auto& c : chains) {
    SCOPED_TRACE(testing::Message() << "swap effect " << c.swap << " flags " << c.flags);
    D3DPRESENT_PARAMETERS pp = Platform::D3D9Test::HeadlessParams(kW, kH);
    pp.MultiSampleType = D3DMULTISAMPLE_2_SAMPLES;
    pp.SwapEffect = c.swap;
    pp.Flags = c.flags;
    IDirect3DDevice9* dev = nullptr;
    EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev), c.want);
    if (dev) {
      EXPECT_EQ(dev->Release(), 0u);
    }
  }
}

// A slanted edge drawn into a multisampled target resolves into steps of partial coverage; into
// a single-sampled target, or with D3DRS_MULTISAMPLEANTIALIAS off, every pixel is in or out.
// The depth buffer works alongside: a farther triangle stays hidden behind the nearer.
TEST_F(Multisampling, EdgesResolveToPartialCoverage) {
  IDirect3DSurface9* back = nullptr;
  IDirect3DSurface9* backDepth = nullptr;
  ASSERT_EQ(dev_->GetRenderTarget(0, &back), D3D_OK);
  ASSERT_EQ(dev_->GetDepthStencilSurface(&backDepth), D3D_OK);
  IDirect3DSurface9* target = Target(D3DMULTISAMPLE_4_SAMPLES);
  IDirect3DSurface9* depth = Depth(D3DMULTISAMPLE_4_SAMPLES);
  ASSERT_TRUE(target && depth);

  DrawWedge(back, backDepth);
  const int single = PartlyCovered(ReadSurface(back));
  DrawWedge(target, depth);
  const std::vector<DWORD> smooth = Resolve(target);
  const int multi = PartlyCovered(smooth);
  dev_->SetRenderState(D3DRS_MULTISAMPLEANTIALIAS, FALSE);
  DrawWedge(target, depth);
  const int off = PartlyCovered(Resolve(target));
  dev_->SetRenderState(D3DRS_MULTISAMPLEANTIALIAS, TRUE);
  std::printf("multisampling: partly covered pixels along the edge: %d single-sampled, %d with 4 samples, %d with "
              "antialiasing off\n",
              single, multi, off);
  EXPECT_EQ(single, 0);
  EXPECT_GE(multi, 40) << "about one a column along 64 columns";
  EXPECT_EQ(off, 0);
  // Inside and outside the wedge the resolve is the plain colour.
  EXPECT_TRUE(Near(smooth[5 * kW + 5], 0xFFFFFF, 1)) << std::hex << smooth[5 * kW + 5];
  EXPECT_TRUE(Near(smooth[60 * kW + 60], 0x000000, 1)) << std::hex << smooth[60 * kW + 60];

  // Depth: a near red quad, then a far green one over it.
  ASSERT_EQ(dev_->BeginScene(), D3D_OK);
  ClearAll();
  Quad(8, 8, 56, 56, 0xFFFF0000, 0.2f);
  Quad(0, 0, 64, 64, 0xFF00FF00, 0.8f);
  ASSERT_EQ(dev_->EndScene(), D3D_OK);
  const std::vector<DWORD> px = Resolve(target);
  EXPECT_TRUE(Near(px[32 * kW + 32], 0xFF0000, 1)) << std::hex << px[32 * kW + 32];
  EXPECT_TRUE(Near(px[2 * kW + 2], 0x00FF00, 1)) << std::hex << px[2 * kW + 2];

  dev_->SetRenderTarget(0, back);
  dev_->SetDepthStencilSurface(backDepth);
  target->Release();
  depth->Release();
  back->Release();
  backDepth->Release();
}

// D3DRS_MULTISAMPLEMASK: a draw writes only the samples whose bits are set, so a white quad over
// black resolves to the share of samples let through; clears ignore the mask.
TEST_F(Multisampling, TheMaskChoosesTheSamplesWritten) {
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(dev_->GetRenderTarget(0, &back), D3D_OK);
  IDirect3DSurface9* target = Target(D3DMULTISAMPLE_4_SAMPLES);
  ASSERT_NE(target, nullptr);
  ASSERT_EQ(dev_->SetRenderTarget(0, target), D3D_OK);
  ASSERT_EQ(dev_->SetDepthStencilSurface(nullptr), D3D_OK);
  const struct {
    DWORD mask;
    int level;  // the resolved green level
  } cases[] = {{0xFFFFFFFF, 255}, {0x0, 0}, {0x1, 64}, {0x3, 128}, {0x7, 191}, {0xF0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mask 0x" << std::hex << c.mask);
    dev_->SetRenderState(D3DRS_MULTISAMPLEMASK, c.mask);
    ASSERT_EQ(dev_->BeginScene(), D3D_OK);
    EXPECT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0), D3D_OK);
    Quad(0, 0, 64, 64, 0xFFFFFFFF);
    ASSERT_EQ(dev_->EndScene(), D3D_OK);
    const std::vector<DWORD> px = Resolve(target);
    EXPECT_NEAR(Channel(px[32 * kW + 32], 8), c.level, 2);
  }
  // A clear under a mask that lets nothing through still clears every sample.
  dev_->SetRenderState(D3DRS_MULTISAMPLEMASK, 0);
  EXPECT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.f, 0), D3D_OK);
  EXPECT_TRUE(Near(Resolve(target)[32 * kW + 32], 0x0000FF, 1));
  dev_->SetRenderState(D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF);
  dev_->SetRenderTarget(0, back);
  target->Release();
  back->Release();
}

// Reading and copying multisampled surfaces as the device allows: GetRenderTargetData and
// UpdateSurface refuse them, StretchRect resolves them (stretched too) into single-sampled
// targets, and into a multisampled destination it copies only a like surface unstretched.
TEST_F(Multisampling, CopiesResolveOrRefuse) {
  IDirect3DSurface9* back = nullptr;
  IDirect3DSurface9* backDepth = nullptr;
  ASSERT_EQ(dev_->GetRenderTarget(0, &back), D3D_OK);
  ASSERT_EQ(dev_->GetDepthStencilSurface(&backDepth), D3D_OK);
  IDirect3DSurface9* target = Target(D3DMULTISAMPLE_4_SAMPLES);
  IDirect3DSurface9* depth = Depth(D3DMULTISAMPLE_4_SAMPLES);
  ASSERT_TRUE(target && depth);
  DrawWedge(target, depth);

  IDirect3DSurface9* sys = nullptr;
  ASSERT_EQ(dev_->CreateOffscreenPlainSurface(kW, kH, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  EXPECT_EQ(dev_->GetRenderTargetData(target, sys), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev_->UpdateSurface(sys, nullptr, target, nullptr), D3DERR_INVALIDCALL);

  // Stretched to half the size, the edge stays smooth.
  IDirect3DSurface9* half = Target(D3DMULTISAMPLE_NONE, 0, kW / 2, kH / 2);
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(dev_->StretchRect(target, nullptr, half, nullptr, D3DTEXF_LINEAR), D3D_OK);
  const std::vector<DWORD> small = ReadSurface(half);
  EXPECT_TRUE(Near(small[2 * (kW / 2) + 2], 0xFFFFFF, 1));
  EXPECT_TRUE(Near(small[30 * (kW / 2) + 30], 0x000000, 1));
  EXPECT_GT(PartlyCovered(small), 15);

  IDirect3DSurface9* other = Target(D3DMULTISAMPLE_4_SAMPLES);
  IDirect3DSurface9* fewer = Target(D3DMULTISAMPLE_2_SAMPLES);
  ASSERT_TRUE(other && fewer);
  EXPECT_EQ(dev_->StretchRect(target, nullptr, other, nullptr, D3DTEXF_NONE), D3D_OK);
  EXPECT_EQ(Resolve(other), Resolve(target));
  const RECT part = {0, 0, kW / 2, kH / 2};
  EXPECT_EQ(dev_->StretchRect(target, nullptr, other, &part, D3DTEXF_LINEAR), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev_->StretchRect(target, nullptr, fewer, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev_->StretchRect(back, nullptr, other, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev_->StretchRect(depth, nullptr, backDepth, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);

  dev_->SetRenderTarget(0, back);
  dev_->SetDepthStencilSurface(backDepth);
  for (IDirect3DSurface9* s : {sys, half, other, fewer, target, depth, back, backDepth}) s->Release();
}

// A device with a multisampled back buffer: its frames are drawn smooth and Present resolves
// them into the front buffer; the back buffer and automatic depth buffer report the type; Reset
// to single sampling and back keeps the rules of a lost device.
TEST_F(Multisampling, BackBuffersResolveOnPresentAndSurviveReset) {
  dev_->Release();
  dev_ = nullptr;
  D3DPRESENT_PARAMETERS pp = Platform::D3D9Test::HeadlessParams(kW, kH);
  pp.MultiSampleType = D3DMULTISAMPLE_4_SAMPLES;
  ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev_), D3D_OK);
  dev_->SetRenderState(D3DRS_LIGHTING, FALSE);

  auto frontAfterWedge = [&]() {
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* depth = nullptr;
    EXPECT_EQ(dev_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    EXPECT_EQ(dev_->GetDepthStencilSurface(&depth), D3D_OK);
    DrawWedge(back, depth);
    EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    IDirect3DSurface9* sys = nullptr;
    EXPECT_EQ(dev_->CreateOffscreenPlainSurface(kW, kH, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
    EXPECT_EQ(dev_->GetFrontBufferData(0, sys), D3D_OK);
    std::vector<DWORD> px(kW * kH);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (UINT y = 0; y < kH; ++y) std::memcpy(&px[y * kW], static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, kW * 4);
    sys->UnlockRect();
    sys->Release();
    back->Release();
    depth->Release();
    return px;
  };
  {
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(dev_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    ASSERT_EQ(dev_->GetDepthStencilSurface(&depth), D3D_OK);
    D3DSURFACE_DESC b, d;
    back->GetDesc(&b);
    depth->GetDesc(&d);
    EXPECT_EQ(b.MultiSampleType, D3DMULTISAMPLE_4_SAMPLES);
    EXPECT_EQ(d.MultiSampleType, D3DMULTISAMPLE_4_SAMPLES);
    back->Release();
    depth->Release();
  }
  const std::vector<DWORD> smooth = frontAfterWedge();
  EXPECT_GE(PartlyCovered(smooth), 40);
  EXPECT_TRUE(Near(smooth[5 * kW + 5], 0xFFFFFF, 1));

  // Lost, then reset to a single-sampled back buffer (a held multisampled target blocks it).
  Platform::D3D9Test::LoseDevice(dev_);
  EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  IDirect3DSurface9* held = Target(D3DMULTISAMPLE_4_SAMPLES);
  pp = Platform::D3D9Test::HeadlessParams(kW, kH);
  EXPECT_EQ(dev_->Reset(&pp), D3DERR_INVALIDCALL);
  if (held) held->Release();
  ASSERT_EQ(dev_->Reset(&pp), D3D_OK);
  dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
  EXPECT_EQ(PartlyCovered(frontAfterWedge()), 0);

  // A type the device lacks fails the reset and leaves the device to be reset again.
  pp.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(std::min(MostSamples() + 1, 16u));
  if (MostSamples() < 16) {
    EXPECT_EQ(dev_->Reset(&pp), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  }
  pp.MultiSampleType = D3DMULTISAMPLE_4_SAMPLES;
  ASSERT_EQ(dev_->Reset(&pp), D3D_OK);
  dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
  EXPECT_GE(PartlyCovered(frontAfterWedge()), 40);
}

}  // namespace
}  // namespace d3d9test
