// What the listener hears, recorded by OpenAL's wave-file back end: 3D position, volume steps,
// loops, mutes and streams of their whole length.
#include <gtest/gtest.h>


#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "DSound/DSoundTestSeams.h"
#include "SoundFixtures.h"
#include "Sound/COggStream.h"
#include "Sound/SoundObject.h"
#include "common/TestSupport.h"
#include "Utils/CLogFile.h"
#include "Utils/TuningControl.h"

using namespace soundtest;

namespace {

const int kRate = 44100;

std::string Temp(const std::string& name, const std::string& bytes) {
  return hmtest::WriteFile(hmtest::Root() + "/mix/" + name, bytes);
}

// A mono tone of 441 Hz (100 frames a cycle), so a loop of whole cycles joins without a seam.
std::string ToneWave(double seconds) { return Temp("tone.wav", WaveBytes(1, kRate, 16, Sine(1, kRate, seconds, 441))); }

struct PanCase {
  const char* name;
  float x, y;  // scene position, z-up: x to the right of the default listener, y ahead
  int louder;  // 0 left, 1 right
};

class PanTest : public ::testing::TestWithParam<PanCase> {};

TEST_P(PanTest, ASoundToOneSideIsLouderOnThatSide) {
  const PanCase& c = GetParam();
  const std::string path = ToneWave(0.5);
  Recording rec;
  ASSERT_TRUE(rec.Ok());
  {
    SoundObject s;
    ASSERT_EQ(s.Create(0, path.c_str(), 0, true, false), S_OK);
    s.SetObjectProperties(1.0f);
    s.SetPosition(c.x, c.y, 0.0f);
    ASSERT_EQ(s.PlayBuffer(true), S_OK);
    SleepMs(500);
    s.Stop();
  }
  const Mix mix = rec.Stop();
  ASSERT_GT(mix.Frames(), 10000u);
  const double l = mix.Rms(0), r = mix.Rms(1);
  const double loud = c.louder == 0 ? l : r, quiet = c.louder == 0 ? r : l;
  EXPECT_GT(loud, 500.0);
  EXPECT_GT(loud, 2.0 * quiet) << "left " << l << " right " << r;
}

INSTANTIATE_TEST_SUITE_P(Sides, PanTest,
                         ::testing::Values(PanCase{"Left", -5.0f, 0.5f, 0}, PanCase{"Right", 5.0f, 0.5f, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

double LevelAt(int percent, int minimum = 0, int maximum = 100) {
  const std::string path = ToneWave(0.4);
  Recording rec;
  if (!rec.Ok()) return -1;
  {
    SoundObject s;
    if (FAILED(s.Create(0, path.c_str(), 0, false, false))) return -1;
    s.m_nMinVolume = minimum;
    s.m_nMaxVolume = maximum;
    s.SetVolume(percent);
    s.PlayBuffer(true);
    SleepMs(400);
  }
  const Mix mix = rec.Stop();
  // Over the span where the tone sounds, a cycle in from each end: on a loaded machine the
  // recording holds more silence round the sound, which must not count as a quieter sound.
  size_t first = SIZE_MAX, last = 0;
  for (size_t f = 0; f < mix.Frames(); ++f)
    if (std::abs(mix.samples[2 * f]) > 30) {
      first = std::min(first, f);
      last = f;
    }
  if (first == SIZE_MAX || last < first + 2000) return mix.Rms(0);
  return mix.Rms(0, first + 100, last - 100);
}

TEST(RecordedMixTest, VolumesFollowTheDecibelLaw) {
  const double full = LevelAt(100);
  ASSERT_GT(full, 1000.0);
  for (int percent : {50, 10}) {
    const double expected = std::pow(10.0, PercentToDirectSoundVolume(percent) / 2000.0);
    EXPECT_NEAR(LevelAt(percent) / full, expected, expected * 0.15) << percent;
  }
  EXPECT_NEAR(LevelAt(100, 0, 50) / full, std::pow(10.0, -1505 / 2000.0), 0.03) << "a range of 0 to 50 at 100";
  EXPECT_LT(LevelAt(0), 20.0);
}

// At volume 0 (100 percent) a sound without 3D plays at its file's level: a mono sound from
// both speakers in full, as DirectSound plays it at the centre, a stereo sound each channel on
// its own side. A 441 Hz sine of amplitude 0.5 has an RMS of 11585.
TEST(RecordedMixTest, ASoundAtFullVolumePlaysAtItsFileLevel) {
  const double file = 0.5 * 32767 / std::sqrt(2.0);
  std::vector<int16_t> leftOnly = Sine(2, kRate, 0.6, 441);
  for (size_t i = 1; i < leftOnly.size(); i += 2) leftOnly[i] = 0;
  const struct {
    const char* name;
    std::string bytes;
    double left, right;  // the expected RMS of each channel
  } kCases[] = {{"mono.wav", WaveBytes(1, kRate, 16, Sine(1, kRate, 0.6, 441)), file, file},
                {"mono8.wav", WaveBytes(1, kRate, 8, Sine(1, kRate, 0.6, 441)), file, file},
                {"left.wav", WaveBytes(2, kRate, 16, leftOnly), file, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Temp(c.name, c.bytes);
    Recording rec;
    ASSERT_TRUE(rec.Ok());
    {
      SoundObject s;
      ASSERT_EQ(s.Create(0, path.c_str(), 0, false, false), S_OK);
      ASSERT_EQ(s.PlayBuffer(true), S_OK);
      SleepMs(600);
    }
    const Mix mix = rec.Stop();
    size_t first = 0, last = mix.Frames();
    while (first < last && std::abs(mix.samples[first * 2]) < 1000) ++first;
    while (last > first && std::abs(mix.samples[(last - 1) * 2]) < 1000) --last;
    ASSERT_GT(last, first + 8820) << "a fifth of a second heard";
    // Whole cycles of 100 frames in from either end.
    const size_t from = first + 100, to = from + (last - 100 - from) / 100 * 100;
    const double dbLeft = 20 * std::log10(mix.Rms(0, from, to) / c.left);
    EXPECT_NEAR(dbLeft, 0.0, 0.5) << "left " << mix.Rms(0, from, to);
    if (c.right > 0)
      EXPECT_NEAR(20 * std::log10(mix.Rms(1, from, to) / c.right), 0.0, 0.5) << "right " << mix.Rms(1, from, to);
    else
      EXPECT_LT(mix.Rms(1, from, to), 20.0);
  }
}

TEST(RecordedMixTest, ALoopHasNoGap) {
  const std::string path = Temp("short.wav", WaveBytes(1, kRate, 16, Sine(1, kRate, 0.1, 441)));
  Recording rec;
  ASSERT_TRUE(rec.Ok());
  {
    SoundObject s;
    ASSERT_EQ(s.Create(0, path.c_str(), 0, false, false), S_OK);
    s.PlayBuffer(true);
    SleepMs(700);
  }
  const Mix mix = rec.Stop();
  // The loop has played several times; between its first and last samples there is no silence
  // longer than a sine's own passage through zero.
  size_t first = 0, last = mix.Frames();
  while (first < mix.Frames() && std::abs(mix.samples[first * 2]) < 1000) ++first;
  while (last > first && std::abs(mix.samples[(last - 1) * 2]) < 1000) --last;
  ASSERT_GT(last - first, static_cast<size_t>(kRate * 0.4));
  EXPECT_LT(mix.LongestQuietRun(first, last), 10u);
}


// A stereo sound cannot be a 3D buffer: the failed buffer leaves no file of the reader open.
TEST(RecordedMixTest, ASoundWhoseBufferFailsClosesItsReader) {
  const std::vector<int16_t> stereo = Sine(2, kRate, 0.2, 441);
  const struct {
    const char* name;
    std::string bytes;
    int reader;
  } kCases[] = {{"stereo.wav", WaveBytes(2, kRate, 16, stereo), 0}, {"stereo.ogg", OggBytes(2, kRate, stereo), 1}};
  Recording rec;
  ASSERT_TRUE(rec.Ok());
  for (const auto& c : kCases) {
    const std::string path = Temp(c.name, c.bytes);
    SoundObject s;
    const size_t before = hmtest::OpenDescriptors().size();
    EXPECT_EQ(s.Create(0, path.c_str(), c.reader, true, false), DSERR_INVALIDPARAM) << c.name;
    EXPECT_EQ(s.m_pDSBuffer, nullptr) << c.name;
    EXPECT_EQ(hmtest::OpenDescriptors().size(), before) << c.name << " is still open";
  }
  rec.Stop();
}

TEST(RecordedMixTest, MuteSilencesAndUnmuteRestores) {
  const std::string path = ToneWave(0.3);
  Recording rec;
  ASSERT_TRUE(rec.Ok());
  const size_t rate = kRate;
  {
    SoundObject s;
    ASSERT_EQ(s.Create(0, path.c_str(), 0, false, false), S_OK);
    s.PlayBuffer(true);
    SleepMs(300);
    SoundObject::ToggleMuteAll();
    EXPECT_EQ(s.SetVolume(100), E_FAIL) << "a muted sound keeps the volume for later";
    SleepMs(300);
    SoundObject::ToggleMuteAll();
    SleepMs(300);
  }
  const Mix mix = rec.Stop();
  ASSERT_GT(mix.Frames(), rate * 8 / 10);
  // Find the silent stretch in the middle: about a third of what was played.
  const size_t quiet = mix.LongestQuietRun(0, mix.Frames(), 50);
  EXPECT_GT(quiet, rate * 2 / 10);
  EXPECT_LT(quiet, rate * 4 / 10);
  EXPECT_GT(mix.Rms(0, mix.Frames() - rate / 10, mix.Frames() - rate / 20), 1000.0) << "heard again";
}

struct StreamCase {
  const char* name;
  int channels, rate;
  double seconds;
};

class StreamLengthTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamLengthTest, AStreamPlaysItsWholeLengthAndEnds) {
  const StreamCase& c = GetParam();
  const std::string path = Temp(std::string(c.name) + ".ogg", OggBytes(c.channels, c.rate, Sine(c.channels, c.rate, c.seconds, 441, 0.5)));
  Recording rec;
  ASSERT_TRUE(rec.Ok());
  {
    COggStream stream;
    ASSERT_TRUE(stream.Init());
    ASSERT_TRUE(stream.Open(0, path.c_str()));
    stream.GetRing()->SetVolume(100);
    stream.Play(false);
    EXPECT_TRUE(stream.IsPlaying());
    const auto start = timeGetTime();
    while (stream.IsPlaying() && timeGetTime() - start < (c.seconds + 3) * 1000) SleepMs(20);
    EXPECT_FALSE(stream.IsPlaying()) << "the stream ended";
    EXPECT_EQ(stream.GetState(), 1);
  }
  const Mix mix = rec.Stop();
  const double heard = static_cast<double>(mix.LoudFrames(500)) / kRate;
  EXPECT_NEAR(heard, c.seconds, 0.15) << "heard " << heard << " s";
}

INSTANTIATE_TEST_SUITE_P(ByteRates, StreamLengthTest,
                         ::testing::Values(StreamCase{"Stereo44k", 2, 44100, 1.5},
                                           // 16000 bytes a second: a ring smaller than the fixed
                                           // refill thresholds, which stalled such streams.
                                           StreamCase{"Mono8k", 1, 8000, 4.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordedMixTest, ALoopingStreamGoesOnPastItsEnd) {
  const std::string path = Temp("loop.ogg", OggBytes(2, 44100, Sine(2, 44100, 0.5, 441)));
  Recording rec;
  ASSERT_TRUE(rec.Ok());
  {
    COggStream stream;
    ASSERT_TRUE(stream.Init() && stream.Open(0, path.c_str()));
    stream.Play(true);
    SleepMs(1500);
    EXPECT_EQ(stream.GetState(), 4) << "never the end-of-data state";
    stream.Stop();
    EXPECT_FALSE(stream.IsPlaying());
  }
  const Mix mix = rec.Stop();
  EXPECT_GT(static_cast<double>(mix.LoudFrames(500)) / 44100, 1.2);
}

TEST(StreamRingTest, RingSizesPiecesAndTheSilenceTail) {
  Recording rec;
  ASSERT_TRUE(rec.Ok());
  const struct {
    int channels, rate;
    DWORD ring, piece, threshold;
  } cases[] = {{2, 44100, 529200, 40960, 81920}, {1, 44100, 264600, 40960, 81920}, {1, 22050, 132300, 33074, 66148},
               {1, 8000, 48000, 12000, 24000}};
  for (const auto& c : cases) {
    WAVEFORMATEX f = {WAVE_FORMAT_PCM, static_cast<WORD>(c.channels), static_cast<DWORD>(c.rate),
                      static_cast<DWORD>(c.rate * c.channels * 2), static_cast<WORD>(c.channels * 2), 16, 0};
    DirectSoundStream ring(f, f.nAvgBytesPerSec * 3, DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLVOLUME, nullptr);
    ASSERT_TRUE(ring.HasBuffer());
    EXPECT_EQ(ring.GetRingSize(), c.ring);
    EXPECT_EQ(ring.GetPieceSize(), c.piece) << c.rate;
    EXPECT_EQ(ring.GetRefillThreshold(), c.threshold) << c.rate;
    EXPECT_EQ(ring.GetAvailableSize(), c.ring) << "a fresh ring is empty";
    std::vector<BYTE> data(c.ring + 4);
    const size_t logAt = g_Log.GetText().size();
    EXPECT_FALSE(ring.AddSoundData(data.data(), c.ring + 4));
    EXPECT_NE(g_Log.GetText().substr(logAt).find("GetAvailableSize() < dwSize"), std::string::npos);
    EXPECT_EQ(ring.GetWritten(), 0u);
    EXPECT_TRUE(ring.AddSoundData(data.data(), 1000));
    EXPECT_EQ(ring.GetAvailableSize(), c.ring - 1000);
    EXPECT_FALSE(ring.Stop()) << "a stopped ring stays as it is";
    EXPECT_EQ(ring.GetWritten(), 1000u);
  }
}

TEST(StreamRingTest, DataAfterALostBufferLandsAtThePlayCursor) {
  Recording rec;
  ASSERT_TRUE(rec.Ok());
  WAVEFORMATEX f = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  DirectSoundStream ring(f, 176400 * 3, DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLVOLUME, nullptr);
  std::vector<BYTE> data(40000, 1);
  ASSERT_TRUE(ring.AddSoundData(data.data(), 40000));
  Platform::DSoundTest::LoseBuffers();
  ASSERT_TRUE(ring.AddSoundData(data.data(), 40000));
  EXPECT_EQ(ring.GetAvailableSize(), ring.GetRingSize() - 40000) << "written behind the play cursor, not at 40000";
}

}  // namespace
