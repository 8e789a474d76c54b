// The scene's ambience and music set-up on a small scene of its marks, with the device open.
#include <gtest/gtest.h>

#include "CAmbientSounds.h"
#include "D3DApplication/CScreensaverApp.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "SoundFixtures.h"
#include "Sound/CMusicPlayer.h"
#include "Sound/SoundObject.h"
#include "common/TestSupport.h"
#include "Utils/CLogFile.h"
#include "Utils/TuningControl.h"

using namespace soundtest;

namespace {

// Runs the ambience and music set-up on a scene of named marks, inside an application whose scene
// loading, release and drawing do nothing but report success. The fixture opens the recorded
// device, switches sounds on and places the marks; each ambience test then calls Load, which turns
// marks into positions and sounds. To make chance predictable, the timer tests put one generated
// sound in a selector and set the timers by hand before calling PlayRandomSounds. The music test
// needs no marks and calls SetUpMusic directly on players of its own.
class SoundApp : public CScreensaverApp {
 public:
  SoundApp() : CScreensaverApp("\"/opt/app/renderer.exe\"") {}
  HRESULT LoadScene() override { return S_OK; }
  HRESULT ReleaseSceneResources() override { return S_OK; }
  HRESULT RenderScene() override { return S_OK; }
};

// Puts an object in the scene at x, y, z, which go in the translation row of its world matrix.
// Nothing here deletes the object after AddObject; the returned pointer is only for looking at it.
GeomObject* Mark(Scene& scene, const char* name, float x, float y, float z) {
  auto* g = new GeomObject(name);
  g->m_WorldMatrix._41 = x;
  g->m_WorldMatrix._42 = y;
  g->m_WorldMatrix._43 = z;
  EXPECT_TRUE(scene.AddObject(g));
  return g;
}

class AmbientSoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rec.Ok());
    app.ReadSettings();
    // Set after ReadSettings, so that the sounds are on whatever the settings hold.
    app.m_bSoundsOn = true;
    Mark(scene, "Dummy_sound_bells01", 10, 20, 5);
    Mark(scene, "Dummy_sound_river01", 1, 2, 0);
    Mark(scene, "Dummy_sound_river02", -3, 4, 0);
    // A near miss: it holds a river name after an extra letter and must give no river. The
    // "_shadow" mark below does the same for the crowns, with extra text at the end.
    Mark(scene, "Xdummy_sound_river03", 0, 0, 0);
    Mark(scene, "BigTree_leaves01", -15, 6, 7);
    Mark(scene, "Poplar_leaves02", -22, 23, 6);
    Mark(scene, "Poplar_leaves02_shadow", 0, 0, 0);
  }
  void TearDown() override { app.DeleteSounds(); }
  // Declared first and so destroyed last: the recorded device outlives the application and the
  // scene.
  Recording rec;
  SoundApp app;
  Scene scene{nullptr};
  TuningControl tuning;
};

TEST_F(AmbientSoundsTest, LoadsBellsRiversAndBirdsAtTheirMarks) {
  *tuning.Get("Sounds.ChurchBells.MinDist", 60.0f) = 60.0f;
  *tuning.Get("Sounds.River.MinDist", 3.0f) = 3.0f;
  CAmbientSounds sounds;
  sounds.Load(&app, &scene, &tuning);
  ASSERT_EQ(sounds.m_Rivers.size(), 2u) << "whole names only";
  EXPECT_EQ(sounds.m_Bells.m_Positions.GetCount(), 1u);
  EXPECT_EQ(sounds.m_Bells.m_Sounds.GetCount(), 1u);
  EXPECT_EQ(sounds.m_Birds.m_Positions.GetCount(), 2u) << "the tree crowns, whole names only";
  EXPECT_EQ(sounds.m_Birds.m_Sounds.GetCount(), 24u) << "six birds, four songs each";
  EXPECT_EQ(app.m_Sounds.size(), 28u) << "the bells, two rivers, the ambience and 24 calls, owned by the application";
  // The rivers keep the order of their marks, so index 1 is river02 at (-3, 4, 0).
  EXPECT_FLOAT_EQ(sounds.m_Rivers[1]->m_Position[0], -3.0f);
  EXPECT_FLOAT_EQ(sounds.m_Rivers[1]->m_Position[1], 4.0f);
  ASSERT_NE(sounds.m_pAmbience, nullptr);
  EXPECT_EQ(sounds.m_pAmbience->m_nMaxVolume, 100) << "a tuning tree without the key keeps the birds audible";
  EXPECT_FLOAT_EQ(g_ListenerParams.flRolloffFactor, 1.0f);
}

