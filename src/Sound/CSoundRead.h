// A sound reader: a stored sound (a program resource of type RT_RCDATA, else a file) as PCM
// bytes with the WAVEFORMATEX that describes them.
#pragma once

#include <cstdint>

#include "Windows/WinMM.h"
#include "Windows/Windows.h"

class CSoundRead {
 public:
  virtual ~CSoundRead() = default;
  // The resource named by id (when not 0) or by name; without such a resource, the file name.
  virtual HRESULT Open(UINT id, const char* name) = 0;
  // Back to the first byte of sound data.
  virtual HRESULT Reset() = 0;
  // Up to wanted bytes into destination; *pRead says how many (0 at the end, which succeeds).
  virtual HRESULT Read(UINT wanted, BYTE* destination, UINT* pRead) = 0;
  virtual HRESULT Close() = 0;
  // The size of the sound data in bytes.
  virtual DWORD GetSize() = 0;
  virtual WAVEFORMATEX GetFormat() = 0;
  // Sample frames still to be read.
  virtual int64_t GetRemaining() = 0;
};

// The program's RT_RCDATA resource named by id (when not 0) or by name: its bytes and size, or
// false when there is none.
bool FindSoundResource(UINT id, const char* name, const BYTE** pData, DWORD* pSize);
