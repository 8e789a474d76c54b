// HLSL (Direct3D 9 dialect) to GLSL 3.30: glslang's HLSL front end in its DX9 mode to SPIR-V
// (legalised by the optimizer), SPIR-V Cross to GLSL. Before compiling, the top level is read
// and rewritten so every constant lands where Direct3D 9 puts it: used float constants get
// register(cN) (explicit ones kept, the rest allocated in declaration order like D3DX), int and
// bool constants move to constant buffers at packoffset(cN) standing for iN and bN, unused ones
// become static (they keep compiling, but take no register), and effect-only objects are removed.
// Each rewrite keeps the line count so compiler messages point at the caller's lines.
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross/spirv_glsl.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <unordered_map>

#include "D3DShader/HlslScan.h"
#include "D3DShader/ShaderInternal.h"
#include "D3DShader/ShaderIsolation.h"
#include "D3DShader/ShaderPrecheck.h"
#include "D3DShader/ShaderProgram.h"

namespace d3dshader {

namespace {

std::mutex& CompilerMutex() {
  static std::mutex m;
  return m;
}

void EnsureGlslang() {
  static bool initialized = false;
  if (!initialized) {
    glslang::InitializeProcess();
    initialized = true;
  }
}

const EShMessages kMessages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgReadHlsl | EShMsgHlslDX9Compatible |
                                                       EShMsgHlslLegalization);

class IncludeAdapter : public glslang::TShader::Includer {
 public:
  explicit IncludeAdapter(IncludeHandler* h) : h_(h) {}
  IncludeResult* includeSystem(const char* name, const char*, size_t) override { return Open(true, name); }
  IncludeResult* includeLocal(const char* name, const char*, size_t) override { return Open(false, name); }
  void releaseInclude(IncludeResult* r) override {
    if (!r) return;
    delete static_cast<std::string*>(r->userData);
    delete r;
  }
  std::string contentsSeen;  // every included text, for the cache key

