// The loading screen drawn by a real application on the headless device. Its state is one per
// process, so each run is a child process that reports what it saw in a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "D3DApplication/CScreensaverApp.h"
#include "Graphics/CDeviceStateCache.h"
#include "Graphics/RenderToTexture.h"
#include "TestApplication.h"
#include "common/TestSupport.h"
#include "Windows/Windows.h"

namespace {

struct Rgb {
  int r, g, b;
};

bool Near(const Rgb& c, int r, int g, int b, int tolerance = 6) {
  return std::abs(c.r - r) <= tolerance && std::abs(c.g - g) <= tolerance && std::abs(c.b - b) <= tolerance;
}

// A copy of an A8R8G8B8 render target or front buffer.
class Picture {
 public:
  bool FromFrontBuffer(IDirect3DDevice9* pDevice, UINT width, UINT height) {
    IDirect3DSurface9* pSurface = nullptr;
    if (FAILED(pDevice->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &pSurface,
                                                    nullptr)))
      return false;
    const bool ok = SUCCEEDED(pDevice->GetFrontBufferData(0, pSurface)) && Read(pSurface, width, height);
    pSurface->Release();
    return ok;
  }
  bool FromTexture(IDirect3DDevice9* pDevice, IDirect3DTexture9* pTexture) {
    IDirect3DSurface9* pLevel = nullptr;
    if (!pTexture || FAILED(pTexture->GetSurfaceLevel(0, &pLevel))) return false;
    D3DSURFACE_DESC desc;
    pLevel->GetDesc(&desc);
    IDirect3DSurface9* pCopy = nullptr;
    bool ok = SUCCEEDED(pDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                             D3DPOOL_SYSTEMMEM, &pCopy, nullptr)) &&
              SUCCEEDED(pDevice->GetRenderTargetData(pLevel, pCopy)) && Read(pCopy, desc.Width, desc.Height);
    if (pCopy) pCopy->Release();
    pLevel->Release();
    return ok;
  }
  Rgb At(int x, int y) const {
    const DWORD p = m_Pixels[static_cast<size_t>(y) * m_uWidth + static_cast<size_t>(x)];
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
  }
  // Columns of row y in the colour, and the first and last of them (-1 when none).
  int CountInRow(int y, int r, int g, int b, int tolerance, int* pFirst = nullptr, int* pLast = nullptr) const {
    int n = 0, first = -1, last = -1;
    for (UINT x = 0; x < m_uWidth; ++x)
      if (Near(At(static_cast<int>(x), y), r, g, b, tolerance)) {
        ++n;
        if (first < 0) first = static_cast<int>(x);
        last = static_cast<int>(x);
      }
    if (pFirst) *pFirst = first;
    if (pLast) *pLast = last;
    return n;
  }
  // Pixels of the rectangle that are not black.
  int Lit(int left, int top, int right, int bottom) const {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) {
        const Rgb c = At(x, y);
        if (c.r + c.g + c.b > 30) ++n;
      }
    return n;
  }

 private:
  bool Read(IDirect3DSurface9* pSurface, UINT width, UINT height) {
    D3DLOCKED_RECT lr;
    if (FAILED(pSurface->LockRect(&lr, nullptr, D3DLOCK_READONLY))) return false;
    m_uWidth = width;
    m_Pixels.resize(static_cast<size_t>(width) * height);
    for (UINT y = 0; y < height; ++y)
      std::memcpy(&m_Pixels[static_cast<size_t>(y) * width], static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch,
                  width * 4);
    pSurface->UnlockRect();
    return true;
  }
  UINT m_uWidth = 0;
  std::vector<DWORD> m_Pixels;
};

// Reports a given number of loading steps, each after a pause on the multimedia clock, and
// records every drawn loading frame: its text and the progress bar as the front buffer shows it.
class CLoadingApp : public CTestApplication {
 public:
  CLoadingApp(DWORD expected, std::vector<int> pausesMs) : m_dwExpected(expected), m_PausesMs(std::move(pausesMs)) {}

