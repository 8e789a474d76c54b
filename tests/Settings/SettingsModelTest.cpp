// The settings module's models: command line, store, adapter lists, dialogs, playlist import,
// translation and the renderer notification, each driven without a display.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "AdapterList.h"
#include "CPlaylistDlg.h"
#include "CSettingsDlg.h"
#include "Dialogs/Dialogs.h"
#include "DialogTranslation.h"
#include "FakeDirect3D.h"
#include "ModuleLog.h"
#include "PlaylistImport.h"
#include "RendererNotification.h"
#include "ScreensaverEntry.h"
#include "SettingsStore.h"
#include "Utils/CLogFile.h"
#include "Utils/SystemHelpers.h"
#include "Windows/DisplayDevicesTest.h"
#include "Windows/AnsiCodePage.h"
#include "Windows/RegistryNotices.h"
#include "Windows/RuntimeRoot.h"
#include "common/EdidFixture.h"
#include "common/TestSupport.h"

namespace {

// Runs the settings code against a store in a test folder, a fake Direct3D object and dialogs that
// a responder callback drives in place of a user. A typical case empties the store, writes raw
// values, builds the lists or runs a dialog, then compares the control snapshot, the settings tree
// and the raw stored text. The store, the module's language table, the dialog responders, the text
// code page and the log outlive a single case. Cases therefore clear the store before they rely on
// it, and put language, responders and working directory back when they change them.
void ClearStore() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  // Index 0 is read again on every pass because deleting a value moves the next one into its
  // place; a counting index would skip every second value.
  for (;;) {
    char name[512];
    DWORD len = sizeof(name);
    if (RegEnumValueA(key, 0, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    RegDeleteValueA(key, name);
  }
  RegCloseKey(key);
  // The client of the usage statistics stays quiet in these tests.
  WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Orvinde", "DisableAnalytics", "1", true);
}

// The text goes in raw, with the type prefix the settings tree uses: "2: 80" is an integer and "3:
// de" a string. PlayList is stored without a prefix. A failed assertion here ends this helper but
// not the calling test, which goes on with the value missing.
void Store(const char* name, const std::string& text) {
  ASSERT_TRUE(SUCCEEDED(WriteRegistryString(HKEY_LOCAL_MACHINE, kProductKey, name, text, true)));
}

// The marker for a missing value keeps it apart from a value stored as empty text, which some
// cases expect.
std::string Stored(const char* name) {
  std::string text;
  if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, name, text, true))) return "<missing>";
  return text;
}

// ---- command line ----

TEST(SettingsCommandLine, EachSwitchGivesItsModeAndWindow) {
  // The first letter after the slash or dash decides, so "/settle" runs like "/s", and a bare "/"
  // runs too. A dash inside the program path is no switch. The window number must be whole: "12ab"
  // gives 0 and not 12, and a number too large, such as 0x20000000, gives 0 as well. Hexadecimal
  // is accepted with either case of x: 0x1e00007 is 31457287.
  const struct {
    const char* line;
    int mode, window;
  } kCases[] = {
      {"", ModeSettings, 0},
      {"\"C:\\Program Files\\x-y\\Hollowmere 3D Screensaver.scr\"", ModeSettings, 0},
      {"\"C:\\a-b\\x.scr\" /s", ModeRun, 0},
      {"x.scr -S", ModeRun, 0},
      {"x.scr /", ModeRun, 0},
      {"x.scr /c:1234", ModeSettings, 1234},
      {"x.scr /C", ModeSettings, 0},
      {"x.scr /p 1234", ModePreview, 1234},
      {"x.scr /P4242", ModePreview, 4242},
      {"x.scr /p 0x1e00007", ModePreview, 0x1e00007},
      {"x.scr /p 0X1E00007 more", ModePreview, 0x1e00007},
      {"x.scr /p abc", ModePreview, 0},
      {"x.scr /p 12ab", ModePreview, 0},
      {"x.scr /p 0x", ModePreview, 0},
      {"x.scr /p 0x20000000", ModePreview, 0},
      {"x.scr /p 99999999999999999999", ModePreview, 0},
      {"x.scr /p", ModePreview, 0},
      {"x.scr /a 77", ModeChangePassword, 77},
      {"x.scr /t", ModeNone, 0},
      {"x.scr /settle", ModeRun, 0},
      {"C:\\a-b\\x.scr", ModeSettings, 0},
      {"x.scr", ModeSettings, 0},
  };
  for (const auto& c : kCases) {
    const ScreensaverCommandLine cl = ParseScreensaverCommandLine(c.line);
    EXPECT_EQ(cl.mode, c.mode) << c.line;
    EXPECT_EQ(cl.window, c.window) << c.line;
  }
}

// The separator stays on the folder so that a file name can be appended directly. A bare file name
// has no folder and gives an empty string, not the current directory.
TEST(SettingsCommandLine, FolderOfPathEndsWithItsSeparator) {
  EXPECT_EQ(FolderOfPath("C:\\a\\b.exe"), "C:\\a\\");
  EXPECT_EQ(FolderOfPath("/opt/x/b.exe"), "/opt/x/");
  EXPECT_EQ(FolderOfPath("b.exe"), "");
}

TEST(SettingsCommandLine, TheRendererIsNeverTakenFromTheWorkingDirectory) {
  // A left-over AppPath would give the search a folder to look in and spoil the first expectation,
  // which needs the working directory to be the one place holding the file.
  ClearStore();
  const std::string dir = hmtest::MakeTempDir("cwd");
  hmtest::WriteFile(dir + "/Nowhere Else.exe", "x");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  EXPECT_EQ(FindProgramFile("Nowhere Else.exe"), "");
  // The working directory belongs to the whole process, so it is put back before anything else is
  // checked.
  ASSERT_EQ(chdir(old), 0);
  // "AppPath" names an installation folder of its own.
  Store("AppPath", dir);
  EXPECT_EQ(FindProgramFile("Nowhere Else.exe"), dir + "\\Nowhere Else.exe");
  // A stored AppPath wins over the renderer's own folder and is returned as stored, without a
  // separator added. Once the store is cleared, the folder comes from the program's path and ends
  // with its separator.
  EXPECT_EQ(RendererWorkingDirectory("/elsewhere/x.exe"), dir);
  ClearStore();
  EXPECT_EQ(RendererWorkingDirectory("/elsewhere/x.exe"), "/elsewhere/");
}

// ---- store ----

// The renderer's guess of the same machine: a dialog confirmed untouched changes nothing it does.
TEST(SettingsStore, DefaultsFollowTheGraphicsHardware) {
  // Rows differ in one or two facts to show which of them decides. The two rows with 512 and 300
  // MiB and different texture widths give the same result. Shader 2.0 lowers the quality to 0 but
  // keeps 1024 x 768 for vendor 0x1002, while vendor 0x8086 with 2.0 falls to 800 x 600. The last
  // row knows nothing of the machine and also gets format 23, D3DFMT_R5G6B5, in place of 22,
  // D3DFMT_X8R8G8B8.
  const struct {
    DWORD vendor, shader, mib, texture;
    int quality, desktop, width, height, format;
  } kCases[] = {
      {0x10DE, D3DPS_VERSION(3, 0), 512, 8192, 4, 1, 1024, 768, 22},
      {0x10DE, D3DPS_VERSION(3, 0), 300, 4096, 4, 1, 1024, 768, 22},  // the texture width tells nothing
      {0x1002, D3DPS_VERSION(2, 0), 128, 8192, 0, 0, 1024, 768, 22},
      {0x1002, D3DPS_VERSION(1, 4), 512, 8192, 4, 1, 1024, 768, 22},
      {0x8086, D3DPS_VERSION(3, 0), 512, 8192, 4, 1, 1024, 768, 22},  // shader 3.0 of any vendor
      {0x8086, D3DPS_VERSION(2, 0), 512, 8192, 0, 0, 800, 600, 22},
      {0, 0, 8, 0, 0, 0, 800, 600, 23},
  };
  for (const auto& c : kCases) {
    AdapterFacts f;
    f.identifier.VendorId = c.vendor;
    f.caps.PixelShaderVersion = c.shader;
    f.caps.MaxTextureWidth = c.texture;
    // The tables give mebibytes and the facts hold bytes: 512 becomes 536870912, which still fits
    // 32 bits.
    f.videoMemory = c.mib * 1048576u;
    Node tree;
    LoadDefaults(tree, f);
    const std::string what = "vendor " + std::to_string(c.vendor) + ", " + std::to_string(c.mib) + " MiB";
    EXPECT_EQ(tree.GetEntry("GraphicsQuality").m_iValue, c.quality) << what;
    EXPECT_EQ(tree.GetEntry("UseDesktopRes").m_iValue, c.desktop) << what;
    EXPECT_EQ(tree.GetEntry("ModeWidth").m_iValue, c.width) << what;
    EXPECT_EQ(tree.GetEntry("ModeHeight").m_iValue, c.height) << what;
    EXPECT_EQ(tree.GetEntry("ModeFormat").m_iValue, c.format) << what;
    EXPECT_EQ(tree.GetEntry("SoundsVolumePercentage").m_iValue, 50);
    EXPECT_EQ(tree.GetEntry("MusicVolumePercentage").m_iValue, 70);
    // These two settings get no default. They stay absent from the tree until the store or a
    // dialog supplies them, so a reader has to cope with a missing entry.
    EXPECT_FALSE(tree.Exists("CurMonitor", Node::TYPE_INT));
    EXPECT_FALSE(tree.Exists("UsePlaylist", Node::TYPE_INT));
  }
}

