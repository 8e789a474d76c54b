// Display enumeration and device creation.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "D3DApplication/CD3DApplication.h"
#include "Utils/DirectInputMouse.h"
#include "D3DApplication/RenderToDesktop.h"
#include "D3DX9/DxErr.h"
#include "Graphics/CDeviceStateCache.h"
#include "Utils/CLogFile.h"
#include "Utils/CTimer.h"

namespace {

// Orders by width, then height, then format, with the larger format value first: 800x600 precedes
// 1024x768, and at equal size R5G6B5 (23) precedes X8R8G8B8 (22). The refresh rate takes no part,
// as EnumerateAdapters zeroes it before sorting.
int CompareModes(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
  if (a.Width != b.Width) return a.Width < b.Width ? -1 : 1;
  if (a.Height != b.Height) return a.Height < b.Height ? -1 : 1;
  if (a.Format != b.Format) return a.Format > b.Format ? -1 : 1;
  return 0;
}

// Handles whatever is queued for this thread and returns as soon as the queue is empty;
// PeekMessage does not block as GetMessage would.
void DispatchWaitingMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Separates a lost device from the other failures: a lost one ends creation at once, while any
// other result returns false and lets the caller try its next fallback.
bool DeviceLost(HRESULT h) {
  if (h != D3DERR_DEVICELOST) return false;
  g_Log.Printf("Can't CreateDevice: %s!\n", DXGetErrorStringA(h));
  return true;
}

}  // namespace

// Rebuilds the adapter records in one pass per adapter: collect the distinct modes and formats,
// test each format against the HAL device, then keep the modes whose format passed. With no usable
// adapter it returns an error; otherwise the first record starts on the desktop's mode, windowed.
HRESULT CD3DApplication::EnumerateAdapters() {
  m_dwNumAdapters = 0;
  const UINT count = m_pD3D->GetAdapterCount();
  // The record count rises only for an adapter that ends up with a usable device, so a rejected
  // adapter's slot is cleared and used again. Record index and Direct3D ordinal can therefore
  // differ: if adapter 0 is rejected and adapter 1 accepted, record 0 holds ordinal 1. Calls into
  // Direct3D need uOrdinal, not the index.
  for (UINT a = 0; a < count && m_dwNumAdapters < 10; ++a) {
    D3DAdapterInfo& info = m_Adapters[m_dwNumAdapters];
    std::memset(&info, 0, sizeof(info));
    info.uOrdinal = a;
    m_pD3D->GetAdapterIdentifier(a, 0, &info.d3dAdapterIdentifier);
    m_pD3D->GetAdapterDisplayMode(a, &info.d3ddmDesktop);

    D3DFORMAT formats[20];
    DWORD numFormats = 0;
    // The desktop's format must stay in slot 0, because usable[0] decides below whether the device
    // can run windowed.
    formats[numFormats++] = info.d3ddmDesktop.Format;
    D3DDISPLAYMODE modes[100];
    DWORD numModes = 0;
    const D3DFORMAT wanted[2] = {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8};
    for (D3DFORMAT f : wanted) {
      const UINT n = m_pD3D->GetAdapterModeCount(a, f);
      for (UINT m = 0; m < n; ++m) {
        D3DDISPLAYMODE mode;
        if (FAILED(m_pD3D->EnumAdapterModes(a, f, m, &mode))) continue;
        if (mode.Width < 640 || mode.Height < 480) continue;
        bool seen = false;
        // Modes that differ only in refresh rate count as one: 1024x768 at 60 Hz and at 75 Hz
        // leave a single entry, stored with rate 0.
        for (DWORD k = 0; k < numModes && !seen; ++k)
          seen = modes[k].Width == mode.Width && modes[k].Height == mode.Height && modes[k].Format == mode.Format;
        if (seen || numModes >= 100) continue;
        mode.RefreshRate = 0;
        modes[numModes++] = mode;
        if (std::find(formats, formats + numFormats, mode.Format) == formats + numFormats && numFormats < 20)
          formats[numFormats++] = mode.Format;
      }
    }
    std::sort(modes, modes + numModes,
              [](const D3DDISPLAYMODE& x, const D3DDISPLAYMODE& y) { return CompareModes(x, y) < 0; });

    // The record was just cleared, so this is slot 0. The entry is filled in place but counts only
    // once dwNumDevices is raised at the end; leaving the loop early discards it.
    D3DDeviceInfo& dev = info.devices[info.dwNumDevices];
    dev.DeviceType = D3DDEVTYPE_HAL;
    m_pD3D->GetDeviceCaps(a, D3DDEVTYPE_HAL, &dev.d3dCaps);
    dev.strDesc = "HAL";
    dev.dwNumModes = 0;
    dev.dwCurrentMode = 0;
    dev.bCanDoWindowed = 0;
    dev.bWindowed = 0;
    dev.MultiSampleType = D3DMULTISAMPLE_NONE;

    const DWORD ps = dev.d3dCaps.PixelShaderVersion;
    // Versions compare as major times ten plus minor, so shader model 2.0 is 20 and 3.0 is 30;
    // m_dwMinPixelShaderVersion has to be in the same form.
    if (D3DSHADER_VERSION_MAJOR(ps) * 10 + D3DSHADER_VERSION_MINOR(ps) < m_dwMinPixelShaderVersion) continue;

    bool usable[20] = {};
    DWORD behavior[20] = {};
    D3DFORMAT depth[20] = {};
    // The three arrays run parallel to formats: whether a format can be used, with which vertex
    // processing, and with which depth format. A format is dropped when neither kind of vertex
    // processing is confirmed, or when a depth buffer is wanted and none matches.
    for (DWORD f = 0; f < numFormats; ++f) {
      if (FAILED(m_pD3D->CheckDeviceType(a, D3DDEVTYPE_HAL, formats[f], formats[f], FALSE))) continue;
      bool ok = false;
      // With m_bHwVertexProcessingNeedsShaders set, a device that transforms in hardware but
      // reports vertex shader version 0 skips this attempt and goes on to software processing.
      if ((dev.d3dCaps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) &&
          (!m_bHwVertexProcessingNeedsShaders || D3DSHADER_VERSION_MAJOR(dev.d3dCaps.VertexShaderVersion) > 0)) {
        if (SUCCEEDED(ConfirmDevice(&dev.d3dCaps, D3DCREATE_HARDWARE_VERTEXPROCESSING, formats[f]))) {
          behavior[f] = D3DCREATE_HARDWARE_VERTEXPROCESSING;
          ok = true;
        }
      }
      if (!ok && SUCCEEDED(ConfirmDevice(&dev.d3dCaps, D3DCREATE_SOFTWARE_VERTEXPROCESSING, formats[f]))) {
        behavior[f] = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
        ok = true;
      }
      if (ok && m_bUseDepthBuffer) ok = FindDepthStencilFormat(a, D3DDEVTYPE_HAL, formats[f], &depth[f]);
      usable[f] = ok;
    }
    // Copies in sorted order, so the device's list stays sorted too. Each mode takes over the
    // behaviour and depth format found for its pixel format, and modes of unusable formats are
    // left out.
    for (DWORD m = 0; m < numModes && dev.dwNumModes < 150; ++m) {
      for (DWORD f = 0; f < numFormats; ++f) {
        if (formats[f] != modes[m].Format || !usable[f]) continue;
        D3DModeInfo& mi = dev.modes[dev.dwNumModes++];
        mi.Width = modes[m].Width;
        mi.Height = modes[m].Height;
        mi.Format = modes[m].Format;
        mi.dwBehavior = behavior[f];
        mi.DepthStencilFormat = depth[f];
        break;
      }
    }
    // A windowed device renders in the desktop's format, hence the test of slot 0 alone.
    if (usable[0]) {
      dev.bCanDoWindowed = 1;
      dev.bWindowed = 1;
    }
    // A device without modes stays uncounted, and then so does its adapter. These two lines decide
    // together whether the next adapter overwrites this record.
    if (dev.dwNumModes > 0) ++info.dwNumDevices;
    if (info.dwNumDevices > 0) ++m_dwNumAdapters;
  }
  if (m_dwNumAdapters == 0) return D3DAPPERR_NOCOMPATIBLEDEVICES;
  m_Adapters[0].dwCurrentDevice = 0;
  // When the desktop's mode is not in the list, the lookup gives 0, which is the smallest mode
  // after sorting.
  m_Adapters[0].devices[0].dwCurrentMode = FindModeIndex(0, m_Adapters[0].d3ddmDesktop.Width,
                                                          m_Adapters[0].d3ddmDesktop.Height,
                                                          m_Adapters[0].d3ddmDesktop.Format);
  m_bWindowed = 1;
  return S_OK;
}

