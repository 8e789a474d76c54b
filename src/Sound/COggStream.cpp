/*
 * Feeds a sound ring from a decoder on a worker thread. m_nState steers Run: 1 is stopped, 2 plays
 * once, 4 loops, and 3 means the decoder is done and the ring plays out what it holds. Play and
 * Stop halt the ring, raise m_nGeneration and change the state under m_Lock; the thread then
 * rewinds and refills by itself. Init has to come before Open, and Open before a Play that is to
 * be heard.
 */
#include "Sound/COggStream.h"

#include <algorithm>
#include <vector>

#include "Utils/CLogFile.h"

namespace {
const DWORD kDecodeBytes = 40960;
const int kMaxFails = 10;
}  // namespace

COggStream::COggStream() {
  // The lock has to exist before the thread may run.
  InitializeCriticalSection(&m_Lock);
  StartThread();
}

COggStream::~COggStream() {
  m_nState = 1;
  EndThread();
  // The ring's own thread may be stopping it at its end at this moment, under this lock.
  EnterCriticalSection(&m_Lock);
  if (m_pRing) m_pRing->Stop();
  LeaveCriticalSection(&m_Lock);
  delete m_pReader;
  delete m_pRing;
  if (m_hDecode) LocalFree(m_hDecode);
  // The ring was given the address of this lock, so it goes after the ring.
  DeleteCriticalSection(&m_Lock);
}

bool COggStream::Init() {
  m_hDecode = LocalAlloc(LMEM_FIXED, kDecodeBytes);
  if (!m_hDecode) {
    g_Log.Printf("m_pOggStream->Init FAILED, LocalAlloc returned NULL\n");
    return false;
  }
  m_pDecode = static_cast<BYTE*>(LocalLock(m_hDecode));
  if (!m_pDecode) {
    g_Log.Printf("m_pOggStream->Init FAILED, LocalLock returned NULL\n");
    return false;
  }
  m_nState = 1;
  return true;
}

bool COggStream::Open(UINT id, const char* name) {
  if (!m_pDecode) return false;
  delete m_pReader;
  m_pReader = new COggSoundRead();
  const HRESULT hr = m_pReader->Open(id, name);
  if (FAILED(hr)) {
    g_Log.Printf("m_pOggStream->Open %u %s FAILED: %x\n", id, name ? name : "", static_cast<unsigned>(hr));
    return false;
  }
  if (!g_pDS) return false;
  const WAVEFORMATEX format = m_pReader->GetFormat();
  delete m_pRing;
  // Three seconds of sound: 44100 Hz stereo at 16 bits is 176400 bytes a second, so 529200 bytes.
  m_pRing = new DirectSoundStream(format, format.nAvgBytesPerSec * 3,
                                  DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLVOLUME |
                                      DSBCAPS_STATIC,
                                  &m_Lock);
  return m_pRing->HasBuffer();
}

bool COggStream::RingIsFull() {
  EnterCriticalSection(&m_Lock);
  const bool full = m_pRing->GetAvailableSize() < m_pRing->GetPieceSize();
  LeaveCriticalSection(&m_Lock);
  return full;
}

bool COggStream::NeedsRefill() {
  EnterCriticalSection(&m_Lock);
  const bool low = m_pRing->GetAvailableSize() > m_pRing->GetRefillThreshold();
  LeaveCriticalSection(&m_Lock);
  return low;
}

bool COggStream::Write(const BYTE* data, DWORD size, unsigned generation) {
  // Comparison and write share one hold of the lock, so no Play or Stop can come between them.
  EnterCriticalSection(&m_Lock);
  // A Play or Stop since the decode made this piece stale.
  const bool ok = generation == m_nGeneration && m_pRing->AddSoundData(data, size);
  LeaveCriticalSection(&m_Lock);
  return ok;
}

