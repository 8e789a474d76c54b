// Foliage: the leaf list's groups, the per-group tuning links, the wind factor, the fog handed
// to the leaves, and their back-to-front draw after the scene's opaque objects.
#include <cmath>

#include "LeafGroups.h"
#include "Scene/PerlinNoise.h"
#include "SceneFeatures/SceneFeatureFixture.h"
#include "Utils/CLogFile.h"

namespace hmtest {
namespace {

// The leaf tests share one small scene from FoliageScene, then check groups, tuning fields, object
// state or pixels on it. The scene belongs to the fixture's m_pScene, so the returned reference
// holds until the next Load or TearDown. The managers and leaf groups are locals of the test
// bodies, so they are destroyed while the scene they point to still exists.
class LeavesTest : public SceneFeatureTest {
 protected:
  // Quads named as the shipped scene names its foliage, plus a rock and an opaque ground.
  Scene& FoliageScene() {
    ScenePack::Scene pack = ColouredPack({{"Green", 0xFF20C040}, {"Ground", 0xFFC03020}, {"Stone", 0xFF808080}});
    // The second value is the quad's x. The names follow the patterns used in the leaf lists
    // below, while Rock01 stands for an object that those lists can leave out.
    const std::pair<const char*, float> quads[] = {{"Grass_outside_01", -4}, {"Grass_inside_01", 0},
                                                   {"Oak_leaves_01", 4},     {"Bush01", -6},
                                                   {"Vase_leave01", 6},      {"Rock01", 2}};
    // Searching backwards from position 0 can match only at index 0, so rfind serves as a
    // starts-with test. The grass and the bush become green, the other quads grey, which lets a
    // pixel tell them apart.
    for (const auto& [name, x] : quads)
      AddQuadObject(&pack, name, "",
                    std::string(name).rfind("Grass", 0) == 0 || std::string(name) == "Bush01" ? "Green" : "Stone",
                    Translation(x, 0, -5));
    ScenePack::GeomObject* pGround = AddQuadObject(&pack, "Ground01", "", "Ground", Translation(0, 0, -8));
    // The ground's mesh is replaced by a wide one whose top edge is at y = -0.5. Pixels below that
    // line have ground behind the grass, and pixels above it do not.
    SetQuadMesh(pGround->mutable_meshframe(0)->mutable_mesh(0), "Ground", -8, -5, 8, -0.5f);
    D3DXMATRIX projection;
    D3DXMatrixOrthoLH(&projection, 16, 10, 0.5f, 50);
    AddCamera(&pack, "Camera01", Translation(0, 0, 0), projection);
    Scene& scene = Load(pack);
    scene.m_pActiveCamera = scene.FindCamera("Camera01");
    return scene;
  }

  // The result keeps the order of the group, so the comparisons check the order of the objects as
  // well as their presence. The qualified call runs Object's own GetName.
  static std::vector<std::string> Names(const TLeafGroup& group) {
    std::vector<std::string> names;
    for (GeomObject* pObject : group.m_Objects) names.push_back(pObject->Object::GetName());
    return names;
  }

