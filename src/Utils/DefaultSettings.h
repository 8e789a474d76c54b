// The settings' guess of the machine, shared by the renderer's defaults and the settings module's,
// so that a settings dialog confirmed untouched stores what the renderer would use anyway.
#pragma once

#include "Windows/Windows.h"

struct TDefaultSettings {
  int graphicsQuality, useDesktopRes, modeWidth, modeHeight, modeFormat;
};
// From the video memory in whole MiB, the pixel shader version (major * 10 + minor) and the
// vendor id of adapter 0. The quality is one of the two the settings know: 4 high, 0 normal.
TDefaultSettings GuessDefaultSettings(DWORD videoMemoryMB, int pixelShaderVersion, DWORD vendorId);
