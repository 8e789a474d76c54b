/*
 * Plays DirectSound buffers through OpenAL. A secondary buffer keeps its sound in ordinary memory,
 * and a mixer thread copies that memory in short pieces to the buffer's OpenAL source, keeping a
 * queue ahead of what is heard. The device record from Dev() holds the OpenAL device and context,
 * the listener, the buffer list and the lock that guards them. The DirectSound object and the
 * buffers it creates hold one reference each on that device: the first reference opens it and
 * starts the mixer, the last one stops the mixer and closes it. A cooperative level must be set
 * before buffers can be created.
 */
#include "DSound/DSound.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DSound/DSoundDevice.h"
#include "Windows/PlatformWarnings.h"

namespace {

// A third of a second queued ahead of the play cursor: a mixer that a busy machine holds off
// (drawing threads on every core, the lock held by a thread that lost its core) for a quarter of
// a second still finds every source fed when it wakes, and refills all it missed at once.
const int kQueueLength = 16;  // pieces queued ahead of the play cursor
// With 16 pieces of 20 ms the queue holds 320 ms, less when a one-shot sound is near its end or a
// piece is cut short at the end of the buffer.
const DWORD kPieceMs = 20;    // length of one piece
// Four beats fall within one piece, so a finished piece is normally replaced long before the queue
// shortens noticeably.
const auto kMixerPeriod = std::chrono::milliseconds(5);
const int kMixerRealtimePriority = 5;  // SCHED_RR, above every normal thread, below the audio servers'
const int kMixerNice = -10;            // else the best nice value down to this that the system allows

using Platform::DSoundDevice::Buffer;
using Platform::DSoundDevice::Dev;
using Platform::DSoundDevice::Device;

void NoteUnderrun();

// Turns hundredths of a decibel into OpenAL's linear gain: -2000 (-20 dB) gives 10^-1 = 0.1, and 0
// gives 1. DSBVOLUME_MIN is made true silence, since the formula would still leave 0.00001. Values
// above 0 count as 0, so the gain never exceeds 1.
float Gain(LONG mB) {
  if (mB <= DSBVOLUME_MIN) return 0.0f;
  return std::pow(10.0f, static_cast<float>(std::min<LONG>(mB, 0)) / 2000.0f);
}

// Declared here for AcquireDevice; the body follows Buffer because it calls that class's methods.
void MixerLoop();

// Puts the calling thread, and so the threads it starts meanwhile (the mixers), ahead of the
// process's other threads where the system allows it: round-robin real-time scheduling, else a
// lower nice value (per thread on Linux); its own scheduling comes back at the end. Said once
// when neither is granted; the queue's depth then carries the sound through a busy machine.
class RaisedScheduling {
 public:
  explicit RaisedScheduling(bool raise) {
    // The present policy and nice value are read before the early return, because the destructor
    // puts them back whether or not anything was raised.
    pthread_getschedparam(pthread_self(), &m_policy, &m_param);
    m_nice = getpriority(PRIO_PROCESS, m_tid);
    if (!raise) return;
    sched_param param = {};
    // The clamp keeps the wish inside the range the system has for SCHED_RR; with Linux's 1 to 99
    // it stays 5.
    param.sched_priority = std::clamp(kMixerRealtimePriority, sched_get_priority_min(SCHED_RR), sched_get_priority_max(SCHED_RR));
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0) {
      m_obtained = "SCHED_RR " + std::to_string(param.sched_priority);
      return;
    }
    // Tries the strongest value first and stops short of the thread's present one, so the thread
    // is never made weaker: from nice 0 it tries -10 to -1, from nice -5 only -10 to -6.
    for (int nice = kMixerNice; nice < std::min(0, m_nice); ++nice) {
      if (setpriority(PRIO_PROCESS, m_tid, nice) == 0) {
        m_obtained = "nice " + std::to_string(nice);
        return;
      }
    }
    static std::once_flag said;
    std::call_once(said, [] {
      Platform::Warn("DirectSound: the system grants the sound mixer no higher priority; it runs beside the drawing threads");
    });
  }
  ~RaisedScheduling() {
    pthread_setschedparam(pthread_self(), m_policy, &m_param);
    setpriority(PRIO_PROCESS, m_tid, m_nice);
  }
  RaisedScheduling(const RaisedScheduling&) = delete;
  RaisedScheduling& operator=(const RaisedScheduling&) = delete;
  const std::string& Obtained() const { return m_obtained; }

 private:
  // Linux's thread id rather than the process id, so that getpriority and setpriority act on this
  // thread alone. As a member initialiser it is set before the constructor body uses it.
  const id_t m_tid = static_cast<id_t>(syscall(SYS_gettid));
  int m_policy = SCHED_OTHER, m_nice = 0;
  sched_param m_param = {};
  std::string m_obtained = "normal";
};

