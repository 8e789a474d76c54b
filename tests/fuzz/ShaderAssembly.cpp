// Shader assembly: assembled to Direct3D 9 bytecode, which is then translated as a device
// translates the code it is given. Runs repeat in one process, as the renderer's do.
#include <cstdint>
#include <string>

#include "D3DShader/ShaderProgram.h"
#include "D3DX9/D3DX9Shader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ID3DXBuffer* pCode = nullptr;
  ID3DXBuffer* pErrors = nullptr;
  HRESULT hr = D3DXAssembleShader(reinterpret_cast<const char*>(data), static_cast<UINT>(size), nullptr, nullptr, 0,
                                  &pCode, &pErrors);
  if (pErrors) pErrors->Release();
  if (FAILED(hr) || !pCode) return 0;
  const DWORD* tokens = static_cast<const DWORD*>(pCode->GetBufferPointer());
  std::string message;
  d3dshader::ProgramFromTokens(reinterpret_cast<const uint32_t*>(tokens),
                               (tokens[0] >> 16) == 0xFFFF ? d3dshader::Stage::Pixel : d3dshader::Stage::Vertex,
                               &message);
  pCode->Release();
  return 0;
}