// Takes the first candidate that meets the minimum bits and that the device accepts. When none
// does, it returns false and leaves *pFormat untouched.
bool CD3DApplication::FindDepthStencilFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat,
                                             D3DFORMAT* pFormat) {
  const DWORD d = m_dwMinDepthBits, s = m_dwMinStencilBits;
  struct Candidate {
    D3DFORMAT format;
    bool allowed;
  };
  // The order is the preference. Formats without stencil bits are allowed only when no stencil is
  // asked for. With 16 depth bits and no stencil, all but D15S1 are allowed; with 24 depth and 8
  // stencil bits, only D24S8 is left.
  const Candidate candidates[] = {{D3DFMT_D32, d <= 32 && s == 0},    {D3DFMT_D24X8, d <= 24 && s == 0},
                                  {D3DFMT_D24S8, d <= 24 && s <= 8},  {D3DFMT_D24X4S4, d <= 24 && s <= 4},
                                  {D3DFMT_D16, d <= 16 && s == 0},    {D3DFMT_D15S1, d <= 15 && s <= 1}};
  for (const Candidate& c : candidates) {
    if (!c.allowed) continue;
    // Both checks are needed: the first says that the adapter can make a depth surface of this
    // format, the second that it works together with a render target of the display format.
    if (SUCCEEDED(m_pD3D->CheckDeviceFormat(adapter, type, displayFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                            c.format)) &&
        SUCCEEDED(m_pD3D->CheckDepthStencilMatch(adapter, type, displayFormat, displayFormat, c.format))) {
      *pFormat = c.format;
      return true;
    }
  }
  return false;
}

// The index counts within the device that has the mode, and the device itself is not reported;
// EnumerateAdapters stores at most one device per record, so the index is unambiguous. A result of
// 0 means the first mode, an unknown record or an unknown mode alike.
DWORD CD3DApplication::FindModeIndex(DWORD record, DWORD width, DWORD height, D3DFORMAT format) {
  if (record >= m_dwNumAdapters) return 0;
  const D3DAdapterInfo& a = m_Adapters[record];
  for (DWORD d = 0; d < a.dwNumDevices; ++d)
    for (DWORD m = 0; m < a.devices[d].dwNumModes; ++m) {
      const D3DModeInfo& mi = a.devices[d].modes[m];
      if (mi.Width == width && mi.Height == height && mi.Format == format) return m;
    }
  return 0;
}

namespace {
// Nine is also the size of the local arrays in FollowMonitorChange that are filled from this list;
// the capacities have to change together.
struct MonitorList {
  HMONITOR handles[9];
  DWORD count;
};
BOOL CALLBACK CollectMonitor(HMONITOR hMonitor, HDC, LPRECT, LPARAM data) {
  MonitorList* list = reinterpret_cast<MonitorList*>(data);
  // Returning FALSE stops EnumDisplayMonitors, so monitors after the ninth are ignored.
  if (list->count >= 9) return FALSE;
  list->handles[list->count++] = hMonitor;
  return TRUE;
}

// A monitor's rectangle as the monitor records keep it: the primary one starts at (0, 0).
RECT MonitorPlace(const RECT& monitor, DWORD flags) {
  RECT rc = monitor;
  // The far edges must be reduced before the near ones are cleared. A primary monitor at (100,
  // 50)-(1380, 770) becomes (0, 0)-(1280, 720), with its size unchanged.
  if (flags & MONITORINFOF_PRIMARY) {
    rc.right -= rc.left;
    rc.bottom -= rc.top;
    rc.left = 0;
    rc.top = 0;
  }
  return rc;
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
}  // namespace

// The display devices attached to the desktop are the monitors of EnumDisplayMonitors; the
// primary one starts at (0, 0).
void CD3DApplication::EnumerateMonitors() {
  // Needs the adapter records of EnumerateAdapters, since each monitor is matched against them
  // below.
  m_dwNumMonitors = 0;
  MonitorList list = {{}, 0};
  EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, reinterpret_cast<LPARAM>(&list));
  for (DWORD i = 0; i < list.count; ++i) {
    D3DMonitorInfo& mon = m_Monitors[m_dwNumMonitors];
    std::memset(&mon, 0, sizeof(mon));
    MONITORINFOEXA mi;
    std::memset(&mi, 0, sizeof(mi));
    mi.cbSize = sizeof(mi);
    // A monitor that gives no information does not raise the count, so its half-filled record is
    // cleared and reused for the next one.
    if (!GetMonitorInfoA(list.handles[i], reinterpret_cast<LPMONITORINFO>(&mi))) continue;
    mon.nAdapter = -1;
    for (DWORD a = 0; a < m_dwNumAdapters; ++a) {
      // Either the same monitor handle or the same device name makes the match. Without one,
      // nAdapter stays -1, the description stays empty and the refresh rate falls to the default
      // below.
      if (m_pD3D->GetAdapterMonitor(m_Adapters[a].uOrdinal) == list.handles[i] ||
          std::strcmp(m_Adapters[a].d3dAdapterIdentifier.DeviceName, mi.szDevice) == 0) {
        mon.nAdapter = static_cast<int>(a);
        const char* desc = m_Adapters[a].d3dAdapterIdentifier.Description;
        // The length is limited to one less than the buffer, which leaves room for the terminator
        // written after the copy.
        const size_t n = strnlen(desc, sizeof(mon.szAdapterDesc) - 1);
        std::memcpy(mon.szAdapterDesc, desc, n);
        mon.szAdapterDesc[n] = 0;
        mon.dwRefreshRate = m_Adapters[a].d3ddmDesktop.RefreshRate;
        break;
      }
    }
    std::snprintf(mon.szMonitorDesc, sizeof(mon.szMonitorDesc), "%s", mi.szDevice);
    mon.rc = MonitorPlace(mi.rcMonitor, mi.dwFlags);
    // The handle is looked up from the stored rectangle, which may have been shifted to (0, 0). If
    // no monitor lies under it, the lookup gives null and the enumerated handle is used.
    mon.hMonitor = MonitorFromRect(&mon.rc, MONITOR_DEFAULTTONULL);
    if (!mon.hMonitor) mon.hMonitor = list.handles[i];
    // Covers both a monitor without an adapter record and an adapter that reports 0, Direct3D's
    // value for the default rate.
    if (mon.dwRefreshRate == 0) mon.dwRefreshRate = 60;
    g_Log.Printf("Monitor %u found. l: %i r: %i t: %i b: %i %u Hz\n", m_dwNumMonitors, mon.rc.left, mon.rc.right,
                 mon.rc.top, mon.rc.bottom, mon.dwRefreshRate);
    ++m_dwNumMonitors;
  }
}

