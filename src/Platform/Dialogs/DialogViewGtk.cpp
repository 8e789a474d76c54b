// The GTK 3 view of a dialog model: the template's controls at their positions; every user
// action goes back to the model as the message Windows would send.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <locale.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "Dialogs/DialogLayout.h"
#include "Dialogs/DialogModel.h"
#include "Windows/WinX11.h"

namespace Dialogs {

namespace {

struct View {
  GtkWidget* window = nullptr;
  std::map<int, GtkWidget*> widgets;
  std::vector<GtkWidget*> byIndex;  // in template order
  GtkListStore* store = nullptr;  // of the list view, when there is one
  bool refreshing = false;        // the model is writing into the widgets: their signals are its own
};

struct Press {
  Dialog* dialog;
  int id;
};

// Texts of the model are in the dialogs' code page; GTK takes UTF-8.
std::string Utf8(const std::string& text) {
  const UINT cp = TextCodePage();
  if (cp == CP_UTF8 || text.empty()) return text;
  const int n = MultiByteToWideChar(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return text;
  std::vector<WCHAR> wide(static_cast<size_t>(n));
  MultiByteToWideChar(cp, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  const int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(m > 0 ? m : 0), '\0');
  if (m > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, &out[0], m, nullptr, nullptr);
  return out;
}

View* ViewOf(Dialog* d) { return static_cast<View*>(d->view); }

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
  if (ViewOf(p->dialog)->refreshing) return;
  PressButton(p->dialog->hWnd, p->id);
}

void OnComboChanged(GtkComboBox* combo, gpointer data) {
  const Press* p = static_cast<const Press*>(data);
  if (ViewOf(p->dialog)->refreshing) return;
  PickItem(p->dialog->hWnd, p->id, gtk_combo_box_get_active(combo));
}

void OnSliderChanged(GtkRange* range, gpointer data) {
  const Press* p = static_cast<const Press*>(data);
  if (ViewOf(p->dialog)->refreshing) return;
  MoveSlider(p->dialog->hWnd, p->id, static_cast<int>(gtk_range_get_value(range) + 0.5));
}

void OnListSelection(GtkTreeSelection* selection, gpointer data) {
  const Press* p = static_cast<const Press*>(data);
  Control* c = p->dialog->Find(p->id);
  if (ViewOf(p->dialog)->refreshing || !c) return;
  GtkTreeModel* model = nullptr;
  GList* rows = gtk_tree_selection_get_selected_rows(selection, &model);
  for (auto& item : c->items) item.selected = false;
  for (GList* r = rows; r; r = r->next) {
    const gint* at = gtk_tree_path_get_indices(static_cast<GtkTreePath*>(r->data));
    if (at && *at >= 0 && *at < static_cast<int>(c->items.size())) c->items[static_cast<size_t>(*at)].selected = true;
  }
  g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
}

GtkWidget* MakeWidget(Control& c, View& view) {
  GtkWidget* w = nullptr;
  switch (c.layout.kind) {
    case ControlKind::Static:
      w = gtk_label_new(Utf8(c.text).c_str());
      gtk_label_set_xalign(GTK_LABEL(w), 0.0f);
      // One line of text stays one line, as the control is sized for it.
      gtk_label_set_line_wrap(GTK_LABEL(w), c.layout.cy > 12 || c.text.find('\n') != std::string::npos);
      break;
    case ControlKind::CheckBox:
      w = gtk_check_button_new_with_label(Utf8(c.text).c_str());
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), c.checked);
      break;
    case ControlKind::Edit:
      w = gtk_entry_new();
      gtk_entry_set_text(GTK_ENTRY(w), Utf8(c.text).c_str());
      break;
    case ControlKind::GroupBox:
      w = gtk_frame_new(c.text.empty() ? nullptr : Utf8(c.text).c_str());
      break;
    case ControlKind::ComboBox:
      w = gtk_combo_box_text_new();
      break;
    case ControlKind::Slider:
      w = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1);
      gtk_scale_set_draw_value(GTK_SCALE(w), FALSE);
      break;
    case ControlKind::ListView: {
      view.store = gtk_list_store_new(1, G_TYPE_STRING);
      GtkWidget* tree = gtk_tree_view_new_with_model(GTK_TREE_MODEL(view.store));
      gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(tree), FALSE);
      gtk_tree_view_append_column(
          GTK_TREE_VIEW(tree),
          gtk_tree_view_column_new_with_attributes("", gtk_cell_renderer_text_new(), "text", 0, nullptr));
      gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree)), GTK_SELECTION_MULTIPLE);
      w = gtk_scrolled_window_new(nullptr, nullptr);
      gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(w), GTK_SHADOW_IN);
      gtk_container_add(GTK_CONTAINER(w), tree);
      break;
    }
    default:
      w = gtk_button_new_with_label(Utf8(c.text).c_str());
      break;
  }
  return w;
}

