/*
 * Drives the music as a queue of (code, argument) pairs over a list of tracks. Play and Stop fill
 * it through Push, where argument 1 marks an interrupt that may cut a wait short; Update pops the
 * commands in order and hands them to Execute. A sequence that plays once stays on kWaitForEnd
 * until its track no longer plays, then stops it and steps m_nPlaylistIndex, which starts the next
 * sequence. Commands act on m_nActiveTrack, which is -1 when no track is active.
 */
#include "Sound/CMusicPlayer.h"

#include "Sound/COggStream.h"
#include "Sound/DirectShowObject.h"
#include "Sound/SoundObject.h"
#include "Utils/CLogFile.h"

namespace {

const DWORD kBassConfigGlobalStreamVolume = 5;
const DWORD kBassSampleLoop = 4;
const DWORD kBassActivePlaying = 1;

template <class F>
bool Resolve(HMODULE module, const char* name, F* out) {
  *out = reinterpret_cast<F>(GetProcAddress(module, name));
  return *out != nullptr;
}

}  // namespace

// ---- tracks ----------------------------------------------------------------------------------

void CMusicPlayer::TTrack::Play(bool loop) {
  if (m_hBassStream) {
    // The third argument is a mask, so only the loop flag changes; a single play clears what an
    // earlier looped one set.
    m_pBass->ChannelFlags(m_hBassStream, loop ? kBassSampleLoop : 0, kBassSampleLoop);
    m_pBass->ChannelPlay(m_hBassStream, TRUE);
  } else if (m_pSound) {
    m_pSound->PlayBuffer(loop);
  } else if (m_pDirectShow) {
    m_pDirectShow->Play(loop);
  } else if (m_pOggStream) {
    m_pOggStream->Play(loop);
  }
}

void CMusicPlayer::TTrack::Stop() {
  if (m_hBassStream)
    m_pBass->ChannelStop(m_hBassStream);
  else if (m_pSound)
    m_pSound->Stop();
  else if (m_pDirectShow)
    m_pDirectShow->Stop();
  else if (m_pOggStream)
    m_pOggStream->Stop();
}

bool CMusicPlayer::TTrack::IsPlaying() {
  // Only the playing state counts: a paused or stalled channel answers with another non-zero code,
  // and kWaitForEnd takes its track as finished.
  if (m_hBassStream) return m_pBass->ChannelIsActive(m_hBassStream) == kBassActivePlaying;
  if (m_pSound) return m_pSound->IsPlaying();
  if (m_pDirectShow) return m_pDirectShow->IsPlaying();
  if (m_pOggStream) return m_pOggStream->IsPlaying();
  return false;
}

void CMusicPlayer::TTrack::SetVolume(int percent) {
  const int v = MapVolumeToRange(percent, m_nMinVolume, m_nMaxVolume);
  m_nVolume = v;
  if (m_hBassStream) {
    // BASS counts its stream volume from 0 to 10000, so a mapped value of 75 becomes 7500.
    m_dwSavedBassVolume = static_cast<DWORD>(v) * 100;
    // While a track is muted the new volume only replaces the saved one, so the streams stay
    // silent until the last unmute applies it.
    if (m_pBass->nMutedTracks > 0)
      m_pBass->dwSavedVolume = m_dwSavedBassVolume;
    else
      m_pBass->SetConfig(kBassConfigGlobalStreamVolume, m_dwSavedBassVolume);
  } else if (m_pSound) {
    m_pSound->SetVolume(v);
  } else if (m_pDirectShow) {
    m_pDirectShow->SetVolume(v);
  } else if (m_pOggStream && m_pOggStream->GetRing()) {
    m_pOggStream->GetRing()->SetVolume(v);
  }
}

