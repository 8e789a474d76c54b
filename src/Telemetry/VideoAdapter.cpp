/*
 * Finds the graphics adapter behind a monitor and reads its memory size or name from WMI. The
 * monitor handle leads through DirectDraw to a display device name, through EnumDisplayDevices to
 * that device's plug-and-play id, and through the id to a Win32_VideoController object.
 * QueryController runs this chain with the COM set-up and hands the matching object to a callback,
 * which must read what it needs before the object is released.
 */
#include "Telemetry/VideoAdapter.h"

#include <cwchar>
#include <string>

#include "DDraw/DDraw.h"
#include "Wmi/Wmi.h"

namespace {

struct SearchRecord {
  HMONITOR monitor;
  char driverName[512];
  bool found;
};

// DirectDraw also reports the primary display with a null monitor, which does not match a real
// handle; the entry that matches carries a name such as \\.\DISPLAY1.
BOOL CALLBACK FindMonitorDevice(GUID*, LPSTR, LPSTR lpDriverName, LPVOID lpContext, HMONITOR hm) {
  SearchRecord* r = static_cast<SearchRecord*>(lpContext);
  if (hm == r->monitor && lpDriverName) {
    r->found = true;
    std::snprintf(r->driverName, sizeof r->driverName, "%s", lpDriverName);
  }
  return DDENUMRET_OK;  // the last matching device wins
}

bool EqualNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  // Equal only when both texts end together: DISPLAY1 against DISPLAY10 leaves a '0' and fails.
  return *a == *b;
}

// Runs the controller query; for the controller whose PNPDeviceID holds the monitor's device id,
// calls found with it. False when no controller matched.
template <class Found>
bool QueryController(HMONITOR hMonitor, Found found) {
  WCHAR id[512];
  // An empty id would match every controller, an unset one anything at all.
  if (FAILED(GetMonitorDeviceId(hMonitor, id)) || id[0] == 0) return false;
  // A failure can mean that the thread already uses COM in another mode, so the query goes on
  // regardless; only a success, S_FALSE included, has to be balanced by CoUninitialize.
  const HRESULT init = CoInitialize(nullptr);
  bool matched = false;
  IWbemLocator* locator = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                 reinterpret_cast<LPVOID*>(&locator)))) {
    IWbemServices* services = nullptr;
    BSTR ns = SysAllocString(L"\\\\.\\root\\cimv2");
    if (SUCCEEDED(locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services))) {
      CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                        RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
      IEnumWbemClassObject* list = nullptr;
      BSTR cls = SysAllocString(L"Win32_VideoController");
      if (SUCCEEDED(services->CreateInstanceEnum(cls, 0, nullptr, &list)) && list) {
        list->Reset();
        IWbemClassObject* objects[10] = {nullptr};
        ULONG returned = 0;
        // Waits up to five seconds for up to ten controllers. The returned count covers what
        // arrived even at a timeout, so it, not the result code, bounds the loop.
        list->Next(5000, 10, objects, &returned);
        for (ULONG i = 0; i < returned; ++i) {
          // The loop goes on after a match because each returned object has to be released.
          if (!matched) {
            VARIANT pnp;
            VariantInit(&pnp);
            if (SUCCEEDED(objects[i]->Get(L"PNPDeviceID", 0, &pnp, nullptr, nullptr)) && pnp.vt == VT_BSTR &&
                pnp.bstrVal && std::wcsstr(pnp.bstrVal, id)) {
              matched = true;
              found(objects[i]);
            }
            VariantClear(&pnp);
          }
          objects[i]->Release();
        }
        list->Release();
      }
      SysFreeString(cls);
      services->Release();
    }
    SysFreeString(ns);
    locator->Release();
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return matched;
}

}  // namespace

HRESULT GetMonitorDeviceId(HMONITOR hMonitor, WCHAR* pBuffer) {
  if (!pBuffer) return E_FAIL;
  SearchRecord record;
  std::memset(&record, 0, sizeof record);
  record.monitor = hMonitor;
  if (FAILED(DirectDrawEnumerateExA(FindMonitorDevice, &record, DDENUM_ATTACHEDSECONDARYDEVICES)) || !record.found)
    return E_FAIL;
  DISPLAY_DEVICEA dd;
  for (DWORD i = 0;; ++i) {
    std::memset(&dd, 0, sizeof dd);
    dd.cb = sizeof dd;
    if (!EnumDisplayDevicesA(nullptr, i, &dd, 0)) break;
    if ((dd.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) || !(dd.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) ||
        !EqualNoCase(dd.DeviceName, record.driverName))
      continue;
    // Length -1 converts the terminating zero too, so a result of 0 means failure, not an empty
    // id.
    const int n = MultiByteToWideChar(CP_ACP, 0, dd.DeviceID, -1, pBuffer, 512);
    if (n <= 0) return E_FAIL;
    pBuffer[511] = 0;
    return S_OK;
  }
  return E_FAIL;
}

HRESULT GetVideoMemoryViaWMI(HMONITOR hMonitor, DWORD* pdwVideoMemory) {
  if (pdwVideoMemory) *pdwVideoMemory = 0;
  bool read = false;
  QueryController(hMonitor, [&](IWbemClassObject* object) {
    VARIANT ram;
    VariantInit(&ram);
    // A uint32 property can arrive as VT_I4; ulVal reads the same bits unsigned, so 0x80000000
    // gives 2147483648 bytes, not a negative size.
    if (SUCCEEDED(object->Get(L"AdapterRAM", 0, &ram, nullptr, nullptr)) && (ram.vt == VT_UI4 || ram.vt == VT_I4)) {
      if (pdwVideoMemory) *pdwVideoMemory = ram.ulVal;
      read = true;
    }
    VariantClear(&ram);
  });
  return read ? S_OK : E_FAIL;
}

std::string GetVideoAdapterNameViaWMI(HMONITOR hMonitor) {
  std::string name;
  QueryController(hMonitor, [&](IWbemClassObject* object) {
    VARIANT v;
    VariantInit(&v);
    // A character outside ASCII becomes '?', one per UTF-16 unit.
    if (SUCCEEDED(object->Get(L"Name", 0, &v, nullptr, nullptr)) && v.vt == VT_BSTR && v.bstrVal)
      for (const WCHAR* c = v.bstrVal; *c; ++c) name += *c < 0x80 ? static_cast<char>(*c) : '?';
    VariantClear(&v);
  });
  return name;
}
