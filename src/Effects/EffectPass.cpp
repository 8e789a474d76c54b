/*
 * Keeps the states, textures, transforms, shaders and shader constants of one rendering pass and
 * sends them to the device in Apply. The Add methods append items that refer to shared variables,
 * and Apply reads the values at the moment it runs, so a variable changed between two calls takes
 * effect without rebuilding the pass. RebindVariables swaps those variables for the ones of the
 * same name in a table, for instance after a pass was copied. Shader and declaration pointers are
 * counted references that the pass owns, so copying, clearing and destroying must keep AddRef and
 * Release balanced.
 */
#include <algorithm>

#include "Engine/Effect.h"
#include "Graphics/CDeviceStateCache.h"

namespace {

TEffectVariablePtr LocalDWORD(const char* pName, DWORD value) {
  TEffectVariablePtr pVariable = std::make_shared<EffectVariable>(pName, std::string());
  pVariable->SetDWORD(value);
  return pVariable;
}

// A shader without a match variable fits unconditionally. As Apply takes the first fit, such a
// shader hides those added after it and belongs at the end of the list.
bool Matches(const TEffectVariablePtr& pMatch, DWORD value) { return !pMatch || pMatch->m_dwValue == value; }

template <class TItem>
void Rebind(std::vector<TItem>& items, const TVariableTable& table) {
  // Items whose name is missing from the table keep their current variable. The variable pointer
  // is read unchecked, which holds because the Add methods put a local variable in place of a null
  // one.
  for (TItem& item : items) {
    auto it = table.find(item.m_pVariable->m_Name);
    if (it != table.end()) item.m_pVariable = it->second.m_pVariable;
  }
}

template <class TItem>
void RebindMatch(std::vector<TItem>& items, const TVariableTable& table) {
  for (TItem& item : items) {
    // Unlike the other items, shaders may keep a null match variable, so it has to be tested
    // before its name is read.
    if (!item.m_pMatchVariable) continue;
    auto it = table.find(item.m_pMatchVariable->m_Name);
    if (it != table.end()) item.m_pMatchVariable = it->second.m_pVariable;
  }
}

// Registers by constant type; the arrays write only what their variable points at.
template <class TSetter>
void WriteConstants(const std::vector<EffectPass::TConstant>& constants, TSetter set) {
  // Counts passed to the setter are in registers of four floats: a vector takes 1, a matrix 4, and
  // an array of 20 matrices 80.
  for (const EffectPass::TConstant& c : constants) {
    const EffectVariable& v = *c.m_pVariable;
    switch (c.m_Type) {
      case TCFloat4:
        set(c.m_nRegister, static_cast<const float*>(v.m_vValue), 1u);
        break;
      case TCMatrix:
        set(c.m_nRegister, static_cast<const float*>(v.m_mValue), 4u);
        break;
      case TCMatrixArray:
        if (v.m_pMatrixArray && v.m_dwMatrixCount)
          set(c.m_nRegister, static_cast<const float*>(*v.m_pMatrixArray), 4u * v.m_dwMatrixCount);
        break;
      // Both kinds read the vector array, whose count is already in registers and is not
      // multiplied: 30 vectors fill 30 registers.
      case TCMatrixArray4x3:
      case TCFloat4Array:
        if (v.m_pVectorArray && v.m_dwVectorCount)
          set(c.m_nRegister, static_cast<const float*>(*v.m_pVectorArray), static_cast<UINT>(v.m_dwVectorCount));
        break;
      default:
        break;
    }
  }
}

}  // namespace

EffectPass::EffectPass() {
  for (bool& b : m_bSemantics) b = false;
}

// The copy shares its variables with the source, so a value set through one shows in both until
// RebindVariables is called. The shader pointers are copied raw and get their own references at
// the end.
EffectPass::EffectPass(const EffectPass& other)
    : m_TextureStageStates(other.m_TextureStageStates),
      m_SamplerStates(other.m_SamplerStates),
      m_RenderStates(other.m_RenderStates),
      m_Textures(other.m_Textures),
      m_Transforms(other.m_Transforms),
      m_PixelShaders(other.m_PixelShaders),
      m_VertexShaders(other.m_VertexShaders),
      m_PixelShaderConstants(other.m_PixelShaderConstants),
      m_VertexShaderConstants(other.m_VertexShaderConstants) {
  for (int i = 0; i < SSCount; ++i) m_bSemantics[i] = other.m_bSemantics[i];
  AddRefShaders();
}

