#include "Synth.h"

#include <algorithm>
#include <cmath>

namespace soundgen {

namespace {

const double kTwoPi = 6.283185307179586;

}  // namespace

Track::Track(int rate, int channels, double seconds, bool loop)
    : rate_(rate),
      channels_(channels),
      frames_(static_cast<int>(std::lround(seconds * rate))),
      loop_(loop),
      data_(static_cast<size_t>(frames_) * channels, 0.0f) {}

void Track::Add(long i, int c, float v) {
  if (loop_) {
    i %= frames_;
    if (i < 0) i += frames_;
  } else if (i < 0 || i >= frames_) {
    return;
  }
  data_[static_cast<size_t>(i) * channels_ + c] += v;
}

void Track::AddPanned(long i, float v, float pan) {
  if (channels_ == 1) {
    Add(i, 0, v);
    return;
  }
  const float angle = (std::clamp(pan, -1.0f, 1.0f) + 1) * 0.25f * 3.14159265f;
  Add(i, 0, v * std::cos(angle));
  Add(i, 1, v * std::sin(angle));
}

void Track::Normalise(float peak) {
  float top = 0;
  for (float v : data_) top = std::max(top, std::fabs(v));
  if (top <= 0) return;
  for (float& v : data_) v *= peak / top;
}

void Level(Track* t, float rms, float peak) {
  double energy = 0;
  for (float v : t->Data()) energy += static_cast<double>(v) * v;
  if (energy <= 0) return;
  const float gain = rms / static_cast<float>(std::sqrt(energy / static_cast<double>(t->Data().size())));
  const float knee = 0.6f * peak, room = peak - knee;
  for (float& v : t->Data()) {
    const float x = std::fabs(v * gain);
    const float y = x < knee ? x : knee + room * std::tanh((x - knee) / room);
    v = std::copysign(y, v);
  }
}

void Track::FadeOut(double seconds) {
  const int n = std::min(frames_, static_cast<int>(seconds * rate_));
  for (int i = 0; i < n; ++i) {
    const float k = static_cast<float>(i) / n;
    for (int c = 0; c < channels_; ++c) At(frames_ - 1 - i, c) *= k * k;
  }
}

assetkit::Sound Track::ToSound() const {
  assetkit::Sound s;
  s.rate = rate_;
  s.channels = channels_;
  s.samples = data_;
  for (float& v : s.samples) v = std::clamp(v, -1.0f, 1.0f);
  return s;
}

Svf::Svf(double cutoffHz, double q, int rate) { Set(cutoffHz, q, rate); }

void Svf::Set(double cutoffHz, double q, int rate) {
  f_ = static_cast<float>(2 * std::sin(3.141592653589793 * std::min(cutoffHz, rate / 6.0) / rate));
  damp_ = static_cast<float>(1 / q);
}

void Svf::Step(float x) {
  low += f_ * band;
  high = x - low - damp_ * band;
  band += f_ * high;
}

namespace {

struct Comb {
  std::vector<float> line;
  size_t at = 0;
  float store = 0;
  float Step(float x, float feedback, float damping) {
    const float y = line[at];
    store = y * (1 - damping) + store * damping;
    line[at] = x + store * feedback;
    at = (at + 1) % line.size();
    return y;
  }
};

struct AllPass {
  std::vector<float> line;
  size_t at = 0;
  float Step(float x) {
    const float b = line[at];
    line[at] = x + b * 0.5f;
    at = (at + 1) % line.size();
    return b - x;
  }
};

}  // namespace

void Reverb(Track* t, float roomSeconds, float damping, float wet) {
  const int combMs[4] = {29, 37, 41, 44};
  const int allPassMs[2] = {5, 2};
  for (int c = 0; c < t->Channels(); ++c) {
    std::vector<Comb> combs(4);
    std::vector<AllPass> passes(2);
    for (int k = 0; k < 4; ++k)
      combs[k].line.assign(static_cast<size_t>(t->Rate() * (combMs[k] + 2 * c) / 1000), 0.0f);
    for (int k = 0; k < 2; ++k)
      passes[k].line.assign(static_cast<size_t>(t->Rate() * (allPassMs[k] + c) / 1000 + 1), 0.0f);
    // Feedback for a decay of 60 dB over roomSeconds on the mean comb length.
    const float feedback = std::pow(10.0f, -3.0f * 0.038f / roomSeconds);
    Filter(t, c, [&](float x) {
      float y = 0;
      for (Comb& comb : combs) y += comb.Step(x * 0.25f, feedback, damping);
      for (AllPass& p : passes) y = p.Step(y);
      return x + wet * y;
    });
  }
}

double NoteHz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

void ToneVoice::Render(Track* t) const {
  const int rate = t->Rate();
  const long first = std::lround(start * rate);
  const long held = std::lround(length * rate), tail = std::lround(release * rate);
  double phase = 0, phase2 = 0;
  const double detuneRatio = std::pow(2.0, detune / 1200.0);
  for (long i = 0; i < held + tail; ++i) {
    const double time = static_cast<double>(i) / rate;
    float env = attack > 0 ? std::min(1.0f, static_cast<float>(time / attack)) : 1.0f;
    env *= std::exp(-decay * static_cast<float>(std::min(time, length)));
    if (i >= held) env *= 1.0f - static_cast<float>(i - held) / std::max(1L, tail);
    const double vib = vibratoDepth * std::min(1.0, time / 0.4) * std::sin(kTwoPi * vibratoRate * time);
    const double f = freq * std::pow(2.0, vib / 12.0);
    phase += f / rate;
    phase2 += f * detuneRatio / rate;
    float v = 0;
    for (int h = 0; h < 4; ++h) {
      if (harmonics[h] == 0) continue;
      v += harmonics[h] * static_cast<float>(std::sin(kTwoPi * phase * (h + 1)));
      if (detune != 0) v += harmonics[h] * static_cast<float>(std::sin(kTwoPi * phase2 * (h + 1)));
    }
    if (detune != 0) v *= 0.5f;
    t->AddPanned(first + i, v * env * gain, pan);
  }
}

void PluckVoice::Render(Track* t) const {
  const int rate = t->Rate();
  const size_t period = std::max<size_t>(2, static_cast<size_t>(std::lround(rate / freq)));
  std::vector<float> line(period);
  assetkit::Random rnd(seed);
  // A softened burst: brighter strings keep more of the raw noise.
  float prev = 0;
  for (float& v : line) {
    const float n = rnd.Range(-1, 1);
    prev = prev + (n - prev) * (0.3f + 0.7f * brightness);
    v = prev;
  }
  const long first = std::lround(start * rate), count = std::lround(length * rate);
  size_t at = 0;
  const float loss = 0.996f;
  for (long i = 0; i < count; ++i) {
    const float y = line[at];
    const float next = line[(at + 1) % period];
    line[at] = loss * (0.5f * (y + next) * (1 - brightness * 0.3f) + y * brightness * 0.3f);
    at = (at + 1) % period;
    const float fade = i > count - rate / 20 ? static_cast<float>(count - i) / (rate / 20) : 1.0f;
    t->AddPanned(first + i, y * gain * fade, pan);
  }
}

}  // namespace soundgen
