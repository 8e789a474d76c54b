/*
 * Turns the bytes of a stream into a picture object that can paint itself on a DC. OleLoadPicture
 * reads the bytes, has the D3DX readers decode them and packs the pixels into 32-bit rows, which
 * CPicture then keeps for as long as it lives. Callers see sizes in HIMETRIC, so Render converts a
 * source rectangle back to pixels before it hands the rows to StretchDIBits.
 */
#include <vector>

#include "D3DX9/D3DX9Tex.h"
#include "D3DX9/D3DXPixels.h"
#include "Ole/Ole.h"

namespace {

const LONG kHimetricPerInch = 2540;
const LONG kPixelsPerInch = 96;

// Rounds to the nearest, halves away from zero, so a value and its negative scale to the same
// magnitude. The product is formed in 64 bits because it can exceed a LONG; the denominator must
// be positive. 100 pixels give (254000 + 48) / 96 = 2646 HIMETRIC.
LONG Scale(LONG value, LONG numerator, LONG denominator) {
  const long long v = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  return static_cast<LONG>(v >= 0 ? (v + half) / denominator : (v - half) / denominator);
}

// The clamp keeps the result within 0 to 255, so the shifts in OleLoadPicture cannot spill into a
// neighbouring channel; 0.5 gives 128.
uint32_t Channel(float v) {
  const float c = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
  return static_cast<uint32_t>(c * 255.0f + 0.5f);
}

class CPicture : public ComObject<IPicture, IID_IPicture> {
 public:
  CPicture(LONG width, LONG height, std::vector<uint32_t> rows)
      : m_width(width), m_height(height), m_rows(std::move(rows)) {}

  HRESULT STDMETHODCALLTYPE get_Type(SHORT* pType) override {
    if (!pType) return E_POINTER;
    *pType = PICTYPE_BITMAP;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Width(OLE_XSIZE_HIMETRIC* pWidth) override {
    if (!pWidth) return E_POINTER;
    *pWidth = HimetricWidth();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Height(OLE_YSIZE_HIMETRIC* pHeight) override {
    if (!pHeight) return E_POINTER;
    *pHeight = HimetricHeight();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Render(HDC hdc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc,
                                   OLE_YPOS_HIMETRIC ySrc, OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc,
                                   LPCRECT) override {
    if (!hdc) return E_INVALIDARG;
    if (cx == 0 || cy == 0 || cxSrc == 0 || cySrc == 0) return S_OK;  // nothing to cover
    const LONG hmW = HimetricWidth(), hmH = HimetricHeight();
    // HIMETRIC y runs up from the picture's bottom; the pixel rows handed on run down from its top.
    const int left = Scale(xSrc, m_width, hmW), width = Scale(cxSrc, m_width, hmW);
    // For a picture 50 pixels high, hmH is 1323. Its upper half, ySrc = 1323 with cySrc = -662,
    // becomes top 0 and height 25.
    const int top = Scale(hmH - ySrc, m_height, hmH), height = Scale(-cySrc, m_height, hmH);
    // A source rectangle under half a pixel rounds to nothing, which counts as painted.
    if (width == 0 || height == 0) return S_OK;
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = m_width;
    bmi.bmiHeader.biHeight = -m_height;  // top-down
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    return StretchDIBits(hdc, x, y, cx, cy, left, top, width, height, m_rows.data(), &bmi, DIB_RGB_COLORS, SRCCOPY)
               ? S_OK
               : E_FAIL;
  }

 private:
  LONG HimetricWidth() const { return Scale(m_width, kHimetricPerInch, kPixelsPerInch); }
  LONG HimetricHeight() const { return Scale(m_height, kHimetricPerInch, kPixelsPerInch); }

  LONG m_width, m_height;
  std::vector<uint32_t> m_rows;  // top row first, 0x00RRGGBB
};

}  // namespace

HRESULT OleLoadPicture(LPSTREAM lpstream, LONG lSize, BOOL, REFIID riid, LPVOID* lplpvObj) {
  if (!lplpvObj) return E_POINTER;
  *lplpvObj = nullptr;
  if (!lpstream) return E_POINTER;
  if (riid != IID_IPicture && riid != IID_IUnknown) return E_NOINTERFACE;
  std::vector<BYTE> bytes;
  if (lSize > 0) {
    bytes.resize(static_cast<size_t>(lSize));
    ULONG read = 0;
    if (FAILED(lpstream->Read(bytes.data(), static_cast<ULONG>(lSize), &read))) return CTL_E_INVALIDPICTURE;
    // A short read is S_FALSE, which FAILED lets through, so the buffer is cut to what came.
    bytes.resize(read);
  } else {
    BYTE chunk[4096];
    ULONG read = 0;
    // A short chunk marks the end; a stream of 8192 bytes takes a third read that returns none.
    do {
      if (FAILED(lpstream->Read(chunk, sizeof chunk, &read))) return CTL_E_INVALIDPICTURE;
      bytes.insert(bytes.end(), chunk, chunk + read);
    } while (read == sizeof chunk);
  }
  if (bytes.empty()) return CTL_E_INVALIDPICTURE;
  d3dx::DecodedImage image;
  if (FAILED(d3dx::DecodeImage(bytes.data(), bytes.size(), false, &image)) ||
      (image.fileType != D3DXIFF_JPG && image.fileType != D3DXIFF_BMP) || image.levels.empty())
    return CTL_E_INVALIDPICTURE;
  const d3dx::Level& level = image.level(0, 0);
  d3dx::Picture pixels;
  if (!d3dx::ReadPixels(image.format, level.bytes.data(), d3dx::RowBytes(image.format, level.width), level.width,
                        level.height, &pixels))
    return CTL_E_INVALIDPICTURE;
  std::vector<uint32_t> rows(pixels.px.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const d3dx::Rgba& p = pixels.px[i];
    rows[i] = Channel(p.r) << 16 | Channel(p.g) << 8 | Channel(p.b);
  }
  // IPicture derives from IUnknown, so one pointer answers both interface ids accepted above.
  CPicture* picture = new CPicture(static_cast<LONG>(level.width), static_cast<LONG>(level.height), std::move(rows));
  *lplpvObj = static_cast<IPicture*>(picture);
  return S_OK;
}
