// Other programs' desktop windows over the process's own desktop window.
#pragma once

namespace Platform {

// The registered message (RegisterWindowMessageA) that the process's desktop windows (children of
// the desktop shell's "WorkerW") get posted with a display: wParam 1 when a window of another
// program, of the EWMH desktop type (a file manager's desktop with its icons), comes to cover half
// a screen or more, so that the desktop window is not seen; 0 when none does any more.
constexpr char kForeignDesktopMessage[] = "ForeignDesktopWindow";
// What the last look found (false before the first desktop window, and headless).
bool ForeignDesktopShown();

}  // namespace Platform
