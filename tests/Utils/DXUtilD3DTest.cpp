// DXUtil's drawing, gamma, texture-loading and projection helpers on the headless device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Graphics/CBufferManager.h"
#include "Graphics/CDeviceStateCache.h"
#include "Graphics/CountingDevice.h"
#include "Graphics/DeviceFixture.h"
#include "Storage/CDiskStorage.h"
#include "Storage/CMainStorage.h"
#include "common/TestSupport.h"
#include "Utils/DXUtil.h"

namespace {

using hmtest::DeviceTest;

// Takes one byte out of a colour: shift 8 on 0xFF20C040 gives 0xC0, the green.
int Channel(DWORD c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

// Colours equal within tol per channel (red, green, blue; alpha is not kept by X8R8G8B8).
::testing::AssertionResult Near(DWORD actual, DWORD expected, int tol) {
  // Stops at the first channel that is too far off; the message still shows both whole colours.
  for (int shift : {16, 8, 0}) {
    if (std::abs(Channel(actual, shift) - Channel(expected, shift)) > tol) {
      char text[64];
      std::snprintf(text, sizeof(text), "%06X is not %06X within %d", static_cast<unsigned>(actual & 0xFFFFFF),
                    static_cast<unsigned>(expected & 0xFFFFFF), tol);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

// Draws on the headless device and reads the target back. The fixture owns the textures made by
// Solid and releases them before the device goes.
class DXUtilDrawTest : public DeviceTest {
 protected:
  void TearDown() override {
    for (IDirect3DTexture9* t : m_Textures) t->Release();
    m_Textures.clear();
    // DrwaRect's ranges outlive the device; their buffers must not.
    GetVertexBufferManager()->OnLostDevice();
    GetIndexBufferManager()->OnLostDevice();
    // Comes last, since the textures and buffers above belong to the device that it takes down.
    DeviceTest::TearDown();
  }

  // A 2x2 texture of one colour, so that filtering cannot blur its edges.
  IDirect3DTexture9* Solid(D3DCOLOR c) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(m_pReal->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    if (!t) return nullptr;
    D3DLOCKED_RECT lr;
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    // Pitch counts bytes and may be larger than the row's pixels, so the row is found through a
    // BYTE pointer before it is used as DWORDs.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = c;
    t->UnlockRect(0);
    // The fixture keeps the reference; tests must not release the texture themselves.
    m_Textures.push_back(t);
    return t;
  }

  // Clears the colour target alone; no depth or stencil flag is given.
  void Clear(D3DCOLOR c) { ASSERT_EQ(m_pReal->Clear(0, nullptr, D3DCLEAR_TARGET, c, 1.0f, 0), D3D_OK); }

  std::vector<DWORD> BackBuffer() {
    IDirect3DSurface9* pTarget = nullptr;
    EXPECT_EQ(m_pReal->GetRenderTarget(0, &pTarget), D3D_OK);
    std::vector<DWORD> pixels;
    if (pTarget) {
      // GetRenderTarget adds a reference to the surface. It has to be given back, or the surface
      // would still be held when the device is reset or destroyed.
      pixels = ReadSurface(pTarget);
      pTarget->Release();
    }
    return pixels;
  }

  // Every pixel inside [l, r) x [t, b) is near inside, every other one near outside.
  void ExpectRect(const std::vector<DWORD>& px, int l, int t, int r, int b, DWORD inside, DWORD outside, int tol) {
    // The size is checked first because the loops index the pixels without a further check.
    ASSERT_EQ(px.size(), static_cast<size_t>(kWidth * kHeight));
    int wrong = 0;
    for (int y = 0; y < static_cast<int>(kHeight); ++y)
      for (int x = 0; x < static_cast<int>(kWidth); ++x) {
        const bool in = x >= l && x < r && y >= t && y < b;
        const auto ok = Near(px[y * kWidth + x], in ? inside : outside, tol);
        // Every wrong pixel is counted but only the first five are described, so a misplaced
        // rectangle does not flood the log with tens of thousands of lines.
        if (!ok && ++wrong <= 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << (in ? "inside" : "outside")
                                               << ": " << ok.message();
      }
    EXPECT_EQ(wrong, 0);
  }

  std::vector<IDirect3DTexture9*> m_Textures;
};

// One drawing: the colours and blend that go in, and the colour expected inside the rectangle.
// Outside it the background must remain.
struct QuadCase {
  const char* name;
  D3DCOLOR background, texture, vertex;
  BYTE alpha;
  D3DBLEND src, dest;
  bool blend;
  DWORD expected;
  int tol;
};

// Results follow source x src factor + target x dest factor. "half alpha" gives red 255 x 128 /
// 255 = 0x80 and blue 255 x 127 / 255 = 0x7F. "additive" gives 0x20 + 0x40 = 0x60. "multiply" has
// three factors of about one half, doubled: about a quarter, 0x40. Where rounding can differ, tol
// allows a level or two.
const QuadCase kQuadCases[] = {
    {"opaque", 0xFF000000, 0xFF20C040, 0xFFFFFFFF, 255, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, true, 0x20C040, 0},
    // alpha 128 of an opaque texture: an even mix with the background.
    {"half alpha", 0xFF0000FF, 0xFFFF0000, 0xFFFFFFFF, 128, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, true, 0x80007F,
     2},
    // The texture's own alpha is multiplied in: 0x40 of 255, then by alpha 255.
    {"texture alpha", 0xFF000000, 0x40FFFFFF, 0xFFFFFFFF, 255, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, true,
     0x404040, 2},
    // Blending off: the texture colour whatever the alpha.
    {"blend off", 0xFF0000FF, 0x10FF0000, 0xFFFFFFFF, 10, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, false,
     0xFF0000, 0},
    // Adding blend: source colour, not the vertex colour, on top of the target.
    {"additive", 0xFF202020, 0xFF404040, 0xFF000000, 255, D3DBLEND_ONE, D3DBLEND_ONE, true, 0x606060, 1},
    // Multiplying: target x 2 x texture x vertex colour; alpha 0 fades to grey and changes nothing.
    {"multiply", 0xFF808080, 0xFF808080, 0xFF808080, 255, D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR, true, 0x404040, 2},
    {"multiply faded", 0xFF80C040, 0xFF000000, 0xFFFFFFFF, 0, D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR, true, 0x80C040,
     2},
};

// Adds the case table to the drawing fixture; tests without a table keep using DXUtilDrawTest
// directly.
class DXUtilQuadTest : public DXUtilDrawTest, public ::testing::WithParamInterface<QuadCase> {};

TEST_P(DXUtilQuadTest, LandsOnItsRectangleWithItsBlend) {
  const QuadCase& c = GetParam();
  IDirect3DTexture9* tex = Solid(c.texture);
  ASSERT_NE(tex, nullptr);
  CDeviceStateCache* pCache = GetDeviceStateCache();
  // One render state, one sampler state and one state of stage 1 stand for the groups of states
  // that the quad may touch. They are read before the draw for the comparison after it.
  const DWORD zBefore = pCache->GetRenderState(D3DRS_ZENABLE);
  const DWORD addressBefore = pCache->GetSamplerState(0, D3DSAMP_ADDRESSU);
  const DWORD stage1Before = pCache->GetTextureStageState(1, D3DTSS_COLOROP);
  // Clearing and the scene calls go to m_pReal, while the quad is drawn through m_Device, whose
  // calls are counted below.
  Clear(c.background);
  ASSERT_EQ(m_pReal->BeginScene(), D3D_OK);
  DXUtil::DrawTexturedQuad(&m_Device, 10, 20, 110, 70, tex, c.alpha, c.src, c.dest, c.blend, c.vertex);
  ASSERT_EQ(m_pReal->EndScene(), D3D_OK);
  // Right and bottom are exclusive: columns 10 to 109 and rows 20 to 69 are covered.
  ExpectRect(BackBuffer(), 10, 20, 110, 70, c.expected, c.background, c.tol);
  EXPECT_EQ(m_Device.Calls("DrawPrimitiveUP"), 1);
  // The state block is popped: the cache and the device are back where they were.
  EXPECT_EQ(pCache->GetLevel(), 0u);
  EXPECT_EQ(pCache->GetRenderState(D3DRS_ZENABLE), zBefore);
  EXPECT_EQ(pCache->GetSamplerState(0, D3DSAMP_ADDRESSU), addressBefore);
  EXPECT_EQ(pCache->GetTextureStageState(1, D3DTSS_COLOROP), stage1Before);
  // The cache could be right while the device is not, so the device is asked as well.
  DWORD z = 0;
  m_pReal->GetRenderState(D3DRS_ZENABLE, &z);
  EXPECT_EQ(z, zBefore);
}

INSTANTIATE_TEST_SUITE_P(Blends, DXUtilQuadTest, ::testing::ValuesIn(kQuadCases),
                         [](const ::testing::TestParamInfo<QuadCase>& info) {
                           std::string n = info.param.name;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "half alpha" becomes "half_alpha".
                           for (char& ch : n)
                             if (ch == ' ') ch = '_';
                           return n;
                         });

// Checks single pixels at the borders of two quads, one in the top left corner and one that runs
// over the bottom right corner of the 320 x 200 target.
TEST_F(DXUtilDrawTest, QuadAlphaIsSourceAlphaBlendWithWhiteVertices) {
  IDirect3DTexture9* tex = Solid(0xFFFF8000);
  Clear(0xFF000080);
  ASSERT_EQ(m_pReal->BeginScene(), D3D_OK);
  // An edge-touching rectangle and one reaching past the target are clipped, not wrapped.
  DXUtil::DrawTexturedQuadAlpha(&m_Device, 0, 0, 100, 50, tex, 255, true);
  DXUtil::DrawTexturedQuadAlpha(&m_Device, 300, 180, 400, 260, tex, 128, true);
  ASSERT_EQ(m_pReal->EndScene(), D3D_OK);
  const std::vector<DWORD> px = BackBuffer();
  ASSERT_EQ(px.size(), static_cast<size_t>(kWidth * kHeight));
  EXPECT_TRUE(Near(px[0], 0xFF8000, 0));
  // Column 99 and row 49 are the last ones inside the first quad; the next two checks go one step
  // beyond, down and to the right.
  EXPECT_TRUE(Near(px[49 * kWidth + 99], 0xFF8000, 0));
  EXPECT_TRUE(Near(px[50 * kWidth + 99], 0x000080, 0));
  EXPECT_TRUE(Near(px[49 * kWidth + 100], 0x000080, 0));
  // Alpha 128 mixes about half of 0xFF8000 with half of 0x000080: red 0x80, green 0x40, blue 0x40.
  EXPECT_TRUE(Near(px[199 * kWidth + 319], 0x804040, 2));
  // One row above the second quad, and in the next check one column left of it. A quad that
  // wrapped round or was moved to fit the target would colour one of the checked pixels.
  EXPECT_TRUE(Near(px[179 * kWidth + 319], 0x000080, 0));
  EXPECT_TRUE(Near(px[199 * kWidth + 299], 0x000080, 0));
}

// Texel centres land on pixel centres: with bilinear filtering a 4x4 texture drawn onto 4x4
// pixels gives back every texel (half a pixel off, each pixel would be an even mix of four). The
// stand-in rasterises 1/128 pixel short of half a pixel for Direct3D's fill rule, hence a few
// levels of tolerance.
TEST_F(DXUtilDrawTest, QuadMapsTexelsOneToOneOntoItsPixels) {
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(m_pReal->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  m_Textures.push_back(tex);
  // Each texel has its own colour: red grows with x, green with y, and blue alternates like a
  // chessboard. texel(3, 2) is 0xFFF0A0FF. Neighbours differ by at least 0x50 in red or green and
  // by 0xFF in blue, far more than the tolerance of 6.
  auto texel = [](int x, int y) { return 0xFF000000u | (x * 0x50u) << 16 | (y * 0x50u) << 8 | ((x + y) % 2) * 0xFFu; };
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = texel(x, y);
  tex->UnlockRect(0);
  // Point sampling would hide a shift of half a pixel; with linear filtering it shows as mixed
  // colours.
  GetDeviceStateCache()->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  GetDeviceStateCache()->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  Clear(0xFF000000);
  ASSERT_EQ(m_pReal->BeginScene(), D3D_OK);
  // The rectangle is 4 x 4 pixels, the size of the texture. Blending is off, so the result is the
  // texel alone.
  DXUtil::DrawTexturedQuadAlpha(&m_Device, 7, 5, 11, 9, tex, 255, false);
  ASSERT_EQ(m_pReal->EndScene(), D3D_OK);
  const std::vector<DWORD> px = BackBuffer();
  ASSERT_EQ(px.size(), static_cast<size_t>(kWidth * kHeight));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_TRUE(Near(px[(5 + y) * kWidth + 7 + x], texel(x, y), 6)) << "texel " << x << ", " << y;
  // The pixels just left of and just below the rectangle must still be black.
  EXPECT_TRUE(Near(px[5 * kWidth + 6], 0, 0));
  EXPECT_TRUE(Near(px[9 * kWidth + 7], 0, 0));
}

// DrwaRect takes a size and no position. The first draw checks its extent, the second its blending
// and that it makes no new buffers.
TEST_F(DXUtilDrawTest, DrwaRectCoversFromTheOriginToItsSize) {
  IDirect3DTexture9* opaque = Solid(0xFF30A0F0);
  IDirect3DTexture9* half = Solid(0x80FFFFFF);
  auto* vertices = GetVertexBufferManager();
  Clear(0xFF000000);
  ASSERT_EQ(m_pReal->BeginScene(), D3D_OK);
  DXUtil::DrwaRect(&m_Device, 50, 30, opaque);
  ASSERT_EQ(m_pReal->EndScene(), D3D_OK);
  ExpectRect(BackBuffer(), 0, 0, 50, 30, 0x30A0F0, 0x000000, 0);

  // Blended by the texture's alpha, over the whole target; the same ranges serve every call.
  const size_t groups = vertices->GetGroups().size();
  Clear(0xFF000000);
  ASSERT_EQ(m_pReal->BeginScene(), D3D_OK);
  DXUtil::DrwaRect(&m_Device, static_cast<float>(kWidth), static_cast<float>(kHeight), half);
  ASSERT_EQ(m_pReal->EndScene(), D3D_OK);
  // White at alpha 0x80 over black gives 255 x 128 / 255 = 128, 0x80 in each channel.
  ExpectRect(BackBuffer(), 0, 0, kWidth, kHeight, 0x808080, 0x000000, 1);
  // An unchanged number of groups shows that the second call found room in what the first one had
  // set up.
  EXPECT_EQ(vertices->GetGroups().size(), groups);
  // One indexed draw for each of the two DrwaRect calls.
  EXPECT_EQ(m_Device.Calls("DrawIndexedPrimitive"), 2);
  // Drawn without a state block, its states stay for the caller's.
  EXPECT_EQ(GetDeviceStateCache()->GetRenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_NONE));
  EXPECT_EQ(GetDeviceStateCache()->GetRenderState(D3DRS_ALPHABLENDENABLE), static_cast<DWORD>(TRUE));
}

// The buffers behind DrwaRect do not survive a reset, so the second call has to fill them again.
// The texture is in the managed pool, which Direct3D restores by itself.
TEST_F(DXUtilDrawTest, DrwaRectDrawsAgainAfterADeviceReset) {
  IDirect3DTexture9* tex = Solid(0xFF00FF00);
  Clear(0xFF000000);
  ASSERT_EQ(m_pReal->BeginScene(), D3D_OK);
  DXUtil::DrwaRect(&m_Device, 20, 10, tex);
  ASSERT_EQ(m_pReal->EndScene(), D3D_OK);
  // Asserted, because without a completed reset the second half would prove nothing.
  ASSERT_TRUE(LoseAndReset());
  Clear(0xFF000000);
  ASSERT_EQ(m_pReal->BeginScene(), D3D_OK);
  // A size other than before, so vertices left over from the first call could not pass the check.
  DXUtil::DrwaRect(&m_Device, 40, 25, tex);
  ASSERT_EQ(m_pReal->EndScene(), D3D_OK);
  ExpectRect(BackBuffer(), 0, 0, 40, 25, 0x00FF00, 0x000000, 0);
}

// ---- Projection

struct ProjectCase {
  const char* name;
  D3DXVECTOR3 point;
  float x, y, z;
};

// View identity, 90 degrees field of view, aspect 1, near 1, far 100; viewport 320 x 200.
// z = (zv - 1) x 100 / 99, not divided by w.
const ProjectCase kProjectCases[] = {
    {"centre", {0, 0, 10}, 160, 100, 900.0f / 99},
    {"right edge", {10, 0, 10}, 320, 100, 900.0f / 99},
    {"top edge", {0, 10, 10}, 160, 0, 900.0f / 99},
    {"lower left", {-5, -5, 10}, 80, 150, 900.0f / 99},
    {"far plane corner", {-100, 100, 100}, 0, 0, 100},
    // Behind the camera: divided by the negative w, so mirrored through the centre, and z < 0.
    {"behind right", {5, 0, -10}, 80, 100, -1100.0f / 99},
    {"behind above", {0, 5, -10}, 160, 150, -1100.0f / 99},
    // In the camera plane w is 0: counted as just behind it, x clamped to the bound.
    {"camera plane right", {5, 0, 0}, -1e6f, 100, -100.0f / 99},
    {"camera plane below", {0, -5, 0}, 160, -1e6f, -100.0f / 99},
    {"camera position", {0, 0, 0}, 160, 100, -100.0f / 99},
    // A tiny positive w stays in front; its huge x is clamped.
    {"grazing", {1000, 0, 1e-9f}, 1e6f, 100, -100.0f / 99},
};

// ProjectToScreen gets no matrices as arguments, so they are set in the state cache before each
// test.
class ProjectToScreenTest : public DeviceTest, public ::testing::WithParamInterface<ProjectCase> {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    D3DXMATRIX view, proj;
    D3DXMatrixIdentity(&view);
    // At 90 degrees and aspect 1 the projection leaves x and y unscaled, and w is the view depth.
    // The expected values can therefore be worked out by hand.
    D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
    GetDeviceStateCache()->SetTransform(D3DTS_VIEW, &view);
    GetDeviceStateCache()->SetTransform(D3DTS_PROJECTION, &proj);
  }
};

// For "right edge", x / w is 10 / 10 = 1, so the screen x is (1 + 1) x 160 = 320, and z is (10 -
// 1) x 100 / 99. Screen y grows downwards, which is why "top edge" gives 0.
TEST_P(ProjectToScreenTest, Table) {
  const ProjectCase& c = GetParam();
  const D3DXVECTOR3 s = DXUtil::ProjectToScreen(c.point);
  // A division by w = 0 would give infinity or NaN. This check names that failure plainly before
  // the distances are compared.
  EXPECT_TRUE(std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z));
  // The allowance grows with the value because floats get coarser: about 0.004 at 320 and about 10
  // at the bound of a million.
  EXPECT_NEAR(s.x, c.x, std::fabs(c.x) * 1e-5f + 1e-3f);
  EXPECT_NEAR(s.y, c.y, std::fabs(c.y) * 1e-5f + 1e-3f);
  EXPECT_NEAR(s.z, c.z, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(Points, ProjectToScreenTest, ::testing::ValuesIn(kProjectCases),
                         [](const ::testing::TestParamInfo<ProjectCase>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (ch == ' ') ch = '_';
                           return n;
                         });

// Uses the fixture for its matrices alone. It is a plain TEST_F and has no case, so it must not
// call GetParam.
TEST_F(ProjectToScreenTest, UsesTheViewAndTheViewportSizeButNotItsOrigin) {
  D3DXMATRIX view;
  D3DXMatrixTranslation(&view, -2, 0, 0);  // camera moved 2 to the right
  GetDeviceStateCache()->SetTransform(D3DTS_VIEW, &view);
  // The viewport starts at 40, 30 and measures 100 x 50.
  D3DVIEWPORT9 vp = {40, 30, 100, 50, 0, 1};
  ASSERT_EQ(m_Device.SetViewport(&vp), D3D_OK);
  // The moved view puts the point at x = 0, the middle of the viewport: 50, 25. With the origin
  // added it would be 90, 55.
  const D3DXVECTOR3 s = DXUtil::ProjectToScreen(D3DXVECTOR3(2, 0, 4));
  EXPECT_NEAR(s.x, 50, 1e-3);
  EXPECT_NEAR(s.y, 25, 1e-3);
}

// ---- Textures from the main storage

class StorageTextureTest : public DeviceTest {
 protected:
  // A snapshot of the cache's two memory counters. The tests compare differences, since earlier
  // tests in the process may have left either one above zero.
  struct Counters {
    DWORD total, loaded;
  };
  static Counters Now() {
    CDeviceStateCache* c = GetDeviceStateCache();
    return {c->m_dwTotalVideoMemory, c->m_dwLoadedTextureMemory};
  }
  // A failed load must leave both counters as they were, or the memory figures would drift with
  // each missing file.
  void ExpectUnchanged(const Counters& before) {
    EXPECT_EQ(Now().total, before.total);
    EXPECT_EQ(Now().loaded, before.loaded);
  }
  static DWORD Pixel(IDirect3DTexture9* t, int x, int y) {
    D3DLOCKED_RECT lr;
    // A failed lock gives 0xDEADBEEF, which is none of the colours expected below, so the
    // comparison fails visibly.
    if (FAILED(t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY))) return 0xDEADBEEF;
    const DWORD v = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch)[x];
    t->UnlockRect(0);
    return v;
  }
};

TEST_F(StorageTextureTest, LoadsAnImageOfTheStorageAndCountsItsMemory) {
  const Counters before = Now();
  D3DXIMAGE_INFO info{};
  // D3DX_DEFAULT takes width and height from the image; the 1 asks for a single mip level.
  IDirect3DTexture9* t = DXUtil::CreateTextureFromStorage("quad.TGA", D3DX_DEFAULT, D3DX_DEFAULT, 1,
                                                         D3DFMT_A8R8G8B8, &info);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(info.Width, 4u);
  EXPECT_EQ(info.Height, 4u);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_TGA);
  D3DSURFACE_DESC desc;
  ASSERT_EQ(t->GetLevelDesc(0, &desc), D3D_OK);
  EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
  EXPECT_EQ(desc.Width, 4u);
  EXPECT_EQ(t->GetLevelCount(), 1u);
  // The four texels have different colours and alphas, so a flipped image, swapped red and blue or
  // lost alpha would each show.
  EXPECT_EQ(Pixel(t, 0, 0), 0xFF302010u);
  EXPECT_EQ(Pixel(t, 3, 0), 0x80FF0000u);
  EXPECT_EQ(Pixel(t, 0, 3), 0x4000FF00u);
  EXPECT_EQ(Pixel(t, 2, 2), 0x000000FFu);
  const DWORD size = GetTextureMemorySize(t);
  EXPECT_GT(size, 0u);
  // The loader adds the texture's size to both counters; the expected rise comes from the same
  // helper that measures the finished texture.
  EXPECT_EQ(Now().total, before.total + size);
  EXPECT_EQ(Now().loaded, before.loaded + size);
  // The size was taken earlier because the texture must not be used after this.
  t->Release();
  // The counters are lowered by whoever releases; restore them for the next test.
  GetDeviceStateCache()->m_dwTotalVideoMemory = before.total;
  GetDeviceStateCache()->m_dwLoadedTextureMemory = before.loaded;
}

TEST_F(StorageTextureTest, LoadsFromADiskFolderOfTheMainStorage) {
  const std::string folder = hmtest::MakeTempDir("textures");
  // The image is copied under another name, so the file can be found only through the folder added
  // below.
  hmtest::WriteFile(folder + "/disk.tga", hmtest::ReadFile(std::string(HM_TEST_DATA) + "/Utils/Quad.tga"));
  Storage::CDiskStorage disk;
  disk.SetPath(folder);
  Storage::GetMainStorage()->AddStorage(&disk);
  IDirect3DTexture9* t = DXUtil::CreateTextureFromStorage("disk.tga", D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT,
                                                         D3DFMT_UNKNOWN, nullptr);
  // The storage holds a pointer to a local object. It is removed before the assertion, because a
  // failed ASSERT returns at once and would leave the pointer behind.
  Storage::GetMainStorage()->RemoveStorage(&disk);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetLevelCount(), 3u);  // full chain of a 4x4 image
  t->Release();
}

// The label becomes part of the test's name. The file name cannot serve for that, as it may
// contain a dot, be empty or be null.
struct BadFile {
  const char* label;
  const char* name;
};
// A class of its own for the table, so that the plain StorageTextureTest tests need no parameter.
class StorageTextureFailure : public StorageTextureTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(StorageTextureFailure, GivesNullAndCountsNothing) {
  const Counters before = Now();
  // The flat and the cube loader are both tried on each file, and the counters are compared after
  // each, so a failure can be put down to one of them.
  EXPECT_EQ(DXUtil::CreateTextureFromStorage(GetParam().name, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT,
                                             D3DFMT_A8R8G8B8, nullptr),
            nullptr);
  ExpectUnchanged(before);
  EXPECT_EQ(DXUtil::CreateCubeTextureFromStorage(GetParam().name), nullptr);
  ExpectUnchanged(before);
}

const BadFile kBadFiles[] = {
    {"missing", "NoSuchImage.tga"}, {"garbage", "Garbage.png"}, {"truncated", "Truncated.dds"},
    {"empty", "Empty.tga"},         {"no_name", ""},             {"null_name", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Files, StorageTextureFailure, ::testing::ValuesIn(kBadFiles),
                         [](const ::testing::TestParamInfo<BadFile>& info) { return std::string(info.param.label); });

TEST_F(StorageTextureTest, LoadsACubeMapAndRefusesAFlatImageAsOne) {
  const Counters before = Now();
  IDirect3DCubeTexture9* cube = DXUtil::CreateCubeTextureFromStorage("Cube.dds");
  ASSERT_NE(cube, nullptr);
  const DWORD size = GetCubeTextureMemorySize(cube);
  EXPECT_GT(size, 0u);
  EXPECT_EQ(Now().total, before.total + size);
  EXPECT_EQ(Now().loaded, before.loaded + size);
  // In the order of D3DCUBEMAP_FACES: +X, -X, +Y, -Y, +Z, -Z. Six different colours reveal swapped
  // faces.
  const DWORD colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
  for (int f = 0; f < 6; ++f) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(f), 0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // The first texel stands for its face.
    EXPECT_EQ(*static_cast<const DWORD*>(lr.pBits), colours[f]) << "face " << f;
    cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(f), 0);
  }
  cube->Release();
  // Put back before the second half, which compares with the same snapshot.
  GetDeviceStateCache()->m_dwTotalVideoMemory = before.total;
  GetDeviceStateCache()->m_dwLoadedTextureMemory = before.loaded;

  EXPECT_EQ(DXUtil::CreateCubeTextureFromStorage("Quad.tga"), nullptr);
  ExpectUnchanged(before);
}

// ---- Gamma ramp. The saved ramp belongs to the process, so each scenario runs in a fresh child.

D3DGAMMARAMP Calibrated() {
  // Makes a ramp whose low bytes carry information. Entry 1 is 0x01FE in red and 0x015B in blue,
  // so code that kept just the high byte and repeated it would give 0x0101 and be caught. The
  // channels also differ from one another, which reveals a mix-up between them.
  D3DGAMMARAMP r;
  for (int i = 0; i < 256; ++i) {
    // Low bytes that are not the high byte repeated, as a calibration tool leaves them.
    r.red[i] = static_cast<WORD>(i * 256 + (255 - i));
    r.green[i] = static_cast<WORD>(std::min(65535, i * 250 + 0x35));
    r.blue[i] = static_cast<WORD>((i * 257) ^ 0x5A);
  }
  return r;
}

// A small device for the child processes, without the test fixture. The real device sits behind a
// counting one: DXUtil gets the counting one, and the test sets and reads ramps on the real one.
struct ChildDevice {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* real = nullptr;
  hmtest::CountingDevice counting;
  bool Create() {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) return false;
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 64;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    // On failure the Direct3D object is left to the destructor, which checks both pointers.
    if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &real)))
      return false;
    counting.m_pInner = real;
    return true;
  }
  ~ChildDevice() {
    // The device is released before the Direct3D object that created it.
    if (real) real->Release();
    if (d3d) d3d->Release();
  }
  D3DGAMMARAMP Ramp() {
    D3DGAMMARAMP r{};
    // Reads past the counter, so the counts below contain the calls of DXUtil alone.
    real->GetGammaRamp(0, &r);
    return r;
  }
};

