// The playlist dialog: the stored list of music files, files and playlists added through the
// open-file dialog, entries removed, and on OK the list stored as "PlayList".
#pragma once

#include <string>
#include <vector>

#include "Windows/Windows.h"

class CPlaylistDlg {
 public:
  static const int kTemplateId = 162;
  // Runs the dialog modally; the result is always 0.
  INT_PTR DoModal(HWND owner);

  // Appends the path, or the entries of the M3U playlist it names (a name ending in "m3u").
  void AddFile(const std::string& path);
  // The open-file dialog's answer: one full path, or a folder and names (see GetOpenFileNameA).
  void AddChosenFiles(const char* buffer, WORD fileOffset);
  const std::vector<std::string>& Entries() const { return m_Entries; }

 private:
  static INT_PTR CALLBACK DialogProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnInitDialog();
  void OnAdd();
  void OnRemove();
  void OnOK();
  void Append(const std::string& path);

  HWND m_hWnd = nullptr;
  std::vector<std::string> m_Entries;  // in the list view's order
};
