// Deterministic, tileable noise for procedural images and sounds: the same seed gives the same
// values on every build (integer hashing only, no library random generator).
#pragma once

#include <cstdint>

namespace assetkit {

uint32_t Hash(int32_t x, int32_t y, uint32_t seed);
// Uniform in [0, 1).
float HashUnit(int32_t x, int32_t y, uint32_t seed);

// Small reproducible generator for scattering strokes and notes.
class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {
    if (state_ == 0) state_ = 1;  // xorshift would stay at zero
  }
  uint32_t Next();
  float Unit();                         // [0, 1)
  float Range(float lo, float hi) { return lo + (hi - lo) * Unit(); }
  int Int(int lo, int hi);              // [lo, hi]

 private:
  uint32_t state_;
};

// Gradient noise in about [-1, 1] on a lattice of period (px, py) cells: x and y are in cells,
// and the pattern repeats every px cells in x and py cells in y.
float Gradient(float x, float y, int px, int py, uint32_t seed);

// Fractal sum of octaves of Gradient over the unit square (u, v in [0, 1)), base frequency
// `cells`; tiles seamlessly. Result in about [-1, 1].
float Fbm(float u, float v, int cells, int octaves, uint32_t seed, float gain = 0.5f);
// The same with a different base frequency across u and v (stretched grain).
float Fbm2(float u, float v, int cellsU, int cellsV, int octaves, uint32_t seed, float gain = 0.5f);

// Cellular noise over the unit square with `cells` x `cells` jittered points, tileable.
struct Cell {
  float f1;      // distance to the nearest point, in cells
  float f2;      // distance to the second nearest
  uint32_t id;   // hash of the nearest point's cell, for per-cell colour
  float cx, cy;  // the nearest point, in unit-square coordinates (may lie outside [0,1))
};
Cell Worley(float u, float v, int cells, uint32_t seed);

// One-dimensional periodic gradient noise (period in cells), for sounds.
float Gradient1(float x, int period, uint32_t seed);

}  // namespace assetkit
