// The system opener: hands addresses to the desktop's default application through the
// first launcher program that can be started, detached from the client.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "shell/plugin.h"

namespace quolta::shell {

// Opens `target` with the launcher list, or with program `with` when given ("inAppBrowser"
// counts as none). Errors carry "{} (os error {})" of the last launcher tried.
[[nodiscard]] common::Result<void> open_url(std::string_view target, std::optional<std::string> with = {});

// Opens `target` as above on behalf of the page shown in `webview`, when the window's rule
// for pages lets it go now (the user's own gesture, or a page quiet for a few seconds).
// True when it was opened, false when it was held back. Without a window it is opened.
[[nodiscard]] common::Result<bool> open_url_for_page(const Webview& webview, std::string_view target);

// The "opener" plug-in with its "open_url" page-bridge command. Link clicks that ask for
// a new window reach the web view host as new-window requests; no page script takes them.
Plugin opener_plugin();

}  // namespace quolta::shell
