/*
 * Keeps a playlist in two matching forms while a modal box is open: the rows of a list view and
 * the vector m_Entries, where row i and element i are the same path. DoModal parks the given text
 * in m_Given, WM_INITDIALOG splits it into entries, and the Add and Remove buttons then change
 * both forms together. The window procedure is static and finds its object through s_pRunning, so
 * that pointer has to be set before the box is created. The entries become text again only when
 * the caller asks for Playlist().
 */
#include "CPlaylistDlg.h"

#include <cstring>

#include "Dialogs/Dialogs.h"
#include "DialogTranslation.h"
#include "ModuleLog.h"
#include "PlaylistImport.h"
#include "Utils/SystemHelpers.h"

namespace {

// Control ids in the dialog template; each must match the control there.
const int kListView = 1053, kAdd = 1054, kRemove = 1055;
// Room for a long multiple selection, yet small enough that an offset into it fits the WORD
// nFileOffset.
const DWORD kFileBuffer = 65535;

// The object whose box is open, or null. DoModal puts the former value back, so a nested run hands
// over to the outer one again.
CPlaylistDlg* s_pRunning = nullptr;

}  // namespace

INT_PTR CPlaylistDlg::DoModal(HWND owner, const std::string& playlist) {
  CPlaylistDlg* previous = s_pRunning;
  s_pRunning = this;
  m_Given = playlist;
  const UINT codePage = Dialogs::TextCodePage();  // the owner's texts are in it
  const INT_PTR result = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kTemplateId), owner, DialogProc, 0);
  Dialogs::SetTextCodePage(codePage);
  s_pRunning = previous;
  // DialogBoxParamA gives 0 or -1 when the box cannot be made; both count as a cancel, so the
  // caller keeps its old list.
  return result == IDOK ? IDOK : IDCANCEL;
}

// Joined afresh at each call. A cancelled run leaves its edits in m_Entries, so the text is meant
// for use after IDOK.
std::string CPlaylistDlg::Playlist() const { return JoinPlaylist(m_Entries); }

