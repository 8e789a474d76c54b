// Sound objects as the application frame uses them. Interim: the frame's least needs until the
// sound subsystem is built; no sound is ever created, so every operation works on an empty list.
#pragma once

#include <string>

#include "Windows/WinCom.h"
#include "Windows/Windows.h"

class SoundObject {
 public:
  class CLoadingProgressHandler {
   public:
    virtual ~CLoadingProgressHandler() = default;
    virtual void OnLoadingProgress(int a, int b) = 0;
  };

  virtual ~SoundObject() = default;
  // The volume in percent of full; kept as given (no buffer to apply it to yet).
  HRESULT SetVolume(int percent);
  int GetVolumePercent() const { return m_nVolume; }
  // Whether the sound plays through a 3D buffer; none exists yet.
  bool Has3DBuffer() const { return m_b3DBuffer; }
  // Mutes every sound, or restores them when muted; two calls cancel each other.
  static void ToggleMuteAll();
  static bool IsMutedAll();
  static void UpdateAll();

  int m_nVolume = 100;
  bool m_b3DBuffer = false;
};

extern SoundObject::CLoadingProgressHandler* g_pSoundLoadingHandler;

// DirectSound set-up (negative when it fails) and its process-wide objects, null while absent.
HRESULT InitDirectSound(HWND hWnd);
extern IUnknown* g_pDS;
extern IUnknown* g_pDSBPrimary;
extern IUnknown* g_pDSListener;
