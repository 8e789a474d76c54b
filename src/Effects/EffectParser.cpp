/*
 * Walks a TinyXML tree from the Effect element down through techniques, passes and stages, and
 * hands the result to the engine's Effect. Parse sets Target, ReadTechnique gathers into
 * CurrentTechnique and ReadPass gathers into Pass; a pass or technique is handed up once its
 * element has been read to the end. The readers share these members and work in document order, so
 * an effect name has to come before the techniques that carry it, and textures and constants
 * before the shader that uses them. A bad state or texture leaves a message and is skipped, while
 * a shader object that cannot be created throws as far as ReadTechnique. Named shaders stay in
 * their maps from one Parse call to the next, until replaced or until the parser is destroyed.
 */
#include "Effects/EffectParser.h"

#include <cstdio>
#include <cstring>

#include <tinyxml.h>

#include "Effects/StateNames.h"
#include "Utils/FormatString.h"

namespace {

const char* Attribute(const TiXmlElement* pElement, const char* pName) { return pElement->Attribute(pName); }

// Child elements in document order; other nodes are skipped.
template <class TVisit>
void ForEachChildElement(const TiXmlElement* pElement, TVisit visit) {
  for (const TiXmlNode* pNode = pElement->FirstChild(); pNode; pNode = pNode->NextSibling()) {
    const TiXmlElement* pChild = pNode->ToElement();
    // A visitor that returns false ends the walk. This is how a "Disabled" child hides the
    // siblings after it, while those before it have already been read.
    if (pChild && !visit(pChild)) break;
  }
}

bool Is(const TiXmlElement* pElement, const char* pName) { return EqualNoCase(pElement->ValueStr(), pName); }

}  // namespace

std::string GetElementText(const TiXmlNode* pElement) {
  // Looks at the first child alone: an element that begins with a comment or another element gives
  // an empty string even if text follows.
  const TiXmlNode* pChild = pElement ? pElement->FirstChild() : nullptr;
  if (pChild && pChild->ToText()) return pChild->ValueStr();
  return std::string();
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char ca = a[i], cb = b[i];
    // Folds the ASCII letters by hand, so the result does not depend on the C locale; bytes
    // outside A to Z have to match exactly.
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca + 32);
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb + 32);
    if (ca != cb) return false;
  }
  return true;
}

bool GetVariableName(const char* pValue, std::string& name) {
  if (!pValue) return false;
  size_t length = std::strlen(pValue);
  // The length test comes first because the string constructor copies nine characters regardless
  // of a terminator. "variable:World" gives "World", and "Variable:" alone is accepted with an
  // empty name.
  if (length < 9 || !EqualNoCase(std::string(pValue, 9), "Variable:")) return false;
  name.assign(pValue + 9);
  return true;
}

int GetConstantType(const char* pText, std::string& expected) {
  static const char* const kNames[] = {"Float4", "Matrix", "MatrixArray", "MatrixArray4x3", "Float4Array"};
  // Callers must test expected, not the result: 0 is also the valid answer for "Float4".
  expected.clear();
  std::string text = pText ? pText : "";
  for (int i = 0; i < 5; ++i)
    if (EqualNoCase(text, kNames[i])) return i;
  expected = "\"Matrix\", \"Float4\", \"MatrixArray\", \"MatrixArray4x3\" or \"Float4Array\"";
  return 0;
}

bool ReadVectorValue(const char* pText, EffectVariable& variable) {
  float v[4];
  // sscanf counts converted numbers, so the closing parenthesis is not checked, and on failure the
  // variable is left as it was. Blanks before a number are skipped, but one before a comma stops
  // the scan.
  if (!pText || std::sscanf(pText, "(%f, %f, %f, %f)", &v[0], &v[1], &v[2], &v[3]) != 4) return false;
  variable.SetVector(D3DXVECTOR4(v[0], v[1], v[2], v[3]));
  return true;
}

EffectParser::EffectParser() = default;

EffectParser::~EffectParser() { ReleaseNamedShaders(); }

// The maps own one reference to each object they hold, which is given back here before the entries
// go.
void EffectParser::ReleaseNamedShaders() {
  for (auto& entry : VertexShaders) {
    if (entry.second.m_pShader) entry.second.m_pShader->Release();
    if (entry.second.m_pDeclaration) entry.second.m_pDeclaration->Release();
  }
  for (auto& entry : PixelShaders)
    if (entry.second) entry.second->Release();
  VertexShaders.clear();
  PixelShaders.clear();
}

void EffectParser::AddMessage(const std::string& message) { Messages.push_back(message); }