 private:
  IncludeResult* Open(bool system, const char* name) {
    if (!h_) return nullptr;
    auto* text = new std::string;
    if (!h_->Open(system, name, text)) {
      delete text;
      return nullptr;
    }
    contentsSeen += *text;
    contentsSeen += '\0';
    return new IncludeResult(name, text->data(), text->size(), text);
  }
  IncludeHandler* h_;
};

std::string MacroPreamble(const std::vector<Macro>& macros) {
  std::string s;
  for (const Macro& m : macros) {
    if (m.name.empty()) continue;
    s += "#define " + m.name + " " + m.definition + "\n";
  }
  return s;
}

bool RunPreprocessor(const std::string& source, const std::string& fileName, const std::vector<Macro>& macros,
                     IncludeHandler* include, EShLanguage lang, std::string* out, std::string* messages,
                     std::string* includeText) {
  EnsureGlslang();
  glslang::TShader sh(lang);
  const char* s = source.c_str();
  int len = static_cast<int>(source.size());
  const char* name = fileName.c_str();
  sh.setStringsWithLengthsAndNames(&s, &len, &name, 1);
  sh.setEnvInput(glslang::EShSourceHlsl, lang, glslang::EShClientOpenGL, 100);
  sh.setEnvClient(glslang::EShClientOpenGL, glslang::EShTargetOpenGL_450);
  sh.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
  std::string preamble = MacroPreamble(macros);
  sh.setPreamble(preamble.c_str());
  IncludeAdapter inc(include);
  bool ok = sh.preprocess(GetDefaultResources(), 100, ENoProfile, false, false, kMessages, out, inc);
  if (includeText) *includeText = inc.contentsSeen;
  if (!ok) *messages += FormatGlslangLog(sh.getInfoLog(), fileName);
  return ok;
}

struct ProfileInfo {
  Stage stage;
  uint32_t version;
};

bool ParseProfile(const std::string& p, ProfileInfo* out) {
  static const struct {
    const char* name;
    Stage stage;
    int major, minor;
  } kProfiles[] = {{"vs_1_1", Stage::Vertex, 1, 1}, {"vs_2_0", Stage::Vertex, 2, 0}, {"vs_2_a", Stage::Vertex, 2, 1},
                   {"vs_2_sw", Stage::Vertex, 2, 0}, {"vs_3_0", Stage::Vertex, 3, 0}, {"vs_3_sw", Stage::Vertex, 3, 0},
                   {"ps_1_1", Stage::Pixel, 1, 1},  {"ps_1_2", Stage::Pixel, 1, 2},  {"ps_1_3", Stage::Pixel, 1, 3},
                   {"ps_1_4", Stage::Pixel, 1, 4},  {"ps_2_0", Stage::Pixel, 2, 0},  {"ps_2_a", Stage::Pixel, 2, 1},
                   {"ps_2_b", Stage::Pixel, 2, 2},  {"ps_2_sw", Stage::Pixel, 2, 0}, {"ps_3_0", Stage::Pixel, 3, 0},
                   {"ps_3_sw", Stage::Pixel, 3, 0}};
  for (const auto& k : kProfiles) {
    if (p == k.name) {
      out->stage = k.stage;
      uint32_t v = (static_cast<uint32_t>(k.major) << 8) | static_cast<uint32_t>(k.minor);
      // 2_a/2_b report as 2.0 in the version token.
      if (k.major == 2) v = 0x200;
      out->version = (k.stage == Stage::Vertex ? 0xFFFE0000u : 0xFFFF0000u) | v;
      return true;
    }
  }
  return false;
}

// A float matrix of one column, which the translator has no type for: it is declared with a
// second column that stays 0 (element and member accessors keep their meaning), and a constant
// of it is filled at the entry from a hidden constant that takes its registers.
bool OneColumn(const TypeInfo& t) { return (t.base == "float" || t.base == "int") && t.rows > 1 && t.columns == 1; }
// Likewise a matrix of one row (not a vector: its accessors are _12, _m01), with a second row.
bool OneRow(const TypeInfo& t) { return t.base == "float" && t.matrixForm && t.rows == 1 && t.columns > 1; }
bool Thin(const TypeInfo& t) { return OneColumn(t) || OneRow(t); }
// A constant of one column of bools lives in float registers and is read as floats (non-zero true).
bool BoolOneColumn(const TypeInfo& t) { return t.base == "bool" && t.rows > 1 && t.columns == 1; }
TypeInfo AsFloat(TypeInfo t) {
  t.base = "float";
  t.unsignedInt = false;
  return t;
}
// A matrix class, not a vector's or a scalar's.
bool MatrixClass(const TypeInfo& t) { return t.rows > 1 || OneRow(t); }

std::string TypeText(const TypeInfo& t) {
  std::string s = t.base;
  if (t.numeric()) {
    if (MatrixClass(t))
      s += std::to_string(OneRow(t) ? 2 : t.rows) + "x" + std::to_string(OneColumn(t) ? 2 : t.columns);
    else if (t.columns > 1)
      s += std::to_string(t.columns);
  }
  return s;
}

// The sampler type a program samples an untyped `sampler` with; a sampler passed to a texture
// object's methods is a sampler object.
std::string SamplerTypeFromUse(const ScanResult& scan, const std::string& name) {
  for (size_t i = 0; i + 2 < scan.tokens.size(); ++i) {
    const Token& f = scan.tokens[i];
    if (i > 0 && scan.tokens[i - 1].text == "." && f.text.compare(0, 6, "Sample") == 0 &&
        scan.tokens[i + 1].text == "(" && scan.tokens[i + 2].text == name)
      return "SamplerState";
    if (f.kind != Token::Ident || scan.tokens[i + 1].text != "(" || scan.tokens[i + 2].text != name) continue;
    if (f.text.compare(0, 7, "texCUBE") == 0) return "samplerCUBE";
    if (f.text.compare(0, 5, "tex3D") == 0) return "sampler3D";
    if (f.text.compare(0, 5, "tex1D") == 0) return "sampler1D";
    if (f.text.compare(0, 5, "tex2D") == 0) return "sampler2D";
  }
  return "sampler2D";
}

uint8_t SamplerDim(const std::string& type) {
  if (type == "samplerCUBE") return 6;
  if (type == "sampler3D") return 3;
  if (type == "sampler1D") return 1;
  return 2;
}

void ParseDefaults(const GlobalVar& g, Constant* c) {
  if (g.initializer.empty()) return;
  std::vector<float> values;
  for (size_t i = 0; i < g.initializer.size(); ++i) {
    const Token& t = g.initializer[i];
    if (t.kind == Token::Number) {
      float v = std::strtof(t.text.c_str(), nullptr);
      if (i > 0 && g.initializer[i - 1].text == "-") v = -v;
      values.push_back(v);
    } else if (t.text == "true" || t.text == "TRUE") {
      values.push_back(1.0f);
    } else if (t.text == "false" || t.text == "FALSE") {
      values.push_back(0.0f);
    }
  }
  size_t want = static_cast<size_t>(c->rows) * c->columns * c->elements;
  if (values.size() == want)
    c->defaults = values;
  else if (values.size() == 1)
    c->defaults.assign(want, values[0]);
}

// Whether tokens call a function the program defines.
bool CallsFunction(const ScanResult& scan, const std::vector<Token>& tokens) {
  for (size_t i = 0; i + 1 < tokens.size(); ++i)
    if (tokens[i].kind == Token::Ident && tokens[i + 1].text == "(")
      for (const FunctionDef& f : scan.functions)
        if (f.name == tokens[i].text) return true;
  return false;
}

struct Edit {
  size_t begin, end;
  std::string text;
};

std::string ApplyEdits(const std::string& src, std::vector<Edit> edits) {
  // Stable: of edits at one place the first given wins.
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
  std::string out;
  size_t at = 0;
  for (const Edit& e : edits) {
    if (e.begin < at) continue;  // overlapping (shared statements are edited once)
    out.append(src, at, e.begin - at);
    out += e.text;
    out.append(static_cast<size_t>(std::count(src.begin() + e.begin, src.begin() + e.end, '\n')), '\n');
    at = e.end;
  }
  out.append(src, at, std::string::npos);
  return out;
}

// A member of a struct constant: Direct3D 9 starts each member at a register of its own.
struct Field {
  std::string name;
  TypeInfo type;          // numeric, or a struct (fields set)
  bool rowMajor = false;  // the packing in force for a matrix
  int arraySize = 0;      // 0: not an array
  int reg = 0;            // registers from the struct's first
  int regCount = 0;       // all elements
  std::vector<Field> fields;
};

// The fields of a user struct and the registers they take, nested structs included. False with
// *why set when a member is of a type a constant cannot hold; false with *why empty for a name
// that is no struct.
bool StructFields(const ScanResult& scan, const std::string& name, bool packRowMajor, int depth,
                  std::vector<Field>* out, int* registers, std::string* why) {
  const StructDef* def = nullptr;
  for (const StructDef& s : scan.structs)
    if (s.name == name) def = &s;
  if (!def) return false;
  if (depth > 4) {
    *why = "struct constants nest too deep";
    return false;
  }
  std::vector<Token> body;
  bool inside = false;
  for (const Token& t : scan.tokens) {
    if (t.begin < def->begin || t.end > def->end) continue;
    if (!inside) {
      inside = t.text == "{";
      continue;
    }
    body.push_back(t);
  }
  if (!body.empty()) body.pop_back();  // the closing brace
  int total = 0;
  for (size_t i = 0; i < body.size();) {
    Field f;
    bool row = false, column = false;
    while (i < body.size() && (body[i].text == "row_major" || body[i].text == "column_major" ||
                               body[i].text == "uniform" || body[i].text == "const")) {
      if (body[i].text == "row_major") row = true;
      if (body[i].text == "column_major") column = true;
      ++i;
    }
    if (i >= body.size()) break;
    const std::string written = body[i++].text;
    if ((written == "matrix" || written == "vector") && i < body.size() && body[i].text == "<") {
      std::vector<std::string> args;
      for (++i; i < body.size() && body[i].text != ">"; ++i)
        if (body[i].text != ",") args.push_back(body[i].text);
      ++i;
      TypeInfo e;
      const size_t dims = written == "matrix" ? 3 : 2;
      if (args.size() != dims || !ParseBuiltinType(args[0], &e) || !e.numeric()) {
        *why = "struct constants need members of numeric types";
        return false;
      }
      f.type = e;
      f.type.rows = dims == 3 ? std::atoi(args[1].c_str()) : 1;
      f.type.columns = std::atoi(args[dims - 1].c_str());
      f.type.matrixForm = dims == 3;
    } else if (!ParseBuiltinType(written, &f.type) || !f.type.numeric()) {
      int inner = 0;
      if (!StructFields(scan, written, packRowMajor, depth + 1, &f.fields, &inner, why)) {
        if (why->empty()) *why = "struct constants need members of numeric types";
        return false;
      }
      f.type = TypeInfo();
      f.type.base = written;
      f.regCount = inner;
    }
    if (i < body.size() && body[i].kind == Token::Ident) f.name = body[i++].text;
    if (i + 2 < body.size() && body[i].text == "[" && body[i + 1].kind == Token::Number && body[i + 2].text == "]") {
      f.arraySize = std::atoi(body[i + 1].text.c_str());
      i += 3;
    }
    if (f.name.empty() || i >= body.size() || body[i].text != ";") {
      *why = "struct constants need one plainly declared member a statement";
      return false;
    }
    ++i;  // ;
    f.rowMajor = row || (!column && packRowMajor);
    if (f.fields.empty()) {
      GlobalVar m;
      m.type = f.type;
      m.rowMajor = f.rowMajor;
      m.columnMajor = !f.rowMajor;
      m.arraySize = f.arraySize;
      f.regCount = RegisterCount(m, packRowMajor);
    } else {
      f.regCount *= f.arraySize > 0 ? f.arraySize : 1;
    }
    f.reg = total;
    total += f.regCount;
    out->push_back(std::move(f));
  }
  *registers = total;
  return true;
}

std::string NumericTypeText(const std::string& base, int rows, int columns) {
  TypeInfo t;
  t.base = base;
  t.rows = rows;
  t.columns = columns;
  return TypeText(t);
}

// In the list of values tokens[open] opens ("{" or "("), the tokens after which a one-column
// matrix of `rows` takes its second column's 0: one a value when the list gives each row one
// (a list of another form is left as written).
std::vector<size_t> OneColumnPadding(const std::vector<Token>& tokens, size_t open, int rows) {
  const std::string close = tokens[open].text == "{" ? "}" : ")";
  std::vector<size_t> after;
  int depth = 0;
  for (size_t i = open; i < tokens.size(); ++i) {
    const std::string& t = tokens[i].text;
    if (t == "{" || t == "(" || t == "[") ++depth;
    if (t == "}" || t == ")" || t == "]") --depth;
    if (depth == 1 && t == ",") after.push_back(i - 1);
    if (depth == 0) {
      if (t != close || i == open + 1) return {};
      after.push_back(i - 1);
      break;
    }
  }
  return static_cast<int>(after.size()) == rows ? after : std::vector<size_t>();
}

// Where the list of values tokens[open] opens takes the zeros of a thin matrix's added column
// or row: after each row's value, or all after the last; empty for a list of another form.
std::vector<std::pair<size_t, std::string>> ThinPadding(const std::vector<Token>& tokens, size_t open,
                                                        const TypeInfo& t) {
  const bool oneRow = OneRow(t);
  const std::vector<size_t> after = OneColumnPadding(tokens, open, oneRow ? t.columns : t.rows);
  std::vector<std::pair<size_t, std::string>> out;
  if (after.empty()) return out;
  if (!oneRow) {
    for (size_t k : after) out.push_back({k, ", 0"});
    return out;
  }
  std::string zeros;
  for (int c = 0; c < t.columns; ++c) zeros += ", 0";
  out.push_back({after.back(), zeros});
  return out;
}

// The index of the bracket closing the one at tokens[open] (tokens.size() when none).
size_t MatchingClose(const std::vector<Token>& tokens, size_t open) {
  int depth = 0;
  for (size_t i = open; i < tokens.size(); ++i) {
    const std::string& t = tokens[i].text;
    if (t == "(" || t == "[" || t == "{") ++depth;
    if ((t == ")" || t == "]" || t == "}") && --depth == 0) return i;
  }
  return tokens.size();
}

// The variables one declaration statement declares after its type at tokens[at]: `a`, `b[2]`,
// `c = ...`, separated by commas (a parameter list's comma, before another type, ends it).
struct Declarator {
  std::string name;
  bool array = false;
  size_t initializer = 0;  // the "{" of a brace initialiser, or 0
};
std::vector<Declarator> Declarators(const std::vector<Token>& tokens, size_t at) {
  std::vector<Declarator> out;
  auto text = [&](size_t k) { return k < tokens.size() ? tokens[k].text : std::string(); };
  while (at < tokens.size() && tokens[at].kind == Token::Ident) {
    Declarator d;
    d.name = tokens[at++].text;
    while (text(at) == "[") {
      d.array = true;
      at = MatchingClose(tokens, at) + 1;
    }
    if (text(at) == ":") at += 2;  // a semantic
    if (text(at) == "=") {
      if (text(at + 1) == "{") d.initializer = at + 1;
      for (int depth = 0; at < tokens.size(); ++at) {  // to the comma or semicolon ending it
        const std::string& t = tokens[at].text;
        if (t == "(" || t == "[" || t == "{") ++depth;
        if (t == ")" || t == "]" || t == "}") --depth;
        if (depth <= 0 && (t == "," || t == ";" || t == ")")) break;
      }
    }
    out.push_back(d);
    const std::string next = text(at + 2);
    if (text(at) != "," || at + 1 >= tokens.size() || tokens[at + 1].kind != Token::Ident ||
        !(next == ";" || next == "," || next == "=" || next == "[" || next == ":"))
      break;
    ++at;
  }
  return out;
}

// The tokens after which an array of one-column matrices' values take the added column's zero:
// a flat list of every element's rows, or a list of each element's own list.
std::vector<size_t> OneColumnArrayPadding(const std::vector<Token>& tokens, size_t open, int rows) {
  std::vector<size_t> items;  // the last token of each item
  std::vector<size_t> starts;
  for (size_t i = open + 1; i < tokens.size();) {
    starts.push_back(i);
    size_t end = i;
    for (int depth = 0; end < tokens.size(); ++end) {
      const std::string& t = tokens[end].text;
      if (t == "(" || t == "[" || t == "{") ++depth;
      if (t == ")" || t == "]" || t == "}") {
        if (depth == 0) break;
        --depth;
      }
      if (depth == 0 && t == ",") break;
    }
    if (end >= tokens.size()) return {};
    items.push_back(end - 1);
    if (tokens[end].text != ",") break;
    i = end + 1;
  }
  bool lists = !starts.empty();
  for (size_t s : starts) lists = lists && tokens[s].text == "{";
  if (lists) {
    std::vector<size_t> out;
    for (size_t s : starts) {
      const std::vector<size_t> one = OneColumnPadding(tokens, s, rows);
      if (one.empty()) return {};
      out.insert(out.end(), one.begin(), one.end());
    }
    return out;
  }
  return rows > 0 && items.size() % static_cast<size_t>(rows) == 0 ? items : std::vector<size_t>();
}

// The texts an array of one-column matrices' brace initialiser takes after its tokens: each
// row's value the zero of the added column, and a flat list each element's values in braces
// of their own (the translator reads a flat list's values as elements).
std::vector<std::pair<size_t, std::string>> OneColumnArrayEdits(const std::vector<Token>& tokens, size_t open,
                                                                int rows) {
  const std::vector<size_t> after = OneColumnArrayPadding(tokens, open, rows);
  std::vector<std::pair<size_t, std::string>> out;
  const bool flat = !after.empty() && tokens[open + 1].text != "{";
  for (size_t k = 0; k < after.size(); ++k) {
    if (flat && k % static_cast<size_t>(rows) == 0) out.push_back({k == 0 ? open : after[k - 1] + 1, "{"});
    out.push_back({after[k], flat && k % static_cast<size_t>(rows) == static_cast<size_t>(rows) - 1 ? ", 0}" : ", 0"});
  }
  return out;
}

// The hidden constant of a one-column or one-row matrix `path` (an array of arraySize when > 0)
// at register reg, and the copies into it: the values share a register when its packing runs
// along them (a column by columns, a row by rows), else take a register each.
void DeclareOneColumn(const TypeInfo& t, bool rowMajor, int arraySize, const std::string& path,
                      const std::string& hidden, int reg, std::string* declarations, std::string* copies) {
  const bool oneRow = OneRow(t), shared = oneRow == rowMajor;
  const int n = oneRow ? t.columns : t.rows;
  const int elements = arraySize > 0 ? arraySize : 1, perElement = shared ? 1 : n;
  *declarations += NumericTypeText("float", 1, shared ? n : 1) + " " + hidden + "[" +
                   std::to_string(elements * perElement) + "] : register(c" + std::to_string(reg) + "); ";
  static const char kComponent[] = "xyzw";
  for (int e = 0; e < elements; ++e)
    for (int k = 0; k < n; ++k) {
      const std::string at = hidden + "[" + std::to_string(e * perElement + (shared ? 0 : k)) + "]" +
                             (shared ? std::string(".") + kComponent[k] : std::string());
      *copies += path + (arraySize > 0 ? "[" + std::to_string(e) + "]" : "") + "._m" +
                 (oneRow ? "0" + std::to_string(k) : std::to_string(k) + "0") + " = " + at + "; ";
    }
}

// Declares each field of struct constant `path` as a float constant of its own at its register
// (the struct lives in float registers whatever its members' types) and copies them into the
// struct, element by element, at the start of the entry point.
void FlattenFields(const std::vector<Field>& fields, const std::string& path, const std::string& hidden, int reg,
                   std::string* declarations, std::string* copies) {
  for (const Field& f : fields) {
    const int elements = f.arraySize > 0 ? f.arraySize : 1;
    if (!f.fields.empty()) {
      const int per = f.regCount / elements;
      for (int e = 0; e < elements; ++e) {
        const std::string index = f.arraySize > 0 ? "[" + std::to_string(e) + "]" : "";
        const std::string suffix = f.arraySize > 0 ? std::to_string(e) + "_" : "";
        FlattenFields(f.fields, path + "." + f.name + index, hidden + f.name + "_" + suffix, reg + f.reg + e * per,
                      declarations, copies);
      }
      continue;
    }
    const std::string name = hidden + f.name;
    if (Thin(f.type)) {
      DeclareOneColumn(f.type, f.rowMajor, f.arraySize, path + "." + f.name, name, reg + f.reg, declarations, copies);
      continue;
    }
    *declarations += std::string(f.type.rows > 1 ? (f.rowMajor ? "row_major " : "column_major ") : "") +
                     NumericTypeText("float", f.type.rows, f.type.columns) + " " + name +
                     (f.arraySize > 0 ? "[" + std::to_string(f.arraySize) + "]" : "") + " : register(c" +
                     std::to_string(reg + f.reg) + "); ";
    for (int e = 0; e < elements; ++e) {
      const std::string index = f.arraySize > 0 ? "[" + std::to_string(e) + "]" : "";
      *copies += path + "." + f.name + index + " = " + name + index + "; ";
    }
  }
}

// The constant-table entries of fields (registers absolute from reg); returns the number of
// values they hold, the struct's columns.
uint32_t FieldConstants(const std::vector<Field>& fields, uint32_t reg, std::vector<Constant>* out) {
  uint32_t values = 0;
  for (const Field& f : fields) {
    Constant c;
    c.name = f.name;
    c.set = RegisterSet::Float4;
    c.reg = reg + static_cast<uint32_t>(f.reg);
    c.regCount = static_cast<uint32_t>(f.regCount);
    c.elements = f.arraySize > 0 ? static_cast<uint32_t>(f.arraySize) : 1;
    if (!f.fields.empty()) {
      c.cls = kStruct;
      c.type = kVoid;
      c.columns = FieldConstants(f.fields, c.reg, &c.members);
    } else {
      c.type = f.type.base == "int" && !f.type.unsignedInt ? kInt : f.type.base == "bool" ? kBool : kFloat;
      c.rows = static_cast<uint32_t>(f.type.rows);
      c.columns = static_cast<uint32_t>(f.type.columns);
      c.cls = MatrixClass(f.type) ? (f.rowMajor ? kMatrixRows : kMatrixColumns) : f.type.columns > 1 ? kVector : kScalar;
    }
    values += c.rows * c.columns * c.elements;
    out->push_back(std::move(c));
  }
  return values;
}

// The Direct3D sampler dimension (1, 2, 3 or 6 for cube) of a SPIR-V image type.
uint8_t SamplerDimOf(const spirv_cross::SPIRType& type) {
  switch (type.image.dim) {
    case spv::Dim1D: return 1;
    case spv::Dim3D: return 3;
    case spv::DimCube: return 6;
    default: return 2;
  }
}

struct Allocation {
  const GlobalVar* var;
  RegisterSet set;
  int reg, count;
  std::string samplerType;
};

std::string ErrorLine(const std::string& file, int line, int column, const char* code, const std::string& text) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "(%d,%d): error %s: ", line, column, code);
  return file + buf + text + "\n";
}

