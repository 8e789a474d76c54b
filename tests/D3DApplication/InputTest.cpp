#include <gtest/gtest.h>

#include <vector>

#include "D3DApplication/CScreenMessages.h"
#include "Sound/CMusicPlayer.h"
#include "Utils/CTimer.h"
#include "TestApplication.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

namespace {

// An application with the key table of a screensaver whose frame-rate display is unlocked.
class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.m_bFPSLocked = false;
    app.ReadSettings();
    app.m_bActive = 1;
    auto action = [this](void* p) { return app.OnKeyAction(p); };
    for (DWORD k : {DWORD(VK_F1), DWORD('F'), DWORD('M'), DWORD('P'), DWORD('S')})
      app.AddKeyBinding(k, 0, WM_KEYDOWN, "k", "d", action, k);
    DrainQueue();
  }
  void TearDown() override { DrainQueue(); }
  static void DrainQueue() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  // Whether a WM_CLOSE was posted (the screensaver ends).
  bool Closed() {
    MSG m;
    bool closed = false;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
      if (m.message == WM_CLOSE) closed = true;
    return closed;
  }
  bool Key(WPARAM key) { return app.OnInputEvent(nullptr, WM_KEYDOWN, key, 0); }
  CTestApplication app;
};

TEST_F(InputTest, NothingEndsBeforeTheFirstFrame) {
  EXPECT_TRUE(Key('Q'));
  EXPECT_TRUE(app.m_bActive);
  EXPECT_FALSE(Closed());
}

// The key help and the screen messages time themselves on the global clock, which goes with the
// application: a later application's help runs on the clock of its own life.
TEST(KeyHelpClock, TheHelpOfALaterApplicationReadsItsOwnClock) {
  // Zeroed blocks of every small size taken between the lives: the freed clock's memory goes to
  // one of them rather than to the next clock, so a timer still reading it fails at once.
  std::vector<std::vector<char>> taken;
  for (int life = 0; life < 2; ++life) {
    if (life == 1)
      for (size_t size = 8; size <= 512; size += 8)
        for (int i = 0; i < 8; ++i) taken.emplace_back(size, '\0');
    CTestApplication app;
    app.ReadSettings();
    app.m_bFirstFrameDrawn = true;
    app.m_bActive = 1;
    app.AddKeyBinding(VK_F1, 0, WM_KEYDOWN, "k", "d", [&app](void* p) { return app.OnKeyAction(p); }, VK_F1);
    app.OnInputEvent(nullptr, WM_KEYDOWN, VK_F1, 0);  // shows the help
    CTimer* clock = GetGlobalTimer();
    CLocalTimer& messages = GetScreenMessages().m_Timer;
    const double before = messages.GetTime();
    clock->SetTime(static_cast<float>(clock->GetTime() + 50.0));
    EXPECT_NEAR(messages.GetTime() - before, 50.0, 1.0) << "life " << life;
    app.OnInputEvent(nullptr, WM_KEYDOWN, VK_F1, 0);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
}

struct KeyCase {
  WPARAM key;
  bool ends;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << "key " << c.key; }

class KeyTest : public InputTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTest, AfterTheFirstFrame) {
  app.m_bFirstFrameDrawn = true;
  Key(GetParam().key);
  EXPECT_EQ(Closed(), GetParam().ends);
  EXPECT_EQ(app.m_bActive == 0, GetParam().ends);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyTest,
                         ::testing::Values(KeyCase{'Q', true}, KeyCase{VK_SNAPSHOT, false}, KeyCase{VK_F1, false},
                                           KeyCase{'F', false}, KeyCase{'M', false}, KeyCase{'S', true}),
                         hmtest::CaseName());

