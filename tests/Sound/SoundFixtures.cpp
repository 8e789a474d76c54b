/*
 * Makes test sounds in memory and records what OpenAL plays, so that tests can measure it. A
 * global object points OpenAL at a wave-file back end before main runs, because the configuration
 * is read only once in a process. Sine produces interleaved samples, which WaveBytes and OggBytes
 * wrap into complete files. A Recording opens the sound device when constructed; its Stop releases
 * the device and then loads the written file into a Mix, whose methods measure level, loud frames
 * and silence on two interleaved channels. Recordings share one output path, so they must follow
 * one another and not overlap.
 */
#include "SoundFixtures.h"

#include <unistd.h>
#include <vorbis/vorbisenc.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "Sound/SoundDevice.h"

namespace soundtest {

namespace {

struct Setup {
  std::string dir, conf, wav;
  Setup() {
    char tmpl[] = "/tmp/hm-soundtest-XXXXXX";
    dir = mkdtemp(tmpl);
    conf = dir + "/alsoft.conf";
    wav = dir + "/mix.wav";
    // The sample type must stay int16, since Stop copies the data straight into 16-bit samples.
    // The unnamed stream closes at the end of this statement, so the file is complete before
    // OpenAL is told of it.
    std::ofstream(conf) << "[general]\ndrivers=wave\nfrequency=44100\nsample-type=int16\n[wave]\nfile=" << wav << "\n";
    // OpenAL reads its configuration once, at its first use in the process.
    setenv("ALSOFT_CONF", conf.c_str(), 1);
    setenv("ALSOFT_DRIVERS", "wave", 1);  // the environment names the back end before any file
  }
  // The files go first, because rmdir removes only an empty folder.
  ~Setup() {
    std::remove(wav.c_str());
    std::remove(conf.c_str());
    rmdir(dir.c_str());
  }
};
Setup g_Setup;

// Appends the value in the host's byte order, which must be little-endian for a valid RIFF file.
void Put32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
void Put16(std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }

}  // namespace

const std::string& MixPath() { return g_Setup.wav; }
void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Every channel gets the same value, and a frequency of 0 or less gives silence. A fraction of a
// frame is dropped. The amplitude must not exceed 1, which already peaks at 32767.
std::vector<int16_t> Sine(int channels, int rate, double seconds, double frequency, double amplitude) {
  const size_t frames = static_cast<size_t>(seconds * rate);
  std::vector<int16_t> out(frames * static_cast<size_t>(channels));
  for (size_t i = 0; i < frames; ++i) {
    const double v = frequency > 0 ? amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(i) / rate) : 0.0;
    for (int c = 0; c < channels; ++c) out[i * channels + c] = static_cast<int16_t>(std::lround(v * 32767));
  }
  return out;
}

std::string WaveBytes(int channels, int rate, int bits, const std::vector<int16_t>& frames) {
  std::string data;
  for (int16_t s : frames) {
    // Eight-bit wave data is unsigned with its middle at 128: the shift gives -128 to 127, and
    // adding 128 makes that 0 to 255.
    if (bits == 8)
      data.push_back(static_cast<char>((s >> 8) + 128));
    else
      Put16(data, static_cast<uint16_t>(s));
  }
  std::string f = "RIFF";
  // 36 is the rest of the header after this field: 4 for WAVE, 24 for the "fmt " chunk and 8 for
  // the head of the data chunk.
  Put32(f, static_cast<uint32_t>(36 + data.size()));
  f += "WAVEfmt ";
  Put32(f, 16);
  Put16(f, 1);
  Put16(f, static_cast<uint16_t>(channels));
  Put32(f, static_cast<uint32_t>(rate));
  Put32(f, static_cast<uint32_t>(rate * channels * bits / 8));
  Put16(f, static_cast<uint16_t>(channels * bits / 8));
  Put16(f, static_cast<uint16_t>(bits));
  f += "data";
  Put32(f, static_cast<uint32_t>(data.size()));
  return f + data;
}