INT_PTR CALLBACK CPlaylistDlg::DialogProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM) {
  CPlaylistDlg* self = s_pRunning;
  if (!self) return FALSE;
  switch (msg) {
    case WM_INITDIALOG:
      // Set before OnInitDialog, as Append adds a row only when there is a window.
      self->m_hWnd = hDlg;
      self->OnInitDialog();
      return TRUE;
    case WM_COMMAND:
      // The high word is the notification code, 0 for a button click.
      if (HIWORD(wParam) != 0) return FALSE;
      switch (LOWORD(wParam)) {
        case kAdd: self->OnAdd(); return TRUE;
        case kRemove: self->OnRemove(); return TRUE;
        case IDOK: EndDialog(hDlg, IDOK); return TRUE;
        case IDCANCEL: EndDialog(hDlg, IDCANCEL); return TRUE;
        default: return FALSE;
      }
    case WM_CLOSE:
      EndDialog(hDlg, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

void CPlaylistDlg::OnInitDialog() {
  // The same object may be run again; without this the former entries would stay ahead of the new
  // rows.
  m_Entries.clear();
  // One column, wide enough for long paths; the list view has no header to show its text.
  std::string heading = "FileName" + std::string(98, ' ');
  // The heading is 8 letters and 98 blanks, so this measures 106 characters in the list's own
  // font.
  const LRESULT width =
      SendDlgItemMessageA(m_hWnd, kListView, LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>(heading.c_str()));
  LVCOLUMNA column;
  std::memset(&column, 0, sizeof(column));
  column.mask = LVCF_TEXT | LVCF_WIDTH;
  column.cx = static_cast<int>(width) + 15;
  column.pszText = &heading[0];
  SendDlgItemMessageA(m_hWnd, kListView, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
  // Append rather than AddFile: a stored entry that names a playlist stays one row and is not
  // expanded.
  for (const std::string& e : FilterPlaylistEntries(m_Given, std::string())) Append(e);
  CLanguageTable& table = ModuleLanguageTable();
  table.SetTextBlock(kDialogTextBlock);
  TranslateWindow(table, m_hWnd, true);  // the entries are file names: UTF-8
  ShowModuleRefusals(m_hWnd);  // the stored entries left out
}

void CPlaylistDlg::Append(const std::string& path) {
  LVITEMA item;
  std::memset(&item, 0, sizeof(item));
  item.mask = LVIF_TEXT;
  // Taken before the push below, so row and element get the same number: with three entries the
  // new one is row 3 and m_Entries[3].
  item.iItem = static_cast<int>(m_Entries.size());
  item.pszText = const_cast<LPSTR>(path.c_str());
  if (m_hWnd) SendDlgItemMessageA(m_hWnd, kListView, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
  m_Entries.push_back(path);
}

void CPlaylistDlg::AddFile(const std::string& path) {
  // Only a lower-case ".m3u" is expanded here; any other list (".M3U", ".pls", ".m3u8") is one
  // entry, which the renderer's player reads when it plays it.
  if (path.size() < 3 || path.compare(path.size() - 3, 3, "m3u") != 0) {
    Append(path);
    return;
  }
  // The entries go to Append, so a playlist named inside a playlist is not opened in turn and two
  // that name each other cannot loop.
  for (const std::string& e : ReadM3uPlaylist(path)) Append(e);
}

// Tells the two answers apart by the character before the file name. For one file,
// "C:\Music\a.mp3" has offset 9 and a backslash at 8; for several, the folder "C:\Music" ends with
// a NUL at 8 and the names follow from 9.
void CPlaylistDlg::AddChosenFiles(const char* buffer, WORD fileOffset) {
  if (fileOffset == 0 || buffer[fileOffset - 1] != 0) {
    AddFile(buffer);
    return;
  }
  const std::string folder = buffer;
  // Each name ends with a NUL and the list with an empty name, which stops the loop.
  for (const char* name = buffer + fileOffset; *name; name += std::strlen(name) + 1) AddFile(JoinPath(folder, name));
}

void CPlaylistDlg::OnAdd() {
  const std::string all =
      TranslateShown("All supported files") + " (*.m3u,*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid)";
  const std::string playlists = TranslateShown("Playlist Files") + " (*.m3u,*.pls)";
  const std::pair<std::string, std::string> filters[] = {
      {all, "*.m3u;*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid"},
      {playlists, "*.m3u;*.pls"},
      {"MP3 (*.mp3)", "*.mp3"},
      {"Windows Media Audio (*.wma)", "*.wma"},
      {"Advanced Audio Coding (*.aac)", "*.aac"},
      {"Ogg Vorbis (*.ogg)", "*.ogg"},
      {"Advanced Audio Coding (*.m4a)", "*.m4a"},
      {"FLAC (*.flac)", "*.flac"},
      {"Windows Audio File (*.wav)", "*.wav"},
      {"MIDI File (*.mid)", "*.mid"}};
  std::string filter;
  // The dialog wants pairs of shown text and pattern, each closed by a NUL, and one more NUL at
  // the end. They are added as characters, because a string literal would be cut at its first NUL.
  for (const auto& f : filters) filter += f.first + '\0' + f.second + '\0';
  filter += '\0';
  std::vector<char> file(kFileBuffer, 0);
  char title[261] = {0};
  OPENFILENAMEA ofn;
  std::memset(&ofn, 0, sizeof(ofn));
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = m_hWnd;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = kFileBuffer;
  ofn.lpstrFileTitle = title;
  ofn.nMaxFileTitle = sizeof(title);
  // OFN_EXPLORER makes a multiple selection come back separated by NULs, which AddChosenFiles
  // relies on.
  ofn.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
  ofn.lpstrDefExt = "*.*";
  // Cancel and failure, such as a selection too long for the buffer, both leave the list as it
  // was.
  if (!GetOpenFileNameA(&ofn)) return;
  AddChosenFiles(file.data(), ofn.nFileOffset);
  ShowModuleRefusals(m_hWnd);  // what a chosen list held that the playlist cannot take
}

void CPlaylistDlg::OnRemove() {
  if (SendDlgItemMessageA(m_hWnd, kListView, LVM_GETSELECTEDCOUNT, 0, 0) <= 0) return;
  // From the last selected entry backwards, so the indices of the others stay.
  std::vector<int> selected;
  // Starting at -1 includes row 0 in the search; each further call looks after the row found last,
  // so the indices come out ascending.
  for (LRESULT i = SendDlgItemMessageA(m_hWnd, kListView, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
       i >= 0; i = SendDlgItemMessageA(m_hWnd, kListView, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED))
    selected.push_back(static_cast<int>(i));
  // With rows 1 and 3 selected, 3 goes first and 1 still names the same entry; the other way
  // round, 3 would have become 2.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    if (*it >= static_cast<int>(m_Entries.size())) continue;
    SendDlgItemMessageA(m_hWnd, kListView, LVM_DELETEITEM, static_cast<WPARAM>(*it), 0);
    m_Entries.erase(m_Entries.begin() + *it);
  }
}
