// Test seams of the DirectInput stand-in.
#pragma once

#include "DInput/DInput.h"

namespace Platform {
namespace DInputTest {

// The device is taken away, as by another program with exclusive access: its next
// GetDeviceState answers DIERR_INPUTLOST and leaves it unacquired.
void LoseInput(IDirectInputDevice8A* device);
// While non-zero, DirectInput8Create fails with this result, as where DirectInput is missing.
void FailCreation(HRESULT result);
// DirectInput objects and devices alive in the process.
unsigned LiveObjects();

}  // namespace DInputTest
}  // namespace Platform