// Drops the depth surface and the additional swap chains, which Direct3D 9 requires to be gone
// before a device can be reset. Pointers and count are cleared as well, so a second call finds
// nothing to do.
void CD3DApplication::ReleaseMultiMonitorResources() {
  if (m_pMultiMonitorDepth) {
    // The device holds its own reference to the bound depth surface; without unbinding it first,
    // our Release would not free the surface.
    if (m_pd3dDevice) m_pd3dDevice->SetDepthStencilSurface(nullptr);
    m_pMultiMonitorDepth->Release();
    m_pMultiMonitorDepth = nullptr;
  }
  for (WORD i = 0; i < m_nSwapChains; ++i)
    if (m_pSwapChains[i]) {
      m_pSwapChains[i]->Release();
      m_pSwapChains[i] = nullptr;
    }
  m_nSwapChains = 0;
}

// A swap chain for every other adapter of the group, with the parameters made at device
// creation; the first failure releases the ones made and is returned.
HRESULT CD3DApplication::CreateAdditionalSwapChains() {
  // Here k indexes both the group's present parameters and the adapter records. The selected one
  // is skipped because the device's own swap chain already presents to it.
  for (UINT k = 0; k < m_uAdapterGroupSize && k < m_dwNumAdapters; ++k) {
    if (k == m_dwCurMonitor) continue;
    const HRESULT hr = m_pd3dDevice->CreateAdditionalSwapChain(&m_pPresentParams[k], &m_pSwapChains[m_nSwapChains]);
    if (FAILED(hr)) {
      m_pSwapChains[m_nSwapChains] = nullptr;
      g_Log.Printf("ERROR: Failed to create additional swap chain\n");
      // m_nSwapChains rises only after a success, so at this point it counts exactly the chains
      // that have to be released.
      for (WORD i = 0; i < m_nSwapChains; ++i) {
        m_pSwapChains[i]->Release();
        m_pSwapChains[i] = nullptr;
      }
      m_nSwapChains = 0;
      return hr;
    }
    ++m_nSwapChains;
  }
  return S_OK;
}

// Makes the depth buffer for multi-monitor mode, where FillPresentParams leaves the automatic one
// off. Its size is that of the first monitor on the selected adapter, or of monitor 0 when no
// monitor names that adapter. Without depth buffering it succeeds and makes nothing.
HRESULT CD3DApplication::CreateMultiMonitorDepth() {
  if (!m_bUseDepthBuffer) return S_OK;
  const D3DAdapterInfo& adapter = m_Adapters[m_dwCurMonitor];
  const D3DDeviceInfo& device = adapter.devices[adapter.dwCurrentDevice];
  const D3DModeInfo& mode = device.modes[device.dwCurrentMode];
  const RECT& rc = m_Monitors[0].rc;
  DWORD w = rc.right - rc.left, h = rc.bottom - rc.top;
  for (DWORD i = 0; i < m_dwNumMonitors; ++i)
    if (m_Monitors[i].nAdapter == static_cast<int>(m_dwCurMonitor)) {
      w = m_Monitors[i].rc.right - m_Monitors[i].rc.left;
      h = m_Monitors[i].rc.bottom - m_Monitors[i].rc.top;
      break;
    }
  // Type and quality follow the main back buffer, because Direct3D 9 wants a render target and its
  // depth surface to have the same multisampling.
  const HRESULT hr = m_pd3dDevice->CreateDepthStencilSurface(w, h, mode.DepthStencilFormat,
                                                             m_PresentParams.MultiSampleType,
                                                             m_PresentParams.MultiSampleQuality, TRUE,
                                                             &m_pMultiMonitorDepth, nullptr);
  if (FAILED(hr)) {
    m_pMultiMonitorDepth = nullptr;
    return hr;
  }
  m_pd3dDevice->SetDepthStencilSurface(m_pMultiMonitorDepth);
  return S_OK;
}

// Points the device at the back buffer of the selected monitor's chain. For index 0 nothing is
// changed. Failures are only logged, and the render target then stays what it was.
void CD3DApplication::SetMainRenderTarget() {
  if (m_dwCurMonitor == 0) return;
  IDirect3DSwapChain9* pChain = nullptr;
  HRESULT hr = m_pd3dDevice->GetSwapChain(MainChainIndex(), &pChain);
  if (FAILED(hr) || !pChain) {
    g_Log.Printf("ERROR: Failed to get main swap chain: %s\n", DXGetErrorStringA(hr));
    return;
  }
  IDirect3DSurface9* pTarget = nullptr;
  hr = pChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &pTarget);
  if (FAILED(hr) || !pTarget) {
    g_Log.Printf("ERROR: Failed to get main swap chain back buffer: %s\n", DXGetErrorStringA(hr));
  } else {
    hr = m_pd3dDevice->SetRenderTarget(0, pTarget);
    if (FAILED(hr)) g_Log.Printf("ERROR: Failed to set render target for main chain: %s\n", DXGetErrorStringA(hr));
    // GetBackBuffer and GetSwapChain each add a reference, so both objects are released here
    // whether or not the target could be set; the device keeps its own reference to the target.
    pTarget->Release();
  }
  pChain->Release();
}

// Makes again what ReleaseMultiMonitorResources dropped. After a monitor change the chains come
// from the monitors' windows, otherwise from the parameters kept since creation. A device made for
// the whole adapter group has its heads built in and needs only the depth surface.
void CD3DApplication::RestoreMultiMonitorResources() {
  if (!m_bMultiMonitor || !m_pd3dDevice) return;
  HRESULT hr = S_OK;
  if (m_bMonitorsFollowed)
    hr = CreateMonitorSwapChains();
  else if (m_bUsesAdditionalSwapChains && m_pPresentParams != &m_PresentParams)
    hr = CreateAdditionalSwapChains();
  if (SUCCEEDED(hr)) {
    hr = CreateMultiMonitorDepth();
    if (FAILED(hr)) g_Log.Printf("ERROR: Failed to create depth stencil surface: %s\n", DXGetErrorStringA(hr));
  }
  if (FAILED(hr)) {
    // Only the main monitor renders from here on; it keeps the device's own depth buffer.
    ReleaseMultiMonitorResources();
    m_bMultiMonitor = 0;
    g_Log.Printf("ERROR: Multi-monitor mode is off after the device reset\n");
    return;
  }
  SetMainRenderTarget();
}

