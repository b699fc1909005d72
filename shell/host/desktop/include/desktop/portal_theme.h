// Follows the desktop's dark/light preference from the desktop portal's settings.
#pragma once

namespace quolta::shell {

// Reads org.freedesktop.appearance color-scheme through the portal (5 s time-out), sets
// GTK's gtk-application-prefer-dark-theme from it, and keeps it current on SettingChanged.
// Without a reachable portal GTK's default stays.
void follow_portal_color_scheme();

}  // namespace quolta::shell
