// The settings module's usage events: a screen view at each opening of the dialog, the web-site
// button's event and "end" at exit, with the renderer's client identifier and session count.
#pragma once

#include <memory>

#include "AdapterList.h"
#include "Telemetry/GoogleAnalytics4.h"

extern std::shared_ptr<GoogleAnalytics4> g_pAnalytics;

void SendSettingsUsageEvent(const AdapterList& lists);
