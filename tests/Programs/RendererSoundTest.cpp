// The renderer's sound, heard: run headless in testing mode with OpenAL's wave-file back end,
// its mix holds the birds and the music at the levels the settings give, and nothing when both
// are switched off.
#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "Windows/Windows.h"

namespace {

void SetSetting(const char* name, int value) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvinde\\Hollowmere 3D Screensaver", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::string text = "2: " + std::to_string(value);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
}

// The mix of a testing-mode run (its switch's three numbers), both channels interleaved at
// 44.1 kHz; empty when nothing was written. The run's folder goes to *pDir.
std::vector<int16_t> RecordRun(const std::string& tag, const std::string& testingMode, std::string* pDir = nullptr) {
  const std::string dir = hmtest::MakeTempDir(tag);
  if (pDir) *pDir = dir;
  const std::string wav = dir + "/mix.wav";
  hmtest::WriteFile(dir + "/alsoft.conf", "[general]\ndrivers=wave\nsample-type=int16\n[wave]\nfile=" + wav + "\n");
  hmtest::Child r = hmtest::SpawnProgram(HM_RENDERER, {"/TESTINGMODE=" + testingMode}, dir,
                                         {"HOLLOWMERE_ROOT=" + hmtest::Root(), "ALSOFT_DRIVERS=wave",
                                          "ALSOFT_CONF=" + dir + "/alsoft.conf"});
  EXPECT_EQ(r.Wait(), 0) << tag;
  std::ifstream in(wav, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string bytes = ss.str();
  if (bytes.size() <= 44) return {};
  std::vector<int16_t> s((bytes.size() - 44) / 2);
  std::memcpy(s.data(), bytes.data() + 44, s.size() * 2);
  return s;
}

// The mix of a run of `seconds` scene seconds.
std::vector<int16_t> Record(const std::string& tag, int seconds) {
  return RecordRun(tag, "1," + std::to_string(seconds) + ",1");
}

// The RMS level of the last `part` of the mix of a run of `seconds` scene seconds, both channels;
// -1 when nothing was written. The loudest sample of that part goes to *pPeak. The recording
// begins with the loading and the start fade lasts three scene seconds, which take longer on a
// slow or loaded machine: only the end of a longer run lies past the fade for certain.
double RunAndMeasure(const std::string& tag, int* pPeak = nullptr, int seconds = 8, double part = 0.5) {
  const std::vector<int16_t> s = Record(tag, seconds);
  if (s.empty()) return -1;
  const size_t n = s.size();
  double sum = 0;
  int peak = 0;
  const size_t from = n - static_cast<size_t>(static_cast<double>(n) * part);
  for (size_t i = from; i < n; ++i) {
    sum += static_cast<double>(s[i]) * s[i];
    peak = std::max(peak, std::abs(static_cast<int>(s[i])));
  }
  if (pPeak) *pPeak = peak;
  return n > from ? std::sqrt(sum / static_cast<double>(n - from)) : 0;
}

TEST(RendererSound, TheMixHoldsBirdsAndMusicAtTheirSettings) {
  SetSetting("DisableSound", 0);
  SetSetting("DisableMusic", 0);
  SetSetting("SoundsVolumePercentage", 100);
  SetSetting("MusicVolumePercentage", 0);
  const double birds = RunAndMeasure("birds100");
  ASSERT_GT(birds, 100.0) << "the birds are heard";
  SetSetting("SoundsVolumePercentage", 50);
  const double half = RunAndMeasure("birds50");
  // 50 percent is -15.05 dB, an amplitude of 0.177; over a second and more of the
  // same loop the chirps average out.
  EXPECT_NEAR(half / birds, 0.177, 0.08);

  SetSetting("DisableSound", 1);
  SetSetting("MusicVolumePercentage", 100);
  const double music = RunAndMeasure("music");
  EXPECT_GT(music, 100.0) << "the scene's music is heard without the sounds";

  SetSetting("DisableMusic", 1);
  const double none = RunAndMeasure("silent");
  EXPECT_TRUE(none < 0 || none < 5.0) << "no device opened, or silence";
}

// At full settings the music, the leaves, the birds and the river sit near -20 dBFS RMS, with
// room left below full scale.
TEST(RendererSound, TheFullMixIsLevelledNearMinus20DecibelsWithoutClipping) {
  SetSetting("DisableSound", 0);
  SetSetting("DisableMusic", 0);
  SetSetting("SoundsVolumePercentage", 100);
  SetSetting("MusicVolumePercentage", 100);
  int peak = 0;
  const double rms = RunAndMeasure("full", &peak, 16, 0.3);
  ASSERT_GT(rms, 0.0);
  const double db = 20 * std::log10(rms / 32768.0);
  EXPECT_GT(db, -24.0);
  EXPECT_LT(db, -16.0);
  EXPECT_LT(peak, 32000) << "no clipping";
}

// A second-order filter section (low- or high-pass, Q 0.707) at `hz`, run over x in place.
void Biquad(std::vector<float>* x, double hz, bool highPass) {
  const double w = 2 * M_PI * hz / 44100, alpha = std::sin(w) / (2 * 0.7071), c = std::cos(w);
  const double b1 = highPass ? -(1 + c) : 1 - c, b0 = highPass ? (1 + c) / 2 : (1 - c) / 2, a0 = 1 + alpha;
  const double a1 = -2 * c, a2 = 1 - alpha;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (float& v : *x) {
    const double y = (b0 * v + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2) / a0;
    x2 = x1, x1 = v, y2 = y1, y1 = y;
    v = static_cast<float>(y);
  }
}

// The levels (dBFS) of 50 ms frames of the mix's last `part`, both channels summed to one, in the
// band from lo to hi Hz (lo 0: below hi), each edge two sections (24 dB an octave).
std::vector<double> BandLevels(const std::vector<int16_t>& mix, double part, double lo, double hi) {
  const size_t frames = mix.size() / 2, from = frames - static_cast<size_t>(static_cast<double>(frames) * part);
  std::vector<float> x(frames - from);
  for (size_t i = from; i < frames; ++i) x[i - from] = (mix[2 * i] + mix[2 * i + 1]) / 65536.0f;
  for (int k = 0; k < 2; ++k) {
    if (lo > 0) Biquad(&x, lo, true);
    Biquad(&x, hi, false);
  }
  std::vector<double> levels;
  const size_t n = 2205;
  for (size_t i = n; i + n <= x.size(); i += n) {  // the first frame holds the filters' start
    double sum = 0;
    for (size_t k = i; k < i + n; ++k) sum += static_cast<double>(x[k]) * x[k];
    levels.push_back(10 * std::log10(sum / n + 1e-12));
  }
  return levels;
}

// The shots a testing-mode run logged ("Shot: <camera> from <scene seconds> s"), in their order.
struct LoggedShot {
  std::string camera;
  double from;
};
std::vector<LoggedShot> LoggedShots() {
  std::ifstream in(hmtest::Root() + "/state/Hollowmere.log");
  std::vector<LoggedShot> shots;
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find(" - Shot: ");
    char name[64] = {};
    double from = 0;
    if (at != std::string::npos && std::sscanf(line.c_str() + at + 9, "%63s from %lf s", name, &from) == 2)
      shots.push_back({name, from});
  }
  return shots;
}

