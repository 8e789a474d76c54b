// The music player's command sequences over static-buffer tracks, with the sound device open
// (the recorded mix) and without BASS, which this test program does not find.
#include <gtest/gtest.h>

#include "SoundFixtures.h"
#include "Sound/CMusicPlayer.h"
#include "Sound/COggStream.h"
#include "Sound/SoundObject.h"
#include "common/TestSupport.h"
#include "Utils/CLogFile.h"

using namespace soundtest;

namespace {

// Drives the player through its commands with short generated tones and checks which track is
// active and what remains queued. A test adds tracks, calls Play and then lets Run stand in for
// the frame loop, calling Update every 10 ms so that the player can notice the end of a track and
// take its next command. A play without looping waits for the end with a stop and a next-track
// command queued behind it, while a looped play leaves the queue empty. Later tests cover volume,
// mute, files that are refused and file names in different encodings.
std::string Track(int n, double seconds) {
  return hmtest::WriteFile(hmtest::Root() + "/music/track" + std::to_string(n) + ".wav",
                           WaveBytes(1, 22050, 16, Sine(1, 22050, seconds, 300 + 100 * n)));
}

// Each test makes its player as a local, so the player is gone before the recorded device closes.
class MusicPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rec.Ok()); }
  // Runs the player for ms milliseconds, noting each new active track.
  std::vector<int> Run(CMusicPlayer& p, int ms) {
    std::vector<int> order;
    for (int t = 0; t < ms; t += 10) {
      p.Update();
      // Only a change is noted, and the -1 of no active track is skipped: 0, 0, -1, 1 gives {0,
      // 1}. A track that starts again by itself therefore adds no second entry.
      if (p.m_nActiveTrack >= 0 && (order.empty() || order.back() != p.m_nActiveTrack)) order.push_back(p.m_nActiveTrack);
      SleepMs(10);
    }
    return order;
  }
  Recording rec;
};

TEST_F(MusicPlayerTest, APlaylistPlaysEachTrackOnceInOrderAndStartsAgain) {
  CMusicPlayer p;
  EXPECT_FALSE(p.m_bUseBass);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(p.AddTrack(Track(i, 0.15), 0, 0, 0, 100));
  // Tracks alone start nothing: an Update before the first Play must leave both indices at -1.
  p.Update();
  EXPECT_EQ(p.m_nPlaylistIndex, -1) << "nothing before the first play";
  EXPECT_EQ(p.m_nActiveTrack, -1);
  p.Play(false);
  EXPECT_EQ(p.m_nCurrentCommand, CMusicPlayer::kWaitForEnd);
  // Three tracks of 0.15 s make a round of 0.45 s, so 900 ms leaves time for the fourth start,
  // which is track 0 again.
  const std::vector<int> order = Run(p, 900);
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 4), (std::vector<int>{0, 1, 2, 0}));
}

TEST_F(MusicPlayerTest, TheSceneMusicLoopsWithAnEmptyQueueAndStopLeavesIt) {
  CMusicPlayer p;
  ASSERT_TRUE(p.AddTrack(Track(0, 0.1), 0, 0, 0, 100));
  p.Play(true);
  EXPECT_TRUE(p.m_Commands.empty());
  EXPECT_EQ(p.m_nCurrentCommand, CMusicPlayer::kIdle);
  // Three times the length of the track, so without looping it would have ended by now.
  SleepMs(300);
  p.Update();
  EXPECT_TRUE(p.m_Tracks[0]->IsPlaying()) << "looping past its 0.1 s";
  p.Stop();
  EXPECT_TRUE(p.m_Tracks[0]->IsPlaying()) << "a looped track is not stopped by Stop";
  EXPECT_EQ(p.m_nActiveTrack, 0);
}

