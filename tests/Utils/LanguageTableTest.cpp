// The language table: selection, translation, code pages, bad tables and placeholder parity.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "Utils/CLanguageTable.h"
#include "Utils/CLogFile.h"
#include "common/TestSupport.h"

#ifndef HM_TEST_DATA
#error "HM_TEST_DATA must name tests/data"
#endif

namespace {

// Runs CLanguageTable on fixture files, embedded resources and the shipped tables. What a lookup
// returns depends on the selected language and text block, both kept in the table, so tests select
// them first where the start values will not do. A lookup that fails gives back its key, and the
// log tells an unknown key or a refused translation from a text merely missing in one language.
// Since g_Log is shared by the whole program, a test notes its length before a call and searches
// only what was added after it.
const std::string kData = HM_TEST_DATA "/Utils/";

// The argument must be a length of g_Log's text taken earlier. If the text has become shorter than
// that since, substr throws std::out_of_range.
std::string LogSince(size_t from) { return g_Log.GetText().substr(from); }

class LanguageTable : public testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a table that did
  // not load.
  void SetUp() override { ASSERT_TRUE(m_table.Load(kData + "Languages.xml")); }
  CLanguageTable m_table;
};

TEST_F(LanguageTable, StartsWithTheFirstLanguageAndTextBlock) {
  std::string out;
  EXPECT_EQ(m_table.GetCodePage(), 1251u);  // "ru" is first
  // No SetTextBlock call comes before this, so the hit also shows that Load selected a block that
  // holds "Settings".
  EXPECT_TRUE(m_table.Translate("Settings", out));
  EXPECT_EQ(out, "\xCD\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE8");  // "Настройки" in 1251
}

// All three refused calls must leave "de" and the first block in force, which the last lookup
// depends on. "DE" and "screensaver" differ from valid tags only in case, so tags are matched with
// case.
TEST_F(LanguageTable, UnknownLanguageOrBlockKeepsTheCurrentOne) {
  ASSERT_TRUE(m_table.SetLanguage("de"));
  EXPECT_FALSE(m_table.SetLanguage("es"));
  EXPECT_FALSE(m_table.SetLanguage("DE"));
  EXPECT_FALSE(m_table.SetTextBlock("screensaver"));
  EXPECT_EQ(m_table.TranslateOrKeep("Settings"), "Einstellungen");
}

TEST_F(LanguageTable, TranslatesIntoTheLanguagesCodePage) {
  struct Case {
    const char* lang;
    const char* text;
    bool ok;
    // Bytes in the code page of the language, not UTF-8: the umlaut in the German word is the
    // single byte E4. Where ok is false this is the key itself.
    std::string out;
  } cases[] = {
      {"de", "Sounds", true, "Kl\xE4nge"},  // a later String of one language replaces an earlier one
      {"ru", "Sounds", true, "\xC7\xE2\xF3\xEA\xE8"},
      {"fr", "Music", false, "Music"},  // no French String: English, silently
      {"de", "Loading... %.1i%%", true, "Laden... %.1i%%"},
      {"de", "Help\n  F1 - keys", true, "Hilfe\n  F1 - Tasten"},
      {"en", "Music", true, "Music"},
  };
  // Chosen once for all cases; the loop changes only the language and relies on SetLanguage
  // keeping the block.
  ASSERT_TRUE(m_table.SetTextBlock("Screensaver"));
  for (const Case& c : cases) {
    ASSERT_TRUE(m_table.SetLanguage(c.lang));
    std::string out;
    EXPECT_EQ(m_table.Translate(c.text, out), c.ok) << c.lang << " " << c.text;
    EXPECT_EQ(out, c.out) << c.lang << " " << c.text;
  }
}

TEST_F(LanguageTable, KeysMatchExactlyAndMissesAreLogged) {
  ASSERT_TRUE(m_table.SetTextBlock("Screensaver"));
  ASSERT_TRUE(m_table.SetLanguage("de"));
  // "Sounds" is a key of this block, so the first two differ from a real one by case or by a
  // trailing blank only. Neither is folded or trimmed away.
  for (const char* key : {"sounds", "Sounds ", "Unknown text"}) {
    size_t mark = g_Log.GetText().size();
    std::string out;
    EXPECT_FALSE(m_table.Translate(key, out));
    EXPECT_EQ(out, key);
    EXPECT_NE(LogSince(mark).find(std::string("Can't translate string \"") + key + "\""), std::string::npos);
  }
  // "Music" is a known key without a French text. It falls back to the key like an unknown one but
  // must not be logged as a miss.
  size_t mark = g_Log.GetText().size();
  m_table.SetLanguage("fr");
  EXPECT_EQ(m_table.TranslateOrKeep("Music"), "Music");
  EXPECT_EQ(LogSince(mark).find("Can't translate"), std::string::npos);
}

