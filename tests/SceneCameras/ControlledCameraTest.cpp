// The free debug camera: its keys, taking over a pose, flying on posted key messages, the ten
// viewpoints and their file across two runs, and the mouse through the DirectInput stand-in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "D3D9/D3D9Test.h"
#include "Utils/DirectInputMouse.h"
#include "Graphics/CDeviceStateCache.h"
#include "Scene/CControlledCamera.h"
#include "Scene/GeomObject.h"
#include "Utils/CLogFile.h"
#include "common/TestSupport.h"

// Exercises the one shared CControlledCamera by posting input, running HandleInput and reading the
// pose back. The instance and its state file outlive a test: DestroyInstance writes the file and
// the next GetInstance reads it, so Fresh clears both. Posted keys count once they are taken from
// the queue, so that comes before HandleInput. Flying on the timer, restarts and X pointer work
// run in child processes, whose exit code tells which check failed. X11 has a BOOL of its own that
// would clash with the Windows one, so it gets another name during the two includes.
#define BOOL X11_BOOL
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef BOOL

namespace {

namespace fs = std::filesystem;
typedef D3DXVECTOR3 V;

void PostKey(UINT vk, bool down) {
  PostThreadMessageA(GetCurrentThreadId(), down ? WM_KEYDOWN : WM_KEYUP, vk, 0);
}

// Takes the key messages, so that GetKeyState follows them, and leaves the timer alone.
void TakeKeys() {
  // Only key messages are taken, so a WM_TIMER stays queued and the ticks in a test are just its
  // own HandleInput calls.
  MSG m;
  while (PeekMessageA(&m, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) DispatchMessageA(&m);
}

// A mouse button message, taken at once so that GetKeyState follows it.
void PostButton(UINT message) {
  PostThreadMessageA(GetCurrentThreadId(), message, 0, 0);
  MSG m;
  while (PeekMessageA(&m, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) DispatchMessageA(&m);
}

// The keys go down in the order given, so a modifier comes before its digit. All are taken before
// the return, and the next HandleInput sees them held together.
void Press(std::initializer_list<UINT> keys) {
  for (UINT k : keys) PostKey(k, true);
  TakeKeys();
}

void Release(std::initializer_list<UINT> keys) {
  for (UINT k : keys) PostKey(k, false);
  TakeKeys();
}

// Runs the message loop, timer included, for the given time.
void RunMessages(int milliseconds) {
  const DWORD end = GetTickCount() + DWORD(milliseconds);
  MSG m;
  // The unsigned difference read as signed survives the wrap of the tick counter: with end at 50
  // and the counter at 0xFFFFFFF0 it is 66, and the loop goes on.
  while (int(end - GetTickCount()) > 0) {
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    Sleep(2);
  }
}

// A scene camera at a place, with its own projection.
Camera MakeSource(const V& position, float nearPlane, float farPlane) {
  Camera source("Camera01", 1.0f, 1.5f, nearPlane, farPlane);
  D3DXMatrixTranslation(&source.m_WorldMatrix, position.x, position.y, position.z);
  return source;
}

std::string StateFile() { return CControlledCamera::GetStateFilePath(); }

void Fresh() {
  // Destroying comes first because it saves the viewpoints; a file removed before that would be
  // written again.
  CControlledCamera::DestroyInstance();
  std::remove(StateFile().c_str());
  std::remove((StateFile() + ".bad").c_str());
}

::testing::AssertionResult Near(const V& a, const V& b, float tolerance = 1e-3f) {
  V d = a - b;
  if (D3DXVec3Length(&d) <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") is not (" << b.x << ", "
                                       << b.y << ", " << b.z << ")";
}

TEST(ControlledCamera, ControlKeys) {
  Fresh();
  CControlledCamera* p = CControlledCamera::GetInstance();
  const WPARAM used[] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_SHIFT, VK_CONTROL, VK_CAPITAL, VK_END, VK_LEFT,
                         VK_UP, VK_RIGHT, VK_DOWN, VK_INSERT, '0', '5', '9', 255};
  // '/' and ':' are the codes just below '0' and just above '9', and VK_HOME sits between VK_END
  // and VK_LEFT, so a range check that is one off or too broad fails here.
  const WPARAM free[] = {VK_ESCAPE, VK_SPACE, VK_F1, VK_F2, VK_HOME, VK_DELETE, VK_PRIOR, 'A', '/', ':', VK_RETURN};
  for (WPARAM k : used) EXPECT_TRUE(p->IsControlKey(k)) << k;
  for (WPARAM k : free) EXPECT_FALSE(p->IsControlKey(k)) << k;
  CControlledCamera::DestroyInstance();
}

TEST(ControlledCamera, TakesOverTheSourcePoseOnceAndKeepsItsOwnAfterwards) {
  Fresh();
  Camera source = MakeSource(V(10, 20, 30), 4.0f, 8000.0f);
  CControlledCamera* p = CControlledCamera::GetInstance(&source);
  EXPECT_EQ(p->GetName(), "ControlledCamera");
  EXPECT_TRUE(Near(p->m_Position, V(10, 30, 20))) << "kept in its own y-up frame";
  EXPECT_TRUE(Near(*p->GetPosition(), V(10, 20, 30))) << "read in the scene's frame";
  EXPECT_NEAR(p->m_fNearPlane, 4.0f, 1e-3f);
  EXPECT_NEAR(p->m_fFarPlane, 8000.0f, 8.0f);
  EXPECT_NEAR(p->m_fMoveSpeed, 40.0f, 0.05f);
  EXPECT_EQ(p->m_Projection, source.m_Projection);
  EXPECT_TRUE(D3DXMatrixIsIdentity(&p->m_Orientation));

  // The pose is changed by hand so that a second takeover would show: the source argument counts
  // only when the instance is created.
  p->m_Position = V(1, 2, 3);
  Camera other = MakeSource(V(-50, -50, -50), 1.0f, 100.0f);
  EXPECT_EQ(CControlledCamera::GetInstance(&other), p);
  EXPECT_TRUE(Near(p->m_Position, V(1, 2, 3)));
  CControlledCamera::DestroyInstance();

  // Without a source and without stored viewpoints: a wide default range.
  std::remove(StateFile().c_str());
  p = CControlledCamera::GetInstance();
  EXPECT_EQ(p->m_fNearPlane, 100.0f);
  EXPECT_EQ(p->m_fFarPlane, 260000.0f);
  D3DXMATRIX expected;
  D3DXMatrixPerspectiveFovLH(&expected, D3DX_PI / 3, 4.0f / 3.0f, 100.0f, 260000.0f);
  EXPECT_EQ(p->m_Projection, expected);
  CControlledCamera::DestroyInstance();
}

TEST(ControlledCamera, ViewFollowsThePoseWithYAndZExchanged) {
  Fresh();
  CControlledCamera* p = CControlledCamera::GetInstance();
  p->m_Position = V(5, 7, -3);  // scene (5, -3, 7)
  // UpdateViewMatrix also writes m_WorldMatrix in the scene's frame, with y and z of the pose
  // exchanged.
  p->UpdateViewMatrix();
  EXPECT_TRUE(Near(V(p->m_WorldMatrix._41, p->m_WorldMatrix._42, p->m_WorldMatrix._43), V(5, -3, 7)));
  // The identity orientation looks along +z of its frame: +y of the scene, with the scene's z up.
  V ahead;
  // Relative to the camera at scene (5, -3, 7) this is (0, 13, 2): 13 along the scene's y becomes
  // depth and 2 along its z becomes height.
  const V point(5, 10, 9);
  D3DXVec3TransformCoord(&ahead, &point, &p->m_View);
  EXPECT_TRUE(Near(ahead, V(0, 2, 13)));
  CControlledCamera::DestroyInstance();
}

struct FlightCase {
  const char* what;
  std::vector<UINT> keys;
  bool capsLock;
  V perTick;  // in the camera's frame, in units of the move speed
};

TEST(ControlledCamera, FliesOnPostedKeys) {
  const FlightCase cases[] = {
      {"forward", {VK_UP}, false, V(0, 0, 1)},
      {"back", {VK_DOWN}, false, V(0, 0, -1)},
      {"forward wins over back", {VK_UP, VK_DOWN}, false, V(0, 0, 1)},
      {"left", {VK_LEFT}, false, V(-1, 0, 0)},
      {"right", {VK_RIGHT}, false, V(1, 0, 0)},
      {"left wins over right", {VK_LEFT, VK_RIGHT}, false, V(-1, 0, 0)},
      {"rise", {VK_END}, false, V(0, 1, 0)},
      {"sink", {VK_INSERT}, false, V(0, -1, 0)},
      {"forward and rise", {VK_UP, VK_END}, false, V(0, 1, 1)},
      {"caps lock moves five times slower", {VK_UP}, true, V(0, 0, 0.2f)},
  };
  for (const FlightCase& c : cases) {
    Fresh();
    CControlledCamera* p = CControlledCamera::GetInstance();
    // A press and release flips the Caps Lock toggle and leaves the key up. The toggle belongs to
    // the key state, not to the camera, so Fresh does not clear it and the case flips it back at
    // its end.
    if (c.capsLock) Press({VK_CAPITAL}), Release({VK_CAPITAL});
    for (UINT k : c.keys) PostKey(k, true);
    TakeKeys();
    const V start = p->m_Position;
    for (int tick = 0; tick < 3; ++tick) p->HandleInput();
    for (UINT k : c.keys) PostKey(k, false);
    TakeKeys();
    // One more tick with the keys up must add nothing: the distance stays at three speeds, or 0.6
    // of one with Caps Lock on.
    p->HandleInput();
    EXPECT_TRUE(Near(p->m_Position - start, 3 * p->m_fMoveSpeed * c.perTick)) << c.what;
    if (c.capsLock) Press({VK_CAPITAL}), Release({VK_CAPITAL});
  }
  CControlledCamera::DestroyInstance();
}

TEST(ControlledCamera, StoresForgetsAndRestoresViewpoints) {
  Fresh();
  CControlledCamera* p = CControlledCamera::GetInstance();
  p->m_Position = V(100, 200, 300);
  D3DXMatrixRotationY(&p->m_Orientation, 0.5f);
  const D3DXMATRIX turned = p->m_Orientation;
  p->m_fFieldOfView = 0.9f;
  // Control with a digit stores the pose in that slot, Shift with it empties the slot, and the
  // digit alone restores it.
  Press({VK_CONTROL, '3'});
  p->HandleInput();
  p->m_Position = V(1, 1, 1);
  p->HandleInput();  // still held: stored again
  Release({'3', VK_CONTROL});
  EXPECT_TRUE(p->m_States[3].InUse());
  EXPECT_TRUE(Near(p->m_States[3].GetPosition(), V(1, 1, 1)));
  EXPECT_EQ(p->m_States[3].GetOrientation(), turned);
  EXPECT_EQ(p->m_States[3].GetFloat(CControlledCamera::TState::kFieldOfView), 0.9f);
  EXPECT_EQ(p->m_States[3].GetFloat(CControlledCamera::TState::kNearPlane), p->m_fNearPlane);
  EXPECT_EQ(p->m_States[3].GetFloat(CControlledCamera::TState::kFarPlane), p->m_fFarPlane);
  EXPECT_FALSE(p->m_States[4].InUse());

  p->m_Position = V(9, 9, 9);
  D3DXMatrixIdentity(&p->m_Orientation);
  p->m_fFieldOfView = 0.3f;
  Press({'3'});
  p->HandleInput();
  Release({'3'});
  EXPECT_TRUE(Near(p->m_Position, V(1, 1, 1)));
  EXPECT_EQ(p->m_Orientation, turned);
  EXPECT_EQ(p->m_fFieldOfView, 0.9f);

  Press({VK_SHIFT, '3'});
  p->HandleInput();
  Release({'3', VK_SHIFT});
  EXPECT_FALSE(p->m_States[3].InUse());
  // Moved away from the (1, 1, 1) that the slot held, so that a restore from the emptied slot
  // would show.
  p->m_Position = V(9, 9, 9);
  Press({'3'});
  p->HandleInput();
  Release({'3'});
  EXPECT_TRUE(Near(p->m_Position, V(9, 9, 9))) << "a forgotten viewpoint restores nothing";

  Press({'4'});
  p->HandleInput();
  Release({'4'});
  EXPECT_TRUE(Near(p->m_Position, V(9, 9, 9))) << "an empty viewpoint restores nothing";
  CControlledCamera::DestroyInstance();
}

HWND MakeWindow() {
  // A class name can be registered once per process, and more than one test makes a window. The
  // flag stays false after a failure, so the next call tries again.
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "HmControlledCameraTest";
    registered = RegisterClassA(&wc) != 0;
  }
  return CreateWindowExA(0, "HmControlledCameraTest", "render", WS_POPUP, 100, 100, 200, 150, nullptr, nullptr,
                         nullptr, nullptr);
}

struct CursorCase {
  const char* what;
  POINT cursor;
  bool moves;
};

TEST(ControlledCamera, InputCountsOnlyWhileTheCursorIsOverTheWindow) {
  HWND hWnd = MakeWindow();
  ASSERT_NE(hWnd, nullptr);
  RECT window;
  ASSERT_TRUE(GetWindowRect(hWnd, &window));
  // The edges count on both sides: with the window at (100, 100) to (300, 250), the corner (300,
  // 250) still counts although the last pixel is (299, 249), while (99, 110) and (110, 251) are
  // outside.
  const CursorCase cases[] = {
      {"inside", {window.left + 50, window.top + 50}, true},
      {"on the left edge", {window.left, window.top + 10}, true},
      {"on the bottom-right corner", {window.right, window.bottom}, true},
      {"left of it", {window.left - 1, window.top + 10}, false},
      {"below it", {window.left + 10, window.bottom + 1}, false},
  };
  for (const CursorCase& c : cases) {
    Fresh();
    CControlledCamera* p = CControlledCamera::GetInstance();
    // Fresh made a new instance and this test sets up no device to take a window from, so the
    // handle is set in every round.
    p->m_hWnd = hWnd;
    SetCursorPos(c.cursor.x, c.cursor.y);
    Press({VK_UP});
    const V start = p->m_Position;
    p->HandleInput();
    Release({VK_UP});
    EXPECT_EQ(p->m_Position != start, c.moves) << c.what;
  }
  CControlledCamera::DestroyInstance();
  DestroyWindow(hWnd);
}

TEST(ControlledCamera, TheInputAreaIsTheDevicesWindowAndApplyReachesTheDevice) {
  HWND hWnd = MakeWindow();
  IDirect3D9* pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(pD3D, nullptr);
  D3DPRESENT_PARAMETERS pp = Platform::D3D9Test::HeadlessParams(64, 48);
  IDirect3DDevice9* pDevice = nullptr;
  ASSERT_EQ(pD3D->CreateDevice(0, D3DDEVTYPE_HAL, hWnd, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &pDevice), D3D_OK);
  // The cache must know the device before the camera is created, because the camera looks up its
  // window then. An instance from an earlier test would keep its old handle, hence Fresh in
  // between.
  GetDeviceStateCache()->SetDefaultStates(pDevice);
  Fresh();
  CControlledCamera* p = CControlledCamera::GetInstance();
  EXPECT_EQ(p->m_hWnd, hWnd);
  p->m_Position = V(3, 4, 5);
  p->Apply();
  D3DXMATRIX view, projection;
  ASSERT_EQ(pDevice->GetTransform(D3DTS_VIEW, &view), D3D_OK);
  ASSERT_EQ(pDevice->GetTransform(D3DTS_PROJECTION, &projection), D3D_OK);
  EXPECT_EQ(view, p->m_View);
  EXPECT_EQ(projection, p->m_Projection);
  EXPECT_EQ(CurrentCamera, p);
  CControlledCamera::DestroyInstance();
  EXPECT_EQ(CurrentCamera, nullptr) << "a camera that goes is no longer current";
  // The cache lets go of the device first; a reference still held anywhere would make the Release
  // below return more than 0.
  GetDeviceStateCache()->SetDefaultStates(nullptr);
  EXPECT_EQ(pDevice->Release(), 0u);
  pD3D->Release();
  DestroyWindow(hWnd);
}

// First run: flies on the timer with posted keys, stores viewpoints 1 and 3, ends (saving).
HM_CHILD(controlled_camera_first_run) {
  Camera source = MakeSource(V(0, 0, 50), 2.0f, 4000.0f);
  CControlledCamera* p = CControlledCamera::GetInstance(&source);
  const V start = p->m_Position;
  PostKey(VK_UP, true);
  RunMessages(300);
  PostKey(VK_UP, false);
  RunMessages(60);
  const V flown = p->m_Position - start;
  // Each tick moves one move speed, so the quotient must be a whole number. How many ticks fit
  // into 300 ms is up to the timer, so only a minimum of three is asked for.
  const float ticks = flown.z / p->m_fMoveSpeed;
  std::fprintf(stderr, "flew %.1f ticks\n", ticks);
  if (ticks < 3 || std::fabs(ticks - std::round(ticks)) > 1e-3f || flown.x != 0 || flown.y != 0) return 20;
  // Control goes down before the digit and comes up after it, so that no tick sees the digit
  // alone, which would restore the slot rather than store it.
  PostKey(VK_CONTROL, true);
  PostKey('1', true);
  RunMessages(60);
  PostKey('1', false);
  PostKey(VK_CONTROL, false);
  RunMessages(30);
  // The source's scene height of 50 is y in this frame, so viewpoint 3 gets y = 550 while
  // viewpoint 1 keeps 50.
  p->m_Position += V(0, 500, 0);
  D3DXMatrixRotationY(&p->m_Orientation, 1.0f);
  PostKey(VK_CONTROL, true);
  PostKey('3', true);
  RunMessages(60);
  PostKey('3', false);
  PostKey(VK_CONTROL, false);
  RunMessages(30);
  std::ofstream(args.at(0)) << p->m_States[1].GetPosition().z << " " << p->m_States[3].GetPosition().y;
  // The instance is not destroyed here: the file the next run reads has to be written as the
  // process ends.
  return p->m_States[1].InUse() && p->m_States[3].InUse() ? 0 : 21;
}

// Second run: starts at viewpoint 1, and the digit 3 brings viewpoint 3 back.
HM_CHILD(controlled_camera_second_run) {
  float z1 = 0, y3 = 0;
  std::ifstream(args.at(0)) >> z1 >> y3;
  // This source is far from the stored pose. Its -999 would show up as y, so finding y = 50 proves
  // that viewpoint 1 wins over the source.
  Camera source = MakeSource(V(0, 0, -999), 2.0f, 4000.0f);
  CControlledCamera* p = CControlledCamera::GetInstance(&source);
  if (!Near(p->m_Position, V(0, 50, z1))) return 30;
  if (p->m_fMoveSpeed != 70000.0f * 0.0025f) return 31;
  PostKey('3', true);
  RunMessages(60);
  PostKey('3', false);
  RunMessages(30);
  if (!Near(p->m_Position, V(0, 550, z1))) return 32;
  // _13 of a turn by 1.0 about y is -sin(1), about -0.84, so the sum is near zero when the
  // orientation came back.
  if (std::fabs(p->m_Orientation._13 + std::sin(1.0f)) > 1e-5f) return 33;
  return y3 == 550 ? 0 : 34;
}

TEST(ControlledCamera, ViewpointsLastAcrossTwoRunsInTheStateFolder) {
  // The parent must hold no instance while the children run, since destroying one later would
  // write the parent's viewpoints over theirs.
  Fresh();
  const std::string result = hmtest::Root() + "/first-run.txt";
  ASSERT_EQ(hmtest::RunChild("controlled_camera_first_run", {result}), 0);
  const fs::path file = StateFile();
  EXPECT_EQ(file.parent_path(), fs::path(hmtest::Root()) / "state");
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 1280u);
  EXPECT_FALSE(fs::exists(fs::current_path() / "ControlledCameraStates.bin"));
  EXPECT_EQ(hmtest::RunChild("controlled_camera_second_run", {result}), 0);
}

struct FileCase {
  const char* what;
  size_t size;
  bool used;  // viewpoint 1 taken from the file
  bool refused;
};

TEST(ControlledCamera, TheStateFileIsCheckedForSizeBeforeUse) {
  // Viewpoint i starts at byte i * 128, so viewpoint 1 needs 256 bytes. Multiples of 128 up to
  // 1280 are taken, an empty file too; the other sizes are refused whole, even when viewpoint 1 is
  // complete in them, as with 1281 bytes.
  const FileCase cases[] = {
      {"empty", 0, false, false},
      {"two whole records", 256, true, false},
      {"one record: viewpoint 1 is not in it", 128, false, false},
      {"ten records", 1280, true, false},
      {"one byte too many", 1281, false, true},
      {"eleven records", 1408, false, true},
      {"a cut record", 200, false, true},
  };
  for (const FileCase& c : cases) {
    Fresh();
    CControlledCamera::TState state;
    state.SetPosition(V(11, 22, 33));
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    state.SetOrientation(identity);
    state.SetInUse(true);
    std::string bytes;
    // Eleven copies make 1408 bytes, the largest case, so the resize below only cuts and never
    // pads with zeros.
    for (int i = 0; i < 11; ++i) bytes.append(reinterpret_cast<const char*>(state.m_Bytes.data()), 128);
    bytes.resize(c.size);
    hmtest::WriteFile(StateFile(), bytes);
    // g_Log still holds the text of earlier rounds; searching from this mark leaves their warnings
    // out.
    const size_t logMark = g_Log.GetText().size();
    CControlledCamera* p = CControlledCamera::GetInstance();
    EXPECT_EQ(bool(Near(p->m_Position, V(11, 22, 33))), c.used) << c.what;
    const bool logged = g_Log.GetText().find("Warning: camera-state file", logMark) != std::string::npos;
    EXPECT_EQ(logged, c.refused) << c.what;
    EXPECT_EQ(fs::exists(StateFile() + ".bad"), c.refused) << c.what << ": a refused file is kept aside";
    CControlledCamera::DestroyInstance();
    // Saving writes all ten slots whatever size was read, after a refused file too.
    EXPECT_EQ(fs::file_size(StateFile()), 1280u) << c.what;
  }
}

// The mouse: the wheel wins over the keys, the left button turns (a pitch that would
// reach straight up is dropped while the yaw still turns), the right one pans, the middle one orbits.
HM_CHILD(controlled_camera_mouse) {
  (void)args;
  Display* x = XOpenDisplay(nullptr);
  if (!x) return 20;
  DirectInputMouse* pMouse = GetDirectInputMouse();
  if (!pMouse->GetDevice() || pMouse->GetDevice()->Acquire() != DI_OK) return 21;
  CControlledCamera* p = CControlledCamera::GetInstance();
  p->HandleInput();
  const float speed = p->m_fMoveSpeed;

  Press({VK_UP});
  V start = p->m_Position;
  XTestFakeButtonEvent(x, 4, True, CurrentTime);
  XTestFakeButtonEvent(x, 4, False, CurrentTime);
  // XSync waits until the server has handled the events; without it HandleInput could run before
  // the wheel has moved.
  XSync(x, False);
  p->HandleInput();
  Release({VK_UP});
  V moved = p->m_Position - start;
  std::fprintf(stderr, "wheel moved %f\n", moved.z);
  // One notch is 120, which makes 6 move speeds. The held up key would add a seventh if it
  // counted.
  if (!Near(moved, V(0, 0, speed * 120 * 0.05f))) return 22;

  // Pointer motion with the left button down: yaw by 0.002 a pixel.
  XTestFakeMotionEvent(x, 0, 300, 300, CurrentTime);
  XSync(x, False);
  // The jump to (300, 300) is used up with no button down, so only the 100 pixels after the press
  // turn the view: 100 * 0.002 = 0.2.
  p->HandleInput();
  PostButton(WM_LBUTTONDOWN);
  XTestFakeMotionEvent(x, 0, 400, 300, CurrentTime);
  XSync(x, False);
  p->HandleInput();
  const float yaw = std::atan2(p->m_Orientation._31, p->m_Orientation._33);
  std::fprintf(stderr, "yaw %f\n", yaw);
  if (std::fabs(yaw - 0.2f) > 1e-3f) return 23;

  // The turn pinned the cursor; its query makes sure the pointer is back before it moves again.
  POINT pinned;
  GetCursorPos(&pinned);
  if (pinned.x != 400 || pinned.y != 300) return 26;
  // Looking almost straight up: a further pitch up is dropped, the yaw applies.
  D3DXMatrixRotationX(&p->m_Orientation, -(D3DX_PI / 2 - 0.02f));
  XTestFakeMotionEvent(x, 0, 450, 290, CurrentTime);  // 50 right, 10 up: pitch -0.02
  XSync(x, False);
  const float before = p->m_Orientation._32;
  p->HandleInput();
  PostButton(WM_LBUTTONUP);
  std::fprintf(stderr, "view %f -> %f %f %f\n", before, p->m_Orientation._31, p->m_Orientation._32,
               p->m_Orientation._33);
  // The height of the viewing direction is cos(0.02), about 0.9998. Had the pitch been applied it
  // would be 1, a change of 2e-4, four times this tolerance.
  if (std::fabs(p->m_Orientation._32 - before) > 5e-5f) return 24;
  // The level part of the direction is about sin(0.02) = 0.02; 50 pixels of yaw turn it by 0.1,
  // which makes _31 about 0.002.
  if (std::fabs(p->m_Orientation._31) < 1e-3f) return 25;

  // Released: the next tick puts the cursor back where the turn pinned it, and the tick after
  // reads that move (a warp the synthesized pointer reports as motion) with no button down.
  auto settle = [&]() {
    p->HandleInput();
    GetCursorPos(&pinned);
    p->HandleInput();
  };
  settle();
  if (pinned.x != 400 || pinned.y != 300) return 31;
  // One tick with a button held while the pointer moves dx to the right of the pinned place.
  auto drag = [&](UINT down, UINT up, int dx) {
    PostButton(down);
    XTestFakeMotionEvent(x, 0, pinned.x + dx, pinned.y, CurrentTime);
    XSync(x, False);
    p->HandleInput();
    PostButton(up);
  };

  // The right button pans: 0.3 of the speed a pixel along the side and up axes.
  D3DXMatrixIdentity(&p->m_Orientation);
  p->m_Position = V(0, 0, 0);
  drag(WM_RBUTTONDOWN, WM_RBUTTONUP, 10);
  std::fprintf(stderr, "pan %f %f %f\n", p->m_Position.x, p->m_Position.y, p->m_Position.z);
  if (!Near(p->m_Position, V(speed * 10 * 0.3f, 0, 0), 1e-2f)) return 27;

  // The middle button orbits the selected object: the distance to it stays, the yaw turns it.
  Object pivot("Pivot");
  D3DXMatrixTranslation(&pivot.m_WorldMatrix, 0, 100, 0);  // the scene's (0, 100, 0): y-up (0, 0, 100)
  // The manager gets the address of a local, so the selection is cleared right after the drag,
  // before a check can return.
  GetObjectInformationManager().m_pSelectedObject = &pivot;
  // The pan moved the pointer; settling puts it back first, so that the next drag reports its own
  // 100 pixels and nothing else.
  settle();
  p->m_Position = V(0, 0, 0);
  drag(WM_MBUTTONDOWN, WM_MBUTTONUP, 100);
  GetObjectInformationManager().m_pSelectedObject = nullptr;
  V toPivot = V(0, 0, 100) - p->m_Position;
  std::fprintf(stderr, "orbit %f %f %f\n", p->m_Position.x, p->m_Position.y, p->m_Position.z);
  if (std::fabs(D3DXVec3Length(&toPivot) - 100) > 1e-2f) return 28;
  // With a yaw of 0.2 the position is the pivot minus 100 * (sin 0.2, 0, cos 0.2), about (-19.87,
  // 0, 1.99).
  if (std::fabs(p->m_Position.x + 100 * std::sin(0.2f)) > 1e-2f) return 29;
  // Still looking at the pivot: the view turned with the position.
  V f(p->m_Orientation._31, p->m_Orientation._32, p->m_Orientation._33);
  D3DXVec3Normalize(&toPivot, &toPivot);
  if (D3DXVec3Dot(&f, &toPivot) < 0.9999f) return 30;
  XCloseDisplay(x);
  return 0;
}

TEST(ControlledCamera, WheelTurnPanAndOrbitThroughTheDirectInputMouse) {
  hmtest::XServer server;
  if (!server.Running()) GTEST_SKIP() << "no X server";
  // Set before the child starts, so that its XOpenDisplay(nullptr) finds this server, and taken
  // back afterwards so that later tests do not look for a display that is gone.
  setenv("DISPLAY", server.Display().c_str(), 1);
  Fresh();
  const int result = hmtest::RunChild("controlled_camera_mouse");
  unsetenv("DISPLAY");
  EXPECT_EQ(result, 0);
}

}  // namespace
