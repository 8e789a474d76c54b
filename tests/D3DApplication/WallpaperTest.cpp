// Wallpaper mode: the tray icon, its menu and its thread, the shell's notifications and the
// autorun entry.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "D3DApplication/CScreensaverApp.h"
#include "TestApplication.h"
#include "Utils/CLogFile.h"
#include "Utils/SystemHelpers.h"
#include "Windows/WinAutostart.h"
#include "common/TestSupport.h"
#include "Windows/Windows.h"

namespace {

// The tests write this entry directly to play another program or an earlier run, and read it back
// through RunValue.
const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kValue[] = "OrvindeAnimatedWallpaper";

// Create is never called here. SetUp fills in by hand the members that the tray code works with,
// so the tests call the application's methods directly, without a device or a frame loop.
// GoogleTest builds a new fixture for each test, so no flag of app carries over, but the registry,
// the tray and the log are shared.
class WallpaperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "WallpaperTestWindow";
    // The result is not looked at: a second test in the same process registers the same name
    // again, and CreateWindowExA only needs the class to exist.
    RegisterClassA(&wc);
    window = CreateWindowExA(0, "WallpaperTestWindow", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    app.m_bWallpaperMode = 1;
    app.m_bRenderToDesktop = 1;
    app.m_hMainWindow = window;
    app.ReadSettings();
  }
  void TearDown() override {
    // The chooser of the menu test holds references to locals of a test body that has ended, so it
    // must go before another menu could call it.
    Platform::SetPopupMenuChooser(nullptr);
    // The tray outlives the fixture, and later tests count its icons, so one left behind would
    // break their expected size of 1. Tests that added no icon pass here too.
    Shell_NotifyIconA(NIM_DELETE, &app.m_TrayIcon);
    DestroyWindow(window);
  }
  // The WM_COMMAND the menu thread posts, -1 when none comes.
  int NextCommand() {
    // The unsigned difference stays right when the tick count wraps to 0 during the wait.
    const DWORD start = GetTickCount();
    MSG m;
    while (GetTickCount() - start < 5000) {
      // Other messages of the window are taken out and dropped on the way. A dismissed menu still
      // posts command 0, which LOWORD keeps apart from the -1 of a timeout.
      while (PeekMessageA(&m, window, 0, 0, PM_REMOVE))
        if (m.message == WM_COMMAND) return LOWORD(m.wParam);
      Sleep(5);
    }
    return -1;
  }
  std::string RunValue() {
    std::string v;
    if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, kRunKey, kValue, v, true))) return "<none>";
    return v;
  }
  CTestApplication app;
  HWND window = nullptr;
};

// One state of the application with one click. The fields are filled by position in the table
// below, so their order matters. pick and command differ where the item is greyed: picking 1002
// while active posts 0.
struct MenuCase {
  const char* name;
  bool active, autorun, soundsItem;
  int soundsSetting;
  UINT_PTR pick;  // what the user clicks
  int command;    // the WM_COMMAND posted back
};

class TrayMenuTest : public WallpaperTest, public ::testing::WithParamInterface<MenuCase> {};

