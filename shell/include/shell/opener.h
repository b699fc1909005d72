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

// The "opener" plug-in with its "open_url" page-bridge command. Link clicks that ask for
// a new window reach the web view host as new-window requests; no page script takes them.
Plugin opener_plugin();

}  // namespace quolta::shell
