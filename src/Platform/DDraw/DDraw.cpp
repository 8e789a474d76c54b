/*
 * Emulates the overlay part of DirectDraw 7 on top of an OverlayPort, which is either the XVideo
 * adaptor or a recorder for tests. DirectDrawCreateEx makes a DirectDraw7, which picks its port at
 * first use and hands it to the surfaces it creates. A caller locks the back buffer, writes packed
 * 4:2:2 pixels, and flips; once UpdateOverlay has shown the front surface, each successful flip
 * sends the new front picture to the port. The test seam's settings and frames are shared under
 * one mutex, the list of live surfaces under another.
 */
#include "DDraw/DDraw.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "DDraw/OverlayPort.h"
#include "Windows/WinModules.h"

namespace {

using Platform::ddraw::OverlayPort;

const DWORD kUYVY = MAKEFOURCC('U', 'Y', 'V', 'Y');
const DWORD kYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');

// ---- the recording adaptor of the test seam ----

std::mutex g_seamMu;
// g_seamMu guards this flag, the hardware description and the frame list, since tests set them
// while port calls read or append.
bool g_recording = false;
Platform::DDrawTest::OverlayHardware g_hardware;
std::vector<Platform::DDrawTest::OverlayFrame> g_frames;

// Stands in for a video adaptor: answers capability questions from its own copy of the hardware
// description, so a later UseRecordingOverlay does not change a port already handed out.
class RecordingPort : public OverlayPort {
 public:
  explicit RecordingPort(const Platform::DDrawTest::OverlayHardware& hw) : m_hw(hw) {}
  bool Overlay() const override { return m_hw.overlay; }
  bool Stretch() const override { return m_hw.stretch; }
  bool DestColorKey() const override { return m_hw.destColorKey; }
  bool TakesFourCC(DWORD fourCC) const override {
    return m_hw.overlay && std::find(m_hw.fourCCs.begin(), m_hw.fourCCs.end(), fourCC) != m_hw.fourCCs.end();
  }
  bool Show(const Picture& p) override {
    Platform::DDrawTest::OverlayFrame f;
    f.fourCC = p.fourCC;
    f.width = p.width;
    f.height = p.height;
    f.pitch = p.pitch;
    // The picture only points at the surface's memory, which the next flip or fill changes, so the
    // frame keeps its own copy. The copy is made before taking the lock, which then covers just
    // the append.
    f.bytes.assign(p.bytes, p.bytes + static_cast<size_t>(p.pitch) * p.height);
    f.source = p.source;
    f.dest = p.dest;
    f.key = p.key;
    std::lock_guard<std::mutex> lk(g_seamMu);
    g_frames.push_back(std::move(f));
    return true;
  }
  void Hide() override {}

 private:
  Platform::DDrawTest::OverlayHardware m_hw;
};

// ---- surfaces ----

class Surface;
// Guards the set of live surfaces, which exists so that LoseSurfaces can reach them all.
std::mutex g_surfaceMu;
std::set<Surface*>& LiveSurfaces() {
  // Allocated once and never freed, so a surface destroyed during program exit can still remove
  // itself from the set.
  static auto* s = new std::set<Surface*>();
  return *s;
}

// One surface, either the primary or an overlay buffer. Only an overlay owns pixel memory; the
// primary keeps m_memory empty and m_pitch 0, and that emptiness is what makes Blt and Lock refuse
// it.
class Surface : public ComObject<IDirectDrawSurface7, IID_IDirectDrawSurface7> {
 public:
  Surface(std::shared_ptr<OverlayPort> port, DWORD caps, int width, int height, const DDPIXELFORMAT& format)
      : m_port(std::move(port)), m_caps(caps), m_width(width), m_height(height), m_format(format) {
    if (caps & DDSCAPS_OVERLAY) {
      // A packed 4:2:2 row: two bytes per pixel, whole pixel pairs, 16-byte aligned rows.
      m_pitch = ((width + 1) / 2 * 4 + 15) & ~15;
      m_memory.assign(static_cast<size_t>(m_pitch) * height, 0);
    }
    std::lock_guard<std::mutex> lk(g_surfaceMu);
    LiveSurfaces().insert(this);
  }
  ~Surface() override {
    // The front holds one reference to its back buffer, so a caller who still has one from
    // GetAttachedSurface keeps the back buffer alive after the front is gone.
    if (m_back) m_back->Release();
    if (m_shown && m_port) m_port->Hide();
    std::lock_guard<std::mutex> lk(g_surfaceMu);
    LiveSurfaces().erase(this);
  }
  // Takes over the caller's reference without adding one; the destructor releases it.
  void Attach(Surface* back) { m_back = back; }
  // The caller must hold g_surfaceMu, as LoseSurfaces does.
  void LoseLocked() { m_lost = true; }

