// The product scene as a viewer sees it, on the headless device from cameras placed by the test:
// the static objects' baked shadows and the units' depth shadows fall where the sun's light puts
// them, the low sun stands in the view of the shot meant to look at it, named objects show their
// materials' colours, and the boat's water cut-out stays inside its hull. With HM_PICTURES_DIR set the pictures are written.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "AssetsTestSupport.h"
#include "DepthShadows.h"
#include "Engine/EffectManager.h"
#include "LensFlaresSystem.h"
#include "ProductSceneTest.h"
#include "ProductSceneView.h"
#include "Scene/Material.h"
#include "Scene/Mesh.h"
#include "Utils/TuningControl.h"
#include "common/HeadlessDevice.h"

namespace {

const UINT kPictureWidth = 640, kPictureHeight = 360;
const D3DCOLOR kClear = 0xFFFF00FF;

float Luminance(DWORD c) { return 0.299f * hmtest::Red(c) + 0.587f * hmtest::Green(c) + 0.114f * hmtest::Blue(c); }

class SceneLook : public sceneassets::ProductSceneTest {
 protected:
  void SetUp() override {
    OpenScene(kPictureWidth, kPictureHeight);
    if (HasFatalFailure()) return;
    m_pCamera = m_pView->FirstCameraOfEachGroup()[1];
    ASSERT_NE(m_pCamera, nullptr);
  }
  void TearDown() override {
    m_pShadows.reset();
    for (UINT stream = 1; stream < 4; ++stream) m_pDevice->SetStreamSource(stream, nullptr, 0, 0);
    m_pDevice->SetVertexShader(nullptr);
    m_pDevice->SetPixelShader(nullptr);
    m_pDevice->SetVertexDeclaration(nullptr);
    sceneassets::ProductSceneTest::TearDown();
  }

  // Puts the test's camera at eye, looking at target (z up, or y up when looking straight down).
  void LookFrom(const D3DXVECTOR3& eye, const D3DXVECTOR3& target, float fovDegrees = 50) {
    D3DXVECTOR3 up(0, 0, 1);
    if (std::fabs(eye.x - target.x) < 0.01f && std::fabs(eye.y - target.y) < 0.01f) up = D3DXVECTOR3(0, 1, 0);
    D3DXMATRIX view, world;
    D3DXMatrixLookAtLH(&view, &eye, &target, &up);
    D3DXMatrixInverse(&world, nullptr, &view);
    // The scene's cameras look along their negative local z axis.
    world._31 = -world._31, world._32 = -world._32, world._33 = -world._33;
    m_pCamera->SetLocalMatrix(world);
    m_pCamera->m_fFieldOfView = D3DXToRadian(fovDegrees);
    m_pCamera->m_fNearPlane = 0.3f;
    m_pView->Look(m_pCamera, static_cast<float>(kPictureWidth) / kPictureHeight);
  }

  std::vector<DWORD> Frame(Camera* pCamera = nullptr) {
    if (pCamera) m_pView->Look(pCamera, static_cast<float>(kPictureWidth) / kPictureHeight);
    EXPECT_EQ(m_pDevice->BeginScene(), D3D_OK);
    ClearBackBuffer(kClear);
    m_pView->scene.m_pRoot->UpdateHierarchy();
    if (m_pShadows) m_pShadows->RenderDepthShadows(&m_pView->scene, &m_Tuning, m_pDevice);
    if (m_bSky) m_pView->sky.Render();
    m_pView->scene.Render();
    EXPECT_EQ(m_pDevice->EndScene(), D3D_OK);
    return ReadBackBuffer();
  }

  // Where a world point lands in the picture (x, y in pixels; z > 1 behind the eye).
  D3DXVECTOR3 Project(const D3DXVECTOR3& p) const {
    const Camera* c = m_pView->scene.m_pActiveCamera;
    const D3DXMATRIX viewProjection = c->m_View * c->m_Projection;
    D3DXVECTOR4 h;
    D3DXVec3Transform(&h, &p, &viewProjection);
    return D3DXVECTOR3((h.x / h.w + 1) / 2 * kPictureWidth, (1 - h.y / h.w) / 2 * kPictureHeight, h.w > 0 ? h.z / h.w : 2.0f);
  }

