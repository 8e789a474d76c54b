// The application's volumes and mutes of sounds and music: the mute message, the wallpaper's
// sound switches and the tray commands that reach them.
#include <gtest/gtest.h>

#include "D3DApplication/CScreensaverApp.h"
#include "Sound/CMusicPlayer.h"
#include "TestApplication.h"
#include "Utils/SystemHelpers.h"
#include "Windows/Windows.h"

namespace {

// A 3D buffer that only exists: the volume switch looks at whether a sound has one.
struct Present3DBuffer : IDirectSound3DBuffer {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetAllParameters(LPDS3DBUFFER) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE GetPosition(D3DVECTOR*) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE SetAllParameters(const DS3DBUFFER*, DWORD) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE SetMaxDistance(float, DWORD) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE SetMinDistance(float, DWORD) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE SetPosition(float, float, float, DWORD) override { return E_FAIL; }
};
Present3DBuffer g_Present3D;

const char* const kProductKey = "Software\\Orvinde\\Simple 3D Screensaver";

class SoundHookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.ReadSettings();
    app.m_Sounds = {new SoundObject(), new SoundObject()};
    app.m_Sounds[1]->m_pDS3DBuffer = &g_Present3D;
    player.m_Tracks = {new CMusicPlayer::TTrack(), new CMusicPlayer::TTrack()};
    player.m_nActiveTrack = 1;
    app.m_pMusicPlayer = &player;
  }
  void TearDown() override {
    app.m_pMusicPlayer = nullptr;
    for (SoundObject* s : app.m_Sounds) s->m_pDS3DBuffer = nullptr;
    app.DeleteSounds();
    for (SoundObject* s : SoundObject::List())
      if (s->m_bMuted) s->ToggleMute();
  }
  bool SoundsMuted() const { return app.m_Sounds[0]->m_bMuted && app.m_Sounds[1]->m_bMuted; }
  CTestApplication app;
  CMusicPlayer player;
};

TEST_F(SoundHookupTest, VolumesAreAShareOfTheSoundsSetting) {
  app.m_Settings.GetEntry("SoundsVolumePercentage") = Node::Entry(70);
  app.SetSoundsVolume(50, false);
  EXPECT_EQ(app.m_Sounds[0]->m_nVolume, 35);
  EXPECT_EQ(app.m_Sounds[1]->m_nVolume, 35);
  app.SetSoundsVolume(100, true);
  EXPECT_EQ(app.m_Sounds[0]->m_nVolume, 35) << "only sounds with a 3D buffer";
  EXPECT_EQ(app.m_Sounds[1]->m_nVolume, 70);
}

TEST_F(SoundHookupTest, TheMuteMessageSilencesAndRestoresToTheSettings) {
  app.m_Settings.GetEntry("SoundsVolumePercentage") = Node::Entry(80);
  app.m_Settings.GetEntry("MusicVolumePercentage") = Node::Entry(40);
  EXPECT_FALSE(app.OnMute(nullptr, WM_USER, 1, 0));
  for (SoundObject* s : app.m_Sounds) EXPECT_EQ(s->m_nVolume, 0);
  EXPECT_EQ(player.m_nHighVolume, 0);
  EXPECT_EQ(player.m_Tracks[1]->m_nVolume, 0);
  EXPECT_FALSE(SoundsMuted()) << "silenced, not muted or stopped";

  EXPECT_FALSE(app.OnMute(nullptr, WM_USER, 0, 0));
  for (SoundObject* s : app.m_Sounds) EXPECT_EQ(s->m_nVolume, 80);
  EXPECT_EQ(player.m_nHighVolume, 40);
  EXPECT_EQ(player.m_Tracks[1]->m_nVolume, 40);
  EXPECT_EQ(player.m_Tracks[0]->m_nVolume, 100) << "only the current track";
}

struct ToggleCase {
  bool active;  // the wallpaper runs (else it is stopped or paused, with its sounds muted)
  int before;
  int after;
  bool mutedNow;     // muted at once
  bool owedToggle;   // the resume owes a toggle of the mute
};
void PrintTo(const ToggleCase& c, std::ostream* os) { *os << (c.active ? "running" : "stopped") << " from " << c.before; }

