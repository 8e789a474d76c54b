// The mouse behind the DirectInput device. Platform-internal.
#pragma once

#include <memory>

#include "Windows/WinTypes.h"

namespace dinput {

class MouseSource {
 public:
  virtual ~MouseSource() = default;
  // Motion from now on counts; what happened before is dropped.
  virtual void Restart() = 0;
  // Motion since the last read or restart, and the buttons now (0x80 down).
  virtual void Read(LONG* dx, LONG* dy, LONG* dz, BYTE buttons[4]) = 0;
};

// The X11 pointer when the process has a display, else a mouse that never moves.
std::unique_ptr<MouseSource> CreateMouseSource();

}  // namespace dinput