  D3DXVECTOR3 WorldPosition(const char* name) {
    Object* pObject = m_pView->scene.FindObject(name);
    EXPECT_NE(pObject, nullptr) << name;
    if (!pObject) return D3DXVECTOR3(0, 0, 0);
    return D3DXVECTOR3(pObject->m_WorldMatrix._41, pObject->m_WorldMatrix._42, pObject->m_WorldMatrix._43);
  }

  Camera* m_pCamera = nullptr;
  bool m_bSky = true;
  TuningControl m_Tuning;
  std::unique_ptr<DepthShadows> m_pShadows;
};

// The direction the sunlight travels, along the ground (the light goes along the sun's negative
// local z axis).
D3DXVECTOR3 SunlightAlongTheGround(Scene& scene) {
  Object* pSun = scene.FindObject("Sun01");
  EXPECT_NE(pSun, nullptr);
  if (!pSun) return D3DXVECTOR3(1, 0, 0);
  D3DXVECTOR3 light(-pSun->m_WorldMatrix._31, -pSun->m_WorldMatrix._32, -pSun->m_WorldMatrix._33);
  D3DXVec3Normalize(&light, &light);
  EXPECT_LT(light.z, -0.3f) << "the sun stands well above the horizon";
  D3DXVECTOR3 along(light.x, light.y, 0);
  D3DXVec3Normalize(&along, &along);
  return along;
}

// The mean luminance of the 7 x 7 pixels about where a world point lands.
float LuminanceAt(const std::vector<DWORD>& pixels, const D3DXVECTOR3& at) {
  float sum = 0;
  int n = 0;
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx) {
      const int x = int(at.x) + dx, y = int(at.y) + dy;
      if (x < 0 || y < 0 || x >= int(kPictureWidth) || y >= int(kPictureHeight)) continue;
      sum += Luminance(pixels[size_t(y) * kPictureWidth + size_t(x)]);
      ++n;
    }
  return n ? sum / n : 0.0f;
}

