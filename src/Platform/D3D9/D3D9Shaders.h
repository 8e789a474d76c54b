// Programmable-path objects of the device: vertex declarations, vertex and pixel shaders.
// Shaders hold a translated program (D3DShader/ShaderProgram.h); the device links a vertex and a
// pixel program (or one of them with fixed-function code on the other side) on first draw and
// keeps the GL program.
#pragma once

#include <vector>

#include "D3D9/D3D9Impl.h"
#include "D3DShader/ShaderProgram.h"

namespace d3d9impl {

class VertexDeclarationImpl : public IDirect3DVertexDeclaration9, public Object {
 public:
  VertexDeclarationImpl(DeviceImpl* d, std::vector<D3DVERTEXELEMENT9> elements, DWORD fvf)
      : Object(d, D3DPOOL_MANAGED, nullptr, false), elements_(std::move(elements)), fvf_(fvf) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  HM_D3D9_UNKNOWN_METHODS
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  HRESULT GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) override;

  // Elements without the end marker.
  const std::vector<D3DVERTEXELEMENT9>& elements() const { return elements_; }
  // The FVF this declaration describes for the fixed-function pipeline (its key and checks);
  // elements an FVF cannot name are left out.
  DWORD fvf() const { return fvf_; }
  // Bytes one vertex of stream n needs (end of its furthest element).
  UINT StreamSize(UINT stream) const;

 private:
  std::vector<D3DVERTEXELEMENT9> elements_;
  DWORD fvf_;
};

template <typename Iface>
class ShaderImpl : public Iface, public Object {
 public:
  ShaderImpl(DeviceImpl* d, d3dshader::ProgramPtr p, std::vector<DWORD> tokens)
      : Object(d, D3DPOOL_MANAGED, nullptr, false), program_(std::move(p)), tokens_(std::move(tokens)) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  HM_D3D9_UNKNOWN_METHODS
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  HRESULT GetFunction(void* pData, UINT* pSizeOfData) override;
  const d3dshader::ProgramPtr& program() const { return program_; }

 private:
  d3dshader::ProgramPtr program_;
  std::vector<DWORD> tokens_;
};

using VertexShaderImpl = ShaderImpl<IDirect3DVertexShader9>;
using PixelShaderImpl = ShaderImpl<IDirect3DPixelShader9>;

// Elements equivalent to an FVF (what a vertex shader sees when drawn with SetFVF).
std::vector<D3DVERTEXELEMENT9> FvfToElements(DWORD fvf);

// A linked GL program of the programmable path and where its uniforms are.
struct LinkedProgram {
  GLuint program = 0;
  d3dshader::ProgramPtr vs, ps;  // either may be null (fixed-function side)
  struct File {
    GLint location;
    d3dshader::UniformFile file;
    bool pixel;
  };
  std::vector<File> files;
  GLint vsFix = -1, psFix = -1;
  UINT64 uploadedSerial = ~0ull;
};

}  // namespace d3d9impl
