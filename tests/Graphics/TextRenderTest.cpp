// Cached text and rectangles drawn on the headless device, read back as pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "FontBuilder.h"
#include "Graphics/CachedText.h"
#include "Graphics/CDeviceStateCache.h"
#include "Graphics/Font.h"
#include "Graphics/TuningTextOutput.h"
#include "common/HeadlessDevice.h"
#include "Utils/TuningControl.h"

namespace {

// Fixture that gives each test a headless device, a tiny font loaded from memory and a text cache
// using that font, over a black picture.
class TextRender : public hmtest::HeadlessDeviceTest {
 protected:
  // The base class goes first, because clearing the back buffer already needs its device.
  void SetUp() override {
    HeadlessDeviceTest::SetUp();
    const std::string bytes = hmtest::TinyFont().Bytes();
    ASSERT_TRUE(m_pFont->LoadFromMemory(bytes.data(), bytes.size()));
    m_Text.SetFont(m_pFont.get());
    ClearBackBuffer(0xFF000000);
  }
  // The reverse of SetUp. The text cache holds a plain pointer to the font, so it is emptied
  // before the font goes, and both are dealt with before the base class takes the device down.
  void TearDown() override {
    m_Text.Clear();
    m_pFont.reset();
    HeadlessDeviceTest::TearDown();
  }
  // Drops the alpha byte so that comparisons look at colour alone. The position is not range
  // checked and must lie inside the back buffer.
  DWORD At(const std::vector<DWORD>& px, int x, int y) { return px[y * kWidth + x] & 0x00FFFFFF; }

  std::unique_ptr<Font> m_pFont = std::make_unique<Font>();
  CachedText m_Text;
};

// AddText queues, and Render draws the queue inside the scene. The blend state is read before and
// after, because Render has to hand it back as it found it.
TEST_F(TextRender, GlyphQuadsCoverTheirPixelsInTheTextColour) {
  m_Text.AddText("A", D3DXVECTOR2(10, 10), D3DXCOLOR(1, 0, 0, 1), 1);
  m_Text.AddText("W", D3DXVECTOR2(40, 40), D3DXCOLOR(0, 0, 1, 1), 1);
  CDeviceStateCache* pCache = GetDeviceStateCache();
  const DWORD blendBefore = pCache->GetRenderState(D3DRS_ALPHABLENDENABLE);
  ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
  m_Text.Render();
  ASSERT_EQ(m_pDevice->EndScene(), D3D_OK);
  EXPECT_EQ(pCache->GetRenderState(D3DRS_ALPHABLENDENABLE), blendBefore);
  const std::vector<DWORD> px = ReadBackBuffer();
  // "A": x offset 1, y offset 2, 8 x 12 from (10.5, 10.5): pixel centres 12-19 and 13-24.
  EXPECT_EQ(At(px, 12, 13), 0xFF0000u);
  EXPECT_EQ(At(px, 19, 24), 0xFF0000u);
  EXPECT_EQ(At(px, 11, 18), 0u);
  EXPECT_EQ(At(px, 20, 18), 0u);
  EXPECT_EQ(At(px, 15, 12), 0u);
  EXPECT_EQ(At(px, 15, 25), 0u);
  // "W": 12 x 4 from (40.5, 40.5).
  EXPECT_EQ(At(px, 41, 41), 0x0000FFu);
  // The quad spans 40.5 to 52.5 across and 40.5 to 44.5 down, which covers pixel centres 41 to 52
  // and 41 to 44. This is its last corner, and x = 53 lies just outside.
  EXPECT_EQ(At(px, 52, 44), 0x0000FFu);
  EXPECT_EQ(At(px, 53, 44), 0u);
}

TEST_F(TextRender, TextAlphaBlendsOverThePicture) {
  ClearBackBuffer(0xFF0000FF);
  m_Text.AddText("A", D3DXVECTOR2(10, 10), D3DXCOLOR(1, 1, 1, 0.5f), 1);
  ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
  m_Text.Render();
  ASSERT_EQ(m_pDevice->EndScene(), D3D_OK);
  // Pixel (15, 15) is inside the quad of the A. Half white over blue gives about 0.5 * 255 = 127.5
  // in red and green, hence the tolerance, while blue stays at 255.
  const DWORD c = ReadBackBuffer()[15 * kWidth + 15];
  EXPECT_NEAR(hmtest::Red(c), 128, 2);
  EXPECT_NEAR(hmtest::Green(c), 128, 2);
  EXPECT_EQ(hmtest::Blue(c), 255);
}

TEST_F(TextRender, RectanglesFillTheirIntegerCorners) {
  ClearBackBuffer(0xFF000000);
  ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
  Font::DrawRect(5, 6, 15, 10, 0, 1, 0, 0.5f);
  Font::DrawRect(30, 30, 40, 40, 1, 1, 1, 1);
  ASSERT_EQ(m_pDevice->EndScene(), D3D_OK);
  const std::vector<DWORD> px = ReadBackBuffer();
  // The left and top edges are included, the right and bottom ones are not: 5 to 15 fills x = 5 to
  // 14, and 6 to 10 fills y = 6 to 9. Green at half alpha over black gives about 128.
  for (int y = 6; y < 10; ++y)
    for (int x = 5; x < 15; ++x) {
      EXPECT_NEAR(hmtest::Green(px[y * kWidth + x]), 128, 2) << x << "," << y;
      EXPECT_EQ(hmtest::Red(px[y * kWidth + x]), 0);
    }
  EXPECT_EQ(At(px, 4, 8), 0u);
  EXPECT_EQ(At(px, 15, 8), 0u);
  EXPECT_EQ(At(px, 10, 5), 0u);
  EXPECT_EQ(At(px, 10, 10), 0u);
  EXPECT_EQ(At(px, 35, 35), 0xFFFFFFu);
}

// A rectangle sets every state it depends on: whatever depth test, culling, alpha test or blend
// the caller left, it fills its pixels, and the caller's states come back afterwards.
TEST_F(TextRender, RectanglesDrawWhateverStatesTheCallerLeft) {
  struct Case {
    const char* name;
    std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> states;
  };
  const Case cases[] = {
      {"depth test that never passes", {{D3DRS_ZENABLE, D3DZB_TRUE}, {D3DRS_ZFUNC, D3DCMP_NEVER}}},
      {"clockwise culling", {{D3DRS_CULLMODE, D3DCULL_CW}}},
      {"counter-clockwise culling", {{D3DRS_CULLMODE, D3DCULL_CCW}}},
      {"alpha test that never passes", {{D3DRS_ALPHATESTENABLE, TRUE}, {D3DRS_ALPHAFUNC, D3DCMP_NEVER}}},
      {"blending that keeps the picture", {{D3DRS_ALPHABLENDENABLE, TRUE}, {D3DRS_SRCBLEND, D3DBLEND_ZERO},
                                           {D3DRS_DESTBLEND, D3DBLEND_ONE}}},
  };
  CDeviceStateCache* pCache = GetDeviceStateCache();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pushing before the case's states go in and popping at the end keeps one case from leaking
    // into the next.
    pCache->PushStates();
    for (const auto& state : c.states) pCache->SetRenderState(state.first, state.second);
    ClearBackBuffer(0xFF000000);
    ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
    Font::DrawRect(20, 20, 30, 30, 1, 1, 1, 1);
    ASSERT_EQ(m_pDevice->EndScene(), D3D_OK);
    EXPECT_EQ(At(ReadBackBuffer(), 25, 25), 0xFFFFFFu);
    // Checked before the pop, so it is DrawRect itself that must have put the caller's values
    // back.
    for (const auto& state : c.states) EXPECT_EQ(pCache->GetRenderState(state.first), state.second) << state.first;
    pCache->PopStates();
  }
}

