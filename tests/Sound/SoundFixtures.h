// Sound test fixtures: WAVE and Ogg Vorbis data made by the test, and the recorded mix of
// OpenAL's wave-file back end, which every test process of this folder writes into.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace soundtest {

// Interleaved 16-bit frames of a sine (amplitude 0..1), or of silence when frequency is 0.
std::vector<int16_t> Sine(int channels, int rate, double seconds, double frequency, double amplitude = 0.5);

// A RIFF WAVE file's bytes: PCM of the given sample bits (8 or 16) holding the frames.
std::string WaveBytes(int channels, int rate, int bits, const std::vector<int16_t>& frames);

// Ogg Vorbis bytes of the frames (libvorbisenc, quality 0.4).
std::string OggBytes(int channels, int rate, const std::vector<int16_t>& frames);

// The recorded output: stereo 16-bit at 44100 Hz.
struct Mix {
  std::vector<int16_t> samples;  // interleaved left, right
  size_t Frames() const { return samples.size() / 2; }
  // Root mean square of one channel (0 left, 1 right) over frames [from, to).
  double Rms(int channel, size_t from = 0, size_t to = SIZE_MAX) const;
  // Frames whose |sample| in either channel exceeds the threshold.
  size_t LoudFrames(int threshold = 300) const;
  // The longest run of frames, within [from, to), where both channels stay within threshold.
  size_t LongestQuietRun(size_t from, size_t to, int threshold = 200) const;
};

// Opens DirectSound (InitDirectSound) so that it records into a fresh file; Stop releases it
// and returns what was heard.
class Recording {
 public:
  Recording();
  ~Recording();
  bool Ok() const { return m_bOk; }
  Mix Stop();

 private:
  bool m_bOk = false;
  bool m_bStopped = false;
};

// The wave file the back end writes.
const std::string& MixPath();
void SleepMs(int ms);

}  // namespace soundtest
