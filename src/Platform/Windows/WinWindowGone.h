// No Win32 counterpart: a window of this process that the display server destroyed with a
// foreign ancestor (another program's window it was made in) is given to the handler at once, on
// a thread of the platform, before its own thread hears of it (WM_DESTROY at its next message),
// which it may not do for a long while (a step that blocks). NULL removes the handler; a change
// waits until a call of it that is running has returned (unless made from it). X11 only.
#pragma once

#include "Windows/WinTypes.h"

typedef void (*WINDOWGONEPROC)(HWND hWnd);
void SetWindowGoneHandler(WINDOWGONEPROC lpfnHandler);
