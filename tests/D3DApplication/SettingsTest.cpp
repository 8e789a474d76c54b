/*
 * Follows settings from the registry store into the application's settings tree, and from the tree
 * into the fields and choices that use them. Tests of the first step store typed text, such as "2:
 * 80" for an integer or "3: de" for a text, and call ReadSettings. Tests of the second step call
 * ReadSettings first, put Node entries straight into the tree, and then run the operation that
 * consumes them, such as CopySettingsToFrame or SelectDisplayMode. The store and the log are
 * shared by the whole process, so values are deleted after use and log checks start at the length
 * noted before the call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Telemetry/RendererAnalytics.h"
#include "TestApplication.h"
#include "Utils/CLogFile.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

namespace {

const char* const kKey = "Software\\Orvinde\\Simple 3D Screensaver";

// Creates the key when it is missing, so a test needs no setup of its own. The size includes the
// terminating null, as REG_SZ data requires. A failed ASSERT here leaves only this helper; the
// calling test goes on.
void SetValue(const char* name, const std::string& text) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
}

// A missing key or value is no error, so this serves both to clean up and to make sure a value is
// absent before a test starts.
void DeleteValue(const char* name) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  RegDeleteValueA(key, name);
  RegCloseKey(key);
}

class SettingsTest : public ::testing::Test {
 protected:
  // Runs even when a fatal assertion ends a test early. Names that are not in this list, such as
  // "Language", have to be deleted by the tests that store them.
  void TearDown() override {
    for (const char* n : {"ShowFPS", "GammaControl", "DisableOnMouseActivate", "MonitorAspectRatio", "DisableSound",
                          "DisableMusic", "UsePlaylist", "UseDesktopRes", "UseDesktopRes1"})
      DeleteValue(n);
  }
};

TEST_F(SettingsTest, DefaultsHoldWithoutTheProductKey) {
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey);  // an earlier test of this process may have made it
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
  // The same application reads again: the 80 from its first read must not stay in the tree once
  // the stored value is gone.
  app.ReadSettings();
  EXPECT_EQ(app.GetIntSetting("GammaControl"), 50);
}

// The settings module's range table, applied by the renderer: a value out of range gives the
// default (or no entry where there is none), a gamma out of range the nearer end, one of another
// type 0, each with the dialog's warning line; the flags read as "non-zero is on" keep any integer.
TEST_F(SettingsTest, StoredValuesOutsideTheDialogsRangesAreRefusedWithAWarning) {
  // The expected number is what GetIntSetting returns after the read, and refused tells whether a
  // warning is logged. For example "2: 101" gives 100 with a warning for both GammaControl and
  // SoundsVolumePercentage, but the first is the nearer end of its range and the second the
  // default. A refused "CurMonitor" or "ModeWidth" has no default and so reads as 0.
  const struct {
    const char* name;
    const char* stored;
    int expected;
    bool refused;
  } kCases[] = {
      {"GammaControl", "2: 100000", 100, true},   {"GammaControl", "2: -100000", 0, true},
      {"GammaControl", "2: 101", 100, true},      {"GammaControl", "2: 100", 100, false},
      {"GammaControl", "2: 0", 0, false},         {"GammaControl", "3: dark", 0, true},
      {"DisableOnMouseActivate", "3: yes", 0, true}, {"DisableOnMouseActivate", "2: 7", 7, false},
      {"ShowFPS", "2: 2", 2, false},              {"ShowFPS", "2: -1", -1, false},
      {"DisableSound", "2: 2", 2, false},         {"DisableMusic", "2: 5", 5, false},
      {"UsePlaylist", "2: 2", 2, false},          {"UseDesktopRes", "2: 2", 2, false},
      {"UseDesktopRes1", "2: 3", 3, false},       {"DisableSound", "3: 1", 0, true},
      {"MonitorAspectRatio", "2: 6", 6, false},    {"ModeWidth", "2: 0", 0, true},
      {"ModeWidth", "2: -640", 0, true},          {"ModeHeight1", "2: 0", 0, true},
      {"ModeWidth", "2: 1024", 1024, false},      {"ModeWidth", "3: wide", 0, true},
      {"CurMonitor", "2: -1", 0, true},           {"CurMonitor", "2: 1", 1, false},
      {"SoundsVolumePercentage", "1: 0.5", 0, true}, {"SoundsVolumePercentage", "2: 101", 100, true},
      {"EnableMultiMonitorMode", "2: 2", 2, false}, {"ShowBlackScreens", "2: -1", -1, false},
      {"WidescreenMode", "2: 2", 2, false},       {"ShowPeople", "2: -1", -1, false},
  };
  for (const auto& c : kCases) {
    SetValue(c.name, c.stored);
    // A new application for each row, so that nothing read for the row before is left in its tree.
    CTestApplication app;
    const size_t before = g_Log.GetText().size();
    app.ReadSettings();
    const std::string logged = g_Log.GetText().substr(before);
    EXPECT_EQ(app.GetIntSetting(c.name), c.expected) << c.name << " " << c.stored;
    // Comparing the two flags also fails on a warning for an accepted value. The closing quote
    // belongs to the searched text, so a warning about "UseDesktopRes1" would not count for
    // "UseDesktopRes".
    EXPECT_EQ(logged.find(std::string("Warning: Setting \"") + c.name + "\"") != std::string::npos, c.refused)
        << c.name << " " << c.stored << ": " << logged;
    // Several of these names, such as "ModeWidth" and "CurMonitor", are not in the list TearDown
    // deletes, so they must go here.
    DeleteValue(c.name);
  }
}

// The start reads the settings twice: a refused value is said once, and again once it changed.
TEST_F(SettingsTest, ARefusedStoredValueIsSaidOnceWhileItStays) {
  // Counts the warnings in a piece of log text; each search resumes one character after the last
  // match, so the same line is not found twice.
  auto count = [](const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find("Warning: Setting \"GammaControl\""); at != std::string::npos;
         at = text.find("Warning: Setting \"GammaControl\"", at + 1))
      ++n;
    return n;
  };
  // One application makes all the reads below, because the test is about what is remembered from
  // one read to the next.
  CTestApplication app;
  SetValue("GammaControl", "3: bright");
  size_t before = g_Log.GetText().size();
  app.ReadSettings();
  app.ReadSettings();
  EXPECT_EQ(count(g_Log.GetText().substr(before)), 1u);
  SetValue("GammaControl", "3: brighter");
  before = g_Log.GetText().size();
  app.ReadSettings();
  EXPECT_EQ(count(g_Log.GetText().substr(before)), 1u) << "another value is said";
  // "3: brighter" was already reported, so storing it again directly would stay silent. Reading
  // the valid 60 in between is what makes the next refusal count as new.
  SetValue("GammaControl", "2: 60");
  app.ReadSettings();
  SetValue("GammaControl", "3: brighter");
  before = g_Log.GetText().size();
  app.ReadSettings();
  EXPECT_EQ(count(g_Log.GetText().substr(before)), 1u) << "refused again after it read well";
  DeleteValue("GammaControl");
}

// "Language" and "DisableAnalytics" are set outside the programs: written into the store with a
// text editor (which leaves its checksum stale), they take effect and every other setting stays.
TEST_F(SettingsTest, ValuesWrittenIntoTheStoreByHandTakeEffect) {
  // An earlier test of this process may have stored them where this one writes them: the
  // language under the product key, the analytics switch under the maker's.
  DeleteValue("Language");
  HKEY makerKey;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvinde", 0, KEY_SET_VALUE, &makerKey) == ERROR_SUCCESS) {
    RegDeleteValueA(makerKey, "DisableAnalytics");
    RegCloseKey(makerKey);
  }
  // Besides being the setting that must survive the edit, this makes sure that the product key and
  // its parent both have a line in the store file for addTo to find.
  SetValue("GammaControl", "2: 80");
  CTestApplication app;
  EXPECT_EQ(app.GetLanguage(), "en");
  EXPECT_FALSE(IsAnalyticsDisabled());
  const std::string path = hmtest::Root() + "/config/registry.dat";
  std::string text = hmtest::ReadFile(path);
  // Takes the key as the file spells it, with a space written as %20. The blank after the key in
  // the search keeps "Software\Orvinde" from matching the longer product key. The record goes in
  // right after the key's own line, which makes it the first one under that key.
  auto addTo = [&text](const std::string& key, const std::string& record) {
    const size_t at = text.find("K HKEY_LOCAL_MACHINE\\" + key + " ");
    ASSERT_NE(at, std::string::npos) << key << " in " << text;
    text.insert(text.find('\n', at) + 1, record);
  };
  addTo("Software\\Orvinde", "V 1 :DisableAnalytics :yes%00\n");
  // With %20 as the space and %00 as the terminating null, the data is the text "3: de", the same
  // as SetValue would store.
  addTo("Software\\Orvinde\\Simple%203D%20Screensaver", "V 1 :Language :3:%20de%00\n");
  hmtest::WriteFile(path, text);

  // The application was created, and had already answered "en", before the file was edited. The
  // new answer without a ReadSettings in between shows that the language is looked up in the store
  // at each of these calls.
  EXPECT_EQ(app.GetLanguage(), "de");
  EXPECT_TRUE(IsAnalyticsDisabled());
  app.ReadSettings();
  EXPECT_EQ(app.GetIntSetting("GammaControl"), 80) << "no setting lost";
  DeleteValue("Language");
  EXPECT_EQ(app.GetLanguage(), "en");
  HKEY maker;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvinde", 0, KEY_ALL_ACCESS, &maker), ERROR_SUCCESS);
  RegDeleteValueA(maker, "DisableAnalytics");
  RegCloseKey(maker);
}

// The same values set with the registry command: add, query, delete.
TEST_F(SettingsTest, ValuesSetWithTheRegistryCommandTakeEffect) {
  SetValue("GammaControl", "2: 80");
  CTestApplication app;
  // Runs the command as a separate process and gives its exit code, so the checks below also cover
  // a change made by another process while this one has the store in use.
  auto reg = [](const std::vector<std::string>& args) { return hmtest::SpawnProgram(HM_REG, args).Wait(); };
  // The root may be given in its short form, as here, or in full, as in the second command below.
  const std::string product = "HKLM\\Software\\Orvinde\\Simple 3D Screensaver";
  EXPECT_EQ(reg({"add", product, "/v", "Language", "/t", "REG_SZ", "/d", "3: fr"}), 0);
  EXPECT_EQ(reg({"add", "HKEY_LOCAL_MACHINE\\Software\\Orvinde", "/v", "DisableAnalytics", "/d", "", "/f"}), 0);
  EXPECT_EQ(app.GetLanguage(), "fr");
  EXPECT_TRUE(IsAnalyticsDisabled());
  app.ReadSettings();
  EXPECT_EQ(app.GetIntSetting("GammaControl"), 80) << "no setting lost";

  const std::string out = hmtest::Root() + "/query.txt";
  // A shell is needed to send the output to a file. The single quotes keep the blanks and
  // backslashes of the key intact. The name is asked for in lower case and printed as it was
  // stored, so the lookup ignores case.
  EXPECT_EQ(hmtest::SpawnProgram("/bin/sh", {"-c", std::string("'") + HM_REG + "' query '" + product +
                                                        "' /v language > '" + out + "'"})
                .Wait(),
            0);
  EXPECT_NE(hmtest::ReadFile(out).find("Language    REG_SZ    3: fr"), std::string::npos) << hmtest::ReadFile(out);

  EXPECT_EQ(reg({"delete", "HKLM\\Software\\Orvinde", "/v", "DisableAnalytics", "/f"}), 0);
  EXPECT_EQ(reg({"delete", product, "/v", "Language"}), 0);
  EXPECT_FALSE(IsAnalyticsDisabled());
  EXPECT_EQ(app.GetLanguage(), "en");
  // What it cannot do it says, with exit code 1.
  EXPECT_EQ(reg({"delete", product, "/v", "Language"}), 1);
  // HKXX names no root key, and in the next command "many" cannot be turned into the number a
  // REG_DWORD holds.
  EXPECT_EQ(reg({"add", "HKXX\\Software", "/v", "x", "/d", "y"}), 1);
  EXPECT_EQ(reg({"add", product, "/v", "n", "/t", "REG_DWORD", "/d", "many"}), 1);
}

// The gamma ramp never leaves the dialog's range, whatever the tree holds.
TEST(Gamma, ClampedToTheDialogsRange) {
  // The expected values follow 0.5 + setting / 100 with the setting held to 0..100: 80 gives 0.5 +
  // 0.8 = 1.3, and 100000 counts as 100 and gives 1.5.
  for (const auto& c : {std::pair<int, float>{100000, 1.5f}, {-100000, 0.5f}, {50, 1.0f}, {80, 1.3f}})
    EXPECT_FLOAT_EQ(GammaOfSetting(c.first), c.second) << c.first;
}

struct AspectCase {
  int setting;
  float expected;
};
// GoogleTest finds this overload by the argument's type and uses it to describe the parameter in
// its output.
void PrintTo(const AspectCase& c, std::ostream* os) { *os << "setting " << c.setting; }

class AspectTest : public ::testing::TestWithParam<AspectCase> {};

TEST_P(AspectTest, MonitorAspectRatioSetting) {
  CTestApplication app;
  app.ReadSettings();
  // Writing into the tree goes past the checks made on stored values, so a number without a ratio,
  // such as 7, gets through to GetMonitorAspectRatio. It then returns the 4/3 set on the next
  // line.
  app.m_Settings.GetEntry("MonitorAspectRatio") = Node::Entry(GetParam().setting);
  app.m_fMonitorAspect = 4.0f / 3.0f;
  EXPECT_FLOAT_EQ(app.GetMonitorAspectRatio(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, AspectTest,
                         ::testing::Values(AspectCase{0, 1.25f}, AspectCase{1, 4.0f / 3.0f},
                                           AspectCase{2, 16.0f / 9.0f}, AspectCase{3, 1.6f},
                                           AspectCase{5, 7.0f / 3.0f},
                                           AspectCase{7, 4.0f / 3.0f}),
                         hmtest::CaseName());  // unknown keeps the previous

TEST(TextureSize, HalvedOnlyWithoutHighQualityTextures) {
  CTestApplication app;
  UINT w = 1024, h = 513;
  app.m_bHighQualityTextures = 1;
  app.ModifyTextureSize("Grass.dds", &w, &h);
  EXPECT_EQ(w, 1024u);
  EXPECT_EQ(h, 513u);
  app.m_bHighQualityTextures = 0;
  // The sizes are changed in place. Integer halving drops the remainder, so 513 becomes 256.
  app.ModifyTextureSize("Grass.dds", &w, &h);
  EXPECT_EQ(w, 512u);
  EXPECT_EQ(h, 256u);
}

TEST(Construction, WallpaperModeOnlyFromAWholeArgument) {
  // The path contains "/w" as part of a folder name, which must not switch wallpaper mode on.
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
    // The lock is already decided when the constructor returns, so the value has to be stored
    // before this line. "1 " and "01" leave the display locked; a comparison as numbers would have
    // let them through.
    CTestApplication app;
    EXPECT_EQ(app.m_bFPSLocked, std::string(value) != "1") << "'" << value << "'";
  }
  // Each pass overwrote the same value, so one delete after the loop is enough.
  HKEY key;
  RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvinde", 0, KEY_ALL_ACCESS, &key);
  RegDeleteValueA(key, "EnableShowFPS");
  RegCloseKey(key);
}

}  // namespace

namespace {

struct LanguageCase {
  const char* stored;  // null: no value
  const char* language;
};
// Streaming a null character pointer is undefined, hence the replacement text for the case without
// a value.
void PrintTo(const LanguageCase& c, std::ostream* os) { *os << (c.stored ? c.stored : "(none)"); }

class LanguageTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageTest, OnlyTheExactTypedTextSelectsALanguage) {
  if (GetParam().stored)
    SetValue("Language", GetParam().stored);
  else
    DeleteValue("Language");
  CTestApplication app;
  const size_t before = g_Log.GetText().size();
  EXPECT_EQ(app.GetLanguage(), GetParam().language);
  // A stored text that selects nothing says so.
  const bool warned = g_Log.GetText().find("Warning: Setting \"Language\"", before) != std::string::npos;
  // A row that stores something and expects "en" is taken as one whose text selects nothing, so it
  // must warn: "3: DE" fails on case and "de" on the missing type. The row with no stored value
  // also gives "en", but without a warning.
  EXPECT_EQ(warned, GetParam().stored && std::string(GetParam().language) == "en") << g_Log.GetText().substr(before);
  DeleteValue("Language");
}

INSTANTIATE_TEST_SUITE_P(Values, LanguageTest,
                         ::testing::Values(LanguageCase{"3: de", "de"}, LanguageCase{"3: fr", "fr"},
                                           LanguageCase{"3: ru", "ru"}, LanguageCase{"3: DE", "en"},
                                           LanguageCase{"de", "en"}, LanguageCase{"3: es", "en"},
                                           LanguageCase{"2: 1", "en"}, LanguageCase{nullptr, "en"}),
                         [](const ::testing::TestParamInfo<LanguageCase>& info) {
                           // The stored texts hold blanks and colons, which test names may not
                           // contain, and one is null, so the names are built from the index.
                           return "Case" + std::to_string(info.index);
                         });

// The display mode chosen for monitor records 0 and 1 of the headless adapter (record 1 is a copy
// of record 0, as a second monitor on the same kind of adapter).
struct ModeCase {
  const char* name;
  bool wallpaper;
  DWORD monitor;
  // Settings: "other" stands for a listed mode that is not the desktop's, "unlisted" for one the
  // adapter does not offer, -1 for no entry.
  int useDesktop, useDesktopN;
  // Null writes no entries at all. That differs from "unlisted", where the entries exist but match
  // none of the adapter's modes.
  const char* base;  // ModeWidth/ModeHeight/ModeFormat
  const char* perMonitor;  // the same followed by the monitor's number
  // When false, the mode that "other" stands for is expected.
  bool desktopExpected;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class DisplayModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(DisplayModeTest, PerMonitorEntriesBeforeTheBaseOnesAndTheDesktopWhenAsked) {
  const ModeCase& c = GetParam();
  CTestApplication app(c.wallpaper ? "\"/opt/app/renderer.exe\" /w" : "\"/opt/app/renderer.exe\"");
  app.ReadSettings();
  app.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(app.m_pD3D, nullptr);
  ASSERT_EQ(app.EnumerateAdapters(), S_OK);
  ASSERT_GE(app.m_dwNumAdapters, 1u);
  app.m_Adapters[1] = app.m_Adapters[0];
  app.m_dwNumAdapters = 2;

  const D3DDISPLAYMODE desktop = app.m_Adapters[0].d3ddmDesktop;
  // This must stay a reference: SelectDisplayMode reports its choice through dwCurrentMode in this
  // record, and a copy would still show the old index.
  const D3DDeviceInfo& dev = app.m_Adapters[c.monitor].devices[0];
  const D3DModeInfo* other = nullptr;
  // Takes the first mode with the desktop's format but another size, so that size alone tells the
  // two possible results apart.
  for (DWORD m = 0; m < dev.dwNumModes && !other; ++m)
    if (dev.modes[m].Format == desktop.Format && (dev.modes[m].Width != desktop.Width || dev.modes[m].Height != desktop.Height))
      other = &dev.modes[m];
  ASSERT_NE(other, nullptr) << "the headless adapter lists more than its desktop mode";

  auto set = [&](const std::string& name, int value) {
    if (value != -1) app.m_Settings.GetEntry(name) = Node::Entry(value);
  };
  // Writes width, height and format under one suffix: empty for the base entries, the monitor's
  // number for its own. The format is the desktop's in both cases, so an "unlisted" mode is
  // refused for its size of 123 by 45.
  auto setMode = [&](const std::string& suffix, const char* which) {
    if (!which) return;
    const bool listed = std::string(which) == "other";
    set("ModeWidth" + suffix, listed ? static_cast<int>(other->Width) : 123);
    set("ModeHeight" + suffix, listed ? static_cast<int>(other->Height) : 45);
    set("ModeFormat" + suffix, static_cast<int>(desktop.Format));
  };
  const std::string n = std::to_string(c.monitor);
  set("UseDesktopRes", c.useDesktop);
  set("UseDesktopRes" + n, c.useDesktopN);
  setMode("", c.base);
  setMode(n, c.perMonitor);

  // In PerMonitorZeroBeforeBaseDesktop, for example, UseDesktopRes is 1 but UseDesktopRes1 is 0.
  // Monitor 1 follows its own entry, does not take the desktop's mode, and gets the size in the
  // base ModeWidth and ModeHeight.
  app.SelectDisplayMode(c.monitor);
  const D3DModeInfo& chosen = dev.modes[dev.dwCurrentMode];
  const DWORD w = c.desktopExpected ? desktop.Width : other->Width;
  const DWORD h = c.desktopExpected ? desktop.Height : other->Height;
  EXPECT_EQ(chosen.Width, w);
  EXPECT_EQ(chosen.Height, h);
  EXPECT_EQ(chosen.Format, desktop.Format);
  // The test created this object, so it releases it, and clears the pointer because the
  // application lives on until the end of the scope.
  app.m_pD3D->Release();
  app.m_pD3D = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayModeTest,
    ::testing::Values(
        // Monitor 1 asks for the desktop on its own entry; monitor 0 keeps the configured mode.
        ModeCase{"Monitor1OwnDesktopEntry", false, 1, 0, 1, "other", nullptr, true},
        ModeCase{"Monitor0ConfiguredMode", false, 0, 0, -1, "other", nullptr, false},
        ModeCase{"PerMonitorModeBeforeBase", false, 0, 0, -1, "unlisted", "other", false},
        ModeCase{"PerMonitorZeroBeforeBaseDesktop", false, 1, 1, 0, "other", nullptr, false},
        // A mode the adapter does not offer falls back to the desktop's.
        ModeCase{"UnlistedModeGivesTheDesktop", false, 0, 0, -1, "unlisted", nullptr, true},
        // The wallpaper always takes the desktop's mode.
        ModeCase{"WallpaperIgnoresTheSettings", true, 0, 0, 0, "other", "other", true}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

struct AntialiasingCase {
  const char* name;
  int level, enable, quality;  // AntialisingLevel, EnableAntialiasing, AntialiasingQualityLevel; -1: no entry
  // Set before the copy, to tell a mode that was written from one that was left alone.
  int modeBefore;
  int mode, levelAfter;
};
void PrintTo(const AntialiasingCase& c, std::ostream* os) { *os << c.name; }

class AntialiasingTest : public ::testing::TestWithParam<AntialiasingCase> {};

// A level entry gives mode 2 and its own number as the level, even when that is 0. Without one,
// the switch gives mode 1 when it is on and leaves the mode as it was when it is off, and the
// level comes from the quality entry, or is 0 when that is missing too.
TEST_P(AntialiasingTest, TheLevelEntryDecidesBeforeTheSwitch) {
  const AntialiasingCase& c = GetParam();
  CTestApplication app;
  app.ReadSettings();
  if (c.level != -1) app.m_Settings.GetEntry("AntialisingLevel") = Node::Entry(c.level);
  if (c.enable != -1) app.m_Settings.GetEntry("EnableAntialiasing") = Node::Entry(c.enable);
  if (c.quality != -1) app.m_Settings.GetEntry("AntialiasingQualityLevel") = Node::Entry(c.quality);
  app.m_nAntialiasingMode = c.modeBefore;
  // No row expects 99, so a level that CopySettingsToFrame failed to write would show up.
  app.m_nAntialiasingLevel = 99;
  app.CopySettingsToFrame();
  EXPECT_EQ(app.m_nAntialiasingMode, c.mode);
  EXPECT_EQ(app.m_nAntialiasingLevel, c.levelAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AntialiasingTest,
    ::testing::Values(AntialiasingCase{"LevelEntry", 4, 0, 2, 0, 2, 4},
                      AntialiasingCase{"LevelZeroStillMode2", 0, 1, 3, 0, 2, 0},
                      AntialiasingCase{"SwitchOn", -1, 1, 3, 0, 1, 3},
                      AntialiasingCase{"SwitchOffKeepsTheMode", -1, 0, 3, 2, 2, 3},
                      AntialiasingCase{"NothingGivesLevelZero", -1, -1, -1, 0, 0, 0}),
    [](const ::testing::TestParamInfo<AntialiasingCase>& info) { return std::string(info.param.name); });

TEST(SettingsIntoTheFrame, MonitorEntriesAndTheirDefaults) {
  CTestApplication app;
  app.ReadSettings();
  // Both flags start as the opposite of their defaults, so the 1s expected below can only come
  // from the copy.
  app.m_bMultiMonitor = 0;
  app.m_bShowBlackScreens = 0;
  app.CopySettingsToFrame();
  EXPECT_EQ(app.m_dwCurMonitor, 0u);
  EXPECT_EQ(app.m_bMultiMonitor, 1);
  EXPECT_EQ(app.m_bShowBlackScreens, 1);
  app.m_Settings.GetEntry("CurMonitor") = Node::Entry(2);
  app.m_Settings.GetEntry("EnableMultiMonitorMode") = Node::Entry(0);
  app.m_Settings.GetEntry("ShowBlackScreens") = Node::Entry(std::string("1"));  // a text reads as 0
  app.CopySettingsToFrame();
  EXPECT_EQ(app.m_dwCurMonitor, 2u);
  EXPECT_EQ(app.m_bMultiMonitor, 0);
  EXPECT_EQ(app.m_bShowBlackScreens, 0);
}

TEST(InitApplication, WindowedFromTheTuningTreeAndAlwaysInWallpaperMode) {
  for (bool wallpaper : {false, true})
    for (float windowed : {-1.0f, 0.0f, 1.0f}) {
      CTestApplication app(wallpaper ? "\"/opt/app/renderer.exe\" /w" : "\"/opt/app/renderer.exe\"");
      // With -1 the tree is left without the entry, which is the case where InitApplication has to
      // create it and the result must be not windowed, unless in wallpaper mode.
      if (windowed >= 0.0f) *app.m_Tuning.Get("Windowed", windowed) = windowed;
      // 7 is neither of the two possible results, so the check below also proves that the field
      // was written.
      app.m_bWindowed = 7;
      EXPECT_EQ(app.InitApplication(), S_OK);
      EXPECT_EQ(app.m_bWindowed, (wallpaper || windowed > 0.0f) ? 1 : 0) << wallpaper << " " << windowed;
      EXPECT_TRUE(app.m_Tuning.HasValue("Windowed")) << "created when missing";
    }
}

}  // namespace
