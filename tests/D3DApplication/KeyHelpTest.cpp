// The timed key help of F1 and the key help lines of the loading screen.
#include <gtest/gtest.h>

#include <sstream>

#include "D3DApplication/CScreenMessages.h"
#include "TestApplication.h"
#include "Utils/CTimer.h"
#include "common/TestSupport.h"

namespace {

void Bind(CScreensaverApp& app, const char* name, const char* description) {
  KeyBinding b;
  b.Name = name;
  b.Description = description;
  app.m_KeyBindings.push_back(b);
}

void PrepareHelp(CScreensaverApp& app) {
  app.m_Tuning.LoadControlFile();
  app.m_fScaleX = 1.0f;
  app.m_fScaleY = 1.0f;
  app.m_PresentParams.BackBufferWidth = 1024;
  Bind(app, "F1", "- Help");
  Bind(app, "X", "");  // no help line
  Bind(app, "", "- Hidden");
  Bind(app, "M", "- Mute");
  Bind(app, "P", "- Take a screenshot");
}

// The help's timers read the global clock, which is the testing mode's fixed-step clock here
// and is moved by hand; each child is a fresh process because the help's state is one per process.
HM_CHILD(key_help) {
  g_nUseDebugTimer = 1;
  CTimer* clock = GetGlobalTimer();
  CTestApplication app;
  PrepareHelp(app);
  CScreenMessages& messages = GetScreenMessages();
  std::ostringstream out;
  auto dump = [&](const char* what) {
    out << what << " " << messages.m_Messages.size();
    for (const ScreenMessage& m : messages.m_Messages)
      out << " [" << m.text << " " << m.position.x << "," << m.position.y << " " << m.start << " " << m.duration
          << " " << static_cast<int>(m.colour.r * 255.0f + 0.5f) << "," << static_cast<int>(m.colour.g * 255.0f + 0.5f)
          << "," << static_cast<int>(m.colour.b * 255.0f + 0.5f) << "]";
    out << "\n";
  };
  clock->SetTime(10.0f);
  messages.m_Timer.GetTime();
  app.DrawLogoOverlay();
  dump("shown");
  clock->SetTime(10.2f);  // still fading in
  app.DrawLogoOverlay();
  dump("fading-in");
  clock->SetTime(11.0f);  // every line shown in full
  app.DrawLogoOverlay();
  dump("ended");
  clock->SetTime(11.1f);  // fading out
  app.DrawLogoOverlay();
  dump("fading-out");
  messages.m_Messages.clear();
  clock->SetTime(11.6f);  // over 7 s on the help's clock since it was shown
  app.DrawLogoOverlay();
  dump("again");
  hmtest::WriteFile(args[0], out.str());
  return 0;
}

std::vector<std::string> ReportLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

TEST(KeyHelp, F1ShowsTheLinesEndsThemEarlyAndShowsThemAgain) {
  const std::string path = hmtest::MakeTempDir("help") + "/report.txt";
  ASSERT_EQ(hmtest::RunChild("key_help", {path}), 0);
  const std::vector<std::string> lines = ReportLines(hmtest::ReadFile(path));
  ASSERT_EQ(lines.size(), 5u);
  // Three lines of two messages; x 37 and 57, rows 17 apart (15 + 2 x 1.2 at 1024 wide), each
  // line 0.1 s after the one above and 0.25 s shorter, in the tuning file's logo colour.
  const std::string shown =
      "shown 6 [F1 37,100 10 7 235,102,77] [- Help 57,100 10 7 235,102,77]"
      " [M 37,117 10.1 6.75 235,102,77] [- Mute 57,117 10.1 6.75 235,102,77]"
      " [P 37,134 10.2 6.5 235,102,77] [- Take a screenshot 57,134 10.2 6.5 235,102,77]";
  EXPECT_EQ(lines[0], shown);
  // A second press while the lines fade in changes nothing.
  EXPECT_EQ(lines[1], "fading-in" + shown.substr(5));
  // Pressed with every line in full, the starts move back by
  // 6.25 - (1.0 - 0.25 - 0.3) - 0.25 = 5.55 s, so that the lines leave now.
  const std::string ended =
      "ended 6 [F1 37,100 4.45 7 235,102,77] [- Help 57,100 4.45 7 235,102,77]"
      " [M 37,117 4.55 6.75 235,102,77] [- Mute 57,117 4.55 6.75 235,102,77]"
      " [P 37,134 4.65 6.5 235,102,77] [- Take a screenshot 57,134 4.65 6.5 235,102,77]";
  EXPECT_EQ(lines[2], ended);
  // While they fade out a press does nothing.
  EXPECT_EQ(lines[3], "fading-out" + ended.substr(5));
  // The help's clock was moved on with the lines: soon after, over 7 s have passed and it shows anew.
  EXPECT_EQ(lines[4].substr(0, 14), "again 6 [F1 37");
}

}  // namespace
