// File version information and desktop composition.
#pragma once

#include "Windows/WinTypes.h"

typedef struct tagVS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

// Only the running program has version information: its RT_VERSION resource 1, a text
// "major.minor.build.revision". Other files give 0 with ERROR_RESOURCE_TYPE_NOT_FOUND.
DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle);
// Fills the block with the fixed record (no string tables); FALSE when dwLen is too small.
BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// "\\" only: the VS_FIXEDFILEINFO inside the block.
BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen);

// Whether a window can be embedded behind the desktop: TRUE with an X display (the window becomes an
// EWMH desktop window, with or without a compositing manager), FALSE headless, or with
// HOLLOWMERE_COMPOSITION=off (the test seam), or after dwmapi.dll's ordinal 102 (the composition
// switch) was called with 0 in this process; S_OK. The switch reaches no other process and sends no
// WM_DWMCOMPOSITIONCHANGED.
HRESULT DwmIsCompositionEnabled(BOOL* pfEnabled);
