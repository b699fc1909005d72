// Session cookie hook for automated end-to-end runs: signs the main web view in with a
// session token taken from the environment and reports each outcome on standard error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/url.h"
#include "shell/webview.h"

namespace quolta::e2e_session {

// Reads QUOLTA_E2E_AUTH_SESSION and QUOLTA_E2E_ORIGIN; without a token does nothing.
// Otherwise sets the auth_session cookie and starts the sign-in check in the background.
void apply_auth_session_cookie(const shell::Webview& main);

// The web view's current URL as text, or "<url error: {}>" when it cannot be read.
std::string current_url(const shell::Webview& webview);

// True when the current URL's path begins with "/auth", or when it cannot be read.
bool on_auth_page(const shell::Webview& webview);

// The pure parts, separate so that they can be checked without a web view.

// The token with white space removed at both ends; nullopt when unset or blank.
std::optional<std::string> token_from(const std::optional<std::string>& raw);
// The origin with white space and then every trailing "/" removed; the default origin
// when unset or nothing is left.
std::string origin_from(const std::optional<std::string>& raw);
// The origin followed by "/app".
std::string target_from(std::string_view origin);

// The cookie record handed to the web view's cookie store.
shell::Cookie session_cookie(std::string token);
// The cookie text a page script writes when the cookie store's cookie did not sign in.
std::string page_cookie_text(std::string_view token);
// The fallback script: writes the page cookie, then replaces the page by `target`.
std::string page_cookie_script(std::string_view token, std::string_view target);

// current_url and on_auth_page over an already read result.
std::string url_text(const common::Result<common::Url>& url);
bool is_auth_page(const common::Result<common::Url>& url);

}  // namespace quolta::e2e_session
