// One frame of the screensaver application on the headless device, in a child process (the
// frame's first-frame state is one per process).
#include <gtest/gtest.h>

#include <sstream>

#include "D3D9/D3D9Test.h"
#include "D3DApplication/CScreenMessages.h"
#include "D3DApplication/CScreensaverApp.h"
#include "Graphics/CDebugInfo.h"
#include "Graphics/CDeviceStateCache.h"
#include "Scene/Scene.h"
#include "TestApplication.h"
#include "Utils/CLogFile.h"
#include "Utils/SystemHelpers.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

namespace {

// Stands in for a real scene and keeps a running report. The frame_report and frame_failed_begin
// children write their own lines to the same stream, so scene lines and body lines appear in the
// order they happened. The other children that use this class report through a local stream and
// leave these scene lines unread.
class CFrameApp : public CTestApplication {
 public:
  // Runs inside Render, so each line in the report stands for one scene drawn, and a frame that
  // skips its scene leaves none. The mask is read back from the state cache while the scene is
  // being drawn.
  HRESULT RenderScene() override {
    // The scene draws without touching the alpha channel of the target.
    m_Report << "scene writes " << m_pStateCache->GetRenderState(D3DRS_COLORWRITEENABLE) << " drawn "
             << (m_bFirstFrameDrawn ? 1 : 0) << "\n";
    return S_OK;
  }
  std::ostringstream m_Report;
};

// Each search starts one character after the last match, so overlapping matches count too: "aa" is
// found twice in "aaa". The part must not be empty, or it would match at every position.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Exit code 10 means the application could not be created; the tests expect 0 and stop before they
// read a report that was never written.
HM_CHILD(frame_report) {
  // Stored before the application object exists, so that it is in place whenever the directory is
  // looked up. The log line that names it is counted at the end of the report.
  WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Orvinde\\Simple 3D Screensaver", "AppPath", "/opt/simple", true);
  CFrameApp app;
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 10;
  // A reference, not a second stream: RenderScene adds its lines to the same report between those
  // written here.
  std::ostringstream& r = app.m_Report;
  r << "title " << app.m_szWindowTitle << "\n";
  CDebugInfo* debug = GetDebugInfo();
  r << "console " << debug->GetConsoleX() << " " << debug->GetConsoleY() << " " << debug->GetConsoleLineHeight()
    << "\n";
  // The console is asked again with no frame in between, so the change must show at once. 33.9 is
  // expected back as 33: the value is cut, not rounded.
  app.m_Tuning.SetValue("Debug.Console.x", 0, 33.9f);
  r << "console x " << debug->GetConsoleX() << "\n";

  // Rates of 1 or less (the first second, a stalled device) stay out of the lowest and highest.
  for (float fps : {0.5f, 30.0f, 60.0f, 45.0f}) {
    // Set before each frame because Render takes its sample from this field. Of 0.5, 30, 60 and 45
    // the lowest must be 30 and the highest 60, though all four frames are counted. Ending on 45
    // shows that the highest is kept and not just the latest rate.
    app.m_fFPS = fps;
    if (app.Render() != S_OK) r << "render failed\n";
  }
  // The exact float comparison holds because a shift of 1 times the scale is the scale itself,
  // with no rounding.
  const D3DXVECTOR2 shadow = GetScreenMessages().m_ShadowOffset;
  r << "shadow " << (shadow.x == app.m_fScaleX && shadow.y == app.m_fScaleY ? "scaled" : "other") << "\n";
  r << "frames " << app.m_nFPSFrames << " lowest " << app.m_fLowestFPS << " highest " << app.m_fHighestFPS << "\n";
  // Counted after four frames, so a result of 1 shows that the later frames did not log the line
  // again.
  r << "memory lines " << Count(g_Log.GetText(), "Total video memory used: ") << "\n";
  r << "install lines " << Count(g_Log.GetText(), "Installation directory: /opt/simple\n") << "\n";
  hmtest::WriteFile(args[0], r.str());
  app.Cleanup3DEnvironment();
  return 0;
}

// args[1] is the stored text, such as "2: 99". The warning names only what follows the first three
// characters, here "99", so the text must be at least three characters long or substr throws.
HM_CHILD(stored_monitor) {
  WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Orvinde\\Simple 3D Screensaver", "CurMonitor", args[1], true);
  CTestApplication app;
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 10;
  std::ostringstream r;
  r << "monitor " << app.m_dwCurMonitor << " warned "
    << Count(g_Log.GetText(), "Warning: Setting \"CurMonitor\" (" + std::string(args[1]).substr(3) + ") names no monitor")
    << "\n";
  hmtest::WriteFile(args[0], r.str());
  app.Cleanup3DEnvironment();
  return 0;
}

// A stored monitor this machine lacks falls back to the first, with a word in the log.
TEST(FrameRender, AStoredMonitorThatIsNotThereIsLoggedAndTheFirstIsUsed) {
  const std::string dir = hmtest::MakeTempDir("monitor");
  // Both cases end on monitor 0, so only the warning count tells a fallback from a valid choice.
  // The first pair spells out its type because the second, a bare brace list, gives the compiler
  // nothing to deduce it from.
  for (const auto& c : {std::pair<const char*, const char*>{"2: 99", "monitor 0 warned 1\n"}, {"2: 0", "monitor 0 warned 0\n"}}) {
    const std::string report = dir + "/report.txt";
    // Both cases share one report path, so a child that fails must stop the test here, before the
    // previous case's report is read as its own.
    ASSERT_EQ(hmtest::RunChild("stored_monitor", {report, c.first}), 0) << c.first;
    EXPECT_EQ(hmtest::ReadFile(report), c.second) << c.first;
  }
}

TEST(FrameRender, ScenesDrawInColourOnlyRatesAreTrackedAndMemoryIsLoggedOnce) {
  const std::string report = hmtest::MakeTempDir("frame") + "/report.txt";
  ASSERT_EQ(hmtest::RunChild("frame_report", {report}), 0);
  const std::string text = hmtest::ReadFile(report);
  const std::string rgb = std::to_string(D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE);
  // Red, green and blue are 1, 2 and 4, so the line reads "scene writes 7 drawn 1". Four of them
  // mean one scene per frame, with the first-frame flag already set when the very first scene
  // runs.
  EXPECT_EQ(Count(text, "scene writes " + rgb + " drawn 1\n"), 4u) << text;
  // The tuning file's console layout, and a later change, reach the debug console.
  EXPECT_NE(text.find("console 10 100 15\n"), std::string::npos) << text;
  EXPECT_NE(text.find("console x 33\n"), std::string::npos) << text;
  EXPECT_NE(text.find("frames 4 lowest 30 highest 60\n"), std::string::npos) << text;
  EXPECT_NE(text.find("memory lines 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("install lines 1\n"), std::string::npos) << text;
  // The timed messages' shadow follows the tuned shift (1 pixel) at the back buffer's scale.
  EXPECT_NE(text.find("shadow scaled\n"), std::string::npos) << text;
  // The display name followed by the maker's notice with this year.
  SYSTEMTIME now;
  GetSystemTime(&now);
  const size_t title = text.find("title Simple 3D Screensaver");
  ASSERT_NE(title, std::string::npos) << text;
  // Only the title's own line is searched, so a year elsewhere in the report could not satisfy the
  // check.
  const std::string line = text.substr(title, text.find('\n', title) - title);
  EXPECT_NE(line.find(std::to_string(now.wYear)), std::string::npos) << line;
}

// The explicit antialiasing level asks for 2, 4 or 8 samples; a count the device lacks gives the
// most it has, logged. The frame draws into the multisampled back buffer and reads it back.
HM_CHILD(antialiasing) {
  // "-" only skips the write; it does not remove a level that is already stored.
  if (args[1] != "-")
    WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Orvinde\\Simple 3D Screensaver", "AntialisingLevel", args[1],
                        true);
  // The limit has to be in place before Create, which picks the back buffer's sample count from
  // what the device offers.
  Platform::D3D9Test::CapsOverride caps;
  caps.maxSamples = static_cast<UINT>(std::stoi(args[2]));
  Platform::D3D9Test::SetCaps(caps);
  CFrameApp app;
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 10;
  std::ostringstream r;
  IDirect3DSurface9* pBack = nullptr;
  // Zero-filled, so that a back buffer that cannot be fetched is reported as 0 samples and not as
  // a random number.
  D3DSURFACE_DESC desc{};
  if (SUCCEEDED(app.m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack))) {
    pBack->GetDesc(&desc);
    pBack->Release();
  }
  r << "samples " << desc.MultiSampleType << "\n";
  app.m_fFPS = 30.0f;
  r << "render " << (app.Render() == S_OK ? "ok" : "failed") << "\n";
  // The copy comes with a reference that belongs to the caller, so it is released here, before the
  // device is cleaned up.
  IDirect3DSurface9* pCopy = app.CopyBackBuffer();
  r << "copy " << (pCopy ? "ok" : "none") << "\n";
  if (pCopy) pCopy->Release();
  const std::string log = g_Log.GetText();
  // Copies every matching log line whole, with its line end, so a line logged twice would show in
  // the report. A match at 100 with its line end at 123 gives a length of 24. Without a line end,
  // npos + 1 wraps to 0 and the length becomes huge, which substr cuts to the rest of the log.
  for (size_t at = log.find("Antialiasing: "); at != std::string::npos; at = log.find("Antialiasing: ", at + 1))
    r << log.substr(at, log.find('\n', at) + 1 - at);
  hmtest::WriteFile(args[0], r.str());
  app.Cleanup3DEnvironment();
  Platform::D3D9Test::ResetCaps();
  return 0;
}

TEST(FrameRender, AntialiasingLevelsGiveTheirSamplesOrTheMostTheDeviceHas) {
  const std::string report = hmtest::MakeTempDir("antialiasing") + "/report.txt";
  // The level is a power of two: 1, 2 and 3 ask for 2, 4 and 8 samples, and 9 is treated like 3.
  // Level 0 and no stored level log nothing. The "-" row must stay first, because registry values
  // stored by one child can still be there for the next one of the same test process.
  const struct {
    const char* level;
    const char* most;
    const char* want;
  } cases[] = {
      {"-", "16", "samples 0\nrender ok\ncopy ok\n"},
      {"2: 0", "16", "samples 0\nrender ok\ncopy ok\n"},
      {"2: 1", "16", "samples 2\nrender ok\ncopy ok\nAntialiasing: 2 samples\n"},
      {"2: 2", "16", "samples 4\nrender ok\ncopy ok\nAntialiasing: 4 samples\n"},
      {"2: 3", "4",
       "samples 4\nrender ok\ncopy ok\nAntialiasing: 8 samples asked for, the device offers at most 4\n"},
      {"2: 9", "2",
       "samples 2\nrender ok\ncopy ok\nAntialiasing: 8 samples asked for, the device offers at most 2\n"},
      {"2: 2", "1",
       "samples 0\nrender ok\ncopy ok\nAntialiasing: 4 samples asked for, the device offers no multisampling\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.level << ", at most " << c.most);
    ASSERT_EQ(hmtest::RunChild("antialiasing", {report, c.level, c.most}), 0);
    EXPECT_EQ(hmtest::ReadFile(report), c.want);
  }
}

// A first frame whose BeginScene fails (the device is already in a scene) draws and counts
// nothing, yet still logs the memory use once; the next frames count as usual.
HM_CHILD(frame_failed_begin) {
  CFrameApp app;
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 10;
  std::ostringstream& r = app.m_Report;
  app.m_fFPS = 50.0f;
  // Direct3D 9 scenes do not nest, so this open scene makes the BeginScene inside Render fail.
  app.m_pd3dDevice->BeginScene();
  r << "render " << (app.Render() == S_OK ? "ok" : "failed") << "\n";
  r << "after failed frames " << app.m_nFPSFrames << " memory lines " << Count(g_Log.GetText(), "Total video memory used: ")
    << " first drawn " << (app.m_bFirstFrameDrawn ? 1 : 0) << "\n";
  // The scene opened by hand has to be closed first, or the next Render would fail in the same
  // way.
  app.m_pd3dDevice->EndScene();
  app.m_fFPS = 40.0f;
  app.Render();
  r << "after good frames " << app.m_nFPSFrames << " memory lines " << Count(g_Log.GetText(), "Total video memory used: ")
    << " lowest " << app.m_fLowestFPS << " highest " << app.m_fHighestFPS << "\n";
  hmtest::WriteFile(args[0], r.str());
  app.Cleanup3DEnvironment();
  return 0;
}

TEST(FrameRender, AFailedBeginSceneDrawsNothingButTheFrameStillEnds) {
  const std::string report = hmtest::MakeTempDir("frame") + "/report.txt";
  ASSERT_EQ(hmtest::RunChild("frame_failed_begin", {report}), 0);
  const std::string text = hmtest::ReadFile(report);
  // A failed BeginScene is not passed on to the caller: Render still returns S_OK.
  EXPECT_NE(text.find("render ok\n"), std::string::npos) << text;
  // The first and last match are at the same place only if there is at most one scene line, and
  // the good frame accounts for that one.
  EXPECT_EQ(text.find("scene writes"), text.rfind("scene writes")) << "the failed frame drew its scene\n" << text;
  EXPECT_NE(text.find("after failed frames 0 memory lines 1 first drawn 0\n"), std::string::npos) << text;
  // The failed frame's rate of 50 was not taken as the first sample either.
  EXPECT_NE(text.find("after good frames 1 memory lines 1 lowest 40 highest 40\n"), std::string::npos) << text;
}

// The frame's watch on the desktop picture in wallpaper mode: a new picture while the wallpaper
// runs stops it with a balloon, also after a frame whose BeginScene failed.
struct WallpaperFrameCase {
  const char* name;
  bool wallpaperMode, active, failBegin;
  const char* change;  // the value of the desktop key written before the frame, or ""
  // The text expected after "name: " in the report line. The balloon's text is part of it only
  // when the frame raised one.
  const char* result;
};
// NewPicture and OtherValue both change the watched key; only the changed picture may stop the
// wallpaper, so the notification alone is not enough. The last two rows change the picture while
// there is no running wallpaper to stop.
const WallpaperFrameCase kWallpaperFrameCases[] = {
    {"NewPicture", true, true, false, "WallPaper", "active 0 balloons 1 Wallpaper has been stopped."},
    {"NewPictureFailedBegin", true, true, true, "WallPaper", "active 0 balloons 1 Wallpaper has been stopped."},
    {"OtherValue", true, true, false, "WallpaperStyle", "active 1 balloons 0"},
    {"NoChange", true, true, false, "", "active 1 balloons 0"},
    {"NotWallpaperMode", false, true, false, "WallPaper", "active 1 balloons 0"},
    {"Stopped", true, false, false, "WallPaper", "active 0 balloons 0"},
};

// One application and one device serve every case, so each pass of the loop sets up all the state
// that the frame's check depends on and takes it down again.
HM_CHILD(frame_wallpaper_stop) {
  CFrameApp app;
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 10;
  // The icon must exist before the loop, because at(0) throws on an empty list of icons.
  app.AddTrayIcon();
  std::ostringstream r;
  int n = 0;
  for (const WallpaperFrameCase& c : kWallpaperFrameCases) {
    // Each case has its own starting picture (old0, old1 and so on), stored both in the registry
    // and in the application, so the two agree until the case makes its change.
    const std::string old = "/pictures/old" + std::to_string(n++) + ".png";
    WriteRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallPaper", old, false);
    WriteRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallpaperStyle", "2", false);
    app.m_strDesktopWallpaper = old;
    // An auto-reset event that starts unsignalled: only a change to the key can set it.
    app.m_hDesktopChangeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_NOTIFY, &app.m_hDesktopKey);
    // Registered after the starting values are written, or those writes would already signal the
    // event. A registration reports one change only, so each case makes a new one. The last
    // argument makes the call return at once instead of waiting for a change.
    RegNotifyChangeKeyValue(app.m_hDesktopKey, FALSE, REG_NOTIFY_CHANGE_LAST_SET, app.m_hDesktopChangeEvent, TRUE);
    app.m_bWallpaperMode = c.wallpaperMode;
    app.m_bActive = c.active;
    if (std::string(c.change) == "WallPaper")
      WriteRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallPaper", "/pictures/new.png", false);
    else if (*c.change)
      WriteRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", c.change, "0", false);
    // The icon's balloon count runs on through all the cases, so only the difference over this
    // frame is reported. In the second case the count goes from 1 to 2 and is reported as 1.
    const int balloons = Platform::TrayIcons().at(0).balloons;
    if (c.failBegin) app.m_pd3dDevice->BeginScene();
    const HRESULT hr = app.Render();
    if (c.failBegin) app.m_pd3dDevice->EndScene();
    const Platform::TrayIconRecord icon = Platform::TrayIcons().at(0);
    r << c.name << ": " << (hr == S_OK ? "" : "failed ") << "active " << app.m_bActive << " balloons "
      << icon.balloons - balloons << (icon.balloons > balloons ? " " + icon.balloonText : "") << "\n";
    // The key is closed first, which ends a pending notification while its event still exists.
    // Both fields are then cleared so that neither the next case nor the cleanup uses a closed
    // handle.
    RegCloseKey(app.m_hDesktopKey);
    CloseHandle(app.m_hDesktopChangeEvent);
    app.m_hDesktopKey = nullptr;
    app.m_hDesktopChangeEvent = nullptr;
  }
  Shell_NotifyIconA(NIM_DELETE, &app.m_TrayIcon);
  hmtest::WriteFile(args[0], r.str());
  app.Cleanup3DEnvironment();
  return 0;
}

TEST(FrameRender, ANewDesktopPictureStopsARunningWallpaperAtTheEndOfTheFrame) {
  const std::string report = hmtest::MakeTempDir("frame") + "/report.txt";
  ASSERT_EQ(hmtest::RunChild("frame_wallpaper_stop", {report}), 0);
  std::istringstream in(hmtest::ReadFile(report));
  std::string line;
  for (const WallpaperFrameCase& c : kWallpaperFrameCases) {
    // The lines are matched to the table by position, so the child must write exactly one per
    // case, in table order.
    ASSERT_TRUE(std::getline(in, line)) << c.name;
    EXPECT_EQ(line, std::string(c.name) + ": " + c.result);
  }
}

// Texture filtering by the device's capabilities, the anisotropy switch and the adapter.
struct FilterCase {
  DWORD filterCaps;
  DWORD textureCaps;
  int disableAnisotropic;
  DWORD deviceId;
  DWORD mag, min, mip;  // expected; kUnchanged: left as it was
};
// No D3DTEXF filter has the value 77, so finding it afterwards proves that the filter was not set.
const DWORD kUnchanged = 77;
const DWORD kAllMagMin = D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC |
                         D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MINFANISOTROPIC;
const DWORD kLinear = D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MINFPOINT |
                      D3DPTFILTERCAPS_MINFLINEAR;
const DWORD kPoint = D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MINFPOINT;
const DWORD kMips = D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR;
// The rows step down from anisotropic to linear to point to nothing, each taking the best filter
// the bits allow. The mip filter also needs D3DPTEXTURECAPS_MIPMAP: the last row has both mip
// filter bits but not that one, and its mip filter stays untouched.
const FilterCase kFilterCases[] = {
    {kAllMagMin | kMips, D3DPTEXTURECAPS_MIPMAP, 0, 0x1234, D3DTEXF_ANISOTROPIC, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR},
    {kAllMagMin | kMips, D3DPTEXTURECAPS_MIPMAP, 1, 0x1234, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR},
    // Without the anisotropic bits, anisotropy allowed still gives linear filtering.
    {kLinear | kMips, D3DPTEXTURECAPS_MIPMAP, 0, 0x1234, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR},
    {kPoint | D3DPTFILTERCAPS_MIPFPOINT, D3DPTEXTURECAPS_MIPMAP, 0, 0x1234, D3DTEXF_POINT, D3DTEXF_POINT,
     D3DTEXF_POINT},
    {0, 0, 0, 0x1234, kUnchanged, kUnchanged, kUnchanged},
    // Adapters whose linear mip filtering is not used take point mip filtering, or none.
    {kLinear | kMips, D3DPTEXTURECAPS_MIPMAP, 0, 0x28, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_POINT},
    {kLinear | D3DPTFILTERCAPS_MIPFLINEAR, D3DPTEXTURECAPS_MIPMAP, 0, 0xA0, D3DTEXF_LINEAR, D3DTEXF_LINEAR,
     kUnchanged},
    {kLinear | kMips, 0, 0, 0x1234, D3DTEXF_LINEAR, D3DTEXF_LINEAR, kUnchanged},
};

HM_CHILD(texture_settings_report) {
  CTestApplication app;
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 10;
  CDeviceStateCache* cache = GetDeviceStateCache();
  std::ostringstream r;
  for (const FilterCase& c : kFilterCases) {
    // The application's own copy of the capabilities is overwritten after Create, so one device
    // can play every kind of hardware in the table.
    app.m_DeviceCaps.TextureFilterCaps = c.filterCaps;
    app.m_DeviceCaps.TextureCaps = c.textureCaps;
    app.m_Settings.GetEntry("DisableAnisotropicFiltering") = Node::Entry(c.disableAnisotropic);
    app.m_Adapters[0].d3dAdapterIdentifier.DeviceId = c.deviceId;
    // Filled again for every case, because a filter set by the case before would otherwise pass
    // for one set by this case.
    for (DWORD s = 0; s < 8; ++s)
      for (D3DSAMPLERSTATETYPE t : {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER})
        cache->SetSamplerState(s, t, kUnchanged);
    app.ApplyTextureSettings();
    // The first and last of the eight samplers stand for the whole range. The first case gives "3
    // 3 2;3 3 2;": anisotropic is 3 and linear is 2.
    for (DWORD s : {0u, 7u})
      r << cache->GetSamplerState(s, D3DSAMP_MAGFILTER) << " " << cache->GetSamplerState(s, D3DSAMP_MINFILTER) << " "
        << cache->GetSamplerState(s, D3DSAMP_MIPFILTER) << ";";
    r << "\n";
  }
  // The five switches are printed without spaces: "11110" means all on except D3DRS_FOGENABLE, the
  // last.
  r << "states " << cache->GetRenderState(D3DRS_NORMALIZENORMALS) << cache->GetRenderState(D3DRS_ALPHABLENDENABLE)
    << cache->GetRenderState(D3DRS_ALPHATESTENABLE) << cache->GetRenderState(D3DRS_RANGEFOGENABLE)
    << cache->GetRenderState(D3DRS_FOGENABLE) << " " << cache->GetRenderState(D3DRS_DESTBLEND) << " "
    << cache->GetRenderState(D3DRS_ALPHAFUNC) << "\n";
  // The tuned number reaches g_MipLevelCounts through ApplyTextureSettings, hence the second call.
  app.m_Tuning.SetValue("MipMapNumber", 0, 6.8f);
  app.ApplyTextureSettings();
  r << "mips " << g_MipLevelCounts[0] << g_MipLevelCounts[1] << g_MipLevelCounts[2] << g_MipLevelCounts[3] << "\n";
  hmtest::WriteFile(args[0], r.str());
  app.Cleanup3DEnvironment();
  return 0;
}

TEST(TextureSettings, FiltersFollowTheCapabilitiesTheSwitchAndTheAdapter) {
  const std::string report = hmtest::MakeTempDir("filters") + "/report.txt";
  ASSERT_EQ(hmtest::RunChild("texture_settings_report", {report}), 0);
  std::istringstream in(hmtest::ReadFile(report));
  std::string line;
  for (const FilterCase& c : kFilterCases) {
    ASSERT_TRUE(std::getline(in, line));
    std::ostringstream one;
    one << c.mag << " " << c.min << " " << c.mip << ";";
    EXPECT_EQ(line, one.str() + one.str()) << "caps " << c.filterCaps << " device " << c.deviceId;
  }
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "states 11110 " + std::to_string(D3DBLEND_INVSRCALPHA) + " " + std::to_string(D3DCMP_GREATER));
  // Every kind of texture map takes the tuned number of mip levels, truncated.
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "mips 6666");
}

