// RIFF WAVE data through the multimedia file I/O.
#pragma once

#include "Sound/CSoundRead.h"

class CWaveSoundRead : public CSoundRead {
 public:
  CWaveSoundRead() = default;
  ~CWaveSoundRead() override;
  HRESULT Open(UINT id, const char* name) override;
  // The WAVE bytes of a memory block that outlives the reader (a resource).
  HRESULT OpenMemory(const BYTE* data, DWORD size);
  HRESULT Reset() override;
  HRESULT Read(UINT wanted, BYTE* destination, UINT* pRead) override;
  HRESULT Close() override;
  DWORD GetSize() override { return m_ckIn.cksize; }
  WAVEFORMATEX GetFormat() override;
  int64_t GetRemaining() override { return 0; }

 private:
  // Reads the format and finds the data of the opened handle.
  HRESULT Start();
  // The "fmt " chunk of the RIFF WAVE form into a new format block.
  static HRESULT ReadMMIO(HMMIO hmmio, MMCKINFO* pckInRIFF, BYTE** ppFormat);
  BYTE* m_pFormat = nullptr;  // WAVEFORMATEX and, for other than PCM, its extra bytes
  HMMIO m_hmmio = nullptr;
  MMCKINFO m_ckIn = {};       // the "data" chunk; its size counts the bytes still unread
  MMCKINFO m_ckInRiff = {};
};