// A gamma out of range is clamped; a flag read as "non-zero is on" keeps any integer.
TEST(SettingsStore, AStoredValueOutOfRangeOrOfAnotherTypeGetsItsDefault) {
  // Three outcomes are covered. Gamma is clamped to the nearer end, so 250 gives 100 and -1 gives
  // 0. A width of -800 or a value of another type falls back to the default: DisableMusic stored
  // as the string "1" ends as 0, not 1. Other integers pass unchanged, even an aspect ratio of 9
  // that no list offers.
  const struct {
    const char* name;
    const char* stored;
    int expected;
  } kCases[] = {
      {"GammaControl", "2: 250", 100},       {"GammaControl", "2: -1", 0},
      {"GammaControl", "2: 100", 100},       {"ShowPeople", "3: yes", 1},
      {"MusicVolumePercentage", "1: 0.5", 70}, {"MonitorAspectRatio", "2: 9", 9},
      {"GraphicsQuality", "2: 2", 2},        {"ModeWidth1", "2: -800", 800},
      {"DisableSound", "2: 1", 1},           {"DisableSound", "2: 2", 2},
      {"UsePlaylist", "2: 3", 3},            {"DisableMusic", "3: 1", 0},
  };
  for (const auto& c : kCases) {
    ClearStore();
    Store(c.name, c.stored);
    Node tree;
    LoadDefaults(tree, AdapterFacts());
    // The copy has to be taken before LoadKey, which overwrites the tree's entries with stored
    // ones. CheckStoredSettings needs the untouched defaults to fall back on.
    const Node defaults = tree;
    tree.LoadKey(HKEY_LOCAL_MACHINE, kProductKey);
    CheckStoredSettings(tree, defaults);
    EXPECT_EQ(tree.GetEntry(c.name).m_iType, Node::TYPE_INT) << c.name << " " << c.stored;
    EXPECT_EQ(tree.GetEntry(c.name).m_iValue, c.expected) << c.name << " " << c.stored;
  }
}

// A full disk or a read-only file system is no question of rights, and missing rights are no
// question of administration: the message says what it is.
TEST(SettingsStore, AFailedWriteNamesItsReason) {
  const struct {
    LONG error;
    const char* says;
  } kCases[] = {{ERROR_DISK_FULL, "no space left on the disk"},
                {ERROR_WRITE_PROTECT, "read-only"},
                {ERROR_CANTWRITE, "cannot be written"},
                {ERROR_ACCESS_DENIED, "may not write to the settings folder"}};
  for (const auto& c : kCases) {
    const std::string text = RegistryWriteErrorText(c.error);
    EXPECT_NE(text.find(c.says), std::string::npos) << c.error << ": " << text;
    EXPECT_EQ(text.find("administrative"), std::string::npos) << text;
  }
  // Each reason has its translations too.
  ModuleLanguageTable().SetLanguage("de");
  // A text without a translation stays English, so "Error writing" in the German result would mean
  // that one of the four reasons has no entry in the table.
  for (LONG e : {ERROR_DISK_FULL, ERROR_WRITE_PROTECT, ERROR_CANTWRITE, ERROR_ACCESS_DENIED})
    EXPECT_EQ(RegistryWriteErrorText(e).find("Error writing"), std::string::npos) << e;
  // The language table is shared by the whole module, so English is restored for the cases that
  // compare English texts.
  ModuleLanguageTable().SetLanguage("en");
  // An HRESULT made from a Win32 code gives that code back. E_FAIL carries none and is reported as
  // the general "cannot be written".
  EXPECT_EQ(Win32CodeOf(HRESULT_FROM_WIN32(ERROR_DISK_FULL)), ERROR_DISK_FULL);
  EXPECT_EQ(Win32CodeOf(E_FAIL), ERROR_CANTWRITE);

  // The store's own answer reaches the dialog: a disk that takes nothing.
  ClearStore();
  Node tree;
  LoadDefaults(tree, AdapterFacts());
  // The store writes through this temporary file. Linking it to /dev/full makes the write fail
  // with "no space left" without filling a real disk. An old file of that name has to go first,
  // because symlink refuses an existing path.
  const std::string tmp = hmtest::Root() + "/config/registry.dat.tmp";
  unlink(tmp.c_str());
  ASSERT_EQ(symlink("/dev/full", tmp.c_str()), 0);
  LONG error = ERROR_SUCCESS;
  // An empty node stands for the stored values, so each entry of the tree counts as changed and a
  // write is sure to be tried.
  EXPECT_FALSE(SaveChangedSettings(tree, Node(), HKEY_LOCAL_MACHINE, kProductKey, &error));
  // The link is removed at once; left in place, it would make later writes to the store fail as
  // well.
  unlink(tmp.c_str());
  EXPECT_EQ(error, ERROR_DISK_FULL);
}

TEST(SettingsStore, SavingWritesOnlyWhatDiffersFromTheStoredValues) {
  ClearStore();
  Store("ShowPeople", "2: 1");
  Store("SoundsInWallpaper", "2: 1");
  Store("Language", "3: ");
  Store("PlayList", "/x.ogg\n");
  Node tree;
  LoadDefaults(tree, AdapterFacts());
  // Two copies are loaded from the same store: this one stays as it was when the dialog opened,
  // the other takes the user's changes. Saving compares the two, not the tree with the store of
  // the moment.
  Node stored;
  stored.LoadKey(HKEY_LOCAL_MACHINE, kProductKey);
  tree.LoadKey(HKEY_LOCAL_MACHINE, kProductKey);
  tree.GetEntry("ShowPeople") = Node::Entry(0);
  tree.GetEntry("Mood") = Node::Entry(std::string());
  // The renderer's tray menu changes its own toggle while the dialog is open.
  Store("SoundsInWallpaper", "2: 0");
  // SoundsInWallpaper is 1 in both copies and so is not written, which lets the renderer's newer 0
  // survive. ShowPeople went from 1 to 0 and is written. GammaControl was never stored, so its
  // default 50 counts as a difference.
  ASSERT_TRUE(SaveChangedSettings(tree, stored, HKEY_LOCAL_MACHINE, kProductKey));
  EXPECT_EQ(Stored("ShowPeople"), "2: 0");
  EXPECT_EQ(Stored("SoundsInWallpaper"), "2: 0");
  EXPECT_EQ(Stored("GammaControl"), "2: 50") << "defaults never stored are written";
  EXPECT_EQ(Stored("Mood"), "3: ") << "an empty string is written too";
  EXPECT_EQ(Stored("PlayList"), "/x.ogg\n");
  EXPECT_EQ(Stored("CurMonitor"), "<missing>");
}

// ---- adapter lists ----

FakeAdapter Adapter(UINT groupSize = 1) {
  FakeAdapter a;
  a.groupSize = groupSize;
  // The modes are unsorted on purpose, with one size at two refresh rates, one size too small and
  // one of another format. The list built from them is 1920 x 1080, 1280 x 720, 800 x 600, and
  // later cases use these positions 0, 1 and 2.
  a.modes = {Mode(800, 600), Mode(1280, 720), Mode(1280, 720, D3DFMT_X8R8G8B8, 75), Mode(1920, 1080),
             Mode(640, 400), Mode(1024, 768, D3DFMT_R5G6B5)};
  return a;
}

