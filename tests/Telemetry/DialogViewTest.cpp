// The GTK view of a dialog on an X server of the test: it shows, and the user's press reaches
// the dialog procedure.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Dialogs/Dialogs.h"
#include "common/TestSupport.h"

namespace {

// Presses 202 once the view runs its loop: the posted message is dispatched from there.
INT_PTR CALLBACK PressingProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_INITDIALOG) {
    PostMessageA(hDlg, WM_COMMAND, 202, 0);
    return TRUE;
  }
  if (msg == WM_COMMAND && LOWORD(wParam) == 202) {
    SetDlgItemTextA(hDlg, 201, "pressed");
    EndDialog(hDlg, 202);
    return TRUE;
  }
  return FALSE;
}

HM_CHILD(dialog_view) {
  setenv("DISPLAY", args[0].c_str(), 1);
  Dialogs::DialogTemplate t;
  t.id = 4242;
  t.caption = "View";
  t.cx = 120;
  t.cy = 60;
  t.controls = {{201, Dialogs::ControlKind::Static, 5, 5, 100, 10, "text"},
                {202, Dialogs::ControlKind::DefaultButton, 5, 30, 50, 14, "OK"}};
  Dialogs::RegisterTemplate(t);
  // A headless dialog would be closed (200); only the view runs the posted press.
  return DialogBoxParamA(nullptr, MAKEINTRESOURCEA(4242), nullptr, PressingProc, 0) == 202 ? 0 : 1;
}

TEST(DialogView, TheGtkViewRunsTheDialogUntilItEnds) {
  hmtest::XServer x;
  if (!x.Running()) GTEST_SKIP() << "no Xvfb";
  EXPECT_EQ(hmtest::RunChild("dialog_view", {x.Display()}), 0);
}

}  // namespace
