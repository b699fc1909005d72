// A WHATWG URL Standard parser: absolute URLs and URLs against a base, with the
// standard's serialisation and the parts of the URL API (href, protocol, host, …).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quolta::common {

namespace detail {
struct UrlRecord;
}

class Url {
 public:
  // Parses `input` (UTF-8; ill-formed bytes count as U+FFFD) against `base` when
  // given. Failures carry the validation error's text: "relative URL without a base",
  // "relative URL with a cannot-be-a-base base", "empty host", "invalid domain
  // character", "invalid port number", "invalid IPv4 address", "invalid IPv6
  // address", "invalid international domain name".
  [[nodiscard]] static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  // The serialised URL.
  const std::string& href() const { return href_; }
  // The scheme without ":" (always lower case), and with it as the URL API's protocol.
  std::string scheme() const;
  std::string protocol() const;
  std::string username() const;
  std::string password() const;
  // The serialised host alone: ASCII (punycode) domain, dotted IPv4, bracketed IPv6,
  // opaque host, or "" when the URL has no host. The URL API calls this hostname.
  std::string hostname() const;
  bool has_host() const;
  // hostname plus ":port" when a port is set (the URL API's host).
  std::string host() const;
  std::optional<std::uint16_t> port() const;
  // The URL API's pathname, search ("" or "?…") and hash ("" or "#…").
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;
  // Query and fragment without their "?" and "#"; nullopt when absent (null).
  std::optional<std::string> query() const;
  std::optional<std::string> fragment() const;
  bool has_opaque_path() const;
  // The serialised origin ("null" for opaque origins).
  std::string origin() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  std::string href_;
  // Serialises a parsed record into href_ and the offsets below.
  [[nodiscard]] static Result<Url> from_record(const detail::UrlRecord& record);
  // The text of href_ between two offsets.
  std::string slice(std::size_t begin, std::size_t end) const;
  std::size_t path_end() const;

  // Offsets into href_ of each component. With a host, href_ reads
  // scheme "://" [username [":" password] "@"] host [":" port] path ["?" query] ["#" fragment].
  std::uint32_t scheme_end_ = 0;     // index of ':'
  std::uint32_t username_end_ = 0;   // end of the username (":" or "@" follows when present)
  std::uint32_t host_start_ = 0;     // just after "@" when there are credentials
  std::uint32_t host_end_ = 0;
  std::optional<std::uint16_t> port_;
  std::uint32_t path_start_ = 0;     // after the "/." that keeps a host-less "//path" a path
  std::optional<std::uint32_t> query_start_;     // index of '?'
  std::optional<std::uint32_t> fragment_start_;  // index of '#'
  bool has_host_ = false;
  bool opaque_path_ = false;
};

}  // namespace quolta::common