void EffectParser::Parse(const char* pText, size_t length, Effect* pTarget) {
  Target = pTarget;
  // TinyXML reads up to a terminating zero, so the text is copied to get one; the caller's buffer
  // need not be terminated. A null text is read as an empty document.
  std::string text(pText ? pText : "", pText ? length : 0);
  TiXmlDocument document;
  document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  // Messages holds the faults of the latest call only, so a caller has to collect them before
  // parsing again.
  Messages.clear();
  for (const TiXmlNode* pNode = document.FirstChild(); pNode; pNode = pNode->NextSibling()) {
    const TiXmlElement* pElement = pNode->ToElement();
    if (pElement && Is(pElement, "Effect")) ReadEffect(pElement);
  }
}

void EffectParser::ReadEffect(const TiXmlElement* pElement) {
  ForEachChildElement(pElement, [this](const TiXmlElement* pChild) {
    if (Is(pChild, "Name"))
      Target->SetName(GetElementText(pChild));
    else if (Is(pChild, "Condition"))
      ReadCondition(pChild);
    else if (Is(pChild, "Technique"))
      ReadTechnique(pChild);
    return true;
  });
}

void EffectParser::ReadCondition(const TiXmlElement* pElement) {
  ForEachChildElement(pElement, [this](const TiXmlElement* pChild) {
    if (!Is(pChild, "Texture")) return true;
    // A texture condition needs text as its first child. The "Type" attribute is passed on as
    // found, which is a null pointer when it is absent.
    const TiXmlNode* pText = pChild->FirstChild();
    if (pText && pText->ToText()) Target->AddCondition(pText->ValueStr(), Attribute(pChild, "Type"));
    return true;
  });
}

void EffectParser::ReadTechnique(const TiXmlElement* pElement) {
  try {
    CurrentTechnique.Clear();
    // The effect name is taken at this moment, so a "Name" element that follows the technique does
    // not reach it.
    CurrentTechnique.SetEffectName(Target->GetName());
    PassIndex = 0;
    bool disabled = false;
    ForEachChildElement(pElement, [this, &disabled](const TiXmlElement* pChild) {
      if (Is(pChild, "Name")) {
        CurrentTechnique.SetTechniqueName(GetElementText(pChild));
      } else if (Is(pChild, "Pass")) {
        ReadPass(pChild);
      } else if (Is(pChild, "Disabled")) {
        // Ends the walk and drops the technique, but named shaders compiled by its earlier passes
        // stay available to links.
        disabled = true;
        return false;
      }
      return true;
    });
    if (!disabled) Target->AddTechnique(CurrentTechnique);
  } catch (const ErrorShaderLoading&) {
    // The shader element said why; the technique is left out.
  }
}

void EffectParser::ReadPass(const TiXmlElement* pElement) {
  // Everything gathered for one pass starts afresh here, including the register counters, so
  // constants without a "Register" are numbered from 0 again in the next pass.
  Pass.Clear();
  VertexConstants.clear();
  PixelConstants.clear();
  PassSamplers.clear();
  VertexConstantRegister = 0;
  PixelConstantRegister = 0;
  int stage = 0;
  bool disabled = false;
  ForEachChildElement(pElement, [this, &stage, &disabled](const TiXmlElement* pChild) {
    if (Is(pChild, "Stage")) {
      ReadStage(pChild, stage);
      // The stage number is the position among the "Stage" elements. It advances even if the stage
      // was disabled or out of range, so the later ones keep their numbers.
      ++stage;
    } else if (Is(pChild, "RenderState")) {
      ReadRenderState(pChild);
    } else if (Is(pChild, "Transform")) {
      ReadTransform(pChild);
    } else if (Is(pChild, "VertexShaderConstant")) {
      ReadVertexShaderConstant(pChild);
    } else if (Is(pChild, "PixelShaderConstant")) {
      ReadPixelShaderConstant(pChild);
    } else if (Is(pChild, "VertexShader")) {
      ReadVertexShader(pChild);
    } else if (Is(pChild, "PixelShader")) {
      ReadPixelShader(pChild);
    } else if (Is(pChild, "Disabled")) {
      disabled = true;
      return false;
    }
    return true;
  });
  // A disabled pass does not use up its index: if the second of three passes is disabled, the
  // third is stored with index 1.
  if (disabled) return;
  CurrentTechnique.AddPass(Pass);
  ++PassIndex;
}

void EffectParser::ReadStage(const TiXmlElement* pElement, int stage) {
  // The device and the state cache keep eight stages; a further one has nowhere to go.
  if (stage >= kMaxStages) {
    AddMessage(FormatString("Error: Stage %i is out of range; a pass has at most %i stages.", stage, kMaxStages));
    return;
  }
  ForEachChildElement(pElement, [this, stage](const TiXmlElement* pChild) {
    if (Is(pChild, "TextureStageState"))
      ReadTextureStageState(pChild, stage);
    else if (Is(pChild, "Texture"))
      ReadTexture(pChild, stage);
    else if (Is(pChild, "SamplerState"))
      ReadSamplerState(pChild, stage);
    else if (Is(pChild, "Disabled"))
      return false;
    return true;
  });
}

