#include "D3DShader/HlslScan.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

namespace d3dshader {

namespace {

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

std::vector<Token> Tokenize(const std::string& s) {
  std::vector<Token> out;
  size_t i = 0;
  int line = 1;
  size_t lineStart = 0;
  bool lineHasToken = false;
  auto push = [&](Token::Kind k, size_t b, size_t e) {
    Token t;
    t.kind = k;
    t.text = s.substr(b, e - b);
    t.begin = b;
    t.end = e;
    t.line = line;
    t.column = static_cast<int>(b - lineStart) + 1;
    out.push_back(std::move(t));
    lineHasToken = true;
  };
  while (i < s.size()) {
    char c = s[i];
    if (c == '\n') {
      ++line;
      lineStart = ++i;
      lineHasToken = false;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      i += 2;
      while (i + 1 < s.size() && !(s[i] == '*' && s[i + 1] == '/')) {
        if (s[i] == '\n') {
          ++line;
          lineStart = i + 1;
        }
        ++i;
      }
      i = i + 2 <= s.size() ? i + 2 : s.size();
      continue;
    }
    if (c == '#' && !lineHasToken) {
      // A directive left by the preprocessor (#line, #pragma): one token for the whole line.
      size_t b = i;
      while (i < s.size() && s[i] != '\n') ++i;
      push(Token::Punct, b, i);
      continue;
    }
    size_t b = i;
    if (IsIdentStart(c)) {
      while (i < s.size() && IsIdentChar(s[i])) ++i;
      push(Token::Ident, b, i);
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        i += 2;
        while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) ++i;
      } else {
        while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
          size_t j = i + 1;
          if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
          if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
            i = j;
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
          }
        }
      }
      while (i < s.size() && std::strchr("fFhHlLuU", s[i]) && s[i] != '\0') ++i;
      push(Token::Number, b, i);
      continue;
    }
    if (c == '"') {
      ++i;
      while (i < s.size() && s[i] != '"' && s[i] != '\n') {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        ++i;
      }
      if (i < s.size() && s[i] == '"') ++i;
      push(Token::String, b, i);
      continue;
    }
    static const char* const kTwo[] = {"==", "!=", "<=", ">=", "&&", "||", "++", "--", "+=", "-=", "*=", "/=", "::"};
    bool two = false;
    if (i + 1 < s.size()) {
      for (const char* t : kTwo)
        if (s[i] == t[0] && s[i + 1] == t[1]) two = true;
    }
    i += two ? 2 : 1;
    push(Token::Punct, b, i);
  }
  Token end;
  end.kind = Token::End;
  end.begin = end.end = s.size();
  end.line = line;
  end.column = static_cast<int>(s.size() - lineStart) + 1;
  out.push_back(end);
  return out;
}

bool ParseBuiltinType(const std::string& name, TypeInfo* out) {
  static const char* const kScalars[][2] = {
      {"float", "float"}, {"half", "float"}, {"double", "float"}, {"min16float", "float"},
      {"min10float", "float"}, {"int", "int"}, {"uint", "int"}, {"dword", "int"}, {"DWORD", "int"},
      {"min16int", "int"}, {"min16uint", "int"}, {"bool", "bool"}, {"BOOL", "bool"}};
  for (const auto& sc : kScalars) {
    std::string base = sc[0];
    if (name.compare(0, base.size(), base) != 0) continue;
    std::string rest = name.substr(base.size());
    TypeInfo t;
    t.base = sc[1];
    t.unsignedInt = base == "uint" || base == "dword" || base == "DWORD" || base == "min16uint";
    if (rest.empty()) {
      *out = t;
      return true;
    }
    if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '4') {
      t.columns = rest[0] - '0';
      *out = t;
      return true;
    }
    if (rest.size() == 3 && rest[0] >= '1' && rest[0] <= '4' && rest[1] == 'x' && rest[2] >= '1' &&
        rest[2] <= '4') {
      t.rows = rest[0] - '0';
      t.columns = rest[2] - '0';
      t.matrixForm = true;
      *out = t;
      return true;
    }
  }
  static const char* const kObjects[] = {"sampler", "sampler1D", "sampler2D", "sampler3D", "samplerCUBE",
                                         "texture", "texture1D", "texture2D", "texture3D", "textureCUBE",
                                         "string", "void"};
  for (const char* o : kObjects) {
    if (name == o) {
      out->base = o;
      out->rows = out->columns = 1;
      return true;
    }
  }
  if (name == "Texture" || name == "Texture2D") {
    out->base = "texture";
    return true;
  }
  if (name == "matrix") {
    out->base = "float";
    out->rows = out->columns = 4;
    return true;
  }
  if (name == "vector") {
    out->base = "float";
    out->rows = 1;
    out->columns = 4;
    return true;
  }
  return false;
}

