/*
 * Plays a media file through a DirectShow filter graph and watches for its end on a thread of its
 * own. Init builds the graph, Open renders a file into it, and Play starts it and wakes the
 * thread, which blocks in WaitForCompletion and then rewinds for a loop or stops. m_nState carries
 * the progress: 0 before Init, 1 when idle, 2 while playing. m_Lock and m_nGeneration keep the
 * thread's reaction to an end from hitting a track started or stopped in the meantime.
 */
#include "Sound/DirectShowObject.h"

#include <vector>

#include "Utils/CLogFile.h"

DirectShowObject::DirectShowObject() {
  InitializeCriticalSection(&m_Lock);
  StartThread();
}

DirectShowObject::~DirectShowObject() {
  // The thread may be inside a wait without a time limit, so the graph is stopped before the
  // thread is ended. The interfaces and the lock go after that, because Run uses them.
  if (IsPlaying()) Stop();
  m_nState = 1;
  EndThread();
  if (m_pBasicAudio) m_pBasicAudio->Release();
  if (m_pMediaPosition) m_pMediaPosition->Release();
  if (m_pMediaEvent) m_pMediaEvent->Release();
  if (m_pMediaControl) m_pMediaControl->Release();
  if (m_pGraphBuilder) m_pGraphBuilder->Release();
  m_nState = 0;
  DeleteCriticalSection(&m_Lock);
}

bool DirectShowObject::Init() {
  // A second call builds nothing and reports whether a graph exists. After a failed creation the
  // state is still 0, so a later call tries again.
  if (m_nState != 0) return m_pGraphBuilder != nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&m_pGraphBuilder));
  if (FAILED(hr)) {
    g_Log.Printf("CoCreateInstance(CLSID_FilterGraph) FAILED: %x\n", static_cast<unsigned>(hr));
    m_pGraphBuilder = nullptr;
    return false;
  }
  static const struct {
    const GUID* iid;
    const char* text;
  } kInterfaces[] = {
      {&IID_IMediaControl, "m_pGraphBuilder->QueryInterface(IID_IMediaControl) FAILED: %x\n"},
      {&IID_IMediaEvent, "m_pGraphBuilder->QueryInterface(IID_IMediaEvent) FAILED: %x\n"},
      {&IID_IMediaPosition, "m_pGraphBuilder->QueryInterface(IID_IMediaPosition) FAILED: %x\n"},
      {&IID_IBasicAudio, "m_pGraphBuilder->QueryInterface(IID_IBasicAudio) FAILED: %x\n"},
  };
  void** targets[] = {reinterpret_cast<void**>(&m_pMediaControl), reinterpret_cast<void**>(&m_pMediaEvent),
                      reinterpret_cast<void**>(&m_pMediaPosition), reinterpret_cast<void**>(&m_pBasicAudio)};
  // kInterfaces and targets are matched by index and must keep the same order. A missing interface
  // does not fail Init: its pointer stays null, and the methods that need it test for that.
  for (size_t i = 0; i < 4; ++i) {
    hr = m_pGraphBuilder->QueryInterface(*kInterfaces[i].iid, targets[i]);
    if (FAILED(hr)) {
      g_Log.Printf(kInterfaces[i].text, static_cast<unsigned>(hr));
      *targets[i] = nullptr;
    }
  }
  m_nState = 1;
  return true;
}

bool DirectShowObject::Open(const char* name) {
  if (!m_pGraphBuilder || !name) return false;
  // As long as the name needs: a path longer than the classic limit is not cut short. File names
  // are the file system's bytes, which are UTF-8 here; a name that is no UTF-8 text (a list
  // written in the code page) is read in the code page.
  UINT codePage = CP_UTF8;
  DWORD flags = MB_ERR_INVALID_CHARS;
  // With length -1 the count includes the closing null, so a readable name gives at least 1.
  // Example: the bytes E9 2E, an accented letter and a dot in a Western code page, are no valid
  // UTF-8, so the result is 0 and the code page is tried.
  int n = MultiByteToWideChar(codePage, flags, name, -1, nullptr, 0);
  if (n <= 0) {
    codePage = CP_ACP;
    flags = 0;
    n = MultiByteToWideChar(codePage, flags, name, -1, nullptr, 0);
  }
  if (n <= 0) {
    g_Log.Printf("m_pGraphBuilder->RenderFile %s FAILED: the name cannot be read\n", name);
    return false;
  }
  std::vector<WCHAR> wide(static_cast<size_t>(n));
  MultiByteToWideChar(codePage, flags, name, -1, wide.data(), n);
  const HRESULT hr = m_pGraphBuilder->RenderFile(wide.data(), nullptr);
  if (FAILED(hr)) {
    g_Log.Printf("m_pGraphBuilder->RenderFile %s FAILED: %x\n", name, static_cast<unsigned>(hr));
    return false;
  }
  IVideoWindow* video = nullptr;
  if (SUCCEEDED(m_pGraphBuilder->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&video))) && video) {
    // A file with a video stream would otherwise open a window of its own when the graph runs.
    video->put_AutoShow(OAFALSE);
    video->Release();
  }
  return true;
}

