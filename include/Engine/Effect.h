// The compiled objects of the meta-effect system: named variables shared by the passes that
// read them, passes of device-state assignments, techniques (passes plus their variable table)
// and the meta-effect of one file (its name, required maps, techniques and Lua text).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "D3D9/D3D9.h"
#include "D3DX9/D3DX9Math.h"
#include "Engine/CLuaMetaText.h"

class Material;
class TuningControl;

enum TVariableType : int32_t {
  TVUndefined = 0,
  TVDWORD = 1,
  TVVector = 2,
  TVMatrix = 3,
  TVTexture = 4,
  TVMatrixArray = 5,
  TVVectorArray = 6,
};

// A named value. Every single-value setter follows one rule: an undefined variable takes the
// kind and the value, a variable of that kind takes the value, any other kind stays unchanged.
// Textures and arrays are not owned: their setters keep them alive while passes are applied.
class EffectVariable {
 public:
  EffectVariable(const std::string& name, const std::string& effectName);

  void SetDWORD(DWORD value);
  void SetVector(const D3DXVECTOR4& value);
  void SetMatrix(const D3DXMATRIX& value);
  void SetTexture(IDirect3DBaseTexture9* pTexture);
  // Points at the caller's matrices (no copy); the kind becomes TVMatrixArray.
  void SetMatrixArray(const D3DXMATRIX* pMatrices, DWORD count);
  // Points at the caller's float4 values (no copy); the kind becomes TVVectorArray and the count
  // is clamped to the capacity, with a message when it is larger.
  void SetVectorArray(const D3DXVECTOR4* pValues, DWORD count);

  DWORD m_dwValue = 0;
  D3DXVECTOR4 m_vValue;
  D3DXMATRIX m_mValue;
  IDirect3DBaseTexture9* m_pTexture = nullptr;
  TVariableType m_Type = TVUndefined;
  std::string m_Name;
  std::string m_EffectName;
  const D3DXMATRIX* m_pMatrixArray = nullptr;
  DWORD m_dwMatrixCount = 0;
  const D3DXVECTOR4* m_pVectorArray = nullptr;
  DWORD m_dwVectorCount = 0;
  DWORD m_dwCapacity = 0;
};

typedef std::shared_ptr<EffectVariable> TEffectVariablePtr;

// Shader-constant types as the reader names them, with the registers Apply writes.
enum TConstantType : int32_t {
  TCFloat4 = 0,          // 1 register from the vector
  TCMatrix = 1,          // 4 registers from the matrix
  TCMatrixArray = 2,     // 4 x count from the matrix array
  TCMatrixArray4x3 = 3,  // count registers from the vector array (three rows a matrix)
  TCFloat4Array = 4,     // count registers from the vector array
};

// Which vertex data a pass's declaration reads.
enum TStreamSemantic { SSPosition = 0, SSNormal, SSTexCoord, SSTangent, SSBinormal, SSCount };

// A named variable of a technique with the tuning names of its vector's X, Y, Z and W.
struct TVariableEntry {
  TEffectVariablePtr m_pVariable;
  std::string m_Tuning[4];
};

typedef std::unordered_map<std::string, TVariableEntry> TVariableTable;

// One pass: device states, textures, transforms, shader constants and shader alternatives,
// every value read from a variable when the pass is applied.
class EffectPass {
 public:
  struct TStageState {
    DWORD m_dwStage;
    DWORD m_dwState;
    TEffectVariablePtr m_pVariable;
  };
  struct TRenderState {
    D3DRENDERSTATETYPE m_State;
    TEffectVariablePtr m_pVariable;
  };
  struct TTexture {
    DWORD m_dwStage;
    TEffectVariablePtr m_pVariable;
  };
  struct TTransform {
    D3DTRANSFORMSTATETYPE m_State;
    TEffectVariablePtr m_pVariable;
  };
  struct TConstant {
    UINT m_nRegister;
    TConstantType m_Type;
    TEffectVariablePtr m_pVariable;
  };
  // The shader objects hold one reference each, taken and released by the pass.
  struct TPixelShader {
    DWORD m_dwMatchValue;
    TEffectVariablePtr m_pMatchVariable;  // empty: always matches
    IDirect3DPixelShader9* m_pShader;
  };
  struct TVertexShader {
    DWORD m_dwMatchValue;
    TEffectVariablePtr m_pMatchVariable;
    IDirect3DVertexShader9* m_pShader;
    IDirect3DVertexDeclaration9* m_pDeclaration;
  };

  EffectPass();
  EffectPass(const EffectPass& other);
  EffectPass& operator=(const EffectPass& other);
  ~EffectPass();

