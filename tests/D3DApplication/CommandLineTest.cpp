/*
 * Checks how the renderer reads its command line: plain switches, quoting, the testing mode's
 * three numbers and the host's window, and also the frame rate limit's text and the window title.
 * The tests pass literal texts to free functions and compare the results, without starting a
 * renderer. Larger tables run as parameterized suites, where a struct pairs an input with its
 * expected outcome and PrintTo gives the text shown for a case; shorter ones are loops inside one
 * test. Where a function reports success separately from its value, the value is compared only for
 * accepted input.
 */
#include <gtest/gtest.h>

#include "D3DApplication/CD3DApplication.h"
#include "D3DApplication/CScreensaverApp.h"
#include "common/TestSupport.h"

namespace {

struct SwitchCase {
  const char* commandLine;
  const char* sw;
  bool expected;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// type it prints. Without it a failing case would be shown as raw bytes.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.commandLine << " " << c.sw; }

class SwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchTest, SwitchesAreWholeArgumentsAfterTheProgramName) {
  const SwitchCase& c = GetParam();
  EXPECT_EQ(HasSwitch(c.commandLine, c.sw), c.expected) << c.commandLine;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, SwitchTest,
    ::testing::Values(SwitchCase{"\"C:\\Apps\\r.exe\" /w", "/w", true},
                      SwitchCase{"\"C:\\Apps\\r.exe\" /w /a", "/a", true},
                      // The program's own path holds "/w" and "/a": no switch.
                      SwitchCase{"\"/home/u/w/a/r.exe\"", "/w", false},
                      SwitchCase{"\"/home/u/w/a/r.exe\"", "/a", false},
                      SwitchCase{"/srv/w/r.exe /s", "/w", false},
                      SwitchCase{"r.exe /wallpaper", "/w", false},
                      SwitchCase{"r.exe \"/w\"", "/w", true},
                      SwitchCase{"r.exe", "/w", false},
                      SwitchCase{"", "/w", false},
                      SwitchCase{"r.exe /W", "/w", false}),
                         hmtest::CaseName());

// After C++ unescaping the third argument reads a\\"b c". Two backslashes before a quote give one
// backslash and let the quote open a quoted part, so the space stays inside and the result is a\b
// c. In the last argument a single backslash makes the quote an ordinary character. The program
// name is not among the results, which leaves four.
TEST(CommandLineArguments, FollowWindowsQuotingRules) {
  const std::vector<std::string> args = CommandLineArguments("\"C:\\a b\\r.exe\" one \"two three\" a\\\\\"b c\" \\\"q");
  // This has to be an ASSERT: with fewer arguments the indexing below would run past the end of
  // the vector.
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], "one");
  EXPECT_EQ(args[1], "two three");
  EXPECT_EQ(args[2], "a\\b c");
  EXPECT_EQ(args[3], "\"q");
}

struct TestingModeCase {
  std::string commandLine;
  bool on;
  int pictures, first, interval;
};
// Two of the cases are over 128 KB long, so only the first 48 characters are printed, followed by
// the full length. The first of those two ends in " of 131077": 19 characters up to the equals
// sign, 131054 digits and the last four.
void PrintTo(const TestingModeCase& c, std::ostream* os) {
  *os << c.commandLine.substr(0, 48);
  if (c.commandLine.size() > 48) *os << " of " << c.commandLine.size();
}

class TestingModeTest : public ::testing::TestWithParam<TestingModeCase> {};

TEST_P(TestingModeTest, ThreeNumbersAnywhereTurnItOn) {
  const TestingModeCase& c = GetParam();
  // None of the accepted cases expects -1, so a parser that reports success without storing a
  // number is caught. After a refusal the three outputs are not looked at, and callers should not
  // take this test as a promise about them.
  int p = -1, f = -1, i = -1;
  EXPECT_EQ(ParseTestingMode(c.commandLine, &p, &f, &i), c.on) << c.commandLine;
  if (c.on) {
    EXPECT_EQ(p, c.pictures);
    EXPECT_EQ(f, c.first);
    EXPECT_EQ(i, c.interval);
  }
}

INSTANTIATE_TEST_SUITE_P(CommandLines, TestingModeTest,
                         ::testing::Values(TestingModeCase{"r.exe /TESTINGMODE=3,10,5", true, 3, 10, 5},
                                           TestingModeCase{"r.exe x/TESTINGMODE=2,0,1y", true, 2, 0, 1},
                                           TestingModeCase{"r.exe /TESTINGMODE=3,10", false, 0, 0, 0},
                                           TestingModeCase{"r.exe /testingmode=3,1,1", false, 0, 0, 0},
                                           TestingModeCase{"r.exe /TESTINGMODE=3,,1", false, 0, 0, 0},
                                           // Beyond 32 bits: refused, not wrapped.
                                           TestingModeCase{"r.exe /TESTINGMODE=99999999999,1,1", false, 0, 0, 0},
                                           // The first switch of three numbers counts.
                                           TestingModeCase{"r.exe /TESTINGMODE=1,2 /TESTINGMODE=4,5,6", true, 4, 5, 6},
                                           TestingModeCase{"r.exe /TESTINGMODE=1,2,3 /TESTINGMODE=4,5,6", true, 1, 2, 3},
                                           // One argument of 128 KB is read by a scan, not a pattern.
                                           TestingModeCase{"r.exe /TESTINGMODE=" + std::string(131054, '1') + ",1,1",
                                                           false, 0, 0, 0},
                                           TestingModeCase{"r.exe /TESTINGMODE=1,1,1" + std::string(131054, ','),
                                                           true, 1, 1, 1}),
                         hmtest::CaseName());

