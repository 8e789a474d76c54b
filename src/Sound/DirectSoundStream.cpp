/*
 * Plays sound that the owner supplies in pieces through a looping DirectSound buffer. AddSoundData
 * copies a piece in at m_dwWritePosition and adds it to m_dwWritten, while GetAvailableSize
 * derives the free space from the play cursor. The monitor thread in Run compares the bytes due
 * since Play with the bytes written and stops the ring when they are used up. The owner therefore
 * has to keep adding data during play, and the shared owner lock orders those writes against the
 * monitor's stop.
 */
#include "Sound/DirectSoundStream.h"

#include <algorithm>
#include <cstring>

#include "Utils/CLogFile.h"

namespace {

const DWORD kPiece = 40960;

class OwnerLock {
 public:
  explicit OwnerLock(CRITICAL_SECTION* cs) : m_cs(cs) {
    if (m_cs) EnterCriticalSection(m_cs);
  }
  ~OwnerLock() {
    if (m_cs) LeaveCriticalSection(m_cs);
  }

 private:
  CRITICAL_SECTION* m_cs;
};

}  // namespace

DirectSoundStream::DirectSoundStream(const WAVEFORMATEX& format, DWORD ringBytes, DWORD flags, CRITICAL_SECTION* ownerLock)
    : m_Format(format), m_pOwnerLock(ownerLock) {
  // Just the fixed structure was copied, so no extra format bytes follow m_Format and cbSize must
  // say so.
  m_Format.cbSize = 0;
  m_Caps.dwSize = sizeof(DSBCAPS);
  m_Desc.dwSize = sizeof(DSBUFFERDESC);
  m_Desc.dwFlags = flags;
  m_Desc.dwBufferBytes = ringBytes;
  m_Desc.lpwfxFormat = &m_Format;
  m_Desc.guid3DAlgorithm = GUID_NULL;
  if (g_pDS) {
    m_hrCreate = g_pDS->CreateSoundBuffer(&m_Desc, &m_pSoundBuffer, nullptr);
    if (FAILED(m_hrCreate)) {
      g_Log.Printf("pDirectSound->CreateSoundBuffer FAILED: %x\n", static_cast<unsigned>(m_hrCreate));
      m_pSoundBuffer = nullptr;
    } else {
      // The ring arithmetic uses the size reported here, not the one requested. Without it the
      // buffer is useless and is released.
      m_hrCreate = m_pSoundBuffer->GetCaps(&m_Caps);
      if (FAILED(m_hrCreate)) {
        g_Log.Printf("m_pSoundBuffer->GetCaps FAILED: %x\n", static_cast<unsigned>(m_hrCreate));
        m_pSoundBuffer->Release();
        m_pSoundBuffer = nullptr;
      }
    }
  }
  StartThread();
}

DirectSoundStream::~DirectSoundStream() {
  // The monitor calls the buffer, so its thread ends before the buffer is released.
  EndThread();
  if (m_pSoundBuffer) m_pSoundBuffer->Release();
}

DWORD DirectSoundStream::GetPieceSize() const {
  const DWORD ring = m_Caps.dwBufferBytes;
  const DWORD block = std::max<DWORD>(1, m_Format.nBlockAlign);
  // The full piece needs a ring of 4 * 40960 = 163840 bytes plus one block. Below that it is a
  // quarter in whole blocks: 10000 bytes with 6-byte blocks give 2500 / 6 = 416 blocks, 2496
  // bytes. The result is at least one block, even without a buffer.
  if (ring >= 2 * 2 * kPiece + block) return kPiece;
  return std::max<DWORD>(block, ring / 4 / block * block);
}

