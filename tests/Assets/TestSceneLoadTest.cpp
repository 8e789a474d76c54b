// The test scene through the renderer's own scene-pack reader and scene builder, on the headless
// device: every record becomes a scene object or material, the loading progress counts every
// record, every material finds its meta-effect, and the log stays free of errors and warnings.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "AssetsTestSupport.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Material.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "Scene/Scene.pb.h"
#include "Utils/CLogFile.h"
#include "common/HeadlessDevice.h"

namespace {

class Progress : public Scene::CLoadingProgressHandler {
 public:
  void OnLoadingProgress(int index, int total) override {
    EXPECT_EQ(index, calls);
    last = total;
    ++calls;
  }
  int calls = 0, last = -1;
};

class TestSceneLoad : public hmtest::HeadlessDeviceTest {};

// The meta-effect a material ends up with after the effect search.
std::string EffectOf(Material* m) {
  m->UpdateEffect();
  Technique* t = m->m_Effect.GetSelectedTechnique();
  return t ? t->GetEffectName() : "(none)";
}

// Each material draws with the meta-effect of its map set, and again when the renderer adds a
// projection (depth-shadow) map or, to a reflecting material, the specular cube.
TEST_F(TestSceneLoad, EveryMaterialSelectsTheMetaEffectOfItsMaps) {
  Scene scene(m_pDevice);
  scene.ParsePack("TestScene.SSS");
  scene.Load("TestScene.SSS", nullptr);
  struct Case {
    const char* material;
    const char* plain;
    const char* projected;
    const char* specular;  // null: not a reflecting material
  };
  const Case cases[] = {
      {"Ground", "BasicDiffuse", "BasicDiffuseProjection", nullptr},
      {"Leaves", "BasicDiffuse", "BasicDiffuseProjection", nullptr},
      {"Cloth", "BasicDiffuse", "BasicDiffuseProjection", nullptr},
      {"Stone_wall", "BasicDiffuseBump", "BasicDiffuseBumpProjection", nullptr},
      {"House_plaster", "BasicDiffuseLight", "BasicDiffuseLightProjection", nullptr},
      {"Metal_body", "BasicDiffuseEnvironment", "BasicDiffuseEnvironmentProjection", "BasicDiffuseEnvironmentSpecular"},
      {"Metal_lamp", "BasicDiffuseBumpEnvironment", "BasicDiffuseBumpEnvironmentProjection",
       "BasicDiffuseBumpEnvironmentSpecular"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.material);
    Material* m = scene.FindMaterial(c.material);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(EffectOf(m), c.plain);
    m->m_Effect.SetMapInUse(kMapProjection, true);
    m->m_bDirty = true;
    EXPECT_EQ(EffectOf(m), c.projected);
    m->m_Effect.SetMapInUse(kMapProjection, false);
    if (c.specular) {
      m->m_Effect.SetMapInUse(kMapSpecular, true);
      m->m_bDirty = true;
      EXPECT_EQ(EffectOf(m), c.specular);
    }
  }
}

TEST_F(TestSceneLoad, BuildsEveryRecordWithoutAWarningLine) {
  ScenePack::Scene pack;
  ASSERT_TRUE(pack.ParseFromString(hmtest::ReadFile(assetstest::TestScenePath("TestScene.SSS"))));
  const int records = pack.textureimage_size() + pack.material_size() + pack.geomobject_size() +
                      pack.light_size() + pack.camera_size();
  const std::string before = g_Log.GetText();
  {
    Scene scene(m_pDevice);
    EXPECT_EQ(scene.ParsePack("TestScene.SSS"), records);
    Progress progress;
    scene.Load("TestScene.SSS", &progress);
    EXPECT_EQ(progress.calls, records);
    EXPECT_EQ(progress.last, records);
    for (const auto& m : pack.material()) EXPECT_NE(scene.FindMaterial(m.name()), nullptr) << m.name();
    for (const auto& g : pack.geomobject()) EXPECT_NE(scene.GetGeomObject(g.object().name()), nullptr) << g.object().name();
    for (const auto& l : pack.light()) EXPECT_NE(scene.FindObject(l.object().name()), nullptr) << l.object().name();
    for (const auto& c : pack.camera()) EXPECT_NE(scene.FindCamera(c.object().name()), nullptr) << c.object().name();
    EXPECT_EQ(scene.GetActiveCameraName(), "Camera01_r_0_01");
    // The meta-effect search runs when a material is first drawn: run it now, so that a material
    // without a fitting meta-effect shows in the log below.
    for (auto& entry : scene.m_Materials) entry.second->UpdateEffect();
    // The skinned arm keeps its skin and both bones; the butterfly its four flapping frames after
    // the rest pose.
    GeomObject* arm = scene.GetGeomObject("Arm01");
    ASSERT_NE(arm, nullptr);
    ASSERT_EQ(arm->GetNumMeshes(), 1u);
    EXPECT_EQ(arm->GetMesh(0)->m_Bones.size(), 2u);
    EXPECT_EQ(arm->GetMesh(0)->m_SkinData.size(), arm->GetMesh(0)->m_uNumVertices);
    EXPECT_EQ(arm->GetMesh(0)->GetFVF(), 0x112u) << "the skin split off the vertices";
    GeomObject* butterfly = scene.GetGeomObject("Butterfly01");
    ASSERT_NE(butterfly, nullptr);
    EXPECT_EQ(butterfly->m_MeshFrames.size(), 5u);
    // The hierarchy of the description: the leaves under their tree, the upper bone under the lower.
    ASSERT_NE(scene.FindObject("Tree01_leaves"), nullptr);
    EXPECT_EQ(scene.FindObjects("Arm01_bone.*").size(), 2u);
  }
  const std::vector<std::string> faults = assetstest::FaultLines(g_Log.GetText().substr(before.size()));
  EXPECT_TRUE(faults.empty()) << faults.size() << " fault lines, the first: " << faults[0];

  // The same watch sees the reader's complaint about a pack that is not there.
  const std::string mark = g_Log.GetText();
  {
    Scene scene(m_pDevice);
    scene.Load("NoSuchPack.SSS", nullptr);
  }
  EXPECT_EQ(assetstest::FaultLines(g_Log.GetText().substr(mark.size())).size(), 1u);
}

}  // namespace