  HRESULT LoadScene() override {
    m_nLoadingSteps += m_dwExpected;
    m_Start = timeGetTime();
    LONGLONG now = 0;
    for (int pause : m_PausesMs) {
      now += pause;
      ClockAt(now);
      m_bDrawn = false;
      OnLoadingProgress(0, 0);
      if (m_bDrawn && !m_bSplashCaptured) RecordShownFrame();
    }
    // The closing call of the set-up comes later on the clock too.
    ClockAt(now + 1000);
    return S_OK;
  }

  // The multimedia clock reads the start plus ms from now on, however long drawing took.
  void ClockAt(LONGLONG ms) {
    const LONGLONG real = static_cast<LONGLONG>(timeGetTime()) - m_llOffset;
    m_llOffset = static_cast<LONGLONG>(m_Start) + ms - real;
    Platform::SetTimeOffsetForTests(m_llOffset);
  }
  DWORD m_Start = 0;
  LONGLONG m_llOffset = 0;

  void OnDrawLoadingScreen() override {
    m_bDrawn = true;
    const auto& items = m_Text.GetItems();
    m_Report << "frame " << (items.empty() ? std::string("?") : items[0].m_Text) << "\n";
  }

  void RecordShownFrame() {
    Picture picture;
    RECT window;
    GetWindowRect(m_hMainWindow, &window);
    const UINT w = static_cast<UINT>(window.right - window.left), h = static_cast<UINT>(window.bottom - window.top);
    if (!picture.FromFrontBuffer(m_pd3dDevice, w, h)) {
      m_Report << "shown unreadable\n";
      return;
    }
    m_Report << "shown " << BarReport(picture, w, h) << "\n";
  }

  // "filled first last background" of the bar's row.
  std::string BarReport(const Picture& picture, UINT w, UINT h, int tolerance = 6) {
    const int row = static_cast<int>(std::ceil(static_cast<float>(h) * 0.8316667f));
    int first = -1, last = -1;
    const int filled = picture.CountInRow(row, 0xF2, 0x19, 0x06, tolerance, &first, &last);
    const int background = picture.CountInRow(row, 0x0B, 0x2A, 0x49, tolerance);
    std::ostringstream out;
    out << filled << " " << first << " " << last << " " << background << " " << w;
    return out.str();
  }

  DWORD m_dwExpected;
  std::vector<int> m_PausesMs;
  bool m_bDrawn = false;
  std::ostringstream m_Report;
};

// args: report file, expected steps, then the pause before each report in ms.
HM_CHILD(loading_run) {
  std::vector<int> pauses;
  for (size_t i = 2; i < args.size(); ++i) pauses.push_back(std::atoi(args[i].c_str()));
  CLoadingApp app(static_cast<DWORD>(std::strtoul(args[1].c_str(), nullptr, 10)), pauses);
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 10;
  app.m_Report << "captured " << (app.m_bSplashCaptured ? 1 : 0) << "\n";
  if (app.m_bSplashCaptured) {
    Picture splash;
    if (splash.FromTexture(app.m_pd3dDevice, app.m_pSplash->GetTexture()))
      app.m_Report << "splash " << app.BarReport(splash, app.m_BackBufferDesc.Width, app.m_BackBufferDesc.Height)
                   << "\n";
    // The first scene frame at fade level 0 is the captured picture. It is drawn through the
    // scene's anisotropic sampler, which the software rasteriser does not keep exact at 1:1.
    app.m_fFadeLevel = 0.0f;
    app.Render3DEnvironment();
    app.Present();
    Picture first;
    if (first.FromFrontBuffer(app.m_pd3dDevice, app.m_BackBufferDesc.Width, app.m_BackBufferDesc.Height))
      app.m_Report << "faded "
                   << app.BarReport(first, app.m_BackBufferDesc.Width, app.m_BackBufferDesc.Height, 60) << "\n";
    app.m_fFadeLevel = 1.0f;
    app.Render3DEnvironment();
    app.m_Report << "kept " << (app.m_pSplash ? 1 : 0) << "\n";
  }
  hmtest::WriteFile(args[0], app.m_Report.str());
  app.Cleanup3DEnvironment();
  return 0;
}

