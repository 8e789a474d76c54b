// Wallpaper mode's monitor power: the power-setting notification, and the monitor device when
// that registration fails.
#include <gtest/gtest.h>

#include "TestApplication.h"
#include "Utils/CLogFile.h"
#include "Windows/Windows.h"

namespace {

// Runs PowerSetup on an application started with /w, against a window of its own, and checks which
// source of the monitor's power state it ends up with. One test lets the registration succeed and
// expects a notification handle and no device. The other forces it to fail, then switches the
// virtual monitor off and on through window messages and reads the result back with
// CheckMonitorPower. The log is shared by the process, so both tests search it from the length it
// had when they began.
class PowerApplication : public CTestApplication {
 public:
  using CTestApplication::CTestApplication;
  using CD3DApplication::PowerSetup;
};

class WallpaperPower : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "HmPowerFallback";
    RegisterClassA(&wc);
    window = CreateWindowExA(0, "HmPowerFallback", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    app.m_hMainWindow = window;
  }
  void TearDown() override {
    // Clears the failure the fallback test forces, which would otherwise still hold for later
    // tests of this process.
    Platform::PowerTest::FailPowerSettingRegistration(0);
    // The virtual monitor is shared by the whole process: leave it on.
    SendMessageA(window, WM_SYSCOMMAND, SC_MONITORPOWER, static_cast<LPARAM>(-1));
    DestroyWindow(window);
  }
  bool LogHas(const std::string& text, size_t from) { return g_Log.GetText().find(text, from) != std::string::npos; }

  PowerApplication app{"\"/opt/app/renderer.exe\" /w"};
  HWND window = nullptr;
};

TEST_F(WallpaperPower, ARegisteredNotificationOpensNoMonitorDevice) {
  const size_t from = g_Log.GetText().size();
  app.PowerSetup(0.0f);
  EXPECT_NE(app.m_hPowerNotify, nullptr);
  EXPECT_EQ(app.m_hMonitorDevice, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(LogHas("Register power setting notifications SUCCESSFUL\n", from));
  EXPECT_FALSE(LogHas("Get monitor device handle", from));
}

TEST_F(WallpaperPower, AFailedRegistrationFallsBackToTheMonitorDeviceWhichFollowsThePower) {
  Platform::PowerTest::FailPowerSettingRegistration(ERROR_CALL_NOT_IMPLEMENTED);
  const size_t from = g_Log.GetText().size();
  app.PowerSetup(0.0f);
  EXPECT_EQ(app.m_hPowerNotify, nullptr);
  ASSERT_NE(app.m_hMonitorDevice, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(LogHas("Register power setting notifications FAILED\n", from));
  EXPECT_TRUE(LogHas("Get monitor device handle SUCCESSFUL\n", from));
  EXPECT_EQ(app.m_nMonitorPowerOffTimeout, 0) << "the timeouts stay 0";

  app.CheckMonitorPower();
  EXPECT_EQ(app.m_bMonitorPowerOn, 1) << "the monitor is on";
  // The first check finds the monitor on and logs nothing; the lines below come from the changes
  // to off and back.
  EXPECT_FALSE(LogHas("GetDevicePowerState", from));

  // For SC_MONITORPOWER an lParam of 2 switches the monitor off and -1 switches it on.
  SendMessageA(window, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
  app.CheckMonitorPower();
  EXPECT_EQ(app.m_bMonitorPowerOn, 0);
  EXPECT_EQ(app.m_bActive, 0);
  EXPECT_TRUE(LogHas("GetDevicePowerState: Monitor Off\n", from));

  SendMessageA(window, WM_SYSCOMMAND, SC_MONITORPOWER, static_cast<LPARAM>(-1));
  app.CheckMonitorPower();
  EXPECT_EQ(app.m_bMonitorPowerOn, 1);
  EXPECT_EQ(app.m_bActive, 1);
  EXPECT_TRUE(LogHas("GetDevicePowerState: Monitor On\n", from));
}

}  // namespace
