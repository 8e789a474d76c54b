// DirectShow's file playback graph as the music code calls it: a filter graph that renders an
// audio file (whatever libsndfile reads: WAVE, FLAC, Ogg Vorbis, Opus, MP3) into a DirectSound
// buffer of this layer, with the media control, completion event, position and volume
// interfaces. Audio only: the graph has no video window (IID_IVideoWindow is not offered). The
// interfaces derive from IUnknown alone (no IDispatch).
#pragma once

#include "Windows/WinCom.h"
#include "Windows/WinModules.h"
#include "Windows/WinTypes.h"

typedef double REFTIME;
typedef long OAFilterState;
#define OATRUE (-1)
#define OAFALSE 0
#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03
#define VFW_E_NOT_FOUND static_cast<HRESULT>(0x80040216u)
#define VFW_E_CANNOT_RENDER static_cast<HRESULT>(0x80040218u)
#define VFW_E_WRONG_STATE static_cast<HRESULT>(0x80040227u)
#define VFW_E_UNSUPPORTED_STREAM static_cast<HRESULT>(0x80040265u)
#define VFW_E_NO_AUDIO_HARDWARE static_cast<HRESULT>(0x80040256u)

inline constexpr GUID CLSID_FilterGraph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID IID_IGraphBuilder = {0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID IID_IMediaControl = {0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID IID_IMediaPosition = {0x56A868B2, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID IID_IBasicAudio = {0x56A868B3, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID IID_IVideoWindow = {0x56A868B4, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID IID_IMediaEvent = {0x56A868B6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

struct IGraphBuilder : public IUnknown {
  // One audio file (a regular file; VFW_E_NOT_FOUND otherwise, VFW_E_UNSUPPORTED_STREAM when
  // libsndfile cannot read it, VFW_E_NO_AUDIO_HARDWARE without a DirectSound device); the play
  // list argument is ignored. A second file replaces the first.
  STDMETHOD(RenderFile)(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) PURE;
};
struct IMediaControl : public IUnknown {
  STDMETHOD(Run)() PURE;   // plays from the current position
  STDMETHOD(Stop)() PURE;  // the position stays where it is
};
struct IMediaEvent : public IUnknown {
  // S_OK with EC_COMPLETE once the file has played to its end (one event per end); E_ABORT when
  // the time runs out; VFW_E_WRONG_STATE when the graph is not running or stops during the wait.
  STDMETHOD(WaitForCompletion)(LONG msTimeout, LONG* pEvCode) PURE;
};
struct IMediaPosition : public IUnknown {
  STDMETHOD(put_CurrentPosition)(REFTIME llTime) PURE;  // a running graph plays on from there
  STDMETHOD(get_Duration)(REFTIME* plength) PURE;
};
struct IBasicAudio : public IUnknown {
  STDMETHOD(put_Volume)(long lVolume) PURE;  // hundredths of a decibel, -10000 to 0
  STDMETHOD(get_Volume)(long* plVolume) PURE;
};
struct IVideoWindow : public IUnknown {
  STDMETHOD(put_AutoShow)(long AutoShow) PURE;
};

namespace Platform {
HRESULT CreateFilterGraph(const GUID& riid, LPVOID* ppv);
// The filter graph is CoCreateInstance's class CLSID_FilterGraph in every program that uses it.
inline const bool g_FilterGraphRegistered = RegisterComClass(CLSID_FilterGraph, &CreateFilterGraph);
}  // namespace Platform
