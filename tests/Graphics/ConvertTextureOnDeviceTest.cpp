/*
 * Checks pixel conversion between textures and the making of alpha from colour on a real device.
 * Each test fills small managed textures through locked memory, calls ConvertTexture or
 * SetAlphaFromColor, and reads single texels back. The expected values pin down the rounding,
 * which alpha bits are kept, and what happens with unequal level counts or compressed sources.
 * Textures are plain COM pointers, so each test releases its own.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Graphics/ConvertTexture.h"
#include "Graphics/DeviceFixture.h"
#include "Utils/CLogFile.h"

namespace {

class TextureConversionTest : public hmtest::DeviceTest {
 protected:
  // Uses the managed pool, whose textures can be locked directly. The caller owns the returned
  // reference.
  IDirect3DTexture9* Make(UINT w, UINT h, UINT levels, D3DFORMAT format) {
    IDirect3DTexture9* p = nullptr;
    EXPECT_EQ(m_pReal->CreateTexture(w, h, levels, 0, format, D3DPOOL_MANAGED, &p, nullptr), D3D_OK);
    return p;
  }
  // Writes one value to every texel of a level. T must be as wide as a texel of the format, and
  // rows are stepped by Pitch because they may be padded.
  template <class T>
  static void Fill(IDirect3DTexture9* p, UINT level, T value) {
    D3DSURFACE_DESC d;
    p->GetLevelDesc(level, &d);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(p->LockRect(level, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < d.Height; ++y)
      for (UINT x = 0; x < d.Width; ++x) std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * sizeof(T), &value, sizeof(T));
    p->UnlockRect(level);
  }
  // Reads one texel under a read-only lock; T must match the texel size here too.
  template <class T>
  static T At(IDirect3DTexture9* p, UINT level, UINT x, UINT y) {
    D3DLOCKED_RECT lr;
    T v{};
    EXPECT_EQ(p->LockRect(level, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    std::memcpy(&v, static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * sizeof(T), sizeof(T));
    p->UnlockRect(level);
    return v;
  }
};

TEST_F(TextureConversionTest, ArgbToR5G6B5AndBackKeepingAlpha) {
  IDirect3DTexture9* pArgb = Make(4, 4, 1, D3DFMT_A8R8G8B8);
  IDirect3DTexture9* p565 = Make(4, 4, 1, D3DFMT_R5G6B5);
  Fill<DWORD>(pArgb, 0, 0xFFFF0000u);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(pArgb->LockRect(0, &lr, nullptr, 0), D3D_OK);
  // Red 0x80 scales to 128 * 31 / 255 = 15.6 and is cut to 15. A plain shift by three bits would
  // give 16.
  static_cast<DWORD*>(lr.pBits)[1] = 0xFF800000u;
  pArgb->UnlockRect(0);
  EXPECT_TRUE(ConvertTexture(p565, pArgb));
  EXPECT_EQ(At<WORD>(p565, 0, 0, 0) >> 11, 31);
  EXPECT_EQ(At<WORD>(p565, 0, 1, 0) >> 11, 15);

  // R5G6B5 has no alpha, so the destination's own 0x12 must survive while red 31 widens to 0xFF.
  Fill<DWORD>(pArgb, 0, 0x12000000u);
  EXPECT_TRUE(ConvertTexture(pArgb, p565));
  EXPECT_EQ(At<DWORD>(pArgb, 0, 0, 0), 0x12FF0000u);
  pArgb->Release();
  p565->Release();
}

TEST_F(TextureConversionTest, FewerDestinationLevelsConvertOnlyThoseAndFail) {
  IDirect3DTexture9* pSource = Make(8, 8, 4, D3DFMT_X8R8G8B8);
  IDirect3DTexture9* pDest = Make(4, 4, 1, D3DFMT_A8R8G8B8);
  for (UINT l = 0; l < 4; ++l) Fill<DWORD>(pSource, l, 0xFF00FF00u);
  Fill<DWORD>(pDest, 0, 0x80000000u);
  // The result is false because three source levels have no counterpart, yet level 0 has been
  // converted. The larger source is cropped to 4 x 4, not scaled.
  EXPECT_FALSE(ConvertTexture(pDest, pSource));
  EXPECT_EQ(At<DWORD>(pDest, 0, 3, 3), 0x8000FF00u);  // the top-left part, alpha kept
  pSource->Release();
  pDest->Release();
}

TEST_F(TextureConversionTest, DxtSourceIsRefused) {
  IDirect3DTexture9* pSource = Make(8, 8, 1, D3DFMT_DXT1);
  IDirect3DTexture9* pDest = Make(8, 8, 1, D3DFMT_A8R8G8B8);
  Fill<DWORD>(pDest, 0, 0x01020304u);
  // Only log text after this point is searched, so earlier messages cannot satisfy the check.
  const size_t from = g_Log.GetText().size();
  EXPECT_FALSE(ConvertTexture(pDest, pSource));
  EXPECT_NE(g_Log.GetText().find("FAILED to read info from DXT texture!", from), std::string::npos);
  // A refused source must leave the destination untouched.
  EXPECT_EQ(At<DWORD>(pDest, 0, 0, 0), 0x01020304u);
  pSource->Release();
  pDest->Release();
}

TEST_F(TextureConversionTest, AlphaFromColourEveryLevel) {
  IDirect3DTexture9* p = Make(4, 4, 2, D3DFMT_A8R8G8B8);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(p->LockRect(0, &lr, nullptr, 0), D3D_OK);
  DWORD* row = static_cast<DWORD*>(lr.pBits);
  // Alpha becomes the mean of the three channels: pure red gives 255 / 3 = 85, or 0x55. The old
  // alpha does not count, so opaque black ends at 0.
  row[0] = 0x00FF0000u;
  row[1] = 0x00808080u;
  row[2] = 0x00FFFFFFu;
  row[3] = 0xFF000000u;
  p->UnlockRect(0);
  // The second level gets its own colour, to show that the work does not stop at level 0.
  Fill<DWORD>(p, 1, 0x00FFFFFFu);
  SetAlphaFromColor(p);
  EXPECT_EQ(At<DWORD>(p, 0, 0, 0), 0x55FF0000u);  // 85
  EXPECT_EQ(At<DWORD>(p, 0, 1, 0), 0x80808080u);
  EXPECT_EQ(At<DWORD>(p, 0, 2, 0), 0xFFFFFFFFu);
  EXPECT_EQ(At<DWORD>(p, 0, 3, 0), 0x00000000u);
  EXPECT_EQ(At<DWORD>(p, 1, 1, 1), 0xFFFFFFFFu);
  p->Release();

  IDirect3DTexture9* p1555 = Make(2, 2, 1, D3DFMT_A1R5G5B5);
  Fill<WORD>(p1555, 0, 0x7FFF);
  SetAlphaFromColor(p1555);
  EXPECT_EQ(At<WORD>(p1555, 0, 0, 0), 0xFFFF);
  // Blue is 30 of 31 here and the alpha bit is set beforehand, so the call must clear the bit as
  // well as be able to set it.
  Fill<WORD>(p1555, 0, 0xFFFE);
  SetAlphaFromColor(p1555);
  EXPECT_EQ(At<WORD>(p1555, 0, 0, 0), 0x7FFE);  // only white gets the bit
  p1555->Release();

  IDirect3DTexture9* p4444 = Make(2, 2, 1, D3DFMT_A4R4G4B4);
  Fill<WORD>(p4444, 0, 0x0FFF);
  SetAlphaFromColor(p4444);
  EXPECT_EQ(At<WORD>(p4444, 0, 0, 0), 0xFFFF);
  p4444->Release();

  IDirect3DTexture9* p565 = Make(2, 2, 1, D3DFMT_R5G6B5);
  // This format has no alpha bits, so the texel must come back unchanged.
  Fill<WORD>(p565, 0, 0x1234);
  SetAlphaFromColor(p565);
  EXPECT_EQ(At<WORD>(p565, 0, 0, 0), 0x1234);
  p565->Release();
}

}  // namespace
