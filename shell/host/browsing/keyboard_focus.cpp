#include "keyboard_focus.h"

#include <vector>

#include <gdk/gdkkeysyms.h>

namespace quolta::shell {
namespace {

bool holds_keyboard(GtkWidget* region, GtkWidget* focus) {
  return focus && (focus == region || gtk_widget_is_ancestor(focus, region));
}

// A Tab key pressed and released on `view`, as the keyboard would send it: the page moves
// its focus to its first control (`backward`: its last), starting from none. Given to the
// view's own key handling only: no watcher of the user's presses takes it for one.
void send_tab(GtkWidget* view, bool backward) {
  GdkWindow* window = gtk_widget_get_window(view);
  if (!window) return;
  GdkDisplay* display = gdk_window_get_display(window);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
  GdkKeymapKey* keys = nullptr;
  int key_count = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Tab, &keys, &key_count);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.send_event = TRUE;
    event->key.time = gtk_get_current_event_time();
    event->key.state = backward ? GDK_SHIFT_MASK : 0;
    event->key.keyval = backward ? GDK_KEY_ISO_Left_Tab : GDK_KEY_Tab;
    if (key_count > 0) {
      event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
      event->key.group = static_cast<guint8>(keys[0].group);
    }
    if (keyboard) gdk_event_set_device(event, keyboard);
    GtkWidgetClass* view_class = GTK_WIDGET_GET_CLASS(view);
    if (type == GDK_KEY_PRESS) {
      view_class->key_press_event(view, &event->key);
    } else {
      view_class->key_release_event(view, &event->key);
    }
    gdk_event_free(event);
  }
  g_free(keys);
}

}  // namespace

KeyboardFocus::KeyboardFocus(PageSite& site, FindBar& find_bar)
    : site_(site), find_bar_(find_bar), view_(WEBKIT_WEB_VIEW(g_object_ref(site.view()))) {
  g_signal_connect(view_, "focus", G_CALLBACK(on_view_focus), this);
  site_.notices().on_keyboard_left([this] { to_page(); });
}

KeyboardFocus::~KeyboardFocus() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  site_.notices().on_keyboard_left(nullptr);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(view_);
}

std::vector<GtkWidget*> KeyboardFocus::regions() const {
  std::vector<GtkWidget*> regions;
  if (find_bar_.is_open()) regions.push_back(find_bar_.widget());
  regions.push_back(GTK_WIDGET(view_));
  for (GtkWidget* bar : site_.notices().bars()) {
    if (gtk_widget_is_drawable(bar)) regions.push_back(bar);
  }
  return regions;
}

void KeyboardFocus::cycle(bool forward) {
  const auto places = regions();
  GtkWidget* focus = gtk_window_get_focus(site_.window());
  std::size_t current = 0;
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (holds_keyboard(places[i], focus)) current = i;
    // With the keyboard nowhere it counts as in the page.
    else if (!focus && places[i] == GTK_WIDGET(view_)) current = i;
  }
  for (std::size_t step = 1; step < places.size(); ++step) {
    const std::size_t next = forward ? (current + step) % places.size()
                                     : (current + places.size() - step) % places.size();
    if (places[next] == GTK_WIDGET(view_)) return to_page();
    if (gtk_widget_child_focus(places[next], GTK_DIR_TAB_FORWARD)) return;
  }
}

void KeyboardFocus::to_page() { gtk_widget_grab_focus(GTK_WIDGET(view_)); }

void KeyboardFocus::user_pressed_key(const GdkEventKey& event) {
  // A key the page did not take comes back from the engine as the same event: not a new one.
  const bool again = event.time == last_key_.time && event.keyval == last_key_.keyval &&
                     event.hardware_keycode == last_key_.hardware_keycode && event.time != GDK_CURRENT_TIME;
  last_key_ = event;
  if (again) return;
  tab_pressed_ = event.keyval == GDK_KEY_Tab || event.keyval == GDK_KEY_ISO_Left_Tab || event.keyval == GDK_KEY_KP_Tab;
}

// The user's Tab brings GTK's focus chain to the view from outside (from a bar, or round
// again from the page's own end): the view takes the keyboard and, unless the page still
// has the control the keyboard left it on, the page's first or last control gets it, as
// the page does when the user tabs within it. One Tab at most for each of the user's, so a
// page with nothing to focus does not bounce the keyboard for ever; the window's first
// focus, when it opens, is left as it is.
gboolean KeyboardFocus::on_view_focus(GtkWidget* view, GtkDirectionType direction, gpointer data) {
  auto* self = static_cast<KeyboardFocus*>(data);
  if (gtk_widget_is_focus(view) || !self->tab_pressed_) return FALSE;
  if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) return FALSE;
  self->tab_pressed_ = false;
  gtk_widget_grab_focus(view);
  self->tab_backward_ = direction == GTK_DIR_TAB_BACKWARD;
  // Asked in a world of our own, where the page's scripts cannot change the answer; the
  // answer comes after the view's focus has reached the page.
  webkit_web_view_evaluate_javascript(
      self->view_,
      "(() => { const a = document.activeElement;"
      " return !!a && a !== document.body && a !== document.documentElement; })()",
      -1, "quolta-keyboard", nullptr, self->cancellable_,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        g_autoptr(GError) error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        const bool page_has_control = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
        if (value) g_object_unref(value);
        auto* self = static_cast<KeyboardFocus*>(data);
        if (!page_has_control && gtk_widget_is_focus(GTK_WIDGET(view))) send_tab(GTK_WIDGET(view), self->tab_backward_);
      },
      self);
  return TRUE;
}

}  // namespace quolta::shell
