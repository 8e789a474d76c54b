// The adapters, their full-screen display modes and the monitors they drive, as the settings
// dialog lists them, with the per-monitor keys of the settings store.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "D3D9/D3D9.h"
#include "Utils/Node.h"
#include "Windows/Windows.h"

struct DisplayModeEntry {
  UINT Width = 0, Height = 0;
  D3DFORMAT Format = D3DFMT_UNKNOWN;
  DWORD dwBehavior = 0;
  D3DFORMAT DepthStencilFormat = D3DFMT_UNKNOWN;
};

struct AdapterDevice {
  D3DDEVTYPE DeviceType = D3DDEVTYPE_HAL;
  std::string strDesc = "HAL";
  D3DCAPS9 d3dCaps;
  bool bCanDoWindowed = false;
  std::vector<DisplayModeEntry> modes;  // at most kMaxModes
  DWORD dwCurrentMode = 0;
  AdapterDevice();
};

struct AdapterRecord {
  UINT uOrdinal = 0;
  D3DADAPTER_IDENTIFIER9 d3dAdapterIdentifier;
  D3DDISPLAYMODE d3ddmDesktop;
  DWORD dwNumDevices = 0;
  AdapterDevice device;
  AdapterRecord();
};

struct MonitorRecord {
  std::string szAdapterDesc;   // up to 128 characters
  std::string szMonitorName;   // up to 128 characters
  HMONITOR hMonitor = nullptr;
  RECT rcMonitor = {0, 0, 0, 0};
  int nLast = -1;
};

// Every kept adapter has its monitor record: both lists hold at most kMaxAdapters entries.
const size_t kMaxAdapters = 10;
const size_t kMaxModes = 150;

struct AdapterList {
  std::vector<AdapterRecord> adapters;
  std::vector<MonitorRecord> monitors;  // monitor i is adapter i
};

// What BuildAdapterList asks Windows of a monitor; tests give their own.
struct MonitorQueries {
  std::function<BOOL(HMONITOR, MONITORINFOEXA*)> getMonitorInfo;
  std::function<BOOL(LPCSTR, DWORD, DISPLAY_DEVICEA*)> enumDisplayDevices;
  static MonitorQueries System();
};

// The per-monitor key names: the plain name for monitor 0, the name and m otherwise; reading
// takes the numbered form first for every m, then the plain one.
std::string MonitorKey(const char* base, int monitor);
Node::Entry& ReadMonitorKey(Node& tree, const char* base, int monitor);
// Stores value under monitor m's key.
void WriteMonitorKey(Node& tree, const char* base, int monitor, int value);

// Larger width first, then larger height, then the smaller format value.
bool CompareDisplayModes(const DisplayModeEntry& a, const DisplayModeEntry& b);
// The first mode of the adapter's device with that size and format, else 0.
DWORD FindModeIndex(const AdapterList& list, DWORD adapter, UINT width, UINT height, D3DFORMAT format);
// D32, D24X8, D24S8, D24X4S4, D16: the first the adapter takes with the display format.
bool FindDepthStencilFormat(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT* out);
// The second backslash-separated piece of a device id ("MONITOR\DEL4026\..." gives "DEL4026").
std::wstring ExtractDeviceModel(const std::wstring& text);
// The monitor's friendly name from the management service; empty when it gives none.
std::string GetMonitorFriendlyName(const DISPLAY_DEVICEA& device);

// Fills both lists from d3d (nothing when null) and clamps "CurMonitor" into a monitor list
// that is not empty.
void BuildAdapterList(IDirect3D9* d3d, Node& tree, AdapterList* list,
                      const MonitorQueries& queries = MonitorQueries::System());
