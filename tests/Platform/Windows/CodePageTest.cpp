// Code-page conversion: the tables, UTF-8 edge cases and the Win32 size and error conventions.
#include <gtest/gtest.h>

#include <string>

#include "Windows/Utf8.h"
#include "Windows/Windows.h"

namespace {

// It cannot be -1, which the calls themselves take to mean text that ends at its NUL.
const int kWhole = -2;  // pass the input's size

// One call and its expected outcome. The text in out is compared only when the call succeeds with
// a real buffer, so rows for size queries and failures leave it empty.
struct ToWideCase {
  const char* label;
  UINT cp;
  DWORD flags;
  std::string in;
  int cb;   // kWhole, -1 or a byte count
  int cch;  // 0: size query
  int rc;
  std::wstring out;
  DWORD error;  // checked when rc == 0
};

TEST(CodePage, MultiByteToWideChar) {
  // Some literals are split, as in "\x82" "A", because a hex escape takes in every hex digit that
  // follows and would swallow the A. The malformed UTF-8 rows fix how many U+FFFD come out: E2 82
  // before an A is a valid start cut short and gives one, while the overlong C0 AF gives two, the
  // encoded surrogate ED A0 80 three and F4 90 80 80 four, one for each byte.
  const ToWideCase cases[] = {
      {"ascii", 1252, 0, "Ab~", kWhole, 16, 3, L"Ab~", 0},
      {"1252 euro and 0x9F", 1252, 0, "\x80\x9F", kWhole, 16, 2, L"\x20AC\x0178", 0},
      {"1252 quotes and dashes", 1252, 0, "\x91\x92\x93\x94\x96\x97", kWhole, 16, 6,
       L"\x2018\x2019\x201C\x201D\x2013\x2014", 0},
      {"1252 undefined bytes are C1 controls", 1252, MB_ERR_INVALID_CHARS, "\x81\x8D\x8F\x90\x9D", kWhole, 16, 5,
       L"\x0081\x008D\x008F\x0090\x009D", 0},
      {"1252 upper half is Latin-1", 1252, 0, "\xA0\xC4\xE4\xFF", kWhole, 16, 4, L"\x00A0\x00C4\x00E4\x00FF", 0},
      {"the ANSI page is 1252", CP_ACP, 0, "\x80\xDF", kWhole, 16, 2, L"\x20AC\x00DF", 0},
      {"1251 alphabet ends", 1251, 0, "\xC0\xDF\xE0\xFF", kWhole, 16, 4, L"\x0410\x042F\x0430\x044F", 0},
      {"1251 yo, numero, euro", 1251, 0, "\xA8\xB8\xB9\x88", kWhole, 16, 4, L"\x0401\x0451\x2116\x20AC", 0},
      {"1251 Ukrainian letters", 1251, 0, "\xAA\xBA\xAF\xBF\xB2\xB3\xA5\xB4", kWhole, 16, 8,
       L"\x0404\x0454\x0407\x0457\x0406\x0456\x0490\x0491", 0},
      {"1251 undefined 0x98", 1251, 0, "\x98", kWhole, 16, 1, L"\x0098", 0},
      {"-1 counts the NUL", 1252, 0, std::string("ab\0cd", 5), -1, 16, 3, std::wstring(L"ab\0", 3), 0},
      {"an explicit size passes NULs", 1252, 0, std::string("a\0b", 3), kWhole, 16, 3, std::wstring(L"a\0b", 3), 0},
      {"size query", 1251, 0, "\xC0\xC1\xC2", kWhole, 0, 3, L"", 0},
      {"size query with -1", CP_UTF8, 0, "\xC3\xA4x", -1, 0, 3, L"", 0},
      {"buffer too small", 1252, 0, "abc", kWhole, 2, 0, L"", ERROR_INSUFFICIENT_BUFFER},
      {"utf-8 two bytes", CP_UTF8, 0, "\xC3\xA4\xD0\x96", kWhole, 16, 2, L"\x00E4\x0416", 0},
      {"utf-8 three bytes", CP_UTF8, 0, "\xE2\x82\xAC", kWhole, 16, 1, L"\x20AC", 0},
      {"utf-8 four bytes become a surrogate pair", CP_UTF8, 0, "\xF0\x9F\x98\x80", kWhole, 16, 2,
       L"\xD83D\xDE00", 0},
      {"utf-8 truncated sequence", CP_UTF8, 0, "\xE2\x82" "A", kWhole, 16, 2, L"\xFFFD" L"A", 0},
      {"utf-8 lone continuation", CP_UTF8, 0, "\x80" "A", kWhole, 16, 2, L"\xFFFD" L"A", 0},
      {"utf-8 overlong", CP_UTF8, 0, "\xC0\xAF", kWhole, 16, 2, L"\xFFFD\xFFFD", 0},
      {"utf-8 encoded surrogate", CP_UTF8, 0, "\xED\xA0\x80", kWhole, 16, 3, L"\xFFFD\xFFFD\xFFFD", 0},
      {"utf-8 above U+10FFFF", CP_UTF8, 0, "\xF4\x90\x80\x80", kWhole, 16, 4, L"\xFFFD\xFFFD\xFFFD\xFFFD", 0},
      {"utf-8 cut at the end", CP_UTF8, 0, "a\xF0\x9F\x98", kWhole, 16, 2, L"a\xFFFD", 0},
      {"utf-8 strict", CP_UTF8, MB_ERR_INVALID_CHARS, "a\xC3", kWhole, 16, 0, L"", ERROR_NO_UNICODE_TRANSLATION},
      {"utf-8 strict and valid", CP_UTF8, MB_ERR_INVALID_CHARS, "\xC3\xA4", kWhole, 16, 1, L"\x00E4", 0},
      {"utf-8 takes no other flags", CP_UTF8, MB_PRECOMPOSED, "a", kWhole, 16, 0, L"", ERROR_INVALID_FLAGS},
      {"composite is not offered", 1252, MB_COMPOSITE, "a", kWhole, 16, 0, L"", ERROR_INVALID_FLAGS},
      {"empty input", 1252, 0, "", 0, 16, 0, L"", ERROR_INVALID_PARAMETER},
      {"negative size", 1252, 0, "a", -5, 16, 0, L"", ERROR_INVALID_PARAMETER},
      {"negative buffer", 1252, 0, "a", kWhole, -1, 0, L"", ERROR_INVALID_PARAMETER},
      {"unsupported page", 437, 0, "a", kWhole, 16, 0, L"", ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WCHAR buf[16];
    // The filler shows afterwards whether the call wrote beyond the count it returned.
    for (auto& w : buf) w = 0x5A5A;
    // Cleared before each call, so that an error code seen below was set by this call and not by
    // the row before.
    SetLastError(0);
    int cb = c.cb == kWhole ? static_cast<int>(c.in.size()) : c.cb;
    // A cch of 0 goes with a null buffer and asks for the size only: the row with C3 A4, x and -1
    // expects 3, two characters and the NUL.
    int rc = MultiByteToWideChar(c.cp, c.flags, c.in.data(), cb, c.cch > 0 ? buf : nullptr, c.cch);
    EXPECT_EQ(c.rc, rc);
    if (rc > 0 && c.cch > 0) {
      EXPECT_EQ(c.out, std::wstring(buf, static_cast<size_t>(rc)));
      // A result that fills all 16 places has no filler left behind it to look at.
      if (rc < 16) {
        EXPECT_EQ(0x5A5A, buf[rc]) << "wrote past the result";
      }
    }
    if (rc == 0) {
      EXPECT_EQ(c.error, GetLastError());
    }
  }
  WCHAR buf[4];
  SetLastError(0);
  // A null input with a size, then a null buffer that claims room for 4: both must return 0, and
  // the error code is compared for the first.
  EXPECT_EQ(0, MultiByteToWideChar(1252, 0, nullptr, 3, buf, 4));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  EXPECT_EQ(0, MultiByteToWideChar(1252, 0, "abc", 3, nullptr, 4));
}

// The same scheme for the other direction, with the default character and the flag that reports
// its use. The expected flag in used counts only where askUsed is set and the call succeeds;
// elsewhere its FALSE is just a filler, as in the row where '?' is used without asking.
struct ToNarrowCase {
  const char* label;
  UINT cp;
  DWORD flags;
  std::wstring in;
  int cch;  // kWhole, -1 or a count
  int cb;   // 0: size query
  const char* dflt;
  bool askUsed;
  int rc;
  std::string out;
  BOOL used;
  DWORD error;
};

TEST(CodePage, WideCharToMultiByte) {
  const ToNarrowCase cases[] = {
      {"ascii", 1252, 0, L"Ab", kWhole, 16, nullptr, true, 2, "Ab", FALSE, 0},
      {"1252 specials", 1252, 0, L"\x20AC\x0178\x2122\x0152", kWhole, 16, nullptr, true, 4, "\x80\x9F\x99\x8C", FALSE,
       0},
      {"1252 umlauts", CP_ACP, 0, L"Gr\x00FC\x00DF" L"e", kWhole, 16, nullptr, true, 5, "Gr\xFC\xDF" "e", FALSE, 0},
      {"1252 lacks Cyrillic", 1252, 0, L"a\x0416" L"b", kWhole, 16, nullptr, true, 3, "a?b", TRUE, 0},
      {"own default character", 1252, 0, L"\x0416\x0417", kWhole, 16, "#", true, 2, "##", TRUE, 0},
      {"default used without asking", 1252, 0, L"\x0416", kWhole, 16, nullptr, false, 1, "?", FALSE, 0},
      {"no best fit for A with macron", 1252, 0, L"\x0100", kWhole, 16, nullptr, true, 1, "?", TRUE, 0},
      {"1251 Russian", 1251, 0, L"\x041F\x0440\x0438\x0432\x0435\x0442", kWhole, 16, nullptr, true, 6,
       "\xCF\xF0\xE8\xE2\xE5\xF2", FALSE, 0},
      {"1251 yo and numero", 1251, 0, L"\x0401\x0451\x2116", kWhole, 16, nullptr, true, 3, "\xA8\xB8\xB9", FALSE, 0},
      {"1251 lacks umlauts", 1251, 0, L"\x00E4", kWhole, 16, nullptr, true, 1, "?", TRUE, 0},
      {"a surrogate pair is two characters", 1252, 0, L"\xD83D\xDE00", kWhole, 16, nullptr, true, 2, "??", TRUE, 0},
      {"C1 controls round-trip", 1252, 0, L"\x0081\x009D", kWhole, 16, nullptr, true, 2, "\x81\x9D", FALSE, 0},
      {"-1 counts the NUL", 1252, 0, std::wstring(L"ab\0c", 4), -1, 16, nullptr, true, 3, std::string("ab\0", 3),
       FALSE, 0},
      {"size query", 1252, 0, L"abc", kWhole, 0, nullptr, true, 3, "", FALSE, 0},
      {"size query reports the default", 1252, 0, L"\x0416", kWhole, 0, nullptr, true, 1, "", TRUE, 0},
      {"buffer too small", 1252, 0, L"abc", kWhole, 2, nullptr, false, 0, "", FALSE, ERROR_INSUFFICIENT_BUFFER},
      {"utf-8", CP_UTF8, 0, L"\x00E4\x20AC", kWhole, 16, nullptr, false, 5, "\xC3\xA4\xE2\x82\xAC", FALSE, 0},
      {"utf-8 surrogate pair", CP_UTF8, 0, L"\xD83D\xDE00", kWhole, 16, nullptr, false, 4, "\xF0\x9F\x98\x80", FALSE,
       0},
      {"utf-8 native wide character", CP_UTF8, 0, std::wstring(1, static_cast<wchar_t>(0x1F600)), kWhole, 16, nullptr,
       false, 4, "\xF0\x9F\x98\x80", FALSE, 0},
      {"utf-8 lone surrogate", CP_UTF8, 0, L"a\xD800" L"b", kWhole, 16, nullptr, false, 5, "a\xEF\xBF\xBD" "b",
       FALSE, 0},
      {"utf-8 strict", CP_UTF8, WC_ERR_INVALID_CHARS, L"\xDC00", kWhole, 16, nullptr, false, 0, "", FALSE,
       ERROR_NO_UNICODE_TRANSLATION},
      {"utf-8 size query", CP_UTF8, 0, L"\x0416\x0416", -1, 0, nullptr, false, 5, "", FALSE, 0},
      {"utf-8 takes no default", CP_UTF8, 0, L"a", kWhole, 16, "?", false, 0, "", FALSE, ERROR_INVALID_PARAMETER},
      {"utf-8 takes no used flag", CP_UTF8, 0, L"a", kWhole, 16, nullptr, true, 0, "", FALSE,
       ERROR_INVALID_PARAMETER},
      {"strict only for utf-8", 1252, WC_ERR_INVALID_CHARS, L"a", kWhole, 16, nullptr, false, 0, "", FALSE,
       ERROR_INVALID_FLAGS},
      {"empty input", 1252, 0, L"", 0, 16, nullptr, false, 0, "", FALSE, ERROR_INVALID_PARAMETER},
      {"unsupported page", 850, 0, L"a", kWhole, 16, nullptr, false, 0, "", FALSE, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    char buf[16];
    for (auto& b : buf) b = '\x5A';
    // Neither TRUE nor FALSE, so a call that leaves the flag untouched fails whichever value the
    // row expects.
    BOOL used = 77;
    SetLastError(0);
    int cch = c.cch == kWhole ? static_cast<int>(c.in.size()) : c.cch;
    // The size query for two Cyrillic letters in UTF-8 expects 5: two bytes for each letter and
    // one for the NUL that -1 includes.
    int rc = WideCharToMultiByte(c.cp, c.flags, c.in.data(), cch, c.cb > 0 ? buf : nullptr, c.cb, c.dflt,
                                 c.askUsed ? &used : nullptr);
    EXPECT_EQ(c.rc, rc);
    if (rc > 0 && c.cb > 0) {
      EXPECT_EQ(c.out, std::string(buf, static_cast<size_t>(rc)));
      if (rc < 16) {
        EXPECT_EQ('\x5A', buf[rc]) << "wrote past the result";
      }
    }
    // Size queries are checked here too: they must report that a character would be replaced
    // although nothing is written.
    if (rc > 0 && c.askUsed) {
      EXPECT_EQ(c.used, used);
    }
    if (rc == 0) {
      EXPECT_EQ(c.error, GetLastError());
    }
  }
}

// The platform's own conversion for the Linux libraries: the whole text up to its NUL, every character
// kept, whatever it ends with.
TEST(CodePage, Utf8OfWideText) {
  // The input has no length, so the NUL ends it, and null gives an empty string. The results must
  // not contain the closing NUL; the rows ending in two and three bytes would show a last
  // character cut short by a wrong size.
  const struct {
    const char* label;
    const wchar_t* in;
    std::string out;
  } cases[] = {
      {"no text", nullptr, ""},
      {"empty", L"", ""},
      {"ascii", L"Render_water", "Render_water"},
      {"ends in two bytes", L"See\x00E4", "See\xC3\xA4"},
      {"ends in three bytes", L"\x20AC", "\xE2\x82\xAC"},
      {"surrogate pair", L"a\xD83D\xDE00", "a\xF0\x9F\x98\x80"},
      {"lone surrogate", L"\xDC00z", "\xEF\xBF\xBDz"},
      {"stops at the NUL", L"ab\0cd", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.out, Platform::Utf8(c.in));
  }
}

// Every byte of both pages survives the way through UTF-16 and back, and 1251/1252 agree with UTF-8.
TEST(CodePage, EverySingleByteRoundTrips) {
  for (UINT cp : {1251u, 1252u}) {
    // Byte 0 is left out; the others include those the pages leave undefined. These map to the
    // control character of the same number, 0x98 in page 1251 to U+0098, which is why the strict
    // flag below must not reject them.
    for (int b = 1; b < 256; ++b) {
      SCOPED_TRACE(testing::Message() << "page " << cp << " byte " << b);
      char in = static_cast<char>(b);
      WCHAR w = 0;
      ASSERT_EQ(1, MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, &in, 1, &w, 1));
      char back = 0;
      // Starts as TRUE, so the check below passes only if the call itself clears it.
      BOOL used = TRUE;
      // Best fit is switched off: a merely similar character must not count as the way back.
      ASSERT_EQ(1, WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, &w, 1, &back, 1, nullptr, &used));
      EXPECT_EQ(in, back);
      EXPECT_FALSE(used);
      // The same character through UTF-8.
      char utf8[8];
      // One UTF-16 unit takes at most three bytes in UTF-8, so eight are enough. No NUL is written
      // for an input of size 1, and n carries the length into the next call.
      int n = WideCharToMultiByte(CP_UTF8, 0, &w, 1, utf8, sizeof(utf8), nullptr, nullptr);
      ASSERT_GT(n, 0);
      WCHAR w2 = 0;
      ASSERT_EQ(1, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, n, &w2, 1));
      EXPECT_EQ(w, w2);
    }
  }
}

