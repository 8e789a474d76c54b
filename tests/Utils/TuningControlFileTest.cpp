// The tuning file: every construct of the line grammar, the reader's messages, bad lines and
// the editor's save with its backups.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "Utils/CLogFile.h"
#include "Utils/TuningControl.h"
#include "common/TestSupport.h"

namespace {

typedef TuningControl::CLeafInfo Info;

// What the log received since the mark was made. The mark is a line of its own in the log, so
// the in-memory text may drop its oldest lines meanwhile.
class LogMark {
 public:
  // The counter gives this mark a text of its own, so two marks in one test, or marks of earlier
  // tests in the same process, cannot be taken for one another.
  LogMark() : m_Mark("<<tuning test mark " + std::to_string(++s_nMarks) + ">>\n") { g_Log.Write(m_Mark); }
  // Searches from the end for this object's mark and returns what follows it. If the mark itself
  // has been dropped from the in-memory text, everything still held is newer than the mark, so the
  // whole text is the right answer. Text logged later keeps adding to the result, so a test that
  // needs one fixed state copies it into a string first.
  std::string Since() const {
    std::string text = g_Log.GetText();
    size_t at = text.rfind(m_Mark);
    return at == std::string::npos ? text : text.substr(at + m_Mark.size());
  }

 private:
  // Shared by the whole test program and raised before use, so the first mark carries 1.
  static int s_nMarks;
  std::string m_Mark;
};

int LogMark::s_nMarks = 0;

// Counts occurrences, moving on one character after a hit, so overlapping hits would count too.
// The tests use it where finding a message once is not enough and an extra report must fail.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// "Settings file error: a non-vector parameter holds more than one value." It names neither the
// parameter nor the line, and the line end is part of the text, so tests can tell a repeat just by
// counting.
const char kNonVector[] = "Ошибка файла настроек: невекторный параметр содержит более одного значения.\n";
// "Settings file error: unknown parameter type: ". The type's name, a space and a line end follow,
// as in "wobble \n".
const char kUnknownType[] = "Ошибка файла настроек: неизвестный тип параметра: ";
// "Settings file error: non-unique parameter name ...". The full path follows the dots with no
// space between, so tests append "Fog.Density\n" directly.
const char kNonUnique[] = "ошибка файла настроек: неуникальное имя параметра ...";
// The line number follows, then "; Column: " and the column. A line reported this way is still
// accepted, unlike one reported with kRejected.
const char kTrailing[] = "Get : Error: Expected command or object tag [Line: ";
// The line number follows, then " not accepted" and the line's text in quotes.
const char kRejected[] = "Error at function TuningControl::LoadControlFile line ";

// One line of input and what it must leave behind. When leaf is "", the test returns before it
// looks at the description, so the zeros in the fields from values to labels are filler there and
// state no expectation.
struct GrammarCase {
  const char* line;
  bool accepted;
  const char* leaf;  // path of the leaf the line makes, or "" for none
  std::vector<float> values;
  // The step as a power of ten, with the fraction of its logarithm cut off toward zero: 0.05 has a
  // logarithm near -1.3 and gives -1, 50 has one near 1.7 and gives 1. A missing step gives 0, and
  // so do the steps 0, -3 and 1e-11 in the cases below.
  int stepExponent;
  // -5 when the line has no parentheses, 0 for (int) and (bool), otherwise the signed number in
  // the parentheses, such as -3 or 2.
  int digits;
  // 0 for float, which is also the result for an unknown type name, 1 for int and 2 for bool.
  int type;
  bool array;
  bool deleted;
  const char* min;  // "" for none
  const char* max;
  const char* labels;  // "name=value name=value"
  // An empty text is a demand of its own: if the line is accepted, the log must then stay empty.
  const char* message;  // a text the log must get, or ""
};

// GoogleTest finds this overload by the argument's type. A failing case is then shown by its input
// line, with characters such as tab and carriage return escaped, instead of a dump of the struct's
// bytes.
void PrintTo(const GrammarCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.line)); }

// Joins the labels in stored order into the form used by GrammarCase, so {Low=0} { High = 1.5 }
// becomes "Low=0 High=1.5". Order therefore counts in the comparison.
std::string LabelsOf(const Info& info) {
  std::string s;
  for (const auto& l : info.m_Labels) {
    if (!s.empty()) s += " ";
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%s=%g", l.m_Name.c_str(), static_cast<double>(l.m_fValue));
    s += buffer;
  }
  return s;
}

// Keeps a missing bound apart from a bound of zero: the first gives "", the second "0". The number
// is not looked at when the flag is false.
std::string Bound(bool has, float v) {
  if (!has) return "";
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%g", static_cast<double>(v));
  return buffer;
}

class TuningGrammar : public testing::TestWithParam<GrammarCase> {};

