// The GTK 3 view of a dialog model: a fixed layout of labels and buttons at the template's
// positions; every user action goes back to the model as the message Windows would send.
#include <gtk/gtk.h>

#include <map>

#include "Dialogs/DialogModel.h"

namespace Dialogs {

namespace {

struct View {
  GtkWidget* window = nullptr;
  std::map<int, GtkWidget*> widgets;
};

struct Press {
  Dialog* dialog;
  int id;
};

int PxX(int du) { return du * 3 / 2; }
int PxY(int du) { return du * 13 / 8; }

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  Dialog* d = static_cast<Dialog*>(data);
  SendMessageA(d->hWnd, WM_CLOSE, 0, 0);
  return TRUE;  // the model decides
}

gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  Dialog* d = static_cast<Dialog*>(data);
  if (event->keyval == GDK_KEY_Escape) {
    SendMessageA(d->hWnd, WM_COMMAND, IDCANCEL, 0);
    return TRUE;
  }
  return FALSE;
}

void OnClicked(GtkWidget*, gpointer data) {
  const Press* p = static_cast<const Press*>(data);
  PressButton(p->dialog->hWnd, p->id);
}

}  // namespace

bool RunView(Dialog& dialog) {
  static const bool s_gtk = gtk_init_check(nullptr, nullptr);
  if (!s_gtk) return false;
  View view;
  std::vector<Press> presses;
  presses.reserve(dialog.controls.size());
  view.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(view.window), dialog.layout.caption.c_str());
  gtk_window_set_resizable(GTK_WINDOW(view.window), FALSE);
  gtk_window_set_position(GTK_WINDOW(view.window), GTK_WIN_POS_CENTER);
  gtk_widget_set_size_request(view.window, PxX(dialog.layout.cx), PxY(dialog.layout.cy));
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(view.window), fixed);
  for (Control& c : dialog.controls) {
    GtkWidget* w = nullptr;
    switch (c.layout.kind) {
      case ControlKind::Static:
        w = gtk_label_new(c.text.c_str());
        gtk_label_set_xalign(GTK_LABEL(w), 0.0f);
        gtk_label_set_line_wrap(GTK_LABEL(w), TRUE);
        break;
      case ControlKind::CheckBox:
        w = gtk_check_button_new_with_label(c.text.c_str());
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), c.checked);
        break;
      case ControlKind::Edit:
        w = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(w), c.text.c_str());
        break;
      default:
        w = gtk_button_new_with_label(c.text.c_str());
        break;
    }
    gtk_widget_set_size_request(w, PxX(c.layout.cx), PxY(c.layout.cy));
    gtk_widget_set_sensitive(w, c.enabled);
    gtk_fixed_put(GTK_FIXED(fixed), w, PxX(c.layout.x), PxY(c.layout.y));
    if (c.layout.kind == ControlKind::Button || c.layout.kind == ControlKind::DefaultButton ||
        c.layout.kind == ControlKind::CheckBox) {
      presses.push_back(Press{&dialog, c.layout.id});
      g_signal_connect(w, "clicked", G_CALLBACK(OnClicked), &presses.back());
    }
    if (c.layout.kind == ControlKind::DefaultButton) {
      gtk_widget_set_can_default(w, TRUE);
      gtk_window_set_default(GTK_WINDOW(view.window), w);
    }
    view.widgets[c.layout.id] = w;
  }
  g_signal_connect(view.window, "delete-event", G_CALLBACK(OnDelete), &dialog);
  g_signal_connect(view.window, "key-press-event", G_CALLBACK(OnKey), &dialog);
  dialog.view = &view;
  gtk_widget_show_all(view.window);
  while (!dialog.ended) {
    gtk_main_iteration_do(FALSE);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    if (!gtk_events_pending()) g_usleep(10000);
  }
  dialog.view = nullptr;
  gtk_widget_destroy(view.window);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return true;
}

void RefreshView(Dialog& dialog, int id) {
  View* view = static_cast<View*>(dialog.view);
  if (!view) return;
  auto it = view->widgets.find(id);
  Control* c = dialog.Find(id);
  if (it == view->widgets.end() || !c) return;
  GtkWidget* w = it->second;
  gtk_widget_set_sensitive(w, c->enabled);
  if (GTK_IS_LABEL(w)) gtk_label_set_text(GTK_LABEL(w), c->text.c_str());
  else if (GTK_IS_ENTRY(w)) gtk_entry_set_text(GTK_ENTRY(w), c->text.c_str());
  else if (GTK_IS_TOGGLE_BUTTON(w)) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), c->checked);
  else if (GTK_IS_BUTTON(w)) gtk_button_set_label(GTK_BUTTON(w), c->text.c_str());
}

}  // namespace Dialogs
