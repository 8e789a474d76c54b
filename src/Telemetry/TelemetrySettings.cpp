/*
 * Builds the settings from built-in defaults and overlays each registry value that can be read and
 * passes its parser, so one bad value leaves the others in force. The parsers check form only and
 * contact nothing. Those for the origin and the mail server strip the scheme and share
 * ParseHostPort, which rests on IsHostName, as does the domain part of a mail address.
 */
#include "Telemetry/TelemetrySettings.h"

#include "Utils/SystemHelpers.h"

const char* const kMakerKey = "Software\\Orvinde";

namespace {

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsHostName(const std::string& host) {
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-' || host.back() == '.')
    return false;
  for (char c : host)
    if (!IsAlnum(c) && c != '.' && c != '-') return false;
  return host.find("..") == std::string::npos;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

bool ParseMeasurementId(const std::string& text) {
  if (text.size() != 12 || !StartsWith(text, "G-")) return false;
  for (size_t i = 2; i < text.size(); ++i)
    if (!((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= '0' && text[i] <= '9'))) return false;
  return true;
}

bool ParseHostPort(const std::string& text, std::string* pHost, int* pPort) {
  const size_t colon = text.find(':');
  // Without a colon substr takes the whole text and the port stays 0. A written port of 0 is
  // refused by the range check, so 0 means that none was given.
  const std::string host = text.substr(0, colon);
  int port = 0;
  if (colon != std::string::npos) {
    const std::string digits = text.substr(colon + 1);
    // Five digits keep the sum within an int: "587" runs 5, 58, 587, and "99999" is still computed
    // before the range check refuses it.
    if (digits.empty() || digits.size() > 5) return false;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return false;
  }
  if (!IsHostName(host)) return false;
  if (pHost) *pHost = host;
  if (pPort) *pPort = port;
  return true;
}

bool ParseOrigin(const std::string& text) {
  // A path or a trailing slash fails here: '/' is neither a host character nor a port digit.
  return StartsWith(text, "https://") && ParseHostPort(text.substr(8), nullptr, nullptr);
}

bool ParseMailServer(const std::string& text) {
  if (StartsWith(text, "smtp://")) return ParseHostPort(text.substr(7), nullptr, nullptr);
  if (StartsWith(text, "smtps://")) return ParseHostPort(text.substr(8), nullptr, nullptr);
  return false;
}

bool ParseMailAddress(const std::string& text) {
  const size_t at = text.find('@');
  // Exactly one '@' with text before it; an empty domain is refused by IsHostName.
  if (at == std::string::npos || at == 0 || text.find('@', at + 1) != std::string::npos) return false;
  for (size_t i = 0; i < at; ++i) {
    const char c = text[i];
    if (!IsAlnum(c) && std::string("!#$%&'*+-/=?^_`{|}~.").find(c) == std::string::npos) return false;
  }
  return IsHostName(text.substr(at + 1));
}

bool ParseDisplayName(const std::string& text) {
  if (text.size() > 64) return false;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass, so names outside ASCII are accepted, and so is an empty name.
    if (u < 0x20 || u == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\') return false;
  }
  return true;
}

TelemetrySettings TelemetrySettings::Defaults() {
  TelemetrySettings s;
  s.measurementId = "G-4KQW7ZP2RX";
  s.collectionHost = "www.google-analytics.com";
  s.origin = "https://www.orvinde.com";
  // The maker's own relay on the submission port; its mail exchanger's port 25 is commonly
  // blocked for home connections and takes no authenticated submissions.
  s.mailServer = "smtp://mail.orvinde.com:587";
  s.mailRecipient = "support@orvinde.com";
  s.mailSender = "crash-report@orvinde.com";
  s.mailSenderName = "Hollowmere Crash Report";
  return s;
}

TelemetrySettings TelemetrySettings::Read() {
  TelemetrySettings s = Defaults();
  std::string v;
  auto read = [&v](const char* name) {
    // v serves all the reads, so it is emptied to keep the previous value's text out of the next
    // one.
    v.clear();
    return SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, name, v, true));
  };
  if (read("AnalyticsMeasurementId") && ParseMeasurementId(v)) s.measurementId = v;
  if (read("AnalyticsHost")) {
    std::string host;
    int port = 0;
    if (ParseHostPort(v, &host, &port)) {
      // Host and port are replaced together, so the port belongs to the host it was written with.
      s.collectionHost = host;
      s.collectionPort = port;
    }
  }
  if (read("AnalyticsOrigin") && ParseOrigin(v)) s.origin = v;
  if (read("CrashMailServer") && ParseMailServer(v)) s.mailServer = v;
  if (read("CrashMailRecipient") && ParseMailAddress(v)) s.mailRecipient = v;
  if (read("CrashMailSender") && ParseMailAddress(v)) s.mailSender = v;
  if (read("CrashMailSenderName") && ParseDisplayName(v)) s.mailSenderName = v;
  return s;
}