// With a longest delay of zero the length of the ring itself is the least wait. The 0.3 s bell
// leaves the timer at about -0.3, so the next frames do not start it again.
TEST_F(AmbientSoundsTest, BellTimesOfZeroDoNotRestartTheBellEveryFrame) {
  // A bell of its own: the test program has no bell resource.
  const std::string bell = hmtest::WriteFile(hmtest::Root() + "/bell.wav", WaveBytes(1, 22050, 16, Sine(1, 22050, 0.3, 600)));
  CAmbientSounds sounds;
  sounds.Load(&app, &scene, &tuning);
  SoundObject* s = app.LoadSound(bell, true, false);
  ASSERT_NE(s->m_pDSBuffer, nullptr);
  // The selector picks at random; with this bell as its only entry the pick is certain.
  sounds.m_Bells.m_Sounds = CRandomSelector<SoundObject*>();
  sounds.m_Bells.m_Sounds.Add(s);
  sounds.ApplySoundSettings();
  EXPECT_EQ(sounds.m_Bells.m_fMaxDelay, 0.0f);
  // Timers run up from a negative value, and one above zero is due.
  sounds.m_Bells.m_Timers[0].SetTime(0.001f);  // expired
  sounds.PlayRandomSounds();
  EXPECT_TRUE(s->IsPlaying());
  EXPECT_EQ(sounds.m_Bells.m_Playing.size(), 1u);
  EXPECT_LE(sounds.m_Bells.m_Timers[0].GetTime(), -0.29) << "the next ring waits at least for this one";
  EXPECT_FLOAT_EQ(s->m_Position[0], 10.0f);
  EXPECT_FLOAT_EQ(s->m_Position[2], 5.0f);
  // The bell follows its mark while it rings.
  scene.FindObject("Dummy_sound_bells01")->m_WorldMatrix._41 = 12.0f;
  // The timer is negative now, so this call starts no ring and only moves the playing one, from x
  // 10 to 12.
  sounds.PlayRandomSounds();
  EXPECT_FLOAT_EQ(s->m_Position[0], 12.0f);
}

// The birds call from the crowns at random, on two timers of 2 to 9 seconds by default, each
// call once; the bells keep their own timer.
TEST_F(AmbientSoundsTest, BirdsCallFromTheTreeCrownsAtRandomTimes) {
  const std::string chirp = hmtest::WriteFile(hmtest::Root() + "/chirp.wav", WaveBytes(1, 22050, 16, Sine(1, 22050, 0.2, 4000)));
  CAmbientSounds sounds;
  sounds.Load(&app, &scene, &tuning);
  SoundObject* s = app.LoadSound(chirp, true, false);
  ASSERT_NE(s->m_pDSBuffer, nullptr);
  sounds.m_Birds.m_Sounds = CRandomSelector<SoundObject*>();
  sounds.m_Birds.m_Sounds.Add(s);
  ASSERT_EQ(sounds.m_Birds.m_Timers.size(), 2u);
  EXPECT_FLOAT_EQ(sounds.m_Birds.m_fMinDelay, 2.0f);
  EXPECT_FLOAT_EQ(sounds.m_Birds.m_fMaxDelay, 9.0f);
  // Far below zero, so that the bells stay silent and a playing sound can only come from the
  // birds.
  sounds.m_Bells.m_Timers[0].SetTime(-100.0f);  // the bells wait
  sounds.m_Birds.m_Timers[0].SetTime(0.001f);   // one bird's time has come
  sounds.m_Birds.m_Timers[1].SetTime(-5.0f);
  sounds.PlayRandomSounds();
  EXPECT_TRUE(s->IsPlaying());
  ASSERT_EQ(sounds.m_Birds.m_Playing.size(), 1u);
  EXPECT_TRUE(sounds.m_Bells.m_Playing.empty());
  // The call has set the timer to minus a new random delay, hence between -9 and -2.
  const double next = sounds.m_Birds.m_Timers[0].GetTime();
  EXPECT_LE(next, -2.0);
  EXPECT_GE(next, -9.0);
  // It was set to -5 and has only run on by the time the test took; the margin allows 0.1 s.
  EXPECT_LT(sounds.m_Birds.m_Timers[1].GetTime(), -4.9) << "the other bird still waits";
  // At one of the crowns.
  const float x = s->m_Position[0];
  // The crown is picked at random too, so the x of either tree is right.
  EXPECT_TRUE(x == -15.0f || x == -22.0f) << x;
}

