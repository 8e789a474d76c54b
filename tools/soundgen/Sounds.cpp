#include "Sounds.h"

#include <algorithm>
#include <cmath>

#include "Noise.h"

namespace soundgen {

namespace {

const double kTwoPi = 6.283185307179586;
const int kRate = 44100;

// One sine sweep with an exponential envelope: the building block of chirps and bubbles.
void Sweep(Track* t, double start, double length, double f0, double f1, float gain, float pan,
           float attack, float decayRate) {
  const long first = std::lround(start * t->Rate()), n = std::lround(length * t->Rate());
  double phase = 0;
  for (long i = 0; i < n; ++i) {
    const double s = static_cast<double>(i) / n;
    const double f = f0 + (f1 - f0) * s;
    phase += f / t->Rate();
    const float time = static_cast<float>(i) / t->Rate();
    float env = std::min(1.0f, time / attack) * std::exp(-decayRate * time);
    env *= static_cast<float>(std::min(1.0, (1 - s) * 12));  // no click at the end
    t->AddPanned(first + i, gain * env * static_cast<float>(std::sin(kTwoPi * phase)), pan);
  }
}

}  // namespace

// Three bells rung in two descending rounds. Each bell is the usual set of bell partials (hum,
// prime, tierce, quint, nominal and upper partials), each a pair of slightly detuned sines so
// the tone beats as it dies away, the high partials dying first.
Track ChurchBells() {
  Track t(kRate, 1, 9.0, false);
  struct Partial {
    double ratio;
    float amplitude, decay;
  };
  const Partial partials[] = {{0.5, 0.45f, 0.28f}, {1.0, 0.55f, 0.45f}, {1.2, 0.45f, 0.6f},
                              {1.5, 0.22f, 0.9f},  {2.0, 0.85f, 1.0f},  {2.5, 0.28f, 1.8f},
                              {2.667, 0.2f, 2.2f}, {3.0, 0.2f, 2.8f},   {4.0, 0.12f, 3.6f},
                              {5.33, 0.08f, 5.0f}, {6.67, 0.06f, 6.5f}, {8.1, 0.04f, 8.0f}};
  const double primes[] = {220.0, 185.0, 164.8};
  const double strikes[] = {0.05, 0.85, 1.65, 2.75, 3.55, 4.35};
  assetkit::Random rnd(7);
  for (int s = 0; s < 6; ++s) {
    const double prime = primes[s % 3];
    const float force = s < 3 ? 1.0f : 0.85f;
    for (const Partial& p : partials) {
      for (int pair = 0; pair < 2; ++pair) {
        const double f = prime * p.ratio + (pair ? rnd.Range(0.4f, 1.2f) : 0.0);
        Sweep(&t, strikes[s], 9.0 - strikes[s], f, f, force * p.amplitude * 0.5f, 0, 0.002f, p.decay);
      }
    }
    // The clapper's knock: a few milliseconds of filtered noise.
    Svf knock(2400, 1.5, kRate);
    const long first = std::lround(strikes[s] * kRate);
    for (int i = 0; i < kRate / 60; ++i) {
      knock.Step(rnd.Range(-1, 1));
      t.Add(first + i, 0, knock.band * 0.5f * std::exp(-i / (kRate * 0.004f)));
    }
  }
  Reverb(&t, 2.2f, 0.4f, 0.25f);
  t.FadeOut(1.5);
  t.Normalise(0.8f);
  return t;
}

// A brook: band-limited noise swelling slowly, plus bubbles (short rising sine chirps). 72 s
// before it comes round (the scene plays it from two places half a loop apart, so that their
// mix repeats only every 36 s), its swells of two speeds whose periods do not divide each other,
// so no louder moment comes back within the loop.
Track SmallRiver() {
  const double seconds = 72.0;
  Track t(kRate, 1, seconds, true);
  const int n = t.Frames();
  assetkit::Random rnd(11);
  for (int i = 0; i < n; ++i) t.At(i, 0) = rnd.Range(-1, 1);
  // Rushing water sits below about 1.5 kHz: two low-pass stages (24 dB per octave) over a
  // low rumble, with a little band around 700 Hz for the splash.
  Svf first(1400, 0.7, kRate), second(1400, 0.7, kRate), rumble(220, 0.7, kRate), splash(700, 2, kRate);
  Filter(&t, 0, [&](float x) {
    first.Step(x);
    second.Step(first.low);
    rumble.Step(x);
    splash.Step(x);
    return 0.6f * second.low + 0.5f * rumble.low + 0.12f * splash.band;
  });
  // A swell every second and a half or so over a slower one of 31 cells (2.3 s), both periodic
  // over the loop.
  for (int i = 0; i < n; ++i) {
    const float at = static_cast<float>(i) / n;
    const float swell = 0.7f + 0.18f * assetkit::Gradient1(46.0f * at, 46, 3) + 0.12f * assetkit::Gradient1(31.0f * at, 31, 4);
    t.At(i, 0) *= swell;
  }
  const int bubbles = static_cast<int>(17.5 * seconds);
  for (int b = 0; b < bubbles; ++b) {
    const double start = rnd.Range(0, static_cast<float>(seconds) - 0.1f);
    const double f0 = rnd.Range(380, 1400), length = rnd.Range(0.02f, 0.07f);
    Sweep(&t, start, length, f0, f0 * rnd.Range(1.6f, 2.6f), rnd.Range(0.06f, 0.16f), 0, 0.002f,
          static_cast<float>(4 / length));
  }
  // Recorded loud: the scene hears it from 3 m with twice the natural roll-off, so that across
  // the pond it is already 20 dB down, and there it must still be heard over the leaves.
  Level(&t, 0.42f, 0.8f);
  return t;
}

namespace {

// One sung note: a near-pure tone gliding from f0 to f1 (exponentially, bent towards its end by
// `bend`), with a trace of its octave, an optional warble (vibrato) and buzz (a fast tremolo),
// rising in a few milliseconds and dying in a few more, as a bird's syrinx sounds; Sing() plays
// it with every frequency scaled by `pitch`.
struct Note {
  double at = 0, length = 0.1, f0 = 3000, f1 = 3000;
  float gain = 0.5f, bend = 0, octave = 0.08f;
  float warbleHz = 0, warble = 0;  // vibrato rate and depth (a fraction of the pitch)
  float buzzHz = 0;                // tremolo rate; 0 none
};

void Sing(Track* t, const Note& n, float pan, double pitch) {
  const long first = std::lround(n.at * t->Rate()), count = std::max(1L, std::lround(n.length * t->Rate()));
  const double ratio = n.f1 / n.f0;
  const float attack = std::min(0.008f, static_cast<float>(n.length) * 0.3f);
  const float release = std::min(0.015f, static_cast<float>(n.length) * 0.4f);
  double phase = 0;
  for (long i = 0; i < count; ++i) {
    const double s = static_cast<double>(i) / count;
    const double u = std::clamp(s + n.bend * s * (1 - s), 0.0, 1.0);
    const float time = static_cast<float>(i) / t->Rate(), left = static_cast<float>(n.length) - time;
    double f = n.f0 * pitch * std::pow(ratio, u);
    if (n.warble > 0) f *= 1 + n.warble * std::sin(kTwoPi * n.warbleHz * time);
    phase += f / t->Rate();
    float env = std::min(1.0f, time / attack) * std::min(1.0f, left / release);
    env = env * env * (3 - 2 * env);  // smooth edges: no click
    if (n.buzzHz > 0) env *= 0.55f + 0.45f * static_cast<float>(std::sin(kTwoPi * n.buzzHz * time));
    const double v = std::sin(kTwoPi * phase) + n.octave * std::sin(2 * kTwoPi * phase);
    t->AddPanned(first + i, n.gain * env * static_cast<float>(v), pan);
  }
}

// The song of one of six birds, starting at `at`, about two seconds long, drawn afresh from rnd
// each time (the notes' pitches, lengths and counts vary as a real bird's do). Each bird has
// four renditions (`variant` 0 to 3), songs of its own kind but of another shape and a bird of
// another pitch, as a garden holds several birds of a kind, each with a few songs:
// 0 a blackbird's fluting phrase ending in a twitter, fewer and lower notes ending in a chuckle,
//   a rising phrase ending in a squeal, or two phrases with a breath between;
// 1 a finch's falling rattle with its flourish, in two steps ending in a falling flourish, of
//   rising notes ending in two chips, or quickening to a long flourish;
// 2 a tit's see-saw "tea-cher", "tea-cher-cher", "cher-tee" or "tsee-tsee-tsee-chu";
// 3 a robin's thin, wandering notes, slower and lower ones, a fast tumble of high ones, or two
//   phrases, the second higher;
// 4 a wren's fast trills, three notes and one long trill, rising trills, or trills leaping
//   between high and low;
// 5 a bunting's twitters and a long buzzing note, twitters and a high and a low note, quick
//   twitters and a rising buzz, or zig-zag twitters and a falling whistle.
void Song(Track* t, int kind, int variant, double at, float pan, float gain, assetkit::Random& rnd) {
  const double pitches[4] = {1.0, 0.92, 1.07, 0.96};
  const double pitch = pitches[variant & 3];
  Note n;
  n.gain = gain;
  double time = at;
  auto sing = [&] { Sing(t, n, pan, pitch); };
  switch (kind) {
    case 0: {
      const int notes = variant == 0 ? rnd.Int(4, 6) : variant == 1 ? rnd.Int(3, 4) : rnd.Int(4, 5);
      const double base = rnd.Range(1700, 2300);
      for (int i = 0; i < notes; ++i) {
        n.at = time;
        n.length = variant == 0 ? rnd.Range(0.11f, 0.26f) : variant == 1 ? rnd.Range(0.18f, 0.3f) : rnd.Range(0.1f, 0.2f);
        n.f0 = variant == 2 ? base * (0.8 + 0.14 * i) * rnd.Range(0.97f, 1.03f)
                            : base * (variant == 1 ? rnd.Range(0.85f, 1.1f) : rnd.Range(0.85f, 1.3f));
        n.f1 = n.f0 * rnd.Range(0.8f, 1.25f);
        n.bend = rnd.Range(-0.8f, 0.8f);
        n.warbleHz = rnd.Range(25, 40);
        n.warble = 0.015f;
        n.octave = 0.15f;
        n.gain = gain * rnd.Range(0.7f, 1.0f);
        sing();
        time += n.length + rnd.Range(0.03f, 0.09f);
        if (variant == 3 && i == notes / 2 - 1) time += rnd.Range(0.22f, 0.3f);
      }
      n.warble = 0;
      n.octave = 0.05f;
      if (variant == 1) {
        for (int i = rnd.Int(3, 4); i > 0; --i) {
          n.at = time;
          n.length = 0.045;
          n.f0 = rnd.Range(2600, 3400);
          n.f1 = n.f0 * 0.7;
          n.bend = 0;
          n.gain = gain * 0.6f;
          sing();
          time += 0.07;
        }
      } else if (variant == 2) {
        n.at = time;
        n.length = rnd.Range(0.22f, 0.3f);
        n.f0 = rnd.Range(6200, 6900);
        n.f1 = n.f0 * 0.72;
        n.bend = 0.5f;
        n.gain = gain * 0.55f;
        sing();
      } else {
        for (int i = variant == 0 ? rnd.Int(3, 6) : rnd.Int(2, 3); i > 0; --i) {
          n.at = time;
          n.length = rnd.Range(0.02f, 0.04f);
          n.f0 = rnd.Range(5500, 7000);
          n.f1 = n.f0 * rnd.Range(0.6f, 0.8f);
          n.gain = gain * 0.5f;
          sing();
          time += n.length + 0.015;
        }
      }
      break;
    }
    case 1: {
      const int notes = variant == 2 ? rnd.Int(7, 10) : rnd.Int(9, 14);
      double f = rnd.Range(5600, 6400);
      double gap = variant == 2 ? rnd.Range(0.08f, 0.09f) : variant == 3 ? 0.09 : rnd.Range(0.06f, 0.075f);
      for (int i = 0; i < notes; ++i) {
        n.at = time;
        n.length = 0.035;
        n.f0 = f;
        n.f1 = f * (variant == 2 ? 1.15 : 0.75);
        n.gain = gain * (0.7f + 0.3f * i / notes);
        sing();
        time += gap;
        f *= rnd.Range(0.955f, 0.975f);
        gap *= variant == 3 ? 0.93 : 0.97;
        if (variant == 1 && i == notes / 2) f *= 0.8, gap *= 1.3;  // the second, lower and slower step
      }
      n.at = time + 0.03;
      n.gain = gain;
      if (variant == 2) {
        for (int i = 0; i < 2; ++i) {
          n.length = 0.03;
          n.f0 = rnd.Range(3800, 4300);
          n.f1 = n.f0 * 0.75;
          sing();
          n.at += 0.11;
        }
        break;
      }
      n.length = variant == 3 ? rnd.Range(0.3f, 0.36f) : rnd.Range(0.2f, 0.28f);
      n.f0 = variant == 1 ? rnd.Range(4200, 4800) : rnd.Range(2800, 3300);
      n.f1 = n.f0 * (variant == 1 ? 0.6 : variant == 3 ? 2.0 : rnd.Range(1.5f, 1.8f));
      n.bend = variant == 1 ? 0.6f : variant == 3 ? -0.6f : -0.9f;
      sing();
      break;
    }
    case 2: {
      const double high = rnd.Range(5400, 6400), low = high * (variant == 2 ? rnd.Range(0.75f, 0.8f) : rnd.Range(0.6f, 0.68f));
      if (variant == 3) {
        for (int phrase = 0; phrase < 2; ++phrase) {
          for (int i = rnd.Int(3, 4); i > 0; --i) {
            n.at = time;
            n.length = 0.06;
            n.f0 = high * 1.03;
            n.f1 = high;
            sing();
            time += 0.14;
          }
          n.at = time + 0.06;
          n.length = 0.15;
          n.f0 = low * 1.05;
          n.f1 = low * 0.95;
          sing();
          time = n.at + n.length + 0.2;
        }
        break;
      }
      const int repeats = variant == 0 ? rnd.Int(3, 5) : variant == 1 ? 3 : rnd.Int(4, 5);
      for (int i = repeats; i > 0; --i) {
        // The first note of the pair, then one (or, "tea-cher-cher", two) of the other.
        const bool lowFirst = variant == 2;
        n.at = time;
        n.length = variant == 1 ? rnd.Range(0.07f, 0.08f) : rnd.Range(0.08f, 0.1f);
        n.f0 = lowFirst ? low * 1.02 : high;
        n.f1 = lowFirst ? low * 0.98 : high * 0.97;
        sing();
        for (int k = variant == 1 ? 2 : 1; k > 0; --k) {
          n.at += n.length + (variant == 2 ? 0.03 : variant == 1 ? 0.04 : 0.05);
          n.length = variant == 1 ? rnd.Range(0.08f, 0.09f) : rnd.Range(0.1f, 0.13f);
          n.f0 = lowFirst ? high : low * 1.02;
          n.f1 = lowFirst ? high * 0.97 : low * 0.98;
          sing();
        }
        time = n.at + n.length + (variant == 2 ? rnd.Range(0.05f, 0.07f) : rnd.Range(0.08f, 0.12f));
      }
      break;
    }
    case 3: {
      const int notes = variant == 0 ? rnd.Int(7, 11) : variant == 1 ? rnd.Int(4, 6) : variant == 2 ? rnd.Int(12, 16) : 8;
      for (int i = 0; i < notes; ++i) {
        n.at = time;
        n.length = variant == 1 ? rnd.Range(0.1f, 0.2f) : variant == 2 ? rnd.Range(0.03f, 0.07f)
                                                        : variant == 3 ? rnd.Range(0.04f, 0.12f) : rnd.Range(0.04f, 0.16f);
        n.f0 = variant == 1 ? rnd.Range(2500, 5000) : variant == 2 ? rnd.Range(4000, 7000)
                                                    : variant == 3 ? rnd.Range(2800, 5000) * (i < 4 ? 1 : 1.35)
                                                                   : rnd.Range(2800, 7000);
        n.f1 = std::clamp(n.f0 * rnd.Range(0.6f, 1.6f), 2500.0, 7500.0);
        n.bend = rnd.Range(-1, 1);
        n.warbleHz = rnd.Range(40, 70);
        n.warble = variant == 1 ? rnd.Range(0.02f, 0.05f) : rnd.Range(0, 0.03f);
        n.octave = 0.03f;
        n.gain = gain * rnd.Range(0.55f, 0.95f);
        sing();
        time += n.length + (variant == 2 ? rnd.Range(0.01f, 0.04f) : variant == 3 ? rnd.Range(0.02f, 0.08f)
                                                                    : rnd.Range(0.02f, 0.12f));
        if (variant == 3 && i == 3) time += 0.25;
      }
      break;
    }
    case 4: {
      n.gain = gain * 0.8f;
      if (variant == 1) {
        const double f = rnd.Range(5000, 6000);
        for (int i = 0; i < 3; ++i) {
          n.at = time;
          n.length = 0.08;
          n.f0 = f * (1 - 0.06 * i);
          n.f1 = n.f0 * 0.8;
          n.gain = gain;
          sing();
          time += 0.12;
        }
        const double rate = rnd.Range(38, 44), trill = rnd.Range(4500, 5500);
        n.gain = gain * 0.8f;
        for (int i = rnd.Int(20, 26); i > 0; --i) {
          n.at = time;
          n.length = 0.6 / rate;
          n.f0 = trill * (i % 2 ? 1.06 : 0.96);
          n.f1 = n.f0 * 0.85;
          sing();
          time += 1 / rate;
        }
        break;
      }
      const int trills = variant == 3 ? rnd.Int(5, 6) : rnd.Int(3, 4);
      for (int k = 0; k < trills; ++k) {
        const double f = variant == 3 ? (k % 2 ? rnd.Range(3800, 4500) : rnd.Range(6000, 7000)) : rnd.Range(4200, 6800);
        const double rate = variant == 3 ? rnd.Range(26, 34) : rnd.Range(22, 32);
        const int notes = variant == 3 ? rnd.Int(4, 6) : variant == 2 ? rnd.Int(6, 9) : rnd.Int(6, 10);
        for (int i = 0; i < notes; ++i) {
          n.at = time;
          n.length = 0.6 / rate;
          n.f0 = f * (i % 2 ? 1.08 : 0.95) * (variant == 2 ? 0.9 + 0.03 * i : 1.0);
          n.f1 = n.f0 * 0.85;
          sing();
          time += 1 / rate;
        }
        time += rnd.Range(0.02f, 0.06f);
      }
      break;
    }
    default: {
      const double f = rnd.Range(4500, 5400);
      const int twitters = variant == 2 ? rnd.Int(8, 11) : variant == 1 ? rnd.Int(5, 7) : variant == 3 ? rnd.Int(6, 8) : rnd.Int(5, 8);
      for (int i = twitters; i > 0; --i) {
        n.at = time;
        n.length = 0.05;
        n.f0 = f * (variant == 3 ? (i % 2 ? 1.08 : 0.92) : 1.0) * rnd.Range(0.97f, 1.03f);
        n.f1 = n.f0 * 0.8;
        n.gain = gain * 0.8f;
        sing();
        time += variant == 2 ? rnd.Range(0.07f, 0.085f) : rnd.Range(0.1f, 0.13f);
      }
      n.at = time + 0.05;
      n.gain = gain;
      if (variant == 1) {
        // "...and no cheese": a high long note, then a low one.
        n.length = 0.3;
        n.f0 = f * 0.85;
        n.f1 = f * 0.82;
        n.buzzHz = rnd.Range(90, 130);
        n.octave = 0.3f;
        sing();
        n.at += 0.35;
        n.length = 0.4;
        n.f0 = f * 0.62;
        n.f1 = f * 0.58;
        sing();
        break;
      }
      if (variant == 3) {
        n.length = 0.5;
        n.f0 = f * 0.9;
        n.f1 = f * 0.55;
        n.warbleHz = 30;
        n.warble = 0.01f;
        sing();
        break;
      }
      n.length = rnd.Range(0.45f, 0.65f);
      n.f0 = f * (variant == 2 ? 0.6 : 0.7);
      n.f1 = f * (variant == 2 ? 0.72 : 0.62);
      n.buzzHz = rnd.Range(90, 130);
      n.octave = 0.3f;
      sing();
      break;
    }
  }
}

// Smooth noise from 0 to 1 over the loop (at from 0 to 1) in `cells` cells, periodic over it.
float Drift(float at, int cells, uint32_t seed) {
  const float x = at * static_cast<float>(cells);
  const int k = static_cast<int>(std::floor(x));
  const float d = x - static_cast<float>(k), f = d * d * (3 - 2 * d);
  const float a = assetkit::HashUnit(k % cells, 0, seed), b = assetkit::HashUnit((k + 1) % cells, 0, seed);
  return a + f * (b - a);
}

}  // namespace

// The garden's air under the single calls that the scene places in the trees (BirdCall): the
// wind coming in gusts and dying down between them, the leaves stirring with it (a rustle and
// the leaves' own crackle, loud in a gust and nearly still in a lull, a low breath of the wind
// itself under them) and birds far off across the valley, softened by the distance and the air,
// each song drawn afresh so none comes back within the loop. Three minutes long, its gusts never
// the same twice within them; no sound of it stands out as a call does.
Track Birds(double seconds) {
  const float kBreath = 0.05f;
  Track t(kRate, 2, seconds, true);
  assetkit::Random rnd(23);
  const int frames = t.Frames();
  // The wind: a slow drift (about 7 s a cell) under quicker ones (about 2.5 s and 1 s), shared
  // by both sides, gathered into gusts and lulls; a flutter of each side's own over it. All
  // periodic over the loop, worked out every 64 frames and joined by straight lines.
  const int slow = std::max(1, static_cast<int>(seconds / 7)), quick = std::max(1, static_cast<int>(seconds / 2.5));
  const int quicker = std::max(1, static_cast<int>(seconds / 1.1)), flutters = std::max(1, static_cast<int>(seconds * 1.5));
  const int step = 64, points = frames / step + 2;
  std::vector<std::vector<float>> swell(2, std::vector<float>(static_cast<size_t>(points)));
  std::vector<float> gusts(static_cast<size_t>(points));
  for (int k = 0; k < points; ++k) {
    const float at = static_cast<float>(k * step % frames) / frames;
    const float wind = 0.5f * Drift(at, slow, 40) + 0.32f * Drift(at, quick, 41) + 0.18f * Drift(at, quicker, 42);
    const float g = std::clamp((wind - 0.22f) / 0.46f, 0.0f, 1.0f);
    gusts[static_cast<size_t>(k)] = g * g * (3 - 2 * g);
    for (int c = 0; c < 2; ++c) {
      const float flutter = 0.85f + 0.15f * Drift(at, flutters, 50 + static_cast<uint32_t>(c));
      swell[c][static_cast<size_t>(k)] = (0.1f + 0.9f * gusts[static_cast<size_t>(k)]) * flutter;
    }
  }
  auto lerpAt = [&](const std::vector<float>& v, int i) {
    const int at = i % frames, k = at / step;
    const float w = static_cast<float>(at % step) / step;
    return v[static_cast<size_t>(k)] + w * (v[static_cast<size_t>(k) + 1] - v[static_cast<size_t>(k)]);
  };
  auto swellAt = [&](int c, int i) { return lerpAt(swell[c], i); };
  for (int c = 0; c < 2; ++c) {
    // The rustle: noise from about 2 kHz (the brook and the music keep the band below it) to
    // 6.5 kHz, falling off above as leaves do, a little louder round 3.5 kHz.
    Svf highPass(2000, 0.7, kRate), highPass2(2000, 0.7, kRate), lowPass(6500, 0.7, kRate), lowPass2(6500, 0.7, kRate),
        tilt(3000, 0.5, kRate), rustle(3500, 1.5, kRate);
    int i = 0;
    Filter(&t, c, [&](float) {
      const float x = rnd.Range(-1, 1);
      highPass.Step(x);
      highPass2.Step(highPass.high);
      lowPass.Step(highPass2.high);
      lowPass2.Step(lowPass.low);
      tilt.Step(lowPass2.low);
      rustle.Step(lowPass2.low);
      return (0.5f * tilt.low + 0.5f * lowPass2.low + 0.4f * rustle.band) * swellAt(c, i++);
    });
    // The wind's own breath, low and soft, heard only as a gust comes (the brook's band is left
    // to the brook).
    Track breath(kRate, 1, seconds, true);
    for (int k = 0; k < frames; ++k) breath.At(k, 0) = rnd.Range(-1, 1);
    Svf band(420, 0.8, kRate), band2(420, 0.8, kRate);
    Filter(&breath, 0, [&](float x) {
      band.Step(x);
      band2.Step(band.band);
      return band2.band;
    });
    for (int k = 0; k < frames; ++k) {
      const float g = lerpAt(gusts, k);
      t.At(k, c) += kBreath * breath.At(k, 0) * g * g;
    }
    // The crackle: thousands of small leaf contacts, each a few milliseconds of noise in a band of
    // its own, thicker in a gust.
    const int contacts = static_cast<int>(seconds * 90);
    for (int k = 0; k < contacts; ++k) {
      const long first = static_cast<long>(rnd.Unit() * frames);
      const float g = swellAt(c, static_cast<int>(first));
      if (rnd.Unit() > g) continue;
      Svf grain(rnd.Range(2200, 6500), 2.5, kRate);
      const int length = static_cast<int>(rnd.Range(0.002f, 0.008f) * kRate);
      const float level = rnd.Range(0.2f, 0.8f) * g;
      for (int j = 0; j < length; ++j) {
        grain.Step(rnd.Range(-1, 1));
        const float env = std::sin(3.14159265f * j / length);
        t.Add(first + j, c, grain.band * level * env);
      }
    }
  }
  // Distant birds: a song every two to five seconds from somewhere across the valley, together
  // 17 dB under the leaves' loudness, their highs taken off by the air.
  Track far(kRate, 2, seconds, true);
  for (double at = rnd.Range(0, 2); at < seconds - 0.5; at += rnd.Range(2.0f, 5.0f))
    Song(&far, rnd.Int(0, 5), 0, at, rnd.Range(-0.9f, 0.9f), rnd.Range(0.5f, 1.0f), rnd);
  for (int c = 0; c < 2; ++c) {
    Svf air(4500, 0.6, kRate);
    Filter(&far, c, [&](float x) {
      air.Step(x);
      return air.low;
    });
  }
  Reverb(&far, 1.6f, 0.5f, 0.5f);
  double bedEnergy = 0, farEnergy = 0;
  for (float v : t.Data()) bedEnergy += static_cast<double>(v) * v;
  for (float v : far.Data()) farEnergy += static_cast<double>(v) * v;
  const float farGain = farEnergy > 0 ? static_cast<float>(0.14 * std::sqrt(bedEnergy / farEnergy)) : 0.0f;
  for (size_t k = 0; k < t.Data().size(); ++k) t.Data()[k] += farGain * far.Data()[k];
  // Leaves fall off above 5 kHz (24 dB an octave): what the crackle's grains spread higher
  // would be heard as hiss.
  for (int c = 0; c < 2; ++c) {
    Svf top(5000, 0.7, kRate), top2(5000, 0.7, kRate);
    Filter(&t, c, [&](float x) {
      top.Step(x);
      top2.Step(top.low);
      return top2.low;
    });
  }
  Reverb(&t, 1.2f, 0.5f, 0.15f);
  // Under the calls, which share its band and must stand out of it, under the music (which the
  // scene plays 23 dB down at the default settings) and under the waterfall where it is seen:
  // -31 dBFS, 15 dB lower at the default settings.
  Level(&t, 0.0285f, 0.8f);
  return t;
}

// One of the birds' calls (1 to kBirdCalls, mono): call k is bird (k - 1) % 6 singing its
// rendition (k - 1) / 6, in a little of the garden's room, fading out by 2.5 s.
Track BirdCall(int number) {
  Track t(kRate, 1, 2.5, false);
  assetkit::Random rnd(100 + static_cast<uint32_t>(number));
  Song(&t, (number - 1) % 6, (number - 1) / 6, 0.05, 0, 0.6f, rnd);
  Reverb(&t, 1.2f, 0.5f, 0.18f);
  t.FadeOut(0.5);
  // The scene plays a call near the listener at full gain over the music and the leaves, 12 dB
  // over their median in its band at the default settings: room left for both below full scale.
  t.Normalise(0.55f);
  return t;
}

// A gentle piece in G major at 90 beats a minute, 96 bars (4 min 16 s) before it comes round
// (the first `bars` of it for a shorter loop):
// twelve sections of eight bars, each on one of four chord progressions in G or moved to C, A or
// F (no two of the first nine alike in both), with a warm pad, a bass,
// a plucked arpeggio in one of three patterns, a flute-like melody of its own (or a rest), and
// soft percussion that drops out now and then. Every note is written into the circular track,
// so the last bar's tails ring into the first. Mastered loud (the scene plays it far down).
Track Music(int bars) {
  const double beat = 60.0 / 90.0, bar = 4 * beat;
  const int sectionBars = 8;
  Track t(kRate, 2, bars * bar, true);
  // G, Em, C, D, Am, Bm as close triads, with their roots an octave and more down.
  const int chords[6][3] = {{55, 59, 62}, {55, 59, 64}, {55, 60, 64}, {54, 57, 62}, {57, 60, 64}, {54, 59, 62}};
  const int roots[6] = {43, 40, 36, 38, 45, 47};
  const int progressions[4][4] = {{0, 1, 2, 3}, {2, 3, 0, 1}, {1, 2, 5, 3}, {0, 4, 2, 3}};
  const int sectionProgression[12] = {0, 0, 1, 2, 0, 3, 1, 2, 3, 0, 1, 3};
  const int sectionTranspose[12] = {0, 5, 0, 0, 2, 0, 5, 2, -2, 0, 2, 5};
  auto hz = [&](int midi, int b) { return NoteHz(midi + sectionTranspose[b / sectionBars]); };
  const int arpeggios[3][8] = {{0, 1, 2, 3, 2, 1, 0, 2}, {0, 2, 1, 3, 0, 2, 1, 2}, {3, 2, 1, 0, 1, 2, 3, 1}};
  assetkit::Random rnd(90);
  auto chordOf = [&](int b) { return progressions[sectionProgression[b / sectionBars]][b % 4]; };

  for (int b = 0; b < bars; ++b) {
    const int section = b / sectionBars;
    const int chord = chordOf(b);
    const double start = b * bar;
    for (int note : chords[chord]) {
      ToneVoice pad;
      pad.freq = hz(note + (section % 4 == 3 ? 12 : 0), b);
      pad.start = start;
      pad.length = bar;
      pad.gain = 0.045f;
      pad.attack = 0.6f;
      pad.release = 1.0f;
      pad.detune = 7;
      pad.pan = (note % 3 - 1) * 0.4f;
      pad.harmonics[1] = 0.25f;
      pad.harmonics[2] = 0.08f;
      pad.Render(&t);
    }
    for (int half = 0; half < 2; ++half) {
      ToneVoice bass;
      bass.freq = hz(roots[chord] + (half && b % 2 ? 7 : 0), b);
      bass.start = start + half * 2 * beat;
      bass.length = 1.6 * beat;
      bass.gain = 0.1f;
      bass.attack = 0.01f;
      bass.decay = 1.2f;
      bass.release = 0.15f;
      bass.harmonics[1] = 0.35f;
      bass.harmonics[2] = 0.1f;
      bass.Render(&t);
    }
    if (b >= 4) {
      const int* order = arpeggios[section % 3];
      for (int e = 0; e < 8; ++e) {
        const int i = order[e];
        const int note = i < 3 ? chords[chord][i] + 12 : chords[chord][0] + 24;
        PluckVoice pluck;
        pluck.freq = hz(note, b);
        pluck.start = start + e * beat / 2;
        pluck.length = 1.4;
        pluck.gain = e % 2 ? 0.08f : 0.1f;
        pluck.pan = section % 2 ? 0.35f : -0.3f;
        pluck.brightness = 0.6f + 0.08f * (section % 4);
        pluck.seed = 1000 + b * 8 + e;
        pluck.Render(&t);
      }
      // Shaker on the eighths, accented off the beat; a soft kick on one and three from bar 9;
      // every fourth section rests from both.
      if (section % 4 != 3) {
        for (int e = 0; e < 8; ++e) {
          Svf hiss(7000, 0.8, kRate);
          const long first = std::lround((start + e * beat / 2) * kRate);
          const float g = e % 2 ? 0.05f : 0.03f;
          for (int i = 0; i < kRate / 25; ++i) {
            hiss.Step(rnd.Range(-1, 1));
            const float env = std::min(1.0f, i / (kRate * 0.005f)) * std::exp(-i / (kRate * 0.012f));
            t.AddPanned(first + i, hiss.high * g * env, -0.3f);
          }
        }
        if (b >= 8) {
          for (int k = 0; k < 2; ++k) Sweep(&t, start + k * 2 * beat, 0.18, 95, 45, 0.22f, 0, 0.002f, 18);
        }
      }
    }
  }

  // The melody: from bar 9, a phrase of four bars at a time, each of its own seed, over the bars'
  // chords; some sections rest, and a phrase now and then comes back as its section's answer.
  const int scale[] = {62, 64, 67, 69, 71, 74, 76, 79, 81};
  const double rhythms[6][4] = {{2, 2, 0, 0}, {1, 1, 2, 0}, {1.5, 0.5, 2, 0},
                                {1, 1, 1, 1}, {3, 1, 0, 0}, {0.5, 0.5, 1, 2}};
  struct Note {
    int midi;
    double at, length;
  };
  auto phrase = [&](uint32_t seed, int firstBar) {
    assetkit::Random pr(seed);
    std::vector<Note> notes;
    int idx = 4;
    for (int b = 0; b < 4; ++b) {
      const double* rhythm = rhythms[pr.Int(0, 5)];
      double at = 0;
      for (int k = 0; k < 4 && rhythm[k] > 0; ++k) {
        const int steps[7] = {-2, -1, -1, 0, 1, 1, 2};
        idx = std::clamp(idx + steps[pr.Int(0, 6)], 0, 8);
        int midi = scale[idx];
        if (k == 0) {
          // On the downbeat, land on the nearest tone of the bar's chord.
          int best = midi, dist = 99;
          for (int c : chords[chordOf(firstBar + b)]) {
            for (int o = 0; o <= 24; o += 12) {
              if (std::abs(c + o - midi) < dist && c + o >= 62) dist = std::abs(c + o - midi), best = c + o;
            }
          }
          midi = best;
        }
        notes.push_back({midi, b * 4 + at, rhythm[k]});
        at += rhythm[k];
      }
    }
    return notes;
  };
  auto play = [&](const std::vector<Note>& notes, int firstBar, bool resolve, float pan) {
    for (size_t i = 0; i < notes.size(); ++i) {
      ToneVoice flute;
      int midi = notes[i].midi;
      if (resolve && i + 1 == notes.size()) midi = 69;  // end on A over D, leading home to G
      flute.freq = hz(midi + 12, firstBar);  // in the flute's own octave, over the pad and the plucks
      flute.start = firstBar * bar + notes[i].at * beat;
      flute.length = notes[i].length * beat * 0.92;
      flute.gain = 0.11f;
      flute.attack = 0.06f;
      flute.release = 0.3f;
      flute.pan = pan;
      flute.vibratoDepth = 0.12f;
      flute.harmonics[1] = 0.3f;
      flute.harmonics[2] = 0.12f;
      flute.harmonics[3] = 0.05f;
      flute.Render(&t);
    }
  };
  for (int first = 8; first < bars; first += 4) {
    const int section = first / sectionBars;
    if (section % 5 == 4) continue;  // a section without the flute
    // The second half of a section answers its first with a phrase of its own.
    const uint32_t seed = 5 + 13 * static_cast<uint32_t>(first / 4);
    const bool last = first + 4 >= bars;
    play(phrase(seed, first), first, last, first % 8 ? 0.15f : -0.2f);
  }

  Reverb(&t, 1.8f, 0.45f, 0.22f);
  // Played far down, the piece needs presence more than weight: its deepest lows a little down
  // (3 dB at 50 Hz), its overtones a little up from 2 kHz, where the ear hears best at a low
  // volume, but room left round 4 kHz (6 dB down), where the birds' calls sing and must stand out.
  for (int c = 0; c < 2; ++c) {
    Svf low(120, 0.7, kRate), high(2000, 0.7, kRate), calls(4000, 0.7, kRate);
    Filter(&t, c, [&](float x) {
      low.Step(x);
      high.Step(x);
      calls.Step(x);
      return x - 0.37f * low.low + 0.35f * high.high - 0.9f * calls.band;
    });
  }
  // Mastered loud (the scene plays it 23 dB down at the default settings): asked for -6 dBFS
  // RMS, it comes to about -8.2 with its peaks held under -0.8 dBFS (what Vorbis adds to them
  // included, more for the brighter top); a piece of this many voices has no cleaner way up.
  Master(&t, 0.5f, 0.89f);
  return t;
}

}  // namespace soundgen
