// The panel's line model: lines of the tree, the cursor, and the drawing pieces.
#include <gtest/gtest.h>

#include <climits>

#include "Utils/TuningControl.h"
#include "common/TestSupport.h"

namespace {

// Records what the drawing pieces queue; every character is 10 pixels wide, lines 16 high.
class RecordingOutput : public TuningControl::CTextOutput {
 public:
  // The arguments of one AddText call, kept so that tests can check position and order later.
  struct Text {
    std::string text;
    int x, y;
    TuningColour colour;
    float scale;
  };
  struct Rect {
    int x0, y0, x1, y1;
  };
  // The returned width is what the caller advances by. With a fixed 10 pixels for each char, "Fog"
  // is 30 wide and expected positions can be worked out by hand.
  int AddText(const std::string& text, int x, int y, const TuningColour& colour, float scale) override {
    texts.push_back({text, x, y, colour, scale});
    return static_cast<int>(text.size()) * 10;
  }
  // The height before scaling: at a scale of 1.5 the lines lie 24 pixels apart.
  int GetLineHeight() const override { return 16; }
  void DrawRect(int x0, int y0, int x1, int y1, const TuningColour&) override { rects.push_back({x0, y0, x1, y1}); }
  // Joins the pieces in drawing order, so a test can check the visible text without fixing where
  // it is cut into pieces.
  std::string Joined() const {
    std::string s;
    for (const auto& t : texts) s += t.text;
    return s;
  }
  std::vector<Text> texts;
  std::vector<Rect> rects;
};

// As loaded, with the root open and the rest closed, the lines are 0 root, 1 Fog, 2 Water and 3
// Top. Hidden exists in the tree but has no line, because its one leaf is marked deleted.
const char kTree[] =
    "Fog.Density 1\n"
    "Fog.Points[] 1;2;3\n"
    "Fog.Controller.Speed 2\n"
    "Water.Level 0\n"
    "#Hidden.A 1\n"
    "Top 5\n";

TEST(TuningLines, EmptyTreeHasOnlyTheRoot) {
  TuningControl t;
  EXPECT_EQ(t.GetRoot().GetLineCount(), 1);
  // INT_MIN and INT_MAX check that the step is limited to the valid lines without an integer
  // overflow on the way.
  for (int step : {0, 1, -1, 100, INT_MIN, INT_MAX}) {
    t.MoveCursor(step);
    EXPECT_EQ(t.GetCursorLine(), 0);
    EXPECT_EQ(t.GetCursorNode(), &t.GetRoot());
    EXPECT_EQ(t.GetCursorPath(), "");
    EXPECT_EQ(t.GetCursorSubIndex(), -1);
  }
}

TEST(TuningLines, ClosedAndDeletedBranches) {
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText(kTree));
  // Root open: root, Fog, Water, Top. Hidden takes no line: all its leaves are deleted.
  EXPECT_EQ(t.GetRoot().GetLineCount(), 4);
  // A closed branch counts itself and nothing below it.
  EXPECT_EQ(t.GetRoot().FindBranch("Fog")->GetLineCount(), 1);
  EXPECT_EQ(t.GetRoot().FindBranch("Hidden")->GetLineCount(), 0);
  t.GetRoot().SetOpen(false);
  EXPECT_EQ(t.GetRoot().GetLineCount(), 1);
}

