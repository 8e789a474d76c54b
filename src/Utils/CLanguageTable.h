// Translation of the program's English texts through the language table (an XML document).
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

class TiXmlDocument;
class TiXmlElement;

class CLanguageTable {
 public:
  CLanguageTable();
  ~CLanguageTable();
  CLanguageTable(const CLanguageTable&) = delete;
  CLanguageTable& operator=(const CLanguageTable&) = delete;

  // The file at path when it exists and parses, else the program's RCDATA resource (111).
  // False (with a log line) when neither gives a document with Root/Languages/Language.
  bool Load(const std::string& path, int resourceId = kResourceId);
  static const int kResourceId = 111;
  bool SetLanguage(const std::string& code);
  bool SetTextBlock(const std::string& name);
  unsigned GetCodePage() const;
  // The "Tag" of the current language; empty when there is none.
  std::string GetCurrentTag() const;
  // out is the translation in the current language's code page, else the text itself. A
  // translation whose printf placeholders differ from the text's is refused (logged, false):
  // callers use translations as formats.
  bool Translate(const std::string& text, std::string& out) const;
  std::string TranslateOrKeep(const std::string& text) const;

  // Every String of every Var whose placeholders differ from its Tag's, as
  // "block / var / lang: reason". True when there is none.
  bool CheckPlaceholders(std::vector<std::string>& problems) const;

 private:
  std::list<std::unique_ptr<TiXmlDocument>> m_Documents;
  std::vector<TiXmlElement*> m_Languages;
  std::vector<TiXmlElement*> m_TextBlocks;
  int m_nLanguage = -1;
  int m_nTextBlock = -1;
};

// The printf conversions of a format, in order, each as its stars, length and conversion
// ("%5.2f" gives "f", "%*d" "*d", "%I64u" "I64u"); "%%" is none. A conversion that printf
// cannot use is given as "?" followed by what was found.
std::vector<std::string> PrintfPlaceholders(const std::string& format);

// The renderer's table: loaded by a static initialiser, English selected.
extern CLanguageTable g_LanguageTable;
