#include "find_bar.h"
#include "live_label.h"
#include "common/i18n.h"

#include <string>
#include <vector>

namespace quolta::shell {
namespace {

constexpr guint find_options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
// The page's own scripts neither see nor change what these keep.
constexpr const char* find_world = "quolta-find";
// Opening: the focused control's caret and selection (a field's own, or the page's for an
// editable element), so that they can be given back.
constexpr const char* keep_selection_script =
    "(() => { const a = document.activeElement; const s = document.getSelection();"
    " globalThis.kept = {element: a, range: s && s.rangeCount ? s.getRangeAt(0).cloneRange() : null, start: null};"
    " try { if (a && typeof a.setSelectionRange === 'function' && a.selectionStart !== null) {"
    "   kept.start = a.selectionStart; kept.end = a.selectionEnd; kept.direction = a.selectionDirection; } }"
    " catch (e) {} })()";
// Closing: a match found is the page's selection now; the control that has the focus gets
// its caret and selection back, so typing goes on where it was.
constexpr const char* give_back_selection_script =
    "(() => { const a = document.activeElement; const k = globalThis.kept;"
    " if (!a || a === document.body || a === document.documentElement) return;"
    " const mine = k && k.element === a;"
    " try { if (typeof a.setSelectionRange === 'function' && a.selectionStart !== null) {"
    "   if (mine && k.start !== null) a.setSelectionRange(k.start, k.end, k.direction);"
    "   else a.setSelectionRange(a.selectionStart, a.selectionEnd, a.selectionDirection);"
    "   return; } } catch (e) {}"
    " if (a.isContentEditable && mine && k.range) {"
    "   const s = document.getSelection(); s.removeAllRanges(); s.addRange(k.range); } })()";

void run_in_find_world(WebKitWebView* view, const char* script) {
  webkit_web_view_evaluate_javascript(view, script, -1, find_world, nullptr, nullptr, nullptr, nullptr);
}

// A button that shows only an icon: `name` is what a screen reader says for it.
GtkWidget* icon_button(const char* icon, const char* name, const char* tooltip) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(button, tooltip);
  gtk_widget_set_focus_on_click(button, FALSE);
  atk_object_set_name(gtk_widget_get_accessible(button), name);
  return button;
}

// The search bar's own close button shows only an icon too.
void name_close_button(GtkSearchBar* bar) {
  GObject* button = gtk_widget_get_template_child(GTK_WIDGET(bar), GTK_TYPE_SEARCH_BAR, "close_button");
  if (!GTK_IS_WIDGET(button)) return;
  gtk_widget_set_tooltip_text(GTK_WIDGET(button), _("Close (Escape)"));
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(button)), _("Close"));
}

}  // namespace

FindBar::FindBar(WebKitWebView* view)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      finder_(WEBKIT_FIND_CONTROLLER(g_object_ref(webkit_web_view_get_find_controller(view)))),
      bar_(gtk_search_bar_new()),
      entry_(gtk_search_entry_new()),
      status_(live_label_new()) {
  g_object_ref_sink(bar_);
  gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar_), TRUE);
  name_close_button(GTK_SEARCH_BAR(bar_));
  // The bar appears at once rather than sliding in. Opening it focuses the entry; while a
  // slide is under way the entry is not yet realized, and the key events the web view hands
  // back to the window in that moment (the Ctrl of Ctrl+F) reached an unrealized widget.
  if (GtkWidget* revealer = gtk_bin_get_child(GTK_BIN(bar_)); GTK_IS_REVEALER(revealer)) {
    gtk_revealer_set_transition_type(GTK_REVEALER(revealer), GTK_REVEALER_TRANSITION_TYPE_NONE);
  }
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), _("Find in page"));
  atk_object_set_name(gtk_widget_get_accessible(entry_), _("Find in page"));
  gtk_entry_set_width_chars(GTK_ENTRY(entry_), 30);

  GtkWidget* previous_button = icon_button("go-up-symbolic", _("Previous match"), _("Previous match (Shift+Enter)"));
  GtkWidget* next_button = icon_button("go-down-symbolic", _("Next match"), _("Next match (Enter)"));
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* linked = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(linked), "linked");
  gtk_box_pack_start(GTK_BOX(linked), entry_, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(linked), previous_button, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(linked), next_button, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), linked, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), status_, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(bar_), row);
  gtk_search_bar_connect_entry(GTK_SEARCH_BAR(bar_), GTK_ENTRY(entry_));

  g_signal_connect(entry_, "search-changed", G_CALLBACK(on_search_changed), this);
  g_signal_connect_swapped(entry_, "activate", G_CALLBACK(+[](FindBar* self) { self->next(); }), this);
  g_signal_connect_swapped(entry_, "next-match", G_CALLBACK(+[](FindBar* self) { self->next(); }), this);
  g_signal_connect_swapped(entry_, "previous-match", G_CALLBACK(+[](FindBar* self) { self->previous(); }), this);
  g_signal_connect(entry_, "key-press-event", G_CALLBACK(on_entry_key), this);
  g_signal_connect_swapped(next_button, "clicked", G_CALLBACK(+[](FindBar* self) { self->next(); }), this);
  g_signal_connect_swapped(previous_button, "clicked", G_CALLBACK(+[](FindBar* self) { self->previous(); }), this);
  g_signal_connect(bar_, "notify::search-mode-enabled", G_CALLBACK(on_mode_changed), this);
  g_signal_connect(finder_, "found-text", G_CALLBACK(on_found), this);
  g_signal_connect(finder_, "failed-to-find-text", G_CALLBACK(on_not_found), this);
}