// Takes a reference on the device, opening it first; false when OpenAL has no device.
bool AcquireDevice() {
  // Each success must be matched by one ReleaseDevice. A failure takes no reference and leaves the
  // device pointer null, so the caller must not release, and a later call tries to open again.
  Device& d = Dev();
  std::lock_guard<std::recursive_mutex> g(d.lock);
  if (!d.device) {
    // OpenAL's own mixing thread starts in these calls and ours below; both take the scheduling
    // of the thread that starts them, which holds the mixers' priority meanwhile.
    RaisedScheduling raised(!d.steering.normalPriority);
    d.mixerPriority = raised.Obtained();
    d.device = alcOpenDevice(nullptr);
    if (!d.device) return false;
    d.context = alcCreateContext(d.device, nullptr);
    if (!d.context || !alcMakeContextCurrent(d.context)) {
      if (d.context) alcDestroyContext(d.context);
      alcCloseDevice(d.device);
      d.device = nullptr;
      d.context = nullptr;
      return false;
    }
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    alDopplerFactor(d.listener.flDopplerFactor);
    d.stopMixer = false;
    // Started once the context is current, since the mixer makes OpenAL calls. It inherits the
    // raised scheduling because the guard lives until the end of this block, and it waits at the
    // device lock until this function lets go.
    d.mixer = std::thread(MixerLoop);
  }
  ++d.refs;
  return true;
}

void ReleaseDevice() {
  // Must be called without holding the device lock: the last release joins the mixer, which needs
  // that lock to finish its round, so a caller that held it would wait forever.
  Device& d = Dev();
  std::thread mixer;
  {
    std::lock_guard<std::recursive_mutex> g(d.lock);
    // The test for zero keeps a surplus call from taking the count below zero.
    if (d.refs == 0 || --d.refs > 0) return;
    d.stopMixer = true;
    // The thread is moved out under the lock and joined after it is given up, so the mixer can
    // complete its present round and see the stop flag.
    mixer = std::move(d.mixer);
  }
  if (mixer.joinable()) mixer.join();
  std::lock_guard<std::recursive_mutex> g(d.lock);
  if (d.refs > 0) return;  // reopened meanwhile
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(d.context);
  alcCloseDevice(d.device);  // the wave back end writes its file's header here
  d.context = nullptr;
  d.device = nullptr;
  // Back to the default listener, so the next opening does not inherit the last user's position or
  // factors; AcquireDevice reads its Doppler factor from here.
  d.listener = DS3DLISTENER{sizeof(DS3DLISTENER), {0, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 1, 0},
                            DS3D_DEFAULTDISTANCEFACTOR, DS3D_DEFAULTROLLOFFFACTOR, DS3D_DEFAULTDOPPLERFACTOR};
}

// Counts each underrun but warns only at the first, so a struggling machine does not flood the
// log.
void NoteUnderrun() {
  if (Dev().underruns++ == 0) Platform::Warn("DirectSound: a sound ran dry before the mixer refilled it");
}

// Sends the stored listener to OpenAL. DirectSound's axes are left-handed and OpenAL's
// right-handed, so z changes sign in the position, the velocity and both orientation vectors;
// Apply3D does the same for sources, and the two must agree or front and back would swap. The
// rolloff factor is not sent here because OpenAL keeps it per source.
void ApplyListener() {
  const DS3DLISTENER& l = Dev().listener;
  alListener3f(AL_POSITION, l.vPosition.x, l.vPosition.y, -l.vPosition.z);
  alListener3f(AL_VELOCITY, l.vVelocity.x, l.vVelocity.y, -l.vVelocity.z);
  const ALfloat orientation[6] = {l.vOrientFront.x, l.vOrientFront.y, -l.vOrientFront.z,
                                  l.vOrientTop.x,   l.vOrientTop.y,   -l.vOrientTop.z};
  alListenerfv(AL_ORIENTATION, orientation);
  alDopplerFactor(l.flDopplerFactor);
}

}  // namespace

