/*
 * Reads the proxy variables into a plain struct, then builds a GIO resolver from it. The two steps
 * are separate, so the resolver depends on the struct alone and not on the environment. A bypass
 * of everything, or no proxy at all, yields no resolver.
 */
#include "proxy_environment.h"

#include <cstdlib>
#include <string_view>

namespace quolta::update {
namespace {

// Returns a copy because a later change to the environment may invalidate getenv's pointer.
std::optional<std::string> variable(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::string(value);
  }
  return std::nullopt;
}

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string with_scheme(const std::string& address) {
  return address.find("://") == std::string::npos ? "http://" + address : address;
}

}  // namespace

ProxyEnvironment ProxyEnvironment::read() {
  ProxyEnvironment environment;
  environment.all = variable("all_proxy", "ALL_PROXY");
  environment.http = variable("http_proxy", "HTTP_PROXY");
  environment.https = variable("https_proxy", "HTTPS_PROXY");
  if (auto list = variable("no_proxy", "NO_PROXY")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      // Without a comma, substr takes the whole rest. "a, ,b" yields "a", a blank that is dropped,
      // and "b".
      const std::string_view entry = trim_spaces(rest.substr(0, comma));
      if (entry == "*") environment.bypass_all = true;
      if (!entry.empty()) environment.no_proxy.emplace_back(entry);
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  }
  return environment;
}

GProxyResolver* new_proxy_resolver(const ProxyEnvironment& environment) {
  if (environment.bypass_all || (!environment.all && !environment.http && !environment.https)) return nullptr;
  // These pointers borrow the strings in `environment`; GIO expects a null-terminated array and
  // makes its own copy.
  std::vector<const char*> ignored;
  for (const auto& entry : environment.no_proxy) ignored.push_back(entry.c_str());
  ignored.push_back(nullptr);
  const std::string fallback = environment.all ? with_scheme(*environment.all) : std::string();
  GProxyResolver* resolver = g_simple_proxy_resolver_new(environment.all ? fallback.c_str() : nullptr,
                                                         const_cast<char**>(ignored.data()));
  auto* simple = G_SIMPLE_PROXY_RESOLVER(resolver);
  if (environment.http) g_simple_proxy_resolver_set_uri_proxy(simple, "http", with_scheme(*environment.http).c_str());
  if (environment.https) g_simple_proxy_resolver_set_uri_proxy(simple, "https", with_scheme(*environment.https).c_str());
  return resolver;
}

}  // namespace quolta::update
