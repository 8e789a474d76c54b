// The settings of the usage statistics and the crash report, REG_SZ values under the maker's
// key. Any of them may be missing or malformed: a value that does not parse gives the default.
#pragma once

#include <string>

struct TelemetrySettings {
  std::string measurementId;   // "AnalyticsMeasurementId": "G-" and ten upper-case letters or digits
  std::string collectionHost;  // "AnalyticsHost": a host name or IPv4 address, optionally ":port"
  int collectionPort = 0;      // from "AnalyticsHost"; 0: the scheme's own port
  std::string origin;          // "AnalyticsOrigin": "https://" and a host[:port]
  std::string mailServer;      // "CrashMailServer": "smtp://" or "smtps://" host[:port]
  std::string mailRecipient;   // "CrashMailRecipient"
  std::string mailSender;      // "CrashMailSender": the envelope and From address
  std::string mailSenderName;  // "CrashMailSenderName"

  // Defaults, then every readable valid value of the maker's key.
  static TelemetrySettings Read();
  static TelemetrySettings Defaults();
};

// The maker's registry key.
extern const char* const kMakerKey;

// Parsers of the values; false leaves the outputs alone.
bool ParseMeasurementId(const std::string& text);
bool ParseHostPort(const std::string& text, std::string* pHost, int* pPort);
bool ParseOrigin(const std::string& text);
bool ParseMailServer(const std::string& text);
bool ParseMailAddress(const std::string& text);
// A display name that can stand in a header line: printable, no quotes, brackets or line ends.
bool ParseDisplayName(const std::string& text);
