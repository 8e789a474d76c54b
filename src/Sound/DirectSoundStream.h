// A DirectSound secondary buffer of a few seconds used as a ring: written from outside, played
// looping, with a monitor thread that stops it once everything written has been played.
#pragma once

#include "Sound/CThread.h"
#include "Sound/SoundDevice.h"

class DirectSoundStream : public CThreadImpl<DirectSoundStream> {
 public:
  // The ring of ringBytes in the format; ownerLock (may be null) serialises the monitor's stop
  // with the owner's writers.
  DirectSoundStream(const WAVEFORMATEX& format, DWORD ringBytes, DWORD flags, CRITICAL_SECTION* ownerLock);
  ~DirectSoundStream() override;
  HRESULT GetCreateResult() const { return m_hrCreate; }

  DWORD GetAvailableSize();
  bool AddSoundData(const BYTE* data, DWORD size);
  bool Play();
  bool Stop();
  bool SetVolume(int percent);
  int GetVolume();
  void ToggleMute();

  bool IsPlaying() const { return m_nState == 2; }
  bool HasEnded() const { return m_bEnded; }
  bool HasBuffer() const { return m_pSoundBuffer != nullptr; }
  DWORD GetRingSize() const { return m_Caps.dwBufferBytes; }
  const WAVEFORMATEX& GetFormat() const { return m_Format; }
  // The most a writer adds at once and the free space it waits for: 40960 and 81920 bytes, or a
  // quarter and a half of a ring too small for those, so that slow streams refill too.
  DWORD GetPieceSize() const;
  DWORD GetRefillThreshold() const { return 2 * GetPieceSize(); }
  DWORD GetWritten() const { return m_dwWritten; }

  DWORD Run();

 private:
  IDirectSoundBuffer* m_pSoundBuffer = nullptr;
  DSBCAPS m_Caps = {};
  DSBUFFERDESC m_Desc = {};
  WAVEFORMATEX m_Format = {};
  DWORD m_dwWritePosition = 0;
  int m_nSavedVolume = 100;
  int m_nVolume = 100;  // the last volume set, which a mute saves
  bool m_bMuted = false;
  std::atomic<bool> m_bEnded{false};
  std::atomic<DWORD> m_dwWritten{0};
  std::atomic<DWORD> m_dwStartTime{0};
  std::atomic<int> m_nState{1};
  CRITICAL_SECTION* m_pOwnerLock;
  HRESULT m_hrCreate = E_FAIL;
};
