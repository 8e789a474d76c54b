/*
 * Decodes a whole sound into memory, copies it into one DirectSound secondary buffer and plays it
 * from there, with no streaming. Create opens a reader, makes the buffer, fills it and closes the
 * reader; the reader object stays, because RestoreBuffers reopens it when the device loses the
 * buffer's contents. Play calls go through StartBuffer, which restores first and then arms a
 * repeat counter. UpdateAll has to be called regularly, since that is where a finished sound is
 * started again. Listed sounds share one process-wide list, which the mute-all calls and UpdateAll
 * walk.
 */
#include "Sound/SoundObject.h"

#include <algorithm>
#include <cfloat>
#include <memory>
#include <vector>

#include "Sound/COggSoundRead.h"
#include "Sound/CWaveSoundRead.h"
#include "Utils/CLogFile.h"
#include "Utils/FormatString.h"

// Called with (0, 0) after each piece FillBuffer reads, including a piece that fails; null means
// nobody is told.
SoundObject::CLoadingProgressHandler* g_pSoundLoadingHandler = nullptr;

namespace {

// Created on first use and never deleted, so sounds constructed or destroyed as statics in other
// files still find a live list.
std::vector<SoundObject*>& Sounds() {
  static std::vector<SoundObject*>* list = new std::vector<SoundObject*>();
  return *list;
}

// Bytes asked of the reader per step; CountLoadingSteps divides by the same value, so its forecast
// matches the progress calls of FillBuffer.
const DWORD kFillPiece = 100000;

}  // namespace

SoundObject::SoundObject(bool listed) : m_bListed(listed) {
  m_3DParams.dwSize = sizeof(DS3DBUFFER);
  if (m_bListed) Sounds().push_back(this);
}

