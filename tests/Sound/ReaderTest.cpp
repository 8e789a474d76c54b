// The WAVE and Ogg Vorbis readers over files and resources: formats, sizes, reads at the end,
// and untrusted data (truncated, lying sizes, short chunks) that must end cleanly.
#include <gtest/gtest.h>

#include <cstring>

#include "SoundFixtures.h"
#include "Sound/COggSoundRead.h"
#include "Sound/CWaveSoundRead.h"
#include "common/TestSupport.h"
#include "Utils/CLogFile.h"

using namespace soundtest;

namespace {

std::string Temp(const std::string& name, const std::string& bytes) {
  return hmtest::WriteFile(hmtest::Root() + "/readers/" + name, bytes);
}

// Reads the whole data in pieces; false on a failed read.
bool ReadAll(CSoundRead& r, std::string* out, UINT piece = 1000) {
  // On a failed read, out keeps the pieces delivered before it. A short piece does not end the
  // loop; only a successful read of 0 bytes does, so a reader has to report its end that way.
  out->clear();
  std::vector<BYTE> buffer(piece);
  for (;;) {
    UINT got = 0;
    if (FAILED(r.Read(piece, buffer.data(), &got))) return false;
    if (got == 0) return true;
    out->append(reinterpret_cast<char*>(buffer.data()), got);
  }
}

struct WaveCase {
  const char* name;
  int channels, rate, bits;
};

class WaveFormatTest : public ::testing::TestWithParam<WaveCase> {};

// Writes a file in the case's format, then checks the format, the size, every data byte and the
// rewind. For Stereo16, 0.1 s is 4410 frames, so 8820 samples and 17640 bytes.
TEST_P(WaveFormatTest, DeliversTheDataAndItsFormat) {
  const WaveCase& c = GetParam();
  const auto frames = Sine(c.channels, c.rate, 0.1, 440);
  const std::string bytes = WaveBytes(c.channels, c.rate, c.bits, frames);
  const std::string path = Temp(std::string(c.name) + ".wav", bytes);
  CWaveSoundRead r;
  ASSERT_EQ(r.Open(0, path.c_str()), S_OK);
  const WAVEFORMATEX f = r.GetFormat();
  EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(f.nChannels, c.channels);
  EXPECT_EQ(f.nSamplesPerSec, static_cast<DWORD>(c.rate));
  EXPECT_EQ(f.wBitsPerSample, c.bits);
  EXPECT_EQ(f.nBlockAlign, c.channels * c.bits / 8);
  EXPECT_EQ(f.cbSize, 0);
  // Sine returns interleaved samples, so frames.size() already includes the channels and only the
  // sample width is left to multiply.
  const DWORD size = static_cast<DWORD>(frames.size() * c.bits / 8);
  EXPECT_EQ(r.GetSize(), size);
  std::string data;
  // 777 is odd, so the requested pieces do not match whole 16-bit samples or stereo blocks, and
  // the joined result must still be complete.
  ASSERT_TRUE(ReadAll(r, &data, 777));
  // The header is 44 bytes: 12 for RIFF and WAVE, 24 for the "fmt " chunk and 8 for the head of
  // the data chunk.
  EXPECT_EQ(data, bytes.substr(44));
  // For a wave file GetSize counts the bytes still to be read, so it falls to 0 at the end. The
  // Ogg reader's GetSize keeps the whole size.
  EXPECT_EQ(r.GetSize(), 0u);
  ASSERT_EQ(r.Reset(), S_OK);
  EXPECT_EQ(r.GetSize(), size) << "a reset gives the whole size again";
}

INSTANTIATE_TEST_SUITE_P(Formats, WaveFormatTest,
                         ::testing::Values(WaveCase{"Mono8", 1, 22050, 8}, WaveCase{"Mono16", 1, 44100, 16},
                                           WaveCase{"Stereo8", 2, 11025, 8}, WaveCase{"Stereo16", 2, 44100, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WaveReaderTest, HalfReadLeavesTheOtherHalfAndAnOverlongReadDeliversTheRest) {
  // 60000 / 16000 is 3.75 s, which at 8000 frames a second and 2 bytes a frame gives exactly 60000
  // data bytes.
  const std::string bytes = WaveBytes(1, 8000, 16, Sine(1, 8000, 60000.0 / 16000, 100));
  const std::string path = Temp("half.wav", bytes);
  CWaveSoundRead r;
  ASSERT_EQ(r.Open(0, path.c_str()), S_OK);
  ASSERT_EQ(r.GetSize(), 60000u);
  std::vector<BYTE> buffer(100000);
  UINT got = 0;
  ASSERT_EQ(r.Read(30000, buffer.data(), &got), S_OK);
  EXPECT_EQ(r.GetSize(), 30000u);
  // Asking for more than is left is no error: the call succeeds and got tells how much of the
  // buffer is filled. At the end it succeeds again with 0.
  ASSERT_EQ(r.Read(100000, buffer.data(), &got), S_OK);
  EXPECT_EQ(got, 30000u);
  ASSERT_EQ(r.Read(100000, buffer.data(), &got), S_OK);
  EXPECT_EQ(got, 0u);
}

// Overwrites four bytes in a copy, so the caller's string stays as it was. The value goes in with
// the host's byte order, which must be little-endian to suit RIFF, and at + 4 must not exceed the
// length.
std::string Patched(std::string bytes, size_t at, uint32_t value) {
  std::memcpy(&bytes[at], &value, 4);
  return bytes;
}

struct BadWaveCase {
  const char* name;
  std::string bytes;
  HRESULT open;         // the result of Open
  DWORD size;           // GetSize after a good open
  const char* message;  // expected in the log, or ""
};

TEST(WaveReaderTest, UntrustedDataFailsOrIsCutToWhatIsThere) {
  const std::string good = WaveBytes(2, 44100, 16, Sine(2, 44100, 0.01, 440));  // 1764 data bytes
  std::string shortFmt = good;
  // Offset 16 holds the size of the "fmt " chunk. Twelve bytes are fewer than the 16 of a
  // PCMWAVEFORMAT, so Open must refuse the file.
  shortFmt = Patched(shortFmt, 16, 12);  // "fmt " of 12 bytes
  std::string extended = good.substr(0, 20) + std::string("\x02\x00", 2) + good.substr(22, 14) +
                         std::string("\x02\x00\xAB\xCD", 4) + good.substr(36);
  extended = Patched(extended, 16, 20);
  extended = Patched(extended, 4, static_cast<uint32_t>(extended.size() - 8));
  // Offset 40 holds the data size. A claim beyond the end of the file is cut to the bytes present:
  // 1000 after the truncation, 1764 for the two inflated sizes. A size that is no multiple of the
  // 4-byte block is rounded down, 1763 to 440 blocks or 1760 bytes. A cut at 30 ends inside the
  // "fmt " chunk, and a cut at 36 ends right behind it, before any data chunk.
  const std::vector<BadWaveCase> cases = {
      {"Truncated", good.substr(0, 44 + 1000), S_OK, 1000, "data chunk claims 1764 bytes"},
      {"LyingDataSize", Patched(good, 40, 0x7FFFFFF0u), S_OK, 1764, "data chunk claims"},
      {"HugeDataSize", Patched(good, 40, 0xFFFFFFFFu), S_OK, 1764, ""},
      {"OddDataSize", Patched(good, 40, 1763), S_OK, 1760, ""},
      {"ShortFormat", shortFmt, E_FAIL, 0, "ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT"},
      {"NotWave", std::string("RIFF\x04\x00\x00\x00WAVX", 12), E_FAIL, 0, "not RIFF/WAVE format"},
      {"HeaderOnly", good.substr(0, 30), E_FAIL, 0, ""},
      {"NoDataChunk", good.substr(0, 36), E_FAIL, 0, "WaveStartDataRead error: mmioDescend returned"},
      {"Empty", "", E_FAIL, 0, "ReadMMIO error: mmioDescend returned"},
      {"HugeFmtSize", Patched(good, 16, 0xFFFFFFF0u), E_FAIL, 0, "mmioAscend returned"},
  };
  for (const BadWaveCase& c : cases) {
    const std::string path = Temp(std::string(c.name) + ".wav", c.bytes);
    const size_t logAt = g_Log.GetText().size();
    CWaveSoundRead r;
    EXPECT_EQ(r.Open(0, path.c_str()), c.open) << c.name;
    const std::string log = g_Log.GetText().substr(logAt);
    if (*c.message) { EXPECT_NE(log.find(c.message), std::string::npos) << c.name << ": " << log; }
    // After a refused Open there is no size or data to check.
    if (c.open != S_OK) continue;
    EXPECT_EQ(r.GetSize(), c.size) << c.name;
    std::string data;
    EXPECT_TRUE(ReadAll(r, &data)) << c.name;
    // The bytes delivered must agree with the size announced after Open, since a caller may size
    // its buffer by it.
    EXPECT_EQ(data.size(), c.size) << c.name;
  }
}

TEST(WaveReaderTest, ANonPcmFormatKeepsItsExtraBytesInside) {
  const std::string good = WaveBytes(1, 8000, 16, Sine(1, 8000, 0.01, 440));
  // Rebuilds the header with a "fmt " chunk of 20 bytes: a tag other than PCM, the 14 bytes of the
  // other PCM fields, a cbSize of 2 and two extra bytes. The data chunk follows unchanged.
  std::string bytes = good.substr(0, 20) + std::string("\x11\x00", 2) + good.substr(22, 14) +
                      std::string("\x02\x00\xAB\xCD", 4) + good.substr(36);
  // Both enclosing sizes must follow the four added bytes: the chunk grows from 16 to 20, and the
  // RIFF size is the whole length less its own 8-byte head.
  bytes = Patched(bytes, 16, 20);
  bytes = Patched(bytes, 4, static_cast<uint32_t>(bytes.size() - 8));
  const std::string path = Temp("adpcm.wav", bytes);
  CWaveSoundRead r;
  ASSERT_EQ(r.Open(0, path.c_str()), S_OK);
  EXPECT_EQ(r.GetFormat().wFormatTag, 0x11);
  EXPECT_EQ(r.GetFormat().cbSize, 2);
  // The returned structure has no room for the extra bytes although cbSize still says 2, so a
  // caller must not read past its 18 bytes.
  EXPECT_EQ(sizeof(r.GetFormat()), 18u);
}

TEST(WaveReaderTest, AResourceIsReadFromMemory) {
  CWaveSoundRead r;
  // A bare name, without a folder, is found among the program's resources.
  ASSERT_EQ(r.Open(0, "Tone.wav"), S_OK) << "the test program's resource";
  EXPECT_EQ(r.GetFormat().nChannels, 1);
  EXPECT_GT(r.GetSize(), 0u);
  std::string data;
  EXPECT_TRUE(ReadAll(r, &data));
  EXPECT_EQ(data.size() % 2, 0u);
}

TEST(OggReaderTest, StereoStreamFormatSizesAndTheEnd) {
  const auto frames = Sine(2, 44100, 0.5, 440);
  const std::string path = Temp("stereo.ogg", OggBytes(2, 44100, frames));
  COggSoundRead r;
  ASSERT_EQ(r.Open(0, path.c_str()), S_OK);
  const WAVEFORMATEX f = r.GetFormat();
  EXPECT_EQ(f.nChannels, 2);
  EXPECT_EQ(f.nBlockAlign, 4);
  EXPECT_EQ(f.nAvgBytesPerSec, 176400u);
  EXPECT_EQ(f.wBitsPerSample, 16);
  // GetSize is in bytes and GetRemaining in frames: 0.5 s gives 22050 frames and 88200 bytes.
  EXPECT_EQ(r.GetSize(), 4u * (frames.size() / 2));
  EXPECT_EQ(r.GetRemaining(), static_cast<int64_t>(frames.size() / 2));
  std::string data;
  ASSERT_TRUE(ReadAll(r, &data, 10000));
  // The size is compared after all data has been read, so it must not shrink as the wave reader's
  // does.
  EXPECT_EQ(data.size(), r.GetSize());
  EXPECT_EQ(r.GetRemaining(), 0);
  // Starts at 1 so that the 0 expected below can only come from Read itself.
  UINT got = 1;
  BYTE b[16];
  EXPECT_EQ(r.Read(16, b, &got), S_OK);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(r.Reset(), S_OK);
  EXPECT_EQ(r.GetRemaining(), static_cast<int64_t>(frames.size() / 2));
}

TEST(OggReaderTest, AResourceIsDecodedInPlace) {
  COggSoundRead r;
  ASSERT_EQ(r.Open(0, "Tone.ogg"), S_OK);
  EXPECT_EQ(r.GetFormat().nChannels, 1);
  std::string data;
  ASSERT_TRUE(ReadAll(r, &data, 4096));
  EXPECT_EQ(data.size(), r.GetSize());
}

TEST(OggReaderTest, NoNameNoFileAndBadDataFailWithTheirMessages) {
  // The first 60 bytes used below hold the 58-byte page with the identification header and two
  // bytes of the next page, too little to open a stream.
  const std::string ogg = OggBytes(1, 22050, Sine(1, 22050, 0.3, 300));
  // On Linux fopen can open a folder for reading, and only a later read fails, so the reader has
  // to turn a folder away itself to give the expected message.
  const std::string dir = hmtest::MakeTempDir("oggdir");
  const struct {
    const char* name;
    std::string path;
    const char* message;
  } cases[] = {
      {"NoName", "", "CCOggSoundRead::Open error: fopen call failed"},
      {"Missing", hmtest::Root() + "/nothing.ogg", "CCOggSoundRead::Open error: fopen call failed"},
      {"Folder", dir, "CCOggSoundRead::Open error: fopen call failed"},
      {"NotOgg", Temp("text.ogg", "hello, this is no ogg stream at all"), "ov_open returned"},
      {"HeaderOnly", Temp("head.ogg", ogg.substr(0, 60)), "ov_open returned"},
  };
  for (const auto& c : cases) {
    const size_t logAt = g_Log.GetText().size();
    COggSoundRead r;
    EXPECT_EQ(r.Open(0, c.path.c_str()), E_FAIL) << c.name;
    EXPECT_NE(g_Log.GetText().substr(logAt).find(c.message), std::string::npos) << c.name;
  }
}

// Cuts the stream at half, at three quarters and 10 bytes before its end. A refused open and a
// failed read are both accepted; what counts is that reading ends and delivers at most one
// 4096-byte piece beyond the announced size.
TEST(OggReaderTest, ATruncatedStreamEndsWithoutReadingPastIt) {
  const std::string ogg = OggBytes(2, 44100, Sine(2, 44100, 1.0, 440));
  for (size_t cut : {ogg.size() / 2, ogg.size() * 3 / 4, ogg.size() - 10}) {
    const std::string path = Temp("cut.ogg", ogg.substr(0, cut));
    COggSoundRead r;
    if (r.Open(0, path.c_str()) != S_OK) continue;
    std::string data;
    ReadAll(r, &data, 4096);
    EXPECT_LE(data.size(), r.GetSize() + 4096u) << cut;
  }
}

// Each seek starts at 40 of 100 bytes. Position 100, the end itself, is allowed and 101 is not. A
// refused seek returns -1 and leaves the position at 40, as does an unknown origin such as 7.
TEST(OggReaderTest, TheMemorySeekStaysInsideTheData) {
  const BYTE bytes[100] = {};
  COggSoundRead::MemorySource m = {bytes, sizeof(bytes), 40};
  const struct {
    ogg_int64_t offset;
    int origin;
    int result;
    size_t position;
  } cases[] = {{10, SEEK_SET, 0, 10},  {-5, SEEK_CUR, 0, 35},    {5, SEEK_CUR, 0, 45},  {0, SEEK_END, 0, 100},
               {-20, SEEK_END, 0, 80}, {101, SEEK_SET, -1, 40}, {-1, SEEK_SET, -1, 40}, {61, SEEK_CUR, -1, 40},
               {1, SEEK_END, -1, 40},  {0, 7, -1, 40}};
  for (const auto& c : cases) {
    // A successful seek moves the position, so each case needs it set back.
    m.position = 40;
    EXPECT_EQ(COggSoundRead::MemorySeek(&m, c.offset, c.origin), c.result) << c.offset << " " << c.origin;
    EXPECT_EQ(m.position, c.position) << c.offset << " " << c.origin;
  }
  BYTE out[200];
  m.position = 90;
  EXPECT_EQ(COggSoundRead::MemoryRead(out, 1, 200, &m), 10u);
  EXPECT_EQ(COggSoundRead::MemoryRead(out, 1, 200, &m), 0u);
  // Three elements of 4 bytes ask for 12 bytes with 5 left. The result counts bytes, where fread
  // would count one whole element.
  m.position = 95;
  EXPECT_EQ(COggSoundRead::MemoryRead(out, 4, 3, &m), 5u) << "never past the end";
}

}  // namespace
