// Depth shadows: the groups' caster queues and receivers from the list files, the depth
// material swap and its restore, the receivers' variables, the projection fit, and a caster's
// shadow on the ground where the light camera puts it.
#include <cmath>
#include <map>

#include "DepthShadows.h"
#include "EffectVariableWrites.h"
#include "Scene/Material.h"
#include "SceneFeatures/SceneFeatureFixture.h"
#include "Utils/CLogFile.h"

namespace hmtest {
namespace {

// About 28.6 degrees: a caster 5 above the ground throws its shadow 5 * tan(0.5), about 2.73,
// towards +y.
const float kLightTilt = 0.5f;  // radians from straight down, towards +y

class DepthShadowsTest : public SceneFeatureTest {
 protected:
  // The tuning values and list files must be in place before a test calls InitDepthShadows, which
  // builds the groups from them.
  void SetUp() override {
    SceneFeatureTest::SetUp();
    const std::pair<const char*, float> values[] = {
        {"DepthShadows.Units.DepthTexture.Width", 256},     {"DepthShadows.Units.DepthTexture.Height", 128},
        {"DepthShadows.Landscape.DepthTexture.Width", 512}, {"DepthShadows.Landscape.DepthTexture.Height", 256},
        {"DepthShadows.Landscape.DistanceBias", 0.002f},    {"DepthShadows.Landscape.ShadowColor.r", 0.5f},
        {"DepthShadows.Landscape.ShadowColor.g", 0.5f},     {"DepthShadows.Landscape.ShadowColor.b", 0.5f},
        {"DepthShadows.Landscape.ShadowThreshold", 0.42f},  {"DepthShadows.Units.ShadowThreshold", 0.3f}};
    for (const auto& [name, value] : values) m_Tuning.Get(name, value);
    // The ToUnits lists feed m_Units and the FromUnits lists feed m_Landscape.
    WriteList("Shadows_ToUnits_Casters.txt", "Tree01\nSon\n");
    // Words after an object's name are options. The unknown extra_word must not disturb the line
    // it stands on, and the bench gets a cloned material although only the house asks for one.
    WriteList("Shadows_FromUnits_Receivers.txt",
              "Ground01\nHouse01.001 clone_material\nBench01 custom_threshold extra_word\nLamp01\n");
    WriteList("Shadows_ToUnits_Receivers.txt", "Units\n");
    // The line Units stands for the objects matched by the unit pattern, which in this scene is
    // Son.
    WriteList("Shadows_FromUnits_Casters.txt", "Caster01\nUnits\n");
  }