DWORD DirectSoundStream::GetAvailableSize() {
  if (!m_pSoundBuffer) return 0;
  DWORD play = 0;
  const HRESULT hr = m_pSoundBuffer->GetCurrentPosition(&play, nullptr);
  if (FAILED(hr)) {
    g_Log.Printf("m_pSoundBuffer->GetCurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
    return 0;
  }
  const DWORD size = m_Caps.dwBufferBytes, w = m_dwWritePosition;
  // Free space runs from the write position round to the play cursor: in a ring of 100000 with
  // play 20000 and write 70000 it is 50000. Equal positions are taken as an empty ring.
  if (play < w) return size + play - w;
  if (w < play) return play - w;
  return size;
}

bool DirectSoundStream::AddSoundData(const BYTE* data, DWORD size) {
  if (!m_pSoundBuffer || !data || !size) return false;
  if (GetAvailableSize() < size) {
    g_Log.Printf("DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize\n");
    return false;
  }
  void *p1 = nullptr, *p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  HRESULT hr = m_pSoundBuffer->Lock(m_dwWritePosition, size, &p1, &n1, &p2, &n2, 0);
  if (hr == DSERR_BUFFERLOST) {
    // The ring's contents are gone: the new data goes where the play cursor is, and the write
    // position follows it, so that later data lands behind it and not at a stale offset.
    m_pSoundBuffer->Restore();
    DWORD play = 0;
    m_pSoundBuffer->GetCurrentPosition(&play, nullptr);
    m_dwWritePosition = play;
    hr = m_pSoundBuffer->Lock(m_dwWritePosition, size, &p1, &n1, &p2, &n2, 0);
  }
  if (FAILED(hr)) {
    g_Log.Printf("m_pSoundBuffer->Lock FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  std::memcpy(p1, data, n1);
  // The second part is there when the locked range runs past the end of the ring and goes on at
  // its start.
  if (p2) std::memcpy(p2, data + n1, n2);
  hr = m_pSoundBuffer->Unlock(p1, n1, p2, n2);
  if (FAILED(hr)) {
    g_Log.Printf("m_pSoundBuffer->Unlock FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  m_dwWritten += size;
  m_dwWritePosition = (m_dwWritePosition + size) % m_Caps.dwBufferBytes;
  return true;
}

bool DirectSoundStream::Play() {
  if (!m_pSoundBuffer) {
    g_Log.Printf("DirectSoundStream == Can't play!\n");
    return false;
  }
  const HRESULT hr = m_pSoundBuffer->Play(0, 0, DSBPLAY_LOOPING);
  if (FAILED(hr)) {
    g_Log.Printf("m_pSoundBuffer->Play FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  // Cleared before the state becomes 2, so that the monitor can detect the end of this run. The
  // start time is also set first, as Run counts from it.
  m_bEnded = false;
  m_dwStartTime = timeGetTime();
  m_nState = 2;
  Wake();
  return true;
}

bool DirectSoundStream::Stop() {
  if (m_nState != 2) return false;
  HRESULT hr = m_pSoundBuffer->Stop();
  if (FAILED(hr)) {
    g_Log.Printf("m_pSoundBuffer->Stop FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  hr = m_pSoundBuffer->SetCurrentPosition(0);
  if (FAILED(hr)) {
    g_Log.Printf("m_pSoundBuffer->SetCurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  // The ring starts over at offset 0 with nothing counted as written, so it must be filled again
  // before the next Play. m_bEnded is left alone and tells running out of data from a plain Stop.
  m_dwWritePosition = 0;
  m_dwWritten = 0;
  m_nState = 1;
  return true;
}

bool DirectSoundStream::SetVolume(int percent) {
  if (!m_pSoundBuffer) return false;
  m_nVolume = percent;
  if (m_bMuted) {
    m_nSavedVolume = percent;
    return true;
  }
  const HRESULT hr = m_pSoundBuffer->SetVolume(PercentToDirectSoundVolume(percent));
  if (FAILED(hr)) {
    g_Log.Printf("m_pSoundBuffer->SetVolume FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  return true;
}

int DirectSoundStream::GetVolume() {
  LONG v = 0;
  if (!m_pSoundBuffer) return 0;
  const HRESULT hr = m_pSoundBuffer->GetVolume(&v);
  if (FAILED(hr)) {
    g_Log.Printf("m_pSoundBuffer->GetVolume FAILED: %x\n", static_cast<unsigned>(hr));
    return 0;
  }
  // This is the buffer's actual volume, so a muted stream reports 0 and not the remembered
  // percentage.
  return DirectSoundVolumeToPercent(v);
}

void DirectSoundStream::ToggleMute() {
  if (!m_pSoundBuffer) return;
  HRESULT hr;
  if (!m_bMuted) {
    m_nSavedVolume = m_nVolume;
    hr = m_pSoundBuffer->SetVolume(DSBVOLUME_MIN);
    m_bMuted = true;
  } else {
    m_bMuted = false;
    hr = m_pSoundBuffer->SetVolume(PercentToDirectSoundVolume(m_nSavedVolume));
    m_nVolume = m_nSavedVolume;
  }
  if (FAILED(hr)) g_Log.Printf("m_pSoundBuffer->SetVolume FAILED: %x\n", static_cast<unsigned>(hr));
}

DWORD DirectSoundStream::Run() {
  if (!m_pSoundBuffer) return 1;
  while (!Quitting()) {
    if (m_nState == 2) {
      // The play cursor does not show how often the ring went round, so time is the measure: 500
      // ms at 176400 bytes per second are 88200 bytes. The product is formed in double because it
      // can exceed a DWORD.
      const DWORD played = static_cast<DWORD>(static_cast<double>(m_Format.nAvgBytesPerSec) *
                                              static_cast<double>(timeGetTime() - m_dwStartTime) * 0.001);
      if (!m_bEnded && played >= m_dwWritten) {
        OwnerLock lock(m_pOwnerLock);
        // Checked again under the lock, since the owner may have added data or stopped the stream
        // while the monitor waited for it.
        if (m_nState == 2 && played >= m_dwWritten) {
          m_bEnded = true;
          Stop();
        }
      }
      Park(50);
    } else {
      Park();
    }
  }
  return 0;
}
