// The tuning panel's drawing over a recording text output: which lines are drawn, where, in
// which colours, and what each line reads.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Utils/TuningControl.h"

namespace {

// Every character is 6 pixels wide; lines are 10 high.
class RecordingOutput : public TuningControl::CTextOutput {
 public:
  struct Text {
    std::string text;
    int x, y;
    TuningColour colour;
    float scale;
  };
  struct Rect {
    int x0, y0, x1, y1;
  };
  int AddText(const std::string& text, int x, int y, const TuningColour& colour, float scale) override {
    texts.push_back({text, x, y, colour, scale});
    return static_cast<int>(6 * text.size() * scale);
  }
  int GetLineHeight() const override { return 10; }
  void DrawRect(int x0, int y0, int x1, int y1, const TuningColour&) override { rects.push_back({x0, y0, x1, y1}); }

  // The texts of each drawn row, joined, by y.
  std::map<int, std::string> Rows() const {
    std::map<int, std::string> rows;
    for (const Text& t : texts) rows[t.y] += t.text;
    return rows;
  }
  int FirstX(int y) const {
    for (const Text& t : texts)
      if (t.y == y) return t.x;
    return -1;
  }

  std::vector<Text> texts;
  std::vector<Rect> rects;
};

TuningPanelStyle Style(int window) {
  TuningPanelStyle s;
  s.Leaves = {0.5f, 0.5f, 0.5f, 1};
  s.Values = {0, 1, 0, 1};
  s.Branches = {0, 0, 1, 1};
  s.Details = {0.25f, 0.25f, 0.25f, 1};
  s.Path = {1, 1, 0, 1};
  s.ActiveAdd = {0.5f, 0, 0, 0};
  s.nTabShift = 20;
  s.fScale = 1;
  s.fPosX = 100;
  s.fPosY = 200;
  s.nShowedParametersDispl = window;
  return s;
}

TEST(TuningPanel, OnlyTheWindowAroundTheCursorIsDrawn) {
  TuningControl t;
  // Root (line 0), A (1), A.L0..A.L8 (2-10).
  ASSERT_TRUE(t.LoadControlText("A.L0 0\nA.L1 1\nA.L2 2\nA.L3 3\nA.L4 4\nA.L5 5\nA.L6 6\nA.L7 7\nA.L8 8\n%A\n"));
  t.MoveCursor(5 - t.GetCursorLine());
  ASSERT_EQ(t.GetCursorLine(), 5);
  RecordingOutput out;
  t.DrawPanel(out, Style(2));
  const std::map<int, std::string> rows = out.Rows();
  // Header at (-2 - n) line heights, then lines 3..7 at (L - 5) line heights from the position.
  std::vector<int> ys;
  for (const auto& row : rows) ys.push_back(row.first);
  EXPECT_EQ(ys, (std::vector<int>{160, 180, 190, 200, 210, 220}));
  EXPECT_EQ(rows.at(160), t.GetCursorPath());
  EXPECT_EQ(out.FirstX(160), 100);
  EXPECT_EQ(rows.at(180).substr(0, 4), "L1 =");
  EXPECT_EQ(rows.at(200).substr(0, 4), "L3 =");
  EXPECT_EQ(rows.at(220).substr(0, 4), "L5 =");
  EXPECT_EQ(out.FirstX(200), 140) << "depth 2 at two tab shifts";
}

TEST(TuningPanel, LinesReadAsTheTreeHoldsThem) {
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText("Speed 1.5\nEnabled 1 (bool)\nPoints[] 3;4\n"));
  RecordingOutput out;
  t.DrawPanel(out, Style(10));
  const std::map<int, std::string> rows = out.Rows();
  std::vector<std::string> lines;
  for (const auto& row : rows) lines.push_back(row.second);
  ASSERT_EQ(lines.size(), 5u);  // header, root, three leaves
  EXPECT_EQ(lines[1], "-  --------");
  EXPECT_EQ(lines[2], "Speed = 1.5000000000 (..)");
  EXPECT_EQ(lines[3], "Enabled = true ");
  EXPECT_EQ(lines[4], "+ Points (..)");
}

// With backgrounds on, a plain leaf's line gets the one behind its name and then the one
// behind the whole line, up to the end of its details.
TEST(TuningPanel, APlainLeafGetsANameAndAWholeLineBackground) {
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText("Speed 1.5\n"));
  TuningPanelStyle style = Style(10);
  style.bBackground = true;
  style.fBackgroundDx = 2;
  style.fBackgroundDy = 1;
  RecordingOutput out;
  t.DrawPanel(out, style);
  // Speed: depth 1 at (120, 210); "Speed" is 30 wide, "Speed = 1.5000000000 (..)" 150.
  std::vector<RecordingOutput::Rect> rects;
  for (const RecordingOutput::Rect& r : out.rects)
    if (r.y0 == 209) rects.push_back(r);
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].x0, 118);
  EXPECT_EQ(rects[0].x1, 152);
  EXPECT_EQ(rects[0].y1, 221);
  EXPECT_EQ(rects[1].x0, 118);
  EXPECT_EQ(rects[1].x1, 272);
  EXPECT_EQ(rects[1].y1, 221);
}

