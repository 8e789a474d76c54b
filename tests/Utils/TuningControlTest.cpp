// The tuning tree: lookup and creation by dotted name, value records, node states.
#include <gtest/gtest.h>

#include <cmath>

#include "Utils/TuningControl.h"
#include "common/TestSupport.h"

namespace {

// Checks the tuning tree from the outside in: finding and creating nodes by dotted name, storing
// and printing values, and the deleted, visible, open and modified states of nodes. Each value
// record holds a current number, which game code reaches through the pointer from Get, and a
// loaded number, against which changes are judged. Most trees are built from control text, and
// branch states are then derived from the leaves below them.
typedef TuningControl::CLeafInfo Info;

// Get creates whatever is missing on the path and returns the address of the leaf's first current
// value. Asking again finds the same nodes, so the address is the same and no second Controller
// branch appears.
TEST(TuningTree, GetCreatesBranchesAndBoundLeaf) {
  TuningControl t;
  float* p = t.Get("Fog.Controller.Density");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 0.0f);
  TuningControl::CBranch* fog = t.GetRoot().FindBranch("Fog");
  ASSERT_NE(fog, nullptr);
  TuningControl::CBranch* controller = fog->FindBranch("Controller");
  ASSERT_NE(controller, nullptr);
  TuningControl::CLeaf* leaf = controller->FindLeaf("Density");
  ASSERT_NE(leaf, nullptr);
  EXPECT_TRUE(leaf->m_Values.front().m_bBound);
  EXPECT_FALSE(leaf->IsDeleted());
  EXPECT_EQ(&leaf->m_Values.front().m_fCurrent, p);
  EXPECT_EQ(t.Get("Fog.Controller.Density"), p);
  EXPECT_EQ(fog->m_Children.size(), 1u);
}

// GetLeaf creates like Get but does not mark the value as bound, while HasValue only looks.
TEST(TuningTree, GetLeafCreatesUnboundLeafAndHasValueCreatesNothing) {
  TuningControl t;
  EXPECT_FALSE(t.HasValue("A.B"));
  EXPECT_EQ(t.GetRoot().m_Children.size(), 0u);
  TuningControl::CLeaf* leaf = t.GetLeaf("A.B");
  EXPECT_FALSE(leaf->m_Values.front().m_bBound);
  EXPECT_EQ(leaf->m_Values.size(), 1u);
  EXPECT_TRUE(t.HasValue("A.B"));
  // A exists by now, but as a branch; only leaves count as values.
  EXPECT_FALSE(t.HasValue("A"));
  EXPECT_FALSE(t.HasValue("a.B"));  // names are case-sensitive
}

// The default is used only when the call itself creates the leaf, so the later 7.0 is ignored.
TEST(TuningTree, GetWithDefault) {
  TuningControl t;
  float* p = t.Get("Missing", 5.0f);
  EXPECT_EQ(*p, 5.0f);
  // The default goes to the current value alone. The loaded one stays 0.0, which makes such a leaf
  // count as modified.
  EXPECT_EQ(t.GetLeaf("Missing")->m_Values.front().m_fLoaded, 0.0f);
  EXPECT_EQ(*t.Get("Missing", 7.0f), 5.0f);

  ASSERT_TRUE(t.LoadControlText("Loaded 2\n"));
  EXPECT_EQ(*t.Get("Loaded", 5.0f), 2.0f);
}

// A branch keeps its leaves and its child branches apart, so one name can stand for both. The last
// part of a dotted name is looked up among leaves, the parts before it among branches.
TEST(TuningTree, LeafAndBranchShareAName) {
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText("A.B 1\nA.B.C 2\n"));
  EXPECT_TRUE(t.HasValue("A.B"));
  EXPECT_TRUE(t.HasValue("A.B.C"));
  TuningControl::CBranch* a = t.GetRoot().FindBranch("A");
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a->FindLeaf("B"), nullptr);
  EXPECT_NE(a->FindBranch("B"), nullptr);
  EXPECT_EQ(*t.Get("A.B"), 1.0f);
  EXPECT_EQ(*t.Get("A.B.C"), 2.0f);
}

