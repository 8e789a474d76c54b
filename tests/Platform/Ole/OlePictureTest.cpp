// OLE pictures from streams over global memory: sizes in HIMETRIC, painting into a memory DC, and
// what is no picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/D3DX9/D3DXImageFixtures.h"
#include "Ole/Ole.h"

namespace {

using d3dxfix::Bytes;

// Written as 0xRRGGBB, the value of a 32-bit DIB pixel whose top byte is zero, so pixels read back
// compare directly.
const DWORD kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

// 4 x 2: red, red, green, green over blue, blue, white, white (24-bit, bottom row first).
Bytes Quadrants() {
  // Each pixel goes in as blue, green, red, so kRed becomes 00 00 FF. A row is 4 * 3 = 12 bytes,
  // already a multiple of four, and needs no padding.
  Bytes rows;
  for (DWORD c : {kBlue, kBlue, kWhite, kWhite, kRed, kRed, kGreen, kGreen}) {
    rows.push_back(static_cast<BYTE>(c));
    rows.push_back(static_cast<BYTE>(c >> 8));
    rows.push_back(static_cast<BYTE>(c >> 16));
  }
  return d3dxfix::MakeBmp(4, 2, 24, rows);
}

// Copies the bytes into a movable block, which must be locked to get at its memory, and makes a
// stream over it. Without deleteOnRelease the block stays the caller's to free, so the caller must
// ask for its handle through block.
IStream* StreamOf(const Bytes& bytes, bool deleteOnRelease, HGLOBAL* block = nullptr) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (!h) return nullptr;
  std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
  GlobalUnlock(h);
  IStream* s = nullptr;
  if (FAILED(CreateStreamOnHGlobal(h, deleteOnRelease ? TRUE : FALSE, &s))) return nullptr;
  if (block) *block = h;
  return s;
}

HRESULT Load(const Bytes& bytes, IPicture** picture, REFIID iid = IID_IPicture) {
  IStream* s = StreamOf(bytes, true);
  if (!s) return E_FAIL;
  // Not null at first, and passed on to the caller even after a failure, so the tests can see that
  // a failed load cleared it.
  void* out = reinterpret_cast<void*>(1);
  const HRESULT hr = OleLoadPicture(s, static_cast<LONG>(bytes.size()), FALSE, iid, &out);
  // Given back before the picture is used: the picture has to work without the caller's stream.
  s->Release();
  *picture = static_cast<IPicture*>(out);
  return hr;
}

// Renders into a new cx x cy memory bitmap and returns its pixels, top row first.
std::vector<DWORD> RenderInto(IPicture* picture, int cx, int cy, LONG xSrc, LONG ySrc, LONG cxSrc, LONG cySrc) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, cx, cy);
  // The old bitmap is kept to be selected again at the end, because a bitmap still selected into a
  // DC cannot be deleted.
  HGDIOBJ old = SelectObject(dc, bitmap);
  EXPECT_NE(old, nullptr);
  EXPECT_EQ(picture->Render(dc, 0, 0, cx, cy, xSrc, ySrc, cxSrc, cySrc, nullptr), S_OK);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = cx;
  // A negative height asks for the top row first, so pixel x, y is at y * cx + x. At 32 bits a row
  // needs no padding, and the vector fits exactly.
  bi.bmiHeader.biHeight = -cy;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  std::vector<DWORD> pixels(static_cast<size_t>(cx * cy));
  EXPECT_EQ(GetDIBits(dc, bitmap, 0, static_cast<UINT>(cy), pixels.data(), &bi, DIB_RGB_COLORS), cy);
  SelectObject(dc, old);
  EXPECT_TRUE(DeleteObject(bitmap));
  DeleteDC(dc);
  return pixels;
}

