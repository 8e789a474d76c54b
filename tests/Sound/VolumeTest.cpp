// The volume law between percent and hundredths of a decibel, and the mapping into a range.
#include <gtest/gtest.h>

#include "Sound/SoundDevice.h"

namespace {

// The expected values follow 5000 * log10(percent / 100), so 50 gives -1505 and 10 gives -5000.
// The result is held at -10000, which 1 percent reaches exactly and which 0 and negative percents
// share.
TEST(VolumeLawTest, PercentToHundredthsOfADecibelAndBack) {
  const struct {
    int percent;
    LONG volume;
  } cases[] = {{0, -10000}, {100, 0}, {50, -1505}, {10, -5000}, {1, -10000}, {25, -3010}, {-5, -10000}};
  for (const auto& c : cases) EXPECT_EQ(PercentToDirectSoundVolume(c.percent), c.volume) << c.percent;
  const struct {
    LONG volume;
    int percent;
  } back[] = {{-10000, 0}, {0, 100}, {-1505, 50}, {-5000, 10}, {-775, 70}, {-20000, 0}};
  for (const auto& c : back) EXPECT_EQ(DirectSoundVolumeToPercent(c.volume), c.percent) << c.volume;
  // One percent sits on the floor of -10000, which reads back as 0, so the round trip starts at 2.
  for (int p = 2; p <= 100; ++p) EXPECT_NEAR(DirectSoundVolumeToPercent(PercentToDirectSoundVolume(p)), p, 1) << p;
}

TEST(VolumeLawTest, AVolumeMapsIntoItsRange) {
  // The mapping is minimum + percent * (maximum - minimum) / 100. It also holds for a reversed
  // range: 50 in 60..20 is 60 - 20 = 40.
  const struct {
    int percent, minimum, maximum, mapped;
  } cases[] = {{100, 0, 50, 50}, {0, 0, 50, 0},    {50, 0, 50, 25},  {77, 0, 100, 77}, {100, 20, 60, 60},
               {0, 20, 60, 20},  {50, 60, 20, 40}, {100, 90, 10, 10}, {0, 90, 10, 90}, {100, 0, 0, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(MapVolumeToRange(c.percent, c.minimum, c.maximum), c.mapped)
        << c.percent << " in " << c.minimum << ".." << c.maximum;
}

}  // namespace
