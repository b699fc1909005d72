// Whether a window's "maximized" may be a tiling compositor's layout rather than a maximize.
//
// GTK 3 speaks the first version of Wayland's shell protocol, which has no tiled states;
// compositors built on wlroots (sway, and others that tile) report a tiled window to such a
// client as maximized, from the first frame on and again whenever the layout changes.
// Floating desktops report only a real maximize: GNOME's compositor tells GTK its tiling
// through its own protocol (gtk_shell1), KDE's and the other floating desktops' report
// quick tiling apart from maximize. What holds to tell them apart is what the compositor
// offers and the desktop the session names; the window's size does not: a lone tiled window
// and a maximized one both fill the screen.
#pragma once

#include <string_view>

#include <gdk/gdk.h>

namespace quolta::shell {

// `wayland`: the display is a Wayland one; `offers_gtk_shell`: its compositor offers
// gtk_shell1; `current_desktop`: XDG_CURRENT_DESKTOP (a colon-separated list of names).
bool maximized_may_be_tiling(bool wayland, bool offers_gtk_shell, std::string_view current_desktop);

// The same, for `display` and this process's environment.
bool maximized_may_be_tiling(GdkDisplay* display);

}  // namespace quolta::shell
