// Test seam of the display devices: the monitors' EDIDs without a real monitor.
#pragma once

#include <vector>

namespace Platform {
namespace DisplayDevicesTest {

// From now on monitor i (\\.\DISPLAY<i+1>) has edids[i] as its EDID (an empty one: none) in
// place of what XRandR reports; outputs beyond the monitors count for the monitor list of the
// management service too.
void SetOutputEdids(const std::vector<std::vector<unsigned char>>& edids);
// Back to XRandR.
void ClearOutputEdids();

}  // namespace DisplayDevicesTest
}  // namespace Platform
