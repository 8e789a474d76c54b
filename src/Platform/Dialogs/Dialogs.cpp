/*
 * Runs modal dialogs as in-memory models and answers the Win32 dialog calls from them.
 * DialogBoxParamA finds a template, builds a Dialog in its own stack frame, files it under its
 * window handle and sends WM_INITDIALOG. A view, or else a responder or an environment value, then
 * drives it until EndDialog marks it ended. The calls on a control find the model through Lookup,
 * and those that alter what is shown tell the view afterwards. One mutex guards the shared maps,
 * and it is released before a dialog procedure is called.
 */
#include "Dialogs/Dialogs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

#include "Dialogs/DialogModel.h"

namespace Dialogs {

namespace {

// Guards the template map, the running map and the toolkit language. It is not recursive, so code
// that holds it must not call Lookup, RegisterTemplate or ToolkitLanguage, which lock it
// themselves.
std::mutex s_lock;
// The map is built on first use, so a static initialiser in another source file can register a
// template before main starts.
std::map<int, DialogTemplate>& Templates() {
  static std::map<int, DialogTemplate> s_templates;
  return s_templates;
}
// The pointers are not owned: each leads to the Dialog in a DialogBoxParamA frame, which takes its
// entry out before it returns.
std::map<HWND, Dialog*>& Running() {
  static std::map<HWND, Dialog*> s_running;
  return s_running;
}
// Empty until SetResponder is called, and an empty std::function tests false, which lets
// DialogBoxParamA fall back to the environment value.
Responder& CurrentResponder() {
  static Responder s_responder;
  return s_responder;
}
UINT s_codePage = CP_ACP;
std::string s_toolkitLanguage;
OpenFileResponder& CurrentOpenFileResponder() {
  static OpenFileResponder s_responder;
  return s_responder;
}

// A template of the program's RT_DIALOG resources in the text form of ParseTemplate.
bool TemplateFromResource(HINSTANCE hInstance, int id, DialogTemplate* out) {
  HRSRC res = FindResourceA(hInstance, MAKEINTRESOURCEA(id), RT_DIALOG);
  HGLOBAL data = res ? LoadResource(hInstance, res) : nullptr;
  const char* bytes = data ? static_cast<const char*>(LockResource(data)) : nullptr;
  if (!bytes) return false;
  int line = 0;
  // The resource's size bounds the text, so it needs no terminating zero.
  const bool ok = ParseTemplate(std::string(bytes, SizeofResource(hInstance, res)), out, &line);
  FreeResource(data);
  // The number in the DIALOG line must match the resource's own: resource 12 whose text says
  // DIALOG 13 is refused.
  return ok && out->id == id;
}

// Reads one quoted text and leaves the stream just behind its closing quote. It fails without an
// opening quote, on an unknown escape, or when the line ends before the closing quote.
bool ParseQuoted(std::istream& in, std::string* out) {
  in >> std::ws;
  if (in.peek() != '"') return false;
  in.get();
  out->clear();
  // The character is kept as an int so that a 0xFF byte of an ANSI text is not taken for EOF.
  for (int c = in.get(); c != EOF; c = in.get()) {
    if (c == '"') return true;
    if (c == '\\') {
      const int n = in.get();
      if (n == 'n') out->push_back('\n');
      else if (n == '"' || n == '\\') out->push_back(static_cast<char>(n));
      else return false;
      continue;
    }
    out->push_back(static_cast<char>(c));
  }
  return false;
}

LRESULT CALLBACK DialogWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Dialog* d = Lookup(hWnd);
  // The program's procedure sees the message first, and a nonzero answer means it was handled.
  // Zero passes it on to the default handling below.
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
  // The part before the colon must be a whole number equal to this dialog's id: "12:1" presses
  // control 1 in dialog 12 and does nothing in dialog 13.
  if (end == v || *end != ':' || d != dialogId) return false;
  const char* c = end + 1;
  const long id = std::strtol(c, &end, 10);
  // The number must run to the end of the value, so "12:1x" presses nothing.
  if (end == c || *end != 0) return false;
  *pControl = static_cast<int>(id);
  return true;
}

}  // namespace

