/*
 * Translates texts by a TinyXML table read from a file or, failing that, from a resource of the
 * program. Load collects the Language and TextBlock elements and selects the first of each;
 * SetLanguage and SetTextBlock move the selection, and Translate looks a text up in the selected
 * block only. The element lists are bare pointers into the trees that m_Documents owns, so a
 * document has to stay there as long as they are used. Texts are UTF-8 in the table, the system's
 * ANSI code page on the way in and the language's Codepage on the way out.
 */
#include "Utils/CLanguageTable.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <tinyxml.h>

#include "Utils/CLogFile.h"
#include "Windows/Windows.h"

namespace {

std::string Convert(const std::string& text, UINT from, UINT to) {
  if (text.empty()) return text;
  // Windows converts only to and from UTF-16 here, hence the two steps. With an explicit length no
  // terminating zero is counted, so both sizes are exact; a failed conversion gives an empty
  // string.
  int wn = MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (wn <= 0) return std::string();
  std::wstring wide(static_cast<size_t>(wn), L'\0');
  MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), &wide[0], wn);
  int n = WideCharToMultiByte(to, 0, wide.data(), wn, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(to, 0, wide.data(), wn, &out[0], n, nullptr, nullptr);
  return out;
}

const char* Attr(const TiXmlElement* e, const char* name) {
  const char* v = e->Attribute(name);
  return v ? v : "";
}

}  // namespace

// Reduces each placeholder to what decides the arguments it takes: '*', length and conversion
// letter. Flags, width and precision digits are dropped, so "%-8.2f" gives "f", "%*d" gives "*d"
// and "%I64d" gives "I64d".
std::vector<std::string> PrintfPlaceholders(const std::string& format) {
  std::vector<std::string> out;
  size_t i = 0, n = format.size();
  while (i < n) {
    if (format[i] != '%') {
      ++i;
      continue;
    }
    size_t start = i++;
    if (i < n && format[i] == '%') {
      ++i;
      continue;
    }
    std::string conversion;
    while (i < n && std::strchr("-+ #0'", format[i])) ++i;
    bool positional = false;
    // The digits may be an argument index, as in "%1$s", or a width, as in "%5d"; without a '$'
    // the scan goes back and reads them as a width.
    size_t save = i;
    while (i < n && format[i] >= '0' && format[i] <= '9') ++i;
    if (i < n && format[i] == '$') {
      positional = true;
      ++i;
    } else {
      i = save;
    }
    if (i < n && format[i] == '*') {
      conversion += '*';
      ++i;
    } else {
      while (i < n && format[i] >= '0' && format[i] <= '9') ++i;
    }
    if (i < n && format[i] == '.') {
      ++i;
      if (i < n && format[i] == '*') {
        conversion += '*';
        ++i;
      } else {
        while (i < n && format[i] >= '0' && format[i] <= '9') ++i;
      }
    }
    // Longer prefixes stand before their own beginnings: with "l" ahead of "ll", "%lld" would stop
    // at the second 'l' and count as unknown.
    static const char* const kLengths[] = {"I64", "I32", "hh", "ll", "h", "l", "L", "q", "j", "z", "t", "I", "w"};
    for (const char* len : kLengths) {
      size_t l = std::strlen(len);
      if (format.compare(i, l, len) == 0) {
        conversion += len;
        i += l;
        break;
      }
    }
    if (i < n && std::strchr("diouxXeEfFgGaAcCsSpn", format[i]) && !positional) {
      conversion += format[i++];
      out.push_back(conversion);
    } else {
      // A positional, unknown or cut-off placeholder is kept as its whole text behind a '?':
      // "%1$s" gives "?%1$s", a '%' at the end gives "?%". It thus equals only the same text.
      out.push_back("?" + format.substr(start, (i < n ? i + 1 : n) - start));
      if (i < n) ++i;
    }
  }
  return out;
}

CLanguageTable::CLanguageTable() = default;
CLanguageTable::~CLanguageTable() = default;

namespace {

// TinyXML reads a multi-byte UTF-8 character whole, even when the text ends inside it: the text
// it parses carries zero bytes for the longest character behind its end.
void ParseXml(TiXmlDocument& doc, std::string text) {
  text.append(4, '\0');
  doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
}

bool ReadWholeFile(const std::string& path, std::string& text) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  std::fclose(f);
  // Line ends as a file load gives them to the parser: CR LF and a lone CR become LF.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  text.swap(out);
  return true;
}

}  // namespace

