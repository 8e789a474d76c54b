// Parameter links and aliases.
#include <gtest/gtest.h>

#include "Utils/CLogFile.h"
#include "Utils/TuningControl.h"
#include "common/TestSupport.h"

namespace {

// Registers functions against one to five dotted names of a tuning tree, and rewrites such names
// through regular-expression aliases. Registering creates missing leaves and calls the function at
// once with the current values, so several tests reset their counters before measuring anything.
// Later runs come from the explicit update calls, which go through the entries kept under each
// name. Adding an alias reaches back to one-name links already registered and moves them to the
// rewritten name, while links over several names stay put.
const char kSceneAlias[] = ".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)";
// Group 1 is lazy and ends at the first underscore after "Bump_"; the greedy part behind it
// swallows everything up to the last dot, which leaves group 2 the final name part. So
// Scene.Materials.Bump_Stone_01.Specular gives "Stone" and "Specular", and the "01" is dropped,
// which is how several materials come to share one value.
const char kSceneReplacement[] = "BumpMaterials.\\1.\\2";

TEST(TuningLinks, OneNameLinkCreatesItsLeafAndRunsAtOnce) {
  TuningControl t;
  std::vector<float> calls;
  t.AddParameterLink("Sun.Size", [&](float v) { calls.push_back(v); });
  // The single 0.0 is the call made during registration, with the value of the leaf just created.
  EXPECT_EQ(calls, std::vector<float>({0.0f}));
  ASSERT_TRUE(t.HasValue("Sun.Size"));
  EXPECT_TRUE(t.GetLeaf("Sun.Size")->m_Values.front().m_bBound);
}

// The leading # loads the leaf as deleted. Reading it for a link clears that state but keeps the
// loaded 4.
TEST(TuningLinks, ReadingRevivesDeletedLeaf) {
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText("#Old 4\n"));
  float seen = 0;
  t.AddParameterLink("Old", [&](float v) { seen = v; });
  EXPECT_EQ(seen, 4.0f);
  EXPECT_FALSE(t.GetLeaf("Old")->IsDeleted());
}

// Leaves are listed in creation order, so the order in which a link looks up its names is visible
// in the tree. Here the second name is looked up first, yet the arguments still arrive in name
// order.
TEST(TuningLinks, MissingLeavesAreCreatedLastNameFirst) {
  TuningControl t;
  float a = -1, b = -1;
  t.AddParameterLink("First", "Second", [&](float x, float y) {
    a = x;
    b = y;
  });
  ASSERT_EQ(t.GetRoot().m_Leaves.size(), 2u);
  EXPECT_EQ(t.GetRoot().m_Leaves.front().first, "Second");
  EXPECT_EQ(t.GetRoot().m_Leaves.back().first, "First");
  EXPECT_EQ(a, 0.0f);
  EXPECT_EQ(b, 0.0f);
}

// The five values differ, so a swapped argument would show. No update call is needed because
// registering already runs the function.
TEST(TuningLinks, ValuesArriveInNameOrderForEveryArity) {
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText("V1 1\nV2 2\nV3 3\nV4 4\nV5 5\n"));
  std::vector<float> got;
  t.AddParameterLink("V3", [&](float a) { got = {a}; });
  EXPECT_EQ(got, std::vector<float>({3}));
  t.AddParameterLink("V2", "V1", [&](float a, float b) { got = {a, b}; });
  EXPECT_EQ(got, std::vector<float>({2, 1}));
  t.AddParameterLink("V1", "V2", "V3", [&](float a, float b, float c) { got = {a, b, c}; });
  EXPECT_EQ(got, std::vector<float>({1, 2, 3}));
  t.AddParameterLink("V4", "V3", "V2", "V1", [&](float a, float b, float c, float d) { got = {a, b, c, d}; });
  EXPECT_EQ(got, std::vector<float>({4, 3, 2, 1}));
  t.AddParameterLink("V1", "V2", "V3", "V4", "V5",
                     [&](float a, float b, float c, float d, float e) { got = {a, b, c, d, e}; });
  EXPECT_EQ(got, std::vector<float>({1, 2, 3, 4, 5}));
}

