// DirectDraw: display-device enumeration, the video memory, and the overlay surfaces of the
// wallpaper's desktop renderer. Only what the programs use.
#pragma once

#include <vector>

#include "Windows/WinCom.h"
#include "Windows/Windows.h"

#ifndef MAKE_DDHRESULT
#define _FACDD 0x876
#define MAKE_DDHRESULT(code) MAKE_HRESULT(1, _FACDD, code)
#endif
#define DD_OK S_OK
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_UNSUPPORTED static_cast<HRESULT>(0x80004001u)
#define DDERR_INVALIDPIXELFORMAT MAKE_DDHRESULT(145)
#define DDERR_NOTFOUND MAKE_DDHRESULT(255)
#define DDERR_NOOVERLAYHW MAKE_DDHRESULT(390)
#define DDERR_SURFACELOST MAKE_DDHRESULT(450)
#define DDERR_NOTFLIPPABLE MAKE_DDHRESULT(582)
#define DDERR_NOTLOCKED MAKE_DDHRESULT(584)
#define DDERR_NODIRECTDRAWHW static_cast<HRESULT>(0x88760253u)
#define DDENUM_ATTACHEDSECONDARYDEVICES 0x00000001u
#define DDENUMRET_OK TRUE
#define DDENUMRET_CANCEL FALSE

#define DDSCL_NORMAL 0x00000008u

#define DDSD_CAPS 0x00000001u
#define DDSD_HEIGHT 0x00000002u
#define DDSD_WIDTH 0x00000004u
#define DDSD_PITCH 0x00000008u
#define DDSD_BACKBUFFERCOUNT 0x00000020u
#define DDSD_LPSURFACE 0x00000800u
#define DDSD_PIXELFORMAT 0x00001000u

#define DDSCAPS_BACKBUFFER 0x00000004u
#define DDSCAPS_COMPLEX 0x00000008u
#define DDSCAPS_FLIP 0x00000010u
#define DDSCAPS_FRONTBUFFER 0x00000020u
#define DDSCAPS_OVERLAY 0x00000080u
#define DDSCAPS_PRIMARYSURFACE 0x00000200u
#define DDSCAPS_SYSTEMMEMORY 0x00000800u
#define DDSCAPS_VIDEOMEMORY 0x00004000u
#define DDSCAPS_LOCALVIDMEM 0x10000000u

#define DDPF_ALPHAPIXELS 0x00000001u
#define DDPF_FOURCC 0x00000004u
#define DDPF_RGB 0x00000040u

#define DDCAPS_OVERLAY 0x00000800u
#define DDCAPS_OVERLAYFOURCC 0x00002000u
#define DDCAPS_OVERLAYSTRETCH 0x00004000u
#define DDCAPS_COLORKEY 0x00400000u
#define DDCKEYCAPS_DESTOVERLAY 0x00000010u

#define DDBLT_COLORFILL 0x00000400u
#define DDBLT_WAIT 0x01000000u
#define DDLOCK_WAIT 0x00000001u
#define DDLOCK_READONLY 0x00000010u
#define DDLOCK_WRITEONLY 0x00000020u
#define DDFLIP_WAIT 0x00000001u
#define DDOVER_HIDE 0x00000200u
#define DDOVER_KEYDEST 0x00000400u
#define DDOVER_KEYDESTOVERRIDE 0x00000800u
#define DDOVER_SHOW 0x00004000u

#ifndef MAKEFOURCC
#define MAKEFOURCC(a, b, c, d)                                                                    \
  (static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) | \
   (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) | (static_cast<DWORD>(static_cast<BYTE>(d)) << 24))
#endif

// {15E65EC0-3B9C-11D2-B92F-00609797EA5B}
inline constexpr GUID IID_IDirectDraw7 = {0x15E65EC0, 0x3B9C, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};
// {06675A80-3B9B-11D2-B92F-00609797EA5B}
inline constexpr GUID IID_IDirectDrawSurface7 = {
    0x06675A80, 0x3B9B, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};

typedef struct _DDSCAPS2 {
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCaps3;
  DWORD dwCaps4;
} DDSCAPS2, *LPDDSCAPS2;

typedef struct _DDCOLORKEY {
  DWORD dwColorSpaceLowValue;
  DWORD dwColorSpaceHighValue;
} DDCOLORKEY, *LPDDCOLORKEY;

typedef struct _DDPIXELFORMAT {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwFourCC;
  DWORD dwRGBBitCount;
  DWORD dwRBitMask;
  DWORD dwGBitMask;
  DWORD dwBBitMask;
  DWORD dwRGBAlphaBitMask;
} DDPIXELFORMAT, *LPDDPIXELFORMAT;

