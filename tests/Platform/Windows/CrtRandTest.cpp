/*
 * Checks crt_rand and crt_srand against fixed sequences for four seeds, for the 0 to 32767 range
 * over 10000 draws, and for a state of its own in each thread. Draw collects values in call order
 * from whichever thread calls it, so an expected list fits only the seed last set there.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Windows/WinCrt.h"

namespace {

std::vector<int> Draw(int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(crt_rand());
  return v;
}

}  // namespace

TEST(CrtRand, KnownSequences) {
  struct Case { unsigned seed; std::vector<int> first; } cases[] = {
      {1, {41, 18467, 6334, 26500, 19169}},
      {0, {38, 7719, 21238, 2437, 8855}},
      {12345, {7584, 19164, 25795, 22125, 5828}},
      {0xFFFFFFFFu, {35, 29739, 3374, 11141, 31308}},
  };
  for (const auto& c : cases) {
    crt_srand(c.seed);
    EXPECT_EQ(Draw(5), c.first) << c.seed;
  }
}

TEST(CrtRand, StaysWithinFifteenBitsOverALongRun) {
  crt_srand(1);
  int lo = CRT_RAND_MAX, hi = 0, last = 0;
  for (int i = 0; i < 10000; ++i) {
    last = crt_rand();
    lo = std::min(lo, last);
    hi = std::max(hi, last);
  }
  EXPECT_EQ(last, 18796);  // the 10000th value after seed 1
  EXPECT_GE(lo, 0);
  EXPECT_LE(hi, CRT_RAND_MAX);
  EXPECT_GT(hi, 32000);  // the whole range is used
  EXPECT_EQ(CRT_RAND_MAX, 32767);
}

TEST(CrtRand, EachThreadStartsFromSeedOneAndKeepsItsOwnState) {
  crt_srand(12345);
  const int mainFirst = crt_rand();
  std::vector<int> other;
  std::thread([&] { other = Draw(3); }).join();
  EXPECT_EQ(other, (std::vector<int>{41, 18467, 6334}));
  // The other thread's draws did not advance this thread's state.
  EXPECT_EQ(mainFirst, 7584);
  EXPECT_EQ(crt_rand(), 19164);

  // Seeding another thread must not reseed this one: after 7584 and 19164 its third value for seed
  // 12345, 25795, still comes next.
  std::vector<int> seeded;
  std::thread([&] {
    crt_srand(0);
    seeded = Draw(2);
  }).join();
  EXPECT_EQ(seeded, (std::vector<int>{38, 7719}));
  EXPECT_EQ(crt_rand(), 25795);
}