std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  return out;
}

std::string RunLoading(DWORD expected, const std::vector<int>& pauses) {
  const std::string report = hmtest::MakeTempDir("loading") + "/report.txt";
  std::vector<std::string> args = {report, std::to_string(expected)};
  for (int p : pauses) args.push_back(std::to_string(p));
  const int code = hmtest::RunChild("loading_run", args);
  EXPECT_EQ(code, 0);
  return hmtest::ReadFile(report);
}

struct FramesCase {
  const char* what;
  DWORD expected;
  std::vector<int> pauses;
  std::vector<std::string> frames;
  bool captured;
};

class LoadingFramesTest : public ::testing::TestWithParam<FramesCase> {};

TEST_P(LoadingFramesTest, DrawsTheDueFramesAndCapturesTheFullOne) {
  const FramesCase& c = GetParam();
  const std::string report = RunLoading(c.expected, c.pauses);
  EXPECT_EQ(Lines(report, "frame "), c.frames) << report;
  EXPECT_EQ(Lines(report, "captured "), std::vector<std::string>{c.captured ? "1" : "0"}) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadingFramesTest,
    ::testing::Values(
        // No steps expected: nothing is drawn, not even by the closing call, and nothing captured.
        FramesCase{"none", 0, {}, {}, false},
        FramesCase{"spaced", 4, {100, 100, 100, 100},
                   {"Loading... 25%", "Loading... 50%", "Loading... 75%", "Loading... 100%"}, true},
        // Reports within 0.05 s of the last frame are skipped unless they fill the bar.
        FramesCase{"hurried", 4, {100, 10, 10, 10}, {"Loading... 25%", "Loading... 100%"}, true},
        // Overestimated: the closing call still draws and captures the full bar.
        FramesCase{"overestimated", 10, {100, 100, 100},
                   {"Loading... 10%", "Loading... 20%", "Loading... 30%", "Loading... 100%"}, true},
        // Underestimated: the first report past the total captures; later ones draw nothing.
        FramesCase{"underestimated", 2, {100, 100, 100, 100}, {"Loading... 50%", "Loading... 100%"}, true},
        // An unchanged percentage draws nothing.
        FramesCase{"unchanged", 1000, {100, 100}, {"Loading... 0%", "Loading... 100%"}, true}),
    [](const ::testing::TestParamInfo<FramesCase>& info) { return std::string(info.param.what); });

TEST(LoadingScreen, TheBarGrowsWithTheStepsAndTheSplashHoldsTheFullBar) {
  const std::string report = RunLoading(4, {100, 100, 100, 100});
  const std::vector<std::string> shown = Lines(report, "shown ");
  // The 100 % frame goes into the splash, not to the screen.
  ASSERT_EQ(shown.size(), 3u) << report;
  int lastFilled = 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    int filled, first, last, background, width;
    std::istringstream in(shown[i]);
    ASSERT_TRUE(in >> filled >> first >> last >> background >> width) << shown[i];
    const float x0 = static_cast<float>(width) * 0.4125f;
    const float expected = static_cast<float>(25 * (i + 1)) * static_cast<float>(width) * 0.00175f;
    EXPECT_NEAR(filled, expected, 2.0f) << shown[i];
    EXPECT_NEAR(first, x0, 1.5f) << shown[i];
    EXPECT_GT(filled, lastFilled);
    // The rest of the bar's width is its background.
    EXPECT_NEAR(filled + background, static_cast<float>(width) * 0.175f, 3.0f) << shown[i];
    lastFilled = filled;
  }
  const std::vector<std::string> splash = Lines(report, "splash ");
  ASSERT_EQ(splash.size(), 1u) << report;
  int filled, first, last, background, width;
  std::istringstream in(splash[0]);
  ASSERT_TRUE(in >> filled >> first >> last >> background >> width);
  EXPECT_NEAR(filled, static_cast<float>(width) * 0.175f, 2.0f);
  EXPECT_LE(background, 1);
  // The first scene frame shows the splash unfaded; a finished fade lets it go.
  const std::vector<std::string> faded = Lines(report, "faded ");
  ASSERT_EQ(faded.size(), 1u) << report;
  int fadedFilled, fadedFirst;
  std::istringstream fin(faded[0]);
  ASSERT_TRUE(fin >> fadedFilled >> fadedFirst);
  EXPECT_NEAR(fadedFilled, filled, 3) << report;
  EXPECT_NEAR(fadedFirst, first, 2) << report;
  EXPECT_EQ(Lines(report, "kept "), std::vector<std::string>{"0"}) << report;
}