// Entries that differ from expected, each channel through f(saved entry), entries 0 and 1 kept.
int Mismatches(const D3DGAMMARAMP& actual, const D3DGAMMARAMP& saved, DWORD (*f)(WORD, float), float factor,
               const char* step) {
  // The channels are put in arrays so that one loop covers all three.
  const WORD* a[3] = {actual.red, actual.green, actual.blue};
  const WORD* s[3] = {saved.red, saved.green, saved.blue};
  int bad = 0;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) {
      // Entries 0 and 1 must equal the saved ones whatever the curve. From entry 2 on the curve
      // applies: red entry 2 is 2 x 256 + 253 = 765, and factor 0.8 makes it 612.
      const DWORD want = i < 2 ? s[c][i] : f(s[c][i], factor);
      // Counts all differences but prints three at most; the caller needs only zero or not zero.
      if (a[c][i] != want && ++bad <= 3)
        std::fprintf(stderr, "%s: channel %d entry %d is %u, expected %u\n", step, c, i, a[c][i], want);
    }
  return bad;
}

DWORD Same(WORD e, float) { return e; }
// The product is formed in double and then truncated, so float rounding cannot push a result
// across a whole number.
DWORD Scaled(WORD e, float f) { return static_cast<DWORD>(e * static_cast<double>(f)); }
// The entry is brought to the range 0 to 1, raised to 1 / f and scaled back. Factors above 1
// brighten the middle, while 0 and 65535 stay where they are.
DWORD Powered(WORD e, float f) { return static_cast<DWORD>(65535.0 * std::pow(e / 65535.0, 1.0 / f)); }

