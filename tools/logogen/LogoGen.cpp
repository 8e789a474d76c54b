// Build-time logo generator: draws the loading screen's 480 x 480 picture (a moonlit mere below
// hills, the product name above it) and writes it as a baseline JPEG.
//
//   logogen --face <ttf> --out <file.jpg>
//
// Pure arithmetic on the pixel grid plus FreeType for the name, so the output is the same on
// every build of the same libraries.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const int kSize = 480;

struct Rgb {
  float r, g, b;
};

// The clamp means a weight outside 0..1 gives one of the two end colours, so callers may pass
// ratios that overshoot.
Rgb Mix(Rgb a, Rgb b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// The clamped fraction goes through 3t^2 - 2t^3, which is flat at both ends. e0 and e1 must
// differ, as their difference divides. With 32.5, 35.5 and x = 34, t is 0.5 and so is the result.
float Smooth(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "logogen: %s\n", what.c_str());
  std::exit(1);
}

// Height of the hill line (pixels from the top) at column x.
float Hills(float x) {
  // y grows downwards, so a positive sine raises the hill. The three waves together keep the line
  // between 189 and 311.
  return 250.0f - 38.0f * std::sin(x * 0.011f + 0.6f) - 17.0f * std::sin(x * 0.031f + 2.0f) -
         6.0f * std::sin(x * 0.083f);
}

const float kShore = 300.0f;                 // water line
const float kMoonX = 300.0f, kMoonY = 150.0f, kMoonR = 34.0f;

Rgb Sky(float x, float y) {
  const Rgb top{0.04f, 0.07f, 0.16f}, horizon{0.20f, 0.27f, 0.42f};
  Rgb c = Mix(top, horizon, y / kShore);
  const float d = std::hypot(x - kMoonX, y - kMoonY);
  // The glow is 0.35 at the moon's rim and about 0.13 sixty pixels outside it; the max stops it
  // growing inside the disc.
  const float glow = std::exp(-std::max(0.0f, d - kMoonR) / 60.0f) * 0.35f;
  c = Mix(c, {0.85f, 0.88f, 0.80f}, glow);
  // Blended last so that the disc covers the glow, with its rim fading over 3 pixels.
  const float disc = 1.0f - Smooth(kMoonR - 1.5f, kMoonR + 1.5f, d);
  return Mix(c, {0.96f, 0.95f, 0.86f}, disc);
}

Rgb Scene(float x, float y) {
  if (y < kShore) {
    if (y > Hills(x)) {
      // Runs from 0 at the ridge towards 1 at the shore; the added 1 keeps the divisor away from
      // zero where the ridge nearly meets the water.
      const float shade = (y - Hills(x)) / (kShore - Hills(x) + 1.0f);
      return Mix({0.05f, 0.08f, 0.10f}, {0.02f, 0.03f, 0.05f}, shade);
    }
    return Sky(x, y);
  }
  // Water: the sky mirrored about the shore, darkened and broken into ripples.
  const float depth = y - kShore;
  // A sideways shift of the mirrored picture, up to 1.5 pixels at the shore and about 8.7 at the
  // bottom edge.
  const float ripple = std::sin(depth * 0.9f + std::sin(x * 0.05f) * 2.0f) * (1.5f + depth * 0.04f);
  const float my = std::max(0.0f, kShore - depth * 0.9f);
  // The hill's reflection reaches as far below the shore as the ridge stands above it: a ridge at
  // y = 220 is mirrored down to y = 380.
  Rgb c = y - kShore < kShore - Hills(x + ripple) ? Mix({0.05f, 0.08f, 0.10f}, {0.02f, 0.03f, 0.05f}, 0.5f)
                                                   : Sky(x + ripple, my);
  return Mix(c, {0.01f, 0.02f, 0.05f}, 0.35f + depth / 400.0f);
}

}  // namespace

