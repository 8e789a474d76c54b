#include "Painters.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "Noise.h"

namespace texgen {

using assetkit::Cell;
using assetkit::Clamp01;
using assetkit::Color;
using assetkit::Fbm;
using assetkit::Fbm2;
using assetkit::HashUnit;
using assetkit::Image;
using assetkit::Mix;
using assetkit::Random;
using assetkit::Scale;
using assetkit::Smooth;
using assetkit::Worley;

namespace {

const float kPi = 3.14159265358979f;

float Frac(float x) { return x - std::floor(x); }

Color Rgb(float r, float g, float b, float a = 1) { return {r, g, b, a}; }

// Fills an image from f(u, v) at the texel centres, u and v in [0, 1).
Image Paint(const Request& r, const std::function<Color(float, float)>& f) {
  Image img(r.width, r.height);
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) img.At(x, y) = f((x + 0.5f) / r.width, (y + 0.5f) / r.height);
  }
  return img;
}

std::vector<Image> One(Image img) { return {std::move(img)}; }

// Scale of features in texels stays about the same whatever the image size.
float Texels(const Request& r, float at256) { return at256 * r.width / 256.0f; }

// ---- Tileable ground and building materials -------------------------------------------------

std::vector<Image> Grass(const Request& r) {
  Image img = Paint(r, [&](float u, float v) {
    const float patches = Fbm(u, v, 4, 4, r.seed);
    const float detail = Fbm(u, v, 16, 4, r.seed + 1);
    const float dry = Smooth(0.2f, 0.6f, Fbm(u, v, 3, 3, r.seed + 2));
    Color c = Mix(Rgb(0.15f, 0.29f, 0.08f), Rgb(0.36f, 0.53f, 0.16f), 0.5f + 0.6f * patches);
    c = Mix(c, Rgb(0.55f, 0.54f, 0.24f), dry * 0.45f);
    return Scale(c, 0.85f + 0.3f * (0.5f + 0.5f * detail));
  });
  // Short blade strokes, leaning a little, lighter towards their tips.
  Random rnd(r.seed);
  const int blades = r.width * r.height / 10;
  for (int i = 0; i < blades; ++i) {
    const float x0 = rnd.Range(0, r.width), y0 = rnd.Range(0, r.height);
    const float length = Texels(r, rnd.Range(3, 9)), tilt = rnd.Range(-0.6f, 0.6f);
    const float shade = rnd.Range(0.65f, 1.4f);
    for (float t = 0; t < length; t += 1) {
      Color& c = img.Wrapped(static_cast<int>(x0 + tilt * t), static_cast<int>(y0 - t));
      const float k = 1 + (shade - 1) * (0.4f + 0.6f * t / length);
      c = Mix(c, Rgb(Clamp01(c.r * k), Clamp01(c.g * k * 1.03f), Clamp01(c.b * k)), 0.7f);
    }
  }
  return One(std::move(img));
}

std::vector<Image> Earth(const Request& r) {
  return One(Paint(r, [&](float u, float v) {
    const float base = Fbm(u, v, 4, 5, r.seed);
    const float clods = Fbm(u, v, 12, 3, r.seed + 1);
    Color c = Mix(Rgb(0.30f, 0.21f, 0.13f), Rgb(0.52f, 0.39f, 0.25f), 0.5f + 0.6f * base);
    c = Scale(c, 0.8f + 0.35f * Smooth(-0.4f, 0.5f, clods));
    // Pebbles: irregular (their edge wobbles with noise), earthy in tone, softly lit from the
    // upper left, half buried (their lower edge fades into the soil).
    const Cell p = Worley(u + 0.012f * Fbm(u, v, 16, 2, r.seed + 4), v, 18, r.seed + 2);
    const float size = 0.22f + 0.1f * ((p.id >> 12) % 100) / 100.0f;
    if (p.id % 4 == 0 && p.f1 < size) {
      const float dx = (u - p.cx) * 18 / size, dy = (v - p.cy) * 18 / size;
      const float lit = 0.8f + 0.3f * Clamp01(-(dx + dy) * 0.6f);
      const float tone = 0.38f + 0.22f * ((p.id >> 8) % 100) / 100.0f;
      const Color pebble = Rgb(tone * lit * 1.05f, tone * 0.92f * lit, tone * 0.78f * lit);
      c = Mix(c, pebble, Smooth(size, size * 0.75f, p.f1) * (0.75f + 0.25f * Clamp01(-dy)));
    }
    if (HashUnit(static_cast<int>(u * 4096), static_cast<int>(v * 4096), r.seed) < 0.03f)
      c = Scale(c, 0.7f);
    return c;
  }));
}

