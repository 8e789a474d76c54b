// Authors small ".fnt" files in memory for the font and text tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hmtest {

struct FontGlyphRecord {
  uint16_t character;  // a byte, or a UTF-16 unit with the wide flag
  int32_t xOffset, yOffset, x, y, width, height, advance;
};
struct FontKerningRecord {
  uint16_t first, second;
  int32_t amount;
};

inline void PutLE(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// An uncompressed, top-down 32-bit TGA of the given ARGB pixels.
inline std::string MakeTga(int width, int height, const std::vector<uint32_t>& argb) {
  std::string out(18, '\0');
  out[2] = 2;
  out[12] = static_cast<char>(width & 0xff);
  out[13] = static_cast<char>(width >> 8);
  out[14] = static_cast<char>(height & 0xff);
  out[15] = static_cast<char>(height >> 8);
  out[16] = 32;
  out[17] = 0x28;
  for (uint32_t c : argb) PutLE(out, c, 4);  // B, G, R, A
  return out;
}

struct FontFile {
  bool wide = false;
  int32_t lineHeight = 16;
  int32_t atlasWidth = 16, atlasHeight = 16;
  std::vector<FontGlyphRecord> glyphs;
  std::vector<FontKerningRecord> kerning;
  std::string image;  // empty: an opaque white atlas of the atlas size

  std::string Bytes() const {
    std::string img = image;
    if (img.empty() && atlasWidth > 0 && atlasHeight > 0)
      img = MakeTga(atlasWidth, atlasHeight, std::vector<uint32_t>(size_t(atlasWidth) * atlasHeight, 0xFFFFFFFFu));
    std::string out = "fnt0";
    out += wide ? '1' : '0';
    out.append(3, '\0');
    PutLE(out, static_cast<uint32_t>(lineHeight), 4);
    PutLE(out, static_cast<uint32_t>(atlasWidth), 4);
    PutLE(out, static_cast<uint32_t>(atlasHeight), 4);
    PutLE(out, static_cast<uint32_t>(img.size()), 4);
    PutLE(out, static_cast<uint32_t>(glyphs.size()), 4);
    PutLE(out, static_cast<uint32_t>(kerning.size()), 4);
    for (const FontGlyphRecord& g : glyphs) {
      PutLE(out, g.character, wide ? 2 : 1);
      out.append(wide ? 2 : 3, '\0');
      for (int32_t v : {g.xOffset, g.yOffset, g.x, g.y, g.width, g.height, g.advance})
        PutLE(out, static_cast<uint32_t>(v), 4);
    }
    for (const FontKerningRecord& k : kerning) {
      PutLE(out, k.first, 2);
      PutLE(out, k.second, 2);
      PutLE(out, static_cast<uint32_t>(k.amount), 4);
    }
    return out + img;
  }
};

// The tests' tiny font: A, V, W and the space, kerning A-V -2, V-A -1, A-W -3, line height 16.
inline FontFile TinyFont() {
  FontFile f;
  f.glyphs = {
      {'A', 1, 2, 0, 0, 8, 12, 10},
      {'V', 0, 2, 8, 0, 8, 12, 9},
      {'W', 0, 0, 0, 12, 12, 4, 13},
      {' ', 0, 0, 12, 12, 4, 4, 5},
  };
  f.kerning = {{'A', 'V', -2}, {'V', 'A', -1}, {'A', 'W', -3}};
  return f;
}

}  // namespace hmtest
