// Renderer settings: defaults and registry, display mode, texture states, font scale,
// language, names and build hash.
#include <algorithm>
#include <cstring>

#include "D3DApplication/CScreensaverApp.h"
#include "Sound/CMusicPlayer.h"
#include "Utils/CTimer.h"
#include "Utils/DXUtil.h"
#include "D3DX9/DxErr.h"
#include "Graphics/CDeviceStateCache.h"
#include "Graphics/RenderToTexture.h"
#include "Scene/Scene.h"
#include "Utils/CLanguageTable.h"
#include "Utils/CLogFile.h"
#include "Utils/FormatString.h"
#include "Utils/SettingRanges.h"
#include "Utils/SystemHelpers.h"
#include "Windows/AnsiCodePage.h"

// Builds the settings in layers and applies them to the display mode, texture filters, font and
// language. ReadSettings empties m_Settings, sets defaults, loads the registry over them, checks
// the result and keeps a copy in m_ReadSettings. The copy is needed because m_Settings can change
// during the run, as when InitSounds turns sound off after a failure. ReloadSettings compares the
// old copy with the new one, both reduced by EffectiveSettings to what the renderer would use,
// applies what it can at once and returns the rest as pending. InitApplication must read the
// settings before SelectDisplayMode takes the mode from them.
int CScreensaverApp::ReadSettings() {
  ++m_nSettingsReads;
  g_Log.Printf("Reading m_Settings\n");
  // A value the store no longer holds reads as its default, also one without a default of its own.
  m_Settings = Node();
  SetDefaultSettings();
  if (m_Settings.Exists("GraphicsQuality", Node::TYPE_INT))
    g_Log.Printf("Autodetected graphics quality: %i\n", GetIntSetting("GraphicsQuality"));
  const std::string key = ProductKey().substr(0, 199);
  // Copied before LoadKey overwrites the defaults, because the check below needs them for
  // comparison.
  const Node defaults = m_Settings;
  if (!m_Settings.LoadKey(HKEY_LOCAL_MACHINE, key)) g_Log.Printf("Warning: Can't load m_Settings!\n");
  // The dialog's own checks: a value it would never store is refused the same way here; one of
  // another type reads as 0, as every integer setting of the renderer does.
  CheckStoredSettings(m_Settings, defaults, OtherType::kZero);
  m_ReadSettings = m_Settings;
  return 0;
}

// Overwrites without looking at what is there, so it has to run before the registry is loaded or
// it would undo stored values. An integer setting that is neither listed here nor stored reads as
// 0 through IntSettingOf.
void CScreensaverApp::SetDefaultSettings() {
  static const struct {
    const char* name;
    int value;
  } kDefaults[] = {{"EnableMultiMonitorMode", 1}, {"ShowBlackScreens", 1},       {"ShowFPS", 0},
                   {"GammaControl", 50},          {"DisableOnMouseActivate", 1}, {"SoundsVolumePercentage", 100},
                   {"MusicVolumePercentage", 100}, {"DisableSound", 0},          {"DisableMusic", 0},
                   {"MonitorAspectRatio", 4},     {"WidescreenMode", 0},         {"HighQualityTextures", 1}};
  for (const auto& d : kDefaults) m_Settings.GetEntry(d.name) = Node::Entry(d.value);
}

HRESULT CScreensaverApp::InitApplication() {
  ReadSettings();
  if (m_Settings.Exists("GraphicsQuality", Node::TYPE_INT))
    g_Log.Printf("Setting graphics quality: %i\n", GetIntSetting("GraphicsQuality"));
  // Creates the entry with 0, full screen, only when the tuning data has none; a value already
  // present is kept.
  if (!m_Tuning.HasValue("Windowed")) *m_Tuning.Get("Windowed", 0.0f) = 0.0f;
  m_bWindowed = static_cast<int>(*m_Tuning.Get("Windowed"));
  // Exclusive full screen cannot draw inside another window, so a wallpaper or a host window
  // overrides the tuning value.
  if (m_bWallpaperMode || m_hHostWindow) {
    g_Log.Printf("Switching to windowed mode\n");
    m_bWindowed = 1;
  }
  SelectDisplayMode(m_dwCurMonitor);
  return S_OK;
}