std::vector<Image> Stone(const Request& r) {
  return One(Paint(r, [&](float u, float v) {
    const Cell cell = Worley(u, v, 5, r.seed);
    const float edge = cell.f2 - cell.f1;
    const float mortar = 1 - Smooth(0.04f, 0.09f, edge);
    const float tone = 0.42f + 0.22f * ((cell.id >> 4) % 1000) / 1000.0f;
    const float warm = ((cell.id >> 16) % 100) / 100.0f;
    Color stone = Rgb(tone * (1.0f + 0.08f * warm), tone * 0.98f, tone * (0.92f - 0.08f * warm));
    const float surface = Fbm(u, v, 12, 4, r.seed + 1);
    stone = Scale(stone, (0.85f + 0.25f * surface) * (0.7f + 0.3f * Smooth(0.0f, 0.3f, edge)));
    const Color mortarColor = Scale(Rgb(0.56f, 0.53f, 0.47f), 0.9f + 0.2f * Fbm(u, v, 32, 2, r.seed + 2));
    return Mix(stone, mortarColor, mortar);
  }));
}

// Weathered boulder rock: no cells or courses. Tone from a domain-warped noise, darker veins
// and cracks where a second warped noise crosses zero, grain and pits, streaks of weathering
// running down (v), grey-green lichen in patches.
std::vector<Image> Rock(const Request& r) {
  return One(Paint(r, [&](float u, float v) {
    const float wu = u + 0.08f * Fbm(u, v, 3, 4, r.seed + 1), wv = v + 0.08f * Fbm(u, v, 3, 4, r.seed + 2);
    const float body = Fbm(wu, wv, 4, 5, r.seed);
    const float tone = 0.57f + 0.16f * body;
    const float warm = 0.5f + 0.5f * Fbm(u, v, 2, 3, r.seed + 3);
    Color c = Rgb(tone * (1.0f + 0.07f * warm), tone * 0.99f, tone * (0.94f - 0.07f * warm));
    const float grain = Fbm(u, v, 48, 2, r.seed + 4);
    c = Scale(c, 0.9f + 0.14f * grain);
    const float weather = Fbm(u, v, 3, 3, r.seed + 11);
    c = Scale(c, 0.88f + 0.2f * weather);
    // Cracks in some places only, so that they never close into cells.
    const float crack = std::fabs(Fbm(wu * 0.9f + 0.13f, wv, 4, 4, r.seed + 5));
    const float cracked = Smooth(0.05f, 0.35f, Fbm(u, v, 2, 2, r.seed + 12));
    c = Scale(c, 1 - 0.3f * cracked * (1 - Smooth(0.0f, 0.03f, crack)));
    const float vein = std::fabs(Fbm2(wu, wv, 3, 9, 3, r.seed + 6));
    c = Scale(c, 0.86f + 0.14f * Smooth(0.0f, 0.08f, vein));
    const float streak = Fbm2(u, v, 24, 2, 3, r.seed + 7);
    c = Scale(c, 0.94f + 0.08f * streak);
    if (HashUnit(static_cast<int>(u * 4096), static_cast<int>(v * 4096), r.seed + 8) < 0.02f) c = Scale(c, 0.78f);
    const float lichen = Smooth(0.25f, 0.55f, Fbm(u, v, 6, 4, r.seed + 9)) * Smooth(-0.2f, 0.4f, Fbm(u, v, 20, 2, r.seed + 10));
    return Mix(c, Rgb(0.64f, 0.66f, 0.5f), lichen * 0.6f);
  }));
}

std::vector<Image> Bark(const Request& r) {
  return One(Paint(r, [&](float u, float v) {
    // Vertical plates between narrow dark fissures, moss in the fissures.
    const float wu = u + 0.025f * Fbm(u, v, 4, 3, r.seed + 3);
    const float ridge = Fbm2(wu, v, 14, 2, 4, r.seed);
    const float fissure = 1 - Smooth(0.0f, 0.09f, std::fabs(ridge));
    const float plate = 0.5f + 0.5f * Fbm2(u, v, 20, 6, 3, r.seed + 1);
    Color c = Mix(Rgb(0.33f, 0.25f, 0.18f), Rgb(0.50f, 0.41f, 0.31f), plate);
    c = Mix(c, Rgb(0.11f, 0.08f, 0.06f), fissure);
    const float moss = Smooth(0.2f, 0.6f, Fbm(u, v, 3, 3, r.seed + 5)) * (0.3f + 0.7f * fissure);
    return Mix(c, Rgb(0.27f, 0.36f, 0.14f), moss * 0.45f);
  }));
}

