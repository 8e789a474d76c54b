// The settings dialog: the store's values in its controls, every change into the tree (the
// playlist's beside it) at once, and on OK what changed written and a running renderer told to
// reload; Cancel writes nothing.
#pragma once

#include <functional>
#include <string>

#include "AdapterList.h"
#include "SettingsStore.h"
#include "Windows/Windows.h"

// What the dialog reaches outside itself; tests give their own.
struct SettingsEnvironment {
  std::function<IDirect3D9*()> createDirect3D;  // a new reference, or null
  MonitorQueries monitors;
  std::function<bool(const std::string&)> openPage;  // false: nothing could open it
  std::function<void()> notifyRenderer;
  // Shows the playlist dialog over *playlist (the "PlayList" text); true when the user confirmed
  // it, *playlist then the new list. It stores nothing: the settings dialog's OK does.
  std::function<bool(HWND, std::string* playlist)> editPlaylist;
  static SettingsEnvironment System();
};

class CSettingsDlg {
 public:
  static const int kTemplateId = 2003;
  explicit CSettingsDlg(SettingsEnvironment environment = SettingsEnvironment::System());

  // Runs dialog 2003 modally; the result is 1 when OK could not store the settings, else 0.
  INT_PTR DoModal(HWND owner, LPARAM init);

  // The tree as the dialog holds it, and the lists it built.
  Node& Tree() { return m_Tree; }
  const AdapterList& Lists() const { return m_List; }
  const AdapterFacts& Facts() const { return m_Facts; }

 private:
  static INT_PTR CALLBACK DialogProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
  BOOL OnInitDialog();
  void LoadSettings(IDirect3D9* d3d);
  void SaveSettings();
  bool OnCommand(int id, int code);
  void OnSlider(int id);
  void UpdateWidescreen(int aspect);
  void UpdateSoundControls();
  void UpdateMusicControls();
  void FillMonitorCombo();
  void FillModeCombo();
  void OnMonitorChosen();
  void OnModeChosen();
  // Monitor m's mode keys become its mode i, where they differ.
  void StoreMode(int m, size_t i);
  void OnUseDesktop();
  int Int(const char* key);
  void SetInt(const char* key, int value);
  bool Checked(int id) const;
  void Check(int id, bool on);
  void Enable(int id, bool on);
  void SetLabel(int id, const char* format, int value);
  void SetGammaLabel(int value);
  D3DDISPLAYMODE DesktopMode(int adapter);

  SettingsEnvironment m_Env;
  HWND m_hWnd = nullptr;
  Node m_Tree;
  Node m_Stored;    // the key's values as loaded
  Node m_Defaults;  // with the detected ones
  AdapterFacts m_Facts;
  AdapterList m_List;
  bool m_bSaveFailed = false;
  std::string m_Playlist;          // "PlayList", as the playlist dialog last left it
  bool m_bPlaylistEdited = false;  // confirmed in the playlist dialog: OK stores it
};
