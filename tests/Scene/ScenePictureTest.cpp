// A loaded pack drawn through the render queue into the headless device with a one-pass diffuse
// material: the object appears where the camera projects it, and not when it is culled by the
// frustum or hidden by an occluder.
#include <gtest/gtest.h>

#include <unistd.h>

#include "Engine/EffectManager.h"
#include "Engine/Material.h"
#include "Graphics/CDeviceStateCache.h"
#include "Platform/D3DXImageFixtures.h"
#include "SceneFixture.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Occluders.h"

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
