/*
 * Walks the Direct3D adapters, gathers each one's full-screen modes, keeps those whose format the
 * hardware device accepts with a depth format, and pairs the adapter with the monitor it drives.
 * BuildAdapterList drives the rest: CollectModes and AcceptFormat supply the modes, the monitor's
 * name is looked up through Windows and WMI, and FindModeIndex turns the stored width, height and
 * format into an index once both lists are complete. An adapter without usable modes is left out
 * together with its monitor, so one index serves both lists and the numbered settings keys.
 */
#include "AdapterList.h"

#include <algorithm>
#include <cstring>

#include "Utils/FormatString.h"
#include "Wmi/Wmi.h"

// The caps struct has no initialisers of its own; if GetDeviceCaps fails and leaves the zeros,
// AcceptFormat chooses software vertex processing.
AdapterDevice::AdapterDevice() { std::memset(&d3dCaps, 0, sizeof(d3dCaps)); }

AdapterRecord::AdapterRecord() {
  std::memset(&d3dAdapterIdentifier, 0, sizeof(d3dAdapterIdentifier));
  std::memset(&d3ddmDesktop, 0, sizeof(d3ddmDesktop));
}

MonitorQueries MonitorQueries::System() {
  MonitorQueries q;
  q.getMonitorInfo = [](HMONITOR h, MONITORINFOEXA* info) {
    // MONITORINFOEXA begins with the fields of MONITORINFO, and cbSize tells Windows which of the
    // two it gets, so the caller must set it.
    return GetMonitorInfoA(h, reinterpret_cast<LPMONITORINFO>(info));
  };
  q.enumDisplayDevices = [](LPCSTR device, DWORD n, DISPLAY_DEVICEA* dd) { return EnumDisplayDevicesA(device, n, dd, 0); };
  return q;
}

std::string MonitorKey(const char* base, int monitor) {
  // With the base ModeWidth, monitor 0 gives ModeWidth and monitor 2 gives ModeWidth2.
  return monitor == 0 ? std::string(base) : FormatString("%s%i", base, monitor);
}

Node::Entry& ReadMonitorKey(Node& tree, const char* base, int monitor) {
  // A monitor with no numbered key of its own reads the plain one, so it starts from the choice
  // stored for monitor 0.
  return tree.GetEntryOr(FormatString("%s%i", base, monitor), base);
}

void WriteMonitorKey(Node& tree, const char* base, int monitor, int value) {
  tree.GetEntry(MonitorKey(base, monitor)) = Node::Entry(value);
}

bool CompareDisplayModes(const DisplayModeEntry& a, const DisplayModeEntry& b) {
  if (a.Width != b.Width) return a.Width > b.Width;
  if (a.Height != b.Height) return a.Height > b.Height;
  // At the same size X8R8G8B8 (22) comes before R5G6B5 (23). Equal modes compare false both ways,
  // as the sort requires.
  return a.Format < b.Format;
}

// Index 0 means either a match on the first mode or no match at all, and comes back even for an
// adapter that is not in the list; check the list before indexing with it.
DWORD FindModeIndex(const AdapterList& list, DWORD adapter, UINT width, UINT height, D3DFORMAT format) {
  if (adapter >= list.adapters.size()) return 0;
  const std::vector<DisplayModeEntry>& modes = list.adapters[adapter].device.modes;
  for (size_t i = 0; i < modes.size(); ++i)
    if (modes[i].Width == width && modes[i].Height == height && modes[i].Format == format) return static_cast<DWORD>(i);
  return 0;
}

bool FindDepthStencilFormat(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT* out) {
  static const D3DFORMAT kFormats[] = {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D16};
  for (D3DFORMAT f : kFormats) {
    // The format must exist as a depth surface and also work with the display format as render
    // target; out is written only on success.
    if (SUCCEEDED(d3d->CheckDeviceFormat(adapter, type, display, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, f)) &&
        SUCCEEDED(d3d->CheckDepthStencilMatch(adapter, type, display, display, f))) {
      *out = f;
      return true;
    }
  }
  return false;
}

std::wstring ExtractDeviceModel(const std::wstring& text) {
  std::vector<std::wstring> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(L'\\', start);
    if (end == std::wstring::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    // Empty pieces are not counted, so doubled backslashes change nothing. Stepping past the end
    // makes start exceed the size, which ends the loop; text with a single piece gives an empty
    // string.
    start = end + 1;
  }
  return pieces.size() >= 2 ? pieces[1] : std::wstring();
}

