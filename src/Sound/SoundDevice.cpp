/*
 * Opens and closes the DirectSound device and converts between percentages and DirectSound
 * volumes. InitDirectSound fills the globals in dependency order: device, primary buffer,
 * listener, then output format and saved volume. Other sound code uses these globals directly; a
 * DirectSoundStream, for one, creates its buffer through g_pDS and gets none while that is null.
 * ReleaseDirectSound puts the volume back and undoes the rest. The device details on the way are
 * written to the log.
 */
#include "Sound/SoundDevice.h"

#include <cmath>

#include "D3DX9/DxErr.h"
#include "DShow/DShow.h"
#include "Utils/CLogFile.h"

IDirectSound8* g_pDS = nullptr;
IDirectSoundBuffer* g_pDSBPrimary = nullptr;
IDirectSound3DListener* g_pDSListener = nullptr;
DSCAPS g_DSCaps = {};
DS3DLISTENER g_ListenerParams = {};
D3DVECTOR g_vListenerPosition = {0, 0, 0};
LONG g_lSavedPrimaryVolume = 0;

BOOL CALLBACK SoundDeviceEnumCallback(LPGUID, LPCSTR description, LPCSTR module, LPVOID) {
  g_Log.Printf(" Sound device: %s\n", description ? description : "");
  g_Log.Printf(" Device module: %s\n", module ? module : "");
  // TRUE asks DirectSound to go on to the next device; FALSE would end the list here.
  return TRUE;
}

std::string GetSoundDeviceSpeakerConfig() {
  DWORD config = 0;
  if (!g_pDS) return "unknown speaker config";
  const HRESULT hr = g_pDS->GetSpeakerConfig(&config);
  if (FAILED(hr)) {
    g_Log.Printf("  GetSoundDeviceSpeakerConfig error: GetSpeakerConfig returned %s\n", SoundErrorString(hr));
    return "unknown speaker config";
  }
  // The value packs two things: the arrangement in the low byte and, for stereo, the angle between
  // the speakers in a higher one. The two macros take them apart.
  switch (DSSPEAKER_CONFIG(config)) {
    case DSSPEAKER_DIRECTOUT:
      return "The audio is passed through directly, without being configured for speakers.";
    case DSSPEAKER_HEADPHONE:
      return "The audio is played through headphones.";
    case DSSPEAKER_MONO:
      return "The audio is played through a single speaker.";
    case DSSPEAKER_QUAD:
      return "The audio is played through quadraphonic speakers.";
    case DSSPEAKER_STEREO: {
      std::string s = "The audio is played through stereo speakers.\n";
      switch (DSSPEAKER_GEOMETRY(config)) {
        case DSSPEAKER_GEOMETRY_MIN:
          return s + "The speakers are directed over an arc of 5 degrees.";
        case DSSPEAKER_GEOMETRY_NARROW:
          return s + "The speakers are directed over an arc of 10 degrees.";
        case DSSPEAKER_GEOMETRY_WIDE:
          return s + "The speakers are directed over an arc of 20 degrees.";
        case DSSPEAKER_GEOMETRY_MAX:
          return s + "The speakers are directed over an arc of 180 degrees.";
        default:
          return s;
      }
    }
    case DSSPEAKER_SURROUND:
      return "The audio is played through surround speakers.";
    case DSSPEAKER_5POINT1:
      return "The audio is played through a speaker arrangement of five surround speakers with a subwoofer.";
    case DSSPEAKER_7POINT1:
      return "The audio is played through a speaker arrangement of seven surround speakers with a subwoofer.";
    default:
      return "unknown speaker config";
  }
}