// Finds the mode for adapter n from the settings, checks it against the list of the adapter's
// first device and stores its index in dwCurrentMode. An n beyond the adapters is ignored. Both
// the settings and the adapter list must be filled before the call.
void CScreensaverApp::SelectDisplayMode(DWORD n) {
  if (n >= m_dwNumAdapters) return;
  D3DAdapterInfo& adapter = m_Adapters[n];
  adapter.dwCurrentDevice = 0;
  const std::string idx = FormatString("%i", static_cast<int>(n));
  auto read = [&](const char* base) {
    // The adapter's own entry is asked for first, with the common name as the alternative: for
    // adapter 1 that is ModeWidth1, then ModeWidth. An entry that is not an integer reads as 0.
    Node::Entry& e = m_Settings.GetEntryOr(base + idx, base);
    return e.m_iType == Node::TYPE_INT ? e.m_iValue : 0;
  };
  const int useDesktop = read("UseDesktopRes");
  DWORD width = static_cast<DWORD>(read("ModeWidth"));
  DWORD height = static_cast<DWORD>(read("ModeHeight"));
  D3DFORMAT format = static_cast<D3DFORMAT>(read("ModeFormat"));
  // A wallpaper takes the desktop's mode whatever UseDesktopRes says.
  const bool desktop = useDesktop != 0 || m_bWallpaperMode;
  D3DDISPLAYMODE dm;
  // Without a Direct3D object the desktop mode is never filled in; zeroing makes it 0x0 instead of
  // random stack contents.
  std::memset(&dm, 0, sizeof(dm));
  if (m_pD3D) m_pD3D->GetAdapterDisplayMode(adapter.uOrdinal, &dm);
  if (desktop) {
    width = dm.Width;
    height = dm.Height;
    format = dm.Format;
  }
  D3DDeviceInfo& dev = adapter.devices[0];
  bool found = false;
  for (DWORD m = 0; m < dev.dwNumModes && !found; ++m) {
    const D3DModeInfo& mi = dev.modes[m];
    // Width, height and format must all match; the refresh rate is not compared.
    if (mi.Width == width && mi.Height == height && mi.Format == format) found = true;
  }
  if (!found && !desktop) {
    // A configured mode the adapter does not offer falls back to the desktop's mode, not to the
    // smallest one.
    g_Log.Printf("Warning: Settings \"ModeWidth\", \"ModeHeight\" and \"ModeFormat\" of monitor %u (%ux%ux%s) name a "
                 "mode the adapter does not offer; using the desktop's mode.\n",
                 static_cast<unsigned>(n), width, height, GetFormatName(format));
    width = dm.Width;
    height = dm.Height;
    format = dm.Format;
  }
  dev.dwCurrentMode = FindModeIndex(n, width, height, format);

  const char* monitorName = "";
  // The first monitor attached to this adapter gives the name for the log; if there is none, the
  // name stays empty.
  for (DWORD i = 0; i < m_dwNumMonitors; ++i)
    if (m_Monitors[i].nAdapter == static_cast<int>(n)) {
      monitorName = m_Monitors[i].szMonitorDesc;
      break;
    }
  g_Log.Printf("Monitor %s:\n", monitorName);
  g_Log.Printf(desktop ? "Setting desktop resolution: %ux%ux%s\n" : "Setting video mode: %ux%ux%s\n", width, height,
               GetFormatName(format));
  // The mode is already chosen and stored by now; only the format listings below need Direct3D.
  if (!m_pD3D) return;
  g_Log.Printf("Supported texture formats for %s:\n", GetFormatName(format));
  LogTextureFormats(0, format);
  g_Log.Printf("Supported depth/stencil buffer formats for %s:\n", GetFormatName(format));
  LogDepthFormats(format);
  g_Log.Printf("Supported render target texture formats for %s:\n", GetFormatName(format));
  LogTextureFormats(D3DUSAGE_RENDERTARGET, format);
  g_Log.Printf("\n");
}

