// Xlib's internal header defines macros of common names (Data, GetReq, ...): it stays in this file.
#include "Windows/WinX11Lock.h"

#include <X11/Xlibint.h>

namespace Platform {
namespace win {

void TakeDisplayLock(void* display) {
  Display* dpy = static_cast<Display*>(display);
  LockDisplay(dpy);
}

}  // namespace win
}  // namespace Platform
