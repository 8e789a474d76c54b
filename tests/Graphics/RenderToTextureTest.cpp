/*
 * Checks CRenderToTexture: sizes and colours, drawing between Begin and End, the shared cache of
 * depth surfaces, and recovery after a lost device or a failed creation. Targets are created on
 * m_Device, which can be told through m_Failing to fail a named call, while the tests draw and
 * read state through m_pReal. Begin switches the device to the texture and End puts the former
 * target and viewport back, so the two belong in pairs.
 */
#include <gtest/gtest.h>

#include "Graphics/DeviceFixture.h"
#include "Graphics/RenderToTexture.h"
#include "Utils/CLogFile.h"

namespace {

using hmtest::DeviceTest;

// The log is global and keeps growing, so a test notes its size first and then reads only what was
// added.
size_t LogSize() { return g_Log.GetText().size(); }
std::string LogSince(size_t from) { return g_Log.GetText().substr(from); }

TEST(RenderToTextureMath, NearestPowerOfTwoAndClearColour) {
  // Nearest goes by ratio, not by difference. The turning point between 512 and 1024 is 512 times
  // the square root of 2, about 724.08, so 724 goes down and 725 goes up, although 725 is only 213
  // above 512 and 299 below 1024.
  struct {
    UINT in, out;
  } cases[] = {{1920, 2048}, {1080, 1024}, {724, 512}, {725, 1024}, {1024, 1024}, {1, 1}, {3, 4}};
  for (const auto& c : cases) EXPECT_EQ(CRenderToTexture::NearestPowerOfTwo(c.in), c.out) << c.in;
  // Channels are limited to 0..1, then scaled to 255 and rounded: 0.5 gives 127.5 and so 128, 1.2
  // gives 255, -0.1 gives 0.
  EXPECT_EQ(CRenderToTexture::ToClearColor(D3DXCOLOR(0.5f, 1.2f, -0.1f, 1.0f)), D3DCOLOR_ARGB(255, 128, 255, 0));
}

TEST(RenderToTextureMath, FormatNames) {
  EXPECT_STREQ(GetFormatName(D3DFMT_A8R8G8B8), "D3DFMT_A8R8G8B8");
  EXPECT_STREQ(GetFormatName(D3DFMT_CxV8U8), "D3DFMT_CxV8U8");
  EXPECT_STREQ(GetFormatName(D3DFMT_DXT3), "D3DFMT_DXT3");
  EXPECT_STREQ(GetFormatName(D3DFMT_D24S8), "D3DFMT_D24S8");
  for (D3DFORMAT f : {D3DFMT_A2B10G10R10, D3DFMT_A8B8G8R8, D3DFMT_X8B8G8R8, D3DFMT_G16R16, D3DFMT_A2R10G10B10,
                      D3DFMT_A16B16G16R16, D3DFMT_A2W10V10U10, D3DFMT_D32F_LOCKABLE, D3DFMT_D24FS8})
    EXPECT_STREQ(GetFormatName(f), "UNKNOWN FORMAT") << f;
}

class RenderTargetTest : public DeviceTest {};

TEST_F(RenderTargetTest, BeginDrawsIntoTheTextureAndEndRestores) {
  CRenderToTexture target;
  ASSERT_EQ(target.Create(&m_Device, true, 64, 32, D3DFMT_A8R8G8B8, nullptr), D3D_OK);
  EXPECT_EQ(target.GetWidth(), 64u);
  target.SetClearColor(D3DXCOLOR(0.5f, 1.2f, -0.1f, 1.0f));
  IDirect3DSurface9* pBackBuffer = nullptr;
  // GetRenderTarget adds a reference, so both surfaces fetched in this test must be released.
  m_pReal->GetRenderTarget(0, &pBackBuffer);
  ASSERT_EQ(target.Begin(true), D3D_OK);
  D3DVIEWPORT9 vp;
  m_pReal->GetViewport(&vp);
  // Begin must also fit the viewport to the texture, here 64 wide; after End it is the back
  // buffer's again.
  EXPECT_EQ(vp.Width, 64u);
  m_pReal->BeginScene();
  m_pReal->SetRenderState(D3DRS_LIGHTING, FALSE);
  Quad(0, 0, 16, 16, 0xFF0000FF);
  m_pReal->EndScene();
  ASSERT_EQ(target.End(), D3D_OK);
  IDirect3DSurface9* pAfter = nullptr;
  m_pReal->GetRenderTarget(0, &pAfter);
  EXPECT_EQ(pAfter, pBackBuffer);
  pAfter->Release();
  pBackBuffer->Release();
  m_pReal->GetViewport(&vp);
  EXPECT_EQ(vp.Width, kWidth);

  const std::vector<DWORD> pixels = ReadTexture(target.GetTexture());
  // Pixels are indexed row * 64 + column. Row 5, column 5 lies inside the 16 by 16 quad; row 20,
  // column 40 lies outside and shows the clear colour, which proves that Begin(true) cleared.
  EXPECT_EQ(pixels[5 * 64 + 5], 0xFF0000FFu);
  EXPECT_EQ(pixels[20 * 64 + 40], D3DCOLOR_ARGB(255, 128, 255, 0));
}

TEST_F(RenderTargetTest, NotCreatedTargetFails) {
  CRenderToTexture target;
  const size_t from = LogSize();
  EXPECT_EQ(target.End(), E_FAIL);
  EXPECT_EQ(LogSince(from), "");
  EXPECT_EQ(target.Begin(false), E_FAIL);
  EXPECT_NE(LogSince(from).find("Error in "), std::string::npos);
}

TEST_F(RenderTargetTest, PowerOfTwoDeviceGetsPowerOfTwoSizes) {
  // The fixture's device is replaced by one created after the caps were set.
  DestroyDevice();
  Platform::D3D9Test::CapsOverride caps;
  caps.pow2Textures = true;
  Platform::D3D9Test::SetCaps(caps);
  CreateDevice();
  CRenderToTexture target;
  ASSERT_EQ(target.Create(&m_Device, false, 1920, 1080, D3DFMT_A8R8G8B8, nullptr), D3D_OK);
  // Each side is rounded by itself, 1920 up and 1080 down, so a target can be smaller than asked
  // for. Callers should read the size back.
  EXPECT_EQ(target.GetWidth(), 2048u);
  EXPECT_EQ(target.GetHeight(), 1024u);
}

TEST_F(RenderTargetTest, DefaultSizeAndFormatComeFromTheCurrentTarget) {
  CRenderToTexture target;
  // A size of 0 and D3DFMT_UNKNOWN ask for the values of the current render target.
  ASSERT_EQ(target.Create(&m_Device, false, 0, 0, D3DFMT_UNKNOWN, nullptr), D3D_OK);
  EXPECT_EQ(target.GetWidth(), kWidth);
  EXPECT_EQ(target.GetHeight(), kHeight);
  EXPECT_EQ(target.GetFormat(), D3DFMT_X8R8G8B8);
}

TEST_F(RenderTargetTest, EqualDepthSurfacesAreSharedAndExternalOfOtherSizeIgnored) {
  CRenderToTexture a, b, c;
  ASSERT_EQ(a.Create(&m_Device, true, 64, 64, D3DFMT_A8R8G8B8, nullptr), D3D_OK);
  const size_t from = LogSize();
  ASSERT_EQ(b.Create(&m_Device, true, 64, 64, D3DFMT_A8R8G8B8, nullptr), D3D_OK);
  EXPECT_NE(LogSince(from).find("found in cache"), std::string::npos);
  EXPECT_EQ(a.GetDepthSurface(), b.GetDepthSurface());
  // Two targets share one surface, and so one cache entry.
  EXPECT_EQ(GetDepthSurfaceCacheSize(), 1u);
  // An external surface of another size is not taken; one of the right size is found.
  ASSERT_EQ(c.Create(&m_Device, true, 32, 32, D3DFMT_A8R8G8B8, a.GetDepthSurface()), D3D_OK);
  EXPECT_NE(c.GetDepthSurface(), a.GetDepthSurface());
  EXPECT_EQ(GetDepthSurfaceCacheSize(), 2u);
}

// The cache used to hold no references, so a surface freed by its last user could be handed out.
TEST_F(RenderTargetTest, CacheNeverHandsOutAFreedSurface) {
  {
    CRenderToTexture a;
    ASSERT_EQ(a.Create(&m_Device, true, 64, 64, D3DFMT_A8R8G8B8, nullptr), D3D_OK);
    a.ReleaseSurfaces();
    // The cache must not keep an entry once its last user has let go, even though the target
    // itself still exists here.
    EXPECT_EQ(GetDepthSurfaceCacheSize(), 0u);
  }
  CRenderToTexture b;
  ASSERT_EQ(b.Create(&m_Device, true, 64, 64, D3DFMT_A8R8G8B8, nullptr), D3D_OK);
  D3DSURFACE_DESC desc;
  ASSERT_EQ(b.GetDepthSurface()->GetDesc(&desc), D3D_OK);
  EXPECT_EQ(desc.Width, 64u);
  ASSERT_EQ(b.Begin(true), D3D_OK);
  EXPECT_EQ(b.End(), D3D_OK);
}

// A second Create used to forget the first one's texture and depth without releasing them.
TEST_F(RenderTargetTest, SecondCreateReleasesTheFirstResources) {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  const DWORD total = pCache->m_dwTotalVideoMemory;
  CRenderToTexture target;
  ASSERT_EQ(target.Create(&m_Device, true, 64, 64, D3DFMT_A8R8G8B8, nullptr), D3D_OK);
  const DWORD once = pCache->m_dwTotalVideoMemory - total;
  // 64 * 64 pixels of 4 bytes are 16384 bytes, twice that is 32768.
  EXPECT_EQ(once, 64u * 64u * 4u * 2u);  // texture plus D24S8 depth
  ASSERT_EQ(target.Create(&m_Device, true, 64, 64, D3DFMT_A8R8G8B8, nullptr), D3D_OK);
  EXPECT_EQ(pCache->m_dwTotalVideoMemory - total, once);
  EXPECT_TRUE(LoseAndReset());  // fails when anything of the first Create still lives
}

// Begin used to take level 0 of a null texture when re-creation failed.
TEST_F(RenderTargetTest, FailedRecreationInBeginIsAnError) {
  CRenderToTexture target;
  ASSERT_EQ(target.Create(&m_Device, false, 64, 64, D3DFMT_A8R8G8B8, nullptr), D3D_OK);
  target.OnLostDevice();
  m_Device.m_Failing["CreateTexture"] = true;
  // After a lost device Begin creates the texture again by itself, and hands on the error when
  // that fails. From then on the target counts as not created, so a later Begin does not try
  // again.
  EXPECT_EQ(target.Begin(true), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_FALSE(target.IsCreated());
  EXPECT_EQ(target.GetTexture(), nullptr);
  m_Device.m_Failing["CreateTexture"] = false;
  EXPECT_EQ(target.Begin(true), E_FAIL);  // until the owner creates it again
  ASSERT_EQ(target.Create(&m_Device, false, 64, 64, D3DFMT_A8R8G8B8, nullptr), D3D_OK);
  EXPECT_EQ(target.Begin(true), D3D_OK);
  EXPECT_EQ(target.End(), D3D_OK);
}

TEST_F(RenderTargetTest, DepthFallsBackToD16) {
  m_Device.m_Failing["CreateDepthStencilSurface"] = true;
  CRenderToTexture target;
  EXPECT_EQ(target.Create(&m_Device, true, 64, 64, D3DFMT_A8R8G8B8, nullptr), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_FALSE(target.IsCreated());
  // Two calls mean two formats were tried, the usual one and then D16. With both failing, Create
  // fails as a whole.
  EXPECT_EQ(m_Device.Calls("CreateDepthStencilSurface"), 2);
  m_Device.m_Failing["CreateDepthStencilSurface"] = false;
  // A reset needs every default-pool resource gone, so this shows that the failed Create left
  // nothing behind.
  EXPECT_TRUE(LoseAndReset());
}

}  // namespace
