// D3DPERF events as GL debug groups (KHR_debug), which frame debuggers show by name.
#include "D3D9/D3D9Perf.h"

#include <cstring>

#include "D3D9/D3D9Gl.h"
#include "Windows/Utf8.h"

namespace {

typedef void(APIENTRY* PushGroupFn)(GLenum, GLuint, GLsizei, const GLchar*);
typedef void(APIENTRY* PopGroupFn)();

struct OpenEvent {
  std::string name;
  EGLContext pushedIn;  // the context its GL group was pushed in, none without KHR_debug
};

// The events of a thread; GL contexts are current per thread, so their groups are too.
struct PerfState {
  std::vector<OpenEvent> open;
  EGLContext context = EGL_NO_CONTEXT;  // the context the entry points below were looked up for
  PushGroupFn push = nullptr;
  PopGroupFn pop = nullptr;
  GLint maxDepth = 0;
  bool recording = false;
  std::vector<std::string> recorded;
};

thread_local PerfState t_perf;

bool HasKhrDebug() {
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  if (major > 4 || (major == 4 && minor >= 3)) return true;
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const GLubyte* name = glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
    if (name && std::strcmp(reinterpret_cast<const char*>(name), "GL_KHR_debug") == 0) return true;
  }
  return false;
}

// Looks the group entry points up again whenever another context is current; null without one.
void FollowCurrentContext(PerfState& s) {
  const EGLContext current = eglGetCurrentContext();
  if (current == s.context) return;
  s.context = current;
  s.push = nullptr;
  s.pop = nullptr;
  s.maxDepth = 0;
  if (current == EGL_NO_CONTEXT || !HasKhrDebug()) return;
  s.push = reinterpret_cast<PushGroupFn>(eglGetProcAddress("glPushDebugGroup"));
  s.pop = reinterpret_cast<PopGroupFn>(eglGetProcAddress("glPopDebugGroup"));
  glGetIntegerv(GL_MAX_DEBUG_GROUP_STACK_DEPTH, &s.maxDepth);
  if (!s.push || !s.pop) s.push = nullptr, s.pop = nullptr;
}

GLint PushedGroups(const PerfState& s) {
  GLint n = 0;
  for (const OpenEvent& e : s.open) n += e.pushedIn == s.context ? 1 : 0;
  return n;
}

}  // namespace

int WINAPI D3DPERF_BeginEvent(D3DCOLOR, LPCWSTR wszName) {
  PerfState& s = t_perf;
  FollowCurrentContext(s);
  OpenEvent e{Platform::Utf8(wszName), EGL_NO_CONTEXT};
  if (s.push) {
    // The default group counts towards the limit; a full stack would raise GL_STACK_OVERFLOW.
    if (PushedGroups(s) + 1 >= s.maxDepth) return -1;
    s.push(GL_DEBUG_SOURCE_APPLICATION, 0, static_cast<GLsizei>(e.name.size()), e.name.c_str());
    e.pushedIn = s.context;
  }
  if (s.recording) s.recorded.push_back("begin " + e.name);
  s.open.push_back(e);
  return static_cast<int>(s.open.size()) - 1;
}

int WINAPI D3DPERF_EndEvent() {
  PerfState& s = t_perf;
  if (s.open.empty()) return -1;
  FollowCurrentContext(s);
  const OpenEvent e = s.open.back();
  s.open.pop_back();
  // A group pushed in a context that is no longer current cannot be popped from here.
  if (e.pushedIn != EGL_NO_CONTEXT && e.pushedIn == s.context && s.pop) s.pop();
  if (s.recording) s.recorded.push_back("end " + e.name);
  return static_cast<int>(s.open.size());
}

namespace Platform {
namespace D3D9Test {

void RecordPerfEvents(bool on) {
  t_perf.recording = on;
  if (!on) t_perf.recorded.clear();
}

std::vector<std::string> TakePerfEvents() {
  std::vector<std::string> out;
  out.swap(t_perf.recorded);
  return out;
}

}  // namespace D3D9Test
}  // namespace Platform
