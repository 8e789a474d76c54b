// The programmable part of a pass: shader constants, shaders with their matches and links,
// vertex declarations, and the HLSL declarations written in front of a program.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <tinyxml.h>

#include "D3DX9/D3DX9Shader.h"
#include "D3DX9/DxErr.h"
#include "Effects/EffectParser.h"
#include "Effects/StateNames.h"
#include "Graphics/CDeviceStateCache.h"
#include "Utils/FormatString.h"

namespace {

// Per constant type: registers per element, HLSL type and whether the header gives a size.
struct TConstantInfo {
  const char* m_pName;
  // Registers for one unit of the stored count. MatrixArray4x3 has 1 because its count is already
  // in rows, three to a matrix.
  int m_nRegistersPerElement;
  const char* m_pHlslType;
  bool m_bArray;
};
// The order must follow the numbers returned by GetConstantType, which index this table directly.
const TConstantInfo kConstants[] = {
    {"Float4", 1, "float4", false},          {"Matrix", 4, "float4x4", false},
    {"MatrixArray", 4, "float4x4", true},    {"MatrixArray4x3", 1, "float4x3", true},
    {"Float4Array", 1, "float4", true},
};

// Float registers of the shader models' register files: no constant spans more, and its
// element count sizes the variable's arrays.
const int kVertexFloatRegisters = 256;
const int kPixelFloatRegisters = 224;

// An absent attribute is a null pointer, which must not reach a %s or a std::string.
const char* Text(const char* p) { return p ? p : ""; }

template <class TVisit>
void ForEachChildElement(const TiXmlElement* pElement, TVisit visit) {
  for (const TiXmlNode* pNode = pElement->FirstChild(); pNode; pNode = pNode->NextSibling())
    if (const TiXmlElement* pChild = pNode->ToElement()) visit(pChild);
}

// Writes one HLSL declaration per constant with its register fixed, so that the compiled program
// reads the registers the pass was told to fill.
std::string ConstantLines(const std::vector<EffectParser::ConstantDecl>& constants) {
  std::string lines;
  for (const EffectParser::ConstantDecl& c : constants) {
    const TConstantInfo* pInfo = nullptr;
    for (const TConstantInfo& info : kConstants)
      if (EqualNoCase(c.m_Type, info.m_pName)) pInfo = &info;
    unsigned size = 0;
    // A MatrixArray4x3 stores its count in rows, while HLSL wants matrices: a count of 30 is
    // written as float4x3 name[10].
    if (pInfo && pInfo->m_bArray)
      size = static_cast<unsigned>(EqualNoCase(c.m_Type, "MatrixArray4x3") ? c.m_nCount / 3 : c.m_nCount);
    const char* pType = pInfo ? pInfo->m_pHlslType : "";
    // An array of one item is declared without brackets, so the program must use it as a plain
    // value, not by index.
    if (size > 1)
      lines += FormatString("%s %s[%u] : register(c%u);\n", pType, c.m_Name.c_str(), size,
                            static_cast<unsigned>(c.m_nRegister));
    else
      lines += FormatString("%s %s : register(c%u);\n", pType, c.m_Name.c_str(), static_cast<unsigned>(c.m_nRegister));
  }
  return lines;
}

// Copies up to the first zero byte or the end of the buffer, whichever comes first, so a
// terminator counted in the buffer's size does not end up in the text. A null buffer gives an
// empty string.
std::string BufferText(ID3DXBuffer* pBuffer) {
  if (!pBuffer) return std::string();
  const char* p = static_cast<const char*>(pBuffer->GetBufferPointer());
  size_t size = pBuffer->GetBufferSize();
  size_t length = 0;
  while (length < size && p[length]) ++length;
  return std::string(p, length);
}

// The last "(line,column):" of an error line, as ".*\((\d+),(\d+)\):.*" matches the whole line.
bool FindLineColumn(const std::string& line, unsigned long& row, unsigned long& column) {
  // Searches from the right and moves left past brackets that do not fit. In "memory(3,4): error
  // in f(x)" the bracket of f fails and (3,4) is found. The test of at keeps at - 1 from wrapping
  // around when the bracket is the first character.
  for (size_t at = line.rfind('('); at != std::string::npos; at = at ? line.rfind('(', at - 1) : std::string::npos) {
    size_t i = at + 1, digits = 0;
    unsigned long a = 0, b = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
      a = a * 10 + static_cast<unsigned long>(line[i++] - '0');
      // Nine digits fit a 32-bit unsigned long, so the sum cannot overflow. A tenth digit ends the
      // loop with digits at 10, which the test below rejects.
      if (++digits > 9) break;
    }
    if (!digits || digits > 9 || i >= line.size() || line[i] != ',') continue;
    ++i;
    digits = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
      b = b * 10 + static_cast<unsigned long>(line[i++] - '0');
      if (++digits > 9) break;
    }
    // Both the closing bracket and the colon are required, so i + 1 has to be inside the line as
    // well.
    if (!digits || digits > 9 || i + 1 >= line.size() || line[i] != ')' || line[i + 1] != ':') continue;
    row = a;
    column = b;
    return true;
  }
  return false;
}