EffectPass& EffectPass::operator=(const EffectPass& other) {
  if (this == &other) return *this;
  // The copy takes its references before the old ones are released, so a shader used by both
  // passes can't drop to zero in between. If copying throws, this pass is still unchanged.
  EffectPass copy(other);
  ReleaseShaders();
  m_TextureStageStates = std::move(copy.m_TextureStageStates);
  m_SamplerStates = std::move(copy.m_SamplerStates);
  m_RenderStates = std::move(copy.m_RenderStates);
  m_Textures = std::move(copy.m_Textures);
  m_Transforms = std::move(copy.m_Transforms);
  m_PixelShaders = std::move(copy.m_PixelShaders);
  m_VertexShaders = std::move(copy.m_VertexShaders);
  m_PixelShaderConstants = std::move(copy.m_PixelShaderConstants);
  m_VertexShaderConstants = std::move(copy.m_VertexShaderConstants);
  copy.m_PixelShaders.clear();  // the references moved with the items
  copy.m_VertexShaders.clear();
  for (int i = 0; i < SSCount; ++i) m_bSemantics[i] = other.m_bSemantics[i];
  return *this;
}

EffectPass::~EffectPass() { ReleaseShaders(); }

// Clearing the lists after the releases makes a second call harmless, so the destructor may follow
// Clear without releasing twice.
void EffectPass::ReleaseShaders() {
  for (TPixelShader& s : m_PixelShaders)
    if (s.m_pShader) s.m_pShader->Release();
  for (TVertexShader& s : m_VertexShaders) {
    if (s.m_pShader) s.m_pShader->Release();
    if (s.m_pDeclaration) s.m_pDeclaration->Release();
  }
  m_PixelShaders.clear();
  m_VertexShaders.clear();
}

void EffectPass::AddRefShaders() {
  for (TPixelShader& s : m_PixelShaders)
    if (s.m_pShader) s.m_pShader->AddRef();
  for (TVertexShader& s : m_VertexShaders) {
    if (s.m_pShader) s.m_pShader->AddRef();
    if (s.m_pDeclaration) s.m_pDeclaration->AddRef();
  }
}

void EffectPass::AddTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value,
                                      TEffectVariablePtr pVariable) {
  // A given variable wins and the value is then ignored; the value only fills the local variable
  // made when there is none.
  if (!pVariable) pVariable = LocalDWORD("LocalTextureStageState", value);
  m_TextureStageStates.push_back({stage, static_cast<DWORD>(state), std::move(pVariable)});
}

void EffectPass::AddSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE state, DWORD value, TEffectVariablePtr pVariable) {
  if (!pVariable) pVariable = LocalDWORD("LocalSamplerState", value);
  m_SamplerStates.push_back({sampler, static_cast<DWORD>(state), std::move(pVariable)});
}

void EffectPass::AddRenderState(D3DRENDERSTATETYPE state, DWORD value, TEffectVariablePtr pVariable) {
  if (!pVariable) pVariable = LocalDWORD("LocalRenderState", value);
  m_RenderStates.push_back({state, std::move(pVariable)});
}

void EffectPass::AddTexture(DWORD stage, TEffectVariablePtr pVariable) {
  // With no variable the stage gets a null texture, so Apply unbinds whatever the stage held
  // before.
  if (!pVariable) {
    pVariable = std::make_shared<EffectVariable>("LocalTexture", std::string());
    pVariable->SetTexture(nullptr);
  }
  m_Textures.push_back({stage, std::move(pVariable)});
}

void EffectPass::AddTransform(D3DTRANSFORMSTATETYPE state, TEffectVariablePtr pVariable) {
  // An undefined local keeps its identity matrix.
  if (!pVariable) pVariable = std::make_shared<EffectVariable>("LocalTransformationVariable", std::string());
  m_Transforms.push_back({state, std::move(pVariable)});
}

void EffectPass::AddPixelShaderConstant(UINT firstRegister, TConstantType type, TEffectVariablePtr pVariable) {
  if (!pVariable) pVariable = std::make_shared<EffectVariable>("LocalPixelShaderConstant", std::string());
  m_PixelShaderConstants.push_back({firstRegister, type, std::move(pVariable)});
}

void EffectPass::AddVertexShaderConstant(UINT firstRegister, TConstantType type, TEffectVariablePtr pVariable) {
  if (!pVariable) pVariable = std::make_shared<EffectVariable>("LocalVertexShaderConstant", std::string());
  m_VertexShaderConstants.push_back({firstRegister, type, std::move(pVariable)});
}

void EffectPass::AddPixelShader(IDirect3DPixelShader9* pShader, DWORD matchValue, TEffectVariablePtr pMatchVariable) {
  // The pass takes a reference of its own and the caller keeps the one it had. A null shader is
  // accepted, and when its entry matches, Apply sets null on the device.
  if (pShader) pShader->AddRef();
  m_PixelShaders.push_back({matchValue, std::move(pMatchVariable), pShader});
}

void EffectPass::AddVertexShader(IDirect3DVertexShader9* pShader, IDirect3DVertexDeclaration9* pDeclaration,
                                 DWORD matchValue, TEffectVariablePtr pMatchVariable) {
  if (pShader) pShader->AddRef();
  if (pDeclaration) pDeclaration->AddRef();
  m_VertexShaders.push_back({matchValue, std::move(pMatchVariable), pShader, pDeclaration});
}