GtkTreeView* TreeOf(GtkWidget* w) { return GTK_TREE_VIEW(gtk_bin_get_child(GTK_BIN(w))); }

void Fill(View& view, Control& c, GtkWidget* w) {
  view.refreshing = true;
  gtk_widget_set_sensitive(w, c.enabled);
  switch (c.layout.kind) {
    case ControlKind::ComboBox:
      gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(w));
      for (const auto& item : c.items) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w), Utf8(item.text).c_str());
      gtk_combo_box_set_active(GTK_COMBO_BOX(w), c.selection);
      break;
    case ControlKind::Slider:
      gtk_range_set_range(GTK_RANGE(w), c.low, c.high > c.low ? c.high : c.low + 1);
      gtk_range_set_value(GTK_RANGE(w), c.pos);
      break;
    case ControlKind::ListView: {
      gtk_list_store_clear(view.store);
      GtkTreeSelection* sel = gtk_tree_view_get_selection(TreeOf(w));
      for (const auto& item : c.items) {
        GtkTreeIter it;
        gtk_list_store_append(view.store, &it);
        gtk_list_store_set(view.store, &it, 0, Utf8(item.text).c_str(), -1);
        if (item.selected) gtk_tree_selection_select_iter(sel, &it);
      }
      break;
    }
    case ControlKind::Static: gtk_label_set_text(GTK_LABEL(w), Utf8(c.text).c_str()); break;
    case ControlKind::Edit: gtk_entry_set_text(GTK_ENTRY(w), Utf8(c.text).c_str()); break;
    case ControlKind::CheckBox:
      gtk_button_set_label(GTK_BUTTON(w), Utf8(c.text).c_str());
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), c.checked);
      break;
    case ControlKind::GroupBox:
      gtk_frame_set_label(GTK_FRAME(w), c.text.empty() ? nullptr : Utf8(c.text).c_str());
      break;
    default: gtk_button_set_label(GTK_BUTTON(w), Utf8(c.text).c_str()); break;
  }
  view.refreshing = false;
}

