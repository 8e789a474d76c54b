// The playlist dialog: the list of music files it is given (the "PlayList" text), files and
// playlists added through the open-file dialog, entries removed, and on OK the new list for its
// owner, which stores it with its own settings.
#pragma once

#include <string>
#include <vector>

#include "Windows/Windows.h"

class CPlaylistDlg {
 public:
  static const int kTemplateId = 162;
  // Runs the dialog modally over the entries of playlist (a "PlayList" text); IDOK when the user
  // confirmed the list (Playlist() is then its text), else IDCANCEL. It stores nothing.
  INT_PTR DoModal(HWND owner, const std::string& playlist);
  std::string Playlist() const;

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
  void Append(const std::string& path);

  HWND m_hWnd = nullptr;
  std::string m_Given;
  std::vector<std::string> m_Entries;  // in the list view's order
};
