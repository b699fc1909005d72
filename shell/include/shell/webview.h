// Handle to a window's web view, usable from any thread: the four operations the client's
// own code calls. Calls off the UI thread are carried to it as event-loop messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "common/error.h"
#include "common/url.h"

namespace quolta::shell {

enum class SameSite { strict, lax, none };

struct Cookie {
  struct Session {};
  using Expiry = std::variant<Session, std::chrono::system_clock::time_point>;

  std::string name;
  std::string value;
  std::optional<std::string> domain;
  std::optional<std::string> path;
  std::optional<Expiry> expires;
  std::optional<std::int64_t> max_age_seconds;
  std::optional<bool> secure;
  std::optional<bool> http_only;
  std::optional<SameSite> same_site;
};

class WebviewHost;  // lives on the UI thread

class Webview {
 public:
  explicit Webview(std::shared_ptr<WebviewHost> host) : host_(std::move(host)) {}

  const std::string& label() const;
  const std::string& window_label() const;

  // "runtime error: failed to send message to the webview" once the event loop has ended.
  [[nodiscard]] common::Result<void> set_cookie(Cookie cookie) const;
  common::Result<void> eval(std::string script) const;
  [[nodiscard]] common::Result<void> navigate(const common::Url& url) const;
  // Blocks until the UI thread answers. "invalid url: {}" when the address does not
  // parse (no address yet: "invalid url: relative URL without a base");
  // "runtime error: failed to receive message from webview" when nobody answers.
  [[nodiscard]] common::Result<common::Url> url() const;

  const std::shared_ptr<WebviewHost>& host() const { return host_; }

 private:
  std::shared_ptr<WebviewHost> host_;
};

}  // namespace quolta::shell
