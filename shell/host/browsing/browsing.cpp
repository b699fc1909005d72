/*
 * Turns key presses, mouse buttons and Ctrl+scroll into a ViewAction and carries it out on the
 * site's web view. The input handlers differ only in how they pick the action; all of them end in
 * act(), which calls the engine, the find bar, the focus tracker or the printing code. One
 * Browsing object serves one window: attach_browsing() creates it, the window's data slot makes it
 * findable, and the window's destroy signal deletes it. The site must outlive it, because it is
 * held by reference.
 */
#include "browsing/browsing.h"
#include "browsing_keys.h"

#include <cstdlib>
#include <cstring>

#include "print_page.h"
#include "spelling.h"
#include "zoom_state.h"
#include "common/i18n.h"

namespace quolta::shell {
namespace {

constexpr const char* browsing_key = "quolta-browsing";
// "true" makes the engine's Web Inspector available: "Inspect Element" and Ctrl+Shift+I.
constexpr const char* inspector_variable = "QUOLTA_INSPECTOR";

// Only the exact text "true" counts: "1", "TRUE" or an unset variable leave the inspector setting
// untouched.
bool inspector_switch_on() {
  const char* value = std::getenv(inspector_variable);
  return value && std::strcmp(value, "true") == 0;
}

bool inspector_available(WebKitWebView* view) {
  return webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view));
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* browsing = static_cast<Browsing*>(data);
  // Spell checking and the focus tracker get every key before the shortcut lookup, so keys that
  // turn out to be shortcuts count too. Returning FALSE lets GTK pass the key on to the focused
  // widget.
  browsing->before_typing();
  browsing->keyboard_focus().user_pressed_key(*event);
  const auto action = action_for_key(event->keyval, static_cast<GdkModifierType>(event->state));
  if (!action) return FALSE;
  // Without the inspector its key is the page's.
  if (*action == ViewAction::inspect && !browsing->can_inspect()) return FALSE;
  browsing->act(*action);
  return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  // GTK reports a double click as two plain presses plus a GDK_2BUTTON_PRESS; skipping the extra
  // event keeps it at two actions, not three.
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  const auto action = action_for_button(event->button);
  if (!action) return FALSE;
  static_cast<Browsing*>(data)->act(*action);
  return TRUE;
}

}  // namespace

Browsing::Browsing(PageSite& site)
    : site_(site),
      view_(WEBKIT_WEB_VIEW(g_object_ref(site.view()))),
      // Only the window's own view keeps its zoom level.
      zoom_file_(site.main_view() && site.data_dir() ? std::optional(zoom_file_in(*site.data_dir())) : std::nullopt),
      find_bar_(site.view()),
      keyboard_focus_(site, find_bar_) {
  gtk_box_pack_start(site.box(), find_bar_.widget(), FALSE, FALSE, 0);
  // Packing appends the bar after what the box already holds; position 0 moves it to the top.
  gtk_box_reorder_child(site.box(), find_bar_.widget(), 0);

  if (zoom_file_) {
    // Set directly rather than through set_zoom(), which would write the level just read back to
    // the file.
    if (auto level = load_zoom(*zoom_file_)) webkit_web_view_set_zoom_level(view_, *level);
  }
  spelling_languages_ = locale_spelling_languages();
  if (inspector_switch_on()) webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), TRUE);

  // Connected to the window, which gets keys before its focused widget, so shortcuts also work
  // while the find bar has the focus.
  g_signal_connect(site_.window(), "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "scroll-event", G_CALLBACK(on_scroll), this);
}