std::vector<Image> Planks(const Request& r) {
  const int boards = 6;
  return One(Paint(r, [&](float u, float v) {
    const int board = std::min(boards - 1, static_cast<int>(v * boards));
    const float bv = v * boards - board;
    // Two joints per board, so the wrap falls inside one plank and the tile repeats seamlessly.
    const float j1 = 0.1f + 0.35f * HashUnit(board, 1, r.seed), j2 = j1 + 0.2f + 0.3f * HashUnit(board, 2, r.seed);
    const int piece = u > j1 && u < j2 ? 1 : 0;
    const float tone = HashUnit(board, piece, r.seed + 1);
    const float t = v * boards * 5 + 1.6f * Fbm2(u, v, 3, boards, 4, r.seed + board);
    const float grain = std::pow(0.5f + 0.5f * std::sin(t * 2 * kPi), 3.0f);
    Color c = Mix(Rgb(0.50f, 0.33f, 0.19f), Rgb(0.66f, 0.47f, 0.29f), tone);
    c = Scale(c, 0.82f + 0.18f * (1 - grain) + 0.08f * Fbm2(u, v, 2, 24, 3, r.seed + 9));
    const float seam = std::max(Smooth(0.06f, 0.0f, bv) + Smooth(0.94f, 1.0f, bv),
                                Smooth(0.006f, 0.0f, std::min(std::fabs(u - j1), std::fabs(u - j2))));
    return Mix(c, Rgb(0.14f, 0.09f, 0.05f), Clamp01(seam));
  }));
}

std::vector<Image> Plaster(const Request& r) {
  return One(Paint(r, [&](float u, float v) {
    const float stains = Fbm(u, v, 3, 5, r.seed);
    const float grain = Fbm(u, v, 32, 3, r.seed + 1);
    Color c = Rgb(0.88f, 0.84f, 0.75f);
    c = Scale(c, 0.95f - 0.1f * Smooth(0.0f, 0.6f, stains) + 0.05f * grain);
    if (HashUnit(static_cast<int>(u * 4096), static_cast<int>(v * 4096), r.seed) < 0.015f)
      c = Scale(c, 0.85f);
    return c;
  }));
}

std::vector<Image> RoofTiles(const Request& r) {
  const int rows = 8, cols = 8;
  return One(Paint(r, [&](float u, float v) {
    const float y = std::fmod(v * rows + 0.5f, static_cast<float>(rows));  // wrap mid-row
    const int row = std::min(rows - 1, static_cast<int>(y));
    const float ty = y - row;
    const float x = u * cols + (row % 2 ? 0.5f : 0.0f);
    const int col = static_cast<int>(std::floor(x)) % cols;
    const float tx = Frac(x);
    const float tone = HashUnit(col, row, r.seed);
    Color c = Mix(Rgb(0.55f, 0.24f, 0.15f), Rgb(0.72f, 0.38f, 0.22f), tone);
    if (HashUnit(col, row, r.seed + 1) < 0.15f) c = Mix(c, Rgb(0.45f, 0.30f, 0.22f), 0.5f);
    const float round = 0.7f + 0.3f * std::sin(kPi * tx);          // curved across the tile
    const float overlap = 0.55f + 0.45f * Smooth(0.0f, 0.4f, ty);  // shadow of the row above
    c = Scale(c, round * overlap * (0.9f + 0.15f * Fbm(u, v, 24, 3, r.seed + 2)));
    const float lichen = Smooth(0.45f, 0.7f, Fbm(u, v, 6, 4, r.seed + 3));
    c = Mix(c, Rgb(0.58f, 0.58f, 0.40f), lichen * 0.5f);
    const float gap = Smooth(0.05f, 0.0f, tx) + Smooth(0.95f, 1.0f, tx);
    return Mix(c, Rgb(0.12f, 0.06f, 0.04f), Clamp01(gap));
  }));
}

std::vector<Image> Metal(const Request& r) {
  return One(Paint(r, [&](float u, float v) {
    const float brush = Fbm2(u, v, 1, 64, 3, r.seed);
    const float blotch = Fbm(u, v, 4, 4, r.seed + 1);
    return Scale(Rgb(0.60f, 0.62f, 0.66f), 0.9f + 0.08f * brush + 0.08f * blotch);
  }));
}

std::vector<Image> Cloth(const Request& r) {
  Random rnd(r.seed);
  const Color tint = Mix(Rgb(0.25f, 0.35f, 0.60f), Rgb(0.70f, 0.30f, 0.25f), rnd.Unit());
  return One(Paint(r, [&](float u, float v) {
    const float n = 48;
    const float weave = 0.5f + 0.25f * std::sin(u * n * 2 * kPi) * std::sin(v * n * 2 * kPi);
    return Scale(tint, 0.8f + 0.25f * weave + 0.1f * Fbm(u, v, 6, 3, r.seed + 1));
  }));
}

