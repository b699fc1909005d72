/*
 * Judges whether a window reported as maximized may really be a tiled one. The overload that takes
 * a display gathers the facts: whether it is a Wayland display, whether its registry offers
 * gtk_shell1, and what XDG_CURRENT_DESKTOP says. The other overload decides from plain values, and
 * a known floating desktop turns the answer to false.
 */
#include "desktop/tiling.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <ranges>
#include <string>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace quolta::shell {
namespace {

// Desktops whose compositors float windows and report a maximize only when there is one,
// as XDG_CURRENT_DESKTOP names them.
constexpr std::array<std::string_view, 11> floating_desktops{
    "GNOME", "KDE", "XFCE", "X-Cinnamon", "Cinnamon", "MATE", "Budgie", "Pantheon", "LXQt", "Unity", "Deepin"};

bool same_name(std::string_view a, std::string_view b) {
  // tolower is undefined for negative values, which a plain char outside ASCII can have, hence the
  // casts.
  return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

}  // namespace

bool maximized_may_be_tiling(bool wayland, bool offers_gtk_shell, std::string_view current_desktop) {
  if (!wayland || offers_gtk_shell) return false;
  // The value is a colon-separated list and one known part settles it: "ubuntu:GNOME" gives false
  // through its second part, while "sway" matches nothing and gives true.
  for (const auto part : current_desktop | std::views::split(':')) {
    const std::string_view name(part.begin(), part.end());
    if (std::ranges::any_of(floating_desktops, [&](std::string_view known) { return same_name(name, known); }))
      return false;
  }
  return true;
}

bool maximized_may_be_tiling(GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
  if (!display || !GDK_IS_WAYLAND_DISPLAY(display)) return false;
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  return maximized_may_be_tiling(true, gdk_wayland_display_query_registry(display, "gtk_shell1"),
                                 desktop ? desktop : "");
#else
  (void)display;
  return false;
#endif
}

}  // namespace quolta::shell