void RegisterTemplate(const DialogTemplate& dialog) {
  std::lock_guard<std::mutex> g(s_lock);
  // A second template with the same id replaces the first. Dialogs already running keep the copy
  // they started with.
  Templates()[dialog.id] = dialog;
}

void SetResponder(Responder responder) { CurrentResponder() = std::move(responder); }

// Fills a local template and copies it out only after the whole text has passed, so a failed parse
// leaves the caller's dialog untouched. errorLine must not be null: it follows the line being read
// and goes back to 0 on success.
bool ParseTemplate(const std::string& text, DialogTemplate* dialog, int* errorLine) {
  static const std::map<std::string, ControlKind> kKinds = {
      {"STATIC", ControlKind::Static},     {"BUTTON", ControlKind::Button},
      {"DEFBUTTON", ControlKind::DefaultButton}, {"CHECKBOX", ControlKind::CheckBox},
      {"EDIT", ControlKind::Edit},         {"GROUPBOX", ControlKind::GroupBox},
      {"COMBOBOX", ControlKind::ComboBox}, {"SLIDER", ControlKind::Slider},
      {"LISTVIEW", ControlKind::ListView}};
  DialogTemplate t;
  bool header = false;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    *errorLine = number;
    // getline removes only the line feed, so a text with CRLF line ends still has the carriage
    // return here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "DIALOG") {
      // Exactly one DIALOG line is allowed, and a second one is an error.
      if (header || !(in >> t.id >> t.cx >> t.cy) || !ParseQuoted(in, &t.caption)) return false;
      header = true;
    } else {
      auto kind = kKinds.find(word);
      ControlTemplate c;
      // A control line is valid only after the DIALOG line and needs all five numbers; the text
      // behind them may be left out.
      if (!header || kind == kKinds.end() || !(in >> c.id >> c.x >> c.y >> c.cx >> c.cy)) return false;
      c.kind = kind->second;
      in >> std::ws;
      if (in.peek() == '"' && !ParseQuoted(in, &c.text)) return false;
      t.controls.push_back(c);
    }
    in >> std::ws;
    // Only blanks may follow the last field. A line whose last number ended it has already reached
    // the end, and eof() stays true for it.
    if (!in.eof()) return false;
  }
  if (!header) return false;
  // The text form has no field for the style, so every parsed template gets this one.
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
  *dialog = t;
  *errorLine = 0;
  return true;
}

void SetOpenFileResponder(OpenFileResponder responder) { CurrentOpenFileResponder() = std::move(responder); }

void SetTextCodePage(UINT codePage) { s_codePage = codePage; }
UINT TextCodePage() { return s_codePage; }

void SetToolkitLanguage(const std::string& code) {
  std::lock_guard<std::mutex> g(s_lock);
  s_toolkitLanguage = code;
}
std::string ToolkitLanguage() {
  // The copy is made while the lock is held, so the caller's string is independent of a later
  // SetToolkitLanguage.
  std::lock_guard<std::mutex> g(s_lock);
  return s_toolkitLanguage;
}

void SetControlText(HWND hDlg, size_t index, const std::string& text) {
  Dialog* d = Lookup(hDlg);
  if (!d || index >= d->controls.size()) return;
  d->controls[index].text = text;
  RefreshControl(*d, index);
}

void PickItem(HWND hDlg, int id, int index) {
  Dialog* d = Lookup(hDlg);
  // An ended dialog takes no more input, even though it can still be looked up until
  // DialogBoxParamA removes it.
  Control* c = d && !d->ended ? d->Find(id) : nullptr;
  if (!c || !c->enabled || index < 0 || index >= static_cast<int>(c->items.size())) return;
  c->selection = index;
  RefreshView(*d, id);
  // The selection is stored before the messages go out, so a procedure that asks CB_GETCURSEL gets
  // the new entry. The notification is in the high word: control 5 with CBN_SELCHANGE gives
  // 0x00010005.
  SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), 0);
  SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(id, CBN_SELENDOK), 0);
}

