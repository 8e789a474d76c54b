// The wallpaper's overlay desktop renderer: the YUV packing, the overlay's set-up on a recording
// adaptor, the frames that reach it, and the desktop settings it changes and gives back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "D3DApplication/CScreensaverApp.h"
#include "D3DApplication/RenderToDesktop.h"
#include "D3DX9/DxErr.h"
#include "DDraw/DDraw.h"
#include "TestApplication.h"
#include "Utils/CLogFile.h"
#include "Utils/FormatString.h"
#include "Utils/SystemHelpers.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

namespace {

using Platform::DDrawTest::OverlayHardware;
// Both formats store two pixels in four bytes, with one U and one V for the pair. UYVY orders them
// U, Y0, V, Y1 and YUY2 orders them Y0, U, Y1, V.
const DWORD kUYVY = MAKEFOURCC('U', 'Y', 'V', 'Y');
const DWORD kYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');

// Copies the colours as they lie in memory, low byte first: 0xFF0000 becomes 0, 0, 255, 0, which
// is blue, green, red and the unused byte.
std::vector<BYTE> Pixels(const std::vector<DWORD>& argb) {
  std::vector<BYTE> b(argb.size() * 4);
  std::memcpy(b.data(), argb.data(), b.size());
  return b;
}

// Integers rather than bytes, so a failed comparison prints numbers and the expected values can be
// plain lists.
std::vector<int> Unit(const BYTE* p) { return {p[0], p[1], p[2], p[3]}; }

struct PackCase {
  const char* name;
  std::vector<DWORD> row;  // one source row of X8R8G8B8 pixels
  // 0 for ordinary colours that still need converting, 1 for pixels whose channels already carry
  // U, V and Y.
  BYTE layout;
  bool yuy2;
  std::vector<std::vector<int>> units;  // the 32-bit units written, byte by byte
};

class PackTest : public ::testing::TestWithParam<PackCase> {};

TEST_P(PackTest, WritesTheUnitsOfTheRow) {
  const PackCase& c = GetParam();
  const std::vector<BYTE> src = Pixels(c.row);
  // Filled with a marker so that stray writes show. The longest case writes two units, 8 bytes, so
  // the marker check after them stays inside the 64.
  std::vector<BYTE> dst(64, 0xEE);
  PackYUV422(src.data(), static_cast<int>(src.size()), static_cast<int>(c.row.size()), 1, c.layout, c.yuy2,
             dst.data(), 64);
  for (size_t i = 0; i < c.units.size(); ++i) EXPECT_EQ(Unit(&dst[i * 4]), c.units[i]) << "unit " << i;
  EXPECT_EQ(dst[c.units.size() * 4], 0xEE) << "nothing written past the row's units";
}

// Y stays per pixel while U and V are averaged over the pair. Red and white give U (91+129)/2 =
// 110 and V (239+129)/2 = 184. In the ShaderLayout case, 0x1E140A holds U 10, V 20, Y 30 and
// 0x322814 holds U 20, V 40, Y 50, which makes 15, 30, 30, 50.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackTest,
    ::testing::Values(
        PackCase{"White", {0xFFFFFF, 0xFFFFFF}, 0, false, {{129, 233, 129, 233}}},
        PackCase{"Black", {0x000000, 0x000000}, 0, false, {{128, 16, 128, 16}}},
        PackCase{"Red", {0xFF0000, 0xFF0000}, 0, false, {{91, 79, 239, 79}}},
        PackCase{"WhiteAndBlackAverageTheirChroma", {0xFFFFFF, 0x000000}, 0, false, {{128, 233, 128, 16}}},
        PackCase{"Yuy2HasItsOwnByteOrder", {0xFF0000, 0xFFFFFF}, 0, true, {{79, 110, 233, 184}}},
        // The last pixel of an odd row has no partner: it is paired with itself.
        PackCase{"OddWidth", {0xFFFFFF, 0xFFFFFF, 0xFF0000}, 0, false, {{129, 233, 129, 233}, {91, 79, 239, 79}}},
        // Layout 1: blue, green, red already hold U, V, Y.
        PackCase{"ShaderLayout", {0x1E140A, 0x322814}, 1, false, {{15, 30, 30, 50}}},
        PackCase{"ShaderLayoutYuy2", {0x1E140A, 0x322814}, 1, true, {{30, 15, 50, 30}}}),
    [](const ::testing::TestParamInfo<PackCase>& i) { return std::string(i.param.name); });