  HRESULT STDMETHODCALLTYPE Blt(LPRECT, LPDIRECTDRAWSURFACE7, LPRECT, DWORD dwFlags, LPDDBLTFX fx) override {
    if (m_lost) return DDERR_SURFACELOST;
    if (!(dwFlags & DDBLT_COLORFILL) || !fx) return DDERR_UNSUPPORTED;
    if (m_memory.empty()) return DDERR_UNSUPPORTED;
    // One fill value covers a pixel pair, since 4:2:2 packs two pixels into 4 bytes. Rows are
    // multiples of 16 bytes, so no tail is left over.
    for (size_t at = 0; at + 4 <= m_memory.size(); at += 4) std::memcpy(&m_memory[at], &fx->dwFillColor, 4);
    return DD_OK;
  }
  HRESULT STDMETHODCALLTYPE Flip(LPDIRECTDRAWSURFACE7, DWORD) override {
    if (m_lost || (m_back && m_back->m_lost)) return DDERR_SURFACELOST;
    if (!m_back) return DDERR_NOTFLIPPABLE;
    // Swaps the buffers, not the surface objects: the caller's back buffer pointer stays the back
    // buffer. A pixel address obtained from Lock before the flip now belongs to the other surface,
    // so lock again after each flip. Both sides have the same size and pitch because CreateSurface
    // builds them alike.
    m_memory.swap(m_back->m_memory);
    if (m_shown) ShowFront();
    return DD_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAttachedSurface(LPDDSCAPS2 caps, LPDIRECTDRAWSURFACE7* out) override {
    if (!caps || !out) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (!(caps->dwCaps & DDSCAPS_BACKBUFFER) || !m_back) return DDERR_NOTFOUND;
    m_back->AddRef();
    *out = m_back;
    return DD_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPixelFormat(LPDDPIXELFORMAT pf) override {
    if (!pf) return DDERR_INVALIDPARAMS;
    *pf = m_format;
    return DD_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSurfaceDesc(LPDDSURFACEDESC2 d) override {
    if (!d) return DDERR_INVALIDPARAMS;
    std::memset(d, 0, sizeof(*d));
    d->dwSize = sizeof(*d);
    d->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | (m_pitch ? DDSD_PITCH : 0);
    d->dwWidth = static_cast<DWORD>(m_width);
    d->dwHeight = static_cast<DWORD>(m_height);
    d->lPitch = m_pitch;
    d->ddpfPixelFormat = m_format;
    d->ddsCaps.dwCaps = m_caps;
    return DD_OK;
  }
  HRESULT STDMETHODCALLTYPE IsLost() override { return m_lost ? DDERR_SURFACELOST : DD_OK; }
  HRESULT STDMETHODCALLTYPE Lock(LPRECT, LPDDSURFACEDESC2 d, DWORD, HANDLE) override {
    if (!d) return DDERR_INVALIDPARAMS;
    if (m_lost) return DDERR_SURFACELOST;
    if (m_memory.empty()) return DDERR_UNSUPPORTED;
    // Must come before the two lines below, because it clears the whole record, including
    // lpSurface.
    GetSurfaceDesc(d);
    d->dwFlags |= DDSD_LPSURFACE;
    d->lpSurface = m_memory.data();
    // A flag, not a count: one Unlock ends any number of Locks.
    m_locked = true;
    return DD_OK;
  }
  HRESULT STDMETHODCALLTYPE Restore() override {
    // Affects this surface alone. After a loss the back buffer needs its own Restore, or Flip on
    // the front keeps returning DDERR_SURFACELOST.
    m_lost = false;
    return DD_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock(LPRECT) override {
    if (!m_locked) return DDERR_NOTLOCKED;
    m_locked = false;
    return DD_OK;
  }
  HRESULT STDMETHODCALLTYPE UpdateOverlay(LPRECT src, LPDIRECTDRAWSURFACE7 dest, LPRECT dst, DWORD flags,
                                          LPDDOVERLAYFX fx) override {
    if (!(m_caps & DDSCAPS_OVERLAY) || !dest) return DDERR_INVALIDPARAMS;
    if (m_lost) return DDERR_SURFACELOST;
    // Tested before DDOVER_SHOW, so hiding wins when both flags are set. With neither flag the
    // call succeeds and changes nothing.
    if (flags & DDOVER_HIDE) {
      if (m_shown && m_port) m_port->Hide();
      m_shown = false;
      return DD_OK;
    }
    if (!(flags & DDOVER_SHOW)) return DD_OK;
    if ((flags & DDOVER_KEYDESTOVERRIDE) && !fx) return DDERR_INVALIDPARAMS;
    if ((flags & DDOVER_KEYDESTOVERRIDE) && !m_port->DestColorKey()) return DDERR_UNSUPPORTED;
    DDSURFACEDESC2 screen;
    // The destination surface serves only to give the screen size, used when no destination
    // rectangle is passed.
    dest->GetSurfaceDesc(&screen);
    m_source = src ? *src : RECT{0, 0, m_width, m_height};
    m_dest = dst ? *dst : RECT{0, 0, static_cast<LONG>(screen.dwWidth), static_cast<LONG>(screen.dwHeight)};
    // Without the override flag the key from an earlier call stays in use.
    if (flags & DDOVER_KEYDESTOVERRIDE) m_key = fx->dckDestColorkey.dwColorSpaceLowValue;
    m_shown = true;
    return ShowFront() ? DD_OK : DDERR_UNSUPPORTED;
  }

 private:
  // Sends the current front memory with the rectangles and key stored by the last showing
  // UpdateOverlay, which is how Flip can repeat the picture without being given them. The picture
  // borrows m_memory rather than owning a copy.
  bool ShowFront() {
    OverlayPort::Picture p;
    p.fourCC = m_format.dwFourCC;
    p.width = m_width;
    p.height = m_height;
    p.pitch = m_pitch;
    p.bytes = m_memory.data();
    p.source = m_source;
    p.dest = m_dest;
    p.key = m_key;
    return m_port->Show(p);
  }

  std::shared_ptr<OverlayPort> m_port;
  DWORD m_caps;
  int m_width, m_height;
  int m_pitch = 0;
  DDPIXELFORMAT m_format;
  std::vector<BYTE> m_memory;
  Surface* m_back = nullptr;
  bool m_lost = false, m_locked = false, m_shown = false;
  RECT m_source = {0, 0, 0, 0}, m_dest = {0, 0, 0, 0};
  DWORD m_key = 0;
};

// The factory for surfaces. Its surfaces share ownership of the port, so an overlay can go on
// working after this object is released.
class DirectDraw7 : public ComObject<IDirectDraw7, IID_IDirectDraw7> {
 public:
  HRESULT STDMETHODCALLTYPE GetAvailableVidMem(LPDDSCAPS2 caps, LPDWORD total, LPDWORD free) override {
    if (!caps || (!total && !free)) return DDERR_INVALIDPARAMS;
    if (!(caps->dwCaps & (DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM))) return DDERR_UNSUPPORTED;
    const std::vector<Platform::VideoAdapter> adapters = Platform::VideoAdapters();
    if (adapters.empty() || !adapters[0].hasMemory) return DDERR_NODIRECTDRAWHW;
    // Clamped because the results are DWORDs: exactly 4 GiB would otherwise be cut to 0, and 6 GiB
    // to 2 GiB.
    const unsigned long long bytes = adapters[0].memory > 0xFFFFFFFFull ? 0xFFFFFFFFull : adapters[0].memory;
    if (total) *total = static_cast<DWORD>(bytes);
    if (free) *free = static_cast<DWORD>(bytes);
    return DD_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD flags) override {
    return flags == DDSCL_NORMAL ? DD_OK : DDERR_UNSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE CreateSurface(LPDDSURFACEDESC2 d, LPDIRECTDRAWSURFACE7* out, IUnknown* outer) override {
    if (!d || !out || outer || !(d->dwFlags & DDSD_CAPS)) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    const DWORD caps = d->ddsCaps.dwCaps;
    // Checked first, so a request with both primary and overlay bits gives a primary. Size and
    // format in the request are ignored in favour of the screen's size and 32-bit RGB.
    if (caps & DDSCAPS_PRIMARYSURFACE) {
      DDPIXELFORMAT pf = {};
      pf.dwSize = sizeof(pf);
      pf.dwFlags = DDPF_RGB;
      pf.dwRGBBitCount = 32;
      pf.dwRBitMask = 0x00FF0000u;
      pf.dwGBitMask = 0x0000FF00u;
      pf.dwBBitMask = 0x000000FFu;
      *out = new Surface(Port(), DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY | DDSCAPS_FRONTBUFFER,
                         GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), pf);
      return DD_OK;
    }
    if (!(caps & DDSCAPS_OVERLAY)) return DDERR_UNSUPPORTED;
    if (!Port()->Overlay()) return DDERR_NOOVERLAYHW;
    // The upper bound also limits memory: 8192 by 8192 takes 16384 bytes per row, 128 MiB per
    // buffer.
    if (!(d->dwFlags & DDSD_WIDTH) || !(d->dwFlags & DDSD_HEIGHT) || !(d->dwFlags & DDSD_PIXELFORMAT) ||
        d->dwWidth == 0 || d->dwHeight == 0 || d->dwWidth > 8192 || d->dwHeight > 8192)
      return DDERR_INVALIDPARAMS;
    const DDPIXELFORMAT& pf = d->ddpfPixelFormat;
    if (!(pf.dwFlags & DDPF_FOURCC) || (pf.dwFourCC != kUYVY && pf.dwFourCC != kYUY2) ||
        !Port()->TakesFourCC(pf.dwFourCC))
      return DDERR_INVALIDPIXELFORMAT;
    const int w = static_cast<int>(d->dwWidth), h = static_cast<int>(d->dwHeight);
    const bool flipping = (caps & DDSCAPS_FLIP) && (d->dwFlags & DDSD_BACKBUFFERCOUNT) && d->dwBackBufferCount > 0;
    // A flip request without a back buffer count is refused. An overlay without DDSCAPS_FLIP is
    // allowed, but its Flip returns DDERR_NOTFLIPPABLE.
    if ((caps & DDSCAPS_FLIP) && !flipping) return DDERR_INVALIDPARAMS;
    Surface* front = new Surface(Port(), caps | (flipping ? DDSCAPS_FRONTBUFFER : 0), w, h, pf);
    // One back buffer is made whatever count above 0 was asked for. It keeps the DDSCAPS_OVERLAY
    // bit, without which the constructor would give it no memory to lock or swap.
    if (flipping) front->Attach(new Surface(Port(), (caps & ~(DDSCAPS_COMPLEX)) | DDSCAPS_BACKBUFFER, w, h, pf));
    *out = front;
    return DD_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCaps(LPDDCAPS driver, LPDDCAPS hel) override {
    if (!driver && !hel) return DDERR_INVALIDPARAMS;
    // Both sizes are checked before either record is written, so a refused call leaves both
    // untouched.
    if ((driver && driver->dwSize != sizeof(DDCAPS)) || (hel && hel->dwSize != sizeof(DDCAPS)))
      return DDERR_INVALIDPARAMS;
    if (hel) {
      std::memset(hel, 0, sizeof(*hel));
      hel->dwSize = sizeof(DDCAPS);
    }
    if (driver) {
      std::memset(driver, 0, sizeof(*driver));
      driver->dwSize = sizeof(DDCAPS);
      const std::shared_ptr<OverlayPort> port = Port();
      if (port->Overlay()) driver->dwCaps |= DDCAPS_OVERLAY | DDCAPS_OVERLAYFOURCC;
      if (port->Overlay() && port->Stretch()) driver->dwCaps |= DDCAPS_OVERLAYSTRETCH;
      if (port->Overlay() && port->DestColorKey()) {
        driver->dwCaps |= DDCAPS_COLORKEY;
        driver->dwCKeyCaps |= DDCKEYCAPS_DESTOVERLAY;
      }
      driver->dwMaxVisibleOverlays = port->Overlay() ? 1 : 0;
      driver->dwNumFourCCCodes = 0;
      // Counts only the two formats CreateSurface accepts, so the result is 0 to 2 even if the
      // adaptor takes more.
      for (DWORD f : {kUYVY, kYUY2})
        if (port->TakesFourCC(f)) ++driver->dwNumFourCCCodes;
    }
    return DD_OK;
  }

 private:
  // The adaptor is taken at first use and kept for the object's life.
  std::shared_ptr<OverlayPort> Port() {
    // A switch by the test seam therefore reaches only objects that have not yet asked for their
    // port; creating the object does not fix the choice.
    if (!m_port) {
      std::lock_guard<std::mutex> lk(g_seamMu);
      if (g_recording)
        m_port = std::make_shared<RecordingPort>(g_hardware);
      else
        m_port = Platform::ddraw::OpenXVideoPort();
    }
    return m_port;
  }
  std::shared_ptr<OverlayPort> m_port;
};

BOOL CALLBACK CollectMonitor(HMONITOR hMonitor, HDC, LPRECT, LPARAM data) {
  reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(hMonitor);
  return TRUE;
}

// Initialised at program start, which registers the entry point for lookup by module name before
// main runs.
const bool g_ddrawRegistered = Platform::RegisterBuiltinModule("ddraw.dll", "DirectDrawCreateEx",
                                                               0, reinterpret_cast<FARPROC>(&DirectDrawCreateEx));

}  // namespace

HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA lpCallback, LPVOID lpContext, DWORD dwFlags) {
  if (!lpCallback) return DDERR_INVALIDPARAMS;
  // Writable arrays, because the callback takes non-const strings. They live on the stack, so a
  // callback must copy what it wants to keep.
  char primaryDescription[] = "Primary Display Driver";
  char primaryName[] = "display";
  if (!lpCallback(nullptr, primaryDescription, primaryName, lpContext, nullptr)) return DD_OK;
  if (!(dwFlags & DDENUM_ATTACHEDSECONDARYDEVICES)) return DD_OK;
  std::vector<HMONITOR> monitors;
  EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, reinterpret_cast<LPARAM>(&monitors));
  for (size_t i = 0; i < monitors.size(); ++i) {
    MONITORINFOEXA mi;
    std::memset(&mi, 0, sizeof mi);
    // The size of the extended record is what tells GetMonitorInfoA to fill in szDevice as well.
    mi.cbSize = sizeof mi;
    // A skipped monitor still uses up its index: if the second of three fails, the callback sees
    // Display 1 and Display 3.
    if (!GetMonitorInfoA(monitors[i], reinterpret_cast<LPMONITORINFO>(&mi))) continue;
    // Only the last byte differs between monitors; it holds the index, so Display 2 ends in 1.
    GUID guid = {0x67685559u, 0x3106, 0x11D0, {0xB9, 0x71, 0x00, 0xAA, 0x00, 0x34, 0x2F, static_cast<BYTE>(i)}};
    char description[64];
    std::snprintf(description, sizeof description, "Display %u", static_cast<unsigned>(i + 1));
    if (!lpCallback(&guid, description, mi.szDevice, lpContext, monitors[i])) break;
  }
  return DD_OK;
}

// Offers only IDirectDraw7 and no aggregation. The output pointer is cleared before the interface
// check, so E_NOINTERFACE leaves it null.
HRESULT DirectDrawCreateEx(GUID*, LPVOID* lplpDD, REFIID iid, IUnknown* pUnkOuter) {
  (void)g_ddrawRegistered;
  if (!lplpDD || pUnkOuter) return DDERR_INVALIDPARAMS;
  *lplpDD = nullptr;
  if (iid != IID_IDirectDraw7) return E_NOINTERFACE;
  *lplpDD = static_cast<IDirectDraw7*>(new DirectDraw7());
  return DD_OK;
}

namespace Platform {
namespace DDrawTest {

void UseRecordingOverlay(const OverlayHardware& hardware) {
  std::lock_guard<std::mutex> lk(g_seamMu);
  g_recording = true;
  g_hardware = hardware;
  g_frames.clear();
}

// Leaves the recorded frames in place, so ShownFrames still returns them after the switch.
void UseXVideo() {
  std::lock_guard<std::mutex> lk(g_seamMu);
  g_recording = false;
}

// Returns a copy, so the result stays steady while overlays go on recording.
std::vector<OverlayFrame> ShownFrames() {
  std::lock_guard<std::mutex> lk(g_seamMu);
  return g_frames;
}

void LoseSurfaces() {
  // Held for the whole walk, so no surface can join or leave the set during it. The walk covers
  // primaries and back buffers too, and each must be restored separately.
  std::lock_guard<std::mutex> lk(g_surfaceMu);
  for (Surface* s : LiveSurfaces()) s->LoseLocked();
}

}  // namespace DDrawTest
}  // namespace Platform