class WallpaperSoundSwitchTest : public SoundHookupTest, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(WallpaperSoundSwitchTest, SoundsAndMusic) {
  const ToggleCase& c = GetParam();
  app.m_bActive = c.active ? 1 : 0;
  app.m_Settings.GetEntry("SoundsInWallpaper") = Node::Entry(c.before);
  app.m_Settings.GetEntry("MusicInWallpaper") = Node::Entry(c.before);
  app.m_bSoundsMutedByPause = app.m_bMusicMutedByPause = !c.owedToggle;

  app.ToggleSoundsInWallpaper();
  app.ToggleMusicInWallpaper();

  EXPECT_EQ(app.GetIntSetting("SoundsInWallpaper"), c.after);
  EXPECT_EQ(app.GetIntSetting("MusicInWallpaper"), c.after);
  EXPECT_EQ(SoundsMuted(), c.mutedNow);
  EXPECT_EQ(player.m_Tracks[0]->m_bMuted, c.mutedNow);
  EXPECT_EQ(player.m_Tracks[1]->m_bMuted, c.mutedNow);
  if (!c.active) {
    EXPECT_EQ(app.m_bSoundsMutedByPause, c.owedToggle);
    EXPECT_EQ(app.m_bMusicMutedByPause, c.owedToggle);
  }
  for (const char* name : {"SoundsInWallpaper", "MusicInWallpaper"}) {
    std::string stored;
    ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, name, stored, true);
    EXPECT_EQ(stored, "2: " + std::to_string(c.after)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WallpaperSoundSwitchTest,
                         ::testing::Values(
                             // Running: the change is heard at once (the mute set as the setting
                             // now says, whatever it was).
                             ToggleCase{true, 1, 0, true, false}, ToggleCase{true, 0, 1, false, false},
                             // Stopped: nothing is heard now; turning on owes the resume an unmute,
                             // turning off cancels the one owed.
                             ToggleCase{false, 0, 1, false, true}, ToggleCase{false, 1, 0, false, false},
                             // A missing or negative setting counts as off.
                             ToggleCase{false, -3, 1, false, true}),
                         [](const ::testing::TestParamInfo<ToggleCase>& info) {
                           const ToggleCase& c = info.param;
                           return std::string(c.active ? "Running" : "Stopped") + "From" +
                                  (c.before < 0 ? std::string("Negative") : std::to_string(c.before));
                         });

TEST_F(SoundHookupTest, TurningSoundsOffWhileStoppedKeepsTheNextStartSilent) {
  app.m_bWallpaperMode = 1;
  app.m_bSoundsOn = true;
  app.m_bActive = 1;
  app.m_Settings.GetEntry("SoundsInWallpaper") = Node::Entry(1);
  app.StopWallpaper();
  EXPECT_FALSE(app.m_bActive);
  EXPECT_TRUE(SoundsMuted());
  app.ToggleSoundsInWallpaper();
  EXPECT_TRUE(SoundsMuted());
  app.StartWallpaper();
  EXPECT_TRUE(app.m_bActive);
  EXPECT_TRUE(SoundsMuted()) << "off stays silent";

  // And turning them on again while stopped lets the next start play them.
  app.StopWallpaper();
  EXPECT_TRUE(SoundsMuted());
  app.ToggleSoundsInWallpaper();
  app.StartWallpaper();
  EXPECT_FALSE(SoundsMuted());
}

// The tray's switch, then OK in the settings (which stores the same value): the reload finds no
// change, and a reload that does find one sets the mute the setting says.
TEST_F(SoundHookupTest, ATraySwitchSurvivesTheNextOkInTheSettings) {
  app.m_bWallpaperMode = 1;
  app.m_bSoundsOn = true;
  app.m_bActive = 1;
  app.m_Settings.GetEntry("SoundsInWallpaper") = Node::Entry(0);
  app.m_Settings.GetEntry("MusicInWallpaper") = Node::Entry(0);
  app.m_ReadSettings = app.m_Settings;
  // Off at the start: muted.
  SoundObject::SetMuteAll(true);
  for (CMusicPlayer::TTrack* t : player.m_Tracks) t->ToggleMute();

  app.ToggleSoundsInWallpaper();
  app.ToggleMusicInWallpaper();
  ASSERT_FALSE(SoundsMuted());
  const CScreensaverApp::SettingsReload r = app.ReloadSettings();
  EXPECT_TRUE(r.changed.empty()) << r.changed.front();
  EXPECT_FALSE(app.m_Sounds[0]->m_bMuted);
  EXPECT_FALSE(app.m_Sounds[1]->m_bMuted);
  EXPECT_FALSE(player.m_Tracks[0]->m_bMuted);
  EXPECT_FALSE(player.m_Tracks[1]->m_bMuted);
  EXPECT_EQ(app.GetIntSetting("SoundsInWallpaper"), 1);

  // A change the reload does see (the copy it compares with says off, the store on) while the
  // sounds already play: they keep playing.
  app.m_ReadSettings.GetEntry("SoundsInWallpaper") = Node::Entry(0);
  app.m_ReadSettings.GetEntry("MusicInWallpaper") = Node::Entry(0);
  app.ReloadSettings();
  EXPECT_FALSE(SoundsMuted());
  EXPECT_FALSE(player.m_Tracks[1]->m_bMuted);

  // Turned off by the settings: muted, and a second reload leaves them muted.
  WriteRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "SoundsInWallpaper", "2: 0", true);
  app.ReloadSettings();
  EXPECT_TRUE(SoundsMuted());
  app.m_ReadSettings.GetEntry("SoundsInWallpaper") = Node::Entry(1);
  app.ReloadSettings();
  EXPECT_TRUE(SoundsMuted());
}