  // Without a variable the item gets a local one holding the value.
  void AddTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value, TEffectVariablePtr pVariable);
  void AddSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE state, DWORD value, TEffectVariablePtr pVariable);
  void AddRenderState(D3DRENDERSTATETYPE state, DWORD value, TEffectVariablePtr pVariable);
  void AddTexture(DWORD stage, TEffectVariablePtr pVariable);
  void AddTransform(D3DTRANSFORMSTATETYPE state, TEffectVariablePtr pVariable);
  void AddPixelShaderConstant(UINT firstRegister, TConstantType type, TEffectVariablePtr pVariable);
  void AddVertexShaderConstant(UINT firstRegister, TConstantType type, TEffectVariablePtr pVariable);
  void AddPixelShader(IDirect3DPixelShader9* pShader, DWORD matchValue, TEffectVariablePtr pMatchVariable);
  void AddVertexShader(IDirect3DVertexShader9* pShader, IDirect3DVertexDeclaration9* pDeclaration, DWORD matchValue,
                       TEffectVariablePtr pMatchVariable);
  // Sets the flag of each name ("Position", "Normal", "TexCoord", "Tangent", "Binormal");
  // another name sets Position. Flags are never cleared here.
  void SetStreamSemantics(const std::vector<std::string>& names);
  void Clear();
  // Items whose variable's name is in the table take the table's variable.
  void RebindVariables(const TVariableTable& table);
  // Sets the pass on the device through the process-wide state cache.
  void Apply() const;

  bool UsesSemantic(TStreamSemantic semantic) const { return m_bSemantics[semantic]; }

  std::vector<TStageState> m_TextureStageStates;
  std::vector<TStageState> m_SamplerStates;
  std::vector<TRenderState> m_RenderStates;
  std::vector<TTexture> m_Textures;
  std::vector<TTransform> m_Transforms;
  std::vector<TPixelShader> m_PixelShaders;
  std::vector<TVertexShader> m_VertexShaders;
  std::vector<TConstant> m_PixelShaderConstants;
  std::vector<TConstant> m_VertexShaderConstants;
  bool m_bSemantics[SSCount];

 private:
  void ReleaseShaders();
  void AddRefShaders();
};

// Writes one tuned component (0 X .. 3 W) of a named variable; bound by Technique::BindTuning.
typedef std::function<void(const std::string& name, int component, float value)> TTunedComponentSetter;

class Technique {
 public:
  typedef ::TVariableTable TVariableTable;
  typedef std::unordered_map<std::string, std::set<int>> TVariableUsers;

  Technique();
  Technique(const Technique& other);
  // Copies the passes and gives the copy fresh named variables (local ones stay shared).
  Technique& operator=(const Technique& other);

  void Clear();
  void SetEffectName(const std::string& name);
  std::string GetTechniqueName() const { return m_TechniqueName; }
  void SetTechniqueName(const std::string& name) { m_TechniqueName = name; }
  const std::string& GetEffectName() const { return m_EffectName; }

  // The named variable, entered undefined when missing.
  TEffectVariablePtr GetVariable(const std::string& name);
  // Enters the name with its tuning names when missing; records the pass as a user either way.
  void DeclareVariable(const std::string& name, int passIndex, const std::string& tuningX, const std::string& tuningY,
                       const std::string& tuningZ, const std::string& tuningW);
  // A name missing from the table is logged and nothing is created.
  void SetVectorVariable(const std::string& name, const D3DXVECTOR4& value);
  // Whether some pass refers to the name.
  bool IsVariableUsed(const std::string& name) const;

  // For every tuned component, a link under prefix + tuning name that calls the setter.
  void BindTuning(TuningControl* pTuning, const std::string& prefix, const TTunedComponentSetter& setter) const;
  // The material's form: each link runs SetTunedVariableComponent. Defined with Material,
  // whose selected technique and lifetime the links follow.
  void BindTuning(Material* pMaterial, TuningControl* pTuning, const std::string& prefix) const;
  // The per-technique half of SetTunedVariableComponent: writes the component when some pass
  // refers to the name.
  void SetTunedComponent(const std::string& name, int component, float value);

  size_t GetPassCount() const { return m_Passes.size(); }
  EffectPass& GetPass(size_t index) { return m_Passes[index]; }
  const EffectPass& GetPass(size_t index) const { return m_Passes[index]; }
  void AddPass(const EffectPass& pass) { m_Passes.push_back(pass); }
  // Whether some pass reads the semantic (the tangent stream for "Tangent").
  bool UsesSemantic(TStreamSemantic semantic) const;

  const TVariableTable& GetVariables() const { return m_Variables; }
  const TVariableUsers& GetVariableUsers() const { return m_VariableUsers; }

 private:
  std::vector<EffectPass> m_Passes;
  TVariableTable m_Variables;
  TVariableUsers m_VariableUsers;
  std::string m_TechniqueName;
  std::string m_EffectName;
};

// Updates a dirty material, then writes the component into its selected technique. Defined
// with Material.
void SetTunedVariableComponent(Material* pMaterial, const std::string& name, int component, float value);

// The compiled form of one meta-effect file.
class Effect {
 public:
  struct TCondition {
    std::string m_Map;
    std::string m_Type;
  };

  Effect();
  ~Effect();
  Effect(const Effect& other);
  Effect& operator=(const Effect& other);

  // Installs a source text; true when it holds Lua blocks (then the name and the conditions
  // come from its one-line blocks and the techniques wait for Load).
  bool SetText(const char* pText, size_t length);
  // Reads the "Name" or "Condition" block of the source text, Lua blocks still in place.
  void Preprocess(const std::string& block);
  // Parses the Lua text's result into name, conditions and techniques.
  void Load();

  void AddTechnique(const Technique& technique);
  void AddCondition(const std::string& map, const char* pType);
  std::string GetName() const { return m_Name; }
  void SetName(const std::string& name) { m_Name = name; }

  std::vector<Technique> m_Techniques;
  std::string m_Name;
  std::vector<TCondition> m_Conditions;
  CLuaMetaText m_LuaText;
  bool m_bHasLua = false;
  bool m_bLoaded = false;
  std::string m_FileName;
};
