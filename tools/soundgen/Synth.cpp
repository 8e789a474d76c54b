#include "Synth.h"

#include <algorithm>
#include <cmath>
#include <deque>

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
  // Nearly every frame lands inside: the wrap's division only for those that do not.
  if (i < 0 || i >= frames_) {
    if (!loop_) return;
    i %= frames_;
    if (i < 0) i += frames_;
  }
  data_[static_cast<size_t>(i) * channels_ + c] += v;
}

void Track::AddPanned(long i, float v, float pan) {
  if (channels_ == 1) {
    Add(i, 0, v);
    return;
  }
  // A voice keeps its pan for thousands of frames: its gains are worked out once.
  if (pan != pan_) {
    const float angle = (std::clamp(pan, -1.0f, 1.0f) + 1) * 0.25f * 3.14159265f;
    pan_ = pan;
    left_ = std::cos(angle);
    right_ = std::sin(angle);
  }
  Add(i, 0, v * left_);
  Add(i, 1, v * right_);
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

namespace {

double MeanSquare(const std::vector<float>& x) {
  double energy = 0;
  for (float v : x) energy += static_cast<double>(v) * v;
  return x.empty() ? 0 : energy / static_cast<double>(x.size());
}

// The limiter's gain, a frame at a time, never above what keeps that frame under `limit`: the
// least need over the last `ahead` frames, recovering by `release` seconds, averaged over the
// next `ahead` frames (each of which has seen this frame's need), so it ramps down before a peak.
// Worked round the loop twice, so its start follows on from its end.
std::vector<float> LimiterGain(const std::vector<float>& x, int channels, int rate, float limit, float release) {
  const size_t frames = x.size() / static_cast<size_t>(channels), ahead = static_cast<size_t>(rate * 3 / 1000);
  std::vector<float> need(frames);
  for (size_t f = 0; f < frames; ++f) {
    float top = 0;
    for (int c = 0; c < channels; ++c) top = std::max(top, std::fabs(x[f * channels + c]));
    need[f] = top > limit ? limit / top : 1.0f;
  }
  const float keep = std::exp(-1.0f / (release * static_cast<float>(rate)));
  std::vector<float> held(frames);
  std::deque<size_t> window;  // frames of rising need: the front is the least of the last `ahead`
  float gain = 1;
  for (size_t i = 0; i < 2 * frames; ++i) {
    const size_t f = i % frames;
    while (!window.empty() && need[window.back() % frames] >= need[f]) window.pop_back();
    window.push_back(i);
    if (window.front() + ahead <= i) window.pop_front();
    gain = std::min(need[window.front() % frames], 1 - (1 - gain) * keep);
    if (i >= frames) held[f] = gain;
  }
  std::vector<float> out(frames);
  double sum = 0;
  for (size_t k = 0; k < ahead; ++k) sum += held[k % frames];
  for (size_t f = 0; f < frames; ++f) {
    out[f] = static_cast<float>(sum / static_cast<double>(ahead));
    sum += held[(f + ahead) % frames] - held[f];
  }
  return out;
}

}  // namespace

void Master(Track* t, float rms, float ceiling) {
  const std::vector<float> dry = t->Data();
  const int channels = t->Channels();
  const double start = MeanSquare(dry);
  if (start <= 0) return;
  // The knee ends a little under the ceiling: the filter after it overshoots a little.
  const float top = 0.95f * ceiling, knee = 0.65f * top, room = top - knee;
  auto limit = [&](float at, float release) {
    std::vector<float>& out = t->Data();
    const std::vector<float> gain = LimiterGain(out, channels, t->Rate(), at, release);
    for (size_t k = 0; k < out.size(); ++k) out[k] *= gain[k / static_cast<size_t>(channels)];
  };
  auto apply = [&](float level) {
    std::vector<float>& out = t->Data();
    out = dry;
    for (float& v : out) v *= level;
    limit(1.1f * top, 0.06f);
    for (float& v : out) {
      const float x = std::fabs(v);
      v = std::copysign(x < knee ? x : knee + room * std::tanh((x - knee) / room), v);
    }
    // The knee's overtones taken off above 7 kHz (the encoder would drop them and overshoot the
    // ceiling where it did), and the few peaks the filter leaves over the ceiling held under it.
    for (int c = 0; c < channels; ++c) {
      Svf first(7000, 0.7, t->Rate()), second(7000, 0.7, t->Rate());
      Filter(t, c, [&](float x) {
        first.Step(x);
        second.Step(first.low);
        return second.low;
      });
    }
    limit(ceiling, 0.03f);
  };
  float level = rms / static_cast<float>(std::sqrt(start));
  for (int round = 0; round < 12; ++round) {
    apply(level);
    const float reached = static_cast<float>(std::sqrt(MeanSquare(t->Data())));
    if (std::fabs(std::log(reached / rms)) < 0.005f) break;
    level *= rms / reached;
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
  const double g = std::tan(3.141592653589793 * std::min(cutoffHz, 0.45 * rate) / rate), k = 1 / q;
  const double a1 = 1 / (1 + g * (g + k));
  k_ = static_cast<float>(k);
  a1_ = static_cast<float>(a1);
  a2_ = static_cast<float>(g * a1);
  a3_ = static_cast<float>(g * g * a1);
}

void Svf::Step(float x) {
  const float v3 = x - s2_;
  const float v1 = a1_ * s1_ + a2_ * v3;
  const float v2 = s2_ + a2_ * s1_ + a3_ * v3;
  s1_ = 2 * v1 - s1_;
  s2_ = 2 * v2 - s2_;
  low = v2;
  band = v1;
  high = x - k_ * v1 - v2;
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
    if (++at == line.size()) at = 0;
    return y;
  }
};

struct AllPass {
  std::vector<float> line;
  size_t at = 0;
  float Step(float x) {
    const float b = line[at];
    line[at] = x + b * 0.5f;
    if (++at == line.size()) at = 0;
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

namespace {

// A sine oscillator as a rotating unit vector: two multiplies a frame instead of a sine, the
// step turned anew only when the frequency changes and the length put right now and then.
struct Phasor {
  double c = 1, s = 0, stepC = 1, stepS = 0, freq = -1;
  int sinceNormalised = 0;
  void Advance(double f, int rate) {
    if (f != freq) {
      freq = f;
      stepC = std::cos(kTwoPi * f / rate);
      stepS = std::sin(kTwoPi * f / rate);
    }
    const double nc = c * stepC - s * stepS;
    s = s * stepC + c * stepS;
    c = nc;
    if (++sinceNormalised == 4096) {
      const double k = 1 / std::sqrt(c * c + s * s);
      c *= k, s *= k;
      sinceNormalised = 0;
    }
  }
  // The sum of harmonics[h] * sin((h + 1) * phase), by the recurrence
  // sin((h + 1) x) = 2 cos x sin(h x) - sin((h - 1) x).
  float Harmonics(const float (&harmonics)[4]) const {
    double previous = 0, current = s, sum = 0;
    for (int h = 0; h < 4; ++h) {
      sum += harmonics[h] * current;
      const double next = 2 * c * current - previous;
      previous = current;
      current = next;
    }
    return static_cast<float>(sum);
  }
};

}  // namespace

void ToneVoice::Render(Track* t) const {
  const int rate = t->Rate();
  const long first = std::lround(start * rate);
  const long held = std::lround(length * rate), tail = std::lround(release * rate);
  Phasor one, two;
  const double detuneRatio = std::pow(2.0, detune / 1200.0);
  for (long i = 0; i < held + tail; ++i) {
    const double time = static_cast<double>(i) / rate;
    float env = attack > 0 ? std::min(1.0f, static_cast<float>(time / attack)) : 1.0f;
    if (decay != 0) env *= std::exp(-decay * static_cast<float>(std::min(time, length)));
    if (i >= held) env *= 1.0f - static_cast<float>(i - held) / std::max(1L, tail);
    double f = freq;
    if (vibratoDepth != 0) {
      const double vib = vibratoDepth * std::min(1.0, time / 0.4) * std::sin(kTwoPi * vibratoRate * time);
      f *= std::exp2(vib / 12.0);
    }
    one.Advance(f, rate);
    float v = one.Harmonics(harmonics);
    if (detune != 0) {
      two.Advance(f * detuneRatio, rate);
      v = 0.5f * (v + two.Harmonics(harmonics));
    }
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
    const size_t following = at + 1 == period ? 0 : at + 1;
    const float next = line[following];
    line[at] = loss * (0.5f * (y + next) * (1 - brightness * 0.3f) + y * brightness * 0.3f);
    at = following;
    const float fade = i > count - rate / 20 ? static_cast<float>(count - i) / (rate / 20) : 1.0f;
    t->AddPanned(first + i, y * gain * fade, pan);
  }
}

}  // namespace soundgen
