// The pond drawn as the product draws it: the object above the water mirrored in it, the objects
// below seen through it and fogged by their depth, and a device reset between two frames.
#include "D3D9/D3D9Perf.h"
#include "Water/WaterFixture.h"

namespace hmtest {
namespace {

TEST_F(WaterTest, ReflectionMirrorsTheObjectAboveAndRefractionShowsTheObjectsBelow) {
  Load(Pond());
  SetUpWater();
  ASSERT_EQ(m_pWater->m_nMode, ShallowWater::kModeOn);
  const std::vector<DWORD> pixels = Frame();
  SavePicture(pixels, "pond");
  ASSERT_NE(m_pWater->m_WaterEffect.GetEffect(), nullptr) << m_pWater->m_WaterEffect.m_ErrorText;

  // The red quad itself, above the water, is drawn by the scene (through its bump material).
  const DWORD direct = PixelAt(pixels, D3DXVECTOR3(-2.5f, 0.5f, 1.5f));
  EXPECT_GT(R(direct), 150) << std::hex << direct;
  EXPECT_LT(G(direct), 60) << std::hex << direct;
  // Its mirror image lies 1.5 below the water: where the camera sees (-2.5, 0.5, -1.5) through
  // the water surface, the water shows red.
  // The mirror image is drawn with the simplified clone of the bump material: the plain texture.
  EXPECT_TRUE(ColorNear(PixelAt(pixels, D3DXVECTOR3(-2.5f, 0.5f, -1.5f)), kRed & 0xFFFFFF, 8));
  // Where the camera sees the red quad's own position on the water plane there is no red.
  EXPECT_LT(R(PixelAt(pixels, D3DXVECTOR3(3.5f, -3.5f, 0))), 60);

  // The green quad 1 under the water is seen through it, fogged towards black by 0.3 (its depth
  // times the depth factor); the one 2 under it by 0.6.
  const DWORD below = PixelAt(pixels, D3DXVECTOR3(2.5f, 1, -1));
  EXPECT_TRUE(ColorNear(below, Rgb(0x20 * 7 / 10, 0xE0 * 7 / 10, 0x20 * 7 / 10), 12));
  const DWORD deep = PixelAt(pixels, D3DXVECTOR3(0, 0.75f, -2));
  EXPECT_TRUE(ColorNear(deep, Rgb(0x20 * 4 / 10, 0xE0 * 4 / 10, 0x20 * 4 / 10), 12));
}

// Each pass is one named debug event, none inside another but the depth pass in the water's own.
TEST_F(WaterTest, EachPassIsADebugEvent) {
  Load(Pond());
  DefaultTuning();
  *m_Tuning.Get("Water.ReflectionTexture.Smooth.TotalBlur") = 1;  // with the reflection's blur
  SetUpWater(false);
  Platform::D3D9Test::RecordPerfEvents(true);
  Frame();
  const std::vector<std::string> events = Platform::D3D9Test::TakePerfEvents();
  Platform::D3D9Test::RecordPerfEvents(false);
  const std::vector<std::string> expected = {
      "begin Render_water_reflection_texture", "end Render_water_reflection_texture",
      "begin Render_water_refraction_texture", "end Render_water_refraction_texture",
      "begin Blur_water_reflection",           "end Blur_water_reflection",
      "begin Render_water",                    "begin Render_water_depth_texture",
      "end Render_water_depth_texture",        "end Render_water"};
  EXPECT_EQ(events, expected);
  EXPECT_LT(D3DPERF_EndEvent(), 0) << "every event was ended";
}

}  // namespace
}  // namespace hmtest

namespace hmtest {
namespace {

// The reflection and refraction targets, the depth target, the blur and the pond effect all
// come back after a device loss between two frames, and the picture is the same.
TEST_F(WaterTest, DeviceResetBetweenTwoFramesKeepsThePicture) {
  *m_Tuning.Get("Water.ReflectionTexture.Smooth.TotalBlur", 1) = 1;
  Load(Pond());
  SetUpWater(true);
  *m_Tuning.Get("Water.ReflectionTexture.Smooth.TotalBlur") = 0;
  const std::vector<DWORD> before = Frame();
  ASSERT_NE(m_pWater->m_WaterEffect.GetEffect(), nullptr);
  for (DWORD stage = 0; stage < 8; ++stage) m_pReal->SetTexture(stage, nullptr);
  ASSERT_TRUE(LoseAndReset());
  EXPECT_EQ(m_pWater->m_WaterEffect.GetEffect(), nullptr);
  EXPECT_FALSE(m_pWater->m_ReflectionTarget.HasTexture());
  const std::vector<DWORD> after = Frame();
  SavePicture(after, "pond-after-reset");
  ASSERT_NE(m_pWater->m_WaterEffect.GetEffect(), nullptr);
  EXPECT_EQ(m_pWater->m_WaterEffect.m_DepthBindings.size(), 4u);
  int differing = 0;
  for (size_t i = 0; i < before.size(); ++i)
    if (!ColorNear(before[i], after[i], 4)) ++differing;
  EXPECT_LT(differing, int(before.size() / 500)) << differing << " pixels differ";
}

}  // namespace
}  // namespace hmtest

namespace hmtest {
namespace {

int LeftmostGreen(const std::vector<DWORD>& pixels, int row, int width) {
  for (int x = 0; x < width; ++x) {
    const DWORD c = pixels[size_t(row) * size_t(width) + size_t(x)];
    if (G(c) > 60 && R(c) < 60) return x;
  }
  return -1;
}

// The bump displaces the refraction lookup: with the bump's red channel above the middle the
// objects below are seen shifted towards the left of the screen.
TEST_F(WaterTest, BumpDisplacesTheRefraction) {
  Load(Pond());
  SetUpWater();
  m_pWater->m_WaterEffect.SetTexture(CWaterfallPond::kTextureBump, MakeTexture(1, 1, {0xFFC08080}));
  const int row = Project(D3DXVECTOR3(2.5f, 1, -1)).y;
  const int still = LeftmostGreen(Frame(), row, kWidth);
  ASSERT_TRUE(m_Tuning.SetValue("Water.Refraction.Attenuation", 0, 0.1f));
  const std::vector<DWORD> displaced = Frame();
  SavePicture(displaced, "pond-displaced");
  const int moved = LeftmostGreen(displaced, row, kWidth);
  ASSERT_GE(still, 0);
  EXPECT_GE(still - moved, 3) << still << " " << moved;
  EXPECT_LE(still - moved, 12) << still << " " << moved;
}

}  // namespace
}  // namespace hmtest
