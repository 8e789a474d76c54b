// Ogg Vorbis through vorbisfile, decoded to 16-bit signed little-endian PCM.
#pragma once

#include <vorbis/vorbisfile.h>

#include <cstdio>

#include "Sound/CSoundRead.h"

class COggSoundRead : public CSoundRead {
 public:
  COggSoundRead();
  ~COggSoundRead() override;
  HRESULT Open(UINT id, const char* name) override;
  // The Ogg bytes of a memory block that outlives the reader (a resource).
  HRESULT OpenMemory(const BYTE* data, DWORD size);
  HRESULT Reset() override;
  HRESULT Read(UINT wanted, BYTE* destination, UINT* pRead) override;
  HRESULT Close() override;
  DWORD GetSize() override { return m_dwSize; }
  WAVEFORMATEX GetFormat() override { return m_Format; }
  int64_t GetRemaining() override;

  // The decoder's callbacks over the memory source.
  struct MemorySource {
    const BYTE* pData;
    size_t size;
    size_t position;
  };
  static size_t MemoryRead(void* destination, size_t size, size_t count, void* source);
  // SEEK_SET, SEEK_CUR and SEEK_END; -1 for a position outside the data.
  static int MemorySeek(void* source, ogg_int64_t offset, int origin);
  static int MemoryClose(void* source);
  static long MemoryTell(void* source);

 private:
  HRESULT TakeFormat();
  OggVorbis_File m_Vorbis;
  ov_callbacks m_Callbacks;
  MemorySource m_Memory = {nullptr, 0, 0};
  DWORD m_dwSize = 0;
  WAVEFORMATEX m_Format = {};
  HGLOBAL m_hResource = nullptr;
  FILE* m_pFile = nullptr;
  bool m_bOpen = false;
};
