// Build-time font generator: renders a TrueType face with FreeType into the renderer's ".fnt"
// bitmap-font format (header, glyph records, kerning records, 32-bit TGA atlas).
//
//   fontgen --face <ttf> --pixels <n> --codepage <1251|1252> --atlas <w>x<h> --out <file>
//
// The glyph set is the single-byte characters 32-126 and 192-255 of the code page. Glyph records
// carry the code-page byte. Kerning records carry UTF-16 units that the reader turns back into a
// byte of the system's ANSI page, so each kerning character is written as the ANSI page's unit for
// the glyph's byte: that way the reader finds the same table entry the glyph record filled.
//
// Output depends only on the face file and the arguments (no time stamps, fixed packing order).
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Windows/Windows.h"

namespace {

struct Glyph {
  unsigned char byte = 0;
  int32_t xOffset = 0, yOffset = 0, x = 0, y = 0, width = 0, height = 0, advance = 0;
  std::vector<uint8_t> coverage;  // width x height
};

struct Kerning {
  uint16_t first, second;
  int32_t amount;
};

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fontgen: %s\n", what.c_str());
  std::exit(1);
}

// The UTF-16 unit of a byte in a single-byte code page.
WCHAR ToUnicode(UINT codePage, unsigned char byte) {
  const char in = static_cast<char>(byte);
  WCHAR out = 0;
  if (MultiByteToWideChar(codePage, 0, &in, 1, &out, 1) != 1) Fail("code page conversion failed");
  return out;
}

int Round26_6(FT_Pos v) { return static_cast<int>((v + 32) >> 6); }
int Floor26_6(FT_Pos v) { return static_cast<int>(v >> 6); }

}  // namespace

