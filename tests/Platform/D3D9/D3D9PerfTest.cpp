// The debug markers: their nesting levels, and GL debug groups in step with them.
#include <gtest/gtest.h>

#include "D3D9/D3D9Gl.h"
#include "D3D9/D3D9Perf.h"
#include "D3D9Fixture.h"

namespace {

class D3D9PerfTest : public d3d9test::DeviceTest {
 protected:
  static GLint GroupDepth() {
    GLint depth = -1;
    glGetIntegerv(GL_DEBUG_GROUP_STACK_DEPTH, &depth);
    return depth;
  }
};

TEST_F(D3D9PerfTest, EventsNestAsGlDebugGroups) {
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);  // the device's context is current
  ASSERT_NE(eglGetCurrentContext(), EGL_NO_CONTEXT);
  EXPECT_EQ(GroupDepth(), 1) << "the default group";
  Platform::D3D9Test::RecordPerfEvents(true);
  EXPECT_EQ(D3DPERF_BeginEvent(0xFFFFFFFF, L"Outer"), 0);
  EXPECT_EQ(GroupDepth(), 2);
  EXPECT_EQ(D3DPERF_BeginEvent(0xFF00FF00, L"Inner \u00e9"), 1);
  EXPECT_EQ(GroupDepth(), 3);
  EXPECT_EQ(D3DPERF_EndEvent(), 1);
  EXPECT_EQ(GroupDepth(), 2);
  EXPECT_EQ(D3DPERF_EndEvent(), 0);
  EXPECT_EQ(GroupDepth(), 1);
  EXPECT_LT(D3DPERF_EndEvent(), 0) << "no event is open";
  EXPECT_EQ(GroupDepth(), 1);
  EXPECT_EQ(Platform::D3D9Test::TakePerfEvents(),
            (std::vector<std::string>{"begin Outer", "begin Inner \xc3\xa9", "end Inner \xc3\xa9", "end Outer"}));
  Platform::D3D9Test::RecordPerfEvents(false);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Past GL's group limit an event is refused rather than overflowing the stack (a GL error that
// the device's own checks would then see).
TEST_F(D3D9PerfTest, AFullGroupStackRefusesTheEvent) {
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  GLint max = 0;
  glGetIntegerv(GL_MAX_DEBUG_GROUP_STACK_DEPTH, &max);
  ASSERT_GE(max, 64);
  int opened = 0;
  while (opened <= max && D3DPERF_BeginEvent(0, L"Deep") >= 0) ++opened;
  EXPECT_EQ(opened, max - 1);
  EXPECT_EQ(GroupDepth(), max);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  for (int i = opened - 1; i >= 0; --i) EXPECT_EQ(D3DPERF_EndEvent(), i);
  EXPECT_EQ(GroupDepth(), 1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Without a GL context the levels are still kept.
TEST(D3D9Perf, WithoutAContextOnlyTheLevelsAreKept) {
  ASSERT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
  EXPECT_EQ(D3DPERF_BeginEvent(0, L"A"), 0);
  EXPECT_EQ(D3DPERF_BeginEvent(0, L"B"), 1);
  EXPECT_EQ(D3DPERF_EndEvent(), 1);
  EXPECT_EQ(D3DPERF_EndEvent(), 0);
  EXPECT_LT(D3DPERF_EndEvent(), 0);
}

}  // namespace