TEST(SettingsAdapters, OneTwoAndTenAdaptersEachGetTheirMonitor) {
  for (size_t n : {1u, 2u, 10u, 12u}) {
    FakeDirect3D d3d;
    d3d.adapters.assign(n, Adapter(static_cast<UINT>(n)));
    Node tree;
    // Index 11 would be in range if all twelve adapters were kept. Expecting 0 for that count too
    // therefore also checks that the list is cut at kMaxAdapters.
    tree.GetEntry("CurMonitor") = Node::Entry(11);
    AdapterList list;
    BuildAdapterList(&d3d, tree, &list, FakeMonitors());
    const size_t kept = std::min(n, kMaxAdapters);
    ASSERT_EQ(list.adapters.size(), kept) << n;
    ASSERT_EQ(list.monitors.size(), kept) << n;
    EXPECT_EQ(list.monitors.back().szMonitorName, "Monitor on \\\\.\\DISPLAY" + std::to_string(kept));
    // Each fake monitor is 1280 wide and lies right of the one before, so the tenth starts at 9 *
    // 1280 = 11520. The check ties the last list entry to the right adapter.
    EXPECT_EQ(list.monitors.back().rcMonitor.left, static_cast<LONG>((kept - 1) * 1280));
    EXPECT_EQ(tree.GetEntry("CurMonitor").m_iValue, 0) << "a monitor of another machine is clamped";
    const auto& modes = list.adapters[0].device.modes;
    ASSERT_EQ(modes.size(), 3u) << "X8R8G8B8 only, each size once, 640x400 too small";
    EXPECT_EQ(modes[0].Width, 1920u);
    EXPECT_EQ(modes[1].Width, 1280u);
    EXPECT_EQ(modes[2].Width, 800u);
    EXPECT_EQ(modes[0].DepthStencilFormat, D3DFMT_D24S8);
    EXPECT_EQ(modes[0].dwBehavior, static_cast<DWORD>(D3DCREATE_HARDWARE_VERTEXPROCESSING));
  }
}

TEST(SettingsAdapters, EachAdapterRemembersTheModeOfItsOwnKeys) {
  FakeDirect3D d3d;
  d3d.adapters.assign(2, Adapter(2));
  Node tree;
  tree.GetEntry("ModeWidth") = Node::Entry(800);
  tree.GetEntry("ModeHeight") = Node::Entry(600);
  tree.GetEntry("ModeFormat") = Node::Entry(22);
  // Adapter 0 uses the plain key names and adapter 1 the same names with a 1 appended. No format
  // is stored for adapter 1.
  tree.GetEntry("ModeWidth1") = Node::Entry(1280);
  tree.GetEntry("ModeHeight1") = Node::Entry(720);
  tree.GetEntry("CurMonitor") = Node::Entry(1);
  AdapterList list;
  BuildAdapterList(&d3d, tree, &list, FakeMonitors());
  // The current mode is an index into the sorted list: 800 x 600 stands at 2 and 1280 x 720 at 1.
  EXPECT_EQ(list.adapters[0].device.dwCurrentMode, 2u);
  EXPECT_EQ(list.adapters[1].device.dwCurrentMode, 1u) << "1280x720 with monitor 0's format";
  EXPECT_EQ(tree.GetEntry("CurMonitor").m_iValue, 1);
}

TEST(SettingsAdapters, AnAdapterWithoutModesOrDepthFormatIsNotKept) {
  FakeDirect3D d3d;
  d3d.adapters = {Adapter(), Adapter(), Adapter()};
  d3d.adapters[0].modes = {Mode(320, 240)};
  d3d.adapters[1].depth = false;
  Node tree;
  AdapterList list;
  BuildAdapterList(&d3d, tree, &list, FakeMonitors());
  ASSERT_EQ(list.adapters.size(), 1u);
  // The ordinal must stay Direct3D's own number. The kept adapter is entry 0 of the list but
  // adapter 2 of the system, and calls made with the list position would reach another adapter.
  EXPECT_EQ(list.adapters[0].uOrdinal, 2u);
  // An empty list keeps the stored monitor choice: it is not "outside the list" of this machine.
  tree.GetEntry("CurMonitor") = Node::Entry(2);
  BuildAdapterList(nullptr, tree, &list, FakeMonitors());
  EXPECT_TRUE(list.adapters.empty());
  EXPECT_EQ(tree.GetEntry("CurMonitor").m_iValue, 2) << "no Direct3D";
  // Without the third adapter two remain, one with too small a mode and one without a depth
  // format. Direct3D is present, yet the list is empty, and the stored choice 2 must survive this
  // way as well.
  d3d.adapters.erase(d3d.adapters.begin() + 2);
  BuildAdapterList(&d3d, tree, &list, FakeMonitors());
  EXPECT_TRUE(list.adapters.empty());
  EXPECT_EQ(tree.GetEntry("CurMonitor").m_iValue, 2) << "no adapter kept";
}

TEST(SettingsAdapters, DeviceModelIsTheSecondPieceOfTheId) {
  EXPECT_EQ(ExtractDeviceModel(L"MONITOR\\DEL4026\\{x}\\0001"), L"DEL4026");
  // Empty pieces do not count, so leading and doubled separators are skipped and ABC is still the
  // second piece. An id with a single piece has no model and gives an empty string.
  EXPECT_EQ(ExtractDeviceModel(L"\\\\MONITOR\\\\ABC"), L"ABC");
  EXPECT_EQ(ExtractDeviceModel(L"MONITOR"), L"");
  EXPECT_EQ(ExtractDeviceModel(L""), L"");
}

using edid_fixture::Block;

// The management service's monitors, fed by EDIDs, for one test.
struct MonitorEdids {
  explicit MonitorEdids(const std::vector<std::vector<unsigned char>>& edids) {
    Platform::DisplayDevicesTest::SetOutputEdids(edids);
  }
  // Clearing in the destructor also covers a case that an ASSERT ends early. Otherwise its
  // monitors would name those of the next case.
  ~MonitorEdids() { Platform::DisplayDevicesTest::ClearOutputEdids(); }
};

const char kMonitorClass[] = "{4d36e96e-e325-11ce-bfc1-08002be10318}";

std::string MonitorId(const char* model) { return std::string("MONITOR\\") + model + "\\" + kMonitorClass + "\\0000"; }

TEST(SettingsAdapters, FriendlyNameIsTheLastNamedInstanceOfTheMonitorsModel) {
  // DEL4026 appears twice to show that the later name wins over "Early". One block has no name at
  // all. The 13 letters of the last one fill the text field of an EDID descriptor completely, so
  // no end mark follows them.
  MonitorEdids edids({Block("DEL", 0x4026, "Early"), Block("GSM", 0x5B7F, nullptr), Block("DEL", 0x4026, "Pond View 24"),
                      Block("ABC", 0x0001, "ABCDEFGHIJKLM")});
  // The model is compared with its case, so del4026 finds nothing. An id needs two pieces:
  // "\DEL4026" has one and gives no name, while "X\DEL4026" does, whatever its first piece says.
  const struct {
    std::string id;
    const char* name;
  } kCases[] = {
      {MonitorId("DEL4026"), "Pond View 24"},
      {MonitorId("ABC0001"), "ABCDEFGHIJKLM"},
      {MonitorId("GSM5B7F"), ""},
      {MonitorId("del4026"), ""},
      {MonitorId("SAM07A7"), ""},
      {"MONITOR", ""},
      {"", ""},
      {std::string("\\DEL4026"), ""},
      {std::string("X\\DEL4026"), "Pond View 24"},
  };
  for (const auto& c : kCases) {
    DISPLAY_DEVICEA dd{};
    dd.cb = sizeof dd;
    std::snprintf(dd.DeviceID, sizeof dd.DeviceID, "%s", c.id.c_str());
    EXPECT_EQ(GetMonitorFriendlyName(dd), c.name) << c.id;
  }
}

TEST(SettingsAdapters, MonitorListShowsFriendlyNamesElseTheDeviceString) {
  // One id for each way a name can be found or missed: a named monitor, one whose EDID has no
  // name, an id without a model, and a model no EDID describes. The last three show the device
  // string instead, and so do all four when there are no EDIDs.
  const std::vector<std::string> ids = {MonitorId("DEL4026"), MonitorId("GSM5B7F"), "MONITOR", MonitorId("SAM07A7")};
  const struct {
    const char* what;
    std::vector<std::vector<unsigned char>> edids;
    std::vector<std::string> names;
  } kCases[] = {
      {"named, unnamed, no model, no instance",
       {Block("DEL", 0x4026, "Pond View 24"), Block("GSM", 0x5B7F, nullptr)},
       {"Pond View 24", "Monitor on \\\\.\\DISPLAY2", "Monitor on \\\\.\\DISPLAY3", "Monitor on \\\\.\\DISPLAY4"}},
      {"no monitor instances",
       {},
       {"Monitor on \\\\.\\DISPLAY1", "Monitor on \\\\.\\DISPLAY2", "Monitor on \\\\.\\DISPLAY3", "Monitor on \\\\.\\DISPLAY4"}},
  };
  for (const auto& c : kCases) {
    MonitorEdids edids(c.edids);
    FakeDirect3D d3d;
    d3d.adapters.assign(4, Adapter(4));
    Node tree;
    AdapterList list;
    BuildAdapterList(&d3d, tree, &list, FakeMonitors(ids));
    ASSERT_EQ(list.monitors.size(), 4u) << c.what;
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(list.monitors[i].szMonitorName, c.names[i]) << c.what << " " << i;
  }
}