typedef struct _DDSURFACEDESC2 {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHeight;
  DWORD dwWidth;
  LONG lPitch;
  DWORD dwBackBufferCount;
  DWORD dwMipMapCount;
  DWORD dwAlphaBitDepth;
  DWORD dwReserved;
  LPVOID lpSurface;
  DDCOLORKEY ddckCKDestOverlay;
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcOverlay;
  DDCOLORKEY ddckCKSrcBlt;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS2 ddsCaps;
  DWORD dwTextureStage;
} DDSURFACEDESC2, *LPDDSURFACEDESC2;

// The driver's capabilities, in the layout of the DirectX 7 record (380 bytes).
typedef struct _DDCAPS {
  DWORD dwSize;
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCKeyCaps;
  DWORD dwFXCaps;
  DWORD dwFXAlphaCaps;
  DWORD dwPalCaps;
  DWORD dwSVCaps;
  DWORD dwAlphaDepths[6];
  DWORD dwZBufferBitDepths;
  DWORD dwVidMemTotal;
  DWORD dwVidMemFree;
  DWORD dwMaxVisibleOverlays;
  DWORD dwCurrVisibleOverlays;
  DWORD dwNumFourCCCodes;
  DWORD dwRest[75];
} DDCAPS, *LPDDCAPS;
static_assert(sizeof(DDCAPS) == 380, "DDCAPS is the DirectX 7 record");

typedef struct _DDBLTFX {
  DWORD dwSize;
  DWORD dwDDFX;
  DWORD dwROP;
  DWORD dwOther[17];
  DWORD dwFillColor;
  DDCOLORKEY ddckDestColorkey;
  DDCOLORKEY ddckSrcColorkey;
} DDBLTFX, *LPDDBLTFX;

typedef struct _DDOVERLAYFX {
  DWORD dwSize;
  DWORD dwAlphaEdgeBlendBitDepth;
  DWORD dwAlphaEdgeBlend;
  DWORD dwReserved;
  DWORD dwAlphaDestConstBitDepth;
  DWORD dwAlphaDestConst;
  DWORD dwAlphaSrcConstBitDepth;
  DWORD dwAlphaSrcConst;
  DDCOLORKEY dckDestColorkey;
  DDCOLORKEY dckSrcColorkey;
  DWORD dwDDFX;
  DWORD dwFlags;
} DDOVERLAYFX, *LPDDOVERLAYFX;

typedef BOOL(CALLBACK* LPDDENUMCALLBACKEXA)(GUID* lpGUID, LPSTR lpDriverDescription, LPSTR lpDriverName,
                                            LPVOID lpContext, HMONITOR hm);

struct IDirectDrawSurface7;
typedef IDirectDrawSurface7* LPDIRECTDRAWSURFACE7;

// The overlay surfaces live in system memory; what an overlay shows goes to the X server's video
// adaptor (XVideo, an adaptor that takes images and has the XV_COLORKEY attribute), which paints it
// over the root window wherever the screen shows the key colour. There is no lost surface unless the
// test seam loses them.
struct IDirectDrawSurface7 : public IUnknown {
  // DDBLT_COLORFILL only: dwFillColor written into every 32-bit unit of the whole surface.
  STDMETHOD(Blt)(LPRECT lpDestRect, LPDIRECTDRAWSURFACE7 lpSrc, LPRECT lpSrcRect, DWORD dwFlags,
                 LPDDBLTFX lpDDBltFx) PURE;
  // Exchanges the front buffer's memory with its back buffer's; a shown overlay then shows the new
  // front. DDERR_NOTFLIPPABLE on a surface that is not the front of a flipping chain.
  STDMETHOD(Flip)(LPDIRECTDRAWSURFACE7 lpTargetOverride, DWORD dwFlags) PURE;
  // DDSCAPS_BACKBUFFER of a flipping overlay: its back buffer (a reference added); else DDERR_NOTFOUND.
  STDMETHOD(GetAttachedSurface)(LPDDSCAPS2 lpDDSCaps, LPDIRECTDRAWSURFACE7* lplpDDAttachedSurface) PURE;
  STDMETHOD(GetPixelFormat)(LPDDPIXELFORMAT lpDDPixelFormat) PURE;
  STDMETHOD(GetSurfaceDesc)(LPDDSURFACEDESC2 lpDDSurfaceDesc) PURE;
  STDMETHOD(IsLost)() PURE;
  // Overlay surfaces only (the primary surface is the X server's screen: DDERR_UNSUPPORTED).
  STDMETHOD(Lock)(LPRECT lpDestRect, LPDDSURFACEDESC2 lpDDSurfaceDesc, DWORD dwFlags, HANDLE hEvent) PURE;
  STDMETHOD(Restore)() PURE;
  STDMETHOD(Unlock)(LPRECT lpRect) PURE;
  // DDOVER_SHOW with DDOVER_KEYDESTOVERRIDE: the source rectangle of the front buffer scaled to the
  // destination rectangle of the screen, shown where the screen has the key (a COLORREF on the
  // 32-bit primary); DDOVER_HIDE stops it.
  STDMETHOD(UpdateOverlay)(LPRECT lpSrcRect, LPDIRECTDRAWSURFACE7 lpDDDestSurface, LPRECT lpDestRect, DWORD dwFlags,
                           LPDDOVERLAYFX lpDDOverlayFx) PURE;
};