  // Ground at z 0, a caster square 5 above it, a tree, a house, a bench, a unit that shares the
  // ground's material, a lamp with a light map; the tilted light camera and a viewer above.
  Scene& Garden(bool withLightCamera = true) {
    ScenePack::Scene pack =
        ColouredPack({{"Ground", 0xFFC0C0C0}, {"Blue", 0xFF2040C0}, {"Wood", 0xFF806040}, {"Lamp", 0xFFE0E0A0}});
    ScenePack::GeomObject* pGround = AddQuadObject(&pack, "Ground01", "", "Ground");
    // The ground is 16 x 10, the size of the viewer's projection, so it fills the picture.
    SetQuadMesh(pGround->mutable_meshframe(0)->mutable_mesh(0), "Ground", -8, -5, 8, 5);
    AddQuadObject(&pack, "Caster01", "", "Blue", Translation(0, 0, 5));
    // The tree, and the objects added after it, stand at least 20 from the centre. The light's
    // view is 16 wide, so they neither cast into the picture nor appear in it.
    AddQuadObject(&pack, "Tree01", "", "Wood", Translation(-20, 0, 1));
    AddQuadObject(&pack, "House01.001", "", "Wood", Translation(-30, 0, 0));
    AddQuadObject(&pack, "Bench01", "", "Wood", Translation(30, 0, 0));
    AddQuadObject(&pack, "Son", "", "Ground", Translation(40, 0, 0));
    // Index 3 is Lamp, the fourth colour in the pack above. Its light map leads to an effect
    // without the shadow matrix variable, which the missing-variable test relies on.
    ScenePack::Material* pLamp = pack.mutable_material(3);
    ScenePack::TextureMap* pLight = pLamp->add_texturemap();
    pLight->set_typename_("Light");
    pLight->set_texcoordchannel(0);
    pLight->add_texture("Lamp.tga");
    AddQuadObject(&pack, "Lamp01", "", "Lamp", Translation(50, 0, 0));
    D3DXMATRIX projection, tilt;
    D3DXMatrixOrthoLH(&projection, 16, 10, 0.5f, 50);
    D3DXMatrixRotationX(&tilt, kLightTilt);
    const D3DXVECTOR3 d = LightDirection();
    // The light camera sits 15 back from the caster along the light's direction, at about (0,
    // -7.19, 18.16). Its axis therefore passes through the caster's centre, well inside the depth
    // range of 0.5 to 50.
    const D3DXVECTOR3 at = D3DXVECTOR3(0, 0, 5) - d * 15;
    // With row vectors the tilt must come before the translation; the other way round the camera's
    // position would be turned as well.
    if (withLightCamera) AddCamera(&pack, "Camera_shadow_global_01", tilt * Translation(at.x, at.y, at.z), projection);
    AddCamera(&pack, "CameraView", Translation(0, 0, 30), projection);
    Scene& scene = Load(pack);
    // The picture is taken through the viewer; the light camera serves only the depth pass.
    scene.m_pActiveCamera = scene.FindCamera("CameraView");
    return scene;
  }
  // This is the camera's local -z after the tilt: the third row of the x rotation is (0, -sin,
  // cos), and its negative gives this vector.
  static D3DXVECTOR3 LightDirection() { return D3DXVECTOR3(0, std::sin(kLightTilt), -std::cos(kLightTilt)); }

