// Dialogs: modal dialog boxes built from templates. A dialog is a model (its controls by id
// with their text, check and enable state) driven by the program's dialog procedure; a thin GTK 3
// view shows it when a display is there. Only what the programs use.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Windows/Windows.h"

typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

#define DS_SETFONT 0x40
#define DS_MODALFRAME 0x80
#define DS_FIXEDSYS 0x0008
#define DS_CENTER 0x0800
#ifndef WS_SYSMENU
#define WS_SYSMENU 0x00080000u
#endif
#ifndef WS_CAPTION
#define WS_CAPTION 0x00C00000u
#endif
#ifndef BST_CHECKED
#define BST_UNCHECKED 0
#define BST_CHECKED 1
#endif

namespace Dialogs {

enum class ControlKind { Static, Button, DefaultButton, CheckBox, Edit, GroupBox, ComboBox, Slider, ListView };

struct ControlTemplate {
  int id;
  ControlKind kind;
  int x, y, cx, cy;  // dialog units
  std::string text;
};

// What a resource script's DIALOGEX holds of a dialog.
struct DialogTemplate {
  int id = 0;
  std::string caption;
  int cx = 0, cy = 0;  // dialog units
  DWORD style = 0;
  std::vector<ControlTemplate> controls;
};

// Registers a template under its id for DialogBoxParamA (the resource of the original).
void RegisterTemplate(const DialogTemplate& dialog);
// Reads the text form of a template, one line each for the dialog and its controls:
//   DIALOG <id> <cx> <cy> "<caption>"
//   <KIND> <id> <x> <y> <cx> <cy> ["<text>"]   KIND: STATIC BUTTON DEFBUTTON CHECKBOX EDIT GROUPBOX
//                                              COMBOBOX SLIDER LISTVIEW; id -1 for none
// Blank lines and lines starting with '#' are skipped; "\n" and "\"" in a text are a line feed
// and a double quote. False, with the line number, on anything else.
bool ParseTemplate(const std::string& text, DialogTemplate* dialog, int* errorLine);

// One control's state in a running dialog.
struct Control {
  ControlTemplate layout;
  std::string text;
  bool checked = false;
  bool enabled = true;
  // Combo box and list view entries with their item data and (list view) selection.
  struct Item {
    std::string text;
    LPARAM data = 0;
    bool selected = false;
  };
  std::vector<Item> items;
  // List view columns (LVM_INSERTCOLUMNA), width in pixels.
  struct Column {
    std::string text;
    int width = 0;
  };
  std::vector<Column> columns;
  int selection = -1;             // combo box: the selected entry, -1 none
  int pos = 0, low = 0, high = 100;  // slider
};

// Test seam: called once a dialog is initialised, when no view shows it, with the dialog's
// window; it drives the dialog through the model (PressButton, SetDlgItemTextA...). Without one,
// a headless dialog is closed (WM_CLOSE) as soon as it opens: nobody is there to answer it.
using Responder = std::function<void(HWND hDlg, int templateId)>;
void SetResponder(Responder responder);
// Presses a button of a running dialog: its procedure receives WM_COMMAND with the id (BN_CLICKED).
void PressButton(HWND hDlg, int id);
// The controls of a running dialog (empty for a window that is no dialog).
std::vector<Control> Controls(HWND hDlg);
std::string Caption(HWND hDlg);
// Sets the text of the control at that place of the template (controls without an id, such as
// group boxes, have no other name).
void SetControlText(HWND hDlg, size_t index, const std::string& text);
// The user picks entry index of a combo box: CBN_SELCHANGE, then CBN_SELENDOK.
void PickItem(HWND hDlg, int id, int index);
// The user drags a slider to pos (clamped to its range): WM_HSCROLL with SB_THUMBPOSITION.
void MoveSlider(HWND hDlg, int id, int pos);
// The user selects exactly these entries of a list view.
void SelectListItems(HWND hDlg, int id, const std::vector<int>& indices);
// The code page of the texts of the dialogs (the system's ANSI page on Windows); the view
// shows them converted from it. CP_ACP at start.
void SetTextCodePage(UINT codePage);
UINT TextCodePage();
// The language of GTK's own texts in the views (the file chooser's buttons, places and columns),
// a code of GTK's translations ("de", "fr", "ru"); "en" or empty: English, as at start. The
// process's locale is not changed: only the view's thread takes the language, while it runs.
void SetToolkitLanguage(const std::string& code);
std::string ToolkitLanguage();

// Test seam of GetOpenFileNameA when no view shows it: given the filter pairs (description,
// pattern), the chosen full paths (none: cancelled).
using OpenFileFilters = std::vector<std::pair<std::string, std::string>>;
using OpenFileResponder = std::function<std::vector<std::string>(const OpenFileFilters& filters)>;
void SetOpenFileResponder(OpenFileResponder responder);

}  // namespace Dialogs