double Median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The 50 ms frame levels of the shipped leaves' bed (Birds_loop.ogg, both channels summed as the
// mix does) in the band, as BandLevels gives them for a mix; empty when it cannot be read.
std::vector<double> BedBandLevels(double lo, double hi) {
  OggVorbis_File vf;
  const std::string path = std::string(HM_SOUNDS_DIR) + "/Birds_loop.ogg";
  if (ov_fopen(path.c_str(), &vf) != 0) return {};
  std::vector<int16_t> mix;
  for (;;) {
    float** pcm = nullptr;
    int section = 0;
    const long n = ov_read_float(&vf, &pcm, 4096, &section);
    if (n <= 0) break;
    const int channels = ov_info(&vf, -1)->channels;
    for (long i = 0; i < n; ++i)
      for (int c = 0; c < 2; ++c) mix.push_back(static_cast<int16_t>(std::lround(pcm[channels > 1 ? c : 0][i] * 32767)));
  }
  ov_clear(&vf);
  return BandLevels(mix, 1.0, lo, hi);
}

// The levels of whole seconds of 50 ms frame levels (the power of 20 frames at a time).
std::vector<double> SecondLevels(const std::vector<double>& frames) {
  std::vector<double> seconds;
  for (size_t i = 0; i + 20 <= frames.size(); i += 20) {
    double power = 0;
    for (size_t k = i; k < i + 20; ++k) power += std::pow(10.0, frames[k] / 10) / 20;
    seconds.push_back(10 * std::log10(power));
  }
  return seconds;
}

// How far levels rise and fall: from their 10th to their 90th percentile, in dB.
double Spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() * 9 / 10] - v[v.size() / 10];
}

// Frames of `levels` that stand `over` dB or more above their median, counted as one event while
// they follow each other within `apart` frames.
int Events(const std::vector<double>& levels, double over, size_t apart) {
  const double median = Median(levels);
  int events = 0;
  size_t last = 0;
  for (size_t i = 0; i < levels.size(); ++i) {
    if (levels[i] < median + over) continue;
    if (events == 0 || i > last + apart) ++events;
    last = i;
  }
  return events;
}