// The dialog base units of the window's font: the average width of the letters (rounded as the
// dialog manager rounds it) and the line height, in pixels.
void FontBaseUnits(GtkWidget* window, int* baseX, int* baseY) {
  PangoLayout* layout = gtk_widget_create_pango_layout(window, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  *baseX = std::max(1, (w / 26 + 1) / 2);
  *baseY = std::max(1, h);
}

// What a widget needs to show its contents whole. A wrapping label keeps its template width and
// needs the height of its lines at that width; a one-line label gets a letter more, for the
// digits the program writes into it later.
PixelRect NaturalSize(const ControlTemplate& t, GtkWidget* w, int baseX) {
  PixelRect r;
  GtkRequisition minimum, natural;
  if (t.kind == ControlKind::Static && gtk_label_get_line_wrap(GTK_LABEL(w))) {
    r.w = DialogUnitsToPixelsX(t.cx, baseX);
    int low = 0, high = 0;
    gtk_widget_get_preferred_height_for_width(w, r.w, &low, &high);
    r.h = high;
    return r;
  }
  gtk_widget_get_preferred_size(w, &minimum, &natural);
  r.w = natural.width + (t.kind == ControlKind::Static ? baseX : 0);
  r.h = natural.height;
  // Lists and sliders show any size they are given.
  if (t.kind == ControlKind::ListView || t.kind == ControlKind::Slider) r.w = minimum.width;
  return r;
}

// Test seam: with $HOLLOWMERE_DIALOG_LAYOUT naming a file, the shown layout is appended to it, one
// line for the dialog and one for each control in template order:
//   DIALOG <template id> <width> <height> <base x> <base y>
//   CONTROL <index> <id> <kind> <group index or -1> <x> <y> <cx> <cy> (template, closed)
//           <x> <y> <width> <height> (on screen) <natural width> <natural height>
//   END
struct LayoutReport {
  Dialog* dialog;
  View* view;
  const Layout* layout;
  const std::vector<PixelRect>* natural;
  int baseX, baseY;
  const char* file;
  guint source;
};

gboolean WriteLayoutReport(gpointer data) {
  LayoutReport* report = static_cast<LayoutReport*>(data);
  report->source = 0;
  FILE* f = std::fopen(report->file, "ae");
  if (!f) return G_SOURCE_REMOVE;
  GtkAllocation window;
  gtk_widget_get_allocation(report->view->window, &window);
  std::fprintf(f, "DIALOG %d %d %d %d %d\n", report->dialog->layout.id, window.width, window.height, report->baseX,
               report->baseY);
  for (size_t i = 0; i < report->dialog->controls.size(); ++i) {
    const ControlTemplate& t = report->dialog->controls[i].layout;
    const PixelRect closed = ClosedTemplateRect(t);
    GtkAllocation a;
    gtk_widget_get_allocation(report->view->byIndex[i], &a);
    std::fprintf(f, "CONTROL %zu %d %d %d %d %d %d %d %d %d %d %d %d %d\n", i, t.id, static_cast<int>(t.kind),
                 report->layout->parent[i], closed.x, closed.y, closed.w, closed.h, a.x, a.y, a.width, a.height,
                 (*report->natural)[i].w, (*report->natural)[i].h);
  }
  std::fprintf(f, "END\n");
  std::fclose(f);
  return G_SOURCE_REMOVE;
}

bool StartGtk() {
  // Settings are written and read in the C locale: GTK must not switch the process to the user's.
  static const bool s_gtk = [] {
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr)) return false;
    // GDK's own handler of a lost connection would _exit(1): the loss ends the dialog instead.
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) Platform::WatchX11Connection(gdk_x11_display_get_xdisplay(display));
    return true;
  }();
  return s_gtk;
}

}  // namespace

