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

// A brook: band-limited noise swelling slowly, plus bubbles (short rising sine chirps).
Track SmallRiver() {
  Track t(kRate, 1, 8.0, true);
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
  // Slow swell, periodic over the loop: 8 cells of 1-D noise.
  for (int i = 0; i < n; ++i) {
    const float swell = 0.75f + 0.25f * assetkit::Gradient1(8.0f * i / n, 8, 3);
    t.At(i, 0) *= swell;
  }
  const int bubbles = 140;
  for (int b = 0; b < bubbles; ++b) {
    const double start = rnd.Range(0, 8.0f);
    const double f0 = rnd.Range(380, 1400), length = rnd.Range(0.02f, 0.07f);
    Sweep(&t, start, length, f0, f0 * rnd.Range(1.6f, 2.6f), rnd.Range(0.06f, 0.16f), 0, 0.002f,
          static_cast<float>(4 / length));
  }
  t.Normalise(0.7f);
  return t;
}

// Four kinds of call spread over the loop, each bird at its own place in the stereo field, over
// a faint rustle of leaves.
Track Birds() {
  Track t(kRate, 2, 16.0, true);
  assetkit::Random rnd(23);
  for (int i = 0; i < t.Frames(); ++i) {
    t.At(i, 0) = rnd.Range(-1, 1);
    t.At(i, 1) = rnd.Range(-1, 1);
  }
  // Leaves stirring: a soft band of noise around 4 kHz that swells with slow gusts (periodic
  // over the loop, like everything else here).
  for (int c = 0; c < 2; ++c) {
    Svf air(4000, 0.6, kRate);
    int i = 0;
    Filter(&t, c, [&](float x) {
      air.Step(x);
      const float gust = 0.5f + 0.5f * assetkit::Gradient1(6.0f * (i++ % t.Frames()) / t.Frames(), 6, 40 + c);
      return air.band * 0.01f * gust * gust;
    });
  }
  const int calls = 26;
  for (int k = 0; k < calls; ++k) {
    const double at = 16.0 * k / calls + rnd.Range(0, 0.4f);
    const float pan = rnd.Range(-0.85f, 0.85f), gain = rnd.Range(0.25f, 0.6f);
    switch (rnd.Int(0, 3)) {
      case 0: {  // a run of falling tweets
        const int notes = rnd.Int(3, 6);
        const double top = rnd.Range(3800, 4800);
        double time = at;
        for (int i = 0; i < notes; ++i) {
          const double len = rnd.Range(0.05f, 0.09f);
          Sweep(&t, time, len, top, top * 0.72, gain, pan, 0.004f, 8);
          time += len + rnd.Range(0.04f, 0.08f);
        }
        break;
      }
      case 1: {  // a trill
        const double f = rnd.Range(5200, 6400);
        const int notes = rnd.Int(12, 22);
        for (int i = 0; i < notes; ++i)
          Sweep(&t, at + i * 0.04, 0.03, f * 1.05, f * 0.95, gain * 0.6f, pan, 0.003f, 10);
        break;
      }
      case 2: {  // a two-note whistle, the second lower
        const double f = rnd.Range(2900, 3500);
        Sweep(&t, at, 0.24, f, f * 1.03, gain, pan, 0.03f, 1.5f);
        Sweep(&t, at + 0.3, 0.32, f * 0.86, f * 0.8, gain, pan, 0.03f, 2.5f);
        break;
      }
      default: {  // a warble: a tone wobbling in pitch
        const double centre = rnd.Range(3200, 3900), len = rnd.Range(0.6f, 1.0f);
        const long first = std::lround(at * kRate), count = std::lround(len * kRate);
        double phase = 0;
        for (long i = 0; i < count; ++i) {
          const double time = static_cast<double>(i) / kRate;
          const double f = centre + 550 * std::sin(kTwoPi * 9 * time);
          phase += f / kRate;
          const float env = static_cast<float>(std::sin(3.14159265 * i / count)) *
                            (0.6f + 0.4f * static_cast<float>(std::sin(kTwoPi * 4.5 * time)));
          t.AddPanned(first + i, gain * 0.7f * env * static_cast<float>(std::sin(kTwoPi * phase)), pan);
        }
        break;
      }
    }
  }
  Reverb(&t, 1.2f, 0.5f, 0.18f);
  t.Normalise(0.6f);
  return t;
}

