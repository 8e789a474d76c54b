// An Ogg Vorbis track decoded on its own thread, piece by piece, into a DirectSoundStream.
// Every decode runs on the stream thread; the main thread only changes the state and wakes it.
#pragma once

#include <atomic>

#include "Sound/COggSoundRead.h"
#include "Sound/CThread.h"
#include "Sound/DirectSoundStream.h"
#include "Windows/WinModules.h"

class COggStream : public CThreadImpl<COggStream> {
 public:
  COggStream();
  ~COggStream() override;

  bool Init();
  bool Open(UINT id, const char* name);
  // One step of decoding into the ring (on the stream thread); true when data or the silence
  // tail was written.
  bool Refill();
  void Play(bool loop);
  bool Stop();
  bool IsPlaying() const { return m_nState == 2 || m_nState == 3 || m_nState == 4; }
  int GetState() const { return m_nState; }
  DirectSoundStream* GetRing() { return m_pRing; }

  DWORD Run();

 private:
  // Resets the reader and writes two pieces, then starts the ring (on the stream thread).
  void Start();
  bool Write(const BYTE* data, DWORD size, unsigned generation);
  bool RingIsFull();
  // Whether the ring has more room than its refill threshold (read under the lock: a Stop on
  // another thread resets it).
  bool NeedsRefill();

  COggSoundRead* m_pReader = nullptr;
  DirectSoundStream* m_pRing = nullptr;
  BYTE* m_pDecode = nullptr;
  HLOCAL m_hDecode = nullptr;
  CRITICAL_SECTION m_Lock = {};
  std::atomic<int> m_nState{0};
  std::atomic<bool> m_bStartPending{false};
  std::atomic<unsigned> m_nGeneration{0};  // grows with every Play and Stop; stale pieces are dropped
  int m_nFails = 0;
};