void CMusicPlayer::TTrack::ToggleMute() {
  if (m_hBassStream) {
    // One mute for every stream: a second track's mute must not save the silence of the first,
    // which the last unmute would then restore for good.
    if (m_bMuted) {
      m_bMuted = false;
      if (--m_pBass->nMutedTracks == 0) m_pBass->SetConfig(kBassConfigGlobalStreamVolume, m_pBass->dwSavedVolume);
    } else {
      m_bMuted = true;
      // With two tracks muted the count goes 0, 1, 2 and only the step from 0 saves the volume;
      // only the step back to 0 restores it.
      if (m_pBass->nMutedTracks++ == 0) {
        m_pBass->dwSavedVolume = m_pBass->GetConfig(kBassConfigGlobalStreamVolume);
        m_pBass->SetConfig(kBassConfigGlobalStreamVolume, 0);
      }
    }
  } else if (m_pSound) {
    m_pSound->ToggleMute();
  } else if (m_pDirectShow) {
    m_pDirectShow->ToggleMute();
  } else if (m_pOggStream && m_pOggStream->GetRing()) {
    m_pOggStream->GetRing()->ToggleMute();
  }
  if (!m_hBassStream) m_bMuted = !m_bMuted;
}

// AddTrack also calls this after a failed open, when just one backend or none exists; deleting the
// null pointers does nothing.
void CMusicPlayer::TTrack::Release() {
  Stop();
  if (m_hBassStream) m_pBass->StreamFree(m_hBassStream);
  m_hBassStream = 0;
  delete m_pSound;
  m_pSound = nullptr;
  delete m_pDirectShow;
  m_pDirectShow = nullptr;
  delete m_pOggStream;
  m_pOggStream = nullptr;
}

// ---- player ----------------------------------------------------------------------------------

CMusicPlayer::CMusicPlayer() { LoadBass(); }

void CMusicPlayer::LoadBass() {
  m_hBass = LoadLibraryA("bass.dll");
  if (!m_hBass) {
    g_Log.Printf("Loading bass library FAILED!\n");
    return;
  }
  BassLibrary& b = m_Bass;
  bool all = true;
  // The &= does not short-circuit, so the lookups go on after a miss and GetVersion can still be
  // logged for a library that is refused.
  all &= Resolve(m_hBass, "BASS_Init", &b.Init);
  all &= Resolve(m_hBass, "BASS_Free", &b.Free);
  all &= Resolve(m_hBass, "BASS_SetConfig", &b.SetConfig);
  all &= Resolve(m_hBass, "BASS_GetConfig", &b.GetConfig);
  all &= Resolve(m_hBass, "BASS_GetVersion", &b.GetVersion);
  all &= Resolve(m_hBass, "BASS_StreamCreateFile", &b.StreamCreateFile);
  all &= Resolve(m_hBass, "BASS_StreamFree", &b.StreamFree);
  all &= Resolve(m_hBass, "BASS_ChannelPlay", &b.ChannelPlay);
  all &= Resolve(m_hBass, "BASS_ChannelStop", &b.ChannelStop);
  Resolve(m_hBass, "BASS_ErrorGetCode", &b.ErrorGetCode);
  all &= Resolve(m_hBass, "BASS_ChannelIsActive", &b.ChannelIsActive);
  all &= Resolve(m_hBass, "BASS_ChannelFlags", &b.ChannelFlags);
  // Optional, like BASS_ErrorGetCode above: without it the library is used, but with no plug-ins.
  Resolve(m_hBass, "BASS_PluginLoad", &b.PluginLoad);
  all &= Resolve(m_hBass, "BASS_ChannelGetPosition", &b.ChannelGetPosition);
  all &= Resolve(m_hBass, "BASS_ChannelBytes2Seconds", &b.ChannelBytes2Seconds);
  all &= Resolve(m_hBass, "BASS_ChannelGetLength", &b.ChannelGetLength);
  if (!all) {
    if (b.GetVersion) g_Log.Printf("Can't use bass library %x\n", b.GetVersion());
    FreeLibrary(m_hBass);
    m_hBass = nullptr;
    // The pointers lead into the module just freed, so they are cleared with it.
    m_Bass = BassLibrary();
    return;
  }
  g_Log.Printf("Using bass library %x\n", b.GetVersion());
  if (!b.Init(-1, 44100, 0, nullptr, nullptr)) {
    g_Log.Printf("Bass init FAILED with error: %d!\n", b.Error());
    FreeLibrary(m_hBass);
    m_hBass = nullptr;
    m_Bass = BassLibrary();
    return;
  }
  m_bUseBass = true;
  if (!b.PluginLoad) {
    g_Log.Printf("Bass: no BASS_PluginLoad function found!\n");
    return;
  }
  for (const char* plugin : {"basswma.dll", "bassmidi.dll", "bassflac.dll", "bass_aac.dll"})
    if (!b.PluginLoad(plugin, 0)) g_Log.Printf("Bass: FAILED to load %s with error: %d!\n", plugin, b.Error());
}