// An inch is 2540 HIMETRIC units, so a size is pixels * 2540 / 96, rounded to the nearest: 64
// gives 1693.3 and so 1693, while 4 gives 105.8 and so 106, where cutting off would give 105.
TEST(OlePicture, ReportsItsSizeInHimetricAtNinetySixPixelsAnInch) {
  struct Case {
    const char* name;
    Bytes file;
    LONG width, height;
  } cases[] = {
      {"jpeg 64x48", d3dxfix::MakeJpeg(64, 48, 10, 200, 30, false), 1693, 1270},
      {"grey jpeg 96x96", d3dxfix::MakeJpeg(96, 96, 128, 128, 128, true), 2540, 2540},
      {"bmp 4x2", Quadrants(), 106, 53},
  };
  for (const Case& c : cases) {
    IPicture* p = nullptr;
    ASSERT_EQ(Load(c.file, &p), S_OK) << c.name;
    OLE_XSIZE_HIMETRIC w = 0;
    OLE_YSIZE_HIMETRIC h = 0;
    SHORT type = 0;
    EXPECT_EQ(p->get_Width(&w), S_OK);
    EXPECT_EQ(p->get_Height(&h), S_OK);
    EXPECT_EQ(p->get_Type(&type), S_OK);
    EXPECT_EQ(w, c.width) << c.name;
    EXPECT_EQ(h, c.height) << c.name;
    EXPECT_EQ(type, PICTYPE_BITMAP);
    EXPECT_EQ(p->Release(), 0u);
  }
}

// The source rectangle in HIMETRIC runs up from the picture's bottom: from the full height with a
// negative extent it paints upright; other rectangles turn, mirror or cut it.
TEST(OlePicture, RendersTheSourceRectangleStretchedOverTheTarget) {
  IPicture* p = nullptr;
  ASSERT_EQ(Load(Quadrants(), &p), S_OK);
  const LONG w = 106, h = 53;
  struct Case {
    const char* name;
    LONG xSrc, ySrc, cxSrc, cySrc;
    DWORD topLeft, topRight, bottomLeft, bottomRight;
  } cases[] = {
      {"upright", 0, h, w, -h, kRed, kGreen, kBlue, kWhite},
      {"upside down", 0, 0, w, h, kBlue, kWhite, kRed, kGreen},
      {"mirrored", w, h, -w, -h, kGreen, kRed, kWhite, kBlue},
      {"right half", w / 2, h, w / 2, -h, kGreen, kGreen, kWhite, kWhite},
  };
  for (const Case& c : cases) {
    // Four times the picture's 4 x 2, so each colour covers 8 x 4 pixels and the four corners show
    // one block each. For "right half" the source starts at 53 of 106, which is pixel 2 of 4, so
    // only green and white remain.
    const int cx = 16, cy = 8;
    const std::vector<DWORD> px = RenderInto(p, cx, cy, c.xSrc, c.ySrc, c.cxSrc, c.cySrc);
    EXPECT_EQ(px[0], c.topLeft) << c.name;
    EXPECT_EQ(px[cx - 1], c.topRight) << c.name;
    EXPECT_EQ(px[static_cast<size_t>((cy - 1) * cx)], c.bottomLeft) << c.name;
    EXPECT_EQ(px[static_cast<size_t>(cy * cx - 1)], c.bottomRight) << c.name;
  }
  // A DC without a bitmap of its own takes the drawing and keeps nothing; no DC is an error.
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(p->Render(dc, 0, 0, 4, 4, 0, h, w, -h, nullptr), S_OK);
  DeleteDC(dc);
  EXPECT_EQ(p->Render(nullptr, 0, 0, 4, 4, 0, h, w, -h, nullptr), E_INVALIDARG);
  p->Release();
}

