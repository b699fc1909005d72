// The window's keys and mouse buttons: which ones act on the web view, and that the page
// keeps every other key.
#include <gtest/gtest.h>

#include <gdk/gdkkeysyms.h>

#include "shortcuts.h"

namespace quolta::shell {
namespace {

// Feeds tables of key values, mouse buttons and scroll events with their modifier state to the
// three mapping functions and compares the ViewAction they return. An empty optional means that
// the event is left to the page. No window or display is involved, since the functions take plain
// values and the tests share only these modifier constants.
constexpr auto none = GdkModifierType(0);
constexpr auto ctrl = GDK_CONTROL_MASK;
constexpr auto shift = GDK_SHIFT_MASK;
constexpr auto alt = GDK_MOD1_MASK;
// In C++ combining two of these enum values gives an integer, so the result is cast back; the
// tables below do the same.
constexpr auto ctrl_shift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);

// GDK reports the letter as typed, so Shift or Caps Lock turns r into R. The modifiers have to
// decide, not the case of the letter: F with Ctrl alone is still find, while G with Ctrl and Shift
// searches backwards.
TEST(Shortcuts, BrowserKeysActOnTheView) {
  const struct {
    guint key;
    GdkModifierType state;
    ViewAction action;
  } cases[] = {
      {GDK_KEY_F5, none, ViewAction::reload},
      {GDK_KEY_r, ctrl, ViewAction::reload},
      {GDK_KEY_R, ctrl_shift, ViewAction::reload_bypassing_cache},
      {GDK_KEY_F5, shift, ViewAction::reload_bypassing_cache},
      {GDK_KEY_F5, ctrl, ViewAction::reload_bypassing_cache},
      {GDK_KEY_Left, alt, ViewAction::back},
      {GDK_KEY_Right, alt, ViewAction::forward},
      {GDK_KEY_Back, none, ViewAction::back},
      {GDK_KEY_plus, ctrl_shift, ViewAction::zoom_in},
      {GDK_KEY_equal, ctrl, ViewAction::zoom_in},
      {GDK_KEY_KP_Add, ctrl, ViewAction::zoom_in},
      {GDK_KEY_minus, ctrl, ViewAction::zoom_out},
      {GDK_KEY_underscore, ctrl_shift, ViewAction::zoom_out},
      {GDK_KEY_KP_Subtract, ctrl, ViewAction::zoom_out},
      {GDK_KEY_0, ctrl, ViewAction::zoom_reset},
      {GDK_KEY_KP_0, ctrl, ViewAction::zoom_reset},
      {GDK_KEY_f, ctrl, ViewAction::find},
      {GDK_KEY_F, ctrl, ViewAction::find},  // Caps Lock on
      {GDK_KEY_F3, none, ViewAction::find_next},
      {GDK_KEY_F3, shift, ViewAction::find_previous},
      {GDK_KEY_g, ctrl, ViewAction::find_next},
      {GDK_KEY_G, ctrl_shift, ViewAction::find_previous},
      {GDK_KEY_p, ctrl, ViewAction::print},
      // Lock keys do not count.
      {GDK_KEY_r, GdkModifierType(GDK_CONTROL_MASK | GDK_LOCK_MASK | GDK_MOD2_MASK), ViewAction::reload},
  };
  for (const auto& c : cases) {
    // Names the key and the modifier bits of the failing row, as all rows share one assertion.
    SCOPED_TRACE(gdk_keyval_name(c.key) + std::string(" state ") + std::to_string(c.state));
    EXPECT_EQ(action_for_key(c.key, c.state), c.action);
  }
}

// Mostly near misses of real shortcuts: the right key without its modifier, with another one, or
// with one too many. Ctrl+R reloads, but Ctrl+Alt+R and Ctrl+Super+R have to reach the page, so an
// extra modifier may not simply be ignored as the lock keys are.
TEST(Shortcuts, ThePageKeepsEveryOtherKey) {
  const struct {
    guint key;
    GdkModifierType state;
  } cases[] = {
      {GDK_KEY_r, none},         {GDK_KEY_f, none},      {GDK_KEY_Left, none}, {GDK_KEY_Right, ctrl},
      {GDK_KEY_Escape, none},    {GDK_KEY_Return, none}, {GDK_KEY_c, ctrl},    {GDK_KEY_v, ctrl},
      {GDK_KEY_a, ctrl},         {GDK_KEY_z, ctrl},      {GDK_KEY_p, ctrl_shift},
      {GDK_KEY_r, GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK)}, {GDK_KEY_Left, ctrl_shift},
      {GDK_KEY_plus, none},      {GDK_KEY_minus, alt},   {GDK_KEY_0, none},   {GDK_KEY_F5, alt},
      {GDK_KEY_r, GdkModifierType(GDK_CONTROL_MASK | GDK_SUPER_MASK)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(gdk_keyval_name(c.key) + std::string(" state ") + std::to_string(c.state));
    EXPECT_EQ(action_for_key(c.key, c.state), std::nullopt);
  }
}

TEST(Shortcuts, MouseBackAndForwardButtons) {
  EXPECT_EQ(action_for_button(8), ViewAction::back);
  EXPECT_EQ(action_for_button(9), ViewAction::forward);
  // Covers the ordinary buttons and the number just past the forward button, so a check such as "8
  // or higher" would fail.
  for (guint button : {1u, 2u, 3u, 4u, 5u, 10u}) EXPECT_EQ(action_for_button(button), std::nullopt) << button;
}

TEST(Shortcuts, CtrlWithTheScrollWheelZooms) {
  const struct {
    GdkScrollDirection direction;
    // Counts only for GDK_SCROLL_SMOOTH, where a negative value is upwards; the rows with a fixed
    // direction pass 0. A delta of 2.5 gives a single zoom_out, and -0.99 is still short of the
    // whole step that -1.0 reaches.
    double delta_y;
    GdkModifierType state;
    std::optional<ViewAction> action;
  } cases[] = {
      {GDK_SCROLL_UP, 0, ctrl, ViewAction::zoom_in},
      {GDK_SCROLL_DOWN, 0, ctrl, ViewAction::zoom_out},
      {GDK_SCROLL_SMOOTH, -1.0, ctrl, ViewAction::zoom_in},
      {GDK_SCROLL_SMOOTH, 2.5, ctrl, ViewAction::zoom_out},
      // Less than a whole step of a touchpad: nothing yet.
      {GDK_SCROLL_SMOOTH, 0.4, ctrl, std::nullopt},
      {GDK_SCROLL_SMOOTH, -0.99, ctrl, std::nullopt},
      {GDK_SCROLL_LEFT, 0, ctrl, std::nullopt},
      // Without Ctrl, or with more than Ctrl, the page scrolls.
      {GDK_SCROLL_UP, 0, none, std::nullopt},
      {GDK_SCROLL_DOWN, 0, shift, std::nullopt},
      {GDK_SCROLL_UP, 0, ctrl_shift, std::nullopt},
  };
  for (const auto& c : cases) {
    // The direction is printed as its enum number, beside the delta and the modifier bits.
    SCOPED_TRACE(std::to_string(c.direction) + " " + std::to_string(c.delta_y) + " " + std::to_string(c.state));
    EXPECT_EQ(action_for_scroll(c.direction, c.delta_y, c.state), c.action);
  }
}

}  // namespace
}  // namespace quolta::shell
