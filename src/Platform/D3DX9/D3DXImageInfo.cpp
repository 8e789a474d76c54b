/*
 * Reports the size, format and mip count of an image held in a file or in memory, and offers
 * helpers that read or write a whole file. A path goes through ReadWholeFile into a byte vector,
 * then to the in-memory entry point, which runs DecodeImage in info-only mode and copies the
 * result out through InfoFrom. Nothing is kept between calls.
 */
#include <cstdio>
#include <vector>

#include "D3DX9/D3DX9Tex.h"
#include "D3DX9/D3DXFiles.h"
#include "D3DX9/D3DXPixels.h"

namespace d3dx {

HRESULT InfoFrom(const DecodedImage& img, D3DXIMAGE_INFO* info) {
  // A null info is accepted, so a caller can merely test whether the image is readable.
  if (!info) return S_OK;
  info->Width = img.width;
  info->Height = img.height;
  info->Depth = 1;
  info->MipLevels = img.mipLevels;
  // The format stored in the file, not the decoded one: a 24-bit BMP reports R8G8B8 although its
  // pixels decode to A8R8G8B8.
  info->Format = img.fileFormat;
  info->ResourceType = img.resourceType;
  info->ImageFileFormat = static_cast<D3DXIMAGE_FILEFORMAT>(img.fileType);
  return S_OK;
}

HRESULT ReadWholeFile(LPCSTR path, std::vector<BYTE>* out) {
  if (!path) return D3DERR_INVALIDCALL;
  const std::string native = Platform::ToNativePath(path);
  FILE* f = fopen(native.c_str(), "rbe");
  if (!f) {
    Log("cannot open \"%s\"", path);
    return D3DXERR_INVALIDDATA;
  }
  out->clear();
  BYTE buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  // Has to be read before fclose ends the stream; fread returning 0 can't tell an error from the
  // end of the file.
  const bool bad = ferror(f) != 0;
  fclose(f);
  if (bad) {
    Log("cannot read \"%s\"", path);
    return D3DXERR_INVALIDDATA;
  }
  return S_OK;
}

HRESULT WriteWholeFile(LPCSTR path, const std::vector<BYTE>& bytes) {
  if (!path) return D3DERR_INVALIDCALL;
  const std::string native = Platform::ToNativePath(path);
  FILE* f = fopen(native.c_str(), "wbe");
  if (!f) {
    Log("cannot create \"%s\"", path);
    return D3DERR_INVALIDCALL;
  }
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose flushes buffered data, so a full disk may only show up here; the partial file is then
  // removed.
  const bool closed = fclose(f) == 0;
  if (!ok || !closed) {
    Log("cannot write \"%s\"", path);
    remove(native.c_str());
    return D3DERR_INVALIDCALL;
  }
  return S_OK;
}

}  // namespace d3dx

HRESULT D3DXGetImageInfoFromFileInMemory(LPCVOID pSrcData, UINT SrcDataSize, D3DXIMAGE_INFO* pSrcInfo) {
  if (!pSrcData || SrcDataSize == 0) return D3DERR_INVALIDCALL;
  d3dx::DecodedImage img;
  HRESULT hr = d3dx::DecodeImage(pSrcData, SrcDataSize, true, &img);
  if (FAILED(hr)) return hr;
  return d3dx::InfoFrom(img, pSrcInfo);
}

HRESULT D3DXGetImageInfoFromFileA(LPCSTR pSrcFile, D3DXIMAGE_INFO* pSrcInfo) {
  std::vector<BYTE> bytes;
  HRESULT hr = d3dx::ReadWholeFile(pSrcFile, &bytes);
  if (FAILED(hr)) return hr;
  return D3DXGetImageInfoFromFileInMemory(bytes.data(), static_cast<UINT>(bytes.size()), pSrcInfo);
}
