/*
 * Fills a settings tree with defaults and later writes back what has changed against the tree as
 * it was loaded. The defaults depend partly on AdapterFacts: QueryAdapterFacts sets its
 * capabilities and identifier but not videoMemory, which has to be set separately before
 * LoadDefaults reads it. Saving first builds a smaller tree of differences and hands that to the
 * registry writer. A failed write comes back as a Win32 code, which RegistryWriteErrorText turns
 * into a message.
 */
#include "SettingsStore.h"

#include <climits>
#include <cstring>

#include "DDraw/DDraw.h"
#include "DialogTranslation.h"
#include "Telemetry/VideoAdapter.h"
#include "Utils/CLogFile.h"
#include "Utils/DefaultSettings.h"
#include "Utils/SystemHelpers.h"

const char* const kProductName = "Hollowmere 3D Screensaver";
const char* const kProductKey = "Software\\Orvinde\\Hollowmere 3D Screensaver";

namespace {

bool SameValue(const Node::Entry& a, const Node::Entry& b) {
  // A changed type counts as a changed value, and the switch below may then read the same member
  // of both entries.
  if (a.m_iType != b.m_iType) return false;
  switch (a.m_iType) {
    case Node::TYPE_INT: return a.m_iValue == b.m_iValue;
    case Node::TYPE_FLOAT: return a.m_fValue == b.m_fValue;
    case Node::TYPE_STRING: return a.m_sValue == b.m_sValue;
    // Reached by types without a plain value; Changed deals with subtrees and undefined entries
    // before it calls this.
    default: return true;
  }
}

// The entries of tree that stored lacks or holds otherwise; subtrees the same way.
Node Changed(const Node& tree, const Node& stored) {
  Node out;
  out.m_b64Bit = tree.m_b64Bit;
  // With A=1, B=2 in tree and A=1, B=3 in stored, the result holds just B=2. A key found in stored
  // alone is not visited, so a removal from tree is not passed on.
  for (const auto& kv : tree.m_Entries) {
    const Node::Entry& e = kv.second;
    auto s = stored.m_Entries.find(kv.first);
    if (e.m_iType == Node::TYPE_SUBTREE) {
      if (!e.m_pSubtree) continue;
      // Without a stored subtree the comparison runs against an empty node, so every defined value
      // below counts as changed.
      Node sub = s != stored.m_Entries.end() && s->second.m_pSubtree ? Changed(*e.m_pSubtree, *s->second.m_pSubtree)
                                                                      : Changed(*e.m_pSubtree, Node());
      // An unchanged subtree leaves no entry at all in the result.
      if (sub.m_Entries.empty()) continue;
      Node::Entry& t = out.m_Entries[kv.first] = Node::Entry::Subtree(tree.m_b64Bit);
      *t.m_pSubtree = sub;
      continue;
    }
    if (e.m_iType == Node::TYPE_UNDEFINED) continue;
    if (s != stored.m_Entries.end() && SameValue(e, s->second)) continue;
    out.m_Entries[kv.first] = e;
  }
  return out;
}

}  // namespace

AdapterFacts::AdapterFacts() {
  std::memset(&caps, 0, sizeof(caps));
  std::memset(&identifier, 0, sizeof(identifier));
}

void QueryAdapterFacts(IDirect3D9* d3d, AdapterFacts* facts) {
  std::memset(&facts->caps, 0, sizeof(facts->caps));
  std::memset(&facts->identifier, 0, sizeof(facts->identifier));
  if (!d3d) return;
  // A failed call may have written part of the structure, so it is cleared again: the facts are
  // either whole or zero.
  if (FAILED(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &facts->caps))) std::memset(&facts->caps, 0, sizeof(facts->caps));
  if (FAILED(d3d->GetAdapterIdentifier(0, 0, &facts->identifier)))
    std::memset(&facts->identifier, 0, sizeof(facts->identifier));
}

