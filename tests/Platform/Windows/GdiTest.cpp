// GDI bitmaps of cursors: the icon information, bitmap descriptions and their rows either way up.
#include <gtest/gtest.h>

#include <vector>

#include "Windows/Windows.h"

namespace {

// Asks for 32-bit pixels at a width of 32, so each DWORD is one pixel and rows need no padding.
// The sign of height picks the order: positive gives the bottom row first, negative the top row.
std::vector<DWORD> Rows(HBITMAP bitmap, LONG height, UINT start, UINT lines) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = 32;
  bi.bmiHeader.biHeight = height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  std::vector<DWORD> rows(32 * lines);
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(static_cast<int>(lines), GetDIBits(dc, bitmap, start, lines, rows.data(), &bi, DIB_RGB_COLORS));
  DeleteDC(dc);
  return rows;
}

TEST(Gdi, ACursorsMaskReadsBottomUpOrTopDown) {
  ICONINFO info;
  ASSERT_TRUE(GetIconInfo(LoadCursorA(nullptr, IDC_ARROW), &info));
  EXPECT_EQ(nullptr, info.hbmColor);
  BITMAP bm{};
  ASSERT_EQ(static_cast<int>(sizeof bm), GetObjectA(info.hbmMask, sizeof bm, &bm));
  EXPECT_EQ(32, bm.bmWidth);
  // A cursor without a colour bitmap keeps two 32-row masks in one bitmap, the AND half above the
  // XOR half.
  EXPECT_EQ(64, bm.bmHeight);
  EXPECT_EQ(1, bm.bmBitsPixel);
  const std::vector<DWORD> up = Rows(info.hbmMask, 64, 0, 64), down = Rows(info.hbmMask, -64, 0, 64);
  // Row y of one reading is row 63 - y of the other, so row 0 pairs with row 63.
  for (UINT y = 0; y < 64; ++y)
    for (UINT x = 0; x < 32; ++x) ASSERT_EQ(up[y * 32 + x], down[(63 - y) * 32 + x]) << x << "," << y;
  // The AND half's top row (the tip's) is the last of the bottom-up rows; rows 0-31 hold the XOR half.
  EXPECT_EQ(0u, up[63 * 32]);
  EXPECT_EQ(0xFFFFFFu, up[63 * 32 + 1]);
  // Asking for a height of 32 must give the same lower half as the full reading's first 1024
  // pixels.
  const std::vector<DWORD> xorHalf = Rows(info.hbmMask, 32, 0, 32);
  EXPECT_EQ(std::vector<DWORD>(up.begin(), up.begin() + 32 * 32), xorHalf);
  // GetIconInfo leaves the bitmap to its caller to delete; afterwards the handle must describe
  // nothing.
  EXPECT_TRUE(DeleteObject(info.hbmMask));
  EXPECT_EQ(0, GetObjectA(info.hbmMask, sizeof bm, &bm));
}

TEST(Gdi, OtherHandlesHaveNoIconInformation) {
  ICONINFO info;
  SetLastError(0);
  EXPECT_FALSE(GetIconInfo(reinterpret_cast<HICON>(static_cast<uintptr_t>(0x99)), &info));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_CURSOR_HANDLE), GetLastError());
  BITMAP bm;
  EXPECT_EQ(0, GetObjectA(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x99)), sizeof bm, &bm));
}

}  // namespace
