// HLSL through D3DX's compiler, with its constant table. The first line of the input names
// the profile and the entry point ("ps_2_0 main"); without one the rest is compiled as vs_2_0
// "main". Runs repeat in one process, as the renderer's do.
#include <cstdint>
#include <string>

#include "D3DX9/D3DX9Shader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string profile = "vs_2_0", entry = "main";
  const size_t nl = text.find('\n');
  if (text.compare(0, 3, "vs_") == 0 || text.compare(0, 3, "ps_") == 0) {
    const std::string first = text.substr(0, nl);
    const size_t space = first.find(' ');
    profile = first.substr(0, space);
    if (space != std::string::npos) entry = first.substr(space + 1);
    text = nl == std::string::npos ? std::string() : text.substr(nl + 1);
  }
  ID3DXBuffer* pCode = nullptr;
  ID3DXBuffer* pErrors = nullptr;
  ID3DXConstantTable* pTable = nullptr;
  D3DXCompileShader(text.data(), static_cast<UINT>(text.size()), nullptr, nullptr, entry.c_str(), profile.c_str(), 0,
                    &pCode, &pErrors, &pTable);
  if (pTable) {
    D3DXCONSTANTTABLE_DESC desc;
    if (SUCCEEDED(pTable->GetDesc(&desc))) {
      for (UINT i = 0; i < desc.Constants; ++i) {
        D3DXCONSTANT_DESC c;
        UINT count = 1;
        pTable->GetConstantDesc(pTable->GetConstant(nullptr, i), &c, &count);
      }
    }
    pTable->Release();
  }
  if (pCode) pCode->Release();
  if (pErrors) pErrors->Release();
  return 0;
}
