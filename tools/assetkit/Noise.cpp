/*
 * Derives repeatable noise from an integer hash of lattice coordinates and a seed. Gradient,
 * Worley and Gradient1 wrap lattice indices to the period before hashing, which makes opposite
 * edges meet, and Fbm2 sums Gradient at doubling frequencies. A change to Hash changes every
 * pattern built on it.
 */
#include "Noise.h"

#include <cmath>

namespace assetkit {

namespace {

// The period must be positive. Wrap(-1, 8) is 7, where a bare remainder would give -1.
int Wrap(int i, int period) {
  const int m = i % period;
  return m < 0 ? m + period : m;
}

// Slope and curvature are zero at 0 and 1, so neighbouring cells join without visible creases.
float Fade(float t) { return t * t * t * (t * (t * 6 - 15) + 10); }

float Lerp(float a, float b, float t) { return a + (b - a) * t; }

// Dot product of the lattice point's pseudo-random unit gradient with the offset.
// (The 256 directions come from a table, so the painters spend no time in sin and cos.)
struct Directions {
  float x[256], y[256];
  Directions() {
    for (int i = 0; i < 256; ++i) {
      x[i] = std::cos(i * 6.28318530718f / 256);
      y[i] = std::sin(i * 6.28318530718f / 256);
    }
  }
};
const Directions kDirections;

float Grad(int ix, int iy, uint32_t seed, float dx, float dy) {
  // The top eight bits give 0 to 255, exactly the range of the direction table.
  const uint32_t i = Hash(ix, iy, seed) >> 24;
  return kDirections.x[i] * dx + kDirections.y[i] * dy;
}

}  // namespace

uint32_t Hash(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = seed * 0x27D4EB2Du ^ static_cast<uint32_t>(x) * 0x85EBCA6Bu ^
               static_cast<uint32_t>(y) * 0xC2B2AE35u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

float HashUnit(int32_t x, int32_t y, uint32_t seed) {
  // A float holds 24 bits exactly, so the largest result is 16777215/16777216. Converting all 32
  // bits could round up to 1.
  return static_cast<float>(Hash(x, y, seed) >> 8) * (1.0f / 16777216.0f);
}

uint32_t Random::Next() {
  // xorshift32: enough spread for scattering, fully reproducible.
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  return state_;
}

float Random::Unit() { return static_cast<float>(Next() >> 8) * (1.0f / 16777216.0f); }

int Random::Int(int lo, int hi) {
  // Needs lo <= hi. Int(1, 6) takes the remainder by 6, 0 to 5, and adds 1.
  return lo + static_cast<int>(Next() % static_cast<uint32_t>(hi - lo + 1));
}

float Gradient(float x, float y, int px, int py, uint32_t seed) {
  const float fx = std::floor(x), fy = std::floor(y);
  const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
  const float dx = x - fx, dy = y - fy;
  // Both corners are wrapped separately: with px = 8, the cell at 7 has its right corner at 0.
  const int ax = Wrap(x0, px), bx = Wrap(x0 + 1, px);
  const int ay = Wrap(y0, py), by = Wrap(y0 + 1, py);
  const float n00 = Grad(ax, ay, seed, dx, dy);
  const float n10 = Grad(bx, ay, seed, dx - 1, dy);
  const float n01 = Grad(ax, by, seed, dx, dy - 1);
  const float n11 = Grad(bx, by, seed, dx - 1, dy - 1);
  const float u = Fade(dx), v = Fade(dy);
  // Unit gradients reach about 0.707 at most, so the square root of 2 stretches the result to
  // about 1.
  return 1.41421356f * Lerp(Lerp(n00, n10, u), Lerp(n01, n11, u), v);
}

float Fbm(float u, float v, int cells, int octaves, uint32_t seed, float gain) {
  return Fbm2(u, v, cells, cells, octaves, seed, gain);
}

float Fbm2(float u, float v, int cellsU, int cellsV, int octaves, uint32_t seed, float gain) {
  float sum = 0, amplitude = 1, norm = 0;
  for (int o = 0; o < octaves; ++o) {
    // Doubling keeps each period whole, so every octave tiles. Three octaves at gain 0.5 divide by
    // 1.75.
    const int pu = cellsU << o, pv = cellsV << o;
    sum += amplitude * Gradient(u * pu, v * pv, pu, pv, seed + 101u * o);
    norm += amplitude;
    amplitude *= gain;
  }
  return sum / norm;
}

Cell Worley(float u, float v, int cells, uint32_t seed) {
  const float x = u * cells, y = v * cells;
  const int cx = static_cast<int>(std::floor(x)), cy = static_cast<int>(std::floor(y));
  Cell best{1e9f, 1e9f, 0, 0, 0};
  for (int j = -1; j <= 1; ++j) {
    for (int i = -1; i <= 1; ++i) {
      const int gx = cx + i, gy = cy + j;
      const int wx = Wrap(gx, cells), wy = Wrap(gy, cells);
      const float jx = 0.1f + 0.8f * HashUnit(wx, wy, seed);
      const float jy = 0.1f + 0.8f * HashUnit(wx, wy, seed ^ 0x5bd1e995u);
      // The jitter comes from the wrapped cell but the position from the unwrapped one, so
      // distances stay right across the seam.
      const float px = gx + jx, py = gy + jy;
      const float d = std::hypot(px - x, py - y);
      if (d < best.f1) {
        // The old nearest point becomes the second nearest before it is replaced.
        best.f2 = best.f1;
        best.f1 = d;
        best.id = Hash(wx, wy, seed + 7u);
        best.cx = px / cells;
        best.cy = py / cells;
      } else if (d < best.f2) {
        best.f2 = d;
      }
    }
  }
  return best;
}

float Gradient1(float x, int period, uint32_t seed) {
  const float fx = std::floor(x);
  const int x0 = static_cast<int>(fx);
  const float d = x - fx;
  const float g0 = HashUnit(Wrap(x0, period), 0, seed) * 2 - 1;
  const float g1 = HashUnit(Wrap(x0 + 1, period), 0, seed) * 2 - 1;
  // With slopes up to 1 the blend peaks at 0.5 midway, hence the factor 2.
  return 2.0f * Lerp(g0 * d, g1 * (d - 1), Fade(d));
}

}  // namespace assetkit
