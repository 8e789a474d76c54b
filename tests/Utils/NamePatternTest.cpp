// Name patterns: the ECMAScript grammar over whole names, with bounded work.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

#include "Utils/NamePattern.h"

namespace {

// A pattern that fails to compile is recorded with its reason but does not stop the helper; the
// match still runs on whatever Compile left in the pattern, so one bad row cannot hide the rows
// after it.
bool Match(const std::string& pattern, const std::string& name, bool ignoreCase = false) {
  NamePattern::Pattern p;
  std::string why;
  EXPECT_TRUE(NamePattern::Compile(pattern, ignoreCase, &p, &why)) << pattern << " " << why;
  return NamePattern::Matches(name, p);
}

// The expected result is for the name from first to last character: `a{2,3}` fails on "aaaa"
// because one letter is left over, while `a{2,}` takes all four. `[]a]` follows ECMAScript, where
// `[]` is an empty class that no character satisfies, so the row expects no match even on "a".
TEST(NamePattern, MatchesWholeNamesByTheGrammar) {
  struct Case {
    const char* pattern;
    const char* name;
    bool ignoreCase;
    bool matches;
  } cases[] = {
      {".*_leaves[0-9]+", "Oak_leaves12", false, true},
      {".*_leaves[0-9]+", "Oak_leaves12b", false, false},
      {"Man_(Body|Bip01)", "Man_Bip01", false, true},
      {"Man_(Body|Bip01)", "Man_Bip0", false, false},
      {"man_body", "MAN_BODY", true, true},
      {"[a-c]+", "ABC", true, true},
      {"[^a]+", "A", true, false},
      {"a{2,3}", "aaaa", false, false},
      {"a{2,}", "aaaa", false, true},
      {"(?:ab)*?c", "ababc", false, true},
      {"\\w+\\.xml", "diffuse.xml", false, true},
      {"\\w+\\.xml", "diffuse_xml", false, false},
      {"\\d\\D\\s\\S", "1x y", false, true},
      {"\\x41\\u0042\\t", "AB\t", false, true},
      {"\\bab\\B.*", "abc", false, true},
      {"^a$", "a", false, true},
      {"(?=.*b).*a", "ba", false, true},
      {"(?=.*b).*a", "ca", false, false},
      {"(?!Man).*", "Manx", false, false},
      {"(?!Man).*", "Lamp", false, true},
      {"a**", "aa", false, true},  // stacked repeats, as before
      {".", "\n", false, false},
      {"[]a]", "a", false, false},
      {"", "", false, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Match(c.pattern, c.name, c.ignoreCase), c.matches) << c.pattern << " on " << c.name;
}

// Malformed patterns are refused with an empty reason; only the limits give a text. 513 letters
// are one over the length limit, and three nested `{50}` would need 50 * 50 * 50 = 125000 copies
// of one letter. The repeated empty group is refused too, although it would consume nothing.
TEST(NamePattern, RefusesMalformedAndUnboundedPatterns) {
  struct Case {
    std::string pattern;
    const char* why;
  } cases[] = {
      {"(", ""},       {"a)", ""},     {"[a", ""},     {"*a", ""},     {"a{", ""},          {"a{3,2}", ""},
      {"[z-a]", ""},   {"(a)\\1", ""}, {"(?<a)", ""},  {"a\\", ""},    {"[\\d-z]", ""},      {"(?=a", ""},
      {std::string(513, 'a'), "longer than 512 characters"},          {"((((a{50}){50}){50}))", "too complex"},
      {"(){1000}{1000}{1000}", "too complex"},                          {"a{99999999999}", "too complex"},
  };
  for (const Case& c : cases) {
    NamePattern::Pattern p;
    // Starting from "unset" shows that Compile clears the reason for malformed patterns rather
    // than leaving it untouched.
    std::string why = "unset";
    EXPECT_FALSE(NamePattern::Compile(c.pattern, false, &p, &why)) << c.pattern;
    EXPECT_EQ(why, c.why) << c.pattern;
    // After a refusal the pattern object can still be passed to Matches, and it matches nothing.
    EXPECT_FALSE(NamePattern::Matches("a", p));
  }
}

// Patterns built at random from the grammar's parts agree with the standard library's
// ECMAScript matcher on which compile and what they match.
TEST(NamePattern, RandomPatternsMatchAsTheStandardMatcherDoes) {
  // Lone brackets and repeats are among the parts on purpose: many of the joined strings are
  // malformed, which tests the refusals as well as the matches.
  const char* const kParts[] = {"a",   "b",   "A",    ".",   "\\d", "\\w", "\\W", "[ab]",  "[^a]",  "[a-c]", "[_\\d]",
                                "(",   ")",   "(?:",  "(?=", "(?!", "|",   "*",   "+",     "?",     "{2}",   "{1,2}",
                                "{0,}", "^",  "$",    "\\b", "\\.", "x",   "_",   "[A-Z]", "*?",    "(a|b)", "\\s"};
  const char kNameCharacters[] = "abAB_1.x ";
  // The fixed seed gives the same patterns and names on each run, so a failure can be repeated.
  std::mt19937 random(55);
  int compiled = 0;
  for (int i = 0; i < 8000; ++i) {
    std::string pattern;
    // Zero to six parts are joined; zero gives the empty pattern, which is valid and matches the
    // empty name.
    for (size_t k = random() % 7; k > 0; --k) pattern += kParts[random() % (sizeof kParts / sizeof *kParts)];
    const bool ignoreCase = random() % 4 == 0;
    std::regex re;
    bool standard = true;
    try {
      re.assign(pattern, ignoreCase ? std::regex::ECMAScript | std::regex::icase : std::regex::ECMAScript);
    } catch (const std::regex_error&) {
      standard = false;
    }
    NamePattern::Pattern ours;
    std::string why;
    // Both compilers must agree before any name is tried, and the assertion stops at the first
    // pattern where they differ.
    ASSERT_EQ(NamePattern::Compile(pattern, ignoreCase, &ours, &why), standard) << pattern;
    if (!standard) continue;
    ++compiled;
    for (int j = 0; j < 8; ++j) {
      std::string name;
      // The -1 leaves out the array's terminating zero, which would otherwise be drawn as a name
      // character.
      for (size_t k = random() % 6; k > 0; --k) name += kNameCharacters[random() % (sizeof kNameCharacters - 1)];
      ASSERT_EQ(NamePattern::Matches(name, ours), std::regex_match(name, re)) << pattern << " on \"" << name << "\"";
    }
  }
  // Guards against a run that passes because hardly any pattern compiled: more than 3000 of the
  // 8000 must have reached the name comparison.
  EXPECT_GT(compiled, 3000);
}

// Work grows with the name's length times the pattern's states, nested look-aheads too; the
// backtracking a name of a thousand characters would take is out of reach.
TEST(NamePattern, LongNamesMatchWithBoundedWork) {
  // The name holds nothing but "a", and the five patterns end in "b" or "#". They can only fail,
  // and a backtracking matcher would try every way of splitting the name before saying so.
  const std::string name(NamePattern::kMaxNameLength, 'a');
  const char* const kPatterns[] = {"(.(?=(.(?=(.(?=.*))*))*))*b", "(a|aa)*(a|aa)*(a|aa)*b", "(.*)*(.*)*#",
                                   "((?=(?=(?=(?=.*).*).*).*).)*b", "(a*)*a{1000}b"};
  for (const char* pattern : kPatterns) {
    NamePattern::Pattern p;
    std::string why;
    ASSERT_TRUE(NamePattern::Compile(pattern, false, &p, &why)) << pattern << " " << why;
    EXPECT_FALSE(NamePattern::Matches(name, p)) << pattern;
  }
  NamePattern::Pattern p;
  std::string why;
  // The first pattern again, ending in "a", has to match. This shows that the refusals above come
  // from a finished search and not from giving up on long names.
  ASSERT_TRUE(NamePattern::Compile("(.(?=(.(?=(.(?=.*))*))*))*a", false, &p, &why));
  EXPECT_TRUE(NamePattern::Matches(name, p));
}

}  // namespace