// Loads one line into a fresh tree, checks the return value and the log, then finds the leaf by
// its path and compares values and description. The mark is made before the load and the log is
// copied right after it, so the messages checked come from this line.
TEST_P(TuningGrammar, Line) {
  const GrammarCase& c = GetParam();
  TuningControl t;
  LogMark mark;
  EXPECT_EQ(t.LoadControlText(c.line), c.accepted);
  std::string log = mark.Since();
  if (*c.message) {
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
  }
  if (!c.accepted) {
    EXPECT_NE(log.find(std::string(kRejected) + "1 not accepted"), std::string::npos) << log;
  }
  // Refused lines are left out because they have at least the report checked above.
  if (!*c.message && c.accepted) {
    EXPECT_EQ(log, "");
  }

  // Looking at both containers of the root also catches a branch left behind by a refused path
  // such as "A.. 1", not just a leaf.
  if (!*c.leaf) {
    EXPECT_TRUE(t.GetRoot().m_Leaves.empty());
    EXPECT_TRUE(t.GetRoot().m_Children.empty());
    return;
  }
  TuningControl::CLeaf* leaf = TuningControl::CBranch::FindLeafByPath(&t.GetRoot(), TuningControl::SplitName(c.leaf));
  // A fatal check, because the lines below dereference the pointer.
  ASSERT_NE(leaf, nullptr);
  std::vector<float> values;
  for (const auto& v : leaf->m_Values) values.push_back(v.m_fCurrent);
  // Comparing whole vectors checks the number of values too: "A 1;2" has to end with the single
  // value 2, not with 1 and 2.
  EXPECT_EQ(values, c.values);
  EXPECT_EQ(leaf->m_Info.m_nStepExponent, c.stepExponent);
  EXPECT_EQ(leaf->m_Info.m_nDigits, c.digits);
  EXPECT_EQ(leaf->m_Info.m_nValueType, c.type);
  EXPECT_EQ(leaf->m_Info.m_bArray, c.array);
  EXPECT_EQ(leaf->m_Info.m_bDeleted, c.deleted);
  EXPECT_EQ(Bound(leaf->m_Info.m_bHasMinimum, leaf->m_Info.m_fMinimum), c.min);
  EXPECT_EQ(Bound(leaf->m_Info.m_bHasMaximum, leaf->m_Info.m_fMaximum), c.max);
  EXPECT_EQ(LabelsOf(leaf->m_Info), c.labels);
}

// Equal to itself under ==, so cases with "inf" can go through the same vector comparison as
// finite numbers.
const float kInf = HUGE_VALF;