// Light cloth for clothes tinted by their material: a fine weave under soft folds, long creases
// down the garment (v) that bend and fade, and a few crossing wrinkles (a lathed body or sleeve
// runs u round it and v along it).
std::vector<Image> Folds(const Request& r) {
  return One(Paint(r, [&](float u, float v) {
    const float n = 64;
    const float weave = 0.5f + 0.5f * std::sin(u * n * 2 * kPi) * std::sin(v * n * 2 * kPi);
    const float bend = 0.06f * Fbm(u, v, 2, 3, r.seed + 1);
    const float fold = Fbm2(u + bend, v, 10, 2, 3, r.seed);
    const float crease = Smooth(0.0f, 0.3f, std::fabs(Fbm2(u + bend, v, 7, 2, 2, r.seed + 2)));
    const float wrinkle = Smooth(0.0f, 0.25f, std::fabs(Fbm2(u, v + bend, 3, 10, 2, r.seed + 3)));
    const float shade = (0.84f + 0.2f * fold) * (0.78f + 0.22f * crease) * (0.95f + 0.05f * wrinkle);
    return Scale(Rgb(0.9f, 0.9f, 0.9f), shade * (0.94f + 0.06f * weave));
  }));
}

std::vector<Image> WaterColour(const Request& r) {
  return One(Paint(r, [&](float u, float v) {
    const float n = Fbm(u, v, 4, 4, r.seed);
    return Mix(Rgb(0.10f, 0.26f, 0.30f), Rgb(0.20f, 0.40f, 0.42f), 0.5f + 0.5f * n);
  }));
}

// Falling water, tileable: white-blue streaks along v (the way the water runs) over a teal body,
// each streak thinner and more opaque than the water between, so the sheet is partly clear.
std::vector<Image> WaterfallSheet(const Request& r) {
  return One(Paint(r, [&](float u, float v) {
    const float fine = Fbm2(u, v, 48, 3, 3, r.seed), coarse = Fbm2(u, v, 12, 2, 3, r.seed + 7);
    const float streak = Smooth(0.05f, 0.6f, 0.6f * fine + 0.5f * coarse);
    const float churn = 0.5f + 0.5f * Fbm2(u, v, 24, 8, 4, r.seed + 3);
    const Color body = Mix(Rgb(0.16f, 0.34f, 0.38f), Rgb(0.30f, 0.48f, 0.52f), churn);
    Color c = Mix(body, Rgb(0.88f, 0.94f, 0.96f), streak);
    c.a = 0.38f + 0.5f * streak + 0.12f * churn;
    return c;
  }));
}

// Foam and spray, tileable: clumps of white bubbles whose alpha thins out between them.
std::vector<Image> Foam(const Request& r) {
  return One(Paint(r, [&](float u, float v) {
    const Cell bubbles = Worley(u, v, 24, r.seed);
    const float clumps = 0.5f + 0.5f * Fbm(u, v, 6, 4, r.seed + 1);
    const float ring = Smooth(0.15f, 0.45f, bubbles.f1) * (1 - Smooth(0.55f, 0.8f, bubbles.f1));
    Color c = Mix(Rgb(0.72f, 0.82f, 0.85f), Rgb(0.97f, 0.98f, 1.0f), ring);
    c.a = Clamp01(Smooth(0.25f, 0.75f, clumps) * (0.55f + 0.45f * ring));
    return c;
  }));
}

// Pale green glass with streaks; alpha carries the transparency.
std::vector<Image> Glass(const Request& r) {
  return One(Paint(r, [&](float u, float v) {
    const float streak = Fbm2(u, v, 2, 16, 3, r.seed);
    return Rgb(0.75f + 0.1f * streak, 0.88f, 0.85f, 0.35f + 0.1f * streak);
  }));
}

// A baked light map: bright, with soft occlusion towards the edges and some blotches.
std::vector<Image> LightMap(const Request& r) {
  return One(Paint(r, [&](float u, float v) {
    const float edge = std::min(std::min(u, 1 - u), std::min(v, 1 - v));
    const float ao = 0.6f + 0.4f * Smooth(0.0f, 0.25f, edge);
    const float blotch = Fbm(u, v, 3, 3, r.seed);
    const float k = ao * (0.9f + 0.1f * blotch);
    return Rgb(k, k * 0.97f, k * 0.9f);
  }));
}

// ---- Normal maps ---------------------------------------------------------------------------

Image HeightToNormals(const Request& r, const std::vector<float>& h, float strength) {
  Image img(r.width, r.height);
  auto at = [&](int x, int y) {
    x = (x + r.width) % r.width;
    y = (y + r.height) % r.height;
    return h[static_cast<size_t>(y) * r.width + x];
  };
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) {
      const float dx = (at(x + 1, y) - at(x - 1, y)) * strength * r.width / 256.0f;
      const float dy = (at(x, y + 1) - at(x, y - 1)) * strength * r.height / 256.0f;
      const float len = std::sqrt(dx * dx + dy * dy + 1);
      img.At(x, y) = Rgb(0.5f - 0.5f * dx / len, 0.5f - 0.5f * dy / len, 0.5f + 0.5f / len,
                         Clamp01(0.5f + 0.5f * at(x, y)));
    }
  }
  return img;
}

