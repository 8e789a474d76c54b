// The music player with the audio library found beside the program (our stub of it).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include "Sound/CMusicPlayer.h"
#include "common/TestSupport.h"
#include "Utils/CLogFile.h"

namespace {

// Repeats the struct of BassStub.cpp, because the test reads the module's memory through a cast
// pointer. Types and order of the members must stay the same in both, or the fields are read at
// wrong offsets.
struct StubState {
  unsigned initCalls, freeCalls, globalStreamVolume;
  std::vector<std::string> plugins, opened;
  std::vector<int> playing;
  std::vector<unsigned> flags;
};

// The stub's own state, reached through the module the player loaded.
StubState* Stub(CMusicPlayer& p) {
  // The lookup by plain name works because the stub exports its functions as extern "C".
  auto f = reinterpret_cast<StubState* (*)()>(GetProcAddress(p.m_hBass, "StubBass_State"));
  return f ? f() : nullptr;
}
// Plays the part of a track reaching its end: the stub marks the channel as inactive and the
// player has to notice by itself.
void EndChannel(CMusicPlayer& p, DWORD h) {
  reinterpret_cast<void (*)(unsigned)>(GetProcAddress(p.m_hBass, "StubBass_EndChannel"))(h);
}

TEST(BassPlayerTest, TheLibraryBesideTheProgramIsUsedWithItsPlugins) {
  // The log is global and may hold earlier text, so the checks look only at what follows this
  // mark.
  const size_t logAt = g_Log.GetText().size();
  CMusicPlayer p;
  ASSERT_TRUE(p.m_bUseBass);
  StubState* s = Stub(p);
  ASSERT_NE(s, nullptr);
  // The exact counts need a stub whose state is fresh when this player loads it.
  EXPECT_EQ(s->initCalls, 1u);
  EXPECT_EQ(s->plugins, (std::vector<std::string>{"basswma.dll", "bassmidi.dll", "bassflac.dll", "bass_aac.dll"}));
  const std::string log = g_Log.GetText().substr(logAt);
  // The stub's version 0x02041000, printed in hexadecimal without its leading zero.
  EXPECT_NE(log.find("Using bass library 2041000"), std::string::npos) << log;
  EXPECT_NE(log.find("Bass: FAILED to load bassmidi.dll with error: 2!"), std::string::npos) << log;
}

TEST(BassPlayerTest, ResourcesGoFromMemoryFilesByNameAndAPlaylistMovesOn) {
  CMusicPlayer p;
  StubState* s = Stub(p);
  const std::string a = hmtest::WriteFile(hmtest::Root() + "/a.mp3", "x"), b = hmtest::WriteFile(hmtest::Root() + "/b.mp3", "y");
  ASSERT_TRUE(p.AddTrack("Song.bin", 0, 1, 0, 100));
  ASSERT_TRUE(p.AddTrack(a, 0, 2, 0, 100));
  ASSERT_TRUE(p.AddTrack(b, 0, 2, 0, 100));
  const size_t logAt = g_Log.GetText().size();
  // The stub cannot open this file and returns handle 0 before it records anything, so the list
  // below still has three entries.
  EXPECT_FALSE(p.AddTrack(hmtest::Root() + "/none.mp3", 0, 2, 0, 100));
  EXPECT_NE(g_Log.GetText().substr(logAt).find("BASS_StreamCreateFile FAILED with error: 2!"),
            std::string::npos);
  ASSERT_EQ(s->opened.size(), 3u);
  EXPECT_EQ(s->opened[0], "mem:5") << "the program's resource";
  EXPECT_EQ(s->opened[1], a);
  p.Play(false);
  EXPECT_EQ(p.m_nActiveTrack, 0);
  EXPECT_EQ(s->flags[0], 0u) << "not looping";
  EXPECT_EQ(s->globalStreamVolume, 10000u);
  // The stub calls nothing back, so the end is found only by polling from Update.
  EndChannel(p, p.m_Tracks[0]->m_hBassStream);
  p.Update();
  p.Update();
  EXPECT_EQ(p.m_nActiveTrack, 1);
  p.Play(true);
  EXPECT_EQ(s->flags[1], 4u) << "looping";
}

TEST(BassPlayerTest, MutingTwoTracksAndUnmutingThemBringsTheMusicBack) {
  CMusicPlayer p;
  StubState* s = Stub(p);
  ASSERT_TRUE(p.AddTrack("Song.bin", 0, 1, 0, 100));
  ASSERT_TRUE(p.AddTrack("Song.bin", 0, 1, 0, 100));
  p.Play(true);
  p.SetVolume(80);
  EXPECT_EQ(s->globalStreamVolume, 8000u);
  // The stream volume is one value for all tracks. If each track saved it on muting, the second
  // would save the 0 set by the first and restore that.
  p.ToggleMute();
  EXPECT_EQ(s->globalStreamVolume, 0u);
  p.ToggleMute();
  EXPECT_GT(s->globalStreamVolume, 0u) << "the last unmute must not restore another track's silence";
  // Percent becomes a scale of 10000, so 60 is 6000.
  p.SetVolume(60);
  EXPECT_EQ(s->globalStreamVolume, 6000u);
}

}  // namespace
