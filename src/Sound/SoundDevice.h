// The process-wide DirectSound device, its primary buffer and 3D listener, and the volume law
// that maps percent to hundredths of a decibel for every back end of the sound subsystem.
#pragma once

#include <string>

#include "DSound/DSound.h"
#include "Windows/Windows.h"

extern IDirectSound8* g_pDS;
extern IDirectSoundBuffer* g_pDSBPrimary;
extern IDirectSound3DListener* g_pDSListener;
extern DSCAPS g_DSCaps;
// The listener's parameters (the application fills and sets them each frame) and its position
// before the axis exchange.
extern DS3DLISTENER g_ListenerParams;
extern D3DVECTOR g_vListenerPosition;
// The primary buffer's volume right after set-up, restored before it is released.
extern LONG g_lSavedPrimaryVolume;

// Opens the default sound device for the window; logs the device and returns the failing code.
HRESULT InitDirectSound(HWND hWnd);
BOOL CALLBACK SoundDeviceEnumCallback(LPGUID guid, LPCSTR description, LPCSTR module, LPVOID context);
std::string GetSoundDeviceSpeakerConfig();
// Releases the primary buffer (after restoring its volume), the listener and the device.
void ReleaseDirectSound();

// 0 gives -10000; p gives floor(5000 log10(p / 100) + 0.5).
LONG PercentToDirectSoundVolume(int percent);
// -10000 gives 0; v gives floor(100 * 10^(v / 5000) + 0.5).
int DirectSoundVolumeToPercent(LONG volume);
// The volume v of a range: trunc(v / 100 * (maximum - minimum) + minimum), kept within 0..100
// (a range given upside down does not wrap); the whole range 0..100 gives v itself.
int MapVolumeToRange(int percent, int minimum, int maximum);

// The DirectX name of a DirectSound, DirectShow or COM result.
const char* SoundErrorString(HRESULT hr);
