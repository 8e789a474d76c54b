// The DirectInput mouse: creation, reference counts, the device's state machine, and under an X
// server of the test's own the pointer's motion and buttons.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "DInput/DInput.h"
#include "DInput/DInputTest.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

// The X headers may bring a BOOL of their own, which would clash with the Windows type already
// declared above. Renaming it while they are read keeps the two apart, and the #undef gives the
// name back to the code below.
#define BOOL X11_BOOL
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef BOOL

namespace {

HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

// The name ends up in the test's name, where gtest takes only letters, digits and underscores and
// wants no duplicates. The flags stand for pointers, since the body picks either a real value or
// null for them.
struct CreateCase {
  const char* name;
  bool instance;
  DWORD version;
  const GUID* iid;
  bool aggregate;
  HRESULT result;
};

class DirectInputCreate : public ::testing::TestWithParam<CreateCase> {};

TEST_P(DirectInputCreate, ChecksItsArguments) {
  const CreateCase& c = GetParam();
  // Starts as a value that is not null, so that the check for null after a failure proves the call
  // wrote it.
  void* out = reinterpret_cast<void*>(1);
  // Counts are compared with this starting value, not with fixed numbers, so objects alive before
  // the test do not disturb it.
  const unsigned before = Platform::DInputTest::LiveObjects();
  const HRESULT hr = DirectInput8Create(c.instance ? Instance() : nullptr, c.version, *c.iid, &out,
                                        // never used as an object: only its presence counts
                                        c.aggregate ? reinterpret_cast<LPUNKNOWN>(&out) : nullptr);
  EXPECT_EQ(hr, c.result);
  if (SUCCEEDED(hr)) {
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Platform::DInputTest::LiveObjects(), before + 1);
    // The result holds a single reference, so one Release destroys it and the count must fall back
    // to its start below.
    EXPECT_EQ(static_cast<IDirectInput8A*>(out)->Release(), 0u);
  } else {
    EXPECT_EQ(out, nullptr) << "a failure clears the result";
  }
  // Holds on both paths: after the release above, and after a failure, which must not leave a
  // half-made object behind.
  EXPECT_EQ(Platform::DInputTest::LiveObjects(), before);
}

// Each row after "ok" changes one argument of it, so the expected error can only come from that
// argument. An older and a newer version have different errors.
INSTANTIATE_TEST_SUITE_P(
    Arguments, DirectInputCreate,
    ::testing::Values(CreateCase{"ok", true, 0x0800, &IID_IDirectInput8A, false, DI_OK},
                      CreateCase{"noinstance", false, 0x0800, &IID_IDirectInput8A, false, DIERR_INVALIDPARAM},
                      CreateCase{"older", true, 0x0700, &IID_IDirectInput8A, false, DIERR_OLDDIRECTINPUTVERSION},
                      CreateCase{"newer", true, 0x0900, &IID_IDirectInput8A, false, DIERR_BETADIRECTINPUTVERSION},
                      CreateCase{"otherinterface", true, 0x0800, &IID_IDirectInputDevice8A, false, DIERR_NOINTERFACE},
                      CreateCase{"aggregated", true, 0x0800, &IID_IDirectInput8A, true, DIERR_NOAGGREGATION}),
    [](const ::testing::TestParamInfo<CreateCase>& i) { return std::string(i.param.name); });

TEST(DirectInput, DoesNotCreateWithoutAPlaceForTheResult) {
  EXPECT_EQ(DirectInput8Create(Instance(), 0x0800, IID_IDirectInput8A, nullptr, nullptr), DIERR_INVALIDPARAM);
}

// An ASSERT cannot be used in a function that returns a value, so a failure is recorded and the
// pointer returned stays null; a test that must stop then has to check it. The caller owns the one
// reference.
IDirectInput8A* CreateDirectInput() {
  void* p = nullptr;
  EXPECT_EQ(DirectInput8Create(Instance(), DIRECTINPUT_VERSION, IID_IDirectInput8A, &p, nullptr), DI_OK);
  return static_cast<IDirectInput8A*>(p);
}

