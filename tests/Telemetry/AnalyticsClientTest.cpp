// The usage-event client against an HTTPS server of the test: the hits' query fields and
// headers, and the certificate check.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>

#include "Telemetry/AsyncHttpConnection.h"
#include "Telemetry/GoogleAnalytics4.h"
#include "Telemetry/servers/TestServers.h"
#include "WinINet/WinINet.h"
#include "common/TestSupport.h"

namespace {

using Query = std::map<std::string, std::string>;

// Runs a client against a local HTTPS server. The certificates are made once for the suite, while
// the server is new for each test, so requests counted in one test cannot come from another. The
// trusted roots are global state of the internet layer: SetUp points them at the test's authority
// and TearDown takes that back. A client held by a test body is destroyed before TearDown, so its
// closing event is issued while the server still exists.
class AnalyticsClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_certsFolder = hmtest::MakeTempDir("certs");
    s_certs = new hmtest::TestCertificates(hmtest::TestCertificates::Make(s_certsFolder));
  }
  void SetUp() override {
    // A fatal failure here makes the framework skip the test body, which would otherwise use a
    // server that was never made.
    ASSERT_FALSE(s_certs->caFile.empty()) << "openssl could not make the test certificates";
    Platform::SetInternetRootCertificates(s_certs->caFile.c_str());
    m_server = std::make_unique<hmtest::HttpsServer>(*s_certs);
  }
  void TearDown() override { Platform::SetInternetRootCertificates(nullptr); }

  // Changes just the host and the port, the latter being whatever the server got; everything else
  // stays at its default, including the id that the hits carry as "tid".
  TelemetrySettings Settings() const {
    TelemetrySettings s = TelemetrySettings::Defaults();
    s.collectionHost = "127.0.0.1";
    s.collectionPort = m_server->Port();
    return s;
  }
  std::unique_ptr<GoogleAnalytics4> Client(bool firstVisit = false, const std::string& cid = "CID-1") {
    // The 7 comes back in the first hit as the field "sct".
    return std::make_unique<GoogleAnalytics4>(7, firstVisit, cid, Settings());
  }
  // The hits that reached the server, each as its query's fields; keys in the order sent.
  std::vector<std::vector<std::pair<std::string, std::string>>> Hits(size_t n) {
    std::vector<std::vector<std::pair<std::string, std::string>>> out;
    // WaitFor takes the number of requests to wait for, since hits are sent asynchronously. A
    // wrong count is reported here without ending the test, so callers assert the size again
    // before they index.
    for (const hmtest::HttpRequest& r : m_server->WaitFor(n)) {
      EXPECT_EQ(r.method, "POST");
      EXPECT_EQ(r.target.rfind("/g/collect?", 0), 0u) << r.target;
      out.push_back(hmtest::ParseQuery(r.target.substr(r.target.find('?') + 1)));
    }
    EXPECT_EQ(out.size(), n);
    return out;
  }
  // A map keeps the first of several equal keys, so duplicates have to be looked for in the list
  // of pairs.
  static Query AsMap(const std::vector<std::pair<std::string, std::string>>& q) { return Query(q.begin(), q.end()); }

  static hmtest::TestCertificates* s_certs;
  static std::string s_certsFolder;
  std::unique_ptr<hmtest::HttpsServer> m_server;
};
hmtest::TestCertificates* AnalyticsClientTest::s_certs = nullptr;
std::string AnalyticsClientTest::s_certsFolder;

