// The water's geometry by tables: the texture-space rectangle, the pass projection that maps it
// onto the texture, the mirror matrix, the clip planes and the fog colour bytes; and the
// registration of objects.
#include <cfloat>
#include <cmath>

#include "Water/WaterFixture.h"

namespace hmtest {
namespace {

struct TTextureSpaceCase {
  const char* what;
  float x0, y0, x1, y1;
  bool onScreen;
  float sx, sy, ox, oy;
};

TEST(ShallowWaterTable, TextureSpaceRectangle) {
  const float W = 320, H = 200;
  const TTextureSpaceCase cases[] = {
      {"middle half", 80, 50, 240, 150, true, 1 / 0.58f, 1 / 0.58f, 0, 0},
      {"whole screen", 0, 0, 320, 200, true, 1 / 1.08f, 1 / 1.08f, 0, 0},
      {"beyond the screen on every side", -500, -300, 900, 700, true, 1 / 1.08f, 1 / 1.08f, 0, 0},
      {"partly off-screen, left and bottom", -160, 100, 160, 300, true, 1 / 0.58f, 1 / 0.58f, 0.5f, -0.5f},
      {"small, top right", 288, 0, 320, 20, true, 1 / 0.18f, 1 / 0.18f, 1 - 0.86f - 1.04f, 1 + 0.04f - 0.14f},
      {"behind the camera (nothing projected)", FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, false, 1, 1, 0, 0},
      {"empty (zero width)", 100, 50, 100, 150, false, 1, 1, 0, 0},
      {"inverted", 240, 150, 80, 50, false, 1, 1, 0, 0},
      {"wholly right of the screen", 400, 0, 500, 100, false, 1, 1, 0, 0},
      {"not a number", NAN, 0, NAN, 100, false, 1, 1, 0, 0},
  };
  for (const TTextureSpaceCase& c : cases) {
    D3DXVECTOR2 scale, shift;
    EXPECT_EQ(ShallowWater::ComputeTextureSpace(c.x0, c.y0, c.x1, c.y1, W, H, &scale, &shift), c.onScreen) << c.what;
    EXPECT_NEAR(scale.x, c.sx, 1e-4) << c.what;
    EXPECT_NEAR(scale.y, c.sy, 1e-4) << c.what;
    EXPECT_NEAR(shift.x, c.ox, 1e-4) << c.what;
    EXPECT_NEAR(shift.y, c.oy, 1e-4) << c.what;
    EXPECT_TRUE(std::isfinite(scale.x) && std::isfinite(scale.y) && scale.x > 0 && scale.y > 0) << c.what;
    if (!c.onScreen) continue;
    // The pass projection maps the widened rectangle's corners onto the texture's corners: the
    // reflection (drawn mirrored, so upside down) with +y, the refraction with -y.
    const float x0 = std::fmin(std::fmax(c.x0, 0.0f), W), x1 = std::fmin(std::fmax(c.x1, 0.0f), W);
    const float y0 = std::fmin(std::fmax(c.y0, 0.0f), H), y1 = std::fmin(std::fmax(c.y1, 0.0f), H);
    const float left = 2 * (x0 / W - 0.04f) - 1, right = 2 * (x1 / W + 0.04f) - 1;
    const float top = 1 - 2 * (y0 / H - 0.04f), bottom = 1 - 2 * (y1 / H + 0.04f);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    const D3DXMATRIX refraction = ShallowWater::PassProjection(identity, scale, shift, true);
    const D3DXMATRIX reflection = ShallowWater::PassProjection(identity, scale, shift, false);
    D3DXVECTOR3 p;
    const D3DXVECTOR3 topLeft(left, top, 0.5f), bottomRight(right, bottom, 0.5f);
    D3DXVec3TransformCoord(&p, &topLeft, &refraction);
    EXPECT_NEAR(p.x, -1, 1e-4) << c.what;
    EXPECT_NEAR(p.y, 1, 1e-4) << c.what;
    D3DXVec3TransformCoord(&p, &bottomRight, &refraction);
    EXPECT_NEAR(p.x, 1, 1e-4) << c.what;
    EXPECT_NEAR(p.y, -1, 1e-4) << c.what;
    const D3DXVECTOR3 mirroredTop(left, -top, 0.5f);
    D3DXVec3TransformCoord(&p, &mirroredTop, &reflection);
    EXPECT_NEAR(p.x, -1, 1e-4) << c.what;
    EXPECT_NEAR(p.y, -1, 1e-4) << c.what;
  }
}

TEST(ShallowWaterTable, MirrorMatrixReflectsInTheWaterPlane) {
  struct {
    float height;
    D3DXVECTOR3 point, mirrored;
  } const cases[] = {
      {0, {1, 2, 3}, {1, 2, -3}},
      {0, {-4, 0.5f, -2}, {-4, 0.5f, 2}},
      {2, {1, 2, 3}, {1, 2, 1}},
      {2, {0, 0, 2}, {0, 0, 2}},
      {-1.5f, {7, -3, 0}, {7, -3, -3}},
  };
  for (const auto& c : cases) {
    D3DXPLANE plane;
    const D3DXVECTOR3 on(5, 5, c.height), up(0, 0, 1);
    D3DXPlaneFromPointNormal(&plane, &on, &up);
    const D3DXMATRIX m = ShallowWater::MirrorMatrix(plane);
    D3DXVECTOR3 p;
    D3DXVec3TransformCoord(&p, &c.point, &m);
    EXPECT_NEAR(p.x, c.mirrored.x, 1e-5);
    EXPECT_NEAR(p.y, c.mirrored.y, 1e-5);
    EXPECT_NEAR(p.z, c.mirrored.z, 1e-5) << "height " << c.height;
  }
}

TEST(ShallowWaterTable, FogColorSaturatesEachByte) {
  struct {
    float rgb[3];
    D3DCOLOR bytes;
  } const cases[] = {
      {{0, 0, 0}, 0x00000000},       {{1, 1, 1}, 0x00FFFFFF},      {{0.5f, 0.25f, 0.75f}, 0x008040BF},
      {{1.5f, -0.2f, 2}, 0x00FF00FF}, {{-3, 0.999f, 0.002f}, 0x0000FF01}, {{NAN, 1, 0}, 0x0000FF00},
  };
  for (const auto& c : cases) EXPECT_EQ(ShallowWater::FogColorBytes(c.rgb), c.bytes) << std::hex << c.bytes;
}

class ShallowWaterPlanesTest : public WaterTest {};

TEST_F(ShallowWaterPlanesTest, ClipPlanesFollowTheWaterAndTheShift) {
  GeomObject water("Water01");
  struct {
    D3DXVECTOR3 position;
    float shift;
  } const cases[] = {{{0, 0, 0}, 0}, {{1, 2, 3}, 0.3f}, {{-5, 4, -2}, 1}, {{0, 0, 10}, -0.5f}};
  for (const auto& c : cases) {
    D3DXMatrixTranslation(&water.m_WorldMatrix, c.position.x, c.position.y, c.position.z);
    ShallowWater shallow;
    shallow.m_pWaterObject = &water;
    shallow.SetClipPlaneShift(c.shift);
    const float h = c.position.z;
    EXPECT_NEAR(shallow.m_WaterPlane.c, 1, 1e-6);
    EXPECT_NEAR(shallow.m_WaterPlane.d, -h, 1e-5);
    EXPECT_NEAR(shallow.m_ReflectionClipPlane.c, 1, 1e-6);
    EXPECT_NEAR(shallow.m_ReflectionClipPlane.d, -(h - c.shift), 1e-5);
    EXPECT_NEAR(shallow.m_RefractionClipPlane.c, -1, 1e-6);
    EXPECT_NEAR(shallow.m_RefractionClipPlane.d, h + c.shift, 1e-5);
    EXPECT_EQ(shallow.m_WaterPlane.a, 0);
    EXPECT_EQ(shallow.m_RefractionClipPlane.b, 0);
  }
}

// "Water.ClipPlaneShift" changed at run time moves all three planes at once (the water plane
// stays), and the pond's own plane with them.
TEST_F(ShallowWaterPlanesTest, ClipPlaneShiftFromTuning) {
  Load(Pond());
  SetUpWater();
  ASSERT_TRUE(m_Tuning.SetValue("Water.ClipPlaneShift", 0, 0.3f));
  EXPECT_NEAR(m_pWater->m_ReflectionClipPlane.d, 0.3f, 1e-5);
  EXPECT_NEAR(m_pWater->m_RefractionClipPlane.d, 0.3f, 1e-5);
  EXPECT_NEAR(m_pWater->m_WaterPlane.d, 0, 1e-6);
  EXPECT_NEAR(m_pWater->m_WaterEffect.m_ClipPlane.d, 0.3f, 1e-5);
  EXPECT_NEAR(m_pWater->m_WaterEffect.m_ClipPlane.c, -1, 1e-5);
}

TEST_F(ShallowWaterPlanesTest, OptimisationSwitchedOffResetsTheTransformAtOnce) {
  Load(Pond());
  SetUpWater();
  Frame();
  ASSERT_GT(m_pWater->m_ProjectionScale.x, 1.0f);
  ASSERT_TRUE(m_Tuning.SetValue("Water.UseTextureSpaceOptimization", 0, 0));
  EXPECT_EQ(m_pWater->m_ProjectionScale, D3DXVECTOR2(1, 1));
  EXPECT_EQ(m_pWater->m_ProjectionShift, D3DXVECTOR2(0, 0));
  ID3DXEffect* pEffect = m_pWater->m_WaterEffect.GetEffect();
  ASSERT_NE(pEffect, nullptr);
  D3DXVECTOR4 scale, shift;
  ASSERT_EQ(pEffect->GetVector(m_pWater->m_WaterEffect.GetHandle(CWaterfallPond::kProjectionScale), &scale), D3D_OK);
  ASSERT_EQ(pEffect->GetVector(m_pWater->m_WaterEffect.GetHandle(CWaterfallPond::kProjectionShift), &shift), D3D_OK);
  EXPECT_EQ(scale, D3DXVECTOR4(0.5f, 0.5f, 1, 1));
  EXPECT_EQ(shift, D3DXVECTOR4(0, 0, 0, 0));
  // Drawn without the optimisation, the mirror image is where it was.
  const std::vector<DWORD> pixels = Frame();
  EXPECT_TRUE(ColorNear(PixelAt(pixels, D3DXVECTOR3(-2.5f, 0.5f, -1.5f)), kRed & 0xFFFFFF, 8));
}

TEST_F(ShallowWaterPlanesTest, ObjectRegistration) {
  Load(Pond());
  SetUpWater();
  // A material without bump, environment, projection or specular maps needs no clone.
  GeomObject* pBelow = m_pScene->GetGeomObject("Below");
  ASSERT_FALSE(WaterMaterialSwap::NeedsClone(*pBelow->GetMesh(0)->GetMaterial()));
  const size_t swaps = m_pWater->m_ReflectionSwaps.size();
  const size_t parts = m_pWater->m_ReflectedParts.GetParts().size();
  // Registered in both roles: mirrored (its parts join the water's queue, no swap kept) and
  // seen through the water (always a swap entry).
  EXPECT_TRUE(m_pWater->AcceptReflectedObject(pBelow));
  EXPECT_EQ(m_pWater->m_ReflectionSwaps.size(), swaps);
  EXPECT_EQ(m_pWater->m_ReflectedParts.GetParts().size(), parts + 1);
  EXPECT_EQ(m_pWater->m_RefractionObjects.size(), 2u);
  EXPECT_EQ(m_pWater->m_WaterEffect.m_UnderwaterObjects.size(), 2u);

  // The bump material of "Above" got its clone: named after it, the five maps off, "Basic.*".
  ASSERT_EQ(m_pWater->m_ReflectionSwaps.size(), 1u);
  const WaterMaterialSwap& swap = *m_pWater->m_ReflectionSwaps[0];
  ASSERT_NE(swap.m_Replacements[0], nullptr);
  EXPECT_EQ(swap.m_Replacements[0]->GetName(), "Red_clone");
  EXPECT_EQ(swap.m_Replacements[0]->m_Effect.m_NameTemplate, "Basic.*");
  EXPECT_FALSE(swap.m_Replacements[0]->m_Effect.IsMapInUse(kMapBump));
  EXPECT_TRUE(swap.m_Replacements[0]->m_Effect.IsMapInUse(kMapDiffuse));
  // After a frame every mesh wears its own material again.
  Frame();
  EXPECT_EQ(m_pScene->GetGeomObject("Above")->GetMesh(0)->GetMaterial(), m_pScene->FindMaterial("Red"));

  // An object whose every mesh is hardware-skinned is refused by both list filters.
  GeomObject* pDeep = m_pScene->GetGeomObject("Deep");
  pDeep->GetMesh(0)->m_bHardwareSkinning = true;
  EXPECT_FALSE(m_pWater->AcceptReflectedObject(pDeep));
  EXPECT_FALSE(m_pWater->AcceptRefractedObject(pDeep));
  GeomObject empty("Empty");
  EXPECT_FALSE(m_pWater->AcceptRefractedObject(&empty));
  EXPECT_EQ(m_pWater->m_RefractionObjects.size(), 2u);
}

// Targets that cannot be created twice put the water off, with a log line.
TEST_F(ShallowWaterPlanesTest, TargetsThatFailTwiceTurnTheWaterOffAndSaySo) {
  Load(Pond());
  DefaultTuning();
  *m_Tuning.Get("Water.ReflectionTexture.Hi.Width") = 0;
  const size_t mark = g_Log.GetText().size();
  SetUpWater(false);
  EXPECT_EQ(m_pWater->m_nMode, ShallowWater::kModeOff);
  EXPECT_NE(LogSince(mark).find("could not be created twice"), std::string::npos) << LogSince(mark);
  EXPECT_FALSE(m_pWater->m_RefractionTarget.HasTexture());
  // Off, the water draws nothing and leaves the water object alone.
  m_pWater->RenderTextures(m_pCamera.get());
  m_pWater->Render();
  EXPECT_TRUE(m_pScene->GetGeomObject("Water01") == nullptr);
  EXPECT_TRUE(m_pWater->m_pWaterObject->m_bVisible);
}

}  // namespace
}  // namespace hmtest
