// Small synthesis kit for the generated sounds: a circular mix buffer (so what rings past the end
// of a loop comes back at its start, and the loop point has no seam), filters and reverb that run
// to their periodic steady state, and a few voices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Noise.h"
#include "OggVorbis.h"

namespace soundgen {

// Interleaved float frames; Add() of a frame past the end wraps when looped, is dropped otherwise.
class Track {
 public:
  Track(int rate, int channels, double seconds, bool loop);
  int Rate() const { return rate_; }
  int Channels() const { return channels_; }
  int Frames() const { return frames_; }
  bool Loop() const { return loop_; }
  // Adds v to channel c of frame i (with the wrap or drop above).
  void Add(long i, int c, float v);
  // Adds a mono value panned between the channels (-1 left .. 1 right, equal power).
  void AddPanned(long i, float v, float pan);
  float& At(int i, int c) { return data_[static_cast<size_t>(i) * channels_ + c]; }
  std::vector<float>& Data() { return data_; }

  // Scales so that the loudest sample reaches peak.
  void Normalise(float peak);
  // Fades the last `seconds` to silence (one-shot sounds only).
  void FadeOut(double seconds);
  assetkit::Sound ToSound() const;

 private:
  int rate_, channels_, frames_;
  bool loop_;
  std::vector<float> data_;
  float pan_ = 2, left_ = 0, right_ = 0;  // AddPanned's gains for its last pan (2: none yet)
};

// Runs `process` over channel c of the track; for a loop, first once over the whole loop to warm
// the filter state up, so the kept second pass is periodic (its end flows into its start).
template <class Process>
void Filter(Track* t, int c, Process process) {
  const int passes = t->Loop() ? 2 : 1;
  for (int p = 0; p < passes; ++p) {
    for (int i = 0; i < t->Frames(); ++i) {
      const float y = process(t->At(i, c));
      if (p == passes - 1) t->At(i, c) = y;
    }
  }
}

// State-variable filter, trapezoidal (zero-delay feedback): low, band and high outputs that keep
// their analogue shape up to the top of the band (the low output falls to nothing at half the
// rate, where a Chamberlin filter at a high cutoff rises instead).
struct Svf {
  Svf(double cutoffHz, double q, int rate);
  void Set(double cutoffHz, double q, int rate);
  float low = 0, band = 0, high = 0;
  void Step(float x);

 private:
  float k_ = 1, a1_ = 1, a2_ = 0, a3_ = 0;
  float s1_ = 0, s2_ = 0;  // the two integrators' states
};

// A plain Schroeder reverb: four combs and two all-passes per channel, the right channel's delays
// a little longer so the room is wide. Mixes `wet` of the reverberated signal into the track.
void Reverb(Track* t, float roomSeconds, float damping, float wet);

// Scales the track to an RMS level (over all channels), then rounds off what would pass the peak
// with a soft knee from 0.6 of it, so a loud track stays below the peak without a hard clip.
void Level(Track* t, float rms, float peak);

// Masters a loop loud: raised until its RMS (over all channels) is `rms`, a look-ahead limiter
// takes its peaks down with a gain that ramps down over 3 ms before a peak and recovers over
// 60 ms (the channels share it, so the stereo image holds), a soft knee rounds off what is left
// without a hard clip, a low-pass takes the knee's overtones off, and a last limiter holds every
// sample under `ceiling`. Worked round the loop, so its seam stays clean.
void Master(Track* t, float rms, float ceiling);

// Voices, each adding itself to the track at a start time (seconds).
// A sine-based tone with a few harmonics, an attack/decay/release envelope and vibrato.
struct ToneVoice {
  double freq = 440;
  double start = 0, length = 1;      // seconds (length excludes the release)
  float gain = 0.2f, pan = 0;
  float attack = 0.01f, release = 0.2f, decay = 0;  // decay: exp rate per second while held
  float harmonics[4] = {1, 0, 0, 0};
  float vibratoDepth = 0, vibratoRate = 5;           // depth in semitones
  float detune = 0;                                  // second oscillator, cents; 0 = none
  void Render(Track* t) const;
};

// Plucked string (Karplus-Strong) from a seeded noise burst.
struct PluckVoice {
  double freq = 220;
  double start = 0, length = 1.5;
  float gain = 0.2f, pan = 0, brightness = 0.5f;
  uint32_t seed = 1;
  void Render(Track* t) const;
};

double NoteHz(int midi);

}  // namespace soundgen
