// FormatString and FastSqrt.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Utils/FastSqrt.h"
#include "Utils/FormatString.h"

namespace {

// Compares FormatString with the expected whole text at lengths around 4090 and 4096 and well past
// them, where a fixed-size buffer would cut the result, and FastSqrt with std::sqrt of an input
// whose low mantissa bits are cleared.
TEST(FormatString, FormatsWholeTextsOfAnyLength) {
  for (size_t n : {1u, 4089u, 4090u, 4091u, 4095u, 4096u, 10000u}) {
    std::string s(n, 'a');
    EXPECT_EQ(FormatString("%s", s.c_str()), s) << n;
  }
  EXPECT_EQ(FormatString("%s\\%03d.%s", "C:\\dir", 7, "log"), "C:\\dir\\007.log");
}

TEST(FormatString, EmptyOutputIsEmpty) {
  EXPECT_EQ(FormatString("%s", ""), "");
}

TEST(FastSqrt, MatchesTheRootOfTheTruncatedInput) {
  EXPECT_EQ(FastSqrt(0.0f), 0.0f);
  EXPECT_EQ(FastSqrt(1.0f), 1.0f);
  EXPECT_EQ(FastSqrt(4.0f), 2.0f);
  EXPECT_EQ(FastSqrt(2.0f), std::sqrt(2.0f));
  for (float x : {0.001f, 0.3f, 3.0f, 17.5f, 123456.0f, 1.0e20f}) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    bits &= ~0xFFu;  // the table sees the top 15 mantissa bits only
    float truncated;
    std::memcpy(&truncated, &bits, sizeof(bits));
    EXPECT_EQ(FastSqrt(x), std::sqrt(truncated)) << x;
    // Clearing eight of the 23 mantissa bits lowers x by less than 2^-15 of itself, about 3e-5,
    // and the root by half that share.
    EXPECT_NEAR(FastSqrt(x), std::sqrt(x), std::sqrt(x) * 1e-4f) << x;
  }
}

}  // namespace