TEST(DirectInput, OnlyTheSystemMouseIsADevice) {
  IDirectInput8A* di = CreateDirectInput();
  ASSERT_NE(di, nullptr);
  // Not null at first, so the refused keyboard has to clear it. The mouse below is then created
  // through the same variable.
  IDirectInputDevice8A* dev = reinterpret_cast<IDirectInputDevice8A*>(1);
  EXPECT_EQ(di->CreateDevice(GUID_SysKeyboard, &dev, nullptr), DIERR_DEVICENOTREG);
  EXPECT_EQ(dev, nullptr);
  EXPECT_EQ(di->CreateDevice(GUID_SysMouse, nullptr, nullptr), DIERR_INVALIDPARAM);
  ASSERT_EQ(di->CreateDevice(GUID_SysMouse, &dev, nullptr), DI_OK);
  ASSERT_NE(dev, nullptr);
  void* same = nullptr;
  // A successful query hands out the same pointer with one more reference: the count goes from 1
  // to 2, and the Release below answers 1. The failing query after it must add none, or the last
  // Release would not answer 0.
  ASSERT_EQ(dev->QueryInterface(IID_IDirectInputDevice8A, &same), S_OK);
  EXPECT_EQ(same, dev);
  EXPECT_EQ(dev->Release(), 1u) << "the interface's own reference";
  EXPECT_EQ(dev->QueryInterface(IID_IDirectInput8A, &same), E_NOINTERFACE);
  EXPECT_EQ(same, nullptr);
  EXPECT_EQ(dev->Release(), 0u);
  // Zero here also shows that the device gave back its reference to DirectInput when it was
  // destroyed.
  EXPECT_EQ(di->Release(), 0u);
}

TEST(DirectInput, TheDeviceKeepsDirectInputAliveUntilItIsReleased) {
  const unsigned before = Platform::DInputTest::LiveObjects();
  IDirectInput8A* di = CreateDirectInput();
  IDirectInputDevice8A* dev = nullptr;
  ASSERT_EQ(di->CreateDevice(GUID_SysMouse, &dev, nullptr), DI_OK);
  // The caller's reference is gone after this, so di must not be used again. Both objects still
  // count as alive, hence two more than before.
  EXPECT_EQ(di->Release(), 1u) << "the device still holds it";
  EXPECT_EQ(Platform::DInputTest::LiveObjects(), before + 2);
  ASSERT_EQ(dev->SetDataFormat(&c_dfDIMouse), DI_OK);
  ASSERT_EQ(dev->Acquire(), DI_OK);
  DIMOUSESTATE s;
  EXPECT_EQ(dev->GetDeviceState(sizeof(s), &s), DI_OK);
  EXPECT_EQ(dev->AddRef(), 2u);
  EXPECT_EQ(dev->Release(), 1u);
  // The device is still acquired here: its last release has to work without an Unacquire first.
  EXPECT_EQ(dev->Release(), 0u);
  EXPECT_EQ(Platform::DInputTest::LiveObjects(), before) << "the device took DirectInput with it";
}

// One step of the device's life and what it answers.
// AddRef and Release answer the reference count left.
enum class Step {
  SetFormat, SetOtherFormat, Acquire, Unacquire, Read, ReadWrongSize, ReadNowhere, Lose, AddRef, Release
};
struct StepResult {
  Step step;
  // For AddRef and Release this is a count, not a status, so a 2 there means two references.
  HRESULT result;
};
// The steps run in order on a new device with no format set and nothing acquired. A case must give
// back the references it adds, because the test body releases the last one itself and expects
// zero.
struct MachineCase {
  const char* name;
  std::vector<StepResult> steps;
};

class DeviceStateMachine : public ::testing::TestWithParam<MachineCase> {};

