// Pictures of the main pack (with the units, as the product scene loads them) under its sky, through the scene and the materials' meta-effects on
// the headless device at 1280 x 720, from the first camera of every camera group: each shows
// several distinct colour regions and no flat or undrawn frame. With HM_PICTURES_DIR set, the
// pictures are also written there as PNG files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "AssetsTestSupport.h"
#include "HeadlessDevice.h"
#include "ProductSceneView.h"
#include "Utils/CLogFile.h"

namespace {

const UINT kPictureWidth = 1280, kPictureHeight = 720;
const D3DCOLOR kClear = 0xFFFF00FF;  // magenta: whatever still shows it was not drawn

class ScenePicture : public hmtest::HeadlessDeviceTest {
 protected:
  void SetUp() override { CreateDevice(kPictureWidth, kPictureHeight); }

};

TEST_F(ScenePicture, EveryCameraGroupShowsTheScene) {
  const std::string before = g_Log.GetText();
  sceneassets::ProductSceneView view(m_pDevice);
  const std::map<int, Camera*> cameras = view.FirstCameraOfEachGroup();
  ASSERT_GE(cameras.size(), 2u);
  ASSERT_EQ(m_pDevice->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_XRGB(107, 112, 128)), D3D_OK);
  for (const auto& [group, camera] : cameras) {
    const std::string name = camera->GetName();
    SCOPED_TRACE(name);
    view.Look(camera, static_cast<float>(kPictureWidth) / kPictureHeight);
    ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
    ClearBackBuffer(kClear);
    view.Draw();
    ASSERT_EQ(m_pDevice->EndScene(), D3D_OK);
    const std::vector<DWORD> pixels = ReadBackBuffer();
    assetstest::SavePicture(pixels, kPictureWidth, kPictureHeight, name);
    // Colours in 4 x 4 x 4 bins: a picture has several sizeable regions, none of them everything.
    std::map<int, int> bins;
    int undrawn = 0;
    for (DWORD c : pixels) {
      undrawn += (c & 0xFFFFFF) == (kClear & 0xFFFFFF);
      ++bins[(hmtest::Red(c) / 64) * 16 + (hmtest::Green(c) / 64) * 4 + hmtest::Blue(c) / 64];
    }
    const int total = static_cast<int>(pixels.size());
    EXPECT_LT(undrawn, total / 100) << "the sky and the ground cover the picture";
    int regions = 0, largest = 0;
    for (const auto& b : bins) {
      regions += b.second >= total / 100;
      largest = std::max(largest, b.second);
    }
    EXPECT_GE(regions, 5) << "distinct colour regions";
    EXPECT_LT(largest, total * 6 / 10) << "no colour covers most of the picture";
  }
  const std::vector<std::string> faults = assetstest::FaultLines(g_Log.GetText().substr(before.size()));
  EXPECT_TRUE(faults.empty()) << faults.size() << " fault lines while drawing, the first: " << faults[0];
}

}  // namespace
