// Presented frames on their way to their windows. A frame is read back into a pixel-buffer object
// behind a fence, so the next frame's work goes on while the rasteriser finishes it; it is handed
// to the present target once the fence has passed (polled at the device's frame calls), and at
// the latest before the next frame is queued, so no more than one frame is ever in flight: the
// latency of double buffering, no more.
#pragma once

#include <deque>
#include <vector>

#include "D3D9/D3D9.h"
#include "D3D9/D3D9Gl.h"

namespace d3d9impl {

class PresentQueue {
 public:
  struct Frame {
    HWND window = nullptr;
    UINT width = 0, height = 0;  // of the read rectangle, which is the destination's size
    RECT placed{};               // client rectangle it goes to
    D3DGAMMARAMP gamma{};
  };
  // Starts reading (0,0)-(width,height) of the framebuffer bound to GL_READ_FRAMEBUFFER (rows top
  // first) for the frame. The context must be current.
  void Queue(const Frame& frame, LONG left, LONG top);
  // Hands over, in order, the frames whose read-back has finished; with wait, every frame but
  // the newest `keep`.
  void Deliver(bool wait, size_t keep = 0);
  bool Empty() const { return pending_.empty(); }
  // Frees the GL objects; pending frames are dropped. The context must be current.
  void Destroy();

 private:
  struct Pending {
    Frame frame;
    GLuint buffer = 0;
    GLsync fence = nullptr;
  };
  void Hand(Pending& p);

  std::deque<Pending> pending_;
  std::vector<GLuint> spare_;  // buffers of delivered frames, sized by spareSize_
  size_t spareSize_ = 0;
};

}  // namespace d3d9impl