TEST_F(AnalyticsClientTest, TheFirstHitCarriesTheVisitMarksAndTheSecondItsNumber) {
  auto client = Client(true);
  client->SetScreenResolution("1920x1080");
  client->SetUserLanguage("en");
  client->Event("start");
  // Lets the first hit finish before the second is sent, so that the order of arrival is the order
  // of the events.
  ASSERT_TRUE(Platform::WaitForInternetIdle(10000));
  client->Event("again");
  const auto hits = Hits(2);
  ASSERT_EQ(hits.size(), 2u);
  const Query first = AsMap(hits[0]);
  const std::string sid = std::to_string(client->SessionId());
  // "_et" and "_p" differ from run to run, so the expected map takes over the values received. If
  // one is missing, the "?" entry makes the comparison fail.
  const Query expected = {{"v", "2"},       {"tid", "G-4KQW7ZP2RX"}, {"cid", "CID-1"}, {"seg", "1"},
                          {"sr", "1920x1080"}, {"ul", "en"},          {"_fv", "1"},    {"_ss", "1"},
                          {"_s", "1"},      {"sct", "7"},            {"en", "start"}, {"sid", sid},
                          {"_et", first.count("_et") ? first.at("_et") : "?"},      {"_p", first.count("_p") ? first.at("_p") : "?"}};
  EXPECT_EQ(first, expected);
  // The base query first, then the hit's keys in byte order.
  std::vector<std::string> keys;
  for (const auto& kv : hits[0]) keys.push_back(kv.first);
  // In byte order '_' sorts before the lower-case letters, so "_ss" precedes "en".
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "tid", "cid", "seg", "sr", "ul", "_et", "_fv", "_p", "_s", "_ss",
                                            "en", "sct", "sid"}));
  const Query second = AsMap(hits[1]);
  EXPECT_EQ(second.at("_s"), "2");
  // The visit marks belong to the first hit alone; the session id stays the same.
  EXPECT_EQ(second.count("_fv") + second.count("_ss"), 0u);
  EXPECT_EQ(second.at("sid"), sid);
}

TEST_F(AnalyticsClientTest, AScreenViewSendsAPageViewAndTheScreenEventWithTheEncodedPage) {
  auto client = Client();
  // One call makes two requests, the page view and then the event, and the checks below rely on
  // that order.
  client->ScreenView("A B/C");
  const auto hits = Hits(2);
  ASSERT_EQ(hits.size(), 2u);
  const Query page = AsMap(hits[0]), screen = AsMap(hits[1]);
  EXPECT_EQ(page.at("en"), "page_view");
  EXPECT_EQ(page.at("dl"), "A B/C");
  EXPECT_EQ(page.at("dt"), "A B/C");
  EXPECT_EQ(page.count("sid") + page.count("_et") + page.count("ep.page_location") + page.count("ep.page_title"), 0u)
      << "a page view sends none of its parameters";
  EXPECT_EQ(screen.at("en"), "ScreenView");
  EXPECT_EQ(screen.at("ep.page_location"), "A B/C");
  EXPECT_EQ(screen.at("ep.page_title"), "A B/C");
  EXPECT_EQ(screen.at("dl"), "A B/C");
  // The time is in milliseconds and counts for a client made a moment ago, so it has to be small.
  EXPECT_LT(std::stoul(screen.at("_et")), 5000u);
  // On the wire the page is percent-encoded.
  const std::string raw = m_server->Requests()[0].target;
  // The space becomes %20 and the slash %2F. The checks above see the decoded text, so they alone
  // would not notice missing encoding.
  EXPECT_NE(raw.find("&dl=A%20B%2FC"), std::string::npos) << raw;
}