// Each check has its own return code, so the exit code tells which step failed; 10 means that no
// device could be made. The steps build on each other and must keep their order.
HM_CHILD(gamma_round_trip) {
  (void)args;
  ChildDevice dev;
  if (!dev.Create()) return 10;
  const D3DGAMMARAMP calibrated = Calibrated();
  // Has to come before the first DXUtil call, because that call saves the ramp it finds on the
  // device.
  dev.real->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &calibrated);

  DXUtil::SetGammaRamp(&dev.counting, DXUtil::LinearGammaCurve, 0.8f);
  if (Mismatches(dev.Ramp(), calibrated, Scaled, 0.8f, "linear 0.8")) return 1;
  // A factor of 1 gives back every bit of the saved ramp.
  DXUtil::SetGammaRamp(&dev.counting, DXUtil::LinearGammaCurve, 1.0f);
  if (Mismatches(dev.Ramp(), calibrated, Same, 1.0f, "linear 1")) return 2;

  // Later calls compute from the first saved ramp, not from whatever the device holds now.
  D3DGAMMARAMP other{};
  // An all-black ramp is put on the device behind DXUtil's back. Had the next call started from
  // it, the result would be black from entry 2 on and not the curve of the calibrated ramp.
  dev.real->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &other);
  DXUtil::SetGammaRamp(&dev.counting, DXUtil::PowerGammaCurve, 1.3f);
  if (Mismatches(dev.Ramp(), calibrated, Powered, 1.3f, "power 1.3")) return 3;
  // One read over three calls proves that the ramp was saved once and then reused.
  if (dev.counting.Calls("GetGammaRamp") != 1) return 4;

  if (!DXUtil::RestoreGammaRamp(&dev.counting)) return 5;
  if (Mismatches(dev.Ramp(), calibrated, Same, 1.0f, "restored")) return 6;
  return 0;
}

