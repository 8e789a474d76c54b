// Several X screens, and several XRandR monitors of one screen: each monitor is a monitor on one
// virtual desktop and an adapter of one group whose monitor and device name match; windows go to
// the screen they cover, and an adapter-group device shows a head in each monitor's window.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "D3D9/D3D9.h"
#include "Windows/WinX11.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"
#include "common/XRandrMonitors.h"

// While the X headers below are read, the word BOOL becomes X11_BOOL, so a BOOL of theirs cannot
// clash with the one Windows.h has already declared. The #undef after them has to stay, or the
// callbacks below would be declared with the X11 name.
#define BOOL X11_BOOL
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#undef BOOL

namespace {

// Prints the reason and hands the code back, so a check can fail in one return statement. The code
// becomes the child's exit status, which the parent test compares with 0; a distinct number per
// check tells which one stopped the child.
int Fail(int code, const char* what) {
  std::fprintf(stderr, "two_screens: %s\n", what);
  return code;
}

// The LPARAM carries the address of the caller's vector. Returning TRUE keeps the enumeration
// going, and the order of the calls becomes the index that the tests later compare with adapter
// numbers.
BOOL CALLBACK Collect(HMONITOR m, HDC, LPRECT, LPARAM p) {
  reinterpret_cast<std::vector<HMONITOR>*>(p)->push_back(m);
  return TRUE;
}

// The colour at (x, y) of a window on a 24-bit TrueColor visual, as 0xRRGGBB.
unsigned long WindowPixel(HWND h, int x, int y) {
  Display* d = static_cast<Display*>(Platform::GetX11Display());
  XImage* img = XGetImage(d, Platform::GetX11Window(h), x, y, 1, 1, AllPlanes, ZPixmap);
  // This cannot be mistaken for a colour: a pixel that was read is masked to 24 bits below, so it
  // is at most 0xFFFFFF.
  if (!img) return 0xDEADBEEF;
  const unsigned long p = XGetPixel(img, 0, 0) & 0xFFFFFF;
  XDestroyImage(img);
  return p;
}

// One full-screen window per adapter over its monitor; an adapter-group device on them shows each
// head's own frame in its window. Returns 0, or the failure's code.
int GroupDeviceShowsEveryHead(IDirect3D9* d3d) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "HmGroupHeads";
  RegisterClassA(&wc);
  // One entry of pp per adapter, as an adapter-group device takes an array of parameters, one per
  // head. The code below also indexes pp[1], so at least two adapters are needed; both callers
  // have checked for exactly two.
  const UINT n = d3d->GetAdapterCount();
  std::vector<HWND> windows;
  std::vector<D3DPRESENT_PARAMETERS> pp(n);
  for (UINT a = 0; a < n; ++a) {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoA(d3d->GetAdapterMonitor(a), &mi);
    const RECT& r = mi.rcMonitor;
    // A borderless popup of exactly the monitor's rectangle, so pixel (0, 0) of the window is the
    // monitor's corner and the whole frame of that head is visible in it.
    windows.push_back(CreateWindowExA(0, "HmGroupHeads", "", WS_POPUP | WS_VISIBLE, r.left, r.top, r.right - r.left,
                                      r.bottom - r.top, nullptr, nullptr, nullptr, nullptr));
    D3DDISPLAYMODE mode;
    d3d->GetAdapterDisplayMode(a, &mode);
    pp[a].Windowed = FALSE;
    pp[a].BackBufferWidth = mode.Width;
    pp[a].BackBufferHeight = mode.Height;
    pp[a].BackBufferFormat = D3DFMT_X8R8G8B8;
    pp[a].SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp[a].PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;  // each frame is in its window when Present returns
    pp[a].hDeviceWindow = windows.back();
  }
  const DWORD flags = D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_ADAPTERGROUP_DEVICE;
  IDirect3DDevice9* dev = nullptr;
  // Made on the master adapter only, and full-screen on every head.
  if (d3d->CreateDevice(1, D3DDEVTYPE_HAL, windows[0], flags, pp.data(), &dev) != D3DERR_INVALIDCALL || dev)
    return Fail(60, "an adapter-group device on another adapter than the master");
  // Head 1 alone is made windowed to show that a mix is refused, then set back two statements
  // later, since the same array is used for the device that must succeed.
  pp[1].Windowed = TRUE;
  // Testing dev as well makes sure a refused call handed out no device, so dev is still null when
  // the valid call below is made.
  if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, windows[0], flags, pp.data(), &dev) != D3DERR_INVALIDCALL || dev)
    return Fail(61, "a windowed head");
  pp[1].Windowed = FALSE;
  if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, windows[0], flags, pp.data(), &dev) != D3D_OK || !dev)
    return Fail(62, "the adapter-group device");
  if (dev->GetNumberOfSwapChains() != n) return Fail(63, "a swap chain per adapter");
  // Neighbouring heads get different colours, so frames swapped between two windows would be
  // noticed. With two heads they are 0x3366CC and 0xCC6633; from a fifth head on the colours would
  // repeat.
  static const DWORD kColours[] = {0x3366CC, 0xCC6633, 0x33CC66, 0xCCCC33};
  for (UINT a = 0; a < n; ++a) {
    IDirect3DSurface9* back = nullptr;
    if (dev->GetBackBuffer(a, 0, D3DBACKBUFFER_TYPE_MONO, &back) != D3D_OK || !back) return Fail(64, "a head's back buffer");
    D3DSURFACE_DESC desc;
    back->GetDesc(&desc);
    if (desc.Width != pp[a].BackBufferWidth || desc.Height != pp[a].BackBufferHeight)
      return Fail(65, "each head is of its monitor's size");
    dev->SetRenderTarget(0, back);
    // The alpha byte is added for the clear only. WindowPixel masks it away, so the windows are
    // compared with the plain kColours value.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000 | kColours[a % 4], 1.f, 0);
    // The reference from GetBackBuffer is given back at once; the device holds its own on the
    // surface set as render target.
    back->Release();
  }
  // A single Present of the device has to bring the frames of all its swap chains to their
  // windows, which the loop below checks.
  if (dev->Present(nullptr, nullptr, nullptr, nullptr) != D3D_OK) return Fail(66, "Present");
  for (UINT a = 0; a < n; ++a) {
    const int w = static_cast<int>(pp[a].BackBufferWidth), h = static_cast<int>(pp[a].BackBufferHeight);
    // Two probes near opposite corners: in a 640x480 window they are (2, 2) and (637, 477). A
    // frame that is too small or shifted would miss one of them, where a single probe might not.
    if (WindowPixel(windows[a], 2, 2) != kColours[a % 4] || WindowPixel(windows[a], w - 3, h - 3) != kColours[a % 4]) {
      std::fprintf(stderr, "two_screens: head %u shows %06lx\n", a, WindowPixel(windows[a], 2, 2));
      return Fail(67, "every head's frame in its monitor's window");
    }
  }
  // A reset takes one set of parameters per head.
  IDirect3DSurface9* rt = nullptr;
  // The clear loop left the last head's back buffer as render target. Head 0's is set again and
  // the reference released before Reset, because Direct3D 9 refuses a reset while the caller still
  // holds a back buffer.
  dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &rt);
  dev->SetRenderTarget(0, rt);
  rt->Release();
  pp[1].BackBufferWidth = 320;
  pp[1].BackBufferHeight = 240;
  if (dev->Reset(pp.data()) != D3D_OK) return Fail(68, "Reset of the group");
  IDirect3DSurface9* second = nullptr;
  dev->GetBackBuffer(1, 0, D3DBACKBUFFER_TYPE_MONO, &second);
  D3DSURFACE_DESC desc{};
  // desc starts as zeros, so if no back buffer came back the size reads 0x0 and the check below
  // fails with code 69 instead of using a null pointer.
  if (second) second->GetDesc(&desc);
  if (second) second->Release();
  if (desc.Width != 320 || desc.Height != 240) return Fail(69, "the second head takes its new size");
  // The device goes before the windows it presents to.
  dev->Release();
  for (HWND w : windows) DestroyWindow(w);
  return 0;
}

}  // namespace

