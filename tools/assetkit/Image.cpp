/*
 * Holds the colour arithmetic and the float picture behind the asset writers. Values stay
 * unclamped floats while painting and halving; Rgba8 alone clamps and rounds them to bytes, and
 * EncodePng takes its pixels from there.
 */
#include "Image.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace assetkit {

Color Mix(const Color& a, const Color& b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
          a.a + (b.a - a.a) * t};
}

Color Scale(const Color& c, float k) { return {c.r * k, c.g * k, c.b * k, c.a}; }

float Clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

// Cubic ramp from 0 at e0 to 1 at e1, flat at both ends; the edges must differ. Smooth(0, 4, 1)
// has t = 0.25 and gives 0.15625.
float Smooth(float e0, float e1, float x) {
  const float t = Clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

Image::Image(int width, int height, Color fill)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height, fill) {}

// C++ remainders keep the sign, hence the correction: at width 8, x = -9 leaves -1 and becomes 7.
// The image must not be empty.
Color& Image::Wrapped(int x, int y) {
  x %= width_;
  y %= height_;
  return At(x < 0 ? x + width_ : x, y < 0 ? y + height_ : y);
}

Image Image::Halved() const {
  const int w = std::max(1, width_ / 2), h = std::max(1, height_ / 2);
  Image out(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Color sum{0, 0, 0, 0};
      float weight = 0;
      int n = 0;
      for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
          // The clamp matters once a side is 1 and both samples must read the same row or column.
          // An odd side drops its last one: width 5 gives 2, reading columns 0 to 3.
          const int sx = std::min(width_ - 1, x * 2 + i), sy = std::min(height_ - 1, y * 2 + j);
          const Color& c = At(sx, sy);
          // Colour weighted by alpha so transparent texels do not darken the edges of cut-outs.
          const float wgt = c.a + 1e-4f;
          sum.r += c.r * wgt;
          sum.g += c.g * wgt;
          sum.b += c.b * wgt;
          sum.a += c.a;
          weight += wgt;
          ++n;
        }
      }
      out.At(x, y) = {sum.r / weight, sum.g / weight, sum.b / weight, sum.a / n};
    }
  }
  return out;
}

std::vector<uint8_t> Image::Rgba8() const {
  std::vector<uint8_t> bytes(pixels_.size() * 4);
  // Rounds to nearest, so 0.5 becomes 127.5 and then 128.
  auto q = [](float v) { return static_cast<uint8_t>(std::lround(Clamp01(v) * 255.0f)); };
  for (size_t i = 0; i < pixels_.size(); ++i) {
    bytes[i * 4 + 0] = q(pixels_[i].r);
    bytes[i * 4 + 1] = q(pixels_[i].g);
    bytes[i * 4 + 2] = q(pixels_[i].b);
    bytes[i * 4 + 3] = q(pixels_[i].a);
  }
  return bytes;
}

std::vector<uint8_t> EncodePng(const Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.Width());
  png.height = static_cast<png_uint_32>(image.Height());
  png.format = PNG_FORMAT_RGBA;
  const std::vector<uint8_t> rgba = image.Rgba8();
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size needed; the second call writes and sets the
  // size used, to which the vector is then trimmed. A row stride of 0 means tightly packed rows.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, rgba.data(), 0, nullptr))
    throw std::runtime_error(std::string("PNG encoding failed: ") + png.message);
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, rgba.data(), 0, nullptr))
    throw std::runtime_error(std::string("PNG encoding failed: ") + png.message);
  out.resize(size);
  return out;
}

}  // namespace assetkit