std::vector<float> Heights(const Request& r, const std::function<float(float, float)>& f) {
  std::vector<float> h(static_cast<size_t>(r.width) * r.height);
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x)
      h[static_cast<size_t>(y) * r.width + x] = f((x + 0.5f) / r.width, (y + 0.5f) / r.height);
  }
  return h;
}

// Tileable ripples: noise plus a few waves with whole periods across the tile.
std::vector<Image> WaterNormals(const Request& r) {
  const std::vector<float> h = Heights(r, [&](float u, float v) {
    return 0.55f * Fbm(u, v, 4, 5, r.seed) + 0.22f * std::sin(2 * kPi * (3 * u + 2 * v)) +
           0.14f * std::sin(2 * kPi * (-2 * u + 5 * v) + 1.3f) +
           0.09f * std::sin(2 * kPi * (7 * u - 1 * v) + 0.4f);
  });
  return One(HeightToNormals(r, h, 3.0f));
}

std::vector<Image> StoneNormals(const Request& r) {
  const std::vector<float> h = Heights(r, [&](float u, float v) {
    const Cell cell = Worley(u, v, 5, r.seed);
    return Smooth(0.0f, 0.12f, cell.f2 - cell.f1) * 0.8f + 0.2f * Fbm(u, v, 12, 4, r.seed + 1);
  });
  return One(HeightToNormals(r, h, 6.0f));
}

// ---- Sky ------------------------------------------------------------------------------------

struct Dir {
  float x, y, z;
};

Dir Normalised(Dir d) {
  const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  return {d.x / l, d.y / l, d.z / l};
}

// The sun stands in the south-east, 28 degrees above the horizon (y up, z north, x west).
const Dir kSun = Normalised({-0.6f, 0.53f, -0.6f});

float PlaneNoise(float x, float y, uint32_t seed) {
  float sum = 0, amp = 1, norm = 0, f = 1;
  for (int o = 0; o < 5; ++o) {
    sum += amp * assetkit::Gradient(x * f, y * f, 4096, 4096, seed + 31u * o);
    norm += amp;
    amp *= 0.5f;
    f *= 2;
  }
  return sum / norm;
}

enum class Below { kHaze, kLand, kDark };

Color Sky(Dir d, uint32_t seed, Below below) {
  d = Normalised(d);
  const float e = d.y;
  const Color zenith = Rgb(0.19f, 0.40f, 0.78f), horizon = Rgb(0.74f, 0.84f, 0.94f);
  Color c = Mix(zenith, horizon, std::pow(1 - std::max(e, 0.0f), 3.0f));
  const float sunCos = std::max(0.0f, d.x * kSun.x + d.y * kSun.y + d.z * kSun.z);
  const float glow = 0.22f * std::pow(sunCos, 6.0f) + 0.9f * std::pow(sunCos, 400.0f);
  c = Mix(c, Rgb(1.0f, 0.95f, 0.82f), Clamp01(glow));
  if (e > 0.0f) {
    const float k = 2.4f / (e + 0.12f);
    const float px = d.x * k, pz = d.z * k;
    const float n = PlaneNoise(px * 0.5f + 7.0f, pz * 0.5f + 3.0f, seed);
    const float density = Smooth(0.02f, 0.42f, n + 0.12f) * Smooth(0.0f, 0.18f, e);
    // Sample a little towards the sun: where the cloud is thicker there, this side is in shade.
    const float n2 = PlaneNoise(px * 0.5f + 7.0f + kSun.x * 0.15f, pz * 0.5f + 3.0f + kSun.z * 0.15f, seed);
    const float shade = Clamp01((n2 - n) * 4 + 0.5f);
    const Color cloud = Mix(Rgb(1.0f, 0.99f, 0.96f), Rgb(0.66f, 0.70f, 0.78f), shade * 0.8f);
    c = Mix(c, cloud, density * 0.92f);
  } else if (below == Below::kLand) {
    const float fade = Smooth(0.0f, -0.12f, e);
    const float n = 0.5f + 0.5f * PlaneNoise(d.x * 8, d.z * 8, seed + 5);
    const Color land = Mix(Rgb(0.20f, 0.30f, 0.14f), Rgb(0.33f, 0.42f, 0.20f), n);
    c = Mix(horizon, land, fade);
  } else if (below == Below::kHaze) {
    c = Mix(horizon, Rgb(0.55f, 0.62f, 0.62f), Smooth(0.0f, -0.3f, e));
  } else {
    c = Mix(horizon, Rgb(0.05f, 0.05f, 0.06f), Smooth(0.0f, -0.2f, e));
  }
  return c;
}