int RegisterCount(const GlobalVar& v, bool packRowMajor) {
  int per = 1;
  if (v.type.matrix()) {
    bool rowMajor = v.rowMajor || (!v.columnMajor && packRowMajor);
    per = rowMajor ? v.type.rows : v.type.columns;
  } else if (!v.type.numeric() && !v.type.sampler()) {
    per = 0;
  }
  return per * (v.arraySize > 0 ? v.arraySize : 1);
}

std::string JoinTokens(const std::vector<Token>& tokens) {
  std::string s;
  for (const Token& t : tokens) {
    if (!s.empty()) s += ' ';
    s += t.text;
  }
  return s;
}

namespace {

class Reader {
 public:
  explicit Reader(ScanResult& r) : r_(r), t_(r.tokens) {}

  void Run() {
    while (!Failed() && Peek().kind != Token::End) TopLevel();
  }

 private:
  const Token& Peek(size_t ahead = 0) const {
    size_t i = pos_ + ahead;
    return i < t_.size() ? t_[i] : t_.back();
  }
  const Token& Next() {
    const Token& t = Peek();
    if (pos_ < t_.size() - 1) ++pos_;
    return t;
  }
  bool Is(const char* text, size_t ahead = 0) const {
    const Token& t = Peek(ahead);
    return t.kind != Token::End && t.kind != Token::String && t.text == text;
  }
  bool Accept(const char* text) {
    if (!Is(text)) return false;
    Next();
    return true;
  }
  bool Failed() const { return !r_.error.empty(); }
  void Fail(const Token& at, const std::string& msg) {
    if (Failed()) return;
    r_.errorLine = at.line;
    r_.errorColumn = at.column;
    r_.error = msg;
  }
  bool Expect(const char* text) {
    if (Accept(text)) return true;
    const Token& t = Peek();
    Fail(t, std::string("syntax error: unexpected ") +
                (t.kind == Token::End ? std::string("end of file") : "token '" + t.text + "'") + ", expected '" +
                text + "'");
    return false;
  }
  // Skips a balanced group starting at the current opening token; returns the index after it.
  void SkipGroup(const char* open, const char* close) {
    const Token& first = Peek();
    int depth = 0;
    do {
      if (Peek().kind == Token::End) {
        Fail(first, std::string("syntax error: unbalanced '") + open + "'");
        return;
      }
      if (Is(open)) ++depth;
      if (Is(close)) --depth;
      Next();
    } while (depth > 0);
  }
  // Tokens up to (not including) a ';' or ',' at nesting depth 0.
  std::vector<Token> ValueTokens(bool stopAtComma, bool stopAtAngle = false) {
    std::vector<Token> v;
    int depth = 0;
    while (Peek().kind != Token::End) {
      if (depth == 0 && (Is(";") || (stopAtComma && Is(",")) || Is("}") || (stopAtAngle && Is(">")))) break;
      if (Is("(") || Is("{") || Is("[")) ++depth;
      if (Is(")") || Is("}") || Is("]")) --depth;
      v.push_back(Next());
    }
    return v;
  }