typedef struct tagINITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;
#define ICC_BAR_CLASSES 0x00000004
// The view makes its controls' widgets itself, so no class needs registering: TRUE for a record of
// the right size, FALSE otherwise.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);

// Runs the dialog modally: WM_INITDIALOG with dwInitParam, then every message to the procedure
// until EndDialog; returns EndDialog's result, or -1 when there is no template of that id. Shown
// through GTK 3 when $DISPLAY opens, else headless (see Dialogs::SetResponder); the environment
// value HOLLOWMERE_DIALOG_PRESS="<dialog id>:<control id>" presses that control of a headless
// dialog (for a program under test).
INT_PTR DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam);
BOOL EndDialog(HWND hDlg, INT_PTR nResult);
BOOL SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString);
UINT GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax);
BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
UINT IsDlgButtonChecked(HWND hDlg, int nIDButton);
// The control's own handle is its dialog's window: controls are no windows of their own here.
BOOL EnableDlgItem(HWND hDlg, int nIDDlgItem, BOOL bEnable);
BOOL IsDlgItemEnabled(HWND hDlg, int nIDDlgItem);
// The messages of combo boxes (CB_*), trackbars (TBM_*) and list views (LVM_*) that the programs
// send, to the control of that id; 0 for another message or id. WM_HSCROLL reaches the dialog
// with the slider's id as lParam (controls are no windows here).
LRESULT SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
// The dialog's title (SetWindowTextA of a dialog window also lands here).
BOOL SetDialogCaption(HWND hDlg, const std::string& caption);

#define WM_HSCROLL 0x0114
#define SB_THUMBPOSITION 4
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_ADDSTRING 0x0143
#define CB_RESETCONTENT 0x014B
#define CB_SETCURSEL 0x014E
#define CB_GETITEMDATA 0x0150
#define CB_SETITEMDATA 0x0151
#define CB_ERR (-1)
#define CBN_SELCHANGE 1
#define CBN_SELENDOK 9
#define TBM_GETPOS (WM_USER)
#define TBM_SETPOS (WM_USER + 5)
#define TBM_SETRANGE (WM_USER + 6)
#define LVM_GETITEMCOUNT 0x1004
#define LVM_INSERTITEMA 0x1007
#define LVM_DELETEITEM 0x1008
#define LVM_GETNEXTITEM 0x100C
#define LVM_GETSELECTEDCOUNT 0x1032
// Measured at the dialog font's average character width (6 pixels, the base unit the view lays
// out with), not by the font's glyphs.
#define LVM_GETSTRINGWIDTHA 0x1011
#define LVM_INSERTCOLUMNA 0x101B
#define LVNI_SELECTED 0x0002
#define LVIF_TEXT 0x0001
#define LVCF_WIDTH 0x0002
#define LVCF_TEXT 0x0004
typedef struct tagLVCOLUMNA {
  UINT mask;
  int fmt;
  int cx;
  LPSTR pszText;
  int cchTextMax;
  int iSubItem;
  int iImage;
  int iOrder;
} LVCOLUMNA, *LPLVCOLUMNA;
typedef struct tagLVITEMA {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  UINT stateMask;
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
} LVITEMA, *LPLVITEMA;

// The open-file dialog: GTK's file chooser titled lpstrTitle (without one, GTK's word for "Open"
// in the toolkit's language, see SetToolkitLanguage), with the
// filter pairs and multi-selection; without a
// view the responder answers (see SetOpenFileResponder). Several files come back as the folder
// and the names, each ended by a zero, then a zero; one file as its full path. FALSE when
// cancelled or when the answer does not fit nMaxFile.
#define OFN_ALLOWMULTISELECT 0x00000200
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_EXPLORER 0x00080000
typedef struct tagOFNA {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCSTR lpstrFilter;
  LPSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPSTR lpstrFile;
  DWORD nMaxFile;
  LPSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCSTR lpstrInitialDir;
  LPCSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCSTR lpstrDefExt;
  LPARAM lCustData;
  void* lpfnHook;
  LPCSTR lpTemplateName;
} OPENFILENAMEA, *LPOPENFILENAMEA;
BOOL GetOpenFileNameA(LPOPENFILENAMEA lpofn);
