// The ranges of the integer settings, one table for the settings module and the renderer, so
// that both take or refuse the same stored values.
#pragma once

#include <string>

#include "Utils/Node.h"

struct SettingRange {
  const char* name;
  int low, high;
  bool clamped = false;  // a value outside is moved to the nearer end, not refused
};

// The range of a key, also of the numbered per-monitor keys ("ModeWidth2"); null for a key
// without a fixed range.
const SettingRange* SettingRangeOf(const std::string& name);

// What a stored value of another type than an integer becomes: the key's default (the settings
// module, which shows and stores a value for every control), or 0 (the renderer, which reads any
// such value as 0).
enum class OtherType { kDefault, kZero };

// Replaces each stored value of a known key that is of another type or out of its range, with a
// log line: one out of range by the key's default from defaults (a per-monitor key by monitor
// 0's; without a default the entry is left unset), or by the nearer end of a clamped range; one of
// another type as otherType says.
void CheckStoredSettings(Node& tree, const Node& defaults, OtherType otherType = OtherType::kDefault);
