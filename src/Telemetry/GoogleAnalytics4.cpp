/*
 * Turns usage events into query strings and posts them through one AsyncHttpConnection. The
 * constructor builds a base query from the settings and client id, and SendEvent appends the
 * fields of the single hit: counters, page, event parameters and user properties. Event,
 * ScreenView and Timing all go through SendEvent. Hit number, current page and last event time
 * carry over from one event to the next, so the order of calls shapes what is sent.
 */
#include "Telemetry/GoogleAnalytics4.h"

#include <random>

#include "Utils/FormatString.h"

namespace {

// A random source of the client's own: the scene's 15-bit sequence neither limits the session
// ids nor moves because of them.
std::mt19937& Random() {
  static std::mt19937 s_random{std::random_device{}()};
  return s_random;
}

}  // namespace

GoogleAnalytics4::GoogleAnalytics4(int sessionCount, bool firstVisit, const std::string& clientId)
    : GoogleAnalytics4(sessionCount, firstVisit, clientId, TelemetrySettings::Read()) {}

GoogleAnalytics4::GoogleAnalytics4(int sessionCount, bool firstVisit, const std::string& clientId,
                                   const TelemetrySettings& settings)
    : m_pConnection(nullptr), m_Settings(settings), m_ClientId(clientId) {
  // Created here and not in the initialiser list: GetUserAgent may read m_AppName, which is
  // declared after m_pConnection and would not be constructed yet.
  m_pConnection = new AsyncHttpConnection(m_Settings.collectionHost, m_Settings.collectionPort, true, GetUserAgent());
  // The identifier comes from the registry: encoded, it cannot add parameters of its own.
  m_BaseQuery = "v=2&tid=" + m_Settings.measurementId + "&cid=" + UrlEncode(clientId) + "&seg=1";
  m_nSessionCount = sessionCount;
  m_bFirstVisit = firstVisit;
  m_nSessionId = std::uniform_int_distribution<int>(0, 1000000000)(Random());
  m_nHitNumber = 0;
  m_dwLastEventTime = timeGetTime();
}

GoogleAnalytics4::~GoogleAnalytics4() { Event("end"); }

void GoogleAnalytics4::Event(const std::string& name) {
  SendEvent(name == "supportSession" ? "page_view" : name, {});
}

// The parameters are a copy, so the two values added here stay out of the caller's map; they
// replace entries of the same name.
void GoogleAnalytics4::SendEvent(const std::string& name, std::map<std::string, std::string> parameters) {
  std::string query = m_BaseQuery;
  const DWORD now = timeGetTime();
  parameters["session_id"] = FormatString("%i", m_nSessionId);
  // Unsigned subtraction stays right when the millisecond clock wraps: from 0xFFFFFFFB to 5 is 10.
  parameters["engagement_time_msec"] = FormatString("%u", now - m_dwLastEventTime);
  m_dwLastEventTime = timeGetTime();

  std::map<std::string, std::string> hit;
  if (m_bFirstVisit) {
    hit["_fv"] = "1";
    m_bFirstVisit = false;
  }
  // Only the first hit of this object carries _ss; numbering starts at 1.
  if (m_nHitNumber == 0) {
    hit["_ss"] = "1";
    m_nHitNumber = 1;
  } else {
    ++m_nHitNumber;
  }
  hit["sct"] = FormatString("%i", m_nSessionCount);
  hit["_s"] = FormatString("%i", m_nHitNumber);
  hit["_p"] = FormatString("%u", static_cast<unsigned>(Random()() & 0x7FFFFFFFu));
  hit["en"] = name;

  if (name == "page_view") {
    auto page = parameters.find("page_location");
    if (page != parameters.end()) m_CurrentPage = page->second;
    // A page view sends none of its parameters, not even the session id.
  } else {
    // Digits alone make a number: a "value" of "42" goes out as epn.value=42, while "-5" or "1.5"
    // get the ep. prefix.
    for (const auto& p : parameters) {
      if (p.first == "engagement_time_msec")
        hit["_et"] = p.second;
      else if (p.first == "session_id")
        hit["sid"] = p.second;
      else if (p.first == "debug_mode")
        hit["_dbg"] = "1";
      else
        hit[(IsNumeric(p.second) ? "epn." : "ep.") + p.first] = p.second;
    }
  }
  // The page persists, so later events repeat the last page viewed.
  if (!m_CurrentPage.empty()) {
    hit["dl"] = m_CurrentPage;
    hit["dt"] = m_CurrentPage;
  }
  for (const auto& p : m_UserProperties) hit[(IsNumeric(p.second) ? "upn." : "up.") + p.first] = p.second;
  for (const auto& h : hit) query += "&" + h.first + "=" + UrlEncode(h.second);
  m_pConnection->SendPostRequestAsync("/g/collect?" + query);
}

void GoogleAnalytics4::ScreenView(const std::string& screenName) {
  const std::map<std::string, std::string> p = {{"page_location", screenName}, {"page_title", screenName}};
  // The page view goes first because it sets the current page that the ScreenView hit then
  // carries.
  SendEvent("page_view", p);
  SendEvent("ScreenView", p);
}

void GoogleAnalytics4::Timing(int value) { SendEvent("timing", {{"value", FormatString("%i", value)}}); }

void GoogleAnalytics4::SetUserProperty(const std::string& key, const std::string& value) {
  m_UserProperties[key] = value;
}

void GoogleAnalytics4::SetAppName(const std::string& name) {
  m_AppName = name;
  SetUserProperty("app_name", name);
  // Built after the name is stored, since the fallback user agent contains it.
  BuildHeaders();
}

void GoogleAnalytics4::SetAppVersion(const std::string& version) {
  m_AppVersion = version;
  SetUserProperty("app_version", version);
  BuildHeaders();
}

void GoogleAnalytics4::SetScreenResolution(const std::string& text) {
  m_ScreenResolution = text;
  // Appended for the rest of the object's life; a second call would add the parameter again.
  m_BaseQuery += "&sr=" + UrlEncode(text);
}

void GoogleAnalytics4::SetUserLanguage(const std::string& text) {
  m_UserLanguage = text;
  m_BaseQuery += "&ul=" + UrlEncode(text);
}

std::string GoogleAnalytics4::GetUserAgent() const {
  char buffer[1024] = {0};
  DWORD size = sizeof(buffer);
  // A negative result is a failed HRESULT; the agent is then made from name and version, giving
  // "undefined/" before either is set.
  if (ObtainUserAgentString(0, buffer, &size) < 0) return m_AppName + "/" + m_AppVersion;
  return buffer;
}

void GoogleAnalytics4::BuildHeaders() {
  std::string h;
  h += "User-Agent: " + GetUserAgent() + "\n";
  h += "Content-Length: 0\n";
  h += "Content-Type: text/plain; charset=utf-8\n";
  h += "Origin: " + m_Settings.origin + "\n";
  h += "sec-fetch-site: cross-site\n";
  h += "sec-fetch-mode: no-cors\n";
  h += "sec-fetch-dest: empty\n";
  h += "Connection: close\n";
  // Replaces the connection's whole header text, including its default.
  m_pConnection->SetExtraHeaders(h);
}

bool GoogleAnalytics4::IsNumeric(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string GoogleAnalytics4::UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Unsigned, because a negative char would shift to a negative index into kHex. Byte 0xE9
    // becomes %E9.
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}
