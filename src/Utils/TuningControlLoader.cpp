// The tuning file: its line grammar, the loader that fills the tree, and the editor's save.
#include "Utils/TuningControl.h"

#include <boost/spirit/include/classic.hpp>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <climits>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "Storage/CResourceFile.h"
#include "Utils/CLogFile.h"
#include "Windows/Windows.h"

namespace sp = boost::spirit::classic;

namespace {

typedef const char* Iterator;
// A rule's scanner type must fit the parse call: this one belongs to parsing a char pointer range
// with space_p as the skipper.
typedef sp::rule<sp::phrase_scanner_t> Rule;

std::string Text(Iterator first, Iterator last) { return std::string(first, last); }

// The grammar of one line. Items take effect through the loader's actions as they are read.
struct LineGrammar {
  // The rules refer to one another by reference, so they are members that live as long as the
  // grammar, not locals of this constructor. An action's parameters follow its parser: a character
  // for ch_p, an int for int_p, and an iterator pair for the rest.
  explicit LineGrammar(TuningControl::CStructLoader& l) : L(l) {
    using sp::ch_p;
    using sp::chset_p;
    using sp::digit_p;
    using sp::eps_p;
    using sp::int_p;
    using sp::lexeme_d;
    using sp::str_p;

    TuningControl::CStructLoader* p = &L;
    auto onNamePart = [p](Iterator f, Iterator l) { p->OnNamePart(Text(f, l)); };
    auto onValue = [p](Iterator f, Iterator l) { p->OnValue(Text(f, l)); };
    auto onInf = [p](Iterator, Iterator) { p->OnInf(); };
    auto onStep = [p](Iterator f, Iterator l) { p->OnStep(Text(f, l)); };
    auto onMin = [p](Iterator f, Iterator l) { p->OnMinimum(Text(f, l)); };
    auto onMax = [p](Iterator f, Iterator l) { p->OnMaximum(Text(f, l)); };
    auto onType = [p](Iterator f, Iterator l) { p->OnType(Text(f, l)); };
    auto onDigits = [p](int n) { p->OnDigits(n); };
    auto onLabelName = [p](Iterator f, Iterator l) { p->OnLabelName(Text(f, l)); };
    auto onLabelValue = [p](Iterator f, Iterator l) { p->OnLabelValue(Text(f, l)); };
    auto onDeleted = [p](char) { p->OnDeleted(); };
    auto onArray = [p](Iterator, Iterator) { p->OnArray(); };
    auto onOpenStart = [p](char) { p->OnOpenStart(); };

    // lexeme_d turns off the skipping of blanks, which would otherwise let "ab cd" be read as one
    // word.
    word = lexeme_d[+chset_p("a-zA-Z0-9_")];
    identifier = lexeme_d[chset_p("a-zA-Z_") >> *chset_p("a-zA-Z0-9_")];
    // "1e" is no number at all, not "1" followed by "e".
    number = lexeme_d[!chset_p("+-") >> ((+digit_p >> !(ch_p('.') >> *digit_p)) | (ch_p('.') >> +digit_p)) >>
                      ((chset_p("eE") >> !chset_p("+-") >> +digit_p) | ~eps_p(chset_p("eE")))];
    name = word[onNamePart] >> *(ch_p('.') >> word[onNamePart]);

    // "inf" is accepted only as the first value. Values are joined by semicolons, so a number
    // after a mere blank ends the list and is read as the step.
    values = (str_p("inf")[onInf] | number[onValue]) >> *(ch_p(';') >> number[onValue]);
    step = number[onStep];
    // The comma is required but either number may be absent: "<,5>" sets just a maximum.
    bounds = ch_p('<') >> !number[onMin] >> ch_p(',') >> !number[onMax] >> ch_p('>');
    typeItem = ch_p('(') >> (identifier[onType] | int_p[onDigits]) >> ch_p(')');
    label = ch_p('{') >> identifier[onLabelName] >> ch_p('=') >> number[onLabelValue] >> ch_p('}');
    // The order of the items is fixed, and Writer::Leaf must write them in the same order. A full
    // line is "a.b[] 1;2 1e-1 <0,10> (int) {low=0}". The array mark comes before the values, so
    // OnValue already knows whether several are allowed.
    valueLine = !ch_p('#')[onDeleted] >> name >> !str_p("[]")[onArray] >> values >> !step >> !bounds >> !typeItem >>
                *label;
    openLine = ch_p('%')[onOpenStart] >> name >> !str_p("[]")[onArray];
    cursorLine = ch_p('(') >> name >> ch_p(')');
  }