// Direction through a texel of a cube face, in the face order +X, -X, +Y, -Y, +Z, -Z.
Dir CubeDir(int face, float s, float t) {
  switch (face) {
    case 0: return {1, -t, -s};
    case 1: return {-1, -t, s};
    case 2: return {s, 1, t};
    case 3: return {s, -1, -t};
    case 4: return {s, -t, 1};
    default: return {-s, -t, -1};
  }
}

std::vector<Image> Cube(const Request& r, const std::function<Color(Dir)>& f) {
  std::vector<Image> faces;
  for (int face = 0; face < 6; ++face) {
    faces.push_back(Paint(r, [&](float u, float v) { return f(CubeDir(face, 2 * u - 1, 2 * v - 1)); }));
  }
  return faces;
}

// Latitude-longitude panorama: u is the azimuth (tileable), v runs from the zenith to the nadir.
std::vector<Image> SkyPanorama(const Request& r) {
  return One(Paint(r, [&](float u, float v) {
    const float az = u * 2 * kPi, el = (0.5f - v) * kPi;
    return Sky({std::cos(el) * std::sin(az), std::sin(el), std::cos(el) * std::cos(az)}, r.seed,
               Below::kHaze);
  }));
}

std::vector<Image> SkyCube(const Request& r) {
  return Cube(r, [&](Dir d) { return Sky(d, r.seed, Below::kHaze); });
}

std::vector<Image> EnvironmentCube(const Request& r) {
  return Cube(r, [&](Dir d) { return Sky(d, r.seed, Below::kLand); });
}

// Specular light: dark surroundings, the sun as a bright soft spot, a little sky light above.
std::vector<Image> SpecularCube(const Request& r) {
  return Cube(r, [&](Dir d) {
    d = Normalised(d);
    const float sunCos = std::max(0.0f, d.x * kSun.x + d.y * kSun.y + d.z * kSun.z);
    const float sky = 0.12f * Smooth(-0.1f, 0.6f, d.y);
    const float sun = std::pow(sunCos, 48.0f) + 0.25f * std::pow(sunCos, 6.0f);
    return Rgb(Clamp01(0.03f + sky * 0.8f + sun), Clamp01(0.03f + sky * 0.9f + sun * 0.95f),
               Clamp01(0.04f + sky + sun * 0.85f));
  });
}

// The sun's halo. The tuning draws it 8000 units wide (over 4000 pixels on a 768-line picture) at
// a fifth of its opacity: the glow fills the middle 15 % of the sprite, the rest is clear, and its
// opacity is 1.75 times what the glow shows.
std::vector<Image> SunHalo(const Request& r) {
  const float kGlowRadius = 0.15f, kGain = 1.75f;
  return One(Paint(r, [&](float u, float v) {
    const float dx = (2 * u - 1) / kGlowRadius, dy = (2 * v - 1) / kGlowRadius;
    const float d = std::sqrt(dx * dx + dy * dy);
    if (d >= 1) return Rgb(1.0f, 0.90f, 0.70f, 0);
    const float angle = std::atan2(dy, dx) / (2 * kPi) + 0.5f;
    const float core = Smooth(0.14f, 0.09f, d);
    const float glow = 0.75f * std::exp(-d * d * 14) + 0.3f * std::exp(-d * 4.5f);
    const float rays = std::pow(0.5f + 0.5f * assetkit::Gradient1(angle * 28, 28, r.seed), 4.0f) *
                       std::exp(-d * 3.2f) * 0.45f;
    const float a = Clamp01(kGain * Clamp01(core + glow + rays) * Smooth(1.0f, 0.8f, d));
    return Mix(Rgb(1.0f, 0.90f, 0.70f, a), Rgb(1, 1, 0.97f, a), Clamp01(core + 0.3f * glow));
  }));
}

// ---- Cut-outs with alpha -------------------------------------------------------------------

struct Leaf {
  float bx, by, dx, dy, length, width, tone;
};