struct CommandCase {
  WORD id;
  bool active;      // afterwards
  int sounds;       // SoundsInWallpaper afterwards
  bool autorun;     // afterwards
  bool closed;      // WM_CLOSE posted
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << "command " << c.id; }

class TrayCommandTest : public ::testing::TestWithParam<CommandCase> {};

// The wallpaper's window procedure answers the tray menu's commands itself.
TEST_P(TrayCommandTest, EachCommandReachesItsOperation) {
  const CommandCase& c = GetParam();
  CTestApplication wallpaper("\"/opt/app/renderer.exe\" /w");
  wallpaper.ReadSettings();
  wallpaper.m_bRenderToDesktop = 1;
  wallpaper.m_bActive = 1;
  wallpaper.m_Settings.GetEntry("SoundsInWallpaper") = Node::Entry(0);
  // A device must exist for the application to see messages; this one is never called.
  alignas(void*) char device[64] = {0};
  wallpaper.m_pd3dDevice = reinterpret_cast<IDirect3DDevice9*>(device);
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_EQ(wallpaper.MsgProc(nullptr, WM_COMMAND, MAKEWPARAM(c.id, 0), 0), 0);
  wallpaper.m_pd3dDevice = nullptr;
  bool closed = false;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
    if (m.message == WM_CLOSE) closed = true;
  EXPECT_EQ(wallpaper.m_bActive != 0, c.active);
  EXPECT_EQ(wallpaper.GetIntSetting("SoundsInWallpaper"), c.sounds);
  EXPECT_EQ(wallpaper.m_bAutorun, c.autorun);
  EXPECT_EQ(closed, c.closed);
}

INSTANTIATE_TEST_SUITE_P(Menu, TrayCommandTest,
                         ::testing::Values(CommandCase{1001, false, 0, false, true},  // Exit
                                           CommandCase{1003, false, 0, false, false},  // Stop
                                           CommandCase{1006, true, 0, true, false},   // autorun
                                           CommandCase{1008, true, 1, false, false},  // sounds
                                           CommandCase{1005, true, 0, false, false}),  // no such item
                         [](const ::testing::TestParamInfo<CommandCase>& info) {
                           return "Command" + std::to_string(info.param.id);
                         });

}  // namespace
