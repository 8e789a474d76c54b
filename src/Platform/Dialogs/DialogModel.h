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
// ended, and closes the view.
bool RunView(Dialog& dialog);
// Tells a shown view that a control's state changed.
void RefreshView(Dialog& dialog, int id);

}  // namespace Dialogs