  void TopLevel() {
    const Token& t = Peek();
    if (t.kind == Token::Punct && t.text[0] == '#') {
      if (t.text.find("pack_matrix") != std::string::npos) {
        r_.packRowMajor = t.text.find("row_major") != std::string::npos;
        packPragma_ = r_.packRowMajor ? 1 : 2;
      }
      Next();
      return;
    }
    if (Accept(";")) return;
    if (Is("struct")) {
      StructDef sd;
      const size_t structToken = pos_;
      sd.begin = Next().begin;
      if (Peek().kind == Token::Ident) sd.name = Next().text;
      if (!sd.name.empty() && !Is("{")) {
        // `struct S name...`: the struct's name used as a type.
        pos_ = structToken + 1;
        Declaration();
        return;
      }
      if (Is("{")) SkipGroup("{", "}");
      if (Failed()) return;
      sd.end = t_[pos_ - 1].end;
      r_.structs.push_back(sd);
      if (Peek().kind == Token::Ident) {
        // Variables declared with the definition: the definition stays in front of them.
        if (sd.name.empty()) {
          Fail(Peek(), "a variable of an unnamed struct needs a struct name");
          return;
        }
        GlobalVar base;
        base.type.base = sd.name;
        base.definition = JoinTokens(std::vector<Token>(t_.begin() + static_cast<long>(structToken),
                                                        t_.begin() + static_cast<long>(pos_)));
        Declarators(base, sd.begin);
        return;
      }
      Expect(";");
      return;
    }
    if (Is("typedef")) {
      Typedef();
      return;
    }
    if (Is("technique") || Is("technique10") || Is("technique11")) {
      Technique();
      return;
    }
    if (Is("cbuffer") || Is("tbuffer")) {
      Fail(Peek(), "constant buffers are not supported by Direct3D 9 profiles");
      return;
    }
    Declaration();
  }

  void Annotations(std::vector<Annotation>* out) {
    if (!Accept("<")) return;
    while (!Failed() && !Is(">")) {
      if (Peek().kind == Token::End) {
        Fail(Peek(), "syntax error: unterminated annotation list");
        return;
      }
      Annotation a;
      if (Peek().kind != Token::Ident) {
        Fail(Peek(), "syntax error: unexpected token '" + Peek().text + "' in annotation");
        return;
      }
      a.type = Next().text;
      if (Peek().kind != Token::Ident) {
        Fail(Peek(), "syntax error: annotation name expected");
        return;
      }
      a.name = Next().text;
      if (!Expect("=")) return;
      a.value = ValueTokens(false, false);
      if (!Expect(";")) return;
      out->push_back(std::move(a));
    }
    Expect(">");
  }

  void States(std::vector<StateAssignment>* out) {
    if (!Expect("{")) return;
    while (!Failed() && !Is("}")) {
      if (Peek().kind == Token::End) {
        Fail(Peek(), "syntax error: unterminated state block");
        return;
      }
      if (Peek().kind != Token::Ident) {
        Fail(Peek(), "syntax error: unexpected token '" + Peek().text + "' in state block");
        return;
      }
      StateAssignment s;
      s.line = Peek().line;
      s.name = Next().text;
      if (Accept("[")) {
        if (Peek().kind != Token::Number) {
          Fail(Peek(), "syntax error: state index expected");
          return;
        }
        s.index = std::atoi(Next().text.c_str());
        if (!Expect("]")) return;
      }
      if (!Expect("=")) return;
      s.value = ValueTokens(false);
      if (s.value.empty()) {
        Fail(Peek(), "syntax error: state value expected");
        return;
      }
      if (!Expect(";")) return;
      out->push_back(std::move(s));
    }
    Expect("}");
  }

  void Technique() {
    TechniqueDef td;
    td.line = Peek().line;
    td.begin = Next().begin;
    if (Peek().kind == Token::Ident) td.name = Next().text;
    Annotations(&td.annotations);
    if (!Expect("{")) return;
    while (!Failed() && !Is("}")) {
      if (!Is("pass")) {
        Fail(Peek(), "syntax error: unexpected token '" + Peek().text + "', expected 'pass'");
        return;
      }
      PassDef pd;
      pd.line = Next().line;
      if (Peek().kind == Token::Ident) pd.name = Next().text;
      Annotations(&pd.annotations);
      States(&pd.states);
      td.passes.push_back(std::move(pd));
    }
    if (!Expect("}")) return;
    td.end = t_[pos_ - 1].end;
    r_.techniques.push_back(std::move(td));
  }

