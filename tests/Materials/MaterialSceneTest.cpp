// A scene pack with one material per map combination, loaded and rendered by the scene: each
// quad is drawn by its mesh through its material's meta-effect, per-light passes come from the
// scene's own light, and a device reset between two frames changes nothing.
#include "Graphics/CBufferManager.h"
#include "Graphics/CDeviceStateCache.h"
#include "Materials/MaterialFixture.h"
#include "Scene/Camera.h"
#include "Scene/PackBuilder.h"
#include "Scene/Scene.h"
#include "Storage/CDiskStorage.h"
#include "Storage/CMainStorage.h"
#include "common/TestSupport.h"

namespace hmtest {
namespace {

// The first texel of a map's texture as loaded (A8R8G8B8 or X8R8G8B8 on a 32-bit display).
D3DCOLOR FirstTexel(Map& map) {
  auto* pTexture = static_cast<IDirect3DTexture9*>(map.GetTexture());
  EXPECT_NE(pTexture, nullptr) << map.m_Name;
  // EXPECT_NE records the failure without leaving the function, so this return is what keeps a
  // null texture from being read. The 0 it gives back is only a filler in a test that has already
  // failed.
  if (!pTexture) return 0;
  D3DSURFACE_DESC desc;
  pTexture->GetLevelDesc(0, &desc);
  D3DLOCKED_RECT locked;
  EXPECT_EQ(pTexture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  D3DCOLOR texel = *static_cast<const DWORD*>(locked.pBits);
  pTexture->UnlockRect(0);
  // The top byte of an X8 format has no defined content, so it is forced to opaque. Callers that
  // look at alpha then get 255 instead of noise.
  if (desc.Format == D3DFMT_X8R8G8B8) texel |= 0xFF000000;
  EXPECT_TRUE(desc.Format == D3DFMT_X8R8G8B8 || desc.Format == D3DFMT_A8R8G8B8) << map.m_Name;
  return texel;
}

// Multiplies channel by channel with 255 standing for one. A diffuse red of 200 under a bump red
// of 128 gives 25600 / 255, about 100.
DWORD Modulate(DWORD a, DWORD b) { return Rgb(R(a) * R(b) / 255, G(a) * G(b) / 255, B(a) * B(b) / 255); }

class MaterialSceneTest : public MaterialTest {
 protected:
  // The three channels differ from each other, so swapped channels would show. The same value
  // serves as the clear colour and as the destination of the blend expected for Glass.
  static constexpr D3DCOLOR kBackground = 0xFF102030;

  void SetUp() override {
    MaterialTest::SetUp();
    m_Folder = MakeTempDir("packs");
    m_Disk.SetPath(m_Folder);
    // The main storage gets the address of a member, so TearDown has to remove it before the
    // fixture dies.
    Storage::GetMainStorage()->AddStorage(&m_Disk);
  }
  // The meshes' buffers stay shared in the process-wide buffer managers, and the device holds
  // what was bound last: both let go, as a device reset would, before the device is counted.
  void TearDown() override {
    // The scene is a local of the test body and is gone by now, so the global must not go on
    // naming one of its cameras.
    CurrentCamera = nullptr;
    Storage::GetMainStorage()->RemoveStorage(&m_Disk);
    for (DWORD stage = 0; stage < 8; ++stage) m_pReal->SetTexture(stage, nullptr);
    m_pReal->SetStreamSource(0, nullptr, 0, 0);
    m_pReal->SetStreamSource(1, nullptr, 0, 0);
    m_pReal->SetIndices(nullptr);
    GetVertexBufferManager()->OnLostDevice();
    GetIndexBufferManager()->OnLostDevice();
    MaterialTest::TearDown();
  }

  // Quads of two units side by side along x at depth 5 (cameras look along their -z), one per
  // material, seen by an
  // orthographic camera 16 units wide: quad i is centred on pixel column 40 + 40 i.
  static ScenePack::Scene Pack(const std::vector<std::pair<std::string, std::vector<std::string>>>& materials) {
    ScenePack::Scene pack;
    const std::pair<const char*, D3DCOLOR> images[] = {{"diffuse.tga", 0xFFC86432}, {"bump.tga", 0xFF80FF40},
                                                       {"light.tga", 0xFFFF8080}, {"glass.tga", 0x80FFFFFF}};
    for (const auto& [name, color] : images) {
      ScenePack::TextureImage* pImage = pack.add_textureimage();
      pImage->set_name(name);
      pImage->set_data(Tga(color));
    }
    // The order of the materials matters: index i sets the quad's place, and the tests read the
    // quad back by the same index.
    for (size_t i = 0; i < materials.size(); ++i) {
      ScenePack::Material* pMaterial = AddMaterial(&pack, materials[i].first);
      for (const std::string& type : materials[i].second) {
        ScenePack::TextureMap* pMap = pMaterial->add_texturemap();
        pMap->set_typename_(type);
        pMap->set_texcoordchannel(0);
        // Any type other than Bump, Light and DiffuseAlpha falls through to the diffuse image.
        pMap->add_texture(type == "Bump" ? "bump.tga" : type == "Light" ? "light.tga"
                                                      : type == "DiffuseAlpha" ? "glass.tga" : "diffuse.tga");
      }
      // At 20 pixels per unit, x = -6 lies 2 units from the left edge of the 16-unit view, which
      // is column 40, and each step of 2 units adds 40 columns. Seven quads end at x = 6; an
      // eighth would be centred on the right edge.
      AddQuadObject(&pack, "Quad" + materials[i].first, "", materials[i].first,
                    Translation(-6.0f + 2.0f * i, 0, -5));
    }
    D3DXMATRIX projection;
    D3DXMatrixOrthoLH(&projection, 16, 10, 0.5f, 50);
    AddCamera(&pack, "Camera01", Translation(0, 0, 0), projection);
    ScenePack::Light* pLight = AddLight(&pack, "Lamp", ScenePack::Light::POINT, Translation(0, 0, -4));
    // These are the amounts the Lit quad is expected to gain: 0.2, 0.3 and 0.4 of 255 are 51, 76.5
    // and 102.
    SetColor(pLight->mutable_diffuse(), 0.2f, 0.3f, 0.4f, 1);
    return pack;
  }

  std::unique_ptr<Scene> Load(const ScenePack::Scene& pack) {
    std::string bytes;
    EXPECT_TRUE(pack.SerializePartialToString(&bytes));
    // The pack is found by its bare name through the storage registered in SetUp, so it must be
    // written into that folder before Load asks for it.
    WriteFile(m_Folder + "/Materials.SSS", bytes);
    auto pScene = std::make_unique<Scene>(GetDeviceStateCache()->GetDevice());
    pScene->Load("Materials.SSS", nullptr);
    return pScene;
  }

  std::vector<DWORD> Frame(Scene& scene) {
    Clear(kBackground);
    EXPECT_EQ(m_pReal->BeginScene(), D3D_OK);
    scene.Render();
    EXPECT_EQ(m_pReal->EndScene(), D3D_OK);
    return ReadBackBuffer();
  }

  static DWORD Column(const std::vector<DWORD>& pixels, int quad) { return pixels[100 * kWidth + 40 + 40 * quad]; }

  std::string m_Folder;
  Storage::CDiskStorage m_Disk;
};

TEST_F(MaterialSceneTest, EachMaterialOfThePackDrawsThroughItsMetaEffect) {
  // Later passes redraw the same quad at the same depth, and this small negative bias pulls them
  // towards the viewer so that they are not rejected. The setting lives outside the scene, hence
  // the reset to 0.001 at the end.
  SetMultipassDepthBias(-0.00001f);
  std::unique_ptr<Scene> pScene = Load(Pack({{"Plain", {"Diffuse"}},
                                             {"Bumped", {"Diffuse", "Bump"}},
                                             {"LightMapped", {"Diffuse", "Light"}},
                                             {"Glass", {"DiffuseAlpha"}},
                                             {"Shiny", {"Diffuse"}},
                                             {"Projected", {"Diffuse"}},
                                             {"Lit", {"Diffuse"}}}));
  Scene& scene = *pScene;
  for (const char* name : {"Plain", "Bumped", "LightMapped", "Glass", "Shiny", "Projected", "Lit"})
    ASSERT_NE(scene.FindMaterial(name), nullptr) << name;

  // The maps that no pack record gives, set up as the product does after loading.
  Material& shiny = *scene.FindMaterial("Shiny");
  GiveCube(shiny.m_Effect.m_EnvironmentMap, 0xFF323232);
  GiveCube(shiny.m_Effect.m_SpecularMap, 0xFF80FFFF);
  shiny.m_Effect.SetMapInUse(kMapEnvironment, true);
  shiny.m_Effect.SetMapInUse(kMapSpecular, true);
  // The maps were put in use on the effect, so the material's own flag is raised by hand to make
  // the next draw search with the new set.
  shiny.m_bDirty = true;
  Material& projected = *scene.FindMaterial("Projected");
  UseMap(projected, kMapProjection, MakeTexture(1, 1, {0xFFFF8000}));
  // Lit has the same single map as Plain. Only the name template sends it to the per-light family,
  // so the colour it gains comes from the light.
  scene.FindMaterial("Lit")->SetEffectNameTemplate("Omni.*");

  const std::vector<DWORD> pixels = Frame(scene);
  // Expected colours start from the texels as loaded, not from the constants in Pack, so a
  // conversion during loading does not count as a rendering error.
  const DWORD diffuse = FirstTexel(scene.FindMaterial("Plain")->m_Effect.m_DiffuseMap) & 0xFFFFFF;
  const DWORD bump = FirstTexel(scene.FindMaterial("Bumped")->m_Effect.m_BumpMap) & 0xFFFFFF;
  const DWORD light = FirstTexel(scene.FindMaterial("LightMapped")->m_Effect.m_LightMap) & 0xFFFFFF;
  const D3DCOLOR glass = FirstTexel(scene.FindMaterial("Glass")->m_Effect.m_DiffuseAlphaMap);
  const int alpha = int(glass >> 24);
  // Ordinary source-over blending in integers. With alpha 128, a source of 255 over a background
  // red of 16 gives (32640 + 2032) / 255 = 135.
  auto over = [&](int source, int destination) { return (source * alpha + destination * (255 - alpha)) / 255; };
  // Entries follow the order of the pack, as do the two arrays below. Shiny adds the environment
  // before the specular map multiplies: red is (200 + 50) * 128 / 255 = 125. With the pack's
  // colours no sum passes 255, the largest being 200 + 51 for Lit, so clamping plays no part.
  const DWORD expected[] = {
      diffuse,
      Modulate(diffuse, bump),
      Modulate(diffuse, light),
      Rgb(over(R(glass), R(kBackground)), over(G(glass), G(kBackground)), over(B(glass), B(kBackground))),
      Modulate(Rgb(R(diffuse) + 0x32, G(diffuse) + 0x32, B(diffuse) + 0x32), 0x80FFFF),
      Modulate(diffuse, 0xFF8000),
      Rgb(R(diffuse) + 51, G(diffuse) + 77, B(diffuse) + 102),
  };
  const char* effects[] = {"BasicDiffuse", "BasicDiffuseBump", "BasicDiffuseLight", "BasicDiffuse",
                           "BasicDiffuseEnvironmentSpecular", "BasicDiffuseProjection", "OmniDiffuse"};
  const char* names[] = {"Plain", "Bumped", "LightMapped", "Glass", "Shiny", "Projected", "Lit"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(scene.FindMaterial(names[i])->m_Effect.GetName(), effects[i]) << names[i];
    EXPECT_TRUE(ColorNear(Column(pixels, i), expected[i], 4)) << names[i];
  }
  EXPECT_TRUE(ColorNear(pixels[10 * kWidth + 160], kBackground)) << "above the quads";
  SetMultipassDepthBias(0.001f);
}

TEST_F(MaterialSceneTest, DeviceResetAndEffectReloadBetweenFramesChangeNothing) {
  SetMultipassDepthBias(-0.00001f);
  std::unique_ptr<Scene> pScene =
      Load(Pack({{"Plain", {"Diffuse"}}, {"Bumped", {"Diffuse", "Bump"}}, {"Lit", {"Diffuse"}}}));
  pScene->FindMaterial("Lit")->SetEffectNameTemplate("Omni.*");
  const std::vector<DWORD> before = Frame(*pScene);
  // Direct3D 9 refuses a reset while default-pool resources are alive. The test stops here on
  // failure, because a second frame on a lost device would prove nothing.
  ASSERT_TRUE(LoseAndReset()) << "something of the scene's materials lives in the default pool";
  const std::vector<DWORD> after = Frame(*pScene);
  size_t differing = 0;
  for (size_t i = 0; i < before.size(); ++i) differing += !ColorNear(before[i], after[i], 1);
  EXPECT_EQ(differing, 0u);
  // Two empty frames would also be equal, so each quad must stand out from the background.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(ColorNear(Column(after, i), kBackground)) << i;

  // Reloading every meta-effect file notifies the materials, which search and bind again.
  EffectManager::GetInstance()->ReloadEffectFiles();
  // The flags are read before the next frame, since drawing runs the search that clears them.
  for (const char* name : {"Plain", "Bumped", "Lit"}) EXPECT_TRUE(pScene->FindMaterial(name)->m_bDirty) << name;
  const std::vector<DWORD> reloaded = Frame(*pScene);
  differing = 0;
  for (size_t i = 0; i < before.size(); ++i) differing += !ColorNear(before[i], reloaded[i], 1);
  EXPECT_EQ(differing, 0u);
  SetMultipassDepthBias(0.001f);
}

}  // namespace
}  // namespace hmtest
