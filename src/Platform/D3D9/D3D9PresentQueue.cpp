#include "D3D9/D3D9PresentQueue.h"

#include <cstring>

#include "D3D9/D3D9Present.h"

namespace d3d9impl {

void PresentQueue::Queue(const Frame& frame, LONG left, LONG top) {
  const size_t bytes = static_cast<size_t>(frame.width) * frame.height * 4;
  if (bytes != spareSize_) {
    if (!spare_.empty()) glDeleteBuffers(static_cast<GLsizei>(spare_.size()), spare_.data());
    spare_.clear();
    spareSize_ = bytes;
  }
  Pending p;
  p.frame = frame;
  if (!spare_.empty()) {
    p.buffer = spare_.back();
    spare_.pop_back();
    glBindBuffer(GL_PIXEL_PACK_BUFFER, p.buffer);
  } else {
    glGenBuffers(1, &p.buffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, p.buffer);
    glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_READ);
  }
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadPixels(left, top, static_cast<GLsizei>(frame.width), static_cast<GLsizei>(frame.height), GL_BGRA,
               GL_UNSIGNED_BYTE, nullptr);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  p.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  glFlush();
  pending_.push_back(p);
}

void PresentQueue::Deliver(bool wait, size_t keep) {
  while (pending_.size() > keep) {
    Pending& p = pending_.front();
    const GLenum r = glClientWaitSync(p.fence, 0, wait ? GL_TIMEOUT_IGNORED : 0);
    if (r == GL_TIMEOUT_EXPIRED) return;
    Pending done = p;
    pending_.pop_front();
    Hand(done);
  }
}

void PresentQueue::Hand(Pending& p) {
  glDeleteSync(p.fence);
  const Frame& f = p.frame;
  const size_t bytes = static_cast<size_t>(f.width) * f.height * 4;
  glBindBuffer(GL_PIXEL_PACK_BUFFER, p.buffer);
  void* mapped = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes),
                                  GL_MAP_READ_BIT | GL_MAP_WRITE_BIT);
  if (mapped) {
    const D3DGAMMARAMP& g = f.gamma;
    bool identity = true;
    for (int i = 0; i < 256 && identity; ++i)
      identity = (g.red[i] >> 8) == i && (g.green[i] >> 8) == i && (g.blue[i] >> 8) == i;
    BYTE* px = static_cast<BYTE*>(mapped);
    if (!identity) {
      BYTE red[256], green[256], blue[256];
      for (int i = 0; i < 256; ++i) {
        red[i] = static_cast<BYTE>(g.red[i] >> 8);
        green[i] = static_cast<BYTE>(g.green[i] >> 8);
        blue[i] = static_cast<BYTE>(g.blue[i] >> 8);
      }
      for (size_t i = 0; i < bytes; i += 4) {
        px[i] = blue[px[i]];
        px[i + 1] = green[px[i + 1]];
        px[i + 2] = red[px[i + 2]];
      }
    }
    // The window shows X8R8G8B8: whatever alpha the target kept reads as opaque.
    for (size_t i = 0; i < bytes; i += 4) {
      DWORD v;
      std::memcpy(&v, px + i, 4);
      v |= 0xFF000000u;
      std::memcpy(px + i, &v, 4);
    }
    Platform::GetD3D9PresentTarget()->PresentPixels(f.window, px, f.width, f.height, f.width * 4, &f.placed);
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  if (bytes == spareSize_)
    spare_.push_back(p.buffer);
  else
    glDeleteBuffers(1, &p.buffer);
}

void PresentQueue::Destroy() {
  for (Pending& p : pending_) {
    glDeleteSync(p.fence);
    glDeleteBuffers(1, &p.buffer);
  }
  pending_.clear();
  if (!spare_.empty()) glDeleteBuffers(static_cast<GLsizei>(spare_.size()), spare_.data());
  spare_.clear();
}

}  // namespace d3d9impl
