// The DDS writer and the procedural painters: files the texture loader can read (sizes, mip
// chains, cube faces, pixel order), pictures with texture rather than flat colour, seamless
// tiling where a material repeats, cut-outs with real alpha, and reproducible output.
#include <gtest/gtest.h>
#include <squish.h>

#include <cmath>
#include <string>

#include "AssetsTestSupport.h"
#include "Dds.h"
#include "Painters.h"

namespace {

using assetkit::Color;
using assetkit::DdsFormat;
using assetkit::Image;

// The weights add up to 1, so a grey of value v has luma v. Alpha is left out: a fully clear pixel
// still counts with the colour stored under it.
float Luma(const Color& c) { return 0.3f * c.r + 0.59f * c.g + 0.11f * c.b; }

// What one painter has to deliver: along which axes it repeats without a seam, whether it is cut
// out by alpha, and how many images it returns, six for a cube.
struct PainterCase {
  const char* name;
  bool tilesU, tilesV;
  bool cutout;  // alpha 0 around an opaque shape
  int faces;
  // Rows that give no value keep 0.015. Smoother pictures carry a lower limit of their own, and
  // the 0 of the sun halo asks for no luminance variation at all.
  float contrast = 0.015f;  // least standard deviation of the luminance
};

const PainterCase kPainters[] = {
    {"grass", true, true, false, 1},        {"earth", true, true, false, 1},
    {"stone", true, true, false, 1},        {"bark", true, true, false, 1},
    {"rock", true, true, false, 1},         {"folds", true, true, false, 1},
    {"planks", true, true, false, 1},       {"plaster", true, true, false, 1},
    {"rooftiles", true, true, false, 1},    {"metal", true, true, false, 1, 0.005f},
    {"cloth", true, true, false, 1, 0.005f},        {"water", true, true, false, 1, 0.005f},
    {"waternormals", true, true, false, 1}, {"stonenormals", true, true, false, 1},
    {"sky", true, false, false, 1},         {"lightmap", false, false, false, 1},
    {"sunhalo", false, false, false, 1, 0.0f},     {"leaves", false, false, true, 1},
    {"grassblades", true, false, true, 1},  {"butterfly", false, false, true, 1},
    {"glass", true, true, false, 1, 0.003f},        {"skycube", false, false, false, 6},
    {"environmentcube", false, false, false, 6}, {"specularcube", false, false, false, 6},
};

// Mean step across the wrap (last column to first) against the mean step between neighbouring
// columns inside the picture: about 1 when the picture tiles, far above when it does not.
double WrapRatio(const Image& img, bool acrossU) {
  // n counts the pixels along the tested axis and m the lines across it; the lambda swaps the
  // coordinates so that the same loops serve columns and rows. n must be at least 2, because the
  // result divides by n - 1 steps.
  const int n = acrossU ? img.Width() : img.Height(), m = acrossU ? img.Height() : img.Width();
  auto at = [&](int i, int j) { return Luma(acrossU ? img.At(i, j) : img.At(j, i)); };
  double inside = 0, wrap = 0;
  for (int j = 0; j < m; ++j) {
    wrap += std::fabs(at(n - 1, j) - at(0, j));
    for (int i = 0; i + 1 < n; ++i) inside += std::fabs(at(i + 1, j) - at(i, j));
  }
  // Both sums become means first: a 128 x 128 picture has 128 wrap steps but 128 * 127 = 16256
  // inner ones. The 1e-4 keeps a picture without inner steps from dividing by zero. A wrap mean of
  // 0.02 over an inner mean of 0.0199 gives 1.
  return (wrap / m) / (inside / (static_cast<double>(m) * (n - 1)) + 1e-4);
}

TEST(Painters, PaintTexturedTileableAndCutOutPictures) {
  for (const PainterCase& p : kPainters) {
    SCOPED_TRACE(p.name);
    const texgen::Painter painter = texgen::FindPainter(p.name);
    ASSERT_NE(painter, nullptr);
    texgen::Request request;
    request.width = request.height = 128;
    const std::vector<Image> faces = painter(request);
    // Fatal, because the wrap checks below index faces[0].
    ASSERT_EQ(static_cast<int>(faces.size()), p.faces);
    // Over all faces together: a cube may have a plain face (the haze below the horizon).
    double sum = 0, sq = 0, n = 0;
    int clear = 0, solid = 0;
    for (const Image& img : faces) {
      ASSERT_EQ(img.Width(), 128);
      for (int y = 0; y < img.Height(); ++y) {
        for (int x = 0; x < img.Width(); ++x) {
          const Color& c = img.At(x, y);
          sum += Luma(c);
          sq += Luma(c) * Luma(c);
          // Pixels with alpha from 0.1 to 0.9, the soft rims, count as neither clear nor solid. At
          // 128 x 128 a cut-out needs more than 1638 clear and more than 819 solid pixels.
          clear += c.a < 0.1f;
          solid += c.a > 0.9f;
          n += 1;
        }
      }
    }
    const double mean = sum / n;
    // Standard deviation as the root of the mean square minus the squared mean. Half the pixels at
    // 0.4 and half at 0.6 give 0.26 - 0.25 = 0.01, so 0.1.
    EXPECT_GE(std::sqrt(sq / n - mean * mean), p.contrast) << "a flat picture";
    if (p.cutout) {
      EXPECT_GT(clear, n * 0.1);
      EXPECT_GT(solid, n * 0.05);
    }
    if (p.tilesU) {
      EXPECT_LT(WrapRatio(faces[0], true), 2.5);
    }
    if (p.tilesV) {
      EXPECT_LT(WrapRatio(faces[0], false), 2.5);
    }
  }
}

// Proves that the limit of 2.5 used for the tiling painters can be exceeded; a measure that stayed
// low for every picture would make those checks meaningless.
TEST(Painters, TheWrapMeasureFindsASeam) {
  texgen::Request request;
  request.width = request.height = 128;
  // The sky panorama runs from zenith to nadir: it tiles round but not from top to bottom.
  const Image sky = texgen::FindPainter("sky")(request)[0];
  EXPECT_GT(WrapRatio(sky, false), 2.5);
}

TEST(Painters, CubeFacesFaceTheirDirections) {
  texgen::Request request;
  request.width = request.height = 32;
  const std::vector<Image> env = texgen::FindPainter("environmentcube")(request);
  // Returns channel sums without dividing by the pixel count. That is enough here, since only
  // channels of the same face are compared with each other.
  auto mean = [](const Image& img) {
    Color s{0, 0, 0, 0};
    for (int y = 0; y < img.Height(); ++y) {
      for (int x = 0; x < img.Width(); ++x) {
        s.r += img.At(x, y).r;
        s.g += img.At(x, y).g;
        s.b += img.At(x, y).b;
      }
    }
    return s;
  };
  // Cube faces are indexed in Direct3D order, +X, -X, +Y, -Y, +Z, -Z, so 2 is up, 3 is down and 4
  // is a side.
  const Color up = mean(env[2]), down = mean(env[3]), side = mean(env[4]);
  EXPECT_GT(up.b, up.g) << "+Y is the sky";
  EXPECT_GT(down.g, down.b) << "-Y is the land";
  // A side face shows sky in its upper half and land in its lower half (rows run downwards).
  EXPECT_GT(Luma(env[4].At(16, 2)), Luma(env[4].At(16, 29)));
  (void)side;
}

TEST(Painters, NormalMapsHoldUnitNormalsFacingOut) {
  texgen::Request request;
  request.width = request.height = 64;
  for (const char* name : {"waternormals", "stonenormals"}) {
    SCOPED_TRACE(name);
    const Image img = texgen::FindPainter(name)(request)[0];
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) {
        const Color& c = img.At(x, y);
        // Maps the stored 0..1 back to -1..1: the colour (0.5, 0.5, 1) is the normal (0, 0, 1).
        // The length tolerance is tighter than 8-bit storage would allow, where rounding blue by
        // 1/510 already moves the squared length by about 0.008. A nz above 0.2 means blue above
        // 0.6.
        const float nx = c.r * 2 - 1, ny = c.g * 2 - 1, nz = c.b * 2 - 1;
        ASSERT_NEAR(nx * nx + ny * ny + nz * nz, 1.0f, 1e-3f);
        ASSERT_GT(nz, 0.2f);
      }
    }
  }
}

