#include <gtest/gtest.h>

#include "D3DApplication/CScreenMessages.h"
#include "Utils/CTimer.h"

namespace {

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
  CachedText text;  // no font: only its items are read
  const std::vector<CachedText::TextItem>& Items() const { return text.GetItems(); }
};

TEST_F(ScreenMessagesTest, AShortMessageNeverReachesFullAlpha) {
  messages.AddMessage("hi", D3DXVECTOR2(10, 20), D3DXCOLOR(1, 1, 1, 1), 1.0f, 0.0f, 0.3f);
  At(0.15);
  messages.Draw(text);
  ASSERT_EQ(Items().size(), 2u);
  EXPECT_NEAR(Items()[0].m_fAlpha, 0.36f, 1e-4);
  EXPECT_EQ(messages.m_Messages[0].alpha, static_cast<int>(0.36f * 255.0f));
  // Shadow first, in black at the position; the text up and left of it by the shadow offset
  // (the cache puts each on the centre of the pixel its float position falls in).
  EXPECT_EQ(Items()[0].m_fRed, 0.0f);
  EXPECT_EQ(Items()[0].m_Position, D3DXVECTOR2(10.5f, 20.5f));
  EXPECT_EQ(Items()[1].m_Position, D3DXVECTOR2(9.5f, 19.5f));
  EXPECT_EQ(Items()[1].m_fRed, 1.0f);
}

// Positions and the shadow offset are floats: a message partly left of or above the screen is
// placed by the pixel its position falls in, not by a position cut toward zero.
TEST_F(ScreenMessagesTest, PositionsAndTheShadowOffsetStayFractional) {
  messages.m_ShadowOffset = D3DXVECTOR2(1.5f, 0.25f);
  messages.AddMessage("edge", D3DXVECTOR2(-0.4f, 3.2f), D3DXCOLOR(1, 0.5f, 0.25f, 1), 2.0f, 0.0f, 2.0f);
  messages.AddMessage("top", D3DXVECTOR2(5.75f, -2.6f), D3DXCOLOR(1, 1, 1, 1), 1.0f, 0.0f, 2.0f);
  At(1.0);
  messages.Draw(text);
  ASSERT_EQ(Items().size(), 4u);
  EXPECT_EQ(Items()[0].m_Position, D3DXVECTOR2(-0.5f, 3.5f));  // shadow at (-0.4, 3.2)
  EXPECT_EQ(Items()[1].m_Position, D3DXVECTOR2(-1.5f, 2.5f));  // text at (-1.9, 2.95)
  EXPECT_EQ(Items()[1].m_fGreen, 0.5f);
  EXPECT_EQ(Items()[1].m_fScale, 2.0f);
  EXPECT_EQ(Items()[2].m_Position, D3DXVECTOR2(5.5f, -2.5f));  // shadow at (5.75, -2.6)
  EXPECT_EQ(Items()[3].m_Position, D3DXVECTOR2(4.5f, -2.5f));  // text at (4.25, -2.85)
}

TEST_F(ScreenMessagesTest, ADelayedMessageIsNotDrawnBeforeItsStart) {
  messages.AddMessage("later", D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), 1.0f, 0.5f, 2.0f);
  At(0.4);
  messages.Draw(text);
  EXPECT_TRUE(Items().empty());
  EXPECT_EQ(messages.m_Messages[0].alpha, 0);
  At(1.5);
  messages.Draw(text);
  EXPECT_EQ(Items().size(), 2u);
  EXPECT_EQ(messages.m_Messages[0].alpha, 255);
}

TEST_F(ScreenMessagesTest, AnExpiredMessageGoesAndTheNextIsStillDrawn) {
  messages.AddMessage("first", D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), 1.0f, 0.0f, 1.0f);
  messages.AddMessage("second", D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), 1.0f, 0.0f, 3.0f);
  At(2.0);
  messages.Draw(text);
  ASSERT_EQ(messages.m_Messages.size(), 1u);
  EXPECT_EQ(messages.m_Messages[0].text, "second");
  ASSERT_EQ(Items().size(), 2u);
  EXPECT_EQ(Items()[1].m_Text, "second");
}

}  // namespace
