#include <gtest/gtest.h>

#include "D3DApplication/CScreenMessages.h"
#include "Utils/CTimer.h"

namespace {

// Keeps what is queued so the order, places and colours can be read back.
class CRecordingText : public TuningControl::CTextOutput {
 public:
  struct Item {
    std::string text;
    int x, y;
    TuningColour colour;
    float scale;
  };
  int AddText(const std::string& text, int x, int y, const TuningColour& colour, float scale) override {
    m_Items.push_back({text, x, y, colour, scale});
    return 0;
  }
  int GetLineHeight() const override { return 15; }
  void DrawRect(int, int, int, int, const TuningColour&) override {}
  const std::vector<Item>& Items() const { return m_Items; }

 private:
  std::vector<Item> m_Items;
};

// A clock the test moves by hand.
class CManualTimer : public CTimer {
 public:
  double GetTime() override { return m_dTime; }
  void SetTime(float s) override { m_dTime = s; }
  double m_dTime = 0.0;
};

class ScreenMessagesTest : public ::testing::Test {
 protected:
  ScreenMessagesTest() { messages.m_Timer = CLocalTimer(&clock); }
  void At(double t) { clock.m_dTime = t; }
  CManualTimer clock;
  CScreenMessages messages;
  CRecordingText text;
};

TEST_F(ScreenMessagesTest, AShortMessageNeverReachesFullAlpha) {
  messages.AddMessage("hi", D3DXVECTOR2(10, 20), D3DXCOLOR(1, 1, 1, 1), 1.0f, 0.0f, 0.3f);
  At(0.15);
  messages.Draw(text);
  ASSERT_EQ(text.Items().size(), 2u);
  EXPECT_NEAR(text.Items()[0].colour.a, 0.36f, 1e-4);
  EXPECT_EQ(messages.m_Messages[0].alpha, static_cast<int>(0.36f * 255.0f));
  // Shadow first, in black at the position; the text up and left of it by the shadow offset.
  EXPECT_EQ(text.Items()[0].colour.r, 0.0f);
  EXPECT_EQ(text.Items()[0].x, 10);
  EXPECT_EQ(text.Items()[1].x, static_cast<int>(10 - 0.8f));
  EXPECT_EQ(text.Items()[1].y, static_cast<int>(20 - 0.9f));
}

TEST_F(ScreenMessagesTest, ADelayedMessageIsNotDrawnBeforeItsStart) {
  messages.AddMessage("later", D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), 1.0f, 0.5f, 2.0f);
  At(0.4);
  messages.Draw(text);
  EXPECT_TRUE(text.Items().empty());
  EXPECT_EQ(messages.m_Messages[0].alpha, 0);
  At(1.5);
  messages.Draw(text);
  EXPECT_EQ(text.Items().size(), 2u);
  EXPECT_EQ(messages.m_Messages[0].alpha, 255);
}

TEST_F(ScreenMessagesTest, AnExpiredMessageGoesAndTheNextIsStillDrawn) {
  messages.AddMessage("first", D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), 1.0f, 0.0f, 1.0f);
  messages.AddMessage("second", D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), 1.0f, 0.0f, 3.0f);
  At(2.0);
  messages.Draw(text);
  ASSERT_EQ(messages.m_Messages.size(), 1u);
  EXPECT_EQ(messages.m_Messages[0].text, "second");
  ASSERT_EQ(text.Items().size(), 2u);
  EXPECT_EQ(text.Items()[1].text, "second");
}

}  // namespace
