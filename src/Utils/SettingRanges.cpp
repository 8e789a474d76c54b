#include "Utils/SettingRanges.h"

#include <climits>
#include <cstring>

#include "Utils/CLogFile.h"

namespace {

// A stored value outside its key's range is no setting of this program. Any aspect ratio is
// kept: the dialog shows an unknown one as its first entry and writes it back unchanged unless
// the user picks another, and the renderer keeps the aspect it has for it.
const SettingRange kRanges[] = {
    {"EnableMultiMonitorMode", 0, 1}, {"ShowBlackScreens", 0, 1},        {"ShowFPS", 0, 1},
    {"GammaControl", 0, 100},         {"DisableOnMouseActivate", 0, 1},  {"SoundsVolumePercentage", 0, 100},
    {"MusicVolumePercentage", 0, 100}, {"DisableSound", 0, 1},           {"DisableMusic", 0, 1},
    {"MonitorAspectRatio", INT_MIN, INT_MAX}, {"WidescreenMode", 0, 1},          {"GraphicsQuality", 0, 4},
    {"CameraRockingPercentage", 0, 100}, {"ShowPeople", 0, 1},           {"UsePlaylist", 0, 1},
    {"CurMonitor", 0, 0x7FFFFFFF},    {"UseDesktopRes", 0, 1},           {"ModeWidth", 1, 0x7FFFFFFF},
    {"ModeHeight", 1, 0x7FFFFFFF},    {"ModeFormat", 0, 0x7FFFFFFF}};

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

void CheckStoredSettings(Node& tree, const Node& defaults) {
  for (auto& kv : tree.m_Entries) {
    const SettingRange* r = SettingRangeOf(kv.first);
    Node::Entry& e = kv.second;
    if (!r || e.m_iType == Node::TYPE_UNDEFINED) continue;
    if (e.m_iType == Node::TYPE_INT && e.m_iValue >= r->low && e.m_iValue <= r->high) continue;
    auto d = defaults.m_Entries.find(kv.first);
    if (d == defaults.m_Entries.end()) d = defaults.m_Entries.find(r->name);
    const bool hasDefault = d != defaults.m_Entries.end() && d->second.m_iType == Node::TYPE_INT;
    const std::string value = e.m_iType == Node::TYPE_STRING ? e.m_sValue
                              : e.m_iType == Node::TYPE_INT  ? std::to_string(e.m_iValue)
                                                             : "another type";
    g_Log.Printf("Warning: Setting \"%s\" (%s) is not an integer from %i to %i; %s.\n", kv.first.c_str(),
                 value.c_str(), r->low, r->high, hasDefault ? "using its default" : "ignored");
    e = hasDefault ? d->second : Node::Entry();
  }
}