namespace {

// The monitor name of one WmiMonitorID instance: the low bytes of UserFriendlyName, at most
// UserFriendlyNameLength and 64 of them, up to the first zero; name untouched when it has none.
void ReadFriendlyName(IWbemClassObject* object, std::string* name) {
  VARIANT length, bytes;
  // Initialised up front so that VariantClear at the end is valid whichever Get failed or was not
  // tried.
  VariantInit(&length);
  VariantInit(&bytes);
  LONG count = 0;
  if (SUCCEEDED(object->Get(L"UserFriendlyNameLength", 0, &length, nullptr, nullptr)) && length.vt == VT_I4)
    count = length.lVal;
  if (count != 0 && SUCCEEDED(object->Get(L"UserFriendlyName", 0, &bytes, nullptr, nullptr)) &&
      (bytes.vt & VT_ARRAY) && bytes.parray) {
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(bytes.parray, 1, &lo);
    SafeArrayGetUBound(bytes.parray, 1, &hi);
    std::string text;
    for (LONG i = lo; i <= hi && i - lo < count && i - lo < 64; ++i) {
      LONG element = 0;
      // WMI delivers 16-bit array elements as 32-bit ones, hence the LONG; just the low byte is
      // kept.
      if (FAILED(SafeArrayGetElement(bytes.parray, &i, &element))) break;
      const char c = static_cast<char>(element & 0xFF);
      if (c == 0) break;
      text += c;
    }
    *name = text;
  }
  VariantClear(&length);
  VariantClear(&bytes);
}

}  // namespace

// COM must already be initialised on the calling thread, otherwise CoCreateInstance fails and the
// name is empty. The device id and the WMI instance name begin differently, so they are matched by
// their second piece alone.
std::string GetMonitorFriendlyName(const DISPLAY_DEVICEA& device) {
  WCHAR id[129] = {0};
  // The buffer is zeroed and one longer than the 128 handed over, so a zero ends it even when the
  // text fills all of them.
  MultiByteToWideChar(CP_ACP, 0, device.DeviceID, -1, id, 128);
  const std::wstring model = ExtractDeviceModel(id);
  std::string name;
  IWbemLocator* locator = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                              reinterpret_cast<LPVOID*>(&locator))) || !locator)
    return name;
  IWbemServices* services = nullptr;
  BSTR ns = SysAllocString(L"ROOT\\WMI");
  const HRESULT connected = locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
  SysFreeString(ns);
  // WMI acts on the client's behalf, so the proxy must allow impersonation before the query is
  // sent.
  if (SUCCEEDED(connected) && services &&
      SUCCEEDED(CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE))) {
    BSTR language = SysAllocString(L"WQL");
    BSTR query = SysAllocString(L"SELECT * FROM WmiMonitorID");
    IEnumWbemClassObject* list = nullptr;
    if (SUCCEEDED(services->ExecQuery(language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                      nullptr, &list)) && list) {
      // Every instance is looked at: the last one of the model names the monitor.
      for (;;) {
        IWbemClassObject* object = nullptr;
        ULONG returned = 0;
        // The query returns at once and this call does the waiting, without a time limit. An error
        // also ends the loop, as no object is returned.
        list->Next(WBEM_INFINITE, 1, &object, &returned);
        if (returned == 0 || !object) break;
        VARIANT instance;
        VariantInit(&instance);
        if (SUCCEEDED(object->Get(L"InstanceName", 0, &instance, nullptr, nullptr)) && instance.vt == VT_BSTR &&
            instance.bstrVal) {
          const std::wstring found = ExtractDeviceModel(instance.bstrVal);
          if (!found.empty() && found == model) ReadFriendlyName(object, &name);
        }
        VariantClear(&instance);
        object->Release();
      }
      list->Release();
    }
    SysFreeString(language);
    SysFreeString(query);
  }
  if (services) services->Release();
  locator->Release();
  return name;
}

namespace {

// Distinct usable modes of one format (width 640 and height 480 at least; refresh rates are
// not told apart).
void CollectModes(IDirect3D9* d3d, UINT adapter, D3DFORMAT format, std::vector<DisplayModeEntry>* modes) {
  const UINT count = d3d->GetAdapterModeCount(adapter, format);
  for (UINT i = 0; i < count; ++i) {
    D3DDISPLAYMODE m;
    if (FAILED(d3d->EnumAdapterModes(adapter, format, i, &m)) || m.Width < 640 || m.Height < 480) continue;
    bool seen = false;
    // Direct3D lists a size once per refresh rate: 1024 by 768 at 60 and 75 Hz becomes one entry.
    for (const DisplayModeEntry& e : *modes) seen = seen || (e.Width == m.Width && e.Height == m.Height && e.Format == m.Format);
    if (seen) continue;
    DisplayModeEntry e;
    e.Width = m.Width;
    e.Height = m.Height;
    e.Format = m.Format;
    modes->push_back(e);
  }
}

// Whether the device takes the format full screen, with its vertex processing and depth format.
bool AcceptFormat(IDirect3D9* d3d, UINT adapter, const D3DCAPS9& caps, D3DFORMAT format, DWORD* behavior,
                  D3DFORMAT* depth) {
  if (FAILED(d3d->CheckDeviceType(adapter, D3DDEVTYPE_HAL, format, format, FALSE))) return false;
  // Every behaviour is confirmed: hardware vertex processing where the device has it.
  *behavior = (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) ? D3DCREATE_HARDWARE_VERTEXPROCESSING
                                                              : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
  return FindDepthStencilFormat(d3d, adapter, D3DDEVTYPE_HAL, format, depth);
}

std::string Cut(const char* text, size_t n) {
  std::string s(text);
  if (s.size() > n) s.resize(n);
  return s;
}

}  // namespace

