// The standard proxy variables (ALL_PROXY, HTTP_PROXY, HTTPS_PROXY, NO_PROXY, in lower or
// upper case) read into a GIO proxy resolver, so update requests follow them the same way on
// every host, whichever GIO proxy module it has or lacks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

namespace quolta::update {

struct ProxyEnvironment {
  std::optional<std::string> all;    // ALL_PROXY
  std::optional<std::string> http;   // HTTP_PROXY
  std::optional<std::string> https;  // HTTPS_PROXY
  std::vector<std::string> no_proxy;  // NO_PROXY entries, trimmed, empty ones dropped
  bool bypass_all = false;            // NO_PROXY is "*"

  // Each variable's lower-case spelling first, then its upper-case one; empty values count as unset.
  static ProxyEnvironment read();
};

// A resolver for the variables, or nullptr (connect directly) when they name no proxy.
// Proxy addresses without a scheme are taken as http://, as other HTTP clients do.
GProxyResolver* new_proxy_resolver(const ProxyEnvironment& environment);

}  // namespace quolta::update
