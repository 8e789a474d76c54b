// A loaded pack drawn through the render queue into the headless device with a one-pass diffuse
// material: the object appears where the camera projects it, and not when it is culled by the
// frustum or hidden by an occluder.
#include <gtest/gtest.h>

#include <unistd.h>

#include "Engine/EffectManager.h"
#include "Graphics/CDeviceStateCache.h"
#include "Platform/D3DX9/D3DXImageFixtures.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Material.h"
#include "Scene/Occluders.h"
#include "SceneFixture.h"

namespace hmtest {
namespace {


const DWORD kRed = 0xFFFF0000u;

class ScenePicture : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    // The material's effect (fixtures/SceneTest.xml, embedded): the diffuse texture as it is,
    // no lighting. A new manager indexes the resources again.
    EffectManager::DeleteInstance();
  }
  void TearDown() override {
    EffectManager::DeleteInstance();
    SceneTest::TearDown();
  }

  // A red quad "Target" at x = 2, a camera at z = 10 looking at the origin, and what the case adds.
  ScenePack::Scene Pack() {
    ScenePack::Scene pack;
    d3dxfix::Bytes red = d3dxfix::DdsHeader(2, 2, 1, d3dxfix::DdsArgb(), 0);
    d3dxfix::AppendSolid(&red, 4, kRed);
    ScenePack::TextureImage* image = pack.add_textureimage();
    image->set_name("red.dds");
    image->set_data(std::string(red.begin(), red.end()));
    ScenePack::TextureMap* map = AddMaterial(&pack, "Red")->add_texturemap();
    map->set_typename_("Diffuse");
    map->set_texcoordchannel(0);
    map->add_texture("red.dds");
    AddQuadObject(&pack, "Target", "", "Red", Translation(2, 0, 0));
    D3DXMATRIX projection;
    D3DXMatrixPerspectiveFovLH(&projection, 1.0f, float(kWidth) / kHeight, 0.1f, 100.0f);
    AddCamera(&pack, "Cam", Translation(0, 0, 10), projection);
    return pack;
  }

  std::vector<DWORD> Draw(Scene& scene) {
    ClearBackBuffer(0xFF000000u);
    EXPECT_EQ(m_pDevice->BeginScene(), D3D_OK);
    scene.Render();
    EXPECT_EQ(m_pDevice->EndScene(), D3D_OK);
    return ReadBackBuffer();
  }

  // The pixel where the camera puts a world point.
  static DWORD At(const std::vector<DWORD>& pixels, Camera* pCamera, const D3DXVECTOR3& p) {
    const D3DXMATRIX m = pCamera->m_View * pCamera->m_Projection;
    D3DXVECTOR3 clip;
    D3DXVec3TransformCoord(&clip, &p, &m);
    const int x = int((clip.x + 1) * 0.5f * kWidth), y = int((0.5f - 0.5f * clip.y) * kHeight);
    if (x < 0 || y < 0 || x >= int(kWidth) || y >= int(kHeight)) return 0xDEADBEEFu;
    return pixels[size_t(y) * kWidth + size_t(x)] | 0xFF000000u;
  }
};

TEST_F(ScenePicture, ObjectAppearsWhereTheCameraPutsIt) {
  WritePack("Picture.SSS", Pack());
  Scene scene(m_pDevice);
  scene.Load("Picture.SSS", nullptr);
  ASSERT_NE(scene.GetGeomObject("Target"), nullptr);
  Camera* pCamera = scene.m_pActiveCamera;
  ASSERT_NE(pCamera, nullptr);
  const std::vector<DWORD> pixels = Draw(scene);
  EXPECT_EQ(At(pixels, pCamera, D3DXVECTOR3(2, 0, 0)), kRed);
  EXPECT_EQ(At(pixels, pCamera, D3DXVECTOR3(2.8f, 0.8f, 0)), kRed);
  EXPECT_EQ(At(pixels, pCamera, D3DXVECTOR3(-2, 0, 0)), 0xFF000000u);
  EXPECT_EQ(At(pixels, pCamera, D3DXVECTOR3(2, 1.5f, 0)), 0xFF000000u);
  EXPECT_EQ(CurrentCamera, pCamera);
}

TEST_F(ScenePicture, ObjectOutsideTheFrustumIsNotDrawn) {
  ScenePack::Scene pack = Pack();
  AddQuadObject(&pack, "Behind", "", "Red", Translation(0, 0, 20));
  WritePack("Picture.SSS", pack);
  Scene scene(m_pDevice);
  scene.Load("Picture.SSS", nullptr);
  Draw(scene);
  EXPECT_TRUE(scene.GetGeomObject("Target")->GetMesh(0)->IsInFrustum(false));
  EXPECT_FALSE(scene.GetGeomObject("Behind")->GetMesh(0)->IsInFrustum(false));
}

TEST_F(ScenePicture, OccluderHidesWhatIsWhollyBehindIt) {
  ScenePack::Scene pack = Pack();
  ScenePack::GeomObject* wall = AddQuadObject(&pack, "WallOccluder", "", "Red", Translation(2, 0, 5));
  SetQuadMesh(wall->mutable_meshframe(0)->mutable_mesh(0), "Red", -3, -3, 3, 3);
  WritePack("Picture.SSS", pack);
  Scene scene(m_pDevice);
  scene.Load("Picture.SSS", nullptr);
  GeomObject* pWall = scene.GetGeomObject("WallOccluder");
  ASSERT_NE(pWall, nullptr);
  EXPECT_FALSE(pWall->m_bVisible);
  EXPECT_TRUE(scene.m_pOccluders->HasOccluders());
  const std::vector<DWORD> pixels = Draw(scene);
  EXPECT_TRUE(scene.GetGeomObject("Target")->GetMesh(0)->m_bOccluded);
  EXPECT_EQ(At(pixels, scene.m_pActiveCamera, D3DXVECTOR3(2, 0, 0)), 0xFF000000u);
}

}  // namespace
}  // namespace hmtest

