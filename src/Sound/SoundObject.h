// One sound decoded whole into one DirectSound secondary buffer, optionally with a 3D buffer,
// and the list of every live sound.
#pragma once

#include <string>
#include <vector>

#include "Sound/CSoundRead.h"
#include "Sound/SoundDevice.h"

class SoundObject {
 public:
  class CLoadingProgressHandler {
   public:
    virtual ~CLoadingProgressHandler() = default;
    virtual void OnLoadingProgress(int a, int b) = 0;
  };

  // A sound of the sound list; a music track's sound stays out of it (listed false), so that
  // muting the sounds never touches the music.
  explicit SoundObject(bool listed = true);
  ~SoundObject();
  SoundObject(const SoundObject&) = delete;
  SoundObject& operator=(const SoundObject&) = delete;

  // Reader kind 0 is WAVE, 1 Ogg Vorbis.
  HRESULT Create(UINT id, const char* name, int readerKind, bool is3D, bool frequencyControl);
  HRESULT CreateStaticBuffer(UINT id, const char* name, int readerKind, bool is3D, bool frequencyControl);
  HRESULT FillBuffer();
  HRESULT RestoreBuffers();
  HRESULT PlayBuffer(bool loop);
  HRESULT PlayBufferRepeat(int count);
  HRESULT Stop();
  HRESULT SetPlayPosition(float seconds);
  HRESULT SetVolume(int percent);
  int GetVolume();
  HRESULT SetObjectProperties(float minDistance);
  // Stores the scene-space position and hands it to the 3D buffer (DirectSound is y-up).
  HRESULT SetPosition(float x, float y, float z);
  bool IsPlaying();
  // Flips this sound's own mute, as ToggleMuteAll does for each sound of the list.
  void ToggleMute();

  // The loading-progress steps that creating the named sound reports (one per piece read), 0
  // when it cannot be read.
  static DWORD CountLoadingSteps(UINT id, const char* name, int readerKind);
  static int ToggleMuteAll();
  // Mutes or unmutes every sound of the list, whatever each one's mute was.
  static void SetMuteAll(bool muted);
  static void UpdateAll();
  static const std::vector<SoundObject*>& List();

  IDirectSoundBuffer* m_pDSBuffer = nullptr;
  IDirectSound3DBuffer* m_pDS3DBuffer = nullptr;
  DS3DBUFFER m_3DParams = {};
  DWORD m_dwBufferSize = 0;
  float m_fDuration = 0.0f;
  CSoundRead* m_pReader = nullptr;
  std::string m_strName;
  int m_nMinVolume = 0;
  int m_nMaxVolume = 100;
  int m_nVolume = 100;
  BOOL m_bMuted = FALSE;
  int m_nPlaysLeft = 0;
  float m_Position[3] = {0, 0, 0};

 private:
  HRESULT StartBuffer(DWORD playFlags, int plays);
  bool m_bListed;
  UINT m_uResourceId = 0;   // what Create read, to refill a lost buffer
  std::string m_strSource;
};

extern SoundObject::CLoadingProgressHandler* g_pSoundLoadingHandler;
