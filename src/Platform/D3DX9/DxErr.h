// DirectX error names for log messages.
#pragma once

#include "Windows/WinTypes.h"

// The symbolic name of a D3DERR_*, D3DXERR_*, D3DOK_*, S_* or E_* code ("D3DERR_INVALIDCALL");
// "Unknown" for any other value. A static string.
const char* DXGetErrorStringA(HRESULT hr);
#define DXGetErrorString DXGetErrorStringA
