#include "CAmbientSounds.h"

#include <algorithm>

#include "D3DApplication/CScreensaverApp.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Sound/CMusicPlayer.h"
#include "Sound/Playlist.h"
#include "Sound/SoundObject.h"
#include "Utils/CLogFile.h"
#include "Utils/NamePattern.h"
#include "Utils/FormatString.h"
#include "Utils/TuningControl.h"
#include "Windows/WinCrt.h"

namespace {

float Fraction() { return static_cast<float>(crt_rand()) / 32767.0f; }

void PlaceAt(SoundObject* sound, Object* object) {
  const D3DXMATRIX& m = object->m_WorldMatrix;
  sound->SetPosition(m._41, m._42, m._43);
}

std::string BirdCallName(int i) { return FormatString("Bird_call_%02i.ogg", i); }

// The set's timers (each started at minus a random part of the minimum delay held before) and
// its delays from the tuning values "<prefix>.TimeMin" and "<prefix>.TimeMax".
void ApplyTimes(CAmbientSounds::RandomSoundSet& set, int timers, TuningControl* pTuning, const std::string& prefix,
                float minDefault, float maxDefault) {
  set.m_nTimers = timers;
  set.m_Timers.resize(static_cast<size_t>(timers));
  for (CLocalTimer& t : set.m_Timers) t.SetTime(-Fraction() * set.m_fMinDelay);
  set.m_fMaxDelay = *pTuning->Get(prefix + ".TimeMax", maxDefault);
  set.m_fMinDelay = *pTuning->Get(prefix + ".TimeMin", minDefault);
}

}  // namespace

void CAmbientSounds::Load(CScreensaverApp* pApp, Scene* pScene, TuningControl* pTuning) {
  m_pTuning = pTuning;
  if (pScene)
    if (Object* bells = pScene->FindObject("Dummy_sound_bells01")) m_Bells.m_Positions.Add(bells);
  m_Bells.m_Sounds.Add(pApp->LoadSound("Church_Bells_mono.ogg", true, false));
  if (pScene) {
    for (Object* o : pScene->FindObjects(kRiverPattern)) {
      if (o->GetType() != 0) continue;  // geometry objects only
      SoundObject* river = pApp->LoadSound("Small_river_01.ogg", true, false);
      m_Rivers.push_back(river);
      PlaceAt(river, o);
    }
  }
  m_pAmbience = pApp->LoadSound("Birds_loop.ogg", false, false);
  if (pScene) {
    for (Object* o : pScene->FindObjects(kBirdPattern))
      if (o->GetType() == 0) m_Birds.m_Positions.Add(o);
    // The leaves' manager has taken the crowns out of the scene's names by now (it draws them
    // itself); the scene still holds them, and the birds still sit in them.
    NamePattern::Pattern birds;
    std::string why;
    NamePattern::Compile(kBirdPattern, false, &birds, &why);
    for (Object* o : pScene->m_RefusedObjects)
      if (o && o->GetType() == 0 && NamePattern::Matches(o->GetName(), birds)) m_Birds.m_Positions.Add(o);
  }
  for (int i = 1; i <= kBirdCalls; ++i) m_Birds.m_Sounds.Add(pApp->LoadSound(BirdCallName(i), true, false));
  ApplySoundSettings();
}

DWORD CAmbientSounds::CountLoadingSteps(DWORD rivers) {
  return SoundObject::CountLoadingSteps(0, "Church_Bells_mono.ogg", 1) +
         rivers * SoundObject::CountLoadingSteps(0, "Small_river_01.ogg", 1) +
         SoundObject::CountLoadingSteps(0, "Birds_loop.ogg", 1) +
         DWORD(kBirdCalls) * SoundObject::CountLoadingSteps(0, BirdCallName(1).c_str(), 1);
}

