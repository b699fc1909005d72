// Follows the desktop's appearance from the desktop portal's settings: the dark or light
// preference, and high contrast (the setting GNOME's own apps follow), which gives the
// client's own UI GTK's high-contrast theme and the pages `prefers-contrast: more`.
#pragma once

namespace quolta::shell {

// Reads through the portal (5 s time-out each) and keeps current on SettingChanged:
// org.freedesktop.appearance color-scheme (1: prefer dark) sets GTK's
// gtk-application-prefer-dark-theme; high contrast — org.gnome.desktop.a11y.interface
// high-contrast, or org.freedesktop.appearance contrast 1 — sets GTK's theme to
// "HighContrast" ("HighContrastInverse" when dark is preferred), which the engine also
// reads, and gives the previous theme back when it goes off. A theme the user forced with
// GTK_THEME stays. Without a reachable portal GTK's defaults stay. Called again, nothing
// more happens.
void follow_portal_color_scheme();

}  // namespace quolta::shell
