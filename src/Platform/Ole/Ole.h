// OLE streams and pictures, as far as a program loads a picture from its own resources and paints
// it: a stream over a global memory block, and the picture object of OleLoadPicture.
#pragma once

#include "Windows/WinCom.h"
#include "Windows/WinModules.h"
#include "Windows/Windows.h"

typedef LONG OLE_XPOS_HIMETRIC;
typedef LONG OLE_YPOS_HIMETRIC;
typedef LONG OLE_XSIZE_HIMETRIC;
typedef LONG OLE_YSIZE_HIMETRIC;
typedef UINT OLE_HANDLE;

#define STREAM_SEEK_SET 0
#define STREAM_SEEK_CUR 1
#define STREAM_SEEK_END 2
#define STG_E_INVALIDFUNCTION static_cast<HRESULT>(0x80030001u)
#define STG_E_INVALIDPOINTER static_cast<HRESULT>(0x80030009u)
#define STG_E_MEDIUMFULL static_cast<HRESULT>(0x80030070u)
#define CTL_E_INVALIDPICTURE static_cast<HRESULT>(0x800A01E1u)
#define PICTYPE_BITMAP 1

// {0000000C-0000-0000-C000-000000000046}
inline constexpr GUID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {7BF80980-BF32-101A-8BBB-00AA00300CAB}
inline constexpr GUID IID_IPicture = {0x7BF80980, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};

// Of a stream only reading, writing and seeking exist.
struct IStream : IUnknown {
  // S_FALSE when fewer bytes than asked for were left.
  STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) PURE;
  // Within the block's size only (no GlobalReAlloc here): STG_E_MEDIUMFULL past its end.
  STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) PURE;
  STDMETHOD(Seek)(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) PURE;
};
typedef IStream* LPSTREAM;

// A stream over a non-empty movable global block (GlobalAlloc), starting at its beginning; the block
// is freed with the stream's last Release when fDeleteOnRelease. A NULL block, which would be a new
// growing one, is refused (E_INVALIDARG): blocks cannot grow here.
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm);

// A picture of bitmap type; of its interface only what painting it needs exists.
struct IPicture : IUnknown {
  STDMETHOD(get_Type)(SHORT* pType) PURE;
  // The size in HIMETRIC (0.01 mm), at 96 pixels to the inch as a screen DC has them.
  STDMETHOD(get_Width)(OLE_XSIZE_HIMETRIC* pWidth) PURE;
  STDMETHOD(get_Height)(OLE_YSIZE_HIMETRIC* pHeight) PURE;
  // Draws the source rectangle (HIMETRIC, y upwards from the picture's bottom: a negative cySrc
  // from ySrc = the height paints it upright) stretched over (x, y, cx, cy) of the DC, through
  // StretchDIBits. prcWBounds (metafile DCs) is not used.
  STDMETHOD(Render)(HDC hdc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
                    OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, LPCRECT prcWBounds) PURE;
};
typedef IPicture* LPPICTURE;

// Reads lSize bytes of the stream (to its end when lSize <= 0) and decodes a JPEG or BMP picture
// (those of the real function's bitmap kinds that exist here: no GIF, icons or metafiles) through
// the D3DX image readers. CTL_E_INVALIDPICTURE for anything else or bad data, E_NOINTERFACE for an
// interface other than IPicture and IUnknown. fRunmode is ignored (there are no ambient properties).
HRESULT OleLoadPicture(LPSTREAM lpstream, LONG lSize, BOOL fRunmode, REFIID riid, LPVOID* lplpvObj);