Browsing::~Browsing() {
  // Every handler was connected with this object as its data, so none can run on it once it is
  // deleted. The reference taken in the constructor keeps the view valid up to here.
  g_signal_handlers_disconnect_by_data(site_.window(), this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(view_);
}

void Browsing::before_typing() {
  if (spelling_on_) return;
  spelling_on_ = true;
  enable_spell_checking(webkit_web_view_get_context(view_), spelling_languages_);
}

bool Browsing::can_inspect() const { return inspector_available(view_); }

void Browsing::act(ViewAction action) {
  switch (action) {
    case ViewAction::reload:
    case ViewAction::reload_bypassing_cache:
      // On the problem page a reload means: the wanted page, now.
      if (site_.reload_taken()) return;
      if (action == ViewAction::reload) {
        webkit_web_view_reload(view_);
      } else {
        webkit_web_view_reload_bypass_cache(view_);
      }
      return;
    case ViewAction::back:
      if (webkit_web_view_can_go_back(view_)) webkit_web_view_go_back(view_);
      return;
    case ViewAction::forward:
      if (webkit_web_view_can_go_forward(view_)) webkit_web_view_go_forward(view_);
      return;
    case ViewAction::zoom_in: return set_zoom(zoom_in_step(webkit_web_view_get_zoom_level(view_)));
    case ViewAction::zoom_out: return set_zoom(zoom_out_step(webkit_web_view_get_zoom_level(view_)));
    case ViewAction::zoom_reset: return set_zoom(default_zoom);
    case ViewAction::find: return find_bar_.open();
    case ViewAction::find_next: return find_bar_.next();
    case ViewAction::find_previous: return find_bar_.previous();
    case ViewAction::next_place: return keyboard_focus_.cycle(true);
    case ViewAction::previous_place: return keyboard_focus_.cycle(false);
    case ViewAction::inspect:
      if (can_inspect()) webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
      return;
    case ViewAction::print:
      // The weak pointer expires when this object is destroyed, so a late failure is dropped
      // before `this` is touched. A shared pointer in the callback would keep the flag alive and
      // defeat the test.
      print_page(site_.window(), view_, [this, alive = std::weak_ptr(alive_)](const std::string& reason) {
        if (alive.lock()) site_.notices().add(GTK_MESSAGE_ERROR, common::translated("Printing failed: {}", reason));
      });
      return;
  }
}

gboolean Browsing::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto* self = static_cast<Browsing*>(data);
  // The default mask leaves out Caps Lock and Num Lock, so they don't get in the way, while
  // Ctrl+Shift+scroll fails the comparison and stays with the page.
  const auto state = static_cast<GdkModifierType>(event->state);
  // Only Ctrl+scroll is the window's; every other scroll is the page's.
  if ((state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return FALSE;
  // Small deltas add up across events and opposite ones cancel: 0.3 then 0.4 passes on 0.7, and a
  // following -0.7 brings it back to about 0.
  if (event->direction == GDK_SCROLL_SMOOTH) self->scrolled_ += event->delta_y;
  if (const auto action = action_for_scroll(event->direction, self->scrolled_, state)) {
    // Whatever exceeded the step is discarded, so one event causes at most one action.
    self->scrolled_ = 0;
    self->act(*action);
  }
  // Also taken when no step was reached, so the page does not scroll while Ctrl is held.
  return TRUE;
}

void Browsing::set_zoom(double level) {
  webkit_web_view_set_zoom_level(view_, level);
  // Not kept when it cannot be written; the page is zoomed all the same.
  if (zoom_file_) (void)save_zoom(*zoom_file_, level);
}

void attach_browsing(PageSite& site) {
  auto* browsing = new Browsing(site);
  g_object_set_data(G_OBJECT(site.window()), browsing_key, browsing);
  // Before the window's children go, so no handler of ours runs on a half-destroyed window.
  g_signal_connect(site.window(), "destroy", G_CALLBACK(+[](GtkWidget* window, gpointer data) {
                     // Cleared before the delete, so browsing_of() gives null rather than a
                     // dangling pointer during destruction.
                     g_object_set_data(G_OBJECT(window), browsing_key, nullptr);
                     delete static_cast<Browsing*>(data);
                   }),
                   browsing);
}

Browsing* browsing_of(GtkWindow* window) {
  return static_cast<Browsing*>(g_object_get_data(G_OBJECT(window), browsing_key));
}

}  // namespace quolta::shell
