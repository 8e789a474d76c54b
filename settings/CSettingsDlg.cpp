/*
 * Edits a tree of named settings through one modal dialog and writes them to the registry on OK.
 * LoadSettings lays the stored values over the defaults in m_Tree, OnInitDialog fills the controls
 * from it, and the handlers write each change back to the tree, so the tree and not the controls
 * is what gets saved. m_Stored keeps the values as they were read, for the save to compare with.
 * Direct3D supplies the adapters and modes in m_List, and modes are kept per monitor. The system
 * services go through SettingsEnvironment, so they can be replaced.
 */
#include "CSettingsDlg.h"

#include <cstring>

#include "CPlaylistDlg.h"
#include "Dialogs/Dialogs.h"
#include "DialogTranslation.h"
#include "ModuleLog.h"
#include "RendererNotification.h"
#include "SettingsAnalytics.h"
#include "Utils/CLogFile.h"
#include "Utils/FormatString.h"
#include "Utils/SystemHelpers.h"
#include "Windows/AnsiCodePage.h"
#include "Windows/RegistryNotices.h"

namespace {

enum {
  kUseDesktop = 1012, kModes = 1001, kExitOnMouse = 1023, kVisit = 6, kGammaLabel = 1042, kGamma = 1043,
  kBlankScreens = 1013, kMonitors = 1002, kAspect = 1058, kWidescreen = 1059, kMusicLabel = 1045,
  kEnableMusic = 1032, kMusic = 1044, kEditPlaylist = 4, kPlayMyMusic = 1069, kEnableSounds = 1022,
  kSoundsLabel = 1046, kSounds = 1047, kQuality = 1076, kCharacters = 1024
};

// One row of the aspect list: the text to translate and the value MonitorAspectRatio holds for it.
// The value is not the row number: "Autodetect" is the sixth row but has the value 4, and the
// fifth row has 5. The handlers therefore read the item data, not the index.
struct AspectEntry {
  const char* text;
  int data;
};
const AspectEntry kAspects[] = {{"5:4 (most LCDs 17-19\")", 0},
                                {"4:3 (CRT, most LCDs 15, 20-21\")", 1},
                                {"16:9 (widescreen LCDs)", 2},
                                {"16:10 (most widescreen LCDs)", 3},
                                {"21:9 (ultra widescreen LCDs)", 5},
                                {"Autodetect", 4}};

// The object DialogProc works for, or null; set before the box is created, since WM_INITDIALOG
// arrives while DialogBoxParamA is still running.
CSettingsDlg* s_pRunning = nullptr;

}  // namespace

SettingsEnvironment SettingsEnvironment::System() {
  SettingsEnvironment e;
  e.createDirect3D = [] { return Direct3DCreate9(D3D_SDK_VERSION); };
  e.monitors = MonitorQueries::System();
  // ShellExecuteA reports success by a value above 32; smaller ones are error codes.
  e.openPage = [](const std::string& page) {
    return reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, nullptr, page.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
  };
  e.notifyRenderer = NotifyRendererReload;
  // The text is replaced only after IDOK, so a cancelled edit leaves the caller's playlist as it
  // was.
  e.editPlaylist = [](HWND owner, std::string* playlist) {
    CPlaylistDlg dlg;
    if (dlg.DoModal(owner, *playlist) != IDOK) return false;
    *playlist = dlg.Playlist();
    return true;
  };
  return e;
}

CSettingsDlg::CSettingsDlg(SettingsEnvironment environment) : m_Env(std::move(environment)) {}

// Returns 1 only when a save was tried and failed. Cancel, a good save and a box that could not be
// made all give 0, as the result of DialogBoxParamA is not used.
INT_PTR CSettingsDlg::DoModal(HWND owner, LPARAM init) {
  CSettingsDlg* previous = s_pRunning;
  s_pRunning = this;
  m_bSaveFailed = false;
  DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kTemplateId), owner, DialogProc, init);
  s_pRunning = previous;
  return m_bSaveFailed ? 1 : 0;
}