// At the default settings (sounds at half, music at 70 percent), the calls that the scene places in
// the trees stand out of the leaves' bed in their band, 2.8 to 6.5 kHz: now and then the band
// rises 10 dB and more above its median for a call, two calls at least a second apart, while the
// bed alone (the shipped loop, every frame of its three minutes) never swells that far. The calls
// come from the crowns, which the leaves' manager draws itself: a scene that lost them from its
// names plays none.
TEST(RendererSound, BirdCallsStandOutOfTheLeavesAtTheDefaultSettings) {
  const std::vector<double> bed = BedBandLevels(2800, 6500);
  ASSERT_GT(bed.size(), 3000u) << "the shipped bed is read";
  const double bedMedian = Median(bed), bedTop = *std::max_element(bed.begin(), bed.end());
  EXPECT_LT(bedTop - bedMedian, 8.0) << "the bed alone swells from " << bedMedian << " to " << bedTop << " dBFS";
  EXPECT_EQ(Events(bed, 10, 20), 0) << "the bed holds no call of its own";
  // The wind comes and goes: second by second the leaves' band rises and falls, not a steady hiss.
  const double bedSpread = Spread(SecondLevels(bed));
  std::printf("the bed's band: %.1f dB from its 10th to its 90th percentile of seconds\n", bedSpread);
  EXPECT_GE(bedSpread, 6.0) << "the leaves rise and fall with the wind";

  const std::vector<int16_t> mix = Record("defaults", 30);
  ASSERT_GT(mix.size(), 44100u * 2 * 4);
  const std::vector<double> band = BandLevels(mix, 0.6, 2800, 6500);
  ASSERT_GT(band.size(), 40u);
  const double median = Median(band);
  EXPECT_GT(median, -60.0) << "the leaves are heard";
  // A call every 2 to 9 s on each of two timers, of six kinds, from trees at several distances:
  // the measured 18 s of a 30 s run hold several; two at least stand 10 dB out of the bed, more
  // than a second (20 frames) apart.
  const int calls = Events(band, 10, 20);
  EXPECT_GE(calls, 2) << "calls 10 dB over the bed at " << median << " dBFS; the loudest frame "
                      << *std::max_element(band.begin(), band.end());
}

// With the music off (the other settings at their defaults), the waterfall is heard below 1.5 kHz
// where the leaves and the calls are not, and fades with its distance; over the run the leaves'
// band rises and falls with the wind (6 dB and more from its 10th to its 90th percentile of
// seconds). In the shots that show it the water's band (80 Hz to 1.5 kHz) is printed against the
// leaves' (2.8 to 6.5 kHz). A testing-mode run writes a picture every 3 scene seconds from 6 (past
// the start's fade) to 54 and logs each shot's camera as it begins. Each
// picture's place in the mix comes from its file's time against the mix's end (the run ends with
// its last picture); the two seconds before it count for its shot unless the shot began less
// than 3 s before it. Which shots a run shows depends on every random number drawn before them
// (each texture map and unit draws some as it loads), so the test measures whichever of the shots
// below the run shows, and fails with the shots it logged when it shows too few of them.
struct WaterShot {
  const char* camera;
  double metres;       // from the eye to the water's sound
  bool showsWaterfall;
};
constexpr WaterShot kWaterShots[] = {
    {"Camera04_r_0_02", 12, false},  // from behind the house
    {"Camera02_r_0_01", 18, true},   // the waterfall's own shot
    {"Camera02_r_0_02", 22, true},   // across the pond to the waterfall
    {"Camera03_r_0_02", 33, false},  // from the far garden
    {"Camera04_r_0_01", 47, false},  // high over the valley
};
// The water's gain from 3 m with twice the natural roll-off (inverse distance, clamped), in dB.
double WaterGain(double metres) { return -20 * std::log10(3 / (3 + 2 * (metres - 3))); }