// JPEG is lossy, hence the tolerance of 6. Red and blue are far apart, so swapped channels would
// fail, and as the picture has one colour, the uneven scaling to 13 x 7 must not change it.
TEST(OlePicture, AJpegPaintsInItsOwnColour) {
  IPicture* p = nullptr;
  ASSERT_EQ(Load(d3dxfix::MakeJpeg(40, 30, 200, 120, 40, false), &p), S_OK);
  OLE_XSIZE_HIMETRIC w = 0;
  OLE_YSIZE_HIMETRIC h = 0;
  p->get_Width(&w);
  p->get_Height(&h);
  for (DWORD c : RenderInto(p, 13, 7, 0, h, w, -h)) {
    EXPECT_NEAR(static_cast<int>(c >> 16), 200, 6);
    EXPECT_NEAR(static_cast<int>((c >> 8) & 0xFF), 120, 6);
    EXPECT_NEAR(static_cast<int>(c & 0xFF), 40, 6);
  }
  p->Release();
}

// The png is a whole image yet gets the same error as the damaged files. The good jpeg at the end
// is asked for as a stream, which shows that a wrong interface has an error of its own.
TEST(OlePicture, BytesThatAreNoPictureGiveNone) {
  const Bytes jpeg = d3dxfix::MakeJpeg(32, 32, 1, 2, 3, false);
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"text", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}},
      {"jpeg cut short", Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 3))},
      {"jpeg header only", Bytes(jpeg.begin(), jpeg.begin() + 20)},
      {"png, no kind of this function", d3dxfix::MakePng(2, 2, {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF}, false)},
  };
  for (const Case& c : cases) {
    IPicture* p = nullptr;
    EXPECT_EQ(Load(c.bytes, &p), CTL_E_INVALIDPICTURE) << c.name;
    EXPECT_EQ(p, nullptr) << c.name;
  }
  IPicture* p = nullptr;
  EXPECT_EQ(Load(jpeg, &p, IID_IStream), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
}

TEST(OleStream, ReadsAndSeeksWithinItsBlockAndFreesItWhenAsked) {
  const Bytes text{'a', 'b', 'c', 'd', 'e', 'f'};
  HGLOBAL block = nullptr;
  IStream* s = StreamOf(text, false, &block);
  ASSERT_NE(s, nullptr);
  char buf[8] = {0};
  ULONG n = 0;
  EXPECT_EQ(s->Read(buf, 4, &n), S_OK);
  EXPECT_EQ(std::string(buf, n), "abcd");
  // Only two of the six bytes are left: a short read still delivers them, but answers S_FALSE.
  EXPECT_EQ(s->Read(buf, 4, &n), S_FALSE);
  EXPECT_EQ(std::string(buf, n), "ef");
  LARGE_INTEGER to{};
  to.QuadPart = -5;
  ULARGE_INTEGER at{};
  // Five back from the end of six is position 1, so the write below replaces "bc" and leaves the
  // position at 3.
  EXPECT_EQ(s->Seek(to, STREAM_SEEK_END, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 1u);
  EXPECT_EQ(s->Write("XY", 2, &n), S_OK);
  // Seven bytes from position 3 would end at 10, past the block's six. The block does not grow and
  // nothing is written in part, as the "aXYdef" below shows.
  EXPECT_EQ(s->Write("0123456", 7, &n), STG_E_MEDIUMFULL);
  to.QuadPart = -1;
  EXPECT_EQ(s->Seek(to, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s->Release(), 0u);
  // Kept: the block outlives the stream, with what was written.
  ASSERT_EQ(GlobalSize(block), text.size());
  EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(block)), 6), "aXYdef");
  // GlobalUnlock answers FALSE once the last lock is gone, so this is success; GlobalFree likewise
  // answers null when it worked.
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(GlobalSize(block), 0u);

  // The handle is kept here only to ask about it after the release; the block belongs to the
  // stream and must not be freed again.
  s = StreamOf(text, true, &block);
  ASSERT_NE(s, nullptr);
  s->Release();
  EXPECT_EQ(GlobalSize(block), 0u) << "the stream frees its block";
  EXPECT_EQ(GlobalLock(block), nullptr);

  // A null handle is refused instead of getting a new block, and the result is cleared.
  IStream* none = reinterpret_cast<IStream*>(1);
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