// The right click opens the menu, the chooser records its items and answers with the pick, and the
// choice comes back as a posted WM_COMMAND. Only then is the recorded list examined.
TEST_P(TrayMenuTest, ShowsTheStateAndPostsTheChoice) {
  const MenuCase& c = GetParam();
  app.m_bActive = c.active;
  app.m_bAutorun = c.autorun;
  app.m_bTraySoundsItem = c.soundsItem;
  app.m_Settings.GetEntry("SoundsInWallpaper") = Node::Entry(c.soundsSetting);
  std::vector<Platform::PopupMenuItem> shown;
  Platform::SetPopupMenuChooser([&](const std::vector<Platform::PopupMenuItem>& items) {
    shown = items;
    return c.pick;
  });
  // Other mouse events on the icon open nothing.
  EXPECT_EQ(app.OnShellMessage(window, WM_USER + 1000, 7, WM_LBUTTONUP), 0);
  // The message number and the 7 are the callback message and the uID of the tray icon; the mouse
  // event travels in lParam.
  EXPECT_EQ(app.OnShellMessage(window, WM_USER + 1000, 7, WM_RBUTTONUP), 0);
  // This must stay before the first use of shown: the command's arrival tells that the chooser has
  // filled the list. An assertion, so a timeout ends the test here.
  ASSERT_EQ(NextCommand(), c.command);
  EXPECT_EQ(app.m_hTrayMenuOwner, window);

  std::vector<UINT_PTR> ids;
  for (const auto& it : shown) ids.push_back(it.id);
  // Separators have the id 0. With the sounds item the list has 13 entries, without it 12, because
  // 1008 goes in between the second separator and 1009.
  std::vector<UINT_PTR> expected = {1002, 1003, 0, 1007, 0};
  if (c.soundsItem) expected.push_back(1008);
  for (UINT_PTR id : {1009, 0, 1004, 0, 1006, 0, 1001}) expected.push_back(id);
  ASSERT_EQ(ids, expected);
  // An id that is not found gives a value with all bits set. The comparison of the ids above has
  // already ruled that out for the items asked for here.
  auto flags = [&](UINT_PTR id) {
    for (const auto& it : shown)
      if (it.id == id && !(it.flags & MF_SEPARATOR)) return it.flags;
    return 0xFFFFFFFFu;
  };
  // Both bits are compared at once, so an item with just one of them set fails whether it should
  // be greyed or enabled.
  const UINT greyed = MF_GRAYED | MF_DISABLED;
  EXPECT_EQ(flags(1002) & greyed, c.active ? greyed : 0u) << "Start";
  EXPECT_EQ(flags(1003) & greyed, c.active ? 0u : greyed) << "Stop";
  EXPECT_EQ((flags(1006) & MF_CHECKED) != 0, c.autorun);
  if (c.soundsItem) {
    EXPECT_EQ((flags(1008) & MF_CHECKED) != 0, c.soundsSetting > 0);
  }
  EXPECT_EQ(shown.front().text, "Start");
  for (const auto& it : shown) {
    if (it.id == 1006) { EXPECT_EQ(it.text, "Start at login (XDG autostart)"); }
  }
  EXPECT_EQ(shown.back().text, "Exit");
}

// The two greyed picks and the dismissal expect 0, the others their own id. StoppedStart is the
// one case without the sounds item. The names become part of the test names, so they must be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Cases, TrayMenuTest,
                         ::testing::Values(MenuCase{"RunningStop", true, false, true, 1, 1003, 1003},
                                           MenuCase{"RunningStartIsGreyed", true, true, true, 0, 1002, 0},
                                           MenuCase{"StoppedStart", false, false, false, 1, 1002, 1002},
                                           MenuCase{"StoppedStopIsGreyed", false, true, true, 1, 1003, 0},
                                           MenuCase{"Dismissed", true, false, true, 1, 0, 0},
                                           MenuCase{"Autorun", true, false, true, 1, 1006, 1006}),
                         [](const ::testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

TEST_F(WallpaperTest, TheIconComesBackWhenTheTaskbarIsCreatedAgain) {
  app.AddTrayIcon();
  auto icons = Platform::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].uID, 7u);
  EXPECT_EQ(icons[0].uCallbackMessage, static_cast<UINT>(WM_USER + 1000));
  EXPECT_EQ(icons[0].tip, app.m_strWallpaperDisplayName);
  ASSERT_NE(app.m_uTaskbarCreatedMessage, 0u);
  EXPECT_EQ(app.m_uTaskbarCreatedMessage, RegisterWindowMessageA("TaskbarCreated"));
  // The shell restarts and has lost the icon.
  NOTIFYICONDATAA gone = app.m_TrayIcon;
  // Deleting through a copy takes the icon away without touching the application's own record,
  // from which it has to add the icon again.
  ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &gone));
  // The taskbar message returns -1, unlike the mouse and setting messages, which return 0.
  EXPECT_EQ(app.OnShellMessage(window, app.m_uTaskbarCreatedMessage, 0, 0), -1);
  ASSERT_EQ(Platform::TrayIcons().size(), 1u);
  // While it still has the icon, the same message keeps one icon.
  EXPECT_EQ(app.OnShellMessage(window, app.m_uTaskbarCreatedMessage, 0, 0), -1);
  EXPECT_EQ(Platform::TrayIcons().size(), 1u);
}