bool StageIo(spirv_cross::CompilerGLSL& gl, const spirv_cross::SmallVector<spirv_cross::Resource>& list, bool input,
             Program* p, std::string* err) {
  uint32_t nextLocation = 0;
  for (const auto& r : list) {
    std::string sem = gl.get_decoration_string(r.id, spv::DecorationUserSemantic);
    if (sem.empty()) sem = r.name;
    uint8_t usage, index;
    if (!ParseSemantic(sem, &usage, &index)) {
      *err = "invalid " + std::string(input ? "input" : "output") + " semantic '" + sem + "'";
      return false;
    }
    const spirv_cross::SPIRType& type = gl.get_type(r.type_id);
    if (!type.array.empty() || type.columns > 1) {
      *err = "arrays and matrices are not supported as stage " + std::string(input ? "inputs" : "outputs") +
             " ('" + sem + "')";
      return false;
    }
    Signature s;
    s.usage = usage;
    s.usageIndex = index;
    s.components = static_cast<uint8_t>(type.vecsize);
    s.isInt = type.basetype == spirv_cross::SPIRType::Int || type.basetype == spirv_cross::SPIRType::UInt;
    std::string semName = SemanticName(usage, index);
    if (input && p->stage == Stage::Vertex) {
      s.location = nextLocation++;
      s.glslName = "hm_in_" + semName;
      gl.set_decoration(r.id, spv::DecorationLocation, s.location);
    } else {
      s.glslName = std::string(input ? "hm_in_" : "hm_out_") + semName;
    }
    for (const Signature& o : input ? p->inputs : p->outputs) {
      if (o.usage == s.usage && o.usageIndex == s.usageIndex) {
        *err = "duplicate semantic '" + semName + "'";
        return false;
      }
    }
    gl.set_name(r.id, s.glslName);
    (input ? p->inputs : p->outputs).push_back(s);
  }
  return true;
}