  int ArrayDimension() {
    // A constant expression of literals and constants with + - * / and parentheses, of any
    // scalar type: the size is its value converted to int, as the compiler converts it.
    std::vector<Token> v;
    int depth = 0;
    while (Peek().kind != Token::End && !(depth == 0 && Is("]"))) {
      if (Is("[") || Is("(")) ++depth;
      if (Is("]") || Is(")")) --depth;
      v.push_back(Next());
    }
    size_t p = 0;
    bool ok = true;
    Scalar value = Expr(v, p, ok);
    if (!ok || p != v.size() || !(value.v >= 1.0) || value.v >= 65537.0) return -1;
    return static_cast<int>(value.v);
  }
  // A constant's value; integral ones divide as integers.
  struct Scalar {
    double v;
    bool integral;
  };
  Scalar Expr(const std::vector<Token>& v, size_t& p, bool& ok) {
    Scalar a = Term(v, p, ok);
    while (ok && p < v.size() && (v[p].text == "+" || v[p].text == "-")) {
      bool plus = v[p++].text == "+";
      Scalar b = Term(v, p, ok);
      a = {plus ? a.v + b.v : a.v - b.v, a.integral && b.integral};
    }
    return a;
  }
  Scalar Term(const std::vector<Token>& v, size_t& p, bool& ok) {
    Scalar a = Factor(v, p, ok);
    while (ok && p < v.size() && (v[p].text == "*" || v[p].text == "/")) {
      bool mul = v[p++].text == "*";
      Scalar b = Factor(v, p, ok);
      if (!mul && b.v == 0) {
        ok = false;
        return {0, true};
      }
      const bool integral = a.integral && b.integral;
      if (mul)
        a = {a.v * b.v, integral};
      else
        a = {integral ? std::trunc(a.v / b.v) : a.v / b.v, integral};
    }
    return a;
  }
  Scalar Factor(const std::vector<Token>& v, size_t& p, bool& ok) {
    if (p >= v.size()) {
      ok = false;
      return {0, true};
    }
    if (v[p].text == "(") {
      ++p;
      Scalar a = Expr(v, p, ok);
      if (p >= v.size() || v[p].text != ")") ok = false;
      ++p;
      return a;
    }
    if (v[p].kind == Token::Number) {
      const std::string& t = v[p++].text;
      const bool integral = t.find_first_of(".eEfFhH") == std::string::npos || t.compare(0, 2, "0x") == 0 ||
                            t.compare(0, 2, "0X") == 0;
      return {integral ? static_cast<double>(std::strtol(t.c_str(), nullptr, 0)) : std::strtod(t.c_str(), nullptr),
              integral};
    }
    if (v[p].text == "true" || v[p].text == "false") return {v[p++].text == "true" ? 1.0 : 0.0, true};
    if (v[p].kind == Token::Ident) {
      auto it = constants_.find(v[p].text);
      if (it != constants_.end()) {
        ++p;
        return it->second;
      }
    }
    if (v[p].text == "-" || v[p].text == "+") {
      const bool minus = v[p++].text == "-";
      Scalar a = Factor(v, p, ok);
      return {minus ? -a.v : a.v, a.integral};
    }
    ok = false;
    return {0, true};
  }

  // typedef [qualifiers] type name[, name]; (struct and array typedefs are only skipped: they
  // need no register layout of their own here).
  void Typedef() {
    Next();
    const size_t start = pos_;
    bool rowMajor = false, columnMajor = false;
    for (;;) {
      if (Is("row_major")) rowMajor = true;
      else if (Is("column_major")) columnMajor = true;
      else if (!Is("const")) break;
      Next();
    }
    TypeInfo type;
    std::string written;
    if (!Is("struct") && ReadType(&type, &written)) {
      auto inner = typedefs_.find(written);
      if (inner != typedefs_.end()) {
        // A typedef of a typedef keeps the inner packing unless it names its own.
        type = inner->second.first;
        if (!rowMajor && !columnMajor) {
          rowMajor = inner->second.second == 1;
          columnMajor = inner->second.second == 2;
        }
      }
      std::vector<std::string> names;
      while (Peek().kind == Token::Ident) {
        names.push_back(Next().text);
        if (!Accept(",")) break;
      }
      if (Is(";") && !names.empty()) {
        for (const std::string& n : names) typedefs_[n] = {type, rowMajor ? 1 : columnMajor ? 2 : 0};
        Next();
        return;
      }
    }
    if (Failed()) return;
    pos_ = start;
    while (!Is(";") && Peek().kind != Token::End) {
      if (Is("{")) SkipGroup("{", "}");
      else Next();
    }
    Expect(";");
  }