TEST_F(AmbientSoundsTest, TheMusicIsTheSceneTrackOrThePlaylist) {
  const std::string dir = hmtest::MakeTempDir("tracks");
  const std::string upper = hmtest::WriteFile(dir + "/LOUD.OGG", OggBytes(1, 22050, Sine(1, 22050, 0.2, 500)));
  const std::string wav = hmtest::WriteFile(dir + "/calm.wav", WaveBytes(1, 22050, 16, Sine(1, 22050, 0.2, 400)));
  const std::string lower = hmtest::WriteFile(dir + "/soft.ogg", OggBytes(1, 22050, Sine(1, 22050, 0.2, 300)));
  {
    CMusicPlayer p;
    // False means the playlist supplies the music. Both line endings are accepted, and the missing
    // file is passed over: four lines give three tracks, in list order.
    EXPECT_FALSE(
        CAmbientSounds::SetUpMusic(&p, 1, upper + "\r\n" + wav + "\r\n" + dir + "/gone.ogg\n" + lower + "\n"));
    ASSERT_EQ(p.m_Tracks.size(), 3u);
    EXPECT_EQ(p.m_Tracks[0]->m_pOggStream, nullptr) << "OGG in capitals plays through the playback graph";
    EXPECT_NE(p.m_Tracks[0]->m_pDirectShow, nullptr);
    EXPECT_NE(p.m_Tracks[1]->m_pDirectShow, nullptr);
    EXPECT_NE(p.m_Tracks[2]->m_pOggStream, nullptr) << "only ogg in lower case is an Ogg track";
  }
  {
    // An empty playlist falls back to the scene's music, which loops at half range.
    CMusicPlayer p;
    // The log is shared by the tests, so only the text added from here on is searched.
    const size_t logAt = g_Log.GetText().size();
    // A list whose only file is missing counts as empty; true reports that the scene's music was
    // taken.
    EXPECT_TRUE(CAmbientSounds::SetUpMusic(&p, 1, dir + "/gone.ogg\n"));
    EXPECT_NE(g_Log.GetText().substr(logAt).find("the playlist gives no music"), std::string::npos);
    ASSERT_EQ(p.m_Tracks.size(), 1u);
    EXPECT_EQ(p.m_Tracks[0]->m_nMaxVolume, 50);
  }
  {
    CMusicPlayer p;
    EXPECT_TRUE(CAmbientSounds::SetUpMusic(&p, 0, upper + "\n"));
    ASSERT_EQ(p.m_Tracks.size(), 1u) << "the playlist is not read when it is off";
    // LOUD.OGG would have been a playback graph track, so an Ogg stream here shows that the
    // scene's own music was chosen.
    EXPECT_NE(p.m_Tracks[0]->m_pOggStream, nullptr);
  }
}

}  // namespace