// Rows are read at the source's pitch and written at the destination's.
TEST(Pack, FollowsBothPitches) {
  // Two rows of three pixels, five pixels apart; the two after each row must not be read.
  std::vector<DWORD> src = {0xFFFFFF, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x00FF00,
                            0x000000, 0x000000, 0xFFFFFF, 0x00FF00, 0x00FF00};
  // At four bytes a pixel, five pixels make the source pitch of 20 passed below.
  const std::vector<BYTE> bytes = Pixels(src);
  // Three pixels need two units, 8 bytes, so each 12-byte destination row ends in 4 bytes that
  // must keep the marker.
  std::vector<BYTE> dst(2 * 12, 0xEE);
  PackYUV422(bytes.data(), 20, 3, 2, 0, false, dst.data(), 12);
  EXPECT_EQ(Unit(&dst[0]), (std::vector<int>{129, 233, 129, 233}));
  // Red paired with itself. Had the green pixel behind the row been read as its partner, U and V
  // would differ.
  EXPECT_EQ(Unit(&dst[4]), (std::vector<int>{91, 79, 239, 79}));
  EXPECT_EQ(dst[8], 0xEE);
  // The second row starts at byte 12, the destination pitch, not at byte 8 where the first row's
  // units end.
  EXPECT_EQ(Unit(&dst[12]), (std::vector<int>{128, 16, 128, 16}));
  EXPECT_EQ(Unit(&dst[16]), (std::vector<int>{129, 233, 129, 233}));
}

// The clamp keeps substr from throwing if the log has become shorter than the remembered offset.
std::string LogSince(size_t at) { return g_Log.GetText().substr(std::min(at, g_Log.GetText().size())); }

// Whether the log holds these lines in this order (each after its time stamp).
bool HasLinesInOrder(const std::string& log, const std::string& lines) {
  // The search for a line starts where the one before it was found, so other log lines may stand
  // in between but the order must hold.
  size_t at = 0;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    // The separator in front and the line break behind make this a match of the whole message, not
    // of a part of a longer one.
    at = log.find(" - " + line + "\n", at);
    if (at == std::string::npos) return false;
  }
  return true;
}

// One adaptor that lacks something the overlay needs, with the log lines that report its three
// capabilities.
struct CapsCase {
  const char* name;
  bool overlay, stretch, key;
  const char* lines;
};

class OverlayCapsTest : public ::testing::TestWithParam<CapsCase> {
 protected:
  // Runs after failed assertions too, so the recording adaptor does not stay selected for later
  // tests.
  void TearDown() override { Platform::DDrawTest::UseXVideo(); }
};

TEST_P(OverlayCapsTest, AnAdaptorThatCannotShowTheOverlayIsRefused) {
  const CapsCase& c = GetParam();
  OverlayHardware hw;
  hw.overlay = c.overlay;
  hw.stretch = c.stretch;
  hw.destColorKey = c.key;
  // A usable format is on offer, so the refusal can come from the capabilities alone.
  hw.fourCCs = {kUYVY};
  Platform::DDrawTest::UseRecordingOverlay(hw);
  const size_t at = g_Log.GetText().size();
  OverlayRenderer r;
  EXPECT_EQ(r.Initialize(64, 32), E_FAIL);
  EXPECT_FALSE(r.IsInitialized());
  // The first two lines are the same for all cases; the case adds its own three after them.
  EXPECT_TRUE(HasLinesInOrder(LogSince(at), std::string("Direct draw initialized correctly.\nBad overlay caps.\n") + c.lines))
      << LogSince(at);
}

// All three capabilities are logged whichever one is missing, so each case lists the full set.
INSTANTIATE_TEST_SUITE_P(
    Cases, OverlayCapsTest,
    ::testing::Values(
        CapsCase{"NoAdaptor", false, false, false,
                 "Overlay.Enabled (false).\nOverlay.Stretch(false).\nOverlay.DestCKey(false).\n"},
        CapsCase{"NoStretching", true, false, true,
                 "Overlay.Enabled (true).\nOverlay.Stretch(false).\nOverlay.DestCKey(true).\n"},
        CapsCase{"NoColourKey", true, true, false,
                 "Overlay.Enabled (true).\nOverlay.Stretch(true).\nOverlay.DestCKey(false).\n"}),
    [](const ::testing::TestParamInfo<CapsCase>& i) { return std::string(i.param.name); });

