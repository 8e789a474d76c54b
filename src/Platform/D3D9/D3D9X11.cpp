// The X11 side of the stand-in: adapters and their modes from the XRandR monitors, and
// the default present target, which puts presented frames into the window's X window.
//
// Presentation reads the frame back and sends it with XPutImage. The GL context stays on the
// surfaceless EGL display whether or not there is an X server, so one context serves every
// window and swap chain, and nothing depends on the X server's GL support; with Mesa's software
// rasteriser an EGL window surface would make the same copy inside eglSwapBuffers.
#include <algorithm>
#include <mutex>

#include "D3D9/D3D9Impl.h"
#include "Windows/WinX11.h"
#include "Windows/Windows.h"

#define BOOL X11_BOOL
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#undef BOOL

namespace d3d9impl {
namespace {

HMONITOR PrimaryMonitor() {
  HMONITOR found = nullptr;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR m, HDC, LPRECT, LPARAM p) -> BOOL {
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        HMONITOR* out = reinterpret_cast<HMONITOR*>(p);
        if (!*out) *out = m;  // the first, should none say it is primary
        if (GetMonitorInfoA(m, &mi) && (mi.dwFlags & MONITORINFOF_PRIMARY)) {
          *out = m;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

UINT RefreshOf(const XRRModeInfo& m) {
  double v = m.vTotal;
  if (m.modeFlags & RR_DoubleScan) v *= 2;
  if (m.modeFlags & RR_Interlace) v /= 2;
  if (m.hTotal == 0 || v <= 0) return 60;
  return static_cast<UINT>(static_cast<double>(m.dotClock) / (m.hTotal * v) + 0.5);
}

// The modes of an XRandR output of a screen (0: the screen's primary output, else its first
// connected one) and the mode it shows; a screen without XRandR shows its whole size.
void OutputModes(Display* d, int screen, RROutput wanted, AdapterInfo* a) {
  a->current = {static_cast<UINT>(DisplayWidth(d, screen)), static_cast<UINT>(DisplayHeight(d, screen)), 60,
                D3DFMT_X8R8G8B8};
  int ev = 0, err = 0;
  if (!XRRQueryExtension(d, &ev, &err)) return;
  Window root = RootWindow(d, screen);
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
  if (!res) return;
  RROutput primary = wanted ? wanted : XRRGetOutputPrimary(d, root);
  XRROutputInfo* out = nullptr;
  for (int pass = 0; pass < 2 && !out; ++pass)
    for (int i = 0; i < res->noutput && !out; ++i) {
      if (pass == 0 && res->outputs[i] != primary) continue;
      if (pass == 1 && wanted) break;
      XRROutputInfo* o = XRRGetOutputInfo(d, res, res->outputs[i]);
      if (o && o->connection == RR_Connected && o->crtc) {
        out = o;
      } else if (o) {
        XRRFreeOutputInfo(o);
      }
    }
  if (out) {
    auto modeInfo = [&](RRMode id) -> const XRRModeInfo* {
      for (int k = 0; k < res->nmode; ++k)
        if (res->modes[k].id == id) return &res->modes[k];
      return nullptr;
    };
    for (int i = 0; i < out->nmode; ++i)
      if (const XRRModeInfo* m = modeInfo(out->modes[i]))
        a->modes.push_back({m->width, m->height, RefreshOf(*m), D3DFMT_X8R8G8B8});
    if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, out->crtc)) {
      if (const XRRModeInfo* m = modeInfo(crtc->mode)) a->current = {m->width, m->height, RefreshOf(*m), D3DFMT_X8R8G8B8};
      XRRFreeCrtcInfo(crtc);
    }
    XRRFreeOutputInfo(out);
  }
  XRRFreeScreenResources(res);
}

// A monitor's modes: those of its output, the mode it shows being its own size (a monitor set
// with `xrandr --setmonitor` may cover part of an output, or no output at all).
void MonitorModes(Display* d, const Platform::X11MonitorInfo& m, AdapterInfo* a) {
  OutputModes(d, m.screen, m.output, a);
  const UINT w = static_cast<UINT>(m.rc.right - m.rc.left), h = static_cast<UINT>(m.rc.bottom - m.rc.top);
  if (w && h && (w != a->current.Width || h != a->current.Height)) {
    a->current.Width = w;
    a->current.Height = h;
    if (!m.output) a->modes.clear();  // the screen's output is not this monitor's
  }
}

class X11PresentTarget : public Platform::D3D9PresentTarget {
 public:
  bool GetClientSize(HWND window, UINT* width, UINT* height) override {
    RECT rc;
    if (!window || !GetClientRect(window, &rc)) return false;
    *width = static_cast<UINT>(std::max<LONG>(0, rc.right - rc.left));
    *height = static_cast<UINT>(std::max<LONG>(0, rc.bottom - rc.top));
    return true;
  }

