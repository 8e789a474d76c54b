#include <gtest/gtest.h>

#include <vector>

#include "D3DApplication/CScreenMessages.h"
#include "Scene/CControlledCamera.h"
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

// A press taken during the loading ends nothing; one that waits unread while the run hangs ends it
// exactly where the same press taken after the first frame closes the screensaver, and runs no
// action. Moves are not given to the hang's check. Each row starts from a fresh application.
struct PressRow {
  const char* what;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool ctrl;       // either Ctrl key held
  bool fpsLocked;  // F stays bound but its action declines
  bool freeCamera;
  int disableOnMouseActivate;
  bool closes;  // after the first frame
};

class PressTable : public ::testing::Test {
 protected:
  static void HoldCtrl(bool down) {
    PostMessageA(nullptr, down ? WM_KEYDOWN : WM_KEYUP, VK_LCONTROL, 0);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  // Whether the press, taken on the main thread, posted a WM_CLOSE.
  static bool Closed() {
    MSG m;
    bool closed = false;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
      if (m.message == WM_CLOSE) closed = true;
    return closed;
  }
  struct Outcome {
    bool taken;  // closed when taken on the main thread
    bool hung;   // PressCloses: closes when it waits unread
    bool actionRan;
  };
  static Outcome Run(const PressRow& r, bool firstFrameDrawn) {
    CTestApplication app;
    app.m_bFPSLocked = false;
    app.ReadSettings();
    app.m_Settings.GetEntry("DisableOnMouseActivate") = Node::Entry(r.disableOnMouseActivate);
    auto action = [&app](void* p) { return app.OnKeyAction(p); };
    for (DWORD k : {DWORD(VK_F1), DWORD('F'), DWORD('M'), DWORD('P'), DWORD('S')})
      app.AddKeyBinding(k, 0, WM_KEYDOWN, "k", "d", action, k);
    app.m_bFPSLocked = r.fpsLocked;
    Scene scene(nullptr);
    if (r.freeCamera) {
      scene.m_pActiveCamera = CControlledCamera::GetInstance();
      app.m_pMainScene = &scene;
      app.m_bFreeCameraActive = true;  // as the last frame left it
    }
    app.m_bActive = 1;
    app.m_bFirstFrameDrawn = firstFrameDrawn;
    Closed();
    if (r.ctrl) HoldCtrl(true);
    Outcome o{false, false, false};
    o.hung = app.PressCloses(r.message, r.wParam, r.ctrl);
    o.actionRan = app.m_bShowFPS != 0 || app.m_bStartSettings;
    if (r.message == WM_MOUSEMOVE) {
      app.OnMouseMove(nullptr, r.message, 0, MAKELPARAM(10, 10));  // the first position is only recorded
      app.OnMouseMove(nullptr, r.message, r.wParam, r.lParam);
    } else {
      app.OnInputEvent(nullptr, r.message, r.wParam, r.lParam);
    }
    o.taken = Closed();
    EXPECT_EQ(app.m_bActive == 0, o.taken) << r.what;
    if (r.ctrl) HoldCtrl(false);
    app.m_pMainScene = nullptr;
    if (r.freeCamera) CControlledCamera::DestroyInstance();
    return o;
  }
};

TEST_F(PressTable, APressWaitingUnreadClosesWhereItClosesAfterTheFirstFrame) {
  const PressRow kRows[] = {
      {"Q", WM_KEYDOWN, 'Q', 0, false, false, false, 1, true},
      {"Escape", WM_KEYDOWN, VK_ESCAPE, 0, false, false, false, 1, true},
      {"Print Screen", WM_KEYDOWN, VK_SNAPSHOT, 0, false, false, false, 1, false},
      {"Ctrl+Print Screen", WM_KEYDOWN, VK_SNAPSHOT, 0, true, false, false, 1, false},
      {"F1", WM_KEYDOWN, VK_F1, 0, false, false, false, 1, false},
      {"Ctrl+F1", WM_KEYDOWN, VK_F1, 0, true, false, false, 1, true},
      {"F", WM_KEYDOWN, 'F', 0, false, false, false, 1, false},
      {"F, its action declining", WM_KEYDOWN, 'F', 0, false, true, false, 1, true},
      {"M", WM_KEYDOWN, 'M', 0, false, false, false, 1, false},
      {"Ctrl+M", WM_KEYDOWN, 'M', 0, true, false, false, 1, true},
      {"P", WM_KEYDOWN, 'P', 0, false, false, false, 1, false},
      {"S", WM_KEYDOWN, 'S', 0, false, false, false, 1, true},
      {"Ctrl+S", WM_KEYDOWN, 'S', 0, true, false, false, 1, true},
      {"Ctrl+Q", WM_KEYDOWN, 'Q', 0, true, false, false, 1, true},
      {"Alt", WM_SYSKEYDOWN, VK_MENU, 0, false, false, false, 1, false},
      {"free camera: 5", WM_KEYDOWN, '5', 0, false, false, true, 1, false},
      {"free camera: Left", WM_KEYDOWN, VK_LEFT, 0, false, false, true, 1, false},
      {"free camera: Q", WM_KEYDOWN, 'Q', 0, false, false, true, 1, true},
      {"free camera: left button", WM_LBUTTONDOWN, MK_LBUTTON, 0, false, false, true, 1, false},
      {"no free camera: 5", WM_KEYDOWN, '5', 0, false, false, false, 1, true},
      {"left button", WM_LBUTTONDOWN, MK_LBUTTON, 0, false, false, false, 1, true},
      {"right button", WM_RBUTTONDOWN, MK_RBUTTON, 0, false, false, false, 1, true},
      {"middle button", WM_MBUTTONDOWN, MK_MBUTTON, 0, false, false, false, 1, true},
      {"wheel", WM_MOUSEWHEEL, 0, 0, false, false, false, 1, false},
  };
  for (const PressRow& r : kRows) {
    SCOPED_TRACE(r.what);
    const Outcome after = Run(r, true);
    EXPECT_EQ(after.taken, r.closes) << "taken after the first frame";
    EXPECT_EQ(after.hung, after.taken) << "waiting unread";
    const Outcome loading = Run(r, false);
    EXPECT_FALSE(loading.taken) << "taken during the loading";
    EXPECT_EQ(loading.hung, after.taken) << "waiting unread during the loading";
    EXPECT_FALSE(loading.actionRan) << "the hang's check runs no action";
  }
}

TEST_F(PressTable, AMoveEndsOnlyAfterTheFirstFrameAndNeverAHungRun) {
  const PressRow kMoves[] = {
      {"move, exit on move", WM_MOUSEMOVE, 0, MAKELPARAM(40, 10), false, false, false, 0, true},
      {"move, no exit on move", WM_MOUSEMOVE, 0, MAKELPARAM(40, 10), false, false, false, 1, false},
      {"no move, exit on move", WM_MOUSEMOVE, 0, MAKELPARAM(10, 10), false, false, false, 0, false},
  };
  for (const PressRow& r : kMoves) {
    SCOPED_TRACE(r.what);
    const Outcome after = Run(r, true);
    EXPECT_EQ(after.taken, r.closes) << "taken after the first frame";
    EXPECT_FALSE(after.hung);
    const Outcome loading = Run(r, false);
    EXPECT_FALSE(loading.taken) << "taken during the loading";
    EXPECT_FALSE(loading.hung);
  }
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
