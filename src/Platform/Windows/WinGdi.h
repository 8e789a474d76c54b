// GDI bitmaps, as far as a cursor's image is read and a picture is drawn: the icon information of
// a cursor, bitmap descriptions and their pixels as device-independent rows, memory DCs with a
// bitmap selected, and StretchDIBits into them or into a window's DC (BeginPaint).
#pragma once

#include "Windows/WinTypes.h"

typedef struct _ICONINFO {
  BOOL fIcon;
  DWORD xHotspot;
  DWORD yHotspot;
  HBITMAP hbmMask;
  HBITMAP hbmColor;
} ICONINFO, *PICONINFO;

typedef struct tagBITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
} BITMAP, *LPBITMAP;

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER, *LPBITMAPINFOHEADER;

typedef struct tagRGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
} BITMAPINFO, *LPBITMAPINFO;

#define BI_RGB 0L
#define DIB_RGB_COLORS 0
#define ERROR_INVALID_CURSOR_HANDLE 1402L

// The cursors of LoadCursorA (and the icons of LoadIconA) carry no image of the system: every one
// is described as the standard arrow, a 32 x 32 monochrome cursor (AND and XOR halves in one
// 32 x 64 mask, no colour bitmap) with its hot spot at the tip. The two bitmaps are new each call
// (DeleteObject frees them). Any other handle: FALSE, ERROR_INVALID_CURSOR_HANDLE.
BOOL GetIconInfo(HICON hIcon, PICONINFO piconinfo);
// Bitmaps only: fills a BITMAP (bmBits null) and returns its size; 0 for anything else.
int GetObjectA(HANDLE h, int c, LPVOID pv);
#define SRCCOPY 0x00CC0020u
#define GDI_ERROR 0xFFFFFFFFu
// A memory DC, each call a new one, with no bitmap of its own selected (drawing into it goes
// nowhere); GetDIBits reads bitmaps without selecting them into it.
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
// A 32-bit bitmap, black; any DC serves (every one is 32 bits deep here).
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);
// Bitmaps into memory DCs only: the one selected before (at first a token standing for the DC's
// default 1 x 1 bitmap, which may be selected back); NULL for anything else.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
// Draws a 32-bit BI_RGB DIB, stretched by nearest pixel (COLORONCOLOR); negative extents mirror.
// Source coordinates count rows from the bottom of a bottom-up DIB, from the top of a top-down one.
// Only SRCCOPY. Into a memory DC's bitmap, or a window's DC (BeginPaint's), clipped to its client
// area: X11 puts the pixels into the window's X window, headless they go nowhere. Returns the
// source rows drawn from, 0 on failure.
int StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc, int ySrc, int SrcWidth,
                  int SrcHeight, const void* lpBits, const BITMAPINFO* lpbmi, UINT iUsage, DWORD rop);
// Frees a bitmap (not while selected into a DC); stock objects and other tokens are accepted and kept.
BOOL DeleteObject(HGDIOBJ ho);
// Rows [start, start + cLines) of a bitmap, counted from the bottom, as 32-bit BI_RGB pixels
// (0x00RRGGBB; a monochrome bitmap gives black 0 and white 0xFFFFFF), bottom-up for a positive
// biHeight, top-down for a negative one. With lpvBits null it fills the header from the bitmap.
// Returns the rows copied, 0 on failure.
int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi, UINT usage);
