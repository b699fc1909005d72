// Requests of a page for a new window: a link with target "_blank", a link clicked with
// the middle button or with Ctrl or Shift held, and window.open(). The client opens no
// second window; a request the user made is offered to the plug-ins' new-window hooks,
// and anything else opens nothing (pop-ups stay blocked).
#pragma once

#include <memory>
#include <string>

#include <webkit2/webkit2.h>

namespace quolta::shell {

class WebviewHost;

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
// offers the request and ignores the decision, so no window is created.
void decide_new_window(const std::shared_ptr<WebviewHost>& host, WebKitPolicyDecision* decision);

}  // namespace quolta::shell
