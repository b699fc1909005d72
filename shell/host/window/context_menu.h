// The web view's context menu in a one-window client: the engine's "… in New Window" items,
// which could open nothing, go, and a web link gets "Open Link in Browser" in their place.
#pragma once

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

namespace quolta::shell {

// Called with the link's whole address when the user picks "Open Link in Browser".
using OpenInBrowser = std::function<void(const std::string& uri)>;

// Edits every context menu `view` shows from now on, for as long as it lives.
void attach_context_menu(WebKitWebView* view, OpenInBrowser open_in_browser);

}  // namespace quolta::shell
