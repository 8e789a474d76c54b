// The DirectShow track's thread against a scripted filter graph, which answers the thread's wait
// for the end of the file exactly when the test says.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "DShow/DShow.h"
#include "Sound/DirectShowObject.h"

namespace {

class ScriptedGraph : public IGraphBuilder,
                      public IMediaControl,
                      public IMediaEvent,
                      public IMediaPosition,
                      public IBasicAudio {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IGraphBuilder || riid == IID_IUnknown)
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
      return *ppv = nullptr, E_NOINTERFACE;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Run() override { return Count(&runs); }
  // The end the thread is waiting for may already be on its way: a stop does not call it back.
  HRESULT STDMETHODCALLTYPE Stop() override { return Count(&stops); }
  HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG, LONG* code) override {
    std::unique_lock<std::mutex> g(lock);
    ++waits;
    changed.notify_all();
    changed.wait(g, [this] { return ends > 0 || closing; });
    if (closing) return VFW_E_WRONG_STATE;
    --ends;
    *code = EC_COMPLETE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_CurrentPosition(REFTIME) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Duration(REFTIME* length) override { return *length = 1.0, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Volume(long) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Volume(long* volume) override { return *volume = 0, S_OK; }

  // Lets one wait answer "the file has played to its end".
  void End() { Change([this] { ++ends; }); }
  void Close() { Change([this] { closing = true; }); }
  // Waits (at most two seconds) until the condition holds.
  bool Until(const std::function<bool()>& condition) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::seconds(2), condition);
  }

  std::mutex lock;
  std::condition_variable changed;
  int runs = 0, stops = 0, waits = 0, ends = 0;
  bool closing = false;

 private:
  HRESULT Count(int* n) {
    Change([n] { ++*n; });
    return S_OK;
  }
  void Change(const std::function<void()>& f) {
    std::lock_guard<std::mutex> g(lock);
    f();
    changed.notify_all();
  }
};

ScriptedGraph g_Graph;

HRESULT CreateScriptedGraph(const GUID& riid, LPVOID* ppv) { return g_Graph.QueryInterface(riid, ppv); }

// A Play issued while the thread holds the end of the track before it: the new track plays on
// and ends at its own end.
TEST(DirectShowObject, AnEndThatBelongsToTheTrackBeforeAPlayStopsNothing) {
  Platform::RegisterComClass(CLSID_FilterGraph, &CreateScriptedGraph);
  {
    DirectShowObject track;
    ASSERT_TRUE(track.Init());
    ASSERT_TRUE(track.Open("/music/a.mp3"));
    track.Play(false);
    ASSERT_TRUE(g_Graph.Until([] { return g_Graph.waits == 1; }));
    track.Play(false);  // the user's next track, while the first one's end is being answered
    g_Graph.End();
    EXPECT_TRUE(g_Graph.Until([] { return g_Graph.waits == 2; })) << "the thread waits for the new track's end";
    EXPECT_TRUE(track.IsPlaying());
    EXPECT_EQ(g_Graph.stops, 1) << "only the Play stopped the graph";
    g_Graph.End();
    EXPECT_TRUE(g_Graph.Until([] { return g_Graph.stops == 2; }));
    EXPECT_TRUE(g_Graph.Until([] { return g_Graph.waits == 2 && g_Graph.ends == 0; }));
    for (int i = 0; i < 200 && track.IsPlaying(); ++i) Sleep(10);
    EXPECT_FALSE(track.IsPlaying()) << "its own end stops it";
    g_Graph.Close();
  }
  Platform::RegisterComClass(CLSID_FilterGraph, &Platform::CreateFilterGraph);
}

}  // namespace