TEST_F(MusicPlayerTest, StopWhilePlayingAndASecondPlay) {
  CMusicPlayer p;
  // One second each, far longer than the runs below, so no track ends by itself and each change
  // comes from Stop or Play.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(p.AddTrack(Track(i, 1.0), 0, 0, 0, 100));
  p.Play(false);
  Run(p, 100);
  ASSERT_EQ(p.m_nActiveTrack, 0);
  p.Stop();
  EXPECT_EQ(p.m_nActiveTrack, -1);
  EXPECT_EQ(p.m_nPlaylistIndex, 0) << "the playlist stays on the stopped track";
  EXPECT_FALSE(p.m_Tracks[0]->IsPlaying());
  EXPECT_TRUE(Run(p, 100).empty()) << "nothing plays until the next Play";

  // The playlist index stayed at 0, so this plays the stopped track again and does not move on to
  // track 1.
  p.Play(false);
  Run(p, 50);
  EXPECT_EQ(p.m_nActiveTrack, 0);
  p.Play(false);  // while waiting: the pending stop and next-track commands go
  EXPECT_EQ(p.m_nActiveTrack, 0);
  EXPECT_EQ(p.m_nCurrentCommand, CMusicPlayer::kWaitForEnd);
  // The second Play replaces the queue: two commands, where adding to it would have left four. The
  // stop must come before the next track.
  ASSERT_EQ(p.m_Commands.size(), 2u);
  EXPECT_EQ(p.m_Commands[0].first, CMusicPlayer::kStop);
  EXPECT_EQ(p.m_Commands[1].first, CMusicPlayer::kNextTrack);
}

TEST_F(MusicPlayerTest, ATrackRangeScalesTheHighVolume) {
  CMusicPlayer p;
  ASSERT_TRUE(p.AddTrack(Track(0, 0.5), 0, 0, 0, 50));
  EXPECT_EQ(p.m_Tracks[0]->m_nVolume, 0) << "a track starts at the bottom of its range";
  p.Play(false);
  // Play lifts the track from the bottom of its range to the high volume scaled by the range, here
  // 50, and the sound buffer follows.
  EXPECT_EQ(p.m_Tracks[0]->m_nVolume, 50);
  EXPECT_EQ(p.m_Tracks[0]->m_pSound->GetVolume(), 50);
  // A new volume reaches the playing track at once, with no Update in between.
  p.SetVolume(0);
  EXPECT_EQ(p.m_Tracks[0]->m_nVolume, 0);
  EXPECT_EQ(p.m_nHighVolume, 0);
}

TEST_F(MusicPlayerTest, AMusicSoundStaysOutOfTheSoundsMute) {
  CMusicPlayer p;
  ASSERT_TRUE(p.AddTrack(Track(0, 0.5), 0, 0, 0, 100));
  // The music's sound is not in the list of sounds, which keeps it out of the mute of all sounds
  // below.
  for (SoundObject* s : SoundObject::List()) EXPECT_NE(s, p.m_Tracks[0]->m_pSound);
  SoundObject::ToggleMuteAll();
  EXPECT_FALSE(p.m_Tracks[0]->m_pSound->m_bMuted);
  // The mute of all sounds belongs to the class and not to this test, so it is switched back
  // before the player's own mute is tried.
  SoundObject::ToggleMuteAll();
  p.ToggleMute();
  EXPECT_TRUE(p.m_Tracks[0]->m_bMuted);
  EXPECT_TRUE(p.m_Tracks[0]->m_pSound->m_bMuted);
  p.ToggleMute();
  EXPECT_FALSE(p.m_Tracks[0]->m_pSound->m_bMuted);
}

