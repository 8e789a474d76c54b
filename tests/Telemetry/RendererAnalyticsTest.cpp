// The renderer's usage statistics: the registry values under the maker's key, and the hits of
// the start and the keep-alive on an HTTPS server of the test.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "D3DApplication/CD3DApplication.h"
#include "Telemetry/GoogleAnalytics4.h"
#include "Telemetry/RendererAnalytics.h"
#include "Telemetry/servers/TestServers.h"
#include "Utils/CTimer.h"
#include "Utils/SystemHelpers.h"
#include "WinINet/WinINet.h"
#include "Windows/RegistryNotices.h"
#include "Windows/RuntimeRoot.h"
#include "common/TestSupport.h"

namespace {

// Tests the usage statistics first as registry values under one key, then as hits that reach a
// local HTTPS server. The values steer the hits: ClientGuid and SessionCount come back as the
// fields cid and sct, and AnalyticsHost directs the requests to the server's port. The hit tests
// start the statistics of a probe application, move its global timer forward by hand, call the
// heartbeat and wait for the number of requests they expect. The registry outlives a single test,
// so each one clears the key before it relies on it.
const char* const kMaker = "Software\\Orvinde";

// Brings the key back to a state with none of these four values. A key or value that is missing is
// no error here. An opt-out left behind would otherwise reach into the tests that follow.
void ClearMakerKey() {
  for (const char* v : {"DisableAnalytics", "ClientGuid", "SessionCount", "AnalyticsHost"}) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMaker, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      RegDeleteValueA(key, v);
      RegCloseKey(key);
    }
  }
}

TEST(RendererAnalytics, SessionCountGrowsFromDigitsAndRestartsOtherwise) {
  // 41 goes to 42. The largest int has no successor and the eleven digits don't fit at all, so
  // both start again at 1, as do a sign, a letter, an empty text and a missing value.
  const struct {
    const char* stored;  // nullptr: missing
    int expected;
  } cases[] = {{"41", 42}, {"x7", 1}, {"", 1}, {"-3", 1}, {nullptr, 1}, {"2147483647", 1}, {"99999999999", 1}};
  for (const auto& c : cases) {
    ClearMakerKey();
    if (c.stored) WriteRegistryString(HKEY_LOCAL_MACHINE, kMaker, "SessionCount", c.stored, true);
    EXPECT_EQ(IncrementSessionCount(), c.expected) << (c.stored ? c.stored : "missing");
    std::string now;
    ReadRegistryString(HKEY_LOCAL_MACHINE, kMaker, "SessionCount", now, true);
    EXPECT_EQ(now, std::to_string(c.expected));
  }
}

TEST(RendererAnalytics, TheSwitchCountsOnlyAsAText) {
  ClearMakerKey();
  EXPECT_FALSE(IsAnalyticsDisabled());
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMaker, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD one = 1;
  RegSetValueExA(key, "DisableAnalytics", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  RegCloseKey(key);
  EXPECT_FALSE(IsAnalyticsDisabled()) << "a DWORD does not count";
  // The text says 0 and still switches the statistics off: that a text is stored counts here, not
  // the number in it.
  WriteRegistryString(HKEY_LOCAL_MACHINE, kMaker, "DisableAnalytics", "0", true);
  EXPECT_TRUE(IsAnalyticsDisabled());
  ClearMakerKey();
}

// A store cut after any of its lines (the opt-out with the rest, or before it) keeps the
// statistics off, for this program and the next, until the person takes the opt-out back.
TEST(RendererAnalytics, AStoreCutAnywhereKeepsTheStatisticsOff) {
  ClearMakerKey();
  WriteRegistryString(HKEY_LOCAL_MACHINE, kMaker, "ClientGuid", "", true);  // the opt-out after it
  WriteRegistryString(HKEY_LOCAL_MACHINE, kMaker, "DisableAnalytics", "1", true);
  // A value in a second key gives the store further lines, so that some cuts fall behind the
  // opt-out and others before it.
  WriteRegistryString(HKEY_LOCAL_MACHINE, std::string(kMaker) + "\\Hollowmere 3D Screensaver", "GammaControl", "2: 20", true);
  const std::string path = Platform::ConfigDir() + "/registry.dat";
  const std::string whole = hmtest::ReadFile(path);
  size_t cuts = 0;
  // Each cut is the offset just behind a line end. The first keeps one line, and the whole file is
  // left out because it would be no cut.
  for (size_t cut = whole.find('\n') + 1; cut < whole.size(); cut = whole.find('\n', cut) + 1) {
    SCOPED_TRACE(cut);
    // Every round starts from the whole text again, not from what the calls of the round before
    // stored.
    hmtest::WriteFile(path, whole.substr(0, cut));
    ++cuts;
    EXPECT_TRUE(IsAnalyticsDisabled());
    EXPECT_TRUE(IsAnalyticsDisabled()) << "asked again, after the opt-out was stored";
    std::string value;
    // This holds also for the cuts that removed the opt-out: asking whether the statistics are off
    // has written it back.
    EXPECT_TRUE(SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kMaker, "DisableAnalytics", value, true)));
    EXPECT_FALSE(Platform::RegistryMayHaveLostSettings()) << "the safe side is stored";
  }
  // Guards against a store so short that the loop would prove next to nothing.
  EXPECT_GT(cuts, 5u);
  // Taken back by the person: the statistics are on again.
  ClearMakerKey();
  EXPECT_FALSE(IsAnalyticsDisabled());
}