// The glow fills the middle 15 % of the sprite (the tuning draws it over 4000 pixels wide).
TEST(Painters, TheSunHaloFadesFromItsCentreToClearEdges) {
  texgen::Request request;
  request.width = request.height = 256;
  const Image halo = texgen::FindPainter("sunhalo")(request)[0];
  // 0.15 * 128 is 19.2, cut to 19. The samples below go down one column at 0, 6, 12 and 21 pixels
  // from the centre: alpha must fall at each of the first three, still show at 12 and be gone at
  // 21.
  const int c = 128, glow = 19;  // 0.15 of the half width
  EXPECT_GT(halo.At(c, c).a, 0.95f);
  EXPECT_GT(halo.At(c, c).a, halo.At(c, c + glow / 3).a);
  EXPECT_GT(halo.At(c, c + glow / 3).a, halo.At(c, c + 2 * glow / 3).a);
  EXPECT_GT(halo.At(c, c + 2 * glow / 3).a, 0.01f);
  EXPECT_LT(halo.At(c, c + glow + 2).a, 0.01f);
  // Visible alpha on the border would show the square outline of the sprite.
  for (int i = 0; i < 256; ++i) {
    EXPECT_LT(halo.At(i, 0).a, 0.01f);
    EXPECT_LT(halo.At(0, i).a, 0.01f);
  }
}

