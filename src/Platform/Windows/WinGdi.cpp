#include "Windows/WinGdi.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "Windows/WinTypes.h"

namespace {

struct Bitmap {
  LONG width = 0, height = 0;
  WORD bitsPerPixel = 1;
  std::vector<uint32_t> rows;  // top-down, 0x00RRGGBB
};

std::mutex g_mutex;
std::map<HBITMAP, Bitmap> g_bitmaps;
uintptr_t g_nextBitmap = 0x4000000;

HBITMAP AddBitmap(Bitmap b) {
  std::lock_guard<std::mutex> lock(g_mutex);
  HBITMAP h = reinterpret_cast<HBITMAP>(g_nextBitmap += 16);
  g_bitmaps[h] = std::move(b);
  return h;
}

// System cursors and icons are the tokens LoadCursorA and LoadIconA give.
bool IsSystemCursorOrIcon(HICON h) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(h);
  return v > 0x10000 && v < 0x40000;
}

// The standard arrow: an outlined triangle with a tail, as AND (transparent = 1) over XOR
// (white = 1) rows.
Bitmap ArrowMask() {
  const LONG size = 32;
  Bitmap b;
  b.width = size;
  b.height = 2 * size;
  b.rows.assign(static_cast<size_t>(b.width * b.height), 0);
  auto inside = [](int x, int y) {
    const bool head = y >= 0 && y < 16 && x >= 0 && x <= y * 11 / 16;
    const bool tail = y >= 11 && y < 21 && x >= (y - 11) / 2 + 4 && x <= (y - 11) / 2 + 6;
    return head || tail;
  };
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const bool shape = inside(x, y);
      const bool border = shape && (!inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1));
      b.rows[static_cast<size_t>(y * size + x)] = shape ? 0 : 0xFFFFFF;                          // AND
      b.rows[static_cast<size_t>((y + size) * size + x)] = shape && !border ? 0xFFFFFF : 0;    // XOR
    }
  return b;
}

}  // namespace

BOOL GetIconInfo(HICON hIcon, PICONINFO info) {
  if (!info || !IsSystemCursorOrIcon(hIcon)) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return FALSE;
  }
  info->fIcon = FALSE;
  info->xHotspot = 0;
  info->yHotspot = 0;
  info->hbmMask = AddBitmap(ArrowMask());
  info->hbmColor = nullptr;
  return TRUE;
}

int GetObjectA(HANDLE h, int c, LPVOID pv) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_bitmaps.find(static_cast<HBITMAP>(h));
  if (it == g_bitmaps.end()) return 0;
  if (!pv) return sizeof(BITMAP);
  if (c < static_cast<int>(sizeof(BITMAP))) return 0;
  const Bitmap& b = it->second;
  BITMAP bm{};
  bm.bmWidth = b.width;
  bm.bmHeight = b.height;
  bm.bmWidthBytes = ((b.width * b.bitsPerPixel + 15) / 16) * 2;
  bm.bmPlanes = 1;
  bm.bmBitsPixel = b.bitsPerPixel;
  std::memcpy(pv, &bm, sizeof bm);
  return sizeof(BITMAP);
}

HDC CreateCompatibleDC(HDC) { return reinterpret_cast<HDC>(static_cast<uintptr_t>(0x5000010)); }
BOOL DeleteDC(HDC hdc) { return hdc ? TRUE : FALSE; }

BOOL DeleteObject(HGDIOBJ ho) {
  if (!ho) return FALSE;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_bitmaps.erase(static_cast<HBITMAP>(ho));
  return TRUE;
}

int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID bits, LPBITMAPINFO bmi, UINT usage) {
  if (!hdc || !bmi || usage != DIB_RGB_COLORS) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_bitmaps.find(hbm);
  if (it == g_bitmaps.end()) return 0;
  const Bitmap& b = it->second;
  BITMAPINFOHEADER& h = bmi->bmiHeader;
  if (!bits) {
    h.biWidth = b.width;
    h.biHeight = b.height;
    h.biPlanes = 1;
    h.biBitCount = b.bitsPerPixel;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(((b.width * b.bitsPerPixel + 31) / 32) * 4 * b.height);
    return 1;
  }
  if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth != b.width) return 0;
  const bool topDown = h.biHeight < 0;
  if (start >= static_cast<UINT>(b.height)) return 0;
  const UINT lines = std::min<UINT>(cLines, static_cast<UINT>(b.height) - start);
  auto* out = static_cast<uint32_t*>(bits);
  for (UINT i = 0; i < lines; ++i) {
    // Row start + i counted from the bottom.
    const size_t from = static_cast<size_t>(b.height - 1 - static_cast<LONG>(start + i)) * b.width;
    const size_t to = static_cast<size_t>(topDown ? lines - 1 - i : i) * b.width;
    std::memcpy(out + to, &b.rows[from], static_cast<size_t>(b.width) * 4);
  }
  return static_cast<int>(lines);
}