// The second half of the pair tells whether the id was made by this call. The form is 32 capital
// hex digits in groups of 8, 4, 4, 4 and 12, which puts the dashes at 8, 13, 18 and 23.
TEST(RendererAnalytics, TheClientIdIsMadeOnceInTheGuidForm) {
  ClearMakerKey();
  const auto made = GetOrCreateClientGuid();
  EXPECT_TRUE(made.second);
  ASSERT_EQ(made.first.size(), 36u);
  for (size_t i = 0; i < 36; ++i) {
    const char c = made.first[i];
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(c, '-');
    else
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << made.first;
  }
  EXPECT_EQ(GetOrCreateClientGuid(), std::make_pair(made.first, false));
  WriteRegistryString(HKEY_LOCAL_MACHINE, kMaker, "ClientGuid", "", true);
  EXPECT_EQ(GetOrCreateClientGuid(), std::make_pair(std::string(), false)) << "a stored empty id stays";
  ClearMakerKey();
}

// Gives fixed answers that can be recognised in the hits. The build tag is a field, so a test can
// change it before StartAnalytics.
class CProbeApplication : public CD3DApplication {
 public:
  CProbeApplication() : CD3DApplication("\"/opt/app/renderer.exe\"") {}
  std::string GetName() override { return "Hollowmere 3D"; }
  std::string GetVersion() override { return "1.2"; }
  std::string GetBuildHash() override { return m_strBuild; }
  std::string GetLanguage() override { return "de"; }
  std::string m_strBuild = "HM_4711";
};

class RendererAnalyticsHitsTest : public ::testing::Test {
 protected:
  // The order matters: the server needs the certificates, and the host value needs the port of the
  // running server. The language set here differs from the application's own, so fr and CA in a
  // hit can only stem from the environment.
  void SetUp() override {
    ClearMakerKey();
    m_certs = hmtest::TestCertificates::Make(hmtest::MakeTempDir("certs"));
    ASSERT_FALSE(m_certs.caFile.empty());
    Platform::SetInternetRootCertificates(m_certs.caFile.c_str());
    m_server = std::make_unique<hmtest::HttpsServer>(m_certs);
    WriteRegistryString(HKEY_LOCAL_MACHINE, kMaker, "AnalyticsHost", "127.0.0.1:" + std::to_string(m_server->Port()),
                        true);
    setenv("LANG", "fr_CA.UTF-8", 1);
  }
  void TearDown() override {
    Platform::SetInternetRootCertificates(nullptr);
    ClearMakerKey();
  }
  // Takes what follows the question mark. In a target without one, npos + 1 wraps to 0 and the
  // whole target is parsed.
  static std::map<std::string, std::string> Fields(const hmtest::HttpRequest& r) {
    const auto q = hmtest::ParseQuery(r.target.substr(r.target.find('?') + 1));
    return std::map<std::string, std::string>(q.begin(), q.end());
  }
  void Prepare(CProbeApplication& app) {
    app.m_PresentParams.BackBufferWidth = 1920;
    app.m_PresentParams.BackBufferHeight = 1080;
    app.m_dwNumMonitors = 2;
    app.m_Monitors[0].rc = {0, 0, 1920, 1080};
    // The second monitor starts at x = 1920, so its width is 3200 - 1920 = 1280; a size read from
    // the right edge alone would be wrong.
    app.m_Monitors[1].rc = {1920, 0, 3200, 1024};
  }