TEST_P(DeviceStateMachine, AnswersEachStepAsDocumented) {
  IDirectInput8A* di = CreateDirectInput();
  IDirectInputDevice8A* dev = nullptr;
  ASSERT_EQ(di->CreateDevice(GUID_SysMouse, &dev, nullptr), DI_OK);
  // The keyboard's layout: a byte per key.
  DIOBJECTDATAFORMAT keys[1] = {{nullptr, 0, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0}};
  // Both structure sizes are right, so the refusal has to come from the layout: 256 bytes of data
  // and one object, where the mouse format has seven.
  const DIDATAFORMAT keyboard = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 256, 1, keys};
  int n = 0;
  for (const StepResult& s : GetParam().steps) {
    DIMOUSESTATE state;
    // Filled afresh at each step, so the zeros expected after a good read were written by that
    // read and are not left over.
    std::memset(&state, 0xCD, sizeof(state));
    // Lose goes through a test hook and sets no result, so its expected value in the tables is
    // this S_OK.
    HRESULT hr = S_OK;
    switch (s.step) {
      case Step::SetFormat: hr = dev->SetDataFormat(&c_dfDIMouse); break;
      case Step::SetOtherFormat: hr = dev->SetDataFormat(&keyboard); break;
      case Step::Acquire: hr = dev->Acquire(); break;
      case Step::Unacquire: hr = dev->Unacquire(); break;
      case Step::Read: hr = dev->GetDeviceState(sizeof(state), &state); break;
      case Step::ReadWrongSize: hr = dev->GetDeviceState(sizeof(state) - 4, &state); break;
      case Step::ReadNowhere: hr = dev->GetDeviceState(sizeof(state), nullptr); break;
      case Step::Lose: Platform::DInputTest::LoseInput(dev); break;
      case Step::AddRef: hr = static_cast<HRESULT>(dev->AddRef()); break;
      case Step::Release: hr = static_cast<HRESULT>(dev->Release()); break;
    }
    // Does not stop at a mismatch, so the later steps still run. The step number counts from 0 in
    // the case's list.
    EXPECT_EQ(hr, s.result) << "step " << n;
    if (s.step == Step::Read && hr == DI_OK) {
      // Headless the mouse never moves and no button is down.
      EXPECT_EQ(state.lX, 0);
      EXPECT_EQ(state.lY, 0);
      EXPECT_EQ(state.lZ, 0);
      for (int b = 0; b < 4; ++b) EXPECT_EQ(state.rgbButtons[b], 0) << "button " << b;
    }
    ++n;
  }
  EXPECT_EQ(dev->Release(), 0u);
  EXPECT_EQ(di->Release(), 0u);
}

// The order of steps is the point of each case. Acquire fails until a format is set, and a format
// cannot be set while acquired. In "InputLost" the first Lose comes before Acquire and changes
// nothing; the second comes while acquired, so the next read answers DIERR_INPUTLOST once, the one
// after it DIERR_NOTACQUIRED, and a new Acquire makes reads work again.
INSTANTIATE_TEST_SUITE_P(
    Steps, DeviceStateMachine,
    ::testing::Values(
        MachineCase{"NotAcquired",
                    {{Step::Read, DIERR_NOTACQUIRED}, {Step::Acquire, DIERR_INVALIDPARAM},
                     {Step::SetFormat, DI_OK}, {Step::Read, DIERR_NOTACQUIRED}, {Step::Unacquire, DI_NOEFFECT}}},
        MachineCase{"WrongSizeOrFormat",
                    {{Step::SetOtherFormat, DIERR_INVALIDPARAM}, {Step::SetFormat, DI_OK}, {Step::Acquire, DI_OK},
                     {Step::ReadWrongSize, DIERR_INVALIDPARAM}, {Step::ReadNowhere, DIERR_INVALIDPARAM},
                     {Step::Read, DI_OK}}},
        MachineCase{"Acquired",
                    {{Step::SetFormat, DI_OK}, {Step::Acquire, DI_OK}, {Step::Acquire, DI_NOEFFECT},
                     {Step::Read, DI_OK}, {Step::Read, DI_OK}, {Step::SetFormat, DIERR_ACQUIRED}}},
        MachineCase{"Unacquired",
                    {{Step::SetFormat, DI_OK}, {Step::Acquire, DI_OK}, {Step::Unacquire, DI_OK},
                     {Step::Read, DIERR_NOTACQUIRED}, {Step::Unacquire, DI_NOEFFECT}, {Step::SetFormat, DI_OK},
                     {Step::Acquire, DI_OK}, {Step::Read, DI_OK}}},
        MachineCase{"InputLost",
                    {{Step::SetFormat, DI_OK}, {Step::Lose, S_OK}, {Step::Acquire, DI_OK}, {Step::Read, DI_OK},
                     {Step::Lose, S_OK}, {Step::Read, DIERR_INPUTLOST}, {Step::Read, DIERR_NOTACQUIRED},
                     {Step::Acquire, DI_OK}, {Step::Read, DI_OK}}},
        // A reference given back leaves the device as it was, acquired and reading.
        MachineCase{"Released",
                    {{Step::SetFormat, DI_OK}, {Step::Acquire, DI_OK}, {Step::AddRef, 2}, {Step::AddRef, 3},
                     {Step::Release, 2}, {Step::Release, 1}, {Step::Read, DI_OK}, {Step::Acquire, DI_NOEFFECT}}}),
    [](const ::testing::TestParamInfo<MachineCase>& i) { return std::string(i.param.name); });