void CAmbientSounds::ApplySoundSettings() {
  if (!m_pTuning) return;
  ApplyTimes(m_Bells, 1, m_pTuning, "Sounds.ChurchBells", 0.0f, 0.0f);
  const float bellsDistance = *m_pTuning->Get("Sounds.ChurchBells.MinDist", 0.0f);
  for (SoundObject* s : m_Bells.m_Sounds.m_Items) s->SetObjectProperties(bellsDistance);
  // Two timers: now and then two birds call at once.
  ApplyTimes(m_Birds, 2, m_pTuning, "Sounds.Birds", 2.0f, 9.0f);
  const float birdsDistance = *m_pTuning->Get("Sounds.Birds.MinDist", 12.0f);
  for (SoundObject* s : m_Birds.m_Sounds.m_Items) s->SetObjectProperties(birdsDistance);
  const float riverDistance = *m_pTuning->Get("Sounds.River.MinDist", 0.0f);
  for (SoundObject* s : m_Rivers) s->SetObjectProperties(riverDistance);
  if (m_pAmbience) {
    // A tuning file without the key keeps the birds at full range instead of silencing them.
    m_pAmbience->m_nMinVolume = 0;
    m_pAmbience->m_nMaxVolume = static_cast<int>(*m_pTuning->Get("Sounds.Ambient.MaxVolume", 100.0f));
    m_pAmbience->SetVolume(m_pAmbience->m_nVolume);
  }
  const float rolloff = *m_pTuning->Get("Sounds.RolloffFactor", 1.0f);
  if (g_pDSListener) {
    const HRESULT hr = g_pDSListener->SetRolloffFactor(rolloff, DS3D_IMMEDIATE);
    if (FAILED(hr))
      g_Log.Printf("  SetRolloffFactor error: SetRolloffFactor returned %s\n", SoundErrorString(hr));
    else
      g_ListenerParams.flRolloffFactor = rolloff;  // the frame's listener update sets the whole record
  }
}

void CAmbientSounds::Update() {
  if (!m_bLoopsStarted) {
    if (m_pAmbience) m_pAmbience->PlayBuffer(true);
    // Each river from its own point of the loop: in step, the same water from two places would
    // sound as one louder source with its swells twice as plain.
    for (size_t i = 0; i < m_Rivers.size(); ++i) {
      SoundObject* s = m_Rivers[i];
      if (i > 0) s->SetPlayPosition(s->m_fDuration * static_cast<float>(i) / static_cast<float>(m_Rivers.size()));
      s->PlayBuffer(true);
    }
    m_bLoopsStarted = true;
  }
  PlayRandomSounds();
}

void CAmbientSounds::PlayRandomSounds() {
  PlayRandomSounds(m_Bells);
  PlayRandomSounds(m_Birds);
}

void CAmbientSounds::PlayRandomSounds(RandomSoundSet& set) {
  if (set.m_Positions.IsEmpty() || set.m_Sounds.IsEmpty()) return;
  for (CLocalTimer& timer : set.m_Timers) {
    if (!(timer.GetTime() > 0.0)) continue;
    float delay = set.m_fMinDelay + Fraction() * (set.m_fMaxDelay - set.m_fMinDelay);
    const std::vector<int> candidates = set.m_Sounds.GetLeastUsedCandidates();
    const int index = candidates.empty() ? crt_rand() % static_cast<int>(set.m_Sounds.m_Items.size())
                                         : candidates[static_cast<size_t>(crt_rand()) % candidates.size()];
    set.m_Sounds.m_nCurrent = index;
    ++set.m_Sounds.m_Usage[static_cast<size_t>(index)];
    SoundObject* sound = set.m_Sounds.m_Items[static_cast<size_t>(index)];
    Object* where = set.m_Positions.Select();
    // Delays of 0 would restart the bell every frame: the next ring waits for this one to end.
    delay = std::max(delay, std::max(sound->m_fDuration, 1.0f));
    timer.SetTime(-delay);
    set.m_Playing.emplace_back(sound, where);
    PlaceAt(sound, where);
    sound->PlayBufferRepeat(set.m_nMinRepeats + crt_rand() % (set.m_nMaxRepeats - set.m_nMinRepeats + 1));
  }
  auto& playing = set.m_Playing;
  playing.erase(std::remove_if(playing.begin(), playing.end(),
                               [](const std::pair<SoundObject*, Object*>& p) {
                                 SoundObject* s = p.first;
                                 if (!s->m_pDSBuffer || !(s->IsPlaying() || s->m_nPlaysLeft > 1)) return true;
                                 PlaceAt(s, p.second);
                                 return false;
                               }),
                playing.end());
}

bool CAmbientSounds::SetUpMusic(CMusicPlayer* pPlayer, int usePlaylist, const std::string& playlistText) {
  if (!pPlayer) return true;
  if (usePlaylist != 0) {
    for (const std::string& file : ReadPlaylist(playlistText))
      pPlayer->AddTrack(file, 0, IsOggTrackName(file) ? 1 : 2, 0, 100);
    if (!pPlayer->m_Tracks.empty()) return false;
    g_Log.Printf("Warning: the playlist gives no music, the scene's music plays\n");
  }
  pPlayer->AddTrack("Hollowmere.ogg", 0, 1, 0, 100);
  if (!pPlayer->m_Tracks.empty()) {
    pPlayer->m_Tracks[0]->m_nMinVolume = 0;
    pPlayer->m_Tracks[0]->m_nMaxVolume = 50;
  }
  return true;
}
