// Scene tests: a headless device, a disk folder mounted at the end of the main storage for the
// packs a test writes, and the log read back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/HeadlessDevice.h"
#include "PackBuilder.h"
#include "Scene/Scene.h"
#include "Scene/Scene.pb.h"
#include "Storage/CDiskStorage.h"
#include "Storage/CMainStorage.h"
#include "Utils/CLogFile.h"
#include "common/TestSupport.h"

namespace hmtest {

struct RecordingProgress : public Scene::CLoadingProgressHandler {
  void OnLoadingProgress(int index, int total) override { m_Reports.emplace_back(index, total); }
  std::vector<std::pair<int, int>> m_Reports;
};

class SceneTest : public HeadlessDeviceTest {
 protected:
  void SetUp() override {
    HeadlessDeviceTest::SetUp();
    m_Folder = MakeTempDir("packs");
    m_Disk.SetPath(m_Folder);
    Storage::GetMainStorage()->AddStorage(&m_Disk);
  }
  void TearDown() override {
    Storage::GetMainStorage()->RemoveStorage(&m_Disk);
    HeadlessDeviceTest::TearDown();
  }

  void WriteBytes(const std::string& name, const std::string& bytes) { WriteFile(m_Folder + "/" + name, bytes); }
  void WritePack(const std::string& name, const ScenePack::Scene& pack) {
    std::string bytes;
    ASSERT_TRUE(pack.SerializePartialToString(&bytes));
    WriteBytes(name, bytes);
  }

  size_t LogMark() const { return g_Log.GetText().size(); }
  static std::string LogSince(size_t mark) { return g_Log.GetText().substr(mark); }

  std::string m_Folder;
  Storage::CDiskStorage m_Disk;
};

}  // namespace hmtest