// A link has one entry for each name it was given, and updating all goes through entries, not
// functions. A two-name link therefore runs twice, even when both names are the same.
TEST(TuningLinks, UpdateAllRunsEachLinkOncePerName) {
  TuningControl t;
  int one = 0, two = 0, same = 0, five = 0;
  t.AddParameterLink("A", [&](float) { ++one; });
  t.AddParameterLink("A", "B", [&](float, float) { ++two; });
  t.AddParameterLink("C", "C", [&](float, float) { ++same; });
  t.AddParameterLink("A", "B", "C", "D", "E", [&](float, float, float, float, float) { ++five; });
  // Drops the runs made by registration, leaving just those of the update.
  one = two = same = five = 0;
  t.UpdateAllParameterLinks();
  EXPECT_EQ(one, 1);
  EXPECT_EQ(two, 2);
  EXPECT_EQ(same, 2);
  EXPECT_EQ(five, 5);
}

// Entries of one name run by number of names first and by registration order second: "a2" comes
// before "ba" although it was registered later.
TEST(TuningLinks, UpdateByNameRunsOnlyThatNamesEntriesInOrder) {
  TuningControl t;
  std::vector<std::string> order;
  t.AddParameterLink("A", [&](float) { order.push_back("a1"); });
  t.AddParameterLink("B", "A", [&](float, float) { order.push_back("ba"); });
  t.AddParameterLink("A", [&](float) { order.push_back("a2"); });
  t.AddParameterLink("B", [&](float) { order.push_back("b"); });
  // "A" is given twice, so this link has two entries under A and runs twice; its entry under B is
  // not touched by updating A.
  t.AddParameterLink("A", "A", "B", [&](float, float, float) { order.push_back("aab"); });
  order.clear();
  t.UpdateParameterLinks("A");
  EXPECT_EQ(order, std::vector<std::string>({"a1", "a2", "ba", "aab", "aab"}));
}

// Removal by one name must also clear the link's entries under its other names. If "ba" were
// dropped under A only, its entry under B would still run when everything is updated.
TEST(TuningLinks, RemovingByNameDropsEveryLinkThatReadsTheValueUnderAllItsNames) {
  TuningControl t;
  std::vector<std::string> order;
  t.AddParameterLink("A", [&](float) { order.push_back("a"); });
  t.AddParameterLink("B", "A", [&](float, float) { order.push_back("ba"); });
  t.AddParameterLink("B", [&](float) { order.push_back("b"); });
  t.AddParameterLink("C", "D", "E", "F", "A", [&](float, float, float, float, float) { order.push_back("cdefa"); });
  t.AddParameterLink("C", [&](float) { order.push_back("c"); });
  t.RemoveParameterLinks("A");
  order.clear();
  t.UpdateAllParameterLinks();
  EXPECT_EQ(order, std::vector<std::string>({"b", "c"}));
  // A name without links is accepted and changes nothing.
  t.RemoveParameterLinks("Nothing");
  t.AddParameterLink("A", [&](float) { order.push_back("a again"); });
  order.clear();
  t.UpdateParameterLinks("A");
  EXPECT_EQ(order, std::vector<std::string>({"a again"}));
}

// The pointer leads straight to the stored float, so a write goes unnoticed. Code that writes this
// way has to call UpdateParameterLinks itself before linked functions see the 7.
TEST(TuningLinks, WritingThroughThePointerRunsNoLink) {
  TuningControl t;
  int runs = 0;
  float seen = 0;
  t.AddParameterLink("X", [&](float v) {
    ++runs;
    seen = v;
  });
  *t.Get("X") = 7.0f;
  EXPECT_EQ(runs, 1);
  t.UpdateParameterLinks("X");
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(seen, 7.0f);
}

// The function is checked before the name is looked up, so a refused link leaves a log line but no
// leaf behind.
TEST(TuningLinks, EmptyFunctionIsRefused) {
  TuningControl t;
  t.AddParameterLink("X", TuningControl::LinkFunction1());
  EXPECT_NE(g_Log.GetText().find("TuningControl::AddParameterLink empty function for \"X\""),
            std::string::npos);
  t.UpdateAllParameterLinks();  // nothing to call, nothing crashes
  EXPECT_FALSE(t.HasValue("X"));
}