// What the renderer refuses instead of silently running as the full-screen screensaver.
TEST(TestingModeSwitch, OnlyAWellFormedSwitchOrNoneAtAllIsAccepted) {
  // ParseTestingMode returns false both for a broken switch and for none; this function tells the
  // two apart. Nine digits fit into 32 bits and are accepted, while 9999999999 exceeds 2147483647
  // and is malformed. The lower-case spelling is not the switch at all, so even its two numbers do
  // not count as malformed.
  const struct {
    const char* commandLine;
    bool malformed;
  } kCases[] = {{"r.exe /TESTINGMODE=1,1", true},          {"r.exe /TESTINGMODE=-1,1,1", true},
                {"r.exe /TESTINGMODE=a,b,c", true},        {"r.exe /TESTINGMODE=1,9999999999,1", true},
                {"r.exe /TESTINGMODE=", true},             {"r.exe /TESTINGMODE", true},
                {"r.exe /TESTINGMODE=3,10,5", false},      {"r.exe /TESTINGMODE=1,999999999,1", false},
                {"r.exe", false},                          {"r.exe /w", false},
                {"r.exe /testingmode=1,1", false}};
  for (const auto& c : kCases) EXPECT_EQ(HasMalformedTestingMode(c.commandLine), c.malformed) << c.commandLine;
}

// -window-id wins over the host's variable; -root alone names no window (the whole screen).
TEST(HostWindowSwitch, TheSwitchThenTheVariableNameTheHostsWindow) {
  // The id comes back as the text that was given: 31457287 is 0x1e00007 in decimal, and the
  // differing spelling shows that the switch was used and not the variable. A -window-id without a
  // value still counts as given, with an empty id, and does not fall back to the variable. In the
  // last case the switch's text lies inside the quoted program path and is ignored.
  const struct {
    const char* commandLine;
    const char* variable;
    bool given;
    const char* id;
  } kCases[] = {{"\"r d.exe\"", "", false, ""},
                {"r.exe -root", "", false, ""},
                {"r.exe --root", "0x1e00007", true, "0x1e00007"},
                {"r.exe", "0x1e00007", true, "0x1e00007"},
                {"r.exe -window-id 31457287", "0x1e00007", true, "31457287"},
                {"r.exe --root --window-id 0x40012f", "", true, "0x40012f"},
                {"r.exe -window-id", "0x1e00007", true, ""},
                {"\"C:\\a -window-id 5\\r.exe\" /s", "", false, ""}};
  for (const auto& c : kCases) {
    // Starts as the opposite of the expected answer, so a call that never sets the flag fails in
    // every row.
    bool given = !c.given;
    EXPECT_EQ(HostWindowArgument(c.commandLine, c.variable, &given), c.id) << c.commandLine;
    EXPECT_EQ(given, c.given) << c.commandLine;
  }
}

struct LimitCase {
  const char* text;
  bool ok;
  int value;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << "limit " << c.text; }

class FrameRateLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FrameRateLimitTest, ReadsADecimalInteger) {
  // No accepted case expects 12345, so success without a stored value is noticed.
  int v = 12345;
  EXPECT_EQ(ParseFrameRateLimit(GetParam().text, &v), GetParam().ok) << GetParam().text;
  if (GetParam().ok) {
    EXPECT_EQ(v, GetParam().value);
  }
}

// Leading spaces and a sign are accepted and text after the digits is ignored, so "30fps" gives
// 30, but at least one digit is required. 4294967296 is 2 to the power of 32 and would wrap to 0
// in 32 bits; it must be refused, because 0 is itself an accepted value.
INSTANTIATE_TEST_SUITE_P(Texts, FrameRateLimitTest,
                         ::testing::Values(LimitCase{"45", true, 45}, LimitCase{"30fps", true, 30},
                                           LimitCase{"  -5", true, -5}, LimitCase{"+7", true, 7},
                                           LimitCase{"0", true, 0}, LimitCase{"fps", false, 0},
                                           LimitCase{"", false, 0}, LimitCase{"-", false, 0},
                                           LimitCase{"4294967296", false, 0}),
                         hmtest::CaseName());

TEST(WindowTitle, CarriesTheDisplayNameAndTheYear) {
  const std::string t = MakeWindowTitle("Hollowmere 3D Screensaver", 2031);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(t.rfind("Hollowmere 3D Screensaver", 0), 0u);
  EXPECT_NE(t.find("2031"), std::string::npos);
}

}  // namespace
