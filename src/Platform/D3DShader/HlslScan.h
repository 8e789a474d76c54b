// A tokenizer and top-level reader for preprocessed HLSL (Direct3D 9 dialect, effect syntax
// included). It finds global declarations, functions, techniques and the byte ranges they cover,
// so the translator can rewrite globals and the effect reader can strip what the compiler does
// not accept. Function bodies are kept as token ranges; their contents are not parsed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace d3dshader {

struct Token {
  enum Kind { Ident, Number, String, Punct, End } kind = End;
  std::string text;
  size_t begin = 0, end = 0;  // byte range in the source
  int line = 1;               // 1-based
  int column = 1;             // 1-based
};

std::vector<Token> Tokenize(const std::string& text);

// A parsed type: base type name ("float", "int", "bool", "sampler2D", "texture", a struct name,
// ...), rows x columns for numeric types (vectors are 1 x n, scalars 1 x 1).
struct TypeInfo {
  std::string base;  // canonical: float, int, bool, sampler, sampler1D, sampler2D, sampler3D,
                     // samplerCUBE, texture, texture1D, texture2D, texture3D, textureCUBE,
                     // string, void, or a user struct name
  int rows = 1, columns = 1;
  bool unsignedInt = false;  // uint, dword: Direct3D 9 keeps them in float registers
  bool matrixForm = false;   // written as a matrix (float1x4, matrix<float, 1, 4>), never a vector
  bool numeric() const { return base == "float" || base == "int" || base == "bool"; }
  bool sampler() const { return base.compare(0, 7, "sampler") == 0; }
  bool texture() const { return base.compare(0, 7, "texture") == 0; }
  bool matrix() const { return numeric() && (rows > 1 || matrixForm); }
};

// One value of an annotation or a state assignment, as written.
struct Annotation {
  std::string type, name;
  std::vector<Token> value;  // tokens between '=' and ';'
};

struct StateAssignment {
  std::string name;          // e.g. "ZEnable", "VertexShader", "Texture"
  int index = -1;            // name[index]
  std::vector<Token> value;  // tokens between '=' and ';'
  int line = 0;
};

struct GlobalVar {
  bool isStatic = false, isConst = false, isShared = false;
  bool rowMajor = false, columnMajor = false;  // explicit qualifiers
  TypeInfo type;
  std::string name;
  int arraySize = 0;                  // 0 = not an array
  std::string semantic;               // ": NAME" other than register/packoffset
  char registerSet = 0;               // 'c', 'i', 'b', 's' when register(xN) given
  int registerIndex = -1;
  std::vector<Annotation> annotations;
  std::vector<Token> initializer;     // tokens after '=' (empty if none or a state block)
  bool hasStateBlock = false;         // sampler_state { ... } initialiser
  std::vector<StateAssignment> states;
  size_t begin = 0, end = 0;          // whole declaration statement (shared by declarators)
  int line = 0;
  bool firstOfStatement = true;       // one statement may declare several variables
  bool dx10Object = false;            // Texture2D, SamplerState, ... (separate texture and sampler)
  std::string definition;             // `struct S { ... }` written with the variable, kept before it
};

struct FunctionDef {
  std::string name;
  std::string returnType;
  size_t begin = 0, end = 0;          // from the return type to the closing brace
  size_t bodyBegin = 0, bodyEnd = 0;  // token indices of the body (inside braces)
  size_t paramsBegin = 0, paramsEnd = 0;  // token indices inside the parentheses
  int line = 0;
};

struct PassDef {
  std::string name;
  std::vector<Annotation> annotations;
  std::vector<StateAssignment> states;
  int line = 0;
};

struct TechniqueDef {
  std::string name;
  std::vector<Annotation> annotations;
  std::vector<PassDef> passes;
  size_t begin = 0, end = 0;
  int line = 0;
};

struct StructDef {
  std::string name;
  size_t begin = 0, end = 0;
};

// A local array size written as a constant expression, and the integer it stands for.
struct ArraySize {
  size_t begin, end;  // byte range of the expression
  int value;
};

struct ScanResult {
  std::vector<Token> tokens;
  std::vector<GlobalVar> globals;
  std::vector<FunctionDef> functions;
  std::vector<TechniqueDef> techniques;
  std::vector<StructDef> structs;
  std::vector<ArraySize> arraySizes;  // in function bodies
  bool packRowMajor = false;  // #pragma pack_matrix(row_major) seen before the globals
  std::string error;          // first error, "line,column: text"
  int errorLine = 0, errorColumn = 0;
};

// Reads the top level of a preprocessed program. On malformed input it stops with
// ScanResult::error set; the caller reports it as a compile error.
ScanResult Scan(const std::string& text);

// Canonical type from a type name ("float4x3", "half2", "matrix", "vector", "dword", ...).
// Returns false when the name is not a built-in type.
bool ParseBuiltinType(const std::string& name, TypeInfo* out);

// Number of constant registers a variable occupies (per element times elements) under the
// matrix packing in force.
int RegisterCount(const GlobalVar& v, bool packRowMajor);

// Identifiers used by the functions reachable from entry (transitively through calls).
std::vector<std::string> ReachableIdentifiers(const ScanResult& scan, const std::string& entry);

std::string JoinTokens(const std::vector<Token>& tokens);

}  // namespace d3dshader