namespace Platform {
namespace DSoundDevice {

// Created at first use and never deleted, so the lock and the lists still exist for a buffer
// released while the program is shutting down.
Device& Dev() {
  static Device* d = new Device();
  return *d;
}

// A secondary buffer: its memory, its OpenAL source and the pieces queued on it.
class Buffer : public ComRefCounted<IDirectSoundBuffer, IDirectSound3DBuffer> {
 public:
  // The caller has checked the description and already holds a device reference for this object,
  // which LastRelease gives back. The format is copied, so the caller's structure need not outlive
  // the call.
  Buffer(const DSBUFFERDESC& desc) : m_flags(desc.dwFlags), m_format(*desc.lpwfxFormat), m_data(desc.dwBufferBytes) {
    m_format.cbSize = 0;
    std::lock_guard<std::recursive_mutex> g(Dev().lock);
    ++Dev().liveBuffers;
    alGenSources(1, &m_source);
    alGenBuffers(kQueueLength, m_alBuffers);
    for (ALuint b : m_alBuffers) m_free.push_back(b);
    m_3d = {sizeof(DS3DBUFFER), {0, 0, 0}, {0, 0, 0}, 360, 360, {0, 0, 1}, 0, DS3D_DEFAULTMINDISTANCE,
            DS3D_DEFAULTMAXDISTANCE, DS3DMODE_NORMAL};
    // Needs both the source and m_3d, so it comes after they are set up; it also fixes a buffer
    // without 3D to the listener.
    Apply3D();
    // Whole frames only, so a piece never splits a sample: at 44100 Hz a piece is 882 frames,
    // which is 3528 bytes in 16-bit stereo.
    const DWORD frames = std::max<DWORD>(1, m_format.nSamplesPerSec * kPieceMs / 1000);
    m_piece = frames * m_format.nBlockAlign;
    // From here on the mixer can reach the object, so this comes last, when all that Service uses
    // is ready.
    Dev().buffers.push_back(this);
  }