// The capabilities keep their defaults, which are enough for the YUY2 test below; what is missing
// here is a packed format. Creation therefore gets past the capability check and fails at the
// overlay itself.
TEST(Overlay, WithoutAPackedFormatItIsNotCreated) {
  OverlayHardware hw;
  Platform::DDrawTest::UseRecordingOverlay(hw);
  const size_t at = g_Log.GetText().size();
  OverlayRenderer r;
  EXPECT_EQ(r.Initialize(64, 32), E_FAIL);
  EXPECT_TRUE(HasLinesInOrder(LogSince(at),
                              "Error while creating overlay no overlay formats support.\nFailed to create overaly.\n"))
      << LogSince(at);
  Platform::DDrawTest::UseXVideo();
}

// Only YUY2 is there: the overlay is made in it and gets YUY2's byte order; the frames reach it at
// the surface's pitch; lost surfaces are restored and the overlay is shown again.
TEST(Overlay, Yuy2FramesReachTheShownOverlayAndALostOneComesBack) {
  OverlayHardware hw;
  hw.fourCCs = {kYUY2};
  Platform::DDrawTest::UseRecordingOverlay(hw);
  OverlayRenderer r;
  // The odd width makes the last pixel of each row pair with itself on its way to the overlay.
  ASSERT_EQ(r.Initialize(3, 2), S_OK);
  EXPECT_EQ(r.m_PixelFormat.ddpf.dwFourCC, kYUY2);
  ASSERT_EQ(r.Show(kDesktopKeyColour), S_OK);
  // Two rows of three pixels, each with a fourth as padding: 16 bytes per row, the pitch given to
  // Present.
  const std::vector<BYTE> frame = Pixels({0xFF0000, 0xFF0000, 0xFFFFFF, 0, 0x000000, 0x000000, 0x000000, 0});
  ASSERT_EQ(r.Present(frame.data(), 16), S_OK);
  std::vector<Platform::DDrawTest::OverlayFrame> shown = Platform::DDrawTest::ShownFrames();
  ASSERT_EQ(shown.size(), 2u) << "the show, then the flipped frame";
  const Platform::DDrawTest::OverlayFrame& f = shown.back();
  EXPECT_EQ(f.fourCC, kYUY2);
  EXPECT_EQ(f.key, kDesktopKeyColour);
  // The shown part is 3 pixels wide although the two units written per row would cover 4.
  EXPECT_EQ(f.source.right, 3);
  EXPECT_EQ(f.source.bottom, 2);
  // Two red pixels in YUY2 order: Y 79, U 91, Y 79, V 239.
  EXPECT_EQ(Unit(&f.bytes[0]), (std::vector<int>{79, 91, 79, 239}));
  EXPECT_EQ(Unit(&f.bytes[4]), (std::vector<int>{233, 129, 233, 129}));
  // The second row is looked up at the surface's own pitch, which need not equal the frame's 16
  // bytes.
  EXPECT_EQ(Unit(&f.bytes[f.pitch]), (std::vector<int>{16, 128, 16, 128}));

  // The next Present has to restore the surfaces and repeat the show by itself, as the test does
  // not call Show again. That adds two entries to the earlier two, the repeated show at index 2
  // and the frame at index 3.
  Platform::DDrawTest::LoseSurfaces();
  ASSERT_EQ(r.Present(frame.data(), 16), S_OK);
  shown = Platform::DDrawTest::ShownFrames();
  ASSERT_EQ(shown.size(), 4u) << "shown again with its key, then the frame";
  EXPECT_EQ(shown[2].key, kDesktopKeyColour);
  Platform::DDrawTest::UseXVideo();
}

TEST(Overlay, ThePrimaryFormatIsDescribedChannelByChannel) {
  Platform::DDrawTest::UseRecordingOverlay(OverlayHardware{});
  IDirectDraw7* dd = nullptr;
  ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<LPVOID*>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
  DDSURFACEDESC2 d = {};
  // DirectDraw checks the structure's size field and turns the call down if it is not set.
  d.dwSize = sizeof(d);
  // Caps are the sole valid field: a primary surface takes its size and format from the display
  // mode.
  d.dwFlags = DDSD_CAPS;
  d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  IDirectDrawSurface7* primary = nullptr;
  ASSERT_EQ(dd->CreateSurface(&d, &primary, nullptr), DD_OK);
  PixelFormatInfo info;
  ASSERT_EQ(GetPixelFormatInfo(primary, &info), S_OK);
  // The channels come as red, green, blue, alpha, so in a 32-bit X8R8G8B8 format the shifts are
  // 16, 8 and 0.
  EXPECT_EQ(info.shift[0], 16u);
  EXPECT_EQ(info.shift[1], 8u);
  EXPECT_EQ(info.shift[2], 0u);
  EXPECT_EQ(info.bits[0], 8u);
  EXPECT_EQ(info.max[0], 255u);
  // Loss is how many of 8 bits a channel cannot hold: 8 bits lose 0, and the absent alpha with 0
  // bits loses all 8.
  EXPECT_EQ(info.loss[0], 0u);
  EXPECT_EQ(info.bits[3], 0u);
  EXPECT_EQ(info.loss[3], 8u);
  EXPECT_EQ(info.bytesPerPixel, 4u);
  primary->Release();
  dd->Release();
  Platform::DDrawTest::UseXVideo();
}

