// Several X screens: each is a monitor on one virtual desktop, and an adapter of one group whose
// monitor and device name match; windows go to the screen they cover.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "D3D9/D3D9.h"
#include "Windows/WinX11.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

#define BOOL X11_BOOL
#include <X11/Xlib.h>
#undef BOOL

namespace {

int Fail(int code, const char* what) {
  std::fprintf(stderr, "two_screens: %s\n", what);
  return code;
}

BOOL CALLBACK Collect(HMONITOR m, HDC, LPRECT, LPARAM p) {
  reinterpret_cast<std::vector<HMONITOR>*>(p)->push_back(m);
  return TRUE;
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
  HWND w = CreateWindowExA(0, "HmTwoScreens", "", WS_POPUP | WS_VISIBLE, 700, 50, 200, 100, nullptr, nullptr, nullptr,
                           nullptr);
  if (!w) return Fail(40, "window");
  XWindowAttributes wa;
  if (!XGetWindowAttributes(x, Platform::GetX11Window(w), &wa) || wa.root != RootWindow(x, 1))
    return Fail(41, "a window on the second monitor is on the second screen");
  if (wa.x != 60 || wa.y != 50) return Fail(42, "at its place on that screen");
  if (MonitorFromWindow(w, MONITOR_DEFAULTTONULL) != monitors[1]) return Fail(43, "its monitor");
  SetWindowPos(w, nullptr, 0, 0, 300, 150, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  XSync(x, False);
  RECT rc;
  GetWindowRect(w, &rc);
  if (rc.left != 700 || rc.top != 50 || rc.right != 1000) return Fail(44, "resizing keeps the desktop place");

  D3DPRESENT_PARAMETERS pp[2] = {};
  for (D3DPRESENT_PARAMETERS& p : pp) {
    p.Windowed = FALSE;
    p.BackBufferWidth = 640;
    p.BackBufferHeight = 480;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.hDeviceWindow = w;
  }
  IDirect3DDevice9* dev = nullptr;
  if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, w, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_ADAPTERGROUP_DEVICE, pp,
                        &dev) != D3DERR_NOTAVAILABLE || dev)
    return Fail(50, "no adapter-group device");
  DestroyWindow(w);
  d3d->Release();
  return 0;
}

TEST(MultiScreenX11, EveryScreenIsAMonitorAndAnAdapterOfOneGroup) {
  hmtest::XServer server({"640x480x24", "800x600x24"});
  if (!server.Running()) GTEST_SKIP() << "Xvfb could not start here";
  setenv("DISPLAY", server.Display().c_str(), 1);
  auto child = hmtest::SpawnChild("two_screens");
  unsetenv("DISPLAY");
  EXPECT_EQ(child.Wait(), 0) << "see the child's message";
}
