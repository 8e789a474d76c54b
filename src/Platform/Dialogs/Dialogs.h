// Dialogs: modal dialog boxes built from templates. A dialog is a model (its controls by id
// with their text, check and enable state) driven by the program's dialog procedure; a thin GTK 3
// view shows it when a display is there. Only what the programs use.
#pragma once

#include <functional>
#include <string>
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

enum class ControlKind { Static, Button, DefaultButton, CheckBox, Edit };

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

// One control's state in a running dialog.
struct Control {
  ControlTemplate layout;
  std::string text;
  bool checked = false;
  bool enabled = true;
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

}  // namespace Dialogs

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
