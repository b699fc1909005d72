#include "common/script_literal.h"

#include <algorithm>
#include <fmt/format.h>
#include <iterator>

#include "unicode_tables.h"
#include "utf8.h"

namespace quolta::common {
namespace {

bool is_unprintable_or_combining(char32_t c) {
  if (c < 0x80) return c < 0x20 || c == 0x7f;
  const auto ranges = unprintable_or_combining();
  // Finds the first range that starts beyond c, so only the range before it can hold c. This needs
  // a table sorted by `first` with no overlaps.
  const auto after = std::ranges::upper_bound(ranges, c, {}, &CodePointRange::first);
  return after != ranges.begin() && c <= std::prev(after)->last;
}

bool is_ascii_digit(std::string_view text, std::size_t pos) {
  return pos < text.size() && text[pos] >= '0' && text[pos] <= '9';
}

constexpr std::string_view replacement_character = "\xef\xbf\xbd";

}  // namespace

std::string script_string_literal(std::string_view text) {
  std::string literal;
  literal.reserve(text.size() + 2);
  literal += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8(text, pos);
    const std::string_view bytes = c.valid ? text.substr(pos, c.length) : replacement_character;
    // Advancing before the switch lets the NUL case look at the character that follows.
    pos += c.length;
    switch (c.code_point) {
      case '\\': literal += "\\\\"; break;
      case '"': literal += "\\\""; break;
      case '\t': literal += "\\t"; break;
      case '\r': literal += "\\r"; break;
      case '\n': literal += "\\n"; break;
      // "\0" followed by a digit would be read as a legacy octal escape (and is an error
      // in strict code), so there the NUL takes the general form.
      case 0: literal += is_ascii_digit(text, pos) ? "\\u{0}" : "\\0"; break;
      default:
        if (is_unprintable_or_combining(c.code_point)) {
          fmt::format_to(std::back_inserter(literal), "\\u{{{:x}}}", static_cast<std::uint32_t>(c.code_point));
        } else {
          literal += bytes;
        }
    }
  }
  literal += '"';
  return literal;
}

}  // namespace quolta::common
