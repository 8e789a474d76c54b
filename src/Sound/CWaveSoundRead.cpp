/*
 * Reads sound data out of a RIFF WAVE source, either a resource of the program or a file on disk.
 * Open picks the source and ends in Start, which takes the format block through ReadMMIO and then
 * has Reset find the data chunk. Read hands out bytes from there and counts them off
 * m_ckIn.cksize, so that field is both the remaining size and the end test. Reset starts the sound
 * over without reading the format again.
 */
#include "Sound/CWaveSoundRead.h"

#include <algorithm>
#include <cstring>

#include "Utils/CLogFile.h"

// The pointer refers to the module's own loaded resource, so the caller has nothing to free. A
// resource that is found but cannot be loaded still gives true, with a null *pData.
bool FindSoundResource(UINT id, const char* name, const BYTE** pData, DWORD* pSize) {
  HRSRC res = FindResourceA(nullptr, id ? MAKEINTRESOURCEA(id) : name, RT_RCDATA);
  if (!res) return false;
  HGLOBAL mem = LoadResource(nullptr, res);
  *pSize = SizeofResource(nullptr, res);
  *pData = static_cast<const BYTE*>(mem ? LockResource(mem) : nullptr);
  return true;
}

CWaveSoundRead::~CWaveSoundRead() {
  Close();
  delete[] m_pFormat;
}

HRESULT CWaveSoundRead::Open(UINT id, const char* name) {
  delete[] m_pFormat;
  m_pFormat = nullptr;
  Close();
  const BYTE* data = nullptr;
  DWORD size = 0;
  // A resource wins over a file of the same name. An id that finds no resource falls through to
  // the name as a path.
  if ((id || (name && *name)) && FindSoundResource(id, name, &data, &size)) return OpenMemory(data, size);
  m_hmmio = name ? mmioOpen(const_cast<char*>(name), nullptr, MMIO_ALLOCBUF | MMIO_READ) : nullptr;
  return Start();
}

HRESULT CWaveSoundRead::OpenMemory(const BYTE* data, DWORD size) {
  delete[] m_pFormat;
  m_pFormat = nullptr;
  Close();
  MMIOINFO info = {};
  info.fccIOProc = FOURCC_MEM;
  info.pchBuffer = const_cast<char*>(reinterpret_cast<const char*>(data));
  // cchBuffer is a signed LONG, so a size above 0x7FFFFFFF would turn negative without the cap.
  info.cchBuffer = static_cast<LONG>(std::min<DWORD>(size, 0x7FFFFFFF));
  m_hmmio = data ? mmioOpen(nullptr, &info, MMIO_READWRITE) : nullptr;
  return Start();
}

HRESULT CWaveSoundRead::Start() {
  if (!m_hmmio) {
    g_Log.Printf("  WaveOpenFile error: mmioOpen returned NULL\n");
    return E_FAIL;
  }
  if (FAILED(ReadMMIO(m_hmmio, &m_ckInRiff, &m_pFormat))) {
    Close();
    return E_FAIL;
  }
  return Reset();
}

// The pointer in *ppFormat is overwritten without a delete, so the callers free the old block
// first. The new block passes to the caller on success; failures after the allocation delete it
// here.
HRESULT CWaveSoundRead::ReadMMIO(HMMIO hmmio, MMCKINFO* pckInRIFF, BYTE** ppFormat) {
  *ppFormat = nullptr;
  MMRESULT r = mmioDescend(hmmio, pckInRIFF, nullptr, 0);
  if (r != 0) {
    g_Log.Printf("  ReadMMIO error: mmioDescend returned %x\n", r);
    return E_FAIL;
  }
  if (pckInRIFF->ckid != FOURCC_RIFF || pckInRIFF->fccType != mmioFOURCC('W', 'A', 'V', 'E')) {
    g_Log.Printf("  ReadMMIO error: not RIFF/WAVE format\n");
    return E_FAIL;
  }
  MMCKINFO ckIn = {};
  ckIn.ckid = mmioFOURCC('f', 'm', 't', ' ');
  r = mmioDescend(hmmio, &ckIn, pckInRIFF, MMIO_FINDCHUNK);
  if (r != 0) {
    g_Log.Printf("  ReadMMIO error: mmioDescend (MMIO_FINDCHUNK) returned %x\n", r);
    return E_FAIL;
  }
  if (ckIn.cksize < sizeof(PCMWAVEFORMAT)) {
    g_Log.Printf("  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n");
    return E_FAIL;
  }
  PCMWAVEFORMAT pcm;
  if (mmioRead(hmmio, reinterpret_cast<char*>(&pcm), sizeof(pcm)) != sizeof(pcm)) {
    g_Log.Printf("  ReadMMIO error: mmioRead returned != size of PCMWAVEFORMAT\n");
    return E_FAIL;
  }
  BYTE* format = nullptr;
  if (pcm.wf.wFormatTag == WAVE_FORMAT_PCM) {
    // PCMWAVEFORMAT has 16 bytes and WAVEFORMATEX 18, the last two being cbSize. A PCM chunk may
    // end after 16, so cbSize is set here and not read.
    format = new BYTE[sizeof(WAVEFORMATEX)];
    std::memcpy(format, &pcm, sizeof(pcm));
    reinterpret_cast<WAVEFORMATEX*>(format)->cbSize = 0;
  } else {
    WORD extra = 0;
    if (mmioRead(hmmio, reinterpret_cast<char*>(&extra), sizeof(extra)) != sizeof(extra)) {
      g_Log.Printf("  ReadMMIO error: mmioRead returned != size of WORD\n");
      return E_FAIL;
    }
    // With extra = 32 the block has 18 + 32 = 50 bytes, and the extra bytes start at offset 18.
    format = new BYTE[sizeof(WAVEFORMATEX) + extra];
    std::memcpy(format, &pcm, sizeof(pcm));
    reinterpret_cast<WAVEFORMATEX*>(format)->cbSize = extra;
    if (mmioRead(hmmio, reinterpret_cast<char*>(format + sizeof(WAVEFORMATEX)), extra) != extra) {
      g_Log.Printf("  ReadMMIO error: mmioRead returned != size of cbExtraBytes\n");
      delete[] format;
      return E_FAIL;
    }
  }
  r = mmioAscend(hmmio, &ckIn, 0);
  if (r != 0) {
    g_Log.Printf("  ReadMMIO error: mmioAscend returned %x\n", r);
    delete[] format;
    return E_FAIL;
  }
  *ppFormat = format;
  return S_OK;
}