bool RunView(Dialog& dialog) {
  if (!StartGtk()) return false;
  View view;
  std::vector<Press> presses;
  presses.reserve(dialog.controls.size());
  view.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(view.window), Utf8(dialog.layout.caption).c_str());
  gtk_window_set_resizable(GTK_WINDOW(view.window), FALSE);
  gtk_window_set_position(GTK_WINDOW(view.window), GTK_WIN_POS_CENTER);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(view.window), fixed);
  dialog.view = &view;
  view.byIndex.assign(dialog.controls.size(), nullptr);
  // Group boxes first, so that the controls inside them lie above.
  for (int pass = 0; pass < 2; ++pass)
    for (size_t index = 0; index < dialog.controls.size(); ++index) {
      Control& c = dialog.controls[index];
      if ((c.layout.kind == ControlKind::GroupBox) != (pass == 0)) continue;
      GtkWidget* w = MakeWidget(c, view);
      // In the window before it is measured, so that the theme's styles apply.
      gtk_fixed_put(GTK_FIXED(fixed), w, 0, 0);
      Fill(view, c, w);
      presses.push_back(Press{&dialog, c.layout.id});
      Press* press = &presses.back();
      switch (c.layout.kind) {
        case ControlKind::Button:
        case ControlKind::DefaultButton:
        case ControlKind::CheckBox: g_signal_connect(w, "clicked", G_CALLBACK(OnClicked), press); break;
        case ControlKind::ComboBox: g_signal_connect(w, "changed", G_CALLBACK(OnComboChanged), press); break;
        case ControlKind::Slider: g_signal_connect(w, "value-changed", G_CALLBACK(OnSliderChanged), press); break;
        case ControlKind::ListView:
          g_signal_connect(gtk_tree_view_get_selection(TreeOf(w)), "changed", G_CALLBACK(OnListSelection), press);
          break;
        default: break;
      }
      if (c.layout.kind == ControlKind::DefaultButton) {
        gtk_widget_set_can_default(w, TRUE);
        gtk_window_set_default(GTK_WINDOW(view.window), w);
      }
      if (c.layout.id >= 0) view.widgets[c.layout.id] = w;
      view.byIndex[index] = w;
    }
  // A hidden widget measures as nothing.
  gtk_widget_show_all(fixed);
  int baseX = 0, baseY = 0;
  FontBaseUnits(view.window, &baseX, &baseY);
  std::vector<PixelRect> natural;
  for (size_t index = 0; index < dialog.controls.size(); ++index)
    natural.push_back(NaturalSize(dialog.controls[index].layout, view.byIndex[index], baseX));
  const Layout layout = LayOutDialog(dialog.layout, natural, baseX, baseY);
  gtk_widget_set_size_request(view.window, layout.width, layout.height);
  for (size_t index = 0; index < dialog.controls.size(); ++index) {
    const PixelRect& at = layout.controls[index];
    gtk_widget_set_size_request(view.byIndex[index], at.w, at.h);
    gtk_fixed_move(GTK_FIXED(fixed), view.byIndex[index], at.x, at.y);
  }
  LayoutReport report{&dialog, &view, &layout, &natural, baseX, baseY, std::getenv("HOLLOWMERE_DIALOG_LAYOUT"), 0};
  if (report.file && *report.file) report.source = g_timeout_add(500, WriteLayoutReport, &report);
  g_signal_connect(view.window, "delete-event", G_CALLBACK(OnDelete), &dialog);
  g_signal_connect(view.window, "key-press-event", G_CALLBACK(OnKey), &dialog);
  gtk_widget_show_all(view.window);
  while (!dialog.ended) {
    if (Platform::X11ConnectionLost()) {
      // The session ended (as at logout): cancelled, and nothing more is asked of the dead display.
      dialog.ended = true;
      dialog.result = IDCANCEL;
      if (report.source) g_source_remove(report.source);
      dialog.view = nullptr;
      return true;
    }
    bool pending = false;
    if (!Platform::RunUntilX11Loss(
            [](void* p) {
              gtk_main_iteration_do(FALSE);
              *static_cast<bool*>(p) = gtk_events_pending();
            },
            &pending))
      continue;  // the loss ends the dialog at the top of the loop
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    if (!pending) g_usleep(10000);
  }
  if (report.source) g_source_remove(report.source);
  dialog.view = nullptr;
  gtk_widget_destroy(view.window);
  if (view.store) g_object_unref(view.store);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return true;
}

void RefreshView(Dialog& dialog, int id) {
  View* view = static_cast<View*>(dialog.view);
  if (!view) return;
  if (id == 0) {
    gtk_window_set_title(GTK_WINDOW(view->window), Utf8(dialog.layout.caption).c_str());
    return;
  }
  auto it = view->widgets.find(id);
  Control* c = dialog.Find(id);
  if (it == view->widgets.end() || !c) return;
  Fill(*view, *c, it->second);
}

void RefreshControl(Dialog& dialog, size_t index) {
  View* view = static_cast<View*>(dialog.view);
  if (!view || index >= view->byIndex.size() || !view->byIndex[index]) return;
  Fill(*view, dialog.controls[index], view->byIndex[index]);
}