// A press the blocked main thread does not take is judged off that thread: it ends the run
// exactly where the same press after the first frame would close the screensaver, and never in
// the wallpaper.
TEST_F(InputTest, APressThatWaitsUnreadClosesWhereThePressWould) {
  app.m_bFirstFrameDrawn = true;
  const struct {
    UINT message;
    WPARAM wParam;
  } kPresses[] = {{WM_KEYDOWN, 'Q'},         {WM_KEYDOWN, VK_ESCAPE}, {WM_KEYDOWN, VK_SNAPSHOT},
                  {WM_KEYDOWN, VK_F1},       {WM_KEYDOWN, 'F'},       {WM_KEYDOWN, 'M'},
                  {WM_KEYDOWN, 'P'},         {WM_KEYDOWN, 'S'},       {WM_LBUTTONDOWN, MK_LBUTTON},
                  {WM_RBUTTONDOWN, MK_RBUTTON}, {WM_MBUTTONDOWN, MK_MBUTTON}, {WM_MOUSEWHEEL, 0},
                  {WM_SYSKEYDOWN, VK_MENU}};
  for (const auto& p : kPresses) {
    app.m_bWallpaperMode = 0;
    const bool predicted = app.PressCloses(p.message, p.wParam);
    app.m_bActive = 1;
    if (p.message == WM_KEYDOWN || p.message == WM_LBUTTONDOWN || p.message == WM_RBUTTONDOWN ||
        p.message == WM_MBUTTONDOWN)
      app.OnInputEvent(nullptr, p.message, p.wParam, 0);
    EXPECT_EQ(predicted, Closed()) << p.message << " " << p.wParam;
    app.m_bWallpaperMode = 1;
    EXPECT_FALSE(app.PressCloses(p.message, p.wParam)) << "wallpaper: " << p.message << " " << p.wParam;
  }
  app.m_bWallpaperMode = 0;
}

TEST_F(InputTest, TheSKeyAsksForTheSettingsProgram) {
  app.m_bFirstFrameDrawn = true;
  Key('S');
  EXPECT_TRUE(app.m_bStartSettings);
  EXPECT_TRUE(app.m_bResetBeforeRelease);
}

TEST_F(InputTest, TheFKeyTogglesTheFrameRateLineUnlessLocked) {
  app.m_bFirstFrameDrawn = true;
  EXPECT_TRUE(Key('F'));
  EXPECT_EQ(app.m_bShowFPS, 1);
  EXPECT_TRUE(app.m_bShowFPSChanged);
  EXPECT_TRUE(Key('F'));
  EXPECT_EQ(app.m_bShowFPS, 0);
  app.m_bFPSLocked = true;
  EXPECT_FALSE(Key('F'));
  EXPECT_TRUE(Closed());
}

TEST_F(InputTest, TheMKeyTogglesTheMuteOfSoundsAndMusicUnlessLocked) {
  app.m_bFirstFrameDrawn = true;
  CMusicPlayer player;
  player.m_Tracks = {new CMusicPlayer::TTrack()};
  app.m_pMusicPlayer = &player;
  SoundObject probe;
  const bool before = probe.m_bMuted;
  EXPECT_TRUE(Key('M'));
  EXPECT_NE(probe.m_bMuted, before);
  EXPECT_TRUE(player.m_Tracks[0]->m_bMuted);
  EXPECT_TRUE(Key('M'));
  EXPECT_EQ(probe.m_bMuted, before);
  EXPECT_FALSE(player.m_Tracks[0]->m_bMuted);
  app.m_bMuteLocked = true;
  EXPECT_FALSE(Key('M'));
  EXPECT_FALSE(player.m_Tracks[0]->m_bMuted);
  EXPECT_TRUE(Closed()) << "a locked M ends the screensaver like any key";
  app.m_pMusicPlayer = nullptr;
}

TEST_F(InputTest, WithCtrlHeldEveryKeyEnds) {
  app.m_bFirstFrameDrawn = true;
  PostMessageA(nullptr, WM_KEYDOWN, VK_LCONTROL, 0);
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
  ASSERT_TRUE(GetKeyState(VK_LCONTROL) & 0x8000);
  Key(VK_F1);
  EXPECT_TRUE(Closed());
  PostMessageA(nullptr, WM_KEYUP, VK_LCONTROL, 0);
  DrainQueue();
}

