// The tests' clocks stand still between frames: the testing-mode clock, which only moves when
// the frame ticks it.
#include "Utils/CTimer.h"

namespace {
const bool kDebugClock = (g_nUseDebugTimer = 1, true);
}  // namespace