// Turns the stage-interface declarations spirv-cross wrote into private globals (vertex
// inputs stay attributes) and renames main.
std::string PostProcess(const std::string& glsl, Stage stage, Program* p) {
  std::istringstream in(glsl);
  std::string line, out;
  static const std::regex kIo(
      R"(^(layout\([^)]*\) )?((flat|noperspective|centroid|smooth|sample) )*(in|out) (\w+) (hm_(in|out)_\w+);\s*$)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (line.compare(0, 8, "#version") == 0) continue;
    if (std::regex_match(line, m, kIo)) {
      bool vertexInput = stage == Stage::Vertex && m[4] == "in";
      if (!vertexInput) {
        out += m[5].str() + " " + m[6].str() + ";\n";
        continue;
      }
    }
    if (line == "void main()") line = stage == Stage::Vertex ? "void hm_vs_main()" : "void hm_ps_main()";
    out += line;
    out += '\n';
  }
  p->bodyWritesGlPosition = stage == Stage::Vertex && out.find("gl_Position") != std::string::npos;
  return out;
}

// Whether the translated body compiles as GLSL, as the device compiles it at draw time; *why
// gets the compiler's first error otherwise. It is checked as the version the device links.
bool CompilesAsGlsl(const std::string& body, Stage stage, std::string* why) {
  const bool vs = stage == Stage::Vertex;
  const std::string text = "#version " + std::to_string(kGlslVersion) + "\n" + body + "void main() { " + (vs ? "hm_vs_main" : "hm_ps_main") + "(); }\n";
  glslang::TShader sh(vs ? EShLangVertex : EShLangFragment);
  const char* s = text.c_str();
  sh.setStrings(&s, 1);
  if (sh.parse(GetDefaultResources(), kGlslVersion, ECoreProfile, false, false, EShMsgDefault)) return true;
  std::istringstream log(sh.getInfoLog());
  std::string line;
  while (std::getline(log, line))
    if (line.compare(0, 7, "ERROR: ") == 0) {
      *why = line.substr(7);
      return false;
    }
  *why = "the translated program does not compile";
  return false;
}

// Uniform parameters of the entry point become globals declared just before it (on the same
// line, so messages keep their lines); their constants are named "$name" as the compiler names
// them. A numeric parameter is read through a copy made at the top of the body, since the body
// may change it; *names maps each global to its parameter. Returns the text unchanged when
// there are none.
std::string HoistUniformParameters(const std::string& text, const ScanResult& scan, const FunctionDef& fn,
                                   std::map<std::string, std::string>* names) {
  std::vector<Edit> edits;
  std::string globals, copies;
  bool previousRemoved = false;
  size_t i = fn.paramsBegin;
  while (i < fn.paramsEnd) {
    // One parameter: tokens up to a ',' at depth 0 or the end of the list.
    size_t end = i;
    int depth = 0;
    bool uniform = false;
    while (end < fn.paramsEnd && !(depth == 0 && scan.tokens[end].text == ",")) {
      const std::string& t = scan.tokens[end].text;
      if (t == "(" || t == "[") ++depth;
      if (t == ")" || t == "]") --depth;
      if (t == "uniform" && depth == 0) uniform = true;
      ++end;
    }
    if (uniform) {
      std::vector<const Token*> decl;
      size_t nameAt = ~size_t{0};
      for (size_t k = i; k < end; ++k) {
        const Token& t = scan.tokens[k];
        if (t.text == "uniform" || t.text == "in") continue;
        if (t.text == ":" || t.text == "=") break;  // semantics and defaults do not apply to globals
        if (t.kind == Token::Ident && (k + 1 == end || scan.tokens[k + 1].text == ":" ||
                                       scan.tokens[k + 1].text == "[" || scan.tokens[k + 1].text == "="))
          if (nameAt == ~size_t{0}) nameAt = decl.size();
        decl.push_back(&t);
      }
      const std::string name = nameAt < decl.size() ? decl[nameAt]->text : "";
      const std::string type = decl.empty() ? "" : decl[0]->text;
      const bool object = type.compare(0, 7, "sampler") == 0 || type.compare(0, 7, "Sampler") == 0 ||
                          type.compare(0, 7, "texture") == 0 || type.compare(0, 7, "Texture") == 0;
      const std::string global = object || name.empty() ? name : "hm_uniform_" + name;
      (*names)[global] = name;
      std::string globalDecl, copyDecl;
      for (size_t k = 0; k < decl.size(); ++k) {
        globalDecl += (k == nameAt ? global : decl[k]->text) + " ";
        copyDecl += decl[k]->text + " ";
      }
      globals += globalDecl + "; ";
      if (global != name) copies += copyDecl + "= " + global + "; ";
      // Remove the parameter with one neighbouring comma (the following one, else the preceding
      // one unless the parameter before went with it).
      size_t from = scan.tokens[i].begin, to = end < fn.paramsEnd ? scan.tokens[end].end : scan.tokens[end - 1].end;
      if (end >= fn.paramsEnd && i > fn.paramsBegin && !previousRemoved) from = scan.tokens[i - 1].begin;
      edits.push_back({from, to, ""});
    }
    previousRemoved = uniform;
    i = end + 1;
  }
  if (edits.empty()) return text;
  edits.push_back({fn.begin, fn.begin, globals});
  if (!copies.empty()) {
    const size_t at = scan.tokens[fn.bodyBegin].begin;
    edits.push_back({at, at, copies});
  }
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
  return ApplyEdits(text, edits);
}

// What the phases of one compile share: the source as it is translated, its scan and entry point,
// the constants and their registers, and the program being built. A phase that fails leaves its
// message in `messages`.
struct Translation {
  Translation(const std::string& source, const std::string& file, const std::string& entryName,
              const ProfileInfo& stageProfile)
      : fileName(file), entry(entryName), profile(stageProfile), text(source), program(std::make_shared<Program>()) {
    program->stage = profile.stage;
    program->version = profile.version;
    program->fromHlsl = true;
  }
  const std::string& fileName;
  const std::string& entry;
  const ProfileInfo& profile;
  std::string text;
  ScanResult scan;
  const FunctionDef* entryFn = nullptr;
  std::map<std::string, std::string> parameterUniforms;
  std::set<std::string> used;
  std::vector<Allocation> allocs;
  std::map<const GlobalVar*, int> structRegisters;
  std::map<const GlobalVar*, std::vector<Field>> structFields;
  std::shared_ptr<Program> program;
  std::string messages;
};