// Columns count from 1 and a leading tab takes four: in "\tA 1 x" the A is column 5, the 1 is
// column 7, so the report says 8. An item left unclosed keeps what it had already set, although
// the column stays in front of it: "A 1 <0,5" stores both bounds and reports column 4. A bare
// exponent is no number, so "A 1.5e" fails as a value, while "A 1 2e" merely leaves the "2e" as
// trailing text.
INSTANTIATE_TEST_SUITE_P(
    Cases, TuningGrammar,
    testing::Values(
        // names
        GrammarCase{"A 1", true, "A", {1}, 0, -5, 0, false, false, "", "", "", ""},
        GrammarCase{"Fog.Controller.Points.45.R 0.25", true, "Fog.Controller.Points.45.R", {0.25f}, 0, -5, 0, false,
                    false, "", "", "", ""},
        GrammarCase{"A . B\t.C 2", true, "A.B.C", {2}, 0, -5, 0, false, false, "", "", "", ""},
        GrammarCase{"  _x9 3\r", true, "_x9", {3}, 0, -5, 0, false, false, "", "", "", ""},
        GrammarCase{"A\v1\f", true, "A", {1}, 0, -5, 0, false, false, "", "", "", ""},
        // deleted, arrays, several values
        GrammarCase{"#A 1", true, "A", {1}, 0, -5, 0, false, true, "", "", "", ""},
        GrammarCase{" # A 1", true, "A", {1}, 0, -5, 0, false, true, "", "", "", ""},
        GrammarCase{"A[] 1;2;3", true, "A", {1, 2, 3}, 0, -5, 0, true, false, "", "", "", ""},
        GrammarCase{"A [] 1 ; 2", true, "A", {1, 2}, 0, -5, 0, true, false, "", "", "", ""},
        GrammarCase{"A 1;2", true, "A", {2}, 0, -5, 0, false, false, "", "", "", kNonVector},
        GrammarCase{"A 1;2;3", true, "A", {3}, 0, -5, 0, false, false, "", "", "", kNonVector},
        GrammarCase{"A inf", true, "A", {kInf}, 0, -5, 0, false, false, "", "", "", ""},
        GrammarCase{"A[] inf;2", true, "A", {kInf, 2}, 0, -5, 0, true, false, "", "", "", ""},
        // numbers
        GrammarCase{"A +.5", true, "A", {0.5f}, 0, -5, 0, false, false, "", "", "", ""},
        GrammarCase{"A 5.", true, "A", {5}, 0, -5, 0, false, false, "", "", "", ""},
        GrammarCase{"A -1.5e3", true, "A", {-1500}, 0, -5, 0, false, false, "", "", "", ""},
        GrammarCase{"A 1E+2", true, "A", {100}, 0, -5, 0, false, false, "", "", "", ""},
        GrammarCase{"A 2e-3", true, "A", {0.002f}, 0, -5, 0, false, false, "", "", "", ""},
        GrammarCase{"A 1e-999", true, "A", {0}, 0, -5, 0, false, false, "", "", "", ""},
        GrammarCase{"A 0.1", true, "A", {0.1f}, 0, -5, 0, false, false, "", "", "", ""},
        // step
        GrammarCase{"A 1 0.01", true, "A", {1}, -2, -5, 0, false, false, "", "", "", ""},
        GrammarCase{"A 1 0.1", true, "A", {1}, -1, -5, 0, false, false, "", "", "", ""},
        GrammarCase{"A 1 0.05", true, "A", {1}, -1, -5, 0, false, false, "", "", "", ""},
        GrammarCase{"A 1 10", true, "A", {1}, 1, -5, 0, false, false, "", "", "", ""},
        GrammarCase{"A 1 50", true, "A", {1}, 1, -5, 0, false, false, "", "", "", ""},
        GrammarCase{"A 1 0", true, "A", {1}, 0, -5, 0, false, false, "", "", "", ""},
        GrammarCase{"A 1 1e-11", true, "A", {1}, 0, -5, 0, false, false, "", "", "", ""},
        GrammarCase{"A 1 -3", true, "A", {1}, 0, -5, 0, false, false, "", "", "", ""},
        // bounds
        GrammarCase{"A 1 <0,5>", true, "A", {1}, 0, -5, 0, false, false, "0", "5", "", ""},
        GrammarCase{"A 1 < -1 , 2.5 >", true, "A", {1}, 0, -5, 0, false, false, "-1", "2.5", "", ""},
        GrammarCase{"A 1 <,5>", true, "A", {1}, 0, -5, 0, false, false, "", "5", "", ""},
        GrammarCase{"A 1 <-1,>", true, "A", {1}, 0, -5, 0, false, false, "-1", "", "", ""},
        GrammarCase{"A 1 <,>", true, "A", {1}, 0, -5, 0, false, false, "", "", "", ""},
        GrammarCase{"A 9 0.1 <0,5>", true, "A", {9}, -1, -5, 0, false, false, "0", "5", "", ""},
        // type or digits
        GrammarCase{"A 1 (bool)", true, "A", {1}, 0, 0, 2, false, false, "", "", "", ""},
        GrammarCase{"A 1 (int)", true, "A", {1}, 0, 0, 1, false, false, "", "", "", ""},
        GrammarCase{"A 1 ( float )", true, "A", {1}, 0, -5, 0, false, false, "", "", "", ""},
        GrammarCase{"A 1 (wobble)", true, "A", {1}, 0, -5, 0, false, false, "", "", "",
                    "Ошибка файла настроек: неизвестный тип параметра: wobble \n"},
        GrammarCase{"A 1 (-3)", true, "A", {1}, 0, -3, 0, false, false, "", "", "", ""},
        GrammarCase{"A 1 (+2)", true, "A", {1}, 0, 2, 0, false, false, "", "", "", ""},
        GrammarCase{"A 1 0.1 (int)", true, "A", {1}, 0, 0, 1, false, false, "", "", "", ""},
        GrammarCase{"A 1 100 (int)", true, "A", {1}, 2, 0, 1, false, false, "", "", "", ""},
        // labels, and everything on one line
        GrammarCase{"A 1 {Low=0} { High = 1.5 }", true, "A", {1}, 0, -5, 0, false, false, "", "", "Low=0 High=1.5", ""},
        GrammarCase{"#A.B[] 1;2 0.01 <0,3> (-2) {One=1} {Two=2}", true, "A.B", {1, 2}, -2, -2, 0, true, true, "0", "3",
                    "One=1 Two=2", ""},
        // trailing text: the leaf is stored, the column is just after the last item read
        GrammarCase{"A 1 junk", true, "A", {1}, 0, -5, 0, false, false, "", "", "", "[Line: 1; Column: 4]"},
        GrammarCase{"\tA 1 x", true, "A", {1}, 0, -5, 0, false, false, "", "", "", "[Line: 1; Column: 8]"},
        GrammarCase{"A 12abc", true, "A", {12}, 0, -5, 0, false, false, "", "", "", "[Line: 1; Column: 5]"},
        GrammarCase{"A 1.5e", false, "", {}, 0, 0, 0, false, false, "", "", "", ""},
        GrammarCase{"A 1 2e", true, "A", {1}, 0, -5, 0, false, false, "", "", "", "[Line: 1; Column: 4]"},
        GrammarCase{"A 1 <0,5", true, "A", {1}, 0, -5, 0, false, false, "0", "5", "", "[Line: 1; Column: 4]"},
        GrammarCase{"A 1 <0 5>", true, "A", {1}, 0, -5, 0, false, false, "0", "", "", "[Line: 1; Column: 4]"},
        GrammarCase{"A 1 (bool", true, "A", {1}, 0, 0, 2, false, false, "", "", "", "[Line: 1; Column: 4]"},
        GrammarCase{"A 1 {L=2", true, "A", {1}, 0, -5, 0, false, false, "", "", "L=2", "[Line: 1; Column: 4]"},
        GrammarCase{"A 1 (bool) (int)", true, "A", {1}, 0, 0, 2, false, false, "", "", "", "[Line: 1; Column: 11]"},
        GrammarCase{"A [ ] 1", false, "", {}, 0, 0, 0, false, false, "", "", "", ""},
        // lines no kind accepts
        GrammarCase{"A", false, "", {}, 0, 0, 0, false, false, "", "", "", ""},
        GrammarCase{"#A", false, "", {}, 0, 0, 0, false, false, "", "", "", ""},
        GrammarCase{"   ", false, "", {}, 0, 0, 0, false, false, "", "", "", ""},
        GrammarCase{"A .", false, "", {}, 0, 0, 0, false, false, "", "", "", ""},
        GrammarCase{"A nan", false, "", {}, 0, 0, 0, false, false, "", "", "", ""},
        GrammarCase{"A 1e999", false, "", {}, 0, 0, 0, false, false, "", "", "", "value 1e999 out of range in line 1"},
        GrammarCase{"A 1 0.1 <0,-4e40>", false, "", {}, 0, 0, 0, false, false, "", "", "", "out of range in line 1"},
        // decimal exponents far past any double: too large is out of range, too small is zero
        GrammarCase{"A 1e99999999999999999999", false, "", {}, 0, 0, 0, false, false, "", "", "", "out of range in line 1"},
        GrammarCase{"A -1e9223372036854775807", false, "", {}, 0, 0, 0, false, false, "", "", "", "out of range in line 1"},
        GrammarCase{"A 0.001e-99999999999999999999", true, "A", {0}, 0, -5, 0, false, false, "", "", "", ""},
        GrammarCase{"A 1e-9223372036854775808", true, "A", {0}, 0, -5, 0, false, false, "", "", "", ""},
        GrammarCase{"A 1e-400", true, "A", {0}, 0, -5, 0, false, false, "", "", "", ""},
        GrammarCase{"A.. 1", false, "", {}, 0, 0, 0, false, false, "", "", "", ""},
        GrammarCase{"[] 1", false, "", {}, 0, 0, 0, false, false, "", "", "", ""},
        // comments, open-state and cursor lines make no leaf
        GrammarCase{"// comment 1", true, "", {}, 0, 0, 0, false, false, "", "", "", ""},
        GrammarCase{"\\ comment", true, "", {}, 0, 0, 0, false, false, "", "", "", ""},
        GrammarCase{"  ;A 1", true, "", {}, 0, 0, 0, false, false, "", "", "", ""},
        GrammarCase{"%A.B whatever", true, "", {}, 0, 0, 0, false, false, "", "", "", ""},
        GrammarCase{"(A.B) whatever", true, "", {}, 0, 0, 0, false, false, "", "", "", ""},
        GrammarCase{"", true, "", {}, 0, 0, 0, false, false, "", "", "", ""},
        GrammarCase{"\r", true, "", {}, 0, 0, 0, false, false, "", "", "", ""}),
                         hmtest::CaseName());

