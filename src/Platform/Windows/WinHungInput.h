// No Win32 counterpart, beside SetHungInputHandler: what a press given to the hung-input handler
// was pressed with.
#pragma once

#include "Windows/WinWindows.h"

// Whether a Ctrl key was down at the press: the state its thread would have read with
// GetKeyState on taking it (the key messages queued before the press count, the keyboard's state
// seconds later when the press is found waiting does not). Only for the message the running
// handler was given, on the handler's thread; FALSE for any other.
BOOL GetHungInputCtrlState(const MSG* lpMsg);