namespace {

void LogCaps() {
  g_DSCaps = {};
  // DirectSound checks dwSize to know the structure's version, so it is set after the clearing and
  // before the call.
  g_DSCaps.dwSize = sizeof(DSCAPS);
  const HRESULT hr = g_pDS->GetCaps(&g_DSCaps);
  if (FAILED(hr)) g_Log.Printf("  GetSoundDeviceBufferCaps error: GetCaps returned %s\n", SoundErrorString(hr));
  g_Log.Printf(" Sound device parameters:\n");
  static const struct {
    DWORD flag;
    const char* text;
  } kFlags[] = {
      {DSCAPS_EMULDRIVER, "  is being emulated through the waveform-audio functions\n"},
      {DSCAPS_PRIMARY16BIT, "  supports primary sound buffers with 16-bit samples\n"},
      {DSCAPS_PRIMARYSTEREO, "  supports stereo primary buffers\n"},
      {DSCAPS_SECONDARY16BIT, "  supports hardware-mixed secondary sound buffers with 16-bit samples\n"},
      {DSCAPS_SECONDARYSTEREO, "  supports hardware-mixed stereo secondary buffers\n"},
  };
  for (const auto& f : kFlags)
    if (g_DSCaps.dwFlags & f.flag) g_Log.Printf("%s", f.text);
  g_Log.Printf("  supports sample rates from %u Hz to %u Hz\n", g_DSCaps.dwMinSecondarySampleRate,
               g_DSCaps.dwMaxSecondarySampleRate);
  g_Log.Printf("  number of unallocated static buffers %u\n", g_DSCaps.dwFreeHwMixingStaticBuffers);
  g_Log.Printf("  maximum number of static buffers %u\n", g_DSCaps.dwMaxHwMixingStaticBuffers);
  g_Log.Printf("  number of unallocated 3-D buffers %u\n", g_DSCaps.dwFreeHw3DStaticBuffers);
  g_Log.Printf("  maximum number of static 3-D buffers %u\n", g_DSCaps.dwMaxHw3DStaticBuffers);
  g_Log.Printf("%s\n", GetSoundDeviceSpeakerConfig().c_str());
}

}  // namespace

// On a failure the function returns at once and leaves what it has created so far in the globals,
// where ReleaseDirectSound releases whatever is not null.
HRESULT InitDirectSound(HWND hWnd) {
  HRESULT hr = CoInitialize(nullptr);
  if (FAILED(hr)) {
    g_Log.Printf("  InitDirectSound error: CoInitialize returned %s\n", SoundErrorString(hr));
    return hr;
  }
  DirectSoundEnumerateA(SoundDeviceEnumCallback, nullptr);
  hr = DirectSoundCreate8(nullptr, &g_pDS, nullptr);
  if (FAILED(hr)) {
    g_Log.Printf("  InitDirectSound error: DirectSoundCreate8 returned %s\n", SoundErrorString(hr));
    return hr;
  }
  LogCaps();
  // Priority level is what allows the SetFormat call on the primary buffer below; at the normal
  // level it would be refused.
  hr = g_pDS->SetCooperativeLevel(hWnd, DSSCL_PRIORITY);
  if (FAILED(hr)) {
    g_Log.Printf("  InitDirectSound error: SetCooperativeLevel returned %s\n", SoundErrorString(hr));
    return hr;
  }
  DSBUFFERDESC desc = {};
  desc.dwSize = sizeof(desc);
  // A primary buffer is described without size and format, so those fields stay zero. CTRL3D is
  // needed to get the listener interface from it.
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
  hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr);
  if (FAILED(hr)) {
    g_Log.Printf("  InitDirectSound error: CreateSoundBuffer with DSBCAPS_CTRLVOLUME returned %s\n",
                 SoundErrorString(hr));
    // Sound without a volume control on the primary buffer is better than none, so the creation is
    // tried once more without that flag.
    desc.dwFlags &= ~DSBCAPS_CTRLVOLUME;
    hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr);
    if (FAILED(hr)) {
      g_Log.Printf("  InitDirectSound error: CreateSoundBuffer returned %s\n", SoundErrorString(hr));
      return hr;
    }
  }
  hr = g_pDSBPrimary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&g_pDSListener));
  if (FAILED(hr)) {
    g_Log.Printf("  InitDirectSound error: QueryInterface( IID_IDirectSound3DListener8 ) returned %s\n",
                 SoundErrorString(hr));
    return hr;
  }
  g_ListenerParams = {};
  g_ListenerParams.dwSize = sizeof(DS3DLISTENER);
  // Loads the listener's current settings, so that g_ListenerParams starts from the device's
  // values and not from zeros.
  g_pDSListener->GetAllParameters(&g_ListenerParams);
  g_vListenerPosition = {0, 0, 0};
  WAVEFORMATEX f = {};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = 44100;
  f.wBitsPerSample = 16;
  // Two channels of 16 bits are 2 * 2 = 4 bytes per frame, and 44100 frames of 4 bytes are 176400
  // bytes per second. The three values must agree or the format is rejected.
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = 176400;
  hr = g_pDSBPrimary->SetFormat(&f);
  if (FAILED(hr)) {
    g_Log.Printf("  InitDirectSound error: SetFormat returned %s\n", SoundErrorString(hr));
    return hr;
  }
  // The result of GetVolume is not checked. If the buffer was made without volume control the
  // value stays 0, which is full volume.
  g_lSavedPrimaryVolume = 0;
  g_pDSBPrimary->GetVolume(&g_lSavedPrimaryVolume);
  return S_OK;
}

