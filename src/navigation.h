// The navigation policy of the client: keeps its windows on the service and its sign-in
// providers, hands every other web address (and every web, mail or telephone address the
// user asks to open elsewhere) to the default application, and marks the service's pages
// with the client marker cookie.
#pragma once

#include <string>

#include "common/url.h"
#include "shell/plugin.h"

namespace quolta::navigation {

// The "quolta-navigation" plug-in: the client marker script (top frame only), the
// navigation hook and the new-window hook.
shell::Plugin init();

// True when the web view may load `target` itself: every scheme other than http and
// https, the exact hosts localhost and 127.0.0.1, and the allowed domains with the hosts
// below them.
bool is_allowed(const common::Url& target);

// The client marker script: sets the "quolta_client" cookie on the service's hosts.
std::string client_marker_script();

}  // namespace quolta::navigation