// The tuning panel through the text cache: the background rectangle is drawn at once, the
// texts are queued and drawn over it.
TEST_F(TextRender, TuningPanelDrawsRectanglesUnderItsQueuedTexts) {
  TuningControl tuning;
  ASSERT_TRUE(tuning.LoadControlText("AV 1 (bool)\n"));
  TuningPanelStyle style;
  style.Path = style.Branches = style.Leaves = style.Values = {1, 0, 0, 1};
  style.BackgroundColor = {0, 0, 1, 1};
  style.bBackground = true;
  style.fScale = 1;
  style.fPosX = 10;
  style.fPosY = 50;
  style.nShowedParametersDispl = 0;
  TuningTextOutput out(m_Text);
  EXPECT_EQ(out.GetLineHeight(), 16);
  ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
  tuning.DrawPanel(out, style);
  // Read before the queued text is rendered, so this picture shows just what the panel drew
  // directly.
  const std::vector<DWORD> beforeText = ReadBackBuffer();
  m_Text.Render();
  ASSERT_EQ(m_pDevice->EndScene(), D3D_OK);
  const std::vector<DWORD> px = ReadBackBuffer();
  // The root line "- " " --------" at (10, 50): the tiny font has only the spaces, whose
  // 4 x 4 quads (a solid atlas) land at pixels 11-14 and 51-54 over the line's background.
  EXPECT_EQ(At(beforeText, 12, 52), 0x0000FFu) << "the background is drawn at once";
  EXPECT_EQ(At(px, 12, 52), 0xFF0000u);
  // The line is 16 pixels high and reaches from 50 to 66, while the glyph quads end near its top,
  // so the background still shows at y = 60.
  EXPECT_EQ(At(px, 12, 60), 0x0000FFu);
  EXPECT_EQ(At(px, 25, 52), 0u) << "the background ends with the line's text";
}

// Uses no fixture: the state cache is given a null device, and the font has nothing loaded.
// Drawing must then return quietly, and the queued letter must produce no quads.
TEST(TextRenderWithoutDevice, DrawsNothing) {
  GetDeviceStateCache()->SetDefaultStates(nullptr);
  Font::DrawRect(0, 0, 10, 10, 1, 1, 1, 1);
  CachedText text;
  Font font;
  text.SetFont(&font);
  text.AddText("A", D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), 1);
  text.Render();
  EXPECT_EQ(text.GetQuadCount(), 0u);
}

}  // namespace