const FunctionDef* FindFunction(const ScanResult& scan, const std::string& name) {
  const FunctionDef* found = nullptr;
  for (const FunctionDef& f : scan.functions)
    if (f.name == name) found = &f;
  return found;
}

// Scans and checks the source, finds the entry point and turns its uniform parameters into
// globals; then the identifiers the entry point reaches.
bool ParseEntryPoint(Translation& t) {
  t.scan = Scan(t.text);
  if (!t.scan.error.empty()) {
    t.messages = ErrorLine(t.fileName, t.scan.errorLine, t.scan.errorColumn, "X3000", t.scan.error);
    return false;
  }
  if (!PrecheckHlsl(t.scan, t.entry, t.fileName, &t.messages)) return false;
  t.entryFn = FindFunction(t.scan, t.entry);
  if (!t.entryFn) {
    t.messages = t.fileName + "(1,1): error X3501: '" + t.entry + "': entrypoint not found\n";
    return false;
  }
  std::string hoisted = HoistUniformParameters(t.text, t.scan, *t.entryFn, &t.parameterUniforms);
  if (hoisted != t.text) {
    t.text = hoisted;
    t.scan = Scan(t.text);
    t.entryFn = FindFunction(t.scan, t.entry);
    if (!t.scan.error.empty() || !t.entryFn) {
      t.messages = ErrorLine(t.fileName, t.scan.errorLine, t.scan.errorColumn, "X3000",
                             t.scan.error.empty() ? "bad uniform parameters" : t.scan.error);
      return false;
    }
  }
  std::vector<std::string> usedList = ReachableIdentifiers(t.scan, t.entry);
  t.used.insert(usedList.begin(), usedList.end());
  return true;
}

// The globals that are constants: numeric ones, samplers and structs of constants.
bool CollectUniforms(Translation& t, std::vector<const GlobalVar*>* uniforms) {
  for (const GlobalVar& g : t.scan.globals) {
    if (g.isStatic || (g.isConst && !g.initializer.empty())) continue;
    if (g.type.texture() || g.type.base == "string") continue;
    if (g.dx10Object) {
      if (g.type.base == "SamplerState") uniforms->push_back(&g);
      continue;
    }
    if (!g.type.numeric() && !g.type.sampler()) {
      std::string why;
      int regs = 0;
      std::vector<Field> fields;
      if (StructFields(t.scan, g.type.base, t.scan.packRowMajor, 0, &fields, &regs, &why) && regs > 0) {
        t.structRegisters[&g] = regs * (g.arraySize > 0 ? g.arraySize : 1);
        t.structFields[&g] = std::move(fields);
        uniforms->push_back(&g);
        continue;
      }
      if (!why.empty()) {
        t.messages = ErrorLine(t.fileName, g.line, 1, "X3000", why + " (" + g.name + ")");
        return false;
      }
      t.messages = ErrorLine(t.fileName, g.line, 1, "X3000",
                             "constants of type '" + g.type.base + "' are not supported (" + g.name + ")");
      return false;
    }
    uniforms->push_back(&g);
  }
  return true;
}

RegisterSet RegisterSetOf(const GlobalVar& g) {
  if (g.type.sampler() || g.dx10Object) return RegisterSet::Sampler;
  if (g.type.base == "int" && !g.type.unsignedInt) return RegisterSet::Int4;
  // Boolean registers hold one value each: vectors and matrices of bool take float registers.
  if (g.type.base == "bool" && g.type.rows == 1 && g.type.columns == 1) return RegisterSet::Bool;
  return RegisterSet::Float4;
}

// Register allocation of the constants the entry point uses: explicit registers first, then the
// rest in declaration order.
bool AllocateRegisters(Translation& t, const std::vector<const GlobalVar*>& uniforms) {
  std::map<RegisterSet, std::vector<std::pair<int, int>>> taken;  // [begin, end)
  auto overlaps = [&](RegisterSet set, int b, int e) {
    for (auto& r : taken[set])
      if (b < r.second && r.first < e) return true;
    return false;
  };
  const int floatLimit = t.profile.stage == Stage::Vertex ? 256 : 224;
  auto limitOf = [&](RegisterSet s) {
    switch (s) {
      case RegisterSet::Float4: return floatLimit;
      case RegisterSet::Sampler: return t.profile.stage == Stage::Vertex ? 4 : 16;
      default: return 16;
    }
  };
  static const char kSetLetter[] = {'b', 'i', 'c', 's'};
  for (int pass = 0; pass < 2; ++pass) {
    for (const GlobalVar* g : uniforms) {
      if (!t.used.count(g->name)) continue;
      bool explicitReg = g->registerIndex >= 0;
      if ((pass == 0) != explicitReg) continue;
      RegisterSet set = RegisterSetOf(*g);
      int count = t.structRegisters.count(g) ? t.structRegisters[g] : RegisterCount(*g, t.scan.packRowMajor);
      int reg;
      if (explicitReg) {
        if (g->registerSet != kSetLetter[static_cast<int>(set)]) {
          t.messages = ErrorLine(t.fileName, g->line, 1, "X4509",
                                 std::string("register '") + g->registerSet + std::to_string(g->registerIndex) +
                                     "' does not fit the type of '" + g->name + "' (expected " +
                                     kSetLetter[static_cast<int>(set)] + " registers)");
          return false;
        }
        reg = g->registerIndex;
        if (overlaps(set, reg, reg + count)) {
          t.messages = ErrorLine(t.fileName, g->line, 1, "X4500",
                                 "overlapping register semantics not yet implemented '" + std::string(1, g->registerSet) +
                                     std::to_string(reg) + "'");
          return false;
        }
      } else {
        reg = 0;
        while (overlaps(set, reg, reg + count)) ++reg;
      }
      if (reg + count > limitOf(set)) {
        t.messages = ErrorLine(t.fileName, g->line, 1, "X5589",
                               "'" + g->name + "' needs registers beyond " + std::string(1, kSetLetter[static_cast<int>(set)]) +
                                   std::to_string(limitOf(set) - 1));
        return false;
      }
      taken[set].push_back({reg, reg + count});
      Allocation a{g, set, reg, count, ""};
      if (set == RegisterSet::Sampler)
        a.samplerType = g->type.base == "sampler" || g->type.base == "SamplerState" ? SamplerTypeFromUse(t.scan, g->name)
                                                                                    : g->type.base;
      t.allocs.push_back(a);
    }
  }
  std::sort(t.allocs.begin(), t.allocs.end(), [](const Allocation& a, const Allocation& b) { return a.var < b.var; });
  return true;
}

// The rewriting of the global statements: the int and bool constants go in one block each, and
// what the entry point starts with.
struct GlobalRewrite {
  std::string intBlock, boolBlock;
  bool intPlaced = false, boolPlaced = false;
  std::string entryInits, structInits;
};

