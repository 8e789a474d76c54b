/*
 * Decodes Ogg Vorbis to 16-bit PCM from a resource in memory or from a file. Open tries the
 * resource first and hands its bytes to OpenMemory, which lets vorbisfile read them through the
 * Memory callbacks; both routes end in TakeFormat, which fills the format and size or closes the
 * reader again. m_bOpen tells whether m_Vorbis is live, and Read, Reset and GetRemaining test it
 * first.
 */
#include "Sound/COggSoundRead.h"

#include <algorithm>
#include <cstring>

#include "Utils/CLogFile.h"

namespace {
const int kPiece = 4096;
}

COggSoundRead::COggSoundRead() {
  std::memset(&m_Vorbis, 0, sizeof(m_Vorbis));
  m_Callbacks.read_func = &COggSoundRead::MemoryRead;
  m_Callbacks.seek_func = &COggSoundRead::MemorySeek;
  m_Callbacks.close_func = &COggSoundRead::MemoryClose;
  m_Callbacks.tell_func = &COggSoundRead::MemoryTell;
}

COggSoundRead::~COggSoundRead() { Close(); }

size_t COggSoundRead::MemoryRead(void* destination, size_t size, size_t count, void* source) {
  auto* m = static_cast<MemorySource*>(source);
  if (size == 0 || m->position >= m->size) return 0;
  const size_t left = m->size - m->position;
  // Dividing avoids an overflow in size * count. With 10 bytes left and size 4, a count of 3
  // exceeds 10 / 4 = 2 and gets all 10 bytes; a count of 2 gets 8.
  const size_t n = count > left / size ? left : size * count;
  std::memcpy(destination, m->pData + m->position, n);
  m->position += n;
  return n;
}

int COggSoundRead::MemorySeek(void* source, ogg_int64_t offset, int origin) {
  auto* m = static_cast<MemorySource*>(source);
  ogg_int64_t base = 0;
  if (origin == SEEK_CUR)
    base = static_cast<ogg_int64_t>(m->position);
  else if (origin == SEEK_END)
    base = static_cast<ogg_int64_t>(m->size);
  else if (origin != SEEK_SET)
    return -1;
  const ogg_int64_t pos = base + offset;
  // The end itself is a valid position, where MemoryRead returns 0. With 100 bytes, SEEK_END and
  // -10 give 90; a refused seek leaves the position alone.
  if (offset > static_cast<ogg_int64_t>(m->size) || pos < 0 || pos > static_cast<ogg_int64_t>(m->size)) return -1;
  m->position = static_cast<size_t>(pos);
  return 0;
}

int COggSoundRead::MemoryClose(void*) { return 0; }

long COggSoundRead::MemoryTell(void* source) { return static_cast<long>(static_cast<MemorySource*>(source)->position); }

HRESULT COggSoundRead::Open(UINT id, const char* name) {
  Close();
  const BYTE* data = nullptr;
  DWORD size = 0;
  if ((id || (name && *name)) && FindSoundResource(id, name, &data, &size)) {
    if (!data) {
      g_Log.Printf("  CCOggSoundRead::LockResource error: returned NULL\n");
      return E_FAIL;
    }
    const HRESULT hr = OpenMemory(data, size);
    // Stored only now, because OpenMemory begins with Close, which would free a handle stored
    // earlier.
    if (SUCCEEDED(hr)) m_hResource = const_cast<BYTE*>(data);
    return hr;
  } else {
    // Only a regular file: a FIFO or a device would block the reader or never end.
    const DWORD attributes = name && *name ? GetFileAttributesA(name) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) ||
        !(m_pFile = std::fopen(name, "rb"))) {
      g_Log.Printf("  CCOggSoundRead::Open error: fopen call failed\n");
      return E_FAIL;
    }
    const int r = ov_open(m_pFile, &m_Vorbis, nullptr, 0);
    if (r < 0) {
      g_Log.Printf("  CCOggSoundRead::Open error: ov_open returned %i\n", r);
      // vorbisfile takes over the file only when ov_open succeeds, so after a failure it is closed
      // here.
      std::fclose(m_pFile);
      m_pFile = nullptr;
      return E_FAIL;
    }
  }
  // Set before TakeFormat, whose Close on a refused stream must go through ov_clear.
  m_bOpen = true;
  return TakeFormat();
}