CMusicPlayer::~CMusicPlayer() {
  Stop();
  // Tracks go before the library, because Release still calls StreamFree through m_Bass.
  for (TTrack* t : m_Tracks) {
    t->Release();
    delete t;
  }
  m_Tracks.clear();
  if (m_bUseBass) {
    m_Bass.Free();
    FreeLibrary(m_hBass);
  }
  m_hBass = nullptr;
  m_bUseBass = false;
}

bool CMusicPlayer::AddTrack(const std::string& name, UINT id, int kind, int minVolume, int maxVolume) {
  auto* t = new TTrack();
  t->m_pBass = &m_Bass;
  bool made = false;
  if (m_bUseBass) {
    const BYTE* data = nullptr;
    DWORD size = 0;
    if ((id || !name.empty()) && FindSoundResource(id, name.c_str(), &data, &size)) {
      if (!data) {
        g_Log.Printf("  CMusicPlayer::AddTrack::LockResource error: returned NULL\n");
        delete t;
        return false;
      }
      // BASS reads the block in place, so the resource has to stay in memory while the stream
      // exists.
      t->m_hBassStream = m_Bass.StreamCreateFile(TRUE, data, 0, size, 0);
    }
    if (!t->m_hBassStream) t->m_hBassStream = m_Bass.StreamCreateFile(FALSE, name.c_str(), 0, 0, 0);
    if (t->m_hBassStream)
      made = true;
    else
      g_Log.Printf("BASS_StreamCreateFile FAILED with error: %d!\n", m_Bass.Error());
  }
  // kind matters only from here on, when BASS is absent or could not open the sound.
  if (!made) {
    if (kind == 2) {
      t->m_pDirectShow = new DirectShowObject();
      made = t->m_pDirectShow->Init() && t->m_pDirectShow->Open(name.c_str());
    } else if (kind == 1) {
      t->m_pOggStream = new COggStream();
      made = t->m_pOggStream->Init() && t->m_pOggStream->Open(id, name.c_str());
    } else {
      t->m_pSound = new SoundObject(false);
      made = SUCCEEDED(t->m_pSound->Create(id, name.c_str(), kind, false, false));
    }
  }
  if (!made) {
    t->Release();
    delete t;
    return false;
  }
  t->m_nMinVolume = minVolume;
  t->m_nMaxVolume = maxVolume;
  t->SetVolume(0);
  m_Tracks.push_back(t);
  return true;
}

void CMusicPlayer::Push(int code, int argument) {
  if (argument == 1) {
    // An interrupt drops the pending plain commands up to the first earlier interrupt.
    size_t n = 0;
    while (n < m_Commands.size() && m_Commands[n].second == 0) ++n;
    // While a track plays once, the queue holds kStop and kNextTrack. An interrupting kStop erases
    // both, so the playlist does not advance. With an earlier interrupt at the front, n is 0 and
    // nothing is dropped.
    m_Commands.erase(m_Commands.begin(), m_Commands.begin() + static_cast<long>(n));
    // Once the command is appended, the front of the queue is an interrupt, old or new, so Update
    // may pop it without testing for empty.
    m_bInterrupt = true;
  }
  m_Commands.emplace_back(code, argument);
}