  // IUnknown: one object answers the buffer and, for a 3D buffer, the 3D interface.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown is answered with the same base as the sound buffer interface, so both requests give
    // the same pointer, as COM requires for comparing identities. The casts matter because the two
    // interfaces are separate bases at different addresses.
    if (riid == IID_IUnknown || riid == IID_IDirectSoundBuffer)
      *ppv = static_cast<IDirectSoundBuffer*>(this);
    else if (riid == IID_IDirectSound3DBuffer && (m_flags & DSBCAPS_CTRL3D))
      *ppv = static_cast<IDirectSound3DBuffer*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetCaps(LPDSBCAPS caps) override {
    if (!caps || caps->dwSize != sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
    caps->dwFlags = m_flags | DSBCAPS_LOCSOFTWARE;
    caps->dwBufferBytes = static_cast<DWORD>(m_data.size());
    caps->dwUnlockTransferRate = 0;
    caps->dwPlayCpuOverhead = 0;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD play, LPDWORD write) override {
    std::lock_guard<std::recursive_mutex> g(Dev().lock);
    const DWORD p = PlayCursor();
    if (play) *play = p;
    // While playing, the write cursor is the first byte not yet copied to OpenAL. It runs up to
    // 320 ms ahead of the play cursor, and what is written behind it is heard only if that part is
    // queued again.
    if (write) *write = m_playing ? static_cast<DWORD>(m_next % m_data.size()) : p;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetVolume(LONG* volume) override {
    if (!volume) return DSERR_INVALIDPARAM;
    if (!(m_flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    *volume = m_volume;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD status) override {
    if (!status) return DSERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> g(Dev().lock);
    *status = (m_playing ? DSBSTATUS_PLAYING : 0) | (m_playing && m_looping ? DSBSTATUS_LOOPING : 0) |
              (m_lost ? DSBSTATUS_BUFFERLOST : 0);
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, LPVOID* p1, LPDWORD n1, LPVOID* p2, LPDWORD n2,
                                 DWORD flags) override {
    if (!p1 || !n1) return DSERR_INVALIDPARAM;
    const DWORD size = static_cast<DWORD>(m_data.size());
    if (m_lost) return DSERR_BUFFERLOST;
    // The write cursor replaces the caller's offset before the range checks below.
    if (flags & DSBLOCK_FROMWRITECURSOR) GetCurrentPosition(nullptr, &offset);
    if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
    if (offset >= size || bytes > size || bytes == 0) return DSERR_INVALIDPARAM;
    // A range that passes the end is split in two. With 10000 bytes, offset 9000 and length 3000,
    // the first part is 1000 bytes at 9000 and the second 2000 bytes at the start. Both point
    // straight into m_data, so Unlock has nothing to copy back.
    const DWORD first = std::min(bytes, size - offset);
    *p1 = m_data.data() + offset;
    *n1 = first;
    if (p2) *p2 = first < bytes ? m_data.data() : nullptr;
    if (n2) *n2 = bytes - first;
    if (!p2 && first < bytes) return DSERR_INVALIDPARAM;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE Play(DWORD, DWORD, DWORD flags) override {
    std::lock_guard<std::recursive_mutex> g(Dev().lock);
    if (m_lost) return DSERR_BUFFERLOST;
    // On a buffer that is already playing only this flag changes. Once looping is switched off,
    // Service queues the rest of the present lap and then stops; switched on after the last piece
    // was queued, it wraps to the start.
    m_looping = (flags & DSBPLAY_LOOPING) != 0;
    if (!m_playing) {
      m_playing = true;
      // Queuing resumes at the place where Stop or SetCurrentPosition left the cursor.
      m_next = m_cursor;
      Service();
    }
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD position) override {
    std::lock_guard<std::recursive_mutex> g(Dev().lock);
    if (position >= m_data.size()) return DSERR_INVALIDPARAM;
    // Pieces queued from the old place are dropped at once; otherwise up to 320 ms of them would
    // still be heard before the jump.
    Flush();
    m_cursor = m_next = position;
    if (m_playing) Service();
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFormat(LPCWAVEFORMATEX) override { return DSERR_INVALIDCALL; }
  HRESULT STDMETHODCALLTYPE SetVolume(LONG volume) override {
    if (!(m_flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> g(Dev().lock);
    m_volume = volume;
    alSourcef(m_source, AL_GAIN, Gain(volume));
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    std::lock_guard<std::recursive_mutex> g(Dev().lock);
    // The cursor is read before Flush, because it is worked out from the queue that Flush empties.
    // Keeping it lets a later Play go on from the same byte.
    const DWORD p = PlayCursor();
    Flush();
    m_cursor = m_next = p;
    m_playing = false;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock(LPVOID, DWORD, LPVOID, DWORD) override { return m_lost ? DSERR_BUFFERLOST : DS_OK; }
  HRESULT STDMETHODCALLTYPE Restore() override {
    std::lock_guard<std::recursive_mutex> g(Dev().lock);
    // The device's steering can make a set number of calls fail, each one using up one of them.
    if (Dev().steering.failRestores > 0) {
      --Dev().steering.failRestores;
      return DSERR_BUFFERLOST;
    }
    // The contents of a lost buffer are gone, so it comes back zeroed and the caller has to fill
    // it again; a buffer that was not lost keeps its sound.
    if (m_lost) std::fill(m_data.begin(), m_data.end(), 0);
    m_lost = false;
    return DS_OK;
  }

  // IDirectSound3DBuffer
  HRESULT STDMETHODCALLTYPE GetAllParameters(LPDS3DBUFFER p) override {
    if (!p || p->dwSize != sizeof(DS3DBUFFER)) return DSERR_INVALIDPARAM;
    *p = m_3d;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPosition(D3DVECTOR* v) override {
    if (!v) return DSERR_INVALIDPARAM;
    *v = m_3d.vPosition;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllParameters(const DS3DBUFFER* p, DWORD) override {
    if (!p || p->dwSize != sizeof(DS3DBUFFER) || p->flMinDistance <= 0.0f || p->flMaxDistance <= 0.0f ||
        p->dwMode > DS3DMODE_DISABLE)
      return DSERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> g(Dev().lock);
    m_3d = *p;
    // The DWORD apply argument is ignored throughout: each change reaches OpenAL at once, with no
    // deferred settings to commit.
    Apply3D();
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMaxDistance(float d, DWORD) override {
    if (d <= 0.0f) return DSERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> g(Dev().lock);
    m_3d.flMaxDistance = d;
    Apply3D();
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMinDistance(float d, DWORD) override {
    if (d <= 0.0f) return DSERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> g(Dev().lock);
    m_3d.flMinDistance = d;
    Apply3D();
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPosition(float x, float y, float z, DWORD) override {
    std::lock_guard<std::recursive_mutex> g(Dev().lock);
    m_3d.vPosition = {x, y, z};
    Apply3D();
    return DS_OK;
  }

  // Carries m_3d and the listener's rolloff factor over to the source. It has to run again after a
  // change to either, which is why the primary buffer calls it on the listed buffers.
  void Apply3D() {
    const bool spatial = (m_flags & DSBCAPS_CTRL3D) && m_3d.dwMode != DS3DMODE_DISABLE;
    alSourcei(m_source, AL_SOURCE_RELATIVE, !spatial || m_3d.dwMode == DS3DMODE_HEADRELATIVE ? AL_TRUE : AL_FALSE);
    if (spatial) {
      alSource3f(m_source, AL_POSITION, m_3d.vPosition.x, m_3d.vPosition.y, -m_3d.vPosition.z);
      alSourcef(m_source, AL_REFERENCE_DISTANCE, m_3d.flMinDistance);
      // The maximum is never passed as less than the minimum, since the clamped distance model
      // needs them in that order: a minimum of 5 with a maximum of 2 is sent as 5 and 5.
      alSourcef(m_source, AL_MAX_DISTANCE, std::max(m_3d.flMinDistance, m_3d.flMaxDistance));
      alSourcef(m_source, AL_ROLLOFF_FACTOR, Dev().listener.flRolloffFactor);
    } else {
      // Without 3D the source sits on the listener's own position with no rolloff, so moving the
      // listener neither pans nor fades it.
      alSource3f(m_source, AL_POSITION, 0, 0, 0);
      alSourcef(m_source, AL_ROLLOFF_FACTOR, 0.0f);
    }
  }

  // Moves finished pieces off the source and queues new ones; called under the device lock.
  void Service() {
    // Tells a source that ran dry from one that is only starting. After Play or SetCurrentPosition
    // the queue is empty here, so the stopped source found below is not counted as an underrun.
    const bool hadQueued = m_playing && !m_queued.empty();
    ALint processed = 0;
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    while (processed-- > 0 && !m_queued.empty()) {
      ALuint b = 0;
      alSourceUnqueueBuffers(m_source, 1, &b);
      // The cursor moves to the end of the finished piece: a piece at 7056 of 2944 bytes in a
      // 10000-byte buffer ends at 10000, which wraps to 0.
      m_cursor = (m_queued.front().first + m_queued.front().second) % m_data.size();
      m_queued.pop_front();
      m_free.push_back(b);
    }
    if (!m_playing) return;
    const size_t size = m_data.size();
    // Fills every free slot in one go, so a late call makes up for all missed beats. A looping
    // buffer shorter than the queue goes round more than once here.
    while (!m_free.empty()) {
      // A one-shot sound queues nothing past its end; the pieces already queued play out.
      if (!m_looping && m_next >= size) break;
      const size_t at = m_next % size;
      // A piece stops at the end of the buffer instead of wrapping. With 10000 bytes and pieces of
      // 3528, the pieces start at 0, 3528 and 7056, the last being 2944 bytes long.
      const size_t n = std::min<size_t>(m_piece, size - at);
      const ALuint b = m_free.back();
      m_free.pop_back();
      const unsigned char* piece = m_data.data() + at;
      ALsizei bytes = static_cast<ALsizei>(n);
      if (Widened()) {
        // Each frame twice, left and right: both speakers at the buffer's own level.
        const size_t sample = m_format.wBitsPerSample / 8;
        m_wide.resize(2 * n);
        // Here k counts source bytes and the output runs at twice that: for 16-bit sound the
        // sample at bytes 2 and 3 goes to bytes 4 and 5 and again to 6 and 7.
        for (size_t k = 0; k + sample <= n; k += sample) {
          std::memcpy(&m_wide[2 * k], piece + k, sample);
          std::memcpy(&m_wide[2 * k + sample], piece + k, sample);
        }
        piece = m_wide.data();
        bytes *= 2;
      }
      // OpenAL takes its own copy, so m_wide can be reused for the next piece and the caller may
      // write to m_data while this one plays.
      alBufferData(b, AlFormat(), piece, bytes, static_cast<ALsizei>(m_format.nSamplesPerSec));
      alSourceQueueBuffers(m_source, 1, &b);
      m_queued.emplace_back(static_cast<DWORD>(at), static_cast<DWORD>(n));
      // A one-shot position is allowed to reach the size itself, which the test at the top of the
      // loop reads as the end; a looping one returns to 0.
      m_next = m_looping ? (at + n) % size : at + n;
    }
    ALint state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    // Only a one-shot sound can get here with an empty queue, because a looping one has just
    // filled its free slots.
    if (m_queued.empty()) {
      // A one-shot sound has played to its end: it stops, its cursor back at the start.
      m_playing = false;
      m_cursor = m_next = 0;
    } else if (state != AL_PLAYING) {
      // Stopped with pieces still owed: the source ran dry before the mixer came back.
      if (state == AL_STOPPED && hadQueued) NoteUnderrun();
      // Also starts the source for Play and SetCurrentPosition, which only set the positions and
      // call Service.
      alSourcePlay(m_source);
    }
  }

  // Only marks the buffer; LoseBuffers stops it first. Lock, Play and Unlock then fail until
  // Restore succeeds.
  void Lose() { m_lost = true; }

 private:
  ~Buffer() override = default;
  void LastRelease() override {
    {
      // Leaving the list under the lock ensures the mixer is not in Service for this object and
      // will not find it again. Flush detaches the pieces first, since OpenAL refuses to delete
      // buffers that a source still uses.
      std::lock_guard<std::recursive_mutex> g(Dev().lock);
      Flush();
      alDeleteSources(1, &m_source);
      alDeleteBuffers(kQueueLength, m_alBuffers);
      auto& list = Dev().buffers;
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
      --Dev().liveBuffers;
    }
    delete this;
    // After the lock is given up, because this may join the mixer, and after the source is
    // deleted, because it may destroy the context. It is a free function, so it touches nothing of
    // the deleted object.
    ReleaseDevice();
  }
  // Finds the byte being heard from the front piece and the source's offset; called under the
  // device lock.
  DWORD PlayCursor() {
    if (!m_playing || m_queued.empty()) return m_cursor;
    ALint offset = 0;
    alGetSourcei(m_source, AL_BYTE_OFFSET, &offset);
    // OpenAL counts bytes of the widened stereo copy, which are twice those in m_data.
    if (Widened()) offset /= 2;
    // The offset is counted from the head of the whole queue, so it can pass the front piece
    // before Service retires it. The limit holds the cursor at that piece's end until then.
    const DWORD within = std::min<DWORD>(static_cast<DWORD>(std::max(offset, 0)), m_queued.front().second);
    return static_cast<DWORD>((m_queued.front().first + within) % m_data.size());
  }
  void Flush() {
    // The source is stopped first because OpenAL accepts a change of AL_BUFFER only on a source
    // that is not playing or paused; setting it to 0 then releases the whole queue.
    alSourceStop(m_source);
    alSourcei(m_source, AL_BUFFER, 0);
    for (const auto& q : m_queued) (void)q;
    m_queued.clear();
    // All the OpenAL buffers are free again. The positions are left alone, so a caller has to set
    // m_cursor and m_next itself.
    m_free.assign(m_alBuffers, m_alBuffers + kQueueLength);
  }
  // A mono buffer without 3D plays from both speakers at its full level, as DirectSound plays
  // it at the centre; OpenAL would pan a mono source there some 4.5 dB down. Its pieces go to
  // OpenAL as stereo.
  bool Widened() const { return m_format.nChannels == 1 && !(m_flags & DSBCAPS_CTRL3D); }
  ALenum AlFormat() const {
    const bool stereo = m_format.nChannels == 2 || Widened();
    if (m_format.wBitsPerSample == 8) return stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8;
    return stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
  }

  DWORD m_flags;
  WAVEFORMATEX m_format;
  // Never resized after construction, because Lock hands out pointers into it.
  std::vector<unsigned char> m_data;
  ALuint m_source = 0;
  ALuint m_alBuffers[kQueueLength] = {};
  // OpenAL buffers not on the source; together with those in m_queued they make up the full set of
  // kQueueLength between calls.
  std::vector<ALuint> m_free;
  std::deque<std::pair<DWORD, DWORD>> m_queued;  // (offset, bytes) of each queued piece
  std::vector<unsigned char> m_wide;              // a widened mono piece
  DWORD m_piece = 0;
  DWORD m_cursor = 0;  // the play cursor while nothing is queued
  size_t m_next = 0;   // where the next piece starts
  bool m_playing = false, m_looping = false;
  // Atomic because Lock and Unlock read it without taking the device lock.
  std::atomic<bool> m_lost{false};
  LONG m_volume = 0;
  DS3DBUFFER m_3d;
};

void LoseBuffers() {
  std::lock_guard<std::recursive_mutex> g(Dev().lock);
  for (Buffer* b : Dev().buffers) {
    // Stop takes the device lock again on this thread, which works because the mutex is recursive.
    b->Stop();
    b->Lose();
  }
}

}  // namespace DSoundDevice
}  // namespace Platform

namespace {

// The mixer: services every buffer on a 5 ms beat.
void MixerLoop() {
  Device& d = Dev();
  auto next = std::chrono::steady_clock::now();
  while (!d.stopMixer) {
    {
      std::lock_guard<std::recursive_mutex> g(d.lock);
      for (Buffer* b : d.buffers) b->Service();
    }
    // On a fixed beat; a late wake-up has refilled everything above and starts the beat anew.
    next += kMixerPeriod;
    const auto now = std::chrono::steady_clock::now();
    // Without this, a thread held off for 50 ms would run about ten rounds back to back to catch
    // up with beats that have nothing left to do.
    if (next < now) next = now + kMixerPeriod;
    std::this_thread::sleep_until(next);
  }
}

// The primary buffer: its volume is the listener's gain; it answers the 3D listener.
class Primary : public ComRefCounted<IDirectSoundBuffer, IDirectSound3DListener> {
 public:
  // Owns no OpenAL source or memory, only the device reference its creator took for it;
  // LastRelease gives that back.
  explicit Primary(DWORD flags) : m_flags(flags) { ++Dev().liveBuffers; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDirectSoundBuffer)
      *ppv = static_cast<IDirectSoundBuffer*>(this);
    else if (riid == IID_IDirectSound3DListener && (m_flags & DSBCAPS_CTRL3D))
      *ppv = static_cast<IDirectSound3DListener*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCaps(LPDSBCAPS caps) override {
    if (!caps || caps->dwSize != sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
    *caps = {sizeof(DSBCAPS), m_flags, 0, 0, 0};
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD p, LPDWORD w) override {
    if (p) *p = 0;
    if (w) *w = 0;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetVolume(LONG* v) override {
    if (!v) return DSERR_INVALIDPARAM;
    if (!(m_flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    *v = m_volume;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD s) override {
    if (!s) return DSERR_INVALIDPARAM;
    *s = DSBSTATUS_PLAYING | DSBSTATUS_LOOPING;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE Lock(DWORD, DWORD, LPVOID*, LPDWORD, LPVOID*, LPDWORD, DWORD) override {
    // The primary buffer has no sample memory to hand out, whatever the cooperative level.
    return DSERR_PRIOLEVELNEEDED;
  }
  HRESULT STDMETHODCALLTYPE Play(DWORD, DWORD, DWORD) override { return DS_OK; }
  HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT STDMETHODCALLTYPE SetFormat(LPCWAVEFORMATEX f) override {
    if (!f || f->wFormatTag != WAVE_FORMAT_PCM || f->nChannels < 1 || f->nChannels > 2 ||
        (f->wBitsPerSample != 8 && f->wBitsPerSample != 16))
      return DSERR_BADFORMAT;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetVolume(LONG v) override {
    if (!(m_flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (v < DSBVOLUME_MIN || v > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> g(Dev().lock);
    m_volume = v;
    // The listener's gain scales all sources, so this acts as a master volume on top of each
    // buffer's own.
    alListenerf(AL_GAIN, Gain(v));
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return DS_OK; }
  HRESULT STDMETHODCALLTYPE Unlock(LPVOID, DWORD, LPVOID, DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT STDMETHODCALLTYPE Restore() override { return DS_OK; }

  HRESULT STDMETHODCALLTYPE GetAllParameters(LPDS3DLISTENER p) override {
    if (!p || p->dwSize != sizeof(DS3DLISTENER)) return DSERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> g(Dev().lock);
    *p = Dev().listener;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllParameters(const DS3DLISTENER* p, DWORD) override {
    if (!p || p->dwSize != sizeof(DS3DLISTENER) || p->flDistanceFactor <= 0.0f || p->flRolloffFactor < 0.0f ||
        p->flRolloffFactor > 10.0f || p->flDopplerFactor < 0.0f || p->flDopplerFactor > 10.0f)
      return DSERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> g(Dev().lock);
    // Compared before the stored listener is overwritten; the sources are gone through only when
    // the factor really changed.
    const bool rolloff = p->flRolloffFactor != Dev().listener.flRolloffFactor;
    Dev().listener = *p;
    ApplyListener();
    if (rolloff) ApplyRolloff();
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetDistanceFactor(float f, DWORD) override {
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // too; isfinite then rules out infinity.
    if (!(f > 0.0f) || !std::isfinite(f)) return DSERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> g(Dev().lock);
    Dev().listener.flDistanceFactor = f;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetDopplerFactor(float f, DWORD) override {
    if (f < 0.0f || f > 10.0f) return DSERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> g(Dev().lock);
    Dev().listener.flDopplerFactor = f;
    ApplyListener();
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetOrientation(float xf, float yf, float zf, float xt, float yt, float zt, DWORD) override {
    std::lock_guard<std::recursive_mutex> g(Dev().lock);
    Dev().listener.vOrientFront = {xf, yf, zf};
    Dev().listener.vOrientTop = {xt, yt, zt};
    ApplyListener();
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPosition(float x, float y, float z, DWORD) override {
    std::lock_guard<std::recursive_mutex> g(Dev().lock);
    Dev().listener.vPosition = {x, y, z};
    ApplyListener();
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetRolloffFactor(float f, DWORD) override {
    if (f < 0.0f || f > 10.0f) return DSERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> g(Dev().lock);
    Dev().listener.flRolloffFactor = f;
    ApplyRolloff();
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetVelocity(float x, float y, float z, DWORD) override {
    std::lock_guard<std::recursive_mutex> g(Dev().lock);
    Dev().listener.vVelocity = {x, y, z};
    ApplyListener();
    return DS_OK;
  }

 private:
  ~Primary() override = default;
  void LastRelease() override {
    --Dev().liveBuffers;
    delete this;
    ReleaseDevice();
  }
  // Each source holds its own copy of the rolloff factor, so a change has to be sent to all of
  // them. Callers hold the device lock, which keeps the list steady.
  static void ApplyRolloff() {
    for (Buffer* b : Dev().buffers) b->Apply3D();
  }
  DWORD m_flags;
  LONG m_volume = 0;
};

class DirectSound : public ComObject<IDirectSound8, IID_IDirectSound8> {
 public:
  HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* out, IUnknown* outer) override {
    if (!out) return DSERR_INVALIDPARAM;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION_DS;
    if (!desc || desc->dwSize != sizeof(DSBUFFERDESC)) return DSERR_INVALIDPARAM;
    // Zero means that SetCooperativeLevel has not yet succeeded on this object.
    if (!m_level) return DSERR_PRIOLEVELNEEDED;
    if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
      if (desc->dwBufferBytes || desc->lpwfxFormat) return DSERR_INVALIDPARAM;
      if (!AcquireDevice()) return DSERR_NODRIVER;
      *out = new Primary(desc->dwFlags);
      return DS_OK;
    }
    const WAVEFORMATEX* f = desc->lpwfxFormat;
    // The block size must match the channels and sample width, for example 2 * 16 / 8 = 4, because
    // the piece length is built from it.
    if (!f || f->wFormatTag != WAVE_FORMAT_PCM || f->nChannels < 1 || f->nChannels > 2 ||
        (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) || f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8 ||
        f->nSamplesPerSec < 100 || f->nSamplesPerSec > 200000)
      return DSERR_BADFORMAT;
    if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX) return DSERR_INVALIDPARAM;
    // OpenAL places only mono sources in space, so 3D sound must have one channel.
    if ((desc->dwFlags & DSBCAPS_CTRL3D) && f->nChannels != 1) return DSERR_INVALIDPARAM;
    // Comes after all the checks, so a refused request leaves no reference behind. The buffer has
    // its own reference and may therefore outlive this DirectSound object.
    if (!AcquireDevice()) return DSERR_NODRIVER;
    *out = new Buffer(*desc);
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCaps(LPDSCAPS caps) override {
    if (!caps || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
    std::memset(caps, 0, sizeof(*caps));
    caps->dwSize = sizeof(DSCAPS);
    caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                    DSCAPS_CONTINUOUSRATE | DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO | DSCAPS_SECONDARY8BIT |
                    DSCAPS_SECONDARY16BIT;
    caps->dwMinSecondarySampleRate = 100;
    caps->dwMaxSecondarySampleRate = 200000;
    caps->dwPrimaryBuffers = 1;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD level) override {
    if (level < DSSCL_NORMAL || level > 3) return DSERR_INVALIDPARAM;
    m_level = level;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSpeakerConfig(LPDWORD config) override {
    if (!config) return DSERR_INVALIDPARAM;
    *config = Dev().speakerConfig;
    return DS_OK;
  }

 protected:
  // Gives back the reference that DirectSoundCreate8 took for this object.
  ~DirectSound() override { ReleaseDevice(); }

 private:
  static constexpr HRESULT CLASS_E_NOAGGREGATION_DS = static_cast<HRESULT>(0x80040110u);
  DWORD m_level = 0;
};

}  // namespace

HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
  if (!callback) return DSERR_INVALIDPARAM;
  // The default device comes first, with a null GUID; a callback that returns false ends the
  // listing, here and in the loop.
  if (!callback(nullptr, "Primary Sound Driver", "", context)) return DS_OK;
  const char* names = nullptr;
  if (alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT"))
    names = alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER);
  else if (alcIsExtensionPresent(nullptr, "ALC_ENUMERATION_EXT"))
    names = alcGetString(nullptr, ALC_DEVICE_SPECIFIER);
  // OpenAL returns the names one after another, each ending in a zero byte, with an empty name
  // closing the list, so the step is the length plus one.
  for (const char* n = names; n && *n; n += std::strlen(n) + 1) {
    GUID id = {};
    // The id is made from up to the first 16 bytes of the name; a shorter name leaves the rest
    // zero.
    std::memcpy(&id, n, std::min<size_t>(std::strlen(n), sizeof(id)));
    if (!callback(&id, n, "OpenAL Soft", context)) break;
  }
  return DS_OK;
}

HRESULT DirectSoundCreate8(LPCGUID, LPDIRECTSOUND8* out, IUnknown* outer) {
  if (!out) return DSERR_INVALIDPARAM;
  *out = nullptr;
  if (outer) return static_cast<HRESULT>(0x80040110u);
  // Test seam: a device that never opens, as behind a sound library reading an endless configuration.
  if (const char* hang = std::getenv("HOLLOWMERE_DSOUND_HANG"))
    while (*hang == '1') std::this_thread::sleep_for(std::chrono::hours(1));
  if (!AcquireDevice()) return DSERR_NODRIVER;
  *out = new DirectSound();
  return DS_OK;
}