TEST_F(AnalyticsClientTest, ParametersAndPropertiesGoAsNumbersOnlyWhenAllDigits) {
  auto client = Client();
  client->SetUserProperty("screen_count", "2");
  client->SetUserProperty("screen_size", "1920x1080");
  client->SetUserProperty("empty", "");
  client->Timing(1500);
  ASSERT_TRUE(Platform::WaitForInternetIdle(10000));
  // The minus sign is not a digit, so -3 goes as the text field "ep.value", while 1500 goes as the
  // number field "epn.value".
  client->Timing(-3);
  ASSERT_TRUE(Platform::WaitForInternetIdle(10000));
  // These three names are reserved: the client puts in its own session id and engagement time, and
  // debug_mode becomes "_dbg" with the value 1 whatever was passed.
  client->SendEvent("custom", {{"session_id", "999"}, {"engagement_time_msec", "123456789"}, {"debug_mode", "x"}});
  const auto hits = Hits(3);
  ASSERT_EQ(hits.size(), 3u);
  const Query a = AsMap(hits[0]), b = AsMap(hits[1]), c = AsMap(hits[2]);
  EXPECT_EQ(a.at("epn.value"), "1500");
  EXPECT_EQ(b.at("ep.value"), "-3");
  EXPECT_EQ(a.at("upn.screen_count"), "2");
  EXPECT_EQ(a.at("up.screen_size"), "1920x1080");
  EXPECT_EQ(a.at("up.empty"), "");
  EXPECT_EQ(c.at("sid"), std::to_string(client->SessionId())) << "the caller's session id is replaced";
  EXPECT_NE(c.at("_et"), "123456789");
  EXPECT_EQ(c.at("_dbg"), "1");
  EXPECT_EQ(c.count("ep.session_id") + c.count("ep.debug_mode"), 0u);
}

TEST_F(AnalyticsClientTest, TheClientIdCannotAddParametersOfItsOwn) {
  // The '&' and '=' must be encoded as part of the value. Otherwise the query would split here and
  // carry a second "tid" and a stray "y".
  auto client = Client(false, "x&tid=G-EVILEVIL00&y=1");
  client->Event("e");
  const auto hits = Hits(1);
  ASSERT_EQ(hits.size(), 1u);
  int tids = 0;
  // Counted over the pairs as they were sent, because the map would fold a repeated key into one.
  for (const auto& kv : hits[0]) tids += kv.first == "tid";
  EXPECT_EQ(tids, 1);
  EXPECT_EQ(AsMap(hits[0]).at("cid"), "x&tid=G-EVILEVIL00&y=1");
}

TEST_F(AnalyticsClientTest, EachHeaderOfTheBlockGoesOutOnce) {
  auto client = Client();
  client->SetAppName("Hollowmere_3D");
  client->SetAppVersion("1.2.3");
  client->Event("e");
  const auto requests = m_server->WaitFor(1);
  ASSERT_EQ(requests.size(), 1u);
  const hmtest::HttpRequest& r = requests[0];
  for (const char* name : {"User-Agent", "Content-Length", "Content-Type", "Origin", "sec-fetch-site",
                           "sec-fetch-mode", "sec-fetch-dest", "Connection", "Host"})
    EXPECT_EQ(r.Count(name), 1) << name;
  EXPECT_EQ(r.Header("Origin"), "https://www.orvinde.com");
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
  // All data travels in the query, so the POST has no body.
  EXPECT_EQ(r.Header("Content-Length"), "0");
  EXPECT_EQ(r.Header("Referer"), "Application");
  EXPECT_EQ(r.Count("Cookie"), 0);
}

TEST_F(AnalyticsClientTest, TheDestructorSendsEndAlsoAsTheOnlyHit) {
  // The temporary client is destroyed at once without having sent an event. Its closing hit is
  // then the first of the session and has to carry the "_ss" mark.
  Client().reset();
  const auto hits = Hits(1);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(AsMap(hits[0]).at("en"), "end");
  EXPECT_EQ(AsMap(hits[0]).at("_ss"), "1");
}

TEST_F(AnalyticsClientTest, ASecondScreenResolutionAppendsASecondPart) {
  auto client = Client();
  client->SetScreenResolution("800x600");
  client->SetScreenResolution("640x480");
  // The setter appends to the base query and does not replace, so a client that sets the
  // resolution twice sends both values with its hits.
  EXPECT_NE(client->BaseQuery().find("&sr=800x600&sr=640x480"), std::string::npos) << client->BaseQuery();
}

