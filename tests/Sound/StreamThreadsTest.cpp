// The stream threads against a main thread that plays, replays, stops, changes the volume and lets
// go of a track at any moment, also while the thread is at the track's end: every command holds,
// nothing hangs, and (in the ThreadSanitizer build) no state is shared without an order.
#include <gtest/gtest.h>

#include <random>

#include "SoundFixtures.h"
#include "Sound/COggStream.h"
#include "Sound/DirectShowObject.h"
#include "common/TestSupport.h"

using namespace soundtest;

namespace {

const int kRate = 22050;
const double kSeconds = 0.15;  // shorter than most pauses below, so that ends meet commands

std::string Temp(const std::string& name, const std::string& bytes) {
  return hmtest::WriteFile(hmtest::Root() + "/threads/" + name, bytes);
}

TEST(StreamThreadsTest, CommandsAtAnyMomentHold) {
  Recording rec;
  ASSERT_TRUE(rec.Ok());
  const std::vector<int16_t> tone = Sine(1, kRate, kSeconds, 441);
  const std::string ogg = Temp("short.ogg", OggBytes(1, kRate, tone));
  const std::string wav = Temp("short.wav", WaveBytes(1, kRate, 16, tone));
  std::mt19937 rng(36);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    COggStream stream;
    ASSERT_TRUE(stream.Init() && stream.Open(0, ogg.c_str()));
    DirectShowObject show;
    ASSERT_TRUE(show.Init() && show.Open(wav.c_str()));
    for (int step = 0; step < 6; ++step) {
      const int command = static_cast<int>(rng() % 5);
      switch (command) {
        case 0:
        case 1:
          stream.Play(command == 1);
          show.Play(command == 1);
          break;
        case 2:
          stream.Stop();
          show.Stop();
          break;
        case 3:
          stream.GetRing()->SetVolume(static_cast<int>(rng() % 101));
          show.SetVolume(static_cast<int>(rng() % 101));
          break;
        default:
          stream.GetRing()->ToggleMute();
          show.ToggleMute();
          break;
      }
      SleepMs(static_cast<int>(rng() % 250));
    }
    // A stop holds whatever the threads were doing: no start or end that was under way revives
    // the track or its ring.
    stream.Stop();
    show.Stop();
    SleepMs(80);
    EXPECT_EQ(stream.GetState(), 1);
    EXPECT_FALSE(stream.GetRing()->IsPlaying());
    EXPECT_EQ(show.GetState(), 1);
    // A loop plays on past its end.
    stream.Play(true);
    show.Play(true);
    SleepMs(static_cast<int>(kSeconds * 1000) + 200);
    EXPECT_EQ(stream.GetState(), 4);
    EXPECT_TRUE(show.IsPlaying());
    // Then let go of both while they play or meet their end (a single play of the track).
    stream.Play(false);
    show.Play(false);
    SleepMs(static_cast<int>(rng() % 300));
  }
}

}  // namespace