// The bound keys of a started screensaver, by the switches under the maker's key.
HM_CHILD(key_bindings_report) {
  // "-": the switch is not stored (an earlier case of this test process may have stored it).
  const char* const kSwitches[] = {"EnableShowFPS", "EnableVideoRecording"};
  // args[1] and args[2] hold the two switches in the order of kSwitches.
  for (int i = 0; i < 2; ++i) {
    if (args[1 + i] != "-") {
      WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Orvinde", kSwitches[i], args[1 + i], true);
      continue;
    }
    HKEY key;
    // A key that cannot be opened is passed over, since a key that does not exist holds no switch
    // to remove. The result of the delete is ignored because the value may be missing too.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvinde", 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) continue;
    RegDeleteValueA(key, kSwitches[i]);
    RegCloseKey(key);
  }
  CTestApplication app;
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 10;
  std::ostringstream r;
  // A binding with a message other than WM_KEYDOWN is marked "?", and one whose argument differs
  // from its key "!". The expected texts have neither mark, so comparing them checks both fields
  // of every binding.
  for (const KeyBinding& b : app.m_KeyBindings)
    r << b.Name << "=" << b.Key << (b.Message == WM_KEYDOWN ? "" : "?") << (b.Argument == b.Key ? "" : "!") << " "
      << b.Description << ";";
  hmtest::WriteFile(args[0], r.str());
  app.Cleanup3DEnvironment();
  return 0;
}