// The declaration of a constant that has registers, appended to its statement's text st.
void DeclareAllocated(const Translation& t, const GlobalVar& g, const Allocation& a, GlobalRewrite* r, std::string* st) {
  std::string arr = g.arraySize > 0 ? "[" + std::to_string(g.arraySize) + "]" : "";
  std::string major = g.rowMajor ? "row_major " : g.columnMajor ? "column_major " : "";
  switch (a.set) {
    case RegisterSet::Float4: {
      auto fields = t.structFields.find(&g);
      if (fields != t.structFields.end()) {
        // The translator's blocks pack small members together; Direct3D starts each member at
        // a register, so the members become constants of their own copied into the struct.
        *st += "static " + TypeText(g.type) + " " + g.name + arr + "; ";
        const int elements = g.arraySize > 0 ? g.arraySize : 1;
        for (int e = 0; e < elements; ++e)
          FlattenFields(fields->second, g.name + (g.arraySize > 0 ? "[" + std::to_string(e) + "]" : ""),
                        "hm_" + g.name + "_" + (g.arraySize > 0 ? std::to_string(e) + "_" : ""),
                        a.reg + e * (a.count / elements), st, &r->structInits);
        break;
      }
      if (Thin(g.type) || BoolOneColumn(g.type)) {
        *st += "static " + TypeText(AsFloat(g.type)) + " " + g.name + arr + "; ";
        DeclareOneColumn(AsFloat(g.type), g.rowMajor || (!g.columnMajor && t.scan.packRowMajor), g.arraySize, g.name,
                         "hm_" + g.name, a.reg, st, &r->structInits);
        break;
      }
      // uint and bool vectors live in float registers as floats.
      *st += major + NumericTypeText(g.type.numeric() ? "float" : g.type.base, g.type.rows, g.type.columns) + " " +
             g.name + arr + " : register(c" + std::to_string(a.reg) + "); ";
      break;
    }
    case RegisterSet::Int4:
      if (!r->intPlaced) *st += "cbuffer hm_I { " + r->intBlock + "}; ";
      r->intPlaced = true;
      break;
    case RegisterSet::Bool:
      if (!r->boolPlaced) *st += "cbuffer hm_B { " + r->boolBlock + "}; ";
      r->boolPlaced = true;
      break;
    case RegisterSet::Sampler:
      // A sampler object sampled through tex2D and its kind is a sampler of that kind.
      *st += a.samplerType + " " + g.name + arr + " : register(s" + std::to_string(a.reg) + "); ";
      break;
  }
}

// A static or an initialised constant global, as declared; its initialiser's thin matrix rows padded.
std::string DeclareInitialised(const GlobalVar& g, const std::string& major, const std::string& arr) {
  std::string st = (g.isStatic ? "static " : "") + std::string(g.isConst ? "const " : "") + major + TypeText(g.type) +
                   " " + g.name + arr;
  if (!g.initializer.empty()) {
    std::vector<Token> init = g.initializer;
    const std::vector<std::pair<size_t, std::string>> pad =
        Thin(g.type) && g.arraySize == 0 && init[0].text == "{" ? ThinPadding(init, 0, g.type)
                                                                : std::vector<std::pair<size_t, std::string>>();
    for (size_t k = pad.size(); k-- > 0;) {
      Token zeros;
      zeros.kind = Token::Punct;
      zeros.text = pad[k].second;
      init.insert(init.begin() + static_cast<long>(pad[k].first) + 1, zeros);
    }
    st += " = " + JoinTokens(init);
  }
  return st + "; ";
}

// Rewrites the globals, statement by statement.
void RewriteGlobals(const Translation& t, std::vector<Edit>* edits) {
  GlobalRewrite r;
  for (const Allocation& a : t.allocs) {
    std::string arr = a.var->arraySize > 0 ? "[" + std::to_string(a.var->arraySize) + "]" : "";
    // An int register holds an int matrix's column whole: one column takes one register as written.
    const std::string intType = OneColumn(a.var->type) ? a.var->type.base + std::to_string(a.var->type.rows) + "x1"
                                                       : TypeText(a.var->type);
    if (a.set == RegisterSet::Int4)
      r.intBlock += intType + " " + a.var->name + arr + " : packoffset(c" + std::to_string(a.reg) + "); ";
    if (a.set == RegisterSet::Bool)
      r.boolBlock += TypeText(a.var->type) + " " + a.var->name + arr + " : packoffset(c" + std::to_string(a.reg) + "); ";
  }
  std::map<size_t, std::string> statementText;  // statement begin -> replacement
  std::map<size_t, size_t> statementEnd;
  for (const GlobalVar& g : t.scan.globals) {
    std::string& st = statementText[g.begin];
    statementEnd[g.begin] = g.end;
    const Allocation* a = nullptr;
    for (const Allocation& x : t.allocs)
      if (x.var == &g) a = &x;
    std::string arr = g.arraySize > 0 ? "[" + std::to_string(g.arraySize) + "]" : "";
    std::string major = g.rowMajor ? "row_major " : g.columnMajor ? "column_major " : "";
    if (g.firstOfStatement && !g.definition.empty()) st += g.definition + "; ";
    if (g.dx10Object && !a) {
      st += TypeText(g.type) == "texture" ? "Texture2D " + g.name + arr + "; " : "";
      continue;
    }
    if (g.type.texture() || g.type.base == "string") continue;  // effect-only objects
    if (g.isStatic && CallsFunction(t.scan, g.initializer)) {
      // The translator cannot run a function before the entry point: the entry point starts by
      // initialising these, in declaration order.
      st += "static " + major + TypeText(g.type) + " " + g.name + arr + "; ";
      r.entryInits += g.name + " = " + JoinTokens(g.initializer) + "; ";
      continue;
    }
    if (g.isStatic || (g.isConst && !g.initializer.empty())) {
      st += DeclareInitialised(g, major, arr);
      continue;
    }
    if (!a) {
      if (!g.type.sampler()) st += "static " + major + TypeText(g.type) + " " + g.name + arr + "; ";
      else st += "sampler2D " + g.name + arr + "; ";
      continue;
    }
    DeclareAllocated(t, g, *a, &r, &st);
  }
  for (auto& kv : statementText) edits->push_back({kv.first, statementEnd[kv.first], kv.second});
  if (!r.entryInits.empty() || !r.structInits.empty()) {
    const size_t at = t.scan.tokens[t.entryFn->bodyBegin].begin;
    edits->push_back({at, at, r.structInits + r.entryInits});
  }
}

// One-column matrix types wherever else they are written (the statements rewritten before go
// first and win where they cover them); *oneColumnNames gets the names declared of such a type
// (true: an array).
void ThinMatrixEdits(const ScanResult& scan, std::vector<Edit>* edits, std::map<std::string, bool>* oneColumnNames) {
  for (size_t i = 0; i < scan.tokens.size(); ++i) {
    const Token& t = scan.tokens[i];
    TypeInfo type;
    size_t after = 0;  // the token after the type
    if (t.kind == Token::Ident && ParseBuiltinType(t.text, &type) && Thin(type)) {
      edits->push_back({t.begin, t.end, TypeText(type)});
      after = i + 1;
    }
    if (t.text == "matrix" && i + 7 < scan.tokens.size() && scan.tokens[i + 1].text == "<" &&
        ParseBuiltinType(scan.tokens[i + 2].text, &type) && type.base == "float" && scan.tokens[i + 6].text == "1" &&
        scan.tokens[i + 7].text == ">" && scan.tokens[i + 4].text != "1") {
      edits->push_back({scan.tokens[i + 6].begin, scan.tokens[i + 6].end, "2"});
      type.rows = std::atoi(scan.tokens[i + 4].text.c_str());
      after = i + 8;
    }
    if (t.text == "matrix" && i + 7 < scan.tokens.size() && scan.tokens[i + 1].text == "<" &&
        ParseBuiltinType(scan.tokens[i + 2].text, &type) && type.base == "float" && scan.tokens[i + 4].text == "1" &&
        scan.tokens[i + 7].text == ">" && scan.tokens[i + 6].text != "1") {
      edits->push_back({scan.tokens[i + 4].begin, scan.tokens[i + 4].end, "2"});
      type.rows = 1;
      type.columns = std::atoi(scan.tokens[i + 6].text.c_str());
      type.matrixForm = true;
      after = i + 8;
    }
    if (!after) continue;
    // Its values, in a constructor or a declarator's initialiser, each row's followed by the 0.
    if (after < scan.tokens.size() && scan.tokens[after].text == "(")
      for (const auto& pad : ThinPadding(scan.tokens, after, type))
        edits->push_back({scan.tokens[pad.first].end, scan.tokens[pad.first].end, pad.second});
    std::vector<Declarator> names = Declarators(scan.tokens, after);
    for (const Declarator& d : names) {
      if (OneColumn(type)) (*oneColumnNames)[d.name] = d.array;
      if (!d.initializer) continue;
      if (!d.array) {
        for (const auto& pad : ThinPadding(scan.tokens, d.initializer, type))
          edits->push_back({scan.tokens[pad.first].end, scan.tokens[pad.first].end, pad.second});
      } else if (OneColumn(type)) {
        for (const auto& pad : OneColumnArrayEdits(scan.tokens, d.initializer, type.rows))
          edits->push_back({scan.tokens[pad.first].end, scan.tokens[pad.first].end, pad.second});
      }
    }
  }
}

