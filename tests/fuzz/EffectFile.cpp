// Effect (".fx") text through D3DX's effect reader, on a device that takes any shader, then a
// walk over what it found: techniques, passes and parameters.
#include <cstdint>

#include "D3DX9/D3DX9Effect.h"
#include "FuzzDevice.h"

namespace {
hmfuzz::Device* g_pDevice = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_pDevice = new hmfuzz::Device;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ID3DXEffect* pEffect = nullptr;
  ID3DXBuffer* pErrors = nullptr;
  D3DXCreateEffect(g_pDevice, data, static_cast<UINT>(size), nullptr, nullptr, 0, nullptr, &pEffect, &pErrors);
  if (pErrors) pErrors->Release();
  if (!pEffect) return 0;
  D3DXEFFECT_DESC desc;
  if (SUCCEEDED(pEffect->GetDesc(&desc))) {
    for (UINT i = 0; i < desc.Parameters; ++i) {
      D3DXPARAMETER_DESC p;
      pEffect->GetParameterDesc(pEffect->GetParameter(nullptr, i), &p);
    }
    for (UINT t = 0; t < desc.Techniques; ++t) {
      D3DXHANDLE hTechnique = pEffect->GetTechnique(t);
      D3DXTECHNIQUE_DESC td;
      if (FAILED(pEffect->GetTechniqueDesc(hTechnique, &td))) continue;
      for (UINT p = 0; p < td.Passes; ++p) {
        D3DXPASS_DESC pd;
        pEffect->GetPassDesc(pEffect->GetPass(hTechnique, p), &pd);
      }
    }
  }
  pEffect->Release();
  return 0;
}