// The format is recognised by its contents, not by the address of c_dfDIMouse or of its object
// table.
TEST(DirectInput, ACopyOfTheMouseFormatIsTheMouseFormat) {
  IDirectInput8A* di = CreateDirectInput();
  IDirectInputDevice8A* dev = nullptr;
  ASSERT_EQ(di->CreateDevice(GUID_SysMouse, &dev, nullptr), DI_OK);
  DIOBJECTDATAFORMAT objects[7];
  // The copy below takes exactly seven entries, so another count would read past the table or
  // leave part of it out.
  ASSERT_EQ(c_dfDIMouse.dwNumObjs, 7u);
  std::memcpy(objects, c_dfDIMouse.rgodf, sizeof(objects));
  DIDATAFORMAT copy = c_dfDIMouse;
  copy.rgodf = objects;
  EXPECT_EQ(dev->SetDataFormat(&copy), DI_OK);
  copy.dwSize = sizeof(DIDATAFORMAT) - 4;
  EXPECT_EQ(dev->SetDataFormat(&copy), DIERR_INVALIDPARAM) << "wrong structure size";
  // Put back so that the next refusal is due to the moved axis alone. The copy points at the local
  // table, so changing objects[1] changes the format.
  copy.dwSize = sizeof(DIDATAFORMAT);
  objects[1].dwOfs = DIMOFS_Z;
  EXPECT_EQ(dev->SetDataFormat(&copy), DIERR_INVALIDPARAM) << "the y axis moved";
  EXPECT_EQ(dev->SetDataFormat(nullptr), DIERR_INVALIDPARAM);
  dev->Release();
  di->Release();
}

// ---- under X ----

int Fail(int code, const char* what) {
  // The calls below each pass a different code, so the child's exit status alone tells which check
  // failed.
  std::fprintf(stderr, "dinput_pointer: %s\n", what);
  return code;
}

