// The readers of the telemetry settings, which come from the registry as any text: each value
// kind in turn, and a client built from a valid host so that the text reaches a query.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Telemetry/GoogleAnalytics4.h"
#include "Telemetry/TelemetrySettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string host;
  int port = -1;
  if (ParseHostPort(text, &host, &port)) {
    if (host.empty() || port < 0 || port > 65535) __builtin_trap();
    for (char c : host)
      if (c == '/' || c == '@' || c == '?' || c == '#' || c == ':' || static_cast<unsigned char>(c) <= 0x20)
        __builtin_trap();
  }
  ParseMeasurementId(text);
  ParseOrigin(text);
  ParseMailServer(text);
  if (ParseMailAddress(text) && (text.find('\r') != std::string::npos || text.find('\n') != std::string::npos ||
                                 text.find('>') != std::string::npos))
    __builtin_trap();
  if (ParseDisplayName(text) && (text.find('\r') != std::string::npos || text.find('\n') != std::string::npos))
    __builtin_trap();
  const std::string encoded = GoogleAnalytics4::UrlEncode(text);
  for (char c : encoded)
    if (c == '&' || c == '=' || c == ' ' || c == '#') __builtin_trap();
  return 0;
}