// The result of a lookup can serve as a printf format for arguments chosen to suit the English
// key. A translation whose conversions differ would read the wrong arguments, so Translate returns
// false, hands back the key and logs the reason.
TEST_F(LanguageTable, TranslationWithOtherPlaceholdersIsRefused) {
  ASSERT_TRUE(m_table.SetTextBlock("Screensaver"));
  for (const char* lang : {"de", "fr"}) {
    ASSERT_TRUE(m_table.SetLanguage(lang));
    size_t mark = g_Log.GetText().size();
    std::string out;
    EXPECT_FALSE(m_table.Translate("Screenshot saved to %s", out)) << lang;
    EXPECT_EQ(out, "Screenshot saved to %s");
    EXPECT_NE(LogSince(mark).find("other format placeholders"), std::string::npos);
    // What the caller then does with it is safe.
    char buf[128];
    std::snprintf(buf, sizeof(buf), m_table.TranslateOrKeep("Screenshot saved to %s").c_str(), "shot.jpg");
    EXPECT_STREQ(buf, "Screenshot saved to shot.jpg");
  }
  m_table.SetLanguage("ru");
  EXPECT_TRUE(m_table.TranslateOrKeep("Screenshot saved to %s").find("%s") != std::string::npos);
}

// The table still has its first language, "ru", selected, yet mismatches in "de" and "fr" are
// reported, so the check is not limited to the current language. Each problem names its place as
// "key / language".
TEST_F(LanguageTable, CheckerListsEveryPlaceholderMismatch) {
  std::vector<std::string> problems;
  EXPECT_FALSE(m_table.CheckPlaceholders(problems));
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[0].find("Screenshot saved to %s / de"), std::string::npos) << problems[0];
  EXPECT_NE(problems[1].find("Screenshot saved to %s / fr"), std::string::npos) << problems[1];
}