INT_PTR CALLBACK CSettingsDlg::DialogProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  CSettingsDlg* self = s_pRunning;
  if (!self) return FALSE;
  switch (msg) {
    case WM_INITDIALOG:
      self->m_hWnd = hDlg;
      return self->OnInitDialog();
    case WM_COMMAND:
      // The bool tells the dialog manager whether the command was handled.
      return self->OnCommand(LOWORD(wParam), HIWORD(wParam));
    case WM_HSCROLL:
      self->OnSlider(static_cast<int>(lParam));
      return TRUE;
    case WM_CLOSE:
      // Closing drops the changes: they are only in m_Tree, which the next LoadSettings rebuilds.
      EndDialog(hDlg, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

int CSettingsDlg::Int(const char* key) { return m_Tree.GetEntry(key).m_iValue; }
// Changes the tree in memory only; the registry is not touched before SaveSettings.
void CSettingsDlg::SetInt(const char* key, int value) { m_Tree.GetEntry(key) = Node::Entry(value); }
bool CSettingsDlg::Checked(int id) const { return IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED; }
void CSettingsDlg::Check(int id, bool on) { CheckDlgButton(m_hWnd, id, on ? BST_CHECKED : BST_UNCHECKED); }
void CSettingsDlg::Enable(int id, bool on) { EnableDlgItem(m_hWnd, id, on); }

// The format is translated before the value is put in, so every translation has to keep one
// integer placeholder.
void CSettingsDlg::SetLabel(int id, const char* format, int value) {
  SetDlgItemTextA(m_hWnd, id, FormatString(Translate(format).c_str(), value).c_str());
}

void CSettingsDlg::SetGammaLabel(int value) {
  // Maps the slider's 0 to 100 onto 0.50 to 1.50: position 50 shows 1.00, position 75 shows 1.25.
  const float gamma = static_cast<float>(value) / 100.0f + 0.5f;
  SetDlgItemTextA(m_hWnd, kGammaLabel,
                  FormatString(Translate("Gamma control: %.2f").c_str(), static_cast<double>(gamma)).c_str());
}

// The order matters: the defaults depend on the adapter facts, and the stored values must be
// loaded after the defaults to override them. The steps before the playlist give three trees:
// m_Defaults without stored values, m_Stored with nothing else, and m_Tree with both. d3d can be
// null when Direct3D is not available.
void CSettingsDlg::LoadSettings(IDirect3D9* d3d) {
  QueryAdapterFacts(d3d, &m_Facts);
  m_Facts.videoMemory = QueryVideoMemory(d3d);
  m_Tree = Node();
  LoadDefaults(m_Tree, m_Facts);
  m_Defaults = m_Tree;
  m_Stored = Node();
  // Loaded into an empty tree, so it holds no default and a save can tell what the registry really
  // had.
  m_Stored.LoadKey(HKEY_LOCAL_MACHINE, kProductKey);
  m_Tree.LoadKey(HKEY_LOCAL_MACHINE, kProductKey);
  // Has to follow the load, since it is the stored values that are checked against the defaults.
  CheckStoredSettings(m_Tree, m_Defaults);
  // The playlist is kept outside the tree, with its own flag. Emptying it first keeps the text of
  // an earlier run from lingering when none is stored.
  m_Playlist.clear();
  m_bPlaylistEdited = false;
  ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "PlayList", m_Playlist, true);
}

// Tries both writes, so a failure of the settings does not keep an edited playlist from being
// stored. One message box covers both.
void CSettingsDlg::SaveSettings() {
  LONG error = ERROR_SUCCESS;
  bool saved = SaveChangedSettings(m_Tree, m_Stored, HKEY_LOCAL_MACHINE, kProductKey, &error);
  if (m_bPlaylistEdited) {
    const HRESULT hr = WriteRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "PlayList", m_Playlist, true);
    if (FAILED(hr)) {
      g_Log.Printf("Error: Can't store the playlist.\n");
      TakeModuleRefusals();  // said in the box below
      // Keeps the first failure: the playlist's code is reported only if the settings themselves
      // were saved.
      if (saved) error = Win32CodeOf(hr);
      saved = false;
    }
  }
  if (saved) return;
  // DoModal turns this into its result, as the box closes after OK even when saving failed.
  m_bSaveFailed = true;
  const std::string reason = Platform::RegistryWriteFailure();
  ShowError(m_hWnd, RegistryWriteErrorText(error) + (reason.empty() ? std::string() : "\n\n" + reason));
}

