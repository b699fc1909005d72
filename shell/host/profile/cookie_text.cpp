/*
 * Turns cookie lines with tab-separated columns into `StoredCookie` values and back. Both
 * directions refuse the same cookies, those without a domain, a name or a positive expiry, so what
 * `cookie_text` writes can be read again by `parse_cookie_text`. The reader skips a bad line and
 * goes on with the next.
 */
#include "cookie_text.h"

#include <charconv>
#include <ranges>

namespace quolta::shell {
namespace {

constexpr std::string_view http_only_prefix = "#HttpOnly_";
constexpr std::size_t min_columns = 7;

// Empty columns are kept, so a cookie with an empty value still has its seven. The views point
// into `line`.
std::vector<std::string_view> columns(std::string_view line) {
  std::vector<std::string_view> found;
  for (auto part : std::views::split(line, '\t')) found.emplace_back(part.begin(), part.end());
  return found;
}

// The length 4 is needed to include the NUL, which would otherwise end the set of characters.
bool writable(std::string_view field) { return field.find_first_of(std::string_view("\t\r\n\0", 4)) == std::string_view::npos; }

}  // namespace

std::vector<StoredCookie> parse_cookie_text(std::string_view text) {
  std::vector<StoredCookie> cookies;
  // Every line is written with its line end: a last line without one was cut short (a
  // kill during a rewrite), and its value may be too.
  if (const auto end = text.rfind('\n'); end != std::string_view::npos)
    text = text.substr(0, end + 1);
  else
    text = {};
  for (auto part : std::views::split(text, '\n')) {
    std::string_view line(part.begin(), part.end());
    if (line.ends_with('\r')) line.remove_suffix(1);
    StoredCookie cookie;
    // Tested before the comment check, since this prefix also starts with '#'.
    if (line.starts_with(http_only_prefix)) {
      cookie.http_only = true;
      line.remove_prefix(http_only_prefix.size());
    } else if (line.empty() || line.front() == '#') {
      continue;
    }
    const auto fields = columns(line);
    if (fields.size() < min_columns || fields[0].empty() || fields[5].empty()) continue;
    const std::string_view expires = fields[4];
    const auto [end, error] = std::from_chars(expires.data(), expires.data() + expires.size(), cookie.expires);
    // The whole column must be a number: "12x" stops early and is skipped, and so is 0.
    if (error != std::errc() || end != expires.data() + expires.size() || cookie.expires <= 0) continue;
    cookie.domain = fields[0];
    cookie.path = fields[2];
    cookie.secure = fields[3] != "FALSE";
    cookie.name = fields[5];
    cookie.value = fields[6];
    if (fields.size() > min_columns) cookie.same_site = fields[7];
    cookies.push_back(std::move(cookie));
  }
  return cookies;
}

std::string cookie_text(const std::vector<StoredCookie>& cookies) {
  std::string text;
  for (const StoredCookie& cookie : cookies) {
    if (cookie.domain.empty() || cookie.name.empty() || cookie.expires <= 0) continue;
    if (!writable(cookie.domain) || !writable(cookie.path) || !writable(cookie.name) ||
        !writable(cookie.value) || !writable(cookie.same_site))
      continue;
    if (cookie.http_only) text += http_only_prefix;
    text += cookie.domain;
    // Column two follows from the domain: ".example.com" gives TRUE, "example.com" FALSE. The
    // reader ignores it and goes by the dot.
    text += cookie.domain.front() == '.' ? "\tTRUE\t" : "\tFALSE\t";
    text += cookie.path;
    text += cookie.secure ? "\tTRUE\t" : "\tFALSE\t";
    text += std::to_string(cookie.expires);
    text += '\t';
    text += cookie.name;
    text += '\t';
    text += cookie.value;
    if (!cookie.same_site.empty()) {
      text += '\t';
      text += cookie.same_site;
    }
    text += '\n';
  }
  return text;
}

}  // namespace quolta::shell