std::vector<Image> Leaves(const Request& r) {
  Random rnd(r.seed);
  std::vector<Leaf> leaves;
  // A twig from the bottom centre upwards with leaves on alternate sides, and a few loose ones.
  const int count = 16;
  for (int i = 0; i < count; ++i) {
    const float t = (i + 0.5f) / count;
    const float side = i % 2 ? 1.0f : -1.0f;
    const float angle = side * rnd.Range(0.5f, 1.1f) - kPi / 2;  // up and out
    const float bx = 0.5f + 0.04f * std::sin(t * 5), by = 0.95f - 0.8f * t;
    leaves.push_back({bx, by, std::cos(angle), std::sin(angle), rnd.Range(0.22f, 0.34f) * (1.1f - 0.4f * t),
                      rnd.Range(0.26f, 0.34f), rnd.Unit()});
  }
  const Color backdrop = Rgb(0.20f, 0.32f, 0.10f, 0);
  return One(Paint(r, [&](float u, float v) {
    Color c = backdrop;
    if (std::fabs(u - (0.5f + 0.04f * std::sin((0.95f - v) / 0.8f * 5))) < 0.008f && v > 0.12f &&
        v < 0.98f)
      c = Rgb(0.30f, 0.22f, 0.12f);
    for (const Leaf& l : leaves) {
      const float px = u - l.bx, py = v - l.by;
      const float a = (px * l.dx + py * l.dy) / l.length;
      if (a <= 0 || a >= 1) continue;
      const float b = (-px * l.dy + py * l.dx) / l.length;
      const float half = l.width * 0.5f * std::pow(std::sin(kPi * a), 0.8f) * (1 - 0.25f * a);
      if (std::fabs(b) >= half) continue;
      const float edge = std::fabs(b) / half;
      Color g = Mix(Rgb(0.16f, 0.34f, 0.08f), Rgb(0.38f, 0.58f, 0.16f), l.tone);
      g = Scale(g, b > 0 ? 1.08f : 0.88f);                                       // folded halves
      g = Mix(g, Rgb(0.55f, 0.70f, 0.30f), Smooth(0.08f, 0.0f, edge) * 0.6f);     // midrib
      const float vein = std::pow(std::fabs(std::sin((a * 7 - edge * 1.5f) * kPi)), 12.0f);
      g = Mix(g, Rgb(0.45f, 0.62f, 0.25f), vein * 0.35f * (1 - edge));
      g = Scale(g, 1 - 0.25f * Smooth(0.7f, 1.0f, edge));
      c = g;
    }
    return c;
  }));
}

std::vector<Image> GrassBlades(const Request& r) {
  struct Blade {
    float x, height, bend, width, tone;
  };
  Random rnd(r.seed);
  std::vector<Blade> blades;
  for (int i = 0; i < 46; ++i)
    blades.push_back({rnd.Unit(), rnd.Range(0.45f, 0.97f), rnd.Range(-0.12f, 0.12f),
                      rnd.Range(0.012f, 0.024f), rnd.Unit()});
  return One(Paint(r, [&](float u, float v) {
    Color c = Rgb(0.22f, 0.36f, 0.10f, 0);
    for (const Blade& b : blades) {
      const float t = (1 - v) / b.height;
      if (t < 0 || t > 1) continue;
      float dx = u - (b.x + b.bend * t * t);
      dx -= std::round(dx);  // tileable across
      const float half = b.width * std::pow(1 - t, 0.7f);
      if (std::fabs(dx) >= half) continue;
      Color g = Mix(Rgb(0.09f, 0.20f, 0.05f), Rgb(0.46f, 0.62f, 0.20f), std::pow(t, 0.7f));
      g = Scale(g, 0.85f + 0.3f * b.tone + (dx > 0 ? 0.08f : -0.05f));
      c = g;
    }
    return c;
  }));
}

float Ellipse(float x, float y, float cx, float cy, float rx, float ry, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  const float lx = ((x - cx) * c + (y - cy) * s) / rx, ly = (-(x - cx) * s + (y - cy) * c) / ry;
  return std::sqrt(lx * lx + ly * ly);
}

// A rounded mass of small leaves for tree crowns and bushes: lit from above, darker inside and
// underneath, a ragged edge of single leaves against the transparent background.
std::vector<Image> Foliage(const Request& r) {
  struct Blade {
    float x, y, angle, length, tone, shade;
  };
  Random rnd(r.seed);
  std::vector<Blade> blades;
  while (blades.size() < 1500) {
    const float x = rnd.Range(0.04f, 0.96f), y = rnd.Range(0.04f, 0.96f);
    const float d = std::hypot(x - 0.5f, (y - 0.52f) * 1.1f);
    // Denser towards the middle, thinning out over a noisy rim that stays clear of the card's
    // edges (a leaf cut by the border, or bled in by the small mip levels, shows the card).
    const float rim = 0.36f + 0.05f * Fbm(x, y, 3, 2, r.seed + 5);
    if (d > rim || rnd.Unit() < Smooth(rim - 0.12f, rim, d) * 0.7f) continue;
    const float depth = d / rim;  // 0 in the middle of the crown, 1 at its edge
    const float light = 0.55f + 0.5f * (0.55f - y) + 0.3f * depth;
    blades.push_back({x, y, rnd.Range(0, 2 * kPi), rnd.Range(0.05f, 0.08f), rnd.Unit(), std::clamp(light, 0.5f, 1.25f)});
  }
  // The inner, darker leaves first; the lit outer ones on top.
  std::sort(blades.begin(), blades.end(), [](const Blade& a, const Blade& b) { return a.shade < b.shade; });
  return One(Paint(r, [&](float u, float v) {
    Color c = Rgb(0.16f, 0.26f, 0.09f, 0);
    for (const Blade& b : blades) {
      if (std::fabs(u - b.x) > b.length || std::fabs(v - b.y) > b.length) continue;
      const float e = Ellipse(u, v, b.x, b.y, b.length * 0.5f, b.length * 0.22f, b.angle);
      if (e >= 1) continue;
      Color g = Mix(Rgb(0.14f, 0.30f, 0.07f), Rgb(0.34f, 0.52f, 0.14f), b.tone);
      g = Scale(g, b.shade * (1.05f - 0.3f * e));
      c = g;
    }
    return c;
  }));
}