std::string OggBytes(int channels, int rate, const std::vector<int16_t>& frames) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  vorbis_encode_init_vbr(&vi, channels, rate, 0.4f);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block vb;
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1234);
  std::string out;
  ogg_packet h[3];
  vorbis_analysis_headerout(&vd, &vc, &h[0], &h[1], &h[2]);
  for (auto& p : h) ogg_stream_packetin(&os, &p);
  ogg_page og;
  // Flushing forces the three header packets out at once, since Vorbis audio has to begin on a
  // fresh page.
  while (ogg_stream_flush(&os, &og)) {
    out.append(reinterpret_cast<char*>(og.header), og.header_len);
    out.append(reinterpret_cast<char*>(og.body), og.body_len);
  }
  const size_t total = frames.size() / channels;
  size_t at = 0;
  bool eos = false;
  while (!eos) {
    // Feeds at most 1024 frames a round: 22050 frames make 21 full rounds and one of 546.
    const size_t n = std::min<size_t>(1024, total - at);
    if (n == 0) {
      // Writing 0 frames marks the end of the input. The encoder then marks its last packet, and
      // the page carrying that mark ends the outer loop.
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) buffer[c][i] = frames[(at + i) * channels + c] / 32768.0f;
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
      at += n;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og)) {
          // The page points into the stream's own storage, so it is copied before the next call on
          // the stream.
          out.append(reinterpret_cast<char*>(og.header), og.header_len);
          out.append(reinterpret_cast<char*>(og.body), og.body_len);
          if (ogg_page_eos(&og)) eos = true;
        }
      }
    }
  }
  // Clears in the reverse order of the set-up; vi goes last because the encoder state refers to
  // it.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

// Covers frames from up to, but not including, to, which is cut to the length of the mix. An empty
// range gives 0.
double Mix::Rms(int channel, size_t from, size_t to) const {
  to = std::min(to, Frames());
  if (from >= to) return 0;
  double sum = 0;
  for (size_t i = from; i < to; ++i) {
    const double v = samples[i * 2 + channel];
    sum += v * v;
  }
  return std::sqrt(sum / static_cast<double>(to - from));
}

// A frame counts once if either channel is loud. A sine's passages through zero are left out: a
// threshold of 500 against a peak of 16384 loses about 2 percent.
size_t Mix::LoudFrames(int threshold) const {
  size_t n = 0;
  for (size_t i = 0; i < Frames(); ++i)
    if (std::abs(samples[i * 2]) > threshold || std::abs(samples[i * 2 + 1]) > threshold) ++n;
  return n;
}

// Both channels must be at or below the threshold; one louder frame starts the count again.
size_t Mix::LongestQuietRun(size_t from, size_t to, int threshold) const {
  size_t best = 0, run = 0;
  to = std::min(to, Frames());
  for (size_t i = from; i < to; ++i) {
    if (std::abs(samples[i * 2]) <= threshold && std::abs(samples[i * 2 + 1]) <= threshold)
      best = std::max(best, ++run);
    else
      run = 0;
  }
  return best;
}

Recording::Recording() { m_bOk = SUCCEEDED(InitDirectSound(nullptr)); }

Recording::~Recording() {
  if (!m_bStopped) Stop();
}

Mix Recording::Stop() {
  m_bStopped = true;
  // The device has to be closed before the file is read, so that the back end has finished writing
  // it.
  ReleaseDirectSound();
  Mix mix;
  std::ifstream in(MixPath(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string bytes = ss.str();
  // Find the "data" chunk of the RIFF file the back end wrote.
  size_t at = 12;
  // Walks from chunk to chunk, each with an 8-byte head. An absent or too short file never enters
  // the loop and gives an empty mix.
  while (at + 8 <= bytes.size()) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) {
      // Limits the claimed size to the bytes present, then halves it to count 16-bit samples.
      const size_t n = std::min<size_t>(size, bytes.size() - at - 8) / 2;
      mix.samples.resize(n);
      if (n) std::memcpy(mix.samples.data(), bytes.data() + at + 8, n * 2);
      break;
    }
    // RIFF pads a chunk of odd size with one byte, which its size field does not count.
    at += 8 + size + (size & 1);
  }
  return mix;
}

}  // namespace soundtest