void MoveSlider(HWND hDlg, int id, int pos) {
  Dialog* d = Lookup(hDlg);
  Control* c = d && !d->ended ? d->Find(id) : nullptr;
  if (!c || !c->enabled) return;
  // With the starting range of 0 to 100, a drag to 150 stops at 100.
  c->pos = std::max(c->low, std::min(c->high, pos));
  RefreshView(*d, id);
  // The position travels in the high word and the scroll code in the low one: position 70 gives
  // 0x00460004.
  SendMessageA(hDlg, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, c->pos), static_cast<LPARAM>(id));
}

// Replaces the whole selection: entries not named are deselected, an empty list clears it, and
// indices outside the list match nothing. The dialog procedure gets no message from here.
void SelectListItems(HWND hDlg, int id, const std::vector<int>& indices) {
  Dialog* d = Lookup(hDlg);
  Control* c = d ? d->Find(id) : nullptr;
  if (!c) return;
  for (size_t i = 0; i < c->items.size(); ++i)
    c->items[i].selected = std::find(indices.begin(), indices.end(), static_cast<int>(i)) != indices.end();
  RefreshView(*d, id);
}

// Gives null for a window that is no running dialog. The lock covers only the search, so the
// pointer may be used only while that dialog is still running.
Dialog* Lookup(HWND hDlg) {
  std::lock_guard<std::mutex> g(s_lock);
  auto it = Running().find(hDlg);
  return it == Running().end() ? nullptr : it->second;
}

void PressButton(HWND hDlg, int id) {
  Dialog* d = Lookup(hDlg);
  if (!d || d->ended) return;
  Control* c = d->Find(id);
  // An id without a control is still sent, so IDCANCEL reaches the procedure of a dialog that has
  // no such button. Only a disabled control stops the press.
  if (c && !c->enabled) return;
  // The mark is flipped before WM_COMMAND, so a procedure that calls IsDlgButtonChecked reads the
  // new state.
  if (c && c->layout.kind == ControlKind::CheckBox) c->checked = !c->checked;
  // The mask keeps the high word zero, which is BN_CLICKED. Without it an id of -1 would fill the
  // high word too.
  SendMessageA(hDlg, WM_COMMAND, static_cast<WPARAM>(id & 0xFFFF), 0);
}

std::vector<Control> Controls(HWND hDlg) {
  Dialog* d = Lookup(hDlg);
  // The caller gets a snapshot, and changes to it do not reach the dialog.
  return d ? d->controls : std::vector<Control>();
}

std::string Caption(HWND hDlg) {
  Dialog* d = Lookup(hDlg);
  return d ? d->layout.caption : std::string();
}

}  // namespace Dialogs

using Dialogs::Dialog;

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
  return picce && picce->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}

