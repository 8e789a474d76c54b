// DirectSound 8 as the sound code calls it, over OpenAL Soft: one OpenAL device and context per
// process, shared by every IDirectSound8. A secondary buffer is a block of memory that a mixer
// thread of this layer streams into an OpenAL source in 20 ms pieces, a third of a second ahead
// of its play cursor (the write cursor), so data written behind the play cursor while it plays (a
// ring) is heard as on Windows. The mixer asks for real-time (else raised) priority.
// 3D settings apply at once (DS3D_DEFERRED is taken as DS3D_IMMEDIATE); positions keep
// DirectSound's left-handed axes (z is negated for OpenAL). Attenuation is OpenAL's clamped
// inverse distance (the I3DL2 law): full up to the minimum distance d0, then d0 / (d0 + rolloff
// * (d - d0)); at the default rolloff of 1 that is d0 / d.
#pragma once

#include "D3D9/D3D9.h"
#include "Windows/WinCom.h"
#include "Windows/WinMM.h"
#include "Windows/WinTypes.h"

#define _FACDS 0x878
#define MAKE_DSHRESULT(code) static_cast<HRESULT>((1u << 31) | (_FACDS << 16) | (code))
#define DS_OK S_OK
#define DS_NO_VIRTUALIZATION static_cast<HRESULT>((_FACDS << 16) | 10)
#define DSERR_ALLOCATED MAKE_DSHRESULT(10)
#define DSERR_CONTROLUNAVAIL MAKE_DSHRESULT(30)
#define DSERR_INVALIDPARAM E_INVALIDARG
#define DSERR_INVALIDCALL MAKE_DSHRESULT(50)
#define DSERR_GENERIC E_FAIL
#define DSERR_PRIOLEVELNEEDED MAKE_DSHRESULT(70)
#define DSERR_OUTOFMEMORY E_OUTOFMEMORY
#define DSERR_BADFORMAT MAKE_DSHRESULT(100)
#define DSERR_NODRIVER MAKE_DSHRESULT(120)
#define DSERR_BUFFERLOST MAKE_DSHRESULT(150)
#define DSERR_UNINITIALIZED MAKE_DSHRESULT(170)
#define DSERR_NOINTERFACE E_NOINTERFACE

#define DSSCL_NORMAL 0x00000001
#define DSSCL_PRIORITY 0x00000002

#define DSCAPS_PRIMARYMONO 0x00000001
#define DSCAPS_PRIMARYSTEREO 0x00000002
#define DSCAPS_PRIMARY8BIT 0x00000004
#define DSCAPS_PRIMARY16BIT 0x00000008
#define DSCAPS_CONTINUOUSRATE 0x00000010
#define DSCAPS_EMULDRIVER 0x00000020
#define DSCAPS_CERTIFIED 0x00000040
#define DSCAPS_SECONDARYMONO 0x00000100
#define DSCAPS_SECONDARYSTEREO 0x00000200
#define DSCAPS_SECONDARY8BIT 0x00000400
#define DSCAPS_SECONDARY16BIT 0x00000800

#define DSBCAPS_PRIMARYBUFFER 0x00000001
#define DSBCAPS_STATIC 0x00000002
#define DSBCAPS_LOCHARDWARE 0x00000004
#define DSBCAPS_LOCSOFTWARE 0x00000008
#define DSBCAPS_CTRL3D 0x00000010
#define DSBCAPS_CTRLFREQUENCY 0x00000020
#define DSBCAPS_CTRLPAN 0x00000040
#define DSBCAPS_CTRLVOLUME 0x00000080
#define DSBCAPS_CTRLPOSITIONNOTIFY 0x00000100
#define DSBCAPS_GLOBALFOCUS 0x00008000
#define DSBCAPS_GETCURRENTPOSITION2 0x00010000

#define DSBPLAY_LOOPING 0x00000001
#define DSBSTATUS_PLAYING 0x00000001
#define DSBSTATUS_BUFFERLOST 0x00000002
#define DSBSTATUS_LOOPING 0x00000004
#define DSBLOCK_FROMWRITECURSOR 0x00000001
#define DSBLOCK_ENTIREBUFFER 0x00000002

#define DSBSIZE_MIN 4
#define DSBSIZE_MAX 0x0FFFFFFF
#define DSBVOLUME_MIN (-10000)
#define DSBVOLUME_MAX 0

#define DS3D_IMMEDIATE 0x00000000
#define DS3D_DEFERRED 0x00000001
#define DS3DMODE_NORMAL 0x00000000
#define DS3DMODE_HEADRELATIVE 0x00000001
#define DS3DMODE_DISABLE 0x00000002
#define DS3D_DEFAULTMINDISTANCE 1.0f
#define DS3D_DEFAULTMAXDISTANCE 1000000000.0f
#define DS3D_DEFAULTDISTANCEFACTOR 1.0f
#define DS3D_DEFAULTROLLOFFFACTOR 1.0f
#define DS3D_DEFAULTDOPPLERFACTOR 1.0f