// Bytes of one mip level of one face. Compressed formats store whole 4 x 4 blocks, so sides round
// up: a 2 x 1 level still takes one block, 8 bytes in DXT1 and 16 in DXT3 or DXT5.
size_t LevelSize(int w, int h, DdsFormat f) {
  if (f == DdsFormat::kA8R8G8B8 || f == DdsFormat::kX8R8G8B8) return static_cast<size_t>(w) * h * 4;
  const size_t blocks = static_cast<size_t>((w + 3) / 4) * ((h + 3) / 4);
  return blocks * (f == DdsFormat::kDxt1 ? 8 : 16);
}

TEST(DdsWriter, WritesHeadersChainsAndFacesOfEveryFormat) {
  struct Case {
    const char* format;
    int w, h, faces;
    bool mips;
    uint32_t fourCC;
  };
  // A fourCC of 0 marks the uncompressed formats, which are told apart by bit count and alpha flag
  // instead. The 5 x 3 row covers odd sides in a mip chain, the 12 x 20 row a file without one.
  const Case cases[] = {
      {"dxt1", 64, 32, 1, true, 0x31545844},  {"dxt3", 64, 32, 1, true, 0x33545844},
      {"dxt5", 64, 32, 1, true, 0x35545844},  {"argb", 64, 32, 1, true, 0},
      {"xrgb", 16, 16, 6, true, 0},           {"dxt1", 16, 16, 6, true, 0x31545844},
      {"dxt5", 12, 20, 1, false, 0x35545844}, {"argb", 5, 3, 1, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                 " faces " + std::to_string(c.faces));
    const DdsFormat format = assetkit::ParseDdsFormat(c.format);
    std::vector<Image> faces(c.faces, Image(c.w, c.h, {0.2f, 0.4f, 0.6f, 0.5f}));
    const std::vector<uint8_t> dds = assetkit::EncodeDds(faces, format, c.mips);
    assetkit::DdsInfo info;
    ASSERT_TRUE(assetkit::ReadDdsInfo(dds, &info));
    EXPECT_EQ(info.width, c.w);
    EXPECT_EQ(info.height, c.h);
    EXPECT_EQ(info.cube, c.faces == 6);
    EXPECT_EQ(info.fourCC, c.fourCC);
    // The 4-byte magic and the 124-byte header come before the pixels.
    size_t expected = 128;
    int levels = 0;
    // Each side halves, rounding down, and stops at 1 until the other gets there too. 64 x 32
    // gives 7 levels; 5 x 3 gives 5 x 3, 2 x 1 and 1 x 1, so 128 + 60 + 8 + 4 = 200 bytes in argb.
    for (int w = c.w, h = c.h;; w = std::max(1, w / 2), h = std::max(1, h / 2)) {
      expected += LevelSize(w, h, format) * c.faces;
      ++levels;
      if (!c.mips || (w == 1 && h == 1)) break;
    }
    EXPECT_EQ(info.mipCount, levels);
    EXPECT_EQ(dds.size(), expected);
    if (!c.fourCC) {
      EXPECT_EQ(info.bitCount, 32u);
      EXPECT_EQ(info.alphaPixels, std::string(c.format) == "argb");
    }
  }
}