// ---- settings dialog ----

struct DialogRun {
  FakeDirect3D d3d;
  MonitorQueries monitors = FakeMonitors();
  int notified = 0;
  std::string page;
  std::vector<Dialogs::Control> controls;
  std::string caption;
  Node tree;
  std::function<bool(HWND, std::string*)> editPlaylist = [](HWND, std::string*) { return false; };

  // The callbacks hold a pointer to this object, so it has to outlive the dialog. The monitor
  // queries and the playlist editor are copied at the call, so a test sets them before it runs the
  // dialog.
  SettingsEnvironment Environment() {
    SettingsEnvironment e;
    // The caller gets a counted reference, as from Direct3DCreate9. The object itself is a member
    // of the run, and its Release does not delete it.
    e.createDirect3D = [this]() -> IDirect3D9* {
      d3d.AddRef();
      return &d3d;
    };
    e.monitors = monitors;
    e.openPage = [this](const std::string& p) {
      page = p;
      return true;
    };
    e.notifyRenderer = [this] { ++notified; };
    e.editPlaylist = editPlaylist;
    return e;
  }
  // Opens the dialog, lets act drive it, and keeps what it showed before it ended.
  void Run(const std::function<void(HWND)>& act) {
    CSettingsDlg dlg(Environment());
    Dialogs::SetResponder([&](HWND h, int) {
      act(h);
      // The snapshot is taken after act, even when act has pressed OK or Cancel, because the
      // window is still there inside the responder. Tests read the controls after the dialog is
      // gone and depend on this copy.
      controls = Dialogs::Controls(h);
      caption = Dialogs::Caption(h);
    });
    dlg.DoModal(nullptr, 0);
    // The responder refers to act and to this object by reference, so it must not stay installed
    // after they are gone.
    Dialogs::SetResponder(nullptr);
    tree = dlg.Tree();
  }
  // The reference points into the last snapshot and is good until the next run replaces it. An id
  // that is not there gives a default control.
  const Dialogs::Control& C(int id) const {
    for (const auto& c : controls)
      if (c.layout.id == id) return c;
    static Dialogs::Control none;
    return none;
  }
};

TEST(SettingsDialog, OpensWithEveryControlFromTheStore) {
  ClearStore();
  Store("DisableMusic", "2: 1");
  Store("UsePlaylist", "2: 1");
  Store("GammaControl", "2: 0");
  DialogRun run;
  run.d3d.adapters = {Adapter()};
  run.Run([](HWND) {});
  EXPECT_EQ(run.caption, "Hollowmere 3D Screensaver 1.1 Configuration");
  EXPECT_TRUE(run.C(1023).checked == false);  // DisableOnMouseActivate 1
  // The label is 0.50 plus a hundredth of the slider position: 0 shows 0.50 and 100 shows 1.50.
  EXPECT_EQ(run.C(1042).text, "Gamma control: 0.50");
  EXPECT_EQ(run.C(1043).pos, 0);
  EXPECT_EQ(run.C(1046).text, "Sounds volume: 50%");
  EXPECT_FALSE(run.C(1032).checked);
  // DisableMusic 1 greys the music controls, the playlist switch and its edit button. Greying does
  // not clear a setting: the playlist switch keeps its tick from the store.
  for (int id : {1044, 1045, 1069, 4}) EXPECT_FALSE(run.C(id).enabled) << id;
  EXPECT_TRUE(run.C(1069).checked);
  EXPECT_EQ(run.C(1058).items.size(), 6u);
  // The selected row is found by its data, not its position. Value 4 is the autodetect entry,
  // chosen here because the store names no ratio.
  EXPECT_EQ(run.C(1058).items[static_cast<size_t>(run.C(1058).selection)].data, 4);
  EXPECT_FALSE(run.C(1059).enabled) << "16:9 desktop with autodetect";
  EXPECT_FALSE(run.C(1002).enabled) << "one monitor";
  EXPECT_FALSE(run.C(1013).enabled);
  ASSERT_EQ(run.C(1001).items.size(), 3u);
  EXPECT_EQ(run.C(1001).items[0].text, "1920 x 1080");
  EXPECT_GE(run.C(1001).selection, 0);
  EXPECT_EQ(run.notified, 0);
  EXPECT_EQ(Stored("GammaControl"), "2: 0") << "closing writes nothing";
}

TEST(SettingsDialog, AnUnknownAspectRatioShowsTheFirstEntryAndIsKept) {
  ClearStore();
  Store("MonitorAspectRatio", "2: 9");
  Store("WidescreenMode", "2: 1");
  DialogRun run;
  run.d3d.adapters = {Adapter()};
  run.Run([](HWND h) { Dialogs::PressButton(h, IDOK); });
  ASSERT_EQ(run.C(1058).selection, 0);
  EXPECT_EQ(run.C(1058).items[0].text, "5:4 (most LCDs 17-19\")");
  EXPECT_FALSE(run.C(1059).enabled) << "neither 5:4, 4:3 nor autodetect";
  // The first entry is shown just because the list needs a selection. Writing it back on OK would
  // turn the stored 9 into 5:4 without the user having chosen it.
  EXPECT_EQ(run.tree.GetEntry("MonitorAspectRatio").m_iValue, 9);
  EXPECT_EQ(Stored("MonitorAspectRatio"), "2: 9");
}

// The renderer takes the desktop's mode for a stored one the adapter does not list: the dialog
// shows that mode, and OK stores it.
TEST(SettingsDialog, AnUnlistedStoredModeShowsAndStoresTheDesktopsMode) {
  ClearStore();
  // Without this the detected default could tick the desktop's mode and grey the list, and the
  // stored 1111 x 555 would not be what decides.
  Store("UseDesktopRes", "2: 0");
  Store("ModeWidth", "2: 1111");
  Store("ModeHeight", "2: 555");
  Store("ModeFormat", "2: 22");
  DialogRun run;
  run.d3d.adapters = {Adapter()};
  run.Run([](HWND h) { Dialogs::PressButton(h, IDOK); });
  const Dialogs::Control& modes = run.C(1001);
  ASSERT_GE(modes.selection, 0);
  EXPECT_EQ(modes.items[static_cast<size_t>(modes.selection)].text, "1280 x 720");
  EXPECT_EQ(Stored("ModeWidth"), "2: 1280");
  EXPECT_EQ(Stored("ModeHeight"), "2: 720");
}

TEST(SettingsDialog, MonitorComboShowsTheMonitorsFriendlyName) {
  ClearStore();
  MonitorEdids edids({Block("DEL", 0x4026, "Pond View 24")});
  DialogRun run;
  run.d3d.adapters = {Adapter(2), Adapter(2)};
  run.monitors = FakeMonitors({MonitorId("DEL4026"), MonitorId("GSM5B7F")});
  run.Run([](HWND) {});
  // Two monitors give four entries: one for each monitor alone, then one for each as master of the
  // multi-monitor mode. The second has an id but no EDID, so its device string is shown.
  ASSERT_EQ(run.C(1002).items.size(), 4u);
  EXPECT_EQ(run.C(1002).items[0].text, "Pond View 24");
  EXPECT_EQ(run.C(1002).items[1].text, "Monitor on \\\\.\\DISPLAY2");
  EXPECT_EQ(run.C(1002).items[2].text, "Multi-monitor: Pond View 24 master");
}