void BuildAdapterList(IDirect3D9* d3d, Node& tree, AdapterList* list, const MonitorQueries& queries) {
  list->adapters.clear();
  list->monitors.clear();
  const UINT count = d3d ? d3d->GetAdapterCount() : 0;
  for (UINT d = 0; d < count && list->adapters.size() < kMaxAdapters; ++d) {
    AdapterRecord a;
    a.uOrdinal = d;
    d3d->GetAdapterIdentifier(d, 0, &a.d3dAdapterIdentifier);
    d3d->GetAdapterDisplayMode(d, &a.d3ddmDesktop);
    std::vector<DisplayModeEntry> collected;
    CollectModes(d3d, d, D3DFMT_X8R8G8B8, &collected);
    // 16-bit modes are looked for only when no 32-bit mode was found.
    if (collected.empty()) CollectModes(d3d, d, D3DFMT_R5G6B5, &collected);
    // The desktop format is tried even if no collected mode has it, since it decides
    // bCanDoWindowed.
    std::vector<D3DFORMAT> formats{a.d3ddmDesktop.Format};
    for (const DisplayModeEntry& m : collected)
      if (std::find(formats.begin(), formats.end(), m.Format) == formats.end()) formats.push_back(m.Format);
    std::stable_sort(collected.begin(), collected.end(), CompareDisplayModes);

    AdapterDevice& dev = a.device;
    d3d->GetDeviceCaps(d, D3DDEVTYPE_HAL, &dev.d3dCaps);
    for (D3DFORMAT f : formats) {
      DWORD behavior = 0;
      D3DFORMAT depth = D3DFMT_UNKNOWN;
      if (!AcceptFormat(d3d, d, dev.d3dCaps, f, &behavior, &depth)) continue;
      for (const DisplayModeEntry& m : collected) {
        // The collected modes are sorted largest first, so the limit drops the smallest of the
        // format being added.
        if (m.Format != f || dev.modes.size() >= kMaxModes) continue;
        DisplayModeEntry e = m;
        e.dwBehavior = behavior;
        e.DepthStencilFormat = depth;
        dev.modes.push_back(e);
      }
      if (f == a.d3ddmDesktop.Format) dev.bCanDoWindowed = true;
    }
    // The modes were appended format by format: bring them back into the sorted order.
    std::stable_sort(dev.modes.begin(), dev.modes.end(), CompareDisplayModes);
    // Skipped adapters make list positions differ from Direct3D's numbers: if adapter 0 is
    // dropped, adapter 1 sits at index 0 with uOrdinal 1.
    if (dev.modes.empty()) continue;
    a.dwNumDevices = 1;

    MonitorRecord mon;
    mon.hMonitor = d3d->GetAdapterMonitor(d);
    MONITORINFOEXA info;
    std::memset(&info, 0, sizeof(info));
    info.cbSize = sizeof(info);
    if (queries.getMonitorInfo && queries.getMonitorInfo(mon.hMonitor, &info)) mon.rcMonitor = info.rcMonitor;
    mon.szAdapterDesc = Cut(a.d3dAdapterIdentifier.Description, 128);
    mon.szMonitorName = Cut(info.szDevice, 128);
    DISPLAY_DEVICEA dd;
    for (DWORD n = 0; queries.enumDisplayDevices; ++n) {
      std::memset(&dd, 0, sizeof(dd));
      dd.cb = sizeof(dd);
      if (!queries.enumDisplayDevices(info.szDevice, n, &dd)) break;
      if (!(dd.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) continue;
      const std::string friendly = GetMonitorFriendlyName(dd);
      mon.szMonitorName = Cut(friendly.empty() ? dd.DeviceString : friendly.c_str(), 128);
      break;
    }
    if (mon.szMonitorName.empty()) mon.szMonitorName = mon.szAdapterDesc;
    list->adapters.push_back(a);
    list->monitors.push_back(mon);
  }
  // Each adapter remembers the mode its own monitor's keys name.
  for (size_t i = 0; i < list->adapters.size(); ++i) {
    const int m = static_cast<int>(i);
    list->adapters[i].device.dwCurrentMode =
        FindModeIndex(*list, static_cast<DWORD>(i), static_cast<UINT>(ReadMonitorKey(tree, "ModeWidth", m).m_iValue),
                      static_cast<UINT>(ReadMonitorKey(tree, "ModeHeight", m).m_iValue),
                      static_cast<D3DFORMAT>(ReadMonitorKey(tree, "ModeFormat", m).m_iValue));
  }
  // With no adapter kept (no Direct3D, or none usable) the stored choice is left as it is, so
  // that confirming the dialog does not overwrite it.
  if (list->monitors.empty()) return;
  Node::Entry& cur = tree.GetEntry("CurMonitor");
  // The unsigned cast catches negative values too: with two monitors, 1 stays while 2 and -1
  // become 0. Entries of another type are left alone.
  if (cur.m_iType == Node::TYPE_INT && static_cast<unsigned>(cur.m_iValue) >= list->monitors.size()) {
    cur = Node::Entry(0);
  }
}