// A WM_SETTINGCHANGE alone must not stop the wallpaper: only a picture path that differs from the
// remembered one does, and only while it is active.
TEST_F(WallpaperTest, ANewDesktopPictureStopsTheWallpaperWithABalloon) {
  WriteRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallPaper", "/pictures/old.png", false);
  WriteRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallpaperStyle", "2", false);
  app.AddTrayIcon();
  // The remembered picture equals the registry's value, so the first message finds no difference.
  app.m_strDesktopWallpaper = "/pictures/old.png";
  app.m_hDesktopChangeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_NOTIFY, &app.m_hDesktopKey),
            ERROR_SUCCESS);
  // The filter covers a change of any value in the key, so WallpaperStyle signals the event too.
  // The last TRUE makes the call return at once; with FALSE it would wait here for a change.
  RegNotifyChangeKeyValue(app.m_hDesktopKey, FALSE, REG_NOTIFY_CHANGE_LAST_SET, app.m_hDesktopChangeEvent, TRUE);
  app.m_bActive = 1;

  // Another value of the key changes: the picture is the same, nothing stops.
  WriteRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallpaperStyle", "0", false);
  EXPECT_EQ(app.OnShellMessage(window, WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0), 0);
  EXPECT_TRUE(app.m_bActive);
  EXPECT_EQ(Platform::TrayIcons()[0].balloons, 0);

  WriteRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallPaper", "/pictures/new.png", false);
  EXPECT_EQ(app.OnShellMessage(window, WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0), 0);
  EXPECT_FALSE(app.m_bActive);
  const auto icon = Platform::TrayIcons()[0];
  EXPECT_EQ(icon.balloons, 1);
  EXPECT_EQ(icon.balloonText, "Wallpaper has been stopped.");
  EXPECT_EQ(icon.balloonTitle, app.m_strWallpaperDisplayName);
  EXPECT_EQ(icon.balloonTimeout, 3000u);

  // While stopped, another picture does nothing.
  WriteRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallPaper", "/pictures/third.png", false);
  EXPECT_EQ(app.OnShellMessage(window, WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0), 0);
  EXPECT_EQ(Platform::TrayIcons()[0].balloons, 1);
  // The test opened the key and the event, so it closes them, and clears the members so that app
  // is not destroyed holding closed handles.
  RegCloseKey(app.m_hDesktopKey);
  CloseHandle(app.m_hDesktopChangeEvent);
  app.m_hDesktopKey = nullptr;
  app.m_hDesktopChangeEvent = nullptr;
}

TEST_F(WallpaperTest, AutorunIsReadIgnoringCaseAndWrittenOncePerChange) {
  const std::string cmd = app.GetWallpaperCommandLine();
  ASSERT_EQ(cmd.front(), '"');
  // The last four characters are the closing quote, a space and the switch, so the path is quoted
  // and nothing follows /w.
  ASSERT_EQ(cmd.substr(cmd.size() - 4), "\" /w");
  struct Case {
    std::string value;
    bool autorun;
  } cases[] = {{cmd, true}, {"", false}, {"\"/elsewhere/renderer.exe\" /w", false}};
  std::string upper = cmd;
  for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  // The fourth case is the same command line in capitals, which must still count as this program's
  // entry.
  for (const Case& c : {cases[0], cases[1], cases[2], Case{upper, true}}) {
    WriteRegistryString(HKEY_CURRENT_USER, kRunKey, kValue, c.value, true);
    // Starting from the opposite value shows that ReadAutorun sets the flag both ways and does not
    // just leave it.
    app.m_bAutorun = !c.autorun;
    app.ReadAutorun();
    EXPECT_EQ(app.m_bAutorun, c.autorun) << c.value;
  }

  // The menu turns it on: the command line is written.
  app.m_bAutorun = false;
  // This flag marks a change still to be written. WriteAutorun uses it up, which is why the later
  // call without it leaves the registry alone.
  app.m_bWriteAutorun = true;
  app.m_bAutorun = true;
  app.WriteAutorun();
  EXPECT_EQ(RunValue(), cmd);
  // The settings module turns it off meanwhile; the end of the run must not put it back.
  WriteRegistryString(HKEY_CURRENT_USER, kRunKey, kValue, "", true);
  app.WriteAutorun();
  EXPECT_EQ(RunValue(), "");
  // Off from the menu writes an empty text.
  app.m_bWriteAutorun = true;
  // Autorun is switched on first, or the empty text left from the step before would pass the last
  // check by itself.
  app.m_bAutorun = true;
  app.WriteAutorun();
  app.m_bWriteAutorun = true;
  app.m_bAutorun = false;
  app.WriteAutorun();
  EXPECT_EQ(RunValue(), "");
}