// Line by line: what each line of the open tree is.
TEST(TuningLines, GetLineWalksBranchesThenLeaves) {
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText(kTree));
  TuningControl::CBranch& root = t.GetRoot();
  TuningControl::CBranch* fog = root.FindBranch("Fog");
  fog->SetOpen(true);
  fog->FindBranch("Controller")->SetOpen(true);
  fog->FindLeaf("Points")->SetOpen(true);
  struct Expected {
    TuningControl::CNode* node;
    // -1 for a branch or for the heading line of an array, 0 for a leaf with one value, and the
    // value's index for an open array.
    int sub;
    const char* path;
  };
  TuningControl::CBranch* controller = fog->FindBranch("Controller");
  TuningControl::CLeaf* points = fog->FindLeaf("Points");
  // At each level the branches come before the leaves, so Controller stands before Density even
  // though the text defines it later. An open array shows its heading first and then its values.
  const std::vector<Expected> lines = {
      {&root, -1, ""},
      {fog, -1, "Fog"},
      {controller, -1, "Fog.Controller"},
      {controller->FindLeaf("Speed"), 0, "Fog.Controller.Speed"},
      {fog->FindLeaf("Density"), 0, "Fog.Density"},
      {points, -1, "Fog.Points"},
      {points, 0, "Fog.Points"},
      {points, 1, "Fog.Points"},
      {points, 2, "Fog.Points"},
      {root.FindBranch("Water"), -1, "Water"},
      {root.FindLeaf("Top"), 0, "Top"},
  };
  ASSERT_EQ(root.GetLineCount(), static_cast<int>(lines.size()));
  // The heading plus three values.
  EXPECT_EQ(points->GetLineCount(), 4);
  for (size_t i = 0; i < lines.size(); ++i) {
    TuningControl::CLineRecord r = root.GetLine(static_cast<int>(i), "");
    EXPECT_EQ(r.m_pNode, lines[i].node) << i;
    EXPECT_EQ(r.m_nSubIndex, lines[i].sub) << i;
    EXPECT_EQ(r.m_Path, lines[i].path) << i;
    // And LineOfPath finds the same line back.
    EXPECT_EQ(root.LineOfPath(TuningControl::SplitName(lines[i].path), lines[i].sub), i == 0 ? 0 : static_cast<int>(i))
        << i;
  }
  // The first index past the end gives an empty record instead of the last line.
  TuningControl::CLineRecord none = root.GetLine(static_cast<int>(lines.size()), "");
  EXPECT_EQ(none.m_pNode, nullptr);
  EXPECT_EQ(none.m_Path, "");
}

TEST(TuningLines, MoveCursorClampsAndHighlights) {
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText(kTree));
  t.MoveCursor(3);
  TuningControl::CLeaf* top = t.GetRoot().FindLeaf("Top");
  EXPECT_EQ(t.GetCursorLine(), 3);
  EXPECT_EQ(t.GetCursorNode(), top);
  EXPECT_TRUE(top->m_bHighlighted);
  EXPECT_EQ(t.GetCursorPath(), "Top");
  t.MoveCursor(50);
  EXPECT_EQ(t.GetCursorLine(), 3);
  // 3 - 2 = 1, counted from the clamped line and not from the 53 the step of 50 would have
  // reached.
  t.MoveCursor(-2);
  EXPECT_EQ(t.GetCursorLine(), 1);
  // Moving on must take the mark off the old node, otherwise two lines would appear selected.
  EXPECT_FALSE(top->m_bHighlighted);
  EXPECT_TRUE(t.GetRoot().FindBranch("Fog")->m_bHighlighted);
  t.MoveCursor(-50);
  EXPECT_EQ(t.GetCursorLine(), 0);
  EXPECT_TRUE(t.GetRoot().m_bHighlighted);
}