struct MoveCase {
  int disable;
  int x1, y1, x2, y2;
  bool ends;
};
void PrintTo(const MoveCase& c, std::ostream* os) { *os << "disable " << c.disable << " from " << c.x1 << " " << c.y1 << " to " << c.x2 << " " << c.y2; }

class MouseTest : public InputTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MouseTest, MovementEndsOnlyWhenEnabledAndAway) {
  const MoveCase& c = GetParam();
  app.m_Settings.GetEntry("DisableOnMouseActivate") = Node::Entry(c.disable);
  app.m_bFirstFrameDrawn = true;
  EXPECT_FALSE(app.OnMouseMove(nullptr, WM_MOUSEMOVE, 0, MAKELPARAM(c.x1, c.y1)));
  EXPECT_FALSE(Closed());  // the first position is only recorded
  app.OnMouseMove(nullptr, WM_MOUSEMOVE, 0, MAKELPARAM(c.x2, c.y2));
  EXPECT_EQ(Closed(), c.ends);
}

INSTANTIATE_TEST_SUITE_P(Moves, MouseTest,
                         ::testing::Values(MoveCase{0, 10, 10, 11, 10, true}, MoveCase{0, 10, 10, 10, 10, false},
                                           MoveCase{1, 10, 10, 200, 200, false},
                                           // -1 (a monitor left of the primary) counts as not yet recorded: the next position is taken.
                                           MoveCase{0, -1, 5, 3, 5, false}),
                         hmtest::CaseName());

TEST_F(InputTest, MouseMovementBeforeTheFirstFrameIsConsumed) {
  app.m_Settings.GetEntry("DisableOnMouseActivate") = Node::Entry(0);
  EXPECT_TRUE(app.OnMouseMove(nullptr, WM_MOUSEMOVE, 0, MAKELPARAM(1, 1)));
  EXPECT_TRUE(app.OnMouseMove(nullptr, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5)));
  EXPECT_FALSE(Closed());
}

TEST(KeyAction, UnknownCodesAreNotConsumed) {
  CTestApplication app;
  UINT_PTR code = 'Z';
  EXPECT_FALSE(app.OnKeyAction(&code));
  EXPECT_FALSE(app.OnKeyAction(nullptr));
}

struct SwallowCase {
  const char* name;
  UINT message;
  WPARAM wParam;
  LRESULT result;
};
void PrintTo(const SwallowCase& c, std::ostream* os) { *os << c.name; }

class SwallowTest : public ::testing::TestWithParam<SwallowCase> {};

// Messages the screensaver answers itself, before the frame sees them: another screensaver start
// or a close from the system menu changes nothing.
TEST_P(SwallowTest, AnsweredWithoutTheFrame) {
  CTestApplication app;
  app.ReadSettings();
  app.m_bActive = 1;
  // A device must exist for the application to see messages; this one is never called.
  alignas(void*) char device[64] = {0};
  app.m_pd3dDevice = reinterpret_cast<IDirect3DDevice9*>(device);
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_EQ(app.MsgProc(nullptr, GetParam().message, GetParam().wParam, 0), GetParam().result);
  app.m_pd3dDevice = nullptr;
  bool posted = false;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) posted = true;
  EXPECT_FALSE(posted);
  EXPECT_TRUE(app.m_bActive);
}

INSTANTIATE_TEST_SUITE_P(Messages, SwallowTest,
                         ::testing::Values(SwallowCase{"ScreenSave", WM_SYSCOMMAND, SC_SCREENSAVE, 0},
                                           SwallowCase{"SystemClose", WM_SYSCOMMAND, SC_CLOSE, 0},
                                           SwallowCase{"SetCursor", WM_SETCURSOR, 0, TRUE}),
                         [](const ::testing::TestParamInfo<SwallowCase>& info) { return std::string(info.param.name); });

}  // namespace
