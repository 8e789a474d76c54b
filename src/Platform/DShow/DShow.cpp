/*
 * Plays a music file behind DirectShow's graph interfaces: RenderFile opens it with libsndfile and
 * makes a DirectSound ring, which a pump thread tops up with decoded 16-bit samples while the
 * graph runs. The program's calls and the pump share the file, the ring and its counters under one
 * mutex; one condition variable wakes both the pump and WaitForCompletion. RenderFile has to
 * succeed before Run or a seek is accepted. When the decoder is dry and the ring has played out, a
 * completion is counted for WaitForCompletion to take.
 */
#include "DShow/DShow.h"

#include <pthread.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DSound/DSound.h"
#include "Windows/Utf8.h"

namespace {

const DWORD kRingMs = 1000;
const auto kPumpPeriod = std::chrono::milliseconds(10);

// One graph: the decoder, a one-second DirectSound ring and the thread that keeps it filled.
class FilterGraph : public ComRefCounted<IGraphBuilder, IMediaControl, IMediaEvent, IMediaPosition, IBasicAudio> {
 public:
  FilterGraph()
      : m_pump([this] {
          pthread_setname_np(pthread_self(), "music stream");
          Pump();
        }) {}

  // Each base interface has its own address inside the object, hence the exact casts. IUnknown
  // always comes from the IGraphBuilder base, as COM tells objects apart by that pointer.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IGraphBuilder)
      *ppv = static_cast<IGraphBuilder*>(this);
    else if (riid == IID_IMediaControl)
      *ppv = static_cast<IMediaControl*>(this);
    else if (riid == IID_IMediaEvent)
      *ppv = static_cast<IMediaEvent*>(this);
    else if (riid == IID_IMediaPosition)
      *ppv = static_cast<IMediaPosition*>(this);
    else if (riid == IID_IBasicAudio)
      *ppv = static_cast<IBasicAudio*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR file, LPCWSTR) override {
    const std::string path = Platform::Utf8(file);
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return VFW_E_NOT_FOUND;
    SF_INFO info = {};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (!sf) return VFW_E_UNSUPPORTED_STREAM;
    // The upper rate limit keeps the ring size sum below within 32 bits: at most 200000 * 4 bytes
    // * 1000 ms = 800,000,000 before the division.
    if (info.channels < 1 || info.samplerate < 100 || info.samplerate > 200000) {
      sf_close(sf);
      return VFW_E_UNSUPPORTED_STREAM;
    }
    LPDIRECTSOUND8 ds = nullptr;
    if (FAILED(DirectSoundCreate8(nullptr, &ds, nullptr))) {
      sf_close(sf);
      return VFW_E_NO_AUDIO_HARDWARE;
    }
    ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY);
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = static_cast<WORD>(std::min(info.channels, 2));
    f.nSamplesPerSec = static_cast<DWORD>(info.samplerate);
    f.wBitsPerSample = 16;
    f.nBlockAlign = static_cast<WORD>(f.nChannels * 2);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    DSBUFFERDESC d = {};
    d.dwSize = sizeof(d);
    d.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
    // Rounded down to whole frames, so that no frame straddles the ring's end. 44100 Hz stereo
    // gives 44100 * 4 = 176400 bytes.
    d.dwBufferBytes = f.nAvgBytesPerSec * kRingMs / 1000 / f.nBlockAlign * f.nBlockAlign;
    d.lpwfxFormat = &f;
    LPDIRECTSOUNDBUFFER ring = nullptr;
    const HRESULT hr = ds->CreateSoundBuffer(&d, &ring, nullptr);
    ds->Release();
    if (FAILED(hr)) {
      sf_close(sf);
      return VFW_E_NO_AUDIO_HARDWARE;
    }
    // Locked only now that the new file and ring exist: a failure above leaves the old ones as
    // they were, and the pump is not held up by the opening.
    std::lock_guard<std::mutex> g(m_lock);
    Close();
    m_file = sf;
    m_info = info;
    m_format = f;
    m_ring = ring;
    m_ringSize = d.dwBufferBytes;
    m_ring->SetVolume(m_volume);
    ResetRing();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Run() override {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_file) return VFW_E_WRONG_STATE;
    if (!m_running) {
      m_running = true;
      if (!m_ended) m_ring->Play(0, 0, DSBPLAY_LOOPING);
    }
    m_wake.notify_all();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_ring) m_ring->Stop();
    m_running = false;
    m_wake.notify_all();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG msTimeout, LONG* code) override {
    if (!code) return E_POINTER;
    *code = 0;
    std::unique_lock<std::mutex> g(m_lock);
    // The waits give up the lock while they sleep, so the pump can go on filling. Each completion
    // is handed out once; a stopped graph with none counted answers VFW_E_WRONG_STATE.
    auto done = [this] { return m_completions > 0 || !m_running; };
    if (msTimeout < 0) {
      m_wake.wait(g, done);
    } else if (!m_wake.wait_for(g, std::chrono::milliseconds(msTimeout), done)) {
      return E_ABORT;
    }
    if (m_completions > 0) {
      --m_completions;
      *code = EC_COMPLETE;
      return S_OK;
    }
    return VFW_E_WRONG_STATE;
  }

  HRESULT STDMETHODCALLTYPE put_CurrentPosition(REFTIME t) override {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_file) return VFW_E_WRONG_STATE;
    // Clamped to the file: at 44100 Hz, 2.5 seconds is frame 110250, a negative time is frame 0,
    // and a time past the end is the frame count, where nothing is left to decode.
    const sf_count_t frame = std::max<sf_count_t>(0, std::min<sf_count_t>(static_cast<sf_count_t>(t * m_info.samplerate), m_info.frames));
    if (sf_seek(m_file, frame, SEEK_SET) < 0) return E_FAIL;
    m_ring->Stop();
    ResetRing();
    if (m_running) m_ring->Play(0, 0, DSBPLAY_LOOPING);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Duration(REFTIME* length) override {
    if (!length) return E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    *length = m_file ? static_cast<double>(m_info.frames) / m_info.samplerate : 0.0;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE put_Volume(long v) override {
    if (v < DSBVOLUME_MIN || v > DSBVOLUME_MAX) return E_INVALIDARG;
    std::lock_guard<std::mutex> g(m_lock);
    m_volume = v;
    return m_ring ? m_ring->SetVolume(v) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Volume(long* v) override {
    if (!v) return E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    *v = m_volume;
    return S_OK;
  }

 private:
  ~FilterGraph() {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_quit = true;
      m_running = false;
      m_wake.notify_all();
    }
    // Joined without the lock, which the pump needs to wake and see m_quit. Close comes after,
    // when the pump can no longer use the file and the ring.
    m_pump.join();
    Close();
  }
  void Close() {
    if (m_ring) m_ring->Release();
    m_ring = nullptr;
    if (m_file) sf_close(m_file);
    m_file = nullptr;
  }
  // The ring emptied and its cursors at 0; playing resumes from the decoder's position.
  void ResetRing() {
    // The caller holds m_lock, has the ring stopped and the decoder at its new place, since the
    // Fill at the end decodes at once.
    m_ring->SetCurrentPosition(0);
    void* p = nullptr;
    DWORD n = 0;
    if (SUCCEEDED(m_ring->Lock(0, m_ringSize, &p, &n, nullptr, nullptr, 0))) {
      std::memset(p, 0, n);
      m_ring->Unlock(p, n, nullptr, 0);
    }
    m_write = 0;
    m_lastCursor = 0;
    m_ahead = 0;
    m_eof = false;
    m_ended = false;
    m_completions = 0;
    Fill();
  }
  // Decodes into the free part of the ring, behind the play cursor.
  void Fill() {
    DWORD cursor = 0;
    m_ring->GetCurrentPosition(&cursor, nullptr);
    // Bytes played since the last call, across the wrap: in a ring of 1000, going from 900 to 100
    // is (100 + 1000 - 900) % 1000 = 200. A full turn between two calls would look like none, so a
    // playing ring needs a Fill well within its one second.
    const DWORD played = (cursor + m_ringSize - m_lastCursor) % m_ringSize;
    m_lastCursor = cursor;
    m_ahead = played > m_ahead ? 0 : m_ahead - played;
    if (m_eof) {
      // The last samples may still be in the ring when the decoder runs dry; the end counts only
      // when they have played, and m_ended keeps it to one completion.
      if (m_ahead == 0 && !m_ended) {
        m_ended = true;
        m_ring->Stop();
        ++m_completions;
        m_wake.notify_all();
      }
      return;
    }
    const DWORD block = m_format.nBlockAlign;
    DWORD space = (m_ringSize - m_ahead) / 2 / block * block;  // half the ring at most in one go
    std::vector<short> in;
    std::vector<unsigned char> out;
    while (space >= block && !m_eof) {
      const sf_count_t frames = std::min<sf_count_t>(space / block, 4096);
      in.resize(static_cast<size_t>(frames * m_info.channels));
      const sf_count_t got = sf_readf_short(m_file, in.data(), frames);
      if (got <= 0) {
        m_eof = true;
        break;
      }
      out.resize(static_cast<size_t>(got) * block);
      short* o = reinterpret_cast<short*>(out.data());
      for (sf_count_t i = 0; i < got; ++i)
        for (int c = 0; c < m_format.nChannels; ++c) o[i * m_format.nChannels + c] = in[static_cast<size_t>(i * m_info.channels + c)];
      Write(out.data(), static_cast<DWORD>(out.size()));
      space -= static_cast<DWORD>(out.size());
    }
  }
  void Write(const unsigned char* data, DWORD n) {
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (FAILED(m_ring->Lock(m_write, n, &p1, &n1, &p2, &n2, 0))) return;
    std::memcpy(p1, data, n1);
    if (p2) std::memcpy(p2, data + n1, n2);
    m_ring->Unlock(p1, n1, p2, n2);
    m_write = (m_write + n) % m_ringSize;
    m_ahead += n;
    // What lies behind the new data is silence, so a late refill never replays old sound.
    const DWORD tail = std::min<DWORD>(m_ringSize - m_ahead, m_format.nAvgBytesPerSec / 10);
    // The tail is 100 ms, ten pump periods, or less when the ring has less room, so sound still to
    // be played is not wiped.
    if (tail && SUCCEEDED(m_ring->Lock(m_write, tail, &p1, &n1, &p2, &n2, 0))) {
      std::memset(p1, 0, n1);
      if (p2) std::memset(p2, 0, n2);
      m_ring->Unlock(p1, n1, p2, n2);
    }
  }
  void Pump() {
    std::unique_lock<std::mutex> g(m_lock);
    while (!m_quit) {
      // With nothing to play the thread sleeps without a time limit, until Run, Stop or the
      // destructor notifies it. Both waits free m_lock, which is held through each Fill.
      if (m_running && m_ring && !m_ended) {
        Fill();
        m_wake.wait_for(g, kPumpPeriod);
      } else {
        m_wake.wait(g);
      }
    }
  }

  std::mutex m_lock;
  std::condition_variable m_wake;
  SNDFILE* m_file = nullptr;
  SF_INFO m_info = {};
  WAVEFORMATEX m_format = {};
  LPDIRECTSOUNDBUFFER m_ring = nullptr;
  DWORD m_ringSize = 0, m_write = 0, m_lastCursor = 0, m_ahead = 0;
  bool m_running = false, m_eof = false, m_ended = false, m_quit = false;
  int m_completions = 0;
  long m_volume = 0;
  // Declared last, so that the members the thread uses are built before it starts.
  std::thread m_pump;
};

}  // namespace

HRESULT Platform::CreateFilterGraph(const GUID& riid, LPVOID* ppv) {
  auto* g = new FilterGraph();
  // The object's first reference is dropped after the query: on success the caller's is the one
  // left, on failure the object is destroyed here.
  const HRESULT hr = g->QueryInterface(riid, ppv);
  g->Release();
  return hr;
}
