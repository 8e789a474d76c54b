#include "Utils/SettingRanges.h"

#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#include "Utils/CLogFile.h"

namespace {

// A stored value outside its key's range is no setting of this program. Any aspect ratio is
// kept: the dialog shows an unknown one as its first entry and writes it back unchanged unless
// the user picks another, and the renderer keeps the aspect it has for it. The flags that both
// programs read as "non-zero is on" (and ShowPeople, on above 0) take any integer, so that a
// stored 2 or -1 keeps its meaning.
constexpr int kAny = INT_MIN, kAll = INT_MAX;
const SettingRange kRanges[] = {
    {"EnableMultiMonitorMode", kAny, kAll}, {"ShowBlackScreens", kAny, kAll},  {"ShowFPS", kAny, kAll},
    {"GammaControl", 0, 100, true},       {"DisableOnMouseActivate", kAny, kAll}, {"SoundsVolumePercentage", 0, 100},
    {"MusicVolumePercentage", 0, 100},    {"DisableSound", kAny, kAll},        {"DisableMusic", kAny, kAll},
    {"MonitorAspectRatio", kAny, kAll},   {"WidescreenMode", kAny, kAll},            {"GraphicsQuality", 0, 4},
    {"CameraRockingPercentage", 0, 100},  {"ShowPeople", kAny, kAll},                {"UsePlaylist", kAny, kAll},
    {"CurMonitor", 0, 0x7FFFFFFF},        {"UseDesktopRes", kAny, kAll},       {"ModeWidth", 1, 0x7FFFFFFF},
    {"ModeHeight", 1, 0x7FFFFFFF},        {"ModeFormat", 0, 0x7FFFFFFF}};

// The refusals already logged, by key: a second reading of the same stored value (the start reads
// the settings twice) says nothing again; a key that later reads well is forgotten.
std::mutex& SaidLock() {
  static std::mutex* m = new std::mutex();  // lives as long as the process
  return *m;
}
std::map<std::string, std::string>& Said() {
  static auto* said = new std::map<std::string, std::string>();
  return *said;
}

}  // namespace

const SettingRange* SettingRangeOf(const std::string& name) {
  for (const SettingRange& r : kRanges) {
    const size_t n = std::strlen(r.name);
    if (name.compare(0, n, r.name) != 0) continue;
    if (name.size() == n) return &r;
    const bool perMonitor = !std::strncmp(r.name, "UseDesktopRes", n) || !std::strncmp(r.name, "Mode", 4);
    if (perMonitor && name.find_first_not_of("0123456789", n) == std::string::npos) return &r;
  }
  return nullptr;
}

void CheckStoredSettings(Node& tree, const Node& defaults, OtherType otherType) {
  for (auto& kv : tree.m_Entries) {
    const SettingRange* r = SettingRangeOf(kv.first);
    Node::Entry& e = kv.second;
    if (!r || e.m_iType == Node::TYPE_UNDEFINED) continue;
    const bool integer = e.m_iType == Node::TYPE_INT;
    if (integer && e.m_iValue >= r->low && e.m_iValue <= r->high) {
      std::lock_guard<std::mutex> lock(SaidLock());
      Said().erase(kv.first);
      continue;
    }
    const std::string value = e.m_iType == Node::TYPE_STRING ? e.m_sValue
                              : integer                      ? std::to_string(e.m_iValue)
                                                             : "another type";
    bool said = false;
    {
      std::lock_guard<std::mutex> lock(SaidLock());
      auto at = Said().find(kv.first);
      said = at != Said().end() && at->second == value;
      Said()[kv.first] = value;
    }
    auto warn = [&](const std::string& outcome) {
      if (!said)
        g_Log.Printf("Warning: Setting \"%s\" (%s) is not an integer from %i to %i; %s.\n", kv.first.c_str(),
                     value.c_str(), r->low, r->high, outcome.c_str());
    };
    if (integer && r->clamped) {
      const int clamped = e.m_iValue < r->low ? r->low : r->high;
      warn("using " + std::to_string(clamped));
      e = Node::Entry(clamped);
      continue;
    }
    if (!integer && otherType == OtherType::kZero) {
      warn("reading it as 0");
      e = Node::Entry(0);
      continue;
    }
    auto d = defaults.m_Entries.find(kv.first);
    if (d == defaults.m_Entries.end()) d = defaults.m_Entries.find(r->name);
    const bool hasDefault = d != defaults.m_Entries.end() && d->second.m_iType == Node::TYPE_INT;
    warn(hasDefault ? "using its default" : "ignored");
    e = hasDefault ? d->second : Node::Entry();
  }
}