// The language table's path: UTF-8 text through UTF-16 into the language's page.
TEST(CodePage, TranslationsReachTheirPages) {
  // The last row has a letter that page 1252 lacks: it comes out as '?' and the rest of the text
  // is kept.
  struct Case {
    const char* utf8;
    UINT cp;
    const char* expected;
  } cases[] = {
      {"\xD0\x9D\xD0\xB0\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xB9\xD0\xBA\xD0\xB8", 1251,
       "\xCD\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE8"},                                  // Russian "settings"
      {"Einstellungen f\xC3\xBCr Gr\xC3\xB6\xC3\x9F" "e", 1252, "Einstellungen f\xFCr Gr\xF6\xDF" "e"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xE2\x82\xAC", 1252, "caf\xE9 \x97 \x80"},
      {"\xD0\x96 in Western", 1252, "? in Western"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Each conversion runs twice, first for the size and then into a buffer of just that size; the
    // second call must return the same number. With -1 the NUL is counted: the last row has 12
    // characters, so both nw and nb are 13.
    int nw = MultiByteToWideChar(CP_UTF8, 0, c.utf8, -1, nullptr, 0);
    ASSERT_GT(nw, 0);
    std::wstring w(static_cast<size_t>(nw), L'\0');
    ASSERT_EQ(nw, MultiByteToWideChar(CP_UTF8, 0, c.utf8, -1, &w[0], nw));
    int nb = WideCharToMultiByte(c.cp, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    ASSERT_GT(nb, 0);
    std::string s(static_cast<size_t>(nb), '\0');
    ASSERT_EQ(nb, WideCharToMultiByte(c.cp, 0, w.c_str(), -1, &s[0], nb, nullptr, nullptr));
    // Comparing through c_str() stops at the NUL that s holds as its last character; comparing s
    // itself would differ by that one character.
    EXPECT_EQ(std::string(c.expected), s.c_str());
  }
  // The rows with CP_ACP in the two tables above rely on this page.
  EXPECT_EQ(1252u, GetACP());
}

}  // namespace
