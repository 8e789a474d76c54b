/*
 * Exercises the application's frame pacing, its render permission, its error texts and its message
 * handler on objects that never have Create called, so no device is needed. The pacing tests move
 * the platform clock by hand and set its offset back to 0 at the end, because that offset is
 * shared by the whole process.
 */
#include <gtest/gtest.h>

#include "TestApplication.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

namespace {

TEST(FrameRateLimiter, CarriesTheRemainderSoTheLongRunRateIsTheLimit) {
  CTestApplication app;
  app.m_fFrameRateLimit = 30.0f;
  app.IsFrameDue();  // creates the limiter clock
  int due = 0;
  // 2 ms a pass for ten seconds of the multimedia clock.
  for (int pass = 1; pass <= 5000; ++pass) {
    // The offset is absolute, so the last pass stands at 10000 ms. At 30 frames a second 300 are
    // due; without the carried remainder each would wait for the 34 ms pass, giving about 294,
    // outside the tolerance of 2.
    Platform::SetTimeOffsetForTests(static_cast<LONGLONG>(pass) * 2);
    if (app.IsFrameDue()) ++due;
  }
  Platform::SetTimeOffsetForTests(0);
  EXPECT_NEAR(due, 300, 2);
}

TEST(FrameRateLimiter, TheDefaultLimitLetsEveryPassThrough) {
  CTestApplication app;
  app.IsFrameDue();
  Platform::SetTimeOffsetForTests(1);
  EXPECT_TRUE(app.IsFrameDue());
  Platform::SetTimeOffsetForTests(2);
  EXPECT_TRUE(app.IsFrameDue());
  Platform::SetTimeOffsetForTests(0);
}

TEST(CanRender, AlwaysOutsideWallpaperModeAndNotWhileTheMonitorIsOff) {
  CTestApplication screensaver;
  screensaver.m_bMonitorPowerOn = 0;
  EXPECT_TRUE(screensaver.CanRender());
  // The /w on the command line selects wallpaper mode. The monitor counts as on until the flag is
  // cleared below.
  CTestApplication wallpaper("r.exe /w");
  EXPECT_TRUE(wallpaper.CanRender());
  wallpaper.m_bMonitorPowerOn = 0;
  EXPECT_FALSE(wallpaper.CanRender());
}

struct ErrorCase {
  HRESULT code;
  const char* start;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.start; }

class ErrorTextTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorTextTest, EachCodeHasItsText) {
  CTestApplication app;
  // rfind from position 0 can match only at the start, so text after the expected words is
  // allowed.
  EXPECT_EQ(app.ErrorMessageText(GetParam().code).rfind(GetParam().start, 0), 0u) << std::hex << GetParam().code;
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorTextTest,
    ::testing::Values(ErrorCase{D3DAPPERR_NODIRECT3D, "Could not initialize Direct3D."},
                      ErrorCase{D3DAPPERR_NOCOMPATIBLEDEVICES, "Could not find any compatible Direct3D devices."},
                      ErrorCase{D3DAPPERR_NOHARDWAREDEVICE, "No hardware-accelerated Direct3D devices were found."},
                      ErrorCase{D3DAPPERR_RESETFAILED, "Could not reset the Direct3D device."},
                      ErrorCase{D3DAPPERR_WALLPAPERFAILED, "Could not initialize wallpaper mode."},
                      ErrorCase{E_OUTOFMEMORY, "Not enough memory."},
                      ErrorCase{D3DERR_OUTOFVIDEOMEMORY, "Not enough video memory for selected mode."},
                      ErrorCase{E_FAIL, "Generic application error."}),
                         hmtest::CaseName());

TEST(MessageProcedure, WithoutADeviceEveryMessageGoesToTheDefault) {
  CTestApplication app;
  app.m_uReloadMessage = RegisterWindowMessageA("OrvindeReloadRegInfoMessage");
  // The reload message would raise this count if it were handled; an unchanged count shows that it
  // was passed on.
  const int reads = app.m_nSettingsReads;
  app.MsgProc(nullptr, app.m_uReloadMessage, 0, 0);
  EXPECT_EQ(app.m_nSettingsReads, reads);
}

}  // namespace
