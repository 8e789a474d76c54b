// The ranges of the integer settings, one table for the settings module and the renderer, so
// that both take or refuse the same stored values.
#pragma once

#include <string>

#include "Utils/Node.h"

struct SettingRange {
  const char* name;
  int low, high;
};

// The range of a key, also of the numbered per-monitor keys ("ModeWidth2"); null for a key
// without a fixed range.
const SettingRange* SettingRangeOf(const std::string& name);

// Replaces each stored value of a known key that is of another type or out of its range by the
// key's default from defaults (a per-monitor key by monitor 0's; without a default the entry is
// left unset), with a log line.
void CheckStoredSettings(Node& tree, const Node& defaults);
