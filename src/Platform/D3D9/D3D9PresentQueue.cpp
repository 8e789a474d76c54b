/*
 * Copies presented frames from GL storage into memory on a reader thread, then passes the pixels
 * to the window's provider. Queue puts one shared job in two lists: the reader drains jobs_, and
 * Deliver drains pending_ in the order queued, once the job is done. The mutex guards jobs_, stop_
 * and the reader's done flag; pending_ and spare_ have no lock, so Queue, Deliver and Destroy
 * belong on one thread. If the reader cannot start, Queue reads the frame itself and Deliver works
 * as before.
 */
#include "D3D9/D3D9PresentQueue.h"

#include <cstring>
#include <utility>
#include <future>

#include "D3D9/D3D9Present.h"

namespace d3d9impl {

namespace {

void AttachRead(const GlAttachment& a) {
  if (a.renderbuffer)
    glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, a.renderbuffer);
  else
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, a.target, a.texture, a.level);
}

}  // namespace

PresentQueue::~PresentQueue() { StopReader(); }

// Call with the context that owns the frames current: the reader uses its textures, renderbuffers
// and fences by name.
bool PresentQueue::StartReader() {
  int major = 0, minor = 0;
  readerContext_ = CreateContext(&major, &minor, eglGetCurrentContext());
  if (readerContext_ == EGL_NO_CONTEXT) return false;
  std::promise<bool> started;
  std::future<bool> ready = started.get_future();
  // A context becomes current per thread, so only the new thread knows whether that worked; the
  // promise reports it before any job is queued.
  reader_ = std::thread([this, &started] {
    const bool current =
        eglMakeCurrent(SharedDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, readerContext_) == EGL_TRUE;
    started.set_value(current);
    if (current) ReaderLoop();
  });
  if (!ready.get()) {
    reader_.join();
    eglDestroyContext(SharedDisplay(), readerContext_);
    readerContext_ = EGL_NO_CONTEXT;
    return false;
  }
  return true;
}

void PresentQueue::StopReader() {
  if (!reader_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  reader_.join();  // after every job queued so far is read
  eglDestroyContext(SharedDisplay(), readerContext_);
  readerContext_ = EGL_NO_CONTEXT;
  std::lock_guard<std::mutex> lock(mutex_);
  // Cleared so that a later Queue can start a fresh reader, which would otherwise quit as soon as
  // it ran dry.
  stop_ = false;
}

void PresentQueue::ReaderLoop() {
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      // Tests the list, not stop_: with two jobs left at a stop, both are still read before the
      // loop ends.
      if (jobs_.empty()) break;
      job = jobs_.front();
      jobs_.pop_front();
    }
    Read(*job, fbo);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job->done = true;
    }
    read_.notify_all();
  }
  glDeleteFramebuffers(1, &fbo);
  eglMakeCurrent(SharedDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void PresentQueue::Read(Job& job, GLuint fbo) {
  // Waits until the GPU has finished the frame's drawing; reading earlier could return a partly
  // drawn image.
  glClientWaitSync(job.fence, 0, GL_TIMEOUT_IGNORED);
  glDeleteSync(job.fence);
  job.fence = nullptr;
  const Frame& f = job.frame;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  AttachRead(job.source);
  // With a pack buffer bound, glReadPixels would take the pointer as an offset into it.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  // Read in the storage's own byte order where it is RGBA: a software rasteriser copies those
  // rows as they are, where BGRA sends the frame through a format-converting blit that costs
  // a large part of a frame. Red and blue are swapped below, in the pass that sets alpha.
  GLint readFormat = 0, readType = 0;
  glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &readFormat);
  glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &readType);
  const bool rgba = readFormat == GL_RGBA && readType == GL_UNSIGNED_BYTE;
  glReadPixels(job.left, job.top, static_cast<GLsizei>(f.width), static_cast<GLsizei>(f.height),
               rgba ? GL_RGBA : GL_BGRA, GL_UNSIGNED_BYTE, job.pixels.data());
  // Detached so that the framebuffer does not keep the source's storage alive between frames.
  AttachRead(GlAttachment{});
  const size_t bytes = job.pixels.size();
  BYTE* px = job.pixels.data();
  // The window shows X8R8G8B8: whatever alpha the target kept reads as opaque.
  if (rgba) {
    for (size_t i = 0; i < bytes; i += 4) {
      std::swap(px[i], px[i + 2]);
      px[i + 3] = 0xFF;
    }
  } else {
    for (size_t i = 3; i < bytes; i += 4) px[i] = 0xFF;
  }
  const D3DGAMMARAMP& g = f.gamma;
  bool identity = true;
  // Only high bytes count, as output is 8-bit: entry 128 passes with 0x8000 or 0x80FF, and an
  // identity ramp skips the pass below.
  for (int i = 0; i < 256 && identity; ++i)
    identity = (g.red[i] >> 8) == i && (g.green[i] >> 8) == i && (g.blue[i] >> 8) == i;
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
}

void PresentQueue::Queue(const Frame& frame, const GlAttachment& source, LONG left, LONG top) {
  if (!readerFailed_ && !reader_.joinable()) readerFailed_ = !StartReader();
  auto job = std::make_shared<Job>();
  job->frame = frame;
  job->source = source;
  job->left = left;
  job->top = top;
  const size_t bytes = static_cast<size_t>(frame.width) * frame.height * 4;
  // Only byte counts must match: 640x480 needs 1,228,800, as does 480x640. Another size drops all
  // spares.
  if (!spare_.empty() && spare_.back().size() == bytes) {
    job->pixels = std::move(spare_.back());
    spare_.pop_back();
  } else {
    spare_.clear();
    job->pixels.resize(bytes);
  }
  job->fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  // The reader waits without flushing, so the fence must be submitted here or it might never
  // signal.
  glFlush();
  pending_.push_back(job);
  if (readerFailed_) {
    if (!syncFbo_) glGenFramebuffers(1, &syncFbo_);
    Read(*job, syncFbo_);
    job->done = true;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(job);
  }
  wake_.notify_one();
}

// Hands over the oldest frames until keep remain: with three pending and keep 1, two go out.
// Without wait, it stops at the first unread frame, so order holds.
void PresentQueue::Deliver(bool wait, size_t keep) {
  while (pending_.size() > keep) {
    std::shared_ptr<Job> job = pending_.front();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!job->done) {
        if (!wait) return;
        read_.wait(lock, [&job] { return job->done; });
      }
    }
    pending_.pop_front();
    Hand(*job);
  }
}

void PresentQueue::Hand(Job& job) {
  const Frame& f = job.frame;
  Platform::GetD3D9PresentTarget()->PresentPixels(f.window, job.pixels.data(), f.width, f.height, f.width * 4,
                                                  &f.placed);
  if (spare_.size() < 2) spare_.push_back(std::move(job.pixels));
}

// Undelivered frames are dropped, not shown. readerFailed_ stays set, so later frames are still
// read in Queue.
void PresentQueue::Destroy() {
  StopReader();  // every queued frame is read, its fence deleted
  pending_.clear();
  spare_.clear();
  if (syncFbo_) glDeleteFramebuffers(1, &syncFbo_);
  syncFbo_ = 0;
}

}  // namespace d3d9impl