// Draws one full loading frame to the screen (no splash target) and reports where the logo, the
// loading text and the key help are lit.
class CLayoutApp : public CTestApplication {
 public:
  HRESULT LoadScene() override {
    delete m_pSplash;
    m_pSplash = nullptr;
    m_nLoadingSteps = 1;
    OnLoadingProgress(0, 0);
    return S_OK;
  }
};

HM_CHILD(loading_layout) {
  // What the start prints on stderr, for the test to read (the working folder has no logo.jpg).
  if (!std::freopen(args[1].c_str(), "w", stderr)) return 12;
  CLayoutApp app;
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 10;
  const UINT w = app.m_BackBufferDesc.Width, h = app.m_BackBufferDesc.Height;
  Picture picture;
  if (!picture.FromFrontBuffer(app.m_pd3dDevice, w, h)) return 11;
  std::ostringstream out;
  const RECT logo = ComputeLogoRect(480, 480, w, h, app.m_fMonitorAspect, static_cast<float>(h) * 0.75f);
  out << "size " << w << " " << h << "\n";
  out << "logo " << picture.Lit(logo.left, logo.top, logo.right, logo.bottom) << " "
      << (logo.right - logo.left) * (logo.bottom - logo.top) << "\n";
  // Beside the logo, above the text, the screen is black.
  out << "beside " << picture.Lit(0, 0, logo.left - 2, logo.bottom) << "\n";
  const int textRow = static_cast<int>(static_cast<float>(h) * 0.78333336f);
  out << "text " << picture.Lit(static_cast<int>(w * 0.4f), textRow - 6, static_cast<int>(w * 0.6f), textRow + 6)
      << "\n";
  const int helpTop = static_cast<int>(645.0f * app.m_fScaleY) - 20;
  out << "help " << picture.Lit(static_cast<int>(37.0f * app.m_fScaleX), helpTop, static_cast<int>(w * 0.3f),
                                std::min(static_cast<int>(h), helpTop + 100))
      << "\n";
  hmtest::WriteFile(args[0], out.str());
  app.Cleanup3DEnvironment();
  return 0;
}

TEST(LoadingScreen, ShowsTheLogoTheTextAndTheKeyHelp) {
  const std::string dir = hmtest::MakeTempDir("layout"), path = dir + "/report.txt";
  ASSERT_EQ(hmtest::RunChild("loading_layout", {path, dir + "/stderr.txt"}), 0);
  const std::string report = hmtest::ReadFile(path);
  // The optional picture beside the program is not there: nothing is said about it.
  EXPECT_EQ(hmtest::ReadFile(dir + "/stderr.txt").find("logo.jpg"), std::string::npos);
  int lit = 0, area = 0;
  std::istringstream logo(Lines(report, "logo ").at(0));
  logo >> lit >> area;
  EXPECT_GT(area, 0) << report;
  EXPECT_GT(lit, area / 4) << report;
  EXPECT_EQ(Lines(report, "beside ").at(0), "0") << report;
  EXPECT_GT(std::atoi(Lines(report, "text ").at(0).c_str()), 20) << report;
  EXPECT_GT(std::atoi(Lines(report, "help ").at(0).c_str()), 20) << report;
}

