/*
 * Saves the front buffer, or a surface the caller supplies, as a JPEG through D3DX. Screenshot
 * settles the path first, then makes a surface of the display mode's size, has the device copy the
 * front buffer into it and passes it to the shared writer. A caller's file name goes through
 * SavePicture, which may add a PNG; a generated name goes straight to the writer.
 */
#include "Graphics/Screenshot.h"

#include "D3DX9/D3DX9Tex.h"
#include "Utils/CLogFile.h"
#include "Utils/FormatString.h"
#include "Windows/Windows.h"

namespace {

HRESULT Fail(HRESULT hr, const std::string& text) {
  g_Log.Printf("Error: %s\n", text.c_str());
  return hr;
}

bool WantPngCopy() {
  // A value too long for the buffer makes the call return the size it needs, and an unset one
  // gives 0, so n == 1 holds for one-character values only.
  char value[8];
  const DWORD n = GetEnvironmentVariableA("HOLLOWMERE_PNG", value, sizeof(value));
  return n == 1 && value[0] == '1';
}

std::string PngPathBeside(const std::string& path) {
  // A dot starts an extension only after the last separator: "pics.old\shot" becomes
  // "pics.old\shot.png", while "pics\shot.jpg" becomes "pics\shot.png".
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of("\\/");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".png";
  return path.substr(0, dot) + ".png";
}

HRESULT WritePicture(IDirect3DSurface9* pSurface, const std::string& path, bool png) {
  HRESULT hr = D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_JPG, pSurface, nullptr, nullptr);
  if (SUCCEEDED(hr) && png) hr = D3DXSaveSurfaceToFileA(PngPathBeside(path).c_str(), D3DXIFF_PNG, pSurface, nullptr, nullptr);
  if (FAILED(hr))
    return Fail(hr, FormatString("Function \"Screenshot\": The file \"%s\" could not be created.", path.c_str()));
  return S_OK;
}

}  // namespace

HRESULT Screenshot(UINT adapter, bool multiMonitor, IDirect3DDevice9* pDevice, const std::string& prefix,
                   const char* fileName) {
  if (!pDevice) return Fail(E_INVALIDARG, "Function \"Screenshot\": LPDIRECT3DDEVICE9 lpDevice is NULL.");
  const std::string path = fileName ? std::string(fileName) : GetScreenshotFileName(prefix);
  if (path.empty()) return Fail(E_FAIL, "Function \"Screenshot\": no free screenshot file name is left.");

  // The display mode of the swap chain shot: a full-screen mode other than the desktop's is the
  // whole picture, not a corner of a desktop-sized one.
  const UINT chain = multiMonitor ? adapter : 0;
  D3DDISPLAYMODE mode;
  HRESULT hr = pDevice->GetDisplayMode(chain, &mode);
  if (FAILED(hr)) return Fail(hr, "Function \"Screenshot\": IDirect3DDevice9::GetDisplayMode failed.");

  IDirect3DSurface9* pSurface = nullptr;
  // GetFrontBufferData delivers 32-bit A8R8G8B8 whatever the display format is, so the surface has
  // to have that format.
  hr = pDevice->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &pSurface,
                                            nullptr);
  if (FAILED(hr)) return Fail(hr, "Function \"Screenshot\": IDirect3DDevice9::CreateOffscreenPlainSurface failed.");
  hr = pDevice->GetFrontBufferData(chain, pSurface);
  if (FAILED(hr)) {
    pSurface->Release();
    return Fail(hr, "Function \"Screenshot\": IDirect3DDevice9::GetFrontBufferData failed.");
  }
  // A generated name was found free for its .jpg only, so no PNG is written beside it.
  hr = fileName ? SavePicture(pSurface, fileName) : WritePicture(pSurface, path, false);
  pSurface->Release();
  return hr;
}

HRESULT SavePicture(IDirect3DSurface9* pSurface, const char* fileName) {
  if (!pSurface || !fileName) return Fail(E_INVALIDARG, "Function \"SavePicture\": no surface or no file name.");
  return WritePicture(pSurface, fileName, WantPngCopy());
}

std::string GetScreenshotFileName(const std::string& prefix) {
  char folder[MAX_PATH];
  // The pictures folder is made when missing; without one there is no place of the user's to write.
  if (!SHGetSpecialFolderPathA(nullptr, folder, CSIDL_MYPICTURES, TRUE)) {
    g_Log.Printf("Error: Function \"Screenshot\": the pictures folder could not be found or created.\n");
    return std::string();
  }
  const std::string base = std::string(folder) + "\\";
  // Every name taken: an error rather than overwriting the user's last picture.
  for (int n = 1; n <= 999; ++n) {
    const std::string name = base + prefix + FormatString(" Screenshot %02i.jpg", n);
    // MAX_PATH counts the terminating null, so 259 characters still fit. Higher numbers never make
    // the name shorter, which is why the search ends here.
    if (name.size() >= MAX_PATH) return std::string();
    WIN32_FIND_DATAA data;
    HANDLE hFind = FindFirstFileA(name.c_str(), &data);
    if (hFind == INVALID_HANDLE_VALUE) return name;
    FindClose(hFind);
  }
  return std::string();
}