// A row of a one-column matrix (k[i], of an array k[e][i]) is its value alone, not the row
// of two the declaration has.
void OneColumnRowEdits(const Translation& t, std::map<std::string, bool> oneColumnNames, std::vector<Edit>* edits) {
  const ScanResult& scan = t.scan;
  for (const GlobalVar& g : scan.globals)
    if (BoolOneColumn(g.type) && !g.isStatic && !(g.isConst && !g.initializer.empty()))
      oneColumnNames[g.name] = g.arraySize > 0;
  for (const Allocation& a : t.allocs)  // declared as written: a row is its value already
    if (a.set == RegisterSet::Int4) oneColumnNames.erase(a.var->name);
  for (size_t i = 1; i < scan.tokens.size(); ++i) {  // a name declared of another type too is left alone
    TypeInfo other;
    const Token& before = scan.tokens[i - 1];
    if (scan.tokens[i].kind == Token::Ident && oneColumnNames.count(scan.tokens[i].text) &&
        before.kind == Token::Ident && ParseBuiltinType(before.text, &other) && !OneColumn(other) &&
        !BoolOneColumn(other))
      oneColumnNames.erase(scan.tokens[i].text);
  }
  for (size_t i = 0; i + 1 < scan.tokens.size(); ++i) {
    const Token& tok = scan.tokens[i];
    auto named = tok.kind == Token::Ident ? oneColumnNames.find(tok.text) : oneColumnNames.end();
    if (named == oneColumnNames.end() || scan.tokens[i + 1].text != "[") continue;
    size_t close = MatchingClose(scan.tokens, i + 1);
    if (named->second && close + 1 < scan.tokens.size() && scan.tokens[close + 1].text == "[")
      close = MatchingClose(scan.tokens, close + 1);
    else if (named->second)
      continue;
    if (close < scan.tokens.size()) edits->push_back({scan.tokens[close].end, scan.tokens[close].end, ".x"});
  }
}

// An index into an array of float registers is taken as an int, whatever its type: the shader
// model indexes constants by float (a skinned mesh's BLENDINDICES), and the translator would
// otherwise index by uint, which the GLSL we target does not mix with the int offsets of the
// flattened register file.
void RegisterIndexEdits(const Translation& t, std::vector<Edit>* edits) {
  std::set<std::string> arrays;
  for (const Allocation& a : t.allocs)
    if (a.set == RegisterSet::Float4 && a.var->arraySize > 0) arrays.insert(a.var->name);
  const std::vector<Token>& tokens = t.scan.tokens;
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind != Token::Ident || tokens[i + 1].text != "[" || !arrays.count(tokens[i].text)) continue;
    if (i > 0 && (tokens[i - 1].text == "." || tokens[i - 1].kind == Token::Ident)) continue;  // a member, a declaration
    const size_t close = MatchingClose(tokens, i + 1);
    if (close >= tokens.size() || close == i + 2) continue;
    edits->push_back({tokens[i + 1].end, tokens[i + 1].end, "(int)("});
    edits->push_back({tokens[close].begin, tokens[close].begin, ")"});
  }
}

// The source the translator takes: globals with their registers, no techniques, array sizes
// evaluated, one-column matrices as two columns.
std::string RewriteSource(const Translation& t) {
  std::vector<Edit> edits;
  RewriteGlobals(t, &edits);
  for (const TechniqueDef& technique : t.scan.techniques) edits.push_back({technique.begin, technique.end, ""});
  for (const ArraySize& a : t.scan.arraySizes) edits.push_back({a.begin, a.end, std::to_string(a.value)});
  std::map<std::string, bool> oneColumnNames;  // declared of a one-column matrix type: an array?
  ThinMatrixEdits(t.scan, &edits, &oneColumnNames);
  OneColumnRowEdits(t, std::move(oneColumnNames), &edits);
  RegisterIndexEdits(t, &edits);
  return ApplyEdits(t.text, edits);
}

// The constant table of the program.
void BuildConstantTable(Translation& t) {
  for (const Allocation& a : t.allocs) {
    Constant c;
    const GlobalVar& g = *a.var;
    auto parameter = t.parameterUniforms.find(g.name);
    c.name = parameter != t.parameterUniforms.end() ? "$" + parameter->second : g.name;
    c.semantic = g.semantic;
    c.set = a.set;
    c.reg = static_cast<uint32_t>(a.reg);
    c.regCount = static_cast<uint32_t>(a.count);
    c.elements = g.arraySize > 0 ? static_cast<uint32_t>(g.arraySize) : 1;
    if (t.structRegisters.count(a.var)) {
      c.cls = kStruct;
      c.type = kVoid;
      c.columns = FieldConstants(t.structFields[a.var], c.reg, &c.members);
      ParseDefaults(g, &c);
    } else if (a.set == RegisterSet::Sampler) {
      c.cls = kObject;
      uint8_t dim = SamplerDim(a.samplerType);
      c.type = dim == 6 ? kSamplerCube : dim == 3 ? kSampler3D : dim == 1 ? kSampler1D : kSampler2D;
      if (g.type.base == "sampler") c.type = kSampler;
    } else {
      c.type = g.type.base == "int" && !g.type.unsignedInt ? kInt : g.type.base == "bool" ? kBool : kFloat;
      c.rows = static_cast<uint32_t>(g.type.rows);
      c.columns = static_cast<uint32_t>(g.type.columns);
      if (MatrixClass(g.type)) {
        bool rowMajor = g.rowMajor || (!g.columnMajor && t.scan.packRowMajor);
        c.cls = rowMajor ? kMatrixRows : kMatrixColumns;
      } else {
        c.cls = g.type.columns > 1 ? kVector : kScalar;
      }
      ParseDefaults(g, &c);
    }
    t.program->constants.push_back(c);
  }
}

// glslang: the rewritten source to SPIR-V; *warnings gets the compiler's warnings.
bool CompileToSpirv(Translation& t, const std::string& rewritten, std::vector<unsigned>* spirv, std::string* warnings) {
  EShLanguage lang = t.profile.stage == Stage::Vertex ? EShLangVertex : EShLangFragment;
  glslang::TShader sh(lang);
  const char* s = rewritten.c_str();
  int len = static_cast<int>(rewritten.size());
  const char* name = t.fileName.c_str();
  sh.setStringsWithLengthsAndNames(&s, &len, &name, 1);
  sh.setEntryPoint(t.entry.c_str());
  sh.setSourceEntryPoint(t.entry.c_str());
  sh.setEnvInput(glslang::EShSourceHlsl, lang, glslang::EShClientOpenGL, 100);
  sh.setEnvClient(glslang::EShClientOpenGL, glslang::EShTargetOpenGL_450);
  sh.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
  sh.setEnvTargetHlslFunctionality1();
  if (!sh.parse(GetDefaultResources(), 100, false, kMessages)) {
    t.messages = FormatGlslangLog(sh.getInfoLog(), t.fileName);
    if (t.messages.empty()) t.messages = t.fileName + "(1,1): error X3000: compilation failed\n";
    return false;
  }
  *warnings = FormatGlslangLog(sh.getInfoLog(), t.fileName);
  glslang::TProgram prog;
  prog.addShader(&sh);
  if (!prog.link(kMessages)) {
    t.messages = FormatGlslangLog(prog.getInfoLog(), t.fileName);
    if (t.messages.empty()) t.messages = t.fileName + "(1,1): error X3000: link failed\n";
    return false;
  }
  glslang::SpvOptions opt;
  opt.disableOptimizer = false;
  opt.validate = false;
  spv::SpvBuildLogger logger;
  glslang::GlslangToSpv(*prog.getIntermediate(lang), *spirv, &logger, &opt);
  return true;
}

