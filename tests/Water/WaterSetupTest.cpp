// The scene's water set-up over a pack: which objects are mirrored, seen through the water or
// left alone, by list file, naming rule and the birds' expression; a pack without a usable water
// object leaves the water off.
#include <algorithm>
#include <regex>

#include "Utils/SystemHelpers.h"
#include "Water/WaterFixture.h"
#include "WaterSetup.h"

namespace hmtest {
namespace {

// Runs SetupWater over a small pond scene and checks where each object ends up: among the water's
// reflected parts, among its refraction objects, or still in the scene's render queue. SceneSetup
// supplies the scene, the tuning and a list loader, NamedPond adds quads whose names exercise the
// sorting, and three lookups read the result back from the water and the scene. A test must call
// Load and create m_pWater before using them. The second test covers scenes where the water has to
// stay off.
class WaterSetupTest : public WaterTest {
 protected:
  // The object lists as the scene reads them: one expression per line, whole names.
  TWaterSetup SceneSetup() {
    // The scene pointer is taken here, so a setup built before a later Load would point at the
    // replaced scene.
    TWaterSetup setup;
    setup.m_pScene = m_pScene.get();
    setup.m_pTuning = &m_Tuning;
    setup.m_LoadObjectList = [this](const std::string& file, const std::function<bool(GeomObject*)>& filter) {
      std::vector<std::string> lines;
      LoadStringsFile(file, lines);
      // The type is tested before the cast because FindObjects returns plain Object pointers. The
      // filter's answer is ignored, and an object matched by two lines is offered twice.
      for (const std::string& line : lines)
        for (Object* pObject : m_pScene->FindObjects(line))
          if (pObject->GetType() == 0) filter(static_cast<GeomObject*>(pObject));
    };
    return setup;
  }

  static ScenePack::Scene NamedPond() {
    ScenePack::Scene pack = Pond();
    const char* const names[] = {"Underwater_Rock01", "Underwater_Land_sight01_01", "Underwater_Land_sight01_02",
                                 "Abovewater_Tree01", "Swan12", "Birdy", "Duck", "Listed_Below", "Listed_Above",
                                 "Walker"};
    // Quads are 0.5 wide at a step of 0.7, leaving gaps of 0.2: the first spans -3.5 to -3.0, the
    // second starts at -2.8.
    float x = -3.5f;
    for (const char* name : names) {
      AddHorizontalQuad(&pack, name, "Red", x, 2.5f, x + 0.5f, 3, 0.5f);
      x += 0.7f;
    }
    return pack;
  }

