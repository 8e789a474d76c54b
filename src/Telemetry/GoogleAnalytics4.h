// The usage-event client: each event is one HTTPS POST of "/g/collect?" and a query in the
// web collection protocol's hit format. The caller never waits and never learns of failures.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "Telemetry/AsyncHttpConnection.h"
#include "Windows/Windows.h"
#include "Telemetry/TelemetrySettings.h"

class GoogleAnalytics4 {
 public:
  GoogleAnalytics4(int sessionCount, bool firstVisit, const std::string& clientId);
  // With the settings given (tests): the client otherwise reads them from the maker's key.
  GoogleAnalytics4(int sessionCount, bool firstVisit, const std::string& clientId,
                   const TelemetrySettings& settings);
  virtual ~GoogleAnalytics4();
  GoogleAnalytics4(const GoogleAnalytics4&) = delete;
  GoogleAnalytics4& operator=(const GoogleAnalytics4&) = delete;

  void Event(const std::string& name);
  void SendEvent(const std::string& name, std::map<std::string, std::string> parameters);
  void ScreenView(const std::string& screenName);
  void Timing(int value);
  void SetUserProperty(const std::string& key, const std::string& value);
  void SetAppName(const std::string& name);
  void SetAppVersion(const std::string& version);
  void SetScreenResolution(const std::string& text);
  void SetUserLanguage(const std::string& text);
  std::string GetUserAgent() const;
  void BuildHeaders();
  static bool IsNumeric(const std::string& text);
  static std::string UrlEncode(const std::string& text);

  // The query of the hit that SendEvent would post now, without changing any state.
  const std::string& BaseQuery() const { return m_BaseQuery; }
  const std::string& ExtraHeaders() const { return m_pConnection->ExtraHeaders(); }
  int SessionId() const { return m_nSessionId; }

 private:
  // Owned, and left alive at destruction so that the last event can finish.
  AsyncHttpConnection* m_pConnection;
  TelemetrySettings m_Settings;
  std::string m_ClientId;
  std::string m_BaseQuery;
  std::string m_ScreenResolution;
  std::string m_UserLanguage;
  std::string m_AppVersion;
  std::string m_AppName = "undefined";
  DWORD m_dwLastEventTime;
  std::string m_CurrentPage;
  int m_nSessionCount;
  int m_nSessionId;
  int m_nHitNumber = 0;
  bool m_bFirstVisit;
  std::map<std::string, std::string> m_UserProperties;
};