int main(int argc, char** argv) {
  std::string facePath, outPath;
  // Arguments are read in pairs, so a last key without its value is not stored and the check for
  // empty paths reports it.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--face") facePath = argv[i + 1];
    else if (key == "--out") outPath = argv[i + 1];
    else Fail("unknown argument " + key);
  }
  if (facePath.empty() || outPath.empty()) Fail("usage: logogen --face <ttf> --out <file.jpg>");

  // Four samples a pixel smooth the hill and moon edges.
  std::vector<Rgb> img(kSize * kSize);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      Rgb sum{0, 0, 0};
      for (int s = 0; s < 4; ++s) {
        // Bit 0 of s picks the column and bit 1 the row, giving offsets of 0.25 and 0.75 each way.
        const Rgb c = Scene(x + 0.25f + 0.5f * (s & 1), y + 0.25f + 0.5f * (s >> 1));
        sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
      }
      img[y * kSize + x] = {sum.r / 4, sum.g / 4, sum.b / 4};
    }

  // The name, centred in the lower third.
  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library) || FT_New_Face(library, facePath.c_str(), 0, &face))
    Fail("cannot open face " + facePath);
  FT_Set_Pixel_Sizes(face, 0, 44);
  const std::string name = "HOLLOWMERE";
  // A first pass adds up the advances, which FreeType gives in 64ths of a pixel, plus 2 pixels of
  // spacing. The drawing pass must step the pen by the same sum or the name leaves the centre.
  int width = 0;
  for (char ch : name) {
    FT_Load_Char(face, static_cast<FT_ULong>(ch), FT_LOAD_DEFAULT);
    width += static_cast<int>(face->glyph->advance.x >> 6) + 2;
  }
  int penX = (kSize - width) / 2;
  const int baseline = 420;
  for (char ch : name) {
    if (FT_Load_Char(face, static_cast<FT_ULong>(ch), FT_LOAD_RENDER)) Fail("cannot render the name");
    const FT_GlyphSlot g = face->glyph;
    for (unsigned row = 0; row < g->bitmap.rows; ++row)
      for (unsigned col = 0; col < g->bitmap.width; ++col) {
        const int x = penX + g->bitmap_left + static_cast<int>(col);
        const int y = baseline - g->bitmap_top + static_cast<int>(row);
        if (x < 0 || y < 0 || x >= kSize || y >= kSize) continue;
        // Rows are pitch bytes apart, which may exceed the width. Each byte is the glyph's
        // coverage, used as the blend weight.
        const float a = g->bitmap.buffer[row * g->bitmap.pitch + col] / 255.0f;
        img[y * kSize + x] = Mix(img[y * kSize + x], {0.92f, 0.40f, 0.30f}, a);
      }
    penX += static_cast<int>(g->advance.x >> 6) + 2;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);

  // Written under a temporary name and renamed only after a successful close, so a failed write
  // does not leave a partial picture at the output path.
  const std::string tmp = outPath + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) Fail("cannot write " + tmp);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  // The error handler must be in place before jpeg_create_compress, which can already report
  // through it.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = kSize;
  cinfo.image_height = kSize;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set first; they also reset the
  // quantisation tables, so the quality comes after.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> line(kSize * 3);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const Rgb c = img[y * kSize + x];
      line[x * 3 + 0] = static_cast<JSAMPLE>(std::lround(std::clamp(c.r, 0.0f, 1.0f) * 255));
      line[x * 3 + 1] = static_cast<JSAMPLE>(std::lround(std::clamp(c.g, 0.0f, 1.0f) * 255));
      line[x * 3 + 2] = static_cast<JSAMPLE>(std::lround(std::clamp(c.b, 0.0f, 1.0f) * 255));
    }
    JSAMPROW row = line.data();
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  if (std::fclose(f) != 0 || std::rename(tmp.c_str(), outPath.c_str()) != 0) Fail("cannot write " + outPath);
  return 0;
}
