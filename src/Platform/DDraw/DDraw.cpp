#include "DDraw/DDraw.h"

#include <cstdio>
#include <vector>

namespace {

class DirectDraw7 : public ComObject<IDirectDraw7, IID_IDirectDraw7> {
 public:
  HRESULT STDMETHODCALLTYPE GetAvailableVidMem(LPDDSCAPS2 caps, LPDWORD total, LPDWORD free) override {
    if (!caps || (!total && !free)) return DDERR_INVALIDPARAMS;
    if (!(caps->dwCaps & (DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM))) return DDERR_UNSUPPORTED;
    const std::vector<Platform::VideoAdapter> adapters = Platform::VideoAdapters();
    if (adapters.empty() || !adapters[0].hasMemory) return DDERR_NODIRECTDRAWHW;
    const unsigned long long bytes = adapters[0].memory > 0xFFFFFFFFull ? 0xFFFFFFFFull : adapters[0].memory;
    if (total) *total = static_cast<DWORD>(bytes);
    if (free) *free = static_cast<DWORD>(bytes);
    return DD_OK;
  }
};

BOOL CALLBACK CollectMonitor(HMONITOR hMonitor, HDC, LPRECT, LPARAM data) {
  reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(hMonitor);
  return TRUE;
}

}  // namespace

HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA lpCallback, LPVOID lpContext, DWORD dwFlags) {
  if (!lpCallback) return DDERR_INVALIDPARAMS;
  char primaryDescription[] = "Primary Display Driver";
  char primaryName[] = "display";
  if (!lpCallback(nullptr, primaryDescription, primaryName, lpContext, nullptr)) return DD_OK;
  if (!(dwFlags & DDENUM_ATTACHEDSECONDARYDEVICES)) return DD_OK;
  std::vector<HMONITOR> monitors;
  EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, reinterpret_cast<LPARAM>(&monitors));
  for (size_t i = 0; i < monitors.size(); ++i) {
    MONITORINFOEXA mi;
    std::memset(&mi, 0, sizeof mi);
    mi.cbSize = sizeof mi;
    if (!GetMonitorInfoA(monitors[i], reinterpret_cast<LPMONITORINFO>(&mi))) continue;
    GUID guid = {0x67685559u, 0x3106, 0x11D0, {0xB9, 0x71, 0x00, 0xAA, 0x00, 0x34, 0x2F, static_cast<BYTE>(i)}};
    char description[64];
    std::snprintf(description, sizeof description, "Display %u", static_cast<unsigned>(i + 1));
    if (!lpCallback(&guid, description, mi.szDevice, lpContext, monitors[i])) break;
  }
  return DD_OK;
}

HRESULT DirectDrawCreateEx(GUID*, LPVOID* lplpDD, REFIID iid, IUnknown* pUnkOuter) {
  if (!lplpDD || pUnkOuter) return DDERR_INVALIDPARAMS;
  *lplpDD = nullptr;
  if (iid != IID_IDirectDraw7) return E_NOINTERFACE;
  *lplpDD = static_cast<IDirectDraw7*>(new DirectDraw7());
  return DD_OK;
}
