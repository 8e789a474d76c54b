/*
 * Reports one opening of the settings dialog. SendSettingsUsageEvent creates the client, fills in
 * application, screen and language details, and then sends the screen view. The client stays in
 * g_pAnalytics after the function returns, for later events, until ScreensaverMain releases it.
 */
#include "SettingsAnalytics.h"

#include "DialogTranslation.h"
#include "Telemetry/RendererAnalytics.h"
#include "Utils/FormatString.h"

std::shared_ptr<GoogleAnalytics4> g_pAnalytics;

namespace {
const char* const kAppName = "Hollowmere";
const char* const kAppVersion = "1.1.6";
}  // namespace

void SendSettingsUsageEvent(const AdapterList& lists) {
  // Tested first, so with analytics disabled no identifier is requested and no session is counted.
  if (IsAnalyticsDisabled()) return;
  const std::pair<std::string, bool> client = GetOrCreateClientGuid();
  if (client.first.empty()) return;
  std::string name = kAppName;
  for (char& c : name)
    if (c == ' ') c = '_';
  g_pAnalytics = std::make_shared<GoogleAnalytics4>(IncrementSessionCount(), client.second, client.first);
  g_pAnalytics->SetAppName(name);
  g_pAnalytics->SetAppVersion(kAppVersion);
  g_pAnalytics->SetScreenResolution(FormatString("%ux%u", static_cast<unsigned>(GetSystemMetrics(SM_CXSCREEN)),
                                                 static_cast<unsigned>(GetSystemMetrics(SM_CYSCREEN))));
  g_pAnalytics->SetUserLanguage(ReadUiLanguage());
  g_pAnalytics->SetUserProperty("language", ReadUiLanguage());
  g_pAnalytics->SetUserProperty("screen_count", FormatString("%u", static_cast<unsigned>(lists.monitors.size())));
  for (size_t i = 0; i < lists.monitors.size(); ++i) {
    const RECT& rc = lists.monitors[i].rcMonitor;
    // The first monitor has no number, the second is "screen_size2". Sizes are differences of
    // edges, so a monitor spanning -1920 to 0 still reports a width of 1920.
    g_pAnalytics->SetUserProperty(i == 0 ? std::string("screen_size") : FormatString("screen_size%i", static_cast<int>(i + 1)),
                                  FormatString("%ix%i", rc.right - rc.left, rc.bottom - rc.top));
  }
  SetSystemProperties(*g_pAnalytics);
  // Sent last, once the properties are set; the screen is named "Hollowmere/Settings".
  g_pAnalytics->ScreenView(FormatString("%s/%s", name.c_str(), "Settings"));
}