// Sets the filters and the basic render states from the device's capabilities. It needs a device
// and a filled m_DeviceCaps. ReloadSettings calls it again in the middle of a run, so it must not
// rely on being called once, and any render state changed here also takes effect at that moment.
void CScreensaverApp::ApplyTextureSettings() {
  CDeviceStateCache* c = GetDeviceStateCache();
  const bool aniso = GetIntSetting("DisableAnisotropicFiltering") == 0;
  const DWORD caps = m_DeviceCaps.TextureFilterCaps;
  for (DWORD s = 0; s < 8; ++s) {
    // Takes the best filter that is both wanted and supported. With anisotropic filtering wanted
    // but only linear reported, the sampler gets linear; when none of the three is reported, it
    // keeps its previous filter. The minifying filter below is chosen separately in the same way.
    if (aniso && (caps & D3DPTFILTERCAPS_MAGFANISOTROPIC))
      c->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_ANISOTROPIC);
    else if (caps & D3DPTFILTERCAPS_MAGFLINEAR)
      c->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    else if (caps & D3DPTFILTERCAPS_MAGFPOINT)
      c->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    if (aniso && (caps & D3DPTFILTERCAPS_MINFANISOTROPIC))
      c->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
    else if (caps & D3DPTFILTERCAPS_MINFLINEAR)
      c->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    else if (caps & D3DPTFILTERCAPS_MINFPOINT)
      c->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  }
  if (m_DeviceCaps.TextureCaps & D3DPTEXTURECAPS_MIPMAP) {
    // Only the first adapter's device id is looked at; with no adapter it is 0, which is not in
    // the list.
    const DWORD id = m_dwNumAdapters ? m_Adapters[0].d3dAdapterIdentifier.DeviceId : 0;
    const bool badLinear = id == 0x20 || id == 0x28 || id == 0x29 || id == 0x2C || id == 0x2D || id == 0xA0;
    // A listed device gets point filtering between mip levels even though it reports linear: id
    // 0x28 with both capabilities ends in the second branch.
    if ((caps & D3DPTFILTERCAPS_MIPFLINEAR) && !badLinear) {
      for (DWORD s = 0; s < 8; ++s) c->SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    } else if (caps & D3DPTFILTERCAPS_MIPFPOINT) {
      for (DWORD s = 0; s < 8; ++s) c->SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    }
  }
  // A scaled world matrix also scales the normals, and lighting would come out too bright or too
  // dark without this.
  c->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  c->SetRenderState(D3DRS_DITHERENABLE, FALSE);
  c->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
  c->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  c->SetRenderState(D3DRS_LIGHTING, TRUE);
  c->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  // Source alpha over inverse source alpha is ordinary transparency: alpha 1 replaces the target,
  // alpha 0 leaves it as it was.
  c->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  c->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  c->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  c->SetRenderState(D3DRS_FOGENABLE, FALSE);
  c->SetRenderState(D3DRS_CLIPPING, TRUE);
  c->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
  // Together with GREATER and a reference of 0 this drops fully transparent pixels before they
  // write colour or depth, so they cannot hide what is drawn behind them later.
  c->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  c->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  c->SetRenderState(D3DRS_ALPHAREF, 0);
  const int mips = static_cast<int>(*m_Tuning.Get("MipMapNumber"));
  for (int& n : g_MipLevelCounts) n = mips;
}