HM_CHILD(two_screens) {
  (void)args;
  Display* x = static_cast<Display*>(Platform::GetX11Display());
  if (!x || ScreenCount(x) != 2) return Fail(20, "no display of two screens");
  std::vector<HMONITOR> monitors;
  EnumDisplayMonitors(nullptr, nullptr, Collect, reinterpret_cast<LPARAM>(&monitors));
  if (monitors.size() != 2) return Fail(21, "one monitor per screen");
  MONITORINFOEXA mi[2];
  for (int i = 0; i < 2; ++i) {
    std::memset(&mi[i], 0, sizeof mi[i]);
    mi[i].cbSize = sizeof mi[i];
    if (!GetMonitorInfoA(monitors[i], reinterpret_cast<LPMONITORINFO>(&mi[i]))) return Fail(22, "monitor info");
  }
  // The screens lie side by side: the second starts where the first ends, at 640, and ends at 640
  // + 800 = 1440. Its height stays its own 600.
  const RECT first = {0, 0, 640, 480}, second = {640, 0, 1440, 600};
  if (std::memcmp(&mi[0].rcMonitor, &first, sizeof(RECT)) != 0) return Fail(23, "the default screen at the origin");
  if (std::memcmp(&mi[1].rcMonitor, &second, sizeof(RECT)) != 0) return Fail(24, "the other screen to its right");
  if (!(mi[0].dwFlags & MONITORINFOF_PRIMARY) || (mi[1].dwFlags & MONITORINFOF_PRIMARY))
    return Fail(25, "the default screen is the primary one");
  if (Platform::GetX11ScreenMonitor(1) != monitors[1] || Platform::GetX11ScreenMonitor(2) != nullptr)
    return Fail(26, "screen monitors");

  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d || d3d->GetAdapterCount() != 2) return Fail(30, "an adapter per screen");
  for (UINT a = 0; a < 2; ++a) {
    if (d3d->GetAdapterMonitor(a) != monitors[a]) return Fail(31, "the adapter's monitor");
    D3DADAPTER_IDENTIFIER9 id;
    if (d3d->GetAdapterIdentifier(a, 0, &id) != D3D_OK || std::strcmp(id.DeviceName, mi[a].szDevice) != 0)
      return Fail(32, "the adapter's device name is its monitor's");
    D3DCAPS9 caps;
    d3d->GetDeviceCaps(a, D3DDEVTYPE_HAL, &caps);
    // The group's size stands in the master's caps alone: adapter 0 reports 2, adapter 1 reports
    // 0.
    if (caps.MasterAdapterOrdinal != 0 || caps.AdapterOrdinalInGroup != a ||
        caps.NumberOfAdaptersInGroup != (a == 0 ? 2u : 0u))
      return Fail(33, "one group, adapter 0 its master");
    D3DDISPLAYMODE mode;
    if (d3d->GetAdapterDisplayMode(a, &mode) != D3D_OK || mode.Width != (a == 0 ? 640u : 800u))
      return Fail(34, "each adapter shows its screen's mode");
  }

  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "HmTwoScreens";
  RegisterClassA(&wc);
  // Desktop x 700 lies inside the second monitor's 640 to 1440, so the window must be made on X
  // screen 1.
  HWND w = CreateWindowExA(0, "HmTwoScreens", "", WS_POPUP | WS_VISIBLE, 700, 50, 200, 100, nullptr, nullptr, nullptr,
                           nullptr);
  if (!w) return Fail(40, "window");
  XWindowAttributes wa;
  if (!XGetWindowAttributes(x, Platform::GetX11Window(w), &wa) || wa.root != RootWindow(x, 1))
    return Fail(41, "a window on the second monitor is on the second screen");
  // X counts from the corner of the window's own screen: 700 - 640 = 60. The y is unchanged, as
  // both screens start at 0.
  if (wa.x != 60 || wa.y != 50) return Fail(42, "at its place on that screen");
  if (MonitorFromWindow(w, MONITOR_DEFAULTTONULL) != monitors[1]) return Fail(43, "its monitor");
  // SWP_NOMOVE makes the call ignore the 0, 0 given as position, so only the size changes and the
  // right edge becomes 700 + 300 = 1000.
  SetWindowPos(w, nullptr, 0, 0, 300, 150, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  XSync(x, False);
  RECT rc;
  GetWindowRect(w, &rc);
  if (rc.left != 700 || rc.top != 50 || rc.right != 1000) return Fail(44, "resizing keeps the desktop place");

  DestroyWindow(w);
  const int heads = GroupDeviceShowsEveryHead(d3d);
  d3d->Release();
  return heads;
}