// "Start at login" where the autostart folder cannot be made: the tick stays as the entry is,
// and the failure is said once, in the log and in a balloon.
TEST_F(WallpaperTest, AStartAtLoginThatCannotBeWrittenKeepsTheTickAndIsSaidOnce) {
  const std::string dir = Platform::AutostartDir();
  // The folder has to go first, since a plain file is then written under its name. Any path below
  // that file fails with ENOTDIR, the reason expected in the log.
  ASSERT_NE(system(("rm -rf '" + dir + "'").c_str()), -1);
  WriteRegistryString(HKEY_CURRENT_USER, kRunKey, kValue, "", true);
  hmtest::WriteFile(dir, "a file where the autostart folder goes");
  app.AddTrayIcon();
  // The platform's warnings go to the log, as a started run has them.
  SetPlatformWarningSink([](const char* line) { g_Log.Printf("%s\n", line); });
  // The log is shared by the whole process, so only the text added after this point is examined.
  const std::string before = g_Log.GetText();
  app.m_bWriteAutorun = true;
  app.m_bAutorun = true;
  app.WriteAutorun();
  SetPlatformWarningSink(nullptr);
  EXPECT_FALSE(app.m_bAutorun) << "the menu would show it ticked";
  EXPECT_EQ(RunValue(), "");
  const std::string logged = g_Log.GetText().substr(before.size());
  const std::string line = "Error: \"Start at login\" could not be switched on";
  EXPECT_NE(logged.find(line), std::string::npos) << logged;
  // The second search starts one character after the first hit, so a repeated line is found. If
  // the line is missing altogether, the check before this one fails.
  EXPECT_EQ(logged.find(line, logged.find(line) + 1), std::string::npos) << logged;
  EXPECT_NE(logged.find("Warning: the login start entry \"" + dir + "/"), std::string::npos) << logged << ": the file";
  EXPECT_NE(logged.find(std::string("cannot be written (") + std::strerror(ENOTDIR) + ")"), std::string::npos)
      << logged << ": the reason";
  ASSERT_EQ(Platform::TrayIcons().size(), 1u);
  EXPECT_EQ(Platform::TrayIcons()[0].balloons, 1);
  EXPECT_EQ(Platform::TrayIcons()[0].balloonText, "Start at login could not be switched on.");
  // The end of the run writes nothing more, and says nothing more.
  app.WriteAutorun();
  EXPECT_EQ(Platform::TrayIcons()[0].balloons, 1);
  // With the file gone the folder can be made again.
  unlink(dir.c_str());
  // Once the folder can be made, the same choice takes.
  app.m_bWriteAutorun = true;
  app.m_bAutorun = true;
  app.WriteAutorun();
  EXPECT_TRUE(app.m_bAutorun);
  EXPECT_EQ(RunValue(), app.GetWallpaperCommandLine());
  // Switching it off again keeps a login entry from outliving the test.
  app.m_bWriteAutorun = true;
  app.m_bAutorun = false;
  app.WriteAutorun();
}

}  // namespace