// Asks Direct3D for the desktop mode of this moment and falls back on the one recorded when the
// list was built. An adapter index outside the list gives an all-zero mode, so callers must cope
// with a zero width and height.
D3DDISPLAYMODE CSettingsDlg::DesktopMode(int adapter) {
  D3DDISPLAYMODE mode;
  std::memset(&mode, 0, sizeof(mode));
  if (adapter < 0 || adapter >= static_cast<int>(m_List.adapters.size())) return mode;
  // A new object each time, because the one OnInitDialog used is released once the list is built.
  IDirect3D9* d3d = m_Env.createDirect3D ? m_Env.createDirect3D() : nullptr;
  // The adapter's ordinal goes to Direct3D, not its place in the list. A null d3d ends the test
  // before the call.
  if (!d3d || FAILED(d3d->GetAdapterDisplayMode(m_List.adapters[static_cast<size_t>(adapter)].uOrdinal, &mode)))
    mode = m_List.adapters[static_cast<size_t>(adapter)].d3ddmDesktop;
  if (d3d) d3d->Release();
  return mode;
}

// What the store's notices say became of the user's settings, in a sentence of the user's language.
static std::string SetAsideSummary(const std::string& notices) {
  // Both searches depend on the exact wording of the notices. If a phrase changes where the
  // notices are written, it must change here too, or another of the four sentences is chosen
  // without any error.
  const bool someRead = notices.find("could be read from it") != std::string::npos;
  if (notices.find("without writing it") != std::string::npos) {
    return someRead ? Translate("The settings file could not be read as a whole and could not be set aside; the "
                                "settings that could be read from it are shown, and changes are not saved.")
                    : Translate("The settings file cannot be read; the settings start from their defaults and "
                                "changes are not saved.");
  }
  return someRead ? Translate("The settings file could not be read as a whole and was set aside; the settings "
                              "that could be read from it are kept.")
                  : Translate("The settings file could not be read and was set aside; the settings start from "
                              "their defaults.");
}

