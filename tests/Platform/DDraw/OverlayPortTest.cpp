// The overlay port's copy into an image of the X server, which may be smaller than asked for.
#include <gtest/gtest.h>

#include <vector>

#include "DDraw/OverlayPort.h"

using Platform::ddraw::CopyPictureRows;
using Platform::ddraw::OverlayPort;

TEST(OverlayPort, OnlyWhatBothThePictureAndTheImageHoldIsCopied) {
  // A 4-row picture of 8 bytes a row, each byte its row number plus one.
  std::vector<BYTE> bytes(4 * 8);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i / 8 + 1);
  OverlayPort::Picture p;
  p.width = 4;
  p.height = 4;
  p.pitch = 8;
  p.bytes = bytes.data();
  const struct {
    const char* what;
    int offset, pitch, rows;
    size_t size;
    int copied;
  } kCases[] = {
      {"the image asked for", 0, 8, 4, 32, 4},
      {"fewer rows", 0, 8, 2, 16, 2},
      {"narrower rows", 0, 4, 4, 16, 4},
      {"wider rows", 0, 12, 4, 48, 4},
      {"a plane offset", 6, 8, 4, 38, 4},
      {"a data size short of its rows", 0, 8, 4, 20, 2},
      {"an offset past the data", 64, 8, 4, 32, 0},
  };
  for (const auto& c : kCases) {
    std::vector<BYTE> image(c.size + 16, 0xEE);  // the tail guards against writing past size
    EXPECT_EQ(CopyPictureRows(p, image.data(), c.size, c.offset, c.pitch, c.rows), c.copied) << c.what;
    for (size_t i = c.size; i < image.size(); ++i) ASSERT_EQ(image[i], 0xEE) << c.what << ": written past at " << i;
    for (int y = 0; y < c.copied; ++y)
      for (int x = 0; x < std::min(8, c.pitch); ++x)
        EXPECT_EQ(image[static_cast<size_t>(c.offset + y * c.pitch + x)], y + 1) << c.what << " row " << y;
  }
}
