// A Direct3D 9 object with the adapters a test describes: modes, desktop mode, group size.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/D3DX9/D3DXNullInterfaces.h"

// Answers Direct3D 9 adapter queries from plain data, so that code listing adapters and modes runs
// without a graphics card. A test fills the adapter vector; the index into it is the adapter
// ordinal, and the identifier, mode, caps and check calls refuse an ordinal past its end. Adapter
// and monitor data meet in the monitor handle: its number carries the ordinal, and the monitor
// queries compute it back into a rectangle and a device name.
struct FakeAdapter {
  std::vector<D3DDISPLAYMODE> modes;  // of any format
  D3DDISPLAYMODE desktop{1280, 720, 60, D3DFMT_X8R8G8B8};
  UINT groupSize = 1;
  DWORD vendor = 0x10DE;
  bool depth = true;
};

struct FakeDirect3D : public d3dxfake::NullDirect3D9 {
  std::vector<FakeAdapter> adapters;
  ULONG refs = 1;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // owned by the test
  UINT STDMETHODCALLTYPE GetAdapterCount() override { return static_cast<UINT>(adapters.size()); }
  HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT a, DWORD, D3DADAPTER_IDENTIFIER9* id) override {
    if (a >= adapters.size()) return D3DERR_INVALIDCALL;
    std::memset(id, 0, sizeof(*id));
    std::snprintf(id->Description, sizeof(id->Description), "Adapter %u", a);
    id->VendorId = adapters[a].vendor;
    return D3D_OK;
  }
  // Mode indexes count within one format, so both mode calls go through this filter and agree on
  // count and order. The callers check the ordinal first, because it indexes the vector unchecked
  // here.
  std::vector<D3DDISPLAYMODE> Of(UINT a, D3DFORMAT f) {
    std::vector<D3DDISPLAYMODE> out;
    for (const auto& m : adapters[a].modes)
      if (m.Format == f) out.push_back(m);
    return out;
  }
  UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT a, D3DFORMAT f) override {
    return a < adapters.size() ? static_cast<UINT>(Of(a, f).size()) : 0;
  }
  HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT a, D3DFORMAT f, UINT i, D3DDISPLAYMODE* m) override {
    if (a >= adapters.size() || i >= Of(a, f).size()) return D3DERR_INVALIDCALL;
    *m = Of(a, f)[i];
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT a, D3DDISPLAYMODE* m) override {
    if (a >= adapters.size()) return D3DERR_INVALIDCALL;
    *m = adapters[a].desktop;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT a, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, BOOL) override {
    return a < adapters.size() ? D3D_OK : D3DERR_INVALIDCALL;
  }
  HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT a, D3DDEVTYPE, D3DFORMAT, DWORD, D3DRESOURCETYPE, D3DFORMAT f) override {
    // D24S8 is the one depth format granted, and depth = false takes that away too, which gives an
    // adapter without a usable depth buffer.
    return a < adapters.size() && adapters[a].depth && f == D3DFMT_D24S8 ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT a, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT) override {
    return a < adapters.size() ? D3D_OK : D3DERR_INVALIDCALL;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT a, D3DDEVTYPE, D3DCAPS9* caps) override {
    if (a >= adapters.size()) return D3DERR_INVALIDCALL;
    std::memset(caps, 0, sizeof(*caps));
    caps->DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    caps->Caps2 = D3DCAPS2_FULLSCREENGAMMA;
    caps->NumberOfAdaptersInGroup = adapters[a].groupSize;
    caps->PixelShaderVersion = D3DPS_VERSION(3, 0);
    caps->MaxTextureWidth = 8192;
    return D3D_OK;
  }
  HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT a) override {
    // The handle is a bare number and no system object: adapter 1 gives 0x1001, which
    // getMonitorInfo below turns back into 1.
    return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(0x1000 + a));
  }
};

// The format stands before the refresh rate here, unlike in D3DDISPLAYMODE, so a mode of 75 Hz has
// to name its format too.
inline D3DDISPLAYMODE Mode(UINT w, UINT h, D3DFORMAT f = D3DFMT_X8R8G8B8, UINT hz = 60) { return {w, h, hz, f}; }

// Monitor information for the fake adapters' monitors: adapter a's monitor lies right of a-1's.
// Monitor a of the fake adapters is \\.\DISPLAY<a+1>, its monitor device "Monitor on" that name,
// with ids[a] (when given) as its DeviceID.
inline MonitorQueries FakeMonitors(std::vector<std::string> ids = {}) {
  MonitorQueries q;
  q.getMonitorInfo = [](HMONITOR h, MONITORINFOEXA* info) {
    const int a = static_cast<int>(reinterpret_cast<uintptr_t>(h) - 0x1000);
    info->rcMonitor = RECT{a * 1280, 0, a * 1280 + 1280, 720};
    std::snprintf(info->szDevice, sizeof(info->szDevice), "\\\\.\\DISPLAY%d", a + 1);
    return TRUE;
  };
  q.enumDisplayDevices = [ids](LPCSTR device, DWORD n, DISPLAY_DEVICEA* dd) {
    // One monitor per adapter: index 1 already ends the enumeration.
    if (n > 0) return FALSE;
    std::snprintf(dd->DeviceString, sizeof(dd->DeviceString), "Monitor on %s", device ? device : "");
    // The first 11 characters are \\.\DISPLAY, so \\.\DISPLAY2 leaves "2" and gives index 1. A
    // null or short name takes ids.size(), which fails the bound below and leaves DeviceID as the
    // caller had it.
    const size_t a = device && std::strlen(device) > 11 ? std::strtoul(device + 11, nullptr, 10) - 1 : ids.size();
    if (a < ids.size()) std::snprintf(dd->DeviceID, sizeof(dd->DeviceID), "%s", ids[a].c_str());
    dd->StateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
    return TRUE;
  };
  return q;
}
