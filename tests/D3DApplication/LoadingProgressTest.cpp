#include <gtest/gtest.h>

#include "D3DApplication/CScreensaverApp.h"
#include "common/TestSupport.h"

namespace {

struct ProgressCase {
  DWORD step, steps;
  int lastPercent;
  int percent;
  bool done;
};
void PrintTo(const ProgressCase& c, std::ostream* os) { *os << "step " << c.step << " of " << c.steps << " after " << c.lastPercent; }

class LoadingProgressTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(LoadingProgressTest, GivesThePercentageOrTheEnd) {
  const ProgressCase& c = GetParam();
  const LoadingProgress p = ComputeLoadingProgress(c.step, c.steps, c.lastPercent);
  EXPECT_EQ(p.bDone, c.done);
  if (!c.done) {
    EXPECT_EQ(p.nPercent, c.percent);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LoadingProgressTest,
                         ::testing::Values(ProgressCase{0, 10, -1, 0, false},       // nothing loaded yet
                                           ProgressCase{1, 3, 0, 33, false},        // truncated, not rounded
                                           ProgressCase{2, 3, 33, 66, false},
                                           ProgressCase{99999, 100000, 0, 99, false},  // not rounded up to full
                                           ProgressCase{10, 10, 90, 100, false},    // exactly full
                                           ProgressCase{11, 10, 90, 100, false},    // overrun, full not shown yet
                                           ProgressCase{11, 10, 100, 0, true},      // overrun after full: done
                                           ProgressCase{100010, 10, 100, 0, true},  // the closing call
                                           ProgressCase{0, 0, -1, 0, false},        // no total, no step
                                           ProgressCase{1, 0, -1, 100, false},      // no total: a step fills it
                                           ProgressCase{5, 0, 100, 0, true},
                                           ProgressCase{0xFFFFFFFFu, 0xFFFFFFFFu, 50, 100, false}),
                         hmtest::CaseName());

}  // namespace
