// Usage statistics and crash reports, as the programs call them.
#pragma once

#include "Telemetry/CrashReport.h"
#include "Telemetry/GoogleAnalytics4.h"
#include "Telemetry/MiniDump.h"
#include "Telemetry/RendererAnalytics.h"
#include "Telemetry/VideoAdapter.h"