// Works in a fixed order: language, settings, adapters, controls. The texts need the language, the
// adapter list is built with the loaded settings, and the controls need both.
BOOL CSettingsDlg::OnInitDialog() {
  CLanguageTable& table = ModuleLanguageTable();
  const std::string language = ReadUiLanguage();
  table.SetLanguage(language);
  Dialogs::SetToolkitLanguage(language);  // the file chooser's own texts
  // The texts are in the language's code page: the system's, as a Windows of that language has it.
  if (table.GetCodePage()) SetAnsiCodePage(table.GetCodePage());
  table.SetTextBlock(kDialogTextBlock);
  TranslateWindow(table, m_hWnd);

  IDirect3D9* d3d = m_Env.createDirect3D ? m_Env.createDirect3D() : nullptr;
  LoadSettings(d3d);
  // A store that had to be set aside (here or in the renderer) is told where the user looks, once,
  // with the stored values the dialog refused.
  const std::string setAside = Platform::TakeRegistrySetAsideNotices();
  ShowModuleRefusals(m_hWnd, setAside.empty() ? std::string() : SetAsideSummary(setAside) + "\n\n" + setAside);
  BuildAdapterList(d3d, m_Tree, &m_List, m_Env.monitors);
  // DesktopMode creates its own object later, so nothing after this needs d3d.
  if (d3d) d3d->Release();
  if (!m_List.adapters.empty()) SendSettingsUsageEvent(m_List);

  // The setting is stored the other way round: a tick means "do exit", which is
  // DisableOnMouseActivate 0.
  Check(kExitOnMouse, Int("DisableOnMouseActivate") == 0);

  // Without support for a full-screen gamma ramp the slider and its label are greyed, but they
  // still show the stored value.
  const bool gamma = (m_Facts.caps.Caps2 & D3DCAPS2_FULLSCREENGAMMA) != 0;
  Enable(kGamma, gamma);
  Enable(kGammaLabel, gamma);
  // TBM_SETRANGE takes the minimum in the low word and the maximum in the high word. It comes
  // before the position, which is limited to the range in force.
  SendDlgItemMessageA(m_hWnd, kGamma, TBM_SETRANGE, TRUE, MAKELONG(0, 100));
  SendDlgItemMessageA(m_hWnd, kGamma, TBM_SETPOS, TRUE, Int("GammaControl"));
  SetGammaLabel(Int("GammaControl"));

  Check(kWidescreen, Int("WidescreenMode") != 0);
  UpdateWidescreen(Int("MonitorAspectRatio"));
  SendDlgItemMessageA(m_hWnd, kAspect, CB_RESETCONTENT, 0, 0);
  // A stored ratio that matches no row leaves the first one selected.
  int selected = 0;
  for (const AspectEntry& a : kAspects) {
    const LRESULT i =
        SendDlgItemMessageA(m_hWnd, kAspect, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Translate(a.text).c_str()));
    // The row number comes from the combo box itself, so the data lands on the right row even if
    // the box orders its texts differently.
    SendDlgItemMessageA(m_hWnd, kAspect, CB_SETITEMDATA, static_cast<WPARAM>(i), a.data);
    if (a.data == Int("MonitorAspectRatio")) selected = static_cast<int>(i);
  }
  SendDlgItemMessageA(m_hWnd, kAspect, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);

  // As the renderer reads it: a stored -1 shows the characters no more than it draws them.
  Check(kCharacters, Int("ShowPeople") > 0);

  Check(kEnableSounds, Int("DisableSound") == 0);
  SendDlgItemMessageA(m_hWnd, kSounds, TBM_SETRANGE, TRUE, MAKELONG(0, 100));
  SendDlgItemMessageA(m_hWnd, kSounds, TBM_SETPOS, TRUE, Int("SoundsVolumePercentage"));
  SetLabel(kSoundsLabel, "Sounds volume: %.01i%%", Int("SoundsVolumePercentage"));
  UpdateSoundControls();

  Check(kEnableMusic, Int("DisableMusic") == 0);
  Check(kPlayMyMusic, Int("UsePlaylist") != 0);
  SendDlgItemMessageA(m_hWnd, kMusic, TBM_SETRANGE, TRUE, MAKELONG(0, 100));
  SendDlgItemMessageA(m_hWnd, kMusic, TBM_SETPOS, TRUE, Int("MusicVolumePercentage"));
  SetLabel(kMusicLabel, "Music volume: %.01i%%", Int("MusicVolumePercentage"));
  UpdateMusicControls();

  // Only 4 shows as ticked. Another stored value shows unticked and stays in the tree until the
  // box is clicked, which writes 4 or 0.
  Check(kQuality, Int("GraphicsQuality") == 4);
  FillMonitorCombo();
  FillModeCombo();

  SetDialogCaption(m_hWnd, FormatString(Translate("%s %s Configuration").c_str(), kProductName, "1.1"));
  // The view shows the dialog once it is initialised.
  return TRUE;
}