// The landscape's baked shade (the static objects' grounding, its second diffuse layer), seen from
// high above: with it the ground on the sun's far side of each object is clearly darker than
// without it, and the ground on the sun's side is as good as unchanged.
TEST_F(SceneLook, TheStaticObjectsBakedShadowsDarkenTheGroundOnTheSunsFarSide) {
  Material* pGround = m_pView->scene.FindMaterial("Landscape");
  ASSERT_NE(pGround, nullptr);
  ASSERT_TRUE(pGround->m_Effect.IsMapInUse(kMapDiffuse2)) << "the landscape wears its baked shade";
  const D3DXVECTOR3 along = SunlightAlongTheGround(m_pView->scene);
  const struct Case {
    const char* object;
    float far, near;  // metres from the object's place, down the light and up it
    float height;     // of the camera over the object
  } cases[] = {{"BigTree_bark01", 12, 8, 40}, {"House01.001", 7, 7, 40}, {"Pickup_01", 3.2f, 3, 16}, {"Bench01", 0.9f, 2, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    const D3DXVECTOR3 place = WorldPosition(c.object);
    LookFrom(place + D3DXVECTOR3(0, 0, c.height), place);
    pGround->m_Effect.SetMapInUse(kMapDiffuse2, true);
    pGround->m_bDirty = true;
    const std::vector<DWORD> baked = Frame();
    assetstest::SavePicture(baked, kPictureWidth, kPictureHeight, std::string("look-baked-") + c.object);
    pGround->m_Effect.SetMapInUse(kMapDiffuse2, false);
    pGround->m_bDirty = true;
    const std::vector<DWORD> plain = Frame();
    pGround->m_Effect.SetMapInUse(kMapDiffuse2, true);
    pGround->m_bDirty = true;
    const D3DXVECTOR3 far = Project(place + along * c.far), near = Project(place - along * c.near);
    const float farRatio = LuminanceAt(baked, far) / LuminanceAt(plain, far);
    const float nearRatio = LuminanceAt(baked, near) / LuminanceAt(plain, near);
    EXPECT_LT(farRatio, 0.72f) << "the ground down the light is in the object's shadow (" << LuminanceAt(baked, far)
                               << " against " << LuminanceAt(plain, far) << ")";
    EXPECT_GT(nearRatio, 0.9f) << "the ground up the light keeps its light (" << LuminanceAt(baked, near)
                               << " against " << LuminanceAt(plain, near) << ")";
  }
}

// The units' depth shadows with the product's tuning file and lists, from above each of a walker
// and the dog: the grass their shadow covers (the pixels a white shadow colour brightens) lies
// down the light from the unit, and it is clearly darker than the lit grass about it.
TEST_F(SceneLook, AWalkersAndTheDogsShadowsDarkenTheGrassBesideThem) {
  ASSERT_TRUE(m_Tuning.LoadControlFile());
  m_pShadows = std::make_unique<DepthShadows>();
  ASSERT_TRUE(m_pShadows->InitDepthShadows(&m_pView->scene, &m_Tuning, m_pDevice));
  const D3DXVECTOR3 along = SunlightAlongTheGround(m_pView->scene);
  const struct Case {
    const char* unit;
    float radius;  // metres about the unit's feet: its shadow and the grass beside it, no other's shadow
    float height;  // of the camera over the unit
    int pixels;    // that its shadow covers at least, from there
  } cases[] = {{"Son", 3, 7, 600}, {"Dog_sit", 0.9f, 4, 400}};
  auto shadowColour = [this](float r, float g, float b) {
    *m_Tuning.Get("DepthShadows.Landscape.ShadowColor.r") = r;
    *m_Tuning.Get("DepthShadows.Landscape.ShadowColor.g") = g;
    *m_Tuning.Get("DepthShadows.Landscape.ShadowColor.b") = b;
    m_Tuning.UpdateAllParameterLinks();
  };
  const D3DXVECTOR3 shipped(*m_Tuning.Get("DepthShadows.Landscape.ShadowColor.r"),
                            *m_Tuning.Get("DepthShadows.Landscape.ShadowColor.g"),
                            *m_Tuning.Get("DepthShadows.Landscape.ShadowColor.b"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    const D3DXVECTOR3 feet = WorldPosition(c.unit);
    LookFrom(feet + D3DXVECTOR3(0, 0, c.height), feet);
    shadowColour(shipped.x, shipped.y, shipped.z);
    const std::vector<DWORD> shadowed = Frame();
    assetstest::SavePicture(shadowed, kPictureWidth, kPictureHeight, std::string("look-unit-shadow-") + c.unit);
    shadowColour(1, 1, 1);
    const std::vector<DWORD> unshadowed = Frame();
    shadowColour(shipped.x, shipped.y, shipped.z);
    // Pixels to ground metres about the feet (the picture's scale from two projected points).
    const D3DXVECTOR3 o = Project(feet), ox = Project(feet + D3DXVECTOR3(1, 0, 0)), oy = Project(feet + D3DXVECTOR3(0, 1, 0));
    const float ax = ox.x - o.x, ay = ox.y - o.y, bx = oy.x - o.x, by = oy.y - o.y, det = ax * by - ay * bx;
    double shade = 0, grass = 0, down = 0;
    int inShadow = 0, beside = 0;
    for (UINT i = 0; i < shadowed.size(); ++i) {
      const float px = float(i % kPictureWidth) - o.x, py = float(i / kPictureWidth) - o.y;
      const float a = (px * by - py * bx) / det, b = (ax * py - ay * px) / det;
      if (a * a + b * b > c.radius * c.radius) continue;
      if (Luminance(shadowed[i]) < 0.8f * Luminance(unshadowed[i])) {
        shade += Luminance(shadowed[i]);
        down += a * along.x + b * along.y;
        ++inShadow;
      } else if (a * a + b * b > 0.6f * 0.6f) {  // away from the unit's own body
        grass += Luminance(shadowed[i]);
        ++beside;
      }
    }
    ASSERT_GT(inShadow, c.pixels) << "the unit's shadow shows";
    ASSERT_GT(beside, 1000);
    EXPECT_GT(down / inShadow, 0.3) << "it lies down the light";
    EXPECT_LT(shade / inShadow, 0.7 * grass / beside)
        << "shadow " << shade / inShadow << " against the lit grass beside it " << grass / beside;
  }
}

// The shot that looks towards the low sun has the sun's billboard in its picture, bright.
TEST_F(SceneLook, TheSunIsInViewOfTheShotTowardsIt) {
  Camera* pShot = m_pView->scene.FindCamera("Camera04_r_0_02");
  ASSERT_NE(pShot, nullptr);
  const std::vector<DWORD> pixels = Frame(pShot);
  assetstest::SavePicture(pixels, kPictureWidth, kPictureHeight, "look-sun");
  const D3DXVECTOR3 sun = Project(WorldPosition("Dummy_sun01"));
  ASSERT_LT(sun.z, 1.0f) << "in front of the eye";
  ASSERT_GT(sun.x, 20);
  ASSERT_LT(sun.x, kPictureWidth - 20.0f);
  ASSERT_GT(sun.y, 20);
  ASSERT_LT(sun.y, kPictureHeight - 20.0f);
  float brightest = 0;
  for (int dy = -4; dy <= 4; ++dy)
    for (int dx = -4; dx <= 4; ++dx)
      brightest = std::max(brightest, Luminance(pixels[size_t(sun.y + dy) * kPictureWidth + size_t(sun.x + dx)]));
  EXPECT_GT(brightest, 235) << "the sun's disc at (" << sun.x << ", " << sun.y << ")";
}

// The sun's halo (the one flare the scene builds), with the product's tuning, in the shot towards
// the sun: it brightens the sky all round the sun's point, centred on it, and leaves the picture
// away from it as it was.
TEST_F(SceneLook, TheSunsHaloLandsAroundTheSunInTheShotTowardsIt) {
  ASSERT_TRUE(m_Tuning.LoadControlFile());
  Camera* pShot = m_pView->scene.FindCamera("Camera04_r_0_02");
  ASSERT_NE(pShot, nullptr);
  const std::vector<DWORD> plain = Frame(pShot);
  Object* pDummy = m_pView->scene.FindObject("Dummy_sun01");
  ASSERT_NE(pDummy, nullptr);
  LensFlaresSystem flares(m_pDevice, pDummy->m_WorldMatrix, {"Sun_halo01.dds"});
  // The renderer's scale for this picture height.
  flares.BindTuning(kPictureHeight / 768.0f * 0.53333336f, "LensFlares.", &m_Tuning);
  EXPECT_EQ(m_pDevice->BeginScene(), D3D_OK);
  ClearBackBuffer(kClear);
  if (m_bSky) m_pView->sky.Render();
  m_pView->scene.Render();
  flares.Render(m_pView->scene.m_pActiveCamera);
  EXPECT_EQ(m_pDevice->EndScene(), D3D_OK);
  const std::vector<DWORD> haloed = ReadBackBuffer();
  assetstest::SavePicture(haloed, kPictureWidth, kPictureHeight, "look-sun-halo");
  const D3DXVECTOR3 sun = Project(WorldPosition("Dummy_sun01"));
  ASSERT_LT(sun.z, 1.0f);
  // The mean brightening in each quarter of a ring about the sun, and far from it.
  double gain[4] = {0, 0, 0, 0}, far = 0;
  int count[4] = {0, 0, 0, 0}, farCount = 0;
  for (UINT i = 0; i < plain.size(); ++i) {
    const float dx = float(i % kPictureWidth) - sun.x, dy = float(i / kPictureWidth) - sun.y;
    const float r = std::sqrt(dx * dx + dy * dy);
    const float added = Luminance(haloed[i]) - Luminance(plain[i]);
    if (r > 20 && r < 60) {
      const int quarter = (dx > 0 ? 1 : 0) + (dy > 0 ? 2 : 0);
      gain[quarter] += added;
      ++count[quarter];
    } else if (r > 200) {
      far += std::fabs(added);
      ++farCount;
    }
  }
  for (int q = 0; q < 4; ++q) {
    SCOPED_TRACE(q);
    ASSERT_GT(count[q], 100);
    EXPECT_GT(gain[q] / count[q], 6.0) << "the halo brightens the sky about the sun at (" << sun.x << ", " << sun.y << ")";
  }
  ASSERT_GT(farCount, 1000);
  EXPECT_LT(far / farCount, 0.5) << "and nothing far from it";
}

// A named object's material against its pixels: the pixels that change when the material turns
// black are where it shows; their mean colour's proportions (r, g, b over their sum) match the
// material's diffuse colour times its texture's mean within what light and shade allow.
TEST_F(SceneLook, NamedObjectsShowTheirMaterialsColours) {
  struct Case {
    const char* object;
    const char* material;
    D3DXVECTOR3 texture;   // the mean colour of the material's texture (our painters)
    D3DXVECTOR3 eye, at;   // offsets from the object's place
    float minLuminance;    // what the lit object shows at least (a window is not black)
  };
  const Case cases[] = {
      {"Pickup_01", "Bump_pickup_01", {0.6f, 0.62f, 0.66f}, {-5, -6, 2.5f}, {0, 0, 0.9f}, 20},
      {"Pickup_01", "Tire", {0.6f, 0.62f, 0.66f}, {-3, -5, 0.6f}, {0, 0, 0.4f}, 5},
      {"Duck01", "Duck_head", {0.88f, 0.84f, 0.75f}, {1.2f, -1.2f, 0.7f}, {0.1f, 0, 0.2f}, 20},
      {"House01.001", "Bump_Windows_01", {0.8f, 0.88f, 0.85f}, {2, -10, 2}, {0, 0, 1.7f}, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.object) + " / " + c.material);
    Material* pMaterial = m_pView->scene.FindMaterial(c.material);
    ASSERT_NE(pMaterial, nullptr);
    const D3DXVECTOR3 place = WorldPosition(c.object);
    LookFrom(place + c.eye, place + c.at, 40);
    const std::vector<DWORD> normal = Frame();
    assetstest::SavePicture(normal, kPictureWidth, kPictureHeight, std::string("look-") + c.material);
    const D3DMATERIAL9 kept = pMaterial->m_D3DMaterial;
    const D3DCOLORVALUE black = {0, 0, 0, kept.Diffuse.a};
    pMaterial->m_D3DMaterial.Diffuse = pMaterial->m_D3DMaterial.Ambient = pMaterial->m_D3DMaterial.Emissive = black;
    const std::vector<DWORD> blackened = Frame();
    pMaterial->m_D3DMaterial = kept;
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (UINT i = 0; i < normal.size(); ++i) {
      if (Luminance(normal[i]) - Luminance(blackened[i]) < 4) continue;
      r += hmtest::Red(normal[i]), g += hmtest::Green(normal[i]), b += hmtest::Blue(normal[i]);
      ++n;
    }
    ASSERT_GT(n, 30) << "the material shows";
    r /= n, g /= n, b /= n;
    EXPECT_GT(0.299 * r + 0.587 * g + 0.114 * b, c.minLuminance) << r << " " << g << " " << b;
    const D3DXVECTOR3 want(kept.Diffuse.r * c.texture.x, kept.Diffuse.g * c.texture.y, kept.Diffuse.b * c.texture.z);
    const double wantSum = want.x + want.y + want.z, sum = r + g + b;
    EXPECT_NEAR(r / sum, want.x / wantSum, 0.07) << "mean " << r << " " << g << " " << b << " over " << n;
    EXPECT_NEAR(g / sum, want.y / wantSum, 0.07) << "mean " << r << " " << g << " " << b << " over " << n;
    EXPECT_NEAR(b / sum, want.z / wantSum, 0.07) << "mean " << r << " " << g << " " << b << " over " << n;
  }
}

// The people seen face to face from 1.2 m: under the hair a face shows (the skin is a good share
// of the head, not a ball of hair with a rim of skin), and the hair sits above it.
TEST_F(SceneLook, ThePeopleShowAFaceUnderTheirHair) {
  const struct Case {
    const char* unit;
    const char* hair;
  } cases[] = {{"Son", "Hair_brown"}, {"Daughter", "Hair_blond"}, {"Father_sit", "Hair_brown"}, {"Mother_sit", "Hair_blond"}};
  Material* pSkin = m_pView->scene.FindMaterial("Skin");
  ASSERT_NE(pSkin, nullptr);
  // The pixels that change when the material turns black.
  auto where = [&](Material* pMaterial, const std::vector<DWORD>& normal) {
    const D3DMATERIAL9 kept = pMaterial->m_D3DMaterial;
    const D3DCOLORVALUE black = {0, 0, 0, kept.Diffuse.a};
    pMaterial->m_D3DMaterial.Diffuse = pMaterial->m_D3DMaterial.Ambient = pMaterial->m_D3DMaterial.Emissive = black;
    const std::vector<DWORD> blackened = Frame();
    pMaterial->m_D3DMaterial = kept;
    std::vector<bool> shows(normal.size());
    for (size_t i = 0; i < normal.size(); ++i) shows[i] = Luminance(normal[i]) - Luminance(blackened[i]) >= 4;
    return shows;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    Material* pHair = m_pView->scene.FindMaterial(c.hair);
    ASSERT_NE(pHair, nullptr);
    Object* pUnit = m_pView->scene.FindObject(c.unit);
    ASSERT_NE(pUnit, nullptr);
    // The unit faces its local +y; its view dummy stands at the height of its head.
    D3DXVECTOR3 forward(pUnit->m_WorldMatrix._21, pUnit->m_WorldMatrix._22, 0);
    D3DXVec3Normalize(&forward, &forward);
    D3DXVECTOR3 head = WorldPosition(c.unit);
    head.z = WorldPosition((std::string(c.unit) + "_viewdirection_dummy").c_str()).z;
    LookFrom(head + forward * 1.2f, head, 20);
    const std::vector<DWORD> normal = Frame();
    assetstest::SavePicture(normal, kPictureWidth, kPictureHeight, std::string("look-face-") + c.unit);
    const std::vector<bool> skin = where(pSkin, normal), hair = where(pHair, normal);
    const D3DXVECTOR3 centre = Project(head);
    const float radius = 0.16f * float(kPictureHeight) / 2 / std::tan(D3DXToRadian(10.0f)) / 1.2f;  // 16 cm
    int face = 0, hairs = 0;
    double faceY = 0, hairY = 0;
    for (int y = std::max(0, int(centre.y - radius)); y < std::min(int(kPictureHeight), int(centre.y + radius * 0.45f)); ++y)
      for (int x = std::max(0, int(centre.x - radius)); x < std::min(int(kPictureWidth), int(centre.x + radius)); ++x) {
        const size_t i = size_t(y) * kPictureWidth + size_t(x);
        if (hair[i]) ++hairs, hairY += y;
        else if (skin[i]) ++face, faceY += y;
      }
    std::printf("%s: face %d pixels, hair %d\n", c.unit, face, hairs);
    ASSERT_GT(hairs, 300) << "the hair shows";
    ASSERT_GT(face, 300) << "the face shows";
    EXPECT_GT(double(face) / (face + hairs), 0.3) << "the face is a good share of the head";
    EXPECT_LT(hairY / hairs, faceY / face) << "the hair sits above the face";
  }
}

// The water cut-out keeps the water out of the hull only: seen from above and from a low shot
// over the pond, every pixel it covers is covered by the hull too.
TEST_F(SceneLook, TheBoatsWaterCutOutStaysInsideItsHull) {
  GeomObject* pBoat = m_pView->scene.GetGeomObject("Boat01");
  GeomObject* pClip = m_pView->scene.GetGeomObject("Boat01_waterclip");
  ASSERT_NE(pBoat, nullptr);
  ASSERT_NE(pClip, nullptr);
  // Both faces, as the product draws it (there depth only; here in colour, to be seen).
  for (Mesh* pMesh : pClip->m_Meshes) pMesh->m_dwCullMode = D3DCULL_NONE;
  const D3DXVECTOR3 boat = WorldPosition("Boat01");
  struct View {
    const char* name;
    D3DXVECTOR3 eye;
  };
  const View views[] = {{"above", boat + D3DXVECTOR3(0, 0, 9)}, {"low", boat + D3DXVECTOR3(-5, -4, 1.2f)}};
  for (const View& v : views) {
    SCOPED_TRACE(v.name);
    LookFrom(v.eye, boat, 40);
    m_bSky = false;
    // Everything else hidden: the hull alone, then the cut-out alone (its pixels differ from the
    // cleared picture wherever it draws).
    for (Object* o : m_pView->scene.FindObjects(".*"))
      if (o->GetType() == 0) static_cast<GeomObject*>(o)->m_bVisible = false;
    pBoat->m_bVisible = true;
    const std::vector<DWORD> hull = Frame();
    assetstest::SavePicture(hull, kPictureWidth, kPictureHeight, std::string("look-hull-") + v.name);
    pBoat->m_bVisible = false;
    pClip->m_bVisible = true;
    const std::vector<DWORD> clip = Frame();
    assetstest::SavePicture(clip, kPictureWidth, kPictureHeight, std::string("look-waterclip-") + v.name);
    int covered = 0, outside = 0;
    for (UINT i = 0; i < clip.size(); ++i) {
      if ((clip[i] & 0xFFFFFF) == (kClear & 0xFFFFFF)) continue;
      ++covered;
      outside += (hull[i] & 0xFFFFFF) == (kClear & 0xFFFFFF);
    }
    ASSERT_GT(covered, 100) << "the cut-out draws";
    EXPECT_EQ(outside, 0) << "cut-out pixels outside the hull, of " << covered;
  }
}

}  // namespace