INT_PTR DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam) {
  // MAKEINTRESOURCE stores the number in the pointer value itself, so a value above 0xFFFF is the
  // address of a name.
  const ULONG_PTR name = reinterpret_cast<ULONG_PTR>(lpTemplateName);
  if (name > 0xFFFF || !lpDialogFunc) return -1;  // templates are registered by number only
  // The model lives in this frame, so a dialog opened from another dialog's procedure has its own.
  // Once its address is in the running map, it must be erased before this function returns.
  Dialog dialog;
  {
    std::lock_guard<std::mutex> g(Dialogs::s_lock);
    auto it = Dialogs::Templates().find(static_cast<int>(name));
    if (it != Dialogs::Templates().end()) dialog.layout = it->second;
  }
  // An id of 0 means that no registered template was found. A registered one therefore wins over a
  // resource with the same number.
  if (!dialog.layout.id && !Dialogs::TemplateFromResource(hInstance, static_cast<int>(name), &dialog.layout))
    return -1;
  for (const Dialogs::ControlTemplate& c : dialog.layout.controls) {
    Dialogs::Control control;
    control.layout = c;
    control.text = c.text;
    dialog.controls.push_back(control);
  }
  // The class is registered once, by the first dialog and with that call's hInstance; later
  // dialogs reuse it.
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
  // The scaled sizes are whole pixels with the fraction dropped: a template of 200 by 100 units
  // gives 300 by 162.
  dialog.hWnd = CreateWindowExA(0, "#32770", dialog.layout.caption.c_str(), WS_POPUP, 0, 0, w, h, hWndParent,
                                nullptr, hInstance, nullptr);
  if (!dialog.hWnd) return -1;
  // The procedure and the map entry are set after the window exists, so messages sent during its
  // creation go to the default handling and WM_INITDIALOG is the first one the program sees.
  dialog.proc = lpDialogFunc;
  {
    std::lock_guard<std::mutex> g(Dialogs::s_lock);
    Dialogs::Running()[dialog.hWnd] = &dialog;
  }
  // The controls must be filled by now, since procedures set texts and lists while handling this
  // message. Its return value is not used.
  lpDialogFunc(dialog.hWnd, WM_INITDIALOG, 0, dwInitParam);
  // A procedure may call EndDialog during WM_INITDIALOG; then neither the view nor the headless
  // answers run.
  if (!dialog.ended && !Dialogs::RunView(dialog)) {
    int press = 0;
    // A set responder takes precedence, and the environment value is then not read even if the
    // responder leaves the dialog open.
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
    // Removed before the window is destroyed, so the messages of its destruction no longer reach
    // the procedure and Lookup cannot return this frame's address later.
    Dialogs::Running().erase(dialog.hWnd);
  }
  DestroyWindow(dialog.hWnd);
  return dialog.result;
}

BOOL EndDialog(HWND hDlg, INT_PTR nResult) {
  Dialog* d = Dialogs::Lookup(hDlg);
  if (!d) return FALSE;
  // Only marks the model; DialogBoxParamA destroys the window once control is back there. If
  // called twice, the later result is the one returned.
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
  // cchMax counts the terminating zero but the return value does not: "abcdef" with cchMax 4
  // copies "abc" and returns 3.
  const size_t n = std::min(c->text.size(), static_cast<size_t>(cchMax - 1));
  std::memcpy(lpString, c->text.data(), n);
  lpString[n] = 0;
  return static_cast<UINT>(n);
}

BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
  Dialog* d = Dialogs::Lookup(hDlg);
  Dialogs::Control* c = d ? d->Find(nIDButton) : nullptr;
  if (!c) return FALSE;
  // The model knows two states, so any value other than BST_CHECKED clears the mark.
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
  // PressButton, PickItem and MoveSlider ignore a disabled control, while the program can still
  // change it through the calls here.
  c->enabled = bEnable != FALSE;
  Dialogs::RefreshView(*d, nIDDlgItem);
  return TRUE;
}

BOOL IsDlgItemEnabled(HWND hDlg, int nIDDlgItem) {
  Dialog* d = Dialogs::Lookup(hDlg);
  Dialogs::Control* c = d ? d->Find(nIDDlgItem) : nullptr;
  return c && c->enabled;
}

BOOL SetDialogCaption(HWND hDlg, const std::string& caption) {
  Dialog* d = Dialogs::Lookup(hDlg);
  if (!d) return FALSE;
  d->layout.caption = caption;
  SetWindowTextA(hDlg, caption.c_str());
  Dialogs::RefreshView(*d, 0);
  return TRUE;
}