  TuningControl::CStructLoader& L;
  Rule word, identifier, number, name, values, step, bounds, typeItem, label, valueLine, openLine, cursorLine;
};

// isspace is undefined for negative values, which a plain char can hold for non-ASCII bytes.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Columns count from 1; a tab moves to the next multiple of four plus one.
unsigned ColumnOf(const std::string& line, size_t offset) {
  unsigned column = 1;
  // A tab in column 1 leads to column 5, and one in column 6 to ((6 - 1) / 4 + 1) * 4 + 1 = 9.
  for (size_t i = 0; i < offset && i < line.size(); ++i) column = line[i] == '\t' ? ((column - 1) / 4 + 1) * 4 + 1 : column + 1;
  return column;
}

// The line as a log message shows it: without its line end, cut when very long.
std::string Shown(const std::string& line) {
  std::string s = line;
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
  if (s.size() > 200) s = s.substr(0, 200) + "...";
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CStructLoader

TuningControl::CStructLoader::CStructLoader(TuningControl* pOwner) : m_pRoot(&pOwner->m_Root), m_pOwner(pOwner) {}

// Actions fire while a rule is still being tried, so a failed attempt leaves parts behind that
// must be cleared before the next. m_CursorPath is left alone, since it has to last until loading
// ends.
void TuningControl::CStructLoader::Reset() {
  m_Info = CLeafInfo();
  m_Values.clear();
  m_NameParts.clear();
  m_bOutOfRange = false;
  m_OutOfRangeText.clear();
}

// Tries the line as a value, then as an open mark, then as the cursor position, and at last as a
// comment. True means the line was accepted; just a value line reaches Commit, and one with a
// number out of range is dropped whole.
bool TuningControl::CStructLoader::ParseLine(const std::string& line) {
  if (line.empty() || line[0] == '\n' || line[0] == '\r') return true;
  m_nMode = 2;
  const char* first = line.c_str();
  const char* last = first + line.size();
  LineGrammar g(*this);

  Reset();
  // A hit needs only a matching beginning of the line. Whatever follows the last item is reported
  // below, yet the value is still committed.
  sp::parse_info<Iterator> info = sp::parse(first, last, g.valueLine, sp::space_p);
  if (info.hit) {
    if (m_bOutOfRange) {
      g_Log.Printf("Error at function TuningControl::LoadControlFile value %s out of range in line %u.\n",
                   m_OutOfRangeText.c_str(), m_nLine);
      Reset();
      return false;
    }
    const char* rest = info.stop;
    while (rest != last && IsSpace(*rest)) ++rest;
    if (rest != last) {
      // The column just after the last item read, not where the trailing text starts.
      const char* itemEnd = rest;
      while (itemEnd != first && IsSpace(itemEnd[-1])) --itemEnd;
      g_Log.Printf("%s : %s [Line: %u; Column: %u]\n", "Get", "Error: Expected command or object tag", m_nLine,
                   ColumnOf(line, static_cast<size_t>(itemEnd - first)));
    }
    Commit();
    return true;
  }

  Reset();
  if (sp::parse(first, last, g.openLine, sp::space_p).hit) {
    OpenNamed();
    return true;
  }

  Reset();
  if (sp::parse(first, last, g.cursorLine, sp::space_p).hit) {
    // Kept until the whole text is read, because the node may be defined on a later line; a later
    // cursor line replaces it.
    m_CursorPath = m_NameParts;
    return true;
  }

  Reset();
  const char* p = first;
  while (p != last && IsSpace(*p)) ++p;
  // A line whose first visible character is a backslash, slash or semicolon counts as a comment.
  if (p != last && (*p == '\\' || *p == '/' || *p == ';')) return true;
  return false;
}

// Reads the text as a double and narrows it to float. False means out of range, which makes
// ParseLine reject the whole line.
bool TuningControl::CStructLoader::ReadNumber(const std::string& text, float& value) {
  const char* begin = text.c_str();
  const char* end = begin + text.size();
  // from_chars does not accept a leading plus, though the grammar does.
  if (begin != end && *begin == '+') ++begin;
  double d = 0.0;
  std::from_chars_result r = std::from_chars(begin, end, d, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Too small for a double is zero; too large is out of range. The decimal exponent tells.
    // It saturates (strtoll) and is clamped far beyond any double so that the sum cannot overflow.
    const long long kExponentLimit = 1LL << 40;
    long long exponent = 0;
    size_t e = text.find_first_of("eE");
    if (e != std::string::npos)
      exponent = std::clamp(std::strtoll(text.c_str() + e + 1, nullptr, 10), -kExponentLimit, kExponentLimit);
    const std::string mantissa = text.substr(0, e);
    size_t dot = mantissa.find('.');
    size_t intEnd = dot == std::string::npos ? mantissa.size() : dot;
    size_t firstDigit = mantissa.find_first_of("123456789");
    // The magnitude is the place of the first nonzero digit relative to the point: 123.4 gives 3,
    // 0.001 gives -2. An all-zero mantissa gets twice the exponent limit as a negative, so no
    // exponent can lift it to zero or above.
    long long magnitude = firstDigit == std::string::npos ? -kExponentLimit * 2
                          : firstDigit < intEnd          ? static_cast<long long>(intEnd - firstDigit)
                                                         : -static_cast<long long>(firstDigit - intEnd - 1);
    // For 1e-400 the sum is 1 - 400 = -399, so the value becomes 0; for 1e400 it is 401 and the
    // number is too large.
    if (exponent + magnitude < 0) {
      value = 0.0f;
      return true;
    }
    d = HUGE_VAL;
  } else if (r.ec != std::errc()) {
    d = HUGE_VAL;
  }
  value = static_cast<float>(d);
  // A number that fits a double but not a float, such as 1e39, has become infinite in the cast, so
  // this one test covers both kinds of overflow.
  if (std::isinf(value)) {
    m_bOutOfRange = true;
    // The first offending number is kept for the log message.
    if (m_OutOfRangeText.empty()) m_OutOfRangeText = text;
    return false;
  }
  return true;
}

void TuningControl::CStructLoader::OnDeleted() { m_Info.m_bDeleted = true; }

void TuningControl::CStructLoader::OnNamePart(const std::string& part) { m_NameParts.push_back(part); }

void TuningControl::CStructLoader::OnArray() { m_Info.m_bArray = true; }

void TuningControl::CStructLoader::OnValue(const std::string& text) {
  float value;
  if (!ReadNumber(text, value)) return;
  if (!m_Info.m_bArray && !m_Values.empty()) {
    g_Log.Printf("Ошибка файла настроек: невекторный параметр содержит более одного значения.\n");
    // A scalar given several values keeps the last one: "1;2;3" ends as 3.
    m_Values.clear();
  }
  m_Values.push_back(value);
}

// "inf" means what it says.
void TuningControl::CStructLoader::OnInf() { m_Values.push_back(HUGE_VALF); }

void TuningControl::CStructLoader::OnStep(const std::string& text) {
  float step;
  if (!ReadNumber(text, step)) return;
  // This catches zero and negative steps too, for which log10 has no finite result.
  if (step < 1e-10f) {
    m_Info.m_nStepExponent = 0;
    return;
  }
  // Single precision on purpose: 0.1 gives -1 here, where double precision would truncate to 0.
  float exponent = static_cast<float>(std::log10(static_cast<double>(step)));
  // The cast cuts toward zero: a step of 500 gives 2.69 and so 2, and 0.05 gives -1.30 and so -1.
  m_Info.m_nStepExponent = static_cast<int>(exponent);
}

void TuningControl::CStructLoader::OnMinimum(const std::string& text) {
  float value;
  if (!ReadNumber(text, value)) return;
  m_Info.m_fMinimum = value;
  m_Info.m_bHasMinimum = true;
}

void TuningControl::CStructLoader::OnMaximum(const std::string& text) {
  float value;
  if (!ReadNumber(text, value)) return;
  m_Info.m_fMaximum = value;
  m_Info.m_bHasMaximum = true;
}

// An unknown type name is logged and treated as float, so the line is still accepted.
void TuningControl::CStructLoader::OnType(const std::string& identifier) {
  if (identifier == "bool") {
    m_Info.m_nValueType = TYPE_BOOL;
  } else if (identifier == "int") {
    m_Info.m_nValueType = TYPE_INT;
  } else if (identifier == "float") {
    m_Info.m_nValueType = TYPE_FLOAT;
  } else {
    g_Log.Printf("Ошибка файла настроек: неизвестный тип параметра: %s \n", identifier.c_str());
    m_Info.m_nValueType = TYPE_FLOAT;
  }
}

void TuningControl::CStructLoader::OnDigits(int nDigits) { m_Info.m_nDigits = nDigits; }

// Name and value arrive in separate actions; the name waits here until OnLabelValue builds the
// label.
void TuningControl::CStructLoader::OnLabelName(const std::string& name) { m_LabelName = name; }

void TuningControl::CStructLoader::OnLabelValue(const std::string& text) {
  float value;
  if (!ReadNumber(text, value)) return;
  CLabel label;
  label.m_Name = m_LabelName;
  label.m_fValue = value;
  m_Info.m_Labels.push_back(label);
}

void TuningControl::CStructLoader::OnOpenStart() {
  m_NameParts.clear();
  m_Info.m_bArray = false;
}

// Opens just the last node named: "%a.b" opens b but not a, which needs a line of its own. A name
// that is not in the tree is passed over silently, and the line still counts as accepted.
void TuningControl::CStructLoader::OpenNamed() {
  if (m_Info.m_bArray) {
    if (CLeaf* pLeaf = CBranch::FindLeafByPath(m_pRoot, m_NameParts)) pLeaf->SetOpen(true);
    return;
  }
  CBranch* pBranch = m_pRoot;
  for (const std::string& part : m_NameParts) {
    pBranch = pBranch->FindBranch(part);
    if (!pBranch) return;
  }
  if (pBranch != m_pRoot) pBranch->SetOpen(true);
}

// Looks for an existing leaf of the same full name just to log the duplicate; the new values go to
// Insert either way. Writing the test as i + 1 < size keeps an empty name list from wrapping
// around.
void TuningControl::CStructLoader::Commit() {
  CBranch* pBranch = m_pRoot;
  for (size_t i = 0; pBranch && i + 1 < m_NameParts.size(); ++i) pBranch = pBranch->FindBranch(m_NameParts[i]);
  if (pBranch && !m_NameParts.empty() && pBranch->FindLeaf(m_NameParts.back()))
    g_Log.Printf("ошибка файла настроек: неуникальное имя параметра ...%s\n", JoinName(m_NameParts).c_str());
  m_pOwner->Insert(m_NameParts, m_Info, m_Values);
  Reset();
}

// ---------------------------------------------------------------------------------------------
// Loading and saving

// The tuning file is a resource of its own type, which the storage's resource lookup (by name,
// RCDATA only) cannot name; it is found in the module directly and read as a storage file.
bool TuningControl::LoadControlFile() {
  const char* kType = "CONTROLFILE";
  const int kId = 108;
  HMODULE hModule = GetModuleHandleA(nullptr);
  HRSRC hInfo = FindResourceA(hModule, MAKEINTRESOURCEA(kId), kType);
  HGLOBAL hData = hInfo ? LoadResource(hModule, hInfo) : nullptr;
  const void* pBytes = hData ? LockResource(hData) : nullptr;
  // A failure in an earlier step passes on as null, so this single test covers finding, loading
  // and locking.
  if (!pBytes) {
    g_Log.Printf("Error at function TuningControl::LoadControlFile no resource %s %i.\n", kType, kId);
    if (hData) FreeResource(hData);
    // Without a resource the panel still gets an open root and a valid cursor, as at the end of
    // LoadControlText.
    m_Root.SetOpen(true);
    SelectPath(m_pLoader->m_CursorPath, -1);
    return false;
  }
  // The bytes are copied into text before ReleaseData and the end of the file object, so parsing
  // does not depend on either.
  std::string text;
  {
    Storage::CResourceFile file(static_cast<const unsigned char*>(pBytes),
                                static_cast<int>(SizeofResource(hModule, hInfo)), hData);
    const int size = file.GetSize();
    file.Seek(0);
    if (const void* p = file.GetData(size)) text.assign(static_cast<const char*>(p), static_cast<size_t>(size));
    file.ReleaseData();
  }
  return LoadControlText(text);
}

// Feeds the loader line by line and goes on after a rejected line; the result is false if at least
// one was rejected. A text ending in a line feed yields one last empty line, which ParseLine
// accepts.
bool TuningControl::LoadControlText(const std::string& text) {
  bool bAll = true;
  unsigned nLine = 1;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    m_pLoader->m_nLine = nLine;
    if (!m_pLoader->ParseLine(line)) {
      g_Log.Printf("Error at function TuningControl::LoadControlFile line %u not accepted: \"%s\".\n", nLine,
                   Shown(line).c_str());
      bAll = false;
    }
    if (end == std::string::npos) break;
    start = end + 1;
    ++nLine;
  }
  // This waits for the last line because the cursor's node must be in the tree by then. Sub-index
  // -1 puts the cursor on the heading if the path names an array.
  m_Root.SetOpen(true);
  SelectPath(m_pLoader->m_CursorPath, -1);
  return bAll;
}

namespace {

// Mirrors the grammar's word rule, so that what is written can be read again; the two must stay in
// step.
bool IsWord(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

bool IsIdentifier(const std::string& s) {
  // IsWord refuses an empty string first, so s[0] exists here.
  return IsWord(s) && !std::isdigit(static_cast<unsigned char>(s[0]));
}

// Nine significant digits bring every float back unchanged.
std::string NumberText(float f) {
  // The number rule has no spelling for NaN or infinity, so NaN becomes 0 and an infinity the
  // largest float of its sign.
  if (std::isnan(f)) f = 0.0f;
  if (std::isinf(f)) f = f > 0 ? FLT_MAX : -FLT_MAX;
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.9g", static_cast<double>(f));
  return buffer;
}

// Gathers the text of a save while walking the tree. bAll turns false once a leaf had to be left
// out, but the walk goes on.
struct Writer {
  std::string text;
  bool bAll = true;

  void Branch(const TuningControl::CBranch& branch, const std::string& path) {
    for (const auto& child : branch.m_Children) Branch(*child.second, path.empty() ? child.first : path + "." + child.first);
    for (const auto& leaf : branch.m_Leaves) Leaf(*leaf.second, path.empty() ? leaf.first : path + "." + leaf.first);
  }

  void Leaf(const TuningControl::CLeaf& leaf, const std::string& path) {
    const TuningControl::CLeafInfo& info = leaf.m_Info;
    bool bWritable = true;
    // One part or label name that the grammar could not read back is enough to skip the leaf.
    for (const std::string& part : TuningControl::SplitName(path)) bWritable = bWritable && IsWord(part);
    for (const auto& label : info.m_Labels) bWritable = bWritable && IsIdentifier(label.m_Name);
    if (!bWritable) {
      g_Log.Printf("Error at function TuningControl::SaveControlFile \"%s\" cannot be written as a tuning line.\n",
                   path.c_str());
      bAll = false;
      return;
    }
    std::string line = info.m_bDeleted ? "#" : "";
    line += path;
    if (info.m_bArray) line += "[]";
    bool bFirst = true;
    for (const auto& value : leaf.m_Values) {
      line += bFirst ? " " : ";";
      // The grammar takes "inf" only in first place, so a later infinity is written as a finite
      // number by NumberText.
      line += bFirst && std::isinf(value.m_fCurrent) && value.m_fCurrent > 0 ? std::string("inf") : NumberText(value.m_fCurrent);
      bFirst = false;
      // A scalar writes its first value alone, as OnValue would keep just the last of several.
      if (!info.m_bArray) break;
    }
    // The power of ten is written as a number, which OnStep turns back into its exponent: -1
    // becomes 1e-1 and is read as -1.
    if (info.m_nStepExponent != 0) line += " 1e" + std::to_string(info.m_nStepExponent);
    if (info.m_bHasMinimum || info.m_bHasMaximum) {
      line += " <";
      if (info.m_bHasMinimum) line += NumberText(info.m_fMinimum);
      line += ",";
      if (info.m_bHasMaximum) line += NumberText(info.m_fMaximum);
      line += ">";
    }
    // The line has room for one item in parentheses, so an int or bool type takes the place of the
    // digit count.
    if (info.m_nValueType == TuningControl::TYPE_INT) line += " (int)";
    else if (info.m_nValueType == TuningControl::TYPE_BOOL) line += " (bool)";
    else if (info.m_nDigits != -5) line += " (" + std::to_string(info.m_nDigits) + ")";
    for (const auto& label : info.m_Labels) line += " {" + label.m_Name + "=" + NumberText(label.m_fValue) + "}";
    text += line + "\n";
  }

  // These lines must follow the value lines, because OpenNamed looks up nodes that already exist.
  // A closed branch is still searched, so open nodes inside it keep their state.
  void OpenStates(const TuningControl::CBranch& branch, const std::string& path) {
    for (const auto& child : branch.m_Children) {
      std::string childPath = path.empty() ? child.first : path + "." + child.first;
      if (child.second->m_bOpen && IsWord(child.first)) text += "%" + childPath + "\n";
      OpenStates(*child.second, childPath);
    }
    for (const auto& leaf : branch.m_Leaves) {
      if (leaf.second->m_Info.m_bArray && leaf.second->m_bOpen && IsWord(leaf.first))
        text += "%" + (path.empty() ? leaf.first : path + "." + leaf.first) + "[]\n";
    }
  }
};

std::string Joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  char last = folder.back();
  return last == '/' || last == '\\' ? folder + name : folder + "/" + name;
}

bool Exists(const std::string& path) {
  // Existence is tested by opening for reading, so a file that cannot be opened counts as absent.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// Moves from over to, replacing what is there.
void Replace(const std::string& from, const std::string& to) {
  // On Windows rename fails when the target exists, so the target is removed first.
  std::remove(to.c_str());
  std::rename(from.c_str(), to.c_str());
}

}  // namespace

// Values come first, then open marks, then the cursor, as the latter two refer to nodes the values
// create. The text is handed over even when the result is false because leaves were skipped.
bool TuningControl::WriteControlText(std::string& text) const {
  Writer w;
  w.Branch(m_Root, std::string());
  w.OpenStates(m_Root, std::string());
  bool bCursor = !m_CursorPath.empty();
  for (const std::string& part : SplitName(m_CursorPath)) bCursor = bCursor && IsWord(part);
  if (bCursor) w.text += "(" + m_CursorPath + ")\n";
  text = w.text;
  return w.bAll;
}

// Writes a temporary file first, so a failed write leaves the current file and its backups
// untouched. False can also mean that the file was saved but some leaves could not be written.
bool TuningControl::SaveControlFile(const std::string& folder, const std::string& fileName) const {
  std::string text;
  bool bAll = WriteControlText(text);

  const std::string path = Joined(folder, fileName);
  const std::string temp = path + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  bool bWritten = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Buffered data may reach the disk only at fclose, so its failure counts as a failed write. The
  // file is closed after a short write too.
  if (f && std::fclose(f) != 0) bWritten = false;
  if (!bWritten) {
    g_Log.Printf("Error at function TuningControl::SaveControlFile cannot write \"%s\".\n", temp.c_str());
    std::remove(temp.c_str());
    return false;
  }

  // Five backups, .bak1 the newest; the oldest one drops out.
  auto backup = [&path](int n) { return path + ".bak" + std::to_string(n); };
  std::remove(backup(5).c_str());
  // The shift runs from 4 down to 1, so each backup moves into a slot already vacated. Counting
  // upward would overwrite .bak2 with .bak1 before .bak2 had moved on.
  for (int n = 4; n >= 1; --n)
    if (Exists(backup(n))) Replace(backup(n), backup(n + 1));
  if (Exists(path)) Replace(path, backup(1));
  Replace(temp, path);
  // Replace returns no result, so success is judged by whether the file can now be opened.
  if (!Exists(path)) {
    g_Log.Printf("Error at function TuningControl::SaveControlFile cannot write \"%s\".\n", path.c_str());
    return false;
  }
  return bAll;
}