  hmtest::TestCertificates m_certs;
  std::unique_ptr<hmtest::HttpsServer> m_server;
};

TEST_F(RendererAnalyticsHitsTest, TheStartSendsTimingAndTheScreenViewWithTheMachinesProperties) {
  WriteRegistryString(HKEY_LOCAL_MACHINE, kMaker, "SessionCount", "41", true);
  {
    // The application lives in this inner block because its destruction sends one more hit, which
    // is awaited after the block.
    CProbeApplication app;
    Prepare(app);
    app.StartAnalytics();
    ASSERT_TRUE(app.m_pAnalytics);
    const auto requests = m_server->WaitFor(3);
    ASSERT_EQ(requests.size(), 3u);
    const auto timing = Fields(requests[0]), page = Fields(requests[1]), screen = Fields(requests[2]);
    std::string cid;
    ReadRegistryString(HKEY_LOCAL_MACHINE, kMaker, "ClientGuid", cid, true);
    // These fields must be in all three hits of the start. The blank in the name becomes an
    // underscore, and version 1.2 with build HM_4711 becomes 1.2.4711.
    const std::map<std::string, std::string> common = {
        {"v", "2"}, {"tid", "G-4KQW7ZP2RX"}, {"cid", cid}, {"seg", "1"}, {"sr", "1920x1080"}, {"ul", "de"},
        {"sct", "42"}, {"up.app_name", "Hollowmere_3D"}, {"up.app_version", "1.2.4711"}, {"up.language", "de"},
        {"up.is_wallpaper", "False"}, {"upn.screen_count", "2"}, {"up.screen_size", "1920x1080"},
        {"up.screen_size2", "1280x1024"}, {"up.country", "CA"}, {"up.os_language", "fr"}};
    for (const auto& hit : {timing, page, screen})
      for (const auto& kv : common) EXPECT_EQ(hit.count(kv.first) ? hit.at(kv.first) : "<missing>", kv.second) << kv.first;
    EXPECT_EQ(timing.at("en"), "timing");
    EXPECT_EQ(timing.at("_fv"), "1") << "a new client id is a first visit";
    EXPECT_EQ(timing.count("epn.value"), 1u);
    EXPECT_EQ(timing.count("up.os_version"), 1u);
    EXPECT_EQ(page.at("en"), "page_view");
    EXPECT_EQ(page.at("dl"), "Hollowmere_3D/Screensaver");
    EXPECT_EQ(screen.at("en"), "ScreenView");
    EXPECT_EQ(screen.at("ep.page_title"), "Hollowmere_3D/Screensaver");

    // 300 s of scene time later the keep-alive goes as a page view of the current page.
    app.m_pGlobalTimer->SetTime(static_cast<float>(app.m_pGlobalTimer->GetTime() + 299.0));
    app.AnalyticsHeartbeat();
    app.m_pGlobalTimer->SetTime(static_cast<float>(app.m_pGlobalTimer->GetTime() + 2.0));
    app.AnalyticsHeartbeat();
    auto after = m_server->WaitFor(4);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(Fields(after[3]).at("en"), "page_view");
    EXPECT_EQ(Fields(after[3]).at("dl"), "Hollowmere_3D/Screensaver");
    // After a stall of more than 1800 s a new screen view.
    app.m_pGlobalTimer->SetTime(static_cast<float>(app.m_pGlobalTimer->GetTime() + 1801.0));
    app.AnalyticsHeartbeat();
    // The stall brings two hits, from four to six, and the screen view is the second of them.
    after = m_server->WaitFor(6);
    ASSERT_EQ(after.size(), 6u);
    EXPECT_EQ(Fields(after[5]).at("en"), "ScreenView");
  }
  const auto all = m_server->WaitFor(7);
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(Fields(all[6]).at("en"), "end") << "the application's end releases the client";
}

TEST_F(RendererAnalyticsHitsTest, ABuildTagWithoutUnderscoreIsTakenWhole) {
  CProbeApplication app;
  Prepare(app);
  app.m_strBuild = "nightly";
  app.StartAnalytics();
  const auto requests = m_server->WaitFor(1);
  // At least one, not exactly one, because more hits of the start may have arrived by the time the
  // wait returns.
  ASSERT_GE(requests.size(), 1u);
  EXPECT_EQ(Fields(requests[0]).at("up.app_version"), "1.2.nightly");
}

}  // namespace