FindBar::~FindBar() {
  g_signal_handlers_disconnect_by_data(finder_, this);
  g_signal_handlers_disconnect_by_data(bar_, this);
  g_signal_handlers_disconnect_by_data(entry_, this);
  // The buttons' handlers: the bar's whole tree goes with the window, after this object.
  GList* children = nullptr;
  std::vector<GtkWidget*> pending{bar_};
  while (!pending.empty()) {
    GtkWidget* widget = pending.back();
    pending.pop_back();
    g_signal_handlers_disconnect_by_data(widget, this);
    if (GTK_IS_CONTAINER(widget)) {
      children = gtk_container_get_children(GTK_CONTAINER(widget));
      for (GList* child = children; child; child = child->next) pending.push_back(GTK_WIDGET(child->data));
      g_list_free(children);
    }
  }
  g_object_unref(bar_);
  g_object_unref(finder_);
  g_object_unref(view_);
}

bool FindBar::is_open() const { return gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar_)); }

void FindBar::open() {
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_), TRUE);
  gtk_widget_grab_focus(entry_);
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
}

void FindBar::close() { gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_), FALSE); }

void FindBar::next() { move_to_match(webkit_find_controller_search_next); }

void FindBar::previous() { move_to_match(webkit_find_controller_search_previous); }

void FindBar::move_to_match(void (*move)(WebKitFindController*)) {
  if (gtk_entry_get_text_length(GTK_ENTRY(entry_)) == 0) return open();
  if (!is_open()) gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_), TRUE);
  if (webkit_find_controller_get_search_text(finder_)) {
    move(finder_);
  } else {
    search();
  }
}

std::string FindBar::status() const { return gtk_label_get_text(GTK_LABEL(status_)); }

void FindBar::search() {
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
  if (!text || !*text) {
    webkit_find_controller_search_finish(finder_);
    gtk_label_set_text(GTK_LABEL(status_), "");
    gtk_style_context_remove_class(gtk_widget_get_style_context(entry_), GTK_STYLE_CLASS_ERROR);
    return;
  }
  webkit_find_controller_search(finder_, text, find_options, G_MAXUINT);
}

void FindBar::on_search_changed(GtkSearchEntry*, gpointer self) { static_cast<FindBar*>(self)->search(); }

void FindBar::on_mode_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  if (self->is_open()) return run_in_find_world(self->view_, keep_selection_script);
  // Closed (Escape, the close button, Ctrl+F's opposite): highlights go, the page gets the
  // keys, in the control that had them.
  webkit_find_controller_search_finish(self->finder_);
  gtk_label_set_text(GTK_LABEL(self->status_), "");
  gtk_widget_grab_focus(GTK_WIDGET(self->view_));
  run_in_find_world(self->view_, give_back_selection_script);
}

gboolean FindBar::on_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  if ((event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) && mods == GDK_SHIFT_MASK) {
    self->previous();
    return TRUE;
  }
  return FALSE;
}

void FindBar::on_found(WebKitFindController*, guint count, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  const std::string text = common::translated_plural("{} match", "{} matches", count, count);
  gtk_label_set_text(GTK_LABEL(self->status_), text.c_str());
  gtk_style_context_remove_class(gtk_widget_get_style_context(self->entry_), GTK_STYLE_CLASS_ERROR);
}

void FindBar::on_not_found(WebKitFindController*, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  gtk_label_set_text(GTK_LABEL(self->status_), _("No matches"));
  gtk_style_context_add_class(gtk_widget_get_style_context(self->entry_), GTK_STYLE_CLASS_ERROR);
}

}  // namespace quolta::shell