TEffectVariablePtr EffectParser::BindVariable(const std::string& name) {
  // The four empty strings are the tuning texts, which only shader constants supply. Declaring
  // comes first so that the lookup has an entry to find.
  CurrentTechnique.DeclareVariable(name, PassIndex, "", "", "", "");
  return CurrentTechnique.GetVariable(name);
}

bool EffectParser::ReadStateAttributes(const TiXmlElement* pElement, const char*& pState, const char*& pValue) {
  pState = Attribute(pElement, "State");
  pValue = Attribute(pElement, "Value");
  // Only the first missing attribute is reported; with both absent the message names "State".
  const char* pMissing = !pState ? "State" : !pValue ? "Value" : nullptr;
  if (!pMissing) return true;
  AddMessage(FormatString("Error: %s without \"%s\" attribute.", pElement->Value(), pMissing));
  return false;
}

bool EffectParser::ReadState(const TiXmlElement* pElement, TStateReader readType, TValueReader readValue,
                             uint32_t& state, uint32_t& value, TEffectVariablePtr& pVariable) {
  const char *pState, *pValue;
  if (!ReadStateAttributes(pElement, pState, pValue)) return false;
  std::string expected, name;
  state = readType(pState, expected);
  // The readers report an unknown text through expected, because a number they return may be a
  // valid state or value. The string is therefore still empty when readValue receives it.
  if (!expected.empty()) {
    AddMessage(FormatString("Error: Find: %s; expected: %s.", pState, expected.c_str()));
    return false;
  }
  // A bound variable leaves value at 0 and is handed over in pVariable; a constant leaves
  // pVariable empty.
  value = 0;
  if (GetVariableName(pValue, name)) {
    pVariable = BindVariable(name);
    return true;
  }
  value = readValue(state, pValue, expected);
  if (!expected.empty()) {
    AddMessage(FormatString("Error: Find: %s; expected: %s.", pValue, expected.c_str()));
    return false;
  }
  return true;
}

void EffectParser::ReadTextureStageState(const TiXmlElement* pElement, int stage) {
  uint32_t state, value;
  TEffectVariablePtr pVariable;
  if (ReadState(pElement, StateNames::GetTextureStageStateType, StateNames::GetTextureStageStateValue, state, value,
                pVariable))
    Pass.AddTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(state), value, pVariable);
}

void EffectParser::ReadSamplerState(const TiXmlElement* pElement, int stage) {
  uint32_t state, value;
  TEffectVariablePtr pVariable;
  if (ReadState(pElement, StateNames::GetSamplerStateType, StateNames::GetSamplerStateValue, state, value, pVariable))
    Pass.AddSamplerState(stage, static_cast<D3DSAMPLERSTATETYPE>(state), value, pVariable);
}

void EffectParser::ReadRenderState(const TiXmlElement* pElement) {
  uint32_t state, value;
  TEffectVariablePtr pVariable;
  if (ReadState(pElement, StateNames::GetRenderStateType, StateNames::GetRenderStateValue, state, value, pVariable))
    Pass.AddRenderState(static_cast<D3DRENDERSTATETYPE>(state), value, pVariable);
}

void EffectParser::ReadTexture(const TiXmlElement* pElement, int stage) {
  const char* pValue = Attribute(pElement, "Value");
  if (!pValue) {
    AddMessage(FormatString("Error: %s without \"%s\" attribute.", pElement->Value(), "Value"));
    return;
  }
  std::string name;
  if (!GetVariableName(pValue, name)) {
    AddMessage(FormatString("Warning: Texture value is not a variable(\"%s\").", pValue));
    return;
  }
  Pass.AddTexture(stage, BindVariable(name));
  // The stage and variable name are kept for BuildPixelShaderHeader, which declares a sampler of
  // that name. With "Variable:Diffuse" in stage 2, the program can use Diffuse as the sampler in
  // register s2.
  PassSamplers.emplace_back(stage, name);
}

void EffectParser::ReadTransform(const TiXmlElement* pElement) {
  const char *pState, *pValue;
  if (!ReadStateAttributes(pElement, pState, pValue)) return;
  std::string expected, name;
  uint32_t state = StateNames::GetTransformStateType(pState, expected);
  if (!expected.empty()) {
    AddMessage(FormatString("Error: Find %s; Expected: %s\n", pState, expected.c_str()));
    return;
  }
  // Unlike the other states, a transform has no constant form, so a value that is not a variable
  // skips the element.
  if (!GetVariableName(pValue, name)) {
    AddMessage("Transformation value must be variable\n");
    return;
  }
  Pass.AddTransform(static_cast<D3DTRANSFORMSTATETYPE>(state), BindVariable(name));
}
