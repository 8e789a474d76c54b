// The running dialog shared by the model and the view. Platform-internal.
#pragma once

#include "Dialogs/Dialogs.h"

namespace Dialogs {

struct Dialog {
  DialogTemplate layout;
  HWND hWnd = nullptr;
  DLGPROC proc = nullptr;
  std::vector<Control> controls;
  bool ended = false;
  INT_PTR result = 0;
  void* view = nullptr;  // the GTK view, when shown

  Control* Find(int id) {
    for (Control& c : controls)
      if (c.layout.id == id) return &c;
    return nullptr;
  }
};

Dialog* Lookup(HWND hDlg);
// The GTK view: false when there is no display; otherwise shows the dialog, runs until it
// ended, and closes the view. A lost display connection ends it as cancelled (IDCANCEL).
bool RunView(Dialog& dialog);
// Tells a shown view that a control's state changed (id 0: the caption).
void RefreshView(Dialog& dialog, int id);
// The same for the control at that place of the template.
void RefreshControl(Dialog& dialog, size_t index);

}  // namespace Dialogs

namespace Dialogs {
// GTK's file chooser, its own texts in the toolkit's language (and so the title, when title is
// empty): false when there is no display; otherwise the chosen paths (none when cancelled).
bool RunFileChooser(HWND owner, const std::string& title,
                    const std::vector<std::pair<std::string, std::string>>& filters, DWORD filterIndex, bool multiple,
                    std::vector<std::string>* paths);
}  // namespace Dialogs
