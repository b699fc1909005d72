// The permission check of the page bridge: may this page, in this window and web view,
// invoke this command?
#pragma once

#include <string_view>

#include "common/error.h"
#include "shell/config.h"

namespace quolta::shell {

// The bridge's internal command that hands a page the buffered data of a channel. It is
// part of the transport, so it passes without a permission check.
inline constexpr std::string_view fetch_channel_command = "plugin:bridge|fetch_channel_data";

// Glob over a whole text: "*" any run of characters (empty included), "?" any one
// character; everything else stands for itself, case-sensitively.
bool glob_match(std::string_view pattern, std::string_view text);

// True when `page_url` is on the scheme the shell serves itself (quolta://localhost/…),
// the local origin; every other address is remote.
bool is_local_page(std::string_view page_url);

struct InvocationSource {
  std::string_view window_label;
  std::string_view webview_label;
  std::string_view page_url;  // the address of the web view's committed document
};

// Denied entries matching the origin refuse first; then some allowed entry must match the
// origin and the window or web view label. Refusal: "Command {} not allowed by ACL".
[[nodiscard]] common::Result<void> check_invocation(const PermissionTable& table, std::string_view command,
                                      const InvocationSource& source);

}  // namespace quolta::shell
