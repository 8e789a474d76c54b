// Tells a running renderer to read its settings again: the registered "OrvindeReloadRegInfoMessage"
// posted to its window, or to every top-level window when none is found.
#pragma once

#include "Windows/Windows.h"

extern const char* const kRendererFileName;  // "Hollowmere 3D Screensaver.exe"

// The desktop's program manager window, the shell view, its icon list view and a renderer
// window (a window of class "Direct3D Window" whose process runs the renderer), each null when
// not found.
void FindDesktopWindows(HWND* pProgman, HWND* pShellView, HWND* pListView, HWND* pRenderer);
// Whether the window belongs to a process of the renderer's program file.
bool IsRendererWindow(HWND hWnd);
void NotifyRendererReload();
