// A small HTTPS client for the updater: GET with headers, streamed body, on libsoup.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace quolta::update {

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

// The updater's product token, sent as User-Agent on every request.
std::string user_agent();

// A transfer that receives fewer than `bytes_per_second` on average over a whole `window`
// fails; a slow real link passes, a server trickling a few bytes at a time does not.
struct MinimumRate {
  std::uint64_t bytes_per_second = 0;
  std::chrono::milliseconds window{0};
};

// How requests are sent; copied from the checker into every update record.
struct RequestSettings {
  // Extra request headers (none in this program).
  Headers headers;
  // Whole-request time limit; none by default.
  std::optional<std::chrono::milliseconds> timeout;
  // Every request through this proxy when set; otherwise the standard proxy variables
  // (ALL_PROXY, HTTP_PROXY, HTTPS_PROXY, NO_PROXY, lower or upper case) apply.
  std::optional<std::string> proxy;
  // No proxy at all, whatever the environment says.
  bool no_proxy = false;
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  // Also lets redirects lead from https to http; without it they are refused.
  bool insecure_transport = false;
  // Bounds for requests that would otherwise hang: establishing the connection, and a
  // transfer that receives nothing for this long (whole seconds).
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  std::chrono::seconds stall_timeout{60};
  std::optional<MinimumRate> minimum_rate;
};

// What is known once the final response's headers have arrived (after redirects).
struct ResponseHead {
  long status = 0;
  Headers headers;  // names as sent, in order
  // Content-Length as an unsigned decimal number; nullopt when absent or not a number.
  std::optional<std::uint64_t> content_length;

  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
};

enum class Flow { proceed, stop };

// Called once, before the first body byte (or after the transfer when the body is empty).
using HeadHandler = std::function<Flow(const ResponseHead&)>;
// Called for every piece of the body as it arrives.
using BodyHandler = std::function<Flow(std::span<const std::uint8_t>)>;

struct HttpResult {
  ResponseHead head;
  // A handler answered Flow::stop; the rest of the body was not read.
  bool stopped = false;
};

// Sends GET to `url` with `extra_headers` (added to settings.headers). Transport failures
// (name resolution, connection, TLS, time limits, broken transfers) come back as errors
// "request to {url without credentials} failed: {reason}". Up to 10 redirects (301, 302,
// 303, 307, 308) are followed, to http or https only, and from https to http only with
// settings.insecure_transport. TLS is verified against the system trust store;
// SSL_CERT_FILE and SSL_CERT_DIR replace it when set, as with OpenSSL tools. Exceptions
// thrown by the handlers pass through.
[[nodiscard]] common::Result<HttpResult> http_get(const std::string& url, const Headers& extra_headers,
                                    const RequestSettings& settings, const HeadHandler& on_head,
                                    const BodyHandler& on_body);

// True when `headers` has a header of that name (ASCII case-insensitive).
bool has_header(const Headers& headers, std::string_view name);

// "404 Not Found"; "<unknown status code>" as reason for numbers without a standard phrase.
std::string status_text(long status);

}  // namespace quolta::update