// The control's kind is checked before the message, so a combo box message sent to a slider gives
// 0. Branches that alter what is shown set changed, which leads to one refresh at the end; an
// early return skips it.
LRESULT SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
  Dialog* d = Dialogs::Lookup(hDlg);
  Dialogs::Control* c = d ? d->Find(nIDDlgItem) : nullptr;
  if (!c) return 0;
  using Kind = Dialogs::ControlKind;
  const int count = static_cast<int>(c->items.size());
  const int index = static_cast<int>(wParam);
  LRESULT result = 0;
  bool changed = false;
  if (c->layout.kind == Kind::ComboBox) {
    switch (Msg) {
      case CB_ADDSTRING:
        c->items.push_back({lParam ? reinterpret_cast<const char*>(lParam) : "", 0, false});
        changed = true;
        // The count was taken before the entry was added, so it is the new entry's index: 0 for
        // the first.
        result = count;
        break;
      case CB_RESETCONTENT:
        c->items.clear();
        // The old index would point at an entry that is gone.
        c->selection = -1;
        changed = true;
        break;
      case CB_GETCOUNT: result = count; break;
      case CB_GETCURSEL: result = c->selection; break;
      case CB_SETCURSEL:
        // An index out of range clears the selection and answers CB_ERR, as on Windows.
        c->selection = index >= 0 && index < count ? index : -1;
        result = c->selection < 0 ? CB_ERR : c->selection;
        changed = true;
        break;
      case CB_SETITEMDATA:
        if (index < 0 || index >= count) return CB_ERR;
        // Item data is not displayed, so the view need not be told.
        c->items[static_cast<size_t>(index)].data = lParam;
        break;
      case CB_GETITEMDATA:
        result = index >= 0 && index < count ? c->items[static_cast<size_t>(index)].data : CB_ERR;
        break;
      case CB_GETLBTEXT:
        if (index < 0 || index >= count || !lParam) return CB_ERR;
        std::strcpy(reinterpret_cast<char*>(lParam), c->items[static_cast<size_t>(index)].text.c_str());
        result = static_cast<LRESULT>(c->items[static_cast<size_t>(index)].text.size());
        break;
      default: return 0;
    }
  } else if (c->layout.kind == Kind::Slider) {
    switch (Msg) {
      case TBM_GETPOS: result = c->pos; break;
      case TBM_SETRANGE:
        // The casts to short bring back the sign: a low end of -10 arrives as 0xFFF6 and would
        // otherwise read as 65526. The position is then pulled into the new range.
        c->low = static_cast<short>(LOWORD(lParam));
        c->high = static_cast<short>(HIWORD(lParam));
        c->pos = std::max(c->low, std::min(c->high, c->pos));
        // wParam is the redraw flag. The model changes either way, but the view is told only when
        // it is nonzero.
        changed = wParam != 0;
        break;
      case TBM_SETPOS:
        c->pos = std::max(c->low, std::min(c->high, static_cast<int>(lParam)));
        changed = wParam != 0;
        break;
      default: return 0;
    }
  } else if (c->layout.kind == Kind::ListView) {
    switch (Msg) {
      case LVM_GETITEMCOUNT: result = count; break;
      case LVM_INSERTITEMA: {
        const LVITEMA* item = reinterpret_cast<const LVITEMA*>(lParam);
        if (!item) return -1;
        // A place outside the list is moved to the nearest end: with 3 entries, 100 appends at 3
        // and -1 inserts at 0. The place really used is returned.
        const int at = std::max(0, std::min(count, item->iItem));
        c->items.insert(c->items.begin() + at, {item->pszText ? item->pszText : "", item->lParam, false});
        changed = true;
        result = at;
        break;
      }
      case LVM_DELETEITEM:
        if (index < 0 || index >= count) return FALSE;
        // Later entries move down by one, so a caller deleting several by index should start with
        // the highest.
        c->items.erase(c->items.begin() + index);
        changed = true;
        result = TRUE;
        break;
      case LVM_GETSELECTEDCOUNT:
        for (const auto& item : c->items) result += item.selected ? 1 : 0;
        break;
      case LVM_GETNEXTITEM:
        result = -1;
        // Only the search for selected entries is supported.
        if (!(LOWORD(lParam) & LVNI_SELECTED)) return -1;
        // The search starts behind wParam, so -1 begins at the first entry and each result can be
        // passed back in. With entries 1 and 4 selected, the answers are 1, 4 and then -1.
        for (int i = index + 1; i < count; ++i)
          if (c->items[static_cast<size_t>(i)].selected) {
            result = i;
            break;
          }
        break;
      case LVM_GETSTRINGWIDTHA:
        result = lParam ? static_cast<LRESULT>(std::strlen(reinterpret_cast<const char*>(lParam))) * 6 : 0;
        break;
      case LVM_INSERTCOLUMNA: {
        const LVCOLUMNA* column = reinterpret_cast<const LVCOLUMNA*>(lParam);
        if (!column) return -1;
        const int columns = static_cast<int>(c->columns.size());
        const int at = std::max(0, std::min(columns, index));
        Dialogs::Control::Column added;
        // The mask says which fields the caller filled in; the others keep their defaults of an
        // empty text and width 0.
        if ((column->mask & LVCF_TEXT) && column->pszText) added.text = column->pszText;
        if (column->mask & LVCF_WIDTH) added.width = column->cx;
        c->columns.insert(c->columns.begin() + at, added);
        result = at;
        break;
      }
      default: return 0;
    }
  } else {
    return 0;
  }
  if (changed) Dialogs::RefreshView(*d, nIDDlgItem);
  return result;
}