// Registering under a name whose link is running must not disturb that run. The flag limits the
// outer function to one registration; without it, each update would add another inner link and the
// counts would grow.
TEST(TuningLinks, LinkMayRegisterAnotherLink) {
  TuningControl t;
  int inner = 0;
  bool added = false;
  t.AddParameterLink("X", [&](float) {
    if (added) return;
    added = true;
    t.AddParameterLink("X", [&](float) { ++inner; });
  });
  // This run comes from the inner registration, nested inside the outer one.
  EXPECT_EQ(inner, 1);
  t.UpdateParameterLinks("X");
  EXPECT_EQ(inner, 2);
}

// An empty resolved text means that the alias did not match.
struct AliasCase {
  const char* name;
  const char* expression;
  const char* replacement;
  const char* resolved;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AliasCase.
void PrintTo(const AliasCase& c, std::ostream* os) { *os << c.name << " ~ " << c.expression; }

class TuningResolveAlias : public testing::TestWithParam<AliasCase> {};

TEST_P(TuningResolveAlias, Rewrites) {
  const AliasCase& c = GetParam();
  TuningControl t;
  t.AddAlias(c.expression, c.replacement);
  EXPECT_EQ(t.ResolveAlias(c.name), c.resolved);
}

// The last four cases fix the replacement syntax: & and \0 insert the whole match, \1 a group, and
// \& a plain ampersand. A group that does not exist or took no part in the match inserts nothing,
// and a lone backslash at the end is dropped. Materials.Bump_Stone.Specular fails to match because
// no underscore follows "Stone".
INSTANTIATE_TEST_SUITE_P(
    Cases, TuningResolveAlias,
    testing::Values(AliasCase{"Scene.Materials.Bump_Stone_01.Specular", kSceneAlias, kSceneReplacement,
                              "BumpMaterials.Stone.Specular"},
                    AliasCase{"Materials.bump_Wood_a_b.x.Gloss", kSceneAlias, kSceneReplacement,
                              "BumpMaterials.Wood.Gloss"},
                    AliasCase{"Materials.Bump_Stone.Specular", kSceneAlias, kSceneReplacement, ""},
                    AliasCase{"XMaterials.Bump_A_B.C.Extra", kSceneAlias, kSceneReplacement, "BumpMaterials.A.Extra"},
                    AliasCase{"abc", "b", "x", ""},  // a partial match rewrites nothing
                    AliasCase{"abc", "a(b)c", "[&]", "[abc]"},
                    AliasCase{"abc", "a(b)c", "\\0-\\1-\\2-\\&-\\\\", "abc-b--&-\\"},
                    AliasCase{"abc", "a(b)c", "end\\", "end"},
                    AliasCase{"abc", "a(x)?bc", "[\\1]", "[]"}),
                         hmtest::CaseName());

// Both expressions match A.B, so the order of adding decides. A name without a match resolves to
// an empty string, not to itself.
TEST(TuningAliases, FirstMatchingAliasWins) {
  TuningControl t;
  t.AddAlias("A\\.(.*)", "First.\\1");
  t.AddAlias("A\\.B", "Second");
  EXPECT_EQ(t.ResolveAlias("A.B"), "First.B");
  EXPECT_EQ(t.ResolveAlias("C"), "");
}

TEST(TuningAliases, BadExpressionIsLoggedAndIgnored) {
  TuningControl t;
  t.AddAlias("(unclosed", "x");
  EXPECT_NE(g_Log.GetText().find("TuningControl::AddAlias bad expression \"(unclosed\""),
            std::string::npos);
  EXPECT_EQ(t.ResolveAlias("(unclosed"), "");
}

// Follows two links through an alias that sends both of their names to one leaf, then checks what
// stays behind under the old names.
TEST(TuningAliases, SceneAliasMovesOneNameLinksOntoSharedValues) {
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText("Scene.Materials.Bump_Stone_01.Specular 0.3\n"
                                "Scene.Materials.Bump_Stone_02.Specular 0.4\n"));
  std::vector<float> first, second;
  int pair = 0;
  t.AddParameterLink("Scene.Materials.Bump_Stone_01.Specular", [&](float v) { first.push_back(v); });
  t.AddParameterLink("Scene.Materials.Bump_Stone_02.Specular", [&](float v) { second.push_back(v); });
  t.AddParameterLink("Scene.Materials.Bump_Stone_01.Specular", "Other", [&](float, float) { ++pair; });
  // Adding the alias does the move at once: old leaves are marked deleted and the moved functions
  // run again.
  t.AddAlias(kSceneAlias, kSceneReplacement);

