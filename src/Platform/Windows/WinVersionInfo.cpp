/*
 * Answers version queries about the running program and says whether desktop composition is on.
 * The size and data calls both check the file name and then build the fixed record afresh from the
 * text resource, so no state passes between them. The query call works on the block the caller had
 * filled. Composition depends on an environment variable, the X connection and one process-wide
 * flag.
 */
#include "Windows/WinVersionInfo.h"
#include "Windows/WindowInternal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Windows/WinFiles.h"
#include "Windows/WinResource.h"

namespace {

const DWORD kSignature = 0xFEEF04BDu;

// The comparison is exact, so another spelling of the same path does not match. A length that
// fills the buffer counts as failure, because the path may be cut.
bool IsOwnProgram(LPCSTR name) {
  if (!name) return false;
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof(self));
  return n > 0 && n < sizeof(self) && std::strcmp(self, name) == 0;
}

bool ReadFixedInfo(VS_FIXEDFILEINFO* info) {
  HRSRC res = FindResourceA(nullptr, MAKEINTRESOURCEA(1), RT_VERSION);
  if (!res) return false;
  const char* text = static_cast<const char*>(LockResource(LoadResource(nullptr, res)));
  // Copying by the resource's size gives sscanf a terminated string whatever bytes end the
  // resource.
  const std::string s(text, SizeofResource(nullptr, res));
  unsigned v[4] = {0, 0, 0, 0};
  // Major and minor are required and the rest default to zero: "1.2" reads as 1.2.0.0.
  if (std::sscanf(s.c_str(), "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]) < 2) return false;
  for (unsigned& x : v) x &= 0xFFFF;
  std::memset(info, 0, sizeof(*info));
  info->dwSignature = kSignature;
  info->dwStrucVersion = 0x00010000;
  info->dwFileVersionMS = (v[0] << 16) | v[1];
  info->dwFileVersionLS = (v[2] << 16) | v[3];
  info->dwProductVersionMS = info->dwFileVersionMS;
  info->dwProductVersionLS = info->dwFileVersionLS;
  info->dwFileOS = 0x00040004;  // VOS_NT_WINDOWS32
  info->dwFileType = 1;         // VFT_APP
  return true;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle) *lpdwHandle = 0;
  VS_FIXEDFILEINFO info;
  if (!IsOwnProgram(lptstrFilename) || !ReadFixedInfo(&info)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
  }
  return sizeof(VS_FIXEDFILEINFO);
}

BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  VS_FIXEDFILEINFO info;
  if (!lpData || !IsOwnProgram(lptstrFilename) || !ReadFixedInfo(&info)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  if (dwLen < sizeof(info)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(lpData, &info, sizeof(info));
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
  if (!pBlock || !lpSubBlock || !lplpBuffer || std::strcmp(lpSubBlock, "\\") != 0) return FALSE;
  const VS_FIXEDFILEINFO* info = static_cast<const VS_FIXEDFILEINFO*>(pBlock);
  // The signature is read straight from the block, which must therefore hold at least a whole
  // record.
  if (info->dwSignature != kSignature) return FALSE;
  *lplpBuffer = const_cast<VS_FIXEDFILEINFO*>(info);
  // The returned pointer lies inside the caller's block and is valid only as long as that block.
  if (puLen) *puLen = sizeof(VS_FIXEDFILEINFO);
  return TRUE;
}

namespace {
std::atomic<bool> g_compositionSwitchedOff{false};

bool CompositionAvailable() {
  const char* seam = std::getenv("HOLLOWMERE_COMPOSITION");
  if (seam && std::strcmp(seam, "off") == 0) return false;
  return Platform::win::X11Active();
}
}  // namespace

HRESULT DwmIsCompositionEnabled(BOOL* pfEnabled) {
  if (!pfEnabled) return E_INVALIDARG;
  *pfEnabled = CompositionAvailable() && !g_compositionSwitchedOff ? TRUE : FALSE;
  return S_OK;
}

HRESULT Platform::win::SwitchComposition(bool on) {
  // Switching on merely clears the flag; without X the answer stays FALSE.
  g_compositionSwitchedOff = !on;
  return S_OK;
}
