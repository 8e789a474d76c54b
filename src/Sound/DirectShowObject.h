// A DirectShow filter graph that plays any file the system can render, with a thread that waits
// for the end of the file to loop it or to stop.
#pragma once

#include <atomic>
#include <string>

#include "DShow/DShow.h"
#include "Sound/CThread.h"
#include "Sound/SoundDevice.h"

class DirectShowObject : public CThreadImpl<DirectShowObject> {
 public:
  DirectShowObject();
  ~DirectShowObject() override;

  // The filter graph and its interfaces; false when there is no graph.
  bool Init();
  // Renders the file (a name in the ANSI code page, of any length); false when it cannot.
  bool Open(const char* name);
  void Play(bool loop);
  bool Stop();
  bool Rewind();
  bool SetVolume(int percent);
  void ToggleMute();
  bool IsPlaying() const { return m_nState == 2; }
  int GetState() const { return m_nState; }

  DWORD Run();

 private:
  // Stops a playing graph and rewinds it; the caller holds m_Lock.
  bool StopGraph();

  IGraphBuilder* m_pGraphBuilder = nullptr;
  IMediaControl* m_pMediaControl = nullptr;
  IMediaPosition* m_pMediaPosition = nullptr;
  IMediaEvent* m_pMediaEvent = nullptr;
  IBasicAudio* m_pBasicAudio = nullptr;
  int m_nSavedVolume = 0;
  int m_nVolume = 100;  // the last volume set, which a mute saves
  bool m_bMuted = false;
  std::atomic<bool> m_bLoop{false};
  std::atomic<int> m_nState{0};
  // Orders the thread's end-of-file stop against Play and Stop; every Play and Stop starts a new
  // generation, so an end that belongs to an earlier one stops nothing.
  CRITICAL_SECTION m_Lock;
  unsigned m_nGeneration = 0;
};