HRESULT CWaveSoundRead::Reset() {
  if (!m_hmmio) return E_FAIL;
  // The RIFF chunk's data begins with the four-byte form type, and the inner chunks follow it. For
  // a RIFF at offset 0 the data offset is 8, so the search starts at 12.
  if (mmioSeek(m_hmmio, static_cast<LONG>(m_ckInRiff.dwDataOffset + sizeof(FOURCC)), SEEK_SET) == -1) {
    g_Log.Printf("  WaveStartDataRead error: mmioSeek returned -1\n");
    return E_FAIL;
  }
  m_ckIn = {};
  m_ckIn.ckid = mmioFOURCC('d', 'a', 't', 'a');
  const MMRESULT r = mmioDescend(m_hmmio, &m_ckIn, &m_ckInRiff, MMIO_FINDCHUNK);
  if (r != 0) {
    g_Log.Printf("  WaveStartDataRead error: mmioDescend returned %x\n", r);
    m_ckIn.cksize = 0;
    return E_FAIL;
  }
  // A data chunk that claims more than the data holds is cut to what is there, and to whole
  // sample frames, so that no reader of the size reads past the end.
  const LONG end = mmioSeek(m_hmmio, 0, SEEK_END);
  const DWORD present = end > static_cast<LONG>(m_ckIn.dwDataOffset) ? static_cast<DWORD>(end) - m_ckIn.dwDataOffset : 0;
  // Finding the end moved the position, so it goes back to the first sample byte, where Read
  // begins.
  mmioSeek(m_hmmio, static_cast<LONG>(m_ckIn.dwDataOffset), SEEK_SET);
  if (m_ckIn.cksize > present) {
    g_Log.Printf("  WaveStartDataRead warning: the data chunk claims %u bytes, the data holds %u\n", m_ckIn.cksize,
                 present);
    m_ckIn.cksize = present;
  }
  const WORD align = m_pFormat ? reinterpret_cast<WAVEFORMATEX*>(m_pFormat)->nBlockAlign : 0;
  // With 1002 bytes present and 4-byte frames, 1002 % 4 = 2 is taken off and 1000 remain. The test
  // also keeps a zero nBlockAlign out of the modulo.
  if (align > 1) m_ckIn.cksize -= m_ckIn.cksize % align;
  return S_OK;
}

HRESULT CWaveSoundRead::Read(UINT wanted, BYTE* destination, UINT* pRead) {
  *pRead = 0;
  if (!m_hmmio) return E_FAIL;
  MMIOINFO info;
  MMRESULT r = mmioGetInfo(m_hmmio, &info, 0);
  if (r != 0) {
    g_Log.Printf("  WaveReadFile error: mmioGetInfo returned %x\n", r);
    return E_FAIL;
  }
  // At the end of the data count becomes 0, the loop is skipped and the call succeeds with *pRead
  // = 0, which is how a caller sees the end.
  const UINT count = std::min<UINT>(wanted, m_ckIn.cksize);
  m_ckIn.cksize -= count;
  UINT done = 0;
  while (done < count) {
    if (info.pchNext == info.pchEndRead) {
      r = mmioAdvance(m_hmmio, &info, MMIO_READ);
      if (r != 0) {
        g_Log.Printf("  WaveReadFile error: mmioAdvance returned %x\n", r);
        return E_FAIL;
      }
      if (info.pchNext == info.pchEndRead) {
        g_Log.Printf("  WaveReadFile error: mmioinfoIn.pchNext == mmioinfoIn.pchEndRead\n");
        return E_FAIL;
      }
    }
    const UINT n = std::min<UINT>(count - done, static_cast<UINT>(info.pchEndRead - info.pchNext));
    std::memcpy(destination + done, info.pchNext, n);
    info.pchNext += n;
    done += n;
  }
  // info is a local copy, so the moved pchNext has to be written back, or the next Read would
  // deliver the same bytes again.
  r = mmioSetInfo(m_hmmio, &info, 0);
  if (r != 0) {
    g_Log.Printf("  WaveReadFile error: mmioSetInfo returned %x\n", r);
    return E_FAIL;
  }
  *pRead = count;
  return S_OK;
}

// May be called repeatedly. The format block stays, so GetFormat still answers after a Close.
HRESULT CWaveSoundRead::Close() {
  if (m_hmmio) mmioClose(m_hmmio, 0);
  m_hmmio = nullptr;
  return S_OK;
}

WAVEFORMATEX CWaveSoundRead::GetFormat() {
  WAVEFORMATEX f = {};
  // Copies the fixed part alone: for a format other than PCM, cbSize may be non-zero although the
  // extra bytes do not come along.
  if (m_pFormat) std::memcpy(&f, m_pFormat, sizeof(f));
  return f;
}
