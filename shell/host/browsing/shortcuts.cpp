/*
 * Translates key presses, mouse buttons and scroll events into actions by plain lookup; it keeps
 * no state and carries nothing out. Keys and scrolling first reduce the event's state to the
 * modifiers that matter, and what is left has to match exactly, apart from Shift with the zoom
 * keys. No match gives nullopt.
 */
#include "shortcuts.h"

#include <gdk/gdkkeysyms.h>

namespace quolta::shell {
namespace {

constexpr guint ctrl = GDK_CONTROL_MASK;
constexpr guint shift = GDK_SHIFT_MASK;
constexpr guint alt = GDK_MOD1_MASK;
// Super, Hyper and Meta are listed though no shortcut uses them: Super+F5 then matches no case
// instead of passing for plain F5.
constexpr guint modifiers = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK |
                            GDK_HYPER_MASK | GDK_META_MASK;

}  // namespace

std::optional<ViewAction> action_for_key(guint keyval, GdkModifierType state) {
  const guint mods = state & modifiers;
  // With Shift or Caps Lock a letter arrives as its capital, so Ctrl+Shift+R is looked up as "r"
  // with ctrl | shift.
  const guint key = gdk_keyval_to_lower(keyval);
  // Zoom keys: "+" and "_" need Shift on most layouts, so Shift does not matter for them.
  if ((mods & ~shift) == ctrl) {
    switch (key) {
      case GDK_KEY_plus: case GDK_KEY_equal: case GDK_KEY_KP_Add: return ViewAction::zoom_in;
      case GDK_KEY_minus: case GDK_KEY_underscore: case GDK_KEY_KP_Subtract: return ViewAction::zoom_out;
      // Other Ctrl keys go on to the exact table below.
      default: break;
    }
  }
  switch (mods) {
    case 0:
      if (key == GDK_KEY_F5 || key == GDK_KEY_Reload) return ViewAction::reload;
      if (key == GDK_KEY_F3) return ViewAction::find_next;
      if (key == GDK_KEY_F6) return ViewAction::next_place;
      if (key == GDK_KEY_Back) return ViewAction::back;
      if (key == GDK_KEY_Forward) return ViewAction::forward;
      break;
    case shift:
      if (key == GDK_KEY_F5) return ViewAction::reload_bypassing_cache;
      if (key == GDK_KEY_F3) return ViewAction::find_previous;
      if (key == GDK_KEY_F6) return ViewAction::previous_place;
      break;
    case ctrl:
      switch (key) {
        case GDK_KEY_r: return ViewAction::reload;
        case GDK_KEY_F5: return ViewAction::reload_bypassing_cache;
        // KP_Insert is what the keypad's 0 sends with Num Lock off.
        case GDK_KEY_0: case GDK_KEY_KP_0: case GDK_KEY_KP_Insert: return ViewAction::zoom_reset;
        case GDK_KEY_f: return ViewAction::find;
        case GDK_KEY_g: return ViewAction::find_next;
        case GDK_KEY_p: return ViewAction::print;
        default: break;
      }
      break;
    case ctrl | shift:
      if (key == GDK_KEY_r) return ViewAction::reload_bypassing_cache;
      if (key == GDK_KEY_g) return ViewAction::find_previous;
      if (key == GDK_KEY_i) return ViewAction::inspect;
      break;
    case alt:
      if (key == GDK_KEY_Left || key == GDK_KEY_KP_Left) return ViewAction::back;
      if (key == GDK_KEY_Right || key == GDK_KEY_KP_Right) return ViewAction::forward;
      break;
    default:
      break;
  }
  return std::nullopt;
}

std::optional<ViewAction> action_for_button(guint button) {
  if (button == 8) return ViewAction::back;
  if (button == 9) return ViewAction::forward;
  return std::nullopt;
}

std::optional<ViewAction> action_for_scroll(GdkScrollDirection direction, double delta_y, GdkModifierType state) {
  if ((state & modifiers) != ctrl) return std::nullopt;
  switch (direction) {
    case GDK_SCROLL_UP: return ViewAction::zoom_in;
    case GDK_SCROLL_DOWN: return ViewAction::zoom_out;
    case GDK_SCROLL_SMOOTH:
      // Negative is upwards. -0.4 does nothing yet, -1 zooms in, and -3 still gives a single step.
      if (delta_y <= -1) return ViewAction::zoom_in;
      if (delta_y >= 1) return ViewAction::zoom_out;
      return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace quolta::shell
