// Metal and glass: the cubes on the named materials, their templates with and without depth
// shadows, their tuning names, and the lamp glass objects drawn only by the forced pass.
#include "MetalAndGlassMaterials.h"
#include "Water/WaterFixture.h"

namespace hmtest {
namespace {

class EnvSpecObjectsTest : public WaterTest {
 protected:
  // Quads facing an orthographic camera 16 units wide: quad i is centred on pixel column 40 + 40 i.
  static ScenePack::Scene Pack() {
    ScenePack::Scene pack;
    const char* const materials[] = {"Bump_Doors_01", "Bump_Windows_01", "Bump_pickup_01", "Glass_lamp 01",
                                     "Glass_lamp 02", "Plain"};
    for (const char* name : materials) AddColorMaterial(&pack, name, std::string(name) + ".tga", kGreen);
    pack.mutable_textureimage(3)->set_data(Tga(kRed));
    // Lamp at column 80 (plain mesh below, red glass above), its plain child under it (row
    // 170), its glass child over it (row 50); the double glass at column 120; the wall at 160.
    const struct {
      const char* name;
      const char* parent;
      D3DXMATRIX local;
      std::vector<const char*> meshes;
    } objects[] = {
        {"Door", "", Translation(-6, 0, -5), {"Bump_Doors_01"}},
        {"Lamp", "", Translation(-4, 0, -5), {"Plain", "Glass_lamp 01"}},
        {"LampBase", "Lamp", Translation(0, -3, 0), {"Plain"}},
        {"LampBulb", "Lamp", Translation(0, 3, 0), {"Glass_lamp 02"}},
        {"Double", "", Translation(-2, 0, -5), {"Glass_lamp 01", "Glass_lamp 02"}},
        {"Wall", "", Translation(0, 0, -5), {"Plain"}},
    };
    for (const auto& o : objects) {
      ScenePack::GeomObject* g = pack.add_geomobject();
      SetProperties(g->mutable_object(), o.name, o.parent, o.local);
      ScenePack::MeshFrame* f = g->add_meshframe();
      f->set_time(0);
      float y = -1;
      for (const char* m : o.meshes) {
        SetQuadMesh(f->add_mesh(), m, -1, y, 1, y + 1);
        y += 1;
      }
    }
    D3DXMATRIX projection;
    D3DXMatrixOrthoLH(&projection, 16, 10, 0.5f, 50);
    AddCamera(&pack, "Camera01", Translation(0, 0, 0), projection);
    return pack;
  }

  void SetUp() override {
    WaterTest::SetUp();
    m_pEnvironment = MakeCube(0xFF404040);
    m_pSpecular = MakeCube(0xFFFFFFFF);
  }

  std::vector<DWORD> Draw(bool forced) {
    Clear(0xFF000000);
    EXPECT_EQ(m_pReal->BeginScene(), D3D_OK);
    m_pScene->Render();
    if (forced) RenderForcedObjects(GetDeviceStateCache()->GetDevice(), m_Forced);
    EXPECT_EQ(m_pReal->EndScene(), D3D_OK);
    return ReadBackBuffer();
  }