// What the phases of CreateDevice share: the selection it starts from (kept as it was, whatever
// the fallbacks select later) and what the device is created with.
struct CD3DApplication::DeviceCreation {
  D3DAdapterInfo& adapter;
  D3DDeviceInfo& device;
  D3DModeInfo& mode;
  UINT ordinal = 0;
  // Starts as the selected adapter's ordinal, but a PerfHUD adapter or, in multi-monitor mode, the
  // first record's adapter replaces it. The fallbacks that go back to the selected monitor use
  // ordinal instead.
  UINT createAdapter = 0;
  D3DDEVTYPE type = D3DDEVTYPE_HAL;
  DWORD behavior = 0;
  HWND selectedWindow = nullptr;
  HWND focus = nullptr;
  UINT groupSize = 1;
  bool lost = false;  // a fallback found the device lost: creation ends there

  DeviceCreation(D3DAdapterInfo& a, D3DDeviceInfo& d, D3DModeInfo& m) : adapter(a), device(d), mode(m) {}
};

// The main device's presentation: buffers, multisampling and the back buffer's size and format.
void CD3DApplication::FillPresentParams(const DeviceCreation& c) {
  const D3DAdapterInfo& adapter = c.adapter;
  const D3DModeInfo& mode = c.mode;
  std::memset(&m_PresentParams, 0, sizeof(m_PresentParams));
  m_PresentParams.Windowed = m_bWindowed;
  m_PresentParams.BackBufferCount = 1;
  m_PresentParams.SwapEffect = D3DSWAPEFFECT_DISCARD;
  // In multi-monitor mode CreateMultiMonitorDepth supplies the depth buffer, so the automatic one
  // is off.
  m_PresentParams.EnableAutoDepthStencil = m_bMultiMonitor ? FALSE : m_bUseDepthBuffer;
  m_PresentParams.AutoDepthStencilFormat = mode.DepthStencilFormat;
  m_PresentParams.hDeviceWindow = m_hMainWindow;
  m_PresentParams.PresentationInterval = m_bVSync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;

  if (m_bWallpaperMode && m_bRenderToDesktop) {
    m_PresentParams.BackBufferWidth = adapter.d3ddmDesktop.Width;
    m_PresentParams.BackBufferHeight = adapter.d3ddmDesktop.Height;
    m_PresentParams.BackBufferFormat = adapter.d3ddmDesktop.Format;
  } else if (m_bWindowed) {
    RECT rc;
    // The client area is measured without borders and caption, so the back buffer maps to it pixel
    // for pixel. The format has to be the desktop's, as a window shares its surface.
    GetClientRect(m_hMainWindow, &rc);
    m_PresentParams.BackBufferWidth = rc.right - rc.left;
    m_PresentParams.BackBufferHeight = rc.bottom - rc.top;
    m_PresentParams.BackBufferFormat = adapter.d3ddmDesktop.Format;
  } else {
    m_PresentParams.BackBufferWidth = mode.Width;
    m_PresentParams.BackBufferHeight = mode.Height;
    m_PresentParams.BackBufferFormat = mode.Format;
  }
  // Has to come last: it tests the back buffer format, the depth format and the automatic depth
  // flag set above.
  FillMultiSampling(c);
}

// Multisampling as the settings ask for it and the device offers it for the back buffer's and the
// depth buffer's formats. The explicit levels 1, 2, 3 ask for 2, 4, 8 samples; a count the device
// lacks gives the most it has below it. The wallpaper drawn onto the desktop renders through a
// single-sampled texture, which cannot share a multisampled depth buffer: it is not multisampled.
void CD3DApplication::FillMultiSampling(const DeviceCreation& c) {
  // Mode 1 asks for a quality level and mode 2 with a positive level for a sample count. Anything
  // else keeps the zeroes of the cleared structure, which mean no multisampling.
  if (m_nAntialiasingMode != 1 && !(m_nAntialiasingMode == 2 && m_nAntialiasingLevel > 0)) return;
  if (m_bWallpaperMode && m_bRenderToDesktop) {
    g_Log.Printf("Antialiasing: not applied to the wallpaper drawn onto the desktop\n");
    return;
  }
  const UINT ordinal = c.ordinal;
  // Tells whether a multisample type works for the back buffer and, if the device makes a depth
  // buffer of its own, for that format too. The level count returned is the smaller of the two,
  // since one quality value has to fit both.
  auto offered = [&](D3DMULTISAMPLE_TYPE type, DWORD* levels) {
    DWORD depthLevels = 0;
    if (FAILED(m_pD3D->CheckDeviceMultiSampleType(ordinal, c.device.DeviceType, m_PresentParams.BackBufferFormat,
                                                  m_bWindowed, type, levels)))
      return false;
    if (!m_PresentParams.EnableAutoDepthStencil) return true;
    if (FAILED(m_pD3D->CheckDeviceMultiSampleType(ordinal, c.device.DeviceType,
                                                  m_PresentParams.AutoDepthStencilFormat, m_bWindowed, type,
                                                  &depthLevels)))
      return false;
    if (levels) *levels = std::min(*levels, depthLevels);
    return true;
  };
  if (m_nAntialiasingMode == 1) {
    DWORD levels = 0;
    if (offered(D3DMULTISAMPLE_NONMASKABLE, &levels) && levels > 0) {
      m_PresentParams.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE;
      // Quality levels count from zero: with 4 levels offered, a setting of 6 becomes 3 and a
      // setting of -1 becomes 0. The test for levels above zero keeps the unsigned subtraction
      // from wrapping.
      m_PresentParams.MultiSampleQuality =
          std::min(static_cast<DWORD>(std::max(m_nAntialiasingLevel, 0)), levels - 1);
      g_Log.Printf("Antialiasing: quality level %u of %u\n", static_cast<unsigned>(m_PresentParams.MultiSampleQuality),
                   static_cast<unsigned>(levels));
    } else {
      g_Log.Printf("Antialiasing: the device offers no multisampling\n");
    }
    return;
  }
  const int asked = m_nAntialiasingLevel == 1 ? 2 : m_nAntialiasingLevel == 2 ? 4 : 8;
  // The sample types have the value of their count, so n can be cast. A setting of 3 tries 8, 7,
  // 6, 5 and 4 and settles on 4 if that is the first one offered. The loop ends at 2 because the
  // value 1 is the non-maskable type.
  for (int n = asked; n >= 2; --n)
    if (offered(static_cast<D3DMULTISAMPLE_TYPE>(n), nullptr)) {
      m_PresentParams.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(n);
      if (n == asked)
        g_Log.Printf("Antialiasing: %d samples\n", n);
      else
        g_Log.Printf("Antialiasing: %d samples asked for, the device offers at most %d\n", asked, n);
      return;
    }
  g_Log.Printf("Antialiasing: %d samples asked for, the device offers no multisampling\n", asked);
}