BOOL GetOpenFileNameA(LPOPENFILENAMEA lpofn) {
  if (!lpofn || !lpofn->lpstrFile || lpofn->nMaxFile == 0) return FALSE;
  Dialogs::OpenFileFilters filters;
  // The filter is a run of zero-terminated pairs closed by an empty string: "Text\0*.txt\0\0"
  // gives one pair, and the loop stops at the last zero.
  for (const char* f = lpofn->lpstrFilter; f && *f;) {
    const char* pattern = f + std::strlen(f) + 1;
    filters.emplace_back(f, pattern);
    f = pattern + std::strlen(pattern) + 1;
  }
  const bool multiple = (lpofn->Flags & OFN_ALLOWMULTISELECT) != 0;
  std::vector<std::string> paths;
  // Without a title of its own the chooser is called what the toolkit calls it, in its language.
  const std::string title = lpofn->lpstrTitle ? lpofn->lpstrTitle : "";
  if (!Dialogs::RunFileChooser(lpofn->hwndOwner, title, filters, lpofn->nFilterIndex, multiple, &paths)) {
    if (Dialogs::CurrentOpenFileResponder()) paths = Dialogs::CurrentOpenFileResponder()(filters);
  }
  // An empty list means that nothing was chosen, and the caller's buffer is left alone.
  if (paths.empty()) return FALSE;
  // Without the multi-selection flag only the first path counts, even if a responder gives more.
  if (!multiple) paths.resize(1);
  std::string answer;
  WORD offset = 0;
  if (paths.size() == 1) {
    answer = paths[0];
    const size_t slash = answer.find_last_of("/\\");
    // The offset leads to the file name: 3 for "/a/b.txt", and 0 for a path without a slash.
    offset = static_cast<WORD>(slash == std::string::npos ? 0 : slash + 1);
    // The zero is made part of the answer so that the size check and the copy below include it.
    answer.push_back('\0');
  } else {
    // The chooser gives full paths of one folder: the folder, then each name.
    const size_t slash = paths[0].find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : paths[0].substr(0, slash);
    // "/a/x.txt" and "/a/y.txt" become "/a\0x.txt\0y.txt\0\0" with offset 3, the start of the
    // first name. Files directly in the root leave the folder empty, so it is written as "/".
    answer = (folder.empty() ? std::string("/") : folder) + '\0';
    offset = static_cast<WORD>(answer.size());
    for (const std::string& p : paths) {
      const size_t s = p.find_last_of('/');
      answer += (s == std::string::npos ? p : p.substr(s + 1)) + '\0';
    }
    answer.push_back('\0');
  }
  // The size includes every zero, and the check comes before the copy, so an answer that is too
  // long leaves the buffer as it was.
  if (answer.size() > lpofn->nMaxFile) return FALSE;
  std::memcpy(lpofn->lpstrFile, answer.data(), answer.size());
  lpofn->nFileOffset = offset;
  // The search begins at the first zero and runs backwards, so for several files it sees only the
  // folder and the extension offset becomes 0. For "/a/b.txt" it is 5, and a dot in the folder, as
  // in "/a.d/b", does not count.
  const size_t dot = answer.find_last_of('.', std::strlen(answer.c_str()));
  lpofn->nFileExtension = static_cast<WORD>(dot == std::string::npos || dot < offset ? 0 : dot + 1);
  return TRUE;
}