// Two XRandR monitors on one screen of 1280x480, as `xrandr --setmonitor` makes them: the left
// one on the screen's output (the primary), the right one on none.
HM_CHILD(randr_monitors) {
  (void)args;
  Display* x = static_cast<Display*>(Platform::GetX11Display());
  if (!x || ScreenCount(x) != 1) return Fail(20, "no display of one screen");
  // The left monitor takes x 0 to 640 of the screen and the right one 640 to 1280. Without an
  // output for the first there can be no primary monitor to test, so the child stops here.
  if (!hmtest::SetRandrMonitor(x, "Left", 0, 640, 480, true)) return Fail(21, "no output");
  hmtest::SetRandrMonitor(x, "Right", 640, 640, 480, false);

  std::vector<HMONITOR> monitors;
  EnumDisplayMonitors(nullptr, nullptr, Collect, reinterpret_cast<LPARAM>(&monitors));
  if (monitors.size() != 2) return Fail(22, "a monitor per XRandR monitor");
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d || d3d->GetAdapterCount() != 2) return Fail(30, "an adapter per monitor");
  for (UINT a = 0; a < 2; ++a) {
    if (d3d->GetAdapterMonitor(a) != monitors[a]) return Fail(31, "the adapter's monitor");
    D3DCAPS9 caps;
    d3d->GetDeviceCaps(a, D3DDEVTYPE_HAL, &caps);
    if (caps.MasterAdapterOrdinal != 0 || caps.AdapterOrdinalInGroup != a ||
        caps.NumberOfAdaptersInGroup != (a == 0 ? 2u : 0u))
      return Fail(33, "one group, adapter 0 its master");
    D3DDISPLAYMODE mode;
    if (d3d->GetAdapterDisplayMode(a, &mode) != D3D_OK || mode.Width != 640 || mode.Height != 480)
      return Fail(34, "each adapter shows its monitor's size, not the screen's");
  }
  const int heads = GroupDeviceShowsEveryHead(d3d);
  d3d->Release();
  return heads;
}

TEST(MultiScreenX11, EveryScreenIsAMonitorAndAnAdapterOfOneGroup) {
  hmtest::XServer server({"640x480x24", "800x600x24"});
  if (!server.Running()) GTEST_SKIP() << "Xvfb could not start here";
  // DISPLAY is set just around the start of the child, which takes its environment with it; later
  // tests in this process do not see the server's address.
  setenv("DISPLAY", server.Display().c_str(), 1);
  auto child = hmtest::SpawnChild("two_screens");
  unsetenv("DISPLAY");
  EXPECT_EQ(child.Wait(), 0) << "see the child's message";
}

TEST(MultiScreenX11, EveryRandrMonitorOfOneScreenIsAnAdapterOfOneGroup) {
  hmtest::XServer server({"1280x480x24"});
  if (!server.Running()) GTEST_SKIP() << "Xvfb could not start here";
  setenv("DISPLAY", server.Display().c_str(), 1);
  auto child = hmtest::SpawnChild("randr_monitors");
  unsetenv("DISPLAY");
  EXPECT_EQ(child.Wait(), 0) << "see the child's message";
}
