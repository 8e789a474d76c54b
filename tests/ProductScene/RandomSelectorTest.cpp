// The least-used random choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>
#include <string>

#include "Scene/CRandomSelector.h"
#include "Windows/WinCrt.h"

namespace {

// Pins down how the selector chooses: it gathers the items with the lowest use count, leaving out
// the current one and the excluded ones, draws one of them at random and counts the use. Some
// tests set the selector's public fields directly to reach a given state at once.
TEST(RandomSelector, AnEmptySelectorGivesTheDefaultAndChangesNothing) {
  CRandomSelector<std::shared_ptr<int>> pointers;
  EXPECT_EQ(pointers.Select(), nullptr);
  EXPECT_EQ(pointers.m_nCurrent, 0) << "a new selector starts at index 0";
  CRandomSelector<int> numbers;
  numbers.m_nCurrent = 5;
  EXPECT_EQ(numbers.Select(), 0);
  EXPECT_EQ(numbers.m_nCurrent, 5);
  EXPECT_TRUE(numbers.m_Usage.empty());
}

TEST(RandomSelector, OneItemIsPickedEveryTime) {
  CRandomSelector<std::string> s;
  s.Add("only");
  EXPECT_EQ(s.m_nCurrent, -1);
  for (int i = 1; i <= 5; ++i) {
    // From the second pick on the only item is also the current one, so the bar on repeating has
    // to give way.
    EXPECT_EQ(s.Select(), "only");
    EXPECT_EQ(s.m_Usage[0], i);
  }
}

TEST(RandomSelector, TwoItemsAlternateAndThreeAreEachUsedOnceARound) {
  crt_srand(7);
  CRandomSelector<int> two;
  two.Add(10);
  two.Add(20);
  int last = two.Select();
  for (int i = 0; i < 20; ++i) {
    const int next = two.Select();
    EXPECT_NE(next, last) << "pick " << i;
    last = next;
  }
  CRandomSelector<int> three;
  for (int v : {1, 2, 3}) three.Add(v);
  for (int round = 1; round <= 10; ++round) {
    int seen = 0;
    // Items 1, 2 and 3 set the bits 2, 4 and 8, together 0xE; a repeat within a round would leave
    // one unset.
    for (int k = 0; k < 3; ++k) seen |= 1 << three.Select();
    EXPECT_EQ(seen, 0xE) << "round " << round;
    EXPECT_EQ(three.m_Usage, std::vector<int>({round, round, round}));
  }
}

// The candidate search on set counts, current index and exclusions.
TEST(RandomSelector, TheCandidatesAreTheLeastUsedNeitherCurrentNorExcluded) {
  // In the third row both unused items are out, 2 as current and 3 as excluded, so the lowest
  // count among the rest is 1 and items 0 and 1 remain. In the fifth only the current item is
  // left, and it is allowed.
  struct Case {
    std::vector<int> usage;
    int current;
    std::vector<int> excluded;
    std::vector<int> candidates;
  } cases[] = {
      {{2, 0, 0}, 1, {}, {2}},
      {{0, 0, 0}, -1, {}, {0, 1, 2}},
      {{1, 1, 0, 0}, 2, {3}, {0, 1}},
      {{0, 0}, -1, {0, 1}, {}},
      {{0, 0}, 1, {0}, {1}},
      {{3, 1, 1}, 0, {7, -1}, {1, 2}},
  };
  for (const Case& c : cases) {
    CRandomSelector<int> s;
    for (size_t i = 0; i < c.usage.size(); ++i) s.Add(int(i));
    // Set after the adds, because Add puts the current index back to -1.
    s.m_Usage = c.usage;
    s.m_nCurrent = c.current;
    s.m_Excluded = c.excluded;
    EXPECT_EQ(s.GetLeastUsedCandidates(), c.candidates) << "current " << c.current;
    EXPECT_EQ(s.m_Excluded, c.excluded) << "the current index leaves the excluded list again";
  }
}

TEST(RandomSelector, WithEverythingExcludedThePickIsRandOverAllItems) {
  CRandomSelector<int> s;
  for (int v : {0, 1, 2}) s.Add(v);
  s.m_Excluded = {0, 1, 2};
  crt_srand(3);
  const int expected = crt_rand() % 3;
  crt_srand(3);
  EXPECT_EQ(s.Select(), expected);
  EXPECT_EQ(s.m_Usage[size_t(expected)], 1);
}

TEST(RandomSelector, AddResetsTheCurrentIndexSoTheLastPickMayRepeat) {
  crt_srand(1);
  CRandomSelector<int> s;
  s.Add(0);
  s.Add(1);
  s.Select();
  s.Select();
  EXPECT_EQ(s.m_Usage, std::vector<int>({1, 1}));
  const int last = s.m_nCurrent;
  s.Add(2);
  // Levels all three counts at 1, so only the current index could still keep the last pick out.
  s.m_Usage[2] = 1;
  const std::vector<int>& candidates = s.GetLeastUsedCandidates();
  EXPECT_EQ(candidates.size(), 3u);
  EXPECT_NE(std::find(candidates.begin(), candidates.end(), last), candidates.end());
}

}  // namespace