  // Only the object's first part is looked up. The name must exist in the scene, since the object
  // is used without a null check.
  bool Reflected(const char* name) {
    GeomObject* p = m_pScene->GetGeomObject(name);
    const auto& parts = m_pWater->m_ReflectedParts.GetParts();
    return std::find(parts.begin(), parts.end(), p->GetPart(0)) != parts.end();
  }
  const WaterMaterialSwap* Refracted(const char* name) {
    GeomObject* p = m_pScene->GetGeomObject(name);
    for (const auto& pSwap : m_pWater->m_RefractionObjects)
      if (pSwap->m_pObject == p) return pSwap.get();
    return nullptr;
  }
  bool InSceneQueue(const char* name) {
    GeomObject* p = m_pScene->GetGeomObject(name);
    const auto& parts = m_pScene->m_RenderQueue.GetParts();
    return std::find(parts.begin(), parts.end(), p->GetPart(0)) != parts.end();
  }
};

TEST_F(WaterSetupTest, ObjectsByListNamingRuleAndBirds) {
  WriteFile(m_Folder + "/UnderwaterObjects.txt", "Listed_Below\nWalker\n");
  // The carriage return must not become part of the expression, or Listed_Above would not match.
  WriteFile(m_Folder + "/AbovewaterObjects.txt", "Listed_A.*\r\nWalker\n");
  Load(NamedPond());
  // Set before SetupWater runs: Walker stands in both lists, yet is expected in neither group.
  m_pScene->GetGeomObject("Walker")->GetMesh(0)->m_bHardwareSkinning = true;
  DefaultTuning();
  m_pWater = std::make_unique<ShallowWater>();
  EXPECT_EQ(SetupWater(SceneSetup(), m_pWater.get()), nullptr);
  ASSERT_EQ(m_pWater->m_nMode, ShallowWater::kModeOn);
  EXPECT_EQ(m_pScene->GetGeomObject("Water01"), nullptr);
  EXPECT_EQ(m_pWater->m_WaterEffect.m_EffectFileName, "JapaneseWater.fx");
  EXPECT_TRUE(m_pWater->m_WaterEffect.m_bSpecularLightSource);
  EXPECT_EQ(m_pWater->m_WaterEffect.m_pLightSystem, m_pScene->m_pLightSystem);
  // The water material's bump texture is the pond's bump texture 0.
  ASSERT_NE(m_pWater->m_pBumpTextures[0], nullptr);
  EXPECT_EQ(m_pWater->m_WaterEffect.m_pBumpTextures[0], m_pWater->m_pBumpTextures[0]);

  // Objects taken by the Underwater or Abovewater prefix leave the scene queue, while listed ones
  // and birds stay in it.
  struct {
    const char* name;
    bool reflected, refracted, keepsMaterials, inSceneQueue;
  } const cases[] = {
      {"Underwater_Rock01", false, true, false, false},
      {"Underwater_Land_sight01_01", false, true, true, false},
      {"Underwater_Land_sight01_02", false, true, false, false},
      {"Abovewater_Tree01", true, false, false, false},
      {"Swan12", true, false, false, true},
      {"Duck", true, false, false, true},
      {"Birdy", false, false, false, true},
      {"Listed_Below", false, true, false, true},
      {"Listed_Above", true, false, false, true},
      {"Walker", false, false, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Reflected(c.name), c.reflected) << c.name;
    const WaterMaterialSwap* pSwap = Refracted(c.name);
    EXPECT_EQ(pSwap != nullptr, c.refracted) << c.name;
    // Without a refraction entry there are no replacements to inspect, so keepsMaterials is not
    // checked in those rows.
    if (pSwap) {
      EXPECT_EQ(pSwap->m_Replacements[0] == nullptr, c.keepsMaterials) << c.name;
    }
    EXPECT_EQ(InSceneQueue(c.name), c.inSceneQueue) << c.name;
  }
}

TEST_F(WaterSetupTest, WithoutAUsableWaterObjectTheWaterStaysOff) {
  struct {
    const char* what;
    bool withWater, withMaterial;
    const char* message;
  } const cases[] = {{"no water object", false, true, "FAILED to find water object: Water01"},
                     {"water object without material", true, false, "FAILED to find the material of water object"}};
  for (const auto& c : cases) {
    ScenePack::Scene pack = Pond();
    // Renaming the pack's first object makes the lookup of Water01 fail.
    if (!c.withWater) pack.mutable_geomobject(0)->mutable_object()->set_name("Pond01");
    Load(pack);
    if (!c.withMaterial) m_pScene->GetGeomObject("Water01")->GetMesh(0)->m_pMaterial = nullptr;
    m_pWater = std::make_unique<ShallowWater>();
    // Remembers the log's length so that only messages from this case are searched.
    const size_t mark = g_Log.GetText().size();
    SetupWater(SceneSetup(), m_pWater.get());
    EXPECT_EQ(m_pWater->m_nMode, ShallowWater::kModeOff) << c.what;
    EXPECT_NE(LogSince(mark).find(c.message), std::string::npos) << LogSince(mark);
    EXPECT_TRUE(m_pWater->m_RefractionObjects.empty()) << c.what;
    // With the water off, both calls must still run through without a usable water object.
    m_pWater->RenderTextures(m_pCamera.get());
    m_pWater->Render();
    // The water goes before the next Load replaces the scene it was set up over, the same order as
    // in TearDown.
    m_pWater.reset();
  }
}

}  // namespace
}  // namespace hmtest