// The adapter and device type to create on (a PerfHUD adapter takes over), the selected
// monitor's window, and the windows of the other monitors when they show black or render too.
void CD3DApplication::ChooseCreationTarget(DeviceCreation* c) {
  c->createAdapter = c->ordinal;
  c->type = c->device.DeviceType;
  c->behavior = c->mode.dwBehavior;
  for (DWORD a = 0; a < m_dwNumAdapters; ++a)
    if (std::strstr(m_Adapters[a].d3dAdapterIdentifier.Description, "PerfHUD")) {
      // The PerfHUD adapter is used with the reference type and hardware vertex processing,
      // whatever was selected.
      c->createAdapter = m_Adapters[a].uOrdinal;
      c->type = D3DDEVTYPE_REF;
      c->behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;
      break;
    }

  // The selected monitor: the first whose adapter record is the selected one.
  c->selectedWindow = m_hMainWindow;
  for (DWORD i = 0; i < m_dwNumMonitors; ++i)
    if (m_Monitors[i].nAdapter == static_cast<int>(m_dwCurMonitor)) {
      if (m_Monitors[i].hWnd) c->selectedWindow = m_Monitors[i].hWnd;
      break;
    }
  bool selectedSeen = false;
  if (m_bShowBlackScreens || m_bMultiMonitor) {
    for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
      D3DMonitorInfo& mon = m_Monitors[i];
      if (!mon.hMonitor) continue;
      // Only the first monitor of the selected adapter is passed over, as it has the main window.
      // A further monitor with the same adapter record still gets a window of its own.
      if (!selectedSeen && mon.nAdapter == static_cast<int>(m_dwCurMonitor)) {
        selectedSeen = true;
        continue;
      }
      mon.hWnd = CreateMonitorWindow(mon.rc);
    }
  }
}

// A window over a monitor other than the selected one, black until something is presented into it.
HWND CD3DApplication::CreateMonitorWindow(const RECT& rc) {
  // The window class has to be registered before this is called. The window is created at the
  // monitor's place in desktop coordinates and has no owner; callers show it themselves. A failure
  // returns null, which they store in the record and check before use.
  return CreateWindowExA(WS_EX_TOPMOST, "Direct3D Window", m_szWindowTitle, m_dwWindowStyle, rc.left, rc.top,
                         rc.right - rc.left, rc.bottom - rc.top, nullptr, nullptr, m_hInstance, nullptr);
}

// Makes one windowed chain per monitor window besides the main one. New chains are appended at
// m_nSwapChains, so the old ones have to be released first. On a failure the chains already made
// stay counted, and RestoreMultiMonitorResources releases them.
HRESULT CD3DApplication::CreateMonitorSwapChains() {
  for (DWORD i = 0; i < m_dwNumMonitors && m_nSwapChains < 10; ++i) {
    const D3DMonitorInfo& mon = m_Monitors[i];
    if (!mon.hWnd || mon.hWnd == m_hMainWindow) continue;
    // Starts from the main parameters so that format and swap effect agree, then overrides what
    // differs for each window. Depth is left to the shared surface, and the immediate interval
    // keeps these presents from waiting for a vertical sync in turn.
    D3DPRESENT_PARAMETERS pp = m_PresentParams;
    pp.Windowed = TRUE;
    pp.hDeviceWindow = mon.hWnd;
    pp.BackBufferWidth = static_cast<UINT>(mon.rc.right - mon.rc.left);
    pp.BackBufferHeight = static_cast<UINT>(mon.rc.bottom - mon.rc.top);
    pp.EnableAutoDepthStencil = FALSE;
    pp.MultiSampleType = D3DMULTISAMPLE_NONE;
    pp.MultiSampleQuality = 0;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    const HRESULT hr = m_pd3dDevice->CreateAdditionalSwapChain(&pp, &m_pSwapChains[m_nSwapChains]);
    if (FAILED(hr)) {
      m_pSwapChains[m_nSwapChains] = nullptr;
      g_Log.Printf("ERROR: Failed to create the swap chain of monitor %u: %s\n", i, DXGetErrorStringA(hr));
      return hr;
    }
    ++m_nSwapChains;
  }
  return S_OK;
}

// The selected monitor keeps its window (a mode change moves and sizes it); every other monitor's
// window goes and each monitor of the new list but the selected one gets a new one. In
// multi-monitor mode the new windows show the scene through swap chains of their own; the windows
// of an adapter-group device's other heads stay, hidden, for as long as the device presents into them.
bool CD3DApplication::FollowMonitorChange() {
  // Without black screens or multi-monitor mode there are no windows on other monitors to look
  // after, and a wallpaper or a hosted window does not follow the monitors either. False means
  // that nothing was touched.
  if (m_bWallpaperMode || m_hHostWindow || !m_pD3D || !(m_bShowBlackScreens || m_bMultiMonitor)) return false;
  MonitorList list = {{}, 0};
  EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, reinterpret_cast<LPARAM>(&list));
  RECT places[9];
  HMONITOR handles[9];
  DWORD count = 0;
  for (DWORD i = 0; i < list.count; ++i) {
    MONITORINFO mi;
    std::memset(&mi, 0, sizeof(mi));
    mi.cbSize = sizeof(mi);
    if (!GetMonitorInfoA(list.handles[i], &mi)) continue;
    handles[count] = list.handles[i];
    places[count++] = MonitorPlace(mi.rcMonitor, mi.dwFlags);
  }
  // Both sides went through MonitorPlace, so the rectangles compare directly. The comparison goes
  // by position in the list: the same monitors enumerated in another order count as a change.
  bool same = count == m_dwNumMonitors;
  for (DWORD i = 0; same && i < count; ++i) same = SameRect(places[i], m_Monitors[i].rc);
  // An empty enumeration is ignored and the old records stay, so the code below can count on at
  // least one monitor.
  if (same || count == 0) return false;

  // The selected monitor: the one that has its place, else the one under its window.
  DWORD selected = count;
  // The value count stands for "not found yet" through all three attempts; each runs only if the
  // one before failed, and the last resort is the first monitor.
  for (DWORD i = 0; i < m_dwNumMonitors; ++i)
    if (m_Monitors[i].hWnd == m_hMainWindow)
      for (DWORD j = 0; j < count && selected == count; ++j)
        if (SameRect(places[j], m_Monitors[i].rc)) selected = j;
  const HMONITOR under = MonitorFromWindow(m_hMainWindow, MONITOR_DEFAULTTONEAREST);
  for (DWORD j = 0; j < count && selected == count; ++j)
    if (handles[j] == under) selected = j;
  if (selected == count) selected = 0;

  // The swap chains present into the windows handled below, so they go before any window is
  // destroyed.
  if (m_bMultiMonitor) ReleaseMultiMonitorResources();
  // True when the device itself drives the group: the present parameters are then an array of
  // their own and no additional chains were made.
  const bool groupHeads = m_bMultiMonitor && !m_bUsesAdditionalSwapChains && m_pPresentParams != &m_PresentParams;
  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    HWND w = m_Monitors[i].hWnd;
    if (!w || w == m_hMainWindow) continue;
    bool head = false;
    for (UINT k = 0; groupHeads && k < m_uAdapterGroupSize; ++k) head = head || m_pPresentParams[k].hDeviceWindow == w;
    if (head)
      ShowWindow(w, SW_HIDE);
    else
      DestroyWindow(w);
  }

  // The selected monitor keeps its record's index, which names its adapter record; the others
  // take the places around it in their order.
  D3DMonitorInfo made[9];
  // The new records are built aside because the old ones are still read for the selected monitor;
  // m_Monitors is overwritten only afterwards.
  for (DWORD j = 0; j < count; ++j) {
    D3DMonitorInfo& mon = made[j];
    if (j == selected) {
      // Takes the record at the selected index unless another one has the main window, which then
      // wins. Its adapter index, description and refresh rate carry over; place and handle are
      // replaced below.
      mon = m_Monitors[std::min<DWORD>(m_dwCurMonitor, m_dwNumMonitors - 1)];
      for (DWORD i = 0; i < m_dwNumMonitors; ++i)
        if (m_Monitors[i].hWnd == m_hMainWindow) mon = m_Monitors[i];
      mon.hWnd = m_hMainWindow;
    } else {
      std::memset(&mon, 0, sizeof(mon));
      mon.nAdapter = -1;
      mon.dwRefreshRate = 60;
      mon.hWnd = CreateMonitorWindow(places[j]);
      if (mon.hWnd) ShowWindow(mon.hWnd, SW_SHOWMAXIMIZED);
    }
    mon.rc = places[j];
    mon.hMonitor = handles[j];
  }
  const DWORD cur = std::min<DWORD>(m_dwCurMonitor, count - 1);
  // Fills the places around cur. With cur 1, three monitors and the selected one enumerated last,
  // the first goes to 0, the second skips to 2, and the selected one then goes to 1.
  for (DWORD j = 0, at = 0; j < count; ++j) {
    if (j == selected) continue;
    if (at == cur) ++at;
    m_Monitors[at++] = made[j];
  }
  m_Monitors[cur] = made[selected];
  m_dwNumMonitors = count;
  for (DWORD i = 0; i < count; ++i)
    g_Log.Printf("Monitor %u now. l: %i r: %i t: %i b: %i%s\n", i, m_Monitors[i].rc.left, m_Monitors[i].rc.right,
                 m_Monitors[i].rc.top, m_Monitors[i].rc.bottom, m_Monitors[i].hWnd == m_hMainWindow ? " (selected)" : "");
  if (m_bMultiMonitor) {
    // Must be set before the restore, which uses it to choose chains made from the monitors'
    // windows over those made from the creation parameters.
    m_bMonitorsFollowed = 1;
    RestoreMultiMonitorResources();
  }
  // True says that the records changed, even if the restore had to turn multi-monitor mode off.
  return true;
}

