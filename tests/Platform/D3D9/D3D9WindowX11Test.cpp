// The Direct3D 9 stand-in presenting into real X windows (Xvfb started by the test).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "D3D9/D3D9.h"
#include "Windows/WinX11.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

#define BOOL X11_BOOL
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef BOOL

namespace {

// The colour at (x, y) of an X window as 0xRRGGBB, whatever the visual's layout.
DWORD WindowPixel(HWND h, int x, int y) {
  Display* d = static_cast<Display*>(Platform::GetX11Display());
  XImage* img = XGetImage(d, Platform::GetX11Window(h), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return 0xDEADBEEF;
  XWindowAttributes wa;
  XGetWindowAttributes(d, Platform::GetX11Window(h), &wa);
  unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  auto channel = [&](unsigned long mask) -> DWORD {
    int shift = 0, bits = 0;
    while (!((mask >> shift) & 1)) ++shift;
    while ((mask >> (shift + bits)) & 1) ++bits;
    DWORD v = static_cast<DWORD>((p & mask) >> shift);
    return bits >= 8 ? v >> (bits - 8) : (v << (8 - bits)) | (v >> (2 * bits - 8 > 0 ? 2 * bits - 8 : 0));
  };
  return channel(wa.visual->red_mask) << 16 | channel(wa.visual->green_mask) << 8 | channel(wa.visual->blue_mask);
}

bool Near(DWORD got, DWORD want, int tol) {
  for (int s : {0, 8, 16})
    if (std::abs(static_cast<int>((got >> s) & 0xFF) - static_cast<int>((want >> s) & 0xFF)) > tol) return false;
  return true;
}

HWND PopupWindow(int x, int y, int w, int h) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "HmD3D9X11";
    RegisterClassA(&wc);
    registered = true;
  }
  return CreateWindowExA(0, "HmD3D9X11", "d3d9", WS_POPUP | WS_VISIBLE, x, y, w, h, nullptr, nullptr, nullptr,
                         nullptr);
}

}  // namespace

