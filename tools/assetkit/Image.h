// A float RGBA picture that the procedural generators paint into and the writers encode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace assetkit {

struct Color {
  float r = 0, g = 0, b = 0, a = 1;
};

Color Mix(const Color& a, const Color& b, float t);
Color Scale(const Color& c, float k);  // colour times k, alpha kept
float Smooth(float e0, float e1, float x);
float Clamp01(float x);

class Image {
 public:
  Image() = default;
  Image(int width, int height, Color fill = {});

  int Width() const { return width_; }
  int Height() const { return height_; }
  Color& At(int x, int y) { return pixels_[static_cast<size_t>(y) * width_ + x]; }
  const Color& At(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
  // Wrapping access for tileable painting.
  Color& Wrapped(int x, int y);

  // Half the size in each direction (never below 1) by averaging, alpha-weighted colour.
  Image Halved() const;
  // 8-bit RGBA bytes, row by row (the order the DXT compressor and PNG writer take).
  std::vector<uint8_t> Rgba8() const;

 private:
  int width_ = 0, height_ = 0;
  std::vector<Color> pixels_;
};

// PNG file bytes (8-bit RGBA), for previews and pack images.
std::vector<uint8_t> EncodePng(const Image& image);

}  // namespace assetkit
