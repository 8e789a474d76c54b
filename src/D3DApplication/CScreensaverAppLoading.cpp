// The loading screen.
#include "D3DApplication/CScreensaverApp.h"

LoadingProgress ComputeLoadingProgress(DWORD step, DWORD steps, int lastPercent) {
  // The overrun is checked before dividing, so a total of 0 never reaches the division.
  if (step > steps) {
    if (lastPercent >= 100) return {lastPercent, true};
    return {100, false};
  }
  if (steps == 0) return {0, false};
  const float fraction = static_cast<float>(step) / static_cast<float>(steps);
  return {static_cast<int>(fraction * 100.0f), false};
}