// ---- the application's overlay path, headless (no window can be embedded) ----

class CRedApp : public CTestApplication {
 public:
  explicit CRedApp(const std::string& commandLine) : CTestApplication(commandLine) {}
  // A plain red scene gives one known colour all over the frame, so the centre of the overlay can
  // be checked against fixed U, Y and V values.
  HRESULT RenderScene() override {
    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0);
    return S_OK;
  }
};

const char kDesktop[] = "Control Panel\\Desktop";

std::string Value(const char* key, const char* name) {
  std::string v;
  // A missing value reads as a word of its own, so it cannot pass for an empty one.
  if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, key, name, v, false))) return "<none>";
  return v;
}

// Gives the tests a known desktop to compare with. Style 10 differs from the 2 that the wallpaper
// writes, so a style that was not given back shows up.
void SetUsersDesktop() {
  WriteRegistryString(HKEY_CURRENT_USER, kDesktop, "WallpaperStyle", "10", false);
  SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>("/home/user/lake.bmp"), 0);
  const INT element = COLOR_BACKGROUND;
  const COLORREF teal = RGB(0, 128, 128);
  SetSysColors(1, &element, &teal);
}

std::string PicturePath() {
  char path[1024] = {0};
  GetModuleFileNameA(nullptr, path, sizeof(path) - 1);
  std::string s = path;
  // Keeps everything up to the last slash, so /a/b/tests becomes /a/b/Background.bmp. Without a
  // slash, rfind gives npos, npos + 1 wraps to 0 and the bare file name is left.
  return s.substr(0, s.rfind('/') + 1) + "Background.bmp";
}

// Has to match the wording of DesktopState exactly, as the two are compared as text. The colour is
// the overlay's key colour in hexadecimal.
std::string KeyedDesktop() { return "style 2 picture " + PicturePath() + " colour 100010"; }

// Puts style, picture and colour into one string, so a single comparison covers all that the
// wallpaper changes. The colour is printed in hexadecimal with blue highest: the teal 0, 128, 128
// reads 808000.
std::string DesktopState() {
  std::ostringstream s;
  s << "style " << Value(kDesktop, "WallpaperStyle") << " picture " << Value(kDesktop, "WallPaper") << " colour "
    << std::hex << GetSysColor(COLOR_BACKGROUND);
  return s.str();
}

