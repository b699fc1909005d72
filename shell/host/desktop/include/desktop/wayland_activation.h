// Bringing a window forward on Wayland through the compositor's activation protocol: once
// with the launcher's token, or, without one, with a token of our own that carries no
// input event, which the compositor takes as the window asking for attention.
#pragma once

#include <string>

#include <gtk/gtk.h>

namespace quolta::shell {

enum class WaylandActivation {
  not_wayland,     // the window is not on a Wayland display
  unsupported,     // the compositor offers no activation protocol
  with_token,      // activated once with the given token
  asked_attention, // activated once with our own token (no input event behind it)
  failed,          // the compositor gave no token
};

// Whether `window` is on a Wayland display. There GTK 3 reports a compositor's tiling as
// maximized (it speaks the first version of the shell protocol, without the tiled states),
// and knows no window's place on the screen (it answers 0,0 for every window).
bool on_wayland(GtkWindow* window);

// Activates the realised `window` on its Wayland compositor: with `token` when it is not
// empty, else with a token the compositor makes for this request. Sends one activation.
WaylandActivation activate_on_wayland(GtkWindow* window, const std::string& token);

}  // namespace quolta::shell
