// Copies what the monitor shows (the front buffer) into a JPEG file.
#pragma once

#include <string>

#include "D3D9/D3D9.h"

// fileName null: a new numbered name in the user's pictures folder. Failures are logged and
// returned (E_INVALIDARG for a null device, E_FAIL when no free name is left, else the failing
// call's result). With HOLLOWMERE_PNG=1, a picture given by name also gets a lossless PNG beside it.
HRESULT Screenshot(UINT adapter, bool multiMonitor, IDirect3DDevice9* pDevice, const std::string& prefix,
                   const char* fileName);

// Writes the surface as a JPEG file (and its PNG as Screenshot does); failures are logged.
HRESULT SavePicture(IDirect3DSurface9* pSurface, const char* fileName);

// The first "<prefix> Screenshot NN.jpg" that does not exist; "" when 1 to 999 are all taken or
// the path would not fit a Windows path.
std::string GetScreenshotFileName(const std::string& prefix);