bool CLanguageTable::Load(const std::string& path, int resourceId) {
  std::unique_ptr<TiXmlDocument> doc(new TiXmlDocument("Languages.xml"));
  m_nLanguage = -1;
  m_nTextBlock = -1;

  bool parsed = false;
  if (!path.empty()) {
    std::string text;
    if (ReadWholeFile(path, text)) {
      ParseXml(*doc, text);
      parsed = !doc->Error();
      if (!parsed) {
        g_Log.Printf("Warning: Language table \"%s\" does not parse (%s, line %d); using the built-in one.\n",
                     path.c_str(), doc->ErrorDesc(), doc->ErrorRow());
        // The failed document holds an error and perhaps part of a tree, so the resource is parsed
        // into a new one.
        doc.reset(new TiXmlDocument("Languages.xml"));
      }
    }
  }
  if (!parsed) {
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC res = FindResourceA(module, MAKEINTRESOURCEA(resourceId), RT_RCDATA);
    if (!res) {
      g_Log.Printf("Error: Language table resource is missing.\n");
      return false;
    }
    DWORD size = SizeofResource(module, res);
    HGLOBAL data = size ? LoadResource(module, res) : nullptr;
    const char* bytes = data ? static_cast<const char*>(LockResource(data)) : nullptr;
    if (!bytes) {
      if (data) FreeResource(data);
      g_Log.Printf("Error: Language table resource is empty.\n");
      return false;
    }
    // The resource has a length but no promised terminating zero, and the copy has to be made
    // before FreeResource.
    std::string text(bytes, size);
    FreeResource(data);
    ParseXml(*doc, text);
    if (doc->Error()) {
      g_Log.Printf("Error: Language table does not parse (%s, line %d).\n", doc->ErrorDesc(), doc->ErrorRow());
      return false;
    }
  }

  TiXmlElement* root = doc->FirstChildElement("Root");
  TiXmlElement* languages = root ? root->FirstChildElement("Languages") : nullptr;
  TiXmlElement* first = languages ? languages->FirstChildElement("Language") : nullptr;
  // A file that parses but lacks these elements fails the load; the resource stands in only for a
  // file that cannot be read or parsed.
  if (!first) {
    g_Log.Printf("Error: Language table has no Root/Languages/Language.\n");
    return false;
  }
  // The lists grow with each successful Load, so index 0 stays the first language of the first
  // document.
  for (TiXmlElement* e = first; e; e = e->NextSiblingElement("Language")) m_Languages.push_back(e);
  for (TiXmlElement* e = root->FirstChildElement("TextBlock"); e; e = e->NextSiblingElement("TextBlock"))
    m_TextBlocks.push_back(e);
  m_nLanguage = m_Languages.empty() ? -1 : 0;
  m_nTextBlock = m_TextBlocks.empty() ? -1 : 0;
  m_Documents.push_back(std::move(doc));
  return true;
}

// The comparison is exact and the first match wins; an unknown code keeps the former selection.
bool CLanguageTable::SetLanguage(const std::string& code) {
  for (size_t i = 0; i < m_Languages.size(); ++i) {
    if (code == Attr(m_Languages[i], "Tag")) {
      m_nLanguage = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

bool CLanguageTable::SetTextBlock(const std::string& name) {
  for (size_t i = 0; i < m_TextBlocks.size(); ++i) {
    if (name == Attr(m_TextBlocks[i], "Tag")) {
      m_nTextBlock = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

unsigned CLanguageTable::GetCodePage() const {
  if (m_nLanguage < 0) return 0;
  const char* cp = Attr(m_Languages[static_cast<size_t>(m_nLanguage)], "Codepage");
  char* end = nullptr;
  unsigned long v = std::strtoul(cp, &end, 10);
  return end == cp ? 0u : static_cast<unsigned>(v);
}

std::string CLanguageTable::GetCurrentTag() const {
  return m_nLanguage < 0 ? std::string() : std::string(Attr(m_Languages[static_cast<size_t>(m_nLanguage)], "Tag"));
}

bool CLanguageTable::Translate(const std::string& text, std::string& out) const {
  // On false the caller still has the original text in out.
  out = text;
  if (m_nLanguage < 0 || m_nTextBlock < 0) return false;
  std::string key = Convert(text, CP_ACP, CP_UTF8);
  const std::string lang = Attr(m_Languages[static_cast<size_t>(m_nLanguage)], "Tag");
  const TiXmlElement* block = m_TextBlocks[static_cast<size_t>(m_nTextBlock)];
  for (const TiXmlElement* var = block->FirstChildElement("Var"); var; var = var->NextSiblingElement("Var")) {
    if (key != Attr(var, "Tag")) continue;
    const TiXmlElement* chosen = nullptr;
    for (const TiXmlElement* s = var->FirstChildElement("String"); s; s = s->NextSiblingElement("String"))
      if (lang == Attr(s, "Lang")) chosen = s;  // a later String of the same language wins
    // The first Var with the matching Tag decides: a later one is not tried, even when this one
    // has no String in the language.
    if (!chosen) return false;
    std::string translated = Attr(chosen, "Text");
    // The caller's printf arguments keep their order, so the lists have to agree in order too:
    // "%s: %d" against "%d: %s" compares {s, d} with {d, s} and keeps the original.
    if (PrintfPlaceholders(translated) != PrintfPlaceholders(key)) {
      g_Log.Printf("Warning: Translation of \"%s\" to \"%s\" has other format placeholders; kept in English.\n",
                   text.c_str(), lang.c_str());
      return false;
    }
    unsigned cp = GetCodePage();
    out = Convert(translated, CP_UTF8, cp ? cp : CP_ACP);
    return true;
  }
  g_Log.Printf("Can't translate string \"%s\"\n", text.c_str());
  return false;
}

std::string CLanguageTable::TranslateOrKeep(const std::string& text) const {
  std::string out;
  return Translate(text, out) ? out : text;
}

// Checks the Strings of every block and language, not just the selected ones, and appends to
// problems. Entries already there do not count against the result, and a Var without a String in
// some language is not reported.
bool CLanguageTable::CheckPlaceholders(std::vector<std::string>& problems) const {
  size_t before = problems.size();
  for (const TiXmlElement* block : m_TextBlocks) {
    for (const TiXmlElement* var = block->FirstChildElement("Var"); var; var = var->NextSiblingElement("Var")) {
      std::vector<std::string> want = PrintfPlaceholders(Attr(var, "Tag"));
      for (const TiXmlElement* s = var->FirstChildElement("String"); s; s = s->NextSiblingElement("String")) {
        std::vector<std::string> got = PrintfPlaceholders(Attr(s, "Text"));
        if (got == want) continue;
        std::string w, g;
        for (const auto& p : want) w += "%" + p + " ";
        for (const auto& p : got) g += "%" + p + " ";
        problems.push_back(std::string(Attr(block, "Tag")) + " / " + Attr(var, "Tag") + " / " + Attr(s, "Lang") +
                           ": expected [" + w + "] got [" + g + "]");
      }
    }
  }
  return problems.size() == before;
}
