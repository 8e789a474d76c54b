// The in-memory device of the D3DX tests, taking shaders too, for the fuzz targets whose reader
// ends in device objects: no GL context, so a run costs the reader's work only.
#pragma once

#include <vector>

#include "Platform/D3DX9/D3DXFakeDevice.h"

namespace hmfuzz {

template <typename Interface>
struct Shader : public d3dxfake::Counted<Interface> {
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9**) override { return D3DERR_INVALIDCALL; }
  HRESULT STDMETHODCALLTYPE GetFunction(void*, UINT*) override { return D3DERR_INVALIDCALL; }
};

struct Device : public d3dxfake::Device {
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD* code, IDirect3DVertexShader9** out) override {
    if (!code || !out) return D3DERR_INVALIDCALL;
    *out = new Shader<IDirect3DVertexShader9>;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD* code, IDirect3DPixelShader9** out) override {
    if (!code || !out) return D3DERR_INVALIDCALL;
    *out = new Shader<IDirect3DPixelShader9>;
    return D3D_OK;
  }
};

}  // namespace hmfuzz