void ReleaseDirectSound() {
  g_Log.Printf(" Release g_pDSBPrimary\n");
  if (g_pDSBPrimary) {
    // The saved volume has to be restored while the buffer still exists.
    g_pDSBPrimary->SetVolume(g_lSavedPrimaryVolume);
    g_pDSBPrimary->Release();
    g_pDSBPrimary = nullptr;
  }
  g_Log.Printf(" Release g_pDSListener\n");
  if (g_pDSListener) {
    g_pDSListener->Release();
    g_pDSListener = nullptr;
  }
  g_Log.Printf(" Release g_pDS\n");
  if (g_pDS) {
    g_pDS->Release();
    g_pDS = nullptr;
  }
  // Balances the CoInitialize of InitDirectSound and comes last, after the interfaces have been
  // released.
  CoUninitialize();
}

// DirectSound counts volume in hundredths of a decibel, from -10000 for silence to 0 for full. The
// curve is 5000 * log10(percent / 100): 100 gives 0, 50 gives -1505, 10 gives -5000 and 1 gives
// -10000. Zero and below are handled first because their logarithm does not exist, and values
// above 100 are cut to 0. DirectShow's put_Volume uses the same scale, so DirectShowObject shares
// this function.
LONG PercentToDirectSoundVolume(int percent) {
  if (percent <= 0) return DSBVOLUME_MIN;
  const float v = std::floor(5000.0f * std::log10(static_cast<float>(percent) * 0.01f) + 0.5f);
  return static_cast<LONG>(std::max(static_cast<float>(DSBVOLUME_MIN), std::min(v, static_cast<float>(DSBVOLUME_MAX))));
}

int DirectSoundVolumeToPercent(LONG volume) {
  if (volume <= DSBVOLUME_MIN) return 0;
  // The inverse curve, 100 * 10^(volume / 5000), rounded to the nearest whole number: -1505 gives
  // about 50.003 and so 50 again.
  return static_cast<int>(std::floor(100.0f * std::pow(10.0f, static_cast<float>(volume) * 0.0002f) + 0.5f));
}

// Scales a percentage into the span from minimum to maximum: 50 in the span 20 to 60 is 0.5 * 40 +
// 20 = 40. The fraction is cut off, not rounded, and the result is held within 0 to 100. The full
// span returns the input as it is, without that limit.
int MapVolumeToRange(int percent, int minimum, int maximum) {
  if (minimum == 0 && maximum == 100) return percent;
  const float v = static_cast<float>(percent) * 0.01f * (static_cast<float>(maximum) - static_cast<float>(minimum)) +
                  static_cast<float>(minimum);
  return std::max(0, std::min(100, static_cast<int>(v)));
}

// The table is searched first and gives the symbolic names of common DirectSound and DirectShow
// codes. Codes not in it go to DXGetErrorStringA.
const char* SoundErrorString(HRESULT hr) {
  static const struct {
    HRESULT hr;
    const char* name;
  } kNames[] = {
      {DS_NO_VIRTUALIZATION, "DS_NO_VIRTUALIZATION"}, {DSERR_ALLOCATED, "DSERR_ALLOCATED"},
      {DSERR_CONTROLUNAVAIL, "DSERR_CONTROLUNAVAIL"}, {DSERR_INVALIDPARAM, "DSERR_INVALIDPARAM"},
      {DSERR_PRIOLEVELNEEDED, "DSERR_PRIOLEVELNEEDED"}, {DSERR_OUTOFMEMORY, "DSERR_OUTOFMEMORY"},
      {DSERR_BADFORMAT, "DSERR_BADFORMAT"},           {DSERR_NODRIVER, "DSERR_NODRIVER"},
      {DSERR_BUFFERLOST, "DSERR_BUFFERLOST"},         {DSERR_UNINITIALIZED, "DSERR_UNINITIALIZED"},
      {DSERR_NOINTERFACE, "DSERR_NOINTERFACE"},       {VFW_E_NOT_FOUND, "VFW_E_NOT_FOUND"},
      {VFW_E_WRONG_STATE, "VFW_E_WRONG_STATE"},       {VFW_E_UNSUPPORTED_STREAM, "VFW_E_UNSUPPORTED_STREAM"},
      {VFW_E_NO_AUDIO_HARDWARE, "VFW_E_NO_AUDIO_HARDWARE"}, {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
  };
  for (const auto& e : kNames)
    if (e.hr == hr) return e.name;
  return DXGetErrorStringA(hr);
}
