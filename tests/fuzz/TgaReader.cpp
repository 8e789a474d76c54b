// TGA files through the D3DX stand-in's reader.
#include <cstdint>

#include "D3DX9/D3DXPixels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  d3dx::DecodedImage image;
  if (FAILED(d3dx::DecodeTga(data, size, true, &image))) return 0;
  // The first call supplies the size; widening to 64 bits keeps the product from wrapping before
  // the 4194304-pixel limit is checked.
  if (static_cast<uint64_t>(image.width) * image.height <= 2048 * 2048) d3dx::DecodeTga(data, size, false, &image);
  return 0;
}