  EXPECT_TRUE(t.GetLeaf("Scene.Materials.Bump_Stone_01.Specular")->IsDeleted());
  EXPECT_TRUE(t.GetLeaf("Scene.Materials.Bump_Stone_02.Specular")->IsDeleted());
  ASSERT_TRUE(t.HasValue("BumpMaterials.Stone.Specular"));
  TuningControl::CLeaf* shared = t.GetLeaf("BumpMaterials.Stone.Specular");
  EXPECT_FALSE(shared->IsDeleted());
  EXPECT_TRUE(shared->m_Values.front().m_bBound);
  // Each function ran with the new leaf's value; both now follow it.
  EXPECT_EQ(first, std::vector<float>({0.3f, 0.0f}));
  // The shared leaf starts at 0.0; neither 0.3 nor 0.4 is carried over from the old leaves.
  EXPECT_EQ(second, std::vector<float>({0.4f, 0.0f}));
  *t.Get("BumpMaterials.Stone.Specular") = 0.9f;
  t.UpdateParameterLinks("BumpMaterials.Stone.Specular");
  EXPECT_EQ(first.back(), 0.9f);
  EXPECT_EQ(second.back(), 0.9f);
  t.UpdateParameterLinks("Scene.Materials.Bump_Stone_01.Specular");
  EXPECT_EQ(first.size(), 3u);  // no one-name entry is left under the old name

  // Links over several names keep their names; updating all keeps the old leaves hidden.
  pair = 0;
  t.UpdateAllParameterLinks();
  // Two runs, one for each of its names, show that the pair link was not moved.
  EXPECT_EQ(pair, 2);
  EXPECT_EQ(first.back(), 0.9f);
  EXPECT_TRUE(t.GetLeaf("Scene.Materials.Bump_Stone_02.Specular")->IsDeleted());

  // A link added later under an old-style name keeps that name.
  float late = -1;
  // Aliases are applied when they are added, not when a link is registered, so this one reads its
  // own new leaf and misses the 0.1 written to the shared one.
  t.AddParameterLink("Scene.Materials.Bump_Stone_03.Specular", [&](float v) { late = v; });
  *t.Get("BumpMaterials.Stone.Specular") = 0.1f;
  t.UpdateParameterLinks("BumpMaterials.Stone.Specular");
  EXPECT_EQ(late, 0.0f);
}

// The move creates the shared leaf only if it is missing, so the loaded 0.6 survives and reaches
// the function.
TEST(TuningAliases, ExistingSharedValueIsKept) {
  TuningControl t;
  ASSERT_TRUE(t.LoadControlText("BumpMaterials.Stone.Specular 0.6\n"));
  float v = -1;
  t.AddParameterLink("Materials.Bump_Stone_x.Specular", [&](float f) { v = f; });
  t.AddAlias(kSceneAlias, kSceneReplacement);
  EXPECT_EQ(v, 0.6f);
}

// A later alias is matched against the names links have now, not those they were registered with:
// A.X becomes B.X, then C.X, and B.X is deleted in its turn.
TEST(TuningAliases, LaterAliasMovesProducedNamesAgain) {
  TuningControl t;
  float v = -1;
  t.AddParameterLink("A.X", [&](float f) { v = f; });
  t.AddAlias("A\\.(.*)", "B.\\1");
  ASSERT_TRUE(t.HasValue("B.X"));
  t.AddAlias("B\\.(.*)", "C.\\1");
  EXPECT_TRUE(t.GetLeaf("B.X")->IsDeleted());
  *t.Get("C.X") = 5.0f;
  t.UpdateParameterLinks("C.X");
  EXPECT_EQ(v, 5.0f);
}

// An alias that maps a name onto itself must not lose the name's links.
TEST(TuningAliases, NameResolvingToItselfKeepsItsLinks) {
  TuningControl t;
  int runs = 0;
  t.AddParameterLink("Keep.Me", [&](float) { ++runs; });
  t.AddAlias("Keep\\.Me", "Keep.Me");
  // A move deletes the leaf under the old name, which here is also the new one.
  EXPECT_FALSE(t.GetLeaf("Keep.Me")->IsDeleted());
  runs = 0;
  t.UpdateParameterLinks("Keep.Me");
  EXPECT_EQ(runs, 1);
}

}  // namespace
