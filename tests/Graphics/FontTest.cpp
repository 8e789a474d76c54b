// Bitmap fonts: the ".fnt" reader on good and hostile files, the text layout on a tiny authored
// font, and the fonts the build renders.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Graphics/CDeviceStateCache.h"
#include "Graphics/CachedText.h"
#include "Graphics/Font.h"
#include "FontBuilder.h"
#include "common/HeadlessDevice.h"
#include "common/TestSupport.h"
#include "Utils/CLogFile.h"

namespace {

using hmtest::FontFile;
using hmtest::TinyFont;

// Parses from a heap copy of exactly the file's size, so that a read past the end is a
// memory error under the address sanitizer.
bool LoadExact(Font& font, const std::string& bytes) {
  // An empty file still gets a one-byte buffer but is passed with length 0, so the reader has to
  // turn it down by its length.
  std::unique_ptr<unsigned char[]> copy(new unsigned char[bytes.size() ? bytes.size() : 1]);
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  return font.LoadFromMemory(copy.get(), bytes.size());
}

// Overwrites four bytes in place, lowest byte first, as the file format stores its numbers. The
// string must already reach offset + 4.
void SetLE(std::string& bytes, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

class FontFiles : public hmtest::HeadlessDeviceTest {};

// Each case damages one good file and expects a particular message, so a file turned down for the
// wrong reason also fails the test. Header offsets used below: magic 0, wide flag 4, padding 5 to
// 7, atlas width 12, atlas height 16, image size 20, glyph count 24, kerning count 28.
TEST_F(FontFiles, MalformedFilesAreRejectedWithoutReadingPastTheEnd) {
  const std::string good = TinyFont().Bytes();
  struct Case {
    const char* name;
    std::string bytes;
    const char* logged;
  };
  // Works on a fresh copy each time, so damage does not carry over from one case to the next.
  auto patched = [&](size_t offset, uint32_t v) {
    std::string b = good;
    SetLE(b, offset, v);
    return b;
  };
  // The good file is 1226 bytes: 32 of header, 4 glyphs of 32, 3 kerning pairs of 8 and a
  // 1042-byte image. Five glyphs would need 1258. An image size of 0xFFFFFFF0 would wrap the
  // 32-bit total to 168, which looks small enough to fit, and 0x20000000 kerning pairs of 8 bytes
  // wrap to 0.
  const Case cases[] = {
      {"empty", "", "shorter than its 32-byte header"},
      {"header cut short", good.substr(0, 31), "shorter than its 32-byte header"},
      {"wrong magic", "fnt1" + good.substr(4), "magic"},
      {"atlas width 0", patched(12, 0), "atlas width or height"},
      {"atlas height negative", patched(16, 0xFFFFFFFFu), "atlas width or height"},
      {"atlas width negative", patched(12, 0x80000000u), "atlas width or height"},
      {"glyph count past the end", patched(24, 5), "runs past the end"},
      // 32 x 0x08000000 is 2^32: a 32-bit sum wraps to a size that would pass.
      {"glyph count wrapping 32 bits", patched(24, 0x08000000u), "runs past the end"},
      {"kerning count wrapping 32 bits", patched(28, 0x20000000u), "runs past the end"},
      {"image size wrapping 32 bits", patched(20, 0xFFFFFFF0u), "runs past the end"},
      {"all counts at maximum", [&] {
         // With all three counts at their maximum, the total must be formed in a type wide enough
         // for their sum, not just for each product.
         std::string b = patched(24, 0xFFFFFFFFu);
         SetLE(b, 28, 0xFFFFFFFFu);
         SetLE(b, 20, 0xFFFFFFFFu);
         return b;
       }(), "runs past the end"},
      {"image cut short by one byte", good.substr(0, good.size() - 1), "runs past the end"},
      {"wide flag not a digit", good.substr(0, 4) + "y" + good.substr(5), "wide-character flag"},
      {"padding after the flag set", good.substr(0, 5) + "\x01" + good.substr(6), "wide-character flag"},
      {"last padding byte set", good.substr(0, 7) + " " + good.substr(8), "wide-character flag"},
      // The first glyph record starts at 32: x at 44, y at 48, width at 52, height at 56.
      {"glyph far right of the atlas", patched(44, 1000000000u), "outside the atlas"},
      {"glyph below the atlas", patched(48, 9), "outside the atlas"},
      {"glyph at a negative x", patched(44, 0xFFFFFFFFu), "outside the atlas"},
      {"glyph of negative height", patched(56, 0xFFFFFFF0u), "outside the atlas"},
      {"glyph whose corner wraps 32 bits", [&] {
         // 0x7FFFFFF8 added to itself is 0xFFFFFFF0, or -16 as a signed 32-bit number, which would
         // pass a plain "right edge within 16" test.
         std::string b = patched(44, 0x7FFFFFF8u);
         SetLE(b, 52, 0x7FFFFFF8u);
         return b;
       }(), "outside the atlas"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Font font;
    // The log keeps growing across cases, so only the text added after this point may count for
    // the current one.
    const size_t logBefore = g_Log.GetText().size();
    EXPECT_FALSE(LoadExact(font, c.bytes));
    EXPECT_TRUE(font.GetGlyphs().empty()) << "a rejected file filled the glyph table";
    EXPECT_EQ(font.GetTexture(), nullptr);
    const std::string logged = g_Log.GetText().substr(logBefore);
    EXPECT_NE(logged.find("Font::LoadFromMemory"), std::string::npos) << logged;
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
  }
  Font font;
  // A null pointer with a non-zero length must be refused before the header is read.
  EXPECT_FALSE(font.LoadFromMemory(nullptr, 100));
}

TEST_F(FontFiles, AnUnreadableAtlasFailsButKeepsTheGlyphs) {
  FontFile f = TinyFont();
  // The file's layout is valid and its image size matches, so the glyph table is filled before the
  // image fails to decode. That is the difference from the malformed files above, which leave the
  // table empty.
  f.image = "not an image at all";
  Font font;
  EXPECT_FALSE(LoadExact(font, f.Bytes()));
  ASSERT_EQ(font.GetGlyphs().size(), 256u);
  EXPECT_TRUE(font.GetGlyphs()['A'].m_bDefined);
  EXPECT_EQ(font.GetTexture(), nullptr);
}

TEST_F(FontFiles, GlyphRecordsFillTheTable) {
  FontFile f = TinyFont();
  f.glyphs.push_back({'V', 0, 0, 4, 4, 2, 2, 3});  // a character named twice takes the later record
  CDeviceStateCache* pCache = GetDeviceStateCache();
  // The memory counters belong to the shared cache and may already hold other textures, so the
  // test compares against these starting values and not against zero.
  const DWORD totalBefore = pCache->m_dwTotalVideoMemory, loadedBefore = pCache->m_dwLoadedTextureMemory;
  Font font;
  ASSERT_TRUE(LoadExact(font, f.Bytes()));
  ASSERT_EQ(font.GetGlyphs().size(), 256u);
  ASSERT_NE(font.GetTexture(), nullptr);
  const UINT atlasBytes = GetTextureMemorySize(font.GetTexture());
  EXPECT_GT(atlasBytes, 0u);
  EXPECT_EQ(pCache->m_dwTotalVideoMemory, totalBefore + atlasBytes);
  EXPECT_EQ(pCache->m_dwLoadedTextureMemory, loadedBefore + atlasBytes);
  EXPECT_EQ(font.GetLineHeight(), 16);
  const Font::Glyph& a = font.GetGlyphs()['A'];
  EXPECT_TRUE(a.m_bDefined);
  EXPECT_FLOAT_EQ(a.m_fWidth, 8);
  EXPECT_FLOAT_EQ(a.m_fHeight, 12);
  // Texture sizes are fractions of the 16 x 16 atlas: 8 / 16 is 0.5 and 12 / 16 is 0.75.
  EXPECT_FLOAT_EQ(a.m_fTexWidth, 0.5f);
  EXPECT_FLOAT_EQ(a.m_fTexHeight, 0.75f);
  EXPECT_FLOAT_EQ(a.m_fXOffset, 1);
  EXPECT_FLOAT_EQ(a.m_fYOffset, 2);
  EXPECT_FLOAT_EQ(a.m_fAdvance, 10);
  const D3DXVECTOR2 corners[4] = {{0, 0}, {0.5f, 0}, {0.5f, 0.75f}, {0, 0.75f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(a.m_TexCoords[i].x, corners[i].x) << i;
    EXPECT_FLOAT_EQ(a.m_TexCoords[i].y, corners[i].y) << i;
  }
  // Kerning is stored with the first character of the pair and looked up by the second.
  EXPECT_EQ(a.m_Kerning.at('V'), -2);
  EXPECT_EQ(a.m_Kerning.at('W'), -3);
  // The second V record has advance 3 and replaces the earlier 9.
  EXPECT_FLOAT_EQ(font.GetGlyphs()['V'].m_fAdvance, 3);
  EXPECT_FALSE(font.GetGlyphs()['B'].m_bDefined);
  EXPECT_EQ(font.GetKerningPairs().size(), 3u);
  // A second load replaces the atlas (the device count at tear-down shows nothing leaked) and
  // its share of the counters.
  ASSERT_TRUE(LoadExact(font, f.Bytes()));
  EXPECT_EQ(pCache->m_dwTotalVideoMemory, totalBefore + atlasBytes);
  EXPECT_EQ(pCache->m_dwLoadedTextureMemory, loadedBefore + atlasBytes);
}

TEST_F(FontFiles, WideCharactersMapToTheAnsiPage) {
  FontFile f = TinyFont();
  f.wide = true;
  f.glyphs.push_back({0x00C4, 0, 0, 0, 0, 4, 4, 6});  // Ä: 0xC4 in the ANSI page
  f.glyphs.push_back({0x20AC, 0, 0, 0, 0, 4, 4, 7});  // euro sign: 0x80
  f.kerning.push_back({0x20AC, 0x00C4, 2});
  Font font;
  ASSERT_TRUE(LoadExact(font, f.Bytes()));
  const std::vector<Font::Glyph>& g = font.GetGlyphs();
  EXPECT_TRUE(g['A'].m_bDefined);
  EXPECT_FLOAT_EQ(g[0xC4].m_fAdvance, 6);
  EXPECT_FLOAT_EQ(g[0x80].m_fAdvance, 7);
  // The kerning key is a signed char, so 0xC4 is looked up as -60. A lookup with the plain value
  // 196 would miss, although the glyph table itself is indexed by the unsigned byte.
  EXPECT_EQ(g[0x80].m_Kerning.at(static_cast<signed char>(0xC4)), 2);
}

TEST_F(FontFiles, MissingFileAndResourceFail) {
  Font font;
  EXPECT_FALSE(font.LoadFromFile((hmtest::Root() + "/no-such.fnt").c_str()));
  EXPECT_FALSE(font.LoadFromResource("NO-SUCH.FNT"));
  const std::string path = hmtest::WriteFile(hmtest::MakeTempDir("fontfile") + "/Tiny.fnt", TinyFont().Bytes());
  // A file that does exist loads through the same call and the same font object, which shows that
  // the failures above come from the missing names and leave the font usable.
  EXPECT_TRUE(font.LoadFromFile(path.c_str()));
}

// The fonts the build renders: embedded in this test program like in the renderer.
TEST_F(FontFiles, BuiltFontsLoadFromTheResources) {
  struct Case {
    const char* name;
    unsigned char sample;  // a letter of the upper half of the page
  };
  for (const Case& c : {Case{"newfont.fnt", 0xC4}, Case{"RUSFONT.FNT", 0xC6}}) {
    SCOPED_TRACE(c.name);
    Font font;
    ASSERT_TRUE(font.LoadFromResource(c.name));
    EXPECT_EQ(font.GetLineHeight(), 43);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(font.GetTexture()->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 512u);
    EXPECT_EQ(desc.Height, 512u);
    int defined = 0;
    // Each flag adds 0 or 1, so the sum is the number of characters the font really has out of the
    // 256 table entries.
    for (const Font::Glyph& g : font.GetGlyphs()) defined += g.m_bDefined;
    EXPECT_EQ(defined, 159);
    EXPECT_TRUE(font.GetGlyphs()[c.sample].m_bDefined);
    EXPECT_FALSE(font.GetGlyphs()[127].m_bDefined);
    EXPECT_FALSE(font.GetKerningPairs().empty());
  }
}

// ---- layout

class TextLayout : public hmtest::HeadlessDeviceTest {
 protected:
  void SetUp() override {
    HeadlessDeviceTest::SetUp();
    ASSERT_TRUE(LoadExact(*m_pFont, TinyFont().Bytes()));
    m_Text.SetFont(m_pFont.get());
  }
  void TearDown() override {
    m_Text.Clear();
    // The font holds a device texture, so it has to go before the base class takes the device down
    // and checks for leaks.
    m_pFont.reset();
    HeadlessDeviceTest::TearDown();
  }
  // Points straight into the vertex buffer's storage, so call it only after CreateBuffers and
  // BuildVertices, and fetch it again after each rebuild.
  const CachedText::TextVertex* Vertices() {
    return reinterpret_cast<const CachedText::TextVertex*>(m_Text.GetVertexRange()->m_Data.data());
  }

  std::unique_ptr<Font> m_pFont = std::make_unique<Font>();
  CachedText m_Text;
};

TEST_F(TextLayout, QuadsAndWidthsFollowAdvanceOffsetsAndKerning) {
  struct Case {
    const char* text;
    float x, y, scale;
    std::vector<float> quadLeft;  // x of each quad's top-left corner
    float quadTop;                // y of the first quad
    float width;
  };
  // A quad's left edge is the start position cut to a whole pixel, plus 0.5, plus the pen and the
  // glyph offset. For "AV" at 10.7 this gives 10 + 0.5 + 1 = 11.5 for A; V follows after advance
  // 10 and kerning -2, at 10.5 + 8 = 18.5. The width is 10 - 2 + 9 = 17. Scale multiplies offsets,
  // advances and kerning but not the half pixel: at scale 2 the A starts at 0.5 + 2 = 2.5.
  const Case cases[] = {
      {"A", 10.7f, 20.2f, 1, {11.5f}, 22.5f, 10},
      {"AV", 10.7f, 20.2f, 1, {11.5f, 18.5f}, 22.5f, 17},
      {"VA", 0, 0, 1, {0.5f, 9.5f}, 2.5f, 18},
      {"AAW", 0, 0, 1, {1.5f, 11.5f, 17.5f}, 2.5f, 30},
      // A character the font lacks draws nothing and leaves no gap; A and V still kern.
      {"AxV", 0, 0, 1, {1.5f, 8.5f}, 2.5f, 17},
      {"xA", 0, 0, 1, {1.5f}, 2.5f, 10},
      {"A V", 0, 0, 1, {1.5f, 10.5f, 15.5f}, 2.5f, 24},
      {"AV", 0, 0, 2, {2.5f, 16.5f}, 4.5f, 34},
      {"", 0, 0, 1, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    m_Text.Clear();
    const int width = m_Text.AddText(c.text, D3DXVECTOR2(c.x, c.y), D3DXCOLOR(1, 1, 1, 1), c.scale);
    EXPECT_EQ(width, static_cast<int>(c.width));
    EXPECT_FLOAT_EQ(m_Text.GetTextWidth(c.text, c.scale), c.width);
    // The argument is a capacity in characters and the buffers must exist before the vertices are
    // built; 64 is ample for these strings.
    m_Text.CreateBuffers(64);
    m_Text.BuildVertices();
    ASSERT_EQ(m_Text.GetQuadCount(), c.quadLeft.size());
    const CachedText::TextVertex* v = Vertices();
    // Each quad takes four vertices with the top-left corner first, so 4 * q is the left edge of
    // quad q.
    for (size_t q = 0; q < c.quadLeft.size(); ++q) EXPECT_FLOAT_EQ(v[4 * q].x, c.quadLeft[q]) << "quad " << q;
    if (!c.quadLeft.empty()) {
      EXPECT_FLOAT_EQ(v[0].y, c.quadTop);
    }
  }
}

TEST_F(TextLayout, VerticesCarryCornersColourAndTextureCoordinates) {
  // Red 1.5 clamps to 1 and gives FF, green 0.5 gives 0.5 * 255 + 0.5 = 128 or 80, blue -1 clamps
  // to 00, and alpha 0.25 gives 64.25, cut to 64 or 40. In ARGB order that is 0x40FF8000.
  m_Text.AddText("A", D3DXVECTOR2(0, 0), D3DXCOLOR(1.5f, 0.5f, -1.0f, 0.25f), 1);
  m_Text.CreateBuffers(4);
  m_Text.BuildVertices();
  ASSERT_EQ(m_Text.GetQuadCount(), 1u);
  const CachedText::TextVertex* v = Vertices();
  const float xy[4][2] = {{1.5f, 2.5f}, {9.5f, 2.5f}, {9.5f, 14.5f}, {1.5f, 14.5f}};
  const float uv[4][2] = {{0, 0}, {0.5f, 0}, {0.5f, 0.75f}, {0, 0.75f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(v[i].x, xy[i][0]) << i;
    EXPECT_FLOAT_EQ(v[i].y, xy[i][1]) << i;
    EXPECT_EQ(v[i].z, 0.0f);
    EXPECT_EQ(v[i].rhw, 1.0f);
    EXPECT_EQ(v[i].color, 0x40FF8000u) << i;  // clamped, times 255 plus one half
    EXPECT_FLOAT_EQ(v[i].u, uv[i][0]);
    EXPECT_FLOAT_EQ(v[i].v, uv[i][1]);
  }
  const WORD* index = reinterpret_cast<const WORD*>(m_Text.GetIndexRange()->m_Data.data());
  // Indices are written for the whole capacity, not just for the quads in use: one quad was built,
  // yet the second one's indices 4 to 7 are there too.
  const WORD expected[12] = {0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(index[i], expected[i]) << i;
}

TEST_F(TextLayout, AlignmentMovesByWidthAndLineHeight) {
  struct Case {
    float ax, ay;
    float left, top;  // the item's stored position
  };
  // "AV" is 17 wide at scale 1, 34 at scale 2; the line height 16 scales too.
  for (const Case& c : {Case{0, 0, 100.5f, 50.5f}, Case{0.5f, 0.5f, 83.5f, 34.5f}, Case{1, 1, 66.5f, 18.5f}}) {
    m_Text.Clear();
    // At scale 2 the text is 34 wide and 32 high. Alignment 0.5 moves it by 17 and 16, so 100
    // becomes 83 and 50 becomes 34, each plus the half pixel; alignment 1 moves it by the full 34
    // and 32.
    EXPECT_EQ(m_Text.AddTextAligned("AV", D3DXVECTOR2(100, 50), D3DXVECTOR2(c.ax, c.ay), D3DXCOLOR(1, 1, 1, 1), 2),
              34);
    ASSERT_EQ(m_Text.GetItems().size(), 1u);
    EXPECT_FLOAT_EQ(m_Text.GetItems()[0].m_Position.x, c.left) << c.ax;
    EXPECT_FLOAT_EQ(m_Text.GetItems()[0].m_Position.y, c.top) << c.ay;
  }
}

TEST_F(TextLayout, ClearAndTotals) {
  m_Text.AddText("AV", D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), 1);
  m_Text.AddText("x y", D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), 1);
  // The total counts characters handed in, whether the font has them or not: 2 + 3 = 5. The quad
  // count checked below is 3, since x and y have no glyph while the space does.
  EXPECT_EQ(m_Text.GetCharacterTotal(), 5u);
  m_pDevice->BeginScene();
  m_Text.Render();
  m_pDevice->EndScene();
  EXPECT_TRUE(m_Text.IsBuilt());
  EXPECT_EQ(m_Text.GetCharacterCapacity(), 5u + CachedText::kSpareCharacters);
  EXPECT_EQ(m_Text.GetQuadCount(), 3u);
  // Text added to a built cache shows only after the next clear and build.
  m_Text.AddText("AAAA", D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), 1);
  m_pDevice->BeginScene();
  m_Text.Render();
  m_pDevice->EndScene();
  EXPECT_EQ(m_Text.GetQuadCount(), 3u);
  m_Text.Clear();
  EXPECT_EQ(m_Text.GetCharacterTotal(), 0u);
  EXPECT_FALSE(m_Text.IsBuilt());
  EXPECT_TRUE(m_Text.GetItems().empty());
}

// More characters than 16-bit indices can reach are cut, never wrapped onto the first quads.
TEST_F(TextLayout, TextBeyondTheIndexRangeIsCutNotWrapped) {
  const std::string line(1000, 'A');
  // 20 lines of 1000 characters make 20000, more than kMaxCharacters, so the buffers are capped
  // and the rest of the text is dropped.
  for (int i = 0; i < 20; ++i) m_Text.AddText(line.c_str(), D3DXVECTOR2(0, float(i)), D3DXCOLOR(1, 1, 1, 1), 1);
  const size_t logBefore = g_Log.GetText().size();
  m_pDevice->BeginScene();
  m_Text.Render();
  m_pDevice->EndScene();
  EXPECT_EQ(m_Text.GetCharacterCapacity(), CachedText::kMaxCharacters);
  EXPECT_EQ(m_Text.GetQuadCount(), CachedText::kMaxCharacters);
  EXPECT_EQ(m_Text.GetVertexRange()->GetSize(), CachedText::kMaxCharacters * 4 * sizeof(CachedText::TextVertex));
  const WORD* index = reinterpret_cast<const WORD*>(m_Text.GetIndexRange()->m_Data.data());
  // The third index of quad q is 4 * q + 2, so 65534 belongs to quad 16383. Its last vertex is
  // 65535, the highest a 16-bit index can name; one more quad would wrap to 0.
  EXPECT_EQ(index[6 * (CachedText::kMaxCharacters - 1) + 2], 65534);
  EXPECT_NE(g_Log.GetText().find("CachedText holds more characters", logBefore), std::string::npos);
}

// Uses no device fixture: neither a text without a font nor one with an unloaded font may need a
// device to measure, create buffers or build.
TEST(TextWithoutFont, MeasuresAndBuildsNothing) {
  CachedText text;
  EXPECT_EQ(text.AddText("AV", D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), 1), 0);
  Font empty;
  text.SetFont(&empty);
  EXPECT_EQ(text.GetTextWidth("AV", 1), 0.0f);
  text.CreateBuffers(8);
  text.BuildVertices();
  EXPECT_EQ(text.GetQuadCount(), 0u);
}

}  // namespace