// Each dot separates two parts, even if one of them is empty, and an empty part is a name like any
// other. Dropping it would make "a..b" and "a.b" the same value.
TEST(TuningTree, EmptyNamePartsStay) {
  EXPECT_EQ(TuningControl::SplitName(""), TuningControl::Path({""}));
  EXPECT_EQ(TuningControl::SplitName("a..b"), TuningControl::Path({"a", "", "b"}));
  EXPECT_EQ(TuningControl::SplitName("a."), TuningControl::Path({"a", ""}));
  TuningControl t;
  *t.Get("a..b") = 3.0f;
  ASSERT_NE(t.GetRoot().FindBranch("a"), nullptr);
  EXPECT_NE(t.GetRoot().FindBranch("a")->FindBranch(""), nullptr);
  EXPECT_EQ(*t.Get("a..b"), 3.0f);
}

// A limit counts only if its flag is set; otherwise its number is ignored.
struct SetCase {
  int type;
  bool hasMin;
  float min;
  bool hasMax;
  float max;
  float input;
  float stored;
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << "type " << c.type << " set " << c.input; }

class TuningValueSet : public testing::TestWithParam<SetCase> {};

TEST_P(TuningValueSet, ClampsAndRounds) {
  const SetCase& c = GetParam();
  Info info;
  info.m_nValueType = c.type;
  info.m_bHasMinimum = c.hasMin;
  info.m_fMinimum = c.min;
  info.m_bHasMaximum = c.hasMax;
  info.m_fMaximum = c.max;
  TuningControl::CValue v(0.0f, &info);
  v.Set(c.input);
  EXPECT_EQ(v.m_fCurrent, c.stored);
}

// With only a maximum of 5, -9 passes unchanged, and with only a minimum of 1, 90 does. Type 2
// stores 0 or 1: 0.3 and -4 become 1, while 1e-11 is close enough to zero to become 0. Type 1
// keeps 2.7 as it is, since rounding is left to the text form.
INSTANTIATE_TEST_SUITE_P(Cases, TuningValueSet,
                         testing::Values(SetCase{0, true, 0, true, 5, 7, 5}, SetCase{0, true, 0, true, 5, -1, 0},
                                         SetCase{0, true, 0, true, 5, 2.5f, 2.5f}, SetCase{0, false, 0, true, 5, -9, -9},
                                         SetCase{0, true, 1, false, 0, 90, 90}, SetCase{2, false, 0, false, 0, 0.3f, 1},
                                         SetCase{2, false, 0, false, 0, 1e-11f, 0}, SetCase{2, false, 0, false, 0, -4, 1},
                                         SetCase{1, false, 0, false, 0, 2.7f, 2.7f}),
                         hmtest::CaseName());

// Integers are cut toward zero, so 2.7 gives 2 and -2.7 gives -2. 1e20 stops at the largest 32-bit
// int, where a bare cast from float would be undefined.
TEST(TuningValue, ToStringByType) {
  Info f, i, b;
  i.m_nValueType = TuningControl::TYPE_INT;
  b.m_nValueType = TuningControl::TYPE_BOOL;
  EXPECT_EQ(TuningControl::CValue(1.5f, &f).ToString(), "1.5000000000");
  EXPECT_EQ(TuningControl::CValue(2.7f, &i).ToString(), "2");
  EXPECT_EQ(TuningControl::CValue(-2.7f, &i).ToString(), "-2");
  EXPECT_EQ(TuningControl::CValue(1e20f, &i).ToString(), "2147483647");
  EXPECT_EQ(TuningControl::CValue(1e-11f, &b).ToString(), "false");
  EXPECT_EQ(TuningControl::CValue(0.5f, &b).ToString(), "true");
  TuningControl::CValue edited(1.0f, &f);
  // Text being edited is shown as typed, in place of the formatted number.
  edited.m_EditText = "1.2";
  EXPECT_EQ(edited.ToString(), "1.2");
}