struct BindingCase {
  const char* showFps;
  const char* videoRecording;
  const char* keys;
};
// GoogleTest prints a failing case through this function; without it the output would show the
// struct's raw bytes.
void PrintTo(const BindingCase& c, std::ostream* os) { *os << c.showFps << " " << c.videoRecording; }

class KeyBindingTest : public ::testing::TestWithParam<BindingCase> {};

TEST_P(KeyBindingTest, BoundInTheirOrderByTheSwitches) {
  const std::string report = hmtest::MakeTempDir("keys") + "/report.txt";
  ASSERT_EQ(hmtest::RunChild("key_bindings_report", {report, GetParam().showFps, GetParam().videoRecording}), 0);
  // The whole text is compared, so the order of the bindings counts as much as their presence.
  EXPECT_EQ(hmtest::ReadFile(report), GetParam().keys);
}

const char* const kAllKeys =
    "F1=112 - Help;F=70 - Show FPS;M=77 - Mute;P=80 - Take a screenshot to My Pictures;S=83 - Open settings;"
    "F9=120 - Start/stop video recording;";
const char* const kDefaultKeys = "F1=112 - Help;M=77 - Mute;P=80 - Take a screenshot to My Pictures;S=83 - Open settings;";

INSTANTIATE_TEST_SUITE_P(Switches, KeyBindingTest,
                         ::testing::Values(BindingCase{"1", "1", kAllKeys}, BindingCase{"-", "-", kDefaultKeys},
                                           // Only the exact text "1" turns a switch on.
                                           BindingCase{"01", "1 ", kDefaultKeys}),
                         [](const ::testing::TestParamInfo<BindingCase>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the index is used and not the switch texts, which contain
                           // "-" and a space.
                           return "Case" + std::to_string(info.index);
                         });

}  // namespace