void CMusicPlayer::Play(bool loop) {
  if (!m_Tracks.empty()) {
    if (m_nPlaylistIndex == -1) m_nPlaylistIndex = 0;
    m_bLoop = loop;
    // kIdle has no action of its own; as an interrupt it breaks off the wait of an earlier
    // sequence.
    Push(kIdle, 1);
    Push(kSetLowVolume, 0);
    Push(loop ? kPlayLooped : kPlayOnce, 0);
    Push(kSetHighVolume, 0);
    // A looped track has no end to wait for, so its sequence finishes here and leaves the player
    // at kIdle.
    if (!loop) {
      Push(kWaitForEnd, 0);
      Push(kStop, 0);
      Push(kNextTrack, 0);
    }
  }
  Update();
}

CMusicPlayer::TTrack* CMusicPlayer::ActiveTrack() {
  return m_nActiveTrack >= 0 && m_nActiveTrack < static_cast<int>(m_Tracks.size()) ? m_Tracks[m_nActiveTrack] : nullptr;
}

void CMusicPlayer::Execute(int code) {
  TTrack* active = ActiveTrack();
  switch (code) {
    case kStop:
      if (active) active->Stop();
      m_nActiveTrack = -1;
      m_nCurrentCommand = kIdle;
      break;
    case kPlayOnce:
    case kPlayLooped:
      m_nActiveTrack = m_nPlaylistIndex;
      if (TTrack* t = ActiveTrack()) t->Play(code == kPlayLooped);
      m_nCurrentCommand = kIdle;
      break;
    case kSetLowVolume:
      if (active) active->SetVolume(m_nLowVolume);
      m_nCurrentCommand = kIdle;
      break;
    case kSetHighVolume:
      if (active) active->SetVolume(m_nHighVolume);
      m_nCurrentCommand = kIdle;
      break;
    case kNextTrack:
      // Wraps round: with three tracks, index 2 steps to 3 and becomes 0.
      if (++m_nPlaylistIndex >= static_cast<int>(m_Tracks.size())) m_nPlaylistIndex = 0;
      m_nCurrentCommand = kIdle;
      // Play runs Update inside this call, which sets m_nCurrentCommand anew, so kIdle has to be
      // stored before it and not after.
      if (m_Commands.empty()) Play(m_bLoop);
      break;
    case kWaitForEnd:
      break;
    default:
      m_nCurrentCommand = kIdle;
      break;
  }
}

void CMusicPlayer::Update() {
  if (m_nPlaylistIndex == -1) return;
  for (;;) {
    if (!m_bInterrupt) {
      if (m_nCurrentCommand != kIdle) {
        if (m_nCurrentCommand == kWaitForEnd) {
          TTrack* active = ActiveTrack();
          // The end is only noted here; the commands behind the wait run at the next Update.
          if (!active || !active->IsPlaying()) m_nCurrentCommand = kIdle;
        }
        return;
      }
      if (m_Commands.empty()) return;
    }
    const std::pair<int, int> command = m_Commands.front();
    m_Commands.erase(m_Commands.begin());
    m_bInterrupt = !m_Commands.empty() && m_Commands.front().second == 1;
    m_nCurrentCommand = command.first;
    // Taken before Execute, whose call to Play refills the queue and would make this test fail.
    const bool nested = command.first == kNextTrack && m_Commands.empty();
    Execute(command.first);
    // The next-track command that queued a new sequence has run it already.
    if (nested) return;
  }
}

void CMusicPlayer::Stop() {
  if (m_nCurrentCommand != kWaitForEnd) return;
  Push(kStop, 1);
  Update();
}

void CMusicPlayer::SetVolume(int percent) {
  m_nHighVolume = percent;
  if (TTrack* t = ActiveTrack()) t->SetVolume(percent);
}

void CMusicPlayer::ToggleMute() {
  // Tracks that are not playing are toggled too, so the music stays muted when the playlist moves
  // on.
  for (TTrack* t : m_Tracks) t->ToggleMute();
}
