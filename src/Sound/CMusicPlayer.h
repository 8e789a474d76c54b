// The music player as the application frame uses it. Interim until the sound subsystem is built:
// it holds no tracks.
#pragma once

#include <vector>

class CMusicPlayer {
 public:
  struct TTrack {
    void ToggleMute() { m_bMuted = !m_bMuted; }
    void SetVolume(int percent) { m_nVolume = percent; }
    void Release() {}
    bool m_bMuted = false;
    int m_nVolume = 100;
  };

  CMusicPlayer() = default;
  void ToggleMute();
  void Stop();

  std::vector<TTrack> m_Tracks;
  int m_nCurrentTrack = -1;
  int m_nVolume = 100;
  bool m_bBassLoaded = false;
  bool m_bMuted = false;
};