// Reading a whole file: line numbers, the reader's messages, and reading on after bad lines.
TEST(TuningFile, EveryMessageWithItsRealLine) {
  // The line ends are mostly "\r\n", and the last line has none, so both ways of ending a line are
  // covered. The numbers at the right are those the messages must carry; empty and refused lines
  // count too.
  const std::string file =
      "Fog.Density 0.5 0.01 <0,1>\r\n"  // 1
      "\r\n"                             // 2
      "   \r\n"                          // 3 spaces only: rejected
      "Fog.Color[] 1;0.5;0.25\r\n"       // 4
      "Fog.Density 0.7\r\n"              // 5 non-unique
      "Broken 1 junk\r\n"                // 6 trailing text
      "#Only\r\n"                        // 7 rejected
      "Fog.Mode 1;2\r\n"                 // 8 non-vector
      "Fog.Kind 0 (wobble)\r\n"          // 9 unknown type
      "Big 1e999\r\n"                    // 10 out of range
      "\tTabbed 2 ?\r\n"                 // 11 trailing text after a tab
      "Last 3";                          // 12, no line end
  TuningControl t;
  LogMark mark;
  // One refused line is enough to make the result false, yet reading goes on to the end of the
  // text.
  EXPECT_FALSE(t.LoadControlText(file));
  const std::string log = mark.Since();
  // The quoted text ends right after the third space, so the carriage return must not show up in
  // the report.
  EXPECT_NE(log.find(std::string(kRejected) + "3 not accepted: \"   \"."), std::string::npos) << log;
  EXPECT_NE(log.find(std::string(kRejected) + "7 not accepted: \"#Only\"."), std::string::npos) << log;
  EXPECT_NE(log.find(std::string(kRejected) + "10 not accepted: \"Big 1e999\"."), std::string::npos) << log;
  EXPECT_EQ(Count(log, kRejected), 3u) << log;
  EXPECT_NE(log.find(std::string(kNonUnique) + "Fog.Density\n"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string(kTrailing) + "6; Column: 9]\n"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string(kTrailing) + "11; Column: 13]\n"), std::string::npos) << log;
  EXPECT_EQ(Count(log, kNonVector), 1u) << log;
  EXPECT_NE(log.find(std::string(kUnknownType) + "wobble \n"), std::string::npos) << log;
  EXPECT_NE(log.find("value 1e999 out of range in line 10"), std::string::npos) << log;

  // Every line that could be read is in the tree.
  EXPECT_EQ(*t.Get("Fog.Density"), 0.7f);
  EXPECT_EQ(t.GetLeaf("Fog.Density")->m_Info.m_nStepExponent, 0);  // the second line replaced the first
  EXPECT_FALSE(t.GetLeaf("Fog.Density")->m_Info.m_bHasMaximum);
  EXPECT_EQ(t.GetLeaf("Fog.Color")->m_Values.size(), 3u);
  EXPECT_EQ(*t.Get("Broken"), 1.0f);
  // Of "1;2" on a name without "[]" the last value stays.
  EXPECT_EQ(*t.Get("Fog.Mode"), 2.0f);
  EXPECT_EQ(*t.Get("Last"), 3.0f);
  EXPECT_EQ(*t.Get("Tabbed"), 2.0f);
  // Asked with HasValue, since Get creates a parameter that is missing and would hide what the
  // test wants to know.
  EXPECT_FALSE(t.HasValue("Big"));
  EXPECT_FALSE(t.HasValue("Only"));
}