  void PresentPixels(HWND window, const BYTE* pixels, UINT width, UINT height, UINT pitch,
                     const RECT* destRect) override {
    Display* d = static_cast<Display*>(Platform::GetX11Display());
    Window xw = d ? Platform::GetX11Window(window) : 0;
    if (!xw || !width || !height) return;  // headless, or a window without an X window
    if (Platform::X11ConnectionLost()) return;  // the frames have nowhere to go
    // One reader of the connection at a time (the event thread holds the same lock), so that a
    // lost connection is met by one thread and the others find it lost.
    struct DisplayLock {
      Display* d;
      explicit DisplayLock(Display* display) : d(display) { XLockDisplay(d); }
      ~DisplayLock() { XUnlockDisplay(d); }
    } displayLock(d);
    std::lock_guard<std::mutex> lk(mu_);
    if (std::find(gone_.begin(), gone_.end(), xw) != gone_.end()) return;
    // The window may go under the requests: a host's window (ours its child) is destroyed by the
    // host when its blank ends, whenever that is. Its errors end the frames into it.
    int error = Success;
    struct ErrorTrap {
      explicit ErrorTrap(int* code) { Platform::TrapX11Errors(code); }
      ~ErrorTrap() { Platform::TrapX11Errors(nullptr); }
    } trap(&error);
    auto gone = [&] {
      if (error == Success) return false;
      if (gone_.size() >= 64) gone_.erase(gone_.begin());
      gone_.push_back(xw);
      return true;
    };
    XWindowAttributes wa;
    if (!XGetWindowAttributes(d, xw, &wa) || !wa.visual) {
      gone();
      return;
    }
    XImage* img = XCreateImage(d, wa.visual, static_cast<unsigned>(wa.depth), ZPixmap, 0, nullptr, width, height, 32,
                               0);
    if (!img) {
      Log("Present: no XImage for a %ux%u frame at depth %d", width, height, wa.depth);
      return;
    }
    const bool direct = img->bits_per_pixel == 32 && wa.visual->red_mask == 0xFF0000 &&
                        wa.visual->green_mask == 0xFF00 && wa.visual->blue_mask == 0xFF;
    if (direct) {
      // Our BGRA bytes are the visual's 32-bit pixels in little-endian order; Xlib swaps for a
      // server of the other order.
      img->data = const_cast<char*>(reinterpret_cast<const char*>(pixels));
      img->bytes_per_line = static_cast<int>(pitch);
      img->byte_order = LSBFirst;
    } else {
      convert_.resize(static_cast<size_t>(img->bytes_per_line) * height);
      img->data = convert_.data();
      auto place = [](unsigned long mask, BYTE v) -> unsigned long {
        if (!mask) return 0;
        int shift = 0, bits = 0;
        while (!((mask >> shift) & 1)) ++shift;
        while ((mask >> (shift + bits)) & 1) ++bits;
        unsigned long x = bits >= 8 ? static_cast<unsigned long>(v) << (bits - 8) : v >> (8 - bits);
        return (x << shift) & mask;
      };
      for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x) {
          const BYTE* p = pixels + static_cast<size_t>(y) * pitch + x * 4;
          XPutPixel(img, static_cast<int>(x), static_cast<int>(y),
                    place(wa.visual->red_mask, p[2]) | place(wa.visual->green_mask, p[1]) |
                        place(wa.visual->blue_mask, p[0]));
        }
    }
    GC gc = XCreateGC(d, xw, 0, nullptr);
    XPutImage(d, xw, gc, img, 0, 0, destRect ? destRect->left : 0, destRect ? destRect->top : 0, width, height);
    XFreeGC(d, gc);
    img->data = nullptr;  // ours, not Xlib's
    XDestroyImage(img);
    // A frame is on the screen when Present returns, and a slow server holds the renderer back
    // instead of queueing frames without end.
    XSync(d, False);
    if (gone()) Log("Present: window 0x%lx is gone; no more frames go to it", static_cast<unsigned long>(xw));
  }