TEST(TuningPanel, AnOpenArrayLeafListsItsValuesOneTabFurther) {
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText("Points[] 3;4 (int)\n"));
  TuningControl::CLeaf* pLeaf = t.GetLeaf("Points");
  ASSERT_NE(pLeaf, nullptr);
  pLeaf->m_bOpen = true;
  RecordingOutput out;
  t.DrawPanel(out, Style(10));
  const std::map<int, std::string> rows = out.Rows();
  // The cursor stands on the root (line 0): Points at 210, its values at 220 and 230.
  ASSERT_TRUE(rows.count(230));
  EXPECT_EQ(rows.at(210), "- Points (..)");
  EXPECT_EQ(rows.at(220), "[0] = 3");
  EXPECT_EQ(rows.at(230), "[1] = 4");
  EXPECT_EQ(out.FirstX(210), 120);
  EXPECT_EQ(out.FirstX(220), 140);
}

// Value lines step down from their leaf's own line, truncating at every step, also over the
// lines that are not drawn; at a fractional scale they drift from the list lines' formula.
TEST(TuningPanel, ValueLinesStepFromTheOwnLineTruncatingEachStep) {
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText("Points[] 3;4;5 (int)\n"));
  TuningControl::CLeaf* pLeaf = t.GetLeaf("Points");
  ASSERT_NE(pLeaf, nullptr);
  pLeaf->m_bOpen = true;
  // root 0, Points 1, [0] 2, [1] 3, [2] 4: the cursor on [2], one line either side.
  t.MoveCursor(4);
  ASSERT_EQ(t.GetCursorLine(), 4);
  TuningPanelStyle style = Style(1);
  style.fScale = 1.25f;
  style.bBackground = true;
  RecordingOutput out;
  t.DrawPanel(out, style);
  // Own line: trunc(-30 x 1.25 + 200) = 162, undrawn; then 174 (undrawn), 186, 198 in steps
  // of 12.5, where the list formula would put the cursor line at 200.
  const std::map<int, std::string> rows = out.Rows();
  std::vector<int> ys;
  for (const auto& row : rows) ys.push_back(row.first);
  EXPECT_EQ(ys, (std::vector<int>{162, 186, 198}));
  EXPECT_EQ(rows.at(162), "Points") << "only the header";
  EXPECT_EQ(rows.at(186), "[1] = 4");
  EXPECT_EQ(rows.at(198), "[2] = 5");
  EXPECT_EQ(out.FirstX(186), 140);
  // Pieces at 7.5 pixels a character, each width truncated: 140, 147, 154, 184; the line's
  // background ends after the value and is one scaled line high.
  std::vector<int> xs;
  for (const RecordingOutput::Text& text : out.texts)
    if (text.y == 186) xs.push_back(text.x);
  EXPECT_EQ(xs, (std::vector<int>{140, 147, 154, 184}));
  bool found = false;
  for (const RecordingOutput::Rect& r : out.rects)
    if (r.y0 == 186) {
      found = true;
      EXPECT_EQ(r.x0, 140);
      EXPECT_EQ(r.x1, 191);
      EXPECT_EQ(r.y1, 198);
    }
  EXPECT_TRUE(found);
  // Only the value under the cursor is highlighted.
  for (const RecordingOutput::Text& text : out.texts) {
    if (text.y == 186) {
      EXPECT_FLOAT_EQ(text.colour.r, text.text == "4" ? 0.0f : 0.5f) << text.text;
    } else if (text.y == 198) {
      EXPECT_FLOAT_EQ(text.colour.r, text.text == "5" ? 0.5f : 1.0f) << text.text;
    }
  }
}

TEST(TuningPanel, HeaderShowsTheCursorPathAndHighlightsFollowTheCursor) {
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText("Fog.Density 0.5\nFog.Controller.Speed 1\n%Fog\n(Fog.Controller)\n"));
  RecordingOutput out;
  TuningPanelStyle style = Style(5);
  style.bBackground = true;
  style.fBackgroundDx = 2;
  style.fBackgroundDy = 1;
  t.DrawPanel(out, style);
  ASSERT_FALSE(out.texts.empty());
  EXPECT_EQ(out.texts[0].text, "Fog.Controller");
  EXPECT_EQ(out.texts[0].y, 200 - 7 * 10);
  // The header's background spans its text.
  ASSERT_FALSE(out.rects.empty());
  EXPECT_EQ(out.rects[0].x0, 98);
  EXPECT_EQ(out.rects[0].y0, 129);
  EXPECT_EQ(out.rects[0].x1, 100 + 6 * 14 + 2);
  EXPECT_EQ(out.rects[0].y1, 130 + 1 + 10);
  // The branch under the cursor is drawn in the branch colour plus the highlight.
  bool found = false;
  for (const RecordingOutput::Text& text : out.texts)
    if (text.text == "Controller" && text.y == 200) {
      found = true;
      EXPECT_FLOAT_EQ(text.colour.r, 0.5f);
      EXPECT_FLOAT_EQ(text.colour.b, 1.0f);
    }
  EXPECT_TRUE(found);
}

}  // namespace