TEST(SettingsDialog, ControlsChangeTheTreeAndOkWritesAndNotifies) {
  ClearStore();
  Store("DisableMusic", "2: 1");
  DialogRun run;
  run.d3d.adapters = {Adapter(2), Adapter(2)};
  run.Run([](HWND h) {
    // Music has to come first: with DisableMusic stored as 1 the playlist switch is greyed until
    // music is on.
    Dialogs::PressButton(h, 1032);  // enable music
    Dialogs::PressButton(h, 1069);  // play my music
    Dialogs::MoveSlider(h, 1047, 80);
    Dialogs::MoveSlider(h, 1043, 100);
    Dialogs::PressButton(h, 1023);
    Dialogs::PickItem(h, 1058, 2);  // 16:9
    // The monitor is chosen before the mode because a mode is kept under the keys of the current
    // monitor. Entry 3 makes that monitor 1, so the 1280 x 720 picked below lands in ModeWidth1
    // and ModeHeight1.
    Dialogs::PickItem(h, 1002, 3);  // multi-monitor with monitor 1 as master
    // The detected default may use the desktop's mode: the list opens only without it.
    if (IsDlgButtonChecked(h, 1012) == BST_CHECKED) Dialogs::PressButton(h, 1012);
    Dialogs::PickItem(h, 1001, 1);  // 1280 x 720 on monitor 1
    Dialogs::PressButton(h, IDOK);
  });
  EXPECT_TRUE(run.C(4).enabled) << "music and playlist on";
  EXPECT_EQ(run.C(1046).text, "Sounds volume: 80%");
  EXPECT_EQ(run.C(1042).text, "Gamma control: 1.50");
  EXPECT_FALSE(run.C(1059).enabled);
  EXPECT_FALSE(run.C(1013).enabled) << "multi-monitor mode";
  ASSERT_EQ(run.C(1002).items.size(), 4u);
  EXPECT_EQ(run.C(1002).items[3].text, "Multi-monitor: Monitor on \\\\.\\DISPLAY2 master");
  EXPECT_EQ(run.notified, 1);
  EXPECT_EQ(Stored("DisableMusic"), "2: 0");
  EXPECT_EQ(Stored("UsePlaylist"), "2: 1");
  EXPECT_EQ(Stored("SoundsVolumePercentage"), "2: 80");
  EXPECT_EQ(Stored("GammaControl"), "2: 100");
  // The Disable settings are stored the other way round from their ticks. The default 1 shows an
  // empty box, and pressing it ticks the box and stores 0.
  EXPECT_EQ(Stored("DisableOnMouseActivate"), "2: 0");
  EXPECT_EQ(Stored("MonitorAspectRatio"), "2: 2");
  EXPECT_EQ(Stored("EnableMultiMonitorMode"), "2: 1");
  EXPECT_EQ(Stored("CurMonitor"), "2: 1");
  EXPECT_EQ(Stored("ModeWidth1"), "2: 1280");
  EXPECT_EQ(Stored("ModeHeight1"), "2: 720");
  EXPECT_EQ(Stored("ModeWidth"), "2: 1280") << "monitor 0's greyed list showed the desktop's mode: OK stores it";
}

TEST(SettingsDialog, CancelWritesNothingAndVisitOpensTheLanguagesPage) {
  ClearStore();
  Store("Language", "3: de");
  DialogRun run;
  run.d3d.adapters = {Adapter()};
  run.Run([](HWND h) {
    // Toggling ShowPeople before Cancel gives the tree a real change, so the missing value at the
    // end shows that Cancel dropped it. Button 6 opens the page through the recording callback,
    // and no browser starts.
    Dialogs::PressButton(h, 1024);
    Dialogs::PressButton(h, 6);
    Dialogs::PressButton(h, IDCANCEL);
  });
  EXPECT_EQ(run.page, "https://www.orvinde.de/?source=Hollowmere&url=settings_more");
  EXPECT_EQ(run.C(1024).text, "Personen zeigen");
  bool groupTranslated = false;  // a group box has no id of its own
  for (const auto& c : run.controls) groupTranslated = groupTranslated || c.text == "Produkte";
  EXPECT_TRUE(groupTranslated);
  EXPECT_EQ(run.caption, "Hollowmere 3D Screensaver 1.1 Einstellungen");
  EXPECT_EQ(Stored("ShowPeople"), "<missing>");
  EXPECT_EQ(run.notified, 0);
  // Opening the dialog switched the shared language table to German, so it is set back here.
  ModuleLanguageTable().SetLanguage("en");
}

TEST(SettingsDialog, WithoutDirect3DTheListsAreEmptyAndTheRestWorks) {
  ClearStore();
  DialogRun run;
  // The fake Direct3D object has no adapters, so there is no mode or monitor to list. Control 1076
  // sets quality 4, which has to be stored all the same. The width 800 is the default for an
  // unknown machine, as no listed mode replaces it.
  run.Run([](HWND h) {
    Dialogs::PressButton(h, 1012);
    Dialogs::PressButton(h, 1076);
    Dialogs::PressButton(h, IDOK);
  });
  EXPECT_TRUE(run.C(1001).items.empty());
  EXPECT_TRUE(run.C(1002).items.empty());
  EXPECT_FALSE(run.C(1043).enabled);
  EXPECT_EQ(Stored("GraphicsQuality"), "2: 4");
  EXPECT_EQ(Stored("ModeWidth"), "2: 800");
}

// ---- translation ----

TEST(SettingsTranslation, TheLanguageValueChoosesOnlyItsExactForms) {
  // The stored form has to match exactly. Capitals, a trailing space, an integer type or a missing
  // type prefix all lead to English, as does no value at all.
  const struct {
    const char* stored;
    const char* code;
  } kCases[] = {{nullptr, "en"}, {"3: de", "de"}, {"3: fr", "fr"}, {"3: ru", "ru"},
                {"3: DE", "en"}, {"2: 1", "en"}, {"3: de ", "en"}, {"de", "en"}};
  for (const auto& c : kCases) {
    ClearStore();
    if (c.stored) Store("Language", c.stored);
    EXPECT_EQ(ReadUiLanguage(), c.code) << (c.stored ? c.stored : "(none)");
  }
}

TEST(SettingsTranslation, ATranslationWithOtherPlaceholdersStaysEnglish) {
  const std::string dir = hmtest::MakeTempDir("lang");
  // The labels are used as printf formats with fixed arguments. A translation with other
  // placeholders would read an argument as the wrong type, so the English text is kept for the
  // sounds and gamma rows. The music row has the same placeholders and is taken; "OK" has none on
  // either side.
  const std::string path = hmtest::WriteFile(dir + "/table.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<Root><Languages><Language Tag="en" Codepage="1252"/><Language Tag="de" Codepage="1252"/></Languages>
<TextBlock Tag="Screensaver Settings Dialog">
<Var Tag="Sounds volume: %.01i%%"><String Lang="de" Text="Geräusche: %s %n"/></Var>
<Var Tag="Music volume: %.01i%%"><String Lang="de" Text="Musik: %.01i%%"/></Var>
<Var Tag="Gamma control: %.2f"><String Lang="de" Text="Gamma: %i"/></Var>
<Var Tag="OK"><String Lang="de" Text="Jawohl"/></Var>
</TextBlock></Root>)");
  CLanguageTable table;
  ASSERT_TRUE(table.Load(path, 11));
  ASSERT_TRUE(table.SetLanguage("de"));
  ASSERT_TRUE(table.SetTextBlock(kDialogTextBlock));
  const struct {
    const char* text;
    const char* shown;
  } kCases[] = {{"Sounds volume: %.01i%%", "Sounds volume: %.01i%%"},
                {"Music volume: %.01i%%", "Musik: %.01i%%"},
                {"Gamma control: %.2f", "Gamma control: %.2f"},
                {"OK", "Jawohl"},
                {"Cancel", "Cancel"}};
  for (const auto& c : kCases) EXPECT_EQ(table.TranslateOrKeep(c.text), c.shown) << c.text;
  // The address follows the table's current language, so the German and English sites are checked
  // with one table by switching between them.
  EXPECT_EQ(VisitWebsiteAddress(table), "https://www.orvinde.de/?source=Hollowmere&url=settings_more");
  table.SetLanguage("en");
  EXPECT_EQ(VisitWebsiteAddress(table), "https://www.orvinde.com/?source=Hollowmere&url=settings_more");
}

TEST(SettingsTranslation, TheModulesTableTranslatesEveryTextOfItsDialogs) {
  std::vector<std::string> problems;
  EXPECT_TRUE(ModuleLanguageTable().CheckPlaceholders(problems));
  // Each problem is reported as a failure of its own, so one run names all the faulty translations
  // and not just the first.
  for (const auto& p : problems) ADD_FAILURE() << p;
  CLanguageTable& t = ModuleLanguageTable();
  ASSERT_TRUE(t.SetTextBlock(kDialogTextBlock));
  Dialogs::DialogTemplate layout;
  for (const char* lang : {"de", "fr", "ru"}) {
    ASSERT_TRUE(t.SetLanguage(lang));
    for (const char* text : {"Enable music", "Playlist", "Error!", "Multi-monitor: %s master", "Autodetect"}) {
      std::string out;
      // Translate reports whether an entry exists. TranslateOrKeep would hide a gap, since it
      // hands back the English text.
      EXPECT_TRUE(t.Translate(text, out)) << lang << ": " << text;
    }
  }
  t.SetLanguage("en");
}