// The first line with a quote outside its comment, 0 when none. Assembly has no strings, and
// the assembler's preprocessor does not return from some of them (one left open, one after a
// stray character).
int QuoteLine(const std::string& program) {
  int line = 1;
  // The bound includes program.size(), so the empty line after a final newline is looked at too
  // and an empty program gets one turn.
  for (size_t start = 0; start <= program.size(); ++line) {
    size_t end = program.find('\n', start);
    std::string text = program.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Cuts the line at the earlier of the two comment marks. With neither present both searches
    // give npos, and the whole line is kept.
    text = text.substr(0, std::min(text.find("//"), text.find(';')));
    if (text.find_first_of("\"'") != std::string::npos) return line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return 0;
}

}  // namespace

// The source must be the very text that was compiled, generated declarations included, or the row
// numbers would pick the wrong lines.
std::string FormatShaderErrors(const std::string& source, const std::string& errors) {
  std::vector<std::string> sourceLines;
  for (size_t start = 0;;) {
    size_t end = source.find('\n', start);
    sourceLines.push_back(source.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::string result;
  // Splits at either CR or LF. A CRLF pair therefore yields an empty piece between its two
  // characters, which is skipped below.
  for (size_t start = 0; start < errors.size();) {
    size_t end = errors.find_first_of("\r\n", start);
    if (end == std::string::npos) end = errors.size();
    std::string line = errors.substr(start, end - start);
    start = end + 1;
    unsigned long row = 0, column = 0;
    // Lines without a position are left out, so the result is empty when no error line carries
    // one.
    if (line.empty() || !FindLineColumn(line, row, column)) continue;
    result += line + "\n";
    // Rows count from 1. For a row outside the source the error line is kept, but no source line
    // follows it.
    if (row >= 1 && row <= sourceLines.size()) {
      std::string text = sourceLines[row - 1];
      while (!text.empty() && text.back() == '\r') text.pop_back();
      // A column past the line's end points just after it.
      if (column > text.size() + 1) column = text.size() + 1;
      result += text + "\n" + std::string(column, ' ') + "^\n";
    }
  }
  return result;
}

void EffectParser::ReadVertexShaderConstant(const TiXmlElement* pElement) { ReadShaderConstant(pElement, true); }

void EffectParser::ReadPixelShaderConstant(const TiXmlElement* pElement) { ReadShaderConstant(pElement, false); }

void EffectParser::ReadShaderConstant(const TiXmlElement* pElement, bool vertex) {
  const char* pWhat = vertex ? "VertexShaderConstant" : "PixelShaderConstant";
  // A reference, so the assignment further down moves the counter of the right shader kind. Vertex
  // and pixel constants are numbered separately.
  int& counter = vertex ? VertexConstantRegister : PixelConstantRegister;
  const char* pRegister = pElement->Attribute("Register");
  const char* pType = pElement->Attribute("Type");
  const char* pValue = pElement->Attribute("Value");
  const char* pParams = pElement->Attribute("Params");
  const char* pParam[4] = {pElement->Attribute("ParamX"), pElement->Attribute("ParamY"),
                           pElement->Attribute("ParamZ"), pElement->Attribute("ParamW")};
  const char* pArraySize = pElement->Attribute("ArraySize");

  std::string expected;
  int type = GetConstantType(pType, expected);
  if (!expected.empty()) {
    AddMessage(FormatString("Error in %s->Type: Find %s; Expected %s\n", pWhat, Text(pType), expected.c_str()));
    return;
  }
  int reg = counter;
  if (pRegister) {
    // "%i" also takes hexadecimal and octal, so "0x10" is register 16. Text that is no number ends
    // as -1 and is refused together with negative numbers.
    reg = -1;
    if (std::sscanf(pRegister, "%i", &reg) != 1) reg = -1;
    // A register that is not one leaves the counter where it was.
    if (reg < 0) {
      AddMessage(FormatString("Error in %s->Register: Find %s; Expected Integer\n", pWhat, pRegister));
      return;
    }
  }
  // "ArraySize" counts matrices, but a 4x3 matrix is stored as three float4 rows, so its count is
  // kept in rows.
  const int elementsPerItem = type == TCMatrixArray4x3 ? 3 : 1;
  // For a vertex shader this allows 256 / 4 = 64 items of MatrixArray and 256 / 3 = 85 of
  // MatrixArray4x3; for a pixel shader 56 and 74. The quotient is rounded down, so a matrix is
  // never cut.
  const int maxItems = (vertex ? kVertexFloatRegisters : kPixelFloatRegisters) /
                       (elementsPerItem * kConstants[type].m_nRegistersPerElement);
  // Without the attribute there is one item. Text with no leading number reads as 0 and negative
  // values are raised to 0; such a constant takes no registers.
  long long items = pArraySize ? std::strtoll(pArraySize, nullptr, 10) : 1;
  if (items < 0) items = 0;
  if (items > maxItems) {
    AddMessage(FormatString("Error in %s->ArraySize: Find %s; Expected Integer from 0 to %d\n", pWhat, pArraySize,
                            maxItems));
    return;
  }
  const int count = static_cast<int>(items) * elementsPerItem;
  const long long span = static_cast<long long>(count) * kConstants[type].m_nRegistersPerElement;
  // The next constant without a "Register" follows this one: a MatrixArray of 3 at register 10
  // spans 12 registers and leaves the counter at 22. The sum is made in 64 bits and capped,
  // because a very large register would overflow an int. The counter moves before the value is
  // read, so a constant with a faulty value still keeps its place.
  counter = static_cast<int>(std::min<long long>(reg + span, 0x7fffffff));

  std::string name;
  if (GetVariableName(pValue, name)) {
    std::string tuning[4];
    for (int i = 0; i < 4; ++i) {
      // "Params" fills all four components, and "ParamX" to "ParamW" then replace their own. Order
      // matters here: the single component must win.
      if (pParams) tuning[i] = pParams;
      if (pParam[i]) tuning[i] = pParam[i];
    }
    CurrentTechnique.DeclareVariable(name, PassIndex, tuning[0], tuning[1], tuning[2], tuning[3]);
    TEffectVariablePtr pVariable = CurrentTechnique.GetVariable(name);
    // The capacity is in stored units, so ten 4x3 matrices give 30. The array types below are
    // given their type and start with no data.
    pVariable->m_dwCapacity = static_cast<DWORD>(count);
    if (type == TCMatrixArray) {
      pVariable->m_Type = TVMatrixArray;
      pVariable->m_pMatrixArray = nullptr;
      pVariable->m_dwMatrixCount = 0;
    } else if (type == TCMatrixArray4x3 || type == TCFloat4Array) {
      pVariable->SetVectorArray(nullptr, 0);
    }
    if (vertex) {
      Pass.AddVertexShaderConstant(static_cast<UINT>(reg), static_cast<TConstantType>(type), pVariable);
      // Recorded for the HLSL header of shaders that come later in the same pass, with the type
      // text as written in the attribute.
      VertexConstants.push_back({reg, Text(pType), name, count});
    } else {
      Pass.AddPixelShaderConstant(static_cast<UINT>(reg), static_cast<TConstantType>(type), pVariable);
      PixelConstants.push_back({reg, Text(pType), name, count});
    }
    return;
  }
  // A literal vector gets a variable of its own, created outside the technique's table. It is not
  // added to the constant lists either, so the header does not declare it, though its registers
  // are counted.
  TEffectVariablePtr pLocal =
      std::make_shared<EffectVariable>(vertex ? "LocalVertexShaderConstant" : "LocalPixelShaderConstant", "");
  if (!ReadVectorValue(pValue, *pLocal)) {
    AddMessage(FormatString("Error in %s->Value: Find %s; Expected variable or vector\n", pWhat, Text(pValue)));
    return;
  }
  if (vertex)
    Pass.AddVertexShaderConstant(static_cast<UINT>(reg), static_cast<TConstantType>(type), pLocal);
  else
    Pass.AddPixelShaderConstant(static_cast<UINT>(reg), static_cast<TConstantType>(type), pLocal);
}

TEffectVariablePtr EffectParser::BindMatchVariable() {
  // A null result is how the pass is told that the shader has no match variable.
  if (MatchVariable.empty()) return nullptr;
  CurrentTechnique.DeclareVariable(MatchVariable, PassIndex, "", "", "", "");
  TEffectVariablePtr pVariable = CurrentTechnique.GetVariable(MatchVariable);
  // The starting value is set only if ReadMatch found a default of 0 or more; -1 stands for none.
  if (MatchDefault >= 0) pVariable->SetDWORD(static_cast<DWORD>(MatchDefault));
  return pVariable;
}

void EffectParser::ReadVertexShader(const TiXmlElement* pElement) { ReadShaderElement(pElement, true); }

void EffectParser::ReadPixelShader(const TiXmlElement* pElement) { ReadShaderElement(pElement, false); }

void EffectParser::ReadShaderElement(const TiXmlElement* pElement, bool vertex) {
  // The match is reset for every shader element, so an alternative without a "Match" does not
  // inherit the condition of the one before.
  MatchVariable.clear();
  MatchValue = 0;
  MatchDefault = -1;
  ShaderName = Text(pElement->Attribute("Name"));
  // Children take effect in document order. "Code" is compiled and added to the pass as soon as it
  // is met, so "Match" and, for a vertex shader, "Declaration" have to stand before it.
  ForEachChildElement(pElement, [this, vertex](const TiXmlElement* pChild) {
    if (vertex && EqualNoCase(pChild->ValueStr(), "Declaration"))
      ReadDeclaration(pChild);
    else if (EqualNoCase(pChild->ValueStr(), "Code"))
      vertex ? CompileVertexShader(pChild) : CompilePixelShader(pChild);
    else if (EqualNoCase(pChild->ValueStr(), "Match"))
      ReadMatch(pChild);
  });
  // Links are resolved after the children, so here a "Match" counts wherever it stands. The target
  // must have been compiled under that name already, since a link cannot reach forward.
  const char* pLink = pElement->Attribute("Link");
  if (!pLink) return;
  if (vertex) {
    auto it = VertexShaders.find(pLink);
    if (it == VertexShaders.end()) {
      AddMessage(FormatString("Can't find link to vertex shader %s\n", pLink));
      return;
    }
    // The map keeps its own references to the linked shader and declaration, so nothing is
    // released here.
    Pass.AddVertexShader(it->second.m_pShader, it->second.m_pDeclaration, MatchValue, BindMatchVariable());
    Pass.SetStreamSemantics(it->second.m_Semantics);
  } else {
    auto it = PixelShaders.find(pLink);
    if (it == PixelShaders.end()) {
      AddMessage(FormatString("Can't find link to pixel shader %s\n", pLink));
      return;
    }
    Pass.AddPixelShader(it->second, MatchValue, BindMatchVariable());
  }
}

void EffectParser::ReadMatch(const TiXmlElement* pElement) {
  std::string name;
  // Without a usable variable the match stays as reset, and the shader is added without a
  // condition.
  if (!GetVariableName(pElement->Attribute("Value"), name)) {
    AddMessage("Expected variable in 'Value' attribute\n");
    return;
  }
  MatchVariable = name;
  const char* pEqual = pElement->Attribute("Equal");
  unsigned equal = 0;
  if (!pEqual || std::sscanf(pEqual, "%u", &equal) != 1) {
    AddMessage("Expected integer in 'Equal' attribute\n");
    return;
  }
  MatchValue = equal;
  const char* pDefault = pElement->Attribute("Default");
  int value = -1;
  // An absent, unreadable or negative default ends below zero, and BindMatchVariable then leaves
  // the variable's value alone.
  MatchDefault = (pDefault && std::sscanf(pDefault, "%i", &value) == 1) ? value : -1;
}

void EffectParser::ReadDeclaration(const TiXmlElement* pElement) {
  DeclStream = 0;
  DeclElements.clear();
  DeclSemantics.clear();
  // Usage indices are counted over the whole declaration, across its streams, so they are cleared
  // here and not in ReadStream.
  DeclUsageIndices.clear();
  ForEachChildElement(pElement, [this](const TiXmlElement* pChild) {
    if (EqualNoCase(pChild->ValueStr(), "Stream")) ReadStream(pChild);
  });
  // CreateVertexDeclaration finds the end of the array by this element. It also means that
  // DeclElements is not empty after an empty "Declaration".
  DeclElements.push_back(D3DDECL_END());
}

void EffectParser::ReadStream(const TiXmlElement* pElement) {
  // Offsets are relative to the start of a vertex in its own stream, so each stream begins at 0.
  DeclOffset = 0;
  ForEachChildElement(pElement, [this](const TiXmlElement* pChild) {
    if (EqualNoCase(pChild->ValueStr(), "Register")) ReadRegister(pChild);
  });
  // A stream without registers still takes a number, which keeps the later streams at their
  // positions.
  ++DeclStream;
}

void EffectParser::ReadRegister(const TiXmlElement* pElement) {
  const char* pSemantics = pElement->Attribute("Semantics");
  if (!pSemantics) {
    AddMessage("Error in Declaration->Stream->Register->Semantics: empty value\n");
    return;
  }
  const char* pNumber = pElement->Attribute("Number");
  int number = -1;
  // -1 marks a failed read, so a register numbered -1 is refused as well.
  if (!pNumber || std::sscanf(pNumber, "%i", &number) != 1 || number == -1) {
    AddMessage(FormatString("Error in Declaration->Stream->Register->Number: Find %s; Expected Integer\n",
                            Text(pNumber)));
    return;
  }
  const char* pType = pElement->Attribute("Type");
  std::string typeExpected, usageExpected;
  uint32_t type = StateNames::GetDeclType(Text(pType), typeExpected);
  uint32_t usage = StateNames::GetDeclUsage(pSemantics, usageExpected);
  // Repeated semantics are numbered in the order they appear: the first texture coordinate gets
  // index 0, the second 1, even if it is in another stream. The index is used up even when the
  // type turns out to be unknown.
  uint32_t usageIndex = DeclUsageIndices[usage]++;
  if (!typeExpected.empty()) {
    AddMessage(FormatString("Error in Declaration->Stream->Register->Type: Find %s; Expected one of: %s\n", Text(pType),
                            typeExpected.c_str()));
    if (!usageExpected.empty())
      AddMessage(FormatString("Error in Declaration->Stream->Register->Semantic: Find %s; Expected one of: %s\n",
                              pSemantics, usageExpected.c_str()));
  } else if (!usageExpected.empty()) {
    AddMessage(FormatString("Error in Declaration->Stream->Register->Semantic: Find %s; Expected one of: %s\n",
                            pSemantics, usageExpected.c_str()));
  } else {
    // The fourth field is the method, where 0 is the default one.
    D3DVERTEXELEMENT9 element = {static_cast<WORD>(DeclStream), DeclOffset, static_cast<BYTE>(type), 0,
                                 static_cast<BYTE>(usage), static_cast<BYTE>(usageIndex)};
    DeclElements.push_back(element);
    // The next element starts right behind this one: after a 12-byte element at 0 it is placed at
    // 12. A rejected register adds no size, so the following one takes its offset.
    DeclOffset = static_cast<WORD>(DeclOffset + StateNames::GetDeclTypeSize(type));
  }
  // The text is kept as written, also for a register whose type or semantics was not recognised;
  // one refused for its number leaves nothing here.
  DeclSemantics.push_back(pSemantics);
}

// The added lines shift the program down, so compile errors count rows from the first declaration.
std::string EffectParser::BuildVertexShaderHeader(const std::string& program) const {
  return ConstantLines(VertexConstants) + program;
}

std::string EffectParser::BuildPixelShaderHeader(const std::string& program) const {
  std::string header;
  // The stage number doubles as the sampler register. Samplers and constants have separate
  // register sets, s and c, so equal numbers do not clash.
  for (const auto& sampler : PassSamplers)
    header += FormatString("sampler %s : register(s%u);\n", sampler.second.c_str(), static_cast<unsigned>(sampler.first));
  return header + ConstantLines(PixelConstants) + program;
}

namespace {

// HLSL ("Type" hlsl, any case) or assembly; true with the compiled code.
bool CompileCode(const TiXmlElement* pElement, const std::string& program, const char* pDefaultProfile,
                 const std::string& hlslSource, std::string& source, ID3DXBuffer*& pCode, std::string& errors) {
  const char* pType = pElement->Attribute("Type");
  ID3DXBuffer* pErrors = nullptr;
  HRESULT hr;
  if (pType && EqualNoCase(pType, "hlsl")) {
    const char* pProfile = pElement->Attribute("Profile");
    const char* pEntry = pElement->Attribute("Entry");
    // The text actually compiled goes back to the caller, who needs it to show the source lines of
    // errors. HLSL gets the generated declarations, assembly the bare program.
    source = hlslSource;
    hr = D3DXCompileShader(source.c_str(), static_cast<UINT>(source.size()), nullptr, nullptr, pEntry ? pEntry : "main",
                           pProfile ? pProfile : pDefaultProfile, 0, &pCode, &pErrors, nullptr);
  } else if (int line = QuoteLine(program)) {
    source = program;
    // Written in the form of the assembler's own errors, so that FormatShaderErrors finds the
    // position and shows the offending line.
    errors = FormatString("memory(%i,1): error X5000: quotes are not assembly\n", line);
    return false;
  } else {
    source = program;
    hr = D3DXAssembleShader(source.c_str(), static_cast<UINT>(source.size()), nullptr, nullptr, 0, &pCode, &pErrors);
  }
  // The buffer is emptied and released before the outcome is tested, so it is not leaked on either
  // path. The text is filled in even on success, where the callers ignore it.
  errors = BufferText(pErrors);
  if (pErrors) pErrors->Release();
  // On failure any partial code is released and pCode set to null, so the caller owns a buffer
  // only when the result is true.
  if (FAILED(hr) || !pCode) {
    if (pCode) pCode->Release();
    pCode = nullptr;
    return false;
  }
  return true;
}

}  // namespace

void EffectParser::CompileVertexShader(const TiXmlElement* pElement) {
  const TiXmlNode* pChild = pElement->FirstChild();
  // A "Code" element that does not begin with text compiles nothing and leaves no message.
  if (!pChild || !pChild->ToText()) return;
  const std::string program = pChild->ValueStr();
  std::string source, errors;
  ID3DXBuffer* pCode = nullptr;
  // A program that does not compile leaves a message and the technique goes on without it; only
  // the failures further down throw.
  if (!CompileCode(pElement, program, "vs_2_0", BuildVertexShaderHeader(program), source, pCode, errors)) {
    AddMessage(FormatString("Error in vertex shader: %s\n", FormatShaderErrors(source, errors).c_str()));
    return;
  }
  IDirect3DDevice9* pDevice = GetDeviceStateCache()->GetDevice();
  IDirect3DVertexDeclaration9* pDeclaration = nullptr;
  // Without a "Declaration" there are no elements to build one from.
  HRESULT hr = D3DERR_INVALIDCALL;
  // With no device or no elements hr keeps its failure code and the branch below throws, so
  // pDevice can be used without a test afterwards.
  if (pDevice && !DeclElements.empty()) hr = pDevice->CreateVertexDeclaration(DeclElements.data(), &pDeclaration);
  if (FAILED(hr)) {
    // These are raw COM pointers that no destructor releases, so what has been obtained so far
    // must be given back before each throw.
    pCode->Release();
    AddMessage(FormatString("Effect %s: Failed to create vertex declaration: %s\n", Target->GetName().c_str(),
                            DXGetErrorString(hr)));
    throw ErrorVertexShaderLoading();
  }
  IDirect3DVertexShader9* pShader = nullptr;
  hr = pDevice->CreateVertexShader(static_cast<const DWORD*>(pCode->GetBufferPointer()), &pShader);
  pCode->Release();
  if (FAILED(hr)) {
    pDeclaration->Release();
    AddMessage(FormatString("Effect %s: Failed to create vertex shader: %s\n", Target->GetName().c_str(),
                            DXGetErrorString(hr)));
    throw ErrorVertexShaderLoading();
  }
  // The match is read at this point, which is why a "Match" placed after the code does not affect
  // it.
  Pass.AddVertexShader(pShader, pDeclaration, MatchValue, BindMatchVariable());
  Pass.SetStreamSemantics(DeclSemantics);
  // An unnamed shader cannot be linked, so the references from creation are given up. This relies
  // on the pass holding references of its own.
  if (ShaderName.empty()) {
    pShader->Release();
    pDeclaration->Release();
    return;
  }
  auto it = VertexShaders.find(ShaderName);
  if (it != VertexShaders.end()) {
    // A second shader of the same name replaces the first for later links. Entries are stored only
    // after both objects were created, so neither pointer is null here.
    it->second.m_pShader->Release();
    it->second.m_pDeclaration->Release();
  }
  // The map takes over the references from creation instead of releasing them; they are given back
  // on replacement or in ReleaseNamedShaders.
  VertexShaders[ShaderName] = {pShader, DeclSemantics, pDeclaration};
}

void EffectParser::CompilePixelShader(const TiXmlElement* pElement) {
  const TiXmlNode* pChild = pElement->FirstChild();
  if (!pChild || !pChild->ToText()) return;
  const std::string program = pChild->ValueStr();
  std::string source, errors;
  ID3DXBuffer* pCode = nullptr;
  // The header holds the samplers and constants read up to now, so a texture or constant that
  // comes after this shader in the pass is unknown to the program.
  if (!CompileCode(pElement, program, "ps_2_0", BuildPixelShaderHeader(program), source, pCode, errors)) {
    AddMessage(FormatString("Error in pixel shader: \n%s\n", FormatShaderErrors(source, errors).c_str()));
    return;
  }
  IDirect3DDevice9* pDevice = GetDeviceStateCache()->GetDevice();
  IDirect3DPixelShader9* pShader = nullptr;
  // A missing device is treated like a failed creation, so it also drops the technique.
  HRESULT hr = pDevice ? pDevice->CreatePixelShader(static_cast<const DWORD*>(pCode->GetBufferPointer()), &pShader)
                       : D3DERR_INVALIDCALL;
  // The device has made its own shader from the code by now, so the buffer can go whether or not
  // creation succeeded.
  pCode->Release();
  if (FAILED(hr)) {
    AddMessage(FormatString("Effect %s: Failed to create pixel shader: %s\n", Target->GetName().c_str(),
                            DXGetErrorString(hr)));
    throw ErrorPixelShaderLoading();
  }
  Pass.AddPixelShader(pShader, MatchValue, BindMatchVariable());
  // Ownership follows the vertex shader's rule: without a name the reference is released, with one
  // it moves into the map.
  if (ShaderName.empty()) {
    pShader->Release();
    return;
  }
  auto it = PixelShaders.find(ShaderName);
  // The shader stored earlier loses the map's reference before its pointer is overwritten, or it
  // would leak.
  if (it != PixelShaders.end()) it->second->Release();
  PixelShaders[ShaderName] = pShader;
}