// The loading frame's texts, drawn in a window of its own or as if in a host's window (whose blank
// any key ends: no key is listed there).
class CKeyLinesApp : public CTestApplication {
 public:
  bool hosted = false;
  std::string texts;
  HRESULT LoadScene() override {
    delete m_pSplash;
    m_pSplash = nullptr;
    m_nLoadingSteps = 1;
    if (hosted) m_hHostWindow = m_hMainWindow;
    OnLoadingProgress(0, 0);
    m_hHostWindow = nullptr;
    for (const auto& item : m_Text.GetItems()) texts += item.m_Text + "|";
    return S_OK;
  }
};

HM_CHILD(loading_keys) {
  CKeyLinesApp app;
  app.hosted = args[1] == "hosted";
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 10;
  hmtest::WriteFile(args[0], app.texts);
  app.Cleanup3DEnvironment();
  return 0;
}

TEST(LoadingScreen, ListsTheKeysOnlyWhereTheyAct) {
  const std::string dir = hmtest::MakeTempDir("keys");
  ASSERT_EQ(hmtest::RunChild("loading_keys", {dir + "/own.txt", "own"}), 0);
  ASSERT_EQ(hmtest::RunChild("loading_keys", {dir + "/hosted.txt", "hosted"}), 0);
  const std::string own = hmtest::ReadFile(dir + "/own.txt"), hosted = hmtest::ReadFile(dir + "/hosted.txt");
  EXPECT_NE(own.find("|F1|- Help|"), std::string::npos) << own;
  EXPECT_NE(own.find("|M|- Mute|"), std::string::npos) << own;
  EXPECT_EQ(hosted.rfind("Loading...", 0), 0u) << hosted;
  EXPECT_EQ(hosted.find("F1"), std::string::npos) << hosted;
  EXPECT_EQ(hosted.find("- Mute"), std::string::npos) << hosted;
}

// A close request while loading ends the process at once with exit code 3.
class CClosingApp : public CTestApplication {
 public:
  HRESULT LoadScene() override {
    m_nLoadingSteps = 2;
    PostMessageA(m_hMainWindow, WM_CLOSE, 0, 0);
    OnLoadingProgress(0, 0);
    return S_OK;
  }
};

HM_CHILD(loading_close) {
  (void)args;
  CClosingApp app;
  app.Create(GetModuleHandleA(nullptr));
  return 0;
}

TEST(LoadingScreen, ACloseRequestEndsTheProcessWithCode3) { EXPECT_EQ(hmtest::RunChild("loading_close"), 3); }

struct LogoCase {
  UINT bw, bh;
  float aspect, maxBottom;
  RECT rect;
};
void PrintTo(const LogoCase& c, std::ostream* os) { *os << c.bw << "x" << c.bh << " aspect " << c.aspect; }

class LogoRectTest : public ::testing::TestWithParam<LogoCase> {};

TEST_P(LogoRectTest, ScalesCentresAndKeepsAboveTheText) {
  const LogoCase& c = GetParam();
  const RECT r = ComputeLogoRect(480, 480, c.bw, c.bh, c.aspect, c.maxBottom);
  EXPECT_EQ(r.left, c.rect.left);
  EXPECT_EQ(r.top, c.rect.top);
  EXPECT_EQ(r.right, c.rect.right);
  EXPECT_EQ(r.bottom, c.rect.bottom);
}

INSTANTIATE_TEST_SUITE_P(Table, LogoRectTest,
                         ::testing::Values(LogoCase{1920, 1080, 16.0f / 9.0f, 810.0f, {720, 300, 1200, 780}},
                                           LogoCase{1024, 768, 4.0f / 3.0f, 576.0f, {341, 213, 682, 554}},
                                           // Not wide: scaled to the width.
                                           LogoCase{960, 1200, 0.8f, 900.0f, {360, 480, 600, 720}},
                                           // Lifted so that the bottom stays above the text.
                                           LogoCase{1920, 1080, 16.0f / 9.0f, 700.5f, {720, 220, 1200, 700}}),
                         hmtest::CaseName());

}  // namespace