// A file cut short: the earlier lines stand, the cut line gives what it could.
struct TruncatedCase {
  const char* tail;
  bool accepted;
  const char* message;
};

void PrintTo(const TruncatedCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.tail)); }

class TuningTruncatedFile : public testing::TestWithParam<TruncatedCase> {};

TEST_P(TuningTruncatedFile, KeepsWhatWasRead) {
  const TruncatedCase& c = GetParam();
  TuningControl t;
  LogMark mark;
  // Both earlier lines end with "\r\n", so the tail begins a line of its own and cannot alter what
  // they set.
  EXPECT_EQ(t.LoadControlText(std::string("A 1\r\nB[] 1;2\r\n") + c.tail), c.accepted);
  EXPECT_EQ(*t.Get("A"), 1.0f);
  EXPECT_EQ(t.GetLeaf("B")->m_Values.size(), 2u);
  if (*c.message) {
    EXPECT_NE(mark.Since().find(c.message), std::string::npos) << mark.Since();
  } else {
    // No expected message means silence, not just an unchecked log.
    EXPECT_EQ(mark.Since(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TuningTruncatedFile,
                         testing::Values(TruncatedCase{"C[] 1;2;", true, "[Line: 3; Column: 8]"},
                                         TruncatedCase{"C 1 0.1 <0,", true, "[Line: 3; Column: 8]"},
                                         TruncatedCase{"C 1.", true, ""},
                                         TruncatedCase{"C 1e", false, "line 3 not accepted: \"C 1e\""},
                                         TruncatedCase{"Fog.", false, "line 3 not accepted: \"Fog.\""},
                                         TruncatedCase{"#", false, "line 3 not accepted"},
                                         TruncatedCase{"", true, ""}),
                         hmtest::CaseName());

TEST(TuningFile, CleanFileIsAccepted) {
  TuningControl t;
  LogMark mark;
  EXPECT_TRUE(t.LoadControlText("A 1\r\nB 2\r\n// note\r\n%B\r\n"));
  EXPECT_EQ(mark.Since(), "");
}

// A bad line leaves what an earlier line set exactly as it was.
TEST(TuningFile, RejectedLineChangesNothing) {
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText("A[] 1;2;3 0.1 <0,5> {One=1}\nB 4\n"));
  // These pointers are taken before the second load and read after it, as game code would do, so
  // the test also covers the storage behind them. Get also marks the value as bound, which is
  // checked further down.
  float* a = t.Get("A");
  float* b = t.Get("B");
  // The errors come late in their lines: two good values stand before 1e999, and a good value,
  // step and minimum stand before 2e39, which is beyond the largest float of about 3.4e38. A
  // reader that stored items as it went would fail here. "#A" and "B" have no value, so A must not
  // become deleted either.
  EXPECT_FALSE(t.LoadControlText("A[] 4;5;1e999\nB 7 0.1 <0,2e39>\n#A\nB\n"));
  EXPECT_EQ(*a, 1.0f);
  EXPECT_EQ(*b, 4.0f);
  TuningControl::CLeaf* leaf = t.GetLeaf("A");
  ASSERT_EQ(leaf->m_Values.size(), 3u);
  EXPECT_EQ(leaf->m_Values.back().m_fCurrent, 3.0f);
  EXPECT_EQ(leaf->m_Info.m_nStepExponent, -1);
  EXPECT_EQ(leaf->m_Info.m_Labels.size(), 1u);
  // Still bound from the Get above; replacing the values would have cleared this flag, as the next
  // test shows.
  EXPECT_TRUE(leaf->m_Values.front().m_bBound);
  // The refused line for B had a minimum and a maximum, and neither may stick.
  EXPECT_EQ(t.GetLeaf("B")->m_Info.m_bHasMaximum, false);
}

TEST(TuningFile, RepeatedLineReplacesDescriptionAndValues) {
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText("A 1 0.1 <0,5> (int)\n"));
  // Taken before the reload and read after it: the new value has to arrive in the storage the
  // caller already points to.
  float* p = t.Get("A");
  LogMark mark;
  ASSERT_TRUE(t.LoadControlText("A 2\n"));
  EXPECT_NE(mark.Since().find(std::string(kNonUnique) + "A\n"), std::string::npos);
  EXPECT_EQ(*p, 2.0f);
  EXPECT_EQ(t.GetLeaf("A")->m_Info.m_nValueType, 0);
  EXPECT_FALSE(t.GetLeaf("A")->m_Info.m_bHasMinimum);
  // The flag goes back to unbound although the caller still holds the pointer, because the line
  // replaces the values' state along with their numbers.
  EXPECT_FALSE(t.GetLeaf("A")->m_Values.front().m_bBound);
}

// Three "%" lines name existing nodes and one names nothing; none of them may fail the load. A
// trailing "[]" selects a leaf and its absence a branch, which is why the last part of
// "%Water.Level" matches nothing.
TEST(TuningFile, OpenStateAndCursorLines) {
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText("Fog.Controller.Points[] 1;2;3\n"
                                "Fog.Controller.Speed 1\n"
                                "Water.Level 1\n"
                                "%Fog\n"
                                "%Fog.Controller.Points[] trailing text is ignored\n"
                                "%Nothing.There\n"
                                "%Water.Level\n"  // a leaf without "[]": no branch of that name, nothing opens
                                "(Fog.Controller) ignored\n"));
  TuningControl::CBranch* fog = t.GetRoot().FindBranch("Fog");
  TuningControl::CBranch* controller = fog->FindBranch("Controller");
  EXPECT_TRUE(fog->m_bOpen);
  EXPECT_FALSE(controller->m_bOpen);  // the cursor path opens the branches above its last part
  EXPECT_TRUE(controller->FindLeaf("Points")->m_bOpen);
  EXPECT_FALSE(t.GetRoot().FindBranch("Water")->m_bOpen);
  EXPECT_FALSE(t.GetRoot().FindBranch("Water")->FindLeaf("Level")->m_bOpen);
  EXPECT_TRUE(t.GetRoot().m_bOpen);
  EXPECT_EQ(t.GetCursorPath(), "Fog.Controller");
  EXPECT_EQ(t.GetCursorNode(), controller);
  EXPECT_EQ(t.GetCursorLine(), 2);
  EXPECT_TRUE(controller->m_bHighlighted);
}