TEST_F(MusicPlayerTest, TracksThatCannotBeMadeAreNotAdded) {
  CMusicPlayer p;
  const std::string dir = hmtest::MakeTempDir("musicdir");
  // A file of the playlist that cannot be played is named in the log.
  const struct {
    const char* name;
    std::string path;
    int kind;
    // The text the log must gain. The empty one is found in any log, so for the unknown kind only
    // the refusal counts; its file is a good one, which leaves the kind as the reason.
    std::string message;
  } cases[] = {{"MissingOgg", hmtest::Root() + "/none.ogg", 1, "m_pOggStream->Open"},
               {"MissingFile", hmtest::Root() + "/none.mp3", 2,
                "m_pGraphBuilder->RenderFile " + hmtest::Root() + "/none.mp3 FAILED"},
               {"Folder", dir, 2, "m_pGraphBuilder->RenderFile " + dir + " FAILED"},
               {"TextAsMusic", hmtest::WriteFile(hmtest::Root() + "/notes.mp3", "no music"), 2,
                "RenderFile " + hmtest::Root() + "/notes.mp3 FAILED"},
               {"MissingWaveInTheList", hmtest::Root() + "/Gamma \xC3\xBCn\xC3\xAF.wav", 2,
                "RenderFile " + hmtest::Root() + "/Gamma \xC3\xBCn\xC3\xAF.wav FAILED"},
               {"MissingCodePageName", hmtest::Root() + "/bad\xFF.wav", 2, "bad\xFF.wav FAILED: 80040216"},
               {"MissingWave", hmtest::Root() + "/none.wav", 0, "WaveOpenFile error: mmioOpen returned NULL"},
               {"UnknownKind", Track(1, 0.1), 5, ""}};
  for (const auto& c : cases) {
    const size_t logAt = g_Log.GetText().size();
    EXPECT_FALSE(p.AddTrack(c.path, 0, c.kind, 0, 100)) << c.name;
    EXPECT_NE(g_Log.GetText().substr(logAt).find(c.message), std::string::npos) << c.name;
  }
  EXPECT_TRUE(p.m_Tracks.empty());
}

TEST_F(MusicPlayerTest, AFileTrackPlaysToItsEndAndMovesOn) {
  CMusicPlayer p;
  // A WAV file in spite of the variable's name. Kind 2, not the extension, sends it through the
  // playback graph, while the next track uses kind 0, a static buffer.
  const std::string flac = hmtest::Root() + "/music/one.wav";
  hmtest::WriteFile(flac, WaveBytes(2, 44100, 16, Sine(2, 44100, 0.3, 440)));
  ASSERT_TRUE(p.AddTrack(flac, 0, 2, 0, 100)) << "a file through the playback graph";
  ASSERT_TRUE(p.AddTrack(Track(1, 0.3), 0, 0, 0, 100));
  p.Play(false);
  // A round takes about 0.6 s, so 1500 ms shows both kinds of track reporting their end and the
  // list returning to the first.
  const std::vector<int> order = Run(p, 1500);
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 3), (std::vector<int>{0, 1, 0}));
}

// A track name that is no UTF-8 text is read in the code page: a list written so on another
// system still finds its file.
TEST_F(MusicPlayerTest, ATrackNamedInTheCodePageFindsItsFile) {
  CMusicPlayer p;
  hmtest::WriteFile(hmtest::Root() + "/music/Caf\xC3\xA9.wav", WaveBytes(2, 44100, 16, Sine(2, 44100, 0.3, 440)));
  // The file was written with the two UTF-8 bytes C3 A9 for its last letter. A lone E9 before the
  // dot is not valid UTF-8, so the name is read in the code page, where E9 is the same letter.
  EXPECT_TRUE(p.AddTrack(hmtest::Root() + "/music/Caf\xE9.wav", 0, 2, 0, 100)) << g_Log.GetText();
}

// File names are UTF-8 here: a playlist track named so reaches the file system unchanged and plays.
TEST_F(MusicPlayerTest, ATrackWithAUtf8NamePlays) {
  CMusicPlayer p;
  const std::string name = hmtest::Root() + "/music/Gamma \xC3\xBC" "n\xC3\xAF.wav";  // "Gamma ünï.wav"
  hmtest::WriteFile(name, WaveBytes(2, 44100, 16, Sine(2, 44100, 0.6, 440)));
  ASSERT_TRUE(p.AddTrack(name, 0, 2, 0, 100)) << g_Log.GetText();
  p.Play(false);
  Run(p, 1200);
  const Mix mix = rec.Stop();
  // 8820 frames, a third of the 26460 that the 0.6 s tone holds, which leaves room for a late
  // start.
  EXPECT_GT(mix.LoudFrames(), 44100u / 5) << "the tone is heard";
}

}  // namespace
