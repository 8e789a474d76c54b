/*
 * Keeps the values of the usage statistics under kMakerKey and hands the machine's version,
 * country and language to a GoogleAnalytics4 client. The opt-out check and the client id both
 * depend on Platform::RegistryMayHaveLostSettings: while it reports a loss, statistics count as
 * disabled and no new id is made. IsAnalyticsDisabled can end that state through
 * ForgetRegistryLoss once the opt-out is in the registry. A caller has to ask it first, because
 * GetOrCreateClientGuid does not look at the opt-out itself.
 */
#include "Telemetry/RendererAnalytics.h"

#include <cstring>

#include "Telemetry/GoogleAnalytics4.h"
#include "Telemetry/TelemetrySettings.h"
#include "Utils/FormatString.h"
#include "Utils/SystemHelpers.h"
#include "Windows/RegistryNotices.h"

bool IsAnalyticsDisabled() {
  std::string value;
  const bool optedOut = SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "DisableAnalytics", value, true));
  if (!Platform::RegistryMayHaveLostSettings()) return optedOut;
  // What could not be read may have held the opt-out: it is stored, and only the person takes it
  // back. A store that cannot be written keeps the statistics off all the same.
  if (optedOut || SUCCEEDED(WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "DisableAnalytics", "1", true)))
    Platform::ForgetRegistryLoss();
  return true;
}

std::pair<std::string, bool> GetOrCreateClientGuid() {
  std::string stored;
  if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "ClientGuid", stored, true)))
    return {stored, false};
  if (Platform::RegistryMayHaveLostSettings()) return {std::string(), false};  // the opt-out may be lost
  GUID g;
  if (FAILED(CoCreateGuid(&g))) return {std::string(), false};
  const std::string text =
      FormatString("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3, g.Data4[0],
                   g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  // An id that was not stored is not used either: the next run would make another and the same
  // machine would count twice.
  if (FAILED(WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "ClientGuid", text, true)))
    return {std::string(), false};
  return {text, true};
}

int IncrementSessionCount() {
  std::string text;
  long long count = 1;
  // At most ten digits reach stoll, so the largest text, 9999999999, still fits a long long; "-5"
  // or "12a" restarts at 1. A stored 2147483647 gives 2147483648, which is over the int range and
  // restarts at 1 too.
  if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "SessionCount", text, true)) && !text.empty() &&
      text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos) {
    count = std::stoll(text) + 1;
    if (count > 2147483647LL) count = 1;
  }
  WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "SessionCount", FormatString("%lld", count), true);
  return static_cast<int>(count);
}

void SetSystemProperties(GoogleAnalytics4& client) {
  RTL_OSVERSIONINFOW vi;
  std::memset(&vi, 0, sizeof(vi));
  vi.dwOSVersionInfoSize = sizeof(vi);
  if (RtlGetVersion(&vi) == 0)
    client.SetUserProperty("os_version", FormatString("%i.%i.%i", static_cast<int>(vi.dwMajorVersion),
                                                      static_cast<int>(vi.dwMinorVersion),
                                                      static_cast<int>(vi.dwBuildNumber)));
  const GEOID geo = GetUserGeoID(GEOCLASS_NATION);
  // The first call asks only for the size, which includes the terminating zero; c_str() below
  // keeps that zero out of the property.
  const int geoSize = GetGeoInfoA(geo, GEO_ISO2, nullptr, 0, 0);
  if (geoSize > 0) {
    std::string country(static_cast<size_t>(geoSize), '\0');
    if (GetGeoInfoA(geo, GEO_ISO2, &country[0], geoSize, 0) > 0) client.SetUserProperty("country", country.c_str());
  }
  const LANGID ui = GetUserDefaultUILanguage();
  if (ui != LOCALE_CUSTOM_UI_DEFAULT) {
    const int size = GetLocaleInfoA(ui, LOCALE_SISO639LANGNAME, nullptr, 0);
    if (size > 0) {
      std::string language(static_cast<size_t>(size), '\0');
      if (GetLocaleInfoA(ui, LOCALE_SISO639LANGNAME, &language[0], size) > 0)
        client.SetUserProperty("os_language", language.c_str());
    }
  }
}