 private:
  std::mutex mu_;
  std::vector<char> convert_;
  std::vector<Window> gone_;  // windows destroyed under a present (XIDs are not reused soon)
};

X11PresentTarget g_x11Target;

}  // namespace

std::vector<AdapterInfo> QueryAdapters() {
  std::vector<AdapterInfo> adapters;
  HMONITOR primary = PrimaryMonitor();
  Display* d = static_cast<Display*>(Platform::GetX11Display());
  if (d) {
    // One adapter per monitor: the primary one is adapter 0, the others follow in the order the
    // windowing layer lists them (the default screen's first).
    std::vector<Platform::X11MonitorInfo> monitors = Platform::GetX11Monitors();
    std::stable_partition(monitors.begin(), monitors.end(),
                          [&](const Platform::X11MonitorInfo& m) { return m.monitor == primary; });
    for (const Platform::X11MonitorInfo& m : monitors) {
      AdapterInfo a;
      MonitorModes(d, m, &a);
      a.monitor = m.monitor;
      a.screen = m.screen;
      adapters.push_back(a);
    }
  }
  if (adapters.empty()) {
    // Headless: one virtual adapter with a fixed list of common modes and the desktop among them.
    static const UINT kModes[][2] = {{640, 480},   {800, 600},   {1024, 768},  {1152, 864},  {1280, 720},
                                     {1280, 800},  {1280, 1024}, {1366, 768},  {1440, 900},  {1600, 900},
                                     {1600, 1200}, {1680, 1050}, {1920, 1080}, {1920, 1200}, {2560, 1440}};
    AdapterInfo a;
    HeadlessDesktopSize(&a.current.Width, &a.current.Height);
    a.current.RefreshRate = 60;
    a.current.Format = D3DFMT_X8R8G8B8;
    for (const auto& m : kModes) a.modes.push_back({m[0], m[1], 60, D3DFMT_X8R8G8B8});
    a.monitor = primary;
    adapters.push_back(a);
  }
  for (AdapterInfo& a : adapters) {
    if (std::none_of(a.modes.begin(), a.modes.end(), [&](const D3DDISPLAYMODE& m) {
          return m.Width == a.current.Width && m.Height == a.current.Height && m.RefreshRate == a.current.RefreshRate;
        }))
      a.modes.push_back(a.current);
    // Enumerated in increasing size, then refresh rate, each once.
    std::sort(a.modes.begin(), a.modes.end(), [](const D3DDISPLAYMODE& x, const D3DDISPLAYMODE& y) {
      if (x.Width != y.Width) return x.Width < y.Width;
      if (x.Height != y.Height) return x.Height < y.Height;
      return x.RefreshRate < y.RefreshRate;
    });
    a.modes.erase(std::unique(a.modes.begin(), a.modes.end(),
                              [](const D3DDISPLAYMODE& x, const D3DDISPLAYMODE& y) {
                                return x.Width == y.Width && x.Height == y.Height && x.RefreshRate == y.RefreshRate;
                              }),
                  a.modes.end());
  }
  return adapters;
}

Platform::D3D9PresentTarget* DefaultPresentTarget() { return &g_x11Target; }

bool X11MonitorMode(HMONITOR monitor, D3DDISPLAYMODE* mode) {
  Display* d = static_cast<Display*>(Platform::GetX11Display());
  if (!d) return false;
  for (const Platform::X11MonitorInfo& m : Platform::GetX11Monitors()) {
    if (monitor ? m.monitor != monitor : !m.primary) continue;
    AdapterInfo a;
    MonitorModes(d, m, &a);
    *mode = a.current;
    return true;
  }
  return false;
}

}  // namespace d3d9impl