TEST(TuningLines, SelectPathOnArrayValue) {
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText(kTree));
  TuningControl::CLeaf* points = t.GetRoot().FindBranch("Fog")->FindLeaf("Points");
  // The array is opened here, while Fog is left closed so that SelectPath has to open it on the
  // way.
  points->SetOpen(true);
  t.SelectPath({"Fog", "Points"}, 1);
  EXPECT_TRUE(t.GetRoot().FindBranch("Fog")->m_bOpen);
  // root, Fog, Controller, Density, Points, [0], [1]
  EXPECT_EQ(t.GetCursorLine(), 6);
  EXPECT_EQ(t.GetCursorNode(), points);
  EXPECT_EQ(t.GetCursorSubIndex(), 1);
  EXPECT_EQ(points->m_nSelectedSubIndex, 1);
  EXPECT_TRUE(points->m_bHighlighted);

  // Moving onto the array value line from elsewhere gives the same sub-index.
  t.MoveCursor(-6);
  t.MoveCursor(6);
  EXPECT_EQ(t.GetCursorNode(), points);
  EXPECT_EQ(t.GetCursorSubIndex(), 1);

  // -1 asks for the array's heading, two lines above the value with index 1.
  t.SelectPath({"Fog", "Points"}, -1);
  EXPECT_EQ(t.GetCursorLine(), 4);
  EXPECT_EQ(t.GetCursorSubIndex(), -1);
}

TEST(TuningLines, SelectPathMissingPartsAndInvisibleNodes) {
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText(kTree));
  t.SelectPath({"Fog", "Nope"}, -1);  // the last part is missing: its parent's line
  EXPECT_EQ(t.GetCursorPath(), "Fog");
  EXPECT_EQ(t.GetCursorLine(), 1);
  t.SelectPath({"Nope", "Speed"}, -1);  // an earlier part is missing: line 0
  EXPECT_EQ(t.GetCursorLine(), 0);
  t.SelectPath({"Hidden", "A"}, -1);  // an invisible node: line 0
  EXPECT_EQ(t.GetCursorLine(), 0);
  t.SelectPath({"Fog", "Controller", "Speed"}, -1);
  EXPECT_EQ(t.GetCursorPath(), "Fog.Controller.Speed");
  t.SelectPath({}, -1);  // empty: the line stays and is read again
  EXPECT_EQ(t.GetCursorPath(), "Fog.Controller.Speed");
}

TEST(TuningLines, ClearHighlightReachesEveryNode) {
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText(kTree));
  TuningControl::CLeaf* speed = t.GetRoot().FindBranch("Fog")->FindBranch("Controller")->FindLeaf("Speed");
  // Set by hand on a leaf inside closed branches, so the clearing has to walk the tree itself and
  // not just the lines on show.
  speed->m_bHighlighted = true;
  t.GetRoot().FindBranch("Water")->m_bHighlighted = true;
  t.GetRoot().ClearHighlight();
  EXPECT_FALSE(speed->m_bHighlighted);
  EXPECT_FALSE(t.GetRoot().FindBranch("Water")->m_bHighlighted);
}

TEST(TuningDrawing, AddHighlightColour) {
  TuningColour base{0.5f, 0.25f, 0.0f, 0.5f};
  TuningColour add{0.75f, 0.25f, 0.5f, 0.0f};
  // The colour channels are added and limited to 1: red is 0.5 + 0.75 = 1.25 and becomes 1, green
  // is 0.25 + 0.25 = 0.5. Alpha is not a sum, which would be 0.5 here; a highlighted colour comes
  // out opaque.
  TuningColour c = TuningControl::AddHighlightColour(base, add, true);
  EXPECT_EQ(c.r, 1.0f);
  EXPECT_EQ(c.g, 0.5f);
  EXPECT_EQ(c.b, 0.5f);
  EXPECT_EQ(c.a, 1.0f);
  TuningColour same = TuningControl::AddHighlightColour(base, add, false);
  EXPECT_EQ(same.r, 0.5f);
  EXPECT_EQ(same.a, 0.5f);
}