#define DSSPEAKER_DIRECTOUT 0x00000000
#define DSSPEAKER_HEADPHONE 0x00000001
#define DSSPEAKER_MONO 0x00000002
#define DSSPEAKER_QUAD 0x00000003
#define DSSPEAKER_STEREO 0x00000004
#define DSSPEAKER_SURROUND 0x00000005
#define DSSPEAKER_5POINT1 0x00000006
#define DSSPEAKER_7POINT1 0x00000007
#define DSSPEAKER_GEOMETRY_MIN 0x00000005
#define DSSPEAKER_GEOMETRY_NARROW 0x0000000A
#define DSSPEAKER_GEOMETRY_WIDE 0x00000014
#define DSSPEAKER_GEOMETRY_MAX 0x000000B4
#define DSSPEAKER_COMBINED(c, g) (static_cast<DWORD>(static_cast<BYTE>(c)) | (static_cast<DWORD>(static_cast<BYTE>(g)) << 16))
#define DSSPEAKER_CONFIG(a) static_cast<BYTE>(a)
#define DSSPEAKER_GEOMETRY(a) static_cast<BYTE>((static_cast<DWORD>(a) >> 16) & 0x00FF)

typedef struct _DSCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwMinSecondarySampleRate;
  DWORD dwMaxSecondarySampleRate;
  DWORD dwPrimaryBuffers;
  DWORD dwMaxHwMixingAllBuffers;
  DWORD dwMaxHwMixingStaticBuffers;
  DWORD dwMaxHwMixingStreamingBuffers;
  DWORD dwFreeHwMixingAllBuffers;
  DWORD dwFreeHwMixingStaticBuffers;
  DWORD dwFreeHwMixingStreamingBuffers;
  DWORD dwMaxHw3DAllBuffers;
  DWORD dwMaxHw3DStaticBuffers;
  DWORD dwMaxHw3DStreamingBuffers;
  DWORD dwFreeHw3DAllBuffers;
  DWORD dwFreeHw3DStaticBuffers;
  DWORD dwFreeHw3DStreamingBuffers;
  DWORD dwTotalHwMemBytes;
  DWORD dwFreeHwMemBytes;
  DWORD dwMaxContigFreeHwMemBytes;
  DWORD dwUnlockTransferRateHwBuffers;
  DWORD dwPlayCpuOverheadSwBuffers;
  DWORD dwReserved1;
  DWORD dwReserved2;
} DSCAPS, *LPDSCAPS;
static_assert(sizeof(DSCAPS) == 96, "DSCAPS keeps its size");

typedef struct _DSBCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwUnlockTransferRate;
  DWORD dwPlayCpuOverhead;
} DSBCAPS, *LPDSBCAPS;

typedef struct _DSBUFFERDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  LPWAVEFORMATEX lpwfxFormat;
  GUID guid3DAlgorithm;
} DSBUFFERDESC, *LPDSBUFFERDESC;
typedef const DSBUFFERDESC* LPCDSBUFFERDESC;

typedef struct _DS3DBUFFER {
  DWORD dwSize;
  D3DVECTOR vPosition;
  D3DVECTOR vVelocity;
  DWORD dwInsideConeAngle;
  DWORD dwOutsideConeAngle;
  D3DVECTOR vConeOrientation;
  LONG lConeOutsideVolume;
  float flMinDistance;
  float flMaxDistance;
  DWORD dwMode;
} DS3DBUFFER, *LPDS3DBUFFER;
static_assert(sizeof(DS3DBUFFER) == 64, "DS3DBUFFER keeps its size");

typedef struct _DS3DLISTENER {
  DWORD dwSize;
  D3DVECTOR vPosition;
  D3DVECTOR vVelocity;
  D3DVECTOR vOrientFront;
  D3DVECTOR vOrientTop;
  float flDistanceFactor;
  float flRolloffFactor;
  float flDopplerFactor;
} DS3DLISTENER, *LPDS3DLISTENER;
static_assert(sizeof(DS3DLISTENER) == 64, "DS3DLISTENER keeps its size");

