// Requests of a page for a new window: a link with target "_blank", a form or link whose
// target names no frame, window.open(), and a link clicked with the middle button or with
// Ctrl or Shift held. A page's own request, made from the user's gesture, opens a window
// of the client whose first navigation decides where it goes (an address the client keeps
// stays in it, any other goes where the navigation hooks send it); a request without a
// gesture opens nothing (pop-ups stay blocked). The user's own request to open a link
// elsewhere (the modified click, the context menu's item) goes to the plug-ins'
// new-window hooks.
#pragma once

#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quolta::shell {

class WebviewHost;

// Counts the user's presses in `view`, a view of `window` or of one of the windows its
// pages open: each press lets the pages open one window.
void count_presses_for_new_windows(GtkWindow* window, WebKitWebView* view);

// A navigation action that asks for a new window although the engine treats it as a
// navigation of the current frame: a link clicked with the middle button, or with Ctrl
// or Shift (and neither Alt nor Meta) held.
bool is_new_window_click(WebKitNavigationAction* action);

// Offers the action's address to the plug-ins' new-window hooks in registration order,
// when the user's own gesture started it, it is a plain GET of an absolute URL, and the
// web view is still registered. True when a hook took it.
bool offer_new_window(const std::shared_ptr<WebviewHost>& host, WebKitNavigationAction* action);

// Offers `uri` as a request for a new window the user made (a menu item), as above.
bool offer_new_window(const std::shared_ptr<WebviewHost>& host, const std::string& uri);

// The engine's new-window decision (a link or form with a target that names no frame):
// a modified click is offered as above and ignored; a page's request made from a user
// gesture goes on to the engine's "create" (open_new_window); any other is ignored.
void decide_new_window(const std::shared_ptr<WebviewHost>& host, WebKitPolicyDecision* decision);

// The engine's "create" on `opener`, a view of `host`'s or of one of its windows: the new
// window's web view, or null when none opens. Addresses no window of the client can show
// (mail, telephone) are offered to the new-window hooks instead.
GtkWidget* open_new_window(const std::shared_ptr<WebviewHost>& host, WebKitWebView* opener,
                           WebKitNavigationAction* action);

// True when a window of the client shows `uri` itself: no address yet, or one of the web's
// schemes (http, https, blob, data, about) or the local one.
bool shown_in_client(const std::string& uri);

}  // namespace quolta::shell
