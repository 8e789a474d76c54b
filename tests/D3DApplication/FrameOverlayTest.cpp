// The frame's overlays compared with pictures of the texts they should draw: each frame's back
// buffer against a frame whose scene adds the expected texts itself to the same text cache.
// The overlay switches are latched once per process, so each case is a child process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "D3DApplication/CScreensaverApp.h"
#include "TestApplication.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"
#include "common/DevicePixels.h"

namespace {

struct ExpectedText {
  std::string text;
  D3DXVECTOR2 position;
  D3DXCOLOR colour;
};

class COverlayApp : public CTestApplication {
 public:
  HRESULT RenderScene() override {
    for (const ExpectedText& t : m_Expected) m_Text.AddText(t.text.c_str(), t.position, t.colour, m_fTextScale);
    return S_OK;
  }

  // One frame, its back buffer as 32-bit pixels (empty when there is none).
  std::vector<DWORD> Frame() {
    Render();
    IDirect3DSurface9* pBack = nullptr;
    if (FAILED(m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack))) return {};
    std::vector<DWORD> pixels = hmtest::ReadRenderTarget(m_pd3dDevice, pBack);
    pBack->Release();
    return pixels;
  }

  // The frame-rate line as the overlay draws it: a black copy, then the logo colour up and left.
  void ExpectFrameRate(const std::string& text) {
    const D3DXCOLOR logo(235 / 255.0f, 102 / 255.0f, 77 / 255.0f, 1.0f);
    m_Expected = {{text, D3DXVECTOR2(8 * m_fScaleX, 8 * m_fScaleY), D3DXCOLOR(0.0f, 0.0f, 0.0f, 1.0f)},
                  {text, D3DXVECTOR2(8 * m_fScaleX - m_fScaleX, 8 * m_fScaleY - m_fScaleY), logo}};
  }

  std::vector<ExpectedText> m_Expected;
};

const char* Same(const std::vector<DWORD>& a, const std::vector<DWORD>& b) {
  if (a.empty() || b.empty()) return "unreadable";
  return a == b ? "same" : "differs";
}

size_t Hash(const std::vector<DWORD>& pixels) {
  return std::hash<std::string>()(std::string(reinterpret_cast<const char*>(pixels.data()), pixels.size() * 4));
}

HM_CHILD(frame_overlay) {
  const std::string which = args[1];
  COverlayApp app;
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 10;
  std::string r;
  if (which == "rate") {
    struct {
      float fps;
      const char* shown;
      const char* notShown;
    } cases[] = {{59.96f, "FPS: 60.0", "FPS: 59.9"}, {9.5f, "FPS:  9.5", "FPS: 9.5"}, {123.44f, "FPS: 123.4", "FPS: 123"}};
    for (const auto& c : cases) {
      app.m_Expected.clear();
      app.m_bShowFPS = 1;
      app.m_fFPS = c.fps;
      const std::vector<DWORD> drawn = app.Frame();
      app.m_bShowFPS = 0;
      app.ExpectFrameRate(c.shown);
      const std::vector<DWORD> shown = app.Frame();
      app.ExpectFrameRate(c.notShown);
      const std::vector<DWORD> notShown = app.Frame();
      r += std::string(c.shown) + " " + Same(drawn, shown) + ", " + c.notShown + " " + Same(drawn, notShown) + "\n";
    }
  } else if (which == "rate-scaled") {
    // On a back buffer of another size the line and its shadow shift move with the scale. A grey
    // clear colour shows the black copy too.
    app.m_ClearColor = 0xFF808080u;
    app.m_fScaleX = 1.5f;
    app.m_fScaleY = 1.25f;
    app.m_bShowFPS = 1;
    app.m_fFPS = 59.96f;
    const std::vector<DWORD> drawn = app.Frame();
    app.m_bShowFPS = 0;
    app.ExpectFrameRate("FPS: 60.0");
    const std::vector<DWORD> scaled = app.Frame();
    app.m_fScaleX = app.m_fScaleY = 1.0f;
    app.ExpectFrameRate("FPS: 60.0");
    const std::vector<DWORD> unscaled = app.Frame();
    r += std::string("scaled ") + Same(drawn, scaled) + ", unscaled " + Same(drawn, unscaled) + "\n";
  } else if (which == "markers") {
    app.m_bDebugMarker = 1;
    app.m_bDebugClock = 1;
    const std::vector<DWORD> drawn = app.Frame();
    app.m_bDebugMarker = 0;
    app.m_bDebugClock = 0;
    const std::vector<DWORD> none = app.Frame();
    app.m_Expected = {{"F", D3DXVECTOR2(300, 5), app.m_TextColor}, {"R", D3DXVECTOR2(320, 5), app.m_TextColor}};
    const std::vector<DWORD> expected = app.Frame();
    r += std::string("markers ") + Same(drawn, expected) + ", without them " + Same(drawn, none) + "\n";
  } else if (which == "marker-switches") {
    // Each switch draws only its own marker, in pixels (not scaled with the back buffer), at the
    // text scale and in the text colour.
    app.m_fScaleX = app.m_fScaleY = 1.5f;
    app.m_fTextScale = 1.75f;
    app.m_TextColor = D3DXCOLOR(0.2f, 0.9f, 0.4f, 1.0f);
    const ExpectedText f{"F", D3DXVECTOR2(300, 5), app.m_TextColor}, rr{"R", D3DXVECTOR2(320, 5), app.m_TextColor};
    for (int marker = 0; marker < 2; ++marker) {
      app.m_Expected.clear();
      app.m_bDebugMarker = marker == 0;
      app.m_bDebugClock = marker == 1;
      const std::vector<DWORD> drawn = app.Frame();
      app.m_bDebugMarker = app.m_bDebugClock = 0;
      app.m_Expected = {f};
      const std::vector<DWORD> onlyF = app.Frame();
      app.m_Expected = {rr};
      const std::vector<DWORD> onlyR = app.Frame();
      r += std::string(marker == 0 ? "marker" : "clock") + ": F " + Same(drawn, onlyF) + ", R " + Same(drawn, onlyR) +
           "\n";
    }
  } else {
    // The tuning file holds both panel switches at 0; "on" turns them on before the first frame,
    // "latched" only after it; "draw" and "control" turn only that one on before it.
    const bool before = which == "on";
    const bool drawBefore = before || which == "draw", controlBefore = before || which == "control";
    // A panel that shows: its lines in white from (100, 100), the branch around the cursor.
    for (const char* key : {"Tuning.Pos.x", "Tuning.Pos.y"}) app.m_Tuning.Get(key, 100.0f);
    for (const char* key : {"Tuning.Colors.Branches.r", "Tuning.Colors.Branches.g", "Tuning.Colors.Branches.b"})
      app.m_Tuning.Get(key, 1.0f);
    if (drawBefore) app.m_Tuning.SetValue("Tuning.EnableDraw", 0, 1.0f);
    if (controlBefore) app.m_Tuning.SetValue("EnableControl", 0, 1.0f);
    const std::vector<DWORD> first = app.Frame();
    app.m_Tuning.SetValue("Tuning.EnableDraw", 0, before ? 0.0f : 1.0f);
    app.m_Tuning.SetValue("EnableControl", 0, before ? 0.0f : 1.0f);
    const std::vector<DWORD> later = app.Frame();
    r += std::string("later ") + Same(first, later) + " hash " + std::to_string(Hash(later)) + "\n";
    // Nothing else draws in these frames: without the panel the frame is the clear colour only.
    const bool blank = !later.empty() && std::count(later.begin(), later.end(), later[0]) ==
                                             static_cast<std::ptrdiff_t>(later.size());
    r += std::string(blank ? "blank" : "not blank") + "\n";
  }
  hmtest::WriteFile(args[0], r);
  app.Cleanup3DEnvironment();
  return 0;
}