TEST(RendererSound, TheWaterfallIsHeardInTheShotsThatShowItAndFadesWithDistance) {
  SetSetting("DisableMusic", 1);
  std::error_code removed;
  std::filesystem::remove(hmtest::Root() + "/state/Hollowmere.log", removed);  // only this run's shots
  const int pictures = 17, first = 6, interval = 3;
  std::string dir;
  const std::vector<int16_t> mix = RecordRun(
      "waterfall", std::to_string(pictures) + "," + std::to_string(first) + "," + std::to_string(interval), &dir);
  ASSERT_GT(mix.size(), 44100u * 2 * 20);
  const std::vector<LoggedShot> shots = LoggedShots();
  std::string logged;
  for (const LoggedShot& shot : shots) logged += " " + shot.camera + " from " + std::to_string(shot.from) + " s;";
  // The band's levels over the whole mix, one a 50 ms frame from the second frame on.
  const std::vector<double> band = BandLevels(mix, 1.0, 0, 1500);
  const std::vector<double> water = BandLevels(mix, 1.0, 80, 1500), leaves = BandLevels(mix, 1.0, 2800, 6500);
  // With the music off the leaves' band is the bed and the calls: it rises and falls over the run.
  const double mixSpread = Spread(SecondLevels(BandLevels(mix, 0.6, 2800, 6500)));  // past the loading
  std::printf("the leaves' band in the mix: %.1f dB from its 10th to its 90th percentile of seconds\n", mixSpread);
  EXPECT_GE(mixSpread, 6.0) << "the leaves rise and fall in the mix";
  const double seconds = static_cast<double>(mix.size() / 2) / 44100;
  namespace fs = std::filesystem;
  const fs::file_time_type end = fs::last_write_time(dir + "/mix.wav");
  constexpr int kShots = static_cast<int>(std::size(kWaterShots));
  std::vector<double> levels[kShots], waterLevels[kShots], leafLevels[kShots];
  for (int k = 1; k <= pictures; ++k) {
    const double sceneTime = first + interval * (k - 1);
    const LoggedShot* shown = nullptr;
    for (const LoggedShot& shot : shots)
      if (shot.from <= sceneTime) shown = &shot;
    if (!shown || sceneTime - shown->from < 3) continue;
    int which = 0;
    while (which < kShots && shown->camera != kWaterShots[which].camera) ++which;
    if (which == kShots) continue;
    char name[32];
    std::snprintf(name, sizeof(name), "/Hollowmere%02d.jpg", k);
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(dir + name, error);
    ASSERT_FALSE(error) << name;
    // The two seconds before the picture was written.
    const double at = seconds - std::chrono::duration<double>(end - written).count();
    const long from = std::lround((at - 2) * 20) - 1, to = std::lround(at * 20) - 1;
    if (from < 0 || to > static_cast<long>(band.size())) continue;
    levels[which].insert(levels[which].end(), band.begin() + from, band.begin() + to);
    waterLevels[which].insert(waterLevels[which].end(), water.begin() + from, water.begin() + to);
    leafLevels[which].insert(leafLevels[which].end(), leaves.begin() + from, leaves.begin() + to);
  }
  std::vector<int> measured;
  int seen = -1;  // the measured shot that shows the waterfall
  for (int i = 0; i < kShots; ++i) {
    if (levels[i].size() < 40u) continue;
    measured.push_back(i);
    if (kWaterShots[i].showsWaterfall && seen < 0) seen = i;
    std::printf("the waterfall's band in %s (%.0f m): %.1f dBFS\n", kWaterShots[i].camera, kWaterShots[i].metres,
                Median(levels[i]));
  }
  ASSERT_GE(seen, 0) << "the run showed no measured shot of the waterfall; its shots:" << logged;
  // Where the waterfall is seen its water is heard: its band stands above -55 dBFS (it sat at -59
  // when the waterfall could not be heard) and above the leaves' band (the bed and the calls),
  // which the ear hears the better of the two.
  for (int a : measured) {
    if (!kWaterShots[a].showsWaterfall) continue;
    const double waterBand = Median(waterLevels[a]), leafBand = Median(leafLevels[a]);
    std::printf("in %s the water's band (80-1500 Hz) %.1f dBFS, the leaves' (2.8-6.5 kHz) %.1f dBFS\n",
                kWaterShots[a].camera, waterBand, leafBand);
    EXPECT_GT(Median(levels[a]), -55.0) << "the waterfall's band in " << kWaterShots[a].camera;
    EXPECT_GT(waterBand, leafBand) << "the water under the leaves in " << kWaterShots[a].camera;
  }
  // Heard from 3 m with twice the natural roll-off, the water fades as the law has it: each pair of
  // measured shots that the law sets 3.5 dB or more apart differs by the law's step less 2 dB
  // at least, the nearer louder (a waterfall heard alike from everywhere fails it), and the waterfall's own
  // shot is one of such a pair.
  int pairs = 0, pairsWithSeen = 0;
  for (int a : measured) {
    for (int b : measured) {
      const double law = WaterGain(kWaterShots[b].metres) - WaterGain(kWaterShots[a].metres);
      if (law < 3.5) continue;
      ++pairs;
      if (a == seen || b == seen) ++pairsWithSeen;
      EXPECT_GE(Median(levels[a]) - Median(levels[b]), law - 2.0)
          << kWaterShots[a].camera << " (" << kWaterShots[a].metres << " m) against " << kWaterShots[b].camera << " ("
          << kWaterShots[b].metres << " m), the law's step " << law << " dB";
    }
  }
  EXPECT_GE(pairsWithSeen, 1) << "no measured shot far enough from " << kWaterShots[seen].camera << " (" << pairs
                              << " pairs in all); the run's shots:" << logged;
}

}  // namespace
