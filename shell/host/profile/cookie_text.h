// Persistent cookies as lines of the Mozilla cookies.txt layout, the one the web engine's
// text cookie store reads and writes ("#HttpOnly_" before the domain of an HttpOnly
// cookie, an eighth column for SameSite).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quolta::shell {

struct StoredCookie {
  std::string domain;  // a leading dot: the domain and the hosts below it; none: this host only
  std::string path;
  std::string name;
  std::string value;
  std::int64_t expires = 0;  // seconds since the epoch, UTC
  bool secure = false;
  bool http_only = false;
  std::string same_site;  // "None", "Lax" or "Strict"; empty when the line had none

  bool operator==(const StoredCookie&) const = default;
};

// The cookies of `text`, in order. Lines that cannot be read (comments, too few columns,
// an expiry that is not a number, a last line without its line end) are skipped, so a
// damaged file gives what is left.
std::vector<StoredCookie> parse_cookie_text(std::string_view text);

// The lines for `cookies`. A cookie that the layout cannot carry (a tab or line break in a
// field, no domain, no expiry) is left out rather than written as a broken line.
std::string cookie_text(const std::vector<StoredCookie>& cookies);

}  // namespace quolta::shell
