// The memory of the graphics adapter that drives a monitor, through its display device and the
// video-controller class of the management service.
#pragma once

#include "Windows/Windows.h"

// The plug-and-play id of the display device that shows the monitor; E_FAIL when none does.
HRESULT GetMonitorDeviceId(HMONITOR hMonitor, WCHAR* pBuffer /* 512 characters */);
// *pdwVideoMemory := the adapter's memory in bytes (0 first, and on any failure).
HRESULT GetVideoMemoryViaWMI(HMONITOR hMonitor, DWORD* pdwVideoMemory);
// The name of the adapter that drives the monitor (the GL renderer's for the rendering one), or "".
std::string GetVideoAdapterNameViaWMI(HMONITOR hMonitor);