TEST(TuningFile, NoCursorLineSelectsTheRoot) {
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText("A.B 1\n"));
  EXPECT_EQ(t.GetCursorLine(), 0);
  EXPECT_EQ(t.GetCursorNode(), &t.GetRoot());
  EXPECT_EQ(t.GetCursorPath(), "");
}

// ---------------------------------------------------------------------------------------------
// Saving

const char kFixture[] =
    "// every construct the grammar has\r\n"
    "Fog.Density 0.5 0.01 <0,1>\r\n"
    "Fog.Color[] 1;0.5;0.25 0.1 <0,1>\r\n"
    "#Fog.Old 7\r\n"
    "Fog.Far inf\r\n"
    "Fog.Mode 2 (int) \r\n"
    "Fog.Enabled 1 (bool)\r\n"
    "Fog.Precise 0.333 0.001 (-3)\r\n"
    "Fog.Kind 1 {Linear=1} {Exp=2} {Exp2=3}\r\n"
    "Fog.Bounded 3 <,10>\r\n"
    "Fog.Controller.Points.45.R -0.125 1e-4 <-1,>\r\n"
    "Scene.Materials.Bump_Stone_01.Specular 0.3\r\n"
    "Scene.Materials.bump_Stone_02.Specular 0.3\r\n"
    "Scene.Materials.Bump_Wood_01.Gloss 12 1 <1,100> (int)\r\n"
    "Units.Enable 1 (bool)\r\n"
    "Big 1.5e30\r\n"
    "%Fog\r\n"
    "%Fog.Color[]\r\n"
    "(Fog.Controller)\r\n";

