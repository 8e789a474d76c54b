// The renderer's usage statistics: the start hits with the machine's properties and the
// keep-alive of the main loop.
#include "D3DApplication/CD3DApplication.h"
#include "Telemetry/Telemetry.h"
#include "Utils/CTimer.h"
#include <cstring>

#include "Utils/FormatString.h"

void CD3DApplication::StartAnalytics() {
  std::string name = GetName();
  for (char& c : name)
    if (c == ' ') c = '_';
  const std::string version = GetVersion();
  const std::string build = GetBuildHash();

  const std::pair<std::string, bool> client = GetOrCreateClientGuid();
  if (client.first.empty()) return;
  m_pAnalytics = std::make_shared<GoogleAnalytics4>(IncrementSessionCount(), client.second, client.first);
  m_pAnalytics->SetAppName(name);
  const size_t underscore = build.rfind('_');
  m_pAnalytics->SetAppVersion(version + "." + (underscore == std::string::npos ? build : build.substr(underscore + 1)));
  m_pAnalytics->SetScreenResolution(
      FormatString("%ux%u", m_pPresentParams->BackBufferWidth, m_pPresentParams->BackBufferHeight));
  m_pAnalytics->SetUserLanguage(GetLanguage());

  m_pAnalytics->SetUserProperty("language", GetLanguage());
  RTL_OSVERSIONINFOW vi;
  std::memset(&vi, 0, sizeof(vi));
  vi.dwOSVersionInfoSize = sizeof(vi);
  if (RtlGetVersion(&vi) == 0)
    m_pAnalytics->SetUserProperty("os_version", FormatString("%i.%i.%i", static_cast<int>(vi.dwMajorVersion),
                                                             static_cast<int>(vi.dwMinorVersion),
                                                             static_cast<int>(vi.dwBuildNumber)));
  m_pAnalytics->SetUserProperty("is_wallpaper", m_bWallpaperMode ? "True" : "False");
  m_pAnalytics->SetUserProperty("screen_count", FormatString("%u", m_dwNumMonitors));
  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    const RECT& rc = m_Monitors[i].rc;
    m_pAnalytics->SetUserProperty(i == 0 ? std::string("screen_size") : FormatString("screen_size%i", i + 1),
                                  FormatString("%ix%i", rc.right - rc.left, rc.bottom - rc.top));
  }
  const GEOID geo = GetUserGeoID(GEOCLASS_NATION);
  const int geoSize = GetGeoInfoA(geo, GEO_ISO2, nullptr, 0, 0);
  if (geoSize > 0) {
    std::string country(static_cast<size_t>(geoSize), '\0');
    if (GetGeoInfoA(geo, GEO_ISO2, &country[0], geoSize, 0) > 0)
      m_pAnalytics->SetUserProperty("country", country.c_str());
  }
  const LANGID ui = GetUserDefaultUILanguage();
  if (ui != LOCALE_CUSTOM_UI_DEFAULT) {
    const int size = GetLocaleInfoA(ui, LOCALE_SISO639LANGNAME, nullptr, 0);
    if (size > 0) {
      std::string language(static_cast<size_t>(size), '\0');
      if (GetLocaleInfoA(ui, LOCALE_SISO639LANGNAME, &language[0], size) > 0)
        m_pAnalytics->SetUserProperty("os_language", language.c_str());
    }
  }

  m_strScreenName = FormatString("%s/%s", name.c_str(), m_bWallpaperMode ? "Wallpaper" : "Screensaver");
  // Device creation has just reset the scene clock: the start-up takes the frame's own clock,
  // which runs from the application's construction.
  m_pAnalytics->Timing(static_cast<int>(AppTime() * 1000.0));
  m_pAnalytics->ScreenView(m_strScreenName);
  m_fLastHeartbeat = static_cast<float>(m_pGlobalTimer->GetTime());
}

void CD3DApplication::AnalyticsHeartbeat() {
  if (!m_pAnalytics) return;
  if (m_pGlobalTimer->GetTime() - static_cast<double>(m_fLastHeartbeat) > 300.0) {
    if (m_pGlobalTimer->GetTime() - static_cast<double>(m_fLastHeartbeat) > 1800.0)
      m_pAnalytics->ScreenView(m_strScreenName);
    else
      m_pAnalytics->Event("supportSession");
    m_fLastHeartbeat = static_cast<float>(m_pGlobalTimer->GetTime());
  }
}
