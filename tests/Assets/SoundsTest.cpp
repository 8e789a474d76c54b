// The generated sounds: they decode to the length and channel count the renderer expects, the
// loops join without a click, and the generator writes the same bytes every time.
#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "AssetsTestSupport.h"

namespace {

struct Decoded {
  int channels = 0;
  long rate = 0;
  long long declaredFrames = 0;
  std::vector<std::vector<float>> samples;  // per channel
};

Decoded Decode(const std::string& path) {
  Decoded d;
  OggVorbis_File vf;
  if (ov_fopen(path.c_str(), &vf) != 0) {
    ADD_FAILURE() << "libvorbisfile cannot open " << path;
    return d;
  }
  const vorbis_info* info = ov_info(&vf, -1);
  d.channels = info->channels;
  d.rate = info->rate;
  d.declaredFrames = ov_pcm_total(&vf, -1);
  d.samples.resize(d.channels);
  for (;;) {
    float** pcm = nullptr;
    int section = 0;
    const long n = ov_read_float(&vf, &pcm, 4096, &section);
    if (n <= 0) break;
    for (int c = 0; c < d.channels; ++c) d.samples[c].insert(d.samples[c].end(), pcm[c], pcm[c] + n);
  }
  ov_clear(&vf);
  return d;
}

// How far the seam between the end and the start jumps, against the largest step between
// neighbouring samples within 20 ms on either side of it (1 or less: no click).
double SeamJump(const std::vector<float>& x, long rate) {
  const size_t n = x.size(), w = static_cast<size_t>(rate / 50);
  double local = 1e-6;
  for (size_t i = 0; i + 1 < w; ++i) {
    local = std::max(local, static_cast<double>(std::fabs(x[i + 1] - x[i])));
    local = std::max(local, static_cast<double>(std::fabs(x[n - 1 - i] - x[n - 2 - i])));
  }
  return std::fabs(x[0] - x[n - 1]) / local;
}

struct SoundCase {
  const char* file;
  const char* sound;  // soundgen's name for it
  int channels;
  double seconds;
  bool loop;
};

const SoundCase kSounds[] = {
    {"Church_Bells_mono.ogg", "bells", 1, 9.0, false},
    {"Small_river_01.ogg", "river", 1, 8.0, true},
    {"Birds_loop.ogg", "birds", 2, 16.0, true},
    {"Hollowmere.ogg", "music", 2, 64.0, true},
};

TEST(GeneratedSounds, DecodeToTheirLengthAndChannelsAndAreAudible) {
  for (const SoundCase& s : kSounds) {
    SCOPED_TRACE(s.file);
    const Decoded d = Decode(assetstest::SoundPath(s.file));
    ASSERT_EQ(d.channels, s.channels);
    EXPECT_EQ(d.rate, 44100);
    const long long expected = std::llround(s.seconds * 44100);
    EXPECT_EQ(d.declaredFrames, expected);
    for (const std::vector<float>& ch : d.samples) {
      EXPECT_EQ(static_cast<long long>(ch.size()), expected);
      float peak = 0;
      double energy = 0;
      for (float v : ch) {
        peak = std::max(peak, std::fabs(v));
        energy += v * v;
      }
      EXPECT_GT(peak, 0.3f);
      EXPECT_LT(peak, 1.0f);
      EXPECT_GT(std::sqrt(energy / ch.size()), 0.02);
    }
  }
}

TEST(GeneratedSounds, LoopsJoinWithoutAClickAndTheBellsDieAway) {
  for (const SoundCase& s : kSounds) {
    SCOPED_TRACE(s.file);
    const Decoded d = Decode(assetstest::SoundPath(s.file));
    for (const std::vector<float>& ch : d.samples) {
      ASSERT_GT(ch.size(), 44100u);
      if (s.loop) {
        EXPECT_LE(SeamJump(ch, d.rate), 1.0);
      } else {
        // A one-shot ends in silence, so it never stops with a click either.
        for (size_t i = ch.size() - 441; i < ch.size(); ++i) ASSERT_LT(std::fabs(ch[i]), 0.01f) << i;
      }
    }
  }
}

// The seam measure itself: a tone cut after whole periods joins cleanly, one cut mid-period
// clicks.
TEST(GeneratedSounds, TheSeamMeasureFindsACut) {
  auto tone = [](double periods) {
    const int n = static_cast<int>(periods * 100);
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) x[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * i / 100.0));
    return x;
  };
  EXPECT_LE(SeamJump(tone(441), 44100), 1.0);
  EXPECT_GT(SeamJump(tone(441.25), 44100), 5.0);
}

TEST(GeneratedSounds, TwoRunsWriteTheSameBytes) {
  const std::string dir = hmtest::MakeTempDir("sounds");
  for (const SoundCase& s : kSounds) {
    SCOPED_TRACE(s.file);
    const std::string out = dir + "/" + s.file;
    ASSERT_EQ(assetstest::RunTool("soundgen", {s.sound, "--out", out}), 0);
    EXPECT_TRUE(hmtest::ReadFile(out) == hmtest::ReadFile(assetstest::SoundPath(s.file)));
  }
}

}  // namespace