struct IDirectDraw7 : public IUnknown {
  // Total and free bytes of the rendering adapter's memory (DDSCAPS_VIDEOMEMORY or
  // DDSCAPS_LOCALVIDMEM asked): the figure Linux offers for it (DRM sysfs VRAM, or the RAM a
  // software renderer uses), capped at 4 GiB - 1; free is the same figure (no use is tracked).
  // DDERR_NODIRECTDRAWHW when no figure is known.
  STDMETHOD(GetAvailableVidMem)(LPDDSCAPS2 lpDDSCaps2, LPDWORD lpdwTotal, LPDWORD lpdwFree) PURE;
  // Any window and DDSCL_NORMAL: DD_OK; other levels DDERR_UNSUPPORTED.
  STDMETHOD(SetCooperativeLevel)(HWND hWnd, DWORD dwFlags) PURE;
  // The primary surface (the screen, 32-bit RGB), or a flipping overlay (DDSCAPS_OVERLAY with one
  // back buffer) in a FourCC format the adaptor takes; DDERR_NOOVERLAYHW without an adaptor,
  // DDERR_INVALIDPIXELFORMAT for a format it does not take.
  STDMETHOD(CreateSurface)(LPDDSURFACEDESC2 lpDDSurfaceDesc2, LPDIRECTDRAWSURFACE7* lplpDDSurface,
                           IUnknown* pUnkOuter) PURE;
  // The overlay capabilities come from the X server's video adaptor: DDCAPS_OVERLAY (one that takes
  // images), DDCAPS_OVERLAYSTRETCH (XVideo scales), DDCKEYCAPS_DESTOVERLAY (it has XV_COLORKEY);
  // none without an adaptor or a display. The emulation caps (second record) are all zero.
  STDMETHOD(GetCaps)(LPDDCAPS lpDDDriverCaps, LPDDCAPS lpDDHELCaps) PURE;
};
typedef IDirectDraw7* LPDIRECTDRAW7;

// The primary device (null GUID, no monitor), then, with DDENUM_ATTACHEDSECONDARYDEVICES, one
// device per monitor in EnumDisplayMonitors order, named by its MONITORINFOEXA szDevice, with a
// GUID of its own; stops when the callback answers DDENUMRET_CANCEL.
HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA lpCallback, LPVOID lpContext, DWORD dwFlags);
// Any device GUID gives the same object: all monitors share the rendering adapter here. Also what
// LoadLibraryA("DDRAW.DLL") and GetProcAddress("DirectDrawCreateEx") give.
HRESULT DirectDrawCreateEx(GUID* lpGuid, LPVOID* lplpDD, REFIID iid, IUnknown* pUnkOuter);

namespace Platform {
namespace DDrawTest {

// An overlay adaptor in place of the X server's: what it can do and which FourCC formats it takes.
struct OverlayHardware {
  bool overlay = true, stretch = true, destColorKey = true;
  std::vector<DWORD> fourCCs;
};
// One picture the overlay put on the screen (at a show or a flip while shown).
struct OverlayFrame {
  DWORD fourCC = 0;
  int width = 0, height = 0, pitch = 0;
  std::vector<BYTE> bytes;  // height rows of pitch bytes
  RECT source = {0, 0, 0, 0}, dest = {0, 0, 0, 0};
  DWORD key = 0;
};
// From the next DirectDrawCreateEx on, overlays go to a recording adaptor; UseXVideo goes back.
void UseRecordingOverlay(const OverlayHardware& hardware);
void UseXVideo();
// What the recording adaptor showed, oldest first; emptied by UseRecordingOverlay.
std::vector<OverlayFrame> ShownFrames();
// Every existing surface reports DDERR_SURFACELOST until it is restored.
void LoseSurfaces();

}  // namespace DDrawTest
}  // namespace Platform