// Loads the overlay font and works out the text scale. The back buffer size and m_fScaleY must be
// known first, and the result is used by Render and the tuning panel.
void CScreensaverApp::InitFont() {
  bool loaded;
  if (GetLanguage() == "ru") {
    loaded = m_Font.LoadFromResource("rusfont.fnt");
  } else {
    // A font file on disk takes precedence over the built-in one; the Russian font comes from the
    // resources alone.
    loaded = m_Font.LoadFromFile("newfont.fnt") || m_Font.LoadFromResource("newfont.fnt");
  }
  if (!loaded) g_Log.Printf("Warning: the overlay font could not be loaded\n");
  // Without a font the scale is worked out for 15-pixel lines; nothing is drawn then.
  const int fontLine = m_Font.GetLineHeight();
  const float lineHeight = static_cast<float>(fontLine > 0 ? fontLine : 15);
  const float factor = TextScaleForWidth(m_BackBufferDesc.Width);
  m_fTextScale = m_fScaleY * 15.0f / lineHeight * factor;
  m_TextColor = D3DXCOLOR(110 / 255.0f, 110 / 255.0f, 110 / 255.0f, 1.0f);
  m_Text.SetFont(&m_Font);
}

// Reads the registry directly and not m_Settings, so it does not depend on ReadSettings. InitFont
// and Translate both call it, and an unknown value is logged at each call.
std::string CScreensaverApp::GetLanguage() {
  std::string value;
  ReadRegistryString(HKEY_LOCAL_MACHINE, ProductKey(), "Language", value, true);
  if (value == "3: de") return "de";
  if (value == "3: fr") return "fr";
  if (value == "3: ru") return "ru";
  // "3: " or "3: en" is English as asked; anything else is no language of this program.
  if (!value.empty() && value != "3: " && value != "3: en")
    g_Log.Printf("Warning: Setting \"Language\" (%s) is no language of this program; using English.\n",
                 value.c_str());
  return "en";
}

std::string CScreensaverApp::Translate(const std::string& text) {
  // The language is chosen at the first translation and kept, so a later change of the registry
  // value has no effect on the texts of this run.
  if (!m_bLanguageSelected) {
    m_bLanguageSelected = true;
    g_LanguageTable.SetLanguage(GetLanguage());
    g_LanguageTable.SetTextBlock("Screensaver");
    // The texts are in the language's code page: the system's, as a Windows of that language has it.
    if (g_LanguageTable.GetCodePage()) SetAnsiCodePage(g_LanguageTable.GetCodePage());
  }
  return g_LanguageTable.TranslateOrKeep(text);
}

// Reads the hash from the program's resources once and keeps it. If the resource is missing or
// empty, the string stays empty and the next call looks again.
std::string CScreensaverApp::GetBuildHash() {
  if (m_strBuildHash.empty()) {
    HRSRC res = FindResourceA(nullptr, "BUILDHASH", RT_RCDATA);
    if (res) {
      const char* data = static_cast<const char*>(LockResource(LoadResource(nullptr, res)));
      const DWORD size = SizeofResource(nullptr, res);
      // Resource data need not end in a zero, so the search is limited to its size. 40 bytes
      // without a zero give 40 characters; with a zero at position 32 they give 32.
      const void* zero = std::memchr(data, 0, size);
      m_strBuildHash.assign(data, zero ? static_cast<const char*>(zero) - data : size);
    }
  }
  return m_strBuildHash;
}

int CScreensaverApp::IntSettingOf(const Node& settings, const std::string& name) {
  // Searching with find leaves the node unchanged, where an index access would add the missing
  // name. A missing entry and one of another type both give 0.
  const auto it = settings.m_Entries.find(name);
  return it != settings.m_Entries.end() && it->second.m_iType == Node::TYPE_INT ? it->second.m_iValue : 0;
}

namespace {

int IntOf(const Node& settings, const std::string& name) { return CScreensaverApp::IntSettingOf(settings, name); }

// Tells a stored 0 from a missing value, which IntOf cannot do.
bool HasInt(const Node& settings, const std::string& name) { return settings.Exists(name, Node::TYPE_INT); }

}  // namespace