// Starts the overlay wallpaper, presents frames, writes what it saw; with "kill" it ends there as
// a killed process would, else it ends the run as the user's Exit does.
HM_CHILD(overlay_wallpaper) {
  OverlayHardware hw;
  // With both formats on offer, the report shows which one is chosen; the test expects UYVY.
  hw.fourCCs = {kUYVY, kYUY2};
  Platform::DDrawTest::UseRecordingOverlay(hw);
  CRedApp app("\"/opt/app/renderer.exe\" /w");
  // A result other than 0 makes the parent's RunChild check fail, so a failed start is not taken
  // for a finished run.
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 10;
  std::ostringstream r;
  r << "embedded " << static_cast<int>(app.m_bEmbedded) << " desktop " << static_cast<int>(app.m_bRenderToDesktop)
    << " record " << (app.m_pRenderToDesktop ? 1 : 0) << "\n";
  r << "saved " << app.m_pRenderToDesktop->m_strSavedWallpaper << "\n";
  r << "gpu " << (app.m_pOverlayShader ? 1 : 0) << "\n";
  // Starts as TRUE, so a 0 in the report can come just from the call.
  BOOL composition = TRUE;
  DwmIsCompositionEnabled(&composition);
  r << "composition " << composition << "\n";
  r << "frames before " << Platform::DDrawTest::ShownFrames().size() << "\n";
  // The count is noted after each presentation, as the test checks at which one the overlay first
  // receives something.
  for (int i = 0; i < 3; ++i) {
    app.Render3DEnvironment();
    app.Present();
    r << "after present " << i << ": " << Platform::DDrawTest::ShownFrames().size() << "\n";
  }
  // Read while the wallpaper is still running, so this is the changed desktop and not the one
  // given back.
  r << DesktopState() << "\n";
  const std::vector<Platform::DDrawTest::OverlayFrame> shown = Platform::DDrawTest::ShownFrames();
  if (!shown.empty()) {
    const Platform::DDrawTest::OverlayFrame& f = shown.back();
    // A unit of four bytes covers two pixels, so width / 4 units lead to the middle of the row. At
    // a width of 640 that is unit 160, byte 640, pixel 320.
    const BYTE* centre = &f.bytes[static_cast<size_t>(f.height / 2) * f.pitch + (f.width / 4) * 4];
    r << "fourcc " << (f.fourCC == kUYVY ? "UYVY" : "other") << " size " << f.width << "x" << f.height << " key "
      << std::hex << f.key << std::dec << "\n";
    r << "centre " << int(centre[0]) << " " << int(centre[1]) << " " << int(centre[2]) << " " << int(centre[3]) << "\n";
  }
  hmtest::WriteFile(args[0], r.str());
  // _exit runs no destructors or exit handlers, so nothing gives the desktop back. The report is
  // already written by then.
  if (args.size() > 1 && args[1] == "kill") _exit(0);
  app.Cleanup3DEnvironment();
  app.ReleaseDesktopRenderer();
  // Written after the renderer is released, so this second report holds the desktop as the run
  // leaves it.
  hmtest::WriteFile(args[0] + ".end", DesktopState() + "\n");
  return 0;
}

// The wallpaper's render target cannot be had at a size no texture takes: the log names why.
HM_CHILD(wallpaper_target_fails) {
  CRedApp app("\"/opt/app/renderer.exe\"");
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 10;
  // Changed after Create has succeeded, so the device works and the oversized texture is what
  // fails.
  app.m_BackBufferDesc.Width = 9000;
  const size_t at = g_Log.GetText().size();
  const HRESULT hr = app.SetupWallpaper();
  hmtest::WriteFile(args[0], FormatString("result %s desktop %i\n", DXGetErrorStringA(hr),
                                          static_cast<int>(app.m_bRenderToDesktop)) +
                                 g_Log.GetText().substr(at));
  app.Cleanup3DEnvironment();
  return 0;
}

// Two different codes are expected: SetupWallpaper returns the general E_FAIL, while the log keeps
// the device's own answer.
TEST(OverlayWallpaper, AFailedRenderTargetLogsWhatTheDeviceAnswered) {
  const std::string report = hmtest::MakeTempDir("target") + "/report.txt";
  ASSERT_EQ(hmtest::RunChild("wallpaper_target_fails", {report}), 0);
  const std::string text = hmtest::ReadFile(report);
  EXPECT_NE(text.find("result E_FAIL desktop 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Failed to create render target texture: D3DERR_INVALIDCALL\n"), std::string::npos) << text;
}

// Reads up to four integers that follow the label and returns how many it got. A missing label
// gives 0, so the caller can tell a short report from wrong numbers.
int Near(const std::string& text, const std::string& label, std::vector<int>* v) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return 0;
  std::istringstream in(text.substr(at + label.size()));
  int x;
  while (v->size() < 4 && in >> x) v->push_back(x);
  return static_cast<int>(v->size());
}