// Every leaf's path, description and current values, in tree order.
std::string Dump(const TuningControl::CBranch& branch, const std::string& path = "") {
  // The text is built depth first: child branches, then this branch's leaves, then which child
  // branches are open. Two trees can thus be compared as plain strings, and a failure shows the
  // differing line.
  std::string out;
  for (const auto& child : branch.m_Children)
    out += Dump(*child.second, path.empty() ? child.first : path + "." + child.first);
  for (const auto& leaf : branch.m_Leaves) {
    const Info& i = leaf.second->m_Info;
    char buffer[256];
    std::snprintf(buffer, sizeof(buffer), "%s%s step=%d digits=%d type=%d min=%s max=%s open=%d labels=%s values=",
                  i.m_bDeleted ? "#" : "", (path.empty() ? leaf.first : path + "." + leaf.first).c_str(),
                  i.m_nStepExponent, i.m_nDigits, i.m_nValueType, Bound(i.m_bHasMinimum, i.m_fMinimum).c_str(),
                  Bound(i.m_bHasMaximum, i.m_fMaximum).c_str(), leaf.second->m_bOpen ? 1 : 0, LabelsOf(i).c_str());
    out += buffer;
    for (const auto& v : leaf.second->m_Values) {
      // Nine significant digits are enough to tell two different floats apart, so equal dumps mean
      // the values survived without rounding.
      std::snprintf(buffer, sizeof(buffer), "%.9g;", static_cast<double>(v.m_fCurrent));
      out += buffer;
    }
    out += "\n";
  }
  for (const auto& child : branch.m_Children)
    if (child.second->m_bOpen) out += "open " + child.first + "\n";
  return out;
}

TEST(TuningFile, RoundTripThroughLinksAliasesAndSave) {
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText(kFixture));

  // Links and the scene's alias: both bump materials share one set of values afterwards.
  float specular1 = -1, specular2 = -1;
  t.AddParameterLink("Scene.Materials.Bump_Stone_01.Specular", [&](float v) { specular1 = v; });
  t.AddParameterLink("Scene.Materials.bump_Stone_02.Specular", [&](float v) { specular2 = v; });
  float density = -1, red = -1;
  // One function tied to two parameters. It receives both current values when either of them
  // changes, which the SetValue calls below show one at a time.
  t.AddParameterLink("Fog.Density", "Fog.Controller.Points.45.R", [&](float d, float r) {
    density = d;
    red = r;
  });
  // In "Scene.Materials.Bump_Stone_01.Specular" the short match (.+?) stops at the first
  // underscore and takes "Stone", and the last group takes "Specular", which gives
  // "BumpMaterials.Stone.Specular". The second stone material differs in the case of its B and in
  // its number, so it lands on the same name.
  t.AddAlias(".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "BumpMaterials.\\1.\\2");
  EXPECT_TRUE(t.GetLeaf("Scene.Materials.Bump_Stone_01.Specular")->IsDeleted());
  EXPECT_EQ(specular1, 0.0f);  // the shared value is new
  // A single write to the shared name must reach both links, although they were made under the old
  // names.
  ASSERT_TRUE(t.SetValue("BumpMaterials.Stone.Specular", 0, 0.75f));
  EXPECT_EQ(specular1, 0.75f);
  EXPECT_EQ(specular2, 0.75f);
  ASSERT_TRUE(t.SetValue("Fog.Density", 0, 2.0f));  // clamped to its maximum
  EXPECT_EQ(density, 1.0f);
  ASSERT_TRUE(t.SetValue("Fog.Controller.Points.45.R", 0, -0.5f));
  EXPECT_EQ(red, -0.5f);
  ASSERT_TRUE(t.SetValue("Fog.Color", 2, 0.875f));
  *t.Get("Fog.Mode") = 3.0f;  // code writing through the pointer
  // Creates a parameter that was not in the text, so the save must also write leaves that came
  // from code.
  t.Get("Runtime.Created", 4.5f);
  // Written straight into the leaf without SetValue. The number 3 is that of the label Exp2, which
  // the last check relies on.
  t.GetLeaf("Fog.Kind")->m_Values.front().m_fCurrent = 3.0f;

  const std::string folder = hmtest::MakeTempDir("tuning-save");
  ASSERT_TRUE(t.SaveControlFile(folder, "Tuning.txt"));
  std::string saved = hmtest::ReadFile(folder + "/Tuning.txt");

  // A second object, so what it holds can have come from the saved text alone.
  TuningControl again;
  LogMark mark;
  EXPECT_TRUE(again.LoadControlText(saved)) << saved;
  // Silence here means that the writer produced no repeated name, no trailing text and no extra
  // value on a non-array line.
  EXPECT_EQ(mark.Since(), "") << saved;
  // Compares descriptions, deleted marks and open states as well as values, including the leaves
  // the alias replaced. The checks below repeat a few values in plain numbers, in case both trees
  // were wrong in the same way.
  EXPECT_EQ(Dump(again.GetRoot()), Dump(t.GetRoot())) << saved;
  EXPECT_EQ(*again.Get("BumpMaterials.Stone.Specular"), 0.75f);
  EXPECT_EQ(*again.Get("Fog.Density"), 1.0f);
  EXPECT_EQ(*again.Get("Fog.Far"), HUGE_VALF);
  EXPECT_EQ(*again.Get("Fog.Mode"), 3.0f);
  EXPECT_EQ(*again.Get("Runtime.Created"), 4.5f);
  EXPECT_EQ(again.GetCursorPath(), "Fog.Controller");
  // Compared with the first object instead of a fixed number, because the line depends on which
  // branches are open.
  EXPECT_EQ(again.GetCursorLine(), t.GetCursorLine());
  EXPECT_EQ(again.GetLeaf("Fog.Kind")->m_Values.front().ToString(), "Exp2");
}

