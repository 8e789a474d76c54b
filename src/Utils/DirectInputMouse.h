// The process-wide DirectInput mouse: the device (null when DirectInput is missing) and the mouse
// totals its readers accumulate.
#pragma once

#include "DInput/DInput.h"
#include "Windows/Windows.h"

class DirectInputMouse {
 public:
  explicit DirectInputMouse(IDirectInputDevice8A* pDevice) : m_pDevice(pDevice) {}
  ~DirectInputMouse();
  DirectInputMouse(const DirectInputMouse&) = delete;
  DirectInputMouse& operator=(const DirectInputMouse&) = delete;

  IDirectInputDevice8A* GetDevice() const { return m_pDevice; }
  // Reads the device; when that succeeds its x, y and wheel motion are added to the totals and
  // its buttons are kept. Returns the totals (and the last buttons).
  const DIMOUSESTATE& Update();
  const DIMOUSESTATE& GetState() const { return m_State; }

 private:
  IDirectInputDevice8A* m_pDevice;
  DIMOUSESTATE m_State = {0, 0, 0, {0, 0, 0, 0}};
};

// The instance DirectInput is created with; CD3DApplication::Create remembers the program's.
void SetDirectInputInstance(HINSTANCE hInstance);
// The first call creates DirectInput and the mouse with the standard mouse format; a failure is
// logged and leaves the record without a device. Later calls return the same record.
DirectInputMouse* GetDirectInputMouse();