// The focus window and the present parameters: one set, or in multi-monitor mode one for each
// adapter of the group, each on its monitor's window and mode.
void CD3DApplication::PrepareAdapterGroup(DeviceCreation* c) {
  c->focus = m_hFocusWindow;
  // Direct3D reports 0 for an adapter that is not the master of its group; such a device still
  // needs one set of parameters.
  c->groupSize = std::max<UINT>(1, m_DeviceCaps.NumberOfAdaptersInGroup);
  const UINT groupSize = c->groupSize;
  m_uAdapterGroupSize = groupSize;
  if (m_bMultiMonitor) {
    c->behavior |= D3DCREATE_ADAPTERGROUP_DEVICE;
    // This array is owned, whereas in single-monitor mode the pointer refers to the member.
    // Comparing it with &m_PresentParams tells the two apart, and only the array may be deleted.
    m_pPresentParams = new D3DPRESENT_PARAMETERS[groupSize];
    for (UINT k = 0; k < groupSize; ++k) m_pPresentParams[k] = m_PresentParams;
    for (UINT k = 0; k < groupSize && k < m_dwNumAdapters; ++k) {
      // The selected adapter's entry stays an exact copy of m_PresentParams, already filled for
      // its window and mode.
      if (k == m_dwCurMonitor) continue;
      SelectDisplayMode(k);
      for (DWORD i = 0; i < m_dwNumMonitors; ++i)
        if (m_Monitors[i].nAdapter == static_cast<int>(k)) {
          m_pPresentParams[k].hDeviceWindow = m_Monitors[i].hWnd;
          break;
        }
      const D3DDeviceInfo& dk = m_Adapters[k].devices[m_Adapters[k].dwCurrentDevice];
      const D3DModeInfo& mk = dk.modes[dk.dwCurrentMode];
      m_pPresentParams[k].BackBufferWidth = mk.Width;
      m_pPresentParams[k].BackBufferHeight = mk.Height;
      m_pPresentParams[k].BackBufferFormat = mk.Format;
    }
    // A device for the whole group is created on the master adapter, taken here to be the first
    // record, and its focus window is that adapter's monitor window when there is one.
    c->createAdapter = m_Adapters[0].uOrdinal;
    for (DWORD i = 0; i < m_dwNumMonitors; ++i)
      if (m_Monitors[i].nAdapter == 0) {
        c->focus = m_Monitors[i].hWnd ? m_Monitors[i].hWnd : c->focus;
        break;
      }
  } else {
    m_pPresentParams = &m_PresentParams;
  }
}

// The multi-head device failed: a windowed device on the selected monitor, drawing to the
// others through additional swap chains.
HRESULT CD3DApplication::CreateWindowedMultiMonitor(DeviceCreation* c) {
  // Changes the array entries to windowed desktop size for the additional chains and
  // m_PresentParams for the device itself. The window resizing keeps position and stacking order.
  const UINT groupSize = c->groupSize;
  m_bWindowed = 1;
  DispatchWaitingMessages();
  for (UINT k = 0; k < groupSize && k < m_dwNumAdapters; ++k) {
    const D3DDISPLAYMODE& desk = m_Adapters[k].d3ddmDesktop;
    SetWindowPos(m_pPresentParams[k].hDeviceWindow, nullptr, 0, 0, desk.Width, desk.Height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE | SWP_NOOWNERZORDER |
                     SWP_NOSENDCHANGING);
    m_pPresentParams[k].Windowed = TRUE;
    m_pPresentParams[k].BackBufferWidth = desk.Width;
    m_pPresentParams[k].BackBufferHeight = desk.Height;
    m_pPresentParams[k].BackBufferFormat = desk.Format;
    m_pPresentParams[k].PresentationInterval = D3DPRESENT_INTERVAL_ONE;
  }
  // The next attempt creates a device on a single adapter, so the group flag has to go; c keeps
  // the change for later attempts.
  c->behavior &= ~static_cast<DWORD>(D3DCREATE_ADAPTERGROUP_DEVICE);
  RECT rc;
  GetClientRect(m_hMainWindow, &rc);
  m_PresentParams.EnableAutoDepthStencil = m_bUseDepthBuffer;
  m_PresentParams.Windowed = TRUE;
  m_PresentParams.BackBufferWidth = rc.right - rc.left;
  m_PresentParams.BackBufferHeight = rc.bottom - rc.top;
  m_PresentParams.BackBufferFormat = c->adapter.d3ddmDesktop.Format;
  m_PresentParams.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
  // The chains created after the device share its depth buffer and are single-sampled, so the
  // device is made single-sampled as well.
  m_PresentParams.MultiSampleType = D3DMULTISAMPLE_NONE;
  m_PresentParams.MultiSampleQuality = 0;
  HRESULT hr = m_pD3D->CreateDevice(c->ordinal, c->type, c->selectedWindow, c->behavior | D3DCREATE_FPU_PRESERVE,
                                    &m_PresentParams, &m_pd3dDevice);
  // The flag tells the caller to stop at a lost device; other failures, including that of a swap
  // chain, go on to the single-monitor fallback.
  c->lost = DeviceLost(hr);
  if (c->lost) return hr;
  if (SUCCEEDED(hr)) {
    hr = CreateAdditionalSwapChains();
    if (FAILED(hr)) {
      // Without its swap chains the device is of no use in this mode: release it rather than
      // leaving it behind when the next fallback creates another.
      m_pd3dDevice->Release();
      m_pd3dDevice = nullptr;
    } else {
      m_bUsesAdditionalSwapChains = 1;
    }
  }
  return hr;
}