DWORD QueryVideoMemory(IDirect3D9* d3d) {
  if (d3d) {
    std::string text;
    UINT adapter = 0;
    if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "CurMonitor", text, true)) &&
        text.size() >= 2) {
      // The number starts at the third character; the size test keeps the offset within the
      // string, at most on its terminator. Text without digits there gives 0, which leaves adapter
      // 0 selected.
      const long n = std::strtol(text.c_str() + 2, nullptr, 10);
      if (n > 0 && static_cast<UINT>(n) < d3d->GetAdapterCount()) adapter = static_cast<UINT>(n);
    }
    DWORD memory = 0;
    if (SUCCEEDED(GetVideoMemoryViaWMI(d3d->GetAdapterMonitor(adapter), &memory)) && memory) return memory;
  }
  // Also reached when d3d is given but WMI fails or reports 0 bytes.
  LPDIRECTDRAW7 dd = nullptr;
  if (FAILED(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr)) || !dd) return 0;
  DDSCAPS2 caps;
  std::memset(&caps, 0, sizeof(caps));
  caps.dwCaps = DDSCAPS_VIDEOMEMORY;
  DWORD total = 0, free = 0;
  if (FAILED(dd->GetAvailableVidMem(&caps, &total, &free))) total = 0;
  dd->Release();
  return total;
}

void LoadDefaults(Node& tree, const AdapterFacts& facts) {
  const DWORD ps = facts.caps.PixelShaderVersion;
  // Major version times ten plus minor: 0xFFFF0300 gives 3 * 10 + 0 = 30. Capabilities left at
  // zero give 0.
  const int shader = static_cast<int>((ps >> 8) & 0xFF) * 10 + static_cast<int>(ps & 0xFF);
  // The renderer's own guess: a value the user never touched means the same in both programs.
  const TDefaultSettings guess = GuessDefaultSettings(facts.videoMemory / 1048576, shader, facts.identifier.VendorId);
  const struct {
    const char* name;
    int value;
  } kDefaults[] = {{"EnableMultiMonitorMode", 1}, {"ShowBlackScreens", 1},       {"ShowFPS", 0},
                   {"GammaControl", 50},          {"DisableOnMouseActivate", 1}, {"SoundsVolumePercentage", 50},
                   {"MusicVolumePercentage", 70}, {"DisableSound", 0},           {"DisableMusic", 0},
                   {"MonitorAspectRatio", 4},     {"WidescreenMode", 0},         {"GraphicsQuality", guess.graphicsQuality},
                   {"CameraRockingPercentage", 100}, {"ShowPeople", 1},          {"UseDesktopRes", guess.useDesktopRes},
                   {"ModeWidth", guess.modeWidth},          {"ModeHeight", guess.modeHeight},        {"ModeFormat", guess.modeFormat}};
  // An entry already in the tree is replaced, so stored values must be read in after this call,
  // not before it.
  for (const auto& d : kDefaults) tree.GetEntry(d.name) = Node::Entry(d.value);
}

bool SaveChangedSettings(const Node& tree, const Node& stored, HKEY root, const std::string& subKey,
                         LONG* pError) {
  // Cleared first, so that a code left from an earlier save is not taken for a failure of this
  // one.
  if (pError) *pError = ERROR_SUCCESS;
  return Changed(tree, stored).SaveKey(root, subKey, pError);
}

std::string RegistryWriteErrorText(LONG error) {
  // Rights are the user's to fix; a full or read-only disk is not, and the note would mislead.
  switch (error) {
    case ERROR_DISK_FULL:
      return Translate("Error writing to the system registry: there is no space left on the disk.");
    case ERROR_WRITE_PROTECT:
      return Translate("Error writing to the system registry: the file system is read-only.");
    case ERROR_CANTWRITE:
      return Translate("Error writing to the system registry: the settings file cannot be written.");
    case ERROR_ACCESS_DENIED:  // the reason names the folder's owner and permission
      return Translate("Error writing to the system registry: you may not write to the settings folder.");
    default:
      return Translate("Error writing to the system registry. Please NOTE: You need to have sufficient "
                       "administrative rights to run this program successfully.");
  }
}

LONG Win32CodeOf(HRESULT hr) {
  const DWORD h = static_cast<DWORD>(hr);
  // A result of the Win32 facility carries the code in its low 16 bits: 0x80070005 gives 5,
  // ERROR_ACCESS_DENIED. S_OK would come out as ERROR_CANTWRITE, so pass failed results only.
  return (h & 0xFFFF0000u) == 0x80070000u ? static_cast<LONG>(h & 0xFFFFu) : ERROR_CANTWRITE;
}