// args: the certificates' folder. Hits still on their way when the process ends, to a server
// that has just gone.
HM_CHILD(exit_with_hits_in_flight) {
  const hmtest::TestCertificates certs = hmtest::TestCertificates::Make(args[0]);
  Platform::SetInternetRootCertificates(certs.caFile.c_str());
  {
    // In an inner scope, so the server is gone before the process returns. There is no wait for
    // idle on purpose: the hits must still be under way at exit.
    hmtest::HttpsServer server(certs);
    TelemetrySettings s = TelemetrySettings::Defaults();
    s.collectionHost = "127.0.0.1";
    s.collectionPort = server.Port();
    for (int i = 0; i < 4; ++i) {
      // Destroyed at the end of each pass, so a client issues two hits, "e" and the closing one;
      // four clients make eight.
      GoogleAnalytics4 client(7, false, "CID-" + std::to_string(i), s);
      client.Event("e");
    }
  }
  return 0;
}

// The request worker used to be inside the TLS library when the library's exit clean-up ran.
TEST_F(AnalyticsClientTest, AProcessEndingWithHitsOnTheirWayEndsCleanly) {
  // The outcome depends on timing, so the child runs several times; a crash at exit shows as a
  // result other than 0.
  for (int run = 0; run < 8; ++run)
    ASSERT_EQ(hmtest::RunChild("exit_with_hits_in_flight", {s_certsFolder}), 0) << "run " << run;
}

// A server whose certificate the client's authorities did not sign gets no hit.
TEST_F(AnalyticsClientTest, AnUntrustedServerReceivesNothing) {
  // A second, independent authority. The server keeps presenting the suite's certificate, which
  // the client now has no reason to accept.
  const hmtest::TestCertificates other = hmtest::TestCertificates::Make(hmtest::MakeTempDir("other"));
  ASSERT_FALSE(other.caFile.empty());
  Platform::SetInternetRootCertificates(other.caFile.c_str());
  auto client = Client();
  client->Event("e");
  ASSERT_TRUE(Platform::WaitForInternetIdle(10000));
  // The server notes the refused handshake on its own thread, maybe after the client gave up.
  for (int i = 0; i < 100 && m_server->FailedHandshakes() == 0; ++i) Sleep(50);
  // The failed handshake proves that the client did reach the server. Without it, the empty
  // request list could also mean that no connection was tried.
  EXPECT_GE(m_server->FailedHandshakes(), 1);
  EXPECT_TRUE(m_server->Requests().empty());
}

// Each finished request says how it ended: a failure what failed, a completed one its answer's body.
TEST_F(AnalyticsClientTest, EachRequestSaysHowItEnded) {
  // A port nobody listens on: one that was just free.
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // The port is still 0 here, so the system picks a free one, and getsockname then tells which.
  // Once the socket is closed, connections to that port are refused.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  close(sock);
  const int closedPort = ntohs(addr.sin_port);

  // Pushes out text that is already buffered, so that it does not land in the captured output.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  AsyncHttpConnection refused("127.0.0.1", closedPort, true, "test");
  const bool sent = refused.SendPostRequestAsync("/g/collect?v=2");
  // An asynchronous send may return false with ERROR_IO_PENDING, which means started and not
  // failed.
  ASSERT_TRUE(sent || refused.LastError() == ERROR_IO_PENDING);
  // The status line is printed when the request ends, so the output is complete only after this
  // wait.
  ASSERT_TRUE(Platform::WaitForInternetIdle(10000));
  AsyncHttpConnection answered("127.0.0.1", m_server->Port(), true, "test");
  const bool sent2 = answered.SendPostRequestAsync("/g/collect?v=2");
  ASSERT_TRUE(sent2 || answered.LastError() == ERROR_IO_PENDING);
  ASSERT_TRUE(Platform::WaitForInternetIdle(10000));
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  // 12029 is WinINet's ERROR_INTERNET_CANNOT_CONNECT.
  EXPECT_NE(out.find("Status: Request failed: no connection to the server (error 12029)\n"), std::string::npos)
      << out;
  // The server answers without a body.
  EXPECT_NE(out.find("Status: Request complete: \n"), std::string::npos) << out;
  // What follows the colon must be the body, not the answer's status line or headers.
  EXPECT_EQ(out.find("Request complete: HTTP"), std::string::npos) << out;
}

}  // namespace
