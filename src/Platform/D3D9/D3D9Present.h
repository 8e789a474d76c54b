// How presented frames reach a window. A provider may be registered for the HWNDs it owns; without
// one the default provider serves the windowing layer's windows: their client sizes, and frames
// put into their X windows with XPutImage (nothing shown headless; Present still keeps the front
// buffer).
#pragma once

#include "D3D9/D3D9.h"

namespace Platform {

class D3D9PresentTarget {
 public:
  virtual ~D3D9PresentTarget() = default;
  // Client size of a window this provider owns; false when the HWND is not one of its windows.
  virtual bool GetClientSize(HWND window, UINT* width, UINT* height) = 0;
  // Shows a frame in the window: top row first, 32-bit BGRA pixels (D3DFMT_X8R8G8B8 layout), the
  // device's gamma ramp already applied. The source rectangle of Present has been cut out and
  // stretched to the destination rectangle (client coordinates, never null), whose size
  // width x height is.
  virtual void PresentPixels(HWND window, const BYTE* pixels, UINT width, UINT height, UINT pitch,
                             const RECT* destRect) = 0;
};

// Registers (or, with null, removes) the provider. Not owned.
void SetD3D9PresentTarget(D3D9PresentTarget* target);
// The registered provider, else the default one; never null.
D3D9PresentTarget* GetD3D9PresentTarget();

}  // namespace Platform
