/*
 * Emulates GDI bitmaps and memory DCs with two process-wide tables under one mutex; handles are
 * counter values used as keys, not pointers to the data. A picture is drawn by selecting a bitmap
 * into a memory DC, stretching a DIB into it and reading the rows back. A DC handle missing from
 * the table is taken for a window, whose pixels are gathered in a temporary block and handed to
 * X11. A bitmap must be deselected, or its DC deleted, before it can be freed.
 */
#include "Windows/WinGdi.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "Windows/WinTypes.h"
#include "Windows/WinWindows.h"
#include "Windows/WinX11.h"
#include "Windows/WindowInternal.h"

namespace {

// Pixels take one 32-bit word each whatever bitsPerPixel says, so a monochrome mask is read back
// with the same row copy as a colour bitmap.
struct Bitmap {
  LONG width = 0, height = 0;
  WORD bitsPerPixel = 1;
  std::vector<uint32_t> rows;  // top-down, 0x00RRGGBB
};

std::mutex g_mutex;
std::map<HBITMAP, Bitmap> g_bitmaps;
uintptr_t g_nextBitmap = 0x4000000;
// Memory DCs with the bitmap selected into each (kDefaultBitmap: none of ours).
std::map<HDC, HBITMAP> g_memoryDCs;
uintptr_t g_nextDC = 0x5000000;
// Lies below the first handle AddBitmap gives (0x4000010), so it is not found in g_bitmaps;
// StretchDIBits takes that miss as "draw nowhere".
const HBITMAP kDefaultBitmap = reinterpret_cast<HBITMAP>(static_cast<uintptr_t>(0x3FFFFF0));

// The caller holds g_mutex. SelectObject exempts kDefaultBitmap before asking, because several DCs
// may hold that token at once.
bool SelectedLocked(HBITMAP b) {
  for (auto& kv : g_memoryDCs)
    if (kv.second == b) return true;
  return false;
}

// The source pixel of destination pixel i of n, over the source span [from, from + extent), with
// the direction flipped when `mirror`.
int SourceIndex(int i, int n, int from, int extent, bool mirror) {
  const int k = mirror ? n - 1 - i : i;
  const int span = extent < 0 ? -extent : extent;
  const int left = extent < 0 ? from + extent : from;
  // Samples at pixel centres: 4 pixels over a span of 2 read 0, 0, 1, 1, and 2 pixels over a span
  // of 4 read 1, 3. As 2k + 1 < 2n, the offset stays below the span; the product is 64-bit so that
  // large sizes do not overflow.
  return left + static_cast<int>((static_cast<long long>(2 * k + 1) * span) / (2LL * n));
}

// Takes g_mutex itself, and the mutex is not recursive, so a caller must not hold it.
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
    // The head widens downwards from the tip at (0, 0): row 15 covers x 0 to 10. The tail is 3
    // pixels wide and drifts right, from x 4-6 in row 11 to 8-10 in row 20.
    const bool head = y >= 0 && y < 16 && x >= 0 && x <= y * 11 / 16;
    const bool tail = y >= 11 && y < 21 && x >= (y - 11) / 2 + 4 && x <= (y - 11) / 2 + 6;
    return head || tail;
  };
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const bool shape = inside(x, y);
      // A shape pixel with one of its four neighbours outside is outline. Neighbours at -1 need no
      // bounds check, since inside() computes from coordinates and reads no memory.
      const bool border = shape && (!inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1));
      // The pairs give three results: AND 1, XOR 0 keeps the screen; AND 0, XOR 0 is the black
      // outline; AND 0, XOR 1 is the white fill.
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
  // Made after the handle check, so a failed call leaves no bitmap behind for the caller to free.
  info->hbmMask = AddBitmap(ArrowMask());
  info->hbmColor = nullptr;
  return TRUE;
}

int GetObjectA(HANDLE h, int c, LPVOID pv) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_bitmaps.find(static_cast<HBITMAP>(h));
  if (it == g_bitmaps.end()) return 0;
  // Tested before c, so a size query with a null pv works even with c = 0.
  if (!pv) return sizeof(BITMAP);
  if (c < static_cast<int>(sizeof(BITMAP))) return 0;
  const Bitmap& b = it->second;
  BITMAP bm{};
  bm.bmWidth = b.width;
  bm.bmHeight = b.height;
  // Rows are rounded up to 16 bits at the nominal depth: 32 monochrome pixels give 4 bytes, 5 give
  // 2. This is not the stride of Bitmap::rows.
  bm.bmWidthBytes = ((b.width * b.bitsPerPixel + 15) / 16) * 2;
  bm.bmPlanes = 1;
  bm.bmBitsPixel = b.bitsPerPixel;
  std::memcpy(pv, &bm, sizeof bm);
  return sizeof(BITMAP);
}

