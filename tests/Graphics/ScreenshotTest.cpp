/*
 * Checks Screenshot and the choice of its file name. The picture tests present a known frame, take
 * the shot, load the written file back as pixels and compare it with the front buffer or with
 * known colours. The name tests fill the pictures folder with files and ask which name comes next.
 * Environment variables control the display size, the PNG copy and the root folder; they belong to
 * the whole process, so each test that sets one relies on it being put back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "D3DX9/D3DX9Tex.h"
#include "Graphics/DeviceFixture.h"
#include "Graphics/Screenshot.h"
#include "Utils/CLogFile.h"
#include "common/TestSupport.h"

namespace {

using hmtest::DeviceTest;
using hmtest::ReadLockable;

std::string Pictures() { return hmtest::Root() + "/pictures"; }

class ScreenshotTest : public DeviceTest {
 protected:
  void SetUp() override {
    // Must be set before the base class creates the device.
    setenv("HOLLOWMERE_DISPLAY", "320x200", 1);  // the display is the window: the shot is the frame
    DeviceTest::SetUp();
  }
  void TearDown() override {
    // The device goes first, while the display variable still holds; the variables are then
    // cleared so that later tests do not inherit them.
    DeviceTest::TearDown();
    unsetenv("HOLLOWMERE_DISPLAY");
    unsetenv("HOLLOWMERE_PNG");
  }

  // Draws flat red, green and white areas and a colour gradient over the clear colour, giving both
  // plain regions and one that is hard for JPEG. The frame must be presented, since the shot is
  // read from the front buffer.
  void RenderAndPresent() {
    m_pReal->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF204060, 1.0f, 0);
    m_pReal->BeginScene();
    m_pReal->SetRenderState(D3DRS_LIGHTING, FALSE);
    Quad(0, 0, 160, 100, 0xFFFF0000);
    Quad(160, 100, 320, 200, 0xFF00FF00);
    Quad(40, 120, 120, 180, 0xFFFFFFFF);
    hmtest::TLVertex gradient[4] = {{200, 10, 0.5f, 1, 0xFF000000}, {310, 10, 0.5f, 1, 0xFF0000FF},
                                    {200, 90, 0.5f, 1, 0xFFFFFF00}, {310, 90, 0.5f, 1, 0xFF808080}};
    m_pReal->SetFVF(hmtest::kTLFvf);
    m_pReal->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, gradient, sizeof(hmtest::TLVertex));
    m_pReal->EndScene();
    // A failed ASSERT leaves only this method; the calling test goes on.
    ASSERT_EQ(m_pReal->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  }

  // GetFrontBufferData delivers A8R8G8B8 into a surface outside video memory, hence the scratch
  // pool. For a windowed device it copies the whole desktop, so a surface of window size is enough
  // only because SetUp makes the display equally large.
  std::vector<DWORD> FrontBuffer() {
    IDirect3DSurface9* pSurface = nullptr;
    EXPECT_EQ(m_pReal->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &pSurface,
                                                    nullptr),
              D3D_OK);
    EXPECT_EQ(m_pReal->GetFrontBufferData(0, pSurface), D3D_OK);
    std::vector<DWORD> pixels = ReadLockable(pSurface, kWidth, kHeight);
    pSurface->Release();
    return pixels;
  }

  std::vector<DWORD> LoadPicture(const std::string& path) {
    IDirect3DTexture9* pTexture = nullptr;
    // The NONPOW2 sizes and the absent filters keep the file's own size and pixels; rounding up to
    // a power of two would break the comparison by index.
    EXPECT_EQ(D3DXCreateTextureFromFileExA(m_pReal, path.c_str(), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
                                           D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0,
                                           nullptr, nullptr, &pTexture),
              D3D_OK)
        << path;
    std::vector<DWORD> pixels;
    // Callers check the size of the result before indexing, so a failed load ends in a test
    // failure and not in a bad read.
    if (!pTexture) return pixels;
    D3DSURFACE_DESC desc;
    pTexture->GetLevelDesc(0, &desc);
    // Callers index by row * kWidth, which holds only for a picture of this size.
    EXPECT_EQ(desc.Width, kWidth);
    EXPECT_EQ(desc.Height, kHeight);
    IDirect3DSurface9* pLevel = nullptr;
    pTexture->GetSurfaceLevel(0, &pLevel);
    pixels = ReadLockable(pLevel, desc.Width, desc.Height);
    pLevel->Release();
    pTexture->Release();
    return pixels;
  }
};

TEST_F(ScreenshotTest, PictureMatchesTheFrame) {
  setenv("HOLLOWMERE_PNG", "1", 1);
  RenderAndPresent();
  const std::vector<DWORD> frame = FrontBuffer();
  // Row 50, column 50 lies in the red quad. Without this check two blank pictures would match as
  // well.
  EXPECT_EQ(frame[50 * kWidth + 50], 0xFFFF0000u);
  const std::string path = hmtest::MakeTempDir("shots") + "/shot 0001.jpg";
  ASSERT_EQ(Screenshot(0, false, &m_Device, "ignored", path.c_str()), S_OK);

  // Cuts off the four characters of ".jpg": "shot 0001.jpg" has its copy in "shot 0001.png".
  const std::vector<DWORD> png = LoadPicture(path.substr(0, path.size() - 4) + ".png");
  ASSERT_EQ(png.size(), frame.size());
  // PNG loses nothing, so the colours must be equal. Alpha is forced to opaque on the loaded side
  // and takes no part in the comparison.
  for (size_t i = 0; i < frame.size(); ++i) ASSERT_EQ(png[i] | 0xFF000000u, frame[i]) << "pixel " << i;

  const std::vector<DWORD> jpeg = LoadPicture(path);
  ASSERT_EQ(jpeg.size(), frame.size());
  double sum = 0;
  int worst = 0;
  for (size_t i = 0; i < frame.size(); ++i) {
    // Blue, green and red; alpha is left out, since JPEG stores none.
    for (int shift : {0, 8, 16}) {
      const int d = std::abs(static_cast<int>((jpeg[i] >> shift) & 0xFF) - static_cast<int>((frame[i] >> shift) & 0xFF));
      sum += d;
      worst = std::max(worst, d);
    }
  }
  // The mean difference per channel, hence three values per pixel. JPEG is lossy, so equality
  // cannot be asked for.
  EXPECT_LT(sum / (frame.size() * 3), 4.0);
  // Inside the flat areas the picture is close; only block edges may differ more.
  for (UINT p : {20 * kWidth + 20, 150 * kWidth + 250, 150 * kWidth + 80, 190 * kWidth + 10})
    for (int shift : {0, 8, 16})
      EXPECT_NEAR(static_cast<int>((jpeg[p] >> shift) & 0xFF), static_cast<int>((frame[p] >> shift) & 0xFF), 12) << p;
}

// A full-screen mode smaller than the desktop used to fill only the top-left corner of a
// desktop-sized picture.
TEST_F(ScreenshotTest, AFullScreenModeOtherThanTheDesktopIsTheWholePicture) {
  // The windowed device made by SetUp is dropped, because this test needs a full-screen one on a
  // desktop larger than its mode.
  DestroyDevice();
  setenv("HOLLOWMERE_DISPLAY", "640x400", 1);
  m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(m_pD3D, nullptr);
  D3DPRESENT_PARAMETERS pp = Platform::D3D9Test::HeadlessParams(kWidth, kHeight);
  pp.Windowed = FALSE;
  // Only a full-screen device may ask for a refresh rate; a windowed one must leave it at 0.
  pp.FullScreen_RefreshRateInHz = 60;
  ASSERT_EQ(m_pD3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &m_pReal),
            D3D_OK);
  // The device was created by hand, so the wrapper must be pointed at it before the default states
  // are set through it.
  m_Device.m_pInner = m_pReal;
  GetDeviceStateCache()->SetDefaultStates(&m_Device);
  RenderAndPresent();
  const std::string path = hmtest::MakeTempDir("shots") + "/mode.jpg";
  ASSERT_EQ(Screenshot(0, false, &m_Device, "ignored", path.c_str()), S_OK);
  const std::vector<DWORD> jpeg = LoadPicture(path);  // as large as the back buffer
  ASSERT_EQ(jpeg.size(), static_cast<size_t>(kWidth) * kHeight);
  // One point near each of two opposite corners. Had the frame filled only part of the picture,
  // 300, 180 would not be green.
  for (const auto& at : {std::make_pair(20u, 20u), std::make_pair(300u, 180u)}) {
    // The column picks the colour: 20 is below 160 and lies in the red quad, 300 lies in the green
    // one.
    const DWORD want = at.first < 160 ? 0xFF0000u : 0x00FF00u;
    for (int shift : {0, 8, 16})
      EXPECT_NEAR(static_cast<int>((jpeg[at.second * kWidth + at.first] >> shift) & 0xFF),
                  static_cast<int>((want >> shift) & 0xFF), 12)
          << at.first << "," << at.second;
  }
}

TEST_F(ScreenshotTest, NumberedNameInThePicturesFolderAndNoPngCopy) {
  setenv("HOLLOWMERE_PNG", "1", 1);
  std::filesystem::create_directories(Pictures());
  RenderAndPresent();
  // Without a path the name is made from the title and the first free number. The PNG copy is then
  // left out even with the variable set; it goes only with an explicit path.
  ASSERT_EQ(Screenshot(0, false, &m_Device, "Numbered", nullptr), S_OK);
  EXPECT_TRUE(std::filesystem::exists(Pictures() + "/Numbered Screenshot 01.jpg"));
  EXPECT_FALSE(std::filesystem::exists(Pictures() + "/Numbered Screenshot 01.png"));
  // Number 01 now exists, so 02 is next. The returned name joins folder and file with a backslash,
  // while the file system checks above use a slash for the same folder.
  EXPECT_EQ(GetScreenshotFileName("Numbered"), Pictures() + "\\Numbered Screenshot 02.jpg");
}

// Failures used to throw out of the program; now they are logged and returned.
TEST_F(ScreenshotTest, FailuresAreLoggedAndReturned) {
  const size_t from = g_Log.GetText().size();
  EXPECT_EQ(Screenshot(0, false, nullptr, "x", "a.jpg"), E_INVALIDARG);
  EXPECT_NE(g_Log.GetText().find("Function \"Screenshot\": LPDIRECT3DDEVICE9 lpDevice is NULL.", from),
            std::string::npos);
  // The folders of an explicit path are not created, so this one cannot be opened.
  const std::string bad = hmtest::Root() + "/no/such/folder/shot.jpg";
  EXPECT_TRUE(FAILED(Screenshot(0, false, &m_Device, "x", bad.c_str())));
  EXPECT_NE(g_Log.GetText().find("The file \"" + bad + "\" could not be created.", from), std::string::npos);
  m_Device.m_Failing["GetFrontBufferData"] = true;
  EXPECT_EQ(Screenshot(0, false, &m_Device, "x", (hmtest::Root() + "/f.jpg").c_str()), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_NE(g_Log.GetText().find("IDirect3DDevice9::GetFrontBufferData failed.", from), std::string::npos);
  // GetFrontBufferData is still set to fail too. The surface is created before the copy, so its
  // failure is the one reported.
  m_Device.m_Failing["CreateOffscreenPlainSurface"] = true;
  EXPECT_EQ(Screenshot(0, false, &m_Device, "x", (hmtest::Root() + "/f.jpg").c_str()), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_NE(g_Log.GetText().find("IDirect3DDevice9::CreateOffscreenPlainSurface failed.", from), std::string::npos);
  EXPECT_EQ(g_Log.GetText().find("IDirect3DDevice8", from), std::string::npos);
}

TEST(ScreenshotFileName, FirstFreeNumber) {
  std::filesystem::create_directories(Pictures());
  hmtest::WriteFile(Pictures() + "/Example Screenshot 01.jpg", "x");
  hmtest::WriteFile(Pictures() + "/Example Screenshot 02.jpg", "x");
  EXPECT_EQ(GetScreenshotFileName("Example"), Pictures() + "\\Example Screenshot 03.jpg");
  hmtest::WriteFile(Pictures() + "/Gap Screenshot 01.jpg", "x");
  hmtest::WriteFile(Pictures() + "/Gap Screenshot 03.jpg", "x");
  // The first gap is taken, not the highest number plus one: with 01 and 03 in use, 02 is free.
  EXPECT_EQ(GetScreenshotFileName("Gap"), Pictures() + "\\Gap Screenshot 02.jpg");
  for (int n = 1; n <= 99; ++n)
    hmtest::WriteFile(Pictures() + "/Many Screenshot " + (n < 10 ? "0" : "") + std::to_string(n) + ".jpg", "x");
  // Numbers are padded to two digits and simply grow a third after 99.
  EXPECT_EQ(GetScreenshotFileName("Many"), Pictures() + "\\Many Screenshot 100.jpg");
  // With every number taken the last one used to be overwritten.
  for (int n = 100; n <= 999; ++n) hmtest::WriteFile(Pictures() + "/Many Screenshot " + std::to_string(n) + ".jpg", "x");
  EXPECT_EQ(GetScreenshotFileName("Many"), "");
  EXPECT_EQ(GetScreenshotFileName(std::string(300, 'p')), "");
}

// A missing pictures folder used to send the shot to the drive root (the file-system root here).
TEST(ScreenshotFileName, AMissingPicturesFolderIsMadeAndWithoutOneNothingIsNamed) {
  // The variable is shared by the whole process and must be restored in the last line. The checks
  // in between are EXPECTs, which continue after a failure, so that line is still reached.
  const std::string saved = hmtest::Root();
  const std::string root = hmtest::MakeTempDir("nopictures");
  setenv("HOLLOWMERE_ROOT", root.c_str(), 1);
  // Asking for a name is enough to create the folder; no shot is needed.
  EXPECT_EQ(GetScreenshotFileName("Example"), root + "/pictures\\Example Screenshot 01.jpg");
  EXPECT_TRUE(std::filesystem::is_directory(root + "/pictures"));

  const std::string blocked = hmtest::MakeTempDir("blocked");
  // A plain file of that name keeps the folder from being created.
  hmtest::WriteFile(blocked + "/pictures", "a file where the folder would be");
  setenv("HOLLOWMERE_ROOT", blocked.c_str(), 1);
  const size_t from = g_Log.GetText().size();
  EXPECT_EQ(GetScreenshotFileName("Example"), "");
  EXPECT_NE(g_Log.GetText().find("the pictures folder could not be found or created", from), std::string::npos);
  setenv("HOLLOWMERE_ROOT", saved.c_str(), 1);
}

}  // namespace
