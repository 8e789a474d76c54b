#include <gtest/gtest.h>

#include "TestApplication.h"
#include "Windows/Windows.h"

namespace {

const char* const kKey = "Software\\Orvinde\\Simple 3D Screensaver";

void SetValue(const char* name, const std::string& text) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
}

void DeleteValue(const char* name) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  RegDeleteValueA(key, name);
  RegCloseKey(key);
}

class SettingsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* n : {"ShowFPS", "GammaControl", "DisableOnMouseActivate", "MonitorAspectRatio"}) DeleteValue(n);
  }
};

TEST_F(SettingsTest, DefaultsHoldWithoutTheProductKey) {
  CTestApplication app;
  app.ReadSettings();
  EXPECT_EQ(app.GetIntSetting("EnableMultiMonitorMode"), 1);
  EXPECT_EQ(app.GetIntSetting("ShowBlackScreens"), 1);
  EXPECT_EQ(app.GetIntSetting("ShowFPS"), 0);
  EXPECT_EQ(app.GetIntSetting("GammaControl"), 50);
  EXPECT_EQ(app.GetIntSetting("DisableOnMouseActivate"), 1);
  EXPECT_EQ(app.GetIntSetting("SoundsVolumePercentage"), 100);
  EXPECT_EQ(app.GetIntSetting("MusicVolumePercentage"), 100);
  EXPECT_EQ(app.GetIntSetting("MonitorAspectRatio"), 4);
  EXPECT_EQ(app.GetIntSetting("HighQualityTextures"), 1);
  EXPECT_EQ(app.GetIntSetting("CurMonitor"), 0);  // missing reads as 0
}

TEST_F(SettingsTest, RegistryValuesReplaceDefaultsAndARemovedValueBringsItsDefaultBack) {
  SetValue("GammaControl", "2: 80");
  CTestApplication app;
  app.ReadSettings();
  EXPECT_EQ(app.GetIntSetting("GammaControl"), 80);
  DeleteValue("GammaControl");
  app.ReadSettings();
  EXPECT_EQ(app.GetIntSetting("GammaControl"), 50);
}

TEST_F(SettingsTest, ASettingOfAnotherTypeReadsAsZero) {
  SetValue("DisableOnMouseActivate", "3: yes");
  CTestApplication app;
  app.ReadSettings();
  EXPECT_EQ(app.GetIntSetting("DisableOnMouseActivate"), 0);
}

struct AspectCase {
  int setting;
  float expected;
};

class AspectTest : public ::testing::TestWithParam<AspectCase> {};

TEST_P(AspectTest, MonitorAspectRatioSetting) {
  CTestApplication app;
  app.ReadSettings();
  app.m_Settings.GetEntry("MonitorAspectRatio") = Node::Entry(GetParam().setting);
  app.m_fMonitorAspect = 4.0f / 3.0f;
  EXPECT_FLOAT_EQ(app.GetMonitorAspectRatio(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, AspectTest,
                         ::testing::Values(AspectCase{0, 1.25f}, AspectCase{1, 4.0f / 3.0f},
                                           AspectCase{2, 16.0f / 9.0f}, AspectCase{3, 1.6f},
                                           AspectCase{5, 7.0f / 3.0f},
                                           AspectCase{7, 4.0f / 3.0f}));  // unknown keeps the previous

TEST(TextureSize, HalvedOnlyWithoutHighQualityTextures) {
  CTestApplication app;
  UINT w = 1024, h = 513;
  app.m_bHighQualityTextures = 1;
  app.ModifyTextureSize(nullptr, &w, &h);
  EXPECT_EQ(w, 1024u);
  EXPECT_EQ(h, 513u);
  app.m_bHighQualityTextures = 0;
  app.ModifyTextureSize(nullptr, &w, &h);
  EXPECT_EQ(w, 512u);
  EXPECT_EQ(h, 256u);
}

TEST(Construction, WallpaperModeOnlyFromAWholeArgument) {
  CTestApplication screensaver("\"/home/w/a/renderer.exe\"");
  EXPECT_EQ(screensaver.m_bWallpaperMode, 0);
  EXPECT_EQ(screensaver.m_fFrameRateLimit, 100000.0f);
  CTestApplication wallpaper("\"/opt/renderer.exe\" /w");
  EXPECT_EQ(wallpaper.m_bWallpaperMode, 1);
  EXPECT_EQ(wallpaper.m_fFrameRateLimit, 25.0f);
  EXPECT_TRUE(wallpaper.m_bFPSLocked);
}

TEST(Construction, FrameRateDisplayUnlockedOnlyByExactlyOne) {
  for (const char* value : {"1 ", "01", "1"}) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvinde", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "EnableShowFPS", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>(strlen(value) + 1));
    RegCloseKey(key);
    CTestApplication app;
    EXPECT_EQ(app.m_bFPSLocked, std::string(value) != "1") << "'" << value << "'";
  }
  HKEY key;
  RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvinde", 0, KEY_ALL_ACCESS, &key);
  RegDeleteValueA(key, "EnableShowFPS");
  RegCloseKey(key);
}

}  // namespace