TEST(TuningFile, SaveKeepsFiveBackups) {
  const std::string folder = hmtest::MakeTempDir("tuning-backups");
  TuningControl t;
  // Seven saves are two more than there are backup places: generation 7 is the file itself, 6 to 2
  // fill .bak1 to .bak5, and generation 1 must be gone.
  for (int i = 1; i <= 7; ++i) {
    *t.Get("Generation") = static_cast<float>(i);
    // The folder ends in a slash here and has none in the round trip, so both forms have to work.
    ASSERT_TRUE(t.SaveControlFile(folder + "/", "Tuning.txt"));
  }
  EXPECT_EQ(hmtest::ReadFile(folder + "/Tuning.txt"), "Generation 7\n");
  for (int n = 1; n <= 5; ++n)
    EXPECT_EQ(hmtest::ReadFile(folder + "/Tuning.txt.bak" + std::to_string(n)),
              "Generation " + std::to_string(7 - n) + "\n");
  EXPECT_FALSE(std::ifstream(folder + "/Tuning.txt.bak6").good());
  // A finished save leaves no .tmp file beside the result.
  EXPECT_FALSE(std::ifstream(folder + "/Tuning.txt.tmp").good());
}

TEST(TuningFile, SaveReportsWhatCannotBeWritten) {
  const std::string folder = hmtest::MakeTempDir("tuning-unwritable");
  // Names made by code are not held to the file's grammar. One with a space or an empty part works
  // in memory but could not be read back from a line.
  TuningControl t;
  *t.Get("Good") = 1.0f;
  *t.Get("Has Space") = 2.0f;
  *t.Get("Empty..Part") = 3.0f;
  LogMark mark;
  // False although a file is written: the names that cannot be written are skipped and reported,
  // and the rest is saved.
  EXPECT_FALSE(t.SaveControlFile(folder, "Tuning.txt"));
  EXPECT_NE(mark.Since().find("\"Has Space\" cannot be written"), std::string::npos);
  EXPECT_NE(mark.Since().find("\"Empty..Part\" cannot be written"), std::string::npos);
  EXPECT_EQ(hmtest::ReadFile(folder + "/Tuning.txt"), "Good 1\n");

  // A new mark, so the messages of the first save are not searched again.
  LogMark mark2;
  EXPECT_FALSE(t.SaveControlFile(folder + "/no/such/folder", "Tuning.txt"));
  EXPECT_NE(mark2.Since().find("cannot write"), std::string::npos);
}

}  // namespace

namespace {

// The test program links tests/data/tuning/ControlFile.txt as its CONTROLFILE 108.
TEST(TuningFile, LoadControlFileReadsTheResource) {
  TuningControl t;
  LogMark mark;
  EXPECT_FALSE(t.LoadControlFile());  // the fixture holds bad lines on purpose
  const std::string log = mark.Since();
  EXPECT_NE(log.find(std::string(kRejected) + "10 not accepted"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string(kTrailing) + "11; Column: 22]"), std::string::npos) << log;
  EXPECT_NE(log.find("value 1e999 out of range in line 12"), std::string::npos) << log;
  EXPECT_EQ(Count(log, kRejected), 2u) << log;
  EXPECT_EQ(*t.Get("Fog.Density"), 0.5f);
  EXPECT_EQ(t.GetLeaf("Fog.Color")->m_Values.size(), 3u);
  EXPECT_TRUE(t.GetLeaf("Fog.Old")->IsDeleted());
  EXPECT_EQ(*t.Get("Fog.Far"), HUGE_VALF);
  EXPECT_EQ(*t.Get("Units.Enable"), 1.0f);
  EXPECT_EQ(*t.Get("Units.Count"), 12.0f);  // read on after the bad lines
  // The value 1e999 case must leave no parameter behind; HasValue is used because Get would create
  // a missing one.
  EXPECT_FALSE(t.HasValue("Units.Speed"));
  EXPECT_EQ(t.GetCursorPath(), "Fog.Controller");
  EXPECT_TRUE(t.GetRoot().FindBranch("Fog")->m_bOpen);
}

}  // namespace