void EffectPass::SetStreamSemantics(const std::vector<std::string>& names) {
  static const char* const kNames[SSCount] = {"Position", "Normal", "TexCoord", "Tangent", "Binormal"};
  for (const std::string& name : names) {
    // A name that is not in the table counts as Position. Flags add up over several calls, and
    // Clear resets them.
    int semantic = SSPosition;
    for (int i = 0; i < SSCount; ++i)
      if (name == kNames[i]) semantic = i;
    m_bSemantics[semantic] = true;
  }
}

void EffectPass::Clear() {
  ReleaseShaders();
  m_TextureStageStates.clear();
  m_SamplerStates.clear();
  m_RenderStates.clear();
  m_Textures.clear();
  m_Transforms.clear();
  m_PixelShaderConstants.clear();
  m_VertexShaderConstants.clear();
  for (bool& b : m_bSemantics) b = false;
}

void EffectPass::RebindVariables(const TVariableTable& table) {
  Rebind(m_TextureStageStates, table);
  Rebind(m_SamplerStates, table);
  Rebind(m_RenderStates, table);
  Rebind(m_Textures, table);
  Rebind(m_Transforms, table);
  Rebind(m_PixelShaderConstants, table);
  Rebind(m_VertexShaderConstants, table);
  RebindMatch(m_PixelShaders, table);
  RebindMatch(m_VertexShaders, table);
}

void EffectPass::Apply() const {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  IDirect3DDevice9* pDevice = pCache->GetDevice();
  if (!pDevice) return;

  for (const TRenderState& s : m_RenderStates) pCache->SetRenderState(s.m_State, s.m_pVariable->m_dwValue);
  // Tracks the highest stage that any state, sampler or texture below touches; -1 means none did.
  int highest = -1;
  for (const TStageState& s : m_TextureStageStates) {
    pCache->SetTextureStageState(s.m_dwStage, static_cast<D3DTEXTURESTAGESTATETYPE>(s.m_dwState),
                                 s.m_pVariable->m_dwValue);
    highest = std::max(highest, static_cast<int>(s.m_dwStage));
  }
  for (const TStageState& s : m_SamplerStates) {
    pCache->SetSamplerState(s.m_dwStage, static_cast<D3DSAMPLERSTATETYPE>(s.m_dwState), s.m_pVariable->m_dwValue);
    highest = std::max(highest, static_cast<int>(s.m_dwStage));
  }
  for (const TTexture& t : m_Textures) {
    pDevice->SetTexture(t.m_dwStage, t.m_pVariable->m_pTexture);
    highest = std::max(highest, static_cast<int>(t.m_dwStage));
  }
  // The stage after the last one used ends the fixed-function cascade.
  if (highest < 7) {
    // With stages 0 and 1 in use, highest is 1 and stage 2 is switched off; with none in use it is
    // stage 0. If stage 7 is used there is no later stage to switch off, hence the test above.
    DWORD next = static_cast<DWORD>(highest + 1);
    pCache->SetTextureStageState(next, D3DTSS_COLOROP, D3DTOP_DISABLE);
    pCache->SetTextureStageState(next, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    pDevice->SetTexture(next, nullptr);
  }
  for (const TTransform& t : m_Transforms) pCache->SetTransform(t.m_State, &t.m_pVariable->m_mValue);

  // The match variables are compared at each Apply, so changing one selects another shader of the
  // same pass. The order of adding decides between several that fit.
  const TPixelShader* pPixel = nullptr;
  for (const TPixelShader& s : m_PixelShaders)
    if (Matches(s.m_pMatchVariable, s.m_dwMatchValue)) {
      pPixel = &s;
      break;
    }
  // Without a fitting shader the previous pass's pixel shader must not stay active, so it is
  // removed, and the constants are not written.
  if (!pPixel) {
    pDevice->SetPixelShader(nullptr);
  } else {
    WriteConstants(m_PixelShaderConstants, [pDevice](UINT reg, const float* p, UINT count) {
      pDevice->SetPixelShaderConstantF(reg, p, count);
    });
    pDevice->SetPixelShader(pPixel->m_pShader);
  }

  const TVertexShader* pVertex = nullptr;
  for (const TVertexShader& s : m_VertexShaders)
    if (Matches(s.m_pMatchVariable, s.m_dwMatchValue)) {
      pVertex = &s;
      break;
    }
  if (!pVertex) return;
  WriteConstants(m_VertexShaderConstants, [pDevice](UINT reg, const float* p, UINT count) {
    pDevice->SetVertexShaderConstantF(reg, p, count);
  });
  // Done after the pass's own stage states on purpose of order: with a vertex shader chosen, each
  // stage reads the coordinate set of its own number untransformed, whatever the list above set
  // for these two states.
  for (DWORD stage = 0; stage < 8; ++stage) {
    pCache->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
    pCache->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  }
  pDevice->SetVertexShader(pVertex->m_pShader);
  pDevice->SetVertexDeclaration(pVertex->m_pDeclaration);
}
