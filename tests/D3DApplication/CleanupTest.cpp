// The application's clean-up at the end of the device's life.
#include <gtest/gtest.h>

#include <functional>

#include "D3DApplication/CScreensaverApp.h"
#include "TestApplication.h"
#include "Utils/CLogFile.h"
#include "Utils/SystemHelpers.h"
#include "Windows/Windows.h"

namespace {

const char* const kProductKey = "Software\\Orvinde\\Simple 3D Screensaver";

// Only the text added while f runs is returned, so lines logged earlier in the process cannot
// satisfy a check. This needs a log that only grows: substr throws if the text has become shorter
// than it was before.
std::string LoggedDuring(const std::function<void()>& f) {
  const size_t before = g_Log.GetText().size();
  f();
  return g_Log.GetText().substr(before);
}

std::string StoredShowFPS() {
  std::string value;
  ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "ShowFPS", value, true);
  return value;
}

TEST(Cleanup, AfterAFailedStartItLogsItsStepsAndReleasesWhatExists) {
  CTestApplication app;
  app.m_hQuitEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  const std::string log = LoggedDuring([&] { EXPECT_EQ(app.DeleteDeviceObjects(), S_OK); });
  EXPECT_EQ(log.find("Average FPS"), std::string::npos) << "no frame was counted";
  const char* steps[] = {"Deleting resources...\n", "Delete m_pMainScene\n", "Delete sounds\n",
                         "Releasing DirectSound\n", " Release g_pDSBPrimary\n", " Release g_pDSListener\n",
                         " Release g_pDS\n", "Releasing managers\n", "Deleting resources completed\n"};
  // Each search starts where the previous step was found, so the steps must appear in this order.
  // A missing step leaves the position alone, and the later ones are still checked.
  size_t at = 0;
  for (const char* step : steps) {
    const size_t found = log.find(step, at);
    EXPECT_NE(found, std::string::npos) << step;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(app.m_hQuitEvent, nullptr);
  EXPECT_EQ(app.m_pMainScene, nullptr);
  EXPECT_EQ(StoredShowFPS(), "") << "the switch was not touched";
}

TEST(Cleanup, TheFrameRateSwitchIsWrittenWhenToggledAndTheRatesAreLogged) {
  CTestApplication app;
  // Toggled twice: the unchanged value is still written.
  app.m_bShowFPS = 0;
  app.m_bShowFPSChanged = true;
  app.m_nFPSFrames = 100;
  // A start four seconds back makes 100 frames average 25.0. The time spent before the clean-up
  // adds to the four seconds, and the rounding to one decimal absorbs about 8 ms of it.
  app.m_fFPSStatsStart = static_cast<float>(app.m_Timer.GetTime()) - 4.0f;
  app.m_fLowestFPS = 12.5f;
  app.m_fHighestFPS = 61.3f;
  const std::string log = LoggedDuring([&] { app.DeleteDeviceObjects(); });
  EXPECT_NE(log.find("Average FPS: 25.0 (lowest: 12.5, highest: 61.3)\n"), std::string::npos) << log;
  EXPECT_EQ(StoredShowFPS(), "2: 0");
  // The changed flag is not set again here, so the second write also depends on the first clean-up
  // leaving it set.
  app.m_bShowFPS = 1;
  app.DeleteDeviceObjects();
  EXPECT_EQ(StoredShowFPS(), "2: 1");
}

}  // namespace
