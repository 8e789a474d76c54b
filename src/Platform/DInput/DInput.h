// DirectInput 8: the system mouse as a device with relative axes. Only what the programs use.
#pragma once

#include "Windows/WinCom.h"
#include "Windows/WinTypes.h"

#ifndef DIRECTINPUT_VERSION
#define DIRECTINPUT_VERSION 0x0800
#endif

// {BF798030-483A-4DA2-AA99-5D64ED369700}
inline constexpr GUID IID_IDirectInput8A = {0xBF798030, 0x483A, 0x4DA2,
                                            {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
// {54D41080-DC15-4833-A41B-748F73A38179}
inline constexpr GUID IID_IDirectInputDevice8A = {0x54D41080, 0xDC15, 0x4833,
                                                  {0xA4, 0x1B, 0x74, 0x8F, 0x73, 0xA3, 0x81, 0x79}};
// {6F1D2B60-D5A0-11CF-BFC7-444553540000}
inline constexpr GUID GUID_SysMouse = {0x6F1D2B60, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// {6F1D2B61-D5A0-11CF-BFC7-444553540000}
inline constexpr GUID GUID_SysKeyboard = {0x6F1D2B61, 0xD5A0, 0x11CF,
                                          {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// Object types of a data format: {A36D02E0-C9F3-11CF-BFC7-444553540000} and the next ones.
inline constexpr GUID GUID_XAxis = {0xA36D02E0, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr GUID GUID_YAxis = {0xA36D02E1, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr GUID GUID_ZAxis = {0xA36D02E2, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// Results. Success codes are DI_OK and DI_NOEFFECT (nothing to do: already (un)acquired).
#define DI_OK S_OK
#define DI_NOEFFECT S_FALSE
#define DIERR_INVALIDPARAM E_INVALIDARG
#define DIERR_NOINTERFACE E_NOINTERFACE
#define DIERR_OUTOFMEMORY static_cast<HRESULT>(0x8007000Eu)
#define DIERR_NOTACQUIRED static_cast<HRESULT>(0x8007000Cu)   // Win32 ERROR_INVALID_ACCESS
#define DIERR_INPUTLOST static_cast<HRESULT>(0x8007001Eu)     // Win32 ERROR_READ_FAULT
#define DIERR_ACQUIRED static_cast<HRESULT>(0x800700AAu)      // Win32 ERROR_BUSY
#define DIERR_OLDDIRECTINPUTVERSION static_cast<HRESULT>(0x8007047Eu)
#define DIERR_BETADIRECTINPUTVERSION static_cast<HRESULT>(0x80070481u)
#define DIERR_DEVICENOTREG static_cast<HRESULT>(0x80040154u)  // REGDB_E_CLASSNOTREG
#define DIERR_NOAGGREGATION static_cast<HRESULT>(0x80040110u) // CLASS_E_NOAGGREGATION

// Data formats.
#define DIDF_ABSAXIS 0x00000001u
#define DIDF_RELAXIS 0x00000002u
#define DIDFT_RELAXIS 0x00000001u
#define DIDFT_ABSAXIS 0x00000002u
#define DIDFT_AXIS 0x00000003u
#define DIDFT_PSHBUTTON 0x00000004u
#define DIDFT_TGLBUTTON 0x00000008u
#define DIDFT_BUTTON 0x0000000Cu
#define DIDFT_ANYINSTANCE 0x00FFFF00u
#define DIDFT_OPTIONAL 0x80000000u

typedef struct _DIOBJECTDATAFORMAT {
  const GUID* pguid;
  DWORD dwOfs;
  DWORD dwType;
  DWORD dwFlags;
} DIOBJECTDATAFORMAT, *LPDIOBJECTDATAFORMAT;
typedef const DIOBJECTDATAFORMAT* LPCDIOBJECTDATAFORMAT;

typedef struct _DIDATAFORMAT {
  DWORD dwSize;     // sizeof(DIDATAFORMAT)
  DWORD dwObjSize;  // sizeof(DIOBJECTDATAFORMAT)
  DWORD dwFlags;
  DWORD dwDataSize;
  DWORD dwNumObjs;
  LPDIOBJECTDATAFORMAT rgodf;
} DIDATAFORMAT, *LPDIDATAFORMAT;
typedef const DIDATAFORMAT* LPCDIDATAFORMAT;

// The mouse state of the standard mouse format: motion since the last read (the axes are
// relative), the wheel in WHEEL_DELTA steps of 120, buttons 0x80 while down (left, right,
// middle, fourth).
typedef struct _DIMOUSESTATE {
  LONG lX;
  LONG lY;
  LONG lZ;
  BYTE rgbButtons[4];
} DIMOUSESTATE, *LPDIMOUSESTATE;
#define DIMOFS_X 0
#define DIMOFS_Y 4
#define DIMOFS_Z 8
#define DIMOFS_BUTTON0 12
#define DIMOFS_BUTTON1 13
#define DIMOFS_BUTTON2 14
#define DIMOFS_BUTTON3 15

// The standard mouse format: three relative axes (the wheel optional) and four buttons (the
// last two optional) laid out as DIMOUSESTATE.
extern const DIDATAFORMAT c_dfDIMouse;

struct IDirectInputDevice8A : public IUnknown {
  // Stores the format; only formats with the layout of c_dfDIMouse are known here (others:
  // DIERR_INVALIDPARAM). DIERR_ACQUIRED while acquired.
  STDMETHOD(SetDataFormat)(LPCDIDATAFORMAT lpdf) PURE;
  // Starts the reading: motion counts from here. DI_NOEFFECT when acquired already;
  // DIERR_INVALIDPARAM before a data format is set.
  STDMETHOD(Acquire)() PURE;
  // DI_NOEFFECT when not acquired.
  STDMETHOD(Unacquire)() PURE;
  // The state in the data format (cbData must be its size, else DIERR_INVALIDPARAM);
  // DIERR_NOTACQUIRED when not acquired, DIERR_INPUTLOST (and unacquired) when the device was
  // taken away. On X11 the motion is the pointer's: XInput 2 raw motion of relative devices,
  // else the pointer's movement between reads; the wheel from raw button events 4 and 5 (none
  // without XInput 2); buttons from the pointer state (the fourth from raw button 8). Headless:
  // no motion, no buttons.
  STDMETHOD(GetDeviceState)(DWORD cbData, LPVOID lpvData) PURE;
};
typedef IDirectInputDevice8A* LPDIRECTINPUTDEVICE8A;

struct IDirectInput8A : public IUnknown {
  // GUID_SysMouse only (other devices: DIERR_DEVICENOTREG). The device holds a reference to
  // this object until it is released.
  STDMETHOD(CreateDevice)(REFGUID rguid, LPDIRECTINPUTDEVICE8A* lplpDirectInputDevice, LPUNKNOWN pUnkOuter) PURE;
};
typedef IDirectInput8A* LPDIRECTINPUT8A;

// An object of this process (no COM registration behind it). Version 0x0800 and
// IID_IDirectInput8A only; a null instance is DIERR_INVALIDPARAM, an older
// version DIERR_OLDDIRECTINPUTVERSION, a newer one DIERR_BETADIRECTINPUTVERSION, aggregation
// DIERR_NOAGGREGATION.
HRESULT DirectInput8Create(HINSTANCE hinst, DWORD dwVersion, REFIID riidltf, LPVOID* ppvOut, LPUNKNOWN punkOuter);
