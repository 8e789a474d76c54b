// The generated sounds: they decode to the length and channel count the renderer expects, the
// loops join without a click, and the generator writes the same bytes every time.
#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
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
  std::string file;
  std::string sound;  // soundgen's name for it
  int channels;
  double seconds;
  bool loop;
};

const int kBirdCalls = 24;  // six birds, four songs each

std::string CallFile(int number) {
  char name[32];
  std::snprintf(name, sizeof(name), "Bird_call_%02d.ogg", number);
  return name;
}

const std::vector<SoundCase>& Sounds() {
  static const std::vector<SoundCase> sounds = [] {
    std::vector<SoundCase> v = {{"Church_Bells_mono.ogg", "bells", 1, 9.0, false},
                                {"Small_river_01.ogg", "river", 1, 72.0, true},
                                {"Birds_loop.ogg", "birds", 2, 180.0, true}};
    for (int k = 1; k <= kBirdCalls; ++k) v.push_back({CallFile(k), "call" + std::to_string(k), 1, 2.5, false});
    v.push_back({"Hollowmere.ogg", "music", 2, 256.0, true});
    return v;
  }();
  return sounds;
}

TEST(GeneratedSounds, DecodeToTheirLengthAndChannelsAndAreAudible) {
  for (const SoundCase& s : Sounds()) {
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
  for (const SoundCase& s : Sounds()) {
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

// Mean power spectrum over n-sample Hann windows of the first channel, bin k at k * rate / n.
std::vector<double> Spectrum(const std::vector<float>& x, size_t n = 4096) {
  std::vector<double> power(n / 2, 0.0);
  for (size_t start = 0; start + n <= x.size(); start += n) {
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i) a[i] = x[start + i] * (0.5 - 0.5 * std::cos(2 * M_PI * i / (n - 1)));
    for (size_t i = 1, j = 0; i < n; ++i) {  // bit reversal
      size_t bit = n >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
      const std::complex<double> w = std::polar(1.0, -2 * M_PI / len);
      for (size_t i = 0; i < n; i += len) {
        std::complex<double> t = 1;
        for (size_t k = 0; k < len / 2; ++k, t *= w) {
          const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * t;
          a[i + k] = u + v;
          a[i + k + len / 2] = u - v;
        }
      }
    }
    for (size_t k = 0; k < n / 2; ++k) power[k] += std::norm(a[k]);
  }
  return power;
}

double Share(const std::vector<double>& power, long rate, double lo, double hi) {
  double in = 0, all = 0;
  for (size_t k = 1; k < power.size(); ++k) {
    const double f = static_cast<double>(k) * rate / (2 * power.size());
    all += power[k];
    if (f >= lo && f < hi) in += power[k];
  }
  return in / all;
}

// The sounds sound like what they are: the brook rushes low, the birds sing high, the music has
// a bass, a middle and a top (a quarter of its power and more over 1 kHz, a muffled tune has a
// few percent there) without a hiss or a tone above 16 kHz (where nothing of it belongs: a
// filter that rang there once put a steady 18.7 kHz line 30 dB under the music), and the first
// bell rings at its strike note (a partial at 440 Hz).
TEST(GeneratedSounds, SoundLikeTheirSubjects) {
  const Decoded river = Decode(assetstest::SoundPath("Small_river_01.ogg"));
  const Decoded birds = Decode(assetstest::SoundPath("Birds_loop.ogg"));
  const Decoded music = Decode(assetstest::SoundPath("Hollowmere.ogg"));
  const Decoded bells = Decode(assetstest::SoundPath("Church_Bells_mono.ogg"));
  ASSERT_FALSE(river.samples.empty() || birds.samples.empty() || music.samples.empty() || bells.samples.empty());
  EXPECT_GT(Share(Spectrum(river.samples[0]), 44100, 0, 2000), 0.8);
  EXPECT_GT(Share(Spectrum(birds.samples[0]), 44100, 2000, 9000), 0.5);
  const std::vector<double> m = Spectrum(music.samples[0]);
  EXPECT_GT(Share(m, 44100, 40, 250), 0.1);
  EXPECT_GT(Share(m, 44100, 250, 2000), 0.3);
  EXPECT_LT(Share(m, 44100, 5000, 22050), 0.05);
  const double top = Share(m, 44100, 1000, 22050), above16 = Share(m, 44100, 16000, 22050);
  std::printf("the music: %.0f%% of its power under 1 kHz, %.1f dB of it above 16 kHz\n", 100 * (1 - top),
              10 * std::log10(above16 + 1e-30));
  EXPECT_GT(top, 0.25);
  EXPECT_LT(above16, 1e-5);
  // The first strike alone: its nominal partial stands far above the spectrum beside it.
  const std::vector<float> first(bells.samples[0].begin(), bells.samples[0].begin() + 4096 * 8);
  const std::vector<double> b = Spectrum(first);
  const auto bin = [](double hz) { return static_cast<size_t>(hz * 4096 / 44100 + 0.5); };
  EXPECT_GT(b[bin(440)], 20 * b[bin(470)]);
  EXPECT_GT(b[bin(440)], 20 * b[bin(410)]);
}

// A call's melody: the loudest bin from 1.2 to 9 kHz of each 10 ms step (1024-sample Hann windows,
// 43 Hz a bin), -1 where the step is more than 25 dB under the call's loudest.
std::vector<int> Melody(const std::vector<float>& x) {
  const size_t n = 1024, hop = 441, lo = 1200 * n / 44100, hi = 9000 * n / 44100;
  std::vector<int> bins;
  std::vector<double> power;
  for (size_t start = 0; start + n <= x.size(); start += hop) {
    const std::vector<float> window(x.begin() + static_cast<long>(start), x.begin() + static_cast<long>(start + n));
    const std::vector<double> s = Spectrum(window, n);
    const size_t best = static_cast<size_t>(std::max_element(s.begin() + lo, s.begin() + hi) - s.begin());
    bins.push_back(static_cast<int>(best));
    power.push_back(s[best]);
  }
  const double loudest = *std::max_element(power.begin(), power.end());
  for (size_t k = 0; k < bins.size(); ++k)
    if (power[k] < loudest * 0.003) bins[k] = -1;
  return bins;
}

// How much of two melodies is the same tune: at the best of the shifts within 0.4 s, the steps
// where both sing within two bins of each other, over the sung steps of the longer.
double SameTune(const std::vector<int>& a, const std::vector<int>& b) {
  auto sung = [](const std::vector<int>& m) { return std::count_if(m.begin(), m.end(), [](int v) { return v >= 0; }); };
  const double longer = static_cast<double>(std::max(sung(a), sung(b)));
  double best = 0;
  for (long shift = -40; shift <= 40; ++shift) {
    int same = 0;
    for (long i = 0; i < static_cast<long>(a.size()); ++i) {
      const long j = i + shift;
      if (j < 0 || j >= static_cast<long>(b.size()) || a[i] < 0 || b[j] < 0) continue;
      if (std::abs(a[i] - b[j]) <= 2) ++same;
    }
    best = std::max(best, same / std::max(1.0, longer));
  }
  return best;
}

// The calls that the scene plays at random vary: six birds, each singing four songs of its own
// kind (calls k, k + 6, k + 12 and k + 18 are bird k), and no two of all the calls sing the same
// tune. The measure finds the tune again in a copy of a call begun 0.1 s later.
TEST(GeneratedSounds, TheBirdsCallsAreTwentyFourDifferentSongs) {
  std::vector<std::vector<int>> melodies;
  for (int k = 1; k <= kBirdCalls; ++k) {
    const Decoded call = Decode(assetstest::SoundPath(CallFile(k)));
    ASSERT_EQ(call.channels, 1) << CallFile(k);
    // Sung high, as birds sing.
    EXPECT_GT(Share(Spectrum(call.samples[0]), 44100, 1200, 9000), 0.8) << CallFile(k);
    melodies.push_back(Melody(call.samples[0]));
    EXPECT_GT(std::count_if(melodies.back().begin(), melodies.back().end(), [](int v) { return v >= 0; }), 40)
        << CallFile(k) << " sings for 0.4 s at least";
  }
  const Decoded first = Decode(assetstest::SoundPath(CallFile(1)));
  std::vector<float> later(4410, 0.0f);
  later.insert(later.end(), first.samples[0].begin(), first.samples[0].end() - 4410);
  EXPECT_GT(SameTune(melodies[0], Melody(later)), 0.9);
  for (size_t a = 0; a < melodies.size(); ++a) {
    for (size_t b = a + 1; b < melodies.size(); ++b) {
      const double same = SameTune(melodies[a], melodies[b]);
      EXPECT_LT(same, 0.5) << CallFile(static_cast<int>(a) + 1) << " and " << CallFile(static_cast<int>(b) + 1);
    }
  }
}

// The normalised correlation of two stretches of a signal (1: the same sound).
double Correlation(const std::vector<float>& x, size_t a, size_t b, size_t n) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    ab += static_cast<double>(x[a + i]) * x[b + i];
    aa += static_cast<double>(x[a + i]) * x[a + i];
    bb += static_cast<double>(x[b + i]) * x[b + i];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The music runs more than three minutes before it comes round, and within them no 16 seconds
// come back (compared at every beat of lag from 16 s, where a repeat of the generated piece
// would fall, on a copy thinned to 5.5 kHz); it is mastered loud, without reaching full scale.
// The measure itself finds the repeat in 48 s played twice.
TEST(GeneratedSounds, TheMusicDoesNotComeRoundWithinThreeMinutesAndIsLevelled) {
  const Decoded music = Decode(assetstest::SoundPath("Hollowmere.ogg"));
  ASSERT_FALSE(music.samples.empty());
  const std::vector<float>& left = music.samples[0];
  ASSERT_GT(left.size(), 180u * 44100);
  std::vector<float> thin(left.size() / 8);
  for (size_t i = 0; i < thin.size(); ++i) {
    float sum = 0;
    for (size_t k = 0; k < 8; ++k) sum += left[8 * i + k];
    thin[i] = sum / 8;
  }
  // 5512.5 samples a second: a beat (2/3 s) is 3675 of them, 16 s are 88200.
  const size_t beat = 3675, window = 88200, step = 8 * 5512;
  auto worstRepeat = [&](const std::vector<float>& x, size_t beats) {
    const size_t end = beats * beat;
    double worst = 0;
    for (size_t lag = 24 * beat; lag + window <= end; lag += beat)
      for (size_t at = 0; at + lag + window <= end; at += step)
        worst = std::max(worst, Correlation(x, at, at + lag, window));
    return worst;
  };
  // A section in another key or on other chords does not sound like a repeat (a loop does).
  EXPECT_LT(worstRepeat(thin, 270), 0.9) << "the first three minutes";
  // The first 48 s played twice: the same 16 s come back.
  std::vector<float> twice(thin.begin(), thin.begin() + static_cast<long>(72 * beat));
  twice.insert(twice.end(), twice.begin(), twice.begin() + static_cast<long>(72 * beat));
  EXPECT_GT(worstRepeat(twice, 144), 0.99);

  double energy = 0;
  float peak = 0;
  size_t count = 0;
  for (const std::vector<float>& ch : music.samples) {
    for (float v : ch) energy += static_cast<double>(v) * v, peak = std::max(peak, std::fabs(v));
    count += ch.size();
  }
  const double rmsDb = 10 * std::log10(energy / static_cast<double>(count));
  // Mastered near -7.8 dBFS: at the default settings (23 dB down) it plays near -31 dBFS, 10 dB
  // and more over the leaves; its peaks, as decoded, stay under -0.5 dBFS.
  EXPECT_GT(rmsDb, -8.3);
  EXPECT_LT(rmsDb, -7.2);
  EXPECT_LT(20 * std::log10(peak), -0.5);
}

// The rustle's loudness, frame by frame (20 ms frames every 10 ms), in decibels about its level
// over the second around: what is left is the fine grain of the noise, the same where a stretch
// of it comes back and unrelated elsewhere.
std::vector<double> Grain(const std::vector<float>& x) {
  const size_t frame = 882, hop = 441, n = (x.size() - frame) / hop;
  std::vector<double> db(n), grain(n);
  for (size_t k = 0; k < n; ++k) {
    double e = 1e-12;
    for (size_t i = 0; i < frame; ++i) e += static_cast<double>(x[k * hop + i]) * x[k * hop + i];
    db[k] = 10 * std::log10(e);
  }
  const size_t half = 50;
  for (size_t k = 0; k < n; ++k) {
    const size_t a = k < half ? 0 : k - half, b = std::min(n, k + half + 1);
    double sum = 0;
    for (size_t j = a; j < b; ++j) sum += db[j];
    grain[k] = db[k] - sum / static_cast<double>(b - a);
  }
  return grain;
}

// The highest correlation between any 16 s of the grain and a later 16 s, at every frame of lag
// from 16 s (an earlier lag would compare a stretch with itself), windows every 4 s.
double WorstGrainRepeat(const std::vector<double>& g) {
  const size_t window = 1600, step = 400;  // 16 s and 4 s of 10 ms frames
  std::vector<double> squares(g.size() + 1, 0.0);  // running sums: a window's energy at once
  for (size_t i = 0; i < g.size(); ++i) squares[i + 1] = squares[i] + g[i] * g[i];
  double worst = 0;
  for (size_t lag = window; lag + window <= g.size(); ++lag) {
    for (size_t at = 0; at + lag + window <= g.size(); at += step) {
      double ab = 0;
      for (size_t i = 0; i < window; ++i) ab += g[at + i] * g[at + lag + i];
      const double aa = squares[at + window] - squares[at], bb = squares[at + lag + window] - squares[at + lag];
      if (aa > 0 && bb > 0) worst = std::max(worst, ab / std::sqrt(aa * bb));
    }
  }
  return worst;
}

// The first `seconds` of a loop played round and round.
std::vector<float> Played(const std::vector<float>& loop, double seconds) {
  std::vector<float> x(static_cast<size_t>(seconds * 44100));
  for (size_t i = 0; i < x.size(); ++i) x[i] = loop[i % loop.size()];
  return x;
}

// The birds' bed under the single calls: over its first three minutes of play no 16 s of it come
// back, so it is not heard as a loop. The measure finds a 16 s bed (its old length) and a loop
// whose length falls between two frames.
TEST(GeneratedSounds, TheBirdsBedDoesNotComeRoundWithinThreeMinutes) {
  const Decoded birds = Decode(assetstest::SoundPath("Birds_loop.ogg"));
  ASSERT_FALSE(birds.samples.empty());
  const std::vector<float>& left = birds.samples[0];
  EXPECT_LT(WorstGrainRepeat(Grain(Played(left, 180))), 0.5);
  for (const size_t length : {size_t(16 * 44100), size_t(23 * 44100 + 97)}) {
    SCOPED_TRACE(length);
    const std::vector<float> shortLoop(left.begin() + 44100, left.begin() + 44100 + static_cast<long>(length));
    EXPECT_GT(WorstGrainRepeat(Grain(Played(shortLoop, 60))), 0.8);
  }
}

// The long sounds (the music, the birds' bed) are generated twice short, as a whole run of them
// takes many seconds; every other sound is generated whole and must equal what the build made,
// or, where the build copied its sounds from another build (whose tool another compiler made, its
// floating-point rounding not the same), what a second run makes.
TEST(GeneratedSounds, TwoRunsWriteTheSameBytesAndAnUnknownSoundWritesNothing) {
#ifdef HM_SOUNDS_MADE_ELSEWHERE
  const bool againstTheBuilds = false;
#else
  const bool againstTheBuilds = true;
#endif
  const std::string dir = hmtest::MakeTempDir("sounds");
  std::string errors;
  for (const std::string unknown : {"thunder", "call0", "call25", "call07"}) {
    EXPECT_EQ(assetstest::RunTool("soundgen", {unknown, "--out", dir + "/unknown.ogg"}, &errors), 1);
    EXPECT_NE(errors.find("unknown sound '" + unknown + "'"), std::string::npos) << errors;
    EXPECT_EQ(hmtest::ReadFile(dir + "/unknown.ogg"), "");
  }
  for (const SoundCase& s : Sounds()) {
    SCOPED_TRACE(s.file);
    const std::string out = dir + "/" + s.file;
    if (s.seconds < 100) {  // all but the music and the birds' bed
      ASSERT_EQ(assetstest::RunTool("soundgen", {s.sound, "--out", out}), 0);
      const std::string made = hmtest::ReadFile(out);
      if (!againstTheBuilds) {
        ASSERT_EQ(assetstest::RunTool("soundgen", {s.sound, "--out", out}), 0);
      }
      EXPECT_TRUE(made == hmtest::ReadFile(againstTheBuilds ? assetstest::SoundPath(s.file) : out));
      continue;
    }
    std::string first, second;
    for (std::string* bytes : {&first, &second}) {
      ASSERT_EQ(assetstest::RunTool("soundgen", {s.sound, "--out", out, "--short"}), 0);
      *bytes = hmtest::ReadFile(out);
    }
    EXPECT_TRUE(first == second);
    const Decoded piece = Decode(out);
    ASSERT_EQ(piece.channels, s.channels);
    EXPECT_GT(piece.declaredFrames, 10 * 44100);
    EXPECT_LT(piece.declaredFrames, 30 * 44100);
  }
}

}  // namespace

// The brook as the scene plays it, from two places half a loop apart: their mix comes round every
// half loop, and within 34 s of it no 16 s come back, so the water is not heard to repeat. The
// measure finds the repeat of a 30 s loop (its old length) played so.
TEST(GeneratedSounds, TheRiverFromTwoPlacesHalfALoopApartDoesNotComeRoundWithinHalfAMinute) {
  const Decoded river = Decode(assetstest::SoundPath("Small_river_01.ogg"));
  ASSERT_FALSE(river.samples.empty());
  auto twoPlaces = [](const std::vector<float>& loop) {
    std::vector<float> x(static_cast<size_t>(50 * 44100));
    for (size_t i = 0; i < x.size(); ++i) x[i] = loop[i % loop.size()] + loop[(i + loop.size() / 2) % loop.size()];
    return x;
  };
  const std::vector<float>& water = river.samples[0];
  EXPECT_GE(water.size(), size_t(60 * 44100)) << "a minute or more";
  EXPECT_LT(WorstGrainRepeat(Grain(twoPlaces(water))), 0.5);
  const std::vector<float> shortLoop(water.begin(), water.begin() + 30 * 44100);
  EXPECT_GT(WorstGrainRepeat(Grain(twoPlaces(shortLoop))), 0.8);
}
