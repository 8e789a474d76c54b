/*
 * Answers EnumDisplayDevicesA from what Linux knows about the hardware. Called without a device
 * name, it lists one display device per monitor and describes it with the first graphics card
 * found in sysfs, or with a software renderer when there is none. Called with the name of such a
 * device, it describes the monitor there from the identity in its EDID. The sysfs root and the
 * EDIDs can be replaced by test data, which s_lock guards; the lock is held just long enough to
 * copy or set them.
 */
#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "Windows/WinWindows.h"
#include "Windows/WinDisplayDevices.h"
#include "Windows/DisplayDevicesTest.h"
#include "Windows/Edid.h"
#include "Windows/WindowInternal.h"

namespace Platform {

namespace {

std::mutex s_lock;
std::string s_sysfs;
// Kept apart from s_edids because an empty list that has been set means "no outputs", not "ask the
// X server".
bool s_edidsSet = false;
std::vector<std::vector<unsigned char>> s_edids;

std::string Sysfs() {
  std::lock_guard<std::mutex> g(s_lock);
  return s_sysfs.empty() ? std::string("/sys") : s_sysfs;
}

// The first line of a small sysfs file ("" when missing).
std::string ReadLine(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  if (f) std::getline(f, line);
  return line;
}

// Base 0 takes both the hexadecimal and the decimal files: "0x10de" gives 4318. The number must be
// followed by the end, a newline or a space. On failure *pValue is left alone, so a caller's
// preset 0 stands.
bool ParseNumber(const std::string& text, unsigned long long* pValue) {
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (end == text.c_str() || (*end && *end != '\n' && *end != ' ')) return false;
  *pValue = v;
  return true;
}

}  // namespace

namespace DisplayDevicesTest {

void SetOutputEdids(const std::vector<std::vector<unsigned char>>& edids) {
  std::lock_guard<std::mutex> g(s_lock);
  s_edidsSet = true;
  s_edids = edids;
}

void ClearOutputEdids() {
  std::lock_guard<std::mutex> g(s_lock);
  s_edidsSet = false;
  s_edids.clear();
}

}  // namespace DisplayDevicesTest

// The index is the monitor's place in the whole list, not in the result: of three monitors whose
// second has no readable EDID, the entries returned have indexes 0 and 2.
std::vector<MonitorIdentity> MonitorIdentities() {
  std::vector<std::vector<unsigned char>> edids;
  bool seam;
  {
    std::lock_guard<std::mutex> g(s_lock);
    seam = s_edidsSet;
    if (seam) edids = s_edids;
  }
  if (!seam) {
    for (const win::MonitorRect& m : win::X11Monitors()) {
      // Added before the EDID is asked for, so that a monitor without one still takes up its
      // place.
      edids.emplace_back();
      win::X11OutputEdid(m.output, &edids.back());
    }
  }
  std::vector<MonitorIdentity> out;
  for (size_t i = 0; i < edids.size(); ++i) {
    EdidIdentity id;
    if (ParseEdid(edids[i].data(), edids[i].size(), &id))
      out.push_back({static_cast<unsigned>(i), EdidModel(id), id.name});
  }
  return out;
}

void SetSysfsRootForTests(const std::string& root) {
  std::lock_guard<std::mutex> g(s_lock);
  s_sysfs = root;
}

std::vector<VideoAdapter> VideoAdapters() {
  std::vector<std::pair<int, VideoAdapter>> cards;
  std::error_code ec;
  const std::string drm = Sysfs() + "/class/drm";
  // With ec, a missing directory gives an empty range instead of an exception, and the software
  // renderer below is reported.
  for (const auto& entry : std::filesystem::directory_iterator(drm, ec)) {
    const std::string base = entry.path().filename().string();
    // Takes "card0" and "card10" but not connectors such as "card0-HDMI-A-1". The size test is
    // needed because all_of is true for the empty rest of a bare "card".
    if (base.compare(0, 4, "card") != 0 || base.size() == 4 ||
        !std::all_of(base.begin() + 4, base.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const std::string dev = entry.path().string() + "/device/";
    unsigned long long vendor = 0, device = 0, subVendor = 0, subDevice = 0, revision = 0;
    if (!ParseNumber(ReadLine(dev + "vendor"), &vendor) || !ParseNumber(ReadLine(dev + "device"), &device)) continue;
    ParseNumber(ReadLine(dev + "subsystem_vendor"), &subVendor);
    ParseNumber(ReadLine(dev + "subsystem_device"), &subDevice);
    ParseNumber(ReadLine(dev + "revision"), &revision);
    char id[128];
    // The subsystem's device comes before its vendor: device 0x8613 of vendor 0x1043 gives
    // SUBSYS_86131043.
    std::snprintf(id, sizeof id, "PCI\\VEN_%04llX&DEV_%04llX&SUBSYS_%04llX%04llX&REV_%02llX", vendor & 0xFFFF,
                  device & 0xFFFF, subDevice & 0xFFFF, subVendor & 0xFFFF, revision & 0xFF);
    VideoAdapter a{id, "", 0, false, false};
    std::error_code lec;
    // The link's target is the driver's directory, whose last part is the driver's name.
    const auto driver = std::filesystem::read_symlink(dev + "driver", lec);
    a.name = lec ? std::string("PCI display adapter") : driver.filename().string();
    unsigned long long vram = 0;
    if (ParseNumber(ReadLine(dev + "mem_info_vram_total"), &vram) && vram > 0) {
      a.memory = vram;
      a.hasMemory = true;
    }
    cards.emplace_back(std::atoi(base.c_str() + 4), a);
  }
  // The directory comes in no set order; sorting by number rather than name puts card2 before
  // card10.
  std::sort(cards.begin(), cards.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<VideoAdapter> out;
  for (auto& c : cards) out.push_back(c.second);
  // The result therefore has at least one entry, which EnumDisplayDevicesA relies on when it takes
  // adapters[0].
  if (out.empty()) {
    VideoAdapter a{"SOFTWARE\\MESA", "Mesa software renderer", 0, false, true};
    struct sysinfo si;
    if (sysinfo(&si) == 0) {
      // totalram counts units of mem_unit bytes; it is widened first so that the product is not
      // cut to a narrower type.
      a.memory = static_cast<unsigned long long>(si.totalram) * si.mem_unit;
      a.hasMemory = a.memory > 0;
    }
    out.push_back(a);
  }
  return out;
}

}  // namespace Platform

namespace {

BOOL CALLBACK CollectMonitor(HMONITOR hMonitor, HDC, LPRECT, LPARAM data) {
  reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(hMonitor);
  return TRUE;
}

// The monitor of adapter `adapter` (device 0 only).
BOOL EnumMonitorDevice(LPCSTR adapter, DWORD iDevNum, PDISPLAY_DEVICEA lpDisplayDevice,
                       const std::vector<HMONITOR>& monitors) {
  if (iDevNum != 0) return FALSE;
  for (size_t i = 0; i < monitors.size(); ++i) {
    MONITORINFOEXA mi;
    std::memset(&mi, 0, sizeof mi);
    mi.cbSize = sizeof mi;
    if (!GetMonitorInfoA(monitors[i], reinterpret_cast<LPMONITORINFO>(&mi)) || std::strcmp(mi.szDevice, adapter) != 0)
      continue;
    for (const Platform::MonitorIdentity& id : Platform::MonitorIdentities()) {
      // Joins two lists by position: this holds only while EnumDisplayMonitors and
      // MonitorIdentities go through the monitors in the same order.
      if (id.index != i) continue;
      // The caller's cb is put back after the structure is cleared.
      const DWORD cb = lpDisplayDevice->cb;
      std::memset(lpDisplayDevice, 0, sizeof *lpDisplayDevice);
      lpDisplayDevice->cb = cb;
      std::snprintf(lpDisplayDevice->DeviceName, sizeof lpDisplayDevice->DeviceName, "%s\\Monitor0", adapter);
      std::snprintf(lpDisplayDevice->DeviceString, sizeof lpDisplayDevice->DeviceString, "Generic PnP Monitor");
      std::snprintf(lpDisplayDevice->DeviceID, sizeof lpDisplayDevice->DeviceID,
                    "MONITOR\\%s\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\%04u", id.model.c_str(), id.index);
      std::snprintf(lpDisplayDevice->DeviceKey, sizeof lpDisplayDevice->DeviceKey,
                    "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\"
                    "{4d36e96e-e325-11ce-bfc1-08002be10318}\\%04u", id.index);
      lpDisplayDevice->StateFlags = DISPLAY_DEVICE_ACTIVE | DISPLAY_DEVICE_ATTACHED;
      return TRUE;
    }
    // The device was found but its monitor has no identity, so there is nothing to describe.
    return FALSE;
  }
  return FALSE;
}

}  // namespace

BOOL EnumDisplayDevicesA(LPCSTR lpDevice, DWORD iDevNum, PDISPLAY_DEVICEA lpDisplayDevice, DWORD) {
  if (!lpDisplayDevice) return FALSE;
  std::vector<HMONITOR> monitors;
  EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, reinterpret_cast<LPARAM>(&monitors));
  if (lpDevice) return EnumMonitorDevice(lpDevice, iDevNum, lpDisplayDevice, monitors);
  // Callers count iDevNum up from 0 until this FALSE ends the list.
  if (iDevNum >= monitors.size()) return FALSE;
  MONITORINFOEXA mi;
  std::memset(&mi, 0, sizeof mi);
  mi.cbSize = sizeof mi;
  if (!GetMonitorInfoA(monitors[iDevNum], reinterpret_cast<LPMONITORINFO>(&mi))) return FALSE;
  const std::vector<Platform::VideoAdapter> adapters = Platform::VideoAdapters();
  const DWORD cb = lpDisplayDevice->cb;
  std::memset(lpDisplayDevice, 0, sizeof *lpDisplayDevice);
  lpDisplayDevice->cb = cb;
  std::snprintf(lpDisplayDevice->DeviceName, sizeof lpDisplayDevice->DeviceName, "%s", mi.szDevice);
  std::snprintf(lpDisplayDevice->DeviceString, sizeof lpDisplayDevice->DeviceString, "%s", adapters[0].name.c_str());
  std::snprintf(lpDisplayDevice->DeviceID, sizeof lpDisplayDevice->DeviceID, "%s", adapters[0].pnpDeviceId.c_str());
  lpDisplayDevice->StateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | ((mi.dwFlags & MONITORINFOF_PRIMARY) ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
  return TRUE;
}