HRESULT COggSoundRead::OpenMemory(const BYTE* data, DWORD size) {
  Close();
  m_Memory = {data, size, 0};
  const int r = ov_open_callbacks(&m_Memory, &m_Vorbis, nullptr, 0, m_Callbacks);
  if (r < 0) {
    g_Log.Printf("  CCOggSoundRead::Open error: ov_open_callbacks returned %i\n", r);
    return E_FAIL;
  }
  m_bOpen = true;
  return TakeFormat();
}

HRESULT COggSoundRead::TakeFormat() {
  const vorbis_info* vi = ov_info(&m_Vorbis, -1);
  // Negative when the length cannot be known, as for a source that cannot seek; such a stream is
  // refused below.
  const ogg_int64_t total = ov_pcm_total(&m_Vorbis, -1);
  // Our output is at most stereo 16-bit; a stream the format cannot describe is refused.
  if (!vi || vi->channels < 1 || vi->channels > 2 || vi->rate < 1 || vi->rate > 200000 || total < 0) {
    g_Log.Printf("  CCOggSoundRead::Open error: unsupported stream\n");
    Close();
    return E_FAIL;
  }
  m_Format = {};
  m_Format.wFormatTag = WAVE_FORMAT_PCM;
  m_Format.nChannels = static_cast<WORD>(vi->channels);
  m_Format.nSamplesPerSec = static_cast<DWORD>(vi->rate);
  m_Format.wBitsPerSample = 16;
  m_Format.nBlockAlign = static_cast<WORD>(vi->channels * 2);
  m_Format.nAvgBytesPerSec = m_Format.nBlockAlign * m_Format.nSamplesPerSec;
  const unsigned long long bytes = static_cast<unsigned long long>(total) * m_Format.nBlockAlign;
  // Capped at the largest whole number of frames a DWORD can hold: for 4-byte frames 4294967295 /
  // 4 * 4 = 4294967292.
  m_dwSize = static_cast<DWORD>(std::min<unsigned long long>(bytes, 0xFFFFFFFFull / m_Format.nBlockAlign * m_Format.nBlockAlign));
  return S_OK;
}

HRESULT COggSoundRead::Reset() {
  if (!m_bOpen) return S_OK;
  m_Memory.position = 0;
  if (m_pFile) std::fseek(m_pFile, 0, SEEK_SET);
  // Moving the source is not enough: the decoder buffers data and keeps its own position, which
  // this resets.
  ov_raw_seek(&m_Vorbis, 0);
  return S_OK;
}

HRESULT COggSoundRead::Read(UINT wanted, BYTE* destination, UINT* pRead) {
  *pRead = 0;
  if (!m_bOpen) return E_FAIL;
  // A stream that changes its channel count mid-way would overrun the frames counted for it.
  const int channels = m_Format.nChannels;
  while (*pRead < wanted) {
    int section = 0;
    // ov_read may deliver less than asked, hence the loop. For 10000 bytes no call asks for more
    // than 4096, and the last ones ask only for what is missing.
    const int n = std::min<UINT>(wanted - *pRead, kPiece);
    const long got = ov_read(&m_Vorbis, reinterpret_cast<char*>(destination + *pRead), n, 0, 2, 1, &section);
    if (got == 0) break;
    const vorbis_info* vi = ov_info(&m_Vorbis, section);
    // The failing piece is not added to *pRead, which still counts the good bytes before it.
    if (got < 0 || !vi || vi->channels != channels) {
      g_Log.Printf("  COggSoundRead::Read error: error in the stream\n");
      return E_FAIL;
    }
    *pRead += static_cast<UINT>(got);
  }
  return S_OK;
}

HRESULT COggSoundRead::Close() {
  if (m_bOpen) ov_clear(&m_Vorbis);  // for a file this also closes it
  else if (m_pFile) std::fclose(m_pFile);
  m_bOpen = false;
  m_pFile = nullptr;
  if (m_hResource) FreeResource(m_hResource);
  m_hResource = nullptr;
  std::memset(&m_Vorbis, 0, sizeof(m_Vorbis));
  return S_OK;
}

int64_t COggSoundRead::GetRemaining() {
  if (!m_bOpen) return 0;
  const ogg_int64_t total = ov_pcm_total(&m_Vorbis, -1), at = ov_pcm_tell(&m_Vorbis);
  // An error from the decoder counts as nothing left, so a caller sees the end of the data.
  return total < 0 || at < 0 ? 0 : std::max<int64_t>(0, total - at);
}