void DirectShowObject::Play(bool loop) {
  if (!m_pMediaControl) return;
  EnterCriticalSection(&m_Lock);
  // A playing track is stopped and rewound first, so Play starts it from the beginning. StopGraph
  // is used since the lock is already held and the generation is raised just below.
  if (IsPlaying()) StopGraph();
  ++m_nGeneration;
  const HRESULT hr = m_pMediaControl->Run();
  if (FAILED(hr)) {
    LeaveCriticalSection(&m_Lock);
    g_Log.Printf("m_pMediaControl->Run FAILED: %x\n", static_cast<unsigned>(hr));
    return;
  }
  m_bLoop = loop;
  m_nState = 2;
  LeaveCriticalSection(&m_Lock);
  // The state must be 2 before the wake, because Run parks again on anything else.
  Wake();
}

bool DirectShowObject::Stop() {
  if (!m_pMediaControl) return false;
  EnterCriticalSection(&m_Lock);
  ++m_nGeneration;
  const bool stopped = StopGraph();
  LeaveCriticalSection(&m_Lock);
  return stopped;
}

bool DirectShowObject::StopGraph() {
  // Nothing playing counts as success. When the graph refuses to stop, the state remains 2.
  if (m_nState != 2) return true;
  const HRESULT hr = m_pMediaControl->Stop();
  if (FAILED(hr)) {
    g_Log.Printf("m_pMediaControl->Stop FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  Rewind();
  m_nState = 1;
  return true;
}

bool DirectShowObject::Rewind() {
  if (!m_pMediaPosition) return false;
  const HRESULT hr = m_pMediaPosition->put_CurrentPosition(0.0);
  if (FAILED(hr)) {
    g_Log.Printf("m_pMediaPosition->put_CurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  return true;
}

bool DirectShowObject::SetVolume(int percent) {
  if (!m_pBasicAudio) return false;
  m_nVolume = percent;
  // While muted the new volume is just remembered; ToggleMute applies it when the sound comes
  // back.
  if (m_bMuted) {
    m_nSavedVolume = percent;
    return true;
  }
  const HRESULT hr = m_pBasicAudio->put_Volume(PercentToDirectSoundVolume(percent));
  if (FAILED(hr)) {
    g_Log.Printf("m_pBasicAudio->put_Volume FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  return true;
}

void DirectShowObject::ToggleMute() {
  HRESULT hr = S_OK;
  if (!m_bMuted) {
    m_nSavedVolume = m_pBasicAudio ? m_nVolume : 0;
    if (m_pBasicAudio) hr = m_pBasicAudio->put_Volume(DSBVOLUME_MIN);
    m_bMuted = true;
  } else {
    m_bMuted = false;
    if (m_pBasicAudio) hr = m_pBasicAudio->put_Volume(PercentToDirectSoundVolume(m_nSavedVolume));
    m_nVolume = m_nSavedVolume;
  }
  if (FAILED(hr)) g_Log.Printf("m_pBasicAudio->put_Volume FAILED: %x\n", static_cast<unsigned>(hr));
}

DWORD DirectShowObject::Run() {
  while (!Quitting()) {
    // The interfaces are read only once a Play (which comes after Init) has been seen.
    if (m_nState != 2 || !m_pMediaEvent) {
      Park();
      continue;
    }
    EnterCriticalSection(&m_Lock);
    const unsigned generation = m_nGeneration;
    LeaveCriticalSection(&m_Lock);
    LONG code = 0;
    // The wait runs outside the lock, or Play and Stop would block until the track ended. Example:
    // the wait begins in generation 1, a Stop and a Play raise it to 3, and the answer for 1 is
    // dropped below.
    const HRESULT hr = m_pMediaEvent->WaitForCompletion(static_cast<LONG>(INFINITE), &code);
    if (Quitting()) break;
    if (hr == VFW_E_WRONG_STATE) continue;  // the graph was stopped: the loop parks or waits again
    EnterCriticalSection(&m_Lock);
    // A Play or Stop during the wait: this answer is about a track that is no longer playing.
    if (generation != m_nGeneration) {
      LeaveCriticalSection(&m_Lock);
      continue;
    }
    if (FAILED(hr)) {
      g_Log.Printf("m_pMediaEvent->WaitForCompletion FAILED: %x\n", static_cast<unsigned>(hr));
      m_nState = 1;  // the track no longer plays, so a playlist moves on
    } else if (code != EC_COMPLETE) {
      m_nState = 1;
    } else {
      // A completed graph keeps running, so setting the position to 0 is enough to repeat the
      // track. Without a loop the graph is stopped as well and rewound once more.
      Rewind();
      if (!m_bLoop && m_nState == 2) {
        const HRESULT stop = m_pMediaControl->Stop();
        if (FAILED(stop))
          g_Log.Printf("m_pMediaControl->Stop FAILED: %x\n", static_cast<unsigned>(stop));
        else
          Rewind();
        m_nState = 1;
      }
    }
    LeaveCriticalSection(&m_Lock);
  }
  return 0;
}
