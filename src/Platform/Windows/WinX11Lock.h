// The display's own (internal) lock of Xlib, apart from XLockDisplay's user lock.
// Platform-internal.
#pragma once

namespace Platform {
namespace win {

// Takes the internal lock of an Xlib Display* as Xlib's own calls do on entry (LockDisplay).
void TakeDisplayLock(void* display);

}  // namespace win
}  // namespace Platform