  bool ReadType(TypeInfo* type, std::string* written) {
    const Token& t = Peek();
    if (t.kind != Token::Ident) {
      Fail(t, "syntax error: unexpected token '" + t.text + "'");
      return false;
    }
    *written = Next().text;
    if ((*written == "matrix" || *written == "vector") && Is("<")) {
      Next();
      std::string elem = Peek().kind == Token::Ident ? Next().text : "";
      std::vector<int> dims;
      while (Accept(",")) {
        if (Peek().kind != Token::Number) break;
        dims.push_back(std::atoi(Next().text.c_str()));
      }
      if (!Expect(">")) return false;
      TypeInfo e;
      if (!ParseBuiltinType(elem, &e) || !e.numeric()) {
        Fail(t, "unrecognized element type '" + elem + "'");
        return false;
      }
      type->base = e.base;
      if (*written == "vector" && dims.size() == 1) {
        type->rows = 1;
        type->columns = dims[0];
      } else if (*written == "matrix" && dims.size() == 2) {
        type->rows = dims[0];
        type->columns = dims[1];
        type->matrixForm = true;
      } else {
        Fail(t, "syntax error: bad template arguments");
        return false;
      }
      return true;
    }
    if (!ParseBuiltinType(*written, type)) type->base = *written;  // a struct or typedef name
    return true;
  }

  void Declaration() {
    size_t stmtBegin = Peek().begin;
    int stmtLine = Peek().line;
    GlobalVar base;
    static const std::set<std::string> kIgnored = {"uniform", "extern", "volatile", "inline", "precise",
                                                   "nointerpolation", "linear", "centroid", "noperspective",
                                                   "snorm", "unorm", "groupshared"};
    for (;;) {
      if (Is("static")) base.isStatic = true;
      else if (Is("const")) base.isConst = true;
      else if (Is("shared")) base.isShared = true;
      else if (Is("row_major")) base.rowMajor = true;
      else if (Is("column_major")) base.columnMajor = true;
      else if (Peek().kind == Token::Ident && kIgnored.count(Peek().text)) {
      } else break;
      Next();
    }
    std::string written;
    if (!ReadType(&base.type, &written)) return;
    auto td = typedefs_.find(written);
    if (td != typedefs_.end()) {
      base.type = td->second.first;
      if (!base.rowMajor && !base.columnMajor) {
        base.rowMajor = td->second.second == 1;
        base.columnMajor = td->second.second == 2;
      }
    }
    if (base.type.matrix() && !base.rowMajor && !base.columnMajor) {
      // The pragma in force where the matrix is declared packs it; before any, columns.
      base.rowMajor = packPragma_ == 1;
      base.columnMajor = packPragma_ != 1;
    }
    static const std::set<std::string> kDx10Objects = {"Texture1D",   "Texture2D", "Texture3D",
                                                       "TextureCube", "SamplerState", "SamplerComparisonState"};
    base.dx10Object = kDx10Objects.count(written) != 0;
    if (Peek().kind != Token::Ident) {
      Fail(Peek(), Peek().kind == Token::End ? "syntax error: unexpected end of file"
                                             : "syntax error: unexpected token '" + Peek().text + "'");
      return;
    }
    if (Is("(", 1)) {
      FunctionDef f;
      f.returnType = written;
      f.begin = stmtBegin;
      f.line = Peek().line;
      f.name = Next().text;
      Next();  // (
      f.paramsBegin = pos_;
      int depth = 1;
      while (depth > 0) {
        if (Peek().kind == Token::End) {
          Fail(Peek(), "syntax error: unexpected end of file in parameter list");
          return;
        }
        if (Is("(")) ++depth;
        if (Is(")")) --depth;
        if (depth > 0) Next();
      }
      f.paramsEnd = pos_;
      Next();  // )
      if (Accept(":")) {
        if (Peek().kind != Token::Ident) {
          Fail(Peek(), "syntax error: semantic expected");
          return;
        }
        Next();
      }
      if (Accept(";")) return;  // a prototype
      if (!Is("{")) {
        Fail(Peek(), "syntax error: unexpected token '" + Peek().text + "', expected '{'");
        return;
      }
      f.bodyBegin = pos_ + 1;
      SkipGroup("{", "}");
      if (Failed()) return;
      f.bodyEnd = pos_ - 1;
      LocalArraySizes(f.bodyBegin, f.bodyEnd);
      f.end = t_[pos_ - 1].end;
      r_.functions.push_back(f);
      return;
    }
    Declarators(base, stmtBegin);
    (void)stmtLine;
  }

