// Application helpers of the frame.
#pragma once

namespace DXUtil {

enum TimerCommand { TIMER_START = 1, TIMER_STOP = 2, TIMER_GETAPPTIME = 5 };

// An application clock that can be stopped: start (1) and stop (2) return 0, application time (5)
// the seconds counted while running; any other command -1 and no change.
float Timer(int command);

}  // namespace DXUtil
