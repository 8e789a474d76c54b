/*
 * Derives default settings from the machine in one pass: vendor and shader version choose the
 * tier, then video memory grades quality and resolution within it.
 */
#include "DefaultSettings.h"

TDefaultSettings GuessDefaultSettings(DWORD videoMemoryMB, int pixelShaderVersion, DWORD vendorId) {
  TDefaultSettings d = {0, 0, 800, 600, 22};
  const bool knownVendor = vendorId == 0x10DE || vendorId == 0x1002;
  // A known vendor qualifies from shader 1.4, others from 3.0. With 200 MiB such a card is graded
  // 3, which the last step turns into 0, yet it keeps the desktop resolution.
  if ((knownVendor && pixelShaderVersion >= 14) || pixelShaderVersion >= 30) {
    if (videoMemoryMB > 256) {
      d.graphicsQuality = 4;
      d.useDesktopRes = 1;
    } else if (videoMemoryMB > 128) {
      d.graphicsQuality = 3;
      d.useDesktopRes = 1;
    } else {
      d.graphicsQuality = videoMemoryMB > 64 ? 2 : 1;
    }
    d.modeWidth = 1024;
    d.modeHeight = 768;
  } else {
    d.graphicsQuality = pixelShaderVersion >= 14 && videoMemoryMB > 64 ? 1 : 0;
  }
  if (videoMemoryMB < 16) d.modeFormat = 23;
  // The settings know two qualities: high (4) and normal (0).
  d.graphicsQuality = d.graphicsQuality == 4 ? 4 : 0;
  return d;
}
