/*
 * Signs the main web view in with a token from the environment, in two stages. The cookie goes
 * into the web view's store first; a background task then loads the target page and judges by the
 * resulting address whether that worked. If it did not, the task writes the cookie from a page
 * script and looks once more. The outcome is only reported, so a failed sign-in does not stop the
 * program.
 */
#include "e2e_session.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "common/diagnostic.h"
#include "common/env.h"
#include "common/script_literal.h"
#include "config/constants.h"
#include "shell/tasks.h"

namespace quolta::e2e_session {

namespace {

using namespace std::chrono_literals;

// Offsets from the start of the sign-in check.
constexpr auto reload_at = 3s;
constexpr auto first_check_at = 15s;
constexpr auto second_check_at = 27s;

// One whole line per write, so that lines of concurrent tasks do not interleave.
void report(std::string_view text) { common::diagnostic("quolta e2e: {}", text); }

void sign_in_check(const shell::Webview& main, const std::string& target,
                   const std::string& token) {
  shell::TaskClock clock;
  clock.sleep_until(reload_at);
  // A target that does not parse skips the navigation, but the checks below still run and report
  // on whatever page is loaded.
  if (auto url = common::Url::parse(target)) {
    (void)main.navigate(*url);
  }

  clock.sleep_until(first_check_at);
  // Read once, so that the decision and the reported text concern the same address. An unreadable
  // address counts as signed out and leads to the fallback.
  auto url = main.url();
  if (!is_auth_page(url)) {
    report(fmt::format("signed in via set_cookie ({})", url_text(url)));
    return;
  }
  report(fmt::format("set_cookie did not sign in ({}); writing cookie from page", url_text(url)));
  (void)main.eval(page_cookie_script(token, target));

  clock.sleep_until(second_check_at);
  url = main.url();
  report(fmt::format("after page cookie: {} ({})",
                     is_auth_page(url) ? "still signed out" : "signed in", url_text(url)));
}

}  // namespace

std::optional<std::string> token_from(const std::optional<std::string>& raw) {
  return common::trimmed_non_empty(raw);
}

std::string origin_from(const std::optional<std::string>& raw) {
  if (raw) {
    // White space goes first, since a trailing space would hide the slashes before it: " host// "
    // becomes "host", while " / " leaves nothing and falls through to the default.
    std::string_view origin = common::trim_trailing(common::trim_white_space(*raw), '/');
    if (!origin.empty()) {
      return std::string(origin);
    }
  }
  return std::string(config::default_origin);
}

std::string target_from(std::string_view origin) { return fmt::format("{}/app", origin); }

shell::Cookie session_cookie(std::string token) {
  shell::Cookie cookie;
  cookie.name = "auth_session";
  cookie.value = std::move(token);
  cookie.domain = fmt::format(".{}", config::service_domain);
  cookie.path = "/";
  cookie.secure = true;
  cookie.http_only = true;
  cookie.same_site = shell::SameSite::lax;
  return cookie;  // no expiry and no max-age: a session cookie
}

std::string page_cookie_text(std::string_view token) {
  // There is no httponly here, unlike in session_cookie: browsers refuse a cookie with that
  // attribute when a script writes it.
  return fmt::format("auth_session={}; domain=.{}; path=/; secure; samesite=lax", token,
                     config::service_domain);
}

std::string page_cookie_script(std::string_view token, std::string_view target) {
  // The cookie must be written before the page is replaced, so that the request for the target can
  // carry it.
  return fmt::format("document.cookie = {}; location.replace({});",
                     common::script_string_literal(page_cookie_text(token)),
                     common::script_string_literal(target));
}

std::string url_text(const common::Result<common::Url>& url) {
  return url ? url->href() : fmt::format("<url error: {}>", url.error().message);
}

bool is_auth_page(const common::Result<common::Url>& url) {
  return !url || url->pathname().starts_with("/auth");
}

std::string current_url(const shell::Webview& webview) { return url_text(webview.url()); }

bool on_auth_page(const shell::Webview& webview) { return is_auth_page(webview.url()); }

void apply_auth_session_cookie(const shell::Webview& main) {
  auto token = token_from(common::env_var("QUOLTA_E2E_AUTH_SESSION"));
  if (!token) {
    return;
  }
  // Set before the task starts, so the navigation at 3 s comes after the attempt to store it. The
  // token is copied here because the task takes the original below.
  auto stored = main.set_cookie(session_cookie(*token));
  std::string target = target_from(origin_from(common::env_var("QUOLTA_E2E_ORIGIN")));

  shell::spawn_task([main, target = std::move(target), token = std::move(*token)] {
    sign_in_check(main, target, token);
  });

  // Reported only now, so that the check is under way whatever happened to the cookie.
  if (!stored) {
    report(fmt::format("failed to set auth_session cookie: {}", stored.error().message));
  }
}

}  // namespace quolta::e2e_session