  // Array sizes of local declarations (`type name[size]`) that are constant expressions but no
  // integer literal become the integer the compiler makes of them; local scalar constants
  // declared before count too.
  void LocalArraySizes(size_t begin, size_t end) {
    std::map<std::string, Scalar> saved = constants_;
    for (size_t i = begin; i + 2 < end; ++i) {
      TypeInfo type;
      const bool typeName = t_[i].kind == Token::Ident && (ParseBuiltinType(t_[i].text, &type) ||
                                                           typedefs_.count(t_[i].text));
      if (!typeName || t_[i + 1].kind != Token::Ident) continue;
      if (t_[i + 2].text == "=" && i > begin && t_[i - 1].text == "const" && type.numeric() && type.rows == 1 &&
          type.columns == 1) {
        std::vector<Token> v;
        for (size_t k = i + 3; k < end && t_[k].text != ";"; ++k) v.push_back(t_[k]);
        size_t at = 0;
        bool ok = true;
        Scalar value = Expr(v, at, ok);
        if (type.base == "int") value = {std::trunc(value.v), true};
        if (type.base == "bool") value = {value.v != 0 ? 1.0 : 0.0, true};
        if (type.base == "float") value.integral = false;
        if (ok && at == v.size()) constants_[t_[i + 1].text] = value;
        continue;
      }
      if (t_[i + 2].text != "[") continue;
      std::vector<Token> v;
      size_t k = i + 3;
      for (int depth = 0; k < end && !(depth == 0 && t_[k].text == "]"); ++k) {
        if (t_[k].text == "[" || t_[k].text == "(") ++depth;
        if (t_[k].text == "]" || t_[k].text == ")") --depth;
        v.push_back(t_[k]);
      }
      if (k >= end || v.empty() || (v.size() == 1 && v[0].kind == Token::Number && v[0].text.find_first_not_of(
                                                                                       "0123456789") == std::string::npos))
        continue;
      size_t at = 0;
      bool ok = true;
      Scalar value = Expr(v, at, ok);
      if (ok && at == v.size() && value.v >= 1.0 && value.v < 65537.0)
        r_.arraySizes.push_back({v.front().begin, v.back().end, static_cast<int>(value.v)});
    }
    constants_ = saved;
  }