// The program's register files and samplers, named as the device binds them.
void BindResources(spirv_cross::CompilerGLSL& gl, const spirv_cross::ShaderResources& res, bool vs, Program* program) {
  for (const auto& u : res.uniform_buffers) {
    const spirv_cross::SPIRType& type = gl.get_type(u.base_type_id);
    std::string block = gl.get_name(u.base_type_id);
    if (block.empty()) block = u.name;
    UniformFile file;
    if (block == "hm_I") {
      file.kind = UniformFile::Int4;
      file.name = vs ? "hm_vi" : "hm_pi";
    } else if (block == "hm_B") {
      file.kind = UniformFile::BoolVec;
      file.name = vs ? "hm_vb" : "hm_pb";
    } else {
      file.kind = UniformFile::Float4;
      file.name = vs ? "hm_vc" : "hm_pc";
    }
    file.size = static_cast<uint32_t>((gl.get_declared_struct_size(type) + 15) / 16);
    file.ranges.push_back({0, 0, file.size});
    gl.set_name(u.id, file.name);
    gl.set_name(u.base_type_id, file.name);
    gl.flatten_buffer_block(u.id);
    program->uniforms.push_back(file);
  }
  for (const auto& smp : res.sampled_images) {
    SamplerBinding b;
    b.reg = gl.get_decoration(smp.id, spv::DecorationBinding);
    const spirv_cross::SPIRType& type = gl.get_type(smp.type_id);
    b.dim = SamplerDimOf(type);
    b.name = (vs ? "hm_vs" : "hm_ps") + std::to_string(b.reg);
    gl.set_name(smp.id, b.name);
    program->samplers.push_back(b);
  }
  if (!res.separate_images.empty() || !res.separate_samplers.empty()) {
    // Texture and sampler objects: each pair used together is one Direct3D 9 sampler, at the
    // sampler object's register.
    gl.build_combined_image_samplers();
    for (const spirv_cross::CombinedImageSampler& cs : gl.get_combined_image_samplers()) {
      SamplerBinding b;
      b.reg = gl.get_decoration(cs.sampler_id, spv::DecorationBinding);
      const spirv_cross::SPIRType& type = gl.get_type(gl.get_type_from_variable(cs.image_id).self);
      b.dim = SamplerDimOf(type);
      b.name = (vs ? "hm_vs" : "hm_ps") + std::to_string(b.reg);
      gl.set_name(cs.combined_id, b.name);
      program->samplers.push_back(b);
    }
  }
}

// SPIRV-Cross: SPIR-V to the program's GLSL body, its inputs and outputs.
bool TranslateToGlsl(Translation& t, std::vector<unsigned> spirv) {
  try {
    spirv_cross::CompilerGLSL gl(std::move(spirv));
    spirv_cross::ShaderResources res = gl.get_shader_resources();
    BindResources(gl, res, t.profile.stage == Stage::Vertex, t.program.get());
    std::string err;
    if (!StageIo(gl, res.stage_inputs, true, t.program.get(), &err) ||
        !StageIo(gl, res.stage_outputs, false, t.program.get(), &err)) {
      t.messages = ErrorLine(t.fileName, t.entryFn->line, 1, "X4502", err);
      return false;
    }
    spirv_cross::CompilerGLSL::Options o = gl.get_common_options();
    o.version = kGlslVersion;
    o.es = false;
    o.enable_420pack_extension = false;
    o.vertex.fixup_clipspace = false;
    o.vertex.flip_vert_y = false;
    gl.set_common_options(o);
    std::string glsl = gl.compile();
    t.program->body = PostProcess(glsl, t.profile.stage, t.program.get());
    // A program that compiles here must draw: what the translation cannot express fails now.
    std::string why;
    if (!CompilesAsGlsl(t.program->body, t.profile.stage, &why)) {
      t.messages = ErrorLine(t.fileName, t.entryFn->line, 1, "X3000", "the program cannot be translated: " + why);
      return false;
    }
  } catch (const std::exception& e) {
    t.messages = t.fileName + "(1,1): error X3000: translation failed: " + e.what() + "\n";
    return false;
  }
  return true;
}

CompileResult CompileUncached(const std::string& originalText, const std::string& fileName, const std::string& entry,
                              const ProfileInfo& profile) {
  CompileResult result;
  Translation t(originalText, fileName, entry, profile);
  std::vector<const GlobalVar*> uniforms;
  if (!ParseEntryPoint(t) || !CollectUniforms(t, &uniforms) || !AllocateRegisters(t, uniforms)) {
    result.messages = t.messages;
    return result;
  }
  const std::string rewritten = RewriteSource(t);
  BuildConstantTable(t);
  std::vector<unsigned> spirv;
  std::string warnings;
  if (!CompileToSpirv(t, rewritten, &spirv, &warnings) || !TranslateToGlsl(t, std::move(spirv))) {
    result.messages = t.messages;
    return result;
  }
  result.messages = warnings;
  result.program = t.program;
  return result;
}

// A compile as the isolated helper runs it: text, file name, entry point and profile.
CompileResult CompileRequest(const std::vector<std::string>& r) {
  ProfileInfo pi;
  if (r.size() != 4 || !ParseProfile(r[3], &pi)) return CompileResult();
  return CompileUncached(r[0], r[1], r[2], pi);
}

}  // namespace

std::string FormatGlslangLog(const std::string& log, const std::string& fileName) {
  // glslang: "ERROR: name:line: 'token' : text" and "name(line): error at column N, ...".
  std::istringstream in(log);
  std::string line;
  struct Msg {
    int line;
    int column;
    bool error;
    std::string text;
  };
  std::vector<Msg> msgs;
  std::map<int, int> columns;
  static const std::regex kMsg(R"(^(ERROR|WARNING): (.*?):(\d+): (.*)$)");
  static const std::regex kColumn(R"(^.*\((\d+)\): error at column (\d+), (.*)$)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (std::regex_match(line, m, kMsg)) {
      msgs.push_back({std::stoi(m[3]), 0, m[1] == "ERROR", m[4]});
    } else if (std::regex_match(line, m, kColumn)) {
      columns[std::stoi(m[1])] = std::stoi(m[2]);
    } else if (line.compare(0, 7, "ERROR: ") == 0 && line.find("compilation errors") == std::string::npos &&
               line.find("No code generated") == std::string::npos) {
      msgs.push_back({1, 1, true, line.substr(7)});
    }
  }
  std::string out;
  for (Msg& msg : msgs) {
    int col = msg.column ? msg.column : (columns.count(msg.line) ? columns[msg.line] : 1);
    std::string text = msg.text;
    // "'token' : Expected" reads better the D3DX way.
    static const std::regex kTok(R"(^'(.*)' : (.*)$)");
    std::smatch t;
    if (std::regex_match(text, t, kTok)) text = t[2].str() + (t[1].str().empty() ? "" : " '" + t[1].str() + "'");
    char buf[64];
    std::snprintf(buf, sizeof buf, "(%d,%d): %s X3000: ", msg.line, col, msg.error ? "error" : "warning");
    out += fileName + buf + text + "\n";
  }
  return out;
}

bool Preprocess(const std::string& source, const std::string& fileName, const std::vector<Macro>& macros,
                IncludeHandler* include, std::string* output, std::string* messages) {
  std::lock_guard<std::mutex> lock(CompilerMutex());
  return RunPreprocessor(source, fileName, macros, include, EShLangVertex, output, messages, nullptr);
}

bool StructMembers(const ScanResult& scan, const std::string& name, std::vector<Constant>* members, uint32_t* values,
                   std::string* why) {
  std::vector<Field> fields;
  int registers = 0;
  why->clear();
  if (!StructFields(scan, name, scan.packRowMajor, 0, &fields, &registers, why)) {
    if (why->empty()) *why = "'" + name + "' is no struct";
    return false;
  }
  members->clear();
  *values = FieldConstants(fields, 0, members);
  return true;
}

CompileResult CompileHlsl(const std::string& source, const std::string& fileName, const std::vector<Macro>& macros,
                          IncludeHandler* include, const std::string& entry, const std::string& profile) {
  std::lock_guard<std::mutex> lock(CompilerMutex());
  const std::string file = fileName.empty() ? "memory" : fileName;
  CompileResult result;
  ProfileInfo pi;
  if (!ParseProfile(profile, &pi)) {
    result.messages = file + "(1,1): error X3000: invalid target profile '" + profile + "'\n";
    return result;
  }
  std::string text;
  if (!RunPreprocessor(source, file, macros, include, pi.stage == Stage::Vertex ? EShLangVertex : EShLangFragment,
                       &text, &result.messages, nullptr)) {
    if (result.messages.empty()) result.messages = file + "(1,1): error X1000: preprocessing failed\n";
    return result;
  }
  static std::unordered_map<std::string, CompileResult> cache;
  std::string key = text;
  key += '\0';
  key += file + '\0' + entry + '\0' + profile;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  result = CompileInChild(&CompileRequest, {text, file, entry, profile}, file);
  NoteTranslation();
  if (cache.size() >= kMaxCachedTranslations) cache.clear();  // endless distinct sources stay bounded
  cache.emplace(std::move(key), result);
  return result;
}

}  // namespace d3dshader