// args: screen width, height, colour tolerance (16-bit screens round the channels).
HM_CHILD(d3d9_x_present) {
  const UINT sw = static_cast<UINT>(std::stoul(args.at(0))), sh = static_cast<UINT>(std::stoul(args.at(1)));
  const int tol = std::stoi(args.at(2));
  if (!Platform::GetX11Display()) return 20;
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) return 21;
  // One adapter for the one X screen, its mode from XRandR, its monitor the windowing layer's.
  if (d3d->GetAdapterCount() != 1) return 22;
  D3DDISPLAYMODE mode{};
  if (d3d->GetAdapterDisplayMode(0, &mode) != D3D_OK || mode.Width != sw || mode.Height != sh) return 23;
  bool listed = false;
  for (UINT i = 0; i < d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8); ++i) {
    D3DDISPLAYMODE m{};
    if (d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, i, &m) != D3D_OK) return 24;
    listed = listed || (m.Width == sw && m.Height == sh);
  }
  if (!listed) return 24;
  HMONITOR mon = d3d->GetAdapterMonitor(0);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (!mon || !GetMonitorInfoA(mon, &mi) || !(mi.dwFlags & MONITORINFOF_PRIMARY)) return 25;
  if (mon != MonitorFromPoint(POINT{10, 10}, MONITOR_DEFAULTTOPRIMARY)) return 25;
  if (d3d->GetAdapterMonitor(1) != nullptr) return 25;

  HWND main = PopupWindow(0, 0, 64, 48), other = PopupWindow(100, 0, 40, 30);
  if (!main || !other) return 26;
  D3DPRESENT_PARAMETERS pp{};
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;  // the back buffer keeps its contents over Present
  pp.BackBufferFormat = D3DFMT_UNKNOWN;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;  // each frame is in the window when Present returns
  IDirect3DDevice9* dev = nullptr;
  if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, main, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev) != D3D_OK) return 27;
  // A zero-sized back buffer takes the focus window's client area.
  if (pp.BackBufferWidth != 64 || pp.BackBufferHeight != 48) return 28;

  // The device's frame lands in its window.
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF3366CC, 1.f, 0);
  if (dev->Present(nullptr, nullptr, nullptr, nullptr) != D3D_OK) return 30;
  if (!Near(WindowPixel(main, 5, 5), 0x3366CC, tol) || !Near(WindowPixel(main, 63, 47), 0x3366CC, tol)) return 31;

  // A source rectangle stretched over a destination rectangle of the window.
  D3DRECT left = {0, 0, 32, 48};
  dev->Clear(1, &left, D3DCLEAR_TARGET, 0xFFFF0000, 1.f, 0);
  RECT src = {0, 0, 16, 48}, dst = {0, 0, 64, 24};
  if (dev->Present(&src, &dst, nullptr, nullptr) != D3D_OK) return 32;
  if (!Near(WindowPixel(main, 60, 10), 0xFF0000, tol)) return 33;    // stretched red over the top half
  if (!Near(WindowPixel(main, 60, 40), 0x3366CC, tol)) return 34;    // bottom half from before

  // hDestWindowOverride sends the same frame elsewhere, stretched to that window's client area.
  if (dev->Present(nullptr, nullptr, other, nullptr) != D3D_OK) return 35;
  if (!Near(WindowPixel(other, 2, 2), 0xFF0000, tol) || !Near(WindowPixel(other, 38, 28), 0x3366CC, tol)) return 36;

  // An additional swap chain presents into its own window.
  D3DPRESENT_PARAMETERS cp{};
  cp.Windowed = TRUE;
  cp.SwapEffect = D3DSWAPEFFECT_COPY;
  cp.hDeviceWindow = other;
  cp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  IDirect3DSwapChain9* chain = nullptr;
  if (dev->CreateAdditionalSwapChain(&cp, &chain) != D3D_OK) return 37;
  if (cp.BackBufferWidth != 40 || cp.BackBufferHeight != 30) return 38;
  IDirect3DSurface9* bb = nullptr;
  chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb);
  dev->SetRenderTarget(0, bb);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.f, 0);
  if (chain->Present(nullptr, nullptr, nullptr, nullptr, 0) != D3D_OK) return 39;
  if (!Near(WindowPixel(other, 20, 15), 0x00FF00, tol)) return 40;
  if (!Near(WindowPixel(main, 60, 40), 0x3366CC, tol)) return 41;  // the device's window is untouched

  IDirect3DSurface9* back = nullptr;
  dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  dev->SetRenderTarget(0, back);
  back->Release();
  bb->Release();
  chain->Release();
  if (dev->Release() != 0) return 42;
  d3d->Release();
  DestroyWindow(main);
  DestroyWindow(other);
  return 0;
}

struct XScreenCase {
  const char* screen;
  const char* width;
  const char* height;
  const char* tolerance;
};

class D3D9WindowX11 : public ::testing::TestWithParam<XScreenCase> {};

TEST_P(D3D9WindowX11, PresentPutsTheFrameIntoTheWindow) {
  hmtest::XServer server({GetParam().screen});
  if (!server.Running()) GTEST_SKIP() << "Xvfb could not start here";
  setenv("DISPLAY", server.Display().c_str(), 1);
  auto child = hmtest::SpawnChild("d3d9_x_present", {GetParam().width, GetParam().height, GetParam().tolerance});
  unsetenv("DISPLAY");
  EXPECT_EQ(child.Wait(), 0) << "20-21 set-up, 22 adapters, 23 mode, 24 mode list, 25 monitor, 26-28 windows and "
                                "device, 30-31 present, 32-34 rectangles, 35-36 override, 37-41 swap chain, 42 leak";
}

// A 24-bit screen takes the frame as it is; a 16-bit one through the per-pixel conversion.
INSTANTIATE_TEST_SUITE_P(Screens, D3D9WindowX11,
                         ::testing::Values(XScreenCase{"800x600x24", "800", "600", "0"},
                                           XScreenCase{"640x480x16", "640", "480", "8"}),
                         [](const ::testing::TestParamInfo<XScreenCase>& i) {
                           return std::string(i.param.tolerance[0] == '0' ? "Depth24" : "Depth16");
                         });
