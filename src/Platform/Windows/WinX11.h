// X11 objects behind windows, for other stand-ins (the Direct3D device presents into them).
// Platform-internal: product code never includes this header.
#pragma once

#include <vector>

#include "Windows/WinTypes.h"

namespace Platform {

// The process's X display (an Xlib Display*, opened with XInitThreads on first use), or
// nullptr headless ($DISPLAY unset or unreachable). Shared: do not close it.
void* GetX11Display();
// Makes the loss of a connection of this process (the X server ended) an orderly end instead of
// Xlib's exit(): the first loss on any connection destroys the windows or tells the console
// control handlers (CTRL_LOGOFF_EVENT); calls on a lost connection return at once. Every
// connection the platform opens is watched; threads that read one must hold its lock while they
// do (XLockDisplay, or a mutex of their own around every use), as only one reader gets the error.
void WatchX11Connection(void* display);
// XOpenDisplay (nullptr name: $DISPLAY) of a watched connection, the I/O-error handler in place
// before it opens: nullptr when no server answers, and also when the server ended during the
// opening (its round trips), which is then the same loss as on an open connection.
void* OpenX11Connection(const char* name);
// Runs one turn of a toolkit's loop (GDK goes on with what a lost connection did not answer, and
// crashes): false, at once, when the connection is or was lost during it; the toolkit is then
// called no more. A loss inside the turn leaves it by a long jump: frames between are not unwound.
bool RunUntilX11Loss(void (*turn)(void*), void* arg);
// Whether a connection was lost: the reading threads end.
bool X11ConnectionLost();
// The X11 Window (XID) of a window of this process, 0 headless or for a bad handle.
unsigned long GetX11Window(HWND hWnd);
// Default screen of GetX11Display(), -1 headless.
int GetX11Screen();
// The monitor of an X screen (its primary one, else its first), nullptr headless or for a screen
// that does not exist. Monitors of other screens than the default one lie to the right of it.
HMONITOR GetX11ScreenMonitor(int screen);
// The XRandR monitors of every X screen, in EnumDisplayMonitors order (empty headless): each with
// its handle, its rectangle on the virtual desktop, its X screen and its first output (0: none,
// as for a monitor made by `xrandr --setmonitor ... none`).
struct X11MonitorInfo {
  HMONITOR monitor = nullptr;
  RECT rc{};
  bool primary = false;
  int screen = -1;
  unsigned long output = 0;
};
std::vector<X11MonitorInfo> GetX11Monitors();
// While set (a thread holding the display's lock, XLockDisplay, for requests it then syncs), the X
// errors this thread reads are stored in *code instead of reported; nullptr ends it.
void TrapX11Errors(int* code);
// The pixel value of a COLORREF in the default visual of GetX11Display() (0 headless).
unsigned long GetX11Pixel(COLORREF colour);

}  // namespace Platform