bool COggStream::Refill() {
  if (!m_pRing || !m_pReader || RingIsFull()) return false;
  const unsigned generation = m_nGeneration;
  const bool loop = m_nState == 4;
  if (m_pReader->GetRemaining() <= 0) {
    if (!loop) {
      const WAVEFORMATEX& f = m_pRing->GetFormat();
      DWORD silence = static_cast<DWORD>(f.nAvgBytesPerSec * 0.1);
      // Keeps whole frames: 11025 Hz mono at 16 bits gives 2205 bytes for a tenth of a second, cut
      // to 2204.
      if (f.nBlockAlign > 1) silence -= silence % f.nBlockAlign;
      std::vector<BYTE> zeros;
      try {
        zeros.assign(silence, f.wBitsPerSample == 8 ? 0x80 : 0);
      } catch (const std::bad_alloc&) {
        g_Log.Printf("AddSilence::malloc FAILED\n");
      }
      if (!zeros.empty()) Write(zeros.data(), static_cast<DWORD>(zeros.size()), generation);
      EnterCriticalSection(&m_Lock);
      // A Play or Stop during the decode has set its own state, which must not be overwritten.
      if (generation == m_nGeneration) m_nState = 3;
      LeaveCriticalSection(&m_Lock);
      return true;
    }
    // A looped track rewinds and decodes on in the same call, so no silence is put between the
    // rounds.
    m_pReader->Reset();
  }
  UINT got = 0;
  const DWORD wanted = std::min(kDecodeBytes, m_pRing->GetPieceSize());
  const HRESULT hr = m_pReader->Read(wanted, m_pDecode, &got);
  if (FAILED(hr)) {
    g_Log.Printf("m_pOggStream->Read FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  if (got == 0) {
    // The stream ended before the length its header gave: the end of the data.
    if (!loop) {
      EnterCriticalSection(&m_Lock);
      if (generation == m_nGeneration) m_nState = 3;
      LeaveCriticalSection(&m_Lock);
      return true;
    }
    // Returning false counts as a failure in Run, so a looped stream that never delivers data is
    // given up instead of being rewound forever.
    m_pReader->Reset();
    return false;
  }
  return Write(m_pDecode, got, generation);
}

void COggStream::Play(bool loop) {
  EnterCriticalSection(&m_Lock);
  if (m_pRing) m_pRing->Stop();
  ++m_nGeneration;
  // Set before the state, so a thread that sees the new state also finds the start pending and
  // rewinds first.
  m_bStartPending = true;
  m_nState = loop ? 4 : 2;
  LeaveCriticalSection(&m_Lock);
  Wake();
}

bool COggStream::Stop() {
  EnterCriticalSection(&m_Lock);
  if (m_pRing) m_pRing->Stop();
  ++m_nGeneration;
  m_bStartPending = false;
  m_nState = 1;
  LeaveCriticalSection(&m_Lock);
  return true;
}

void COggStream::Start() {
  // Cleared before the work begins: a Play that arrives during it sets the flag again, and Run
  // starts over.
  m_bStartPending = false;
  const unsigned generation = m_nGeneration;
  if (FAILED(m_pReader->Reset())) g_Log.Printf("m_pOggStream->Reset FAILED: %x\n", static_cast<unsigned>(E_FAIL));
  Refill();
  Refill();
  EnterCriticalSection(&m_Lock);
  // A very short track may already be in state 3 after the two refills; IsPlaying covers that, so
  // it is still heard.
  if (generation == m_nGeneration && IsPlaying()) m_pRing->Play();
  LeaveCriticalSection(&m_Lock);
}

DWORD COggStream::Run() {
  while (!Quitting()) {
    const int state = m_nState;
    if (state != 2 && state != 3 && state != 4) {
      Park();
      continue;
    }
    if (!m_pRing || !m_pReader) {
      m_nState = 1;
      continue;
    }
    if (m_bStartPending) {
      Start();
      continue;
    }
    if (state == 3) {
      Park(10);
    } else if (NeedsRefill()) {
      while (!Quitting() && !m_bStartPending && (m_nState == 2 || m_nState == 4) && NeedsRefill() &&
             m_nFails < kMaxFails) {
        // Failures are counted in a row: a stream that delivers again starts afresh.
        if (Refill())
          m_nFails = 0;
        else
          ++m_nFails;
        EnterCriticalSection(&m_Lock);
        const DWORD used = m_pRing->GetRingSize() - m_pRing->GetAvailableSize();
        // A ring that ran dry is started again only when it holds more than the threshold, so that
        // it does not stop again at once.
        if (m_pRing->HasEnded() && !m_pRing->IsPlaying() && used > m_pRing->GetRefillThreshold() && IsPlaying())
          m_pRing->Play();
        LeaveCriticalSection(&m_Lock);
      }
    } else {
      Park(10);
    }
    EnterCriticalSection(&m_Lock);
    if (IsPlaying() && !m_bStartPending && !m_pRing->IsPlaying() &&
        (m_pReader->GetRemaining() <= 0 || m_nState == 3 || !m_pRing->HasEnded()))
      m_nState = 1;  // the track has played out, or its ring was stopped
    LeaveCriticalSection(&m_Lock);
    // Only this thread touches m_nFails, so it needs no lock.
    if (m_nFails >= kMaxFails) {
      g_Log.Printf("OggStream::Run NumFails >= 10\n");
      EnterCriticalSection(&m_Lock);
      m_pRing->Stop();
      ++m_nGeneration;
      m_nState = 1;
      LeaveCriticalSection(&m_Lock);
      // The stream parks and a later Play starts it again, instead of leaving it dead.
      m_nFails = 0;
    }
  }
  return 0;
}