std::string RunOverlay(const std::string& which) {
  const std::string report = hmtest::MakeTempDir("overlay") + "/report.txt";
  EXPECT_EQ(hmtest::RunChild("frame_overlay", {report, which}), 0);
  return hmtest::ReadFile(report);
}

}  // namespace

TEST(FrameOverlay, TheFrameRateLineIsRoundedToOneDecimalAndPaddedToFourCharacters) {
  EXPECT_EQ(RunOverlay("rate"),
            "FPS: 60.0 same, FPS: 59.9 differs\n"
            "FPS:  9.5 same, FPS: 9.5 differs\n"
            "FPS: 123.4 same, FPS: 123 differs\n");
}

TEST(FrameOverlay, TheFrameRateLineAndItsShadowAreScaledWithTheBackBuffer) {
  EXPECT_EQ(RunOverlay("rate-scaled"), "scaled same, unscaled differs\n");
}

TEST(FrameOverlay, TheDeveloperMarkersAreDrawnInTheTextColourAtTheirPlaces) {
  EXPECT_EQ(RunOverlay("markers"), "markers same, without them differs\n");
}

// The switches are read at the first frame: a change after it is never seen, either way.
TEST(FrameOverlay, TheTuningPanelSwitchesAreLatchedAtTheFirstFrame) {
  const std::string on = RunOverlay("on"), latched = RunOverlay("latched");
  ASSERT_EQ(on.rfind("later same hash ", 0), 0u) << on;
  ASSERT_EQ(latched.rfind("later same hash ", 0), 0u) << latched;
  EXPECT_NE(on, latched) << "the panel switched on before the first frame draws nothing";
}

TEST(FrameOverlay, EachDeveloperMarkerHasItsOwnSwitchAndIsPlacedInPixels) {
  EXPECT_EQ(RunOverlay("marker-switches"), "marker: F same, R differs\nclock: F differs, R same\n");
}

// The panel needs both switches: with either one at 0 at the first frame it never shows, even
// when both are turned on later.
TEST(FrameOverlay, EitherTuningPanelSwitchAtZeroKeepsThePanelOff) {
  const std::string on = RunOverlay("on");
  ASSERT_NE(on.find("\nnot blank\n"), std::string::npos) << "the panel draws nothing when both are on\n" << on;
  for (const char* which : {"latched", "draw", "control"}) {
    const std::string r = RunOverlay(which);
    EXPECT_EQ(r.rfind("later same hash ", 0), 0u) << which << "\n" << r;
    EXPECT_NE(r.find("\nblank\n"), std::string::npos) << which << "\n" << r;
  }
}