// The device as asked, else each fallback in turn: windowed multi-monitor, one monitor, the
// display's own interval, windowed, 640x480x16.
HRESULT CD3DApplication::CreateDeviceWithFallbacks(DeviceCreation* c) {
  // D3DCREATE_FPU_PRESERVE keeps the thread's floating-point precision. Without it Direct3D 9 may
  // switch the unit to single precision, which would coarsen double arithmetic such as the
  // timers'.
  HRESULT hr = m_pD3D->CreateDevice(c->createAdapter, c->type, c->focus, c->behavior | D3DCREATE_FPU_PRESERVE,
                                    m_pPresentParams, &m_pd3dDevice);
  if (DeviceLost(hr)) return hr;

  if (FAILED(hr) && m_bMultiMonitor) {
    g_Log.Printf("ERROR: Failed to create multihead device %s\n", DXGetErrorStringA(hr));
    hr = CreateWindowedMultiMonitor(c);
    if (c->lost) return hr;
  }
  if (FAILED(hr) && m_bMultiMonitor) {
    g_Log.Printf("ERROR: Failed to create device in multi head mode: %s\n", DXGetErrorStringA(hr));
    g_Log.Printf("       Trying to create device when multi head mode is disabled\n");
    m_bMultiMonitor = 0;
    c->behavior &= ~static_cast<DWORD>(D3DCREATE_ADAPTERGROUP_DEVICE);
    m_PresentParams.EnableAutoDepthStencil = m_bUseDepthBuffer;
    // The group's array ends here and the pointer goes back to the member, so later edits of
    // m_PresentParams reach CreateDevice.
    if (m_pPresentParams != &m_PresentParams) delete[] m_pPresentParams;
    m_pPresentParams = &m_PresentParams;
    hr = m_pD3D->CreateDevice(c->ordinal, c->type, c->selectedWindow, c->behavior | D3DCREATE_FPU_PRESERVE,
                              &m_PresentParams, &m_pd3dDevice);
    if (DeviceLost(hr)) return hr;
  }
  if (FAILED(hr) && m_bVSync && m_PresentParams.PresentationInterval != D3DPRESENT_INTERVAL_ONE) {
    g_Log.Printf("ERROR: Failed to create device %s\n", DXGetErrorStringA(hr));
    g_Log.Printf("       Trying to create device with D3DPRESENT_INTERVAL_ONE\n");
    m_PresentParams.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    hr = m_pD3D->CreateDevice(c->createAdapter, c->type, c->focus, c->behavior | D3DCREATE_FPU_PRESERVE,
                              m_pPresentParams, &m_pd3dDevice);
    if (DeviceLost(hr)) return hr;
  }
  // From here on m_pPresentParams is &m_PresentParams: single-monitor mode never had an array, and
  // a failed multi-monitor attempt has dropped its own above.
  if (FAILED(hr) && !m_PresentParams.Windowed) {
    g_Log.Printf("ERROR: Failed to create device %s\n", DXGetErrorStringA(hr));
    g_Log.Printf("       Trying to create device in windowed mode\n");
    m_PresentParams.Windowed = TRUE;
    hr = m_pD3D->CreateDevice(c->createAdapter, c->type, c->focus, c->behavior | D3DCREATE_FPU_PRESERVE,
                              m_pPresentParams, &m_pd3dDevice);
    if (DeviceLost(hr)) return hr;
  }
  if (FAILED(hr)) {
    g_Log.Printf("ERROR: Failed to create device %s\n", DXGetErrorStringA(hr));
    g_Log.Printf("       Trying to create device in 640x480x16 mode\n");
    m_PresentParams.BackBufferWidth = 640;
    m_PresentParams.BackBufferHeight = 480;
    m_PresentParams.BackBufferFormat = D3DFMT_R5G6B5;
    m_PresentParams.SwapEffect = D3DSWAPEFFECT_COPY;
    // The last attempt goes back to the selected adapter, device type and behaviour, undoing a
    // PerfHUD replacement. Its failure is the result of the whole method.
    hr = m_pD3D->CreateDevice(c->ordinal, c->device.DeviceType, c->focus, c->mode.dwBehavior, m_pPresentParams,
                              &m_pd3dDevice);
    if (FAILED(hr)) {
      g_Log.Printf("Can't CreateDevice: %s!\n", DXGetErrorStringA(hr));
      return hr;
    }
    // Makes the selection agree with what was created. The mode reference in c still names the
    // mode creation started from.
    c->device.dwCurrentMode = FindModeIndex(m_dwCurMonitor, 640, 480, D3DFMT_R5G6B5);
  }
  return hr;
}

// The device statistics line: its type, vertex processing and adapter.
void CD3DApplication::LogDeviceStats(const DeviceCreation& c) {
  const D3DDEVTYPE usedType = c.type;
  const DWORD behavior = c.behavior;
  std::string stats = usedType == D3DDEVTYPE_HAL ? "HAL" : usedType == D3DDEVTYPE_REF ? "REF" : "SW";
  const bool hal = usedType == D3DDEVTYPE_HAL;
  // The pure device is tested first because it carries the hardware flag too and would otherwise
  // be logged as plain hardware. A HAL device with hardware processing reads "HAL (hw vp): " and
  // the adapter's description; the reference device reads "REF (simulated hw vp)".
  if ((behavior & D3DCREATE_PUREDEVICE) && (behavior & D3DCREATE_HARDWARE_VERTEXPROCESSING))
    stats += hal ? " (pure hw vp)" : " (simulated pure hw vp)";
  else if (behavior & D3DCREATE_HARDWARE_VERTEXPROCESSING)
    stats += hal ? " (hw vp)" : " (simulated hw vp)";
  else if (behavior & D3DCREATE_MIXED_VERTEXPROCESSING)
    stats += hal ? " (mixed vp)" : " (simulated mixed vp)";
  else if (behavior & D3DCREATE_SOFTWARE_VERTEXPROCESSING)
    stats += " (sw vp)";
  if (hal) stats += std::string(": ") + c.adapter.d3dAdapterIdentifier.Description;
  std::snprintf(m_szDeviceStats, sizeof(m_szDeviceStats), "%s", stats.c_str());
  g_Log.Printf("Using device: %s\n", m_szDeviceStats);
  g_Log.Printf("Available texture memory: %.2f MB\n", m_pd3dDevice->GetAvailableTextureMem() / 1048576.0);
  g_Log.Printf("\n");
}

