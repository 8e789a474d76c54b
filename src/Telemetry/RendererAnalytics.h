// The usage-statistics values shared by both programs under the maker's key.
#pragma once

#include <string>
#include <utility>

// True when "DisableAnalytics" is a readable REG_SZ value, whatever its text.
bool IsAnalyticsDisabled();
// The stored "ClientGuid" (and false), or a new one stored now (and true); an empty text when a
// new one cannot be stored, or none may be made (the registry may have lost the opt-out).
std::pair<std::string, bool> GetOrCreateClientGuid();
// "SessionCount" plus one (1 when missing or not all digits, or when it would pass 2147483647),
// stored back.
int IncrementSessionCount();

class GoogleAnalytics4;
// The user properties of the machine both programs report: "os_version" (when the version is
// known), "country" and "os_language" (when the system tells them).
void SetSystemProperties(GoogleAnalytics4& client);