namespace hmtest {
namespace {

// The texture is not in the pack but in "Picture.textures" beside it (relative to the working
// folder): used while the pack loads, gone from the storage afterwards.
TEST_F(ScenePicture, TextureFolderServesTheLoadOnly) {
  ScenePack::Scene pack = Pack();
  pack.clear_textureimage();
  WritePack("Picture.SSS", pack);
  d3dxfix::Bytes red = d3dxfix::DdsHeader(2, 2, 1, d3dxfix::DdsArgb(), 0);
  d3dxfix::AppendSolid(&red, 4, kRed);
  const std::string work = MakeTempDir("work");
  WriteFile(work + "/Picture.textures/red.dds", std::string(red.begin(), red.end()));
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(chdir(work.c_str()), 0);
  Scene scene(m_pDevice);
  scene.Load("Picture.SSS", nullptr);
  Storage::IStorageFile* pFile = Storage::GetMainStorage()->Open("red.dds");
  EXPECT_EQ(pFile, nullptr);
  if (pFile) Storage::GetMainStorage()->Close(pFile);
  ASSERT_EQ(chdir(previous), 0);
  const std::vector<DWORD> pixels = Draw(scene);
  EXPECT_EQ(At(pixels, scene.m_pActiveCamera, D3DXVECTOR3(2, 0, 0)), kRed);
}

}  // namespace
}  // namespace hmtest

namespace hmtest {
namespace {

// Two white quads side by side under fixed-function lights: "Left" at x = -2, "Right" at x = 2.
class LitScenePicture : public ScenePicture {
 protected:
  ScenePack::Scene LitPack() {
    ScenePack::Scene pack = Pack();
    pack.clear_geomobject();
    d3dxfix::Bytes white = d3dxfix::DdsHeader(2, 2, 1, d3dxfix::DdsArgb(), 0);
    d3dxfix::AppendSolid(&white, 4, 0xFFFFFFFFu);
    ScenePack::TextureImage* image = pack.add_textureimage();
    image->set_name("white.dds");
    image->set_data(std::string(white.begin(), white.end()));
    ScenePack::Material* material = AddMaterial(&pack, "Lit");
    for (const char* type : {"Diffuse", "Light"}) {
      ScenePack::TextureMap* map = material->add_texturemap();
      map->set_typename_(type);
      map->set_texcoordchannel(0);
      map->add_texture("white.dds");
    }
    AddQuadObject(&pack, "Left", "", "Lit", Translation(-2, 0, 0));
    AddQuadObject(&pack, "Right", "", "Lit", Translation(2, 0, 0));
    return pack;
  }
  // A directional light shining along +z, onto the quads' faces.
  static ScenePack::Light* AddSun(ScenePack::Scene* pack, const std::string& name, float intensity) {
    D3DXMATRIX turn;
    D3DXMatrixRotationY(&turn, D3DX_PI);
    ScenePack::Light* light = AddLight(pack, name, ScenePack::Light::DIRECTIONAL, turn);
    SetColor(light->mutable_diffuse(), intensity, intensity, intensity, 1);
    return light;
  }
  // Brightness (the red byte) of each quad's centre.
  std::pair<int, int> Brightness(const ScenePack::Scene& pack) {
    WritePack("Lit.SSS", pack);
    const size_t mark = LogMark();
    Scene scene(m_pDevice);
    scene.Load("Lit.SSS", nullptr);
    EXPECT_NE(scene.GetGeomObject("Left"), nullptr);
    const std::vector<DWORD> pixels = Draw(scene);
    auto red = [&](float x) { return int((At(pixels, scene.m_pActiveCamera, D3DXVECTOR3(x, 0, 0)) >> 16) & 0xFF); };
    EXPECT_EQ(LogSince(mark).find("FAILED"), std::string::npos) << LogSince(mark);
    return {red(-2), red(2)};
  }
};

TEST_F(LitScenePicture, LightsExcludedByNameOutOfRangeOrPastTheEighthDoNotLight) {
  struct Case {
    const char* what;
    int lights;        // directional lights of a tenth each
    bool excludeRight;  // one full light that excludes "Right" by name
    bool nearLeft;      // one full point light of range 5 before "Left", every vertex of "Right" beyond it
    int left, right;
  } cases[] = {
      {"unlit", 0, false, false, 0, 0},
      {"seven of a tenth", 7, false, false, 178, 178},
      {"eight of a tenth", 8, false, false, 204, 204},
      {"nine of a tenth: the ninth takes no slot", 9, false, false, 204, 204},
      {"excluded by name", 0, true, false, 255, 0},
      // Lit per vertex: the corners see the lamp at cos = 4 / sqrt(18).
      {"out of range", 0, false, true, 240, 0},
  };
  for (const Case& c : cases) {
    ScenePack::Scene pack = LitPack();
    for (int i = 0; i < c.lights; ++i) AddSun(&pack, "Sun" + std::to_string(i), 0.1f);
    if (c.excludeRight) AddSun(&pack, "Lamp", 1.0f)->add_excludedobject("Right");
    if (c.nearLeft) {
      ScenePack::Light* lamp = AddLight(&pack, "Near", ScenePack::Light::POINT, Translation(-2, 0, -4));
      lamp->set_range(5);
    }
    const std::pair<int, int> seen = Brightness(pack);
    EXPECT_NEAR(seen.first, c.left, 3) << c.what;
    EXPECT_NEAR(seen.second, c.right, 3) << c.what;
  }
}

}  // namespace
}  // namespace hmtest