// Needs a process in which no ramp has been saved yet; after an earlier SetGammaRamp the restore
// would succeed.
HM_CHILD(gamma_restore_before_save) {
  (void)args;
  ChildDevice dev;
  if (!dev.Create()) return 10;
  const D3DGAMMARAMP calibrated = Calibrated();
  dev.real->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &calibrated);
  if (DXUtil::RestoreGammaRamp(&dev.counting)) return 1;
  // Besides returning false, the restore must not have written a ramp to the device.
  if (dev.counting.Calls("SetGammaRamp") != 0) return 2;
  // A null curve or device changes nothing and saves nothing.
  DXUtil::SetGammaRamp(&dev.counting, nullptr, 1.0f);
  DXUtil::SetGammaRamp(nullptr, DXUtil::LinearGammaCurve, 1.0f);
  if (dev.counting.Calls("GetGammaRamp") != 0 || dev.counting.Calls("SetGammaRamp") != 0) return 3;
  if (Mismatches(dev.Ramp(), calibrated, Same, 1.0f, "untouched")) return 4;
  return 0;
}

TEST(DXUtilGamma, SetAndRestoreKeepAllSixteenBitsOfTheSavedRamp) {
  // 0 means that every step in the child passed; another value is the code of the failed step.
  EXPECT_EQ(hmtest::RunChild("gamma_round_trip"), 0);
}