TEST(TuningDrawing, DrawLinePlacesTheCursorLineAtTheOrigin) {
  TuningPanelStyle style;
  style.nTabShift = 20;
  style.fScale = 1.5f;
  // The fractions .7 and .9 show that positions are cut to whole pixels and not rounded.
  style.fPosX = 100.7f;
  style.fPosY = 50.9f;
  RecordingOutput out;
  TuningColour colour{1, 1, 1, 1};
  EXPECT_EQ(TuningControl::DrawLine(out, style, 5, 2, "- ", "Fog", colour, 5), 50);
  ASSERT_EQ(out.texts.size(), 2u);
  EXPECT_EQ(out.texts[0].x, 140);
  EXPECT_EQ(out.texts[0].y, 50);
  EXPECT_EQ(out.texts[1].x, 160);
  EXPECT_EQ(out.texts[1].text, "Fog");
  EXPECT_EQ(out.texts[1].scale, 1.5f);
  EXPECT_TRUE(out.rects.empty());

  style.bBackground = true;
  style.fBackgroundDx = 2.5f;
  style.fBackgroundDy = 1.5f;
  // Drops the texts of the first call, so the indexes below start at 0 again.
  out = RecordingOutput();
  TuningControl::DrawLine(out, style, 3, 0, "", "Speed", colour, 5);
  // The empty prefix is still queued as a piece of width 0, which is why the name is again at
  // index 1.
  ASSERT_EQ(out.texts.size(), 2u);
  EXPECT_EQ(out.texts[1].x, 100);
  EXPECT_EQ(out.texts[1].y, 2);  // 16 * -2 * 1.5 + 50.9
  ASSERT_EQ(out.rects.size(), 1u);
  // The box is the text widened on both sides: 100 - 2.5 gives 97 and 100 + 50 + 2.5 gives 152.
  // Its top is 2 - 1.5, cut to 0.
  EXPECT_EQ(out.rects[0].x0, 97);
  EXPECT_EQ(out.rects[0].y0, 0);
  EXPECT_EQ(out.rects[0].x1, 152);
  EXPECT_EQ(out.rects[0].y1, 27);  // 2 + 24 + 1.5
}

struct DetailsCase {
  const char* line;
  bool details;
  const char* drawn;
};

void PrintTo(const DetailsCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.line)); }

class TuningDrawDetails : public testing::TestWithParam<DetailsCase> {};

TEST_P(TuningDrawDetails, Pieces) {
  const DetailsCase& c = GetParam();
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText(c.line));
  TuningControl::CLeaf* leaf = t.GetLeaf("A");
  RecordingOutput out;
  TuningPanelStyle style;
  // The odd start position 7, 9 makes a piece drawn at the origin stand out.
  int width = leaf->DrawDetails(out, style, 7, 9, TuningColour{}, c.details);
  EXPECT_EQ(out.Joined(), c.drawn);
  EXPECT_EQ(width, static_cast<int>(std::string(c.drawn).size()) * 10);
  // The pieces must join without gaps or overlaps: x grows by the width of the piece before, and y
  // stays the same.
  int x = 7;
  for (const auto& text : out.texts) {
    EXPECT_EQ(text.x, x);
    EXPECT_EQ(text.y, 9);
    x += static_cast<int>(text.text.size()) * 10;
  }
}

// With details on, the step comes first and then the bounds. A line without a step shows 10 to the
// power 0, which is 1. The ten decimals show the float nearest to 0.01, hence 0.0099999998, while
// an int is printed whole. One missing bound becomes "..", two missing bounds drop the brackets,
// and a bool draws nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, TuningDrawDetails,
    testing::Values(DetailsCase{"A 1.5", false, "(..)"}, DetailsCase{"A 1.5", true, "(1.0000000000)"},
                    DetailsCase{"A 1 0.01 <0,2>", true, "(0.0099999998 [0.0000000000 - 2.0000000000])"},
                    DetailsCase{"A 1 0.01 <,2>", true, "(0.0099999998 [.. - 2.0000000000])"},
                    DetailsCase{"A 1 0.01 <-1,>", true, "(0.0099999998 [-1.0000000000 - ..])"},
                    DetailsCase{"A 3 10 <0,100> (int)", true, "(10 [0 - 100])"},
                    DetailsCase{"A 1 (bool)", true, ""},
                    DetailsCase{"A 1 0.1 {One=1}", true, "(0.1000000015)"}),
                         hmtest::CaseName());

}  // namespace
