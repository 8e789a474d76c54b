// Display devices: the adapter behind each monitor. Only what the programs use.
#pragma once

#include <string>
#include <vector>

#include "Windows/WinTypes.h"

#define DISPLAY_DEVICE_ATTACHED_TO_DESKTOP 0x00000001u
#define DISPLAY_DEVICE_ACTIVE 0x00000001u
#define DISPLAY_DEVICE_ATTACHED 0x00000002u
#define DISPLAY_DEVICE_PRIMARY_DEVICE 0x00000004u
#define DISPLAY_DEVICE_MIRRORING_DRIVER 0x00000008u

typedef struct _DISPLAY_DEVICEA {
  DWORD cb;
  CHAR DeviceName[32];
  CHAR DeviceString[128];
  DWORD StateFlags;
  CHAR DeviceID[128];
  CHAR DeviceKey[128];
} DISPLAY_DEVICEA, *PDISPLAY_DEVICEA;

// Adapters (lpDevice null): one per monitor in EnumDisplayMonitors order, named as its
// MONITORINFOEXA szDevice, all driven by the system's rendering adapter (Linux offers no
// monitor-to-card map that X and DRM agree on): its DeviceID is that adapter's plug-and-play id.
// Monitors of an adapter (lpDevice its DeviceName): the one monitor of that name whose EDID
// (XRandR's "EDID" output property) reads, as device 0: DeviceName "<adapter>\Monitor0",
// DeviceString "Generic PnP Monitor", DeviceID "MONITOR\<model>\{4d36e96e-...}\<index, 4 digits>"
// (model as Platform::EdidModel), active and attached. Headless, without an EDID or for an
// unreadable one the adapter lists no monitor.
BOOL EnumDisplayDevicesA(LPCSTR lpDevice, DWORD iDevNum, PDISPLAY_DEVICEA lpDisplayDevice, DWORD dwFlags);

namespace Platform {

// A graphics adapter as DRM sysfs describes it, or the software renderer when no card renders.
struct VideoAdapter {
  std::string pnpDeviceId;   // "PCI\\VEN_1002&DEV_73BF&SUBSYS_0E3A1002&REV_C1", or "SOFTWARE\\MESA"
  std::string name;          // from the card's driver ("amdgpu"), or "Mesa software renderer"
  unsigned long long memory; // bytes: dedicated VRAM when the driver reports it; 0 unknown
  bool hasMemory;
  bool software;
};
// Cards of /sys/class/drm (each cardN with a PCI device, in number order), or the software one.
// The first is the rendering adapter. The software adapter's memory is the system's RAM, as
// Mesa's software renderer reports it.
std::vector<VideoAdapter> VideoAdapters();
// A monitor whose EDID reads: its index in EnumDisplayMonitors order (of the test seam's list
// under DisplayDevicesTest) and what the EDID tells.
struct MonitorIdentity {
  unsigned index;
  std::string model;  // "DEL4026"
  std::string name;   // the EDID's monitor name, empty when it has none
};
// Every monitor with a readable EDID, in monitor order; none headless.
std::vector<MonitorIdentity> MonitorIdentities();
// Test seam: the folder that stands for /sys (empty: the real one).
void SetSysfsRootForTests(const std::string& root);

}  // namespace Platform
