// The settings store: the product key's tree of typed values, its defaults (some worked out from
// the graphics hardware), the checks of stored values and the writer of what changed.
#pragma once

#include <string>

#include "D3D9/D3D9.h"
#include "Utils/Node.h"
#include "Utils/SettingRanges.h"  // CheckStoredSettings

extern const char* const kProductName;    // "Hollowmere 3D Screensaver"
extern const char* const kProductKey;     // under HKEY_LOCAL_MACHINE

// What the defaults are worked out from: adapter 0's capabilities and identifier (zero without
// Direct3D) and the video memory in bytes.
struct AdapterFacts {
  D3DCAPS9 caps;
  D3DADAPTER_IDENTIFIER9 identifier;
  DWORD videoMemory = 0;
  AdapterFacts();
};

// Adapter 0's capabilities and identifier; zero when d3d is null or does not answer.
void QueryAdapterFacts(IDirect3D9* d3d, AdapterFacts* facts);
// The video memory of the adapter numbered by the stored "CurMonitor" (adapter 0 when that is
// not an adapter), else DirectDraw's total video memory; 0 when no source answers.
DWORD QueryVideoMemory(IDirect3D9* d3d);

// Sets every key's default, with the detected ones, into the tree.
void LoadDefaults(Node& tree, const AdapterFacts& facts);
// Writes the entries of tree that differ from stored (the key's values as loaded): values the
// user changed, corrected ones and defaults never stored; the rest of the key, such as values
// another program changed meanwhile, is left as it is. False when anything was not written.
// pError, when given, receives the Win32 code of the first failed write.
bool SaveChangedSettings(const Node& tree, const Node& stored, HKEY root, const std::string& subKey,
                         LONG* pError = nullptr);
// The (translated) message of a failed write of the settings: the note on administrative rights
// for a permission error, else the reason the file system gave (a full disk, a read-only one).
std::string RegistryWriteErrorText(LONG error);
// The Win32 code inside a failed result of WriteRegistryString (ERROR_CANTWRITE when it holds none).
LONG Win32CodeOf(HRESULT hr);