TEST(OverlayWallpaper, ShowsTheSceneFromTheSecondFrameOnAndGivesTheDesktopBack) {
  SetUsersDesktop();
  // Taken before the child starts; the state the child writes at its end must equal it, character
  // for character.
  const std::string before = DesktopState();
  const std::string report = hmtest::MakeTempDir("overlay") + "/report.txt";
  ASSERT_EQ(hmtest::RunChild("overlay_wallpaper", {report}), 0);
  const std::string text = hmtest::ReadFile(report);
  EXPECT_NE(text.find("embedded 0 desktop 1 record 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("saved /home/user/lake.bmp\n"), std::string::npos) << text;
  EXPECT_NE(text.find("gpu 1\n"), std::string::npos) << "the colour conversion runs on the GPU\n" << text;
  EXPECT_NE(text.find("composition 0\n"), std::string::npos) << text;
  // Nothing reaches the overlay with the first presentation; the second shows it and its frame.
  EXPECT_NE(text.find("after present 0: 0\nafter present 1: 1\nafter present 2: 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find(KeyedDesktop() + "\n"), std::string::npos)
      << "the key-coloured desktop\n" << text;
  EXPECT_NE(text.find("fourcc UYVY"), std::string::npos) << text;
  EXPECT_NE(text.find(" key 100010\n"), std::string::npos) << text;
  // The scene's red, converted on the GPU: U 91, Y 79, V 239 (within a rounding step or two).
  std::vector<int> centre;
  // All four numbers must be there before the lines below index the vector.
  ASSERT_EQ(Near(text, "centre ", &centre), 4) << text;
  EXPECT_NEAR(centre[0], 91, 3);
  EXPECT_NEAR(centre[1], 79, 3);
  EXPECT_NEAR(centre[2], 239, 3);
  EXPECT_NEAR(centre[3], 79, 3);
  EXPECT_EQ(hmtest::ReadFile(report + ".end"), before + "\n") << "the user's desktop is back";
}

// The style is written with its terminating zero.
TEST(OverlayWallpaper, TheWallpaperStyleIsAWholeString) {
  RenderToDesktop record;
  record.ApplyDesktopWallpaper();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kDesktop, 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  // The x characters make a missing terminator visible: whatever the query does not write stays x.
  char data[8] = {'x', 'x', 'x', 'x'};
  // Goes in as the size of the buffer and comes back as the number of bytes stored.
  DWORD size = sizeof(data), type = 0;
  ASSERT_EQ(RegQueryValueExA(key, "WallpaperStyle", nullptr, &type, reinterpret_cast<BYTE*>(data), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // The digit and its terminating zero.
  EXPECT_EQ(size, 2u);
  // The length is given because a string built from the literal alone would stop at the zero.
  EXPECT_EQ(std::string(data, size), std::string("2\0", 2));
}

// A wallpaper that is killed leaves the key-coloured desktop; the next one gives the user's back
// before it saves the desktop for itself.
TEST(OverlayWallpaper, TheNextStartRestoresTheDesktopOfAKilledRun) {
  SetUsersDesktop();
  const std::string before = DesktopState();
  const std::string dir = hmtest::MakeTempDir("overlaykill");
  ASSERT_EQ(hmtest::RunChild("overlay_wallpaper", {dir + "/first.txt", "kill"}), 0);
  // The settings outlive the process that made them, so the parent can see what the killed run
  // left.
  EXPECT_EQ(DesktopState(), KeyedDesktop()) << "left changed";
  ASSERT_EQ(hmtest::RunChild("overlay_wallpaper", {dir + "/second.txt"}), 0);
  const std::string second = hmtest::ReadFile(dir + "/second.txt");
  // Had the second run saved before restoring, this would name Background.bmp and the user's
  // picture would be lost.
  EXPECT_NE(second.find("saved /home/user/lake.bmp\n"), std::string::npos) << second;
  EXPECT_EQ(DesktopState(), before);
  EXPECT_FALSE(RenderToDesktop::RestoreUnfinishedRun()) << "nothing is left to restore";
}

// The user picks another wallpaper while it runs: the end gives back the style only while it is
// still ours, and keeps the user's new picture.
TEST(OverlayWallpaper, TheEndKeepsAWallpaperTheUserChoseMeanwhile) {
  SetUsersDesktop();
  RenderToDesktop record;
  record.m_bManageDesktopColour = 1;
  // Saving comes before applying; the other way round, the record would take the wallpaper's own
  // settings for the user's.
  ASSERT_EQ(record.SaveDesktopSettings(), S_OK);
  record.ApplyDesktopWallpaper();
  // Stands in for the user's choice during the run. Style 6 is neither the saved 10 nor the 2 just
  // applied, so the check below can tell all three apart.
  SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>("/home/user/forest.bmp"), 0);
  WriteRegistryString(HKEY_CURRENT_USER, kDesktop, "WallpaperStyle", "6", false);
  ASSERT_EQ(record.RestoreDesktopSettings(), S_OK);
  EXPECT_EQ(Value(kDesktop, "WallPaper"), "/home/user/forest.bmp");
  EXPECT_EQ(Value(kDesktop, "WallpaperStyle"), "6");
  // A restore uses up what was saved, so a second one has nothing to write and fails.
  EXPECT_EQ(record.RestoreDesktopSettings(), E_FAIL) << "nothing saved any more";
}

}  // namespace