  IDirect3DCubeTexture9* m_pEnvironment = nullptr;
  IDirect3DCubeTexture9* m_pSpecular = nullptr;
  std::vector<GeomObject*> m_Forced;
};

TEST_F(EnvSpecObjectsTest, TemplatesCubesAndTuning) {
  struct {
    bool depthShadows;
    const char* pickup;
  } const cases[] = {{true, "ProjectionDepthShadows_Metal2\\.0"}, {false, "Metal2\\.0"}};
  for (const auto& c : cases) {
    ScenePack::Scene pack = Pack();
    AddColorMaterial(&pack, "Bump_pickup_01", "pickup.tga", kGreen);
    pack.mutable_material()->DeleteSubrange(2, 1);
    Load(pack);
    TuningControl tuning;
    *tuning.Get("LampGlass.MinReflect", 0) = 0;
    m_Forced.clear();
    InitEnvSpecObjects(m_pScene.get(), &tuning, m_pEnvironment, m_pSpecular, c.depthShadows, &m_Forced);
    Material* pPickup = m_pScene->FindMaterial("Bump_pickup_01");
    ASSERT_NE(pPickup, nullptr);
    EXPECT_EQ(pPickup->m_Effect.m_NameTemplate, c.pickup);
    for (const char* name : {"Bump_Doors_01", "Bump_Windows_01"})
      EXPECT_EQ(m_pScene->FindMaterial(name)->m_Effect.m_NameTemplate, "Metal2\\.0") << name;
    EXPECT_EQ(m_pScene->FindMaterial("Glass_lamp 01")->m_Effect.m_NameTemplate, "Glass2\\.0");
    EXPECT_EQ(m_pScene->FindMaterial("Plain")->m_Effect.m_NameTemplate, m_pScene->FindMaterial("Plain")->m_Effect.m_NameTemplate);
    for (const char* name : {"Bump_Doors_01", "Bump_pickup_01", "Glass_lamp 02"}) {
      MaterialEffect& e = m_pScene->FindMaterial(name)->m_Effect;
      EXPECT_EQ(e.m_EnvironmentMap.m_pCubeTexture, m_pEnvironment) << name;
      EXPECT_EQ(e.m_SpecularMap.m_pCubeTexture, m_pSpecular) << name;
      EXPECT_TRUE(e.IsMapInUse(kMapEnvironment) && e.IsMapInUse(kMapSpecular)) << name;
      EXPECT_TRUE(e.m_EnvironmentMap.m_bCubeDone) << name;
      EXPECT_TRUE(e.IsTechniqueValid()) << name;
    }
    // Created when missing, kept when the tree has them.
    EXPECT_FLOAT_EQ(*tuning.Get("Metal.FresnelPow"), 3);
    EXPECT_FLOAT_EQ(*tuning.Get("Metal.ReflectFactor"), 0.9f);
    EXPECT_FLOAT_EQ(*tuning.Get("LampGlass.MinReflect"), 0);
    // Doors and windows share the "Windows." names.
    ASSERT_TRUE(tuning.SetValue("Windows.MinReflect", 0, 0.25f));
    for (const char* name : {"Bump_Doors_01", "Bump_Windows_01"})
      EXPECT_FLOAT_EQ(
          m_pScene->FindMaterial(name)->m_Effect.GetSelectedTechnique()->GetVariable("FresnelParams")->m_vValue.y, 0.25f)
          << name;
    ASSERT_TRUE(tuning.SetValue("Metal.SpecularFactor", 0, 0.1f));
    EXPECT_FLOAT_EQ(pPickup->m_Effect.GetSelectedTechnique()->GetVariable("SpecularFactor")->m_vValue.x, 0.1f);
    m_pScene.reset();
  }
}

// Each map holds a reference of its own on the cube it ends up with.
TEST_F(EnvSpecObjectsTest, MapsHoldTheirOwnReferenceOnTheCubes) {
  Load(Pack());
  Material* pDoor = m_pScene->FindMaterial("Bump_Doors_01");
  IDirect3DCubeTexture9* pOld = MakeCube(0xFF000000);
  pOld->AddRef();
  pDoor->m_Effect.m_EnvironmentMap.m_pCubeTexture = pOld;
  m_pEnvironment->AddRef();
  const ULONG before = m_pEnvironment->Release();
  InitEnvSpecObjects(m_pScene.get(), nullptr, m_pEnvironment, m_pSpecular, false, &m_Forced);
  m_pEnvironment->AddRef();
  EXPECT_EQ(m_pEnvironment->Release(), before + 5);  // the doors, windows and three glass maps
  pOld->AddRef();
  EXPECT_EQ(pOld->Release(), 1u);  // the doors' map let go of the cube it held
  m_pScene.reset();
  m_pEnvironment->AddRef();
  EXPECT_EQ(m_pEnvironment->Release(), before);
}

TEST_F(EnvSpecObjectsTest, GlassObjectsAreDrawnOnlyByTheForcedPass) {
  Load(Pack());
  InitEnvSpecObjects(m_pScene.get(), nullptr, m_pEnvironment, m_pSpecular, false, &m_Forced);
  std::vector<std::string> names;
  for (GeomObject* p : m_Forced) names.push_back(p->GetName());
  // Walked in name order per glass material; an object with two glass materials stands twice.
  EXPECT_EQ(names, (std::vector<std::string>{"Double", "Lamp", "Double", "LampBulb"}));
  GeomObject* pLamp = m_pScene->GetGeomObject("Lamp");
  auto* pGlassPart = static_cast<GeomObjectPart*>(pLamp->GetPart(1));
  EXPECT_EQ(pGlassPart->m_nPriority, 200100);
  EXPECT_TRUE(pGlassPart->m_bKeyFixed && pGlassPart->m_bTransparent);
  EXPECT_FALSE(pLamp->m_bVisible);
  EXPECT_FALSE(m_pScene->GetGeomObject("LampBase")->m_bVisible);

  m_pScene->m_pActiveCamera = m_pScene->FindCamera("Camera01");
  const std::vector<DWORD> scene = Draw(false);
  const std::vector<DWORD> forced = Draw(true);
  SavePicture(forced, "glass");
  auto at = [](const std::vector<DWORD>& pixels, int column, int row) { return pixels[row * kWidth + column] & 0xFFFFFF; };
  // The wall (column 160) is drawn by the scene pass; the lamp (column 80: its plain lower mesh
  // and its red glass upper mesh) and the double glass (column 120) only by the forced pass.
  EXPECT_TRUE(ColorNear(at(scene, 160, 110), kGreen & 0xFFFFFF, 8));
  for (int column : {80, 120}) {
    EXPECT_EQ(at(scene, column, 110), 0u) << column;
    EXPECT_EQ(at(scene, column, 90), 0u) << column;
    EXPECT_NE(at(forced, column, 110), 0u) << column;
    EXPECT_NE(at(forced, column, 90), 0u) << column;
  }
  EXPECT_TRUE(ColorNear(at(forced, 80, 90), kRed & 0xFFFFFF, 8));
  // The plain child of the lamp is not drawn by either pass; the glass child is, in its own right.
  EXPECT_EQ(at(forced, 80, 170), 0u);
  EXPECT_NE(at(forced, 80, 50), 0u);
  EXPECT_FALSE(pLamp->m_bVisible);
  EXPECT_FALSE(m_pScene->GetGeomObject("LampBulb")->m_bVisible);
}

}  // namespace
}  // namespace hmtest