// ---- playlist ----

struct PlaylistFiles {
  // The folder is made by the member initializer, which runs before the constructor body fills it.
  std::string dir = hmtest::MakeTempDir("music");
  PlaylistFiles() {
    hmtest::WriteFile(dir + "/a.ogg", "x");
    hmtest::WriteFile(dir + "/b c.mp3", "x");
    hmtest::WriteFile(dir + "/sub/d.ogg", "x");
    // The pipe and the folder carry a music extension, so a test by name alone would accept both.
    // Opening a pipe that nobody writes to would block the reader.
    mkfifo((dir + "/pipe.ogg").c_str(), 0600);
    mkdir((dir + "/folder.ogg").c_str(), 0700);
  }
};

TEST(SettingsPlaylist, ImportKeepsOnlyRegularFilesOfEachFormat) {
  PlaylistFiles f;
  const std::string d = f.dir + "/";
  const std::string longName(5000, 'n');
  // Entries are resolved against the playlist's own folder and kept in file order. Comment lines,
  // blank lines, carriage returns and a leading byte order mark are not part of a name, and a last
  // line without a line break still counts. The row with a zero byte gives its length, 19, because
  // a string built from the literal alone would stop after "a.ogg" and lose both the zero and the
  // second line.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  } kCases[] = {
      {"list.m3u", "#EXTM3U\n#EXTINF:1,A\na.ogg\n" + d + "b c.mp3\nmissing.ogg\n", {d + "a.ogg", d + "b c.mp3"}},
      {"crlf.m3u", "a.ogg\r\nsub/d.ogg\r\n\r\n", {d + "a.ogg", d + "sub/d.ogg"}},
      {"long.m3u", longName + "\na.ogg\n", {d + "a.ogg"}},
      {"odd.m3u", "pipe.ogg\nfolder.ogg\n/dev/null\n" + d + "\nsub\n", {}},
      {"bom.m3u", "\xEF\xBB\xBF" "a.ogg\nb c.mp3", {d + "a.ogg", d + "b c.mp3"}},
      {"empty.m3u", "", {}},
      // The stored list would end at the zero byte: that line goes, the lines after it stay.
      {"zero.m3u", std::string("a.ogg\0.mp3\nb c.mp3\n", 19), {d + "b c.mp3"}},
  };
  // The log still holds the text of earlier cases. Searching from this length on keeps an old
  // message from satisfying a check.
  const size_t mark = g_Log.GetText().size();
  for (const auto& c : kCases) {
    const std::string path = hmtest::WriteFile(d + c.name, c.text);
    EXPECT_EQ(ReadM3uPlaylist(path), c.expected) << c.name;
  }
  EXPECT_NE(g_Log.GetText().find("Error: Playlist entry \"" + d + "a.ogg\" has a zero byte: left out.\n", mark),
            std::string::npos)
      << g_Log.GetText().substr(mark);
  // An entry left out for naming no file is said too, each one.
  for (const std::string& gone : {d + "missing.ogg", d + "folder.ogg", std::string("/dev/null")})
    EXPECT_NE(g_Log.GetText().find("Warning: Playlist entry \"" + gone + "\" is no file here: left out.\n", mark),
              std::string::npos)
        << gone << "\n" << g_Log.GetText().substr(mark);
  EXPECT_TRUE(ReadM3uPlaylist(d + "nothing.m3u").empty());
  // A pipe given as the playlist itself must be turned away before it is opened, or the call would
  // wait for a writer and the run would hang.
  EXPECT_TRUE(ReadM3uPlaylist(d + "pipe.ogg").empty()) << "a FIFO is never opened";
}

TEST(SettingsPlaylist, OnlyALowerCaseM3uIsExpandedEveryOtherFileIsOneEntry) {
  PlaylistFiles f;
  const std::string d = f.dir + "/";
  const std::string lists[] = {d + "UPPER.M3U", d + "list.pls", d + "list.m3u8", d + "list.M3u"};
  // The first line names a song that exists beside the lists, so a list expanded by mistake would
  // show up as a.ogg in its place.
  for (const std::string& path : lists) hmtest::WriteFile(path, "a.ogg\nFile1=a.ogg\n");
  CPlaylistDlg dlg;
  for (const std::string& path : lists) dlg.AddFile(path);
  dlg.AddFile(d + "a.ogg");
  EXPECT_EQ(dlg.Entries(), std::vector<std::string>({lists[0], lists[1], lists[2], lists[3], d + "a.ogg"}));
}

TEST(SettingsPlaylist, TheDialogFiltersAddsRemovesAndStores) {
  ClearStore();
  PlaylistFiles f;
  const std::string d = f.dir + "/";
  hmtest::WriteFile(d + "list.m3u", "#EXTM3U\nsub/d.ogg\n");
  // The comment and the missing file are dropped when the dialog loads the text, so it opens with
  // a.ogg alone.
  Store("PlayList", d + "a.ogg\n#comment\n" + d + "missing.ogg\n");
  const Dialogs::OpenFileFilters kFilters = {
      {"All supported files (*.m3u,*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid)",
       "*.m3u;*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid"},
      {"Playlist Files (*.m3u,*.pls)", "*.m3u;*.pls"},
      {"MP3 (*.mp3)", "*.mp3"},
      {"Windows Media Audio (*.wma)", "*.wma"},
      {"Advanced Audio Coding (*.aac)", "*.aac"},
      {"Ogg Vorbis (*.ogg)", "*.ogg"},
      {"Advanced Audio Coding (*.m4a)", "*.m4a"},
      {"FLAC (*.flac)", "*.flac"},
      {"Windows Audio File (*.wav)", "*.wav"},
      {"MIDI File (*.mid)", "*.mid"}};
  Dialogs::SetOpenFileResponder([&](const Dialogs::OpenFileFilters& filters) {
    EXPECT_EQ(filters, kFilters);
    return std::vector<std::string>{d + "b c.mp3", d + "list.m3u", d + "a.ogg"};
  });
  std::vector<std::string> shown;
  std::vector<Dialogs::Control::Column> columns;
  Dialogs::SetResponder([&](HWND h, int) {
    for (const auto& c : Dialogs::Controls(h))
      if (c.layout.id == 1053) columns = c.columns;
    Dialogs::PressButton(h, 1054);  // add
    // After the add the rows are a.ogg, b c.mp3, sub/d.ogg from the expanded playlist, and a.ogg
    // again, since duplicates are kept. Taking out rows 0 and 3 together leaves the middle two.
    // Removing row 0 first without adjusting the other index would miss the last one.
    Dialogs::SelectListItems(h, 1053, {0, 3});
    Dialogs::PressButton(h, 1055);  // remove
    for (const auto& c : Dialogs::Controls(h))
      if (c.layout.id == 1053)
        for (const auto& item : c.items) shown.push_back(item.text);
    Dialogs::PressButton(h, IDOK);
  });
  CPlaylistDlg dlg;
  EXPECT_EQ(dlg.DoModal(nullptr, Stored("PlayList")), IDOK);
  Dialogs::SetResponder(nullptr);
  Dialogs::SetOpenFileResponder(nullptr);
  const std::vector<std::string> expected{d + "b c.mp3", d + "sub/d.ogg"};
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(dlg.Entries(), expected);
  ASSERT_EQ(columns.size(), 1u);
  EXPECT_EQ(columns[0].text, "FileName" + std::string(98, ' '));
  // The heading has 8 letters and 98 spaces, so 106 characters of 6 pixels make 636, and with the
  // 15 extra pixels 651.
  EXPECT_EQ(columns[0].width, 106 * 6 + 15) << "the text's width and 15 pixels";
  EXPECT_EQ(dlg.Playlist(), d + "b c.mp3\n" + d + "sub/d.ogg\n");
  EXPECT_EQ(Stored("PlayList"), d + "a.ogg\n#comment\n" + d + "missing.ogg\n") << "its owner stores it";
}

