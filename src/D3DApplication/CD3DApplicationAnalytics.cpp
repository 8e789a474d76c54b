// The renderer's usage statistics: the start hits with the machine's properties and the
// keep-alive of the main loop.
#include "D3DApplication/CD3DApplication.h"
#include "Telemetry/Telemetry.h"
#include "Utils/CTimer.h"
#include <cstring>

#include "Utils/FormatString.h"

// Sets up the usage-statistics client at start-up and keeps it fed from the main loop. The
// start-up method needs the monitor list and the present parameters filled, because it reports
// their sizes, and it sends nothing when no client id can be had. The heartbeat does nothing while
// there is no client; otherwise it relies on the screen name and the last-heartbeat time that
// start-up stored.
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
  // Only the part after the last underscore is appended: version "1.2" with build "x_45" gives
  // "1.2.45". A build without an underscore is appended whole.
  const size_t underscore = build.rfind('_');
  m_pAnalytics->SetAppVersion(version + "." + (underscore == std::string::npos ? build : build.substr(underscore + 1)));
  m_pAnalytics->SetScreenResolution(
      FormatString("%ux%u", m_pPresentParams->BackBufferWidth, m_pPresentParams->BackBufferHeight));
  m_pAnalytics->SetUserLanguage(GetLanguage());

  m_pAnalytics->SetUserProperty("language", GetLanguage());
  m_pAnalytics->SetUserProperty("is_wallpaper", m_bWallpaperMode ? "True" : "False");
  m_pAnalytics->SetUserProperty("screen_count", FormatString("%u", m_dwNumMonitors));
  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    const RECT& rc = m_Monitors[i].rc;
    // The first monitor reports as "screen_size", the second as "screen_size2", since the suffix
    // counts from one.
    m_pAnalytics->SetUserProperty(i == 0 ? std::string("screen_size") : FormatString("screen_size%i", i + 1),
                                  FormatString("%ix%i", rc.right - rc.left, rc.bottom - rc.top));
  }
  SetSystemProperties(*m_pAnalytics);

  m_strScreenName = FormatString("%s/%s", name.c_str(), m_bWallpaperMode ? "Wallpaper" : "Screensaver");
  // Device creation has just reset the scene clock: the start-up takes the frame's own clock,
  // which runs from the application's construction.
  m_pAnalytics->Timing(static_cast<int>(AppTime() * 1000.0));
  m_pAnalytics->ScreenView(m_strScreenName);
  m_fLastHeartbeat = static_cast<float>(m_pGlobalTimer->GetTime());
}

void CD3DApplication::AnalyticsHeartbeat() {
  if (!m_pAnalytics) return;
  // A gap of 310 seconds sends the event; one of 2000 seconds sends the screen view again instead.
  if (m_pGlobalTimer->GetTime() - static_cast<double>(m_fLastHeartbeat) > 300.0) {
    if (m_pGlobalTimer->GetTime() - static_cast<double>(m_fLastHeartbeat) > 1800.0)
      m_pAnalytics->ScreenView(m_strScreenName);
    else
      m_pAnalytics->Event("supportSession");
    m_fLastHeartbeat = static_cast<float>(m_pGlobalTimer->GetTime());
  }
}
