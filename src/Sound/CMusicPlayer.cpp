#include "Sound/CMusicPlayer.h"

void CMusicPlayer::ToggleMute() {
  m_bMuted = !m_bMuted;
  for (TTrack& t : m_Tracks) t.ToggleMute();
}

void CMusicPlayer::Stop() {}
