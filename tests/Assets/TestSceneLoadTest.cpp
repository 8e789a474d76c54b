// The test scene through the renderer's own scene-pack reader and scene builder, on the headless
// device: every record becomes a scene object or material, the loading progress counts every
// record, and the log stays free of errors and warnings.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "AssetsTestSupport.h"
#include "HeadlessDevice.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "Scene/Scene.pb.h"
#include "Utils/CLogFile.h"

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

// Lines of a log excerpt that report a fault.
std::vector<std::string> FaultLines(const std::string& text) {
  std::vector<std::string> faults;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    for (const char* word : {"ERROR", "Error", "error", "FAILED", "Failed", "WARNING", "Warning", "warning",
                             "can't", "cannot", "unknown"}) {
      if (line.find(word) != std::string::npos) {
        faults.push_back(line);
        break;
      }
    }
    at = end + 1;
  }
  return faults;
}

class TestSceneLoad : public hmtest::HeadlessDeviceTest {};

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
    // The hierarchy of the description: the leaves under their tree, the upper bone under the lower.
    ASSERT_NE(scene.FindObject("Tree01_leaves"), nullptr);
    EXPECT_EQ(scene.FindObjects("Arm01_bone.*").size(), 2u);
  }
  const std::vector<std::string> faults = FaultLines(g_Log.GetText().substr(before.size()));
  EXPECT_TRUE(faults.empty()) << faults.size() << " fault lines, the first: " << faults[0];

  // The same watch sees the reader's complaint about a pack that is not there.
  const std::string mark = g_Log.GetText();
  {
    Scene scene(m_pDevice);
    scene.Load("NoSuchPack.SSS", nullptr);
  }
  EXPECT_EQ(FaultLines(g_Log.GetText().substr(mark.size())).size(), 1u);
}

}  // namespace
