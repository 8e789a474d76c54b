#include "Dialogs/Dialogs.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "Dialogs/DialogModel.h"

namespace Dialogs {

namespace {

std::mutex s_lock;
std::map<int, DialogTemplate>& Templates() {
  static std::map<int, DialogTemplate> s_templates;
  return s_templates;
}
std::map<HWND, Dialog*>& Running() {
  static std::map<HWND, Dialog*> s_running;
  return s_running;
}
Responder& CurrentResponder() {
  static Responder s_responder;
  return s_responder;
}

LRESULT CALLBACK DialogWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Dialog* d = Lookup(hWnd);
  if (d && d->proc && d->proc(hWnd, msg, wParam, lParam)) return TRUE;
  if (msg == WM_CLOSE) return 0;  // a dialog closes only through EndDialog
  return DefWindowProcA(hWnd, msg, wParam, lParam);
}

// HOLLOWMERE_DIALOG_PRESS="<dialog>:<control>".
bool EnvironmentPress(int dialogId, int* pControl) {
  const char* v = std::getenv("HOLLOWMERE_DIALOG_PRESS");
  if (!v) return false;
  char* end = nullptr;
  const long d = std::strtol(v, &end, 10);
  if (end == v || *end != ':' || d != dialogId) return false;
  const char* c = end + 1;
  const long id = std::strtol(c, &end, 10);
  if (end == c || *end != 0) return false;
  *pControl = static_cast<int>(id);
  return true;
}

}  // namespace

void RegisterTemplate(const DialogTemplate& dialog) {
  std::lock_guard<std::mutex> g(s_lock);
  Templates()[dialog.id] = dialog;
}

void SetResponder(Responder responder) { CurrentResponder() = std::move(responder); }

Dialog* Lookup(HWND hDlg) {
  std::lock_guard<std::mutex> g(s_lock);
  auto it = Running().find(hDlg);
  return it == Running().end() ? nullptr : it->second;
}

void PressButton(HWND hDlg, int id) {
  Dialog* d = Lookup(hDlg);
  if (!d || d->ended) return;
  Control* c = d->Find(id);
  if (c && !c->enabled) return;
  if (c && c->layout.kind == ControlKind::CheckBox) c->checked = !c->checked;
  SendMessageA(hDlg, WM_COMMAND, static_cast<WPARAM>(id & 0xFFFF), 0);
}

std::vector<Control> Controls(HWND hDlg) {
  Dialog* d = Lookup(hDlg);
  return d ? d->controls : std::vector<Control>();
}

std::string Caption(HWND hDlg) {
  Dialog* d = Lookup(hDlg);
  return d ? d->layout.caption : std::string();
}

}  // namespace Dialogs

using Dialogs::Dialog;

INT_PTR DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam) {
  const ULONG_PTR name = reinterpret_cast<ULONG_PTR>(lpTemplateName);
  if (name > 0xFFFF || !lpDialogFunc) return -1;  // templates are registered by number only
  Dialog dialog;
  {
    std::lock_guard<std::mutex> g(Dialogs::s_lock);
    auto it = Dialogs::Templates().find(static_cast<int>(name));
    if (it == Dialogs::Templates().end()) return -1;
    dialog.layout = it->second;
  }
  for (const Dialogs::ControlTemplate& c : dialog.layout.controls) {
    Dialogs::Control control;
    control.layout = c;
    control.text = c.text;
    dialog.controls.push_back(control);
  }
  static const ATOM s_class = [hInstance] {
    WNDCLASSA wc;
    std::memset(&wc, 0, sizeof(wc));
    wc.lpfnWndProc = Dialogs::DialogWndProc;
    wc.hInstance = hInstance;
    wc.lpszClassName = "#32770";
    return RegisterClassA(&wc);
  }();
  (void)s_class;
  // Dialog units of an 8-point font: 1.5 pixels across, 1.625 down.
  const int w = dialog.layout.cx * 3 / 2, h = dialog.layout.cy * 13 / 8;
  dialog.hWnd = CreateWindowExA(0, "#32770", dialog.layout.caption.c_str(), WS_POPUP, 0, 0, w, h, hWndParent,
                                nullptr, hInstance, nullptr);
  if (!dialog.hWnd) return -1;
  dialog.proc = lpDialogFunc;
  {
    std::lock_guard<std::mutex> g(Dialogs::s_lock);
    Dialogs::Running()[dialog.hWnd] = &dialog;
  }
  lpDialogFunc(dialog.hWnd, WM_INITDIALOG, 0, dwInitParam);
  if (!dialog.ended && !Dialogs::RunView(dialog)) {
    int press = 0;
    if (Dialogs::CurrentResponder())
      Dialogs::CurrentResponder()(dialog.hWnd, dialog.layout.id);
    else if (Dialogs::EnvironmentPress(dialog.layout.id, &press))
      Dialogs::PressButton(dialog.hWnd, press);
    // Whatever was not answered is closed, as the close box would.
    if (!dialog.ended) SendMessageA(dialog.hWnd, WM_CLOSE, 0, 0);
    // A procedure that ignores WM_CLOSE would keep a headless dialog open for ever.
    if (!dialog.ended) EndDialog(dialog.hWnd, IDCANCEL);
  }
  {
    std::lock_guard<std::mutex> g(Dialogs::s_lock);
    Dialogs::Running().erase(dialog.hWnd);
  }
  DestroyWindow(dialog.hWnd);
  return dialog.result;
}

BOOL EndDialog(HWND hDlg, INT_PTR nResult) {
  Dialog* d = Dialogs::Lookup(hDlg);
  if (!d) return FALSE;
  d->ended = true;
  d->result = nResult;
  return TRUE;
}

BOOL SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
  Dialog* d = Dialogs::Lookup(hDlg);
  Dialogs::Control* c = d ? d->Find(nIDDlgItem) : nullptr;
  if (!c) return FALSE;
  c->text = lpString ? lpString : "";
  Dialogs::RefreshView(*d, nIDDlgItem);
  return TRUE;
}

UINT GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax) {
  Dialog* d = Dialogs::Lookup(hDlg);
  Dialogs::Control* c = d ? d->Find(nIDDlgItem) : nullptr;
  if (!c || !lpString || cchMax <= 0) return 0;
  const size_t n = std::min(c->text.size(), static_cast<size_t>(cchMax - 1));
  std::memcpy(lpString, c->text.data(), n);
  lpString[n] = 0;
  return static_cast<UINT>(n);
}

BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
  Dialog* d = Dialogs::Lookup(hDlg);
  Dialogs::Control* c = d ? d->Find(nIDButton) : nullptr;
  if (!c) return FALSE;
  c->checked = uCheck == BST_CHECKED;
  Dialogs::RefreshView(*d, nIDButton);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND hDlg, int nIDButton) {
  Dialog* d = Dialogs::Lookup(hDlg);
  Dialogs::Control* c = d ? d->Find(nIDButton) : nullptr;
  return c && c->checked ? BST_CHECKED : BST_UNCHECKED;
}

BOOL EnableDlgItem(HWND hDlg, int nIDDlgItem, BOOL bEnable) {
  Dialog* d = Dialogs::Lookup(hDlg);
  Dialogs::Control* c = d ? d->Find(nIDDlgItem) : nullptr;
  if (!c) return FALSE;
  c->enabled = bEnable != FALSE;
  Dialogs::RefreshView(*d, nIDDlgItem);
  return TRUE;
}