SoundObject::~SoundObject() {
  delete m_pReader;
  if (m_pDS3DBuffer) m_pDS3DBuffer->Release();
  if (m_pDSBuffer) m_pDSBuffer->Release();
  // Without this the static walks over the list would call into a destroyed object.
  if (m_bListed) {
    auto& list = Sounds();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

const std::vector<SoundObject*>& SoundObject::List() { return Sounds(); }

// On success the buffer is filled and the reader closed. The id and source name are stored here
// because RestoreBuffers needs them to read the sound again.
HRESULT SoundObject::Create(UINT id, const char* name, int readerKind, bool is3D, bool frequencyControl) {
  if (!g_pDS) {
    g_Log.Printf("  SoundObject error: No DirectSound interface\n");
    return E_FAIL;
  }
  m_strName = name && *name ? name : FormatString("Sound id %u", id);
  m_uResourceId = id;
  m_strSource = name ? name : "";
  HRESULT hr = CreateStaticBuffer(id, name, readerKind, is3D, frequencyControl);
  if (FAILED(hr)) return hr;
  hr = FillBuffer();
  DSBCAPS caps = {sizeof(DSBCAPS), 0, 0, 0, 0};
  m_pDSBuffer->GetCaps(&caps);
  // Closed whether or not the fill worked, so no file or decoder stays open while the sound merely
  // exists.
  m_pReader->Close();
  if (FAILED(hr)) {
    // A sound that could not be read has no buffer: it never plays noise or silence as if it worked.
    g_Log.Printf("  SoundObject::Create error: FillBuffer for %s returned %s\n", m_strName.c_str(), SoundErrorString(hr));
    if (m_pDS3DBuffer) m_pDS3DBuffer->Release();
    m_pDS3DBuffer = nullptr;
    m_pDSBuffer->Release();
    m_pDSBuffer = nullptr;
    return hr;
  }
  return S_OK;
}

// Makes an empty buffer of the reader's size and leaves the reader open for FillBuffer. It can be
// called on an object already in use: the previous reader and buffers are released first, so they
// are gone even when the new creation fails.
HRESULT SoundObject::CreateStaticBuffer(UINT id, const char* name, int readerKind, bool is3D, bool frequencyControl) {
  if (!g_pDS || !g_pDSListener) {
    g_Log.Printf("  SoundObject::CreateStaticBuffer error: No DirectSoundListener interface\n");
    return E_FAIL;
  }
  if (m_strName.empty()) m_strName = name && *name ? name : FormatString("Sound id %u", id);
  delete m_pReader;
  m_pReader = nullptr;
  if (m_pDS3DBuffer) m_pDS3DBuffer->Release();
  m_pDS3DBuffer = nullptr;
  if (m_pDSBuffer) m_pDSBuffer->Release();
  m_pDSBuffer = nullptr;
  if (readerKind == 0)
    m_pReader = new CWaveSoundRead();
  else if (readerKind == 1)
    m_pReader = new COggSoundRead();
  else
    return E_FAIL;
  HRESULT hr = m_pReader->Open(id, name);
  if (FAILED(hr)) return hr;
  WAVEFORMATEX format = m_pReader->GetFormat();
  DSBUFFERDESC desc = {};
  desc.dwSize = sizeof(desc);
  // Volume control is needed by SetVolume and muting, and the 3D flag by the QueryInterface below.
  // Global focus keeps the sound audible when another window is active.
  desc.dwFlags = DSBCAPS_CTRLVOLUME | (is3D ? DSBCAPS_CTRL3D : 0) | (frequencyControl ? DSBCAPS_CTRLFREQUENCY : 0) |
                 DSBCAPS_GLOBALFOCUS;
  desc.dwBufferBytes = m_pReader->GetSize();
  desc.lpwfxFormat = &format;
  desc.guid3DAlgorithm = GUID_NULL;
  hr = g_pDS->CreateSoundBuffer(&desc, &m_pDSBuffer, nullptr);
  if (FAILED(hr)) {
    g_Log.Printf("  SoundObject::CreateStaticBuffer error: g_pDS->CreateSoundBuffer for %s returned %s\n",
                 m_strName.c_str(), SoundErrorString(hr));
    m_pDSBuffer = nullptr;
    // The reader's file or decoder would otherwise stay open until the sound is destroyed.
    m_pReader->Close();
    return hr;
  }
  m_dwBufferSize = desc.dwBufferBytes;
  // Bytes over bytes per second: 352800 bytes at 176400 per second last 2 seconds. A zero rate
  // gives 0, for which SetPlayPosition refuses every position.
  m_fDuration = format.nAvgBytesPerSec ? static_cast<float>(m_dwBufferSize) / static_cast<float>(format.nAvgBytesPerSec) : 0.0f;
  if (is3D) {
    // This is a success code, so it passes the FAILED test above and the buffer is usable.
    if (hr == DS_NO_VIRTUALIZATION)
      g_Log.Printf("  SoundObject::CreateStaticBuffer warning: CreateSoundBuffer returned DS_NO_VIRTUALIZATION\n");
    hr = m_pDSBuffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&m_pDS3DBuffer));
    if (FAILED(hr)) {
      g_Log.Printf("  SoundObject::CreateStaticBuffer error: QueryInterface for %s returned %s\n", m_strName.c_str(),
                   SoundErrorString(hr));
      m_pDS3DBuffer = nullptr;
      m_pReader->Close();
      return hr;
    }
    // DirectSound checks dwSize, so it must be set before the structure is handed over. Failures
    // of the two parameter calls are logged but do not fail the creation.
    m_3DParams.dwSize = sizeof(DS3DBUFFER);
    hr = m_pDS3DBuffer->GetAllParameters(&m_3DParams);
    if (FAILED(hr))
      g_Log.Printf("  SoundObject::CreateStaticBuffer error: GetAllParameters for %s returned %s\n", m_strName.c_str(),
                   SoundErrorString(hr));
    // Normal mode places the sound in world space rather than relative to the listener's head.
    m_3DParams.dwMode = DS3DMODE_NORMAL;
    hr = m_pDS3DBuffer->SetAllParameters(&m_3DParams, DS3D_IMMEDIATE);
    if (FAILED(hr))
      g_Log.Printf("  SoundObject::CreateStaticBuffer error: SetAllParameters for %s returned %s\n", m_strName.c_str(),
                   SoundErrorString(hr));
  }
  return S_OK;
}

