// Presented frames on their way to their windows. The software rasteriser finishes a frame while
// the next one is being recorded, and anything that reads the frame's pixels in the device's own
// context waits for it first; so a frame is read on a thread of the queue's own, in a context
// sharing the device's objects, once a fence behind the frame's commands has passed. The frame is
// handed to the present target on the device's thread (polled at the device's frame calls), and
// at the latest when the next frame is presented, so no more than one frame is ever in flight:
// the latency of double buffering, no more.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "D3D9/D3D9.h"
#include "D3D9/D3D9Gl.h"
#include "D3D9/D3D9Impl.h"

namespace d3d9impl {

class PresentQueue {
 public:
  struct Frame {
    HWND window = nullptr;
    UINT width = 0, height = 0;  // of the read rectangle, which is the destination's size
    RECT placed{};               // client rectangle it goes to
    D3DGAMMARAMP gamma{};
  };
  PresentQueue() = default;
  PresentQueue(const PresentQueue&) = delete;
  PresentQueue& operator=(const PresentQueue&) = delete;
  ~PresentQueue();

  // Queues reading (left,top)-(left+width,top+height) of `source` (rows top first) for the frame,
  // after every command recorded so far. The device's context must be current. Until the frame
  // is handed over nothing may write to `source`.
  void Queue(const Frame& frame, const GlAttachment& source, LONG left, LONG top);
  // Hands over, in order, the frames that have been read; with wait, every frame but the newest
  // `keep`, waiting for them.
  void Deliver(bool wait, size_t keep = 0);
  bool Empty() const { return pending_.empty(); }
  // Waits for the reads under way, drops the frames not handed over and ends the reading thread.
  // The device's context must be current.
  void Destroy();

 private:
  struct Job {
    Frame frame;
    GlAttachment source;
    LONG left = 0, top = 0;
    GLsync fence = nullptr;  // deleted by the read that waits on it
    std::vector<BYTE> pixels;
    bool done = false;  // under mutex_
  };
  bool StartReader();
  void StopReader();
  void ReaderLoop();
  static void Read(Job& job, GLuint fbo);
  void Hand(Job& job);

  std::deque<std::shared_ptr<Job>> pending_;  // in presentation order; the device's thread only
  std::vector<std::vector<BYTE>> spare_;      // pixel buffers of handed frames

  std::mutex mutex_;
  std::condition_variable wake_;     // the reader: a job queued, or stop
  std::condition_variable read_;     // the device: a job done
  std::deque<std::shared_ptr<Job>> jobs_;  // not yet read, under mutex_
  bool stop_ = false;
  std::thread reader_;
  EGLContext readerContext_ = EGL_NO_CONTEXT;
  bool readerFailed_ = false;  // no reading thread: frames are read at once in the device's context
  GLuint syncFbo_ = 0;         // the device context's framebuffer for that
};

}  // namespace d3d9impl