// The (int) type affects what is shown, not what is stored: the code reading the pointer still
// gets 2.7.
TEST(TuningValue, IntLeafKeepsFraction) {
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText("Count 2.7 (int)\n"));
  EXPECT_EQ(t.GetLeaf("Count")->m_Values.front().ToString(), "2");
  EXPECT_FLOAT_EQ(*t.Get("Count"), 2.7f);
}

// FindLabel gives the index of a label whose value is near enough, or -1. With the default number
// of digits, a difference of 0.0001 is already too much.
TEST(TuningValue, LabelMatchesWithinHalfThePrecision) {
  Info info;
  info.m_Labels.push_back({"Third", 1.33f});
  TuningControl::CValue v(1.33f, &info);
  EXPECT_TRUE(v.m_bShownAsLabel);
  EXPECT_EQ(v.FindLabel(), 0);
  EXPECT_EQ(v.ToString(), "Third");
  // Whether a value is shown as a label is settled at construction. Changing the number afterwards
  // does not switch back to digits, so the text becomes the undefined marker.
  v.m_fCurrent = 1.3301f;
  EXPECT_EQ(v.FindLabel(), -1);
  EXPECT_EQ(v.ToString(), "--Undefined--");
  TuningControl::CValue off(2.0f, &info);
  EXPECT_FALSE(off.m_bShownAsLabel);
  EXPECT_EQ(off.ToString(), "2.0000000000");
  // The last argument forbids the label form even though 1.33 matches.
  TuningControl::CValue notAllowed(1.33f, &info, false);
  EXPECT_FALSE(notAllowed.m_bShownAsLabel);
}

// 1.2 lies 0.2 from "One" and exactly on "OneAndABit", but both are within 0.5, so list order wins
// over closeness.
TEST(TuningValue, FirstMatchingLabelInListOrder) {
  Info info;
  info.m_nDigits = 0;  // within 0.5
  info.m_Labels.push_back({"One", 1.0f});
  info.m_Labels.push_back({"OneAndABit", 1.2f});
  TuningControl::CValue v(1.2f, &info);
  EXPECT_EQ(v.ToString(), "One");
}

// For integers, negative step exponents and digit counts are raised to 0 and positive ones are
// kept, so no fractional steps remain. For booleans both become 0.
TEST(TuningLeaf, SetDataRaisesIntAndZeroesBool) {
  TuningControl::CLeaf leaf;
  Info info;
  info.m_nStepExponent = -2;
  info.m_nDigits = -3;
  info.m_nValueType = TuningControl::TYPE_INT;
  leaf.SetData(info, {1.0f});
  EXPECT_EQ(leaf.m_Info.m_nStepExponent, 0);
  EXPECT_EQ(leaf.m_Info.m_nDigits, 0);
  info.m_nStepExponent = 2;
  info.m_nDigits = 3;
  leaf.SetData(info, {1.0f});
  EXPECT_EQ(leaf.m_Info.m_nStepExponent, 2);
  EXPECT_EQ(leaf.m_Info.m_nDigits, 3);
  info.m_nValueType = TuningControl::TYPE_BOOL;
  leaf.SetData(info, {1.0f});
  EXPECT_EQ(leaf.m_Info.m_nStepExponent, 0);
  EXPECT_EQ(leaf.m_Info.m_nDigits, 0);
}

// Data put in this way is taken as given: 4.0 stays above the maximum of 1.0 and becomes both the
// current and the loaded value. The bound mark is cleared although the pointer from Get still
// works.
TEST(TuningLeaf, SetDataDoesNotClampAndClearsBinding) {
  TuningControl t;
  float* p = t.Get("X");
  Info info;
  info.m_bHasMaximum = true;
  info.m_fMaximum = 1.0f;
  t.Insert({"X"}, info, {4.0f});
  EXPECT_EQ(*p, 4.0f);
  EXPECT_EQ(t.GetLeaf("X")->m_Values.front().m_fLoaded, 4.0f);
  EXPECT_FALSE(t.GetLeaf("X")->m_Values.front().m_bBound);
}