  // The variables of one declaration statement, from the first name to the ';'.
  void Declarators(const GlobalVar& base, size_t stmtBegin) {
    bool first = true;
    size_t firstIndex = r_.globals.size();
    for (;;) {
      GlobalVar v = base;
      v.line = Peek().line;
      v.name = Next().text;
      v.firstOfStatement = first;
      first = false;
      if (Accept("[")) {
        const Token& at = Peek();
        v.arraySize = ArrayDimension();
        if (v.arraySize < 0) {
          Fail(at, "array dimensions must be literal scalar expressions");
          return;
        }
        if (!Expect("]")) return;
        if (Is("[")) {
          Fail(Peek(), "multi-dimensional arrays are not supported");
          return;
        }
      }
      while (Accept(":")) {
        if (Is("register")) {
          Next();
          if (!Expect("(")) return;
          // register([profile,] xN)
          std::vector<Token> args;
          while (!Is(")") && Peek().kind != Token::End) args.push_back(Next());
          if (!Expect(")")) return;
          std::string reg;
          for (size_t i = 0; i < args.size(); ++i) {
            if (args[i].text == ",") continue;
            if (i + 1 < args.size() && args[i + 1].text == ",") continue;  // profile part
            reg = args[i].text;
          }
          if (reg.size() < 2 || !std::strchr("cibsCIBS", reg[0]) ||
              !std::isdigit(static_cast<unsigned char>(reg[1]))) {
            Fail(args.empty() ? Peek() : args[0], "invalid register binding '" + reg + "'");
            return;
          }
          v.registerSet = static_cast<char>(std::tolower(static_cast<unsigned char>(reg[0])));
          v.registerIndex = std::atoi(reg.c_str() + 1);
        } else if (Is("packoffset")) {
          Fail(Peek(), "packoffset is only valid in a constant buffer");
          return;
        } else if (Peek().kind == Token::Ident) {
          v.semantic = Next().text;
        } else {
          Fail(Peek(), "syntax error: semantic expected");
          return;
        }
      }
      Annotations(&v.annotations);
      if (Failed()) return;
      if (Is("{") && (v.type.sampler() || v.type.base == "SamplerState")) {
        // `sampler s { ... };`: a state block written without sampler_state.
        v.hasStateBlock = true;
        States(&v.states);
        if (Failed()) return;
      } else if (Accept("=")) {
        if (Is("sampler_state") || Is("stateblock_state")) {
          Next();
          v.hasStateBlock = true;
          States(&v.states);
          if (Failed()) return;
        } else {
          v.initializer = ValueTokens(true);
          if (v.initializer.empty()) {
            Fail(Peek(), "syntax error: initializer expected");
            return;
          }
        }
      }
      const std::string& base = v.type.base;
      if (v.isConst && v.type.rows <= 1 && v.type.columns <= 1 && v.arraySize == 0 && !v.initializer.empty() &&
          (base == "int" || base == "uint" || base == "bool" || base == "float" || base == "half" ||
           base == "double")) {
        size_t at = 0;
        bool ok = true;
        Scalar value = Expr(v.initializer, at, ok);
        // Stored as the constant's type holds it.
        if (base == "int" || base == "uint") value = {std::trunc(value.v), true};
        if (base == "bool") value = {value.v != 0 ? 1.0 : 0.0, true};
        if (base != "int" && base != "uint" && base != "bool") value.integral = false;
        if (ok && at == v.initializer.size()) constants_[v.name] = value;
      }
      r_.globals.push_back(std::move(v));
      if (Accept(",")) {
        if (Peek().kind != Token::Ident) {
          Fail(Peek(), "syntax error: variable name expected");
          return;
        }
        continue;
      }
      if (!Expect(";")) return;
      break;
    }
    size_t stmtEnd = t_[pos_ - 1].end;
    for (size_t i = firstIndex; i < r_.globals.size(); ++i) {
      r_.globals[i].begin = stmtBegin;
      r_.globals[i].end = stmtEnd;
    }
  }

  std::map<std::string, Scalar> constants_;  // scalar constants usable in array sizes
  int packPragma_ = 0;  // the last pack_matrix pragma: 1 row_major, 2 column_major
  std::map<std::string, std::pair<TypeInfo, int>> typedefs_;  // type and 1 row_major / 2 column_major
  ScanResult& r_;
  const std::vector<Token>& t_;
  size_t pos_ = 0;
};

}  // namespace

ScanResult Scan(const std::string& text) {
  ScanResult r;
  r.tokens = Tokenize(text);
  Reader(r).Run();
  return r;
}

std::vector<std::string> ReachableIdentifiers(const ScanResult& scan, const std::string& entry) {
  std::multimap<std::string, const FunctionDef*> byName;
  for (const FunctionDef& f : scan.functions) byName.emplace(f.name, &f);
  std::set<std::string> visited, idents;
  std::vector<std::string> work{entry};
  while (!work.empty()) {
    std::string name = work.back();
    work.pop_back();
    if (!visited.insert(name).second) continue;
    auto range = byName.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
      const FunctionDef* f = it->second;
      auto scanRange = [&](size_t b, size_t e) {
        for (size_t i = b; i < e && i < scan.tokens.size(); ++i) {
          const Token& t = scan.tokens[i];
          if (t.kind != Token::Ident) continue;
          idents.insert(t.text);
          if (byName.count(t.text) && !visited.count(t.text)) work.push_back(t.text);
        }
      };
      scanRange(f->paramsBegin, f->paramsEnd);
      scanRange(f->bodyBegin, f->bodyEnd);
    }
  }
  // Static globals initialised from uniforms pull those in as well.
  bool grew = true;
  while (grew) {
    grew = false;
    for (const GlobalVar& g : scan.globals) {
      if (!idents.count(g.name)) continue;
      for (const Token& t : g.initializer)
        if (t.kind == Token::Ident && idents.insert(t.text).second) grew = true;
    }
  }
  return std::vector<std::string>(idents.begin(), idents.end());
}

}  // namespace d3dshader