// Opens a temporary reader just to learn the size, so it needs neither a sound device nor a
// SoundObject.
DWORD SoundObject::CountLoadingSteps(UINT id, const char* name, int readerKind) {
  std::unique_ptr<CSoundRead> reader;
  if (readerKind == 0)
    reader.reset(new CWaveSoundRead());
  else if (readerKind == 1)
    reader.reset(new COggSoundRead());
  else
    return 0;
  if (FAILED(reader->Open(id, name))) return 0;
  const DWORD size = reader->GetSize();
  // Rounds up, so a partial last piece counts: 250000 bytes give 349999 / 100000 = 3 steps, for
  // reads of 100000, 100000 and 50000.
  return (size + kFillPiece - 1) / kFillPiece;
}

// Needs an open reader and an existing buffer. Everything is decoded into memory first, so the
// buffer is locked only for one copy and a failed read leaves it unwritten.
HRESULT SoundObject::FillBuffer() {
  if (!m_pReader || !m_pDSBuffer) return E_FAIL;
  const DWORD size = m_pReader->GetSize();
  std::vector<BYTE> data;
  try {
    data.resize(size);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  DWORD done = 0;
  // A reader may return less than was asked; the loop goes on from the bytes received until the
  // announced size is reached.
  while (done < size) {
    UINT got = 0;
    const HRESULT hr = m_pReader->Read(std::min(kFillPiece, size - done), data.data() + done, &got);
    if (g_pSoundLoadingHandler) g_pSoundLoadingHandler->OnLoadingProgress(0, 0);
    if (FAILED(hr)) return hr;
    // A reader that ends before the size it announced (a truncated file) ends the sound here.
    if (got == 0) {
      g_Log.Printf("  SoundObject::FillBuffer error: %s ended after %u of %u bytes\n", m_strName.c_str(), done, size);
      return E_FAIL;
    }
    done += got;
  }
  m_pReader->Reset();
  void* p = nullptr;
  DWORD n = 0;
  // Locking from offset 0 over the whole buffer cannot wrap round, so the second region is not
  // requested.
  const HRESULT hr = m_pDSBuffer->Lock(0, m_dwBufferSize, &p, &n, nullptr, nullptr, 0);
  if (FAILED(hr)) {
    g_Log.Printf("  SoundObject::FillBuffer error: m_pDSBuffer->Lock for %s returned %s\n", m_strName.c_str(),
                 SoundErrorString(hr));
    return hr;
  }
  // The smaller length is used because a refill reads the source anew, and its size may no longer
  // equal that of the buffer.
  std::copy(data.begin(), data.begin() + std::min<DWORD>(n, size), static_cast<BYTE*>(p));
  m_pDSBuffer->Unlock(p, n, nullptr, 0);
  return S_OK;
}

// Returns S_OK at once when there is no buffer or it is not lost. Restore only gives the memory
// back, not its contents, so the sound must be read again afterwards.
HRESULT SoundObject::RestoreBuffers() {
  if (!m_pDSBuffer) return S_OK;
  DWORD status = 0;
  HRESULT hr = m_pDSBuffer->GetStatus(&status);
  if (FAILED(hr)) {
    g_Log.Printf("  SoundObject::RestoreBuffers error: m_pDSBuffer->GetStatus for %s returned %s\n", m_strName.c_str(),
                 SoundErrorString(hr));
    return hr;
  }
  if (!(status & DSBSTATUS_BUFFERLOST)) return S_OK;
  // One try per call: the main thread never waits for the device; the next play tries again.
  hr = m_pDSBuffer->Restore();
  if (FAILED(hr)) return hr;
  // The reader was closed after the first fill: it is opened again to refill the buffer.
  if (m_pReader) {
    hr = m_pReader->Open(m_uResourceId, m_strSource.c_str());
    if (FAILED(hr)) return hr;
  }
  hr = FillBuffer();
  if (m_pReader) m_pReader->Close();
  return hr;
}

// Restarts a playing buffer from its start, else starts it; then plays it the given number of times.
HRESULT SoundObject::StartBuffer(DWORD playFlags, int plays) {
  if (!m_pDSBuffer) return E_FAIL;
  HRESULT hr = RestoreBuffers();
  if (FAILED(hr)) return hr;
  DWORD status = 0;
  hr = m_pDSBuffer->GetStatus(&status);
  if (FAILED(hr)) {
    g_Log.Printf("  SoundObject::PlayBuffer error: m_pDSBuffer->GetStatus for %s returned %s\n", m_strName.c_str(),
                 SoundErrorString(hr));
    return hr;
  }
  if (status & DSBSTATUS_PLAYING) {
    SetPlayPosition(0.0f);
  } else {
    hr = m_pDSBuffer->Play(0, 0, playFlags);
    if (FAILED(hr)) return hr;
  }
  // Set only after a successful start, so a failed one does not change the repeat count.
  m_nPlaysLeft = plays;
  return S_OK;
}

// The count of 1 asks for no restart: a looping buffer keeps playing, so UpdateAll skips it, and
// once it ends the count just drops to 0.
HRESULT SoundObject::PlayBuffer(bool loop) { return StartBuffer(loop ? DSBPLAY_LOOPING : 0, 1); }

HRESULT SoundObject::PlayBufferRepeat(int count) { return StartBuffer(0, count); }

// DirectSound's Stop keeps the play position, so without the rewind the next play would resume in
// mid-sound.
HRESULT SoundObject::Stop() {
  if (!m_pDSBuffer) return E_FAIL;
  HRESULT hr = m_pDSBuffer->Stop();
  if (FAILED(hr)) return hr;
  return m_pDSBuffer->SetCurrentPosition(0);
}

HRESULT SoundObject::SetPlayPosition(float seconds) {
  if (!m_pDSBuffer || !m_pDS3DBuffer) return E_FAIL;
  // Written as a negated comparison so that NaN is refused too. A zero duration also ends here,
  // before the division below.
  if (!(seconds < m_fDuration) || seconds < 0.0f) return E_FAIL;
  const WAVEFORMATEX f = m_pReader ? m_pReader->GetFormat() : WAVEFORMATEX{};
  DWORD position = static_cast<DWORD>(seconds / m_fDuration * static_cast<float>(m_dwBufferSize));
  // On a sample frame, so that the channels and the bytes of a sample never swap.
  if (f.nBlockAlign > 1) position -= position % f.nBlockAlign;
  return m_pDSBuffer->SetCurrentPosition(std::min(position, m_dwBufferSize ? m_dwBufferSize - 1 : 0));
}

// The percentage is stored first, even when the call then fails for a missing buffer or a mute, so
// that unmuting applies the latest request. With a range of 0 to 80, 50 percent maps to 40, which
// is sent as -1990.
HRESULT SoundObject::SetVolume(int percent) {
  m_nVolume = percent;
  if (!m_pDSBuffer) return E_FAIL;
  const int v = MapVolumeToRange(percent, m_nMinVolume, m_nMaxVolume);
  if (m_bMuted) return E_FAIL;
  const HRESULT hr = m_pDSBuffer->SetVolume(PercentToDirectSoundVolume(v));
  if (FAILED(hr)) {
    g_Log.Printf("  SoundObject::SetVolume error: SetVolume for %s returned %s\n", m_strName.c_str(), SoundErrorString(hr));
    return hr;
  }
  return S_OK;
}

// Reads the device, not m_nVolume: the result is the volume after range mapping, and 0 while
// muted.
int SoundObject::GetVolume() {
  LONG v = 0;
  const HRESULT hr = m_pDSBuffer ? m_pDSBuffer->GetVolume(&v) : E_FAIL;
  if (FAILED(hr)) {
    g_Log.Printf("  SoundObject::GetVolume error: GetVolume for %s returned %s\n", m_strName.c_str(), SoundErrorString(hr));
    return 0;
  }
  return DirectSoundVolumeToPercent(v);
}

HRESULT SoundObject::SetObjectProperties(float minDistance) {
  if (m_pDS3DBuffer) {
    // The position and velocity are fetched back first, because SetAllParameters writes the whole
    // structure and would otherwise put stale values over them.
    DS3DBUFFER current = {};
    current.dwSize = sizeof(current);
    if (SUCCEEDED(m_pDS3DBuffer->GetAllParameters(&current))) {
      m_3DParams.vPosition = current.vPosition;
      m_3DParams.vVelocity = current.vVelocity;
    }
  }
  m_3DParams.flMaxDistance = 100000.0f;
  // Zero, negative and NaN distances all fail the comparison and become the smallest accepted
  // value.
  m_3DParams.flMinDistance = minDistance > FLT_EPSILON ? minDistance : FLT_EPSILON;
  if (!m_pDS3DBuffer) return E_FAIL;
  const HRESULT hr = m_pDS3DBuffer->SetAllParameters(&m_3DParams, DS3D_IMMEDIATE);
  if (FAILED(hr)) {
    g_Log.Printf("  SoundObject::SetObjectProperties error: SetAllParameters for %s returned %s\n", m_strName.c_str(),
                 SoundErrorString(hr));
    return hr;
  }
  return S_OK;
}

HRESULT SoundObject::SetPosition(float x, float y, float z) {
  m_Position[0] = x;
  m_Position[1] = y;
  m_Position[2] = z;
  // Y and z change places: scene (1, 2, 3) is handed over as (1, 3, 2), while m_Position keeps the
  // scene order.
  m_3DParams.vPosition = {x, z, y};
  return m_pDS3DBuffer ? m_pDS3DBuffer->SetPosition(x, z, y, DS3D_IMMEDIATE) : E_FAIL;
}

bool SoundObject::IsPlaying() {
  DWORD status = 0;
  return m_pDSBuffer && SUCCEEDED(m_pDSBuffer->GetStatus(&status)) && (status & DSBSTATUS_PLAYING);
}

void SoundObject::ToggleMute() {
  if (m_bMuted) {
    // Cleared before the call, since SetVolume refuses to touch the device while the flag is set.
    m_bMuted = FALSE;
    SetVolume(m_nVolume);
  } else {
    if (m_pDSBuffer) m_pDSBuffer->SetVolume(DSBVOLUME_MIN);
    m_bMuted = TRUE;
  }
}

// Each sound flips its own state, so a mixed list stays mixed; SetMuteAll gives a uniform one.
// Returns the number of listed sounds.
int SoundObject::ToggleMuteAll() {
  for (SoundObject* s : Sounds()) s->ToggleMute();
  return static_cast<int>(Sounds().size());
}

void SoundObject::SetMuteAll(bool muted) {
  for (SoundObject* s : Sounds())
    if ((s->m_bMuted != FALSE) != muted) s->ToggleMute();
}

void SoundObject::UpdateAll() {
  // A copy: a play may not change the list, but a sound's owner could delete one mid-way.
  const std::vector<SoundObject*> list = Sounds();
  for (SoundObject* s : list) {
    if (s->m_nPlaysLeft <= 0) continue;
    if (s->IsPlaying()) continue;
    // The count includes the play that just ended. PlayBufferRepeat(3) leaves 3; the first end
    // makes it 2 and replays, the second makes it 1 and replays, the third makes it 0 and stops.
    const int old = s->m_nPlaysLeft--;
    if (old != 1) s->PlayBufferRepeat(s->m_nPlaysLeft);
  }
}
