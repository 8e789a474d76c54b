/*
 * Turns the XML text of one meta-effect, which may contain Lua blocks, into a name, conditions and
 * techniques. Text with blocks takes two steps: SetText reads the name and conditions from the raw
 * source before any Lua runs, and Load later parses the text that the blocks produced.
 * CLuaMetaText::Update has to make that text before Load is called.
 */
#include "Engine/Effect.h"

#include <cctype>

#include <tinyxml.h>

#include "Effects/EffectParser.h"
#include "Utils/CLogFile.h"

Effect::Effect() = default;
Effect::~Effect() = default;
Effect::Effect(const Effect& other) = default;
Effect& Effect::operator=(const Effect& other) = default;

// False means the text has no Lua blocks: the name, techniques and conditions are then left as
// they were and the caller parses the text itself, as TEffectFile::GetEffect does. A null pointer
// or zero length counts as empty text.
bool Effect::SetText(const char* pText, size_t length) {
  m_LuaText.SetSource(length && pText ? std::string(pText, length) : std::string());
  m_LuaText.Split();
  if (!m_LuaText.HasBlocks()) return false;
  m_Name.clear();
  m_Techniques.clear();
  m_Conditions.clear();
  m_bHasLua = true;
  Preprocess("Name");
  Preprocess("Condition");
  return true;
}

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Only the text is lowered, so pWord must be given in lower case.
bool StartsWithNoCase(const std::string& text, size_t at, const char* pWord) {
  for (; *pWord; ++pWord, ++at)
    if (at >= text.size() || Lower(text[at]) != *pWord) return false;
  return true;
}

// The spans of the source's technique elements: a "Name" inside one names the technique, not
// the meta-effect.
std::vector<std::pair<size_t, size_t>> TechniqueSpans(const std::string& text) {
  std::vector<std::pair<size_t, size_t>> spans;
  size_t at = 0;
  while ((at = text.find('<', at)) != std::string::npos) {
    // The tag name has nine letters, so at + 10 is the character after it; "techniques" has an 's'
    // there and is passed over.
    if (!StartsWithNoCase(text, at + 1, "technique") || at + 10 >= text.size() ||
        !(text[at + 10] == '>' || std::isspace(static_cast<unsigned char>(text[at + 10])))) {
      ++at;
      continue;
    }
    size_t end = at + 10;
    while ((end = text.find("</", end)) != std::string::npos && !StartsWithNoCase(text, end + 2, "technique")) ++end;
    // An element that is never closed spans the rest of the text.
    spans.emplace_back(at, end == std::string::npos ? text.size() : end);
    if (end == std::string::npos) break;
    at = end;
  }
  return spans;
}

bool InsideAny(const std::vector<std::pair<size_t, size_t>>& spans, size_t position) {
  for (const auto& span : spans)
    if (position >= span.first && position < span.second) return true;
  return false;
}

// The next "<N>...</N>" from the position with both tags on one line, as the pattern
// "(<N>)(.*?)(</N>)" finds it; npos when there is none.
size_t FindOneLineBlock(const std::string& text, const std::string& block, size_t from, size_t& length) {
  const std::string open = "<" + block + ">", close = "</" + block + ">";
  for (size_t at = text.find(open, from); at != std::string::npos; at = text.find(open, at + 1)) {
    size_t end = text.find(close, at + open.size());
    if (end == std::string::npos) return std::string::npos;
    size_t lineEnd = text.find_first_of("\r\n", at + open.size());
    // A line break before the closing tag rules out this opening tag only; the search goes on from
    // the next one.
    if (lineEnd != std::string::npos && lineEnd < end) continue;
    length = end + close.size() - at;
    return at;
  }
  return std::string::npos;
}

}  // namespace

void Effect::Preprocess(const std::string& block) {
  EffectParser parser;
  parser.Target = this;
  const std::string& text = m_LuaText.GetSourceText();
  const std::vector<std::pair<size_t, size_t>> techniques = TechniqueSpans(text);
  int found = 0;
  size_t length = 0;
  for (size_t at = FindOneLineBlock(text, block, 0, length); at != std::string::npos;
       at = FindOneLineBlock(text, block, at + length, length)) {
    if (InsideAny(techniques, at)) continue;
    // Counted before parsing: a first block that gives no root element still uses up the one
    // place.
    if (++found > 1) {
      if (block == "Condition") g_Log.Printf("Error: second %s block in meta effect \n", block.c_str());
      break;
    }
    TiXmlDocument document;
    document.Parse(text.substr(at, length).c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    TiXmlElement* pRoot = document.RootElement();
    if (!pRoot) continue;
    if (block == "Name")
      m_Name = GetElementText(pRoot);
    else if (block == "Condition")
      parser.ReadCondition(pRoot);
  }
}

void Effect::Load() {
  EffectParser parser;
  m_Conditions.clear();
  m_Techniques.clear();
  const std::string& text = m_LuaText.GetResultText();
  parser.Parse(text.data(), text.size(), this);
  if (!parser.Messages.empty()) {
    g_Log.Printf("Messages on load meta effect %s:\n", m_Name.c_str());
    for (const std::string& message : parser.Messages) g_Log.Printf("%s\n", message.c_str());
  }
  m_bLoaded = true;
}

void Effect::AddTechnique(const Technique& technique) {
  m_Techniques.push_back(technique);
  // The stored copy gets the name as it stands now, so m_Name has to be set before techniques are
  // added.
  m_Techniques.back().SetEffectName(m_Name);
}

void Effect::AddCondition(const std::string& map, const char* pType) {
  m_Conditions.push_back({map, pType ? pType : ""});
}