// A gentle loop in G major at 90 beats a minute: 24 bars of G, Em, C, D with a warm pad, a bass,
// a plucked arpeggio, a flute-like melody (two phrases, the first repeated) and soft percussion.
// Every note is written into the circular track, so the last bar's tails ring into the first.
Track Music() {
  const double beat = 60.0 / 90.0, bar = 4 * beat;
  const int bars = 24;
  Track t(kRate, 2, bars * bar, true);
  const int chords[4][3] = {{55, 59, 62}, {55, 59, 64}, {55, 60, 64}, {54, 57, 62}};
  const int roots[4] = {43, 40, 36, 38};
  assetkit::Random rnd(90);

  for (int b = 0; b < bars; ++b) {
    const int chord = b % 4;
    const double start = b * bar;
    for (int note : chords[chord]) {
      ToneVoice pad;
      pad.freq = NoteHz(note);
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
      bass.freq = NoteHz(roots[chord] + (half && b % 2 ? 7 : 0));
      bass.start = start + half * 2 * beat;
      bass.length = 1.6 * beat;
      bass.gain = 0.17f;
      bass.attack = 0.01f;
      bass.decay = 1.2f;
      bass.release = 0.15f;
      bass.harmonics[1] = 0.35f;
      bass.harmonics[2] = 0.1f;
      bass.Render(&t);
    }
    if (b >= 4) {
      const int order[8] = {0, 1, 2, 3, 2, 1, 0, 2};
      for (int e = 0; e < 8; ++e) {
        const int i = order[e];
        const int note = i < 3 ? chords[chord][i] + 12 : chords[chord][0] + 24;
        PluckVoice pluck;
        pluck.freq = NoteHz(note);
        pluck.start = start + e * beat / 2;
        pluck.length = 1.4;
        pluck.gain = e % 2 ? 0.07f : 0.09f;
        pluck.pan = 0.35f;
        pluck.brightness = 0.45f;
        pluck.seed = 1000 + b * 8 + e;
        pluck.Render(&t);
      }
      // Shaker on the eighths, accented off the beat; a soft kick on one and three from bar 9.
      for (int e = 0; e < 8; ++e) {
        Svf hiss(7000, 0.8, kRate);
        const long first = std::lround((start + e * beat / 2) * kRate);
        const float g = e % 2 ? 0.035f : 0.02f;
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

  // The melody: phrase A over bars 9-12, B over 13-16, A again over 17-20, then A varied.
  const int scale[] = {62, 64, 67, 69, 71, 74, 76, 79, 81};
  const double rhythms[6][4] = {{2, 2, 0, 0}, {1, 1, 2, 0}, {1.5, 0.5, 2, 0},
                                {1, 1, 1, 1}, {3, 1, 0, 0}, {0.5, 0.5, 1, 2}};
  struct Note {
    int midi;
    double at, length;
  };
  auto phrase = [&](uint32_t seed) {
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
          for (int c : chords[b % 4]) {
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
  const std::vector<Note> a = phrase(5), bPhrase = phrase(12), a2 = phrase(5);
  auto play = [&](const std::vector<Note>& notes, int firstBar, bool resolve) {
    for (size_t i = 0; i < notes.size(); ++i) {
      ToneVoice flute;
      int midi = notes[i].midi;
      if (resolve && i + 1 == notes.size()) midi = 69;  // end on A over D, leading home to G
      flute.freq = NoteHz(midi);
      flute.start = firstBar * bar + notes[i].at * beat;
      flute.length = notes[i].length * beat * 0.92;
      flute.gain = 0.11f;
      flute.attack = 0.06f;
      flute.release = 0.3f;
      flute.pan = -0.2f;
      flute.vibratoDepth = 0.12f;
      flute.harmonics[1] = 0.22f;
      flute.harmonics[2] = 0.07f;
      flute.harmonics[3] = 0.03f;
      flute.Render(&t);
    }
  };
  play(a, 8, false);
  play(bPhrase, 12, false);
  play(a, 16, false);
  play(a2, 20, true);

  Reverb(&t, 1.8f, 0.45f, 0.22f);
  t.Normalise(0.75f);
  return t;
}

}  // namespace soundgen
