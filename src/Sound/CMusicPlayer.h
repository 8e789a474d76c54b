// The background music: the scene's own track, looped, or the user's playlist, each track once
// in order. A queue of commands run by the per-frame Update makes starting a track, setting its
// volume, waiting for its end and moving on steps of one sequence. Each track plays through the
// BASS library when it is present, else through an Ogg stream, a DirectShow graph or a static
// buffer.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Windows/WinModules.h"
#include "Windows/Windows.h"

class SoundObject;
class DirectShowObject;
class COggStream;

// The entry points of the BASS library that the player resolves by name.
struct BassLibrary {
  typedef uint64_t QWORD;
  BOOL (*Init)(int device, DWORD freq, DWORD flags, HWND win, const void* clsid) = nullptr;
  BOOL (*Free)() = nullptr;
  BOOL (*SetConfig)(DWORD option, DWORD value) = nullptr;
  DWORD (*GetConfig)(DWORD option) = nullptr;
  DWORD (*GetVersion)() = nullptr;
  DWORD (*StreamCreateFile)(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) = nullptr;
  BOOL (*StreamFree)(DWORD handle) = nullptr;
  BOOL (*ChannelPlay)(DWORD handle, BOOL restart) = nullptr;
  BOOL (*ChannelStop)(DWORD handle) = nullptr;
  int (*ErrorGetCode)() = nullptr;
  DWORD (*ChannelIsActive)(DWORD handle) = nullptr;
  DWORD (*ChannelFlags)(DWORD handle, DWORD flags, DWORD mask) = nullptr;
  DWORD (*PluginLoad)(const char* file, DWORD flags) = nullptr;
  QWORD (*ChannelGetPosition)(DWORD handle, DWORD mode) = nullptr;
  double (*ChannelBytes2Seconds)(DWORD handle, QWORD pos) = nullptr;
  QWORD (*ChannelGetLength)(DWORD handle, DWORD mode) = nullptr;
  // The library's stream volume is one for all streams, so its mute is one too: the first
  // muted track saves it and silences the streams, the last unmuted one restores it.
  int nMutedTracks = 0;
  DWORD dwSavedVolume = 0;
  // BASS_ErrorGetCode's answer, or -1 when the library has none.
  int Error() const { return ErrorGetCode ? ErrorGetCode() : -1; }
};

class CMusicPlayer {
 public:
  enum { kStop = 0, kPlayOnce = 1, kPlayLooped = 2, kSetLowVolume = 4, kSetHighVolume = 5, kNextTrack = 8,
         kWaitForEnd = 9, kIdle = 11 };

  struct TTrack {
    SoundObject* m_pSound = nullptr;
    DirectShowObject* m_pDirectShow = nullptr;
    COggStream* m_pOggStream = nullptr;
    DWORD m_hBassStream = 0;
    DWORD m_dwSavedBassVolume = 0;
    bool m_bMuted = false;
    int m_nMinVolume = 0;
    int m_nMaxVolume = 100;
    int m_nVolume = 100;
    BassLibrary* m_pBass = nullptr;

    void Play(bool loop);
    void Stop();
    bool IsPlaying();
    void SetVolume(int percent);
    void ToggleMute();
    void SetMute(bool muted) {
      if (m_bMuted != muted) ToggleMute();
    }
    void Release();
  };

  CMusicPlayer();
  ~CMusicPlayer();
  CMusicPlayer(const CMusicPlayer&) = delete;
  CMusicPlayer& operator=(const CMusicPlayer&) = delete;

  // Kind 0: WAVE data in a static buffer; 1: an Ogg Vorbis stream; 2: a file through DirectShow.
  bool AddTrack(const std::string& name, UINT id, int kind, int minVolume, int maxVolume);
  void Play(bool loop);
  void Update();
  void Stop();
  void SetVolume(int percent);
  void ToggleMute();

  HMODULE m_hBass = nullptr;
  bool m_bUseBass = false;
  std::vector<std::pair<int, int>> m_Commands;
  bool m_bInterrupt = false;
  int m_nCurrentCommand = kStop;
  std::vector<TTrack*> m_Tracks;
  int m_nPlaylistIndex = -1;
  int m_nActiveTrack = -1;
  bool m_bLoop = false;
  int m_nHighVolume = 100;
  int m_nLowVolume = 0;
  BassLibrary m_Bass;

 private:
  void LoadBass();
  void Push(int code, int argument);
  void Execute(int code);
  TTrack* ActiveTrack();
};
