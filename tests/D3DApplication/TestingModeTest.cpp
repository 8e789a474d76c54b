// The testing mode's picture shows the frame of its scene time, also when the device is lost in
// the Present of that frame or of the one before it (in a child process: one clock per process).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "D3D9/D3D9Test.h"
#include "D3DX9/D3DXPixels.h"
#include "TestApplication.h"
#include "Utils/CTimer.h"
#include "common/TestSupport.h"

namespace {

// Every frame clears to a grey of its number (1-based, 8 levels a frame), so the picture tells
// which frame it shows; at frame m_nLoseAt the device is lost, and its Present then fails.
class CFrameNumberApp : public CTestApplication {
 public:
  explicit CFrameNumberApp(int loseAt)
      : CTestApplication("\"/opt/app/renderer.exe\" /TESTINGMODE=1,1,1"), m_nLoseAt(loseAt) {}
  HRESULT RenderScene() override {
    const int frame = static_cast<int>(std::lround(m_pGlobalTimer->GetTime() / 0.04));
    const int v = std::min(255, frame * 8);
    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(v, v, v), 1.0f, 0);
    if (frame == m_nLoseAt && !m_bLost) {
      m_bLost = true;
      Platform::D3D9Test::LoseDevice(m_pd3dDevice);
    }
    return S_OK;
  }

 private:
  int m_nLoseAt;
  bool m_bLost = false;
};

// args: folder for the picture, frame to lose the device at (0: never).
HM_CHILD(testing_mode_picture) {
  if (chdir(args[0].c_str()) != 0) return 11;
  CFrameNumberApp app(std::atoi(args[1].c_str()));
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 10;
  return app.Run();
}

// The grey in the middle of the picture, or -1 when it cannot be read.
int MiddleGrey(const std::string& path) {
  const std::string bytes = hmtest::ReadFile(path);
  d3dx::DecodedImage image;
  if (bytes.empty() || FAILED(d3dx::DecodeImage(bytes.data(), bytes.size(), false, &image))) return -1;
  const d3dx::Level& level = image.level(0, 0);
  d3dx::Picture picture;
  if (!d3dx::ReadPixels(image.format, level.bytes.data(), d3dx::RowBytes(image.format, level.width), level.width,
                        level.height, &picture))
    return -1;
  return static_cast<int>(std::lround(picture.at(picture.width / 2, picture.height / 2).g * 255.0f));
}

TEST(TestingMode, APictureShowsItsFrameWhateverPresentWasLost) {
  // The picture is due after 25 frames: lost in its own Present, in the one before, or never.
  for (int loseAt : {0, 25, 24}) {
    SCOPED_TRACE("device lost at frame " + std::to_string(loseAt));
    const std::string dir = hmtest::MakeTempDir("testing" + std::to_string(loseAt));
    ASSERT_EQ(hmtest::RunChild("testing_mode_picture", {dir, std::to_string(loseAt)}), 0);
    EXPECT_NEAR(MiddleGrey(dir + "/Simple01.jpg"), 200, 3);
  }
}

}  // namespace