TEST(PrintfPlaceholders, ConversionsInOrder) {
  struct Case {
    const char* format;
    // One entry for each conversion, holding just what decides the argument type: flags, width and
    // precision digits are dropped, so "%5.2f" gives "f", while a length prefix stays, as in
    // "lld". A star is kept because it takes an int argument of its own. "%%" takes no argument
    // and gives no entry. A leading "?" marks a conversion that is not accepted, such as a
    // positional or an unfinished one.
    std::vector<std::string> expected;
  } cases[] = {
      {"plain", {}},
      {"100%%", {}},
      {"Loading... %.1i%%", {"i"}},
      {"%5.2f and %-10s", {"f", "s"}},
      {"%*d %.*s", {"*d", "*s"}},
      {"%I64u %lld %hhx %zu", {"I64u", "lld", "hhx", "zu"}},
      {"100 % de", {"d"}},  // a lone percent sign with a blank flag still consumes an argument
      {"50 %", {"?%"}},
      {"%1$s", {"?%1$s"}},
      {"%y", {"?%y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(PrintfPlaceholders(c.format), c.expected) << c.format;
}

TEST(LanguageTableLoad, BadTableFilesFallBackToTheResource) {
  for (const char* file : {"Empty.xml", "Truncated.xml", "Missing.xml"}) {
    CLanguageTable table;
    EXPECT_TRUE(table.Load(kData + file)) << file;  // resource 111 is the good fixture
    // Load returning true does not show that any content arrived; selecting "de" does.
    EXPECT_TRUE(table.SetLanguage("de")) << file;
  }
}

TEST(LanguageTableLoad, ResourceProblemsAreFailures) {
  struct Case {
    int id;
    const char* log;
  } cases[] = {
      {199, "resource is missing"},
      {112, "resource is empty"},
      {113, "does not parse"},
      {114, "has no Root/Languages/Language"},
  };
  for (const Case& c : cases) {
    size_t mark = g_Log.GetText().size();
    CLanguageTable table;
    EXPECT_FALSE(table.Load("", c.id)) << c.id;
    EXPECT_NE(LogSince(mark).find(c.log), std::string::npos) << c.id;
    std::string out;
    // A table that failed to load must still answer: a lookup returns its key and the code page is
    // 0.
    EXPECT_FALSE(table.Translate("Settings", out));
    EXPECT_EQ(out, "Settings");
    EXPECT_EQ(table.GetCodePage(), 0u);
  }
}

// A table saved with Windows line ends reads as a Unix one: a text that spans lines keeps LF.
TEST(LanguageTableLoad, WindowsLineEndsInsideTextsReadAsLineFeeds) {
  const std::string path = hmtest::Root() + "/Crlf.xml";
  // Standard XML attribute handling turns a line break inside a value into a blank, so the breaks
  // in Tag and Text need care to survive. Both CR LF and a lone CR become one LF, which is why
  // "Zwei\r\nZeilen\rEnde" reads as three lines.
  hmtest::WriteFile(path,
                    "<Root>\r\n<Languages><Language Tag=\"en\" Codepage=\"1252\"/>"
                    "<Language Tag=\"de\" Codepage=\"1252\"/></Languages>\r\n"
                    "<TextBlock Tag=\"B\"><Var Tag=\"Two\r\nlines\"><String Lang=\"de\" Text=\"Zwei\r\nZeilen\rEnde\"/>"
                    "</Var></TextBlock>\r\n</Root>\r\n");
  CLanguageTable table;
  ASSERT_TRUE(table.Load(path));
  ASSERT_TRUE(table.SetLanguage("de"));
  EXPECT_EQ(table.TranslateOrKeep("Two\nlines"), "Zwei\nZeilen\nEnde");
}

// Unlike the bad files above, this one does not lead to the resource. Resource 111 is good, so a
// fallback would have made Load succeed.
TEST(LanguageTableLoad, DiskTableWithoutLanguagesIsAFailure) {
  CLanguageTable table;
  EXPECT_FALSE(table.Load(kData + "NoLanguages.xml"));
}

// Nothing here loads a table or selects a language, so the global must be set up before the test
// runs. The text check rules out German, which would give "Einstellungen".
TEST(LanguageTableGlobal, LoadedFromTheResourceWithEnglishSelected) {
  EXPECT_EQ(g_LanguageTable.GetCodePage(), 1252u);
  EXPECT_EQ(g_LanguageTable.TranslateOrKeep("Settings"), "Settings");
}

// Every table the programs ship must keep the placeholders of its English texts.
TEST(LanguageTableShipped, EveryTranslationKeepsItsPlaceholders) {
  std::vector<std::string> tables;
  for (const char* path : {HM_SOURCE_DIR "/scene/resources/Languages.xml", HM_SOURCE_DIR "/scene/Languages.xml",
                           HM_SOURCE_DIR "/settings/resources/Languages.xml", HM_SOURCE_DIR "/settings/Languages.xml"}) {
    // A table that is absent is left out, so the others are still checked. Only when none can be
    // opened is the test skipped.
    if (std::ifstream(path).good()) tables.push_back(path);
  }
  if (tables.empty()) GTEST_SKIP() << "no language table is shipped yet";
  for (const std::string& path : tables) {
    CLanguageTable table;
    ASSERT_TRUE(table.Load(path)) << path;
    std::vector<std::string> problems;
    EXPECT_TRUE(table.CheckPlaceholders(problems)) << path;
    for (const std::string& p : problems) ADD_FAILURE() << path << ": " << p;
  }
}

// Every text the renderer hands to translation (each Translate("...") of its sources) has an
// entry in every language of the shipped table, so no start logs "Can't translate string".
TEST(LanguageTableShipped, EveryTextTheRendererTranslatesIsInEveryLanguage) {
  std::vector<std::string> texts;
  // Matches a call only if its sole argument is one string literal. Group 1 takes a backslash
  // together with the character after it, so an escaped quote does not end the text early.
  const std::regex call(R"re(\bTranslate\("((?:[^"\\]|\\.)*)"\))re");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(HM_SOURCE_DIR "/src")) {
    const std::string path = entry.path().string();
    if (entry.path().extension() != ".cpp" || path.find("/src/Platform/") != std::string::npos) continue;
    const std::string source = hmtest::ReadFile(path);
    for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator(); ++it) {
      std::string text, literal = (*it)[1];
      // Turns the source spelling into the run-time text that is the key: a backslash and n become
      // one line feed, a backslash and a quote become the quote. Without this, texts with line
      // breaks would miss.
      for (size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] != '\\' || i + 1 == literal.size()) {
          text += literal[i];
          continue;
        }
        const char e = literal[++i];
        text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      }
      texts.push_back(text);
    }
  }
  // If the pattern or the folder stopped matching, the loops below would check nothing and pass.
  ASSERT_GE(texts.size(), 10u) << "the renderer's Translate calls were not found";
  CLanguageTable table;
  ASSERT_TRUE(table.Load(HM_SOURCE_DIR "/scene/resources/Languages.xml"));
  const std::string kMiss = "Can't translate string";
  for (const char* lang : {"en", "de", "fr", "ru"}) {
    ASSERT_TRUE(table.SetLanguage(lang)) << lang;
    ASSERT_TRUE(table.SetTextBlock("Screensaver"));
    for (const std::string& text : texts) {
      const size_t mark = g_Log.GetText().size();
      std::string out;
      // A quiet log is not enough: a key that lacks only this language's text misses without a log
      // line, and only the return value shows it.
      EXPECT_TRUE(table.Translate(text, out)) << lang << ": " << testing::PrintToString(text);
      EXPECT_EQ(std::string::npos, LogSince(mark).find(kMiss)) << lang << ": " << testing::PrintToString(text);
      // The programs run on a Linux desktop: no text sends the user to another system.
      EXPECT_EQ(std::string::npos, out.find("Windows")) << lang << ": " << out;
    }
  }
}

}  // namespace
