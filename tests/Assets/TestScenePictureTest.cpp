// The test scene drawn through the scene and its materials' meta-effects on the headless device,
// from both cameras: each picture shows sky above, ground below and the objects where the camera
// puts them. With HM_PICTURES_DIR set, the pictures are also written there as PNG files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "AssetsTestSupport.h"
#include "common/HeadlessDevice.h"
#include "D3DX9/D3DX9Math.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "Utils/CLogFile.h"

namespace {

const D3DCOLOR kClear = 0xFFFF00FF;  // magenta: whatever still shows it was not drawn

struct Rgb {
  int r, g, b;
};

class TestScenePicture : public hmtest::HeadlessDeviceTest {
 protected:
  // The mean colour of the 5 x 5 pixels around where the camera puts a world point.
  Rgb At(const std::vector<DWORD>& pixels, Camera* camera, const D3DXVECTOR3& world, bool* visible) {
    D3DXMATRIX vp;
    D3DXMatrixMultiply(&vp, &camera->m_View, &camera->m_Projection);
    D3DXVECTOR3 p;
    D3DXVec3TransformCoord(&p, &world, &vp);
    const int x = static_cast<int>((p.x + 1) * 0.5f * kWidth), y = static_cast<int>((1 - p.y) * 0.5f * kHeight);
    *visible = x >= 2 && y >= 2 && x < static_cast<int>(kWidth) - 2 && y < static_cast<int>(kHeight) - 2 && p.z > 0 && p.z < 1;
    Rgb sum{0, 0, 0};
    if (!*visible) return sum;
    for (int j = -2; j <= 2; ++j) {
      for (int i = -2; i <= 2; ++i) {
        const DWORD c = pixels[(y + j) * kWidth + x + i];
        sum.r += hmtest::Red(c);
        sum.g += hmtest::Green(c);
        sum.b += hmtest::Blue(c);
      }
    }
    return {sum.r / 25, sum.g / 25, sum.b / 25};
  }

};

TEST_F(TestScenePicture, ShowsTheObjectsWhereEachCameraPutsThem) {
  const std::string before = g_Log.GetText();
  Scene scene(m_pDevice);
  scene.ParsePack("TestScene.SSS");
  scene.Load("TestScene.SSS", nullptr);
  struct Spot {
    const char* what;
    D3DXVECTOR3 world;
    bool (*looks)(const Rgb&);
  };
  const Spot spots[] = {
      {"the house's plaster wall", {4.0f, 1.2f, 5.0f},
       [](const Rgb& c) { return c.r > 80 && c.g > 70 && c.r >= c.b && std::abs(c.r - c.g) < 30; }},
      {"the roof's tiles", {4.0f, 3.6f, 5.0f}, [](const Rgb& c) { return c.r > c.g + 25 && c.r > c.b + 35; }},
      {"the pickup's metal", {-1.5f, 0.7f, -1.0f},
       [](const Rgb& c) { return c.r > 60 && std::abs(c.r - c.g) < 25 && std::abs(c.g - c.b) < 35; }},
      {"the grass in front", {0.0f, 0.1f, -5.0f}, [](const Rgb& c) { return c.g > c.r + 15 && c.g > c.b + 15; }},
  };
  for (const char* name : {"Camera01_r_0_01", "Camera02_r_0_01"}) {
    SCOPED_TRACE(name);
    Camera* camera = scene.FindCamera(name);
    ASSERT_NE(camera, nullptr);
    camera->m_fAspect = static_cast<float>(kWidth) / kHeight;
    camera->UpdateProjection();
    scene.m_pActiveCamera = camera;
    ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
    ClearBackBuffer(kClear);
    scene.Render();
    ASSERT_EQ(m_pDevice->EndScene(), D3D_OK);
    const std::vector<DWORD> pixels = ReadBackBuffer();
    assetstest::SavePicture(pixels, kWidth, kHeight, name);
    int undrawn = 0;
    for (DWORD c : pixels) undrawn += (c & 0xFFFFFF) == (kClear & 0xFFFFFF);
    EXPECT_LT(undrawn, static_cast<int>(pixels.size() / 50)) << "the sky and the ground cover the picture";
    int seen = 0;
    for (const Spot& s : spots) {
      bool visible = false;
      const Rgb c = At(pixels, camera, s.world, &visible);
      if (!visible) continue;
      ++seen;
      EXPECT_TRUE(s.looks(c)) << s.what << " reads " << c.r << "," << c.g << "," << c.b;
    }
    EXPECT_GE(seen, 3) << "the camera shows most of the yard";
    // Sky along the top edge, grass along the bottom edge.
    for (UINT x = 8; x < kWidth; x += 16) {
      const DWORD top = pixels[2 * kWidth + x], bottom = pixels[(kHeight - 3) * kWidth + x];
      // Blue sky or white cloud: never darker or redder than that.
      EXPECT_TRUE(hmtest::Blue(top) > 100 && hmtest::Blue(top) + 5 >= hmtest::Red(top)) << "sky at column " << x;
      EXPECT_GT(hmtest::Green(bottom), hmtest::Blue(bottom) + 15) << "grass at column " << x;
    }
  }
  const std::vector<std::string> faults = assetstest::FaultLines(g_Log.GetText().substr(before.size()));
  EXPECT_TRUE(faults.empty()) << faults.size() << " fault lines while drawing, the first: " << faults[0];
}

}  // namespace