// The widescreen box is enabled only for the narrow shapes, 5:4 (0) and 4:3 (1), or when
// autodetection finds one. The ratio is a parameter because a row may be highlighted before it is
// stored in the tree.
void CSettingsDlg::UpdateWidescreen(int aspect) {
  bool on = aspect == 0 || aspect == 1;
  if (aspect == 4) {
    const D3DDISPLAYMODE& d = Int("CurMonitor") >= 0 && Int("CurMonitor") < static_cast<int>(m_List.adapters.size())
                                  ? m_List.adapters[static_cast<size_t>(Int("CurMonitor"))].d3ddmDesktop
                                  : D3DDISPLAYMODE{0, 0, 0, D3DFMT_UNKNOWN};
    // No desktop known (no adapter, or a zero height): nothing to tell the shape by.
    on = d.Height > 0 && static_cast<float>(d.Width) / static_cast<float>(d.Height) < 1.59f;
  }
  Enable(kWidescreen, on);
}

void CSettingsDlg::UpdateSoundControls() {
  const bool on = Int("DisableSound") == 0;
  Enable(kSounds, on);
  Enable(kSoundsLabel, on);
}

void CSettingsDlg::UpdateMusicControls() {
  const bool on = Int("DisableMusic") == 0;
  Enable(kMusic, on);
  Enable(kMusicLabel, on);
  Enable(kPlayMyMusic, on);
  // Editing the playlist needs both music and the user's own list switched on; the other controls
  // need music alone.
  Enable(kEditPlaylist, on && Int("UsePlaylist") != 0);
}

// Sorts by notification code first, then by control. Returns false for whatever it does not
// handle, so that the dialog manager can.
bool CSettingsDlg::OnCommand(int id, int code) {
  // Sent when the user confirms a row of a combo box; this is where the choice reaches the tree.
  if (code == CBN_SELENDOK) {
    switch (id) {
      case kModes: OnModeChosen(); return true;
      case kMonitors: OnMonitorChosen(); return true;
      case kAspect: {
        const LRESULT sel = SendDlgItemMessageA(m_hWnd, kAspect, CB_GETCURSEL, 0, 0);
        // CB_GETCURSEL gives a negative value when no row is selected, and the setting is then
        // left alone.
        if (sel >= 0)
          SetInt("MonitorAspectRatio",
                 static_cast<int>(SendDlgItemMessageA(m_hWnd, kAspect, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0)));
        return true;
      }
      default: return false;
    }
  }
  // The selection can move before it is confirmed, so this only updates the widescreen box and
  // leaves the tree unchanged.
  if (code == CBN_SELCHANGE) {
    if (id != kAspect) return false;
    const LRESULT sel = SendDlgItemMessageA(m_hWnd, kAspect, CB_GETCURSEL, 0, 0);
    if (sel >= 0)
      UpdateWidescreen(
          static_cast<int>(SendDlgItemMessageA(m_hWnd, kAspect, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0)));
    return true;
  }
  // What is left are button clicks, whose code is 0.
  if (code != 0) return false;
  switch (id) {
    case IDCANCEL: EndDialog(m_hWnd, 0); return true;
    case IDOK:
      // Saved before the renderer is notified, so that a reload finds the new values. The notice
      // is sent and the box closed even if saving failed.
      SaveSettings();
      if (m_Env.notifyRenderer) m_Env.notifyRenderer();
      EndDialog(m_hWnd, 0);
      return true;
    case kUseDesktop: OnUseDesktop(); return true;
    case kEnableSounds:
      // The tick means sounds on while the key means off, hence the swapped 0 and 1. The tree is
      // set first because UpdateSoundControls reads it.
      SetInt("DisableSound", Checked(kEnableSounds) ? 0 : 1);
      UpdateSoundControls();
      return true;
    case kEnableMusic:
      SetInt("DisableMusic", Checked(kEnableMusic) ? 0 : 1);
      UpdateMusicControls();
      return true;
    case kExitOnMouse: SetInt("DisableOnMouseActivate", Checked(kExitOnMouse) ? 0 : 1); return true;
    case kVisit:
      // The pointer may be null, and the page is opened just the same.
      if (g_pAnalytics) g_pAnalytics->Event("VisitWebsiteClicked");
      if (m_Env.openPage) {
        const std::string page = VisitWebsiteAddress(ModuleLanguageTable());
        if (!m_Env.openPage(page))
          ShowError(m_hWnd, Translate("No program to open web pages could be started. The page is:") + "\n\n" + page);
      }
      return true;
    case kBlankScreens: SetInt("ShowBlackScreens", Checked(kBlankScreens) ? 1 : 0); return true;
    case kWidescreen: SetInt("WidescreenMode", Checked(kWidescreen) ? 1 : 0); return true;
    case kPlayMyMusic:
      SetInt("UsePlaylist", Checked(kPlayMyMusic) ? 1 : 0);
      Enable(kEditPlaylist, Int("UsePlaylist") != 0);
      return true;
    case kEditPlaylist:
      // A confirmed edit only changes m_Playlist and sets the flag. SaveSettings writes it, so
      // cancelling this dialog drops the new playlist too.
      if (m_Env.editPlaylist && m_Env.editPlaylist(GetActiveWindow(), &m_Playlist)) m_bPlaylistEdited = true;
      return true;
    case kCharacters: SetInt("ShowPeople", Checked(kCharacters) ? 1 : 0); return true;
    case kQuality: SetInt("GraphicsQuality", Checked(kQuality) ? 4 : 0); return true;
    default: return false;
  }
}