// Both wings of a butterfly, mirrored about the vertical centre line (the body).
std::vector<Image> Butterfly(const Request& r) {
  Random rnd(r.seed);
  const Color palettes[] = {Rgb(0.96f, 0.55f, 0.10f), Rgb(0.22f, 0.45f, 0.95f), Rgb(0.98f, 0.86f, 0.25f),
                            Rgb(0.85f, 0.25f, 0.35f)};
  const Color base = palettes[r.seed % 4];
  const Color inner = Mix(base, Rgb(1, 1, 1), 0.35f);
  const float eyeX = rnd.Range(0.42f, 0.5f), eyeY = rnd.Range(0.66f, 0.72f);
  return One(Paint(r, [&](float u, float v) {
    const float x = std::fabs(u - 0.5f) * 2, y = v;
    const float fore = Ellipse(x, y, 0.50f, 0.32f, 0.50f, 0.26f, -0.35f);
    const float hind = Ellipse(x, y, 0.34f, 0.68f, 0.36f, 0.25f, 0.45f);
    const float q = std::min(fore, hind);
    if (x < 0.045f && y > 0.22f && y < 0.82f) return Rgb(0.10f, 0.08f, 0.06f);
    if (q >= 1) return Rgb(base.r, base.g, base.b, 0);
    Color c = Mix(inner, base, Smooth(0.1f, 0.7f, q));
    const float phi = std::atan2(y - 0.5f, x);
    const float vein = Smooth(0.06f, 0.0f, std::fabs(Frac(phi * 7 / kPi) - 0.5f) * 2 - 0.9f + 0.06f);
    c = Mix(c, Rgb(0.12f, 0.08f, 0.05f), vein * 0.6f * Smooth(0.2f, 0.5f, q));
    const float border = Smooth(0.76f, 0.84f, q);
    c = Mix(c, Rgb(0.08f, 0.06f, 0.05f), border);
    const float spotPhase = Frac(phi * 9 / kPi);
    if (q > 0.86f && q < 0.95f && std::fabs(spotPhase - 0.5f) < 0.18f) c = Rgb(0.95f, 0.93f, 0.88f);
    const float eye = std::hypot(x - eyeX, y - eyeY);
    if (eye < 0.07f) c = eye < 0.03f ? Rgb(0.05f, 0.05f, 0.1f) : eye < 0.05f ? Rgb(0.95f, 0.85f, 0.3f) : Rgb(0.1f, 0.08f, 0.06f);
    c.a = Smooth(1.0f, 0.96f, q);
    return c;
  }));
}

struct Entry {
  const char* name;
  Painter painter;
};

const Entry kPainters[] = {
    {"grass", Grass},          {"earth", Earth},
    {"stone", Stone},          {"rock", Rock},
    {"bark", Bark},            {"folds", Folds},
    {"planks", Planks},        {"plaster", Plaster},
    {"rooftiles", RoofTiles},  {"metal", Metal},
    {"cloth", Cloth},          {"water", WaterColour},
    {"glass", Glass},          {"lightmap", LightMap},
    {"waternormals", WaterNormals}, {"stonenormals", StoneNormals},
    {"sky", SkyPanorama},      {"skycube", SkyCube},
    {"environmentcube", EnvironmentCube}, {"specularcube", SpecularCube},
    {"sunhalo", SunHalo},      {"leaves", Leaves},
    {"foliage", Foliage},
    {"waterfall", WaterfallSheet}, {"foam", Foam},
    {"grassblades", GrassBlades}, {"butterfly", Butterfly},
};

}  // namespace

Painter FindPainter(const std::string& name) {
  for (const Entry& e : kPainters) {
    if (name == e.name) return e.painter;
  }
  return nullptr;
}

std::string Names() {
  std::string s;
  for (const Entry& e : kPainters) s += std::string(s.empty() ? "" : ", ") + e.name;
  return s;
}

}  // namespace texgen
