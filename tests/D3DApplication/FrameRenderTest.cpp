// One frame of the screensaver application on the headless device, in a child process (the
// frame's first-frame state is one per process).
#include <gtest/gtest.h>

#include <sstream>

#include "D3DApplication/CScreensaverApp.h"
#include "Graphics/CDebugInfo.h"
#include "Graphics/CDeviceStateCache.h"
#include "TestApplication.h"
#include "Utils/CLogFile.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

namespace {

class CFrameApp : public CTestApplication {
 public:
  HRESULT RenderScene() override {
    // The scene draws without touching the alpha channel of the target.
    m_Report << "scene writes " << m_pStateCache->GetRenderState(D3DRS_COLORWRITEENABLE) << " drawn "
             << (m_bFirstFrameDrawn ? 1 : 0) << "\n";
    return S_OK;
  }
  std::ostringstream m_Report;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

HM_CHILD(frame_report) {
  CFrameApp app;
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 10;
  std::ostringstream& r = app.m_Report;
  CDebugInfo* debug = GetDebugInfo();
  r << "console " << debug->GetConsoleX() << " " << debug->GetConsoleY() << " " << debug->GetConsoleLineHeight()
    << "\n";
  app.m_Tuning.SetValue("Debug.Console.x", 0, 33.9f);
  r << "console x " << debug->GetConsoleX() << "\n";

  // Rates of 1 or less (the first second, a stalled device) stay out of the lowest and highest.
  for (float fps : {0.5f, 30.0f, 60.0f, 45.0f}) {
    app.m_fFPS = fps;
    if (app.Render() != S_OK) r << "render failed\n";
  }
  r << "frames " << app.m_nFPSFrames << " lowest " << app.m_fLowestFPS << " highest " << app.m_fHighestFPS << "\n";
  r << "memory lines " << Count(g_Log.GetText(), "Total video memory used: ") << "\n";
  hmtest::WriteFile(args[0], r.str());
  app.Cleanup3DEnvironment();
  return 0;
}

TEST(FrameRender, ScenesDrawInColourOnlyRatesAreTrackedAndMemoryIsLoggedOnce) {
  const std::string report = hmtest::MakeTempDir("frame") + "/report.txt";
  ASSERT_EQ(hmtest::RunChild("frame_report", {report}), 0);
  const std::string text = hmtest::ReadFile(report);
  const std::string rgb = std::to_string(D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE);
  EXPECT_EQ(Count(text, "scene writes " + rgb + " drawn 1\n"), 4u) << text;
  // The tuning file's console layout, and a later change, reach the debug console.
  EXPECT_NE(text.find("console 10 100 15\n"), std::string::npos) << text;
  EXPECT_NE(text.find("console x 33\n"), std::string::npos) << text;
  EXPECT_NE(text.find("frames 4 lowest 30 highest 60\n"), std::string::npos) << text;
  EXPECT_NE(text.find("memory lines 1\n"), std::string::npos) << text;
}

}  // namespace
