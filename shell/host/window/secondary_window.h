// Windows that a page opens (window.open(), a target naming no frame): a web view related
// to its opener's (same web context, so signed in; `window.opener` and postMessage both
// ways), in a window transient for the main window and closed with it, with everything
// the main window does for its page. A window stays hidden until its first navigation has
// decided it: an address the navigation hooks send elsewhere closes it unseen; one they
// keep in the client shows it, at once for a window opened with its address (as in a
// browser), once the page is there for one opened empty, which a download closes unseen.
// A window its opener writes into itself (document.open()) is shown then.
#pragma once

#include <memory>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quolta::shell {

class WebviewHost;

// Creates the hidden window and returns its web view, for the engine's "create" on
// `opener` (a view of `main`'s or of another of its windows); `opened_empty` when the
// request named no address.
WebKitWebView* open_secondary_window(const std::shared_ptr<WebviewHost>& main, WebKitWebView* opener,
                                     bool opened_empty);

// True when every window opened from `main_window`'s pages shows the document at
// `address` (or none is open): the windows share the main view's message handler, so
// only then does a message name its sender's document.
bool secondary_windows_show_only(GtkWindow* main_window, std::string_view address);

}  // namespace quolta::shell
