// The meta-effect XML reader: fills an Effect with its name, conditions and techniques.
// Faults in the text become messages in Messages; only a shader object that cannot be
// created drops its technique.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "D3D9/D3D9.h"
#include "Engine/Effect.h"

class TiXmlElement;
class TiXmlNode;

// The text of the element's first child when that is a text node, else empty.
std::string GetElementText(const TiXmlNode* pElement);
// Whether the value is "Variable:" (any case) and a name; the name is the rest as written.
bool GetVariableName(const char* pValue, std::string& name);
bool EqualNoCase(const std::string& a, const std::string& b);
// "Float4" 0, "Matrix" 1, "MatrixArray" 2, "MatrixArray4x3" 3, "Float4Array" 4 (any case);
// another text gives 0 and the expected text.
int GetConstantType(const char* pText, std::string& expected);
// "(%f, %f, %f, %f)" into an undefined or vector variable; false when fewer than four numbers.
bool ReadVectorValue(const char* pText, EffectVariable& variable);
// The compiler's "(line,column):" lines, each followed by its source line and a caret.
std::string FormatShaderErrors(const std::string& source, const std::string& errors);

class EffectParser {
 public:
  struct ConstantDecl {
    int m_nRegister;
    std::string m_Type;
    std::string m_Name;
    int m_nCount;
  };
  struct NamedVertexShader {
    IDirect3DVertexShader9* m_pShader;
    std::vector<std::string> m_Semantics;
    IDirect3DVertexDeclaration9* m_pDeclaration;
  };
  // Raised when a shader object cannot be created; the technique being read is dropped.
  struct ErrorShaderLoading {};
  struct ErrorVertexShaderLoading : ErrorShaderLoading {};
  struct ErrorPixelShaderLoading : ErrorShaderLoading {};

  EffectParser();
  ~EffectParser();
  EffectParser(const EffectParser&) = delete;
  EffectParser& operator=(const EffectParser&) = delete;

  void Parse(const char* pText, size_t length, Effect* pTarget);
  void ReadCondition(const TiXmlElement* pElement);
  void AddMessage(const std::string& message);
  // The HLSL declarations of the pass's constants (and, for pixel shaders, its samplers) read
  // so far, followed by the program.
  std::string BuildVertexShaderHeader(const std::string& program) const;
  std::string BuildPixelShaderHeader(const std::string& program) const;

  std::vector<std::string> Messages;
  Effect* Target = nullptr;
  Technique CurrentTechnique;
  EffectPass Pass;
  int PassIndex = 0;

  int DeclStream = 0;
  std::vector<D3DVERTEXELEMENT9> DeclElements;
  std::vector<std::string> DeclSemantics;
  std::map<uint32_t, uint32_t> DeclUsageIndices;
  WORD DeclOffset = 0;
  std::string ShaderName;
  int VertexConstantRegister = 0;
  int PixelConstantRegister = 0;
  std::map<std::string, NamedVertexShader> VertexShaders;
  std::map<std::string, IDirect3DPixelShader9*> PixelShaders;
  std::string MatchVariable;
  DWORD MatchValue = 0;
  int MatchDefault = -1;
  std::vector<ConstantDecl> VertexConstants;
  std::vector<ConstantDecl> PixelConstants;
  std::vector<std::pair<int, std::string>> PassSamplers;

  // The eight texture stages a pass may use.
  static const int kMaxStages = 8;

 private:
  void ReadEffect(const TiXmlElement* pElement);
  void ReadTechnique(const TiXmlElement* pElement);
  void ReadPass(const TiXmlElement* pElement);
  void ReadStage(const TiXmlElement* pElement, int stage);
  void ReadTextureStageState(const TiXmlElement* pElement, int stage);
  void ReadSamplerState(const TiXmlElement* pElement, int stage);
  void ReadTexture(const TiXmlElement* pElement, int stage);
  void ReadRenderState(const TiXmlElement* pElement);
  void ReadTransform(const TiXmlElement* pElement);

  void ReadVertexShaderConstant(const TiXmlElement* pElement);
  void ReadPixelShaderConstant(const TiXmlElement* pElement);
  void ReadShaderConstant(const TiXmlElement* pElement, bool vertex);
  void ReadVertexShader(const TiXmlElement* pElement);
  void ReadPixelShader(const TiXmlElement* pElement);
  void ReadShaderElement(const TiXmlElement* pElement, bool vertex);
  void ReadMatch(const TiXmlElement* pElement);
  void ReadDeclaration(const TiXmlElement* pElement);
  void ReadStream(const TiXmlElement* pElement);
  void ReadRegister(const TiXmlElement* pElement);
  void CompileVertexShader(const TiXmlElement* pElement);
  void CompilePixelShader(const TiXmlElement* pElement);

  // The "Variable:" binding of a state element: declared for the pass, shared from the table.
  TEffectVariablePtr BindVariable(const std::string& name);
  // The match variable of a shader alternative, or none.
  TEffectVariablePtr BindMatchVariable();
  typedef uint32_t (*TStateReader)(const char* pText, std::string& expected);
  typedef uint32_t (*TValueReader)(uint32_t state, const char* pText, std::string& expected);
  // One state element: its state number and either a constant value or a bound variable;
  // false (with a message) when the element is skipped.
  bool ReadState(const TiXmlElement* pElement, TStateReader readType, TValueReader readValue, uint32_t& state,
                 uint32_t& value, TEffectVariablePtr& pVariable);
  // Reads "State" and "Value"; false (with a message) when one is missing.
  bool ReadStateAttributes(const TiXmlElement* pElement, const char*& pState, const char*& pValue);
  void ReleaseNamedShaders();
};
