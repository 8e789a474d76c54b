// The process's DirectInput mouse record: made once, without a device when DirectInput is
// missing, and summing the pointer's motion when read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "Utils/DirectInputMouse.h"
#include "DInput/DInputTest.h"
#include "Utils/CLogFile.h"
#include "common/TestSupport.h"

// X headers can declare a BOOL of their own, which would clash with the Windows type. The name is
// changed only while they are read, so BOOL below means the Windows type again.
#define BOOL X11_BOOL
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef BOOL

namespace {

// The code becomes the child's exit status, which the parent test compares with 0; the distinct
// numbers and the message tell which check failed.
int Fail(int code, const char* what) {
  std::fprintf(stderr, "mouse record: %s\n", what);
  return code;
}

HM_CHILD(mouse_record_without_directinput) {
  (void)args;
  // Must come before the first GetDirectInputMouse, since the record is made only once per
  // process.
  Platform::DInputTest::FailCreation(DIERR_OUTOFMEMORY);
  DirectInputMouse* m = GetDirectInputMouse();
  if (!m) return Fail(20, "no record");
  if (m->GetDevice()) return Fail(21, "a device without DirectInput");
  if (g_Log.GetText().find("Failed to create DirectInput8\n") == std::string::npos) return Fail(22, "no log line");
  Platform::DInputTest::FailCreation(S_OK);
  // Creation would succeed by now, yet the record must stay the same one without a device: the
  // failure is kept, not retried.
  if (GetDirectInputMouse() != m || m->GetDevice()) return Fail(23, "a later call made another record");
  const DIMOUSESTATE& s = m->Update();
  if (s.lX != 0 || s.lY != 0 || s.lZ != 0) return Fail(24, "motion without a device");
  return Platform::DInputTest::LiveObjects() == 0 ? 0 : Fail(25, "objects left over");
}

TEST(DirectInputMouse, WithoutDirectInputTheRecordHasNoDeviceAndTheFailureIsLogged) {
  EXPECT_EQ(hmtest::RunChild("mouse_record_without_directinput"), 0);
}

// A child: the record lives as long as its process, and a renderer started in the same process
// (its device creation acquires the mouse) would leave it acquired.
HM_CHILD(mouse_record_format) {
  (void)args;
  DirectInputMouse* m = GetDirectInputMouse();
  if (!m) return Fail(20, "no record");
  if (GetDirectInputMouse() != m) return Fail(21, "a later call made another record");
  IDirectInputDevice8A* dev = m->GetDevice();
  if (!dev) return Fail(22, "no device");
  // Acquisition needs a data format: the record's device has one from its creation.
  if (dev->Acquire() != DI_OK) return Fail(23, "the first acquisition failed");
  m->Update();
  // Unacquire returns DI_OK only for a device that was acquired, so this also shows that Update
  // did not release it.
  if (dev->Unacquire() != DI_OK) return Fail(24, "the device was not acquired");
  return 0;
}

TEST(DirectInputMouse, OneRecordPerProcessWithTheMouseFormatSet) {
  EXPECT_EQ(hmtest::RunChild("mouse_record_format"), 0) << "see the child's message";
}

HM_CHILD(mouse_record_totals) {
  (void)args;
  Display* x = XOpenDisplay(nullptr);
  if (!x) return Fail(20, "no display");
  // Puts the pointer at a known place before the device is acquired, so this jump is not part of
  // the totals. XSync waits until the server has processed the event.
  XTestFakeMotionEvent(x, 0, 200, 200, CurrentTime);
  XSync(x, False);
  DirectInputMouse* m = GetDirectInputMouse();
  if (!m->GetDevice() || m->GetDevice()->Acquire() != DI_OK) return Fail(21, "no device to acquire");
  XTestFakeMotionEvent(x, 0, 230, 190, CurrentTime);
  XSync(x, False);
  // The result is unused, but the read matters: it takes in the first move of +30, -10. The next
  // one adds +20, -10, which gives the totals 50 and -20 below.
  m->Update();
  XTestFakeMotionEvent(x, 0, 250, 180, CurrentTime);
  XTestFakeButtonEvent(x, 1, True, CurrentTime);
  XSync(x, False);
  const DIMOUSESTATE& s = m->Update();
  std::fprintf(stderr, "totals %d %d\n", static_cast<int>(s.lX), static_cast<int>(s.lY));
  if (s.lX != 50 || s.lY != -20) return Fail(22, "the totals are the sum of both reads");
  // DirectInput marks a pressed button by the high bit of its byte.
  if (s.rgbButtons[0] != 0x80) return Fail(23, "the left button is down");
  XTestFakeButtonEvent(x, 1, False, CurrentTime);
  XSync(x, False);
  if (m->Update().rgbButtons[0] != 0) return Fail(24, "the left button is up again");
  if (m->GetState().lX != 50) return Fail(25, "no motion, same totals");
  XCloseDisplay(x);
  return 0;
}

TEST(DirectInputMouse, UnderXTheRecordSumsThePointersMotion) {
  hmtest::XServer server;
  if (!server.Running()) GTEST_SKIP() << "Xvfb could not start here";
  // The child's XOpenDisplay(nullptr) takes the display from this variable, so it is set before
  // the spawn. It is removed afterwards so that later tests in this process do not pick up a
  // server that ends with this test.
  setenv("DISPLAY", server.Display().c_str(), 1);
  auto child = hmtest::SpawnChild("mouse_record_totals");
  unsetenv("DISPLAY");
  EXPECT_EQ(child.Wait(), 0) << "see the child's message";
}

}  // namespace
