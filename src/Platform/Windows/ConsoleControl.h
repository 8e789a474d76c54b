// Console control events from other stand-ins. Platform-internal.
#pragma once

namespace Platform {

// The X display connection is lost: once per process, the warning line and CTRL_LOGOFF_EVENT to
// the console control handlers; when none takes it, unhandled runs. Returns at once (the event is
// delivered on the handlers' thread), so it may be called from inside Xlib on any thread.
void RaiseDisplayLost(void (*unhandled)());

}  // namespace Platform
