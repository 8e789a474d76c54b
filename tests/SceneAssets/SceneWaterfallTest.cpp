// The waterfall as a viewer sees it from the shot that looks at it head on: consecutive frames of
// the testing mode's clock (25 a second) show its sheet running down, the rocks behind it show through,
// and its foot is foam. With HM_PICTURES_DIR set the pictures are written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "AssetsTestSupport.h"
#include "ProductSceneTest.h"
#include "ProductSceneView.h"
#include "Scene/Material.h"
#include "Utils/CTimer.h"
#include "common/HeadlessDevice.h"

namespace {

const UINT kPictureWidth = 640, kPictureHeight = 360;

class SceneWaterfall : public sceneassets::ProductSceneTest {
 protected:
  void SetUp() override {
    // The testing mode's clock, which moves only when the test sets it.
    DestroyGlobalTimer();
    g_nUseDebugTimer = 1;
    GetGlobalTimer()->SetTime(20.0f);
    OpenScene(kPictureWidth, kPictureHeight);
    if (HasFatalFailure()) return;
    Camera* pCamera = m_pView->scene.FindCamera("Camera02_r_0_01");
    ASSERT_NE(pCamera, nullptr);
    m_pView->Look(pCamera, static_cast<float>(kPictureWidth) / kPictureHeight);
    pCamera->UpdateViewMatrix();
    m_pSheet = m_pView->scene.GetGeomObject("Waterfall01");
    ASSERT_NE(m_pSheet, nullptr);
  }
  void TearDown() override {
    sceneassets::ProductSceneTest::TearDown();
    DestroyGlobalTimer();
    g_nUseDebugTimer = 0;
  }

  std::vector<DWORD> FrameAt(float seconds) {
    GetGlobalTimer()->SetTime(seconds);
    EXPECT_EQ(m_pDevice->BeginScene(), D3D_OK);
    ClearBackBuffer(0xFFFF00FF);
    m_pView->Draw();
    EXPECT_EQ(m_pDevice->EndScene(), D3D_OK);
    return ReadBackBuffer();
  }