TEST(DXUtilGamma, NothingToRestoreBeforeTheFirstSet) {
  EXPECT_EQ(hmtest::RunChild("gamma_restore_before_save"), 0);
}

// One call of a curve function and its exact result; entry and result are 16-bit levels held in a
// DWORD.
struct CurveCase {
  DXUtil::GammaCurve curve;
  DWORD entry;
  float factor;
  DWORD expected;
};

TEST(DXUtilGamma, Curves) {
  // Results are truncated, not rounded: 1001 x 0.5 = 500.5 gives 500. For the linear curve a
  // negative factor counts as 0. The power curve with factor 0 returns the entry unchanged, since
  // its exponent 1 / factor would not exist.
  const CurveCase cases[] = {
      {DXUtil::LinearGammaCurve, 65535, 0.8f, 52428},  // GammaControl 30
      {DXUtil::LinearGammaCurve, 1001, 0.5f, 500},     // truncated
      {DXUtil::LinearGammaCurve, 1000, 0.0f, 0},
      {DXUtil::LinearGammaCurve, 1000, -1.0f, 0},
      {DXUtil::PowerGammaCurve, 65535, 1.3f, 65535},  // GammaControl 80
      {DXUtil::PowerGammaCurve, 0, 1.3f, 0},
      {DXUtil::PowerGammaCurve, 16384, 2.0f, 32767},  // 65535 x sqrt(0.25000...) truncated
      {DXUtil::PowerGammaCurve, 32768, 1.5f, 41284},
      {DXUtil::PowerGammaCurve, 1234, 0.0f, 1234},
  };
  for (const CurveCase& c : cases)
    EXPECT_EQ(c.curve(c.entry, c.factor), c.expected) << "entry " << c.entry << " factor " << c.factor;
}

}  // namespace