// {279AFA85-4981-11CE-A521-0020AF0BE560}
inline constexpr GUID IID_IDirectSoundBuffer = {0x279AFA85, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
// {279AFA84-4981-11CE-A521-0020AF0BE560}
inline constexpr GUID IID_IDirectSound3DListener = {0x279AFA84, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
// {279AFA86-4981-11CE-A521-0020AF0BE560}
inline constexpr GUID IID_IDirectSound3DBuffer = {0x279AFA86, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
// {C50A7E93-F395-4834-9EF6-7FA99DE50966}
inline constexpr GUID IID_IDirectSound8 = {0xC50A7E93, 0xF395, 0x4834, {0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09, 0x66}};
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define DS3DALG_DEFAULT GUID_NULL
typedef const GUID* LPCGUID;
typedef GUID* LPGUID;

struct IDirectSoundBuffer : public IUnknown {
  STDMETHOD(GetCaps)(LPDSBCAPS pDSBufferCaps) PURE;
  STDMETHOD(GetCurrentPosition)(LPDWORD pdwCurrentPlayCursor, LPDWORD pdwCurrentWriteCursor) PURE;
  STDMETHOD(GetVolume)(LONG* plVolume) PURE;
  STDMETHOD(GetStatus)(LPDWORD pdwStatus) PURE;
  // One region, or two when the range wraps past the end; DSERR_BUFFERLOST while lost.
  STDMETHOD(Lock)(DWORD dwOffset, DWORD dwBytes, LPVOID* ppvAudioPtr1, LPDWORD pdwAudioBytes1, LPVOID* ppvAudioPtr2,
                  LPDWORD pdwAudioBytes2, DWORD dwFlags) PURE;
  STDMETHOD(Play)(DWORD dwReserved1, DWORD dwPriority, DWORD dwFlags) PURE;
  STDMETHOD(SetCurrentPosition)(DWORD dwNewPosition) PURE;
  STDMETHOD(SetFormat)(LPCWAVEFORMATEX pcfxFormat) PURE;  // primary buffer only; OpenAL mixes at its own rate
  STDMETHOD(SetVolume)(LONG lVolume) PURE;                // gain 10^(mB / 2000); the primary's is the listener's
  STDMETHOD(Stop)() PURE;
  STDMETHOD(Unlock)(LPVOID pvAudioPtr1, DWORD dwAudioBytes1, LPVOID pvAudioPtr2, DWORD dwAudioBytes2) PURE;
  STDMETHOD(Restore)() PURE;  // the memory comes back zeroed
};
typedef IDirectSoundBuffer* LPDIRECTSOUNDBUFFER;

struct IDirectSound3DBuffer : public IUnknown {
  STDMETHOD(GetAllParameters)(LPDS3DBUFFER pDs3dBuffer) PURE;
  STDMETHOD(GetPosition)(D3DVECTOR* pvPosition) PURE;
  STDMETHOD(SetAllParameters)(const DS3DBUFFER* pcDs3dBuffer, DWORD dwApply) PURE;
  STDMETHOD(SetMaxDistance)(float flMaxDistance, DWORD dwApply) PURE;
  STDMETHOD(SetMinDistance)(float flMinDistance, DWORD dwApply) PURE;
  STDMETHOD(SetPosition)(float x, float y, float z, DWORD dwApply) PURE;
};
typedef IDirectSound3DBuffer* LPDIRECTSOUND3DBUFFER;

struct IDirectSound3DListener : public IUnknown {
  STDMETHOD(GetAllParameters)(LPDS3DLISTENER pListener) PURE;
  STDMETHOD(SetAllParameters)(const DS3DLISTENER* pcListener, DWORD dwApply) PURE;
  STDMETHOD(SetDistanceFactor)(float flDistanceFactor, DWORD dwApply) PURE;  // kept; OpenAL's speed of sound follows
  STDMETHOD(SetDopplerFactor)(float flDopplerFactor, DWORD dwApply) PURE;
  STDMETHOD(SetOrientation)(float xFront, float yFront, float zFront, float xTop, float yTop, float zTop,
                            DWORD dwApply) PURE;
  STDMETHOD(SetPosition)(float x, float y, float z, DWORD dwApply) PURE;
  STDMETHOD(SetRolloffFactor)(float flRolloffFactor, DWORD dwApply) PURE;  // every source's rolloff
  STDMETHOD(SetVelocity)(float x, float y, float z, DWORD dwApply) PURE;
};
typedef IDirectSound3DListener* LPDIRECTSOUND3DLISTENER;

struct IDirectSound8 : public IUnknown {
  // 3D buffers must be mono (DSERR_INVALIDPARAM), as on Windows; 8- and 16-bit PCM, 1 or 2 channels.
  STDMETHOD(CreateSoundBuffer)(LPCDSBUFFERDESC pcDSBufferDesc, LPDIRECTSOUNDBUFFER* ppDSBuffer, IUnknown* pUnkOuter) PURE;
  STDMETHOD(GetCaps)(LPDSCAPS pDSCaps) PURE;  // software mixing only: no hardware buffers
  STDMETHOD(SetCooperativeLevel)(HWND hwnd, DWORD dwLevel) PURE;  // recorded; no other program is shut out
  STDMETHOD(GetSpeakerConfig)(LPDWORD pdwSpeakerConfig) PURE;     // stereo, wide, unless a test sets another
};
typedef IDirectSound8* LPDIRECTSOUND8;

typedef BOOL(CALLBACK* LPDSENUMCALLBACKA)(LPGUID, LPCSTR, LPCSTR, LPVOID);
// "Primary Sound Driver" (no GUID) first, then each OpenAL output device, module "OpenAL Soft".
HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA pDSEnumCallback, LPVOID pContext);
// Opens OpenAL's default device (shared by every IDirectSound8 of the process); DSERR_NODRIVER
// when OpenAL has no device (no back end works, as on a machine without sound).
// Test seam: HOLLOWMERE_DSOUND_HANG=1 makes it never return.
HRESULT DirectSoundCreate8(LPCGUID pcGuidDevice, LPDIRECTSOUND8* ppDS8, IUnknown* pUnkOuter);