int main(int argc, char** argv) {
  std::string facePath, outPath;
  int pixels = 0, atlasW = 0, atlasH = 0;
  UINT codePage = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--face") facePath = value;
    else if (key == "--out") outPath = value;
    else if (key == "--pixels") pixels = std::atoi(value.c_str());
    else if (key == "--codepage") codePage = static_cast<UINT>(std::atoi(value.c_str()));
    else if (key == "--atlas") {
      if (std::sscanf(value.c_str(), "%dx%d", &atlasW, &atlasH) != 2) Fail("bad --atlas " + value);
    } else Fail("unknown argument " + key);
  }
  if (facePath.empty() || outPath.empty() || pixels <= 0 || atlasW <= 0 || atlasH <= 0 ||
      (codePage != 1251 && codePage != 1252))
    Fail("usage: fontgen --face <ttf> --pixels <n> --codepage <1251|1252> --atlas <w>x<h> --out <file>");

  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library)) Fail("FreeType did not start");
  if (FT_New_Face(library, facePath.c_str(), 0, &face)) Fail("cannot open face " + facePath);
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels))) Fail("cannot set the pixel size");

  const int ascender = Round26_6(face->size->metrics.ascender);
  const int descender = Round26_6(face->size->metrics.descender);  // negative
  const int lineHeight = ascender - descender;

  std::vector<unsigned char> bytes;
  for (int c = 32; c <= 126; ++c) bytes.push_back(static_cast<unsigned char>(c));
  for (int c = 192; c <= 255; ++c) bytes.push_back(static_cast<unsigned char>(c));

  // Each glyph cell spans the full line height, so the y offset stays 0 and every glyph of a line
  // shares one baseline; horizontally it covers both the advance and any ink outside it.
  std::vector<Glyph> glyphs;
  std::vector<FT_UInt> indices;
  for (unsigned char b : bytes) {
    const WCHAR u = ToUnicode(codePage, b);
    const FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(u));
    if (index == 0) Fail("the face has no glyph for U+" + std::to_string(u));
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL))
      Fail("cannot render U+" + std::to_string(u));
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    Glyph g;
    g.byte = b;
    g.advance = Round26_6(slot->advance.x);
    const int inkLeft = slot->bitmap_left, inkRight = slot->bitmap_left + static_cast<int>(bm.width);
    const int left = std::min(0, inkLeft), right = std::max(g.advance, inkRight);
    g.xOffset = left;
    g.width = right - left;
    g.height = lineHeight;
    g.coverage.assign(static_cast<size_t>(g.width) * g.height, 0);
    const int top = ascender - slot->bitmap_top;  // row of the bitmap's first line inside the cell
    for (unsigned row = 0; row < bm.rows; ++row) {
      const int y = top + static_cast<int>(row);
      if (y < 0 || y >= g.height) continue;
      for (unsigned col = 0; col < bm.width; ++col) {
        const int x = inkLeft - left + static_cast<int>(col);
        g.coverage[static_cast<size_t>(y) * g.width + x] = bm.buffer[row * bm.pitch + col];
      }
    }
    glyphs.push_back(std::move(g));
    indices.push_back(index);
  }

  // Shelf packing in glyph order; a 2-pixel gutter keeps linear filtering from bleeding.
  const int gutter = 2;
  int penX = gutter, penY = gutter;
  for (Glyph& g : glyphs) {
    if (penX + g.width + gutter > atlasW) {
      penX = gutter;
      penY += lineHeight + gutter;
    }
    if (penY + g.height + gutter > atlasH || g.width + 2 * gutter > atlasW)
      Fail("the glyphs do not fit the atlas");
    g.x = penX;
    g.y = penY;
    penX += g.width + gutter;
  }

  std::vector<Kerning> kerning;
  if (FT_HAS_KERNING(face)) {
    for (size_t i = 0; i < glyphs.size(); ++i)
      for (size_t j = 0; j < glyphs.size(); ++j) {
        FT_Vector k;
        if (FT_Get_Kerning(face, indices[i], indices[j], FT_KERNING_DEFAULT, &k)) continue;
        const int amount = Floor26_6(k.x + 32);
        if (amount == 0) continue;
        kerning.push_back({static_cast<uint16_t>(ToUnicode(CP_ACP, glyphs[i].byte)),
                           static_cast<uint16_t>(ToUnicode(CP_ACP, glyphs[j].byte)), amount});
      }
  }

  // Atlas: uncompressed 32-bit TGA, top-down rows, white with the coverage in alpha.
  std::vector<uint8_t> image(18, 0);
  image[2] = 2;
  image[12] = static_cast<uint8_t>(atlasW);
  image[13] = static_cast<uint8_t>(atlasW >> 8);
  image[14] = static_cast<uint8_t>(atlasH);
  image[15] = static_cast<uint8_t>(atlasH >> 8);
  image[16] = 32;
  image[17] = 0x28;  // 8 alpha bits, top-left origin
  std::vector<uint8_t> alpha(static_cast<size_t>(atlasW) * atlasH, 0);
  for (const Glyph& g : glyphs)
    for (int y = 0; y < g.height; ++y)
      std::memcpy(&alpha[static_cast<size_t>(g.y + y) * atlasW + g.x], &g.coverage[static_cast<size_t>(y) * g.width],
                  static_cast<size_t>(g.width));
  for (uint8_t a : alpha) {
    image.push_back(255);
    image.push_back(255);
    image.push_back(255);
    image.push_back(a);
  }

  std::vector<uint8_t> out;
  out.insert(out.end(), {'f', 'n', 't', '0', '0', 0, 0, 0});
  Put32(out, static_cast<uint32_t>(lineHeight));
  Put32(out, static_cast<uint32_t>(atlasW));
  Put32(out, static_cast<uint32_t>(atlasH));
  Put32(out, static_cast<uint32_t>(image.size()));
  Put32(out, static_cast<uint32_t>(glyphs.size()));
  Put32(out, static_cast<uint32_t>(kerning.size()));
  for (const Glyph& g : glyphs) {
    out.insert(out.end(), {g.byte, 0, 0, 0});
    for (int32_t v : {g.xOffset, g.yOffset, g.x, g.y, g.width, g.height, g.advance})
      Put32(out, static_cast<uint32_t>(v));
  }
  for (const Kerning& k : kerning) {
    Put16(out, k.first);
    Put16(out, k.second);
    Put32(out, static_cast<uint32_t>(k.amount));
  }
  out.insert(out.end(), image.begin(), image.end());

  const std::string tmp = outPath + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) Fail("cannot write " + tmp);
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), outPath.c_str()) != 0) Fail("cannot write " + outPath);

  FT_Done_Face(face);
  FT_Done_FreeType(library);
  std::printf("fontgen: %s: line height %d, %zu glyphs, %zu kerning pairs\n", outPath.c_str(), lineHeight,
              glyphs.size(), kerning.size());
  return 0;
}
