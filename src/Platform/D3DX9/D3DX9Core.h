// D3DX constants and result codes shared by every D3DX family.
#pragma once

#include "D3DX9/D3DX9Math.h"

// GDI's palette entry; the texture functions take palettes and ignore them (no palettised formats).
#ifndef HM_PALETTEENTRY_DEFINED
#define HM_PALETTEENTRY_DEFINED
typedef struct tagPALETTEENTRY {
  BYTE peRed, peGreen, peBlue, peFlags;
} PALETTEENTRY, *LPPALETTEENTRY;
#endif

#define D3DX_DEFAULT (static_cast<UINT>(-1))
#define D3DX_DEFAULT_NONPOW2 (static_cast<UINT>(-2))
#define D3DX_DEFAULT_FLOAT 3.402823466e+38f
#define D3DX_FROM_FILE (static_cast<UINT>(-3))
#define D3DFMT_FROM_FILE (static_cast<D3DFORMAT>(-3))

#ifndef MAKE_DDHRESULT
#define _FACDD 0x876
#define MAKE_DDHRESULT(code) MAKE_HRESULT(1, _FACDD, code)
#endif

enum _D3DXERR {
  D3DXERR_CANNOTMODIFYINDEXBUFFER = MAKE_DDHRESULT(2900),
  D3DXERR_INVALIDMESH = MAKE_DDHRESULT(2901),
  D3DXERR_CANNOTATTRSORT = MAKE_DDHRESULT(2902),
  D3DXERR_SKINNINGNOTSUPPORTED = MAKE_DDHRESULT(2903),
  D3DXERR_TOOMANYINFLUENCES = MAKE_DDHRESULT(2904),
  D3DXERR_INVALIDDATA = MAKE_DDHRESULT(2905),
  D3DXERR_LOADEDMESHASNODATA = MAKE_DDHRESULT(2906),
  D3DXERR_DUPLICATENAMEDFRAGMENT = MAKE_DDHRESULT(2907),
  D3DXERR_CANNOTREMOVELASTITEM = MAKE_DDHRESULT(2908),
};

// A block of bytes handed out by D3DX (saved files, compiled shaders, error text).
inline constexpr GUID IID_ID3DXBuffer = {0x8ba5fb08, 0x5195, 0x40e2, {0xac, 0x58, 0x0d, 0x98, 0x9c, 0x3a, 0x01, 0x02}};
struct ID3DXBuffer : public IUnknown {
  STDMETHOD_(LPVOID, GetBufferPointer)() PURE;
  STDMETHOD_(DWORD, GetBufferSize)() PURE;
};
typedef ID3DXBuffer* LPD3DXBUFFER;

// A zero-filled buffer of NumBytes with one reference. Heap memory; D3DERR_INVALIDCALL without ppBuffer.
HRESULT D3DXCreateBuffer(DWORD NumBytes, LPD3DXBUFFER* ppBuffer);