// The new device's set-up: the monitors' windows shown, default states, the mouse, caps and
// statistics, the back buffer's size, the multi-monitor depth surface.
void CD3DApplication::SetUpCreatedDevice(const DeviceCreation& c) {
  for (DWORD i = 0; i < m_dwNumMonitors; ++i)
    if (m_Monitors[i].hWnd && m_Monitors[i].hWnd != m_hMainWindow) ShowWindow(m_Monitors[i].hWnd, SW_SHOWMAXIMIZED);

  GetDeviceStateCache()->SetDefaultStates(m_pd3dDevice);
  if (IDirectInputDevice8A* pMouse = GetDirectInputMouse()->GetDevice()) {
    // DirectInput needs the data format before Acquire and refuses to change it while the device
    // is acquired.
    pMouse->SetDataFormat(&c_dfDIMouse);
    pMouse->Acquire();
  }

  m_pd3dDevice->GetDeviceCaps(&m_DeviceCaps);
  m_dwBehaviorFlags = c.mode.dwBehavior;
  LogDeviceStats(c);

  IDirect3DSurface9* pBack = nullptr;
  // The size is read back from the device, since a fallback may have created another than the one
  // first asked for.
  if (SUCCEEDED(m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack)) && pBack) {
    pBack->GetDesc(&m_BackBufferDesc);
    pBack->Release();
  }
  // Scales relative to a 1024x768 layout: a 1920x1080 back buffer gives 1.875 across and 1.40625
  // down.
  m_fScaleX = m_BackBufferDesc.Width / 1024.0f;
  m_fScaleY = m_BackBufferDesc.Height / 768.0f;

  if (m_bMultiMonitor) {
    HRESULT hr = CreateMultiMonitorDepth();
    if (FAILED(hr)) {
      g_Log.Printf("ERROR: Failed to create depth stencil surface: %s\n", DXGetErrorStringA(hr));
      // Ends the process here instead of returning, so this failure does not reach CreateDevice's
      // caller.
      ExitProcess(0);
    }
    SetMainRenderTarget();
  }
}

// Wallpaper mode: the desktop renderer when not embedded (no way to show it ends the program),
// else the device renders to the desktop window it is embedded in.
void CD3DApplication::StartWallpaperOnDevice() {
  if (!m_bWallpaperMode) return;
  if (!m_bEmbedded) {
    // The wait runs only after a failed set-up. If an end request comes within the second, the
    // failure is put down to the session closing: nothing is reported and the normal shutdown goes
    // on.
    if (FAILED(SetupWallpaper()) && !EndRequestedWithin(1000)) {
      // Nothing shows the wallpaper: said where a script or the desktop's session log sees it.
      const std::string& why = OverlayRenderer::FirstRefusal();
      const std::string message = "Failed to setup wallpaper: no window can be embedded and the video overlay was refused" +
                                  (why.empty() ? std::string() : " (" + why + ")") + "\n";
      std::fputs(message.c_str(), stderr);
      g_Log.Printf("%s", message.c_str());
      // No modal box: at login nobody may be there to answer it, and an end request must end the
      // run at once. A notification says it where a notification service runs.
      NOTIFYICONDATAA note{};
      note.cbSize = sizeof note;
      note.hWnd = m_hMainWindow;
      note.uID = 2;
      note.uFlags = NIF_INFO;
      note.uTimeout = 10000;
      note.dwInfoFlags = NIIF_ERROR;
      std::snprintf(note.szInfoTitle, sizeof note.szInfoTitle, "%s", m_szWindowTitle);
      // Leaves out the line break that the message carries for stderr and the log; snprintf cuts
      // the text to the size of the field.
      std::snprintf(note.szInfo, sizeof note.szInfo, "%s", message.substr(0, message.size() - 1).c_str());
      if (Shell_NotifyIconA(NIM_ADD, &note)) Shell_NotifyIconA(NIM_DELETE, &note);
      ExitProcess(1);
    }
  } else {
    m_bRenderToDesktop = 1;
  }
}

// Needs a selection made from the enumerated adapters. Each step fills part of c for the next, and
// m_bActive is set only after everything has succeeded. If the application's objects fail, all
// that was made is released and m_pd3dDevice is null again.
HRESULT CD3DApplication::CreateDevice() {
  D3DAdapterInfo& adapter = m_Adapters[m_dwCurMonitor];
  D3DDeviceInfo& device = adapter.devices[adapter.dwCurrentDevice];
  // The references are bound before PreCreateDevice runs, so a change of selection made in there
  // does not reach c.
  DeviceCreation c(adapter, device, device.modes[device.dwCurrentMode]);

  PreCreateDevice();
  // Has to precede FillPresentParams, which turns it into the immediate present interval.
  if (m_bMultiMonitor) m_bVSync = 0;

  c.ordinal = adapter.uOrdinal;
  // The order matters: multisampling needs c.ordinal, PrepareAdapterGroup copies the finished
  // m_PresentParams for each head, and it takes the window handles that ChooseCreationTarget
  // stores in the monitor records.
  FillPresentParams(c);
  ChooseCreationTarget(&c);
  PrepareAdapterGroup(&c);
  HRESULT hr = CreateDeviceWithFallbacks(&c);
  if (FAILED(hr)) return hr;
  SetUpCreatedDevice(c);
  StartWallpaperOnDevice();

  if (m_bShowCursorWhenFullscreen && !m_bWindowed) {
    WNDCLASSA wc;
    if (GetClassInfoA(nullptr, "Direct3D Window", &wc)) SetDeviceCursorFromIcon(m_pd3dDevice, wc.hCursor);
    m_pd3dDevice->ShowCursor(TRUE);
  }

  hr = InitDeviceObjects();
  // Comes after InitDeviceObjects, so the time spent loading does not count as scene time; the
  // clock then stays paused.
  m_pGlobalTimer->SetTime(0.0f);
  m_pGlobalTimer->Pause();
  g_Log.Printf("Available texture memory: %.2f MB\n", m_pd3dDevice->GetAvailableTextureMem() / 1048576.0);
  if (FAILED(hr)) {
    g_Log.Write("Error: InitDeviceObjects FAILED!\n");
    // Tears down in reverse: the application's objects, then the swap chains and depth surface,
    // and the device last, since the others belong to it.
    InvalidateDeviceObjects();
    DeleteDeviceObjects();
    ReleaseMultiMonitorResources();
    m_pd3dDevice->Release();
    m_pd3dDevice = nullptr;
    return hr;
  }
  m_bActive = 1;
  return S_OK;
}

// Polls every 20 ms and returns true at once if the request is already there. A limit of 0 makes
// it a plain test.
bool CD3DApplication::EndRequestedWithin(DWORD ms) const {
  const DWORD start = timeGetTime();
  while (!m_bEndRequested) {
    // The unsigned difference stays right when timeGetTime wraps: from 0xFFFFFFF0 to 0x10 gives 32
    // ms.
    if (timeGetTime() - start >= ms) return false;
    Sleep(20);
  }
  return true;
}
