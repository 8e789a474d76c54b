// The renderer's sound, heard: run headless in testing mode with OpenAL's wave-file back end,
// its mix holds the birds and the music at the levels the settings give, and nothing when both
// are switched off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

// The RMS level of the last `part` of the mix of a run of `seconds` scene seconds, both channels;
// -1 when nothing was written. The loudest sample of that part goes to *pPeak. The recording
// begins with the loading and the start fade lasts three scene seconds, which take longer on a
// slow or loaded machine: only the end of a longer run lies past the fade for certain.
double RunAndMeasure(const std::string& tag, int* pPeak = nullptr, int seconds = 8, double part = 0.5) {
  const std::string dir = hmtest::MakeTempDir(tag);
  const std::string wav = dir + "/mix.wav";
  hmtest::WriteFile(dir + "/alsoft.conf", "[general]\ndrivers=wave\nsample-type=int16\n[wave]\nfile=" + wav + "\n");
  hmtest::Child r = hmtest::SpawnProgram(HM_RENDERER, {"/TESTINGMODE=1," + std::to_string(seconds) + ",1"}, dir,
                                         {"HOLLOWMERE_ROOT=" + hmtest::Root(), "ALSOFT_DRIVERS=wave",
                                          "ALSOFT_CONF=" + dir + "/alsoft.conf"});
  EXPECT_EQ(r.Wait(), 0) << tag;
  std::ifstream in(wav, std::ios::binary);
  if (!in) return -1;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string bytes = ss.str();
  if (bytes.size() <= 44) return -1;
  const size_t n = (bytes.size() - 44) / 2;
  std::vector<int16_t> s(n);
  std::memcpy(s.data(), bytes.data() + 44, n * 2);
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

}  // namespace