namespace {

// Without a window manager nothing keeps a window on the screen, and the chooser's own default
// size can be larger than a small one: it is held to the monitor's work area and centred there.
void FitToScreen(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  GdkGeometry hints = {};
  hints.max_width = area.width;
  hints.max_height = area.height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MAX_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
}

// GTK's own texts in the chosen language while a view runs on this thread. gettext reads
// LANGUAGE only when the messages' locale is not "C", and a locale of the language itself is
// seldom generated: this thread's messages are C.UTF-8 (which every glibc has) meanwhile, with
// LANGUAGE naming the language. The process's locale, and so the language of strerror and of
// every other thread, stays as it was.
class ToolkitLanguageScope {
 public:
  ToolkitLanguageScope() {
    const std::string code = ToolkitLanguage();
    if (code.empty() || code == "en") return;
    for (const char* name : {"C.UTF-8", "C.utf8"}) {
      locale_t base = duplocale(LC_GLOBAL_LOCALE);
      if (!base) return;
      m_locale = newlocale(LC_MESSAGES_MASK, name, base);  // takes base when it succeeds
      if (m_locale) break;
      freelocale(base);
    }
    if (!m_locale) return;
    const char* old = std::getenv("LANGUAGE");
    m_bHadLanguage = old != nullptr;
    if (old) m_OldLanguage = old;
    setenv("LANGUAGE", code.c_str(), 1);
    m_previous = uselocale(m_locale);
  }
  ~ToolkitLanguageScope() {
    if (!m_locale) return;
    uselocale(m_previous);
    freelocale(m_locale);
    if (m_bHadLanguage)
      setenv("LANGUAGE", m_OldLanguage.c_str(), 1);
    else
      unsetenv("LANGUAGE");
  }
  ToolkitLanguageScope(const ToolkitLanguageScope&) = delete;
  ToolkitLanguageScope& operator=(const ToolkitLanguageScope&) = delete;

 private:
  locale_t m_locale = nullptr;
  locale_t m_previous = nullptr;
  bool m_bHadLanguage = false;
  std::string m_OldLanguage;
};

// A text of GTK's own translations, as GTK's own widgets show it.
std::string ToolkitText(const char* text) { return g_dgettext("gtk30", text); }

}  // namespace

bool RunFileChooser(HWND owner, const std::string& title,
                    const std::vector<std::pair<std::string, std::string>>& filters, DWORD filterIndex, bool multiple,
                    std::vector<std::string>* paths) {
  (void)owner;
  if (!StartGtk()) return false;
  ToolkitLanguageScope language;
  // Without a title of its own the chooser is called as its Open button, without the mnemonic.
  std::string shownTitle = Utf8(title);
  if (shownTitle.empty()) {
    shownTitle = ToolkitText("_Open");
    shownTitle.erase(std::remove(shownTitle.begin(), shownTitle.end(), '_'), shownTitle.end());
  }
  GtkWidget* chooser =
      gtk_file_chooser_dialog_new(shownTitle.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, ToolkitText("_Cancel").c_str(),
                                  GTK_RESPONSE_CANCEL, ToolkitText("_Open").c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  FitToScreen(GTK_WINDOW(chooser));
  DWORD n = 0;
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, Utf8(f.first).c_str());
    size_t start = 0;
    while (start <= f.second.size()) {
      size_t end = f.second.find(';', start);
      if (end == std::string::npos) end = f.second.size();
      const std::string pattern = f.second.substr(start, end - start);
      if (!pattern.empty()) gtk_file_filter_add_pattern(filter, pattern.c_str());
      start = end + 1;
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    if (++n == (filterIndex ? filterIndex : 1)) gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), filter);
  }
  const bool ok = gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT;
  if (ok) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
    for (GSList* f = files; f; f = f->next) {
      paths->push_back(static_cast<const char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  gtk_widget_destroy(chooser);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return true;
}

}  // namespace Dialogs