  // The order matters: the hierarchy is updated first so that the depth pass sees current
  // transforms, and the depth textures are filled before the scene draws the receivers that read
  // them. Both passes share one BeginScene and EndScene pair, and the pixels are read after it.
  std::vector<DWORD> Frame(Scene& scene, DepthShadows& shadows) {
    Clear(kBackground);
    EXPECT_EQ(m_pReal->BeginScene(), D3D_OK);
    scene.m_pRoot->UpdateHierarchy();
    shadows.RenderDepthShadows(&scene, &m_Tuning, GetDeviceStateCache()->GetDevice());
    scene.Render();
    EXPECT_EQ(m_pReal->EndScene(), D3D_OK);
    return ReadBackBuffer();
  }
  // Pixel of ground point (x, y) under the viewer (16 x 10 units from above).
  static DWORD Pixel(const std::vector<DWORD>& pixels, float x, float y) {
    return pixels[size_t(100 - 20 * y) * kWidth + size_t(160 + 20 * x)];
  }
  // Each queued mesh with its material (the queue sorts its parts when it draws).
  static std::multimap<Mesh*, Material*> CasterMaterials(DepthShadowGroup& group) {
    std::multimap<Mesh*, Material*> materials;
    for (RenderQueueObjectPart* pPart : group.m_Casters.GetParts()) {
      auto* p = dynamic_cast<GeomObjectPart*>(pPart);
      Mesh* pMesh = p->m_pOwner->GetMesh(p->m_uMeshIndex);
      materials.emplace(pMesh, pMesh->GetMaterial());
    }
    return materials;
  }
  // The names are sorted because the queue's own order is not part of what the tests check.
  static std::vector<std::string> CasterNames(DepthShadowGroup& group) {
    std::vector<std::string> names;
    for (RenderQueueObjectPart* pPart : group.m_Casters.GetParts())
      names.push_back(dynamic_cast<GeomObjectPart*>(pPart)->m_pOwner->Object::GetName());
    std::sort(names.begin(), names.end());
    return names;
  }
  // These stay in the order given, so comparing receivers also checks that they follow the list
  // file.
  static std::vector<std::string> Names(const std::vector<GeomObject*>& objects) {
    std::vector<std::string> names;
    for (GeomObject* p : objects) names.push_back(p->Object::GetName());
    return names;
  }
};

TEST_F(DepthShadowsTest, ListsMakeTheQueuesAndReceivers) {
  Scene& scene = Garden();
  DepthShadows shadows;
  ASSERT_TRUE(shadows.InitDepthShadows(&scene, &m_Tuning, GetDeviceStateCache()->GetDevice()));
  EXPECT_TRUE(shadows.m_Units.m_bEnabled);
  EXPECT_TRUE(shadows.m_Landscape.m_bEnabled);
  EXPECT_EQ(shadows.m_Units.m_DepthTarget.GetWidth(), 256u);
  EXPECT_EQ(shadows.m_Landscape.m_DepthTarget.GetHeight(), 256u);
  // The landscape target has two 16-bit float channels.
  EXPECT_EQ(shadows.m_Landscape.m_DepthTarget.GetFormat(), D3DFMT_G16R16F);
  // "Son" is listed and matched by the unit pattern: it is queued twice.
  EXPECT_EQ(CasterNames(shadows.m_Units), (std::vector<std::string>{"Son", "Son", "Tree01"}));
  EXPECT_EQ(CasterNames(shadows.m_Landscape), (std::vector<std::string>{"Caster01", "Son"}));
  EXPECT_EQ(Names(shadows.m_Landscape.m_Receivers),
            (std::vector<std::string>{"Ground01", "House01.001", "Bench01", "Lamp01"}));
  EXPECT_EQ(Names(shadows.m_Units.m_Receivers), (std::vector<std::string>{"Son"}));

  // Each row names a receiver, the material it must end up with and the pattern its effect is
  // chosen by. Ground01 keeps the shared material, while Son, a receiver in the other group, gets
  // a copy named Ground_Units.
  struct {
    const char* object;
    const char* material;
    const char* nameTemplate;
  } receivers[] = {
      {"Ground01", "Ground", "ProjectionDepthShadows_.*"},
      {"House01.001", "Wood_DepthShadows", "ProjectionDepthShadows_.*"},
      {"Bench01", "Wood_DepthShadows", "ProjectionDepthShadows_.*"},
      {"Son", "Ground_Units", "ProjectionDepthShadows_DiffuseSkin.*"},
  };
  for (const auto& r : receivers) {
    SCOPED_TRACE(r.object);
    Material* pMaterial = scene.GetGeomObject(r.object)->GetMesh(0)->GetMaterial();
    EXPECT_EQ(pMaterial->GetName(), r.material);
    EXPECT_EQ(pMaterial->m_Effect.m_NameTemplate, r.nameTemplate);
    // The projection slot must be switched on, because that is where the group's depth texture is
    // handed in.
    EXPECT_TRUE(pMaterial->m_Effect.IsMapInUse(kMapProjection));
    // Nothing has been drawn yet, so the new effect still has to be picked up; a dirty material is
    // set up again when it is next used.
    EXPECT_TRUE(pMaterial->m_bDirty);
  }
  // The clones belong to the scene; the house and the bench do not share one.
  Material* pHouse = scene.GetGeomObject("House01.001")->GetMesh(0)->GetMaterial();
  Material* pBench = scene.GetGeomObject("Bench01")->GetMesh(0)->GetMaterial();
  EXPECT_NE(pHouse, pBench);
  for (Material* p : {pHouse, pBench})
    EXPECT_NE(std::find(scene.m_OrphanMaterials.begin(), scene.m_OrphanMaterials.end(), p),
              scene.m_OrphanMaterials.end());
  EXPECT_EQ(scene.GetGeomObject("Tree01")->GetMesh(0)->GetMaterial()->GetName(), "Wood") << "casters keep theirs";

  // A material shared by receivers of both groups: each group feeds a material of its own.
  Material* pGround = scene.GetGeomObject("Ground01")->GetMesh(0)->GetMaterial();
  Material* pSon = scene.GetGeomObject("Son")->GetMesh(0)->GetMaterial();
  ASSERT_NE(pGround, pSon);
  // The list must hold exactly one texture, the landscape's own; Son's material likewise holds
  // only the units' one.
  EXPECT_EQ(pGround->m_Effect.m_ProjectionMap.m_Textures,
            std::vector<IDirect3DTexture9*>{shadows.m_Landscape.m_DepthTarget.GetTexture()});
  EXPECT_EQ(pSon->m_Effect.m_ProjectionMap.m_Textures,
            std::vector<IDirect3DTexture9*>{shadows.m_Units.m_DepthTarget.GetTexture()});

  // The custom threshold of the bench is its own tuning value, also without a line for it.
  ASSERT_EQ(shadows.m_Landscape.m_CustomThresholds.count(scene.GetGeomObject("Bench01")), 1u);
  EXPECT_TRUE(m_Tuning.HasValue("DepthShadows.Landscape.CustomShadowThreshold.Bench01"));
  // Setting the tuning value must reach the group's map directly, without a second
  // InitDepthShadows.
  EXPECT_TRUE(m_Tuning.SetValue("DepthShadows.Landscape.CustomShadowThreshold.Bench01", 0, 0.9f));
  EXPECT_FLOAT_EQ(shadows.m_Landscape.m_CustomThresholds[scene.GetGeomObject("Bench01")], 0.9f);
  // SetUp gives no value for this name, so 1.75 is the default that the set-up itself enters.
  EXPECT_FLOAT_EQ(*m_Tuning.Get("DepthShadows.Units.BlurDistFactorPower"), 1.75f);

  // A second clone run over "_DepthShadows" materials clones nothing.
  CloneDepthShadowMaterials(scene.GetGeomObject("House01.001"), &scene);
  EXPECT_EQ(scene.GetGeomObject("House01.001")->GetMesh(0)->GetMaterial(), pHouse);
}

TEST_F(DepthShadowsTest, TheDepthPassLendsTheDepthMaterialAndGivesEveryMaterialBack) {
  Scene& scene = Garden();
  DepthShadows shadows;
  ASSERT_TRUE(shadows.InitDepthShadows(&scene, &m_Tuning, GetDeviceStateCache()->GetDevice()));
  // The materials are recorded before any drawing, as the state every frame has to return to.
  const std::multimap<Mesh*, Material*> units = CasterMaterials(shadows.m_Units);
  const std::multimap<Mesh*, Material*> landscape = CasterMaterials(shadows.m_Landscape);
  // Two frames are drawn because a failed restore would also spoil what the next frame saves. Son
  // is the hard case: it is queued twice, and if its second swap took the depth material for the
  // original, the restore would leave it there.
  for (int frame = 0; frame < 2; ++frame) Frame(scene, shadows);
  EXPECT_EQ(CasterMaterials(shadows.m_Units), units) << "the twice-queued unit too";
  EXPECT_EQ(CasterMaterials(shadows.m_Landscape), landscape);
  // The landscape's caster is in the light's view and was drawn with the depth material.
  EXPECT_FALSE(shadows.m_Landscape.m_pDepthMaterial->m_bDirty);
  EXPECT_EQ(shadows.m_Landscape.m_pDepthMaterial->m_Effect.GetName(), "ProjectionDepthShadows_Depth");
  EXPECT_TRUE(shadows.m_Units.m_pDepthMaterial->m_bDirty) << "the units' casters are outside the light's view";
  // After a frame the pattern ProjectionDepthShadows_.* has been resolved to a concrete effect
  // that suits the ground's plain diffuse map.
  EXPECT_EQ(scene.GetGeomObject("Ground01")->GetMesh(0)->GetMaterial()->m_Effect.GetName(),
            "ProjectionDepthShadows_Diffuse");
}

TEST_F(DepthShadowsTest, ReceiversGetTheShadowVariablesAndAMissingOneIsLoggedOnce) {
  Scene& scene = Garden();
  DepthShadows shadows;
  ASSERT_TRUE(shadows.InitDepthShadows(&scene, &m_Tuning, GetDeviceStateCache()->GetDevice()));
  // Taking the log's length here leaves out whatever the set-up wrote, so only the messages of the
  // frames are searched.
  const size_t log = g_Log.GetText().size();
  for (int frame = 0; frame < 3; ++frame) Frame(scene, shadows);
  Material* pGround = scene.GetGeomObject("Ground01")->GetMesh(0)->GetMaterial();
  const TVariableTable& variables = pGround->m_Effect.GetSelectedTechnique()->GetVariables();
  Camera* pLight = scene.FindCamera("Camera_shadow_global_01");
  // The ground has no transform of its own, so its world matrix drops out and view times
  // projection is the whole product. The variable holds it transposed.
  D3DXMATRIX expected = pLight->m_View * pLight->m_Projection;
  D3DXMatrixTranspose(&expected, &expected);
  const EffectVariable& matrix = *variables.at("ShadowWorldViewProjectionMatrix").m_pVariable;
  // The type is checked first, as the matrix value below is only meaningful for a matrix variable.
  ASSERT_EQ(matrix.m_Type, TVMatrix);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR((&matrix.m_mValue._11)[i], (&expected._11)[i], 1e-5f) << i;
  const EffectVariable& colour = *variables.at("ShadowColor").m_pVariable;
  // Tuning supplies only r, g and b; the fourth component is 1.
  EXPECT_EQ(colour.m_vValue, D3DXVECTOR4(0.5f, 0.5f, 0.5f, 1));
  EXPECT_FLOAT_EQ(variables.at("DistanceBias").m_pVariable->m_vValue.x, 0.002f);

  const std::string text = LogSince(log);
  const std::string missing =
      "Can't find variable \"ShadowWorldViewProjectionMatrix\" in effect \"ProjectionDepthShadows_DiffuseLight\"";
  ASSERT_NE(text.find(missing), std::string::npos) << text;
  // The first and the last find agree only if the message stands in the log once, although three
  // frames were drawn.
  EXPECT_EQ(text.find(missing), text.rfind(missing)) << "once, not every frame";
}

TEST_F(DepthShadowsTest, TheFitShrinksTheProjectionOnlyForAViewerInsideTheBox) {
  Scene& scene = Garden();
  DepthShadows shadows;
  ASSERT_TRUE(shadows.InitDepthShadows(&scene, &m_Tuning, GetDeviceStateCache()->GetDevice()));
  DepthShadowGroup& group = shadows.m_Landscape;
  Camera* pLight = scene.FindCamera("Camera_shadow_global_01");
  Camera* pViewer = scene.FindCamera("CameraView");
  // This is a copy, because a fitted Render changes the light camera's projection.
  const D3DXMATRIX original = group.m_DefaultProjection;
  // The viewer stands at z 30. The box of size 20 around the origin ends at z 10 and leaves it
  // out; the box of size 40 around z 20 runs from 0 to 40 and holds it. The fitted case comes
  // last, so the cases before it start from the untouched projection.
  struct {
    const char* name;
    bool fit;
    D3DXVECTOR3 centre, size;
    bool fitted;
  } cases[] = {
      {"fit off", false, {0, 0, 20}, {40, 40, 40}, false},
      {"viewer outside the box", true, {0, 0, 0}, {20, 20, 20}, false},
      {"viewer inside the box", true, {0, 0, 20}, {40, 40, 40}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    group.m_BoxCentre = c.centre;
    group.m_BoxDimensions = c.size;
    // The planes are derived from the centre and the size, so they must be rebuilt after either
    // changes, or the inside test would use the previous box.
    group.UpdateBoxPlanes();
    scene.m_pRoot->UpdateHierarchy();
    group.Render(GetDeviceStateCache()->GetDevice(), pViewer, c.fit);
    if (!c.fitted) {
      EXPECT_EQ(pLight->m_Projection, original);
      // Without a fit the size is the reciprocal of 1024 over the texture size, times the light's
      // extent: 1 / (2 * 16) = 0.03125 across and 1 / (4 * 10) = 0.025 down.
      EXPECT_FLOAT_EQ(group.m_ProjectionSize.x, 1 / ((1024.0f / 512) * 16));
      EXPECT_FLOAT_EQ(group.m_ProjectionSize.y, 1 / ((1024.0f / 256) * 10));
    } else {
      EXPECT_NE(pLight->m_Projection, original);
      // The viewer's frustum seen by the tilted light is deeper than the light's own height.
      EXPECT_NE(group.m_ProjectionSize.y, 1 / ((1024.0f / 256) * 10));
      EXPECT_GT(group.m_ProjectionSize.y, 0);
      EXPECT_EQ(group.m_DefaultProjection, original) << "the default stays for the next frame";
    }
  }
  // The box's planes point outwards.
  EXPECT_TRUE(group.IsInsideBox(D3DXVECTOR3(0, 0, 20)));
  EXPECT_FALSE(group.IsInsideBox(D3DXVECTOR3(0, 0, 41)));
  // Plane 5 is the top face. Putting (0, 0, 41) into its equation gives a positive value, which is
  // what outwards means here.
  const D3DXPLANE& top = group.m_BoxPlanes[5];
  EXPECT_GT(top.a * 0 + top.b * 0 + top.c * 41 + top.d, 0);
}

TEST_F(DepthShadowsTest, TheOrthographicSizeLinkRebuildsBothGroups) {
  Scene& scene = Garden();
  DepthShadows shadows;
  ASSERT_TRUE(shadows.InitDepthShadows(&scene, &m_Tuning, GetDeviceStateCache()->GetDevice()));
  // SetUp does not enter this value; it comes from the light camera's 16-wide projection.
  EXPECT_FLOAT_EQ(*m_Tuning.Get("DepthShadows.ProjCamera.OrthoWidth"), 16);
  // Setting the value is enough: the link updates the camera and refreshes the default projection
  // of both groups. Without that refresh the groups would go on using the old width.
  EXPECT_TRUE(m_Tuning.SetValue("DepthShadows.ProjCamera.OrthoWidth", 0, 33));
  Camera* pLight = scene.FindCamera("Camera_shadow_global_01");
  EXPECT_FLOAT_EQ(pLight->m_fOrthoWidth, 33);
  for (DepthShadowGroup* pGroup : {&shadows.m_Units, &shadows.m_Landscape}) {
    EXPECT_EQ(pGroup->m_DefaultProjection, pLight->m_Projection);
    // The first element of an orthographic matrix is 2 divided by the width, here about 0.0606.
    EXPECT_NEAR(pGroup->m_DefaultProjection._11, 2.0f / 33, 1e-6f);
  }
}

// A size of 0 stands for the current render target's; a negative, NaN or huge one leaves that
// group off.
TEST_F(DepthShadowsTest, ADepthTextureSizeOutsideItsRangeLeavesTheGroupOff) {
  IDirect3DDevice9* device = GetDeviceStateCache()->GetDevice();
  IDirect3DSurface9* target = nullptr;
  // The expected sizes are read from the device, not assumed. GetRenderTarget adds a reference to
  // the surface, so it is released once the description has been copied.
  ASSERT_EQ(device->GetRenderTarget(0, &target), D3D_OK);
  D3DSURFACE_DESC desc;
  ASSERT_EQ(target->GetDesc(&desc), D3D_OK);
  target->Release();
  const UINT w = desc.Width, h = desc.Height;
  // Fractions are cut off before the test for 0: 0.5 becomes 0 and takes the target's width, and
  // 256.7 becomes 256. One bad side is enough to leave the group without a texture, even if the
  // other side is valid.
  const struct {
    float width, height;
    bool created;
    UINT madeWidth, madeHeight;
  } cases[] = {{256, 128, true, 256, 128},        {0, 128, true, w, 128},      {0, 0, true, w, h},
               {0.5f, 128, true, w, 128},         {256.7f, 0, true, 256, h},   {-256, 128, false, 0, 0},
               {256, -1, false, 0, 0},            {NAN, 128, false, 0, 0},     {256, 1e10f, false, 0, 0},
               {-1e10f, -1e10f, false, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    *m_Tuning.Get("DepthShadows.Units.DepthTexture.Width") = c.width;
    *m_Tuning.Get("DepthShadows.Units.DepthTexture.Height") = c.height;
    Scene& scene = Garden();
    // The search below starts here, so a message from an earlier case cannot count for this one.
    const size_t mark = g_Log.GetText().size();
    auto shadows = std::make_unique<DepthShadows>();
    // A bad size does not make the set-up fail; it only switches off the group concerned.
    ASSERT_TRUE(shadows->InitDepthShadows(&scene, &m_Tuning, device));
    EXPECT_EQ(shadows->m_Units.m_DepthTarget.IsCreated(), c.created);
    EXPECT_EQ(shadows->m_Units.m_bEnabled, c.created);
    if (c.created) {
      EXPECT_EQ(shadows->m_Units.m_DepthTarget.GetWidth(), c.madeWidth);
      EXPECT_EQ(shadows->m_Units.m_DepthTarget.GetHeight(), c.madeHeight);
    }
    EXPECT_TRUE(shadows->m_Landscape.m_DepthTarget.IsCreated()) << "the other group is sized on its own";
    // The message must appear exactly when no texture was made, so the check covers both
    // directions.
    EXPECT_EQ(g_Log.GetText().find("group Units has no depth texture size", mark) != std::string::npos, !c.created);
  }
}

// Unlike a bad texture size, a missing light camera fails the whole set-up: no group is enabled
// and no receivers are gathered.
TEST_F(DepthShadowsTest, WithoutTheShadowCameraThereAreNoShadows) {
  Scene& scene = Garden(false);
  DepthShadows shadows;
  EXPECT_FALSE(shadows.InitDepthShadows(&scene, &m_Tuning, GetDeviceStateCache()->GetDevice()));
  EXPECT_FALSE(shadows.m_Units.m_bEnabled);
  EXPECT_TRUE(shadows.m_Landscape.m_Receivers.empty());
}

TEST_F(DepthShadowsTest, AfterADeviceResetTheReceiversShowTheNewDepthTexture) {
  Scene& scene = Garden();
  DepthShadows shadows;
  ASSERT_TRUE(shadows.InitDepthShadows(&scene, &m_Tuning, GetDeviceStateCache()->GetDevice()));
  // A frame before the loss makes the receivers take up the first depth texture, which the reset
  // then has to replace.
  Frame(scene, shadows);
  ASSERT_TRUE(LoseAndReset());
  // HandOutTextures is not called here; drawing a frame must be enough to bring the new texture to
  // the receivers.
  const std::vector<DWORD> pixels = Frame(scene, shadows);
  // The pointer is fetched after the reset, since one taken earlier would name the old texture.
  IDirect3DTexture9* pTexture = shadows.m_Landscape.m_DepthTarget.GetTexture();
  ASSERT_NE(pTexture, nullptr);
  EXPECT_EQ(scene.GetGeomObject("Ground01")->GetMesh(0)->GetMaterial()->m_Effect.m_ProjectionMap.m_Textures,
            std::vector<IDirect3DTexture9*>{pTexture});
  const float y = 5 * std::tan(kLightTilt);
  // The ground is 0xC0 per channel and the shadow colour is 0.5, so the shadowed ground is 0x60:
  // 192 * 0.5 = 96.
  EXPECT_TRUE(ColorNear(Pixel(pixels, 0, y), 0x606060, 4)) << "the shadow after the reset";
}

// Units are cloned from receivers after the set-up; their material copies hold the depth texture
// too, and after a reset they must hold the new one before anything sets them up or draws them.
TEST_F(DepthShadowsTest, ClonedReceiversGetTheNewDepthTextureBeforeTheFrameDrawsThem) {
  Scene& scene = Garden();
  DepthShadows shadows;
  ASSERT_TRUE(shadows.InitDepthShadows(&scene, &m_Tuning, GetDeviceStateCache()->GetDevice()));
  Frame(scene, shadows);
  GeomObject* pClone = scene.GetGeomObject("Ground01")->Clone("_copy", &scene, nullptr, false, true, false);
  Material* pCloneMaterial = pClone->GetMesh(0)->GetMaterial();
  // The clone must have a material copy of its own. If it shared the original's, updating the
  // receiver would update the clone too and the test would show nothing.
  ASSERT_NE(pCloneMaterial, scene.GetGeomObject("Ground01")->GetMesh(0)->GetMaterial());
  IDirect3DTexture9* pOld = shadows.m_Landscape.m_DepthTarget.GetTexture();
  ASSERT_EQ(pCloneMaterial->m_Effect.m_ProjectionMap.m_Textures, std::vector<IDirect3DTexture9*>{pOld});
  ASSERT_TRUE(LoseAndReset());
  // Calling this directly, with no frame in between, checks the hand-out by itself: it has to
  // reach the clone's material, though the clone was made after the receivers were gathered.
  shadows.HandOutTextures();
  IDirect3DTexture9* pNew = shadows.m_Landscape.m_DepthTarget.GetTexture();
  ASSERT_NE(pNew, nullptr);
  for (Material* pMaterial : {scene.GetGeomObject("Ground01")->GetMesh(0)->GetMaterial(), pCloneMaterial})
    EXPECT_EQ(pMaterial->m_Effect.m_ProjectionMap.m_Textures, std::vector<IDirect3DTexture9*>{pNew})
        << pMaterial->GetName();
  // Setting the clone up applies its passes, textures included: under the sanitizer a freed
  // texture here is a use after free.
  pCloneMaterial->m_bDirty = true;
  pCloneMaterial->UpdateEffect();
  Frame(scene, shadows);
}

TEST_F(DepthShadowsTest, PictureTheCastersShadowFallsWhereTheLightCameraSays) {
  Scene& scene = Garden();
  DepthShadows shadows;
  ASSERT_TRUE(shadows.InitDepthShadows(&scene, &m_Tuning, GetDeviceStateCache()->GetDevice()));
  const std::vector<DWORD> pixels = Frame(scene, shadows);
  SavePicture("depth-shadow");
  // The caster's centre, carried along the light's direction down to the ground.
  const D3DXVECTOR3 d = LightDirection();
  // Going 5 / cos(0.5), about 5.70, along the direction brings z from 5 to 0 and y to about 2.73.
  const D3DXVECTOR3 shadow = D3DXVECTOR3(0, 0, 5) + d * (5 / -d.z);
  EXPECT_NEAR(shadow.y, 5 * std::tan(kLightTilt), 1e-4f);
  // The caster hides the ground beneath it from the viewer, so its own blue is expected here.
  EXPECT_TRUE(ColorNear(Pixel(pixels, 0, 0), 0x2040C0)) << "the caster";
  EXPECT_TRUE(ColorNear(Pixel(pixels, shadow.x, shadow.y), 0x606060, 4)) << "its shadow";
  // Points on both sides of the shadow's edge, 0.7 and 1.5 from its centre, check its size as well
  // as its place.
  EXPECT_TRUE(ColorNear(Pixel(pixels, shadow.x + 0.7f, shadow.y + 0.7f), 0x606060, 4)) << "within the shadow";
  EXPECT_TRUE(ColorNear(Pixel(pixels, shadow.x + 1.5f, shadow.y), 0xC0C0C0)) << "beside the shadow";
  // A tilt with the wrong sign would throw the shadow to y -2.73, so this spot must keep the plain
  // ground colour.
  EXPECT_TRUE(ColorNear(Pixel(pixels, 0, -2.5f), 0xC0C0C0)) << "on the other side of the caster";
  // This is y 4.23, still on the ground, which ends at 5, so the ground's colour and not the
  // background is expected.
  EXPECT_TRUE(ColorNear(Pixel(pixels, 0, shadow.y + 1.5f), 0xC0C0C0)) << "beyond the shadow";
}

}  // namespace
}  // namespace hmtest