// Reads the position back from the slider and updates tree and label together, so both show the
// same number.
void CSettingsDlg::OnSlider(int id) {
  const int pos = static_cast<int>(SendDlgItemMessageA(m_hWnd, id, TBM_GETPOS, 0, 0));
  switch (id) {
    case kSounds:
      SetInt("SoundsVolumePercentage", pos);
      SetLabel(kSoundsLabel, "Sounds volume: %.01i%%", pos);
      break;
    case kMusic:
      SetInt("MusicVolumePercentage", pos);
      SetLabel(kMusicLabel, "Music volume: %.01i%%", pos);
      break;
    case kGamma:
      SetInt("GammaControl", pos);
      SetGammaLabel(pos);
      break;
    default: break;
  }
}

// Lists the monitors by themselves and then, if the adapters form a group, once more as masters of
// a multi-monitor set. The item data tells the two kinds apart: i for a monitor alone, 1000 + i
// for a master, so 1001 is monitor 1 as master.
void CSettingsDlg::FillMonitorCombo() {
  SendDlgItemMessageA(m_hWnd, kMonitors, CB_RESETCONTENT, 0, 0);
  Check(kBlankScreens, Int("ShowBlackScreens") != 0);
  const size_t count = m_List.monitors.size();
  Enable(kMonitors, count >= 2);
  Enable(kBlankScreens, count >= 2);
  const int cur = Int("CurMonitor");
  std::vector<size_t> added;
  for (size_t i = 0; i < count; ++i) {
    // A monitor without modes is skipped, so row numbers can fall behind monitor indices: if
    // monitor 0 has none, row 0 is monitor 1. The item data keeps the real index.
    if (m_List.adapters[i].device.modes.empty()) continue;
    const LRESULT at = SendDlgItemMessageA(m_hWnd, kMonitors, CB_ADDSTRING, 0,
                                           reinterpret_cast<LPARAM>(m_List.monitors[i].szMonitorName.c_str()));
    SendDlgItemMessageA(m_hWnd, kMonitors, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(i));
    if (static_cast<int>(i) == cur) SendDlgItemMessageA(m_hWnd, kMonitors, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
    added.push_back(i);
  }
  // The count is tested first, so adapters[0] is read only when there are monitors.
  if (count < 2 || m_List.adapters[0].device.d3dCaps.NumberOfAdaptersInGroup < 2) return;
  for (size_t i : added) {
    const std::string text =
        FormatString(Translate("Multi-monitor: %s master").c_str(), m_List.monitors[i].szMonitorName.c_str());
    const LRESULT at = SendDlgItemMessageA(m_hWnd, kMonitors, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SendDlgItemMessageA(m_hWnd, kMonitors, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(1000 + i));
    // The first loop has already selected the monitor's single row; this moves the selection to
    // its master row. Blanking the other screens does not go with spanning them, so that box is
    // greyed.
    if (Int("EnableMultiMonitorMode") != 0 && static_cast<int>(i) == cur) {
      SendDlgItemMessageA(m_hWnd, kMonitors, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
      Enable(kBlankScreens, false);
    }
  }
}

// Undoes the coding of FillMonitorCombo: 1 means monitor 1 alone, 1001 means monitor 1 as master
// with multi-monitor mode on.
void CSettingsDlg::OnMonitorChosen() {
  const LRESULT sel = SendDlgItemMessageA(m_hWnd, kMonitors, CB_GETCURSEL, 0, 0);
  if (sel < 0) return;
  const int d = static_cast<int>(SendDlgItemMessageA(m_hWnd, kMonitors, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
  if (d < 1000) {
    SetInt("EnableMultiMonitorMode", 0);
    SetInt("CurMonitor", d);
  } else {
    SetInt("EnableMultiMonitorMode", 1);
    SetInt("CurMonitor", d - 1000);
  }
  // Modes and the desktop choice belong to a monitor, so the list is rebuilt once CurMonitor has
  // changed.
  FillModeCombo();
  Enable(kBlankScreens, Int("EnableMultiMonitorMode") == 0);
}

// Finds the mode to select in up to two steps: the stored mode, or the desktop's if that is in
// use, and then the desktop's again if the first is not in the list. It can change the tree as
// well as the controls.
void CSettingsDlg::FillModeCombo() {
  SendDlgItemMessageA(m_hWnd, kModes, CB_RESETCONTENT, 0, 0);
  const int m = Int("CurMonitor");
  // A stored monitor number may point past the adapters present now, for instance after one was
  // unplugged.
  if (m < 0 || m >= static_cast<int>(m_List.adapters.size())) {
    // No adapter to choose a mode of.
    Check(kUseDesktop, false);
    Enable(kUseDesktop, false);
    Enable(kModes, false);
    return;
  }
  const int useDesktop = ReadMonitorKey(m_Tree, "UseDesktopRes", m).m_iValue;
  UINT width = static_cast<UINT>(ReadMonitorKey(m_Tree, "ModeWidth", m).m_iValue);
  UINT height = static_cast<UINT>(ReadMonitorKey(m_Tree, "ModeHeight", m).m_iValue);
  D3DFORMAT format = static_cast<D3DFORMAT>(ReadMonitorKey(m_Tree, "ModeFormat", m).m_iValue);
  if (useDesktop != 0) {
    // The desktop's current mode replaces the stored size and format in the search; the tree
    // itself is not changed here.
    const D3DDISPLAYMODE d = DesktopMode(m);
    width = d.Width;
    height = d.Height;
    format = d.Format;
  }
  const std::vector<DisplayModeEntry>& modes = m_List.adapters[static_cast<size_t>(m)].device.modes;
  DWORD chosen = FindModeIndex(m_List, static_cast<DWORD>(m), width, height, format);
  // The index alone does not say that the match was exact, so size and format are compared with
  // those wanted.
  const bool listed = chosen < modes.size() && modes[chosen].Width == width && modes[chosen].Height == height &&
                      modes[chosen].Format == format;
  if (!listed) {
    const D3DDISPLAYMODE d = DesktopMode(m);
    chosen = FindModeIndex(m_List, static_cast<DWORD>(m), d.Width, d.Height, d.Format);
  }
  Enable(kUseDesktop, true);
  Check(kUseDesktop, useDesktop != 0);
  Enable(kModes, useDesktop == 0);
  for (size_t i = 0; i < modes.size(); ++i) {
    // The format is not part of the text; rows of equal size are told apart by their item data.
    const std::string text =
        FormatString("%ld x %ld", static_cast<long>(modes[i].Width), static_cast<long>(modes[i].Height));
    const LRESULT at = SendDlgItemMessageA(m_hWnd, kModes, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SendDlgItemMessageA(m_hWnd, kModes, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(i));
    if (i == chosen) SendDlgItemMessageA(m_hWnd, kModes, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
  }
  // A stored mode the list lacks shows the desktop's mode selected (the first entry when the list
  // lacks that too), as the renderer takes the desktop's mode for it: the tree holds what is
  // shown, so OK stores it. So does the greyed list of "use the desktop's mode".
  if (chosen < modes.size()) StoreMode(m, chosen);
}

// The caller must have checked both m and i, as neither is tested here.
void CSettingsDlg::StoreMode(int m, size_t i) {
  const DisplayModeEntry& mode = m_List.adapters[static_cast<size_t>(m)].device.modes[i];
  const struct {
    const char* key;
    int value;
  } keys[] = {{"ModeWidth", static_cast<int>(mode.Width)},
              {"ModeHeight", static_cast<int>(mode.Height)},
              {"ModeFormat", static_cast<int>(mode.Format)}};
  // Only what differs: an unchanged value of monitor m gets no numbered key of its own.
  for (const auto& k : keys)
    if (ReadMonitorKey(m_Tree, k.key, m).m_iValue != k.value) WriteMonitorKey(m_Tree, k.key, m, k.value);
}

void CSettingsDlg::OnModeChosen() {
  const LRESULT sel = SendDlgItemMessageA(m_hWnd, kModes, CB_GETCURSEL, 0, 0);
  const int m = Int("CurMonitor");
  if (sel < 0 || m < 0 || m >= static_cast<int>(m_List.adapters.size())) return;
  AdapterDevice& dev = m_List.adapters[static_cast<size_t>(m)].device;
  const size_t i =
      static_cast<size_t>(SendDlgItemMessageA(m_hWnd, kModes, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
  // Also catches a failed CB_GETITEMDATA: its -1 becomes a huge size_t and is turned away.
  if (i >= dev.modes.size()) return;
  // Remembered for OnUseDesktop, which returns to this mode when its box is unticked.
  dev.dwCurrentMode = static_cast<DWORD>(i);
  WriteMonitorKey(m_Tree, "ModeWidth", m, static_cast<int>(dev.modes[i].Width));
  WriteMonitorKey(m_Tree, "ModeHeight", m, static_cast<int>(dev.modes[i].Height));
  WriteMonitorKey(m_Tree, "ModeFormat", m, static_cast<int>(dev.modes[i].Format));
}

// Ticking selects the desktop's mode in the greyed list; unticking brings back the adapter's
// current mode.
void CSettingsDlg::OnUseDesktop() {
  const int m = Int("CurMonitor");
  if (m < 0 || m >= static_cast<int>(m_List.adapters.size())) return;
  const bool c = Checked(kUseDesktop);
  WriteMonitorKey(m_Tree, "UseDesktopRes", m, c ? 1 : 0);
  Enable(kModes, !c);
  const AdapterRecord& a = m_List.adapters[static_cast<size_t>(m)];
  const DWORD index = c ? FindModeIndex(m_List, static_cast<DWORD>(m), a.d3ddmDesktop.Width, a.d3ddmDesktop.Height,
                                        a.d3ddmDesktop.Format)
                        : a.device.dwCurrentMode;
  // The mode index serves as the row number, which relies on the combo box keeping the order in
  // which FillModeCombo added the modes.
  SendDlgItemMessageA(m_hWnd, kModes, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  // Only unticking writes the mode to the tree. An index past the end, as with an empty list,
  // stores nothing.
  if (!c && index < a.device.modes.size()) StoreMode(m, index);
}
