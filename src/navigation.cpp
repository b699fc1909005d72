#include "navigation.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "common/ascii.h"
#include "common/diagnostic.h"
#include "common/env.h"
#include "config/constants.h"
#include "shell/opener.h"

namespace quolta::navigation {
namespace {

constexpr std::string_view plugin_name = "quolta-navigation";
constexpr std::string_view client_marker_value = "linux-app";
constexpr std::string_view client_marker_cookie_format =
    "document.cookie = 'quolta_client={}; path=/; max-age=31536000; secure; samesite=lax';";

// Each allows itself and every host below it, in this order.
constexpr std::array<std::string_view, 3> allowed_domains = {
    config::service_domain, config::google_accounts_host, config::github_domain};
constexpr std::array<std::string_view, 2> loopback_hosts = {"localhost", "127.0.0.1"};

// The host as compared: white space trimmed, every trailing dot removed (an absolute
// domain name is the same host), ASCII lower case.
std::string normalised_host(const common::Url& url) {
  const std::string hostname = url.hostname();
  return common::ascii_lowercase(common::trim_trailing(common::trim_white_space(hostname), '.'));
}

bool is_at_or_below(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// Schemes whose new-window requests go to the desktop's default application (browser,
// mail program, dialler).
constexpr std::array<std::string_view, 4> handed_over_schemes = {"http", "https", "mailto", "tel"};

// Gives the whole address to the system opener when the window's rule for pages lets it
// go; a failure is one line on standard error.
void hand_off(const shell::Webview& webview, const common::Url& target) {
  if (auto opened = shell::open_url_for_page(webview, target.href()); !opened) {
    common::diagnostic("{}: failed to open {}: {}", plugin_name, target.href(), opened.error().message);
  }
}

bool navigation_hook(const shell::Webview& webview, const common::Url& target) {
  if (is_allowed(target)) return true;
  hand_off(webview, target);
  return false;
}

// What reaches this hook is meant for another program whatever the host: the user asked
// for the link to open elsewhere, or the page asked for a mail or telephone address.
bool new_window_hook(const shell::Webview& webview, const common::Url& target) {
  if (std::ranges::find(handed_over_schemes, target.scheme()) == handed_over_schemes.end()) return false;
  hand_off(webview, target);
  return true;
}

}  // namespace

bool is_allowed(const common::Url& target) {
  const std::string scheme = target.scheme();
  if (scheme != "http" && scheme != "https") return true;
  const std::string host = normalised_host(target);
  if (host.empty()) return false;
  for (std::string_view loopback : loopback_hosts) {
    if (host == loopback) return true;
  }
  for (std::string_view domain : allowed_domains) {
    if (is_at_or_below(host, domain)) return true;
  }
  return false;
}

std::string client_marker_script() {
  std::string domain_pattern;
  for (char c : config::service_domain) {
    if (c == '.') domain_pattern += '\\';
    domain_pattern += c;
  }
  return "if (/(^|\\.)" + domain_pattern + "$/.test(location.hostname)) " +
         fmt::format(client_marker_cookie_format, client_marker_value);
}

shell::Plugin init() {
  shell::Plugin plugin;
  plugin.name = std::string(plugin_name);
  plugin.scripts.push_back({.source = client_marker_script(), .top_frame_only = true});
  plugin.navigation_hook = navigation_hook;
  plugin.new_window_hook = new_window_hook;
  return plugin;
}

}  // namespace quolta::navigation
