// The browser keys and mouse buttons of the main window, as actions on its web view.
#pragma once

#include <optional>

#include <gdk/gdk.h>

namespace quolta::shell {

enum class ViewAction {
  reload,
  reload_bypassing_cache,
  back,
  forward,
  zoom_in,
  zoom_out,
  zoom_reset,
  find,
  find_next,
  find_previous,
  print,
  inspect,  // the engine's Web Inspector, where it is switched on
  next_place,      // the keyboard to the next of the page and its bars (F6)
  previous_place,  // … to the previous one (Shift+F6)
};

// The action of a key press, or nothing for keys the page keeps. `state` is the event's
// modifier state; lock keys do not count.
std::optional<ViewAction> action_for_key(guint keyval, GdkModifierType state);

// The mouse's back (8) and forward (9) buttons.
std::optional<ViewAction> action_for_button(guint button);

// Ctrl with the scroll wheel zooms; `delta_y` is the amount of a smooth scroll, summed up
// by the caller until it makes a whole step (touchpads send many small ones).
std::optional<ViewAction> action_for_scroll(GdkScrollDirection direction, double delta_y, GdkModifierType state);

}  // namespace quolta::shell