// Runs as a process of its own, started by the X11 test at the end, and finds the server through
// DISPLAY. It moves the pointer over its own connection and reads the result through the device; 0
// means that all checks passed.
HM_CHILD(dinput_pointer) {
  (void)args;
  Display* x = XOpenDisplay(nullptr);
  if (!x) return Fail(20, "no display");
  IDirectInput8A* di = CreateDirectInput();
  IDirectInputDevice8A* dev = nullptr;
  if (!di || di->CreateDevice(GUID_SysMouse, &dev, nullptr) != DI_OK) return Fail(21, "no device");
  // Puts the pointer at a known place before Acquire. The first read must still be zero, as motion
  // counts from the acquisition.
  XTestFakeMotionEvent(x, 0, 100, 100, CurrentTime);
  // Sends the buffered requests and waits until the server has handled them; without it the device
  // could be read before the pointer moved.
  XSync(x, False);
  if (dev->SetDataFormat(&c_dfDIMouse) != DI_OK || dev->Acquire() != DI_OK) return Fail(22, "no acquisition");
  DIMOUSESTATE s;
  if (dev->GetDeviceState(sizeof(s), &s) != DI_OK) return Fail(23, "first read");
  if (s.lX != 0 || s.lY != 0) return Fail(24, "motion before any was made");

  // From 100,100 through 130,90 to 150,80: x adds 30 and 20 to make 50, y adds -10 and -10 to make
  // -20, as y grows downwards.
  XTestFakeMotionEvent(x, 0, 130, 90, CurrentTime);
  XTestFakeMotionEvent(x, 0, 150, 80, CurrentTime);
  XSync(x, False);
  if (dev->GetDeviceState(sizeof(s), &s) != DI_OK) return Fail(25, "second read");
  std::fprintf(stderr, "motion %d %d %d\n", static_cast<int>(s.lX), static_cast<int>(s.lY), static_cast<int>(s.lZ));
  if (s.lX != 50 || s.lY != -20) return Fail(26, "the motion is the pointer's, summed since the last read");
  if (s.rgbButtons[0] != 0) return Fail(27, "left button up");
  // A read uses up the motion it reports, so a second one with nothing in between gives zero.
  if (dev->GetDeviceState(sizeof(s), &s) != DI_OK || s.lX != 0 || s.lY != 0) return Fail(28, "motion read twice");

  // X numbers the right button 3 and the middle one 2, while the mouse state has right at index 1
  // and middle at 2. A button that is down reads 0x80.
  XTestFakeButtonEvent(x, 1, True, CurrentTime);
  XTestFakeButtonEvent(x, 3, True, CurrentTime);
  XSync(x, False);
  if (dev->GetDeviceState(sizeof(s), &s) != DI_OK) return Fail(29, "button read");
  if (s.rgbButtons[0] != 0x80 || s.rgbButtons[1] != 0x80 || s.rgbButtons[2] != 0)
    return Fail(30, "left and right down, middle up");
  XTestFakeButtonEvent(x, 1, False, CurrentTime);
  XTestFakeButtonEvent(x, 3, False, CurrentTime);
  // X reports the wheel as presses of button 4 for up and 5 for down. A notch is worth 120, so two
  // up and one down give 240 - 120 = 120.
  XTestFakeButtonEvent(x, 4, True, CurrentTime);
  XTestFakeButtonEvent(x, 4, False, CurrentTime);
  XTestFakeButtonEvent(x, 4, True, CurrentTime);
  XTestFakeButtonEvent(x, 4, False, CurrentTime);
  XTestFakeButtonEvent(x, 5, True, CurrentTime);
  XTestFakeButtonEvent(x, 5, False, CurrentTime);
  XSync(x, False);
  if (dev->GetDeviceState(sizeof(s), &s) != DI_OK) return Fail(31, "wheel read");
  std::fprintf(stderr, "wheel %d\n", static_cast<int>(s.lZ));
  if (s.rgbButtons[0] != 0 || s.rgbButtons[1] != 0) return Fail(32, "buttons released");
  if (s.lZ != 120) return Fail(33, "two notches up, one down");

  // Unacquired motion is not reported after the next acquisition.
  dev->Unacquire();
  // The pointer goes from 150,80 to 300,300. If Acquire kept the old position, the next read would
  // give 150 and 220 instead of zero.
  XTestFakeMotionEvent(x, 0, 300, 300, CurrentTime);
  XSync(x, False);
  dev->Acquire();
  if (dev->GetDeviceState(sizeof(s), &s) != DI_OK || s.lX != 0 || s.lY != 0) return Fail(34, "motion while unacquired");
  dev->Release();
  di->Release();
  XCloseDisplay(x);
  return 0;
}

TEST(DirectInputX11, PointerMotionButtonsAndWheelReachTheMouseState) {
  hmtest::XServer server;
  if (!server.Running()) GTEST_SKIP() << "Xvfb could not start here";
  // Set only around the start of the child, which needs it to find the server; the tests that
  // follow in this process run without it.
  setenv("DISPLAY", server.Display().c_str(), 1);
  auto child = hmtest::SpawnChild("dinput_pointer");
  unsetenv("DISPLAY");
  EXPECT_EQ(child.Wait(), 0) << "see the child's message";
}

}  // namespace
