// The user's playlist: entries kept and skipped, line ends, and playlist files inside it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Sound/Playlist.h"
#include "common/TestSupport.h"
#include "Utils/CLogFile.h"

namespace {

// Every kind of bad entry stands before a good one, so each such case also shows that a skip does
// not end the reading.
TEST(PlaylistTest, KeepsRegularFilesAndSkipsTheRestWithALogLine) {
  const std::string dir = hmtest::MakeTempDir("playlist");
  const std::string a = hmtest::WriteFile(dir + "/a.ogg", "x"), b = hmtest::WriteFile(dir + "/B.OGG", "x");
  // Opening a FIFO for reading normally blocks until a writer comes, so an entry of this kind must
  // be recognised without such an open.
  const std::string fifo = dir + "/pipe.ogg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The comment line alone is 1048577 bytes, one more than 1 << 20. The valid entry a follows it,
  // so reading the list in spite of its size would add a to the result and fail the case.
  const std::string big = hmtest::WriteFile(dir + "/big.m3u", "#EXTM3U\n" + std::string((1 << 20) + 1, '#') + "\n" + a);
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> kept;
    const char* message;
  } cases[] = {
      {"LineFeeds", a + "\n" + b + "\n", {a, b}, ""},
      {"CarriageReturns", a + "\r\n" + b + "\r\n", {a, b}, ""},
      {"NoFinalLineFeed", a + "\n" + b, {a, b}, ""},
      {"CommentsAndBlanks", "#EXTM3U\n\n" + a + "\n\r\n", {a}, ""},
      {"Missing", dir + "/gone.ogg\n" + a + "\n", {a}, "gone.ogg\" is missing, skipped"},
      {"Folder", dir + "\n" + a + "\n", {a}, "\" is a folder, skipped"},
      {"Fifo", fifo + "\n" + a + "\n", {a}, "pipe.ogg\" is not a regular file, skipped"},
      {"Device", "/dev/null\n" + b + "\n", {b}, "\"/dev/null\" is not a regular file"},
      {"Empty", "", {}, ""},
      {"PlaylistOverAMegabyte", big + "\n" + b + "\n", {b}, "big.m3u\" cannot be read (it is larger than 1 MB"},
  };
  for (const auto& c : cases) {
    // Only text logged after this point counts, so a message from an earlier case cannot satisfy
    // this one.
    const size_t logAt = g_Log.GetText().size();
    EXPECT_EQ(ReadPlaylist(c.text), c.kept) << c.name;
    if (*c.message) {
      EXPECT_NE(g_Log.GetText().substr(logAt).find(c.message), std::string::npos) << c.name;
    }
  }
}

TEST(PlaylistTest, PlaylistFilesBringTheirEntriesRelativeToTheirFolder) {
  const std::string dir = hmtest::MakeTempDir("lists");
  const std::string one = hmtest::WriteFile(dir + "/one.mp3", "x"), two = hmtest::WriteFile(dir + "/sub/two.ogg", "x");
  const std::string m3u = hmtest::WriteFile(dir + "/list.m3u", "#EXTM3U\r\n#EXTINF:1,One\r\none.mp3\r\n" + two +
                                                                    "\r\nmissing.mp3\r\nother.pls\r\n");
  // Only the numbered keys File1 and File2 give entries, and the upper-case extension still marks
  // a playlist.
  const std::string pls = hmtest::WriteFile(dir + "/LIST.PLS", "[playlist]\nFile1=one.mp3\nTitle1=One\nFile2=sub/two.ogg\n"
                                                                "NumberOfEntries=2\nFile=bad\nFilex=bad\nVersion=2\n");
  EXPECT_EQ(ReadPlaylist(m3u + "\n"), (std::vector<std::string>{one, two}));
  // The entries of a playlist file take its place in the order, and a repeated entry is kept
  // twice.
  EXPECT_EQ(ReadPlaylist(pls + "\n" + one + "\n"), (std::vector<std::string>{one, two, one}));
  EXPECT_TRUE(HasExtension("x.Ogg", "ogg"));
  EXPECT_FALSE(HasExtension("xogg", "ogg"));
  EXPECT_FALSE(HasExtension("ogg", "ogg"));
}

}  // namespace
