// How presented frames reach a window. The windowing layer registers a provider for the HWNDs it
// owns; without one (headless, or an HWND nobody claims) Present only keeps the front buffer.
#pragma once

#include "D3D9/D3D9.h"

namespace Platform {

class D3D9PresentTarget {
 public:
  virtual ~D3D9PresentTarget() = default;
  // Client size of a window this provider owns; false when the HWND is not one of its windows.
  virtual bool GetClientSize(HWND window, UINT* width, UINT* height) = 0;
  // Shows a frame in the window: top row first, 32-bit BGRA pixels (D3DFMT_X8R8G8B8 layout), the
  // device's gamma ramp already applied. The source rectangle of Present has been cut out; the
  // destination rectangle (client coordinates) is where it goes, or the whole client area.
  virtual void PresentPixels(HWND window, const BYTE* pixels, UINT width, UINT height, UINT pitch,
                             const RECT* destRect) = 0;
};

// Registers (or, with null, removes) the provider. Not owned.
void SetD3D9PresentTarget(D3D9PresentTarget* target);
D3D9PresentTarget* GetD3D9PresentTarget();

}  // namespace Platform
