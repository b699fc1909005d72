// WebDriver automation of the application's web views, behind the QUOLTA_AUTOMATION switch.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quolta::shell {

class AppState;

// True when the environment variable QUOLTA_AUTOMATION holds exactly "true".
bool automation_switch_on();

// Allows automation on the context when the switch is on, and answers the sessions that a
// WebDriver server starts: the application's name and version, and the application's
// existing web views as the sessions' browsing contexts. Off, the context refuses sessions.
void configure_automation(WebKitWebContext* context, AppState& app);

// For a view under automation: when the session closes its browsing context, the window is
// destroyed, as a user's close would, so the application ends once no window is left.
void close_window_with_automation(WebKitWebView* view, GtkWindow* window);

}  // namespace quolta::shell
