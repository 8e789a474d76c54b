// Shared by the shader functions and the effect framework.
#pragma once

#include <string>
#include <vector>

#include "D3DShader/ShaderProgram.h"
#include "D3DX9/D3DX9Shader.h"

namespace d3dx {

// D3DXMACRO list (NULL-name terminated) to the translator's form.
std::vector<d3dshader::Macro> Macros(const D3DXMACRO* defines);

// ID3DXInclude behind the translator's include interface.
class IncludeBridge : public d3dshader::IncludeHandler {
 public:
  explicit IncludeBridge(ID3DXInclude* inc) : inc_(inc) {}
  bool Open(bool system, const std::string& name, std::string* contents) override;

 private:
  ID3DXInclude* inc_;
};

// An ID3DXBuffer holding text (NUL-terminated) or bytes.
HRESULT MakeBuffer(const void* data, size_t bytes, LPD3DXBUFFER* out);
HRESULT MakeTextBuffer(const std::string& text, LPD3DXBUFFER* out);

// Register data of a float/int/bool constant from its values in declared order (element, row,
// column): floats for Float4 (4 per register), ints for Int4, BOOLs for Bool (one per register).
// Only the constant's RegisterCount registers are produced.
void ValuesToFloatRegisters(const d3dshader::Constant& c, const float* values, size_t count, std::vector<float>* regs);
void ValuesToIntRegisters(const d3dshader::Constant& c, const float* values, size_t count, std::vector<int>* regs);
void ValuesToBoolRegisters(const d3dshader::Constant& c, const float* values, size_t count, std::vector<BOOL>* regs);

// Uploads a constant's values to the device for the stage.
HRESULT UploadConstant(IDirect3DDevice9* device, bool pixel, const d3dshader::Constant& c, const float* values,
                       size_t count);

// A constant table over a program's constants.
HRESULT CreateConstantTable(const std::vector<d3dshader::Constant>& constants, DWORD version,
                            const std::vector<uint32_t>& tokens, LPD3DXCONSTANTTABLE* out);

}  // namespace d3dx