  // The sheet's picture rectangle (its world box projected), shrunk by a margin on every side;
  // rows from the top (y0) to the bottom (y1).
  struct Rect {
    int x0, y0, x1, y1;
  };
  Rect SheetRect(float margin) {
    D3DXVECTOR3 lo, hi;
    m_pSheet->GetBoundingBoxMin(&lo, false);
    m_pSheet->GetBoundingBoxMax(&hi, false);
    const Camera* c = m_pView->scene.m_pActiveCamera;
    const D3DXMATRIX viewProjection = c->m_View * c->m_Projection;
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (int i = 0; i < 8; ++i) {
      const D3DXVECTOR3 p(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
      D3DXVECTOR4 h;
      D3DXVec3Transform(&h, &p, &viewProjection);
      const float x = (h.x / h.w + 1) / 2 * kPictureWidth, y = (1 - h.y / h.w) / 2 * kPictureHeight;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    const float mx = (x1 - x0) * margin, my = (y1 - y0) * margin;
    Rect r = {int(x0 + mx), int(y0 + my), int(x1 - mx), int(y1 - my)};
    r.x0 = std::max(r.x0, 0), r.y0 = std::max(r.y0, 0);
    r.x1 = std::min(r.x1, int(kPictureWidth) - 1), r.y1 = std::min(r.y1, int(kPictureHeight) - 1);
    return r;
  }

  // Mean absolute difference of the two pictures' channels over rows y0..y1 of the rectangle.
  static double MeanChange(const std::vector<DWORD>& a, const std::vector<DWORD>& b, const Rect& r, int y0, int y1) {
    double sum = 0;
    long n = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = r.x0; x <= r.x1; ++x) {
        const DWORD p = a[size_t(y) * kPictureWidth + x], q = b[size_t(y) * kPictureWidth + x];
        sum += std::abs(hmtest::Red(p) - hmtest::Red(q)) + std::abs(hmtest::Green(p) - hmtest::Green(q)) +
               std::abs(hmtest::Blue(p) - hmtest::Blue(q));
        n += 3;
      }
    return n ? sum / n : 0;
  }

  // The vertical shift (pixels, down positive, refined between whole pixels) that best carries
  // the rectangle's rows of `before` onto `after`, searched within +-range; *upOverDown is how
  // much worse the rows match moved a pixel up than moved a pixel down (levels).
  static double BestShift(const std::vector<DWORD>& before, const std::vector<DWORD>& after, const Rect& r, int range,
                          double* upOverDown) {
    std::vector<double> error;
    for (int s = -range; s <= range; ++s) {
      double sum = 0;
      long n = 0;
      for (int y = r.y0 + range; y <= r.y1 - range; ++y)
        for (int x = r.x0; x <= r.x1; ++x) {
          const DWORD p = before[size_t(y) * kPictureWidth + x], q = after[size_t(y + s) * kPictureWidth + x];
          sum += std::abs(hmtest::Red(p) - hmtest::Red(q)) + std::abs(hmtest::Green(p) - hmtest::Green(q)) +
                 std::abs(hmtest::Blue(p) - hmtest::Blue(q));
          n += 3;
        }
      error.push_back(sum / std::max(n, 1L));
    }
    const int best = int(std::min_element(error.begin(), error.end()) - error.begin());
    *upOverDown = error[size_t(range) - 1] - error[size_t(range) + 1];
    double shift = best - range;
    if (best > 0 && best + 1 < int(error.size())) {
      const double a = error[size_t(best) - 1], b = error[size_t(best)], c = error[size_t(best) + 1];
      if (a + c - 2 * b > 1e-9) shift += 0.5 * (a - c) / (a + c - 2 * b);
    }
    return shift;
  }

  GeomObject* m_pSheet = nullptr;
};

// Frame after frame the water runs: over the sheet's middle consecutive frames differ by levels,
// not the hundredths of a still panel, and the change goes on frame after frame.
TEST_F(SceneWaterfall, TheSheetRunsFromFrameToFrame) {
  const Rect r = SheetRect(0.2f);
  ASSERT_GT(r.x1 - r.x0, 20);
  ASSERT_GT(r.y1 - r.y0, 20);
  std::vector<DWORD> before = FrameAt(20.0f);
  assetstest::SavePicture(before, kPictureWidth, kPictureHeight, "waterfall-0");
  for (int frame = 1; frame <= 3; ++frame) {
    SCOPED_TRACE(frame);
    const std::vector<DWORD> after = FrameAt(20.0f + 0.04f * frame);
    assetstest::SavePicture(after, kPictureWidth, kPictureHeight, "waterfall-" + std::to_string(frame));
    const double change = MeanChange(before, after, r, r.y0, r.y1);
    std::printf("waterfall: frame %d, the sheet's mean change %.2f levels\n", frame, change);
    EXPECT_GT(change, 3.0) << "over " << r.x0 << ".." << r.x1 << " x " << r.y0 << ".." << r.y1;
    before = after;
  }
}

// The water falls: in every pair of consecutive frames the sheet's rows match better moved a
// pixel down the picture (rows grow downwards) than a pixel up, and the best shift is downwards
// (at this size a fraction of a pixel, pulled towards none by the still rock seen through it).
TEST_F(SceneWaterfall, TheStreaksMoveDownFromFrameToFrame) {
  const Rect r = SheetRect(0.2f);
  ASSERT_GT(r.y1 - r.y0, 40);
  const int range = 6;
  std::vector<DWORD> before = FrameAt(20.0f);
  for (int frame = 1; frame <= 8; ++frame) {
    SCOPED_TRACE(frame);
    const std::vector<DWORD> after = FrameAt(20.0f + 0.04f * frame);
    double upOverDown = 0;
    const double shift = BestShift(before, after, r, range, &upOverDown);
    std::printf("waterfall: frames %d-%d, best shift %+.2f px (a pixel up matches %.2f levels worse than down)\n", frame - 1,
                frame, shift, upOverDown);
    EXPECT_GT(shift, 0.2) << "the streaks move down";
    EXPECT_LT(shift, range - 1.0) << "a shift at the search's end is no match";
    EXPECT_GT(upOverDown, 1.0) << "down is told apart from up";
    before = after;
  }
}

// The sheet is water, not a painted panel: the rocks behind it show through its middle (their
// material turned black darkens it), and at its foot it is whiter than above (foam).
TEST_F(SceneWaterfall, TheRocksShowThroughTheSheetAndItsFootFoams) {
  const Rect r = SheetRect(0.2f);
  Material* pRock = m_pView->scene.FindMaterial("Rock");
  ASSERT_NE(pRock, nullptr);
  const std::vector<DWORD> normal = FrameAt(20.0f);
  const D3DMATERIAL9 kept = pRock->m_D3DMaterial;
  const D3DCOLORVALUE black = {0, 0, 0, kept.Diffuse.a};
  pRock->m_D3DMaterial.Diffuse = pRock->m_D3DMaterial.Ambient = pRock->m_D3DMaterial.Emissive = black;
  const std::vector<DWORD> blackened = FrameAt(20.0f);
  pRock->m_D3DMaterial = kept;
  const int mid = (r.y0 + r.y1) / 2;
  EXPECT_GT(MeanChange(normal, blackened, r, mid - 5, mid + 5), 4.0) << "the rocks seen through the sheet";

  // The foot (above the stones in front of it) against the middle: rows at 72-84% of the
  // sheet's height and at 30-42%.
  const Rect whole = SheetRect(0.0f);
  auto brightness = [&](int y0, int y1) {
    double sum = 0;
    long n = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = r.x0; x <= r.x1; ++x) {
        const DWORD p = normal[size_t(y) * kPictureWidth + x];
        sum += hmtest::Red(p) + hmtest::Green(p) + hmtest::Blue(p);
        n += 3;
      }
    return sum / std::max(n, 1L);
  };
  const int h = whole.y1 - whole.y0;
  const double foot = brightness(whole.y0 + h * 72 / 100, whole.y0 + h * 84 / 100),
               middle = brightness(whole.y0 + h * 30 / 100, whole.y0 + h * 42 / 100);
  std::printf("waterfall: foot %.1f, middle %.1f levels\n", foot, middle);
  EXPECT_GT(foot, middle + 10) << "foam at the foot";
}

}  // namespace
