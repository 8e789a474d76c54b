// A monitor's EDID on a real X server: an output's "EDID" property names the monitor display
// device and the management service's monitor instance.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Windows/WinX11.h"
#include "Windows/Windows.h"
#include "Wmi/Wmi.h"
#include "common/EdidFixture.h"
#include "common/TestSupport.h"

// The X headers declare a BOOL of their own, which would clash with the one from Windows.h, so it
// is renamed while they are read.
#define BOOL X11_BOOL
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#undef BOOL

namespace {

// Returns the code it was given, so a failing step can print its reason and leave the child in one
// statement.
int Fail(int code, const char* what) {
  std::fprintf(stderr, "monitor_edid: %s\n", what);
  return code;
}

bool MonitorDevice(DISPLAY_DEVICEA* dd) {
  // The size field must be filled in before the call, and clearing the rest keeps an earlier
  // answer from being mistaken for a new one.
  std::memset(dd, 0, sizeof *dd);
  dd->cb = sizeof *dd;
  return EnumDisplayDevicesA("\\\\.\\DISPLAY1", 0, dd, 0) != FALSE;
}

}  // namespace

HM_CHILD(monitor_edid) {
  (void)args;
  Display* x = static_cast<Display*>(Platform::GetX11Display());
  if (!x) return Fail(20, "no display");
  DISPLAY_DEVICEA dd;
  // No monitor may be listed yet, which shows that the later success comes from the property set
  // below.
  if (MonitorDevice(&dd)) return Fail(21, "no monitor device without an EDID");
  int n = 0;
  XRRMonitorInfo* m = XRRGetMonitors(x, DefaultRootWindow(x), True, &n);
  if (!m || n < 1 || m[0].noutput < 1) return Fail(22, "the server has no monitor with an output");
  // Copied out before the monitor list is freed, because the output array belongs to that list.
  const RROutput output = m[0].outputs[0];
  XRRFreeMonitors(m);
  const std::vector<unsigned char> edid = edid_fixture::Block("DEL", 0x4026, "DELL U2415");
  XRRChangeOutputProperty(x, output, XInternAtom(x, "EDID", False), XA_INTEGER, 8, PropModeReplace, edid.data(),
                          static_cast<int>(edid.size()));
  // The property request is only queued until now. Waiting for the server to process it makes sure
  // the enumeration below can see the EDID.
  XSync(x, False);
  if (!MonitorDevice(&dd)) return Fail(23, "the monitor device of the EDID");
  if (std::strcmp(dd.DeviceID, "MONITOR\\DEL4026\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0000") != 0)
    return Fail(24, dd.DeviceID);
  const std::vector<Platform::MonitorIdentity> ids = Platform::MonitorIdentities();
  if (ids.size() != 1 || ids[0].model != "DEL4026" || ids[0].name != "DELL U2415") return Fail(25, "the identity");
  return 0;
}

TEST(MonitorEdidX11, AnOutputsEdidPropertyNamesItsMonitor) {
  hmtest::XServer server;
  if (!server.Running()) GTEST_SKIP() << "Xvfb could not start here";
  // Set only around the spawn, so that the child inherits the display and later tests in this
  // process do not.
  setenv("DISPLAY", server.Display().c_str(), 1);
  auto child = hmtest::SpawnChild("monitor_edid");
  unsetenv("DISPLAY");
  EXPECT_EQ(child.Wait(), 0) << "see the child's message";
}
