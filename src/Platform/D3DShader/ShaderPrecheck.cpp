#include "D3DShader/ShaderPrecheck.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>

namespace d3dshader {

namespace {

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether text from i on is blanks, a quoted name and blanks (an #include's name). Texts here
// are read by scans, not patterns: one line may be as long as a whole file.
bool IsQuotedName(const std::string& text, size_t i) {
  auto blank = [&text](size_t k, const char* blanks) {
    while (k < text.size() && std::strchr(blanks, text[k]) && text[k]) ++k;
    return k;
  };
  i = blank(i, " \t");
  if (i >= text.size() || text[i] != '"') return false;
  const size_t close = text.find('"', i + 1);
  return close != std::string::npos && blank(close + 1, " \t\r") == text.size();
}

// Whether the text names a shader version ("vs_1_1", "PS_2_0" as a word's start) whose major
// or minor number has more than one digit.
bool HasWideVersion(const std::string& text) {
  auto digits = [&text](size_t k) {
    size_t n = 0;
    while (k + n < text.size() && std::isdigit(static_cast<unsigned char>(text[k + n]))) ++n;
    return n;
  };
  for (size_t i = 0; i + 3 < text.size(); ++i) {
    const char kind = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    if ((kind != 'v' && kind != 'p') || std::tolower(static_cast<unsigned char>(text[i + 1])) != 's' ||
        text[i + 2] != '_' || (i > 0 && IsIdentChar(text[i - 1])))
      continue;
    const size_t major = digits(i + 3);
    if (major == 0 || i + 3 + major >= text.size() || text[i + 3 + major] != '_') continue;
    const size_t minor = digits(i + 4 + major);
    if (minor > 1 || (minor == 1 && major > 1)) return true;
  }
  return false;
}

// Whether a type name is a scalar type's one-component vector ("float1", "min16int1").
bool IsOneVectorType(const std::string& name) {
  static const char* const kScalars[] = {"float",      "half",       "double",   "int",      "uint",     "bool",
                                         "dword",      "min16float", "min10float", "min16int", "min12int", "min16uint"};
  if (name.empty() || name.back() != '1') return false;
  for (const char* scalar : kScalars)
    if (name.size() == std::strlen(scalar) + 1 && name.compare(0, name.size() - 1, scalar) == 0) return true;
  return false;
}

std::string AsmError(const std::string& file, int line, const std::string& text) {
  return file + "(" + std::to_string(line) + ",1): error X5000: " + text + "\n";
}

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

bool IsIntegerSuffix(char c) { return c == 'u' || c == 'U' || c == 'l' || c == 'L'; }

// The text with the integer suffixes after digits (0l, 7UL) blanked: the assembler reads them with
// their number, so what follows them (0l0e: the number 0l, then 0 and e) starts afresh.
std::string WithoutIntegerSuffixes(std::string s) {
  for (size_t i = 0; i < s.size();) {
    if (IsIdentStart(s[i])) {
      while (i < s.size() && IsIdentChar(s[i])) ++i;
    } else if (IsDigit(s[i])) {
      while (i < s.size() && IsDigit(s[i])) ++i;
      while (i < s.size() && IsIntegerSuffix(s[i])) s[i++] = ' ';
    } else {
      ++i;
    }
  }
  return s;
}

std::map<std::string, size_t> IdentifiersAsRead(const std::string& s) {
  std::map<std::string, size_t> out;
  for (size_t i = 0; i < s.size();) {
    if (IsIdentStart(s[i])) {
      size_t b = i;
      while (i < s.size() && IsIdentChar(s[i])) ++i;
      ++out[s.substr(b, i - b)];
    } else if (IsDigit(s[i])) {
      while (i < s.size() && IsDigit(s[i])) ++i;
    } else {
      ++i;
    }
  }
  return out;
}

// The identifiers of a text with how often each occurs. The assembler ends a number at its last
// digit when no number it knows goes on (0e, 12abc are a number and a name): every name right
// after digits counts, those of numbers it reads whole (1e5, 0x1f) too. A number with an integer
// suffix is read both as the assembler reads it and as digits and a name.
std::map<std::string, size_t> Identifiers(const std::string& s) {
  std::map<std::string, size_t> out = IdentifiersAsRead(s);
  for (const auto& w : IdentifiersAsRead(WithoutIntegerSuffixes(s))) out[w.first] = std::max(out[w.first], w.second);
  return out;
}

// The text before a comment ("//", ";" or "/*" to its end) of one logical line.
std::string WithoutComments(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ';' || (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '/')) break;
    if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const size_t close = s.find("*/", i + 2);
      if (close == std::string::npos) break;
      out += ' ';
      i = close + 1;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Terms of a text that are not identifiers: numbers, operators (of one or two characters) and
// every other printable character.
size_t OtherTerms(const std::string& s) {
  static const std::set<std::string> kPairs = {"&&", "||", "==", "!=", "<=", ">=", "<<", ">>"};
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    if (IsIdentStart(s[i])) {
      while (i < s.size() && IsIdentChar(s[i])) ++i;
    } else if (IsDigit(s[i])) {
      while (i < s.size() && (IsDigit(s[i]) || s[i] == '.')) ++i;
      ++n;
    } else if (i + 1 < s.size() && kPairs.count(s.substr(i, 2))) {
      ++n;
      i += 2;
    } else {
      if (!std::isspace(static_cast<unsigned char>(s[i])) && s[i] != '\\') ++n;
      ++i;
    }
  }
  return n;
}

struct AsmMacro {
  std::map<std::string, size_t> uses;
  int line = 1;
  size_t otherTerms = 0;  // of its replacement, comments left out
  bool divides = false;   // its replacement holds a '/' or '%'
  bool directive = false;  // its replacement holds a '#' and a directive's keyword
};

const char* const kKeywords[] = {"include", "line", "define", "undef", "ifdef", "ifndef", "if",
                                 "else",    "elif", "endif",  "error", "pragma"};

// The longest directive keyword the word starts with, or "" when it starts with none.
std::string DirectiveKeyword(const std::string& word) {
  std::string best;
  for (const char* k : kKeywords) {
    const size_t n = std::strlen(k);
    if (n > best.size() && word.compare(0, n, k) == 0) best = k;
  }
  return best;
}

// Whether a text holds a '#' followed (after blanks) by a word that starts with a directive's
// keyword: the assembler carries out such a directive where the text is a macro's expansion.
bool HoldsDirective(const std::string& s) {
  for (size_t i = s.find('#'); i != std::string::npos; i = s.find('#', i + 1)) {
    size_t b = s.find_first_not_of(" \t", i + 1), e = b;
    while (e < s.size() && IsIdentChar(s[e])) ++e;
    if (e != b && !DirectiveKeyword(s.substr(b, e - b)).empty()) return true;
  }
  return false;
}

struct AsmCondition {
  std::string text;  // comments left out
  int line = 1;
};

// The assembler evaluates a preprocessor condition on stacks of 64 entries that it never checks:
// more terms, once the macros are expanded, end the process.
const size_t kMaxConditionTerms = 64;

// Words a macro's full expansion may hold: far more than any program needs, and little enough
// work for the assembler.
const size_t kMaxExpansionWords = 1u << 16;

// Whether `name`'s expansion, followed through the other macros, reaches `name` again.
bool ExpandsIntoItself(const std::map<std::string, AsmMacro>& macros, const std::string& name) {
  std::set<std::string> seen;
  std::vector<std::string> todo;
  for (const auto& u : macros.at(name).uses) todo.push_back(u.first);
  while (!todo.empty()) {
    std::string n = todo.back();
    todo.pop_back();
    if (n == name) return true;
    auto it = macros.find(n);
    if (it == macros.end() || !seen.insert(n).second) continue;
    for (const auto& u : it->second.uses) todo.push_back(u.first);
  }
  return false;
}

// Words (identifiers) of `name`'s full expansion, or with `terms` all its terms, saturating at
// kMaxExpansionWords + 1 (the macros expand into none of themselves).
size_t ExpansionSize(const std::map<std::string, AsmMacro>& macros, const std::string& name, bool terms,
                     std::map<std::string, size_t>& known) {
  auto k = known.find(name);
  if (k != known.end()) return k->second;
  const AsmMacro& m = macros.at(name);
  size_t size = terms ? std::min(m.otherTerms, kMaxExpansionWords + 1) : 0;
  for (const auto& u : m.uses) {
    const size_t each = macros.count(u.first) ? ExpansionSize(macros, u.first, terms, known) : 1;
    size = std::min(size + std::min(each * u.second, kMaxExpansionWords + 1), kMaxExpansionWords + 1);
  }
  known[name] = size;
  return size;
}

// Whether `name`'s full expansion holds a division (no macro expands into itself).
bool ExpansionDivides(const std::map<std::string, AsmMacro>& macros, const std::string& name,
                      std::map<std::string, bool>& known) {
  auto k = known.find(name);
  if (k != known.end()) return k->second;
  const AsmMacro& m = macros.at(name);
  bool divides = m.divides;
  for (auto u = m.uses.begin(); !divides && u != m.uses.end(); ++u)
    divides = macros.count(u->first) && ExpansionDivides(macros, u->first, known);
  known[name] = divides;
  return divides;
}

size_t ConditionTermsAsRead(const std::map<std::string, AsmMacro>& macros, const std::string& text,
                            std::map<std::string, size_t>& known) {
  size_t terms = OtherTerms(text);
  bool afterDefined = false;
  for (size_t i = 0; i < text.size() && terms <= kMaxExpansionWords;) {
    if (!IsIdentStart(text[i])) {
      if (IsDigit(text[i])) {
        while (i < text.size() && IsDigit(text[i])) ++i;
        afterDefined = false;
      } else {
        if (text[i] != '(' && !std::isspace(static_cast<unsigned char>(text[i]))) afterDefined = false;
        ++i;
      }
      continue;
    }
    size_t b = i;
    while (i < text.size() && IsIdentChar(text[i])) ++i;
    const std::string word = text.substr(b, i - b);
    terms += !afterDefined && macros.count(word) ? ExpansionSize(macros, word, true, known) : 1;
    afterDefined = word == "defined";
  }
  return terms;
}

// Terms of a condition once its macros are expanded; a name after "defined" stays one term. Read
// with and without its integer suffixes, the larger count.
size_t ConditionTerms(const std::map<std::string, AsmMacro>& macros, const std::string& text,
                      std::map<std::string, size_t>& known) {
  return std::max(ConditionTermsAsRead(macros, text, known),
                  ConditionTermsAsRead(macros, WithoutIntegerSuffixes(text), known));
}

}  // namespace

bool PrecheckAssembly(const std::string& source, const std::vector<Macro>& macros, const std::string& fileName,
                      std::string* messages) {
  std::map<std::string, AsmMacro> defined;
  // A name defined twice counts with both definitions: which one the assembler keeps is not
  // followed.
  auto define = [&defined](const std::string& name, const std::string& replacement, int line) {
    AsmMacro m{Identifiers(replacement), line, OtherTerms(WithoutComments(replacement)),
               replacement.find_first_of("/%") != std::string::npos, HoldsDirective(replacement)};
    auto it = defined.find(name);
    if (it == defined.end()) {
      defined.emplace(name, std::move(m));
      return;
    }
    AsmMacro& both = it->second;
    for (const auto& u : m.uses) both.uses[u.first] = std::max(both.uses[u.first], u.second);
    both.otherTerms = std::max(both.otherTerms, m.otherTerms);
    both.divides = both.divides || m.divides;
    both.directive = both.directive || m.directive;
  };
  for (const Macro& m : macros)
    if (!m.name.empty()) define(m.name, m.definition, 1);
  std::vector<AsmCondition> conditions;
  // Comments are read as text: the assembler's idea of one (";", "//", "/*") does not always
  // match a reader's, and a quote it lexes in what looks like a comment still hangs it. Vertical
  // tabs and form feeds are blanks to the assembler (before a directive, after its keyword): they
  // are read as spaces everywhere.
  std::string text = source;
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\v' || c == '\f'; }, ' ');
  int line = 1;
  // The assembler ends a line at "\n", "\r\n" and a lone "\r": the length of the line end at
  // `at`, 0 where there is none.
  auto lineEnd = [&text](size_t at) -> size_t {
    if (text[at] == '\n') return 1;
    if (text[at] != '\r') return 0;
    return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
  };
  for (size_t start = 0; start <= text.size();) {
    // One logical line: a backslash before the line break continues it.
    size_t end = start;
    int lines = 1;
    while (end < text.size() && !lineEnd(end)) {
      if (text[end] == '\\' && end + 1 < text.size() && lineEnd(end + 1)) {
        end += lineEnd(end + 1);
        ++lines;
      }
      ++end;
    }
    const std::string logical = text.substr(start, end - start);
    size_t i = logical.find_first_not_of(" \t\r\\\n");
    std::string directive;
    if (i != std::string::npos && logical[i] == '#') {
      i = logical.find_first_not_of(" \t", i + 1);
      size_t b = i == std::string::npos ? logical.size() : i;
      while (i < logical.size() && IsIdentChar(logical[i])) ++i;
      directive = logical.substr(b, i - b);
    }
    // The assembler reads a directive by its longest keyword at the start of the word: the rest
    // of the word (#definee, #ife) already belongs to what follows.
    const size_t directiveStart = std::min(i, logical.size()) - directive.size();
    const std::string keyword = DirectiveKeyword(directive);
    const size_t quotes = std::count(logical.begin(), logical.end(), '"');
    const bool apostrophe = logical.find('\'') != std::string::npos;
    // The one place for quotes: #include "name", with nothing but blanks around.
    const bool includeName = directive == "include" && i < logical.size() && IsQuotedName(logical, i);
    if (apostrophe || (quotes > 0 && !includeName)) {
      *messages += AsmError(fileName, line, "a quote has no place in shader assembly outside an #include name");
      return false;
    }
    // The assembler's condition evaluator divides without looking at the divisor. Every
    // directive that starts with "if" or "elif" counts as a condition, its text from those letters.
    const bool condition = directive.compare(0, 2, "if") == 0 || directive.compare(0, 4, "elif") == 0;
    const size_t conditionStart = directiveStart + (directive.compare(0, 4, "elif") == 0 ? 4 : 2);
    if (condition) conditions.push_back(AsmCondition{WithoutComments(logical.substr(conditionStart)), line});
    if (condition && logical.find_first_of("/%", conditionStart) != std::string::npos) {
      *messages += AsmError(fileName, line, "a division in a preprocessor condition is not supported");
      return false;
    }
    if (keyword == "define") {
      i = logical.find_first_not_of(" \t", directiveStart + keyword.size());
      size_t b = i == std::string::npos ? logical.size() : i;
      while (i < logical.size() && IsIdentChar(logical[i])) ++i;
      const std::string name = logical.substr(b, i - b);
      if (i < logical.size() && logical[i] == '(') i = logical.find(')', i);
      const std::string replacement = i == std::string::npos ? std::string() : logical.substr(i);
      if (!name.empty()) define(name, replacement, line);
    }
    line += lines;
    start = end + (end < text.size() ? lineEnd(end) : 1);
  }
  // A version number past the shader models' digits (vs_1_65535) is packed by the assembler into
  // a token whose bits overflow into the next field: it then reads past its own buffers.
  bool wild = HasWideVersion(source);
  for (const Macro& m : macros) wild = wild || HasWideVersion(m.definition);
  if (wild) {
    *messages += AsmError(fileName, 1, "a shader version has one digit for its major and its minor number");
    return false;
  }
  for (const auto& m : defined) {
    if (m.second.directive) {
      *messages += AsmError(fileName, m.second.line, "a directive in the replacement of the macro '" + m.first +
                                                         "' is not supported");
      return false;
    }
    if (ExpandsIntoItself(defined, m.first)) {
      *messages += AsmError(fileName, m.second.line, "the macro '" + m.first + "' expands into itself");
      return false;
    }
  }
  std::map<std::string, size_t> known;
  for (const auto& m : defined) {
    if (ExpansionSize(defined, m.first, false, known) > kMaxExpansionWords) {
      *messages += AsmError(fileName, m.second.line,
                            "the macro '" + m.first + "' expands to more than " +
                                std::to_string(kMaxExpansionWords) + " words");
      return false;
    }
  }
  // Every definition counts for every condition: a later #define or #undef is not followed.
  std::map<std::string, size_t> knownTerms;
  std::map<std::string, bool> knownDivides;
  for (const AsmCondition& c : conditions) {
    const auto words = Identifiers(c.text);
    for (const auto& w : words) {
      if (defined.count(w.first) && ExpansionDivides(defined, w.first, knownDivides)) {
        *messages += AsmError(fileName, c.line, "a division in a preprocessor condition is not supported");
        return false;
      }
    }
    if (ConditionTerms(defined, c.text, knownTerms) > kMaxConditionTerms) {
      *messages += AsmError(fileName, c.line,
                            "a preprocessor condition of more than " + std::to_string(kMaxConditionTerms) +
                                " terms (its macros expanded) is not supported");
      return false;
    }
  }
  return true;
}

namespace {

std::string HlslError(const std::string& file, const Token& at, const std::string& text) {
  return file + "(" + std::to_string(at.line) + "," + std::to_string(at.column) + "): error X3000: " + text + "\n";
}

bool IsQualifier(const std::string& word) {
  static const std::set<std::string> kWords = {
      "in",      "out",       "inout",           "uniform",       "const",      "static",       "linear",
      "centroid", "nointerpolation", "noperspective", "sample", "precise", "row_major", "column_major",
      "point",   "line",      "triangle",        "lineadj",       "triangleadj"};
  return kWords.count(word) != 0;
}

// Checks one parameter of the entry point (tokens [b, e)); false with the message set.
bool CheckEntryParameter(const ScanResult& scan, size_t b, size_t e, size_t number, const std::string& entry,
                         const std::string& fileName, std::string* messages) {
  const std::vector<Token>& t = scan.tokens;
  const Token& at = t[b < e ? b : (b > 0 ? b - 1 : 0)];
  size_t declEnd = b;  // the declaration stops at its semantic or its default value
  int depth = 0;
  for (; declEnd < e; ++declEnd) {
    const std::string& s = t[declEnd].text;
    if (s == "[") ++depth;
    if (s == "]" && --depth < 0) break;
    if (depth == 0 && (s == ":" || s == "=")) break;
  }
  int brackets = 0;
  for (size_t i = b; i < declEnd; ++i) brackets += t[i].text == "[" ? 1 : t[i].text == "]" ? -1 : 0;
  if (depth != 0 || brackets != 0) {
    *messages += HlslError(fileName, at, "parameter " + std::to_string(number) + " of '" + entry +
                                             "' has a malformed array size");
    return false;
  }
  // Past the array sizes, the name is the last word, after at least a type.
  size_t last = declEnd;
  while (last > b && t[last - 1].text == "]") {
    while (last > b && t[last - 1].text != "[") --last;
    if (last > b) --last;
  }
  size_t words = 0;
  for (size_t i = b; i < last; ++i)
    if (t[i].kind == Token::Ident && !IsQualifier(t[i].text)) ++words;
  TypeInfo type;
  bool named = last > b && t[last - 1].kind == Token::Ident && words >= 2 &&
               !ParseBuiltinType(t[last - 1].text, &type) && !IsQualifier(t[last - 1].text);
  for (const StructDef& s : scan.structs)
    if (named && s.name == t[last - 1].text) named = false;
  if (!named) {
    *messages += HlslError(fileName, at, "parameter " + std::to_string(number) + " of '" + entry + "' has no name");
    return false;
  }
  return true;
}

}  // namespace

bool PrecheckHlsl(const ScanResult& scan, const std::string& entry, const std::string& fileName,
                  std::string* messages) {
  const std::vector<Token>& t = scan.tokens;
  for (const FunctionDef& f : scan.functions) {
    if (f.name != entry) continue;
    if (f.paramsBegin == f.paramsEnd || (f.paramsEnd == f.paramsBegin + 1 && t[f.paramsBegin].text == "void"))
      continue;
    size_t b = f.paramsBegin, number = 1;
    int depth = 0;
    for (size_t i = f.paramsBegin; i <= f.paramsEnd; ++i) {
      const std::string& s = i < f.paramsEnd ? t[i].text : ",";
      if (s == "(" || s == "<") ++depth;
      if ((s == ")" || s == ">") && depth > 0) --depth;
      if (s == "," && (depth == 0 || i == f.paramsEnd)) {
        if (!CheckEntryParameter(scan, b, i, number++, entry, fileName, messages)) return false;
        b = i + 1;
      }
    }
  }

  // mul with a one-component vector operand (float1, vector<float, 1>) ends the front end;
  // without type checking every expression, a program that calls mul may not use them.
  const Token* oneVector = nullptr;
  bool callsMul = false;
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i].kind != Token::Ident) continue;
    if (t[i].text == "mul" && t[i + 1].text == "(") callsMul = true;
    const bool vectorOfOne = t[i].text == "vector" && i + 5 < t.size() && t[i + 1].text == "<" &&
                             t[i + 3].text == "," && t[i + 4].text == "1" && t[i + 5].text == ">";
    if (!oneVector && (vectorOfOne || IsOneVectorType(t[i].text))) oneVector = &t[i];
  }
  if (callsMul && oneVector) {
    *messages += HlslError(fileName, *oneVector,
                           "one-component vectors ('" + oneVector->text + "') cannot be used in a program that calls mul");
    return false;
  }

  std::map<std::string, const GlobalVar*> globals;
  for (const GlobalVar& g : scan.globals) {
    auto it = globals.emplace(g.name, &g).first;
    const GlobalVar& first = *it->second;
    if (first.type.base != g.type.base || first.type.rows != g.type.rows || first.type.columns != g.type.columns ||
        first.arraySize != g.arraySize) {
      Token at;
      at.line = g.line;
      *messages += HlslError(fileName, at, "'" + g.name + "' is declared again with another type");
      return false;
    }
  }
  return true;
}

}  // namespace d3dshader