// Callers keep the pointer from Get and read it every frame.
TEST(TuningLeaf, PointerFromGetStaysLiveAcrossSetData) {
  TuningControl t;
  float* p = t.Get("Fog.Points");
  Info array;
  array.m_bArray = true;
  t.Insert({"Fog", "Points"}, array, {1.0f, 2.0f, 3.0f});
  // Going from one value to three must not move the first one. A plain std::vector of values could
  // reallocate here and leave p dangling.
  EXPECT_EQ(*p, 1.0f);
  t.Insert({"Fog", "Points"}, Info(), {9.0f});
  EXPECT_EQ(*p, 9.0f);
  EXPECT_EQ(t.GetLeaf("Fog.Points")->m_Values.size(), 1u);
  t.Insert({"Fog", "Points"}, array, {});  // a leaf never loses its first value
  EXPECT_EQ(*p, 0.0f);
  // The same leaf is given twice in this text, and the later array line wins, so p sees 5.
  ASSERT_TRUE(t.LoadControlText("Fog.Points 4\nFog.Other 1\nFog.Points[] 5;6\n"));
  EXPECT_EQ(*p, 5.0f);
  *p = 8.0f;
  EXPECT_EQ(*t.Get("Fog.Points"), 8.0f);
  EXPECT_EQ(t.Get("Fog.Points"), p);
  // New leaves and branches elsewhere move nothing.
  for (int i = 0; i < 200; ++i) t.Get("Fog.Many" + std::to_string(i));
  EXPECT_EQ(t.Get("Fog.Points"), p);
}

// A branch has no deleted mark of its own in these checks: it counts as deleted when nothing live
// is below it, which includes an empty branch. The root is exempt and stays visible even in an
// empty tree.
TEST(TuningNodes, DeletedAndVisible) {
  TuningControl t;
  EXPECT_FALSE(t.GetRoot().IsDeleted());
  EXPECT_TRUE(t.GetRoot().IsVisible());
  ASSERT_TRUE(t.LoadControlText("#A.X 1\n#A.Y 2\nB.Z 3\n"));
  TuningControl::CBranch* a = t.GetRoot().FindBranch("A");
  TuningControl::CBranch* b = t.GetRoot().FindBranch("B");
  EXPECT_TRUE(a->IsDeleted());
  EXPECT_FALSE(a->IsVisible());
  EXPECT_FALSE(b->IsDeleted());
  EXPECT_TRUE(b->IsVisible());
  TuningControl::CBranch empty;
  EXPECT_TRUE(empty.IsDeleted());
  EXPECT_FALSE(empty.IsVisible());

  // Code asking for a deleted value brings it back.
  t.Get("A.X");
  // One live leaf is enough, as A.Y is still deleted.
  EXPECT_FALSE(a->IsDeleted());
  EXPECT_TRUE(a->IsVisible());

  // Deleting a branch passes down to its leaves, which remain in the tree.
  b->Delete();
  EXPECT_TRUE(b->FindLeaf("Z")->IsDeleted());
  EXPECT_TRUE(t.HasValue("B.Z"));  // a deleted leaf still counts

  // Failing the filter hides a leaf without deleting it; to be visible it has to pass both tests.
  a->SetFiltered(false);
  EXPECT_FALSE(a->FindLeaf("X")->IsVisible());
  EXPECT_FALSE(a->FindLeaf("X")->IsDeleted());
}

// A branch is open by its own flag, by the filter's flag, or because the filter opened something
// below it.
TEST(TuningNodes, OpenAndOpenedByFilter) {
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText("A.B.C 1\n"));
  TuningControl::CBranch* a = t.GetRoot().FindBranch("A");
  TuningControl::CBranch* b = a->FindBranch("B");
  EXPECT_FALSE(a->IsOpen());
  b->m_bOpenedByFilter = true;
  EXPECT_TRUE(a->IsOpen());  // a branch below was opened by the filter
  EXPECT_TRUE(b->IsOpen());
  // Closing also has to clear the filter's flags further down; with B's flag left set, A would
  // still report itself open.
  a->SetOpen(false);
  EXPECT_FALSE(b->m_bOpenedByFilter);
  EXPECT_FALSE(a->IsOpen());
  EXPECT_FALSE(b->IsOpen());
}

