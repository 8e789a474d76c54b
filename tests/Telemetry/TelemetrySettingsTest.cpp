// The settings of the maker's key: defaults, and values that do not parse keep them.
#include <gtest/gtest.h>

#include "Telemetry/TelemetrySettings.h"
#include "Utils/SystemHelpers.h"

namespace {

TEST(TelemetrySettings, HostAndPortTexts) {
  const struct {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {{"127.0.0.1:8443", true, "127.0.0.1", 8443}, {"www.example.org", true, "www.example.org", 0},
               {"host:0", false, "", 0},          {"host:65536", false, "", 0},     {"host:", false, "", 0},
               {"ho st", false, "", 0},           {"a/b", false, "", 0},            {"user@host", false, "", 0},
               {"", false, "", 0},                {".host", false, "", 0},          {"h..x", false, "", 0},
               {"host:12:13", false, "", 0},      {"host:+1", false, "", 0}};
  for (const auto& c : cases) {
    // Values no row expects, so an accepted text shows that both were written and a refused one
    // that the host was left as it was.
    std::string host = "unchanged";
    int port = -1;
    EXPECT_EQ(ParseHostPort(c.text, &host, &port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    } else {
      EXPECT_EQ(host, "unchanged") << c.text;
    }
  }
}

TEST(TelemetrySettings, OtherValueKinds) {
  EXPECT_TRUE(ParseMeasurementId("G-4KQW7ZP2RX"));
  // Each text breaks one rule of the good one: lower case letters, nine characters after the dash,
  // another first letter, a trailing character.
  for (const char* bad : {"G-4kqw7zp2rx", "G-4KQW7ZP2R", "X-4KQW7ZP2RX", "G-4KQW7ZP2RX&"}) EXPECT_FALSE(ParseMeasurementId(bad));
  EXPECT_TRUE(ParseOrigin("https://www.orvinde.com"));
  EXPECT_FALSE(ParseOrigin("http://www.orvinde.com"));
  // A line break inside an origin would start a header line of its own in a request.
  EXPECT_FALSE(ParseOrigin("https://x\r\nEvil: 1"));
  EXPECT_TRUE(ParseMailServer("smtp://mail.example.org:587"));
  EXPECT_TRUE(ParseMailServer("smtps://mail.example.org"));
  EXPECT_FALSE(ParseMailServer("file:///etc/passwd"));
  EXPECT_TRUE(ParseMailAddress("support@example.org"));
  // The fourth text would close the address and add an SMTP command.
  for (const char* bad : {"a@b@c", "@x.org", "a b@x.org", "a@x.org>\r\nRCPT TO:<b@y", "a@"}) EXPECT_FALSE(ParseMailAddress(bad));
  EXPECT_TRUE(ParseDisplayName("Crash Report"));
  EXPECT_FALSE(ParseDisplayName("x\r\nBcc: y"));
  EXPECT_FALSE(ParseDisplayName("\"quoted\""));
}

TEST(TelemetrySettings, ValidValuesReplaceTheDefaultsAndInvalidOnesKeepThem) {
  WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "AnalyticsHost", "127.0.0.1:4443", true);
  WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "CrashMailRecipient", "x\r\ny@z", true);
  WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "CrashMailServer", "smtp://relay.example.org:2525", true);
  // Read runs after the three writes; Defaults gives the values to compare a refused entry with.
  const TelemetrySettings s = TelemetrySettings::Read(), d = TelemetrySettings::Defaults();
  EXPECT_EQ(s.collectionHost, "127.0.0.1");
  EXPECT_EQ(s.collectionPort, 4443);
  EXPECT_EQ(s.mailRecipient, d.mailRecipient);
  EXPECT_EQ(s.mailServer, "smtp://relay.example.org:2525");
  // The test writes no value for this setting, so the default is expected.
  EXPECT_EQ(s.measurementId, "G-4KQW7ZP2RX");
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMakerKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    // The registry outlives the test, so the three values are deleted again for whatever reads the
    // key next.
    for (const char* v : {"AnalyticsHost", "CrashMailRecipient", "CrashMailServer"}) RegDeleteValueA(key, v);
    RegCloseKey(key);
  }
}

}  // namespace
