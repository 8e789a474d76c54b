// The scene's soundscape: a looping ambience of leaves, birds' calls at random times from random
// tree crowns, looping river sounds at the river marks and church bells that ring at random
// intervals from the bell mark; and the music set-up, the scene's own track looped or the
// user's playlist.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Scene/CRandomSelector.h"
#include "Utils/CLocalTimer.h"
#include "Windows/Windows.h"

class CMusicPlayer;
class CScreensaverApp;
class Object;
class Scene;
class SoundObject;
class TuningControl;

class CAmbientSounds {
 public:
  struct RandomSoundSet {
    float m_fMinDelay = 0.0f;
    float m_fMaxDelay = 0.0f;
    int m_nMinRepeats = 1;
    int m_nMaxRepeats = 1;
    int m_nTimers = 0;
    std::vector<CLocalTimer> m_Timers;
    std::vector<std::pair<SoundObject*, Object*>> m_Playing;
    CRandomSelector<Object*> m_Positions;
    CRandomSelector<SoundObject*> m_Sounds;
  };

  // Loads the bells, the rivers, the ambience and the birds' calls through the application
  // (which owns the sounds) and applies the tuning values; only while sounds are available.
  void Load(CScreensaverApp* pApp, Scene* pScene, TuningControl* pTuning);
  // The loading-screen steps that Load reports for the scene's sounds with that many rivers.
  static DWORD CountLoadingSteps(DWORD rivers);
  // The river marks: geometry objects whose whole name matches.
  static constexpr const char* kRiverPattern = "Dummy_sound_river.*";
  // Where the birds call from: the tree crowns, geometry objects whose whole name matches.
  static constexpr const char* kBirdPattern = ".*_leaves[0-9]+";
  static constexpr int kBirdCalls = 24;  // "Bird_call_01.ogg" ... "Bird_call_24.ogg": six birds, four songs each
  // The "Sounds." tuning values; again on every change of one of them.
  void ApplySoundSettings();
  // Per frame: starts the loops once, then rings the bells and lets the birds call.
  void Update();
  void PlayRandomSounds();
  // One set: each expired timer plays one of its sounds at one of its places.
  static void PlayRandomSounds(RandomSoundSet& set);

  // The music: "Hollowmere.ogg" looped (its range 0 to 50) when usePlaylist is 0, else the
  // playlist's files (Ogg tracks by their extension, any case; DirectShow tracks otherwise).
  // A playlist that gives no track falls back to the scene's music. Returns whether the music
  // loops (the scene's track) or plays once per track (the playlist).
  static bool SetUpMusic(CMusicPlayer* pPlayer, int usePlaylist, const std::string& playlistText);

  RandomSoundSet m_Bells;
  RandomSoundSet m_Birds;
  SoundObject* m_pAmbience = nullptr;
  std::vector<SoundObject*> m_Rivers;
  bool m_bLoopsStarted = false;

 private:
  TuningControl* m_pTuning = nullptr;
};