// The state comes from comparing numbers, not from a flag set on writing. Changing 1 to 1.5 marks
// A and the root as modified, and writing 1.0 back clears both.
TEST(TuningNodes, IsModifiedComparesWithLoadedValues) {
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText("A.B 1\nC 2\n"));
  EXPECT_FALSE(t.GetRoot().IsModified());
  *t.Get("A.B") = 1.5f;
  EXPECT_TRUE(t.GetRoot().IsModified());
  EXPECT_TRUE(t.GetRoot().FindBranch("A")->IsModified());
  *t.Get("A.B") = 1.0f;
  EXPECT_FALSE(t.GetRoot().IsModified());
  t.Get("New", 3.0f);  // created with 0.0, current 3.0
  EXPECT_TRUE(t.GetRoot().IsModified());
}

// Matching ignores case, so "SPEED" finds both Speed leaves and hides Fog, which has no match.
TEST(TuningNodes, FilterShowsMatchingLeavesAndUnfoldsTheirBranches) {
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText("Fog.Density 1\nFog.Color 2\nWater.Speed 3\nWind.Speed 4\n"));
  t.SetFilter("SPEED");
  TuningControl::CBranch& root = t.GetRoot();
  EXPECT_FALSE(root.FindBranch("Fog")->IsVisible());
  EXPECT_TRUE(root.FindBranch("Water")->IsVisible());
  EXPECT_TRUE(root.FindBranch("Water")->IsOpen());
  // The filter leaves the branch's own open flag alone, so clearing the filter folds the branch
  // again.
  EXPECT_FALSE(root.FindBranch("Water")->m_bOpen);
  EXPECT_EQ(root.GetLineCount(), 5);  // root, Water, Speed, Wind, Speed
  t.SetFilter("");
  EXPECT_TRUE(root.FindBranch("Fog")->IsVisible());
  EXPECT_FALSE(root.FindBranch("Water")->IsOpen());
  // Without a filter the three branches are folded, leaving the root, Fog, Water and Wind.
  EXPECT_EQ(root.GetLineCount(), 4);
}

// Unlike a write through the pointer, SetValue applies the limits, runs the links and tells the
// handler. The handler is declared before the tree, so it outlives the tree that refers to it.
TEST(TuningEditor, SetValueClampsRunsLinksAndTellsTheHandler) {
  struct Handler : TuningControl::CChangeHandler {
    std::string name;
    float value = -1;
    void OnValueChanged(const std::string& n, float& v) override {
      name = n;
      value = v;
    }
  } handler;
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText("Sun.Size 1 0.1 <0,4>\n"));
  t.SetChangeHandler(&handler);
  float seen = -1;
  t.AddParameterLink("Sun.Size", [&](float v) { seen = v; });
  EXPECT_EQ(seen, 1.0f);
  // The limits are 0 and 4, so 9 is stored as 4, and the link and the handler both receive that 4.
  EXPECT_TRUE(t.SetValue("Sun.Size", 0, 9.0f));
  EXPECT_EQ(*t.Get("Sun.Size"), 4.0f);
  EXPECT_EQ(seen, 4.0f);
  EXPECT_EQ(handler.name, "Sun.Size");
  EXPECT_EQ(handler.value, 4.0f);
  // An unknown name is refused and, unlike with Get, no leaf is created for it.
  EXPECT_FALSE(t.SetValue("Sun.Missing", 0, 1.0f));
  EXPECT_FALSE(t.HasValue("Sun.Missing"));
  // The leaf has a single value, so index 1 is out of range.
  EXPECT_FALSE(t.SetValue("Sun.Size", 1, 1.0f));
}

}  // namespace