HDC CreateCompatibleDC(HDC) {
  std::lock_guard<std::mutex> lock(g_mutex);
  HDC dc = reinterpret_cast<HDC>(g_nextDC += 16);
  g_memoryDCs[dc] = kDefaultBitmap;
  return dc;
}

BOOL DeleteDC(HDC hdc) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Dropping the entry also deselects its bitmap, which survives and can then be deleted.
  return g_memoryDCs.erase(hdc) ? TRUE : FALSE;
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  // The limit bounds one bitmap to 16384 x 16384 pixels, 1 GiB of storage.
  if (!hdc || cx <= 0 || cy <= 0 || cx > 16384 || cy > 16384) return nullptr;
  Bitmap b;
  b.width = cx;
  b.height = cy;
  b.bitsPerPixel = 32;
  b.rows.assign(static_cast<size_t>(cx) * static_cast<size_t>(cy), 0);
  return AddBitmap(std::move(b));
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto dc = g_memoryDCs.find(hdc);
  HBITMAP b = static_cast<HBITMAP>(h);
  if (dc == g_memoryDCs.end() || (b != kDefaultBitmap && !g_bitmaps.count(b))) return nullptr;
  // Selecting a bitmap again into the DC that already holds it is allowed and returns that same
  // bitmap.
  if (b != kDefaultBitmap && b != dc->second && SelectedLocked(b)) return nullptr;  // in another DC
  HBITMAP old = dc->second;
  dc->second = b;
  return old;
}

BOOL DeleteObject(HGDIOBJ ho) {
  if (!ho) return FALSE;
  std::lock_guard<std::mutex> lock(g_mutex);
  // Refusing here keeps a DC from naming an erased bitmap. Selecting the old handle back first
  // releases it.
  if (SelectedLocked(static_cast<HBITMAP>(ho))) return FALSE;
  // Erasing an unknown handle does nothing, which is how other tokens come to succeed.
  g_bitmaps.erase(static_cast<HBITMAP>(ho));
  return TRUE;
}

int StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc, int ySrc, int SrcWidth,
                  int SrcHeight, const void* lpBits, const BITMAPINFO* lpbmi, UINT iUsage, DWORD rop) {
  if (!hdc || !lpBits || !lpbmi || iUsage != DIB_RGB_COLORS || rop != SRCCOPY) return 0;
  const BITMAPINFOHEADER& h = lpbmi->bmiHeader;
  if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0) return 0;
  if (DestWidth == 0 || DestHeight == 0 || SrcWidth == 0 || SrcHeight == 0) return 0;
  const LONG dibW = h.biWidth, dibH = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const bool topDown = h.biHeight < 0;
  const auto* src = static_cast<const uint32_t*>(lpBits);
  // The source pixel (column sx, row sy in the DIB's own coordinates), clamped to the DIB.
  auto sample = [&](int sx, int sy) {
    sx = std::max(0, std::min(sx, static_cast<int>(dibW) - 1));
    sy = std::max(0, std::min(sy, static_cast<int>(dibH) - 1));
    const LONG memoryRow = topDown ? sy : dibH - 1 - sy;
    return src[static_cast<size_t>(memoryRow) * static_cast<size_t>(dibW) + static_cast<size_t>(sx)] & 0xFFFFFFu;
  };
  // The destination rectangle, left to right and top to bottom. Source rows of a bottom-up DIB
  // count upwards, so going down the screen walks them backwards.
  const int nx = DestWidth < 0 ? -DestWidth : DestWidth, ny = DestHeight < 0 ? -DestHeight : DestHeight;
  // A negative extent runs back from the given point and includes it: xDest 10 with width -4
  // covers 7 to 10.
  const int left = DestWidth < 0 ? xDest + DestWidth + 1 : xDest, top = DestHeight < 0 ? yDest + DestHeight + 1 : yDest;
  // Two negative widths cancel out; one alone mirrors.
  const bool mirrorX = (DestWidth < 0) != (SrcWidth < 0);
  const bool mirrorY = ((DestHeight < 0) != (SrcHeight < 0)) != !topDown;

  // The target: a memory DC's bitmap, or a window's client area.
  Bitmap* target = nullptr;
  int targetW = 0, targetH = 0;
  unsigned long xwin = 0;
  // For a memory DC the lock is held until the return, because target points into g_bitmaps and a
  // concurrent DeleteObject could free it. The window branch unlocks before calling window code
  // and leaves target null.
  std::unique_lock<std::mutex> lock(g_mutex);
  auto dc = g_memoryDCs.find(hdc);
  if (dc != g_memoryDCs.end()) {
    auto bm = g_bitmaps.find(dc->second);
    if (bm == g_bitmaps.end()) return static_cast<int>(std::min<LONG>(dibH, SrcHeight < 0 ? -SrcHeight : SrcHeight));
    target = &bm->second;
    // A monochrome mask can be selected, but drawing into it fails.
    if (target->bitsPerPixel != 32) return 0;
    targetW = target->width;
    targetH = target->height;
  } else {
    lock.unlock();
    HWND window = reinterpret_cast<HWND>(hdc);
    RECT rc;
    if (!GetClientRect(window, &rc)) return 0;
    targetW = rc.right;
    targetH = rc.bottom;
    xwin = Platform::GetX11Window(window);
  }
  // Clipping limits the loops but not the scale: SourceIndex still gets the offset from the
  // unclipped edge. With left -2 and nx 4, screen column 0 is destination pixel 2 of 4.
  const int x0 = std::max(left, 0), y0 = std::max(top, 0);
  const int x1 = std::min(left + nx, targetW), y1 = std::min(top + ny, targetH);
  // Counts source rows regardless of clipping, so a rectangle wholly outside the target still
  // reports success.
  const int drawn = std::min<int>(static_cast<int>(dibH), SrcHeight < 0 ? -SrcHeight : SrcHeight);
  if (x0 >= x1 || y0 >= y1) return drawn;
  // Sized to the visible part, and left empty for a memory DC, which is written directly.
  std::vector<uint32_t> block(target ? 0 : static_cast<size_t>(x1 - x0) * static_cast<size_t>(y1 - y0));
  for (int y = y0; y < y1; ++y) {
    const int sy = SourceIndex(y - top, ny, ySrc, SrcHeight, mirrorY);
    for (int x = x0; x < x1; ++x) {
      const uint32_t c = sample(SourceIndex(x - left, nx, xSrc, SrcWidth, mirrorX), sy);
      if (target)
        target->rows[static_cast<size_t>(y) * static_cast<size_t>(targetW) + static_cast<size_t>(x)] = c;
      else
        block[static_cast<size_t>(y - y0) * static_cast<size_t>(x1 - x0) + static_cast<size_t>(x - x0)] = c;
    }
  }
  if (!target && xwin) Platform::win::X11PutPixels(xwin, x0, y0, x1 - x0, y1 - y0, block.data());
  return drawn;
}

int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID bits, LPBITMAPINFO bmi, UINT usage) {
  if (!hdc || !bmi || usage != DIB_RGB_COLORS) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_bitmaps.find(hbm);
  if (it == g_bitmaps.end()) return 0;
  const Bitmap& b = it->second;
  BITMAPINFOHEADER& h = bmi->bmiHeader;
  // A query ignores start and cLines. It reports the bitmap's own depth, so for a monochrome mask
  // the caller must set biBitCount to 32 before asking for pixels.
  if (!bits) {
    h.biWidth = b.width;
    h.biHeight = b.height;
    h.biPlanes = 1;
    h.biBitCount = b.bitsPerPixel;
    h.biCompression = BI_RGB;
    // Rows are rounded up to 32 bits: the 32 x 64 mask gives 4 * 64 = 256 bytes.
    h.biSizeImage = static_cast<DWORD>(((b.width * b.bitsPerPixel + 31) / 32) * 4 * b.height);
    return 1;
  }
  // Whole rows are copied without conversion or scaling, so depth and width must match exactly. Of
  // biHeight just the sign is used.
  if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth != b.width) return 0;
  const bool topDown = h.biHeight < 0;
  if (start >= static_cast<UINT>(b.height)) return 0;
  // Cut at the bitmap's top: start 60 and cLines 10 of 64 rows copy 4. The caller's buffer must
  // hold lines * width * 4 bytes.
  const UINT lines = std::min<UINT>(cLines, static_cast<UINT>(b.height) - start);
  auto* out = static_cast<uint32_t*>(bits);
  for (UINT i = 0; i < lines; ++i) {
    // Row start + i counted from the bottom.
    const size_t from = static_cast<size_t>(b.height - 1 - static_cast<LONG>(start + i)) * b.width;
    // The loop walks upwards from the lowest row asked for; a top-down result puts that row last,
    // within the rows copied rather than the whole bitmap.
    const size_t to = static_cast<size_t>(topDown ? lines - 1 - i : i) * b.width;
    std::memcpy(out + to, &b.rows[from], static_cast<size_t>(b.width) * 4);
  }
  return static_cast<int>(lines);
}