// The playlist's OK is one of the settings dialog's pending changes: the settings dialog's OK
// stores it (an emptied list stored empty), its Cancel, or the playlist's own, leaves the store
// as it was; a second visit shows the list as the first left it.
TEST(SettingsPlaylist, OnlyTheSettingsDialogsOkStoresThePlaylist) {
  PlaylistFiles f;
  const std::string a = f.dir + "/a.ogg", b = f.dir + "/b.ogg";
  hmtest::WriteFile(b, "x");
  const struct {
    int playlistButton, settingsButton;
    std::vector<int> remove;  // the entries removed on the first visit
    const char* stored;       // the entries stored at the end: "a", "b", "" or "a b"
  } kCases[] = {{IDOK, IDCANCEL, {1}, "a b"}, {IDOK, IDOK, {1}, "a"},      {IDCANCEL, IDOK, {1}, "a b"},
                {IDOK, IDOK, {}, "a b"},      {IDOK, IDOK, {0}, "b"},      {IDOK, IDOK, {0, 1}, ""},
                {IDOK, IDCANCEL, {0, 1}, "a b"}};
  for (const auto& c : kCases) {
    ClearStore();
    const std::string before = a + "\n" + b + "\n";
    Store("PlayList", before);
    // The edit button is enabled when both music and playlist are on. Music is on by default, and
    // this value supplies the other half.
    Store("UsePlaylist", "2: 1");
    DialogRun run;
    run.d3d.adapters = {Adapter()};
    run.editPlaylist = SettingsEnvironment::System().editPlaylist;
    int visits = 0;
    std::vector<std::string> secondVisit;
    // One responder serves both dialogs and tells them apart by template id. Pressing the edit
    // button opens the playlist dialog modally, so this callback is entered again before the outer
    // press returns.
    Dialogs::SetResponder([&](HWND h, int id) {
      if (id == CPlaylistDlg::kTemplateId) {
        if (++visits == 1) {
          Dialogs::SelectListItems(h, 1053, c.remove);
          Dialogs::PressButton(h, 1055);
          Dialogs::PressButton(h, c.playlistButton);
          return;
        }
        for (const auto& ctl : Dialogs::Controls(h))
          if (ctl.layout.id == 1053)
            for (const auto& item : ctl.items) secondVisit.push_back(item.text);
        // The second visit is there to be looked at. Cancelling it leaves the pending list of the
        // first visit unchanged.
        Dialogs::PressButton(h, IDCANCEL);
        return;
      }
      Dialogs::PressButton(h, 4);  // "Edit Playlist..."
      // The first visit has already ended with its own button here, and the store must still hold
      // both songs.
      EXPECT_EQ(Stored("PlayList"), before) << "written before the settings dialog's OK";
      Dialogs::PressButton(h, 4);
      Dialogs::PressButton(h, c.settingsButton);
    });
    CSettingsDlg dlg(run.Environment());
    dlg.DoModal(nullptr, 0);
    Dialogs::SetResponder(nullptr);
    const std::string what = std::to_string(c.playlistButton) + " " + std::to_string(c.settingsButton) + " " +
                             std::to_string(c.remove.size());
    std::vector<std::string> left;
    // The expected second visit follows from the first: OK with entry 1 removed leaves a.ogg
    // alone, while Cancel leaves both, whatever was removed.
    for (int i : {0, 1})
      if (c.playlistButton != IDOK || std::find(c.remove.begin(), c.remove.end(), i) == c.remove.end())
        left.push_back(i == 0 ? a : b);
    EXPECT_EQ(secondVisit, left) << what;
    std::string expected;
    // The short form is spelled out as stored text: "a b" becomes both paths, each with its line
    // break, and "" stays empty, which an emptied list must store.
    for (const char* p = c.stored; *p; ++p)
      if (*p != ' ') expected += (*p == 'a' ? a : b) + "\n";
    EXPECT_EQ(Stored("PlayList"), expected) << what;
    EXPECT_EQ(visits, 2);
  }
}

TEST(SettingsPlaylist, CancelGivesNoListAndAnEmptyListIsGivenEmpty) {
  ClearStore();
  PlaylistFiles f;
  for (int button : {IDCANCEL, IDOK}) {
    Dialogs::SetResponder([&](HWND h, int) {
      Dialogs::PressButton(h, 1055);  // nothing selected: nothing removed
      Dialogs::SelectListItems(h, 1053, {0});
      Dialogs::PressButton(h, 1055);
      Dialogs::PressButton(h, button);
    });
    CPlaylistDlg dlg;
    EXPECT_EQ(dlg.DoModal(nullptr, f.dir + "/a.ogg\n"), button) << button;
    Dialogs::SetResponder(nullptr);
    if (button == IDOK) { EXPECT_EQ(dlg.Playlist(), ""); }
    // The dialog hands its list to the caller and does not write it, so the value is missing after
    // OK just as after Cancel.
    EXPECT_EQ(Stored("PlayList"), "<missing>") << button;
  }
}

// ---- what users meet: switches, the greyed mode, a set-aside store, refusals, file names ----

// Each switch keeps any number the programs read it by: the dialog shows it as the renderer uses
// it, and an untouched OK writes nothing over it.
TEST(SettingsDialog, EverySwitchKeepsAnyStoredNumber) {
  // The switches do not share one rule. WidescreenMode and ShowBlackScreens count any non-zero
  // number as on, so -3 is ticked, while ShowPeople is on just above zero, so -1 is not. The
  // Disable settings show the opposite of their value: 2 and -1 leave the box empty.
  const struct {
    const char* name;
    int stored;
    int control;
    bool ticked;
  } kCases[] = {
      {"WidescreenMode", 2, 1059, true},      {"WidescreenMode", -3, 1059, true},
      {"WidescreenMode", 0, 1059, false},     {"ShowPeople", 2, 1024, true},
      {"ShowPeople", -1, 1024, false},        {"ShowPeople", 0, 1024, false},
      {"ShowBlackScreens", 2, 1013, true},    {"ShowBlackScreens", -1, 1013, true},
      {"DisableOnMouseActivate", 2, 1023, false}, {"DisableSound", -1, 1022, false},
      {"DisableMusic", 3, 1032, false},       {"UsePlaylist", 2, 1069, true},
  };
  for (const auto& c : kCases) {
    ClearStore();
    const std::string text = "2: " + std::to_string(c.stored);
    Store(c.name, text);
    DialogRun run;
    // Two monitors are needed because ShowBlackScreens is greyed with one.
    run.d3d.adapters = {Adapter(2), Adapter(2)};
    run.monitors = FakeMonitors({MonitorId("DEL4026"), MonitorId("GSM5B7F")});
    run.Run([](HWND h) { Dialogs::PressButton(h, IDOK); });
    EXPECT_EQ(run.C(c.control).checked, c.ticked) << c.name << " " << c.stored;
    // The number itself must survive OK. Writing the tick back as 0 or 1 would change a stored 2
    // or -3 that the user never touched.
    EXPECT_EQ(run.tree.GetEntry(c.name).m_iValue, c.stored) << c.name << " " << c.stored;
    EXPECT_EQ(Stored(c.name), text) << c.name;
  }
  // EnableMultiMonitorMode 2 selects the multi-monitor entry and stays 2.
  ClearStore();
  Store("EnableMultiMonitorMode", "2: 2");
  Store("CurMonitor", "2: 0");
  DialogRun run;
  run.d3d.adapters = {Adapter(2), Adapter(2)};
  run.monitors = FakeMonitors({MonitorId("DEL4026"), MonitorId("GSM5B7F")});
  run.Run([](HWND h) { Dialogs::PressButton(h, IDOK); });
  ASSERT_GE(run.C(1002).selection, 0);
  // Data 1000 belongs to the multi-monitor entry with monitor 0 as master, matching the stored
  // CurMonitor.
  EXPECT_EQ(run.C(1002).items[static_cast<size_t>(run.C(1002).selection)].data, 1000);
  EXPECT_EQ(Stored("EnableMultiMonitorMode"), "2: 2");
}

// With the desktop's mode ticked the list shows that mode greyed: OK stores that mode, never one the
// monitor does not list (the detected default 1024 x 768 of another format).
TEST(SettingsDialog, TheGreyedDesktopModeIsTheModeOkStores) {
  ClearStore();
  Store("UseDesktopRes", "2: 1");
  DialogRun run;
  run.d3d.adapters = {Adapter()};
  run.Run([](HWND h) { Dialogs::PressButton(h, IDOK); });
  const Dialogs::Control& modes = run.C(1001);
  EXPECT_FALSE(modes.enabled);
  ASSERT_GE(modes.selection, 0);
  const std::string shown = modes.items[static_cast<size_t>(modes.selection)].text;
  // The first three characters are the type prefix, so "2: 1280" and "2: 720" join to "1280 x
  // 720", the text shown in the list.
  EXPECT_EQ(Stored("ModeWidth").substr(3) + " x " + Stored("ModeHeight").substr(3), shown);
  EXPECT_EQ(Stored("UseDesktopRes"), "2: 1");
}

