// DirectDraw: display-device enumeration and the video memory. Only what the programs use;
// surfaces come with the callers that need them.
#pragma once

#include "Windows/WinCom.h"
#include "Windows/Windows.h"

#define DD_OK S_OK
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_UNSUPPORTED static_cast<HRESULT>(0x80004001u)
#define DDERR_NODIRECTDRAWHW static_cast<HRESULT>(0x88760253u)
#define DDENUM_ATTACHEDSECONDARYDEVICES 0x00000001u
#define DDENUMRET_OK TRUE
#define DDENUMRET_CANCEL FALSE
#define DDSCAPS_VIDEOMEMORY 0x00004000u
#define DDSCAPS_LOCALVIDMEM 0x10000000u

// {15E65EC0-3B9C-11D2-B92F-00609797EA5B}
inline constexpr GUID IID_IDirectDraw7 = {0x15E65EC0, 0x3B9C, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};

typedef struct _DDSCAPS2 {
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCaps3;
  DWORD dwCaps4;
} DDSCAPS2, *LPDDSCAPS2;

typedef BOOL(CALLBACK* LPDDENUMCALLBACKEXA)(GUID* lpGUID, LPSTR lpDriverDescription, LPSTR lpDriverName,
                                            LPVOID lpContext, HMONITOR hm);

struct IDirectDraw7 : public IUnknown {
  // Total and free bytes of the rendering adapter's memory (DDSCAPS_VIDEOMEMORY or
  // DDSCAPS_LOCALVIDMEM asked): the figure Linux offers for it (DRM sysfs VRAM, or the RAM a
  // software renderer uses), capped at 4 GiB - 1; free is the same figure (no use is tracked).
  // DDERR_NODIRECTDRAWHW when no figure is known.
  STDMETHOD(GetAvailableVidMem)(LPDDSCAPS2 lpDDSCaps2, LPDWORD lpdwTotal, LPDWORD lpdwFree) PURE;
};
typedef IDirectDraw7* LPDIRECTDRAW7;

// The primary device (null GUID, no monitor), then, with DDENUM_ATTACHEDSECONDARYDEVICES, one
// device per monitor in EnumDisplayMonitors order, named by its MONITORINFOEXA szDevice, with a
// GUID of its own; stops when the callback answers DDENUMRET_CANCEL.
HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA lpCallback, LPVOID lpContext, DWORD dwFlags);
// Any device GUID gives the same object: all monitors share the rendering adapter here.
HRESULT DirectDrawCreateEx(GUID* lpGuid, LPVOID* lplpDD, REFIID iid, IUnknown* pUnkOuter);