// Reduces a settings node to name and text pairs that differ only when the renderer would behave
// differently: DisableSound 1 and 5 both become "1". The result also depends on this object's
// mode, monitors and devices, so two nodes are comparable only while those stay the same.
// ReloadSettings picks its action by these names, so a new one needs a branch there or it goes to
// ApplySceneSetting and perhaps to the pending list.
std::map<std::string, std::string> CScreensaverApp::EffectiveSettings(const Node& s) {
  std::map<std::string, std::string> v;
  auto put = [&](const char* name, int value) { v[name] = std::to_string(value); };
  // Read where they are used, frame by frame.
  put("DisableOnMouseActivate", IntOf(s, "DisableOnMouseActivate") != 0);
  put("SoundsVolumePercentage", IntOf(s, "SoundsVolumePercentage"));
  put("MusicVolumePercentage", IntOf(s, "MusicVolumePercentage"));
  put("GammaControl", IntOf(s, "GammaControl"));
  put("MonitorAspectRatio", IntOf(s, "MonitorAspectRatio"));
  put("DisableAnisotropicFiltering", IntOf(s, "DisableAnisotropicFiltering") != 0);
  // Without the F key the frame-rate line follows nothing stored.
  if (!m_bFPSLocked) put("ShowFPS", IntOf(s, "ShowFPS") != 0);
  if (m_bWallpaperMode) {
    // Here a negative value counts as off, unlike the switches that are compared with zero.
    put("SoundsInWallpaper", IntOf(s, "SoundsInWallpaper") > 0);
    put("MusicInWallpaper", IntOf(s, "MusicInWallpaper") > 0);
  }
  // The texture sizes: the quality when there is one, else the older switch.
  if (HasInt(s, "GraphicsQuality"))
    put("GraphicsQuality", IntOf(s, "GraphicsQuality"));
  else
    put("HighQualityTextures", IntOf(s, "HighQualityTextures"));
  put("DisableSound", IntOf(s, "DisableSound") != 0);
  put("DisableMusic", IntOf(s, "DisableMusic") != 0);
  put("DisableMonitorSleep", IntOf(s, "DisableMonitorSleep") != 0);

  // The monitor as the frame's start takes it: one this machine lacks is the first.
  const DWORD usable = std::min(m_dwNumMonitors, m_dwNumAdapters);
  // The cast turns a negative number into a huge one, so -1 fails the range test below just as 5
  // does on a machine with two monitors, and both become 0.
  const DWORD stored = static_cast<DWORD>(IntOf(s, "CurMonitor"));
  const DWORD monitor = stored < usable ? stored : 0;
  put("CurMonitor", static_cast<int>(monitor));
  if (m_dwNumMonitors > 1) {
    const D3DAdapterInfo& a = m_Adapters[monitor];
    // Running on several monitors takes a device that belongs to a group of adapters. Without one
    // the switch has no effect, and changing it is not reported.
    const bool group = a.devices[a.dwCurrentDevice].d3dCaps.NumberOfAdaptersInGroup > 1;
    put("EnableMultiMonitorMode", group && IntOf(s, "EnableMultiMonitorMode") != 0);
    put("ShowBlackScreens", IntOf(s, "ShowBlackScreens") != 0);
  }
  // The leading number says which setting is in force: 2 for the level, 1 or 0 for the older
  // switch. Switching from one to the other therefore counts as a change even when the second
  // number is equal.
  if (HasInt(s, "AntialisingLevel"))
    v["Antialiasing"] = "2, " + std::to_string(IntOf(s, "AntialisingLevel"));
  else
    v["Antialiasing"] = std::to_string(IntOf(s, "EnableAntialiasing") != 0 ? 1 : 0) + ", " +
                        std::to_string(IntOf(s, "AntialiasingQualityLevel"));

  // The full-screen modes; the wallpaper always takes the desktop's.
  if (!m_bWallpaperMode) {
    for (DWORD n = 0; n < m_dwNumAdapters; ++n) {
      const std::string idx = std::to_string(n);
      // Falls back from the adapter's own name to the common one, in the same order as
      // SelectDisplayMode, so that the comparison sees the mode which would be chosen.
      auto read = [&](const std::string& base) { return IntOf(s, HasInt(s, base + idx) ? base + idx : base); };
      // With the desktop's resolution in use the stored size is left out, so editing ModeWidth
      // then changes nothing.
      v["Mode" + idx] = read("UseDesktopRes") != 0 ? std::string("desktop")
                                                   : FormatString("%ix%ix%i", read("ModeWidth"), read("ModeHeight"),
                                                                  read("ModeFormat"));
    }
  }
  return v;
}