  // Draws the scene and then the leaves inside one BeginScene and EndScene pair, because the
  // leaves have to land on top of finished opaque geometry. A null pLeaves gives the scene's own
  // pass alone, which shows what the scene still draws by itself. The pixels are read after
  // EndScene.
  std::vector<DWORD> Frame(Scene& scene, LeafGroups* pLeaves) {
    Clear(kBackground);
    EXPECT_EQ(m_pReal->BeginScene(), D3D_OK);
    scene.Render();
    if (pLeaves) pLeaves->RenderLeavesSorted();
    EXPECT_EQ(m_pReal->EndScene(), D3D_OK);
    return ReadBackBuffer();
  }
  // Pixel of world point (x, y) under the 16 x 10 orthographic camera.
  static DWORD Pixel(const std::vector<DWORD>& pixels, float x, float y) {
    // One world unit is 20 pixels (320 / 16 and 200 / 10), the origin is at column 160, row 100,
    // and rows grow downwards. World point (0.75, 0.9) gives column 175, row 82.
    return pixels[size_t(100 - 20 * y) * kWidth + size_t(160 + 20 * x)];
  }
};

// The cases sit on both sides of each step: textures and leaves come on between quality 1 and 2,
// shadows between 3 and 4, and people above 0. Shadows also need people, so quality 4 with people
// 0 has none, and an existing DepthShadows.Enable of 0.25 turns them off where 0.75 keeps them.
TEST(QualitySettings, QualityAndPeopleGiveTheFlags) {
  struct {
    int quality, people;
    bool hasEnable;
    float enable;
    bool texture, leaves, showPeople, shadows;
  } cases[] = {
      {1, 1, false, 0, false, false, true, false},  {2, 1, false, 0, true, true, true, false},
      {4, 1, false, 0, true, true, true, true},     {4, 0, false, 0, true, true, false, false},
      {4, 1, true, 0.25f, true, true, true, false}, {5, 2, true, 0.75f, true, true, true, true},
      {3, 1, false, 0, true, true, true, false},    {0, -1, false, 0, false, false, false, false},
  };
  for (const auto& c : cases) {
    TuningControl tuning;
    // Get with a default creates a missing value, so here it acts as the setter. Cases without
    // hasEnable leave the value absent, to see whether ReadQualitySettings creates it.
    if (c.hasEnable) tuning.Get("DepthShadows.Enable", c.enable);
    const TQualityFlags flags = ReadQualitySettings(c.quality, c.people, &tuning);
    EXPECT_EQ(flags.m_bTextureSize, c.texture) << c.quality << " " << c.people;
    EXPECT_EQ(flags.m_bLeafQuality, c.leaves) << c.quality << " " << c.people;
    EXPECT_EQ(flags.m_bShowPeople, c.showPeople) << c.quality << " " << c.people;
    EXPECT_EQ(flags.m_bDepthShadows, c.shadows) << c.quality << " " << c.people;
    // The switch is made (as on) only when shadows are possible.
    EXPECT_EQ(tuning.HasValue("DepthShadows.Enable"), c.hasEnable || (c.people > 0 && c.quality > 3));
  }
}

TEST_F(LeavesTest, TheListSortsObjectsIntoNamedGroups) {
  Scene& scene = FoliageScene();
  // Order matters in the expected groups. Objects follow the order of the lines that matched them,
  // so Grass_outside comes first when its line does. Within one expression they come by name, not
  // in pack order: "Grass_.*" lists inside before outside. A group that ends up with no objects is
  // dropped, as [A] and the unmatched [Grass] show.
  struct {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  } cases[] = {
      {"as shipped",
       {"[Grass]", "Grass_outside.*", "Grass_inside.*", "[Leaves]", ".*leaves.*", "[Bush]", "Bush.*", "[Pot]",
        "Vase_leave.*"},
       {{"Grass", {"Grass_outside_01", "Grass_inside_01"}},
        {"Leaves", {"Oak_leaves_01"}},
        {"Bush", {"Bush01"}},
        {"Pot", {"Vase_leave01"}}}},
      {"objects before the first group",
       {"Rock.*", "[Grass]", "Grass_.*"},
       {{"", {"Rock01"}}, {"Grass", {"Grass_inside_01", "Grass_outside_01"}}}},
      {"a group line after a group line replaces the name", {"[A]", "[B]", "Bush.*"}, {{"B", {"Bush01"}}}},
      {"short bracket lines are ignored", {"[G]", "Bush.*", "[", "[]", "Rock.*"}, {{"G", {"Bush01", "Rock01"}}}},
      {"three characters: the last is dropped whatever it is", {"[Gx", "Rock01"}, {{"G", {"Rock01"}}}},
      {"empty lines and expressions that match nothing",
       {"", "[Grass]", "Nothing.*", "", "[Bush]", "Bush01"},
       {{"Bush", {"Bush01"}}}},
      {"the whole name must match", {"[P]", "Vase", "Bush0", "Bush01"}, {{"P", {"Bush01"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<TLeafGroup> groups = LeafGroups::ParseLeafList(c.lines, &scene);
    // This must be fatal, since the loop below indexes c.groups with the size of the parsed list.
    ASSERT_EQ(groups.size(), c.groups.size());
    for (size_t i = 0; i < groups.size(); ++i) {
      EXPECT_EQ(groups[i].m_Name, c.groups[i].first);
      EXPECT_EQ(Names(groups[i]), c.groups[i].second);
    }
  }
}

TEST_F(LeavesTest, EachTuningValueReachesItsOwnField) {
  Scene& scene = FoliageScene();
  LeavesManager manager(&scene, true, true);
  Leaves* pLeaves = manager.AddLeaves("Bush01");
  ASSERT_NE(pLeaves, nullptr);
  // The order of these names is the order of the elements of m_WaveParams, which the check below
  // reads by the same index. Reordering one side alone makes the test fail.
  const char* vectors[8] = {"WaveDistortX", "WaveDistortY", "WaveDistortZ",      "WaveDirX",
                            "WaveDirY",     "WaveSpeed",    "LightingWaveScale", "LightingScaleBias"};
  const char* components[4] = {"X", "Y", "Z", "W"};
  // The values are put in before binding, so the test also shows that binding takes over existing
  // values instead of its defaults. All 32 numbers differ, so a swapped link is noticed:
  // WaveSpeed.Y has i = 5 and k = 1 and gets 52.
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 4; ++k)
      m_Tuning.Get(std::string("Leaves.Bush.") + vectors[i] + "." + components[k], float(10 * i + k + 1));
  m_Tuning.Get("Leaves.Bush.WaveFrequency", 2.5f);
  m_Tuning.Get("Leaves.Bush.Wind.MinScale", 0.25f);
  m_Tuning.Get("Leaves.Bush.Wind.MaxScale", 3.0f);
  m_Tuning.Get("Leaves.Bush.Wind.ChangeFrequency", 0.75f);
  m_Tuning.Get("Leaves.Bush.EnableLighting", 1.0f);
  LeafGroups::BindLeavesTuning(&m_Tuning, pLeaves, "Bush");
  // Indexing from the address of x relies on the four components lying next to each other as
  // floats.
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ((&pLeaves->m_WaveParams[i].x)[k], float(10 * i + k + 1)) << i << k;
  EXPECT_FLOAT_EQ(pLeaves->m_fWaveFrequency, 2.5f);
  EXPECT_FLOAT_EQ(pLeaves->m_fWindMinScale, 0.25f);
  EXPECT_FLOAT_EQ(pLeaves->m_fWindMaxScale, 3.0f);
  EXPECT_FLOAT_EQ(pLeaves->m_fWindChangeFrequency, 0.75f);
  EXPECT_TRUE(pLeaves->m_bLighting);

  // A change reaches the one field and marks a lighting change.
  pLeaves->m_bChanged = false;
  EXPECT_TRUE(m_Tuning.SetValue("Leaves.Bush.Wind.MaxScale", 0, 5.0f));
  EXPECT_FLOAT_EQ(pLeaves->m_fWindMaxScale, 5.0f);
  EXPECT_FLOAT_EQ(pLeaves->m_fWindMinScale, 0.25f);
  // A wind value leaves the change mark alone. The mark was cleared beforehand, so the lighting
  // switch below is what sets it.
  EXPECT_FALSE(pLeaves->m_bChanged);
  EXPECT_TRUE(m_Tuning.SetValue("Leaves.Bush.EnableLighting", 0, 0.0f));
  EXPECT_FALSE(pLeaves->m_bLighting);
  EXPECT_TRUE(pLeaves->m_bChanged);

  // Objects before any group line bind under "Leaves." and the key's own dot.
  LeafGroups::BindLeavesTuning(&m_Tuning, pLeaves, "");
  EXPECT_TRUE(m_Tuning.HasValue("Leaves..WaveFrequency"));
  EXPECT_TRUE(m_Tuning.HasValue("Leaves..Wind.ChangeFrequency"));
}

// The factor is noise scaled into the range from minimum to maximum, with time times frequency
// used for all three noise coordinates. With range 2 to 0 and frequency 0 the coordinate is 0, the
// noise is 0 and the factor is 2. The minimum may be larger than the maximum, as that case shows.
TEST_F(LeavesTest, TheWindFactorOverTime) {
  Scene& scene = FoliageScene();
  LeavesManager manager(&scene, true, true);
  Leaves* pLeaves = manager.AddLeaves("Bush01");
  ASSERT_NE(pLeaves, nullptr);
  struct {
    float minimum, maximum, frequency, time;
  } cases[] = {
      {1, 1, 0.7f, 3.3f},  // equal ends: constant whatever the noise
      {2, 0, 0, 12},       // frequency 0: noise at the origin, the minimum (the shipped grass)
      {0.5f, 2, 0.3f, 1.7f}, {0, 1, 1.1f, 0.45f}, {-1, 1, 2, 5.25f},
  };
  for (const auto& c : cases) {
    pLeaves->m_fWindMinScale = c.minimum;
    pLeaves->m_fWindMaxScale = c.maximum;
    pLeaves->m_fWindChangeFrequency = c.frequency;
    pLeaves->m_Clock.SetTime(c.time);
    // The product is formed in double and narrowed once, so the expected coordinate loses as
    // little precision as possible before the noise is taken.
    const float x = float(double(c.time) * c.frequency);
    const float expected = PerlinNoise(x, x, x) * (c.maximum - c.minimum) + c.minimum;
    EXPECT_NEAR(pLeaves->WindFactor(), expected, 1e-4f) << c.minimum << " " << c.maximum << " " << c.frequency;
  }
  // The loop above compares against PerlinNoise itself and would also pass if the noise were zero
  // everywhere. With the range 0 to 1 the factor equals the noise, here at 1.1 * 0.45 = 0.495, so
  // a flat noise fails.
  pLeaves->m_fWindMinScale = 0;
  pLeaves->m_fWindMaxScale = 1;
  pLeaves->m_fWindChangeFrequency = 1.1f;
  pLeaves->m_Clock.SetTime(0.45f);
  EXPECT_GT(std::fabs(pLeaves->WindFactor()), 0.01f) << "the noise moves the factor between lattice points";
}

TEST_F(LeavesTest, TheFrameFogReachesTheLeavesObjects) {
  Scene& scene = FoliageScene();
  LeavesManager manager(&scene, true, true);
  Leaves* pBush = manager.AddLeaves("Bush01");
  Leaves* pRock = manager.AddLeaves("Rock01");
  ASSERT_TRUE(pBush && pRock);
  // With m_bEffect off, the rock must keep its own fog state although the same manager renders it.
  pRock->m_bEffect = false;
  struct {
    int mode;
    bool enabled;
  } cases[] = {{D3DFOG_EXP2, true}, {D3DFOG_NONE, false}, {D3DFOG_LINEAR, true}};
  // The mode without fog stands between two with fog, so the enable flag has to be switched off
  // and on again. Colour and density depend on the mode, so a value left over from the previous
  // pass is noticed. D3DFOG_EXP2 is 2, for example, which gives density 0.03.
  for (const auto& c : cases) {
    TLeavesFog fog;
    fog.m_Color = 0xFF405060 + DWORD(c.mode);
    fog.m_nMode = c.mode;
    fog.m_fDensity = 0.01f * float(c.mode + 1);
    manager.Render(fog);
    GeomObject& bush = *pBush->m_pObject;
    EXPECT_TRUE(bush.m_bFogEnableOverride);
    EXPECT_EQ(bush.m_bFogEnable, c.enabled) << c.mode;
    EXPECT_TRUE(bush.m_FogDensity.m_bEnabled);
    EXPECT_FLOAT_EQ(bush.m_FogDensity.m_Value, fog.m_fDensity) << "passed at mode 0 too";
    EXPECT_EQ(bush.m_FogColor.m_Value, fog.m_Color);
    EXPECT_FALSE(pRock->m_pObject->m_bFogEnableOverride) << "a leaves object without the scene's fog";
  }
}

TEST_F(LeavesTest, AddingTakesTheObjectOutOfTheScenesDrawing) {
  Scene& scene = FoliageScene();
  LeavesManager manager(&scene, true, true);
  const size_t log = g_Log.GetText().size();
  EXPECT_EQ(manager.AddLeaves("Nothing01"), nullptr);
  EXPECT_NE(LogSince(log).find("Error while adding leaves. No object with name \"Nothing01\""), std::string::npos);
  // The pointer is taken before AddLeaves, because afterwards the scene no longer finds the object
  // by name.
  GeomObject* pBush = scene.GetGeomObject("Bush01");
  ASSERT_NE(pBush, nullptr);
  // The bush contributes one part to the render queue, so exactly one has to go when the leaves
  // take it over.
  const size_t parts = scene.m_RenderQueue.GetParts().size();
  Leaves* pLeaves = manager.AddLeaves("Bush01");
  ASSERT_NE(pLeaves, nullptr);
  EXPECT_EQ(pLeaves->m_pObject, pBush);
  EXPECT_EQ(scene.GetGeomObject("Bush01"), nullptr);
  EXPECT_EQ(scene.m_RenderQueue.GetParts().size(), parts - 1);
  EXPECT_EQ(manager.AddLeaves("Bush01"), nullptr) << "a second line matching the same object makes nothing";
}

TEST_F(LeavesTest, LowQualityKeepsTheObjectsInTheScene) {
  Scene& scene = FoliageScene();
  // The list goes into the fixture's folder, which SetUp added to the main storage. InitLeaves
  // gets no file name and looks for Leaves.txt there.
  WriteList("Leaves.txt", "[Bush]\nBush.*\n[Grass]\nGrass_.*\n");
  LeafGroups leaves;
  leaves.InitLeaves(&scene, &m_Tuning, false);
  ASSERT_TRUE(leaves.m_pManager);
  EXPECT_TRUE(leaves.m_pManager->m_Leaves.empty());
  ASSERT_EQ(leaves.m_Groups.size(), 2u);
  GeomObject* pBush = scene.GetGeomObject("Bush01");
  ASSERT_NE(pBush, nullptr);
  // The blend setting is present and its value is false, so the bush stays in the scene and is
  // drawn without blending. The groups are still parsed at low quality, but no leaves are made and
  // no tuning values are bound.
  EXPECT_TRUE(pBush->m_AlphaBlend.m_bEnabled);
  EXPECT_FALSE(pBush->m_AlphaBlend.m_Value);
  EXPECT_FALSE(m_Tuning.HasValue("Leaves.Bush.WaveFrequency"));
  leaves.RenderLeavesSorted();  // draws nothing
}

TEST_F(LeavesTest, HighQualityDrawsFarthestFirstAfterTheOpaqueObjectsAndTheWavesMoveThem) {
  Scene& scene = FoliageScene();
  WriteList("Leaves.txt", "[Grass]\nGrass_.*\n\n[Bush]\nBush.*\n");
  // Equal wind ends fix the wind factor at 1 whatever the noise gives, so the sway depends on the
  // material's timer alone. The values must exist before InitLeaves binds them.
  const char* keys[][2] = {{"Leaves.Grass.WaveDistortX.X", "1.0"},
                           {"Leaves.Grass.WaveSpeed.X", "1.0"},
                           {"Leaves.Grass.WaveFrequency", "1.0"},
                           {"Leaves.Grass.Wind.MinScale", "1.0"},
                           {"Leaves.Grass.Wind.MaxScale", "1.0"}};
  for (const auto& key : keys) m_Tuning.Get(key[0], std::stof(key[1]));
  LeafGroups leaves;
  leaves.InitLeaves(&scene, &m_Tuning, true);
  ASSERT_EQ(leaves.m_pManager->m_Leaves.size(), 3u);
  for (Leaves* pLeaves : leaves.m_pManager->m_Leaves) {
    Material* pMaterial = pLeaves->m_pObject->GetMesh(0)->GetMaterial();
    EXPECT_EQ(pMaterial->m_Effect.m_NameTemplate, "Leaves.*");
  }

  // The grass quads sit in front of the ground; the scene's own pass no longer draws them.
  std::vector<DWORD> scenePass = Frame(scene, nullptr);
  EXPECT_TRUE(ColorNear(Pixel(scenePass, 0, -0.75f), 0xC03020)) << "only the ground at the grass";
  EXPECT_TRUE(ColorNear(Pixel(scenePass, 2, 0.5f), 0x808080)) << "the rock is ordinary geometry";

  // Fetched before the first draw with leaves, since drawing sorts m_Leaves and index 0 may then
  // be another object.
  Material* pGreen = leaves.m_pManager->m_Leaves[0]->m_pObject->GetMesh(0)->GetMaterial();
  pGreen->m_Effect.m_Timer.SetTime(0);
  const std::vector<DWORD> first = Frame(scene, &leaves);
  SavePicture("leaves-at-rest");
  // The leaf quads share z = -5, so their distance from the camera at the origin differs by x
  // alone: about 7.8 for the bush at -6, 6.4 for the outside grass at -4 and 5 for the inside
  // grass at 0. The keys therefore rise towards the camera.
  EXPECT_EQ(leaves.m_pManager->m_Leaves.back()->m_Name, "Grass_inside_01") << "the nearest is drawn last";
  for (size_t i = 1; i < leaves.m_pManager->m_Leaves.size(); ++i)
    EXPECT_LE(leaves.m_pManager->m_Leaves[i - 1]->m_fSortKey, leaves.m_pManager->m_Leaves[i]->m_fSortKey);
  EXPECT_TRUE(ColorNear(Pixel(first, 0, -0.75f), 0x20C040)) << "the grass over the ground";
  EXPECT_TRUE(ColorNear(Pixel(first, 0.75f, 0.9f), 0x20C040)) << "the top of the grass at rest";
  EXPECT_TRUE(ColorNear(Pixel(first, -6, 0), 0x20C040)) << "the bush";

  // A quarter period later the top of the grass has swayed one unit to the left, its base stays.
  pGreen->m_Effect.m_Timer.SetTime(0.25f);
  const std::vector<DWORD> second = Frame(scene, &leaves);
  SavePicture("leaves-swayed");
  // After a shift of one unit to the left, x = 0.75 shows what was at 1.75 and x = -1.5 shows what
  // was at -0.5. Either colour behind the grass is accepted here, as only its absence matters.
  EXPECT_TRUE(ColorNear(Pixel(second, 0.75f, 0.9f), 0xC03020) || ColorNear(Pixel(second, 0.75f, 0.9f), kBackground))
      << "the top moved away";
  EXPECT_TRUE(ColorNear(Pixel(second, -1.5f, 0.9f), 0x20C040)) << "the top moved left";
  EXPECT_TRUE(ColorNear(Pixel(second, 0.75f, -0.9f), 0x20C040)) << "the base stays";
}

}  // namespace
}  // namespace hmtest