// A store that had to be set aside is said when the dialog opens, once, and the dialog shows the
// values that could be read from it.
TEST(SettingsDialog, ASetAsideStoreIsToldOnceWhenTheDialogOpens) {
  ClearStore();
  Store("GammaControl", "2: 0");
  // A value under a second key shows at the end that the rescue covers the whole store and not
  // just the product's own settings.
  WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Orvinde", "DisableAnalytics", "1", true);
  const std::string path = Platform::ConfigDir() + "/registry.dat";
  const std::string whole = hmtest::ReadFile(path);
  hmtest::WriteFile(path, whole.substr(0, whole.rfind("CRC ")));  // cut off before its checksum line
  // The first opening finds the damaged file, reports it and moves it aside. The second must be
  // silent and still show the rescued gamma.
  for (int open = 0; open < 2; ++open) {
    testing::internal::CaptureStderr();
    DialogRun run;
    run.d3d.adapters = {Adapter()};
    run.Run([](HWND) {});
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string said =
        "MessageBox [Warning!]: The settings file could not be read as a whole and was set aside; the settings "
        "that could be read from it are kept.";
    EXPECT_EQ(err.find(said) != std::string::npos, open == 0) << open << ": " << err;
    if (open == 0) { EXPECT_NE(err.find("registry.corrupt-"), std::string::npos) << err; }
    EXPECT_EQ(run.C(1043).pos, 0) << "the stored gamma was kept";
  }
  std::string value;
  EXPECT_TRUE(SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Orvinde", "DisableAnalytics", value, true)));
}

// In Russian the message's texts are in code page 1251: stderr, a terminal's UTF-8, shows them in
// Cyrillic letters, not in replacement marks.
TEST(SettingsDialog, ATranslatedMessageReachesStderrInUtf8) {
  ClearStore();
  Store("Language", "3: ru");
  // The file is cut after the language was stored, so that value is still readable and the dialog
  // comes up in Russian when it reports the loss.
  const std::string path = Platform::ConfigDir() + "/registry.dat";
  const std::string whole = hmtest::ReadFile(path);
  hmtest::WriteFile(path, whole.substr(0, whole.rfind("CRC ")));
  testing::internal::CaptureStderr();
  {
    DialogRun run;
    run.d3d.adapters = {Adapter()};
    run.Run([](HWND) {});
  }
  const std::string err = testing::internal::GetCapturedStderr();
  // The Russian dialog changed the code page of the whole process. It is put back before the
  // check, so a failure leaves nothing behind.
  SetAnsiCodePage(1252);
  EXPECT_NE(err.find("MessageBox [Внимание!]: Файл настроек не удалось прочитать целиком"), std::string::npos) << err;
  // The loss was provoked here, and its record is dropped so that a later dialog does not report
  // it.
  Platform::ForgetRegistryLoss();
  ClearStore();
  ModuleLanguageTable().SetLanguage("en");  // the dialog chose Russian for the cases after this one
}

// The module keeps no log file: a refusal reaches stderr and the dialog that is open.
TEST(SettingsPlaylist, ARefusedEntryIsSaidOnStderrAndInTheDialog) {
  StartModuleLog();
  ClearStore();
  PlaylistFiles f;
  const std::string list = hmtest::WriteFile(f.dir + "/zero.m3u", std::string("a.ogg\0.mp3\nb c.mp3\n", 19));
  Dialogs::SetOpenFileResponder([&](const Dialogs::OpenFileFilters&) { return std::vector<std::string>{list}; });
  Dialogs::SetResponder([&](HWND h, int) {
    Dialogs::PressButton(h, 1054);  // add
    Dialogs::PressButton(h, IDOK);
  });
  // Capturing begins before the dialog opens, because the refusal is written while the add button
  // is handled.
  testing::internal::CaptureStderr();
  CPlaylistDlg dlg;
  dlg.DoModal(nullptr, "");
  const std::string err = testing::internal::GetCapturedStderr();
  Dialogs::SetResponder(nullptr);
  Dialogs::SetOpenFileResponder(nullptr);
  const std::string line = "Error: Playlist entry \"" + f.dir + "/a.ogg\" has a zero byte: left out.";
  EXPECT_NE(err.find(line + "\n"), std::string::npos) << err;
  EXPECT_NE(err.find("MessageBox [Warning!]: " + line), std::string::npos) << err;
  EXPECT_EQ(dlg.Entries(), std::vector<std::string>{f.dir + "/b c.mp3"});
  // Refusals wait in a queue that is emptied when they are shown. An empty answer here means the
  // dialog has taken the message and it will not appear a second time.
  EXPECT_EQ(TakeModuleRefusals(), "") << "shown once";
}

// File names are UTF-8 here: the playlist dialog shows them in UTF-8 (its translated texts
// converted to it), gives them back unchanged, and the owner's code page comes back afterwards.
TEST(SettingsPlaylist, UtfEightFileNamesAreShownAndGivenBackUnchanged) {
  ClearStore();
  PlaylistFiles f;
  const std::string name = f.dir + "/Gamma \xC3\xBC" "n\xC3\xAF.wav";  // "Gamma ünï.wav"
  hmtest::WriteFile(name, "x");
  const std::string list = hmtest::WriteFile(f.dir + "/list.m3u", "Gamma \xC3\xBC" "n\xC3\xAF.wav\n");
  Dialogs::SetOpenFileResponder([&](const Dialogs::OpenFileFilters&) { return std::vector<std::string>{list}; });
  // German gives the dialog labels whose own code page is 1252, so texts of two encodings meet in
  // one window.
  ModuleLanguageTable().SetLanguage("de");
  UINT shownPage = 0;
  std::vector<std::string> texts;
  Dialogs::SetResponder([&](HWND h, int) {
    Dialogs::PressButton(h, 1054);
    // The page is read while the dialog is open. After it closes, the owner's page is back and the
    // UTF-8 setting could no longer be seen.
    shownPage = Dialogs::TextCodePage();
    for (const auto& c : Dialogs::Controls(h)) {
      if (!c.text.empty()) texts.push_back(c.text);
      for (const auto& item : c.items) texts.push_back(item.text);
    }
    Dialogs::PressButton(h, IDOK);
  });
  // This plays the owner, whose texts are in 1252. The dialog has to switch to UTF-8 for itself
  // and return to this page when it ends.
  Dialogs::SetTextCodePage(1252);
  CPlaylistDlg dlg;
  EXPECT_EQ(dlg.DoModal(nullptr, ""), IDOK);
  Dialogs::SetResponder(nullptr);
  Dialogs::SetOpenFileResponder(nullptr);
  ModuleLanguageTable().SetLanguage("en");
  EXPECT_EQ(shownPage, CP_UTF8);
  EXPECT_EQ(Dialogs::TextCodePage(), 1252u) << "the owner's page again";
  EXPECT_NE(std::find(texts.begin(), texts.end(), name), texts.end()) << "shown as its characters";
  bool translated = false;
  for (const std::string& t : texts) {
    // With MB_ERR_INVALID_CHARS the conversion returns 0 for a text that is not valid UTF-8. A
    // label left in code page 1252 with an umlaut would fail here.
    EXPECT_GT(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, t.data(), static_cast<int>(t.size()), nullptr, 0), 0)
        << t;
    for (unsigned char ch : t) translated = translated || ch >= 0x80;
  }
  EXPECT_TRUE(translated);
  EXPECT_EQ(dlg.Playlist(), name + "\n");
}

// ---- renderer notification ----

TEST(SettingsNotification, AWindowOfTheRendererClassFromAnotherProgramIsNotTheRenderer) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "Direct3D Window";
  RegisterClassA(&wc);
  // The window has the renderer's class name but belongs to the test program, so the class alone
  // would match and the owning program has to decide.
  HWND foreign = CreateWindowExA(0, "Direct3D Window", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(foreign, nullptr);
  EXPECT_FALSE(IsRendererWindow(foreign));
  HWND progman, shell, list, renderer;
  // The search must pass over the foreign window as well and leave the renderer null, not just the
  // direct check above.
  FindDesktopWindows(&progman, &shell, &list, &renderer);
  EXPECT_EQ(renderer, nullptr);
  // Nobody answers: the message goes to every window, and this one did not register it.
  NotifyRendererReload();
  // Destroying the window keeps a later search by class name from finding it.
  DestroyWindow(foreign);
}

}  // namespace