namespace {

// Puts a comma between items: "a" and "b" give "a, b", and an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& items) {
  std::string s;
  for (const std::string& item : items) s += (s.empty() ? "" : ", ") + item;
  return s;
}

}  // namespace

// Reads the settings again and acts on each difference. A name with a branch of its own, or one
// that ApplySceneSetting accepts, is dealt with during the run; the others become pending. A
// pending change restarts a running wallpaper, waits for the start of a stopped one, and otherwise
// is only logged.
CScreensaverApp::SettingsReload CScreensaverApp::ReloadSettings() {
  // A copy, because ReadSettings replaces m_ReadSettings.
  const Node before = m_ReadSettings;
  ReadSettings();
  const std::map<std::string, std::string> was = EffectiveSettings(before);
  const std::map<std::string, std::string> now = EffectiveSettings(m_ReadSettings);
  SettingsReload r;
  // Only names in the new map are visited. When GraphicsQuality disappears, the change shows
  // through the name that replaces it, as "HighQualityTextures - -> 1"; the dash stands for no
  // earlier value.
  for (const auto& kv : now) {
    const auto old = was.find(kv.first);
    if (old != was.end() && old->second == kv.second) continue;
    const std::string& name = kv.first;
    r.changed.push_back(name + " " + (old == was.end() ? "-" : old->second) + " -> " + kv.second);
    if (name == "DisableOnMouseActivate" || name == "SoundsVolumePercentage") {
      // Both are read where they are used.
    } else if (name == "MusicVolumePercentage") {
      // During the first seconds the fade-in reads it; later the player keeps what it was given.
      if (m_pMusicPlayer && m_bMusicOn && !m_bMonitorOff && m_pGlobalTimer && m_pGlobalTimer->GetTime() >= 3.0)
        m_pMusicPlayer->SetVolume(GetIntSetting("MusicVolumePercentage"));
    } else if (name == "GammaControl") {
      ApplyGammaSetting(true);
    } else if (name == "MonitorAspectRatio") {
      m_fMonitorAspect = GetMonitorAspectRatio();
    } else if (name == "ShowFPS") {
      m_bShowFPS = GetIntSetting("ShowFPS") != 0 ? 1 : 0;
    } else if (name == "DisableAnisotropicFiltering") {
      if (m_pd3dDevice) ApplyTextureSettings();
    } else if (name == "SoundsInWallpaper") {
      // The wallpaper switches are asked for again and not taken from the text in the map, since
      // m_Settings already holds the new values.
      SwitchSoundsInWallpaper(IsSoundsInWallpaperOn());
    } else if (name == "MusicInWallpaper") {
      SwitchMusicInWallpaper(IsMusicInWallpaperOn());
    } else if (!ApplySceneSetting(name)) {
      // Textures, sounds, the device and the scene's packs are made at the start.
      r.pending.push_back(name);
    }
  }
  g_Log.Printf("Settings reloaded: %s\n", r.changed.empty() ? "nothing changed" : Joined(r.changed).c_str());
  if (r.pending.empty()) return r;
  if (m_bWallpaperMode && !m_bTestingMode && m_bWallpaperStopped) {
    // A stopped wallpaper stays stopped: its Start makes the new renderer.
    g_Log.Printf("Settings that apply when the wallpaper starts again: %s\n", Joined(r.pending).c_str());
    m_bRestartAtStart = true;
  } else if (m_bWallpaperMode && !m_bTestingMode) {
    g_Log.Printf("Settings that need a new start: %s\n", Joined(r.pending).c_str());
    RestartWallpaper();
  } else {
    // The screensaver ends at the next input and reads them then; the testing mode's pictures
    // count from its own start.
    g_Log.Printf("Settings that apply at the next start: %s\n", Joined(r.pending).c_str());
  }
  return r;
}