TEST(DdsWriter, PixelsComeBackInTheirChannels) {
  // The channels all differ, so a swapped pair shows. Values round to the nearest byte: 0.5 * 255
  // = 127.5 becomes 128 and 0.25 * 255 = 63.75 becomes 64.
  Image img(8, 8, {1.0f, 0.5f, 0.0f, 0.25f});
  const std::vector<uint8_t> argb = assetkit::EncodeDds({img}, DdsFormat::kA8R8G8B8, false);
  // A8R8G8B8 little-endian: blue, green, red, alpha in memory.
  EXPECT_EQ(argb[128], 0);
  EXPECT_EQ(argb[129], 128);
  EXPECT_EQ(argb[130], 255);
  EXPECT_EQ(argb[131], 64);
  const std::vector<uint8_t> xrgb = assetkit::EncodeDds({img}, DdsFormat::kX8R8G8B8, false);
  // The unused byte is written as 255, not as the image's alpha of 0.25.
  EXPECT_EQ(xrgb[131], 255);
  const std::vector<uint8_t> dxt5 = assetkit::EncodeDds({img}, DdsFormat::kDxt5, false);
  uint8_t rgba[8 * 8 * 4];
  // squish gives back red first, unlike the blue-first bytes above. DXT5 is lossy, hence the
  // tolerance of 8.
  squish::DecompressImage(rgba, 8, 8, dxt5.data() + 128, squish::kDxt5);
  EXPECT_NEAR(rgba[0], 255, 8);
  EXPECT_NEAR(rgba[1], 128, 8);
  EXPECT_NEAR(rgba[2], 0, 8);
  EXPECT_NEAR(rgba[3], 64, 8);
}

TEST(DdsWriter, RefusesFacesItCannotHold) {
  // Two square faces fail by their count alone, neither one picture nor a cube; the six below fail
  // because cube faces must be square.
  EXPECT_THROW(assetkit::EncodeDds({Image(4, 4), Image(4, 4)}, DdsFormat::kDxt1, true), std::runtime_error);
  EXPECT_THROW(assetkit::EncodeDds(std::vector<Image>(6, Image(8, 4)), DdsFormat::kDxt1, true),
               std::runtime_error);
  EXPECT_THROW(assetkit::ParseDdsFormat("dxt2"), std::runtime_error);
}

TEST(TextureTool, TwoRunsWriteTheSameBytesAndBadArgumentsWriteNothing) {
  const std::string dir = hmtest::MakeTempDir("textures");
  for (const char* painter : {"stone", "environmentcube", "butterfly"}) {
    SCOPED_TRACE(painter);
    const std::string a = dir + "/a_" + painter + ".dds", b = dir + "/b_" + painter + ".dds";
    ASSERT_EQ(assetstest::RunTool("texgen", {painter, "--size", "64", "--format", "dxt5", "--out", a}), 0);
    ASSERT_EQ(assetstest::RunTool("texgen", {painter, "--size", "64", "--format", "dxt5", "--out", b}), 0);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both binary files.
    EXPECT_TRUE(hmtest::ReadFile(a) == hmtest::ReadFile(b));
  }
  std::string errors;
  EXPECT_EQ(assetstest::RunTool("texgen", {"marble", "--size", "64", "--out", dir + "/m.dds"}, &errors), 1);
  EXPECT_NE(errors.find("unknown painter 'marble'"), std::string::npos) << errors;
  EXPECT_EQ(assetstest::RunTool("texgen", {"stone", "--size", "0", "--out", dir + "/z.dds"}, &errors), 1);
  // Checked after both refused runs: an unknown painter and a size of 0 must leave no bytes at the
  // output path, besides returning 1.
  EXPECT_EQ(hmtest::ReadFile(dir + "/m.dds"), "");
  EXPECT_EQ(hmtest::ReadFile(dir + "/z.dds"), "");
}

}  // namespace
